// The live back end's raw-file queue on small raw files in every processing
// state, offscreen, with the real statistics generation; the files' attributes
// are read back with h5py.
#include "derazid/controller/back_end/back_end_controller.h"

#include "derazid/controller/stats_generation_controller.h"
#include "derazid/view/back_end/back_end_pages.h"
#include "tests/support/gui/back_end_window.h"
#include "tests/support/synthetic_acquisition.h"
#include "vantorel/view/vantorel_dialog_with_checkbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace h5 = vantorel::h5;
using derazid::last_chars;
using nlohmann::json;
using vantorel::BoxAnswer;
using vantorel::testing::BackEndWindowTest;
using vantorel::testing::wait_for;

namespace {

class BackEndQueueTest : public BackEndWindowTest {
  protected:
    // A small acquisition written as `folder`/<date>_<number>.h5, renamed to
    // `name` (its "filename" too) when one is given.
    static std::string synthetic(const fs::path& folder, int number, const std::string& name = "",
                                 const std::string& mold = "042F") {
        vantorel::testing::SyntheticOptions o;
        o.samples = 200000;
        o.pulses = 200;
        o.number = number;
        o.mold_id = mold;
        std::string path = vantorel::testing::write_synthetic_acquisition(folder.string(), o).path;
        if (!name.empty()) {
            const fs::path renamed = folder / name;
            fs::rename(path, renamed);
            auto f = h5::File::open(renamed, h5::Mode::ReadWrite);
            f.set_attr("filename", name);
            f.close();
            path = renamed.string();
        }
        return path;
    }
    static std::string pending(const fs::path& p) {
        return attributes_only(p, h5::Value(true), h5::Value(false));
    }
    static std::set<std::string> h5_names(const fs::path& folder) {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".h5") out.insert(e.path().filename().string());
        return out;
    }
    // The scans `n` ticks from now have run.
    bool ticks(int n) {
        const int until = back_end().directory_ticks + n;
        return wait_for([&] { return back_end().directory_ticks >= until; });
    }
    derazid::StatsGenerationController& gen() { return *window->stats_generation_controller(); }
    derazid::AAEngineProcessingStatusFrame& buttons() {
        return *view().live_nb_frame_processing->action_subframe;
    }
    static std::string not_loaded(const std::string& path) {
        return "AA Error: Raw file " + path + " could not be loaded";
    }
};

