// The update service without a window: a manual check, then optionally the
// calibration or the suite download, with every popup step printed.
//
//   vt_update --check                   check and print what is offered
//   vt_update --get-cal                 check, then download the offered table
//   vt_update --get-suite [--no-start]  check, then download and check the
//                                       suite's installer; start it unless
//                                       --no-start
//
// Settings come from the site settings file. Every question is answered with
// its default. The last line is one JSON object: the outcome, the progress
// posts and the longest time the main (GUI) thread spent in one step.
// Exit status: 0 done (or nothing offered), 1 failed, 2 wrong use.
#include "vantorel/controller/update_check_controller.h"
#include "vantorel/mold_id.h"
#include "vantorel/site_settings.h"
#include "vantorel/util/console.h"
#include "vantorel/vt_thread.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;

// Answers every box with its default and cancels every chooser.
class UnattendedPrompts : public Prompts {
  public:
    // The title and message go to the console, so the log shows which questions came up; the icon
    // and button set are dropped. The caller's default answer alone decides how the flow goes on.
    BoxAnswer ask(BoxIcon, BoxButtons, const std::string& title, const std::string& message,
                  BoxAnswer default_answer) override {
        console::print(fmt::format("[{}] {}", title, message));
        return default_answer;
    }
    std::string ask_open_filename(const FileDialogOptions&) override { return {}; }
    std::vector<std::string> ask_open_filenames(const FileDialogOptions&) override { return {}; }
    std::string ask_save_filename(const FileDialogOptions&) override { return {}; }
    std::string ask_directory(const FileDialogOptions&) override { return {}; }
};

// The popup as console lines.
class ConsoleView : public UpdateCheckView {
  public:
    explicit ConsoleView(std::string page_url) : page_url_(std::move(page_url)) {}
    void show_popup() override {}
    // The offer text needs both the flag and the info, and info is dereferenced only after it has
    // been tested. In every other case the frame shows the up-to-date text built from v. The text
    // goes through update_vt_tools_status_message, so the stored message and the printed line stay
    // equal.
    void update_vt_tools_frame_with_data(bool available, const std::optional<ReleaseVersion>& v,
                                         const std::optional<UpdateInfo>& info) override {
        update_vt_tools_status_message(available && info
                                           ? update_texts::vt_tools_available(info->version)
                                           : update_texts::vt_tools_up_to_date(v));
    }
    void update_vt_tools_status_message(const std::string& text) override {
        vt_message = text;
        console::print(fmt::format("[{}] {}", update_texts::kVtToolsFrame, text));
    }
    void update_mold_cal_frame_with_data(bool available, const std::optional<ReleaseVersion>& v,
                                         const std::optional<UpdateInfo>& info) override {
        update_mold_cal_status_message(available && info
                                           ? update_texts::mold_cal_available(info->version)
                                           : update_texts::mold_cal_up_to_date(v));
    }
    void update_mold_cal_status_message(const std::string& text) override {
        mold_message = text;
        console::print(fmt::format("[{}] {}", update_texts::kMoldCalFrame, text));
    }
    void configure_for_downloading_vt_tools() override {}
    void configure_for_downloading_mold_cal() override {}
    void configure_for_checking_for_updates() override {}
    // The mold version comes first and the VT tools version second. Both frames get the failure
    // text, each with its own version and the page URL.
    void configure_for_download_failure(const std::optional<ReleaseVersion>& m,
                                        const std::optional<ReleaseVersion>& v) override {
        update_mold_cal_status_message(update_texts::check_failed(m, page_url_));
        update_vt_tools_status_message(update_texts::check_failed(v, page_url_));
    }
    void enable_all_buttons() override {}
    void disable_all_buttons() override {}
    void set_mold_cal_progress(double) override {}
    void set_vt_tools_progress(double) override {}

    std::string mold_message, vt_message;

  private:
    std::string page_url_;
};

// Stands in for the application around the controller. It owns the queue and the prompts, and
// records what the controller asks for in plain fields that main reads afterwards to decide the
// outcome.
class ConsoleHost : public UpdateCheckHost {
  public:
    TaskQueue& task_queue() override { return queue; }
    Prompts& prompts() override { return prompts_; }
    // Only notes the request. The process goes on, main's wait loop sees the flag, and the summary
    // is still printed.
    void cleanClose(bool) override { closed = true; }
    // The caller gets ownership of the view; the pointer kept here does not own it and is valid
    // only while the popup lives.
    std::unique_ptr<UpdateCheckView> make_update_check_popup(UpdateCheckController& c) override {
        auto v = std::make_unique<ConsoleView>(c.settings().page_url);
        view = v.get();
        return v;
    }
    // The counter goes up whether or not the table loaded. A count of 1 therefore shows only that
    // one reload was asked for, and main compares the version as well.
    void load_mold_cal_table_from_file() override {
        const MoldCalTable table = mold_id::loadCalTable();
        reloaded_version = table.table_load_successful ? table.version : std::string();
        ++reloads;
    }
    // The path is recorded before the branch, so the summary can name the installer with and
    // without --no-start. With no_start set, the controller is told that the start succeeded and
    // carries on as after a real one; otherwise the base class does the starting.
    update_installer::StartResult start_installer(const std::string& installer) override {
        started = installer;
        if (no_start) {
            console::print(fmt::format("Installer verified, not started: {}", installer));
            return {true, {}};
        }
        return UpdateCheckHost::start_installer(installer);
    }

