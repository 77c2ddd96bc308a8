// The controller of the live analysis back end, for now the part the window
// and the acquisition program rely on: its four pollers, which re-arm every
// 100 ms while the window runs, and the pipe to the acquisition program.
//
// Pipe: one item per tick of check_derazid_conn. ("shut_down", nothing)
// replies "AA: Received shut_down", closes and forgets the engine end and
// closes the window without asking; so does the end of the pipe (the
// acquisition program has gone). Any other key replies "AA: Could not handle
// the instruction key: {key}"; a list that is not a pair replies "AA: Could
// not parse the tuple: {item}"; an item that is no list is only a console
// line; an item that is nothing is dropped. Replies also go to the console.
//
// The folder scan, the live statistics and the live plots come with the back
// end itself.
#pragma once

#include "derazid/controller/analysis_host.h"
#include "vantorel/data.h"
#include "vantorel/pipe_end.h"
#include "vantorel/task_queue.h"

#include <QPointer>
#include <QWidget>

#include <mutex>
#include <string>
#include <vector>

namespace derazid {

class DataViewWindow;
class BackEndView;

class BackEndController : public BackEndHost {
  public:
    BackEndController(DataViewWindow& controller, QWidget* root, BackEndView& view,
                      vantorel::TaskQueue& stats_gen_queue);

    DataViewWindow& controller;
    QPointer<QWidget> root;
    BackEndView& view;
    vantorel::TaskQueue& stats_gen_queue;
    // Set by the window once its plot controller exists (none yet).
    void* plot_controller = nullptr;

    // The live set and its newest member (filled by the live statistics).
    vantorel::VantorelDataList active_stats_list;
    vantorel::DataPtr active_stats_single;

    // The pollers: each returns at once while the window is closing and
    // re-arms itself after 100 ms.
    void _check_directory_for_processing();
    void _update_active_stats_list();
    void _check_db();
    void check_derazid_conn();
    // One item from the pipe.
    void parse_conn_item(const vantorel::PipeEnd::Message& item);
    // One text line to the acquisition program (and the console).
    void send_message_to_acquire_via_pipe(const std::string& str_msg);

    // BackEndHost
    void add_to_exception_list(const std::string& raw_path) override;
    std::recursive_mutex& raw_file_lock() override { return raw_file_lock_; }
    const std::vector<std::string>& exception_list() const { return _exception_list; }

    // Ticks of each poller so far (tests).
    int directory_ticks = 0, active_stats_ticks = 0, db_ticks = 0, conn_ticks = 0;

  private:
    void shut_down();

    std::recursive_mutex raw_file_lock_;
    std::vector<std::string> _exception_list;
};

}  // namespace derazid
