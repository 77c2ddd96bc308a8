/*
 * Lays out the filtering page and links its widgets to the filter controller in two stages. The
 * constructor only builds widgets and gathers those of the nested frames into the page's own
 * lists; controller_dependent_ui_init later connects the signals and fills the list, once the
 * window has its controller. From then on clicks and selection changes go to the controller, and
 * results come back through update_with_data, update_with_filter_info and select_filter. Whether
 * the controls can be used depends on the kind of record: statistics and combined records enable
 * them, other kinds disable them.
 */
#include "derazid/view/filtering/peak_filtering_frame.h"

#include "derazid/controller/peak_filters_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/view/filtering/filter_info_frame.h"
#include "derazid/view/page_parts.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"
#include "vantorel/view/filter_type_select_canvas.h"
#include "vantorel/view/util_tk.h"

#include <fmt/format.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace derazid {

namespace parts = page_parts;
namespace styles = vantorel::styles;
namespace keys = vantorel::keys;
using vantorel::gui::run_guarded;

PeakFilteringFrame::PeakFilteringFrame(QWidget* view_, QWidget* root_, DataViewWindow& controller_,
                                       vantorel::TaskQueue& queue_, vantorel::TaskQueue& dataQueue_)
    : QFrame(root_), DerazidFrame(view_, root_, &controller_, queue_), window(controller_) {
    styles::set_style(this, styles::NBFrameStyleName);
    auto* page = new QGridLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    // ---- the filter type ---------------------------------------------------------
    auto* type_frame = new QFrame(this);
    auto* tg = new QGridLayout(type_frame);
    tg->setContentsMargins(10, 10, 10, 10);
    filter_type_select_canvas = new vantorel::view::FilterTypeSelectCanvas(type_frame, true);
    tg->addWidget(filter_type_select_canvas, 0, 0);
    page->addWidget(type_frame, 0, 0, 1, 2, Qt::AlignLeft);

    // ---- Matching Filters ------------------------------------------------------
    filter_list_subframe = parts::labelled_frame(this, QStringLiteral("Matching Filters"));
    // The list spans two grid rows so that the details and the summary can be stacked beside it in
    // column 1.
    page->addWidget(filter_list_subframe, 1, 0, 2, 1, Qt::AlignTop);
    auto* lg = new QGridLayout(filter_list_subframe);
    lg->setContentsMargins(2, 2, 2, 2);
    peak_filters_listbox = new QListWidget(filter_list_subframe);
    peak_filters_listbox->setObjectName(QStringLiteral("peak_filters_listbox"));
    peak_filters_listbox->setSelectionMode(QAbstractItemView::SingleSelection);
    peak_filters_listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    peak_filters_listbox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    peak_filters_listbox->setStyleSheet(QStringLiteral("QListWidget { background: white; }"));
    peak_filters_listbox->setFixedWidth(
        vantorel::view::chars_width(peak_filters_listbox, kListWidth));
    // Height for kListRows lines of text plus the frame on both sides and 4 pixels of slack: with
    // a font height of 15 and a frame width of 1 that is 12 * 15 + 2 + 4 = 186.
    peak_filters_listbox->setFixedHeight(peak_filters_listbox->fontMetrics().height() * kListRows +
                                         2 * peak_filters_listbox->frameWidth() + 4);
    lg->addWidget(peak_filters_listbox, 0, 0, 1, 2);
    add_filter_button = parts::button(filter_list_subframe, QStringLiteral("+"), kPlusMinusWidth);
    remove_filter_button =
        parts::button(filter_list_subframe, QStringLiteral("-"), kPlusMinusWidth);
    // Filters are added and deleted below access level 2 only.
    if (window.gmp_level() < 2) {
        lg->addWidget(add_filter_button, 1, 0);
        lg->addWidget(remove_filter_button, 1, 1);
    } else {
        // The buttons are hidden, not left out, so the pointers stay valid for the lists and
        // connections below. Without hide() they would appear with the page, outside the layout.
        // The level is read once, here, so a later change does not bring them back.
        add_filter_button->hide();
        remove_filter_button->hide();
    }

    // ---- Filter Details ----------------------------------------------------------
    filter_info_frame = new FilterInfoFrame(view_, this, controller_, queue_, dataQueue_);
    page->addWidget(filter_info_frame, 1, 1, Qt::AlignTop);

    // ---- All Filters -------------------------------------------------------------
    filtering_summary_frame = parts::labelled_frame(this, QStringLiteral("All Filters"));
    page->addWidget(filtering_summary_frame, 2, 1, Qt::AlignTop);
    auto* sg0 = new QGridLayout(filtering_summary_frame);
    sg0->setContentsMargins(2, 2, 2, 2);
    QFrame* sc = parts::white_canvas(filtering_summary_frame);
    sg0->addWidget(sc, 0, 0);
    auto* sg = new QGridLayout(sc);
    sg->setContentsMargins(2, 2, 2, 2);
    auto* clear_label = new QLabel(QStringLiteral("Clear All From:"), sc);
    parts::set_char_width(clear_label, kLabelWidth);
    clear_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sg->addWidget(clear_label, 0, 0);
    clear_all_from_active_button = parts::button(sc, QStringLiteral("Active"));
    sg->addWidget(clear_all_from_active_button, 0, 1);
    clear_all_from_all_loaded_button = parts::button(sc, QStringLiteral("All Loaded"));
    sg->addWidget(clear_all_from_all_loaded_button, 0, 2);
    auto* peaks_label = new QLabel(QStringLiteral("Peaks:"), sc);
    parts::set_char_width(peaks_label, kLabelWidth);
    peaks_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sg->addWidget(peaks_label, 1, 0);
    n_peaks_label = new QLabel(sc);
    n_peaks_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sg->addWidget(n_peaks_label, 1, 1, 1, 2);

    // The lists are copied as they are now, so the nested frames must be complete by this point; a
    // widget registered in them later would not join the page's lists.
    for (const auto& b : filter_type_select_canvas->buttons)
        buttons.push_back(b);
    buttons.emplace_back(add_filter_button);
    buttons.emplace_back(remove_filter_button);
    for (const auto& b : filter_info_frame->buttons)
        buttons.push_back(b);
    buttons.emplace_back(clear_all_from_active_button);
    buttons.emplace_back(clear_all_from_all_loaded_button);
    for (const auto& l : filter_info_frame->labels)
        labels.push_back(l);
    labels.emplace_back(n_peaks_label);

    // The qualified name is needed: this class overrides clear_data with an empty body, so a plain
    // call would do nothing.
    VantorelFrame::clear_data(false);
}

