/*
 * Runs the update controller against a workspace of served files and a fake host, from reading the
 * downloads page through version comparison to replacing the calibration table or starting a suite
 * installer. A Rig ties the parts together: the host builds a recording popup for the controller,
 * and the popup writes what it is told into a ViewState that the test reads back. Checks and
 * downloads finish in the background, so tests pump the host's queue until a condition holds
 * before they look at results. Most download tests first complete a check, because that creates
 * the popup and sets the offer the controller returns to after a cancel. The last tests call the
 * name-cleaning functions directly, without a Rig.
 */
#include "vantorel/controller/update_check_controller.h"

#include "tests/support/update_fixtures.h"
#include "vantorel/controller/update_installer.h"
#include "vantorel/controller/update_transfer.h"
#include "vantorel/util/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PageEntry;
using testing::TestUpdateHost;
using testing::UpdateWorkspace;
using Clock = std::chrono::steady_clock;

// What a popup was last told.
struct ViewState {
    int shows = 0;
    // Both messages start as the "not checked" text, so a test can tell a popup that was never
    // updated from one that holds a result.
    std::string mold_message{update_texts::kNotChecked};
    std::string vt_message{update_texts::kNotChecked};
    bool mold_enabled = true, vt_enabled = true;
    std::string mold_button{update_texts::kUpdateNow}, vt_button{update_texts::kUpdateNow};
    double mold_bar = 0, vt_bar = 0;
    // Keeps each value sent to the calibration bar in order, while mold_bar holds just the last
    // one. A bar that is reset to 0 at the end would otherwise hide the values before it.
    std::vector<double> mold_bars;
    std::string page_url;
};

// Turns each call from the controller into a change of the shared ViewState and draws nothing. The
// state is held by shared_ptr in the Rig as well, so a test can still read it after the controller
// and its popup are gone.
class RecordingView : public UpdateCheckView {
  public:
    // The page address is stored in the state because the failure texts are built from it later,
    // in configure_for_download_failure.
    RecordingView(std::shared_ptr<ViewState> s, std::string page_url) : s_(std::move(s)) {
        s_->page_url = std::move(page_url);
    }
    void show_popup() override { ++s_->shows; }
    void update_vt_tools_frame_with_data(bool available, const std::optional<ReleaseVersion>& v,
                                         const std::optional<UpdateInfo>& info) override {
        s_->vt_button = update_texts::kUpdateNow;
        // The button is enabled only when an update is available and its details are present. The
        // next statement relies on this: it dereferences info only if vt_enabled came out true.
        s_->vt_enabled = available && info;
        s_->vt_message = s_->vt_enabled ? update_texts::vt_tools_available(info->version)
                                        : update_texts::vt_tools_up_to_date(v);
    }
    void update_vt_tools_status_message(const std::string& t) override { s_->vt_message = t; }
    void update_mold_cal_frame_with_data(bool available, const std::optional<ReleaseVersion>& v,
                                         const std::optional<UpdateInfo>& info) override {
        s_->mold_button = update_texts::kUpdateNow;
        s_->mold_enabled = available && info;
        s_->mold_message = s_->mold_enabled ? update_texts::mold_cal_available(info->version)
                                            : update_texts::mold_cal_up_to_date(v);
    }
    void update_mold_cal_status_message(const std::string& t) override { s_->mold_message = t; }
    // The button of the running download becomes Cancel and stays enabled, while the other one is
    // disabled so that a second download can't be started from the popup. The calibration version
    // below mirrors this.
    void configure_for_downloading_vt_tools() override {
        s_->vt_button = update_texts::kCancel;
        s_->vt_enabled = true;
        s_->mold_enabled = false;
    }
    void configure_for_downloading_mold_cal() override {
        s_->mold_button = update_texts::kCancel;
        s_->mold_enabled = true;
        s_->vt_enabled = false;
    }
    void configure_for_checking_for_updates() override {
        s_->mold_message = s_->vt_message = update_texts::kChecking;
        disable_all_buttons();
    }
    // Both buttons end up disabled, since a failed check leaves nothing to install. Each message
    // carries the installed version passed in, which may be empty.
    void configure_for_download_failure(const std::optional<ReleaseVersion>& m,
                                        const std::optional<ReleaseVersion>& v) override {
        s_->mold_message = update_texts::check_failed(m, s_->page_url);
        s_->vt_message = update_texts::check_failed(v, s_->page_url);
        disable_all_buttons();
    }
    void enable_all_buttons() override { s_->mold_enabled = s_->vt_enabled = true; }
    void disable_all_buttons() override { s_->mold_enabled = s_->vt_enabled = false; }
    void set_mold_cal_progress(double f) override {
        s_->mold_bar = f;
        s_->mold_bars.push_back(f);
    }
    void set_vt_tools_progress(double f) override { s_->vt_bar = f; }

  private:
    std::shared_ptr<ViewState> s_;
};

