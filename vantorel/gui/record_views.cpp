/*
 * Keeps one view per live record in a map keyed by address, with a weak_ptr beside it to tell
 * whether the address still means the same record. of() sweeps out dead entries before it inserts,
 * while the lookups and size() only skip them.
 */
#include "vantorel/gui/record_views.h"

#include "vantorel/gui/range_stat_labels.h"

namespace vantorel::gui {

RecordView& RecordViews::of(const DataPtr& record) {
    drop_expired();
    Entry& e = views_[record.get()];
    // A default weak_ptr counts as expired, so this branch fills an entry that operator[] has just
    // inserted.
    if (e.record.expired()) {
        e.record = record;
        e.view = RecordView{};
    }
    return e.view;
}

const RecordView* RecordViews::find(const VantorelData& record) const {
    const auto it = views_.find(&record);
    return it == views_.end() || it->second.record.expired() ? nullptr : &it->second.view;
}

RecordView* RecordViews::find(const VantorelData& record) {
    const auto it = views_.find(&record);
    return it == views_.end() || it->second.record.expired() ? nullptr : &it->second.view;
}

void RecordViews::forget(const VantorelData& record) {
    views_.erase(&record);
}

std::size_t RecordViews::size() const {
    std::size_t n = 0;
    for (const auto& [key, e] : views_)
        if (!e.record.expired()) ++n;
    return n;
}

void RecordViews::drop_expired() {
    for (auto it = views_.begin(); it != views_.end();)
        it = it->second.record.expired() ? views_.erase(it) : std::next(it);
}

RecordViews& record_views() {
    static RecordViews table;
    return table;
}

}  // namespace vantorel::gui
