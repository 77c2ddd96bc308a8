/*
 * Lays out the plot page as five titled sections and connects its controls in two stages. The
 * constructor creates the widgets, records them in the inherited lists buttons and
 * fluor_mode_items_list, and connects the plot commands that need only the window.
 * controller_dependent_ui_init must follow once the controllers exist; it binds the shared
 * switches first and then connects the handlers that read them. From then on the page is driven
 * from outside: the configure methods and set_for_no_file switch the recorded controls on or off,
 * and update_with_data passes new records on to the window's threshold entries.
 */
#include "derazid/view/plotting_frame.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/gui/spill_matrix_controller.h"
#include "derazid/view/main_view.h"
#include "derazid/view/page_parts.h"
#include "derazid/view/threshold_options_canvas.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/hover_tip.h"
#include "vantorel/gui/styles.h"
#include "vantorel/view/channel_select_frame.h"
#include "vantorel/view/peak_parameters_select_canvas.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace derazid {

namespace styles = vantorel::styles;
namespace parts = page_parts;
using vantorel::gui::add_hover_tip;

namespace {

QGridLayout* grid_of(QWidget* w) {
    auto* g = new QGridLayout(w);
    g->setContentsMargins(2, 2, 2, 2);
    return g;
}

// A section with its spacer and the canvas of its first row in cell (0, 0),
// spanning `span` columns.
QFrame* section_canvas(QGroupBox* section, QGridLayout* grid, int span = 1) {
    // Spacer and canvas share one cell, whose width follows the wider of the two, so the spacer
    // sets a minimum for the section. The canvas is created second and therefore lies on top of
    // the spacer.
    grid->addWidget(parts::spacer_label(section, styles::nb_subframe_spacer_label_width), 0, 0, 1,
                    span);
    QFrame* canvas = parts::white_canvas(section);
    grid->addWidget(canvas, 0, 0, 1, span);
    return canvas;
}

}  // namespace