// A workspace, a host with recording popups, a controller.
struct Rig {
    // Member order matters here. Members are destroyed in reverse, so the controller goes first,
    // while the host, the popup states and the workspace it works with still exist.
    UpdateWorkspace ws;
    std::vector<std::shared_ptr<ViewState>> views;
    // The factory captures this, so a Rig has to stay at the address where it was built. Each
    // popup gets a fresh ViewState at the end of views, which makes the last element the newest
    // popup.
    TestUpdateHost host{[this](UpdateCheckController& c) {
        views.push_back(std::make_shared<ViewState>());
        return std::make_unique<RecordingView>(views.back(), c.settings().page_url);
    }};
    std::unique_ptr<UpdateCheckController> ctl;

    Rig() {
        ws.set_installed("3.7.1.10");
        ws.set_local_table(testing::mold_cal_table("2.5.0"));
        ws.put("good.csv", testing::mold_cal_table("2.6.0"));
    }
    // Applies the change to a copy of the workspace settings before the controller is constructed.
    // A test that needs special settings must call this before checked().
    void make(const std::function<void(UpdateSettings&)>& change = {}) {
        UpdateSettings s = ws.settings();
        if (change) change(s);
        ctl = std::make_unique<UpdateCheckController>(host, s);
    }
    // Needs at least one popup to have been made, because back() on an empty vector is undefined.
    // Tests run a check first for this reason.
    ViewState& view() { return *views.back(); }
    // The time limit keeps a condition that never becomes true from hanging the run. Callers wrap
    // the result in ASSERT_TRUE so that a time-out ends the test.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds t = 20s) {
        return host.pump_until(done, t);
    }
    // A manual check that ends; the page offers `entries`.
    void checked(const std::vector<PageEntry>& entries) {
        ws.set_page(entries);
        // A controller that already exists is kept, so custom settings survive and a second call
        // checks again with the same controller.
        if (!ctl) make();
        ctl->start_manual_update_check();
        ASSERT_TRUE(pump([&] { return !ctl->check_running(); }));
    }
    // Builds an offer that no page made, for calling a download directly. The version text must
    // parse, since the optional is dereferenced without a test.
    UpdateInfo info(const std::string& version, const std::string& path) {
        return UpdateInfo{*ReleaseVersion::parse(version), ws.url(path), "x"};
    }
};

// ---------------------------------------------------------------------------
// The page

TEST(UpdatePage, ReadsEachEntryOfAPage) {
    const std::string page = R"(<html><body>
      <table><tr><td>Release <b id="prod-version"> 3.8.0.1 <small>(stable)</small></b></td>
      <td id="prod-file"><span>see</span><a href="https://h.example/a/vt_suite_3.8.0.1.zip">Suite</a>
        <a href="https://h.example/second.zip">second</a></td></tr></table>
      <p id="beta-version">9.1.0.2</p><p id="beta-file"><a href="https://h.example/b.zip">Beta</a></p>
      <div id="cal-version">2.6.0</div><div id="cal-file"><a href='https://h.example/MoldCal_2_5.csv?x=1'>Table</a></div>
      </body></html>)";
    // Without a second argument the prod entry is read; the other entries have to be named.
    auto prod = UpdateCheckController::parse_html_for_update_info(page);
    ASSERT_TRUE(prod);
    EXPECT_EQ(prod->version.to_string(), "3.8.0.1");
    EXPECT_EQ(prod->file_url, "https://h.example/a/vt_suite_3.8.0.1.zip");
    EXPECT_EQ(prod->file_text, "Suite");
    EXPECT_EQ(UpdateCheckController::parse_html_for_update_info(page, "beta")->version.to_string(),
              "9.1.0.2");
    auto cal = UpdateCheckController::parse_html_for_update_info(page, "cal");
    ASSERT_TRUE(cal);
    EXPECT_EQ(cal->file_url, "https://h.example/MoldCal_2_5.csv?x=1");
}

TEST(UpdatePage, MissingEntriesAndBrokenMarkup) {
    // No "cal" entry; a "beta" version without a file link; tags left open.
    const std::string page =
        "<html><body><div><span id=prod-version>3.8.0.1<div id=prod-file><A "
        "HREF=\"https://h.example/s.zip\">Suite<p id=beta-version>9.1<p>stray & text <<";
    // Unquoted ids, upper-case tag and attribute names and unclosed elements must still give the
    // link, even though the file element opens inside the version element.
    EXPECT_EQ(UpdateCheckController::parse_html_for_update_info(page)->file_url,
              "https://h.example/s.zip");
    EXPECT_FALSE(UpdateCheckController::parse_html_for_update_info(page, "beta"));
    EXPECT_FALSE(UpdateCheckController::parse_html_for_update_info(page, "cal"));
}

// An entry that is absent or lacks its link yields an empty result, as tested above, but an empty
// page or a version such as 3.8.x throws. The caller can thus tell "nothing offered" from "page
// not understood".
TEST(UpdatePage, UnreadablePageOrInvalidVersionIsAnError) {
    for (const std::string& page :
         {std::string(), std::string("<p id=\"prod-version\">3.8.x</p>"),
          std::string("<p id=\"prod-version\"><b>3.8</b></p><p id=prod-file><a href=x>y</a></p>")})
        EXPECT_THROW(UpdateCheckController::parse_html_for_update_info(page), UpdatePageError)
            << page;
}