// Must run after the window has created its filter controller; without one it returns and the
// widgets stay unconnected. It is meant for a single call, since Qt would add a second set of
// connections and each click would then run its action twice.
void PeakFilteringFrame::controller_dependent_ui_init() {
    PeakFiltersController* c = window.peak_filters_controller();
    if (!c) return;
    // Wraps a callback so that it runs through run_guarded, as the connections made further down
    // do. The function is moved into the returned closure, so it outlives this call.
    const auto guarded = [](std::function<void()> fn) {
        return [fn = std::move(fn)] { run_guarded(fn); };
    };
    filter_type_select_canvas->configure_callbacks(
        guarded([c] { c->filter_parameters_change_callback(); }), {}, {}, guarded([this] {
            // The plot controller is looked up at each click, so it may be created after this
            // wiring, and a click without one does nothing. The filter controller, by contrast, is
            // captured once as a plain pointer and must live as long as these connections can
            // fire.
            if (PlotController* plots = window.plot_controller())
                plots->quick_view_filter_button_callback(
                    vantorel::view::chosen(filter_type_select_canvas->filter_type_combo_box),
                    filter_type_select_canvas->log_x_check_var(),
                    filter_type_select_canvas->log_y_check_var());
        }));
    // The list box is also the context object, so Qt drops the connection when the list box is
    // destroyed.
    QObject::connect(peak_filters_listbox, &QListWidget::itemSelectionChanged, peak_filters_listbox,
                     [c] { run_guarded([c] { c->filter_lbox_selection_change_callback(); }); });
    // The button serves as sender and context alike, which ties each connection to the button's
    // lifetime. The closure takes no argument, so the checked flag of clicked is ignored.
    const auto bind = [](QPushButton* b, std::function<void()> fn) {
        QObject::connect(b, &QPushButton::clicked, b, [fn = std::move(fn)] { run_guarded(fn); });
    };
    FilterInfoFrame* info = filter_info_frame;
    bind(info->filter_view_button, [c] { c->view_filter_button_callback(); });
    bind(info->apply_to_active_button, [c] { c->apply_to_active_button_callback(); });
    bind(info->apply_to_all_loaded_button, [c] { c->apply_to_all_loaded_button_callback(); });
    bind(info->remove_from_active_button, [c] { c->remove_from_active_button_callback(); });
    bind(info->remove_from_all_loaded_button, [c] { c->remove_from_all_loaded_button_callback(); });
    bind(clear_all_from_active_button, [c] { c->clear_from_active_button_callback(); });
    bind(clear_all_from_all_loaded_button, [c] { c->clear_from_all_active_button_callback(); });
    bind(remove_filter_button, [c] { c->minus_button_callback(); });
    bind(add_filter_button, [c] { c->plus_button_callback(); });
    // The first fill comes after the connections, so the list already answers to the controller
    // when its rows appear.
    c->write_filters_to_lbox();
    c->highlight_filters();
}

