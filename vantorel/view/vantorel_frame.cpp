/*
 * Sets widgets to normal, disabled or read-only, empties their texts, and moves fluorescence-only
 * widgets in and out of their grid. The calls on whole button, entry or label lists pick a list
 * and a state and share one loop, which changes the widgets at once or puts one closure per widget
 * on the queue given at construction. Clearing has its own loop, run between a save and a restore
 * of the states. The lists hold guarded pointers, so a widget deleted elsewhere reads as null.
 */
#include "vantorel/view/vantorel_frame.h"

#include <QGridLayout>
#include <QLayout>

namespace vantorel::view {

VantorelFrame::VantorelFrame(QWidget* view_, QWidget* root_, gui::MainWindowBase* controller_,
                             TaskQueue& queue_)
    : view(view_), root(root_), controller(controller_), queue(&queue_) {}

void VantorelFrame::reset_state(const ExceptionList& exc) {
    restore_states(true, exc);
}

void VantorelFrame::apply_ts(const std::vector<QPointer<QWidget>>& list, WidgetState state,
                             const ExceptionList& exc, bool threadSafe) {
    // The loop runs over a copy, so a change to the list set off by a state change cannot
    // invalidate the iteration.
    const auto widgets = list;
    for (const auto& w : widgets) {
        if (!w || in_list(exc, w)) continue;
        if (threadSafe) {
            queue->put([w, state] {
                // Checked again because the widget may be deleted between posting and running.
                if (w) set_widget_state(w, state);
            });
        } else {
            set_widget_state(w, state);
        }
    }
}

void VantorelFrame::disable_entries_ts(const ExceptionList& exc, bool ts) {
    apply_ts(entries, WidgetState::disabled, exc, ts);
}

void VantorelFrame::disable_buttons_ts(const ExceptionList& exc, bool ts) {
    apply_ts(buttons, WidgetState::disabled, exc, ts);
}

void VantorelFrame::disable_listboxes_ts(const ExceptionList&, bool) {}

void VantorelFrame::disable_buttons_and_entries_ts(const ExceptionList& exc, bool ts) {
    disable_buttons_ts(exc, ts);
    disable_entries_ts(exc, ts);
}

void VantorelFrame::enable_buttons_ts(const ExceptionList& exc, bool ts) {
    apply_ts(buttons, WidgetState::normal, exc, ts);
}

void VantorelFrame::enable_entries_ts(const ExceptionList& exc, bool ts) {
    apply_ts(entries, WidgetState::normal, exc, ts);
}

void VantorelFrame::enable_labels_ts(const ExceptionList& exc, bool ts) {
    apply_ts(labels, WidgetState::normal, exc, ts);
}

void VantorelFrame::set_entries_readonly(const ExceptionList& exc, bool ts) {
    apply_ts(entries, WidgetState::readonly, exc, ts);
}

void VantorelFrame::enable_buttons_and_entries_ts(const ExceptionList& exc, bool ts) {
    enable_buttons_ts(exc, ts);
    enable_entries_ts(exc, ts);
}

void VantorelFrame::clear_group(std::vector<QPointer<QWidget>>& group, bool threadSafe,
                                const ExceptionList& exc) {
    // The save replaces any earlier one. Excepted widgets are raised to normal too, so the restore
    // at the end takes no exceptions. With entries normal, disabled and read-only and the first
    // excepted, the last two are emptied and all three get their old states back.
    save_state();
    const auto widgets = group;
    for (const auto& w : widgets)
        set_widget_state(w, WidgetState::normal);
    for (const auto& w : widgets) {
        if (!w || in_list(exc, w)) continue;
        if (threadSafe)
            queue->put([w] { clear_text(w); });
        else
            clear_text(w);
    }
    reset_state();
}

void VantorelFrame::clear_entry_data(bool threadSafe, const ExceptionList& exc) {
    clear_group(entries, threadSafe, exc);
}

void VantorelFrame::clear_label_data(bool threadSafe, const ExceptionList& exc) {
    clear_group(labels, threadSafe, exc);
}

void VantorelFrame::clear_data(bool threadSafe, const ExceptionList& exc) {
    clear_label_data(threadSafe, exc);
    clear_entry_data(threadSafe, exc);
}

void VantorelFrame::enable_buttons_byname_ts(const std::vector<QWidget*>& buttonList) {
    for (QWidget* b : buttonList) {
        if (!b) continue;
        // The guarded pointer is made now, so the closure can tell later whether the widget still
        // exists.
        QPointer<QWidget> w(b);
        queue->put([w] {
            if (w) set_widget_state(w, WidgetState::normal);
        });
    }
}

Qt::Alignment sticky_alignment(const std::optional<std::string>& sticky) {
    if (!sticky) return Qt::AlignCenter;
    const auto has = [&](char c) { return sticky->find(c) != std::string::npos; };
    // Starts with no flags, and a direction without a flag fills its cell: "ew" gives only
    // AlignVCenter, "nw" gives AlignLeft and AlignTop.
    Qt::Alignment a;
    const bool e = has('e'), w = has('w'), n = has('n'), s = has('s');
    if (e && !w) a |= Qt::AlignRight;
    if (w && !e) a |= Qt::AlignLeft;
    if (!e && !w) a |= Qt::AlignHCenter;
    if (n && !s) a |= Qt::AlignTop;
    if (s && !n) a |= Qt::AlignBottom;
    if (!n && !s) a |= Qt::AlignVCenter;
    return a;
}

void VantorelFrame::configure_fluor_display(bool fluor_mode) {
    // The cast goes sideways from the widget base to the VantorelFrame base; it gives null for
    // plain frames and deleted children, which are skipped.
    for (const auto& child : std::vector(frames))
        if (auto* f = dynamic_cast<VantorelFrame*>(child.data()))
            f->configure_fluor_display(fluor_mode);
    for (const FluorItem& item : std::vector(fluor_mode_items_list)) {
        QWidget* w = item.widget;
        if (!w) continue;
        QWidget* parent = w->parentWidget();
        auto* grid = parent ? qobject_cast<QGridLayout*>(parent->layout()) : nullptr;
        if (fluor_mode) {
            if (grid) {
                // Taken out first, so that switching the mode on twice leaves one grid item per
                // widget, not two.
                if (grid->indexOf(w) >= 0) grid->removeWidget(w);
                grid->addWidget(w, item.row, item.column, item.row_span, item.column_span,
                                sticky_alignment(item.sticky));
            }
            w->show();
        } else {
            // Leaving the layout does not hide a widget, so hide() is still needed.
            if (grid) grid->removeWidget(w);
            w->hide();
        }
    }
}

}  // namespace vantorel::view
