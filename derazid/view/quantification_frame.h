// The "Quantification" page: measurements on the open CSD and the targets
// of automatic scaling.
//
// - "CSD Measurements": a range chosen on the open CSD ("Graphical": dragged
//   on the plot; "Manual : ": the two typed ends, in either order) with
//   "Select", then "Concentration", "Gaussian Fit" or "D10, D50, D90" over
//   it. The plot controller posts the page's events: a CSD opened (range
//   selection on), a range placed (measurements on), a measurement made over
//   the placed range (measurements off), the CSD closed (all off).
// - "Auto Scaling": per quantity (diameter, concentration, FL1-FL3 in ERF) a
//   "View" button that draws its CSD, the target value, its unit and a
//   "Rescale" button; the MESF rows are shown in fluorescence mode only.
//   Before each CSD plot the window stores the targets the user edited into
//   the active record; a target the user did not touch since the page was
//   filled is not written back, and an edited text that is not a number
//   leaves the stored target as it is (with a console line).
// - While range measurements are volume-normalised the diameter and
//   concentration "Rescale" buttons and targets are locked (disabled, out of
//   the page's lists, deaf to state changes); the targets are still filled
//   at every refresh.
// - Row 6 is the place of the Manual Scaling frame, which its own module
//   builds and hands in (set_manual_scaling_frame); the page then drives it
//   as its child frame.
#pragma once

#include "derazid/view/derazid_frame.h"
#include "vantorel/view/int_var.h"

#include <QFrame>
#include <QPointer>
#include <QPushButton>

#include <array>

class QButtonGroup;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace derazid {

class DataViewWindow;

// A push button that can be locked: while locked it stays disabled whatever
// state it is asked to take.
class LockableButton : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;
    void set_locked(bool locked);
    bool locked() const { return locked_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    bool locked_ = false;
    bool relocking_ = false;
};

class QuantificationFrame : public QFrame, public DerazidFrame {
    Q_OBJECT
  public:
    static constexpr const char* PLOT_BUTTON_LABEL = "View";
    static constexpr int PLOT_BUTTON_WIDTH = 8;
    static constexpr const char* APPLY_BUTTON_LABEL = "Rescale";
    static constexpr int APPLY_BUTTON_WIDTH = 8;
    static constexpr int PARAMETER_LABEL_WIDTH = 14;
    static constexpr const char* kAutoScalingTitle = "Auto Scaling";
    static constexpr const char* kAutoScalingLockedTitle =
        "Auto Scaling (Disabled for volume normalized plotting)";

    QuantificationFrame(QWidget* view, QWidget* root, DataViewWindow& controller,
                        vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    DataViewWindow& window;

    QFrame* canvas = nullptr;
    QFrame* inner_frame = nullptr;
    QGridLayout* inner_grid = nullptr;

    // ---- CSD Measurements --------------------------------------------------
    QGroupBox* csd_measurements_frame = nullptr;
    // 0 graphical, 1 manual.
    vantorel::view::IntVar select_range_var{0};
    QButtonGroup* select_range_group = nullptr;
    QRadioButton* select_range_graphically_radio = nullptr;
    QRadioButton* select_range_manually_radio = nullptr;
    QLineEdit* min_range_entry = nullptr;
    QLineEdit* max_range_entry = nullptr;
    QPushButton* setWindowButt = nullptr;
    QPushButton* integrateCSDButt = nullptr;
    QPushButton* fitWindowButt = nullptr;
    QPushButton* d10_d50_d90_button = nullptr;

    // ---- Auto Scaling ---------------------------------------------------------
    QGroupBox* auto_scaling_subframe = nullptr;
    QPushButton* qframe_show_diameter_button = nullptr;
    QPushButton* qframe_show_concentration_button = nullptr;
    QPushButton* qframe_show_fl1_button = nullptr;
    QPushButton* qframe_show_fl2_button = nullptr;
    QPushButton* qframe_show_fl3_button = nullptr;
    QLineEdit* calDiameterEntry = nullptr;
    QLineEdit* concEntry = nullptr;
    QLineEdit* mesf_reference_entry_fl1 = nullptr;
    QLineEdit* mesf_reference_entry_fl2 = nullptr;
    QLineEdit* mesf_reference_entry_fl3 = nullptr;
    std::array<QLineEdit*, 3> mesf_reference_entries{};
    LockableButton* scaleByHFitButt = nullptr;
    LockableButton* scaleByConcButt = nullptr;
    QPushButton* scale_by_fit_mesf_fl1_button = nullptr;
    QPushButton* scale_by_fit_mesf_fl2_button = nullptr;
    QPushButton* scale_by_fit_mesf_fl3_button = nullptr;
    std::vector<QPointer<QWidget>> buttons_for_vnorm;

    // ---- Manual Scaling ---------------------------------------------------------
    QPointer<QWidget> manual_scaling_labelframe;
    static constexpr int kManualScalingRow = 6;
    // Places `frame` at row 6 and makes it the page's child frame (one of
    // `frames`); a frame placed before is replaced.
    void set_manual_scaling_frame(QWidget* frame);

    // ---- page contract ------------------------------------------------------------
    void controller_dependent_ui_init() override;
    void update_with_data(const vantorel::DataPtr& active_data,
                          const vantorel::VantorelDataList& loaded_data_list) override;
    void set_for_no_file(bool stats_processing_active = false) override;
    void configure_for_raw_file(bool stats_processing_active = false) override;
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;

    // ---- events ---------------------------------------------------------------------
    void select_range_callback();
    void csd_plot_open_event();
    void csd_close_event();
    void selection_range_generated_event();
    void selection_range_closed_event();
    // 0 number, 1 volume normalisation.
    void configure_for_v_norm(int v_norm);
    bool vnorm_locked() const { return vnorm_lock_; }

    // The targets the user edited since the last fill into the record.
    void store_auto_scaling_entries_in_datad(const vantorel::DataPtr& active_data);

  private:
    DerazidFrame* manual_frame() const;
    void mark_fresh();

    bool vnorm_lock_ = false;
    bool diameter_edited_ = false;
    bool conc_edited_ = false;
    bool mesf_edited_ = false;
};

}  // namespace derazid
