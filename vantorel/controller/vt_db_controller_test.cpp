/*
 * Runs the database controller against real SQLite files in a temporary directory and checks both
 * what its methods return and what rows they leave behind. Each test opens a controller through
 * the fixture, feeds it hand-built records, then reads the tables with plain SQL on the same
 * session. Making a second controller in one test stands for a program restart, because both use
 * the same two file paths. Tests that depend on the day replace the controller's clock with a
 * local variable and move it. The concurrency tests fork real processes, since the rule under test
 * is how separate connections to one file behave together.
 */
#include "vantorel/controller/vt_db_controller.h"

#include "tests/support/fake_db_window.h"
#include "tests/support/test_support.h"
#include "vantorel/util/console.h"
#include "vantorel/vt_peak.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using models::Clock;
using testing::FakeDbWindow;
using testing::TempDir;

// The databases go into the given directory while the migration files come from the source tree,
// so a test runs the project's real migrations on throw-away data.
VtDBController::Paths paths_in(const fs::path& dir) {
    const std::string res = std::string(VANTOREL_SOURCE_DIR) + "/resources";
    return {(dir / "db.sqlite3").string(), (dir / "audit_db.sqlite3").string(),
            res + "/migration_config.toml", res + "/migrations"};
}

// Returns the first column of the first row, so it serves for MIN, MAX or a plain column as well
// as COUNT. The result of the step is not looked at: an aggregate yields a row even on an empty
// table, but a plain SELECT passed here has to match one.
std::int64_t count(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement st(db, sql);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

// The test framework builds a new fixture for each test, so no rows or daily numbers carry over
// from one test to the next.
class VtDbTest : public ::testing::Test {
  protected:
    // The C library keeps the zone it last read from TZ. The fixture's members are constructed
    // before this runs, so the variable is already set and local "today" is computed in the test's
    // fixed zone.
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }

    // The default is an empty list, not a missing one, and the two differ: an empty list still
    // rebuilds the filter tables with the predefined filters, while std::nullopt leaves those
    // tables as they are. A second call in the same test reopens the files the first one left.
    std::unique_ptr<VtDBController> make(std::optional<std::vector<vantorel::PeakFilter>> filters =
                                             std::vector<vantorel::PeakFilter>{},
                                         DbHost* host = nullptr, bool migrate = true) {
        // The first `false` keeps the audit database closed, so audit_session would throw on these
        // controllers.
        auto c = std::make_unique<VtDBController>(host, std::move(filters), false, migrate,
                                                  paths_in(dir.path()));
        return c;
    }

    // Carries the keys that storing an acquisition needs; one test erases "v_sense" to make the
    // insert fail. Tests in which the naming callback picks the file pass an empty filename. No
    // cartridge class is set, which is why the class row made from such a record has an empty
    // name.
    static DataPtr raw_record(const std::string& mold, const std::string& filename) {
        auto d = std::make_shared<VantorelData>();
        d->set("moldID", mold);
        d->set("filename", filename);
        d->set("user_marked_good_data", true);
        d->set("sampleDescription", std::string("beads"));
        // The middle element is what reaches the auto_tt_mean column: 30.5 here. The three values
        // differ so that a wrong index would show.
        d->set("autott", RealArray{12.0, 30.5, 2.5});
        d->set("i_high", 1e-6);
        d->set("i_low", -1e-6);
        // The second element, 0.0002, is read back as noise_measure_sigma.
        d->set("noisemeasure", RealArray{0.001, 0.0002});
        d->set("v_sense", 0.5);
        d->set("heldP", std::int64_t{2});
        d->set("n_samp", std::int64_t{1000000});
        d->set("opampgain", 1e6);
        d->set("samprate", 1e6);
        d->set("acqtime", 30.0);
        d->set("v_high", 0.6);
        d->set("v_low", 0.0);
        d->set("software_version", std::string("3.1.0"));
        return d;
    }

    // Lives as long as the fixture, so controllers opened and closed within one test body find the
    // same files again.
    TempDir dir{"vtdb"};
    testing::ScopedEnv tz{"TZ", "UTC-1"};  // POSIX: one hour east of UTC
};

// ---- schema, seeds, filter tables --------------------------------------

TEST_F(VtDbTest, NewDatabaseHoldsSchemaAndPredefinedFilters) {
    auto c = make();
    auto& db = c->session();
    for (const auto& t : models::main_tables())
        EXPECT_TRUE(models::has_table(db, t)) << t;
    // Ten filters with two vertices each give the twenty vertex rows below. None has a second
    // coordinate, so the predefined filters are all ranges on one parameter and not polygons.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM peak_filters"), 10);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM peak_filter_vertices"), 20);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM peak_filter_vertices WHERE vertex_2 IS NOT NULL"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM wafers"), 9);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM wafers WHERE cartridge_class_pk IS NOT NULL"), 0);
    // Of the nine wafers, eight have three links and one has a single link: 8 * 3 + 1 = 25.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM wafer_peak_filters"), 25);
    // Each wafer of groups 1-5 carries S/N, one transit time and one diameter
    // filter; the last group only its diameter filter.
    EXPECT_EQ(count(db,
                    "SELECT COUNT(*) FROM (SELECT wafer_id, COUNT(*) n FROM "
                    "wafer_peak_filters GROUP BY wafer_id) WHERE n = 3"),
              8);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM mold_peak_filters"), 0);
    EXPECT_EQ(std::string(db.execAndGet("PRAGMA journal_mode").getString()), "wal");
}

