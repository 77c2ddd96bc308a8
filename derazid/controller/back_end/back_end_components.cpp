// The live set seen as components: the component CSD of the live set, with a
// right-click removal of one statistics file from it (declared in
// back_end_controller.h).
#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace derazid {

namespace console = vantorel::console;
namespace keys = vantorel::keys;
using vantorel::DataPtr;

namespace {

bool named(const DataPtr& record, const std::string& fname) {
    if (!record) return false;
    const vantorel::DataValue* v = record->find(keys::statsfname);
    return v && std::holds_alternative<std::string>(*v) && std::get<std::string>(*v) == fname;
}

}  // namespace

bool BackEndController::remove_file_from_active_stats_list(const std::string& fname) {
    console::print(fmt::format("active_stats_list has {} members", active_stats_list.size()));
    const auto it = std::find_if(active_stats_list.begin(), active_stats_list.end(),
                                 [&](const DataPtr& d) { return named(d, fname); });
    const bool found = it != active_stats_list.end();
    if (found) {
        const bool was_newest = std::next(it) == active_stats_list.end();
        active_stats_list.erase(it);
        // The newest member is always the last one. Its id stays among those
        // loaded, so the live-set tick never brings the file back.
        if (was_newest)
            active_stats_single = active_stats_list.empty() ? nullptr : active_stats_list.back();
        console::print(fmt::format("{} removed from active stats list", fname));
    } else {
        console::print(fmt::format("***{:s} not found.", fname));
    }
    console::print(fmt::format("active_stats_list has {} members", active_stats_list.size()));
    return found;
}

void BackEndController::component_view_button_callback() {
    PlotController* pc = controller.plot_controller();
    if (!pc || !active_stats_single || active_stats_list.empty()) return;
    CsdPlotOptions o;
    o.plot_mode = 1;
    o.context_actions = true;
    o.context_callback = [this](int x, int y, const QString& label, const std::string& fname) {
        controller.csd_context_menu_update_and_show(x, y, label, fname);
    };
    pc->plot_csd(active_stats_single,
                 std::vector<DataPtr>(active_stats_list.begin(), active_stats_list.end()), o);
}

}  // namespace derazid
