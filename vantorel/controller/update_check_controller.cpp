/*
 * Compares the installed program and the local calibration table with the versions on a downloads
 * page, and fetches and installs what is newer. Checks and downloads run on worker threads that
 * work on copies of the settings and hand their results to the GUI thread through Shared::post.
 * There on_check_finished and on_download_finished update the members and the popup, after
 * comparing the result's id with the current one to drop outdated work. Shutdown cuts the way to
 * the GUI queue first and then stops and joins the workers, so no late task touches a destroyed
 * controller.
 */
#include "vantorel/controller/update_check_controller.h"

#include "vantorel/RefFiles.h"
#include "vantorel/controller/update_transfer.h"
#include "vantorel/mold_id.h"
#include "vantorel/site_settings.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"
#include "vantorel/util/csv_reader.h"
#include "vantorel/version.h"
#include "vantorel/vt_thread.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace vantorel {

namespace fs = std::filesystem;
using update_transfer::TransferOptions;
using update_transfer::TransferWaker;

// ---------------------------------------------------------------------------
// Texts

namespace update_texts {

std::string vt_tools_up_to_date(const std::optional<ReleaseVersion>& installed) {
    return fmt::format("DO Divaz version {vt_tools_version} is up to date.",
                       fmt::arg("vt_tools_version", version_text(installed)));
}
std::string vt_tools_available(const ReleaseVersion& offered) {
    return fmt::format("New version {} is available!", offered.to_string());
}
std::string mold_cal_up_to_date(const std::optional<ReleaseVersion>& local) {
    return fmt::format("MoldCal version {mold_cal_version} is up to date.",
                       fmt::arg("mold_cal_version", version_text(local)));
}
std::string mold_cal_available(const ReleaseVersion& offered) {
    return fmt::format("New MoldCal version {} is available!", offered.to_string());
}
std::string check_failed(const std::optional<ReleaseVersion>& current,
                         const std::string& page_url) {
    return fmt::format(
               "Update check failed, current version is: {}\nVerify internet connection or check "
               "for updates manually at:\n",
               version_text(current)) +
           update_transfer::without_scheme(page_url);
}

}  // namespace update_texts

