#include "derazid/controller/peak_filters_controller.h"

#include "derazid/constants.h"
#include "derazid/controller/mold_default_filters.h"
#include "derazid/controller/new_filter_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_commands.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/view/filtering/peak_filtering_frame.h"
#include "derazid/view/main_view.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/custom_plotting_tools.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/gui/range_windows.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"
#include "vantorel/view/filter_type_select_canvas.h"

#include <fmt/format.h>
#include <qcustomplot.h>

#include <QListWidget>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <exception>

namespace derazid {

namespace console = vantorel::console;
namespace cp = vantorel::custom_plotting;
namespace gui = vantorel::gui;
namespace keys = vantorel::keys;
using vantorel::DataPtr;
using vantorel::FilterList;
using vantorel::PeakFilter;

namespace {

bool carries(const vantorel::VantorelData& rec, const PeakFilter& f) {
    const FilterList* list = rec.filters();
    return list && std::find(list->begin(), list->end(), f) != list->end();
}

// The channel index of a brightness parameter: the first digit 1 to 4 in its
// name, less one; 1 when it names none.
int channel_index_of(const std::string& par) {
    for (char ch : par)
        if (ch >= '1' && ch <= '4') return ch - '1';
    return 1;
}

// Runs `fn` on every record, the records side by side (each touches its own
// record only), then marks each one modified. The first failure is thrown
// once all have run.
void change_each(const std::vector<DataPtr>& records,
                 const std::function<void(vantorel::VantorelData&)>& fn) {
    std::vector<std::exception_ptr> failed(records.size());
    tbb::parallel_for(std::size_t{0}, records.size(), [&](std::size_t i) {
        try {
            fn(*records[i]);
        } catch (...) {
            failed[i] = std::current_exception();
        }
    });
    for (const DataPtr& rec : records)
        rec->set_modified(true);
    for (const auto& e : failed)
        if (e) std::rethrow_exception(e);
}

}  // namespace

// The New Filter window's port: the window's side as the window gives it, the
// library's side here.
class PeakFiltersController::NewFilterPort : public WindowNewFilterHost {
  public:
    NewFilterPort(DataViewWindow& window, PeakFiltersController& owner)
        : WindowNewFilterHost(window), owner_(owner) {}
    std::vector<PeakFilter> library_filters() const override { return owner_.filters(); }
    void add_filter(PeakFilter filter) override { owner_.add_filter(filter); }

