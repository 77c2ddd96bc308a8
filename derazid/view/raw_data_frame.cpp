/*
 * Builds the auto-plot option group and the page around it, sends the page's clicks to the window,
 * and switches controls on and off as the kind of record changes. The constructors register their
 * controls in lists inherited from DerazidFrame, and the configure methods act through its
 * helpers, so a control left out of the lists is not covered. A threshold entry is normal,
 * readonly or disabled; get_state() and set_editable() work on that state, and the formatted
 * updates preserve editability. While statistics are being processed, the page's own overrides
 * return early and leave its controls alone.
 */
#include "derazid/view/raw_data_frame.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/main_view.h"
#include "derazid/view/page_widgets.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/view/channel_select_frame.h"
#include "vantorel/view/util_tk.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace derazid {

namespace pw = page_widgets;
namespace styles = vantorel::styles;
namespace view = vantorel::view;
using view::WidgetState;

// ---- Auto-plot Parameters ---------------------------------------------------------

PlotParametersFrame::PlotParametersFrame(QWidget* parent, DataViewWindow& controller,
                                         vantorel::TaskQueue& queue)
    : QGroupBox(QStringLiteral("Auto-plot Parameters"), parent),
      DerazidFrame(parent, parent, &controller, queue) {
    styles::set_style(this, styles::DVFrameStyleName);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(styles::framePadding, styles::framePadding, styles::framePadding,
                             styles::framePadding);
    // The empty label has no height of its own; it spans the four columns and its character width
    // adds width to the group.
    auto* spacer = pw::label(this, "", styles::nb_subframe_spacer_label_width);
    spacer->setFixedHeight(0);
    grid->addWidget(spacer, 0, 0, 1, 4);
    auto* canvas = new QWidget(this);
    view::make_plain_canvas(canvas);
    auto* g = pw::new_grid(canvas);
    grid->addWidget(canvas, 1, 0, 1, 4, Qt::AlignLeft | Qt::AlignTop);

    plotRawChk = pw::check(canvas, "Raw", false, 10, [this] { plot_raw_check_callback(); });
    plotPolishedChk =
        pw::check(canvas, "Polished", false, 10, [this] { plot_polished_check_callback(); });
    auto* separator = new QFrame(canvas);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    show_original_blockages_checkbutton =
        pw::check(canvas, "Mark blockages detected at acquisition", true, 35,
                  [this] { show_orig_blockpos_check_callback(); });
    g->addWidget(plotRawChk, 0, 0);
    g->addWidget(plotPolishedChk, 0, 1);
    g->addWidget(separator, 0, 2);
    g->addWidget(show_original_blockages_checkbutton, 0, 3);

    channel_select_frame = new view::ChannelSelectFrame(canvas, std::string("Show: "));
    g->addWidget(channel_select_frame, 1, 0, 1, 4, Qt::AlignLeft);
    // clicked is emitted for the user's clicks but not for setChecked(), so a program change of a
    // channel box does not come back through this hook. Using c as the context ends the connection
    // together with its check box.
    for (QCheckBox* c : {channel_select_frame->show_fl1_check, channel_select_frame->show_fl2_check,
                         channel_select_frame->show_fl3_check})
        QObject::connect(c, &QCheckBox::clicked, c,
                         [this] { plot_parameters_channel_select_change_callback(); });

    for (QWidget* w : {static_cast<QWidget*>(plotRawChk), static_cast<QWidget*>(plotPolishedChk),
                       static_cast<QWidget*>(show_original_blockages_checkbutton)})
        buttons.emplace_back(w);
    // The channel frame has its own list; copying its items here lets enabling or disabling this
    // group cover the channel controls too.
    for (const auto& b : channel_select_frame->buttons)
        buttons.push_back(b);
    // Repeats the place given to addWidget() above: row 1, column 0, one row by four columns,
    // left. Change both together, or the recorded place no longer matches the real one.
    fluor_mode_items_list.push_back({channel_select_frame, 1, 0, 1, 4, std::string("w")});
}

bool PlotParametersFrame::plot_controller_plot_raw_var() const {
    return plotRawChk->isChecked();
}
bool PlotParametersFrame::plot_controller_plot_polished_var() const {
    return plotPolishedChk->isChecked();
}
bool PlotParametersFrame::plot_controller_show_original_blockpos_var() const {
    return show_original_blockages_checkbutton->isChecked();
}
// setChecked() emits toggled only if the state really changes, and never clicked. Writing back the
// state the box already has is therefore silent, which stops a two-way binding from going round in
// circles.
void PlotParametersFrame::set_plot_controller_plot_raw_var(bool on) {
    plotRawChk->setChecked(on);
}
void PlotParametersFrame::set_plot_controller_plot_polished_var(bool on) {
    plotPolishedChk->setChecked(on);
}