// ---------------------------------------------------------------------------
// Versions

TEST(UpdateVersions, SuiteOfferedOnlyWhenNewerWithinItsMajorNumber) {
    auto v = [](const char* t) { return ReleaseVersion::parse(t); };
    auto offer = [](const char* t) { return UpdateInfo{*ReleaseVersion::parse(t), "", ""}; };
    struct Case {
        const char* installed;
        const char* offered;
        bool lags;
    } cases[] = {{"3.7.1.10", "3.8.0.1", true},
                 {"3.7.1.10", "4.0.0.0", false},
                 {"3.8.0.1", "3.8.0.1.0", false},
                 {"3.8.0.2", "3.8.0.1", false},
                 {"9.0.0.110", "9.0.0.111", true}};
    for (const auto& c : cases)
        EXPECT_EQ(UpdateCheckController::vt_tools_lags(v(c.installed), offer(c.offered)), c.lags)
            << c.installed << " " << c.offered;
    // With either side unknown the answer is false, so an unreadable local version or a missing
    // entry does not lead to an offer.
    EXPECT_FALSE(UpdateCheckController::vt_tools_lags(std::nullopt, offer("3.8")));
    EXPECT_FALSE(UpdateCheckController::vt_tools_lags(v("3.7"), std::nullopt));
    EXPECT_TRUE(UpdateCheckController::mold_cal_lags(v("2.5.0"), offer("3.0")));  // any major
    EXPECT_FALSE(UpdateCheckController::mold_cal_lags(v("2.5.0"), offer("2.5")));
    EXPECT_FALSE(UpdateCheckController::mold_cal_lags(std::nullopt, offer("2.6")));
}

TEST(UpdateVersions, LocalTableVersionOrNothing) {
    Rig rig;
    rig.make();
    EXPECT_EQ(rig.ctl->get_current_mold_cal_version()->to_string(), "2.5.0");
    EXPECT_EQ(rig.ctl->get_current_vt_tools_version()->to_string(), "3.7.1.10");
    EXPECT_FALSE(rig.ctl->current_vt_tools_is_beta());
    // The controller is not rebuilt between these cases, so the version has to be read from the
    // file at each call. A first line with another key, an unparsable version and a missing value
    // all give an empty result, as does a missing file below.
    for (const std::string& text : {std::string("date,2024\nMoldID\n"),
                                    std::string("version,abc\n"), std::string("version\n")}) {
        rig.ws.set_local_table(text);
        EXPECT_FALSE(rig.ctl->get_current_mold_cal_version()) << text;
    }
    fs::remove(rig.ws.table_path());
    EXPECT_FALSE(rig.ctl->get_current_mold_cal_version());
}

TEST(UpdateCheck, BetaBuildComparesOnlyWithTheBetaEntry) {
    Rig rig;
    rig.ws.set_installed("9.0.0.110");
    rig.checked({{"prod", "9.5.0.0", rig.ws.url("files/p.zip")},
                 {"beta", "9.0.0.111", rig.ws.url("files/b.zip")},
                 {"cal", "2.5.0", rig.ws.url("files/good.csv")}});
    EXPECT_TRUE(rig.ctl->current_vt_tools_is_beta());
    ASSERT_TRUE(rig.ctl->available_vt_tools_info());
    EXPECT_EQ(rig.ctl->available_vt_tools_info()->version.to_string(), "9.0.0.111");
    EXPECT_TRUE(rig.ctl->vt_tools_update_available());
    EXPECT_FALSE(rig.ctl->mold_cal_update_available());  // equal version
    EXPECT_EQ(rig.view().vt_message, "New version 9.0.0.111 is available!");
    EXPECT_EQ(rig.view().mold_message, "MoldCal version 2.5.0 is up to date.");
}

TEST(UpdateCheck, EntriesWorkWithoutEachOther) {
    Rig rig;
    rig.checked({{"prod", "3.8.0.1", rig.ws.url("files/p.zip")}});
    EXPECT_TRUE(rig.ctl->vt_tools_update_available());
    EXPECT_FALSE(rig.ctl->mold_cal_update_available());
    EXPECT_FALSE(rig.ctl->available_mold_cal_info());

    // The second page drops prod and adds cal. The suite offer from the first check must
    // disappear, which shows that results are replaced and not merged.
    rig.checked({{"cal", "2.6.0", rig.ws.url("files/good.csv")}});
    EXPECT_FALSE(rig.ctl->vt_tools_update_available());
    EXPECT_TRUE(rig.ctl->mold_cal_update_available());
    // view() is the newest popup, so this counts the shows of that popup alone.
    EXPECT_EQ(rig.view().shows, 1);
    EXPECT_TRUE(rig.view().mold_enabled);
    EXPECT_FALSE(rig.view().vt_enabled);
}

