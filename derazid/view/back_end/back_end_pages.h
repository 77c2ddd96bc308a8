// The six pages of the live back end's window and their sub-frames. The pages
// are passive: the back-end controller, the stop-point controller and the
// analysis window's own controllers bind their controls.
//
// Every page is a notebook-page frame that is also a DerazidFrame, built with
// (view, root, controller, queue, data queue); its first row holds an empty
// label of the page-spacer width, which sets the page's minimum width.
//
//   Live View        live size distribution and live scatter switches, the
//                    global options (history, ERF units, channel checks) and
//                    the run-data buttons
//   Quantification   the integration range and the stop-point canvas
//   Thresholds       the threshold options in their back-end form
//   Data Processing  queue length, status line, progress bar; PAUSE, GO, SKIP
//   Compensation     the spill-matrix editors and their actions
//   R&D              "Show VUZU Auto LOD"
//
// Widths given in characters are minimum widths of that many digits of the
// widget's font.
#pragma once

#include "derazid/view/derazid_frame.h"
#include "derazid/view/spill_matrix_frame.h"
#include "vantorel/task_queue.h"

#include <QFrame>

#include <array>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace vantorel::view {
class ChannelSelectFrame;
}

namespace derazid {

class BackEndView;
class DataViewWindow;
class ThresholdOptionsCanvas;

// Values of a progress bar of maximum 1, held as integers.
inline constexpr int kProgressBarScale = 1000;

// The page base: the notebook-page style, a grid, the spacer label in row 0.
class AAEnginePage : public QFrame, public DerazidFrame {
  public:
    AAEnginePage(BackEndView& view, QWidget* root, DataViewWindow& controller,
                 vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    BackEndView& back_end_view;
    DataViewWindow& window;
    QGridLayout* grid = nullptr;
    QLabel* spacer_label = nullptr;
};

// "History" and, from hardware version 10, "ERF Units" beside it.
class AAEngineGlobalOptionsFrame : public QFrame, public DerazidFrame {
  public:
    AAEngineGlobalOptionsFrame(QWidget* parent, DataViewWindow& controller,
                               vantorel::TaskQueue& queue);

    QGridLayout* grid = nullptr;
    QCheckBox* show_history_check = nullptr;
    QCheckBox* mesf_units_checkbutton = nullptr;
    bool show_history_bool() const;
    // Puts "ERF Units" beside "History".
    void place_mesf_units_checkbutton();
};

class AAEngineNBFrameLiveView : public AAEnginePage {
  public:
    AAEngineNBFrameLiveView(BackEndView& view, QWidget* root, DataViewWindow& controller,
                            vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    QGroupBox* live_csd_frame = nullptr;
    QCheckBox* show_live_csd_checkbutton = nullptr;
    QCheckBox* live_csd_log_y_check = nullptr;

    QGroupBox* live_parameter_frame = nullptr;
    QCheckBox* show_live_parameter_checkbutton = nullptr;
    QLabel* live_parameter_select_label = nullptr;
    QComboBox* live_parameter_select_dropdown_box = nullptr;
    QCheckBox* log_x_check = nullptr;
    QCheckBox* log_y_check = nullptr;
    QRadioButton* live_parameter_plot_mode_overlay_radio = nullptr;
    QRadioButton* live_parameter_plot_mode_timeseries_radio = nullptr;
    // The two radio buttons, with their modes 0 and 1 as ids.
    QButtonGroup* live_parameter_plot_mode_group = nullptr;

    QGroupBox* global_options_frame = nullptr;
    AAEngineGlobalOptionsFrame* live_global_options_frame = nullptr;
    vantorel::view::ChannelSelectFrame* channel_select_frame = nullptr;

    QLabel* run_data_label = nullptr;
    QPushButton* clear_data_button = nullptr;
    QPushButton* combine_live_csd_data_button = nullptr;

    // The controls' values.
    bool show_live_size_distribution_bool() const;
    bool live_csd_log_y_bool() const;
    bool show_live_parameter_bool() const;
    bool log_x_check_var() const;
    bool log_y_check_var() const;
    int live_parameter_plot_mode_var() const;
    void set_live_parameter_plot_mode_var(int mode);
    bool show_history_bool() const;
    bool show_fl1_check_var() const;
    bool show_fl2_check_var() const;
    bool show_fl3_check_var() const;
    // The shown name of the selected scatter parameter.
    std::string selected_live_parameter() const;

    // "ERF Units" on the window's ERF flag and the back end's handler; from
    // hardware version 10 placed with the scatter switched on, else the
    // scatter switched off; then the log checks and mode buttons for the
    // shown parameter.
    void controller_dependent_ui_init() override;
    // The log checks and the plot-mode buttons for a shown parameter name.
    void configure_for_live_parameter_selection(const std::string& new_item);
    // Channel checks and the scatter switch for the mode; the parameter list
    // takes the view's names and shows the first.
    void configure_fluor_display(bool fluor_mode = true) override;

  private:
    void set_channel_checks(const std::array<bool, 3>& on);
};

// "Integration Range: " [x1] " - " [x2] "nm" "Set" in one line.
class IntegrationCanvas : public QFrame {
  public:
    explicit IntegrationCanvas(QWidget* parent);

