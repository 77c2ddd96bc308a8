// The "Raw Data" page of the main view: the auto-plot options of raw traces
// ("Auto-plot Parameters", PlotParametersFrame), the active raw record's
// baseline noise and large-peak transit time, the pulse-detection threshold
// with its method, and statistics generation's buttons and progress bar.
//
// The page is the Raw Data page of the file-processing controller
// (derazid::RawDataFrame of analysis_host.h): the threshold entries validate
// only the user's edits, through the window's validators; the program's own
// texts are never validated. The fit-width entry and the "Auto" and "Apply
// Default Peak Filters" checks exist and keep their state but are never
// shown.
//
// The page class is derazid::pages::RawDataFrame: the controller's port of
// the same name is derazid::RawDataFrame.
#pragma once

#include "derazid/controller/analysis_host.h"
#include "derazid/view/derazid_frame.h"

#include <QFrame>
#include <QGroupBox>

#include <array>
#include <string>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace vantorel::view {
class ChannelSelectFrame;
}

namespace derazid {

class DataViewWindow;
class View;

// "Auto-plot Parameters": which traces the plot controller draws when a raw
// record becomes active and which channels it shows. The check boxes are
// bound to the plot controller's switches (the window's plot wiring), so a
// switch the controller turns off unticks its box.
class PlotParametersFrame : public QGroupBox, public DerazidFrame {
  public:
    PlotParametersFrame(QWidget* parent, DataViewWindow& controller, vantorel::TaskQueue& queue);

    QCheckBox* plotRawChk = nullptr;
    QCheckBox* plotPolishedChk = nullptr;
    QCheckBox* show_original_blockages_checkbutton = nullptr;
    vantorel::view::ChannelSelectFrame* channel_select_frame = nullptr;

    bool plot_controller_plot_raw_var() const;
    bool plot_controller_plot_polished_var() const;
    bool plot_controller_show_original_blockpos_var() const;
    void set_plot_controller_plot_raw_var(bool on);
    void set_plot_controller_plot_polished_var(bool on);

    // Enabled for a raw record, disabled for a statistics or combined one,
    // both through the task queue.
    void configure_for_raw_file(bool stats_processing_active = false) override;
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;

    // The page's own hooks of the check boxes and channel checks; the plot
    // callbacks are connected by the window's plot wiring.
    void plot_raw_check_callback() {}
    void plot_polished_check_callback() {}
    void show_orig_blockpos_check_callback() {}
    void plot_parameters_channel_select_change_callback() {}
};

namespace pages {

class RawDataFrame : public QFrame, public DerazidFrame, public derazid::RawDataFrame {
  public:
    static constexpr int kProgressSteps = 1000;

    RawDataFrame(View& view, QWidget* parent, DataViewWindow& controller,
                 vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    PlotParametersFrame* plot_parameters_frame = nullptr;
    QRadioButton* relative_radio = nullptr;
    QRadioButton* absolute_radio = nullptr;
    QButtonGroup* threshold_method_group = nullptr;
    QLineEdit* minSigmaEntry = nullptr;
    QLineEdit* absPkThresholdEntry = nullptr;
    QLineEdit* fitWidthEntry = nullptr;
    QCheckBox* use_default_value_check = nullptr;
    QCheckBox* apply_default_peak_filters_check = nullptr;
    QLabel* noise_data_label = nullptr;
    QLabel* transit_time_data_label = nullptr;
    QPushButton* genStatsButt = nullptr;
    QPushButton* genStatsBatchButt = nullptr;
    QPushButton* stopGenStatsButt = nullptr;
    // Determinate, the fraction of the current file done (0 to 1 on
    // kProgressSteps steps).
    QProgressBar* genStatsPBar = nullptr;

    bool use_default_value_bool() const;
    bool apply_default_peak_filters_bool() const;

    void controller_dependent_ui_init() override;
    // Processing inactive: radio buttons and the process buttons on, STOP
    // off, the entries editable then the absolute one off, the labels on;
    // active: unchanged. The auto-plot frame follows through the task queue.
    void configure_for_raw_file(bool stats_processing_active = false) override;
    // Processing inactive: every button and entry off; the labels unchanged.
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;
    // Processing inactive: emptied and off at once; the auto-plot frame as
    // it was.
    void set_for_no_file(bool stats_processing_active = false) override;

    // The noise and transit-time labels show `value`.
    void update_noise_entry(const std::string& value) override;
    void update_transit_time_entry(const std::string& value) override;
    // The threshold texts ("%0.1f", "%0.1E", empty); an entry keeps whether
    // it was editable, else it ends read-only.
    void update_min_sigma_entry(double value);
    void update_abs_threshold_entry(double value);
    void clear_abs_threshold_entry();

    // derazid::RawDataFrame
    int thresholdSelectMethod() const override;
    std::string get_text(Entry e) const override;
    void set_text(Entry e, const std::string& text) override;
    bool get_state(Entry e) const override;
    void set_editable(Entry e, bool editable) override;
    void set_validation(Entry e, bool on) override;
    bool use_default_value() const override { return use_default_value_bool(); }

  private:
    QLineEdit* entry(Entry e) const;
    void rewrite_keeping_editability(QLineEdit* e, const std::string& text);
};

}  // namespace pages
}  // namespace derazid