// Nothing here may ask the window for a controller, because the page is built before they all
// exist. The order of the blocks matters as well: the two lists near the end copy widget pointers,
// so every section has to be built before them.
PlottingFrame::PlottingFrame(QWidget* view_, QWidget* root_, DataViewWindow& controller_,
                             vantorel::TaskQueue& queue_, vantorel::TaskQueue&)
    : QFrame(root_), DerazidFrame(view_, root_, &controller_, queue_), window(controller_) {
    styles::set_style(this, styles::NBFrameStyleName);
    auto* page = new QGridLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    // ---- Options -------------------------------------------------------------------
    options_frame = parts::labelled_frame(this, "Options");
    page->addWidget(options_frame, 0, 0);
    auto* og = grid_of(options_frame);
    // The rows below use three columns (two of check boxes, one for the channel chooser), so the
    // first row spans all three; otherwise its width would all go to the first column.
    QFrame* oc = section_canvas(options_frame, og, 3);
    auto* ocg = new QGridLayout(oc);
    ocg->setContentsMargins(0, 0, 0, 0);
    auto* mode_label = new QLabel("Plot Mode:", oc);
    parts::set_char_width(mode_label, 10);
    ocg->addWidget(mode_label, 0, 0);
    single_radio = new QRadioButton("Single", oc);
    multi_radio = new QRadioButton("Multi", oc);
    combined_radio = new QRadioButton("Combined", oc);
    plot_mode_group = new QButtonGroup(this);
    int col = 1;
    // Each tuple holds a radio button, its mode id and its width in characters. The ids 0, 1 and 2
    // are what the group reports and what the plot controller's mode value is bound to, so
    // renumbering them changes the modes. The buttons take columns 1 to 3, which leaves 4 for the
    // separator, 5 for "Custom" and 6 for "Options".
    for (auto [r, id, w] : {std::tuple{single_radio, 0, 6}, std::tuple{multi_radio, 1, 6},
                            std::tuple{combined_radio, 2, 10}}) {
        styles::set_style(r, styles::DVCenterRadio);
        parts::set_char_width(r, w);
        plot_mode_group->addButton(r, id);
        ocg->addWidget(r, 0, col++, styles::layout_alignment(styles::DVCenterRadio));
    }
    auto* sep = new QFrame(oc);
    sep->setFrameShape(QFrame::VLine);
    ocg->addWidget(sep, 0, col++);
    custom_checkbutton = parts::check(oc, "Custom");
    ocg->addWidget(custom_checkbutton, 0, col++);
    show_CSD_options_button = parts::button(oc, "Options", 10);
    // Starts disabled to match the unchecked "Custom" box; custom_checkbutton_callback and
    // configure_for_stats_file change it later.
    show_CSD_options_button->setEnabled(false);
    ocg->addWidget(show_CSD_options_button, 0, col++);

    show_thresholds_checkbutton = parts::check(options_frame, "Show Thresholds");
    show_thresholds_var.bind(show_thresholds_checkbutton);
    og->addWidget(show_thresholds_checkbutton, 1, 0);
    background_subtract_checkbutton = parts::check(options_frame, "Subtract Backgrounds");
    backgroundsubtractVar.bind(background_subtract_checkbutton);
    og->addWidget(background_subtract_checkbutton, 1, 1);
    channel_select_frame = new vantorel::view::ChannelSelectFrame(options_frame);
    // The chooser stands beside both check box rows, hence the span of two rows. The same cell and
    // span (1, 2, 2, 1) are repeated in fluor_mode_items_list below, as are the cells of the other
    // items listed there, so a widget moved here must be moved there too.
    og->addWidget(channel_select_frame, 1, 2, 2, 1);
    erf_units_checkbutton = parts::check(options_frame, "Use ERF Units");
    og->addWidget(erf_units_checkbutton, 2, 0);
    apply_compensation_checkbutton = parts::check(options_frame, "Apply Compensation");
    og->addWidget(apply_compensation_checkbutton, 2, 1);

    // ---- Thresholds ------------------------------------------------------------------
    thresholds_frame = parts::labelled_frame(this, "Thresholds");
    page->addWidget(thresholds_frame, 1, 0);
    auto* tg = grid_of(thresholds_frame);
    tg->addWidget(parts::spacer_label(thresholds_frame, styles::nb_subframe_spacer_label_width), 0,
                  0);
    threshold_options_canvas = new ThresholdOptionsCanvas(thresholds_frame, false);
    // This canvas goes into row 1, below the spacer, whereas section_canvas puts its canvas into
    // the spacer's own cell.
    tg->addWidget(threshold_options_canvas, 1, 0);

    // ---- CSD ---------------------------------------------------------------------------
    csd_frame = parts::labelled_frame(this, "Concentration Spectral Density (CSD)");
    page->addWidget(csd_frame, 2, 0);
    auto* cg = grid_of(csd_frame);
    QFrame* cc = section_canvas(csd_frame, cg);
    auto* ccg = new QGridLayout(cc);
    ccg->setContentsMargins(0, 0, 0, 0);
    auto* dia_label = new QLabel("Concentration\nvs. Diameter", cc);
    dia_label->setAlignment(Qt::AlignCenter);
    ccg->addWidget(dia_label, 0, 0);
    vuzu_only_button = parts::button(cc, "VUZU\nOnly", 15);
    styles::set_style(vuzu_only_button, styles::WrapCenterButton);
    add_hover_tip(vuzu_only_button,
                  "Concentration vs. Diameter\n- All VUZU particles\n- Supports multimode");
    ccg->addWidget(vuzu_only_button, 0, 1);
    diff_csd_button = parts::button(cc, "VUZU &\nSubpopulations", 15);
    diff_csd_button->setObjectName("diff_csd_button");
    add_hover_tip(diff_csd_button,
                  "Concentration vs. Diameter\n- All particles & selected "
                  "fluorescence channels\n- Single & Combined modes only");
    // Cell (0, 2) is repeated in fluor_mode_items_list, and "Log Y" has a column of its own after
    // it, so it keeps its place when this button leaves the grid.
    ccg->addWidget(diff_csd_button, 0, 2);
    csd_log_y_checkbutton = parts::check(cc, "Log Y");
    ccg->addWidget(csd_log_y_checkbutton, 0, 3);

    // The brightness row has a canvas of its own so that its label and three buttons can be taken
    // out of the section as a single item.
    brightness_canvas = parts::white_canvas(csd_frame);
    cg->addWidget(brightness_canvas, 1, 0);
    auto* bg = new QGridLayout(brightness_canvas);
    bg->setContentsMargins(0, 0, 0, 0);
    auto* bright_label = new QLabel("Concentration\nvs. Brightness", brightness_canvas);
    bright_label->setAlignment(Qt::AlignCenter);
    bg->addWidget(bright_label, 0, 0);
    fl1_brightness_button = parts::button(brightness_canvas, "FL1\nBrightness", 10);
    fl2_brightness_button = parts::button(brightness_canvas, "FL2\nBrightness", 10);
    fl3_brightness_button = parts::button(brightness_canvas, "FL3\nBrightness", 10);
    // One counter gives both the channel number in the tip and the grid column: FL1 goes to column
    // 1, because column 0 holds the label, and FL3 to column 3.
    int ch = 1;
    for (QPushButton* b : {fl1_brightness_button, fl2_brightness_button, fl3_brightness_button}) {
        add_hover_tip(b,
                      QString("Concentration vs. FL%1 Brightness\n- Supports multimode").arg(ch));
        bg->addWidget(b, 0, ch++);
    }

    // ---- Common Scatter Views ------------------------------------------------------------
    scatter_frame = parts::labelled_frame(this, "Common Scatter Views");
    page->addWidget(scatter_frame, 3, 0);
    auto* sg = grid_of(scatter_frame);
    QFrame* sc = section_canvas(scatter_frame, sg);
    auto* scg = new QGridLayout(sc);
    scg->setContentsMargins(0, 0, 0, 0);
    auto* vuzu_label = new QLabel("VUZU Only", sc);
    parts::set_char_width(vuzu_label, 15);
    vuzu_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    scg->addWidget(vuzu_label, 0, 0);
    diameter_vs_transit_time_button = parts::button(sc, "Diameter vs.\nTransit Time", 15);
    add_hover_tip(diameter_vs_transit_time_button, "Diameter vs. Transit Time");
    scg->addWidget(diameter_vs_transit_time_button, 0, 1);
    sn_vs_diameter_button = parts::button(sc, "S/N vs.\nDiameter", 15);
    add_hover_tip(sn_vs_diameter_button, "Signal-to-noise vs. Diameter");
    scg->addWidget(sn_vs_diameter_button, 0, 2);

    // As with the brightness row, a separate canvas lets the whole fluorescence row leave the grid
    // at once, while the row above it stays.
    fluorescence_scatter_canvas = parts::white_canvas(scatter_frame);
    sg->addWidget(fluorescence_scatter_canvas, 1, 0);
    auto* fg = new QGridLayout(fluorescence_scatter_canvas);
    fg->setContentsMargins(0, 0, 0, 0);
    auto* fl_label = new QLabel("Fluorescence", fluorescence_scatter_canvas);
    parts::set_char_width(fl_label, 15);
    fl_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fg->addWidget(fl_label, 0, 0);
    flx_vs_diameter_button = parts::button(fluorescence_scatter_canvas, "FLx vs.\nDiameter", 15);
    add_hover_tip(flx_vs_diameter_button, "FL1, FL2 & FL3 Brightness vs. Diameter");
    fg->addWidget(flx_vs_diameter_button, 0, 1);
    flx_vs_fly_button = parts::button(fluorescence_scatter_canvas, "FLx vs. FLy\nCombinations", 15);
    add_hover_tip(flx_vs_fly_button, "FLx vs. FLy Combinations");
    fg->addWidget(flx_vs_fly_button, 0, 2);

    // ---- Custom Views -------------------------------------------------------------------------
    custom_views_frame = parts::labelled_frame(this, "Custom Views");
    page->addWidget(custom_views_frame, 4, 0);
    auto* vg = grid_of(custom_views_frame);
    vg->addWidget(parts::spacer_label(custom_views_frame, styles::nb_subframe_spacer_label_width),
                  0, 0);
    peak_parameters_select_canvas =
        new vantorel::view::PeakParametersSelectCanvas(custom_views_frame);
    // Shares cell (0, 0) with the spacer; the left alignment keeps the canvas at its own width
    // instead of stretching it over the spacer's.
    vg->addWidget(peak_parameters_select_canvas, 0, 0, Qt::AlignLeft);
    peaks_in_raw_data_button = parts::button(custom_views_frame, "Peaks in Raw Data", 20);
    vg->addWidget(peaks_in_raw_data_button, 1, 0, Qt::AlignLeft);

    // ---- lists
    // -----------------------------------------------------------------------------------
    fluor_mode_items_list = {
        {show_thresholds_checkbutton, 1, 0, 1, 1, std::nullopt},
        {channel_select_frame, 1, 2, 2, 1, std::string("ns")},
        {erf_units_checkbutton, 2, 0, 1, 1, std::nullopt},
        {apply_compensation_checkbutton, 2, 1, 1, 1, std::nullopt},
        {thresholds_frame, 1, 0, 1, 1, std::nullopt},
        {diff_csd_button, 0, 2, 1, 1, std::nullopt},
        {brightness_canvas, 1, 0, 1, 1, std::nullopt},
        {fluorescence_scatter_canvas, 1, 0, 1, 1, std::nullopt},
    };
    // The enable and disable methods below work on this list, so a control added to the page has
    // to be added here as well.
    buttons = {single_radio,
               multi_radio,
               combined_radio,
               custom_checkbutton,
               show_CSD_options_button,
               show_thresholds_checkbutton,
               background_subtract_checkbutton,
               erf_units_checkbutton,
               apply_compensation_checkbutton};
    // The entries are copied once, so a control the chooser adds to its own list after this point
    // would not reach the page's list. The same holds for the two other canvases below.
    for (const auto& b : channel_select_frame->buttons)
        buttons.push_back(b);
    for (const auto& b : threshold_options_canvas->buttons)
        buttons.push_back(b);
    // The element type is spelled out because the list mixes push buttons and a check box, from
    // which no common type could be deduced.
    for (QWidget* b : std::initializer_list<QWidget*>{
             vuzu_only_button, diff_csd_button, csd_log_y_checkbutton, fl1_brightness_button,
             fl2_brightness_button, fl3_brightness_button, diameter_vs_transit_time_button,
             sn_vs_diameter_button, flx_vs_diameter_button, flx_vs_fly_button})
        buttons.push_back(b);
    for (const auto& b : peak_parameters_select_canvas->buttons)
        buttons.push_back(b);
    buttons.push_back(peaks_in_raw_data_button);

    // The commands that exist with the window.
    auto on_click = [this](QPushButton* b, std::function<void()> fn) {
        // With the page as context object, the connection ends when the page is destroyed, so the
        // captured this is not used after that.
        connect(b, &QPushButton::clicked, this,
                [g = vantorel::gui::guarded(std::move(fn))]() mutable { g(); });
    };
    on_click(vuzu_only_button, [this] { window.plot_CSD(); });
    on_click(diff_csd_button, [this] { window.plot_diff_csd_fluor_sn(); });
    // The three flags stand for FL1, FL2 and FL3 in that order, and each button sets only its own.
    on_click(fl1_brightness_button, [this] { window.plot_csd_fluor(true, false, false); });
    on_click(fl2_brightness_button, [this] { window.plot_csd_fluor(false, true, false); });
    on_click(fl3_brightness_button, [this] { window.plot_csd_fluor(false, false, true); });
    // plot_CSD is not run here but handed to the window as a callback.
    on_click(show_CSD_options_button,
             [this] { window.plot_CSD_options_callback([this] { window.plot_CSD(); }); });
}

