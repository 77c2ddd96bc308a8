// The update service: compares the installed suite version and the local mold
// calibration table's version with those offered on the downloads page, shows
// the result in the update popup, and on the user's confirmation downloads a
// new calibration table (which the running program then reloads) or the
// suite's installer archive (whose installer is checked, started, and the
// program closed).
//
// Threads. The page is fetched on a check thread ("updateCheckThread", one per
// check), files on a download thread ("moldCalDownloadThread" or
// "doDivazDownloadThread"); the network is never used on the GUI thread. The
// workers touch no widget and no field of the controller: every result goes
// by value, as a closure, through the host's task queue, and only the GUI
// thread (which drains the queue) writes the fields and calls the popup. One
// check runs at a time.
//
// Downloads go to a new temporary file beside the target and replace the
// target in one rename, so the target is either untouched or wholly replaced.
// A calibration table replaces the local one only when it loads as a table,
// carries the offered version and accepts this program. An installer starts
// only when the InstallerVerifier accepts it.
#pragma once

#include "vantorel/controller/installer_verifier.h"
#include "vantorel/controller/update_installer.h"
#include "vantorel/prompts.h"
#include "vantorel/release_version.h"
#include "vantorel/task_queue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

namespace vantorel {

class SiteSettings;
class VantorelThread;
class UpdateCheckController;
namespace update_transfer {
class TransferWaker;
}

// One entry of the downloads page.
struct UpdateInfo {
    ReleaseVersion version;
    std::string file_url;
    std::string file_text;  // the link's text (kept, shown nowhere)
};

// The popup as the controller sees it (the GUI library's UpdateCheckPopup, a
// console stand-in without a window, or a test double). GUI thread only.
class UpdateCheckView {
  public:
    virtual ~UpdateCheckView() = default;

    // Made visible, modal for the whole program, focused.
    virtual void show_popup() = 0;
    // Each frame: its button becomes "Update Now" (running the controller's
    // update callback with `info`), message and button state as the texts
    // below say.
    virtual void update_vt_tools_frame_with_data(bool available,
                                                 const std::optional<ReleaseVersion>& installed,
                                                 const std::optional<UpdateInfo>& info) = 0;
    virtual void update_vt_tools_status_message(const std::string& text) = 0;
    virtual void update_mold_cal_frame_with_data(bool available,
                                                 const std::optional<ReleaseVersion>& local,
                                                 const std::optional<UpdateInfo>& info) = 0;
    virtual void update_mold_cal_status_message(const std::string& text) = 0;
    // The frame's button reads "Cancel" (the controller's cancel_download) and
    // stays enabled; the other update button is disabled.
    virtual void configure_for_downloading_vt_tools() = 0;
    virtual void configure_for_downloading_mold_cal() = 0;
    // Both frames "Checking for updates...", both update buttons disabled.
    virtual void configure_for_checking_for_updates() = 0;
    // Both frames show the failure text with their current version; both
    // update buttons disabled.
    virtual void configure_for_download_failure(const std::optional<ReleaseVersion>& mold_cal,
                                                const std::optional<ReleaseVersion>& vt_tools) = 0;
    // The two update buttons only.
    virtual void enable_all_buttons() = 0;
    virtual void disable_all_buttons() = 0;
    // The progress bars, 0 to 1.
    virtual void set_mold_cal_progress(double fraction) = 0;
    virtual void set_vt_tools_progress(double fraction) = 0;
};

// The texts of the popup, shared by every view.
namespace update_texts {
inline constexpr std::string_view kWindowTitle = "Software & Calibration Updates";
inline constexpr std::string_view kMoldCalFrame = "Mold Calibration File";
inline constexpr std::string_view kVtToolsFrame = "DO Divaz Software";
inline constexpr std::string_view kNotChecked = "Haven't checked for updates yet.";
inline constexpr std::string_view kChecking = "Checking for updates...";
inline constexpr std::string_view kUpdateNow = "Update Now";
inline constexpr std::string_view kCancel = "Cancel";
inline constexpr std::string_view kClose = "Close";
inline constexpr std::string_view kRefresh = "Refresh";
inline constexpr std::string_view kDownloadCancelled = "Download cancelled.";
inline constexpr std::string_view kInstallerNotVerified =
    "Installer could not be verified; nothing was installed.";
inline constexpr std::string_view kInstallerNotStarted =
    "Installer could not be started; nothing was installed.";
std::string vt_tools_up_to_date(const std::optional<ReleaseVersion>& installed);
std::string vt_tools_available(const ReleaseVersion& offered);
std::string mold_cal_up_to_date(const std::optional<ReleaseVersion>& local);
std::string mold_cal_available(const ReleaseVersion& offered);
// The failure text of a frame, with its current version and the page address.
std::string check_failed(const std::optional<ReleaseVersion>& current, const std::string& page_url);
}  // namespace update_texts

// What the service asks of the program it runs in. GUI thread only, except
// task_queue(), which any thread may reach through the controller.
class UpdateCheckHost {
  public:
    virtual ~UpdateCheckHost() = default;
    // Drained on the GUI thread, in posting order.
    virtual TaskQueue& task_queue() = 0;
    virtual Prompts& prompts() = 0;
    // Closes the program (verbose: asks first).
    virtual void cleanClose(bool verbose) = 0;
    // A new, hidden popup for this controller.
    virtual std::unique_ptr<UpdateCheckView> make_update_check_popup(
        UpdateCheckController& controller) = 0;
    // Hosts that keep the mold calibration table in memory reload it; a host
    // with a live back end tells it to reload too. Both do nothing by default.
    virtual void load_mold_cal_table_from_file() {}
    virtual void tell_aa_engine_to_reload_mold_cal() {}
    // Starts the checked installer (detached, no arguments).
    virtual update_installer::StartResult start_installer(const std::string& installer) {
        return update_installer::start_detached(installer);
    }
};

// Where the service looks and how long it waits.
struct UpdateSettings {
    std::string page_url;
    std::string ca_file;  // empty: the system's certificate store
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds stall_timeout{30000};
    std::string publisher_key_file;
    // The installation's version record, the local calibration table and the
    // installer folder.
    std::string version_file;
    std::string mold_cal_file;
    std::string installer_dir;
    // How long cancel_download and the controller's end wait for a worker.
    std::chrono::milliseconds join_timeout{2000};