// Each case gets a new Rig, so shows starts at zero. A popup exists even when it is not shown,
// which is why view() can be read in the cases that expect 0.
TEST(UpdateCheck, SilentCheckShowsThePopupOnlyForAnUpdate) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> page;
        int shows;
    } cases[] = {
        {"current",
         [](Rig& r) {
             r.ws.set_page({{"prod", "3.7.1.10", r.ws.url("files/p.zip")}});
         },
         0},
        {"no page", [](Rig&) {}, 0},
        {"empty page", [](Rig& r) { r.ws.put("page.html", ""); }, 0},
        {"invalid version",
         [](Rig& r) {
             r.ws.set_page({{"cal", "2.6.x", r.ws.url("files/good.csv")}});
         },
         0},
        {"update",
         [](Rig& r) {
             r.ws.set_page({{"cal", "2.6.0", r.ws.url("files/good.csv")}});
         },
         1},
    };
    for (const auto& c : cases) {
        Rig rig;
        c.page(rig);
        rig.make();
        // The capture must exist before the check starts, or the "Checking for updates..." line
        // could be missed.
        console::Capture capture;
        rig.ctl->start_silent_update_check();
        ASSERT_TRUE(rig.pump([&] { return !rig.ctl->check_running(); })) << c.what;
        EXPECT_EQ(rig.view().shows, c.shows) << c.what;
        EXPECT_TRUE(capture.contains("Checking for updates...")) << c.what;
        // The "current" case is a successful check without an update, so it prints no failure. For
        // the others, rfind with position 0 tests that the message begins with the given text; the
        // page address after it is left out of the comparison.
        if (c.shows == 0 && std::string(c.what) != "current") {
            EXPECT_TRUE(capture.contains("Failed to retrieve updates: ")) << c.what;
            // The hidden popup holds the failure state, not "Checking...".
            EXPECT_EQ(rig.view().mold_message.rfind(
                          "Update check failed, current version is: 2.5.0\n", 0),
                      0u)
                << c.what;
        }
    }
}

TEST(UpdateCheck, OneCheckAtATime) {
    Rig rig;
    // A page that takes a while to arrive.
    rig.ws.set_page({{"cal", "2.6.0", rig.ws.url("files/good.csv")}});
    // Small chunks with a delay keep the check running while the next calls are made. With a fast
    // page it could be over before them, and a second check would be legitimate.
    rig.make([&](UpdateSettings& s) {
        s.page_url = rig.ws.url("trickle/page.html?chunk=64&delay=0.05");
    });
    rig.ctl->start_manual_update_check();
    ASSERT_TRUE(rig.ctl->check_running());
    // Neither call may start another check or make another popup, but both bring the existing one
    // forward. Start, refresh and start again give the 3 shows expected below.
    rig.ctl->refresh_button_callback();
    rig.ctl->start_manual_update_check();
    EXPECT_EQ(rig.host.popups_made, 1);
    EXPECT_EQ(rig.view().shows, 3);
    ASSERT_TRUE(rig.pump([&] { return !rig.ctl->check_running(); }));
    EXPECT_TRUE(rig.ctl->mold_cal_update_available());
}

// ---------------------------------------------------------------------------
// Calibration downloads

TEST(MoldCalDownload, GoodTableReplacesTheLocalOneAndIsCheckedAgain) {
    Rig rig;
    rig.checked({{"cal", "2.6.0", rig.ws.url("files/good.csv")}});
    const auto offered = *rig.ctl->available_mold_cal_info();
    console::Capture capture;
    // This entry point asks for confirmation first, and the fake prompt accepts unless told
    // otherwise. run_mold_cal_update_download, used by later tests, skips the question.
    rig.ctl->get_mold_cal_update_callback(offered);
    ASSERT_EQ(rig.host.fake_prompts.box_lines().size(), 1u);
    EXPECT_EQ(rig.host.fake_prompts.box_lines()[0],
              "Confirm Update: Download new mold cal file version 2.6.0 and install?");
    EXPECT_EQ(rig.view().mold_button, "Cancel");
    EXPECT_TRUE(rig.view().mold_enabled);
    EXPECT_FALSE(rig.view().vt_enabled);
    EXPECT_EQ(rig.view().mold_message,
              "Downloading... New calibrations will update automatically.");

    // The completion reloads the table and hands the check again to a
    // check thread: the GUI thread does not wait for the page.
    ASSERT_TRUE(rig.pump([&] { return rig.host.table_reloads == 1; }));
    EXPECT_EQ(rig.host.engine_notices, 1);
    EXPECT_TRUE(rig.ctl->check_running());
    // The new table must already be in place when the reload is seen, since a reload before the
    // replacement would pick up the old calibrations.
    EXPECT_EQ(rig.ws.local_table(), testing::mold_cal_table("2.6.0"));
    EXPECT_TRUE(capture.contains("Download complete!"));
    EXPECT_EQ(rig.view().mold_bar, 0.0);
    ASSERT_TRUE(rig.pump([&] { return !rig.ctl->check_running(); }));
    // The page still offers 2.6.0, but the local table is now 2.6.0 too, so the repeated check
    // reports it as up to date and leaves the button disabled.
    EXPECT_EQ(rig.view().mold_message, "MoldCal version 2.6.0 is up to date.");
    EXPECT_FALSE(rig.view().mold_enabled);
    EXPECT_EQ(rig.view().mold_button, "Update Now");
    EXPECT_TRUE(rig.ws.temporary_files().empty());
    // The progress reached the end in steps of more than 1 %.
    ASSERT_FALSE(rig.view().mold_bars.empty());
    // Steps of more than 0.01 fit fewer than 101 times between 0 and 1, so the number of posts
    // stays bounded however many chunks arrive.
    EXPECT_LE(rig.ctl->progress_posts(), 101u);

    // Cancelled at the question: nothing happens.
    rig.host.fake_prompts.answer_box(BoxAnswer::cancel);
    rig.ctl->get_mold_cal_update_callback(rig.info("2.7.0", "files/good.csv"));
    EXPECT_FALSE(rig.ctl->download_running());
}