namespace {

constexpr std::string_view kUnreachable = "Could not reach server, check internet connection.";

// Reads a setting in seconds and returns milliseconds, with 100 ms as the floor: 2.5 gives 2500,
// while 0.05, 0 and -1 all give 100. NaN and infinity also give 100, since converting them to an
// integer would be undefined.
std::chrono::milliseconds seconds_setting(const SiteSettings& s, std::string_view key) {
    const double v = s.get_double(key);
    // A non-positive time-out would mean "none" to the transfer library.
    const double ms = std::isfinite(v) ? std::max(v * 1000.0, 100.0) : 100.0;
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

TransferOptions transfer_options(const UpdateSettings& s) {
    TransferOptions o;
    o.ca_file = s.ca_file;
    o.connect_timeout = s.connect_timeout;
    o.stall_timeout = s.stall_timeout;
    return o;
}

// The default asks about the calling thread each time it is run, so it belongs to the thread that
// runs the transfer and not to the one that built it.
std::function<bool()> stop_or_current(const std::function<bool()>& should_stop) {
    if (should_stop) return should_stop;
    return [] { return VantorelThread::current_stopped(); };
}

// ---- The page -------------------------------------------------------------

void init_xml() {
    // Checks and direct calls may parse on different threads; call_once makes a second caller wait
    // until libxml2's global set-up has finished.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

struct Doc {
    xmlDocPtr doc = nullptr;
    ~Doc() {
        if (doc) xmlFreeDoc(doc);
    }
};

// Parses the page leniently, since real HTML is seldom well formed, and without network access for
// anything it refers to. The size limit is there because htmlReadMemory takes an int. An empty
// page, or one without a root element, throws UpdatePageError.
Doc read_page(std::string_view page) {
    init_xml();
    Doc d;
    if (!page.empty() && page.size() <= static_cast<std::size_t>(INT32_MAX))
        d.doc = htmlReadMemory(
            page.data(), static_cast<int>(page.size()), nullptr, nullptr,
            HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (!d.doc || !xmlDocGetRootElement(d.doc))
        throw UpdatePageError("the downloads page holds no readable document");
    return d;
}

// The element's own text before its first child element, without the blanks
// around it.
std::string leading_text(xmlNodePtr node) {
    std::string s;
    // Text can be split over several nodes, so they are joined until another kind of node appears.
    // For "<span> 2.1.0 <b>new</b></span>" the loop stops at <b> and the result is "2.1.0". An
    // HTML comment ends the text too.
    for (xmlNodePtr c = node->children; c; c = c->next) {
        if (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) break;
        if (c->content) s += reinterpret_cast<const char*>(c->content);
    }
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// The element nodes that `expr` selects with $id bound to `id`.
std::vector<xmlNodePtr> select(xmlDocPtr doc, const char* expr, const std::string& id) {
    // The nodes returned belong to `doc` and must not be used after it is freed; freeing the XPath
    // result drops the set but not the nodes. A failed evaluation gives an empty list, the same as
    // no match.
    std::vector<xmlNodePtr> out;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    if (!ctx) return out;
    // The id is bound as a variable instead of being pasted into the expression, so quotes in it
    // cannot change the query.
    xmlXPathRegisterVariable(ctx, BAD_CAST "id",
                             xmlXPathNewString(reinterpret_cast<const xmlChar*>(id.c_str())));
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST expr, ctx);
    if (r && r->type == XPATH_NODESET && r->nodesetval) {
        for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
            xmlNodePtr n = r->nodesetval->nodeTab[i];
            if (n && n->type == XML_ELEMENT_NODE) out.push_back(n);
        }
    }
    if (r) xmlXPathFreeObject(r);
    xmlXPathFreeContext(ctx);
    return out;
}

// For the entry "prod" the version is the text of the element with id "prod-version", and the link
// is an <a> directly under the element with id "prod-file". If either is missing the entry is not
// offered and the result is empty. A version text that does not parse throws instead, because the
// page is then not what this code expects. With several matches the first one counts.
std::optional<UpdateInfo> parse_entry(xmlDocPtr doc, std::string_view entry) {
    const std::string name(entry);
    const auto versions = select(doc, "//*[@id=$id]", name + "-version");
    if (versions.empty()) return std::nullopt;
    const std::string text = leading_text(versions.front());
    auto version = ReleaseVersion::parse(text);
    if (!version)
        throw UpdatePageError(
            fmt::format("the downloads page gives \"{}\" as the {} version, which is not a version",
                        text, name));
    const auto links = select(doc, "//*[@id=$id]/a", name + "-file");
    if (links.empty()) return std::nullopt;
    UpdateInfo info{*version, {}, leading_text(links.front())};
    // A link without an href still makes an offer, with an empty file_url. The download functions
    // test the address before they start anything.
    if (xmlChar* href = xmlGetProp(links.front(), BAD_CAST "href")) {
        info.file_url = reinterpret_cast<const char*>(href);
        xmlFree(href);
    }
    return info;
}

// ---- Versions ---------------------------------------------------------------

std::optional<ReleaseVersion> read_installed_version(const std::string& version_file) {
    try {
        return ReleaseVersion::parse(version::get_version(version_file));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The first row whose first cell is "version" decides, and later rows are not looked at. A row
// without a second cell, a value that does not parse and a file that cannot be read all end as "no
// version".
std::optional<ReleaseVersion> read_mold_cal_version(const std::string& table) {
    try {
        for (const auto& row : csv_reader::read_file(table)) {
            if (!row.empty() && row[0] == "version")
                return row.size() > 1 ? ReleaseVersion::parse(row[1]) : std::nullopt;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Returns the offers, or a text for the user when there are none to compare. The transfer's own
// error goes to the console, except after a requested stop. One malformed entry fails the whole
// page, because parse_entry's exception leaves all three offers unbuilt.
std::variant<UpdateCheckController::AvailableInfo, std::string> fetch_available(
    const UpdateSettings& s, const std::function<bool()>& should_stop, TransferWaker* waker) {
    std::string body;
    const auto r =
        update_transfer::https_get_text(s.page_url, transfer_options(s), body, should_stop, waker);
    if (!r.ok) {
        if (!r.stopped) console::print(fmt::format("Could not fetch {}: {}", s.page_url, r.error));
        return std::string(kUnreachable);
    }
    try {
        const Doc d = read_page(body);
        return UpdateCheckController::AvailableInfo{
            parse_entry(d.doc, "prod"), parse_entry(d.doc, "beta"), parse_entry(d.doc, "cal")};
    } catch (const UpdatePageError& e) {
        return std::string("Could not read the downloads page: ") + e.what();
    }
}

// Does one complete check on the calling thread, without touching the controller. The local
// versions are read before the page is fetched, so a result that carries an error still has them
// for the popup.
UpdateCheckResult gather(const UpdateSettings& s, const std::function<bool()>& should_stop,
                         TransferWaker* waker) {
    UpdateCheckResult r;
    r.current_vt_tools_version = read_installed_version(s.version_file);
    r.current_mold_cal_version = read_mold_cal_version(s.mold_cal_file);
    auto available = fetch_available(s, should_stop, waker);
    if (auto* err = std::get_if<std::string>(&available)) {
        r.error = *err;
        return r;
    }
    auto& [prod, beta, cal] = std::get<UpdateCheckController::AvailableInfo>(available);
    // Major version 9 marks a beta build: an installed 9.2 is compared with the "beta" entry, and
    // 3.2 or an unknown version with "prod".
    const bool beta_build = r.current_vt_tools_version && r.current_vt_tools_version->major() == 9;
    r.available_vt_tools_info = beta_build ? beta : prod;
    r.available_mold_cal_info = cal;
    r.mold_cal_update_available =
        UpdateCheckController::mold_cal_lags(r.current_mold_cal_version, r.available_mold_cal_info);
    r.vt_tools_update_available =
        UpdateCheckController::vt_tools_lags(r.current_vt_tools_version, r.available_vt_tools_info);
    return r;
}

// Why a downloaded table may not replace the local one, or nothing.
std::optional<std::string> reject_mold_cal(const std::string& file, const UpdateInfo& offered,
                                           const std::string& version_file) {
    // Stays empty when the version file cannot be read; the table loader is then called without a
    // program version.
    std::optional<std::string> program;
    try {
        program = version::get_version(version_file);
    } catch (const std::exception&) {
    }
    const MoldCalTable table = mold_id::loadCalTable(file, program);
    if (!table.table_load_successful) return table.load_err_message;
    const auto v = ReleaseVersion::parse(table.version);
    // The table must carry exactly the version the page announced, so a newer one is refused just
    // like an older one.
    if (!v || *v != offered.version)
        return fmt::format("it carries version \"{}\" where {} was offered", table.version,
                           offered.version.to_string());
    return std::nullopt;
}

// The mode a file replacing `target` should get: the target's own, else
// readable by everyone.
mode_t replacement_mode(const fs::path& target) {
    struct stat st {};
    // The temporary file is created with mode 0600, so without this step the new table would be
    // unreadable for other accounts. The mask 07777 drops the file type bits and keeps the
    // permission bits.
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0666 & ~022 = 0644.
    return 0666 & ~mask;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

UpdateSettings UpdateSettings::from_site_settings(const SiteSettings& settings) {
    UpdateSettings s;
    s.page_url = settings.get_string("update_page_url");
    s.ca_file = settings.get_string("update_ca_file");
    s.connect_timeout = seconds_setting(settings, "update_connect_timeout_s");
    s.stall_timeout = seconds_setting(settings, "update_stall_timeout_s");
    s.publisher_key_file = settings.get_string("update_publisher_key_file");
    // An empty setting selects the key in the resource folder, which the constructor uses when no
    // verifier is passed in.
    if (s.publisher_key_file.empty()) s.publisher_key_file = default_publisher_key_file();
    s.version_file = RefFiles::get_version_file();
    s.mold_cal_file = RefFiles::DVFiles().at("CartridgeCalLocal");
    s.installer_dir = RefFiles::INSTALLER_DIR();
    return s;
}

// ---------------------------------------------------------------------------
// What the workers share with the controller: the way to the GUI thread.

struct UpdateCheckController::Shared {
    std::mutex mutex;
    TaskQueue* queue = nullptr;  // guarded by mutex; none once shut down
    bool alive = true;           // GUI thread only

    // Any thread. The task runs on the GUI thread unless the controller has
    // shut down by then.
    static void post(const std::shared_ptr<Shared>& sh, std::function<void()> task) {
        // The lock is held during put, so shutdown cannot clear the queue between the test and the
        // call. Once shutdown has released the mutex, no worker reaches the host's queue again.
        std::lock_guard lock(sh->mutex);
        if (!sh->queue) return;
        // Covers tasks already queued when shutdown runs. They hold a raw controller pointer, and
        // this test keeps them from using it.
        sh->queue->put([sh, task = std::move(task)] {
            if (sh->alive) task();
        });
    }
};

// What a download worker reports. For a program archive `ok` says that the archive was fetched and
// put in place, even if its installer was refused; `installer.ok` tells that part.
struct UpdateCheckController::DownloadOutcome {
    Kind kind = Kind::mold_cal;
    bool ok = false;
    std::string target;
    update_installer::PreparedInstaller installer;
};

namespace {

// Runs on the check thread and calls `done` on every normal path, also after an error or a stop.
// on_check_finished is where check_pending_ is cleared, so leaving out the call would block later
// checks.
void check_thread_body(const UpdateSettings& settings, TransferWaker* waker,
                       const std::function<void(UpdateCheckResult)>& done) {
    console::print("");
    console::print("Checking for updates...");
    UpdateCheckResult r = gather(
        settings, [] { return VantorelThread::current_stopped(); }, waker);
    if (VantorelThread::current_stopped()) {
        // The program is ending: nothing to report.
    } else if (r.error) {
        console::print(
            fmt::format("Failed to retrieve updates: {err_str}", fmt::arg("err_str", *r.error)));
    } else if (r.vt_tools_update_available || r.mold_cal_update_available) {
        console::print("");
        console::print("Software and/or calibration updates are available!");
    } else {
        console::print("");
        console::print("Software and MoldCal file are up to date!");
    }
    done(std::move(r));
}

}  // namespace

// ---------------------------------------------------------------------------
// Controller

UpdateCheckController::UpdateCheckController(UpdateCheckHost& host, UpdateSettings settings,
                                             std::shared_ptr<const InstallerVerifier> verifier)
    : host_(host),
      settings_(std::move(settings)),
      verifier_(std::move(verifier)),
      shared_(std::make_shared<Shared>()) {
    // A null verifier selects the signature check with the key file from the settings. It is read
    // from settings_ because the parameter has been moved from.
    if (!verifier_)
        verifier_ = std::make_shared<PublisherSignatureVerifier>(settings_.publisher_key_file);
    shared_->queue = &host_.task_queue();
}

UpdateCheckController::~UpdateCheckController() {
    // The popup goes last, after the workers were told to stop and queued tasks were disabled.
    shutdown(settings_.join_timeout);
    popup_.reset();
}

void UpdateCheckController::post(std::function<void()> task) {
    Shared::post(shared_, std::move(task));
}

// Call on the GUI thread, because `alive` is not guarded by the mutex. Returns false if a worker
// is still running when the time is up; that worker can go on with its own copies, but its posts
// are dropped. `timeout` covers both threads together.
bool UpdateCheckController::shutdown(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue = nullptr;
    }
    shared_->alive = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto left = [&] {
        // The rest of the shared time limit, never negative. With 3000 ms in all and 2000 ms spent
        // on the first thread, the second gets 1000 ms.
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()));
    };
    // Both threads are told to stop before either is joined, so that they wind down at the same
    // time.
    for (auto* t : {check_for_updates_thread_.get(), download_thread_.get()})
        if (t) t->interrupt();
    // Waking comes after the interrupt, so a transfer that leaves its wait finds the stop request
    // already set.
    for (auto* w : {check_waker_.get(), download_waker_.get()})
        if (w) w->wake();
    bool all = true;
    for (auto* t : {check_for_updates_thread_.get(), download_thread_.get()})
        if (t && t->is_alive() && !t->join_for(left())) all = false;
    return all;
}

// ---- Versions -----------------------------------------------------------------

std::optional<ReleaseVersion> UpdateCheckController::get_current_vt_tools_version() const {
    return read_installed_version(settings_.version_file);
}

// Reads the version file again on each call and uses the same major version rule as gather.
bool UpdateCheckController::current_vt_tools_is_beta() const {
    const auto v = get_current_vt_tools_version();
    return v && v->major() == 9;
}

std::optional<ReleaseVersion> UpdateCheckController::get_current_mold_cal_version() const {
    return read_mold_cal_version(settings_.mold_cal_file);
}

// Fetches on the calling thread and blocks until the transfer ends. Without a `should_stop` the
// calling thread's own stop flag is used.
std::variant<UpdateCheckController::AvailableInfo, std::string>
UpdateCheckController::get_all_available_update_info(const std::function<bool()>& should_stop,
                                                     TransferWaker* waker) const {
    return fetch_available(settings_, stop_or_current(should_stop), waker);
}

// The result holds copies of the page's texts, so it stays valid after the document is freed here.
// Throws UpdatePageError for an unreadable page or a malformed version.
std::optional<UpdateInfo> UpdateCheckController::parse_html_for_update_info(
    std::string_view page, std::string_view entry) {
    const Doc d = read_page(page);
    return parse_entry(d.doc, entry);
}

// The same work as the check thread does, but on the calling thread and without changing the
// members or the popup.
UpdateCheckResult UpdateCheckController::check_for_updates_and_get_info(
    const std::function<bool()>& should_stop, TransferWaker* waker) const {
    return gather(settings_, stop_or_current(should_stop), waker);
}

// True for a strictly newer offer; equal versions need no update. A missing local version also
// gives false, so a table without a readable version is not offered a replacement.
bool UpdateCheckController::mold_cal_lags(const std::optional<ReleaseVersion>& local,
                                          const std::optional<UpdateInfo>& offered) {
    return local && offered && offered->version > *local;
}

// Offers stay within one major version: with 3.4 installed, 3.5 is an update but 4.0 is not. This
// also keeps a beta build (9.x) from being compared with a release of another major version.
bool UpdateCheckController::vt_tools_lags(const std::optional<ReleaseVersion>& installed,
                                          const std::optional<UpdateInfo>& offered) {
    if (!installed || !offered) return false;
    if (installed->major() != offered->version.major()) return false;
    return offered->version > *installed;
}

// Answers from the members that apply_result stored, so it reflects the last finished check and
// not the present state of the file.
bool UpdateCheckController::current_mold_cal_lags_available() const {
    return mold_cal_lags(current_mold_cal_version_, available_mold_cal_info_);
}

bool UpdateCheckController::current_vt_tools_lags_available() const {
    return vt_tools_lags(current_vt_tools_version_, available_vt_tools_info_);
}

// ---- Checks -------------------------------------------------------------------

void UpdateCheckController::make_popup() {
    // The old popup is destroyed before the host builds the next one. The new id lets downloads
    // and queued tasks that belong to the earlier popup see that it was replaced.
    popup_.reset();
    popup_ = host_.make_update_check_popup(*this);
    ++popup_id_;
}

// Both kinds of check build a new popup, but a silent one leaves it hidden until on_check_finished
// finds an update to show.
void UpdateCheckController::start_check(bool silent) {
    if (check_pending_) {
        // One check at a time: a manual request only shows its popup.
        if (silent) return;
        const bool fresh = !popup_;
        if (fresh) make_popup();
        // A new popup, or one that a silent check kept hidden, has not been put in the checking
        // layout yet. One already shown by a manual check is left as it is.
        if (fresh || check_silent_) popup_->configure_for_checking_for_updates();
        // Turns the running silent check into a manual one. Its thread still reports
        // CheckMode::silent, which is why on_check_finished tests this flag as well.
        check_silent_ = false;
        popup_->show_popup();
        return;
    }
    make_popup();
    check_silent_ = silent;
    if (!silent) {
        popup_->show_popup();
        popup_->configure_for_checking_for_updates();
    }
    start_check_thread(silent ? CheckMode::silent : CheckMode::manual);
}

void UpdateCheckController::start_silent_update_check() {
    start_check(true);
}

void UpdateCheckController::start_manual_update_check() {
    start_check(false);
}

// Unlike start_check, this keeps the existing popup and changes its layout, so the window the user
// clicked in is not replaced.
void UpdateCheckController::refresh_button_callback() {
    if (check_pending_) {
        start_check(false);  // shows the popup only
        return;
    }
    if (!popup_) make_popup();
    check_silent_ = false;
    popup_->show_popup();
    popup_->configure_for_checking_for_updates();
    start_check_thread(CheckMode::manual);
}

// Starts the worker for one check. The id goes with the result and lets on_check_finished tell it
// from an earlier check. check_pending_ is set here on the GUI thread, before the worker can post
// anything.
void UpdateCheckController::start_check_thread(CheckMode mode) {
    const std::uint64_t id = ++check_id_;
    check_pending_ = true;
    // Shared with the worker, which keeps its waker alive even if a later check replaces
    // check_waker_.
    auto waker = std::make_shared<TransferWaker>();
    check_waker_ = waker;
    auto sh = shared_;
    auto* self = this;
    auto thread = std::make_unique<VantorelThread>(
        "updateCheckThread", [sh, self, settings = settings_, waker, id, mode] {
            check_thread_body(settings, waker.get(), [&](UpdateCheckResult r) {
                // `self` is a raw pointer and is used inside the posted task alone, where
                // Shared::post has tested `alive` first. The worker itself does not touch the
                // controller.
                Shared::post(sh, [self, id, mode, r = std::move(r)] {
                    self->on_check_finished(id, mode, r);
                });
            });
        });
    thread->start();
    check_for_updates_thread_ = std::move(thread);
}

// Also runs for a failed check. gather returned before filling the offers then, so the earlier
// ones are cleared while the local versions are brought up to date.
void UpdateCheckController::apply_result(const UpdateCheckResult& r) {
    current_vt_tools_version_ = r.current_vt_tools_version;
    current_mold_cal_version_ = r.current_mold_cal_version;
    available_vt_tools_info_ = r.available_vt_tools_info;
    available_mold_cal_info_ = r.available_mold_cal_info;
    vt_tools_update_available_ = r.vt_tools_update_available;
    mold_cal_update_available_ = r.mold_cal_update_available;
}

void UpdateCheckController::on_check_finished(std::uint64_t check_id, CheckMode mode,
                                              UpdateCheckResult result) {
    // A result from a superseded check changes nothing, not even check_pending_, which now belongs
    // to the newer check.
    if (check_id != check_id_) return;
    check_pending_ = false;
    apply_result(result);
    last_check_error_ = result.error;
    if (result.error) {
        if (!popup_) return;
        if (mode == CheckMode::recheck) {
            // The new table is in place: nothing more to offer for it.
            popup_->update_mold_cal_frame_with_data(false, current_mold_cal_version_, std::nullopt);
            popup_->update_mold_cal_status_message(fmt::format(
                "Error checking available updates: {err_str}", fmt::arg("err_str", *result.error)));
        } else {
            popup_->configure_for_download_failure(current_mold_cal_version_,
                                                   current_vt_tools_version_);
        }
        return;
    }
    update_popup_with_latest_info();
    // A silent check brings up its popup when there is something to install; an error or an
    // up-to-date result leaves it hidden. If the user asked in the meantime, check_silent_ is
    // false and the popup is already on screen.
    if (check_silent_ && mode == CheckMode::silent && popup_ &&
        (vt_tools_update_available_ || mold_cal_update_available_))
        popup_->show_popup();
}

// Fills both halves of the popup from the stored result. Does nothing without a popup, so callers
// need not test for one.
void UpdateCheckController::update_popup_with_latest_info() {
    if (!popup_) return;
    popup_->update_mold_cal_frame_with_data(mold_cal_update_available_, current_mold_cal_version_,
                                            available_mold_cal_info_);
    popup_->update_vt_tools_frame_with_data(vt_tools_update_available_, current_vt_tools_version_,
                                            available_vt_tools_info_);
}

// ---- Downloads ----------------------------------------------------------------

void UpdateCheckController::get_vt_tools_update_callback(const UpdateInfo& info) {
    if (!host_.prompts().ask_ok_cancel(
            "Confirm Update",
            fmt::format("Download new DODivaz version {} and install?", info.version.to_string())))
        return;
    run_vt_tools_update_download(info);
}

void UpdateCheckController::get_mold_cal_update_callback(const UpdateInfo& info) {
    if (!host_.prompts().ask_ok_cancel(
            "Confirm Update", fmt::format("Download new mold cal file version {} and install?",
                                          info.version.to_string())))
        return;
    run_mold_cal_update_download(info);
}

bool UpdateCheckController::download_running() const {
    // The thread object stays here after its work has ended, so the pointer alone does not mean
    // that a download is running.
    return download_thread_ && download_thread_->is_alive();
}

// Makes every check that can fail early on the GUI thread, before a worker exists: one download at
// a time, an https address, a plain .zip name and a usable folder. Each refusal goes to the
// console and, except for a running download, also resets the popup.
void UpdateCheckController::run_vt_tools_update_download(const UpdateInfo& info) {
    if (download_running()) {
        console::print("A download is already running.");
        return;
    }
    auto refuse = [&](const std::string& why) {
        console::print(fmt::format("Download refused: {}", why));
        if (popup_) {
            popup_->update_vt_tools_status_message(std::string(update_texts::kDownloadCancelled));
            popup_->set_vt_tools_progress(0);
        }
    };
    if (!update_transfer::is_https_url(info.file_url))
        return refuse(fmt::format("\"{}\" is not an https address.", info.file_url));
    // The name comes from the address on the page and becomes part of a local path, so it has to
    // pass this test before it is joined to the installer folder.
    const auto name = update_installer::suite_archive_name(info.file_url);
    if (!name)
        return refuse(
            fmt::format("the file name of \"{}\" is not a plain .zip file name.", info.file_url));
    std::error_code ec;
    // An existing folder is no error here. One level is created, so a missing parent folder ends
    // in a refusal; the is_directory test catches a plain file of that name.
    fs::create_directory(settings_.installer_dir, ec);
    if (ec || !fs::is_directory(settings_.installer_dir))
        return refuse(fmt::format("the installer folder {} could not be made: {}",
                                  settings_.installer_dir, ec.message()));
    if (popup_) {
        popup_->configure_for_downloading_vt_tools();
        popup_->update_vt_tools_status_message(
            "Downloading... Installer will launch automatically.");
    }
    start_download(Kind::vt_tools, info, (fs::path(settings_.installer_dir) / *name).string());
}

// The target is the table in use. The worker downloads to a temporary file and replaces the table
// after the new one has passed reject_mold_cal.
void UpdateCheckController::run_mold_cal_update_download(const UpdateInfo& info) {
    if (download_running()) {
        console::print("A download is already running.");
        return;
    }
    if (!update_transfer::is_https_url(info.file_url)) {
        console::print(
            fmt::format("Download refused: \"{}\" is not an https address.", info.file_url));
        if (popup_) {
            popup_->update_mold_cal_status_message(std::string(update_texts::kDownloadCancelled));
            popup_->set_mold_cal_progress(0);
        }
        return;
    }
    if (popup_) {
        popup_->configure_for_downloading_mold_cal();
        popup_->update_mold_cal_status_message(
            "Downloading... New calibrations will update automatically.");
    }
    start_download(Kind::mold_cal, info, settings_.mold_cal_file);
}

namespace {

// Copies of everything the worker needs, so it reads no controller members while the GUI thread
// may change them. The verifier is shared and stays alive as long as the job does.
struct DownloadJob {
    bool mold_cal = true;
    UpdateInfo info;
    fs::path target;
    UpdateSettings settings;
    std::shared_ptr<const InstallerVerifier> verifier;
};

}  // namespace

// Expects the caller to have made sure that no download is running. The worker fetches to a
// temporary file, checks it, renames it to `target` and, for a program archive, prepares the
// installer. Every return in the worker goes through `finish`, so the GUI thread hears of failures
// and stops too.
bool UpdateCheckController::start_download(Kind kind, const UpdateInfo& info,
                                           const std::string& target) {
    const std::uint64_t id = ++download_id_;
    download_kind_ = kind;
    // Ties the download to the popup that is open now; 0 stands for none. download_popup compares
    // this id later.
    download_popup_id_ = popup_ ? popup_id_ : 0;
    auto waker = std::make_shared<TransferWaker>();
    download_waker_ = waker;

    DownloadJob job{kind == Kind::mold_cal, info, target, settings_, verifier_};
    auto sh = shared_;
    auto* self = this;
    const Bar bar = kind == Kind::mold_cal ? Bar::mold_cal : Bar::vt_tools;

    auto body = [sh, self, job, waker, id, kind, bar] {
        auto stopped = [] { return VantorelThread::current_stopped(); };
        DownloadOutcome outcome;
        outcome.kind = kind;
        outcome.target = job.target.string();
        // The outcome is copied when this runs, so it has to be complete by then. `ok` stays false
        // until the last step, and an early return therefore reports a failure.
        auto finish = [&] {
            Shared::post(sh, [self, id, outcome] { self->on_download_finished(id, outcome); });
        };
        const fs::path dir = job.target.parent_path();

        // A new temporary file beside the target, named as every temporary
        // file of ours (what a killed download leaves is removed at start-up).
        std::string temp;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temp = util_file_io::temporary_file_name(job.target.string());
            // O_EXCL makes the call fail if the name exists, so no other file is overwritten. A
            // name that is taken leads to another try, up to 100 in all; any other error, such as
            // a folder without write permission, ends the loop at once.
            fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            console::print(fmt::format("Error downloading file: no temporary file in {}: {}",
                                       dir.string(), std::strerror(errno)));
            return finish();
        }
        auto remove_temp = [&] {
            std::error_code ec;
            fs::remove(temp, ec);
        };
        // On success the stream owns the descriptor and fclose closes it. On failure the
        // descriptor still has to be closed separately.
        FILE* out = ::fdopen(fd, "wb");
        if (!out) {
            ::close(fd);
            remove_temp();
            console::print("Error downloading file: the temporary file could not be opened");
            return finish();
        }

        // Progress only with a known size, and only when it moved by more
        // than 1 %: at most about a hundred posts per download.
        double last_fraction = 0.0;
        bool write_failed = false;
        std::uint64_t received = 0;
        const update_transfer::BodySink sink = [&](const char* data, std::size_t n,
                                                   std::optional<std::uint64_t> length) {
            // A short write, for example on a full disk, returns false to end the transfer. The
            // flag records that the local file was the cause, for the message below.
            if (std::fwrite(data, 1, n, out) != n) {
                write_failed = true;
                return false;
            }
            received += n;
            if (length && *length > 0) {
                // With a length of 1,000,000 bytes and blocks of 4,000, the fractions 0.004 and
                // 0.008 are skipped and 0.012 is posted; the next post needs more than 0.022.
                const double fraction =
                    static_cast<double>(received) / static_cast<double>(*length);
                if (std::fabs(fraction - last_fraction) > 0.01) {
                    last_fraction = fraction;
                    Shared::post(sh, [self, id, bar, fraction] {
                        // Progress may still be queued when another download starts or this one is
                        // given up; the id keeps it from moving the wrong bar.
                        if (id != self->download_id_) return;
                        ++self->progress_posts_;
                        self->download_update_callback(bar, fraction);
                    });
                }
            }
            return true;
        };

        const auto result = update_transfer::https_get(
            job.info.file_url, transfer_options(job.settings), sink, stopped, waker.get());
        // The second test catches a stop that came after the last byte, when the transfer itself
        // reports success.
        if (result.stopped || (result.ok && stopped())) {
            std::fclose(out);
            console::print("Download interrupted!");
            remove_temp();
            return finish();
        }
        // A table is on disk before it replaces the one the programs read; the
        // archive is only unpacked from.
        bool closed_ok = std::fflush(out) == 0 && (!job.mold_cal || ::fsync(::fileno(out)) == 0);
        // fclose stands on the left of && so that it runs even if flushing failed; the other way
        // round the stream would stay open. It can report a write error of its own.
        closed_ok = (std::fclose(out) == 0) && closed_ok;

        if (!result.ok || write_failed || !closed_ok) {
            // The local write error is tested first, because ending the transfer from the sink can
            // leave an error in `result` that says nothing about the file.
            const std::string why =
                write_failed || (result.ok && !closed_ok)
                    ? fmt::format("the temporary file {} could not be written", temp)
                    : result.error;
            console::print(fmt::format("Error downloading file: {}", why));
            remove_temp();
            return finish();
        }
        if (job.mold_cal) {
            // The check reads the temporary file, so a table that fails it never takes the place
            // of the one in use.
            if (auto why = reject_mold_cal(temp, job.info, job.settings.version_file)) {
                console::print(fmt::format("Downloaded MoldCal file rejected: {}", *why));
                remove_temp();
                return finish();
            }
            ::chmod(temp.c_str(), replacement_mode(job.target));
        }
        // The last point where a stop leaves the target untouched. A stop during the table check
        // ends here; after the rename the new file stays.
        if (stopped()) {
            console::print("Download interrupted!");
            remove_temp();
            return finish();
        }
        std::error_code ec;
        // The temporary file is in the target's folder and so on the same file system, where a
        // rename replaces the target in one step. A program opening the table gets the old one or
        // the new one, not a part of it.
        fs::rename(temp, job.target, ec);
        if (ec) {
            console::print(fmt::format("Error downloading file: {} could not be replaced: {}",
                                       job.target.string(), ec.message()));
            remove_temp();
            return finish();
        }
        if (job.mold_cal) {
            try {
                // The rename is an entry in the folder, and syncing the folder makes it last
                // through a power failure. An error is ignored because the new table is already in
                // place.
                util_file_io::sync_folder(dir.string());
            } catch (const util_file_io::FileWriteError&) {
            }
        }
        console::print("Download complete!");

        if (!job.mold_cal) {
            const std::string stem = update_installer::archive_stem(job.target.filename().string());
            outcome.installer =
                update_installer::prepare_installer(job.target, dir, stem, *job.verifier, stopped);
            // A stop while the installer is prepared counts as a cancelled download, although the
            // archive has already been renamed into place.
            if (outcome.installer.stopped) {
                console::print("Download interrupted!");
                return finish();
            }
            // A refused installer does not fail the download: `ok` still becomes true, and
            // vt_tools_download_complete shows the message for it from outcome.installer.
            if (!outcome.installer.ok)
                console::print(
                    fmt::format("Installer could not be verified: {}", outcome.installer.reason));
        }
        outcome.ok = true;
        finish();
    };

    auto thread = std::make_unique<VantorelThread>(
        kind == Kind::mold_cal ? "moldCalDownloadThread" : "doDivazDownloadThread", body);
    thread->start();
    download_thread_ = std::move(thread);
    return true;
}

// The popup this download began with, or null if it was closed or replaced. Messages and progress
// therefore do not appear in a popup opened later.
UpdateCheckView* UpdateCheckController::download_popup() const {
    return popup_ && popup_id_ == download_popup_id_ ? popup_.get() : nullptr;
}

// Runs on the GUI thread. cancel_download raises the id when a worker does not stop in time, and
// its late outcome is dropped here. Failures and stops are shown alike; the console has the
// difference.
void UpdateCheckController::on_download_finished(std::uint64_t download_id,
                                                 DownloadOutcome outcome) {
    if (download_id != download_id_) return;
    if (!outcome.ok) {
        if (outcome.kind == Kind::mold_cal)
            mold_cal_download_cancel_callback();
        else
            vt_tools_download_cancel_callback();
        return;
    }
    if (outcome.kind == Kind::mold_cal)
        mold_cal_download_complete(outcome.target);
    else
        vt_tools_download_complete(outcome);
}

void UpdateCheckController::download_update_callback(Bar bar, double fraction) {
    auto* p = download_popup();
    if (!p) return;
    if (bar == Bar::mold_cal)
        p->set_mold_cal_progress(fraction);
    else
        p->set_vt_tools_progress(fraction);
}

void UpdateCheckController::vt_tools_download_cancel_callback() {
    if (auto* p = download_popup()) {
        p->update_vt_tools_status_message(std::string(update_texts::kDownloadCancelled));
        p->set_vt_tools_progress(0);
    }
}

void UpdateCheckController::mold_cal_download_cancel_callback() {
    if (auto* p = download_popup()) {
        p->update_mold_cal_status_message(std::string(update_texts::kDownloadCancelled));
        p->set_mold_cal_progress(0);
    }
}

void UpdateCheckController::vt_tools_download_complete(const DownloadOutcome& outcome) {
    auto* p = download_popup();
    if (p)
        p->update_vt_tools_status_message(
            "Download complete! DO Divaz will close and launch the installer.");
    // The download worked but the installer was refused. The message replaces the one set just
    // above, and nothing is started.
    if (!outcome.installer.ok) {
        if (p) p->update_vt_tools_status_message(std::string(update_texts::kInstallerNotVerified));
        return;
    }
    const std::string installer = outcome.installer.installer.string();
    const auto started = host_.start_installer(installer);
    if (!started.ok) {
        console::print(
            fmt::format("The installer {} could not be started: {}", installer, started.error));
        std::error_code ec;
        // An installer that could not be started is deleted; the program keeps running and the
        // popup tells the user.
        fs::remove(installer, ec);
        if (p) p->update_vt_tools_status_message(std::string(update_texts::kInstallerNotStarted));
        return;
    }
    console::print(fmt::format("Installer started: {}", installer));
    UpdateCheckHost* host = &host_;
    // Closing is queued as a task of its own instead of being called from inside this callback.
    // The task captures the host and not the controller, and post drops it if the controller has
    // shut down by then.
    post([host] { host->cleanClose(false); });
}

// The path is not needed, because the host and the engine are asked to reload the table
// themselves. Each reload has its own try block, so a failure of the first does not keep the
// engine on the old table.
void UpdateCheckController::mold_cal_download_complete(const std::string& /*table_path*/) {
    if (auto* p = download_popup())
        p->update_mold_cal_status_message("Download complete! Reloading new MoldCal file...");
    try {
        host_.load_mold_cal_table_from_file();
    } catch (const std::exception& e) {
        console::aa_error(e.what());
    }
    try {
        host_.tell_aa_engine_to_reload_mold_cal();
    } catch (const std::exception& e) {
        console::aa_error(e.what());
    }
    // The check again runs on a check thread of its own; a check already
    // running brings the news as well.
    if (!check_pending_) start_check_thread(CheckMode::recheck);
    if (auto* p = download_popup()) p->set_mold_cal_progress(0);
}

// Blocks the GUI thread for up to join_timeout while the worker ends. If it ends in time, its
// outcome is already posted and still matches the id, so the cancelled message appears through
// on_download_finished.
void UpdateCheckController::cancel_download() {
    if (download_running()) {
        download_thread_->stop();
        if (download_waker_) download_waker_->wake();
        if (!download_thread_->join_for(settings_.join_timeout)) {
            console::print("The download did not stop in time; its results are dropped.");
            // Raising the id makes the comparisons in the progress task and in
            // on_download_finished fail for everything this worker still posts.
            ++download_id_;
        }
    }
    if (popup_) {
        popup_->set_mold_cal_progress(0);
        popup_->set_vt_tools_progress(0);
    }
    // The popup may be closed or replaced before the two tasks run, so each compares the id. The
    // first also tests popup_ because it uses it directly; the second leaves that test to
    // update_popup_with_latest_info.
    const std::uint64_t popup_id = popup_id_;
    auto* self = this;
    post([self, popup_id] {
        if (self->popup_ && self->popup_id_ == popup_id) self->popup_->enable_all_buttons();
    });
    post([self, popup_id] {
        if (self->popup_id_ == popup_id) self->update_popup_with_latest_info();
    });
}

// ---- The popup ------------------------------------------------------------------

void UpdateCheckController::destroy_popup() {
    // A replacement takes over completely: the popup is not released here unless the replacement
    // sees to it, for instance through default_destroy_popup.
    if (destroy_popup_replacement_) {
        destroy_popup_replacement_();
        return;
    }
    default_destroy_popup();
}

void UpdateCheckController::set_destroy_popup(std::function<void()> replacement) {
    // An empty function brings back the default behaviour.
    destroy_popup_replacement_ = std::move(replacement);
}

void UpdateCheckController::default_destroy_popup() {
    // Closes the popup but stops neither a check nor a download. Their results still reach the
    // controller, whose functions test for a missing popup.
    popup_.reset();
}

}  // namespace vantorel
