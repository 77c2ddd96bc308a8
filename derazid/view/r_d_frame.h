// The "R+D" page of the main view (hidden until Ctrl+R shows it): research
// tools. The page follows the active record only in its auto-LOD text; its
// controls keep their state and its entries their texts whatever record is
// active. Most buttons belong to the plot, rescaling and speed-test
// callbacks and do nothing until those are built; "Export DB format..."
// opens the key-data export.
#pragma once

#include "derazid/view/derazid_frame.h"

#include <QFrame>

#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace derazid {

class DataViewWindow;
class View;

class RDFrame : public QFrame, public DerazidFrame {
  public:
    // One run parameter of the parametric plot: the record's key, the label
    // of the chooser (unique) and what is plotted of the stored value.
    struct ParameterDescriptor {
        enum class Pick { as_stored, first, second };
        std::string_view key;
        std::string_view label;
        Pick pick;
    };
    static const std::vector<ParameterDescriptor>& parameter_descriptors();

    RDFrame(View& view, QWidget* parent, DataViewWindow& controller, vantorel::TaskQueue& queue,
            vantorel::TaskQueue& dataQueue);

    QLabel* auto_LOD_value_label = nullptr;
    QCheckBox* show_auto_lod_on_plots_check = nullptr;
    QCheckBox* show_rnd_blockages_check = nullptr;
    QLineEdit* blockpos_grad_cut_entry = nullptr;
    QLineEdit* blockpos_lp_cut_entry = nullptr;
    QLineEdit* rescale_all_target_diameter_entry = nullptr;
    QLineEdit* rescale_all_target_conc_entry = nullptr;
    QLineEdit* rescale_all_conc_x1_entry = nullptr;
    QLineEdit* rescale_all_conc_x2_entry = nullptr;
    QComboBox* plot_parameter_dropdown_box = nullptr;
    QPushButton* plot_parametric_button = nullptr;
    QPushButton* export_for_ov_db_button = nullptr;

    std::string auto_LOD_value_label_stringVar() const;
    // Read by the CSD plots.
    bool show_auto_lod_on_plots_boolVar() const;
    // The chosen parameter's label (empty before a choice).
    std::string dropdown_plot_parameter_str_var() const;

    // The chooser's 24 labels (no choice), the entries' starting texts.
    void controller_dependent_ui_init() override;
    // "NA" for a raw record; else the first automatic threshold (the VUZU
    // diameter) in the window's units, one decimal.
    void update_with_data(const vantorel::DataPtr& active_data,
                          const vantorel::VantorelDataList& loaded_data_list) override;
    void get_data(const vantorel::DataPtr& data) override;
    void configure_for_raw_file(bool stats_processing_active = false) override;
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;
    // Only the auto-LOD text is emptied.
    void set_for_no_file(bool stats_processing_active = false) override;

    // The page's buttons that other callbacks bind (nothing yet).
    void plot_voltage_histo() {}
    void plot_scatter_intensity() {}
    void plot_baseline_noise_csds() {}
    void plot_asd_button_callback(int channel) { (void)channel; }
    void measure_z_stack_button_callback() {}
    void show_rnd_blockpos_check_callback() {}
    void make_report_plot() {}
    void run_speed_test(bool vuzu_only) { (void)vuzu_only; }
    void plot_parametric_button_callback() {}
    // The window's rescale-all with the four targets of the page.
    void rescale_all_button_callback();
    void viewer_test_button_callback() {}

  private:
    DataViewWindow& controller_;
};

}  // namespace derazid