TEST_F(VtDbTest, RestartRebuildsFilterTablesAndKeepsLibraryFilters) {
    using vantorel::PeakFilter;
    using vantorel::Vertex;
    // Four entries that cover three cases: a name that a predefined filter already has, one name
    // used twice with different parameters, and a polygon whose vertices have both coordinates.
    const std::vector<PeakFilter> library = {
        PeakFilter("def_SN > 10", "pk_sn", "pk_arbdia",
                   std::vector<Vertex>{{1.0, std::nullopt}, {2.0, std::nullopt}}, "Linear"),
        PeakFilter("mine", "pk_width", "pk_arbdia",
                   std::vector<Vertex>{{3.0, std::nullopt}, {9.0, std::nullopt}}, "Linear"),
        PeakFilter("mine", "pk_sn", "pk_arbdia",
                   std::vector<Vertex>{{5.0, std::nullopt}, {6.0, std::nullopt}}, "Linear"),
        PeakFilter("gate", "fl1_size", "pk_arbdia",
                   std::vector<Vertex>{{1.0, 10.0}, {2.0, 20.0}, {1.5, 30.0}}, "Polygon"),
    };
    {
        // The inner scope closes this controller before the next one opens the same files. The
        // link added by hand to filter 1 is there to prove that the next start drops it.
        auto c = make(library);
        c->session().exec("INSERT INTO molds (id) VALUES ('X7.25')");
        c->session().exec("INSERT INTO mold_peak_filters VALUES ('X7.25', 1)");
    }
    auto c = make(library);
    auto& db = c->session();
    // Ten predefined filters plus "mine" and "gate". The library's own "def_SN > 10" and the
    // second "mine" are skipped because their names are already stored by the time they are
    // reached.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM peak_filters"), 12);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM peak_filters WHERE name = 'def_SN > 10'"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM wafer_peak_filters"), 25);
    // A link made outside the library does not survive a start with a filter list, because the
    // rebuild clears the link tables and puts back the predefined links alone.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM mold_peak_filters"), 0);
    // Twenty vertices of the predefined filters, two of the first "mine" and three of "gate". A
    // leftover from the first start, or a vertex stored for a skipped duplicate, would raise the
    // sum.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM peak_filter_vertices"), 20 + 2 + 3);
    // The stored S/N filter is the predefined one, not the library's.
    EXPECT_EQ(count(db,
                    "SELECT MIN(v.vertex_1) FROM peak_filter_vertices v JOIN peak_filters f "
                    "ON f.id = v.peak_filter_id WHERE f.name = 'def_SN > 10'"),
              10);
    // The first library filter of a name wins.
    EXPECT_EQ(
        std::string(db.execAndGet("SELECT par_1 FROM peak_filters WHERE name='mine'").getString()),
        "pk_width");

    // A stored filter converts back with its vertices in order; type case fixed.
    db.exec("UPDATE peak_filters SET type = 'polygon' WHERE name = 'gate'");
    // The stored type is now lower case, so the conversion has to give back the spelling "Polygon"
    // that the in-memory filter uses.
    SQLite::Statement st(db, models::select_all_sql("peak_filters") + " WHERE name = 'gate'");
    ASSERT_TRUE(st.executeStep());
    const auto f = c->convert_to_old_type(models::read_peak_filter(st), db);
    EXPECT_EQ(f.type.value_or(""), "Polygon");
    ASSERT_TRUE(f.vertices);
    EXPECT_EQ(f.vertices->size(), 3u);
    EXPECT_FALSE(f.log_p1);

    // Filters of a mold: its own links, then its wafer's.
    const auto wafer_filters = c->get_old_style_peak_filters_from_mold_id("C1.3");
    // This test stores no molds row for C1.3, so the three filters can come only from the links
    // seeded for its wafer.
    EXPECT_EQ(wafer_filters.size(), 3u);
}

TEST_F(VtDbTest, StartWithoutFilterListLeavesFilterTables) {
    using vantorel::PeakFilter;
    const std::vector<PeakFilter> library = {PeakFilter(
        "mine", "pk_width", "pk_arbdia",
        std::vector<vantorel::Vertex>{{3.0, std::nullopt}, {9.0, std::nullopt}}, "Linear")};
    { auto c = make(library); }
    // With no list the second start must not touch the filter tables: the ten predefined filters
    // and "mine" from the first start add up to eleven.
    auto c = make(std::nullopt);
    auto& db = c->session();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM peak_filters"), 11);
    EXPECT_FALSE(c->peak_filters().has_value());
}

