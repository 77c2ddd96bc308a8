// The CSD subtraction of the analysis window: the "Subtract CSDs" window and
// what its buttons do. "View CSD" draws A - B through the window's
// plot_subtracted_csd; "To Excel" opens the window's export dialog in
// subtracted mode, whose own Export reads A and B back from the subtraction
// window when it writes.
//
// Built before the window's view exists: `view` stays empty and is never
// used, as are the two queues; the back-end flag changes nothing.
#pragma once

#include "derazid/gui/subtract_csds_popup_controller.h"
#include "vantorel/task_queue.h"

#include <memory>
#include <vector>

namespace derazid {

class View;

class SubtractCsdsController {
  public:
    SubtractCsdsController(DataViewWindow& controller, View* view, vantorel::TaskQueue& task_queue,
                           vantorel::TaskQueue& data_queue, bool backend = false);

    DataViewWindow& controller;
    View* view;
    vantorel::TaskQueue& task_queue;
    vantorel::TaskQueue& data_queue;
    std::unique_ptr<SubtractCsdsPopupController> subtract_csds_popup_controller;

    // Opens the window (or brings it forward) and offers the records.
    void open_popup(const std::vector<vantorel::DataPtr>& loaded_data_list);
    // Opens the export dialog in subtracted mode; the records are read again
    // when it writes.
    void export_subtracted_csd(const vantorel::DataPtr& data_1, const vantorel::DataPtr& data_2);
    void view_subtracted_csds(const vantorel::DataPtr& datad_1, const vantorel::DataPtr& datad_2);
};

}  // namespace derazid