std::size_t count_lines(const console::Capture& c, const std::string& line) {
    const auto lines = c.lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace

TEST_F(BackEndQueueTest, TakesFlaggedPendingRawFilesInNameOrderPausesAndGoesOn) {
    derazid::DataViewWindow& w = make();
    derazid::BackEndController& b = back_end();
    ASSERT_TRUE(ticks(2));
    EXPECT_EQ(view().stats_processing(), "0 files");
    EXPECT_EQ(view().stats_message(), "Ready.");
    EXPECT_FALSE(buttons().go_button->isEnabled());
    EXPECT_TRUE(buttons().pause_button->isEnabled());
    EXPECT_TRUE(buttons().skip_button->isEnabled());

    console::Capture console;
    // Held, the lock keeps a started generation before its search.
    std::unique_lock hold(w.signal_processing_lock());
    const std::string first_name = "20240131_0001_0001.h5";
    const std::string first = synthetic(live, 1, first_name);
    const std::string second = pending(live / "20240131_002.h5");  // does not load as a record
    attributes_only(live / "20240131_003.h5", h5::Value(false), h5::Value(false));
    attributes_only(live / "20240131_004.h5", h5::Value(true), h5::Value(true));
    attributes_only(live / "20240131_005.h5", h5::Value(true), h5::Value(std::int64_t{-1}));
    attributes_only(live / "20240131_006.h5", h5::Value(false), std::nullopt);
    // Names that are not raw names are never opened (else these would warn).
    attributes_only(live / "20240131_006_ss00.h5", h5::Value(true), std::nullopt);
    attributes_only(live / "flagged.h5", h5::Value(true), std::nullopt);
    fs::create_directories(live / "20240131_007.h5");
    const auto before = h5_names(live);

    const std::string processing = "Processing " + last_chars(first_name);
    EXPECT_EQ(processing, "Processing 131_0001_0001.h5");
    ASSERT_TRUE(wait_for([&] { return view().stats_message() == processing; }));
    EXPECT_EQ(view().stats_processing(), "1 files");
    EXPECT_EQ(b.files_to_be_processed, std::vector<std::string>{second});
    EXPECT_EQ(b.file_being_processed, first);

    // PAUSE during the run: stopped, pending again, and named as next.
    QTest::mouseClick(buttons().pause_button, Qt::LeftButton);
    EXPECT_TRUE(b.pause_flag);
    EXPECT_FALSE(buttons().pause_button->isEnabled());
    EXPECT_TRUE(buttons().go_button->isEnabled());
    EXPECT_TRUE(buttons().skip_button->isEnabled());
    hold.unlock();
    ASSERT_TRUE(wait_for([&] { return !gen().is_running(); }));
    const std::string paused = "Paused. Next file: " + last_chars(first_name);
    ASSERT_TRUE(wait_for([&] { return view().stats_message() == paused; }));
    EXPECT_EQ(view().stats_processing(), "2 files");
    EXPECT_EQ(states(live)[first_name], json({"True", "False"}));
    ASSERT_TRUE(ticks(3));
    EXPECT_FALSE(gen().is_running()) << "nothing starts while paused";

    // GO: the file again from the start, to its statistics file; then the
    // second, which does not load: its line, the skip list, and the poller
    // goes on.
    QTest::mouseClick(buttons().go_button, Qt::LeftButton);
    EXPECT_FALSE(b.pause_flag);
    EXPECT_FALSE(buttons().go_button->isEnabled());
    EXPECT_TRUE(buttons().pause_button->isEnabled());
    ASSERT_TRUE(wait_for([&] { return b.on_exception_list(second); }, 60000));
    ASSERT_TRUE(ticks(3));
    EXPECT_TRUE(console.contains(not_loaded(second)));
    EXPECT_TRUE(wait_for([&] {
        return view().stats_message() == "Ready." && view().stats_processing() == "0 files";
    }));
    EXPECT_FALSE(console.contains("AA Warning")) << console.text();
    EXPECT_EQ(b.exception_list(), std::vector<std::string>{second});

    json s = states(live);
    EXPECT_EQ(s[first_name], json({"True", "True"}));
    EXPECT_EQ(s["20240131_002.h5"], json({"True", "False"}));
    EXPECT_EQ(s["20240131_003.h5"], json({"False", "False"}));
    EXPECT_EQ(s["20240131_004.h5"], json({"True", "True"}));
    EXPECT_EQ(s["20240131_005.h5"], json({"True", "-1"}));
    EXPECT_EQ(s["20240131_006_ss00.h5"], json({"True", "missing"}));
    std::vector<std::string> made;
    for (const auto& n : h5_names(live))
        if (!before.count(n)) made.push_back(n);
    ASSERT_EQ(made.size(), 1u) << "one statistics file";
    EXPECT_EQ(s[made[0]][1], "True");
}

TEST_F(BackEndQueueTest, SkipWhilePausedIdleAndAllAcrossFolderChanges) {
    make();
    derazid::BackEndController& b = back_end();
    QTest::mouseClick(buttons().pause_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return view().stats_message() == "Paused.  No files."; }));
    const std::string f1 = pending(live / "20240131_001.h5");
    const std::string f2 = pending(live / "20240131_002.h5");
    const std::string f3 = pending(live / "20240131_003.h5");
    ASSERT_TRUE(wait_for([&] {
        return view().stats_processing() == "3 files" &&
               view().stats_message() == "Paused. Next file: 20240131_001.h5";
    }));

    // Paused: the file the status line names.
    QTest::mouseClick(buttons().skip_button, Qt::LeftButton);
    EXPECT_EQ(b.exception_list(), std::vector<std::string>{f1});
    ASSERT_TRUE(wait_for([&] {
        return view().stats_processing() == "2 files" &&
               view().stats_message() == "Paused. Next file: 20240131_002.h5";
    }));

    // Neither paused nor running (within one turn, before a tick could start
    // a file): nothing.
    b.go();
    b.skip();
    EXPECT_EQ(b.exception_list(), std::vector<std::string>{f1});
    b.pause();

    // skip_all leaves the state and the buttons as they are.
    b.skip_all();
    EXPECT_EQ(b.exception_list(), (std::vector<std::string>{f1, f2, f3}));
    EXPECT_TRUE(b.pause_flag);
    EXPECT_FALSE(buttons().pause_button->isEnabled());
    EXPECT_TRUE(buttons().go_button->isEnabled());
    ASSERT_TRUE(wait_for([&] { return view().stats_processing() == "0 files"; }));

    // Another folder from the next tick on; the skipped files stay skipped.
    const fs::path other = live.parent_path() / "other";
    fs::create_directories(other);
    const std::string f9 = pending(other / "20240131_009.h5");
    b.parse_conn_item(vantorel::PipeEnd::Message::array({"update_path", other.string()}));
    ASSERT_TRUE(
        wait_for([&] { return view().stats_message() == "Paused. Next file: 20240131_009.h5"; }));
    b.parse_conn_item(vantorel::PipeEnd::Message::array({"update_path", live.string()}));
    ASSERT_TRUE(wait_for([&] { return view().stats_message() == "Paused.  No files."; }));
    EXPECT_EQ(b.current_processing_path, fs::canonical(live).string());
    json s = states(live);
    for (const char* n : {"20240131_001.h5", "20240131_002.h5", "20240131_003.h5"})
        EXPECT_EQ(s[n], json({"True", "False"})) << "skipping writes nothing when nothing runs";
}