    QLabel* int_range_label = nullptr;
    QLineEdit* int_x1_entry = nullptr;
    QLabel* int_dash_label = nullptr;
    QLineEdit* int_x2_entry = nullptr;
    QLabel* int_units_label = nullptr;
    QPushButton* apply_int_range_button = nullptr;
};

class AAEngineNBFrameMeasurements : public AAEnginePage {
  public:
    AAEngineNBFrameMeasurements(BackEndView& view, QWidget* root, DataViewWindow& controller,
                                vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    IntegrationCanvas* integration_canvas = nullptr;
    // Where the stop point's controls go (row 2).
    QFrame* stop_point_canvas = nullptr;
};

class AAEngineNBFrameThresholding : public AAEnginePage {
  public:
    AAEngineNBFrameThresholding(BackEndView& view, QWidget* root, DataViewWindow& controller,
                                vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    ThresholdOptionsCanvas* threshold_options_canvas = nullptr;

    // The mode buttons on the window's threshold mode and its change
    // handler; the entries set for the mode.
    void controller_dependent_ui_init() override;
};

// Three lines of a right-aligned caption and a left-aligned value.
class AAEngineStatusFrame : public QFrame, public DerazidFrame {
  public:
    static constexpr int kCaptionWidth = 15;
    static constexpr int kValueWidth = 30;
    static constexpr int kProgressLength = 180;  // pixels

    AAEngineStatusFrame(QWidget* parent, DataViewWindow& controller, vantorel::TaskQueue& queue);

    QLabel* stats_processing_caption = nullptr;
    QLabel* stats_processing_label = nullptr;
    QLabel* stats_message_caption = nullptr;
    QLabel* stats_message_label = nullptr;
    QLabel* stats_progress_caption = nullptr;
    QProgressBar* stats_progress_bar = nullptr;
};

// "PAUSE", "GO" and "SKIP" in one line.
class AAEngineProcessingStatusFrame : public QFrame, public DerazidFrame {
  public:
    static constexpr int kButtonWidth = 15;

    AAEngineProcessingStatusFrame(QWidget* parent, DataViewWindow& controller,
                                  vantorel::TaskQueue& queue);

    QPushButton* pause_button = nullptr;
    QPushButton* go_button = nullptr;
    QPushButton* skip_button = nullptr;
};

class AAEngineNBFrameDataProcessing : public AAEnginePage {
  public:
    AAEngineNBFrameDataProcessing(BackEndView& view, QWidget* root, DataViewWindow& controller,
                                  vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    AAEngineStatusFrame* report_subframe = nullptr;
    AAEngineProcessingStatusFrame* action_subframe = nullptr;

    void controller_dependent_ui_init() override {}
};

class AAEngineNBFrameCompensation : public AAEnginePage {
  public:
    AAEngineNBFrameCompensation(BackEndView& view, QWidget* root, DataViewWindow& controller,
                                vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    QCheckBox* show_compensated_data_checkbutton = nullptr;
    QFrame* s_matrix_name_canvas = nullptr;
    QLabel* s_matrix_name_caption = nullptr;
    QLabel* new_s_matrix_name_label = nullptr;
    // The editable new-matrix editor (with its row labels) and the actions
    // column; the window's spill-matrix controller drives both.
    SpillMatrixFrame* spill_matrix_new_frame = nullptr;
    SpillMatrixActionsFrame* spill_matrix_actions_frame = nullptr;
    QLabel* s_matrix_validated_label = nullptr;
    // Built, not placed: the stored matrix's name and its display-only editor.
    QLabel* stored_s_matrix_name_label = nullptr;
    SpillMatrixFrame* spill_matrix_stored_frame = nullptr;

    // The widgets the spill-matrix controller drives.
    SpillMatrixPageWidgets spill_matrix_page();
    // Nothing for a raw record; any other record's matrix goes to the stored
    // editor.
    void update_with_data(const vantorel::DataPtr& active_data,
                          const vantorel::VantorelDataList& loaded_data_list) override;
    // The record last handed to the stored editor.
    const vantorel::DataPtr& stored_matrix_record() const { return stored_matrix_record_; }

  private:
    vantorel::DataPtr stored_matrix_record_;
};

class AAEngineNBFrameRAndD : public AAEnginePage {
  public:
    AAEngineNBFrameRAndD(BackEndView& view, QWidget* root, DataViewWindow& controller,
                         vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    QCheckBox* show_auto_lod_checkbutton = nullptr;
    bool show_auto_lod_on_plots_boolVar() const;
};

}  // namespace derazid