// The processing flag is ignored, here and in the statistics variant below: this group follows the
// kind of record even during a run, unlike the controls of the page around it.
void PlotParametersFrame::configure_for_raw_file(bool) {
    enable_buttons_ts();
}

void PlotParametersFrame::configure_for_stats_file(const std::string&, bool) {
    disable_buttons_ts();
}

// ---- Raw Data page ----------------------------------------------------------------

namespace pages {

RawDataFrame::RawDataFrame(View&, QWidget* parent, DataViewWindow& controller,
                           vantorel::TaskQueue& queue, vantorel::TaskQueue&)
    : QFrame(parent), DerazidFrame(parent, parent, &controller, queue) {
    styles::set_style(this, styles::NBFrameStyleName);
    DataViewWindow* w = &controller;
    auto* page = new QGridLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    // Row 3 is the first row below the three sections and takes the spare height.
    page->setRowStretch(3, 1);
    const int spacer = styles::nb_subframe_spacer_label_width;

    plot_parameters_frame = new PlotParametersFrame(this, controller, queue);
    page->addWidget(plot_parameters_frame, 0, 0, 1, 2);
    frames.emplace_back(plot_parameters_frame);

    auto metrics = pw::label_frame(this, "Metrics", spacer);
    QGridLayout* m = metrics.canvas_grid;
    m->addWidget(pw::label(metrics.canvas, "Baseline Noise (1-sigma):", 25, Qt::AlignRight), 0, 0);
    noise_data_label = pw::label(metrics.canvas, "", 13);
    m->addWidget(noise_data_label, 0, 1);
    m->addWidget(pw::label(metrics.canvas, "(Normalized Voltage)", 20), 0, 2);
    m->addWidget(pw::label(metrics.canvas, "Large Peak Transit time:", 25, Qt::AlignRight), 1, 0);
    transit_time_data_label = pw::label(metrics.canvas, "", 13);
    m->addWidget(transit_time_data_label, 1, 1);
    m->addWidget(pw::label(metrics.canvas, "(us)", 20), 1, 2);
    page->addWidget(metrics.frame, 1, 0, 1, 2);

    auto processing = pw::label_frame(this, "Processing", spacer);
    QWidget* pc = processing.canvas;
    QGridLayout* p = processing.canvas_grid;
    p->addWidget(pw::label(pc, "Peak Detection Threshold:", 38), 0, 0, 1, 2);
    relative_radio = new QRadioButton(QStringLiteral("Relative:"), pc);
    absolute_radio = new QRadioButton(QStringLiteral("Absolute:"), pc);
    for (QRadioButton* r : {relative_radio, absolute_radio}) {
        pw::set_char_width(r, 15);
        styles::set_style(r, styles::DVRightRadio);
    }
    // The ids are the values thresholdSelectMethod() reports: 0 for relative, 1 for absolute.
    // Without explicit ids QButtonGroup assigns negative ones, and both methods would then read as
    // 0.
    threshold_method_group = new QButtonGroup(this);
    threshold_method_group->addButton(relative_radio, 0);
    threshold_method_group->addButton(absolute_radio, 1);
    relative_radio->setChecked(true);
    // idClicked does not fire for setChecked(), so neither the default set above nor a later
    // switch by the program calls the window.
    QObject::connect(threshold_method_group, &QButtonGroup::idClicked, this, [w](int) {
        vantorel::gui::run_guarded([w] { w->threshold_method_changed_callback(); });
    });
    minSigmaEntry = new QLineEdit(pc);
    absPkThresholdEntry = new QLineEdit(pc);
    for (QLineEdit* e : {minSigmaEntry, absPkThresholdEntry})
        pw::set_char_width(e, 13);
    // Both validators hand the text to the window and return its verdict. They hold the window
    // pointer, so the window must outlive the entries.
    view::set_key_validation(minSigmaEntry, [w](const std::string& text) {
        return w->validate_min_sigma_entry_callback(text);
    });
    view::set_key_validation(absPkThresholdEntry, [w](const std::string& text) {
        return w->validate_abs_threshold_entry_callback(text);
    });
    // Has to agree with the default method: relative is checked, so the absolute entry shows its
    // text but takes no typing, while the sigma entry stays editable.
    view::set_widget_state(absPkThresholdEntry, WidgetState::readonly);
    const auto right = styles::layout_alignment(styles::DVRightRadio);
    p->addWidget(relative_radio, 1, 0, right);
    p->addWidget(minSigmaEntry, 1, 1);
    p->addWidget(pw::label(pc, "(x Sigma)"), 1, 2);
    p->addWidget(absolute_radio, 2, 0, right);
    p->addWidget(absPkThresholdEntry, 2, 1);
    p->addWidget(pw::label(pc, "(Normalized Voltage)"), 2, 2);

    // Built, never placed: the fit width comes from the data and the mold's
    // default filters are always applied.
    auto* fit_width_label = pw::label(pc, "Peak Fit Width (us): ", 25);
    // The entry must exist even though it is not shown: entry(Entry::fitWidth) returns it, and
    // get_text() and set_text() dereference the result without a null test. The same goes for the
    // two check boxes, which the bool getters read.
    fitWidthEntry = new QLineEdit(pc);
    pw::set_char_width(fitWidthEntry, 13);
    use_default_value_check =
        pw::check(pc, "Auto", true, 0, [w] { w->use_default_value_callback(); });
    apply_default_peak_filters_check = pw::check(pc, "Apply Default Peak Filters", true, 0,
                                                 [w] { w->apply_default_peak_filters_callback(); });
    // A child widget outside any layout would show up at the canvas's top left corner together
    // with the page, so each one is hidden explicitly. The casts give the braced list a single
    // element type, which the loop needs to deduce it.
    for (QWidget* hidden :
         {static_cast<QWidget*>(fit_width_label), static_cast<QWidget*>(fitWidthEntry),
          static_cast<QWidget*>(use_default_value_check),
          static_cast<QWidget*>(apply_default_peak_filters_check)})
        hidden->hide();

    QGridLayout* a = nullptr;
    // The buttons and the bar get a grid of their own, so their widths do not disturb the columns
    // of the threshold rows.
    auto* actions = new QWidget(pc);
    view::make_plain_canvas(actions);
    a = pw::new_grid(actions);
    p->addWidget(actions, 3, 0, 1, 3, Qt::AlignLeft);
    genStatsButt =
        pw::button(actions, "Process Selected", 15, [w] { w->start_gen_stats_button_callback(); });
    genStatsBatchButt =
        pw::button(actions, "Process All", 15, [w] { w->start_gen_stats_batch_button_callback(); });
    stopGenStatsButt = pw::button(actions, "STOP", 9, [w] { w->stop_gen_stats_button_callback(); });
    stopGenStatsButt->setObjectName(QStringLiteral("stopGenStatsButt"));
    a->addWidget(genStatsButt, 1, 0);
    a->addWidget(genStatsBatchButt, 1, 1);
    a->addWidget(stopGenStatsButt, 1, 2);
    genStatsPBar = new QProgressBar(actions);
    // The value is the fraction times kProgressSteps: 0.25 of a file is 250 of 1000. The maximum
    // must stay above 0, as a range of 0 to 0 turns QProgressBar into a busy indicator.
    genStatsPBar->setRange(0, kProgressSteps);
    genStatsPBar->setValue(0);
    genStatsPBar->setTextVisible(false);
    genStatsPBar->setFixedWidth(250);
    a->addWidget(genStatsPBar, 2, 0, 1, 3);
    page->addWidget(processing.frame, 2, 0, 1, 2);

    // The hidden check boxes, and the fit-width entry below, are registered as well, so they are
    // enabled and disabled along with the visible controls.
    for (QWidget* b : std::initializer_list<QWidget*>{
             relative_radio, absolute_radio, use_default_value_check,
             apply_default_peak_filters_check, genStatsButt, genStatsBatchButt, stopGenStatsButt})
        buttons.emplace_back(b);
    for (QWidget* e : {minSigmaEntry, absPkThresholdEntry, fitWidthEntry})
        entries.emplace_back(e);
    labels.emplace_back(noise_data_label);
    labels.emplace_back(transit_time_data_label);
    // Nothing can be processed until a record is configured: configure_for_raw_file() turns the
    // two process buttons on and keeps STOP off.
    for (QWidget* b : {genStatsButt, genStatsBatchButt, stopGenStatsButt})
        b->setEnabled(false);
}

bool RawDataFrame::use_default_value_bool() const {
    return use_default_value_check->isChecked();
}

bool RawDataFrame::apply_default_peak_filters_bool() const {
    return apply_default_peak_filters_check->isChecked();
}

void RawDataFrame::controller_dependent_ui_init() {
    plot_parameters_frame->controller_dependent_ui_init();
}

void RawDataFrame::configure_for_raw_file(bool stats_processing_active) {
    // The base call comes before the test, so its part is done during a run too; only the steps on
    // the page's own controls are skipped.
    DerazidFrame::configure_for_raw_file(stats_processing_active);
    if (stats_processing_active) return;
    enable_buttons_ts({stopGenStatsButt}, false);
    stopGenStatsButt->setEnabled(false);
    enable_entries_ts({}, false);
    // Must follow enable_entries_ts(), which has just switched on all entries including this one.
    // The entry is disabled whichever radio button is checked; set_editable() can make it normal
    // again.
    view::set_widget_state(absPkThresholdEntry, WidgetState::disabled);
    enable_labels_ts({}, false);
}

void RawDataFrame::configure_for_stats_file(const std::string& file_type,
                                            bool stats_processing_active) {
    DerazidFrame::configure_for_stats_file(file_type, stats_processing_active);
    if (stats_processing_active) return;
    disable_buttons_and_entries_ts({}, false);
}

// Here the flag is tested before the base call, the reverse of the configure methods: during a run
// the base must not empty or switch off the controls in use.
void RawDataFrame::set_for_no_file(bool stats_processing_active) {
    if (stats_processing_active) return;
    DerazidFrame::set_for_no_file(stats_processing_active);
}

// The text is shown as it comes, so number format and rounding are up to the caller; an empty
// string clears the label.
void RawDataFrame::update_noise_entry(const std::string& value) {
    noise_data_label->setText(QString::fromStdString(value));
}

void RawDataFrame::update_transit_time_entry(const std::string& value) {
    transit_time_data_label->setText(QString::fromStdString(value));
}

void RawDataFrame::rewrite_keeping_editability(QLineEdit* e, const std::string& text) {
    // Has to be read before the next line, which makes the entry normal and would hide the answer.
    // Only normal counts as editable, so a disabled entry ends up readonly: after
    // configure_for_raw_file() the first update of the absolute threshold takes it from disabled
    // to readonly.
    const bool editable = view::widget_state(e) == WidgetState::normal;
    view::set_widget_state(e, WidgetState::normal);
    e->setText(QString::fromStdString(text));
    if (!editable) view::set_widget_state(e, WidgetState::readonly);
}

// The entry keeps only the rounded text: 3.26 is written as "3.3", and get_text() later returns
// that, not the original value.
void RawDataFrame::update_min_sigma_entry(double value) {
    rewrite_keeping_editability(minSigmaEntry, vantorel::pyformat::percent("%0.1f", value));
}

// One decimal in scientific form, so small thresholds stay readable: 0.00234 becomes "2.3E-03".
void RawDataFrame::update_abs_threshold_entry(double value) {
    rewrite_keeping_editability(absPkThresholdEntry, vantorel::pyformat::percent("%0.1E", value));
}

void RawDataFrame::clear_abs_threshold_entry() {
    rewrite_keeping_editability(absPkThresholdEntry, "");
}

QLineEdit* RawDataFrame::entry(Entry e) const {
    switch (e) {
        case Entry::minSigma:
            return minSigmaEntry;
        case Entry::absPkThreshold:
            return absPkThresholdEntry;
        case Entry::fitWidth:
            return fitWidthEntry;
    }
    // Reached only by a value outside the three enumerators. Leaving out a default case lets
    // compilers warn when a new enumerator is not handled.
    return minSigmaEntry;
}

// With no button checked checkedId() is -1, which counts as relative, so callers see 0 or 1 and
// nothing else.
int RawDataFrame::thresholdSelectMethod() const {
    return threshold_method_group->checkedId() == 1 ? 1 : 0;
}

// Returns the text unparsed; it can be empty or, in the middle of an edit, not yet a number, so
// the caller has to cope with both.
std::string RawDataFrame::get_text(Entry e) const {
    return entry(e)->text().toStdString();
}

void RawDataFrame::set_text(Entry e, const std::string& text) {
    // setText is the program's own change: the validator does not judge it.
    entry(e)->setText(QString::fromStdString(text));
}

// Readonly and disabled both give false, so the result cannot tell them apart.
bool RawDataFrame::get_state(Entry e) const {
    return view::widget_state(entry(e)) == WidgetState::normal;
}

// False means readonly, not disabled, so the text stays selectable. True makes an entry normal
// from either of the other states.
void RawDataFrame::set_editable(Entry e, bool editable) {
    view::set_widget_state(entry(e), editable ? WidgetState::normal : WidgetState::readonly);
}

// The constructor installs validators on the two threshold entries but none on the fit-width
// entry.
void RawDataFrame::set_validation(Entry e, bool on) {
    view::set_validation(entry(e), on);
}

}  // namespace pages
}  // namespace derazid