TEST_F(BackEndQueueTest, SkipAndSkipAllDuringAGenerationLeaveTheFilePendingAndSkipped) {
    derazid::DataViewWindow& w = make();
    derazid::BackEndController& b = back_end();
    console::Capture console;
    std::unique_lock hold(w.signal_processing_lock());
    const std::string a = synthetic(live, 1);
    ASSERT_TRUE(wait_for([&] { return gen().is_running() && b.file_being_processed == a; }));
    QTest::mouseClick(buttons().skip_button, Qt::LeftButton);
    EXPECT_TRUE(b.on_exception_list(a));
    hold.unlock();
    ASSERT_TRUE(wait_for([&] { return !gen().is_running(); }));
    ASSERT_TRUE(ticks(3));
    EXPECT_FALSE(gen().is_running()) << "a skipped file is not started again";
    EXPECT_EQ(view().stats_message(), "Ready.");

    hold.lock();
    const std::string c = synthetic(live, 2);
    const std::string d = pending(live / "20240131_003.h5");
    ASSERT_TRUE(wait_for([&] { return gen().is_running() && b.file_being_processed == c; }));
    ASSERT_TRUE(wait_for([&] { return b.files_to_be_processed == std::vector<std::string>{d}; }));
    b.skip_all();
    EXPECT_FALSE(b.pause_flag);
    EXPECT_EQ(b.exception_list(), (std::vector<std::string>{a, d, c}));
    hold.unlock();
    ASSERT_TRUE(wait_for([&] { return !gen().is_running(); }));
    ASSERT_TRUE(ticks(3));
    EXPECT_FALSE(gen().is_running());
    EXPECT_FALSE(console.contains(not_loaded(d)));
    json s = states(live);
    for (const char* n : {"20240131_001.h5", "20240131_002.h5", "20240131_003.h5"})
        EXPECT_EQ(s[n], json({"True", "False"})) << n;
    EXPECT_EQ(s.size(), 3u) << "no statistics file";
}

TEST_F(BackEndQueueTest, AMissingAttributeWarnsOnceAndSkipsTheFile) {
    make();
    derazid::BackEndController& b = back_end();
    console::Capture console;
    const std::string no_state = attributes_only(live / "20240131_001.h5", h5::Value(true), {});
    const std::string no_flag = attributes_only(live / "20240131_002.h5", {}, h5::Value(false));
    attributes_only(live / "20240131_003.h5", h5::Value(false), {});
    ASSERT_TRUE(wait_for([&] { return b.exception_list().size() == 2; }));
    ASSERT_TRUE(ticks(3));
    const std::string prefix = "AA Warning:  Exception reading autostatsgen_complete from file ";
    EXPECT_EQ(count_lines(console, prefix + no_state), 1u) << console.text();
    EXPECT_EQ(count_lines(console, prefix + no_flag), 1u) << console.text();
    EXPECT_EQ(b.exception_list(), (std::vector<std::string>{no_state, no_flag}));
    EXPECT_FALSE(console.contains("20240131_003.h5")) << "an unflagged file passes quietly";
    EXPECT_EQ(view().stats_processing(), "0 files");
}

