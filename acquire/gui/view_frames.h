// The frames of the acquisition program's main view. Each is a Qt frame that
// is also a VantorelFrame: its buttons and entries are in the base's lists,
// so the view's lockouts and the base's _ts operations reach them. Every
// widget carries its object name (the frames' and controls' names below), by
// which the shell, the lockouts and the tests find it.
//
// Built with content: the sample details, the bias entries, the status line,
// the acquisition controls and the run controls of the cartridge frame. The
// other frames of the view are empty frames under their names, filled by the
// issues of their commands.
#pragma once

#include "vantorel/view/vantorel_frame.h"

#include <QFrame>

#include <string>
#include <utility>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace acquire::gui {

namespace names {
// Frames.
inline constexpr const char* sample_details_frame = "sample_details_frame";
inline constexpr const char* bias_control_frame = "bias_control_frame";
inline constexpr const char* status_frame = "status_frame";
inline constexpr const char* acquisition_control_frame = "acquisition_control_frame";
inline constexpr const char* cartridge_init_frame = "cartridge_init_frame";
inline constexpr const char* r_and_d_frame = "r_and_d_frame";
// Sample details.
inline constexpr const char* moldIDEntry = "moldIDEntry";
inline constexpr const char* calPsEntry = "calPsEntry";
inline constexpr const char* calPsConcEntry = "calPsConcEntry";
inline constexpr const char* cartridge_box_date_entry = "cartridge_box_date_entry";
inline constexpr const char* sampleDescriptionEntry = "sampleDescriptionEntry";
inline constexpr const char* file_prefix_entry = "file_prefix_entry";
inline constexpr const char* path_label = "path_label";
inline constexpr const char* path_button = "path_button";
// Bias.
inline constexpr const char* v_low_entry = "v_low_entry";
inline constexpr const char* v_high_entry = "v_high_entry";
// Status line.
inline constexpr const char* status_message_entry = "status_message_entry";
inline constexpr const char* status_sub_message_entry = "status_sub_message_entry";
// Acquisition controls.
inline constexpr const char* acqTimeOptions = "acqTimeOptions";
inline constexpr const char* acquire_single_button = "acquire_single_button";
inline constexpr const char* acquire_continuous_button = "acquire_continuous_button";
inline constexpr const char* stop_acquire_continuous_button = "stop_acquire_continuous_button";
inline constexpr const char* flag_last_acquisition_button = "flag_last_acquisition_button";
inline constexpr const char* fluor_mode_button = "fluor_mode_button";
// Run controls.
inline constexpr const char* prime_and_acquire_button = "prime_and_acquire_button";
inline constexpr const char* end_run_button = "end_run_button";
inline constexpr const char* autoCancelButt = "autoCancelButt";
inline constexpr const char* restart_aa_engine_button = "restart_aa_engine_button";
}  // namespace names

// The acquisition times offered (seconds).
inline constexpr const char* kAcqTimeOptions[] = {"1.0", "5.0", "10.0", "30.0", "60.0"};
// The mode texts of the fluorescence-mode button.
inline constexpr const char* kFluorModeText = "F-VUZU";
inline constexpr const char* kElectricalModeText = "VUZU-Only";

// A frame of the view: a white frame in the "DV.TFrame" style with an
// optional title bar and a grid of controls.
class AcquireFrame : public QFrame, public vantorel::view::VantorelFrame {
  public:
    // `title` empty: no title bar (the empty frames).
    AcquireFrame(const char* name, const QString& title, QWidget* parent, QWidget* view,
                 QWidget* root, vantorel::gui::MainWindowBase* controller,
                 vantorel::TaskQueue& queue);

  protected:
    // A control in the next grid row (or in `column` of the current row),
    // registered in the base's lists.
    QPushButton* add_button(const char* name, const QString& text, int row, int column);
    QLineEdit* add_entry(const char* name, const QString& caption, int row);
    QLabel* add_caption(const QString& text, int row, int column);

    QGridLayout* grid_ = nullptr;
    int first_row_ = 0;  // below the title bar
};

class SampleDetailsFrame final : public AcquireFrame {
  public:
    SampleDetailsFrame(QWidget* parent, QWidget* view, QWidget* root,
                       vantorel::gui::MainWindowBase* controller, vantorel::TaskQueue& queue);

    QLineEdit* moldIDEntry = nullptr;
    QLineEdit* calPsEntry = nullptr;
    QLineEdit* calPsConcEntry = nullptr;
    QLineEdit* cartridge_box_date_entry = nullptr;
    QLineEdit* sampleDescriptionEntry = nullptr;
    QLineEdit* file_prefix_entry = nullptr;
    // The data folder's display form (the shell sets it).
    QLabel* path_label = nullptr;
    // "Change Path": the shell's folder chooser.
    QPushButton* path_button = nullptr;
};

class BiasControlFrame final : public AcquireFrame {
  public:
    BiasControlFrame(QWidget* parent, QWidget* view, QWidget* root,
                     vantorel::gui::MainWindowBase* controller, vantorel::TaskQueue& queue);

    // Any thread: both entries take the values (Python's float form, e.g.
    // "-0.6") through the task queue.
    void set_voltage_entries_ts(double low_voltage, double high_voltage);
    // The entries' texts (low, high). GUI thread.
    std::pair<std::string, std::string> voltage_entries() const;

    QLineEdit* v_low_entry = nullptr;
    QLineEdit* v_high_entry = nullptr;
};

// The status line: a message and a sub-message, green ("on") or red ("off").
class StatusFrame final : public AcquireFrame {
  public:
    StatusFrame(QWidget* parent, QWidget* view, QWidget* root,
                vantorel::gui::MainWindowBase* controller, vantorel::TaskQueue& queue);

    // GUI thread. A style other than "on" and "off" is taken as "off".
    void show_message(const std::string& text, const std::string& sub_text,
                      const std::string& style);

    QLineEdit* status_message_entry = nullptr;
    QLineEdit* status_sub_message_entry = nullptr;
};

class AcquisitionControlFrame final : public AcquireFrame {
  public:
    AcquisitionControlFrame(QWidget* parent, QWidget* view, QWidget* root,
                            vantorel::gui::MainWindowBase* controller, vantorel::TaskQueue& queue);

    // The acquisition time (seconds) as its list shows it: one of the options,
    // or a positive number typed in. Starts at DEFAULT_ACQ_TIME.
    QComboBox* acqTimeOptions = nullptr;
    QPushButton* acquire_single_button = nullptr;
    QPushButton* acquire_continuous_button = nullptr;
    QPushButton* stop_acquire_continuous_button = nullptr;
    QPushButton* flag_last_acquisition_button = nullptr;
    // Shows the measurement mode; instruments of version 10 and up only.
    QPushButton* fluor_mode_button = nullptr;
};

// The run controls of the cartridge frame.
class CartridgeInitFrame final : public AcquireFrame {
  public:
    CartridgeInitFrame(QWidget* parent, QWidget* view, QWidget* root,
                       vantorel::gui::MainWindowBase* controller, vantorel::TaskQueue& queue);

    QPushButton* prime_and_acquire_button = nullptr;
    QPushButton* end_run_button = nullptr;
    QPushButton* autoCancelButt = nullptr;
    QPushButton* restart_aa_engine_button = nullptr;
};

}  // namespace acquire::gui
