// The form of the audit report: a date range (MM/DD/YYYY, "Local" or "UTC"),
// an activity type and a file type, with "Export" and "Cancel".
//
// Its dictionary: t0_int_tuple_loc and t1_int_tuple_loc (or the _utc pair,
// after the clock chosen), each [year, month, day] or null; activity_type and
// file_type, the stored key of the choice or null for "Any"; e_sign_name,
// always null. Empty date fields search every date. A date partly typed or
// not on the calendar, a single date, or an end before the start refuses the
// form with the "Audit report" box. The form always opens empty: filling it
// does nothing.
#pragma once

#include "derazid/view/export_popup_frame.h"

#include <optional>
#include <string>

class QComboBox;

namespace derazid {

inline constexpr const char* kAuditReportTitle = "Audit report";
inline constexpr const char* kAuditDateRangeMessage =
    "Invalid date range: enter both dates as MM/DD/YYYY, the second not before the first, or "
    "leave all date fields empty.";
// Width of the form's spacer, in characters.
inline constexpr int kAuditSpacerChars = 65;

// The keystroke rules of the three date fields, on the would-be text.
bool valid_month_text(const std::string& text);
bool valid_day_text(const std::string& text);
bool valid_year_text(const std::string& text);

class AuditReportPopupFrame : public vantorel::view::PopupFrameABC {
    Q_OBJECT
  public:
    AuditReportPopupFrame(QWidget* root, Callback export_callback, Callback cancel_callback);

    std::optional<FormDict> get_data_from_gui() override;
    void populate_gui_with_data(const FormDict& data_dict) override;

    // "Local" chosen.
    bool local_time_selected_var() const;

    QLineEdit* t0_month_entry = nullptr;
    QLineEdit* t0_day_entry = nullptr;
    QLineEdit* t0_year_entry = nullptr;
    QLineEdit* t1_month_entry = nullptr;
    QLineEdit* t1_day_entry = nullptr;
    QLineEdit* t1_year_entry = nullptr;
    QRadioButton* local_radio = nullptr;
    QRadioButton* utc_radio = nullptr;
    QComboBox* activity_type_box = nullptr;
    QComboBox* file_type_box = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* cancel_button = nullptr;

  private:
    RadioVar* local_time_var_ = nullptr;
};

}  // namespace derazid
