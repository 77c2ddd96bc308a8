#include "derazid/controller/back_end/back_end_controller.h"

#include "derazid/gui/data_view_window.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <algorithm>

namespace derazid {

namespace console = vantorel::console;

namespace {

constexpr int kPollMs = 100;

// The name Python gives the type of a received item.
std::string python_type(const vantorel::PipeEnd::Message& m) {
    if (m.is_string()) return "<class 'str'>";
    if (m.is_boolean()) return "<class 'bool'>";
    if (m.is_number_integer()) return "<class 'int'>";
    if (m.is_number()) return "<class 'float'>";
    if (m.is_object()) return "<class 'dict'>";
    if (m.is_array()) return "<class 'list'>";
    return "<class 'NoneType'>";
}

}  // namespace

BackEndController::BackEndController(DataViewWindow& controller_, QWidget* root_,
                                     BackEndView& view_, vantorel::TaskQueue& stats_gen_queue_)
    : controller(controller_), root(root_), view(view_), stats_gen_queue(stats_gen_queue_) {}

void BackEndController::_check_directory_for_processing() {
    if (controller._closing()) return;
    ++directory_ticks;
    controller._schedule(DataViewWindow::kCheckDirectoryTimer, kPollMs,
                         [this] { _check_directory_for_processing(); });
}

void BackEndController::_update_active_stats_list() {
    if (controller._closing()) return;
    ++active_stats_ticks;
    controller._schedule(DataViewWindow::kUpdateActiveStatsTimer, kPollMs,
                         [this] { _update_active_stats_list(); });
}

void BackEndController::_check_db() {
    if (controller._closing()) return;
    ++db_ticks;
    controller._schedule(DataViewWindow::kCheckDbTimer, kPollMs, [this] { _check_db(); });
}

void BackEndController::check_derazid_conn() {
    if (controller._closing()) return;
    vantorel::PipeEnd* conn = controller.derazid_conn();
    // After "shut_down" the poller stops for good.
    if (!conn) return;
    ++conn_ticks;
    conn->poll();
    if (auto item = conn->recv()) {
        if (!item->is_null()) parse_conn_item(*item);
    } else if (conn->eof()) {
        console::aa("The pipe to Acquire has closed.");
        shut_down();
    }
    if (controller.derazid_conn())
        controller._schedule(DataViewWindow::kCheckConnTimer, kPollMs,
                             [this] { check_derazid_conn(); });
}

void BackEndController::parse_conn_item(const vantorel::PipeEnd::Message& item) {
    if (!item.is_array()) {
        console::aa_error(
            fmt::format("parse_conn_item() expected tuple, got {}", python_type(item)));
        return;
    }
    if (!vantorel::is_pair(item)) {
        send_message_to_acquire_via_pipe(
            fmt::format("AA: Could not parse the tuple: {}", vantorel::describe(item)));
        return;
    }
    const std::string key = item[0].get<std::string>();
    if (key == "shut_down") {
        send_message_to_acquire_via_pipe("AA: Received shut_down");
        shut_down();
        return;
    }
    send_message_to_acquire_via_pipe(
        fmt::format("AA: Could not handle the instruction key: {}", key));
}

void BackEndController::send_message_to_acquire_via_pipe(const std::string& str_msg) {
    console::print(str_msg);
    if (vantorel::PipeEnd* conn = controller.derazid_conn()) {
        conn->send_line(str_msg);
        conn->flush();
    }
}

void BackEndController::shut_down() {
    controller.close_derazid_conn();
    controller.cleanClose(false);
}

void BackEndController::add_to_exception_list(const std::string& raw_path) {
    std::lock_guard lock(raw_file_lock_);
    if (std::find(_exception_list.begin(), _exception_list.end(), raw_path) ==
        _exception_list.end())
        _exception_list.push_back(raw_path);
}

}  // namespace derazid