// Without a total size no fraction can be worked out, so no progress is posted. Zeros may still
// appear in mold_bars from resetting the bar, which is why the values are checked and not the
// count.
TEST(MoldCalDownload, WithoutContentLengthTheBarStaysAtZero) {
    Rig rig;
    rig.checked({{"cal", "2.6.0", rig.ws.url("nolength/good.csv")}});
    rig.ctl->run_mold_cal_update_download(*rig.ctl->available_mold_cal_info());
    ASSERT_TRUE(rig.pump([&] { return rig.host.table_reloads == 1; }));
    EXPECT_EQ(rig.ws.local_table(), testing::mold_cal_table("2.6.0"));
    EXPECT_EQ(rig.ctl->progress_posts(), 0u);
    for (double b : rig.view().mold_bars)
        EXPECT_EQ(b, 0.0);
}

TEST(MoldCalDownload, EveryBadBodyLeavesTheTableByteIdentical) {
    Rig rig;
    // The body says 2.4.0 while the offer in the loop says 2.6.0. The version inside the file has
    // to match the offer, not just be readable.
    rig.ws.put("wrong_version.csv", testing::mold_cal_table("2.4.0"));
    rig.ws.put("newer_program.csv", testing::mold_cal_table("2.6.0", "99.0"));
    rig.ws.put("not_a_table.csv", testing::downloads_page({}));
    // The page offers a good table, although the loop does not use its address. This offer is the
    // "last result" that has to come back after the final cancel.
    rig.checked({{"cal", "2.6.0", rig.ws.url("files/good.csv")}});
    const std::string before = rig.ws.local_table();
    struct Case {
        const char* what;
        std::string url;
        const char* printed;
    } cases[] = {
        {"404", rig.ws.url("files/missing.csv"), "Error downloading file: "},
        {"truncated", rig.ws.url("truncated/good.csv"), "Error downloading file: "},
        {"wrong version", rig.ws.url("files/wrong_version.csv"),
         "Downloaded MoldCal file rejected"},
        {"refuses this program", rig.ws.url("files/newer_program.csv"),
         "Downloaded MoldCal file rejected"},
        {"not a table", rig.ws.url("files/not_a_table.csv"), "Downloaded MoldCal file rejected"},
        {"redirect to http", rig.ws.url("redirect-http/files/good.csv"),
         "Error downloading file: "},
        {"http address", "http://127.0.0.1:1/good.csv", "Download refused: "},
    };
    // The printed text tells the stages apart: "refused" for an address turned down up front,
    // "Error downloading" for a transfer that broke off, and "rejected" for a complete body with
    // the wrong content.
    for (const auto& c : cases) {
        console::Capture capture;
        // Cleared because the previous case left the same text behind, which would otherwise
        // satisfy the wait below too early.
        rig.view().mold_message.clear();
        UpdateInfo info{*ReleaseVersion::parse("2.6.0"), c.url, "x"};
        rig.ctl->run_mold_cal_update_download(info);
        ASSERT_TRUE(rig.pump([&] {
            return !rig.ctl->download_running() &&
                   rig.view().mold_message == update_texts::kDownloadCancelled;
        })) << c.what;
        EXPECT_EQ(rig.ws.local_table(), before) << c.what;
        EXPECT_TRUE(rig.ws.temporary_files().empty()) << c.what;
        EXPECT_TRUE(capture.contains(c.printed)) << c.what << "\n" << capture.text();
        EXPECT_EQ(rig.host.table_reloads, 0) << c.what;
        EXPECT_EQ(rig.view().mold_bar, 0.0);
    }
    // After a failed download the button still reads "Cancel"; pressing it
    // brings back the last result.
    EXPECT_EQ(rig.view().mold_button, "Cancel");
    // No download is running at this point, so the call just restores the popup. The drain runs
    // anything it left in the queue.
    rig.ctl->cancel_download();
    rig.host.queue.drain();
    EXPECT_EQ(rig.view().mold_button, "Update Now");
    EXPECT_EQ(rig.view().mold_message, "New MoldCal version 2.6.0 is available!");
    EXPECT_TRUE(rig.view().mold_enabled);
}