// Call this once, after the controllers have been created: a second call would connect the
// handlers again, and each click would then run them twice. Initial states are set before the
// matching handler is connected, so that filling in the page does not look like a user's change.
void PlottingFrame::controller_dependent_ui_init() {
    PlotController* pc = window.plot_controller();
    // Without a plot controller the three controls stay unbound, but the handlers below are
    // connected all the same.
    if (pc) {
        pc->plot_controller_plot_mode_var.bind(plot_mode_group);
        pc->plot_controller_plot_custom_var.bind(custom_checkbutton);
        pc->plot_controller_csd_log_y_var.bind(csd_log_y_checkbutton);
    }
    if (SpillMatrixController* spill = window.spill_matrix_controller())
        spill->show_compensated_data_bool_var.bind(apply_compensation_checkbutton);
    // The commands run after the bound values have taken the click.
    connect(plot_mode_group, &QButtonGroup::idClicked, this, [this](int) {
        vantorel::gui::run_guarded([this] { window.plot_mode_change_callback(); });
    });
    // toggled also reports changes made by code, so "Options" follows "Custom" even when the bound
    // value is set elsewhere; the plot mode handler above answers to user clicks only.
    connect(custom_checkbutton, &QCheckBox::toggled, this, [this](bool) {
        vantorel::gui::run_guarded([this] { custom_checkbutton_callback(); });
    });
    // Takes over the window's current setting. Once the connection below exists, setChecked with a
    // different value would run the window's callback.
    erf_units_checkbutton->setChecked(window.mesf_units_var);
    connect(erf_units_checkbutton, &QCheckBox::toggled, this, [this](bool on) {
        // Stored before the callback runs, so that the callback finds the new setting in the
        // window.
        window.mesf_units_var = on;
        vantorel::gui::run_guarded([this] { window.erf_units_checkbutton_callback(); });
    });
    auto* modes = threshold_options_canvas->threshold_mode_group;
    // button() returns null for an id that is not in the group, in which case no radio button is
    // changed.
    if (QAbstractButton* b = modes->button(window.threshold_mode_var)) b->setChecked(true);
    connect(modes, &QButtonGroup::idClicked, this, [this](int id) {
        window.threshold_mode_var = id;
        vantorel::gui::run_guarded([this] { window.threshold_mode_change_callback(); });
    });
    window.connect_threshold_apply_buttons(*threshold_options_canvas);
    // Checking a radio button from code does not emit idClicked, so the entry canvas has to be set
    // to the current mode explicitly.
    threshold_options_canvas->threshold_entry_canvas->configure_for_threshold_mode(
        window.threshold_mode_var);
    // Fills the entries for whatever is loaded already; later changes arrive through
    // update_with_data.
    window.update_flx_threshold_entries(window.active_data(), window.loaded_data_list());
}