// ---- routines and acquisitions -----------------------------------------

TEST_F(VtDbTest, RoutineRunNumbers) {
    auto c = make();
    auto now = Clock::now();
    // The lambda holds `now` by reference, so assigning to the variable later moves the
    // controller's idea of today without another set_clock call.
    c->set_clock([&] { return now; });
    // No fill routine exists yet, so this end run has nothing to belong to and its run number
    // stays empty. Asking for an end run without a number then finds exactly such a row.
    const auto lone_end = c->add_routine("end_run");
    EXPECT_EQ(c->get_end_run_routine(std::nullopt).value().id, lone_end);
    c->add_routine("fill");
    const auto fill2 = c->add_routine("fill");
    const auto end = c->add_routine("end_run");
    auto& db = c->session();
    SQLite::Statement st(db, "SELECT run_number FROM routines ORDER BY id");
    std::vector<std::optional<std::int64_t>> runs;
    while (st.executeStep())
        runs.push_back(models::opt_int(st, 0));
    // Each fill takes the next run number, and an end run takes the number of the fill before it,
    // so the last two rows share run 2.
    EXPECT_EQ(runs, (std::vector<std::optional<std::int64_t>>{std::nullopt, 1, 2, 2}));
    EXPECT_EQ(c->get_last_fill_routine_id(), fill2);
    EXPECT_EQ(c->get_end_run_routine(2).value().id, end);
    EXPECT_EQ(c->get_number_of_fill_routines_today(), 2);
    c->update_routine_complete(fill2);
    EXPECT_TRUE(c->get_last_fill_routine()->completed_at.has_value());
    // Completing a routine that does not exist is an error for the caller, unlike marking an
    // unknown acquisition, which is ignored.
    EXPECT_THROW(c->update_routine_complete(999), std::runtime_error);
    // The test zone has no daylight saving, so adding 24 hours lands on the next calendar day. The
    // newest fill was completed the day before, so it no longer counts.
    now += std::chrono::hours(24);
    EXPECT_FALSE(c->get_last_fill_routine_id().has_value());
}

// A run over midnight keeps its fill routine: yesterday's newest fill counts
// while it runs and on the day it ends; today's newest always wins.
TEST_F(VtDbTest, LastFillRoutineOverMidnight) {
    auto c = make();
    // Local time 23:58 on 31 January, the last day of a month, so the step over midnight changes
    // the month as well as the day.
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 58;
    // A negative value lets mktime work out daylight saving from the zone itself.
    tm.tm_isdst = -1;
    auto now = Clock::from_time_t(std::mktime(&tm));
    c->set_clock([&] { return now; });
    const auto older = c->add_routine("fill");
    const auto fill = c->add_routine("fill");
    now += std::chrono::minutes(5);  // 00:03 the next day
    // The fill is from yesterday but has no completion time, so it still counts as running. The
    // newer of the two fills wins.
    EXPECT_EQ(c->get_last_fill_routine_id(), fill);
    EXPECT_EQ(c->get_last_fill_routine().value().id, fill);
    // Completion is stamped with the moved clock, 00:03 on the second day, which is what keeps the
    // routine current for the rest of that day.
    c->update_routine_complete(fill);
    EXPECT_EQ(c->get_last_fill_routine_id(), fill) << "ended today";
    EXPECT_TRUE(c->get_last_fill_routine().value().completed_at.has_value());
    // Now 00:03 on the third day, with the completion stamp on the second.
    now += std::chrono::hours(24);
    EXPECT_FALSE(c->get_last_fill_routine_id().has_value()) << "ended yesterday";

    // Ended before midnight: the day after follows nothing, not the older fill
    // of that evening that was left running.
    now -= std::chrono::hours(24) + std::chrono::minutes(4);  // 23:59
    // Clears the completion of every routine, so both fills of the evening count as running again
    // before the newer one is completed at 23:59.
    c->session().exec("UPDATE routines SET completed_at = NULL");
    c->update_routine_complete(fill);
    now += std::chrono::minutes(4);
    // The newest fill of yesterday is chosen first and then judged by its completion. Skipping
    // completed rows in the search instead would wrongly bring back the older, unfinished fill.
    EXPECT_FALSE(c->get_last_fill_routine_id().has_value()) << older;
    const auto today = c->add_routine("fill");
    EXPECT_EQ(c->get_last_fill_routine_id(), today);
}