TEST_F(BackEndQueueTest, StartUpQuestionOffersPendingAndStaleFiles) {
    struct Case {
        const char* what;
        std::optional<BoxAnswer> answer;  // none: no waiting file, no question
    };
    for (const Case& c : {Case{"Yes", BoxAnswer::yes}, Case{"No", BoxAnswer::no},
                          Case{"nothing waiting", std::nullopt}}) {
        SCOPED_TRACE(c.what);
        live = live.parent_path() / (std::string("live_") + c.what);
        fs::create_directories(live);
        auto tarn = vantorel::util_file_io::default_log_dict();
        tarn["currentPath"] = live.string();
        vantorel::util_file_io::save_log_dict_to_file(tarn,
                                                      vantorel::RefFiles::AcqFiles().at("TarnLog"));
        std::string waiting, stale;
        if (c.answer) {
            waiting = pending(live / "20240131_001.h5");
            // Left in work by a back end that was killed.
            stale = attributes_only(live / "20240131_002.h5", h5::Value(true),
                                    h5::Value(std::int64_t{-1}));
        }
        attributes_only(live / "20240131_003.h5", h5::Value(true), h5::Value(true));
        const std::size_t asked_before =
            prompts.count(derazid::BackEndController::kProcessExistingTitle);
        if (c.answer) prompts.answer_box(*c.answer);

        console::Capture console;
        make();
        derazid::BackEndController& b = back_end();
        EXPECT_EQ(prompts.count(derazid::BackEndController::kProcessExistingTitle) - asked_before,
                  c.answer ? 1u : 0u);
        if (c.answer) {
            const auto box = prompts.asked().back();
            EXPECT_EQ(box.message, derazid::BackEndController::kProcessExistingMessage);
            EXPECT_EQ(box.buttons, vantorel::BoxButtons::yes_no);
        }
        // A flagged file that arrives later is taken in every case.
        const std::string later = pending(live / "20240131_004.h5");
        ASSERT_TRUE(wait_for([&] { return console.contains(not_loaded(later)); }));
        ASSERT_TRUE(ticks(3));
        json s = states(live);
        if (c.answer == BoxAnswer::yes) {
            EXPECT_TRUE(console.contains(not_loaded(waiting)));
            EXPECT_TRUE(console.contains(not_loaded(stale)));
            EXPECT_EQ(s["20240131_002.h5"], json({"True", "False"})) << "pending again";
        } else if (c.answer == BoxAnswer::no) {
            EXPECT_FALSE(console.contains(not_loaded(waiting)));
            EXPECT_FALSE(console.contains(not_loaded(stale)));
            EXPECT_TRUE(b.on_exception_list(waiting));
            EXPECT_TRUE(b.on_exception_list(stale));
            EXPECT_EQ(s["20240131_001.h5"], json({"True", "False"}));
            EXPECT_EQ(s["20240131_002.h5"], json({"True", "-1"}));
        }
        EXPECT_EQ(s["20240131_003.h5"], json({"True", "True"}));
        window.reset();
    }
}

TEST_F(BackEndQueueTest, ADeclinedMoldQuestionWithoutRememberSkipsTheFileOnce) {
    // The real box with its check box: the Qt service, a user at the screen.
    scoped_prompts_.reset();
    const bool was_unattended = vantorel::gui::qt_prompts().unattended();
    vantorel::gui::qt_prompts().set_unattended(false);
    struct Restore {
        bool on;
        ~Restore() { vantorel::gui::qt_prompts().set_unattended(on); }
    } restore{was_unattended};
    make();
    derazid::BackEndController& b = back_end();
    int boxes = 0;
    bool remember_was_offered = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<vantorel::view::VantorelDialogWithCheckbox*>(
            QApplication::activeModalWidget());
        if (!box || box->windowTitle() != "Mold ID not found") return;
        ++boxes;
        if (QCheckBox* remember = box->check_box()) {
            remember_was_offered = remember->text() == "Remember answer for this mold ID?";
            remember->setChecked(false);
        }
        box->no_button()->click();
    });
    answer.start(20);
    const std::string unknown = synthetic(live, 1, "", "ZZZZ");
    ASSERT_TRUE(wait_for([&] { return b.on_exception_list(unknown); }));
    ASSERT_TRUE(ticks(5));
    answer.stop();
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(remember_was_offered);
    EXPECT_FALSE(gen().is_running());
    EXPECT_TRUE(gen().skip_without_popup_for_mold_id_list().empty()) << "not remembered";
    EXPECT_EQ(states(live)["20240131_001.h5"], json({"True", "False"}));
}