  private:
    PeakFiltersController& owner_;
};

PeakFiltersController::PeakFiltersController(DataViewWindow& controller_, View* view_,
                                             vantorel::TaskQueue& queue_,
                                             vantorel::TaskQueue& data_queue_)
    : controller(controller_),
      view(view_),
      queue(queue_),
      data_queue(data_queue_),
      library_(vantorel::RefFiles::DVFiles().at("PeakFilters")) {
    if (library_.failed_to_load()) gui::app_prompts().show_error("Error", kLoadErrorText);
    new_filter_port_ = std::make_unique<NewFilterPort>(controller, *this);
    new_filter_controller = std::make_unique<NewFilterController>(*new_filter_port_);
}

PeakFiltersController::~PeakFiltersController() {
    // The window's controller goes before the port it holds.
    new_filter_controller.reset();
}

PeakFilteringFrame* PeakFiltersController::page() const {
    return view ? view->peak_filtering_frame : nullptr;
}

std::string PeakFiltersController::get_attr_label_from_attr(std::string_view attr) {
    const auto p = constants::get_peak_parameter_tuple_from_par(attr);
    if (!p) return std::string(attr);
    std::string label(p->label);
    if (!p->units.empty()) label += " " + std::string(p->units);
    return label;
}

FilterList PeakFiltersController::get_default_filters_from_mold_cal_data(
    const vantorel::SiMold& mold) const {
    const auto snapshot = library_.snapshot();
    return derazid::get_default_filters_from_mold_cal_data(mold, *snapshot);
}

// ---- the library -----------------------------------------------------------------

void PeakFiltersController::report_write_failure(const std::exception& e) {
    // The change stays in the library of this session; the box says that the
    // file does not hold it.
    console::aa_error(fmt::format("The filter library could not be saved: {}", e.what()));
    gui::app_prompts().show_error("Error", fmt::format("Couldn't save filters file\n{}", e.what()));
}

void PeakFiltersController::save_library() {
    try {
        library_.write();
    } catch (const std::exception& e) {
        report_write_failure(e);
    }
}

void PeakFiltersController::add_filter(const PeakFilter& filter) {
    try {
        library_.add(filter);
    } catch (const std::exception& e) {
        report_write_failure(e);
    }
    write_filters_to_lbox();
    highlight_filters();
}

void PeakFiltersController::add_filters_of_records(const vantorel::VantorelDataList& loaded) {
    // Displaying records never changes the library at the highest level, and
    // a library that could not be read is not rewritten from records.
    if (controller.gmp_level() >= 2 || library_.failed_to_load()) return;
    FilterList missing;
    for (const DataPtr& rec : loaded) {
        if (!rec || rec->is_raw()) continue;
        const FilterList* list = rec->filters();
        if (!list) continue;
        for (const PeakFilter& f : *list) {
            const FilterList& lib = library_.filters();
            if (std::find(lib.begin(), lib.end(), f) != lib.end()) continue;
            if (std::find(missing.begin(), missing.end(), f) != missing.end()) continue;
            missing.push_back(f);
        }
    }
    if (missing.empty()) return;
    for (PeakFilter& f : missing)
        library_.append_without_writing(std::move(f));
    save_library();
    write_filters_to_lbox();
    highlight_filters();
}

void PeakFiltersController::remove_filter(const PeakFilter& filter, int index) {
    // Each record that carries the filter loses it and is filtered again, so
    // that its passing events match its filter list.
    std::vector<DataPtr> carrying;
    for (const DataPtr& rec : controller.loaded_data_list())
        if (rec && carries(*rec, filter)) carrying.push_back(rec);
    change_each(carrying, [&](vantorel::VantorelData& rec) { rec.remove_peak_filter(filter); });
    const FilterList& lib = library_.filters();
    const auto it = std::find(lib.begin(), lib.end(), filter);
    if (it != lib.end()) {
        try {
            library_.remove(static_cast<std::size_t>(it - lib.begin()));
        } catch (const std::exception& e) {
            report_write_failure(e);
        }
    }
    write_filters_to_lbox();
    PeakFilteringFrame* p = page();
    const DataPtr active = controller.active_data();
    const std::string kind = active ? std::string(active->kind()) : std::string();
    if (p) p->update_with_filter_info(std::nullopt, kind);
    if (p && !filtered_sorted_filters_list.empty()) {
        const int n = static_cast<int>(filtered_sorted_filters_list.size());
        const int next = std::clamp(index - 1, 0, n - 1);
        p->select_filter(next);
        p->update_with_filter_info(
            filtered_sorted_filters_list[static_cast<std::size_t>(next)].second, kind);
    }
    highlight_filters();
    controller.updateGUI(active, &controller.loaded_data_list());
}

// ---- the list ----------------------------------------------------------------------

std::optional<int> PeakFiltersController::selected_entry() const {
    PeakFilteringFrame* p = page();
    if (!p) return std::nullopt;
    const auto items = p->peak_filters_listbox->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    return p->peak_filters_listbox->row(items.front());
}

std::optional<PeakFilter> PeakFiltersController::selected_filter() const {
    const auto i = selected_entry();
    if (!i || *i < 0 || static_cast<std::size_t>(*i) >= filtered_sorted_filters_list.size())
        return std::nullopt;
    return filtered_sorted_filters_list[static_cast<std::size_t>(*i)].second;
}

void PeakFiltersController::write_filters_to_lbox() {
    PeakFilteringFrame* p = page();
    if (!p) return;
    QListWidget* box = p->peak_filters_listbox;
    const QSignalBlocker quiet(box);
    box->clear();
    filtered_sorted_filters_list.clear();
    vantorel::view::FilterTypeSelectCanvas::Par12LogXY sel;
    try {
        sel = p->filter_type_select_canvas->get_par12_logxy_tuple();
    } catch (const std::out_of_range&) {
        return;
    }
    const FilterList& lib = library_.filters();
    for (std::size_t i = 0; i < lib.size(); ++i)
        if (lib[i].par_1 == sel.par1 && lib[i].par_2 == sel.par2)
            filtered_sorted_filters_list.emplace_back(i, lib[i]);
    // By character codes: capitals before small letters; equal names keep
    // library order.
    std::stable_sort(filtered_sorted_filters_list.begin(), filtered_sorted_filters_list.end(),
                     [](const auto& a, const auto& b) { return a.second.name < b.second.name; });
    for (const auto& [i, f] : filtered_sorted_filters_list)
        box->addItem(QString::fromStdString(f.name));
}

void PeakFiltersController::highlight_filters() {
    PeakFilteringFrame* p = page();
    if (!p) return;
    QListWidget* box = p->peak_filters_listbox;
    const DataPtr active = controller.active_data();
    const vantorel::VantorelDataList& loaded = controller.loaded_data_list();
    const int n =
        std::min<int>(box->count(), static_cast<int>(filtered_sorted_filters_list.size()));
    for (int k = 0; k < n; ++k) {
        const PeakFilter& f = filtered_sorted_filters_list[static_cast<std::size_t>(k)].second;
        bool all = !loaded.empty();
        for (const DataPtr& rec : loaded) {
            if (!all) break;
            if (!rec || rec->is_raw()) continue;
            all = carries(*rec, f);
        }
        QColor fg(Qt::black), bg(Qt::white);
        if (active) {
            if (all) {
                fg = Qt::white;
                bg = Qt::blue;
            } else if (!active->is_raw() && carries(*active, f)) {
                fg = Qt::blue;
            }
        }
        QListWidgetItem* item = box->item(k);
        item->setForeground(fg);
        item->setBackground(bg);
    }
}

void PeakFiltersController::filter_lbox_selection_change_callback() {
    PeakFilteringFrame* p = page();
    if (!p) return;
    const DataPtr active = controller.active_data();
    p->update_with_filter_info(selected_filter(),
                               active ? std::string(active->kind()) : std::string());
}

void PeakFiltersController::filter_parameters_change_callback() {
    PeakFilteringFrame* p = page();
    if (!p) return;
    try {
        p->filter_type_select_canvas->filter_type_set_log_check_from_selected();
    } catch (const std::out_of_range&) {
        // No known type chosen: the boxes stay.
    }
    write_filters_to_lbox();
    const DataPtr active = controller.active_data();
    if (active && (active->is_stats() || active->is_comb())) highlight_filters();
}

// ---- applying, removing, clearing -----------------------------------------------------

std::vector<DataPtr> PeakFiltersController::records_for(bool all) const {
    std::vector<DataPtr> out;
    if (all) {
        for (const DataPtr& rec : controller.loaded_data_list())
            if (rec && !rec->is_raw()) out.push_back(rec);
    } else if (const DataPtr& active = controller.active_data(); active && !active->is_raw()) {
        out.push_back(active);
    }
    return out;
}

void PeakFiltersController::after_filter_change(const PeakFilter& filter) {
    plot_filter_on_current_data(filter);
    highlight_filters();
    controller.annotate_csd_for_replot();
    controller.updateGUI(controller.active_data(), &controller.loaded_data_list());
}

void PeakFiltersController::after_clear() {
    for (gui::FigureWindow* f : gui::FigureWindow::all())
        f->close();
    controller.updateGUI(controller.active_data(), &controller.loaded_data_list());
}

void PeakFiltersController::apply_to_active_button_callback() {
    const auto f = selected_filter();
    if (!f) return;
    change_each(records_for(false), [&](vantorel::VantorelData& rec) { rec.add_peak_filter(*f); });
    after_filter_change(*f);
}

void PeakFiltersController::apply_to_all_loaded_button_callback() {
    const auto f = selected_filter();
    if (!f) return;
    change_each(records_for(true), [&](vantorel::VantorelData& rec) { rec.add_peak_filter(*f); });
    after_filter_change(*f);
}

void PeakFiltersController::remove_from_active_button_callback() {
    const auto f = selected_filter();
    if (!f) return;
    change_each(records_for(false),
                [&](vantorel::VantorelData& rec) { rec.remove_peak_filter(*f); });
    after_filter_change(*f);
}

void PeakFiltersController::remove_from_all_loaded_button_callback() {
    const auto i = selected_entry();
    if (!i) return;
    const auto f = selected_filter();
    if (!f) {
        console::aa_error(std::string(" ") + kBadIndexLine);
        return;
    }
    change_each(records_for(true),
                [&](vantorel::VantorelData& rec) { rec.remove_peak_filter(*f); });
    after_filter_change(*f);
}

void PeakFiltersController::clear_from_active_button_callback() {
    change_each(records_for(false), [](vantorel::VantorelData& rec) {
        if (FilterList* list = rec.filters()) list->clear();
        rec.apply_peak_filters();
    });
    after_clear();
}

void PeakFiltersController::clear_from_all_active_button_callback() {
    change_each(records_for(true), [](vantorel::VantorelData& rec) {
        if (FilterList* list = rec.filters()) list->clear();
        rec.apply_peak_filters();
    });
    after_clear();
}

void PeakFiltersController::minus_button_callback() {
    // Library filters are added and deleted below access level 2 only.
    if (controller.gmp_level() >= 2) return;
    const auto i = selected_entry();
    const auto f = selected_filter();
    if (!i || !f) return;
    remove_filter(*f, *i);
}

void PeakFiltersController::plus_button_callback() {
    PeakFilteringFrame* p = page();
    if (!p || controller.gmp_level() >= 2) return;
    const std::string type =
        vantorel::view::chosen(p->filter_type_select_canvas->filter_type_combo_box);
    new_filter_controller->create_new_filter_window(type);
}

// ---- drawing a filter ----------------------------------------------------------------

std::pair<bool, gui::FigureWindow*> PeakFiltersController::plot_filter_on_current_data(
    const PeakFilter& filter) {
    const bool par1_y = filter.par_1 != "pk_width";
    PlotController* plots = controller.plot_controller();
    PeakFilteringFrame* p = page();
    if (!plots || !p) return {par1_y, nullptr};
    const bool mesf = controller.mesf_units_var;
    const std::string& x = par1_y ? filter.par_2 : filter.par_1;
    const std::string& y = par1_y ? filter.par_1 : filter.par_2;
    gui::FigureWindow* fig = plots->plot_scatter(
        nullptr, nullptr, x, plot_commands::attr_label(x, mesf), y,
        plot_commands::attr_label(y, mesf), p->filter_type_select_canvas->log_x_check_var(),
        p->filter_type_select_canvas->log_y_check_var(), mesf);
    return {par1_y, fig};
}

void PeakFiltersController::view_filter_button_callback() {
    const auto f = selected_filter();
    if (!f) {
        gui::app_prompts().show_error("Error", kMustSelectText);
        return;
    }
    const DataPtr active = controller.active_data();
    if (!active || active->is_raw()) return;

    const bool volts =
        f->name.find('V') != std::string::npos || f->name.find("ERF") == std::string::npos;
    const bool mesf = controller.mesf_units_var;
    const std::string tail = [&] {
        std::string s;
        if (const auto* v = active->find(keys::statsfname);
            v && std::holds_alternative<std::string>(*v))
            s = std::get<std::string>(*v);
        return s.size() > 15 ? s.substr(s.size() - 15) : s;
    }();
    std::array<double, 2> factor{1.0, 1.0};
    std::string note;
    const std::array<const std::string*, 2> pars{&f->par_1, &f->par_2};
    for (std::size_t k = 0; k < 2; ++k) {
        if (pars[k]->find("size") == std::string::npos) continue;
        const int c = channel_index_of(*pars[k]);
        double scale = 1.0;
        try {
            const auto refine = active->reals(keys::mesf_refine);
            scale = active->get_mesf_scaling(c) * refine.at(static_cast<std::size_t>(c));
        } catch (const std::exception& e) {
            console::aa_error(fmt::format("No brightness scaling for {}: {}", *pars[k], e.what()));
            continue;
        }
        if (mesf && volts) {
            factor[k] = scale;
            note = "Volts-defined filter scaled to ERF\nusing scaling from " + tail;
        } else if (!mesf && !volts) {
            factor[k] = 1.0 / scale;
            note = "ERF-defined filter scaled to V\nusing scaling from " + tail;
        }
    }

    const auto [par1_y, fig] = plot_filter_on_current_data(*f);
    hFitWindow.reset();
    polygonWindow.reset();
    if (!fig || fig->axes().empty() || !f->vertices) return;
    QCPAxisRect* first = fig->axes().front();
    QCPAxisRect* last = fig->axes().back();
    if (f->type == std::string("Linear")) {
        auto verts = std::make_shared<gui::RangeVertices>();
        for (const auto& v : *f->vertices)
            verts->emplace_back(v.first.value_or(0.0) * factor[0], std::nullopt);
        if (verts->size() < 2) return;
        if (par1_y)
            hFitWindow = std::make_shared<gui::DraggableYWindow>(fig, first, verts);
        else
            hFitWindow = std::make_shared<gui::DraggableXWindow>(fig, first, verts);
    } else if (f->type == std::string("Polygon")) {
        auto verts = std::make_shared<cp::Vertices>();
        for (const auto& v : *f->vertices) {
            const double a = v.first.value_or(0.0) * factor[0];
            const double b = v.second.value_or(0.0) * factor[1];
            verts->push_back(par1_y ? QPointF(b, a) : QPointF(a, b));
        }
        if (verts->empty()) return;
        polygonWindow = std::make_shared<cp::Polygon>(fig, last, verts);
    }
    if (!note.empty()) {
        QCustomPlot* plot = fig->canvas();
        auto* text = new QCPItemText(plot);
        text->setClipToAxisRect(false);
        text->position->setType(QCPItemPosition::ptAxisRectRatio);
        text->position->setAxisRect(first);
        // Axes fractions count upward; the canvas ratio counts downward.
        text->position->setCoords(0.05, 1.0 - 0.1);
        text->setPositionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        text->setText(QString::fromStdString(note));
        QFont font = text->font();
        font.setPointSizeF(10);
        text->setFont(font);
        text->setColor(Qt::red);
        QColor face(Qt::white);
        face.setAlphaF(0.75f);
        text->setBrush(QBrush(face));
        QColor edge(Qt::red);
        edge.setAlphaF(0.75f);
        text->setPen(QPen(edge));
        text->setPadding(QMargins(4, 4, 4, 4));
        text->setObjectName(QStringLiteral("filter_scaling_note"));
        view_note = text;
    }
    fig->canvas()->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace derazid