TEST_F(VtDbTest, DailyAcquisitionNumbers) {
    auto c = make();
    auto now = Clock::now();
    c->set_clock([&] { return now; });
    // Zero is the first number of a day, not a sign of failure here: counting starts at 0.
    EXPECT_EQ(c->get_next_daily_acquisition_number(), 0);
    // Yesterday's acquisitions do not count.
    now -= std::chrono::hours(24);
    // Stored under yesterday's date with number 7. If the day were ignored, the next number would
    // come out as 8 instead of 0.
    auto old = raw_record("X7.25", "old.h5");
    c->add_acquisition(*old, "/d/old.h5", 7);
    now += std::chrono::hours(24);
    EXPECT_EQ(c->get_next_daily_acquisition_number(), 0);

    std::vector<std::int64_t> got;
    for (int i = 0; i < 3; ++i) {
        auto d = raw_record("X7.25", "");
        // The callback receives the number before the row is written and sets the record's
        // filename, so the row stores the name that was built from its own number.
        const auto n = c->add_next_acquisition(*d, [](std::int64_t k, VantorelData& rec) {
            rec.set("filename", fmt::format("20250121_{:04d}.h5", k));
            return fmt::format("/d/20250121_{:04d}.h5", k);
        });
        ASSERT_TRUE(n);
        got.push_back(*n);
    }
    EXPECT_EQ(got, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(c->get_next_daily_acquisition_number(), 3);
    EXPECT_EQ(c->get_acquisition_id_from_fname("20250121_0001.h5"),
              c->get_acquisition_id_from_file("/d/20250121_0001.h5"));
    EXPECT_FALSE(c->get_acquisition_id_from_fname("nope.h5"));

    // A record that lacks a key gives no number and adds no row.
    auto bad = raw_record("X7.25", "bad.h5");
    // Storing the row reads this key, so the insert fails after the number has been taken. The
    // transaction is undone and the next number stays 3.
    bad->erase("v_sense");
    console::Capture cap;
    EXPECT_FALSE(c->add_next_acquisition(
        *bad, [](std::int64_t, VantorelData&) { return std::string("/d/bad.h5"); }));
    EXPECT_TRUE(cap.contains("AA Error: "));
    EXPECT_EQ(c->get_next_daily_acquisition_number(), 3);
    // The plain add reports the same failure by throwing, whereas the numbering variant turns it
    // into an empty result and a console line.
    EXPECT_THROW(c->add_acquisition(*bad, "/d/bad.h5", 3), MissingKeyError);
}

// A worker thread numbers and stores on its own connection; a naming step
// that fails leaves no row and uses no number.
TEST_F(VtDbTest, NextAcquisitionOnAWorkersOwnConnection) {
    auto c = make();
    // Stored through the controller's own session. The worker's connection must see this committed
    // row, because both acquisitions are expected to be linked to it.
    const auto fill = c->add_routine("fill");
    std::optional<std::int64_t> first, second;
    std::int64_t provisional = -1;
    std::thread worker([&] {
        auto own = c->get_new_session();
        // The display number is read on the worker's connection too, so the GUI thread's session
        // is not used from another thread.
        provisional = c->get_next_daily_acquisition_number(own.get());
        auto d = raw_record("W3", "");
        first = c->add_next_acquisition(
            *d, [](std::int64_t k, VantorelData&) { return fmt::format("/d/a_{}.h5", k); },
            own.get());
        console::Capture cap;
        auto bad = raw_record("W3.1", "");
        EXPECT_FALSE(c->add_next_acquisition(
            *bad,
            [](std::int64_t, VantorelData&) -> std::string {
                // Thrown while the transaction is open and number 1 is already taken. The rollback
                // frees the number, so the next save gets 1 and not 2.
                throw std::runtime_error("rename refused");
            },
            own.get()));
        EXPECT_TRUE(
            cap.contains("AA Error: Could not add the acquisition to the database: "
                         "rename refused"));
        auto d2 = raw_record("W3", "");
        second = c->add_next_acquisition(
            *d2, [](std::int64_t k, VantorelData&) { return fmt::format("/d/a_{}.h5", k); },
            own.get());
        // A mold id without a dot is its own wafer; with one, as in "X7.25", the wafer is the part
        // before it.
        EXPECT_EQ(d2->text("wafer"), "W3");
    });
    // Joining first makes the values written by the worker safe to read here and keeps the two
    // connections from being used at the same time.
    worker.join();
    EXPECT_EQ(provisional, 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    auto& db = c->session();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM acquisitions"), 2);
    // The routine id is compared as text, because acquisitions store it in a text field.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM acquisitions WHERE fill_routine_id = '" +
                            std::to_string(fill) + "'"),
              2);
    EXPECT_EQ(c->get_next_daily_acquisition_number(), 2);
}

