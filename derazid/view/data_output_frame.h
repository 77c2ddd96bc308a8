// The "Data Output" page, sixth tab of the main view: saving the loaded
// statistics and combined records, combining them with a run report, the
// export scope and the export buttons, and, at access level 1 only, the audit
// report. Every button calls the window's operation of the same name; the
// page decides only its states: everything on for a statistics or combined
// record, everything off for a raw record, a previewed one or none. The audit
// button is in no list and stays on.
#pragma once

#include "derazid/view/derazid_frame.h"

#include <QFrame>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace derazid {

class DataViewWindow;
class View;

class DataOutputFrame : public QFrame, public DerazidFrame {
  public:
    static constexpr int BUTTONWIDTH = 16;
    static constexpr int kWideButtonWidth = 35;

    DataOutputFrame(View& view, QWidget* parent, DataViewWindow& controller,
                    vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    // 0 "All Loaded" (the loaded list), 1 "Selected File Only" (the active
    // record); 0 at start. Read by the exports when they run.
    int export_scope_var() const;
    void set_export_scope_var(int scope);

    QPushButton* saveSingleStatsButt = nullptr;
    QPushButton* saveAllStatsButt = nullptr;
    QPushButton* combineStatsButt = nullptr;
    QRadioButton* export_all_radio = nullptr;
    QRadioButton* export_selected_radio = nullptr;
    QButtonGroup* export_scope_group = nullptr;
    QPushButton* run_report_button = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* export_peak_data_button = nullptr;
    QPushButton* export_fcs_button = nullptr;
    QPushButton* integrationRangeReportButton = nullptr;
    QPushButton* subtract_csds_button = nullptr;
    // "21 CFR Part 11 Admin": built always, placed only at access level 1.
    QGroupBox* gmp_subframe = nullptr;
    QPushButton* audit_report_button = nullptr;

    void get_data(const vantorel::DataPtr& data) override;
    // Every button and entry off, at once.
    void configure_for_raw_file(bool stats_processing_active = false) override;
    // Every button and entry on, at once.
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;
};

}  // namespace derazid
