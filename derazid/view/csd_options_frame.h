// The "CSD Options" window: its content CsdOptionsFrame, one field per
// custom CSD option (derazid/controller/custom_CSD_controller.h), and the
// bare top-level window that holds it.
//
// Sections: "Annotations and Appearance" (title, labels, colours with the
// colour picker, legend and its place, font size, error bars, markers),
// "Y-Axis" (limits, log, ticks, number or volume, density or absolute
// units), "X-Axis" (limits, log, ticks, binning by percent of the bin centre
// or equal widths) and "Actions" ("Save...", "Load...", "Reset", "OK"). The
// options object fills the fields, reads them back and gives the action and
// units buttons their commands.
#pragma once

#include "derazid/controller/custom_CSD_controller.h"
#include "derazid/view/derazid_frame.h"

#include <QFrame>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace derazid {

class CsdOptionsFrame : public QFrame, public DerazidFrame, public CsdOptionsForm {
    Q_OBJECT
  public:
    CsdOptionsFrame(QWidget* view, QWidget* root, vantorel::gui::MainWindowBase* controller,
                    vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    QLineEdit* title_string_entry = nullptr;
    QPlainTextEdit* label_list_entry = nullptr;
    QPlainTextEdit* color_list_entry = nullptr;
    QToolButton* show_colors_button = nullptr;
    QCheckBox* show_legend_checkbutton = nullptr;
    QButtonGroup* legend_position_radio_button_tk_var = nullptr;
    QRadioButton* legend_on_axes_radio = nullptr;
    QRadioButton* legend_off_axes_radio = nullptr;
    QLineEdit* font_size_entry = nullptr;
    QCheckBox* show_err_bars_checkbutton = nullptr;
    QCheckBox* show_markers_checkbutton = nullptr;

    QLineEdit* y_limits_entry = nullptr;
    QCheckBox* logY_checkbutton = nullptr;
    QLineEdit* y_ticks_entry = nullptr;
    QButtonGroup* number_volume_radio_button_tk_var = nullptr;
    QRadioButton* number_radio_button = nullptr;
    QRadioButton* volume_radio_button = nullptr;
    QButtonGroup* concentration_units_radiobutton_tk_var = nullptr;
    QRadioButton* density_radio_button = nullptr;
    QRadioButton* absolute_radio_button = nullptr;

    QLineEdit* x_limits_entry = nullptr;
    QCheckBox* logX_checkbutton = nullptr;
    QLineEdit* x_ticks_entry = nullptr;
    QButtonGroup* binning_radiobutton_tk_var = nullptr;
    QRadioButton* percent_of_center_radiobutton = nullptr;
    QLineEdit* percent_of_center_entry = nullptr;
    QRadioButton* equal_bins_radiobutton = nullptr;
    QLineEdit* equal_bins_entry = nullptr;

    QPushButton* save_to_file_button = nullptr;
    QPushButton* read_from_file_button = nullptr;
    QPushButton* reset_defaults_button = nullptr;
    QPushButton* ok_button = nullptr;

    // "On axes" and "Off axes" usable while "Legend" is on (their choice
    // stays).
    void show_legend_checkbutton_callback();
    // Mode 0: the "% of Center:" entry editable, "Equal Bins:" read-only; any
    // other mode the reverse.
    void binning_radio_button_mode_change_callback();

    // CsdOptionsForm.
    CsdOptionsFields read_fields() const override;
    void fill_fields(const CsdOptionsFields& fields) override;
    void set_actions(Actions actions) override;

    // Page contract: nothing in the program calls these on this frame.
    void configure_for_raw_file(bool stats_processing_active = false) override;
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;

  private:
    Actions actions_;
};

// The bare window "CSD Options": white, the frame at row 0, column 0. Its
// close control runs the handler instead of closing (without handler it
// closes).
class CsdOptionsPopup : public QWidget, public CsdOptionsWindow {
    Q_OBJECT
  public:
    static constexpr const char* kTitle = "CSD Options";
    explicit CsdOptionsPopup(QWidget* parent = nullptr);

    // Places the frame in the window's grid.
    void set_frame(QWidget* frame);

    void set_close_handler(std::function<void()> handler) override {
        handler_ = std::move(handler);
    }
    void bring_to_front() override;
    void destroy_window() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<void()> handler_;
};

}  // namespace derazid