TEST_F(VtDbTest, AcquisitionMakesMoldWaferAndClassOnce) {
    auto c = make();
    const auto fill = c->add_routine("fill");
    auto d = raw_record("X7.25", "a.h5");
    c->add_acquisition(*d, "/d/a.h5", 0);
    EXPECT_EQ(d->text("wafer"), "X7");
    auto& db = c->session();
    EXPECT_EQ(std::string(db.execAndGet("SELECT wafer_id FROM molds WHERE id='X7.25'").getString()),
              "X7");
    // The record names no cartridge class, so the wafer points to a class row with an empty key.
    // That is an empty string and not a NULL.
    EXPECT_EQ(std::string(
                  db.execAndGet("SELECT cartridge_class_pk FROM wafers WHERE id='X7'").getString()),
              "");
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM cartridge_classes WHERE cartridge_class = ''"), 1);
    // Taken before and after a second acquisition of the same mold: the look-up has to find the
    // three rows already there instead of adding new ones.
    const auto counts = [&] {
        return std::array<std::int64_t, 3>{count(db, "SELECT COUNT(*) FROM molds"),
                                           count(db, "SELECT COUNT(*) FROM wafers"),
                                           count(db, "SELECT COUNT(*) FROM cartridge_classes")};
    };
    const auto before = counts();
    auto d2 = raw_record("X7.25", "b.h5");
    c->add_acquisition(*d2, "/d/b.h5", 1);
    EXPECT_EQ(counts(), before);

    SQLite::Statement st(db, models::select_all_sql("acquisitions") + " WHERE file_name='a.h5'");
    ASSERT_TRUE(st.executeStep());
    const auto a = models::read_acquisition(st);
    EXPECT_EQ(a.file, "/d/a.h5");
    EXPECT_EQ(a.auto_stats_gen_complete, false);
    EXPECT_EQ(a.user_marked_good_data, true);
    EXPECT_EQ(a.auto_tt_mean, 30.5);
    EXPECT_EQ(a.noise_measure_sigma, 0.0002);
    EXPECT_EQ(a.held_port_number, 2);
    EXPECT_EQ(a.fill_routine_id, std::to_string(fill));
    EXPECT_EQ(a.mold_ID, "X7.25");

    c->update_acquisition_marked_as_good(a.id, false);
    c->update_acquisition_marked_as_good(12345, false);  // ignored
    EXPECT_EQ(count(db, "SELECT user_marked_good_data FROM acquisitions WHERE file_name='a.h5'"),
              0);
}

// Two processes saving at the same moment never share a daily number.
TEST_F(VtDbTest, TwoProcessesGetDistinctAcquisitionNumbers) {
    { auto c = make(); }
    // The database is created and its controller closed before any fork, because an SQLite
    // connection must not be carried into a child process. The children then find a finished
    // schema and open it with migration off.
    constexpr int kPerChild = 15;
    std::vector<pid_t> kids;
    for (int k = 0; k < 2; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int bad = 0;
            try {
                // No filter list is passed, so the children do not rebuild the filter tables and
                // compete for the write lock through their acquisitions.
                VtDBController c(nullptr, std::nullopt, false, false, paths_in(dir.path()));
                for (int i = 0; i < kPerChild; ++i) {
                    auto d = raw_record("X7.25", "");
                    // The child's index is part of the name, so a file name shows which process
                    // stored the row.
                    if (!c.add_next_acquisition(*d, [k](std::int64_t n, VantorelData& rec) {
                            rec.set("filename", fmt::format("p{}_{}.h5", k, n));
                            return fmt::format("/d/p{}_{}.h5", k, n);
                        }))
                        ++bad;
                }
            } catch (...) {
                bad = 100;
            }
            // Ends the child at once. Returning would let it continue the parent's test run, and a
            // normal exit would run handlers inherited from the parent. The exit status is the one
            // result the parent sees.
            _exit(bad == 0 ? 0 : 1);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto c = make(std::nullopt);
    auto& db = c->session();
    // Thirty rows, thirty distinct numbers and a highest number of 29 together mean the numbers
    // are exactly 0 to 29, with neither a repeat nor a gap.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM acquisitions"), 2 * kPerChild);
    EXPECT_EQ(count(db, "SELECT COUNT(DISTINCT acquisition_number) FROM acquisitions"),
              2 * kPerChild);
    EXPECT_EQ(count(db, "SELECT MAX(acquisition_number) FROM acquisitions"), 2 * kPerChild - 1);
}

// Programs starting together on a new installation (a program and its back
// end, several programs at log-in): every one opens the new database, none
// is refused with "database is locked". 80 starts, 8 at a time.
TEST_F(VtDbTest, ProgramsStartingTogetherOnANewDatabaseAllOpenIt) {
    constexpr int kRounds = 10, kPrograms = 8;
    int refused = 0;
    std::string why;
    for (int round = 0; round < kRounds; ++round) {
        // Each round gets an empty directory, so its eight programs meet a database that does not
        // exist yet.
        const fs::path sub = dir.path() / std::to_string(round);
        fs::create_directories(sub);
        // Serves as a starting gate. Nothing is ever written to it: each child blocks in read
        // until the last write end is closed, and the end-of-file then wakes them all together.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        // Carries the error texts of the children back to the parent, as an exit status has no
        // room for them.
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        std::vector<pid_t> kids;
        for (int k = 0; k < kPrograms; ++k) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // A child inherits a copy of the write end. If it kept that copy open, end-of-file
                // would never arrive and the children would wait forever.
                close(gate[1]);
                close(report[0]);
                char c;
                (void)!read(gate[0], &c, 1);  // all start at once
                int code = 0;
                try {
                    console::Capture quiet;
                    // Built and destroyed straight away: creating, migrating and opening the
                    // database is all that is tested.
                    VtDBController c(nullptr, std::nullopt, false, true, paths_in(sub));
                } catch (const std::exception& e) {
                    // The line break keeps messages of several children apart in the collected
                    // text.
                    const std::string m = std::string(e.what()) + "\n";
                    (void)!write(report[1], m.data(), m.size());
                    code = 1;
                }
                _exit(code);
            }
            kids.push_back(pid);
        }
        close(gate[0]);
        // The parent gives up its own write end, otherwise the reading loop below would never see
        // end-of-file once the children are gone.
        close(report[1]);
        close(gate[1]);  // the start signal
        for (pid_t pid : kids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // A child killed by a signal counts as refused as well, although it leaves no message.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++refused;
        }
        char buf[512];
        ssize_t n;
        // By now the children have ended, so the loop drains what is buffered in the pipe and
        // stops when read returns 0.
        while ((n = read(report[0], buf, sizeof buf)) > 0)
            why.append(buf, static_cast<std::size_t>(n));
        close(report[0]);
    }
    EXPECT_EQ(refused, 0) << why;
}