TEST_F(BackEndQueueTest, ShutDownOrCloseDuringAGenerationStopsItAndStartsNothingMore) {
    for (const bool by_pipe : {true, false}) {
        SCOPED_TRACE(by_pipe ? "shut_down" : "close box");
        live = live.parent_path() / (by_pipe ? "live_pipe" : "live_close");
        fs::create_directories(live);
        auto tarn = vantorel::util_file_io::default_log_dict();
        tarn["currentPath"] = live.string();
        vantorel::util_file_io::save_log_dict_to_file(tarn,
                                                      vantorel::RefFiles::AcqFiles().at("TarnLog"));
        console::Capture console;
        derazid::DataViewWindow& w = make(10, 3, /*with_pipe=*/true);
        derazid::BackEndController& b = back_end();
        std::unique_lock hold(w.signal_processing_lock());
        const std::string a = synthetic(live, 1);
        const std::string next = pending(live / "20240131_002.h5");
        ASSERT_TRUE(wait_for([&] { return gen().is_running() && b.file_being_processed == a; }));
        if (by_pipe) {
            EXPECT_EQ(next_message(), vantorel::PipeEnd::Message("Pipe is set up."));
            acquire.send_pair("shut_down", nullptr);
            EXPECT_EQ(next_message(), vantorel::PipeEnd::Message("AA: Received shut_down"));
        } else {
            prompts.answer_box(BoxAnswer::ok);
            w.root()->close();
        }
        ASSERT_TRUE(w.close_pending());
        hold.unlock();
        ASSERT_TRUE(wait_for([&] { return !w.root_alive(); }, 30000));
        EXPECT_FALSE(gen().is_running());
        EXPECT_FALSE(console.contains(not_loaded(next))) << "nothing new starts while closing";
        json s = states(live);
        EXPECT_EQ(s["20240131_001.h5"], json({"True", "False"})) << "not left in work";
        EXPECT_EQ(s["20240131_002.h5"], json({"True", "False"}));
        EXPECT_EQ(s.size(), 2u);
        window.reset();
        acquire = vantorel::PipeEnd();
    }
}

TEST_F(BackEndQueueTest, AnUnchangedFinishedFileIsReadOnceAFlaggedOneAgain) {
    make();
    derazid::BackEndController& b = back_end();
    ASSERT_TRUE(ticks(1));
    // Written a minute ago, so the file's time tells its changes apart.
    const auto a_minute_ago = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    const fs::path done =
        attributes_only(live / "20240131_001.h5", h5::Value(true), h5::Value(true));
    const fs::path unflagged =
        attributes_only(live / "20240131_002.h5", h5::Value(false), h5::Value(false));
    fs::last_write_time(done, a_minute_ago);
    fs::last_write_time(unflagged, a_minute_ago);
    ASSERT_TRUE(ticks(2));
    const long long opens = b.scan_opens;
    ASSERT_TRUE(ticks(3));
    EXPECT_EQ(b.scan_opens, opens) << "unchanged files are not opened again";

    // The acquisition side flags the file: read at the next tick.
    b.pause();
    {
        auto f = h5::File::open(unflagged, h5::Mode::ReadWrite);
        f.set_attr("user_marked_good_data", h5::Value(true));
    }
    ASSERT_TRUE(wait_for(
        [&] { return b.files_to_be_processed == std::vector<std::string>{unflagged.string()}; }));
    EXPECT_GT(b.scan_opens, opens);
}

TEST_F(BackEndQueueTest, TwoItemsSentAtOnceAreHandledInTwoTicks) {
    make(10, 3, /*with_pipe=*/true);
    derazid::BackEndController& b = back_end();
    ASSERT_EQ(next_message(), vantorel::PipeEnd::Message("Pipe is set up."));
    acquire.send_pair("first", nullptr);
    acquire.send_pair("second", nullptr);
    ASSERT_EQ(next_message(),
              vantorel::PipeEnd::Message("AA: Could not handle the instruction key: first"));
    // The second waits for the next tick of the pipe poller.
    const int tick = b.conn_ticks;
    while (b.conn_ticks == tick) {
        ASSERT_FALSE(acquire.poll()) << "answered in the same tick";
        QTest::qWait(2);
    }
    EXPECT_EQ(next_message(),
              vantorel::PipeEnd::Message("AA: Could not handle the instruction key: second"));
}