    // From the site settings and RefFiles.
    static UpdateSettings from_site_settings(const SiteSettings& settings);
};

// The result of one check, computed on the check thread.
struct UpdateCheckResult {
    std::optional<ReleaseVersion> current_vt_tools_version;
    std::optional<ReleaseVersion> current_mold_cal_version;
    std::optional<UpdateInfo> available_vt_tools_info;
    std::optional<UpdateInfo> available_mold_cal_info;
    bool vt_tools_update_available = false;
    bool mold_cal_update_available = false;
    std::optional<std::string> error;
};

// A page that holds no readable document, or a version text that is not a
// version.
class UpdatePageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class UpdateCheckController {
  public:
    enum class Bar { mold_cal, vt_tools };

    // The verifier defaults to the publisher signature with the settings' key.
    UpdateCheckController(UpdateCheckHost& host, UpdateSettings settings,
                          std::shared_ptr<const InstallerVerifier> verifier = nullptr);
    // Stops the workers and waits for them (bounded); whatever they post
    // later is dropped.
    ~UpdateCheckController();
    UpdateCheckController(const UpdateCheckController&) = delete;
    UpdateCheckController& operator=(const UpdateCheckController&) = delete;

    // ---- Versions (any thread) ---------------------------------------------
    // The "version" of the version record, parsed; nothing when unreadable.
    std::optional<ReleaseVersion> get_current_vt_tools_version() const;
    // Major number 9 marks a beta build.
    bool current_vt_tools_is_beta() const;
    // The local table's "version" row (the first row whose first cell is
    // "version"), parsed; nothing for any failure.
    std::optional<ReleaseVersion> get_current_mold_cal_version() const;

    // ---- The page (any thread) ---------------------------------------------
    using AvailableInfo =
        std::tuple<std::optional<UpdateInfo>, std::optional<UpdateInfo>, std::optional<UpdateInfo>>;
    // ("prod", "beta", "cal"), or the error text. Fetches the page; polls
    // `should_stop` (default: the calling VantorelThread's stop request).
    std::variant<AvailableInfo, std::string> get_all_available_update_info(
        const std::function<bool()>& should_stop = {},
        update_transfer::TransferWaker* waker = nullptr) const;
    // One entry ("prod", "beta" or "cal") of a page; nothing when the page
    // lacks it. Throws UpdatePageError for a page without a readable document
    // or an entry whose version text is not a version.
    static std::optional<UpdateInfo> parse_html_for_update_info(std::string_view page,
                                                                std::string_view entry = "prod");
    // Both versions, the page, the flags. Any thread.
    UpdateCheckResult check_for_updates_and_get_info(
        const std::function<bool()>& should_stop = {},
        update_transfer::TransferWaker* waker = nullptr) const;

    static bool mold_cal_lags(const std::optional<ReleaseVersion>& local,
                              const std::optional<UpdateInfo>& offered);
    static bool vt_tools_lags(const std::optional<ReleaseVersion>& installed,
                              const std::optional<UpdateInfo>& offered);
    // The same for the fields (GUI thread).
    bool current_mold_cal_lags_available() const;
    bool current_vt_tools_lags_available() const;