// ---- statistics and combined files -------------------------------------

DataPtr stats_record() {
    auto d = std::make_shared<VantorelData>();
    // These fields share one value because the tests check none of them; the peak count below is
    // the one that is read back.
    for (const char* k : {"csMeanTT", "csStdTT", "csA", "diameterScalingFactor", "dsRefine",
                          "concScalingFactor", "csRefine", "hpCut", "lpCut", "minsigma",
                          "absPkThreshold", "absNegPkThreshold", "fitwidth", "statsgentime"})
        d->set(k, 1.5);
    d->set("csN", std::int64_t{40});
    d->set("npeaks", std::int64_t{1234});
    d->set("cartridgeCalVers", std::string("2.5"));
    return d;
}

TEST_F(VtDbTest, StatsFileRowsAndLockRelease) {
    auto c = make();
    // The raw acquisition has to be stored first, since a statistics row finds its acquisition by
    // the raw file's name.
    auto raw = raw_record("X7.25", "r.h5");
    c->add_acquisition(*raw, "/d/r.h5", 0);
    const auto acq = c->get_acquisition_id_from_fname("r.h5").value();
    int released = 0;
    const SyncRelease sync = [&] { ++released; };

    auto s = stats_record();
    // Three ways to name the raw file: one that is stored, one that is unknown and none at all.
    // The first row is linked; the other two are still stored, with an empty acquisition id.
    c->add_stats_file(*s, "r_ss00.h5", "/d/r_ss00.h5", std::string("r.h5"), sync);
    c->add_stats_file(*s, "q_ss00.h5", "/d/q_ss00.h5", std::string("unknown.h5"), sync);
    c->add_stats_file(*s, "z_ss00.h5", "/d/z_ss00.h5", std::nullopt);
    // Two and not three, because the last call passed no release function.
    EXPECT_EQ(released, 2);
    EXPECT_EQ(c->get_stats_files_from_acquisition_id(acq),
              std::vector<std::string>{"/d/r_ss00.h5"});
    auto& db = c->session();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM stats_files WHERE acquisition_id IS NULL"), 2);
    EXPECT_EQ(count(db, "SELECT n_peaks FROM stats_files WHERE stats_file_name='r_ss00.h5'"), 1234);
    // Despite its name the method returns the full path, not the short file name.
    EXPECT_EQ(c->get_stats_name_from_id(1), "/d/r_ss00.h5");
    EXPECT_THROW(c->get_stats_name_from_id(99), std::runtime_error);

    // A failure still releases the lock, then reaches the caller; a release
    // that throws (lock not held) is ignored.
    s->erase("npeaks");
    EXPECT_THROW(c->add_stats_file(*s, "f.h5", "/d/f.h5", std::nullopt, sync), MissingKeyError);
    EXPECT_EQ(released, 3);
    auto s2 = stats_record();
    EXPECT_NO_THROW(c->add_stats_file(*s2, "g.h5", "/d/g.h5", std::nullopt,
                                      [] { throw std::runtime_error("not held"); }));
}