// Prefers the controller's value to the box itself. Qt calls slots in the order they were
// connected, so the binding in controller_dependent_ui_init has to come before the toggled
// connection that leads here.
void PlottingFrame::custom_checkbutton_callback() {
    PlotController* pc = window.plot_controller();
    const bool on =
        pc ? pc->plot_controller_plot_custom_var.get() : custom_checkbutton->isChecked();
    vantorel::view::set_widget_state(
        show_CSD_options_button,
        on ? vantorel::view::WidgetState::normal : vantorel::view::WidgetState::disabled);
}

// Only the threshold entries are refreshed from the records here; the other controls hold settings
// that do not depend on which record is active.
void PlottingFrame::update_with_data(const vantorel::DataPtr& active_data,
                                     const vantorel::VantorelDataList& loaded_data_list) {
    window.update_flx_threshold_entries(active_data, loaded_data_list);
}

void PlottingFrame::configure_for_raw_file(bool) {
    // The empty exception list means that no control is spared, "Custom" and its "Options" button
    // included.
    disable_buttons_ts({}, false);
}

void PlottingFrame::set_for_no_file(bool) {
    disable_buttons_ts({}, false);
}

// Statistics and combined records are treated alike, so the file type is ignored. With "Custom"
// off, the exception list holds the "Options" button, which then keeps its disabled state while
// the rest is enabled; with it on, the list is empty. A missing plot controller counts as "Custom"
// off.
void PlottingFrame::configure_for_stats_file(const std::string&, bool) {
    PlotController* pc = window.plot_controller();
    const bool custom = pc ? pc->plot_controller_plot_custom_var.get() : false;
    vantorel::view::ExceptionList except;
    if (!custom) except.push_back(show_CSD_options_button);
    enable_buttons_ts(except, true);
}

// The base class handles the listed grid items first; the peak parameter chooser is not in that
// list and is configured here instead.
void PlottingFrame::configure_fluor_display(bool fluor_mode) {
    DerazidFrame::configure_fluor_display(fluor_mode);
    std::vector<std::string> names;
    // Without a view the names stay empty, and the chooser is still told the mode.
    if (View* v = window.view())
        for (const auto& p : v->scatter_par_labels_list)
            names.emplace_back(p.label);
    // The same labels are passed for both name arguments.
    peak_parameters_select_canvas->configure_fluor_mode(fluor_mode, names, names);
}

}  // namespace derazid