TEST(MoldCalDownload, CancelMidTrickleReturnsAtOnceAndLeavesNothing) {
    Rig rig;
    rig.checked({{"cal", "2.6.0", rig.ws.url("trickle/good.csv")}});
    const std::string before = rig.ws.local_table();
    console::Capture capture;
    rig.ctl->run_mold_cal_update_download(*rig.ctl->available_mold_cal_info());
    // Two progress posts prove that data is flowing, so the cancel hits a transfer that is under
    // way and not one that is yet to start.
    ASSERT_TRUE(rig.pump([&] { return rig.ctl->progress_posts() >= 2; }));
    const auto t0 = Clock::now();
    rig.ctl->cancel_download();
    EXPECT_LT(Clock::now() - t0, 1s);
    // Checked before the queue is drained: the download must have ended by the time
    // cancel_download returns, without help from the GUI queue.
    EXPECT_FALSE(rig.ctl->download_running());
    rig.host.queue.drain();
    EXPECT_TRUE(capture.contains("Download interrupted!"));
    EXPECT_EQ(rig.ws.local_table(), before);
    EXPECT_TRUE(rig.ws.temporary_files().empty());
    EXPECT_EQ(rig.view().mold_message, "New MoldCal version 2.6.0 is available!");
    EXPECT_EQ(rig.view().mold_bar, 0.0);
    EXPECT_EQ(rig.host.table_reloads, 0);
}

TEST(MoldCalDownload, StalledServerFailsAtTheStallTimeOut) {
    Rig rig;
    // Has to come before checked(), which would otherwise build a controller with the default
    // time-out.
    rig.make([](UpdateSettings& s) { s.stall_timeout = 1s; });
    rig.checked({{"cal", "2.6.0", rig.ws.url("stall/good.csv")}});
    const std::string before = rig.ws.local_table();
    console::Capture capture;
    const auto t0 = Clock::now();
    rig.ctl->run_mold_cal_update_download(*rig.ctl->available_mold_cal_info());
    ASSERT_TRUE(
        rig.pump([&] { return rig.view().mold_message == update_texts::kDownloadCancelled; }));
    const auto took = Clock::now() - t0;
    // The lower bound sits slightly under the 1 s time-out to allow for timer tolerance and shows
    // that the failure came from waiting. The upper bound leaves room for a slow machine.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(capture.contains("Error downloading file: no data received for 1 s"))
        << capture.text();
    EXPECT_EQ(rig.ws.local_table(), before);
    EXPECT_TRUE(rig.ws.temporary_files().empty());
}

TEST(MoldCalDownload, EndingTheControllerDuringAStallIsBounded) {
    Rig rig;
    rig.checked({{"cal", "2.6.0", rig.ws.url("stall/good.csv")}});
    rig.ctl->run_mold_cal_update_download(*rig.ctl->available_mold_cal_info());
    // Gives the worker time to connect and get stuck waiting for data, so that the controller is
    // destroyed in the middle of the stall.
    std::this_thread::sleep_for(200ms);
    const auto t0 = Clock::now();
    // Destroying the controller has to stop the worker without waiting for the server. The queue
    // belongs to the host and outlives it, so entries posted earlier can still run afterwards and
    // must not touch the controller.
    rig.ctl.reset();
    EXPECT_LT(Clock::now() - t0, 1s);
    rig.host.queue.drain();  // whatever the worker posted is dropped
    EXPECT_TRUE(rig.ws.temporary_files().empty());
}

// ---------------------------------------------------------------------------
// Suite downloads

constexpr const char* kStem = "vt_suite_3.8.0.1";
// The archive name is the stem plus ".zip". The installer inside must carry the stem as its name,
// with its signature beside it as stem.sig.
constexpr const char* kArchive = "vt_suite_3.8.0.1.zip";