// A program that ended between writing a statistics file and adding its row:
// the row is added when the file is next loaded, once, linked to its raw
// acquisition.
TEST_F(VtDbTest, AStatisticsFileWithoutItsRowGetsItWhenLoaded) {
    auto c = make();
    auto raw = raw_record("X7.25", "r.h5");
    c->add_acquisition(*raw, "/d/r.h5", 0);
    auto s = stats_record();
    s->set("datatype", std::string("stats"));
    // Two names with different jobs: "statsfname" is the short name by which the row is known, and
    // "filename" is the raw file through which it is linked to its acquisition.
    s->set("statsfname", std::string("r_ss00.h5"));
    s->set("filename", std::string("r.h5"));
    s->absPath = "/d/r_ss00.h5";
    EXPECT_FALSE(c->get_stats_file_id("r_ss00.h5"));
    console::Capture cap;
    EXPECT_TRUE(c->add_missing_stats_file_row(*s));
    EXPECT_EQ(cap.lines(), std::vector<std::string>{
                               "AA: r_ss00.h5 had no row in the database; its row was added."});
    EXPECT_TRUE(c->get_stats_file_id("r_ss00.h5"));
    EXPECT_EQ(
        c->get_stats_files_from_acquisition_id(c->get_acquisition_id_from_fname("r.h5").value()),
        std::vector<std::string>{"/d/r_ss00.h5"});
    // Loaded again, or a copy loaded from elsewhere: nothing more.
    s->absPath = "/elsewhere/r_ss00.h5";
    // The short name is already stored, so the different directory does not matter and the row
    // keeps its first path.
    EXPECT_FALSE(c->add_missing_stats_file_row(*s));
    EXPECT_EQ(count(c->session(), "SELECT COUNT(*) FROM stats_files"), 1);
    // Only statistics records have such rows.
    auto comb = stats_record();
    comb->set("datatype", std::string("comb"));
    comb->set("statsfname", std::string("x_cc01.h5"));
    EXPECT_FALSE(c->add_missing_stats_file_row(*comb));
}

TEST_F(VtDbTest, StatsFilesOfRoutine) {
    auto c = make();
    const auto fill = c->add_routine("fill");
    auto raw = raw_record("X7.25", "r.h5");
    c->add_acquisition(*raw, "/d/r.h5", 0);
    // An acquisition of the routine without statistics adds nothing. The search goes from routine
    // to acquisition to statistics file, and the last step is still missing.
    EXPECT_TRUE(c->get_stats_files_ids_from_routine(fill).empty());
    auto s = stats_record();
    c->add_stats_file(*s, "r_ss00.h5", "/d/r_ss00.h5", std::string("r.h5"));
    EXPECT_EQ(c->get_stats_files_ids_from_routine(fill), std::vector<std::int64_t>{1});
}

// Makes one component record per date, so `dates` must not be empty: the peaks are attached to the
// first component. `calPs` is passed through as given, which lets a test try an array as well as a
// single number.
DataPtr combined_record(const std::vector<std::string>& dates, DataValue calPs) {
    auto d = std::make_shared<VantorelData>();
    d->set("moldID", std::string("Y2.1"));
    d->set("sampleDescription", std::string("mix"));
    for (const char* k : {"comp_dsRefine", "comp_csRefine", "dsRefine", "csRefine"})
        d->set(k, 1.0);
    d->set("calPs", calPs);
    d->set("calPsConc", 5e9);
    d->set("acqtime", 90.0);
    DataPtrList comps;
    for (const auto& date : dates) {
        auto comp = std::make_shared<VantorelData>();
        comp->set("date", date);
        comps.push_back(comp);
    }
    // A list of one peak, needed because the combined row takes its linearizing_s from the peaks
    // of a component and not from the combined record.
    auto pks = std::make_shared<PeakList>(1);
    (*pks)[0].ch[0].linearizing_s = 0.25;
    comps.front()->set("pks", pks);
    d->set("datads", comps);
    return d;
}

