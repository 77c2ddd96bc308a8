/*
 * Builds the page's widgets, wires them to the window's commands, fills the targets from the
 * active record and writes the user's edits back. A fill clears the edit flags, typing into a
 * target sets its flag, and storing writes just the flagged targets. Widgets are enabled along two
 * paths: calls about the file work through the buttons and entries lists, while plot events switch
 * the range and measurement widgets directly. The volume-normalisation lock takes the diameter and
 * concentration widgets out of those lists and later puts them back. Calls about the file also go
 * to the manual scaling frame when one is placed.
 */
#include "derazid/view/quantification_frame.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/page_parts.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <fmt/format.h>

#include <algorithm>

namespace derazid {

namespace styles = vantorel::styles;
namespace keys = vantorel::keys;
namespace parts = page_parts;
using vantorel::DataPtr;
using vantorel::view::WidgetState;

namespace {

// The number as Python's str() writes it.
std::string number_text(const vantorel::DataValue& v) {
    // The integer case comes first so that 100 is written "100" and not "100.0". A value that is
    // neither an integer nor readable as a real gives empty text.
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto r = vantorel::as_real(v)) return vantorel::pyformat::repr(*r);
    return {};
}

// The largest of a number or a list of numbers, as the value type it has.
std::optional<vantorel::DataValue> largest(const vantorel::DataValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return vantorel::DataValue(*i);
    if (const auto* d = std::get_if<double>(&v)) return vantorel::DataValue(*d);
    // Integer lists are handled apart from the reals so that their largest stays an integer: {100,
    // 303} gives 303, which number_text then writes without a point.
    if (const auto* ia = std::get_if<vantorel::IntArray>(&v)) {
        // max_element returns the end iterator for an empty list, which must not be dereferenced,
        // so an empty list gives no value.
        if (ia->empty()) return std::nullopt;
        return vantorel::DataValue(*std::max_element(ia->begin(), ia->end()));
    }
    const auto reals = vantorel::as_reals(v);
    if (!reals || reals->empty()) return std::nullopt;
    return vantorel::DataValue(*std::max_element(reals->begin(), reals->end()));
}

// A text that does not parse becomes nullopt instead of an exception, which lets the caller tell a
// bad entry from a typed 0 and keep the stored target.
std::optional<double> entry_number(const QLineEdit* e) {
    try {
        return vantorel::pynum::parse_python_float(e->text().toStdString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void set_state(QWidget* w, WidgetState s) {
    vantorel::view::set_widget_state(w, s);
}

}  // namespace

// ---- the lockable button ------------------------------------------------------------

void LockableButton::set_locked(bool locked) {
    // The flag is set before the button is disabled. Unlocking only clears the flag and leaves the
    // button disabled; whoever unlocks it has to enable it, as configure_for_v_norm does.
    locked_ = locked;
    if (locked_) setEnabled(false);
}

// Qt sends EnabledChange after the state has changed, so a locked button that was just enabled is
// seen here as enabled and is disabled again at once. This also covers a button enabled through
// its parent.
void LockableButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && locked_ && isEnabled() && !relocking_) {
        // The setEnabled call below sends another EnabledChange into this same method before it
        // returns; the flag keeps that inner call from locking again.
        relocking_ = true;
        setEnabled(false);
        relocking_ = false;
    }
}

// ---- the page ----------------------------------------------------------------------------

QuantificationFrame::QuantificationFrame(QWidget* view_, QWidget* root_,
                                         DataViewWindow& controller_, vantorel::TaskQueue& queue_,
                                         vantorel::TaskQueue&)
    : QFrame(root_), DerazidFrame(view_, root_, &controller_, queue_), window(controller_) {
    styles::set_style(this, styles::NBFrameStyleName);
    auto* page_grid = new QGridLayout(this);
    page_grid->setContentsMargins(0, 0, 0, 0);
    canvas = parts::white_canvas(this);
    canvas->setMinimumHeight(505);
    page_grid->addWidget(canvas, 0, 0);
    auto* canvas_grid = new QGridLayout(canvas);
    canvas_grid->setContentsMargins(0, 0, 0, 0);
    inner_frame = parts::white_canvas(canvas);
    // The alignment keeps the inner frame at its own size in the top left corner; without it the
    // layout would stretch the frame over the whole canvas.
    canvas_grid->addWidget(inner_frame, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    inner_grid = new QGridLayout(inner_frame);
    inner_grid->setContentsMargins(0, 0, 0, 0);

    // ---- CSD Measurements -------------------------------------------------------
    csd_measurements_frame = parts::labelled_frame(inner_frame, "CSD Measurements");
    inner_grid->addWidget(csd_measurements_frame, 0, 0);
    auto* mgrid = new QGridLayout(csd_measurements_frame);
    // The spacer and the white canvas share cell 0, 0, so the column is at least as wide as the
    // wider of the two. The auto scaling group is laid out the same way.
    mgrid->addWidget(
        parts::spacer_label(csd_measurements_frame, styles::nb_subframe_spacer_label_width), 0, 0);
    QFrame* mc = parts::white_canvas(csd_measurements_frame);
    mgrid->addWidget(mc, 0, 0);
    auto* mc_grid = new QGridLayout(mc);
    mc_grid->setContentsMargins(0, 0, 0, 0);
    mc_grid->addWidget(new QLabel("Min", mc), 0, 3, Qt::AlignCenter);
    mc_grid->addWidget(new QLabel("Max", mc), 0, 5, Qt::AlignCenter);
    mc_grid->addWidget(new QLabel("Range Selection: ", mc), 1, 0);
    select_range_graphically_radio = new QRadioButton("Graphical", mc);
    select_range_manually_radio = new QRadioButton("Manual : ", mc);
    mc_grid->addWidget(select_range_graphically_radio, 1, 1);
    mc_grid->addWidget(select_range_manually_radio, 1, 2);
    select_range_group = new QButtonGroup(this);
    // The button ids are the values of select_range_var: 0 is graphical and 1 is manual. The
    // callbacks compare with 1, so the ids must stay in step with them.
    select_range_group->addButton(select_range_graphically_radio, 0);
    select_range_group->addButton(select_range_manually_radio, 1);
    select_range_var.bind(select_range_group);
    // idClicked comes from clicks and not from setChecked, so a change made by the program has to
    // call select_range_callback itself if the two entries are to follow.
    connect(select_range_group, &QButtonGroup::idClicked, this,
            [this](int) { vantorel::gui::run_guarded([this] { select_range_callback(); }); });
    min_range_entry = new QLineEdit(mc);
    parts::set_char_width(min_range_entry, 8);
    mc_grid->addWidget(min_range_entry, 1, 3);
    mc_grid->addWidget(new QLabel(" - ", mc), 1, 4);
    max_range_entry = new QLineEdit(mc);
    parts::set_char_width(max_range_entry, 8);
    mc_grid->addWidget(max_range_entry, 1, 5);
    setWindowButt = parts::button(mc, "Select", 10);
    // Stays disabled until csd_plot_open_event, as there is no plot to select on before that.
    setWindowButt->setEnabled(false);
    mc_grid->addWidget(setWindowButt, 1, 6);

    QFrame* measure_buttons = new QFrame(csd_measurements_frame);
    auto* mb = new QHBoxLayout(measure_buttons);
    mb->setContentsMargins(0, 0, 0, 0);
    integrateCSDButt = parts::button(measure_buttons, "Concentration", 22);
    fitWindowButt = parts::button(measure_buttons, "Gaussian Fit", 22);
    d10_d50_d90_button = parts::button(measure_buttons, "D10, D50, D90", 22);
    // The measurements need a placed range, so they start disabled and
    // selection_range_generated_event turns them on.
    for (QPushButton* b : {integrateCSDButt, fitWindowButt, d10_d50_d90_button}) {
        b->setEnabled(false);
        mb->addWidget(b);
    }
    mgrid->addWidget(measure_buttons, 1, 0);

    // ---- Auto Scaling -------------------------------------------------------------
    auto_scaling_subframe = parts::labelled_frame(inner_frame, kAutoScalingTitle);
    inner_grid->addWidget(auto_scaling_subframe, 1, 0);
    auto* agrid = new QGridLayout(auto_scaling_subframe);
    agrid->addWidget(
        parts::spacer_label(auto_scaling_subframe, styles::nb_subframe_spacer_label_width), 0, 0);
    QFrame* ac = parts::white_canvas(auto_scaling_subframe);
    agrid->addWidget(ac, 0, 0);
    auto* ac_grid = new QGridLayout(ac);
    ac_grid->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel("Parameter", ac);
    parts::set_char_width(heading, PARAMETER_LABEL_WIDTH);
    ac_grid->addWidget(heading, 0, 0);
    ac_grid->addWidget(new QLabel("View", ac), 0, 1);
    ac_grid->addWidget(new QLabel("Target Value", ac), 0, 2);
    ac_grid->addWidget(new QLabel("Units", ac), 0, 3);
    ac_grid->addWidget(new QLabel("Rescale", ac), 0, 4);

    // The widgets of one quantity's row, gathered so that the members and the fluorescence list
    // below can be filled from them. The widgets belong to their Qt parent, not to this struct.
    struct Row {
        QPushButton* view;
        QLineEdit* entry;
        QPushButton* rescale;
        QLabel* par;
        QLabel* units;
    };
    // Builds one row of the grid at row r. The rescale button is passed in ready made because two
    // rows need a LockableButton and the other three a plain one.
    auto row = [&](int r, const char* par_text, const char* units_text, int units_width,
                   QPushButton* rescale) {
        Row out{};
        out.par = new QLabel(par_text, ac);
        parts::set_char_width(out.par, PARAMETER_LABEL_WIDTH);
        ac_grid->addWidget(out.par, r, 0, Qt::AlignLeft);
        out.view = parts::button(ac, PLOT_BUTTON_LABEL, PLOT_BUTTON_WIDTH);
        ac_grid->addWidget(out.view, r, 1);
        out.entry = new QLineEdit(ac);
        parts::set_char_width(out.entry, 8);
        ac_grid->addWidget(out.entry, r, 2);
        out.units = new QLabel(units_text, ac);
        parts::set_char_width(out.units, units_width);
        ac_grid->addWidget(out.units, r, 3, Qt::AlignLeft);
        out.rescale = rescale;
        parts::set_char_width(rescale, APPLY_BUTTON_WIDTH);
        rescale->setEnabled(false);
        ac_grid->addWidget(rescale, r, 4, Qt::AlignRight);
        return out;
    };
    scaleByHFitButt = new LockableButton(APPLY_BUTTON_LABEL, ac);
    scaleByConcButt = new LockableButton(APPLY_BUTTON_LABEL, ac);
    scale_by_fit_mesf_fl1_button = new QPushButton(APPLY_BUTTON_LABEL, ac);
    scale_by_fit_mesf_fl2_button = new QPushButton(APPLY_BUTTON_LABEL, ac);
    scale_by_fit_mesf_fl3_button = new QPushButton(APPLY_BUTTON_LABEL, ac);
    const Row dia = row(1, "Diameter:", "nm", 8, scaleByHFitButt);
    const Row conc = row(2, "Concentration:", "particles/mL", 16, scaleByConcButt);
    const Row fl1 = row(3, "MESF (FL1):", "ERF", 8, scale_by_fit_mesf_fl1_button);
    const Row fl2 = row(4, "MESF (FL2):", "ERF", 8, scale_by_fit_mesf_fl2_button);
    const Row fl3 = row(5, "MESF (FL3):", "ERF", 8, scale_by_fit_mesf_fl3_button);
    qframe_show_diameter_button = dia.view;
    qframe_show_concentration_button = conc.view;
    qframe_show_fl1_button = fl1.view;
    qframe_show_fl2_button = fl2.view;
    qframe_show_fl3_button = fl3.view;
    calDiameterEntry = dia.entry;
    concEntry = conc.entry;
    mesf_reference_entry_fl1 = fl1.entry;
    mesf_reference_entry_fl2 = fl2.entry;
    mesf_reference_entry_fl3 = fl3.entry;
    // The order is FL1, FL2, FL3, the same as in the array stored under cal_mesf; filling and
    // storing both go by the index.
    mesf_reference_entries = {fl1.entry, fl2.entry, fl3.entry};
    for (const Row* r : {&fl1, &fl2, &fl3}) {
        // The rows 3, 4 and 5 and the columns 0 to 4 repeat the cells used by row() above. If a
        // row moves in the grid, it must move here too.
        const int rr = r == &fl1 ? 3 : r == &fl2 ? 4 : 5;
        fluor_mode_items_list.push_back({r->par, rr, 0, 1, 1, std::string("w")});
        fluor_mode_items_list.push_back({r->view, rr, 1, 1, 1, std::nullopt});
        fluor_mode_items_list.push_back({r->entry, rr, 2, 1, 1, std::nullopt});
        fluor_mode_items_list.push_back({r->units, rr, 3, 1, 1, std::string("w")});
        fluor_mode_items_list.push_back({r->rescale, rr, 4, 1, 1, std::string("e")});
    }

    // The user's edits of the targets (the program's fills do not count).
    connect(calDiameterEntry, &QLineEdit::textEdited, this, [this] { diameter_edited_ = true; });
    connect(concEntry, &QLineEdit::textEdited, this, [this] { conc_edited_ = true; });
    for (QLineEdit* e : mesf_reference_entries)
        connect(e, &QLineEdit::textEdited, this, [this] { mesf_edited_ = true; });

    // The window's commands.
    auto on_click = [this](QPushButton* b, std::function<void()> fn) {
        // The lambda is mutable so that the captured wrapper can be called even if its call
        // operator is not const.
        connect(b, &QPushButton::clicked, this,
                [g = vantorel::gui::guarded(std::move(fn))]() mutable { g(); });
    };
    on_click(setWindowButt, [this] { window.set_hist_window(); });
    on_click(integrateCSDButt, [this] { window.integrate_button_callback(); });
    on_click(fitWindowButt, [this] { window.fit_button_callback(); });
    on_click(d10_d50_d90_button, [this] { window.d105090_button_callback(); });

    // The lists that the file-driven enabling and disabling work through. The two lockable buttons
    // and their entries start inside them and leave only while volume normalisation is on.
    buttons = {select_range_graphically_radio,
               select_range_manually_radio,
               setWindowButt,
               integrateCSDButt,
               fitWindowButt,
               d10_d50_d90_button,
               qframe_show_diameter_button,
               scaleByHFitButt,
               qframe_show_concentration_button,
               scaleByConcButt,
               qframe_show_fl1_button,
               scale_by_fit_mesf_fl1_button,
               qframe_show_fl2_button,
               scale_by_fit_mesf_fl2_button,
               qframe_show_fl3_button,
               scale_by_fit_mesf_fl3_button};
    entries = {
        min_range_entry,          max_range_entry,          calDiameterEntry,        concEntry,
        mesf_reference_entry_fl1, mesf_reference_entry_fl2, mesf_reference_entry_fl3};
    buttons_for_vnorm = {scaleByHFitButt, scaleByConcButt};
}

void QuantificationFrame::set_manual_scaling_frame(QWidget* frame_) {
    // The pointer turns null by itself when the placed frame is destroyed, so this runs only for a
    // frame that still exists. It must come before the pointer is overwritten, or the old frame
    // could no longer be found in the list.
    if (manual_scaling_labelframe) {
        frames.erase(std::remove(frames.begin(), frames.end(), manual_scaling_labelframe),
                     frames.end());
        inner_grid->removeWidget(manual_scaling_labelframe);
    }
    manual_scaling_labelframe = frame_;
    // A null argument just empties the place: the old frame is already out of the list and the
    // grid, and nothing new is added.
    if (!frame_) return;
    frame_->setParent(inner_frame);
    inner_grid->addWidget(frame_, kManualScalingRow, 0);
    // setParent hides a widget even if it was visible before, so the frame has to be shown again.
    frame_->show();
    frames.push_back(frame_);
}

DerazidFrame* QuantificationFrame::manual_frame() const {
    // The frame is held as a QWidget, and the cast crosses to its DerazidFrame side. The result is
    // null when no frame is placed or when the widget is not a DerazidFrame, so callers test it
    // before use.
    return dynamic_cast<DerazidFrame*>(manual_scaling_labelframe.data());
}

// Connects the "View" and "Rescale" buttons, which the constructor leaves without commands. Each
// call adds new connections, so a second call would make one click run its command twice.
void QuantificationFrame::controller_dependent_ui_init() {
    auto on_click = [this](QPushButton* b, std::function<void()> fn) {
        connect(b, &QPushButton::clicked, this,
                [g = vantorel::gui::guarded(std::move(fn))]() mutable { g(); });
    };
    // Diameter and concentration are drawn by the same plot, so both buttons run the same command.
    on_click(qframe_show_diameter_button, [this] { window.plot_CSD(); });
    on_click(qframe_show_concentration_button, [this] { window.plot_CSD(); });
    // The three flags stand for FL1, FL2 and FL3 in that order, and each button sets exactly one.
    on_click(qframe_show_fl1_button, [this] { window.plot_csd_fluor(true, false, false); });
    on_click(qframe_show_fl2_button, [this] { window.plot_csd_fluor(false, true, false); });
    on_click(qframe_show_fl3_button, [this] { window.plot_csd_fluor(false, false, true); });
    // The diameter and the three fluorescence rows share one rescale command and differ only in
    // the key they pass; concentration has a command of its own.
    on_click(scaleByHFitButt, [this] { window.rescale_CSD_last_hFit("pk_arbdia"); });
    on_click(scale_by_fit_mesf_fl1_button, [this] { window.rescale_CSD_last_hFit("fl1_size"); });
    on_click(scale_by_fit_mesf_fl2_button, [this] { window.rescale_CSD_last_hFit("fl2_size"); });
    on_click(scale_by_fit_mesf_fl3_button, [this] { window.rescale_CSD_last_hFit("fl3_size"); });
    on_click(scaleByConcButt, [this] { window.rescale_CSD_last_conc(); });
}

// Declares the entries to be in step with the record. After this, storing writes nothing until the
// user types into a target again.
void QuantificationFrame::mark_fresh() {
    diameter_edited_ = conc_edited_ = mesf_edited_ = false;
}

// Passes the data to the child frame, then fills the five targets. A missing diameter or
// concentration target is derived from the calibration lists and also stored in the record.
// Without an active record the entries keep their texts.
void QuantificationFrame::update_with_data(const DataPtr& active_data,
                                           const vantorel::VantorelDataList& loaded_data_list) {
    if (DerazidFrame* m = manual_frame()) m->update_with_data(active_data, loaded_data_list);
    // Done before the early return, so that edits made for the previous record cannot be stored
    // into the next one even when there is no record now.
    mark_fresh();
    if (!active_data) return;
    vantorel::VantorelData& d = *active_data;

    // Diameter target: the stored one, else the largest calibration size.
    std::string dia_text;
    if (const auto* v = d.find(keys::calDiameter)) {
        dia_text = number_text(*v);
    } else if (const auto* ps = d.find(keys::calPs)) {
        if (const auto big = largest(*ps)) {
            // The derived target is stored, so the next refresh takes the first branch and a later
            // change of the calibration sizes does not move it. Sizes {100, 203, 303} store 303
            // and show "303"; with an empty list nothing is stored and the entry is emptied.
            d.set(keys::calDiameter, *big);
            dia_text = number_text(*big);
        }
    }
    // Concentration target: the stored one, else the largest calibration
    // concentration.
    std::string conc_text;
    auto conc_of = [](const vantorel::DataValue& v) {
        const auto r = vantorel::as_real(v);
        // The entry shows two significant digits: 1234567 appears as "1.2E+06" while the record
        // keeps the full value. This is why an untouched entry must not be written back, as it
        // would replace the stored number with the rounded one.
        return r ? vantorel::pyformat::percent("%0.1E", *r) : std::string();
    };
    if (const auto* v = d.find(keys::calConc)) {
        conc_text = conc_of(*v);
    } else if (const auto* pc = d.find(keys::calPsConc)) {
        if (const auto big = largest(*pc)) {
            d.set(keys::calConc, *big);
            conc_text = conc_of(*big);
        }
    }
    // Locked targets are outside the page's lists, so the main view's
    // emptying passes them over: they are written here in every case.
    calDiameterEntry->setText(QString::fromStdString(dia_text));
    concEntry->setText(QString::fromStdString(conc_text));

    // Used when the record has no ERF targets or fewer than three; values after the third are
    // ignored. Unlike the two targets above, these defaults are only shown and not written into
    // the record.
    std::array<std::string, 3> mesf{"1.0", "1.0", "1.0"};
    if (const auto* v = d.find(keys::cal_mesf))
        if (const auto r = vantorel::as_reals(*v); r && r->size() >= 3)
            for (std::size_t k = 0; k < 3; ++k)
                mesf[k] = vantorel::pyformat::repr((*r)[k]);
    for (std::size_t k = 0; k < 3; ++k)
        mesf_reference_entries[k]->setText(QString::fromStdString(mesf[k]));
    mark_fresh();
}

void QuantificationFrame::set_for_no_file(bool stats_processing_active) {
    DerazidFrame::set_for_no_file(stats_processing_active);
    if (DerazidFrame* m = manual_frame()) m->set_for_no_file(stats_processing_active);
    // While locked, these two entries are not in the entries list, so the base class call cannot
    // reach them through it and they are emptied by hand.
    if (vnorm_lock_) {
        calDiameterEntry->clear();
        concEntry->clear();
    }
}

void QuantificationFrame::configure_for_raw_file(bool stats_processing_active) {
    if (DerazidFrame* m = manual_frame()) m->configure_for_raw_file(stats_processing_active);
    // The empty exception list spares nothing: every widget still in the page's lists is disabled.
    disable_buttons_and_entries_ts({}, false);
}

void QuantificationFrame::configure_for_stats_file(const std::string& file_type,
                                                   bool stats_processing_active) {
    if (DerazidFrame* m = manual_frame())
        m->configure_for_stats_file(file_type, stats_processing_active);
    // These widgets depend on an open plot and a placed range, not on the file, so they are left
    // as the plot events last set them. Enabling them here would offer a measurement with no range
    // to measure.
    const vantorel::view::ExceptionList keep{select_range_graphically_radio,
                                             select_range_manually_radio,
                                             setWindowButt,
                                             min_range_entry,
                                             max_range_entry,
                                             integrateCSDButt,
                                             fitWindowButt,
                                             d10_d50_d90_button};
    enable_buttons_and_entries_ts(keep, false);
}

void QuantificationFrame::select_range_callback() {
    // The typed ends can be edited only in manual mode, where the variable is 1.
    const WidgetState s = select_range_var.get() == 1 ? WidgetState::normal : WidgetState::disabled;
    set_state(min_range_entry, s);
    set_state(max_range_entry, s);
}

void QuantificationFrame::csd_plot_open_event() {
    for (QWidget* w :
         {static_cast<QWidget*>(select_range_graphically_radio),
          static_cast<QWidget*>(select_range_manually_radio), static_cast<QWidget*>(setWindowButt)})
        set_state(w, WidgetState::normal);
    // The ends are enabled only if manual mode was chosen earlier; in graphical mode they are left
    // alone. The measurement buttons are not touched either, as they wait for a range.
    if (select_range_var.get() == 1) {
        set_state(min_range_entry, WidgetState::normal);
        set_state(max_range_entry, WidgetState::normal);
    }
}

void QuantificationFrame::csd_close_event() {
    for (QWidget* w :
         {static_cast<QWidget*>(select_range_graphically_radio),
          static_cast<QWidget*>(select_range_manually_radio), static_cast<QWidget*>(setWindowButt),
          static_cast<QWidget*>(min_range_entry), static_cast<QWidget*>(max_range_entry)})
        set_state(w, WidgetState::disabled);
    // A range cannot outlast its plot, so the measurements go off too. The chosen mode is kept in
    // select_range_var, and the next opening brings the typed ends back if it was manual.
    selection_range_closed_event();
}

void QuantificationFrame::selection_range_generated_event() {
    for (QPushButton* b : {integrateCSDButt, fitWindowButt, d10_d50_d90_button})
        set_state(b, WidgetState::normal);
}

void QuantificationFrame::selection_range_closed_event() {
    for (QPushButton* b : {integrateCSDButt, fitWindowButt, d10_d50_d90_button})
        set_state(b, WidgetState::disabled);
}

void QuantificationFrame::configure_for_v_norm(int v_norm) {
    const bool lock = v_norm == 1;
    // A repeated call with the same mode must stop here: a second unlock would append the same
    // buttons and entries to the lists again.
    if (lock == vnorm_lock_) return;
    // Removes each occurrence of the widget from the list; a widget that is not in it changes
    // nothing.
    auto drop = [](std::vector<QPointer<QWidget>>& list, QWidget* w) {
        list.erase(std::remove(list.begin(), list.end(), w), list.end());
    };
    if (lock) {
        auto_scaling_subframe->setTitle(kAutoScalingLockedTitle);
        for (LockableButton* b : {scaleByHFitButt, scaleByConcButt}) {
            b->set_locked(true);
            drop(buttons, b);
        }
        for (QLineEdit* e : {calDiameterEntry, concEntry}) {
            // An entry has no lock of its own as the buttons have. It stays disabled because, once
            // out of the list, the page-wide enabling no longer reaches it.
            set_state(e, WidgetState::disabled);
            drop(entries, e);
        }
    } else {
        auto_scaling_subframe->setTitle(kAutoScalingTitle);
        for (LockableButton* b : {scaleByHFitButt, scaleByConcButt}) {
            // The lock has to be released before the state is set, or changeEvent would disable
            // the button again at once.
            b->set_locked(false);
            set_state(b, WidgetState::normal);
            // The widget returns at the end of the list and not at its old place, so nothing may
            // rely on positions in buttons or entries.
            buttons.push_back(b);
        }
        for (QLineEdit* e : {calDiameterEntry, concEntry}) {
            set_state(e, WidgetState::normal);
            entries.push_back(e);
        }
    }
    vnorm_lock_ = lock;
}

// Writes the edited targets into the record, each group under its own flag. The flags are not
// cleared here, so further calls store the current texts again until the next fill resets them.
void QuantificationFrame::store_auto_scaling_entries_in_datad(const DataPtr& active_data) {
    if (!active_data) return;
    vantorel::VantorelData& d = *active_data;
    auto keep_note = [](const char* what, const QLineEdit* e) {
        vantorel::console::aa_warning(
            fmt::format("The {} target '{}' is not a number; the stored target is kept.", what,
                        e->text().toStdString()));
    };
    if (diameter_edited_) {
        // The target is stored as a real even if a whole number was typed: "303" is stored as
        // 303.0 and the next fill shows "303.0". A text such as "abc" only gives the warning.
        if (const auto v = entry_number(calDiameterEntry))
            d.set(keys::calDiameter, *v);
        else
            keep_note("diameter", calDiameterEntry);
    }
    if (conc_edited_) {
        if (const auto v = entry_number(concEntry))
            d.set(keys::calConc, *v);
        else
            keep_note("concentration", concEntry);
    }
    if (mesf_edited_) {
        // The three ERF targets share one flag and one stored array, so editing one of them writes
        // all three, including a shown default of "1.0".
        vantorel::RealArray mesf;
        for (QLineEdit* e : mesf_reference_entries)
            if (const auto v = entry_number(e)) mesf.push_back(*v);
        // Entries that do not parse are left out above, so one bad text gives a size of 2 and
        // nothing is stored. Storing a shorter array would shift the values to the wrong channels.
        if (mesf.size() == 3)
            d.set(keys::cal_mesf, mesf);
        else
            vantorel::console::aa_warning(
                "An ERF target is not a number; the stored ERF targets are kept.");
    }
}

}  // namespace derazid