TEST(SuiteDownload, VerifiedInstallerRunsThenTheProgramCloses) {
    Rig rig;
    rig.ws.put_suite_archive(kArchive, kStem, &testing::publisher_key());
    rig.checked({{"prod", "3.8.0.1", rig.ws.url(std::string("files/") + kArchive)}});
    ASSERT_TRUE(rig.ctl->vt_tools_update_available());
    console::Capture capture;
    rig.ctl->get_vt_tools_update_callback(*rig.ctl->available_vt_tools_info());
    EXPECT_EQ(rig.host.fake_prompts.box_lines().back(),
              "Confirm Update: Download new DODivaz version 3.8.0.1 and install?");
    EXPECT_EQ(rig.view().vt_message, "Downloading... Installer will launch automatically.");
    // Waits for the close because it is the last step; by then the installer must have been
    // unpacked, verified and started.
    ASSERT_TRUE(rig.pump([&] { return rig.host.clean_closes == 1; }));
    EXPECT_FALSE(rig.host.last_close_verbose);
    EXPECT_EQ(rig.view().vt_message,
              "Download complete! DO Divaz will close and launch the installer.");
    const fs::path installer = rig.ws.installer_dir() / kStem;
    ASSERT_EQ(rig.host.started, std::vector<std::string>{installer.string()});
    // The marker is written by the installer script itself, so it proves that the script really
    // ran and was not just handed to the host.
    EXPECT_TRUE(testing::wait_for_file(rig.ws.marker(), 10s));
    EXPECT_TRUE(fs::exists(rig.ws.installer_dir() / kArchive));
    EXPECT_EQ(fs::status(installer).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST(SuiteDownload, UnverifiedArchivesRunNothingAndWriteNothingOutside) {
    Rig rig;
    // Bad signature: a signature of other bytes.
    {
        const fs::path t = rig.ws.root() / "other_bytes";
        testing::write_text_file(t, "something else");
        // The key is the right one but the signed bytes are not the installer's, so this case
        // fails only if the signature is checked against the actual content.
        testing::sign_file(testing::publisher_key(), t, rig.ws.root() / "other.sig");
        testing::write_zip(
            rig.ws.srv() / "badsig.zip",
            {{"badsig", testing::installer_script(rig.ws.marker()), {}, false},
             {"badsig.sig", testing::read_text_file(rig.ws.root() / "other.sig"), {}, false}});
        fs::remove(t);
        fs::remove(rig.ws.root() / "other.sig");
    }
    // These three differ in one point each: no signature, a signature from another key, and a
    // correct signature on a member whose name is not the archive's stem.
    rig.ws.put_suite_archive("unsigned.zip", "unsigned", nullptr);
    rig.ws.put_suite_archive("otherkey.zip", "otherkey", &testing::other_key());
    rig.ws.put_suite_archive("wrongname.zip", "not_the_stem", &testing::publisher_key());
    // The first four bytes are those of a zip entry header, so a look at the start of the file is
    // not enough to reject it.
    rig.ws.put("notazip.zip", "PK\x03\x04 this is not an archive");
    // Members that try to leave the folder, around no proper installer.
    testing::write_zip(rig.ws.srv() / "traversal.zip",
                       {{"../../escaped.txt", "x", {}, false},
                        {"/abs_escaped.txt", "x", {}, false},
                        {"C:\\win\\escaped.txt", "x", {}, false},
                        {"sub/../../../escaped2.txt", "x", {}, false},
                        {"link_out/x.txt", "x", {}, false}});
    testing::write_zip(rig.ws.srv() / "symlink.zip",
                       {{"symlink", "/bin/sh", {}, true},
                        {"symlink.sig", std::string(64, 'a'), {}, false},
                        {"evil_dir", rig.ws.root().string(), {}, true},
                        {"evil_dir/planted.txt", "x", {}, false}});
    // A link already in the folder that points outside.
    fs::create_directories(rig.ws.installer_dir());
    fs::create_directories(rig.ws.root() / "outside");
    // Has to exist before traversal.zip is unpacked: its member link_out/x.txt would land in the
    // outside folder if the link were followed.
    fs::create_directory_symlink(rig.ws.root() / "outside", rig.ws.installer_dir() / "link_out");

    rig.checked({});
    // Taken after all the setup, so the served archives and the outside folder are part of the
    // baseline and any later difference comes from a download.
    const std::vector<std::string> outside_before = rig.ws.files_outside();
    for (const char* name : {"unsigned.zip", "badsig.zip", "otherkey.zip", "wrongname.zip",
                             "notazip.zip", "traversal.zip", "symlink.zip"}) {
        console::Capture capture;
        rig.view().vt_message.clear();
        rig.ctl->run_vt_tools_update_download(rig.info("3.8.0.1", std::string("files/") + name));
        // The download first sets its own "Downloading..." text, so the wait skips both that and
        // the cleared message and ends at the final verdict.
        ASSERT_TRUE(rig.pump([&] {
            return !rig.ctl->download_running() && !rig.view().vt_message.empty() &&
                   rig.view().vt_message != "Downloading... Installer will launch automatically.";
        })) << name;
        EXPECT_EQ(rig.view().vt_message, update_texts::kInstallerNotVerified) << name;
        EXPECT_TRUE(capture.contains("Installer could not be verified: "))
            << name << capture.text();
        const std::string stem = fs::path(name).stem().string();
        // symlink_status does not follow links, so a link left under the installer's name counts
        // as existing even if its target is gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(rig.ws.installer_dir() / stem))) << name;
        EXPECT_TRUE(rig.host.started.empty()) << name;
        EXPECT_EQ(rig.host.clean_closes, 0) << name;
        EXPECT_EQ(rig.ws.files_outside(), outside_before) << name;
    }
    // The harmless parts of the names were kept, inside the folder.
    EXPECT_TRUE(fs::exists(rig.ws.installer_dir() / "escaped.txt"));
    // The member C:\win\escaped.txt loses its drive and keeps win/escaped.txt, just as
    // ../../escaped.txt becomes escaped.txt. A failed verification removes the installer but not
    // these other members.
    EXPECT_TRUE(fs::exists(rig.ws.installer_dir() / "win/escaped.txt"));
    EXPECT_FALSE(fs::exists(rig.ws.root() / "outside/x.txt"));
    // A script started by mistake would need a moment to write its marker, so the check waits
    // before looking for it.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(rig.ws.marker()));
}

TEST(SuiteDownload, UnsafeArchiveNamesAreRefusedBeforeAnythingIsWritten) {
    Rig rig;
    rig.checked({});
    // The first name decodes to one with slashes and parent steps, the second is not a zip, the
    // third is empty and the fourth decodes to a name with a space.
    for (const std::string& path :
         {std::string("files/x%2F..%2F..%2Fevil.zip"), std::string("files/setup.exe"),
          std::string("files/"), std::string("files/a%20b.zip")}) {
        console::Capture capture;
        rig.ctl->run_vt_tools_update_download(rig.info("3.8.0.1", path));
        // Nothing is pumped before these checks, so the refusal must happen within the call
        // itself, before a worker starts.
        EXPECT_FALSE(rig.ctl->download_running()) << path;
        EXPECT_TRUE(capture.contains("Download refused: ")) << path;
        EXPECT_EQ(rig.view().vt_message, update_texts::kDownloadCancelled);
    }
    rig.ctl->run_vt_tools_update_download(
        UpdateInfo{*ReleaseVersion::parse("3.8.0.1"), "http://127.0.0.1/vt.zip", ""});
    EXPECT_FALSE(rig.ctl->download_running());
    EXPECT_FALSE(fs::exists(rig.ws.installer_dir()));
}

TEST(SuiteDownload, AFailedStartKeepsTheProgramOpen) {
    Rig rig;
    // The host still records the attempt in started but reports failure, which is what the wait
    // below depends on.
    rig.host.refuse_start = true;
    rig.ws.put_suite_archive(kArchive, kStem, &testing::publisher_key());
    rig.checked({{"prod", "3.8.0.1", rig.ws.url(std::string("files/") + kArchive)}});
    rig.ctl->run_vt_tools_update_download(*rig.ctl->available_vt_tools_info());
    ASSERT_TRUE(rig.pump([&] { return rig.host.started.size() == 1; }));
    // The attempt may be recorded before the popup is told about it, so the remaining queue
    // entries are run first.
    rig.host.queue.drain();
    EXPECT_EQ(rig.view().vt_message, update_texts::kInstallerNotStarted);
    // The unpacked installer is removed after a failed start, and the program stays open because
    // nothing will replace it.
    EXPECT_FALSE(fs::exists(rig.ws.installer_dir() / kStem));
    EXPECT_EQ(rig.host.clean_closes, 0);
}

// ---------------------------------------------------------------------------
// Pieces

TEST(UpdateInstaller, MemberNamesStayInsideTheFolder) {
    struct Case {
        const char* name;
        const char* rel;
    } cases[] = {{"a/b.txt", "a/b.txt"},
                 {"../../x", "x"},
                 {"/etc/passwd", "etc/passwd"},
                 {"C:\\Windows\\x.dll", "Windows/x.dll"},
                 {"c:x", "x"},
                 {"a/./../b", "a/b"},
                 {"\\\\server\\share\\f", "server/share/f"},
                 {"..", ""},
                 {"./", ""}};
    // Both slash types separate parts, and drive prefixes, leading slashes, "." and ".." are
    // dropped. Parent steps are not resolved: a/./../b gives a/b, not b. A name with nothing left,
    // such as "..", gives an empty path.
    for (const auto& c : cases)
        EXPECT_EQ(update_installer::sanitize_member_name(c.name).string(), c.rel) << c.name;
}

TEST(UpdateInstaller, ArchiveNameFromTheAddress) {
    using update_installer::suite_archive_name;
    // The query and the fragment are cut off before the last path segment is taken, and escapes in
    // it are decoded, so %5F below becomes an underscore.
    EXPECT_EQ(suite_archive_name("https://h.example/dl/vt_suite_3.8.0.1.zip?token=1#top"),
              "vt_suite_3.8.0.1.zip");
    EXPECT_EQ(suite_archive_name("https://h.example/dl/vt%5Fsuite.zip"), "vt_suite.zip");
    // The bad names are an empty last segment, an encoded slash, an upper-case extension, an
    // encoded zero byte, an incomplete escape (%2 followed by a dot) and text that is no address.
    // Each gives an empty result and not a repaired name.
    for (const char* bad :
         {"https://h.example/dl/", "https://h.example/a%2F..%2Fb.zip", "https://h.example/a.ZIP",
          "https://h.example/a%00.zip", "https://h.example/a%2.zip", "not a url"})
        EXPECT_FALSE(suite_archive_name(bad)) << bad;
}

}  // namespace
}  // namespace vantorel
