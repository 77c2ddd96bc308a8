// The form of the size-distribution export, run report, FCS and peak-data
// dialogs: the sections "Background Subtraction", "Binning", "Units" and
// "Fluorescence Options" over a row of buttons.
//
// The form's dictionary (and a dialog settings file) holds, in this order:
// background_subtraction, bin_spacing_mode, percent_of_center_spacing,
// equal_bins_spacing, concentration_units_mode, number_volume_mode,
// show_flx, threshold_mode. The form refuses (answers nothing, after its
// error box) when one of its sections does.
//
// The buttons call the operations handed to the constructor; the frame
// decides only defaults, keystroke rules, reading rules and error boxes.
#pragma once

#include "vantorel/view/popup_frame_abc.h"
#include "vantorel/view/util_tk.h"

#include <QPointer>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vantorel::view {
class ChannelSelectFrame;
}

namespace derazid {

using Callback = std::function<void()>;
using vantorel::view::FormDict;

// The title "Data Input Error" and the binning section's refusal.
inline constexpr const char* kDataInputErrorTitle = "Data Input Error";
inline constexpr const char* kBinSpacingMessage =
    "Bin spacing must be a number above 0 (percent below 200).";
// Width of the sections' spacer, in characters.
inline constexpr int kSectionSpacerChars = 63;

// An integer variable bound to radio buttons, as a toolkit variable is: a
// click sets it to that button's value; setting it checks the button of the
// value, or none when no button has it (the value is kept all the same).
class RadioVar : public QObject {
    Q_OBJECT
  public:
    explicit RadioVar(QObject* parent, int value = 0);
    void add(QRadioButton* button, int value);
    int get() const { return value_; }
    void set(int value);
    // Called after a click has changed the value.
    std::function<void()> on_click;

  private:
    QButtonGroup* group_;
    int value_;
};

// A titled section of a popup form: a group box at least
// kSectionSpacerChars wide filling the frame; its content goes in `grid`.
class PopupSection : public vantorel::view::PopupFrameABC {
    Q_OBJECT
  public:
    PopupSection(QWidget* root, const QString& title);
    QGroupBox* box = nullptr;
    QGridLayout* grid = nullptr;
};

// "Background Subtraction": the check box "Subtract Backgrounds".
class CsdBackgroundsFrame : public PopupSection, public vantorel::view::VantorelFrameUtilWrapper {
    Q_OBJECT
  public:
    explicit CsdBackgroundsFrame(QWidget* root);
    std::optional<FormDict> get_data_from_gui() override;
    void populate_gui_with_data(const FormDict& data_dict) override;

    bool background_subtract_bool_var() const;
    QCheckBox* background_subtract_check = nullptr;
};

// "Binning": "% of Center:" (mode 0) with its entry and "%", "Equal Bins:"
// (mode 1) with its entry and "nm". The entry of the other mode is
// read-only. Each spacing reads as a number, or null when its entry is
// empty; the spacing of the chosen mode must be a number above 0 (a
// percentage below 200), else "Data Input Error".
class CsdBinningFrame : public PopupSection, public vantorel::view::VantorelFrameUtilWrapper {
    Q_OBJECT
  public:
    explicit CsdBinningFrame(QWidget* root);
    std::optional<FormDict> get_data_from_gui() override;
    // Both entries editable, the mode, each entry's text (empty for null; a
    // text the entry's keystroke rule refuses leaves it empty), then the
    // mode's editability.
    void populate_gui_with_data(const FormDict& data_dict) override;
    // Mode 0: the percent entry editable, the equal-bins entry read-only;
    // any other mode the reverse.
    void binning_radio_button_mode_change_callback();

    RadioVar* binning_radiobutton_tk_var = nullptr;

    QRadioButton* percent_of_center_radio = nullptr;
    QRadioButton* equal_bins_radio = nullptr;
    QLineEdit* percent_of_center_entry = nullptr;
    QLineEdit* equal_bins_entry = nullptr;
};

// "Units": "Number" (0) / "Volume" (1) and the density (0) / absolute (1)
// concentration choice.
class CsdUnitsFrame : public PopupSection {
    Q_OBJECT
  public:
    explicit CsdUnitsFrame(QWidget* root);
    std::optional<FormDict> get_data_from_gui() override;
    void populate_gui_with_data(const FormDict& data_dict) override;

    RadioVar* number_volume_radio_button_tk_var = nullptr;
    RadioVar* concentration_units_radiobutton_tk_var = nullptr;

    QRadioButton* number_radio = nullptr;
    QRadioButton* volume_radio = nullptr;
    QRadioButton* density_radio = nullptr;
    QRadioButton* absolute_radio = nullptr;
};

// "Fluorescence Options": the channels FL1 to FL3 ("Show: ") and the
// threshold mode "Auto" (0) / "Data File Values" (1).
class FluorExportParamsFrame : public PopupSection,
                               public vantorel::view::VantorelFrameUtilWrapper {
    Q_OBJECT
  public:
    explicit FluorExportParamsFrame(QWidget* root);
    std::optional<FormDict> get_data_from_gui() override;
    void populate_gui_with_data(const FormDict& data_dict) override;
    // All three channel flags to `fluor_mode`.
    void configure_for_fluor_mode(bool fluor_mode);

    RadioVar* export_threshold_mode_var = nullptr;

    vantorel::view::ChannelSelectFrame* channel_select_frame = nullptr;
    QRadioButton* auto_radio = nullptr;
    QRadioButton* data_file_values_radio = nullptr;
};

class ExportPopupFrame : public vantorel::view::PopupFrameABC {
    Q_OBJECT
  public:
    // The fluorescence section is always built (and read); it is shown only
    // with `show_fluor_options`, and its channels start ticked only then.
    ExportPopupFrame(QWidget* root, Callback export_callback, Callback cancel_callback,
                     Callback save_settings_callback, Callback load_settings_callback,
                     bool show_fluor_options = false);

    // The sections' dictionaries merged in order; nothing when one refuses.
    std::optional<FormDict> get_data_from_gui() override;
    // The whole dictionary to each section in order; a section missing one
    // of its keys throws after the sections before it were filled.
    void populate_gui_with_data(const FormDict& data_dict) override;

    CsdBackgroundsFrame* csd_backgrounds_frame = nullptr;
    CsdBinningFrame* csd_binning_frame = nullptr;
    CsdUnitsFrame* csd_units_frame = nullptr;
    FluorExportParamsFrame* fluor_export_params_frame = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* save_settings_button = nullptr;
    QPushButton* load_settings_button = nullptr;
};

// What the composite forms share: every child's answer merged in order, or
// nothing as soon as one child answers nothing (it has shown why).
std::optional<vantorel::view::FormDict> all_children_or_none(vantorel::view::PopupFrameABC& frame);

// A button whose click runs `callback` guarded (an exception becomes an
// "AA Error: " line).
QPushButton* make_command_button(const QString& text, QWidget* parent, Callback callback);

}  // namespace derazid
