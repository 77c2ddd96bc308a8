/*
 * Supplies the default page behaviour: the configure calls are passed on to child pages, while
 * having no file is handled on the page itself and is not passed on.
 */
#include "derazid/view/derazid_frame.h"

#include <vector>

namespace derazid {

namespace {

template <class F>
void for_each_child(const std::vector<QPointer<QWidget>>& frames, F&& fn) {
    // Loops over a copy, so a child may change the frame list while it is being configured.
    for (const auto& child : std::vector(frames)) {
        // The cast gives null for a child already deleted as well as for a widget that is no
        // DerazidFrame.
        auto* page = dynamic_cast<DerazidFrame*>(child.data());
        if (!page) continue;
        try {
            fn(*page);
        } catch (...) {
            // A child that cannot take the configuration keeps its state.
        }
    }
}

}  // namespace

void DerazidFrame::update_with_data(const vantorel::DataPtr&, const vantorel::VantorelDataList&) {}

void DerazidFrame::get_data(const vantorel::DataPtr&) {}

void DerazidFrame::configure_for_raw_file(bool stats_processing_active) {
    for_each_child(frames,
                   [&](DerazidFrame& f) { f.configure_for_raw_file(stats_processing_active); });
}

void DerazidFrame::configure_for_stats_file(const std::string& file_type,
                                            bool stats_processing_active) {
    for_each_child(frames, [&](DerazidFrame& f) {
        f.configure_for_stats_file(file_type, stats_processing_active);
    });
}

void DerazidFrame::set_for_no_file(bool) {
    clear_data(false);
    disable_buttons_and_entries_ts({}, false);
}

}  // namespace derazid