void PeakFilteringFrame::update_with_data(const vantorel::DataPtr& active_data,
                                          const vantorel::VantorelDataList& loaded_data_list) {
    // For no record or a raw one the whole update is skipped: the old count stays, and the filters
    // of the loaded records are not added either.
    if (!active_data || active_data->is_raw()) return;
    // One attribute is fetched twice, with and without the record's filters, only to compare the
    // lengths: 37 passing values out of 120 show as "37 of 120". A missing result counts as 0.
    const auto passing = active_data->get_attribute_all_peaks("pk_width", keys::filteredPeaks);
    const auto all = active_data->get_attribute_all_peaks("pk_width", keys::pks);
    n_peaks_label->setText(QString::fromStdString(
        fmt::format("{} of {}", passing ? passing->size() : 0, all ? all->size() : 0)));
    // The full list is handed over, so the filters of loaded records other than the active one are
    // offered to the library too.
    if (PeakFiltersController* c = window.peak_filters_controller())
        c->add_filters_of_records(loaded_data_list);
}

void PeakFilteringFrame::configure_for_raw_file(bool) {
    disable_buttons_and_entries_ts({}, false);
}

// The file type makes no difference to the outcome; telling the kinds apart is left to the caller,
// as update_with_filter_info does.
void PeakFilteringFrame::configure_for_stats_file(const std::string&, bool) {
    enable_buttons_and_entries_ts({}, false);
}

void PeakFilteringFrame::set_for_no_file(bool) {
    disable_buttons_and_entries_ts({}, false);
}

// Overrides the base clearing with nothing, so a clear request made through the base class leaves
// the texts alone. The count changes again with the next update_with_data, the details with the
// next update_with_filter_info.
void PeakFilteringFrame::clear_data(bool, const vantorel::view::ExceptionList&) {}

void PeakFilteringFrame::update_with_filter_info(const std::optional<vantorel::PeakFilter>& filter,
                                                 const std::string& record_type) {
    // Any record type other than these two takes the raw path and disables the controls. The
    // details are filled in either way, so a filter can be read even where it cannot be applied.
    if (record_type == keys::kind_stats || record_type == keys::kind_comb)
        configure_for_stats_file(record_type);
    else
        configure_for_raw_file();
    filter_info_frame->update_with_filter_info(filter);
}

void PeakFilteringFrame::select_filter(int index) {
    // Out-of-range rows are ignored and the selection stays as it was: with 12 filters, 0 to 11
    // are accepted, and an empty list accepts none.
    if (index < 0 || index >= peak_filters_listbox->count()) return;
    // Blocks the list box's signals until the function returns, so selecting from code does not
    // trigger the controller's selection callback. The caller therefore has to refresh the details
    // itself.
    const QSignalBlocker quiet(peak_filters_listbox);
    peak_filters_listbox->setCurrentRow(index);
}

void PeakFilteringFrame::configure_fluor_display(bool fluor_mode) {
    // The base version still has to run for the page itself; the selector is a separate widget and
    // is told the mode afterwards.
    VantorelFrame::configure_fluor_display(fluor_mode);
    filter_type_select_canvas->configure_fluor_mode(fluor_mode);
}

}  // namespace derazid