    // ---- Checks (GUI thread) -----------------------------------------------
    // Each builds a new hidden popup and starts a check; a silent check shows
    // the popup only when an update exists, a manual one at once. While a
    // check runs, a manual start or Refresh only shows the popup.
    void start_silent_update_check();
    void start_manual_update_check();
    void refresh_button_callback();
    void update_popup_with_latest_info();

    // ---- Downloads (GUI thread) --------------------------------------------
    // Confirmation, then the download.
    void get_vt_tools_update_callback(const UpdateInfo& info);
    void get_mold_cal_update_callback(const UpdateInfo& info);
    void run_vt_tools_update_download(const UpdateInfo& info);
    void run_mold_cal_update_download(const UpdateInfo& info);
    // Stops the running download and waits for it (at most join_timeout; a
    // worker still running then has its results dropped); the frames show the
    // last check's result again.
    void cancel_download();
    void vt_tools_download_cancel_callback();
    void mold_cal_download_cancel_callback();
    void download_update_callback(Bar bar, double fraction);

    // ---- The popup (GUI thread) --------------------------------------------
    // Destroys the popup. A host may put its own operation in its place
    // before the first check; the popup's Close and close box call it.
    void destroy_popup();
    void set_destroy_popup(std::function<void()> replacement);
    // The default operation (what a replacement may still call).
    void default_destroy_popup();
    UpdateCheckView* popup() const { return popup_.get(); }

    // Stops the workers and waits for them, at most `timeout` in all; true
    // when none is left. Their later posts are dropped.
    bool shutdown(std::chrono::milliseconds timeout);

    // ---- State (GUI thread) ------------------------------------------------
    const UpdateSettings& settings() const { return settings_; }
    bool check_running() const { return check_pending_; }
    bool download_running() const;
    const std::optional<ReleaseVersion>& current_vt_tools_version() const {
        return current_vt_tools_version_;
    }
    const std::optional<ReleaseVersion>& current_mold_cal_version() const {
        return current_mold_cal_version_;
    }
    const std::optional<UpdateInfo>& available_vt_tools_info() const {
        return available_vt_tools_info_;
    }
    const std::optional<UpdateInfo>& available_mold_cal_info() const {
        return available_mold_cal_info_;
    }
    bool vt_tools_update_available() const { return vt_tools_update_available_; }
    // The error text of the last check that ended, or nothing when it worked.
    const std::optional<std::string>& last_check_error() const { return last_check_error_; }
    bool mold_cal_update_available() const { return mold_cal_update_available_; }
    // How many progress steps the downloads posted (for the benchmarks).
    std::size_t progress_posts() const { return progress_posts_; }

  private:
    enum class CheckMode { silent, manual, recheck };
    enum class Kind { mold_cal, vt_tools };
    struct Shared;
    struct DownloadOutcome;

    void start_check(bool silent);
    void start_check_thread(CheckMode mode);
    void on_check_finished(std::uint64_t check_id, CheckMode mode, UpdateCheckResult result);
    void apply_result(const UpdateCheckResult& result);
    void make_popup();
    bool start_download(Kind kind, const UpdateInfo& info, const std::string& target);
    void on_download_finished(std::uint64_t download_id, DownloadOutcome outcome);
    void vt_tools_download_complete(const DownloadOutcome& outcome);
    void mold_cal_download_complete(const std::string& table_path);
    // The popup, when a download's steps still belong to it.
    UpdateCheckView* download_popup() const;
    // Runs `task` on the GUI thread later, unless the controller is gone.
    void post(std::function<void()> task);

    UpdateCheckHost& host_;
    UpdateSettings settings_;
    std::shared_ptr<const InstallerVerifier> verifier_;
    std::shared_ptr<Shared> shared_;

    std::unique_ptr<UpdateCheckView> popup_;
    std::uint64_t popup_id_ = 0;
    std::function<void()> destroy_popup_replacement_;

    std::unique_ptr<VantorelThread> check_for_updates_thread_;
    std::shared_ptr<update_transfer::TransferWaker> check_waker_;
    std::uint64_t check_id_ = 0;
    bool check_pending_ = false;
    bool check_silent_ = false;

    std::unique_ptr<VantorelThread> download_thread_;
    std::shared_ptr<update_transfer::TransferWaker> download_waker_;
    std::uint64_t download_id_ = 0;
    std::uint64_t download_popup_id_ = 0;
    Kind download_kind_ = Kind::mold_cal;
    std::size_t progress_posts_ = 0;

    std::optional<ReleaseVersion> current_vt_tools_version_;
    std::optional<ReleaseVersion> current_mold_cal_version_;
    std::optional<UpdateInfo> available_vt_tools_info_;
    std::optional<UpdateInfo> available_mold_cal_info_;
    bool vt_tools_update_available_ = false;
    bool mold_cal_update_available_ = false;
    std::optional<std::string> last_check_error_;
};

}  // namespace vantorel
