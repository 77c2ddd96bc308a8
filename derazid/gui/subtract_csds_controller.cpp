/*
 * Connects the popup for subtracting one record's data from another's to the main window. The
 * popup controller collects the two records and hands them to one of two callbacks, which either
 * open the export dialog or have the window plot the difference.
 */
#include "derazid/gui/subtract_csds_controller.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/gui/export_dialog_controllers.h"

namespace derazid {

SubtractCsdsController::SubtractCsdsController(DataViewWindow& controller_, View* view_,
                                               vantorel::TaskQueue& task_queue_,
                                               vantorel::TaskQueue& data_queue_, bool)
    : controller(controller_), view(view_), task_queue(task_queue_), data_queue(data_queue_) {
    // The callbacks capture this, so the popup controller must not outlive this object; holding it
    // in a member sees to that.
    subtract_csds_popup_controller = std::make_unique<SubtractCsdsPopupController>(
        controller, controller.root(), kSubtractCsdsTitle,
        [this](const vantorel::DataPtr& a, const vantorel::DataPtr& b) {
            export_subtracted_csd(a, b);
        },
        [this](const vantorel::DataPtr& a, const vantorel::DataPtr& b) {
            view_subtracted_csds(a, b);
        });
}

void SubtractCsdsController::open_popup(const std::vector<vantorel::DataPtr>& loaded_data_list) {
    subtract_csds_popup_controller->open_popup();
    // Fills the popup after it has been opened, at each opening, so it offers the records loaded
    // at that time.
    subtract_csds_popup_controller->populate_with_records(loaded_data_list);
}

void SubtractCsdsController::export_subtracted_csd(const vantorel::DataPtr&,
                                                   const vantorel::DataPtr&) {
    // Without an export controller the request is dropped silently.
    if (ExportPopupController* e = controller.export_popup_controller())
        e->open_popup_subtracted(true);
}

void SubtractCsdsController::view_subtracted_csds(const vantorel::DataPtr& datad_1,
                                                  const vantorel::DataPtr& datad_2) {
    controller.plot_subtracted_csd(datad_1, datad_2);
}

}  // namespace derazid
