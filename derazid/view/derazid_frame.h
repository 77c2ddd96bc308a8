// The page contract of the analysis windows: every page of the main view and
// of the live engine's window is a Qt frame that is also a DerazidFrame.
//
// The main view calls, page by page, on every change of the active record:
// set_for_no_file when there is none (or, on pages that show no preview, when
// it is not in the loaded list); otherwise configure_for_raw_file or
// configure_for_stats_file for its datatype, then clear_data at once, then
// update_with_data. Pages that need the controllers' objects set themselves
// up in controller_dependent_ui_init, called once after every controller
// exists.
#pragma once

#include "vantorel/data.h"
#include "vantorel/view/vantorel_frame.h"

#include <string>

namespace derazid {

class DerazidFrame : public vantorel::view::VantorelFrame {
  public:
    using VantorelFrame::VantorelFrame;

    // Pages fill their labels and entries from the active record and the
    // loaded list; the default does nothing.
    virtual void update_with_data(const vantorel::DataPtr& active_data,
                                  const vantorel::VantorelDataList& loaded_data_list);
    virtual void get_data(const vantorel::DataPtr& data);
    // Fan-out to the child frames that are DerazidFrames, in order; a child
    // that fails is passed over.
    virtual void configure_for_raw_file(bool stats_processing_active = false);
    // `file_type` "stats" or "comb".
    virtual void configure_for_stats_file(const std::string& file_type,
                                          bool stats_processing_active = false);
    // clear_data at once, then every button and entry disabled at once.
    virtual void set_for_no_file(bool stats_processing_active = false);
    virtual void controller_dependent_ui_init() {}
};

}  // namespace derazid
