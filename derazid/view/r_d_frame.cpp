/*
 * Builds a page of three titled sections and a test button, and keeps one text on it, the auto-LOD
 * value, in step with the active record. The constructor creates the widgets and binds the clicks;
 * controller_dependent_ui_init() must run afterwards, since until then the chooser has no items
 * and the entries no starting texts. Later record changes reach only the auto-LOD label, through
 * update_with_data() and set_for_no_file(). The getters read the widgets directly, so the page
 * keeps no second copy of their state that could fall out of step.
 */
#include "derazid/view/r_d_frame.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/main_view.h"
#include "derazid/view/page_widgets.h"
#include "vantorel/analysis_defaults.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/view/util_tk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

namespace derazid {

namespace keys = vantorel::keys;
namespace pw = page_widgets;
namespace styles = vantorel::styles;
using Pick = RDFrame::ParameterDescriptor::Pick;

namespace {

// Python's str() of a default: whole values as integers, others as floats.
std::string number_text(double x) {
    // The tests run in this order for a reason: NaN and the infinities are turned away first, and
    // the 1e15 bound keeps the cast well inside the range of long long, where an overflowing cast
    // would be undefined. So 5.0 gives "5", while 0.25, 1e15 and NaN go on to repr.
    if (std::isfinite(x) && std::floor(x) == x && std::fabs(x) < 1e15)
        return std::to_string(static_cast<long long>(x));
    return vantorel::pyformat::repr(x);
}

QLineEdit* entry(QWidget* parent, int width) {
    auto* e = new QLineEdit(parent);
    pw::set_char_width(e, width);
    return e;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its order is the order of the chooser, as controller_dependent_ui_init() adds the
// labels from front to back; chooser index and table index therefore agree. Key and label are
// string_views: whatever they point to must live as long as the table, which string literals do.
const std::vector<RDFrame::ParameterDescriptor>& RDFrame::parameter_descriptors() {
    static const std::vector<ParameterDescriptor> table{
        {keys::dx, "dx (px)", Pick::as_stored},
        {keys::dy, "dy (px)", Pick::as_stored},
        {keys::dz, "dz (px)", Pick::as_stored},
        {keys::xy_cc, "xy_cc", Pick::as_stored},
        {keys::dz_cc, "dz_cc (steps)", Pick::as_stored},
        {keys::dx_final, "dx_final (px)", Pick::as_stored},
        {keys::dy_final, "dy_final (px)", Pick::as_stored},
        {keys::dz_final, "dz_final (px)", Pick::as_stored},
        {keys::xy_cc_final, "xy_cc_final", Pick::as_stored},
        {keys::dz_cc_final, "dz_cc_final (steps)", Pick::as_stored},
        {keys::laser_measured_power, "Laser-measured power (mW)", Pick::as_stored},
        {keys::calculated_delivered_power, "Calculated delivered power (mW)", Pick::as_stored},
        {keys::measuredPs, "Measured Ps", Pick::as_stored},
        {keys::v_sense, "Baseline Start", Pick::as_stored},
        {keys::i_high, "i_high", Pick::as_stored},
        {keys::i_low, "i_low", Pick::as_stored},
        {keys::v_high, "v_high", Pick::as_stored},
        {keys::v_low, "v_low", Pick::as_stored},
        {keys::csMeanTT, "Mean TT VUZU (us)", Pick::as_stored},
        {keys::fft_noise_measure, "FFT Noise VUZU", Pick::as_stored},
        {keys::fft_noise_measure_fluor, "FFT Noise FL1", Pick::first},
        {keys::fft_noise_measure_fl2, "FFT Noise FL2", Pick::first},
        {keys::fft_noise_measure_fl3, "FFT Noise FL3", Pick::first},
        {keys::noisemeasure, "VUZU baseline noise", Pick::second},
    };
    return table;
}

RDFrame::RDFrame(View&, QWidget* parent, DataViewWindow& controller, vantorel::TaskQueue& queue,
                 vantorel::TaskQueue&)
    : QFrame(parent), DerazidFrame(parent, parent, &controller, queue), controller_(controller) {
    styles::set_style(this, styles::NBFrameStyleName);
    DataViewWindow* w = &controller;
    auto* page = new QGridLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    // Row 4 lies below the rows filled here, 0 to 3, and takes the spare height, so the sections
    // stay packed at the top when the window grows.
    page->setRowStretch(4, 1);
    const int spacer = styles::nb_subframe_spacer_label_width;

    // ---- R&D Items: one canvas per row.
    auto items = pw::label_frame(this, "R&D Items", spacer);
    {
        QGridLayout* g = items.canvas_grid;
        g->addWidget(pw::label(items.canvas, "auto_LOD (nm):", 20, Qt::AlignRight), 0, 0);
        auto_LOD_value_label = pw::label(items.canvas, "", 10);
        g->addWidget(auto_LOD_value_label, 0, 1);
        show_auto_lod_on_plots_check =
            pw::check(items.canvas, "Show auto_LOD on plots", false, 0, {});
        g->addWidget(show_auto_lod_on_plots_check, 0, 2);
    }
    // Each next_row() call uses up one row number, beginning at 2, so the blocks below appear in
    // source order: View gets row 2, Amplitude Spectra row 3, and so on. Moving a block moves its
    // row. The lambda captures locals by reference and must not outlive the constructor.
    int row = 2;
    auto next_row = [&]() {
        QGridLayout* g = nullptr;
        QWidget* c = pw::add_canvas(items, row++, &g);
        return std::pair{c, g};
    };
    {
        auto [c, g] = next_row();
        g->addWidget(pw::label(c, "View:"), 0, 0);
        g->addWidget(pw::button(c, "Voltage Histos", 15, [this] { plot_voltage_histo(); }), 0, 1);
        g->addWidget(pw::button(c, "Scatter Intensity", 15, [this] { plot_scatter_intensity(); }),
                     0, 2);
        g->addWidget(pw::button(c, "Baseline CSDs", 15, [this] { plot_baseline_noise_csds(); }), 0,
                     3);
    }
    {
        auto [c, g] = next_row();
        g->addWidget(pw::label(c, "Amplitude Spectra:"), 0, 0);
        const char* names[] = {"VUZU", "FL1", "FL2", "FL3"};
        // ch is captured by value so that each button keeps its own channel; a reference would
        // dangle once the loop ends. Column 0 holds the caption, hence ch + 1: "FL2" is channel 2
        // in column 3.
        for (int ch = 0; ch < 4; ++ch)
            g->addWidget(pw::button(c, names[ch], 11, [this, ch] { plot_asd_button_callback(ch); }),
                         0, ch + 1);
    }
    {
        auto [c, g] = next_row();
        g->addWidget(pw::label(c, "Z-Stack:"), 0, 0);
        g->addWidget(pw::button(c, "Measure...", 15, [this] { measure_z_stack_button_callback(); }),
                     0, 1);
    }
    {
        auto [c, g] = next_row();
        // The check box and the Update button share one callback. The two cut entries get no
        // handler here, so typing in them triggers nothing by itself.
        show_rnd_blockages_check = pw::check(c, "Show R&D blockages", false, 0,
                                             [this] { show_rnd_blockpos_check_callback(); });
        blockpos_grad_cut_entry = entry(c, 8);
        blockpos_lp_cut_entry = entry(c, 8);
        g->addWidget(show_rnd_blockages_check, 0, 0);
        g->addWidget(blockpos_grad_cut_entry, 0, 1);
        g->addWidget(blockpos_lp_cut_entry, 0, 2);
        g->addWidget(pw::button(c, "Update", 0, [this] { show_rnd_blockpos_check_callback(); }), 0,
                     3);
    }
    {
        auto [c, g] = next_row();
        g->addWidget(pw::button(c, "Report Plot", 0, [this] { make_report_plot(); }), 0, 0);
    }
    {
        auto [c, g] = next_row();
        g->addWidget(pw::label(c, "CPU Sweep Speed test:"), 0, 0);
        g->addWidget(pw::button(c, "F-VUZU...", 0, [this] { run_speed_test(false); }), 0, 1);
        g->addWidget(pw::button(c, "VUZU Only...", 0, [this] { run_speed_test(true); }), 0, 2);
    }
    page->addWidget(items.frame, 0, 0);

    // ---- Parametric Plotting.
    auto parametric = pw::label_frame(this, "Parametric Plotting", spacer);
    {
        QGridLayout* g = parametric.canvas_grid;
        g->addWidget(pw::label(parametric.canvas, "Select Parameter: ", 0, Qt::AlignRight), 0, 0);
        plot_parameter_dropdown_box = new QComboBox(parametric.canvas);
        plot_parameter_dropdown_box->setEditable(false);
        pw::set_char_width(plot_parameter_dropdown_box, 25);
        g->addWidget(plot_parameter_dropdown_box, 0, 1);
        plot_parametric_button = pw::button(parametric.canvas, "Show Parameter", 0,
                                            [this] { plot_parametric_button_callback(); });
        // The object name lets findChild() or a style sheet selector reach this button.
        plot_parametric_button->setObjectName(QStringLiteral("plot_parametric_button"));
        g->addWidget(plot_parametric_button, 0, 2);
    }
    page->addWidget(parametric.frame, 1, 0);

    // ---- Spot Checking Methods.
    auto spot = pw::label_frame(this, "Spot Checking Methods", spacer);
    {
        QGridLayout* g = spot.canvas_grid;
        QWidget* c = spot.canvas;
        g->addWidget(pw::button(c, "Autofit & rescale all to:", 0,
                                [this] { rescale_all_button_callback(); }),
                     0, 0);
        rescale_all_target_diameter_entry = entry(c, 5);
        rescale_all_target_conc_entry = entry(c, 5);
        rescale_all_conc_x1_entry = entry(c, 5);
        rescale_all_conc_x2_entry = entry(c, 5);
        g->addWidget(rescale_all_target_diameter_entry, 0, 1);
        g->addWidget(pw::label(c, "nm"), 0, 2);
        g->addWidget(rescale_all_target_conc_entry, 0, 3);
        g->addWidget(pw::label(c, "/ml, on:"), 0, 4);
        g->addWidget(rescale_all_conc_x1_entry, 0, 5);
        g->addWidget(pw::label(c, "nm to "), 0, 6);
        g->addWidget(rescale_all_conc_x2_entry, 0, 7);
        g->addWidget(pw::label(c, "nm"), 0, 8);
        // The lambda copies the window pointer w, not a reference to the local variable, so it
        // stays usable after the constructor returns. The window has to outlive the button.
        export_for_ov_db_button =
            pw::button(c, "Export DB format...", 20, [w] { w->orvel_db_export_button_callback(); });
        // Spans columns 0 to 8, the full width of the row above; in a single cell the wide button
        // would stretch column 0 and push the target entries to the right.
        g->addWidget(export_for_ov_db_button, 1, 0, 1, 9, Qt::AlignLeft);
    }
    page->addWidget(spot.frame, 2, 0);

    page->addWidget(pw::button(this, "Test", 0, [this] { viewer_test_button_callback(); }), 3, 0,
                    Qt::AlignLeft);

    // Of the buttons on this page only this one joins the inherited list, so code that walks the
    // list does not reach the others.
    buttons.emplace_back(plot_parametric_button);
}

std::string RDFrame::auto_LOD_value_label_stringVar() const {
    return auto_LOD_value_label->text().toStdString();
}

bool RDFrame::show_auto_lod_on_plots_boolVar() const {
    return show_auto_lod_on_plots_check->isChecked();
}

// Returns the label, not the record key. A caller that needs the key or the Pick has to search
// parameter_descriptors() for the label, which works as long as the labels stay unique.
std::string RDFrame::dropdown_plot_parameter_str_var() const {
    return plot_parameter_dropdown_box->currentText().toStdString();
}

// Clearing first keeps a second call from adding the labels twice. Such a call also drops the
// user's choice and overwrites what was typed in the entries set below.
void RDFrame::controller_dependent_ui_init() {
    plot_parameter_dropdown_box->clear();
    // The length is passed because a string_view need not end in a null character.
    for (const auto& d : parameter_descriptors())
        plot_parameter_dropdown_box->addItem(
            QString::fromUtf8(d.label.data(), static_cast<int>(d.label.size())));
    // QComboBox selects the first item by itself when one is added to an empty box, so the choice
    // has to be removed after the loop, not before it.
    plot_parameter_dropdown_box->setCurrentIndex(-1);
    namespace defaults = vantorel::analysis_defaults;
    blockpos_grad_cut_entry->setText(
        QString::fromStdString(number_text(defaults::DEFAULT_BLOCKPOS_GRAD_CUT)));
    blockpos_lp_cut_entry->setText(
        QString::fromStdString(number_text(defaults::DEFAULT_BLOCKPOS_LP_CUT)));
    // Together with the unit labels between the entries, the row starts out as 100 nm, 6E9 /ml, on
    // 85 nm to 400 nm.
    rescale_all_target_diameter_entry->setText(QStringLiteral("100"));
    rescale_all_target_conc_entry->setText(QStringLiteral("6E9"));
    rescale_all_conc_x1_entry->setText(QStringLiteral("85"));
    rescale_all_conc_x2_entry->setText(QStringLiteral("400"));
}

void RDFrame::update_with_data(const vantorel::DataPtr& active_data,
                               const vantorel::VantorelDataList&) {
    // A null record leaves the old text standing; emptying it is the job of set_for_no_file().
    if (!active_data) return;
    // A raw record returns here, before any thresholds are asked for.
    if (active_data->is_raw()) {
        auto_LOD_value_label->setText(QStringLiteral("NA"));
        return;
    }
    // Without thresholds the label is emptied, so the value of the previous record does not
    // linger. Otherwise element 0 is shown, which must exist: 61.27 becomes "61.3".
    const auto t = active_data->get_scaled_baseline_noise_thresholds(0, controller_.mesf_units_var);
    auto_LOD_value_label->setText(
        t ? QString::fromStdString(vantorel::pyformat::format("0.1f", (*t)[0])) : QString());
}

void RDFrame::get_data(const vantorel::DataPtr&) {}
// Neither this override nor the next calls the DerazidFrame version, so a change between raw and
// statistics records leaves the controls as they are.
void RDFrame::configure_for_raw_file(bool) {}
void RDFrame::configure_for_stats_file(const std::string&, bool) {}

void RDFrame::set_for_no_file(bool) {
    auto_LOD_value_label->clear();
}

// The call carries no arguments: the target texts are neither parsed nor checked on this side.
void RDFrame::rescale_all_button_callback() {
    controller_.rescale_all_button_callback();
}

}  // namespace derazid