TEST_F(VtDbTest, CombinedFileRowsAndCsdBins) {
    auto c = make();
    int built = 0;
    // Stands in for the real builder with three fixed bins, so the number of CSD rows per file is
    // known in advance.
    c->set_csd_builder([&](const VantorelData&) {
        ++built;
        return CsdRows{{100, 110, 120}, {10, 10, 10}, {1e6, 2e6, 3e6}, {1, 2, 3}, {4, 5, 6}};
    });
    struct Case {
        std::vector<std::string> dates;
        DataValue calPs;
        std::string want_date;
        double want_calPs;
    };
    // Equal dates of the components are stored as that date, differing ones as "various". For
    // calPs, the array {200, 400} is stored as 400 and a single number unchanged.
    const std::vector<Case> cases = {
        {{"2025-01-21", "2025-01-21", "2025-01-21"}, RealArray{200.0, 400.0}, "2025-01-21", 400.0},
        {{"2025-01-21", "2025-01-22"}, 1.0, "various", 1.0},
    };
    auto& db = c->session();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto d = combined_record(cases[i].dates, cases[i].calPs);
        c->save_combined_file(*d, fmt::format("/d/c{}.h5", i));
        SQLite::Statement st(db, models::select_all_sql("combined_files") + " WHERE id = ?");
        // Row ids start at 1 in a new table, so case i is found under id i + 1, while its daily
        // number starts at 0 and equals i.
        st.bind(1, static_cast<std::int64_t>(i + 1));
        ASSERT_TRUE(st.executeStep());
        const auto row = models::read_combined_file(st);
        EXPECT_EQ(row.raw_data_collection_date, cases[i].want_date);
        EXPECT_EQ(row.calPs, cases[i].want_calPs);
        EXPECT_EQ(row.linearizing_s, 0.25);
        EXPECT_EQ(row.daily_combined_number, static_cast<std::int64_t>(i));
        // The record has no "minsigma", which leaves the column empty instead of making the save
        // fail.
        EXPECT_FALSE(row.minsigma.has_value());
    }
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM csds WHERE combined_file_id = 2"), 3);
    // Two files of the same mold make one mold row. Unlike an acquisition, a combined file does
    // not fill in the wafer.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM molds WHERE id = 'Y2.1' AND wafer_id IS NULL"), 1);

    auto d = combined_record({"x"}, 1.0);
    int released = 0;
    // The two files saved above hold numbers 0 and 1, so this one gets 2. The release function
    // must run once on success too, not just after a failure.
    const auto n = c->save_next_combined_file(
        *d, [](std::int64_t k, VantorelData&) { return fmt::format("/d/cc{:02d}.h5", k); },
        [&] { ++released; });
    EXPECT_EQ(n, 2);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(c->get_next_daily_combined_number(), 3);
    auto other = c->get_new_session();
    // A second connection sees the same next number, so the new row has been committed and is not
    // merely visible to the session that wrote it.
    EXPECT_EQ(c->get_next_daily_combined_number(other.get()), 3);
}

// ---- refine states and spill matrices -----------------------------------

TEST_F(VtDbTest, RefineStatesAndSpillMatrices) {
    auto c = make();
    auto& db = c->session();
    // All three rows have the same refine values and differ in name and mold alone, so the
    // look-ups below can be told apart by those two.
    db.exec(
        "INSERT INTO mold_refine_states (user_defined, name, lin_refine, cs_refine, ds_refine, "
        "fl1_mesf_refine, fl2_mesf_refine, fl3_mesf_refine, mold_id) VALUES "
        "(1, 'A', 0, 1.1, 0.9, 1, 1, 1, 'M1.1'), (1, 'A', 0, 1.1, 0.9, 1, 1, 1, 'M2.1'),"
        "(1, 'B', 0, 1.1, 0.9, 1, 1, 1, 'M1.1')");
    EXPECT_EQ(c->get_calibration_refine_states("").size(), 2u);
    // Both "A" and "B" of M1.1 carry these values. The equal row of M2.1 is left out because the
    // mold must match too.
    EXPECT_EQ(
        c->get_matching_mold_refine_states("M1.1", 0.9, 1.1, 0.0, std::vector<double>{1, 1, 1})
            .size(),
        2u);
    // The zeros match no stored row, yet "B" is found: when a name is given it decides, together
    // with the mold, and the values are not compared.
    EXPECT_EQ(
        c->get_matching_mold_refine_states("M1.1", 0, 0, 0, std::nullopt, std::string("B")).size(),
        1u);
    // The three given values are right, but with neither MESF values nor a name the result is
    // empty instead of a partial match.
    EXPECT_TRUE(c->get_matching_mold_refine_states("M1.1", 0.9, 1.1, 0.0, std::nullopt).empty());

    db.exec(
        "INSERT INTO spill_matrices (name, s11, s12, s13, s21, s22, s23, s31, s32, s33) "
        "VALUES ('No Compensation', 1, 0, 0, 0, 1, 0, 0, 0, 1)");
    // Here the matrix alone selects the row; the next look-up passes no matrix and finds it by
    // name.
    const auto found = c->get_matching_spill_matrices(Matrix3::Identity());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "No Compensation");
    EXPECT_EQ(c->get_matching_spill_matrices(std::nullopt, std::string("No Compensation")).size(),
              1u);
    EXPECT_EQ(c->get_all_spill_matrices().size(), 1u);
    // The second, identical call has nothing left to delete and must pass without an error.
    c->delete_row<models::SpillMatrix>({{"name", std::string("No Compensation")}});
    c->delete_row<models::SpillMatrix>({{"name", std::string("No Compensation")}});
    EXPECT_TRUE(c->get_all_spill_matrices().empty());
    // Column names are checked against the table.
    EXPECT_THROW(c->delete_row<models::SpillMatrix>({{"name; DROP TABLE molds", std::string()}}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace vantorel
