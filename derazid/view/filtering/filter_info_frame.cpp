/*
 * Builds the details box for one filter and rewrites its text whenever another filter is shown.
 * The constructor lays out fixed captions, blank value labels and buttons in a grid, and records
 * the changeable widgets in lists that the enclosing page copies into its own. The buttons get no
 * action here; PeakFilteringFrame connects them to the filter controller. After that, data enters
 * through update_with_filter_info alone, which blanks the six labels and refills them from the
 * filter.
 */
#include "derazid/view/filtering/filter_info_frame.h"

#include "derazid/controller/peak_filters_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/view/page_parts.h"
#include "vantorel/gui/styles.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace derazid {

namespace parts = page_parts;
namespace styles = vantorel::styles;

FilterInfoFrame::FilterInfoFrame(QWidget* view_, QWidget* root_, DataViewWindow& controller_,
                                 vantorel::TaskQueue& queue_, vantorel::TaskQueue&)
    : QGroupBox(QStringLiteral("Filter Details"), root_),
      DerazidFrame(view_, root_, &controller_, queue_) {
    styles::set_style(this, styles::DVFrameStyleName);
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    QFrame* canvas = parts::white_canvas(this);
    outer->addWidget(canvas, 0, 0);
    auto* g = new QGridLayout(canvas);
    g->setContentsMargins(2, 2, 2, 2);

    // These captions never change and are not put into labels, so code that walks that list does
    // not reach them.
    const auto head = [&](const char* text, int row) {
        auto* l = new QLabel(QString::fromUtf8(text), canvas);
        parts::set_char_width(l, kLabelWidth);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        g->addWidget(l, row, 0);
        return l;
    };
    // Starts blank and registers the label, so that whoever holds the labels list can reach each
    // value. The span lets a long value run under both button columns.
    const auto value = [&](int row, int column, int span, Qt::Alignment align) {
        auto* l = new QLabel(canvas);
        l->setAlignment(align);
        g->addWidget(l, row, column, 1, span);
        labels.emplace_back(l);
        return l;
    };
    const auto button = [&](const char* text, int row, int column) {
        QPushButton* b = parts::button(canvas, QString::fromUtf8(text));
        g->addWidget(b, row, column);
        buttons.emplace_back(b);
        return b;
    };
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;

    head("Name:", 0);
    name_label = value(0, 1, 2, left);
    head("Type:", 1);
    type_label = value(1, 1, 1, left);
    filter_view_button = button("VIEW", 1, 2);
    g->addWidget(new QLabel(QStringLiteral("Range [Min, Max]"), canvas), 2, 1, 1, 2,
                 Qt::AlignCenter);
    // The parameter captions depend on the filter, so they are built by hand: aligned and sized
    // like a head caption, but blank and registered like a value.
    par_1_label = new QLabel(canvas);
    par_1_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    parts::set_char_width(par_1_label, kLabelWidth);
    g->addWidget(par_1_label, 3, 0);
    labels.emplace_back(par_1_label);
    par_1_range_label = value(3, 1, 2, Qt::AlignCenter);
    par_2_label = new QLabel(canvas);
    par_2_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    parts::set_char_width(par_2_label, kLabelWidth);
    g->addWidget(par_2_label, 4, 0);
    labels.emplace_back(par_2_label);
    par_2_range_label = value(4, 1, 2, Qt::AlignCenter);
    head("Apply To:", 5);
    apply_to_active_button = button("Active", 5, 1);
    apply_to_all_loaded_button = button("All Loaded", 5, 2);
    head("Remove From:", 6);
    remove_from_active_button = button("Active", 6, 1);
    remove_from_all_loaded_button = button("All Loaded", 6, 2);
}

void FilterInfoFrame::clear_all_data() {
    for (QLabel* l :
         {name_label, type_label, par_1_label, par_1_range_label, par_2_label, par_2_range_label})
        l->clear();
}

void FilterInfoFrame::update_with_filter_info(const std::optional<vantorel::PeakFilter>& filter) {
    // Clearing comes before the test, so a call without a filter leaves the box blank instead of
    // showing the previous filter.
    clear_all_data();
    if (!filter) return;
    name_label->setText(QString::fromStdString(filter->name));
    // A filter without a type shows a blank here, not a placeholder.
    type_label->setText(QString::fromStdString(filter->type.value_or("")));
    par_1_label->setText(QString::fromStdString(
        PeakFiltersController::get_attr_label_from_attr(filter->par_1) + ":"));
    par_2_label->setText(QString::fromStdString(
        PeakFiltersController::get_attr_label_from_attr(filter->par_2) + ":"));
    // Both ends are needed: "0.50" and "2.00" give "[0.50, 2.00]", while one missing end drops the
    // whole range and the label falls back to "All".
    const auto range = [](const std::optional<std::string>& lo,
                          const std::optional<std::string>& hi) -> std::optional<std::string> {
        if (!lo || !hi) return std::nullopt;
        return "[" + *lo + ", " + *hi + "]";
    };
    const auto r1 = range(filter->get_min_par_1_as_str(), filter->get_max_par_1_as_str());
    auto r2 = range(filter->get_min_par_2_as_str(), filter->get_max_par_2_as_str());
    // Only a missing second range is replaced; one of its own is kept. If the first range is
    // missing too, r2 stays empty and both labels read "All".
    if (!r2 && filter->par_1 == "pk_arbdia") r2 = r1;
    par_1_range_label->setText(QString::fromStdString(r1.value_or("All")));
    par_2_range_label->setText(QString::fromStdString(r2.value_or("All")));
}

}  // namespace derazid