    TaskQueue queue;
    ConsoleView* view = nullptr;
    bool closed = false;
    bool no_start = false;
    int reloads = 0;
    std::string reloaded_version;
    std::string started;

  private:
    UnattendedPrompts prompts_;
};

// The main thread plays the GUI thread: it drains the queue every 5 ms and
// notes the longest single drain.
struct Loop {
    ConsoleHost& host;
    Clock::duration longest{};
    // Drains first and tests afterwards, so work already posted is run before the condition is
    // looked at. Only the drain is timed, not the sleep. There is no time limit: done must become
    // true at some point.
    void until(const std::function<bool()>& done) {
        while (true) {
            const auto t0 = Clock::now();
            host.queue.drain();
            longest = std::max(longest, Clock::now() - t0);
            // A drained task can make done true while another is still queued. Asking for an empty
            // queue as well gives that task one more round before the caller reads any results.
            if (done() && host.queue.empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Times a direct call into the controller, which a window would make from a button handler,
    // and feeds the same maximum as the drains.
    template <class F>
    void step(F&& f) {
        const auto t0 = Clock::now();
        f();
        longest = std::max(longest, Clock::now() - t0);
    }
};

int usage() {
    std::cerr << "usage: vt_update --check | --get-cal | --get-suite [--no-start]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode;
    bool no_start = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check" || a == "--get-cal" || a == "--get-suite") {
            // A second mode is refused even when it repeats the first, so "--check --check" ends
            // with status 2.
            if (!mode.empty()) return usage();
            // Drops the two dashes: "--get-cal" becomes "get-cal", the form compared below and
            // written to the summary.
            mode = a.substr(2);
        } else if (a == "--no-start") {
            no_start = true;
        } else {
            return usage();
        }
    }
    // Tested after the loop because the arguments may come in either order: "--no-start
    // --get-suite" is accepted, while "--check --no-start" is wrong use.
    if (mode.empty() || (no_start && mode != "get-suite")) return usage();

    const auto t_start = Clock::now();
    ConsoleHost host;
    host.no_start = no_start;
    Loop loop{host};
    // The ordered variant keeps the keys in the order they are assigned.
    nlohmann::ordered_json summary;
    summary["mode"] = mode;
    bool ok = false;
    {
        // The controller lives in an inner scope, so it is destroyed before the threads are shut
        // down and while the host it was given still exists.
        UpdateCheckController controller(host,
                                         UpdateSettings::from_site_settings(SiteSettings::load()));
        // The check has to be started before the wait, since until() returns after one drain when
        // nothing is running and the queue is empty.
        loop.step([&] { controller.start_manual_update_check(); });
        loop.until([&] { return !controller.check_running(); });

        const bool checked = !controller.last_check_error();
        // These fields are filled in even after a failed check, so the summary has them for each
        // mode and outcome.
        summary["installed"] = version_text(controller.current_vt_tools_version());
        summary["mold_cal"] = version_text(controller.current_mold_cal_version());
        summary["vt_tools_update_available"] = controller.vt_tools_update_available();
        summary["mold_cal_update_available"] = controller.mold_cal_update_available();

        if (!checked) {
            ok = false;
        } else if (mode == "check") {
            ok = true;
        } else if (mode == "get-cal") {
            if (!controller.mold_cal_update_available()) {
                console::print("No calibration update is offered.");
                ok = true;
            } else {
                // A copy, so the callback works on an offer that stays the same whatever the
                // controller does with its own during the download.
                const UpdateInfo info = *controller.available_mold_cal_info();
                loop.step([&] { controller.get_mold_cal_update_callback(info); });
                // Waits for a check as well as the download, so the version below is not read
                // while either is still running.
                loop.until(
                    [&] { return !controller.download_running() && !controller.check_running(); });
                const auto now = controller.get_current_mold_cal_version();
                // Success takes exactly one reload and an installed version equal to the offered
                // one. The optional is tested before it is dereferenced, so an unknown version
                // counts as failure.
                ok = host.reloads == 1 && now && *now == info.version;
            }
        } else {
            if (!controller.vt_tools_update_available()) {
                console::print("No software update is offered.");
                ok = true;
            } else {
                const UpdateInfo info = *controller.available_vt_tools_info();
                loop.step([&] { controller.get_vt_tools_update_callback(info); });
                // Ends on either event, because the close request may come while the download
                // still counts as running. A download that ends without a close request leaves ok
                // false and gives status 1.
                loop.until([&] { return !controller.download_running() || host.closed; });
                ok = host.closed;
                summary["installer"] = host.started;
            }
        }
        // Has to be read here, before the scope ends the controller.
        summary["progress_posts"] = controller.progress_posts();
    }
    VantorelThread::shutdown_all(std::chrono::seconds(2));
    summary["ok"] = ok;
    summary["seconds"] = std::chrono::duration<double>(Clock::now() - t_start).count();
    // Converted to fractional milliseconds only for output: a longest step of 2500 microseconds is
    // written as 2.5.
    summary["max_gui_step_ms"] = std::chrono::duration<double, std::milli>(loop.longest).count();
    console::print(summary.dump());
    return ok ? 0 : 1;
}
