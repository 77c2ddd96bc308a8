// The plot controller's live scatter panels (called by the back end).
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"

namespace derazid {

// The icon in args is overwritten whatever the caller put there; args is a copy, so the caller's
// own struct keeps its value.
live_scatter::LiveResult PlotController::rt_plot_scatter(live_scatter::LiveArgs args) {
    args.corner_icon = controller.corner_icon();
    return live_scatter::rt_plot_scatter(args);
}

live_scatter::LiveResult PlotController::rt_plot_flx_fly_scatter(live_scatter::LiveArgs args) {
    // An empty list stands for the loaded data sets; a list with entries is used as given.
    if (args.data_list.empty())
        args.data_list.assign(controller.loaded_data_list().begin(),
                              controller.loaded_data_list().end());
    args.corner_icon = controller.corner_icon();
    return live_scatter::rt_plot_flx_fly_scatter(args);
}

}  // namespace derazid
