// The "Data Visualization" page: every plot command for the loaded
// statistics and combined records.
//
// Sections, top to bottom: "Options" (plot mode Single/Multi/Combined,
// "Custom" with its "Options" window, "Show Thresholds", "Subtract
// Backgrounds", the channel chooser, "Use ERF Units", "Apply Compensation"),
// "Thresholds" (the threshold canvas: mode, FL1+ to FL3+, "Apply To:"),
// "Concentration Spectral Density (CSD)" (diameter: "VUZU\nOnly", "VUZU
// &\nSubpopulations", "Log Y"; brightness: FL1 to FL3), "Common Scatter
// Views" and "Custom Views" (the scatter and event-viewer commands, wired by
// their own module).
//
// Outside fluorescence mode eight items leave the grid: "Show Thresholds",
// "Use ERF Units", "Apply Compensation", the channel chooser, the Thresholds
// section, "VUZU &\nSubpopulations", the brightness row and the fluorescence
// scatter row; their settings stay in force.
//
// The page is passive: its switches are the plot controller's values and
// the window's settings, bound once every controller exists
// (controller_dependent_ui_init); no active record or a raw one disables
// every control, a statistics or combined one enables them (through the task
// queue), all but "Options" while "Custom" is off.
#pragma once

#include "derazid/view/derazid_frame.h"
#include "vantorel/view/bool_var.h"

#include <QFrame>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace vantorel::view {
class ChannelSelectFrame;
class PeakParametersSelectCanvas;
}  // namespace vantorel::view

namespace derazid {

class DataViewWindow;
class ThresholdOptionsCanvas;

class PlottingFrame : public QFrame, public DerazidFrame {
    Q_OBJECT
  public:
    PlottingFrame(QWidget* view, QWidget* root, DataViewWindow& controller,
                  vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    DataViewWindow& window;

    // "Subtract Backgrounds" (off at start) and "Show Thresholds" (on).
    vantorel::view::BoolVar backgroundsubtractVar{false};
    vantorel::view::BoolVar show_thresholds_var{true};

    QGroupBox* options_frame = nullptr;
    QGroupBox* thresholds_frame = nullptr;
    QGroupBox* csd_frame = nullptr;
    QGroupBox* scatter_frame = nullptr;
    QGroupBox* custom_views_frame = nullptr;

    // Plot mode radio buttons with their modes as ids.
    QButtonGroup* plot_mode_group = nullptr;
    QRadioButton* single_radio = nullptr;
    QRadioButton* multi_radio = nullptr;
    QRadioButton* combined_radio = nullptr;
    QCheckBox* custom_checkbutton = nullptr;
    QPushButton* show_CSD_options_button = nullptr;
    QCheckBox* show_thresholds_checkbutton = nullptr;
    QCheckBox* background_subtract_checkbutton = nullptr;
    vantorel::view::ChannelSelectFrame* channel_select_frame = nullptr;
    QCheckBox* erf_units_checkbutton = nullptr;
    // Bound to the spill-matrix controller's switch by that controller.
    QCheckBox* apply_compensation_checkbutton = nullptr;
    ThresholdOptionsCanvas* threshold_options_canvas = nullptr;

    QPushButton* vuzu_only_button = nullptr;
    QPushButton* diff_csd_button = nullptr;  // object name "diff_csd_button"
    QCheckBox* csd_log_y_checkbutton = nullptr;
    QFrame* brightness_canvas = nullptr;
    QPushButton* fl1_brightness_button = nullptr;
    QPushButton* fl2_brightness_button = nullptr;
    QPushButton* fl3_brightness_button = nullptr;

    // Wired by the scatter plots' module.
    QPushButton* diameter_vs_transit_time_button = nullptr;
    QPushButton* sn_vs_diameter_button = nullptr;
    QFrame* fluorescence_scatter_canvas = nullptr;
    QPushButton* flx_vs_diameter_button = nullptr;
    QPushButton* flx_vs_fly_button = nullptr;
    vantorel::view::PeakParametersSelectCanvas* peak_parameters_select_canvas = nullptr;
    QPushButton* peaks_in_raw_data_button = nullptr;

    // ---- page contract ---------------------------------------------------------
    void controller_dependent_ui_init() override;
    void update_with_data(const vantorel::DataPtr& active_data,
                          const vantorel::VantorelDataList& loaded_data_list) override;
    void configure_for_raw_file(bool stats_processing_active = false) override;
    void set_for_no_file(bool stats_processing_active = false) override;
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;
    void configure_fluor_display(bool fluor_mode = true) override;

    // "Options" follows the plot controller's custom switch.
    void custom_checkbutton_callback();
};

}  // namespace derazid
