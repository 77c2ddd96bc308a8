/*
 * Runs the audit log through a real controller on database files in a temporary folder. The
 * fixture fixes the two things that would make results vary: the clock returns a member that tests
 * set, and the time zone is ten hours east of UTC. The tests then cover opening and seeding,
 * storing or refusing entries, querying by day and other fields, and posting entries that are
 * handled later.
 */
#include "models/audit_log_db.h"

#include "tests/support/fake_db_window.h"
#include "tests/support/test_support.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/util/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace vantorel {
namespace {

namespace audit = models::audit_log_db;
using models::Clock;
using testing::TempDir;

// Reads the first column of the first row, so the query must yield a row, as SELECT COUNT(*) does.
std::int64_t count(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement st(db, sql);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

// The last argument is in microseconds: 250 shows up as ".000250" in a stored stamp.
Clock::time_point utc(int y, unsigned m, unsigned d, int h, int mi, int s, int us = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
           microseconds{us};
}

class AuditTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // TZ was set when the member tz was constructed, before SetUp(); tzset() makes the C
        // library take it up before the controller formats a local time.
        tzset();
        const std::string res = std::string(VANTOREL_SOURCE_DIR) + "/resources";
        paths = {(dir.path() / "db.sqlite3").string(), (dir.path() / "audit_db.sqlite3").string(),
                 res + "/migration_config.toml", res + "/migrations"};
        c = std::make_unique<VtDBController>(&host, std::nullopt, true, true, paths);
        // The lambda reads the member on each call, so a test moves time by assigning to now.
        c->set_clock([this] { return now; });
        // Entries that name a file are stored only if it exists. r.h5 is the file that does;
        // gone.h5 is used for the refusals.
        testing::write_text_file(dir.path() / "r.h5", "x");
    }
    // The controller goes first, while the host and clock it uses still exist. The second tzset()
    // has to follow tz.reset(), or later tests would keep this zone.
    void TearDown() override {
        c.reset();
        tz.reset();
        tzset();
    }

    TempDir dir{"audit"};
    // POSIX TZ: "UTC-10" is ten hours east of UTC.
    std::unique_ptr<testing::ScopedEnv> tz = std::make_unique<testing::ScopedEnv>("TZ", "UTC-10");
    // Declared before c, which holds its address; members are destroyed in reverse order, so the
    // host outlives the controller.
    testing::FakeDbWindow host;
    VtDBController::Paths paths;
    std::unique_ptr<VtDBController> c;
    Clock::time_point now = utc(2025, 1, 21, 14, 3, 7, 250);
};

TEST_F(AuditTest, OpeningCreatesTablesAndSeedsOnce) {
    for (const auto& t : audit::audit_tables())
        EXPECT_TRUE(models::has_table(c->audit_session(), t)) << t;
    // Fetches the session on each call, because init_audit_db() runs between the two counts.
    const auto seeds = [&] {
        auto& db = c->audit_session();
        return count(db, "SELECT COUNT(*) FROM audit_log_file_types") +
               count(db, "SELECT COUNT(*) FROM audit_log_activity_types") +
               count(db, "SELECT COUNT(*) FROM audit_log_e_sign_reasons");
    };
    // 5 file types, 5 activity types and 4 reasons.
    EXPECT_EQ(seeds(), 14);
    // Removing one seed shows that a second run restores just the missing row and does not
    // duplicate the others.
    c->audit_session().exec("DELETE FROM audit_log_activity_types WHERE id = 2");
    c->init_audit_db();
    EXPECT_EQ(seeds(), 14);
    EXPECT_EQ(std::string(c->audit_session()
                              .execAndGet("SELECT activity_type FROM audit_log_activity_types "
                                          "WHERE id = 2")
                              .getString()),
              "failed_auth");
    EXPECT_EQ(audit::get_file_type_id_from_str(c->audit_session(), std::string("data_export")), 5);
    EXPECT_EQ(audit::get_e_sign_reason_id_from_str(c->audit_session(), std::string("approval")), 3);
    EXPECT_FALSE(audit::get_activity_type_id_from_str(c->audit_session(), std::nullopt));
}

TEST_F(AuditTest, EntriesStoredOrRefused) {
    console::Capture cap;
    EXPECT_TRUE(c->add_audit_log_entry("login", std::nullopt, std::nullopt, std::nullopt,
                                       std::string("ann"), now));
    EXPECT_TRUE(c->add_audit_log_entry("create", dir.path().string(), std::string("r.h5"),
                                       std::string("raw"), std::string("ann"), std::nullopt,
                                       std::string("authorship")));
    const std::string missing = (dir.path() / "gone.h5").string();
    EXPECT_FALSE(c->add_audit_log_entry("create", dir.path().string(), std::string("gone.h5"),
                                        std::string("raw")));
    EXPECT_TRUE(cap.contains("File not found, no audit log entry created for " + missing));
    // Without a folder the path is the bare file name, which does not lead to the r.h5 in the
    // temporary folder.
    EXPECT_FALSE(c->add_audit_log_entry("create", std::nullopt, std::string("r.h5")));
    EXPECT_TRUE(cap.contains("File not found, no audit log entry created for r.h5"));

    // An unknown reason stores the entry without one, with a warning.
    cap.clear();
    EXPECT_TRUE(c->add_audit_log_entry("create", dir.path().string(), std::string("r.h5"),
                                       std::string("stats"), std::string("bob"), std::nullopt,
                                       std::string("whim")));
    EXPECT_TRUE(cap.contains("Invalid e_sign_reason: whim"));
    EXPECT_TRUE(cap.contains("AA Warning: "));
    // An unknown activity has no id: the database refuses the entry.
    EXPECT_FALSE(c->add_audit_log_entry("login_typo", std::nullopt, std::nullopt));

    // Of the six attempts, the login and the two for r.h5 in its folder are stored; both missing
    // files and the unknown activity leave no row.
    const auto all = c->get_audit_log_records();
    ASSERT_EQ(all.size(), 3u);
    const auto reason = [](const audit::AuditLogEntry& e) {
        return audit::value_text(
            audit::get_display_value_for_audit_log_entry_column(e, "e_sign_reason_id"));
    };
    EXPECT_EQ(reason(all[1]), "authorship");
    // The unknown reason "whim" was stored as null, so its display value is empty.
    EXPECT_EQ(reason(all[2]), "");
    EXPECT_EQ(audit::value_text(
                  audit::get_display_value_for_audit_log_entry_column(all[0], "time_stamp_utc")),
              "2025-01-21 14:03:07.000250");
    // 14:03:07 UTC plus ten hours is 00:03:07 on the next day.
    EXPECT_EQ(all[0].time_stamp_loc, "2025-01-22 00:03:07.000250");
    EXPECT_EQ(audit::value_text(
                  audit::get_display_value_for_audit_log_entry_column(all[1], "file_type_id")),
              "raw");
}

TEST_F(AuditTest, QueriesByDayActivityTypeAndName) {
    // Sets the clock before adding, so t becomes the entry's time stamp. A failed ASSERT_TRUE
    // leaves only this lambda, not the test.
    const auto add_at = [&](Clock::time_point t, const char* activity, const char* name) {
        now = t;
        ASSERT_TRUE(c->add_audit_log_entry(activity, std::nullopt, std::nullopt, std::nullopt,
                                           std::string(name)));
    };
    add_at(utc(2025, 1, 20, 23, 59, 59), "login", "a");  // local 21st, 09:59
    add_at(utc(2025, 1, 21, 0, 0, 0), "login", "b");     // start of the UTC day
    add_at(utc(2025, 1, 21, 23, 0, 0), "failed_auth", "a");
    add_at(utc(2025, 1, 22, 0, 0, 0), "login", "a");  // the following midnight
    add_at(utc(2025, 1, 22, 0, 0, 1), "login", "a");

    using Day = VtDBController::Day;
    const Day d21{2025, 1, 21};
    // Cuts day and time out of the stamp: from "2025-01-21 23:00:00.000000", 11 characters
    // starting at 8 give "21 23:00:00".
    const auto names = [](const std::vector<audit::AuditLogEntry>& es) {
        std::vector<std::string> out;
        for (const auto& e : es)
            out.push_back(e.time_stamp_utc.substr(8, 11));
        return out;
    };
    console::Capture cap;
    // The range takes in the midnight at both ends: 00:00:00 on the 22nd is found, one second
    // later is not.
    EXPECT_EQ(names(c->get_audit_log_records(d21, d21)),
              (std::vector<std::string>{"21 00:00:00", "21 23:00:00", "22 00:00:00"}));
    EXPECT_TRUE(cap.contains("3 entries matching query"));
    // Local day 21 (UTC+10) holds the entry stamped on the 20th in UTC.
    EXPECT_EQ(names(c->get_audit_log_records(std::nullopt, std::nullopt, d21, d21)),
              (std::vector<std::string>{"20 23:59:59", "21 00:00:00"}));
    // A first day without a last day does not filter: all five entries return, including the one
    // from the 20th.
    EXPECT_EQ(c->get_audit_log_records(d21).size(), 5u);
    EXPECT_EQ(c->get_audit_log_records({}, {}, {}, {}, std::string("failed_auth")).size(), 1u);
    // Four of the five entries are signed "a"; the other is signed "b".
    EXPECT_EQ(c->get_audit_log_records({}, {}, {}, {}, std::nullopt, std::nullopt, std::string("a"))
                  .size(),
              4u);
    EXPECT_TRUE(c->get_audit_log_records({}, {}, {}, {}, std::nullopt, std::string("raw")).empty());

    // Drops the output of the earlier queries so that the line count below covers this one only.
    cap.clear();
    c->print_audit_log_entry_records(
        c->get_audit_log_records(d21, d21, {}, {}, std::string("failed_auth")));
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              "id\ttime_stamp_utc\ttime_stamp_loc\tactivity_type\te_sign_name\te_sign_time\t"
              "e_sign_reason_id\tfile_path\tfile_name\tfile_type\t");
    // The id is 3 because this entry was added third. Each cell is followed by a tab, so the name
    // "a" and the five empty cells after it end in six tabs.
    EXPECT_EQ(lines[2],
              "3\t2025-01-21 23:00:00.000000\t2025-01-22 09:00:00.000000\tfailed_auth\ta"
              "\t\t\t\t\t\t");
}

TEST_F(AuditTest, PostedEntryReportsItsResult) {
    std::vector<bool> results;
    c->post_audit_log_entry("create", dir.path().string(), std::string("gone.h5"),
                            std::string("raw"), std::nullopt, std::nullopt, std::nullopt,
                            [&](bool ok) { results.push_back(ok); });
    c->post_audit_log_entry("login", std::nullopt, std::nullopt, std::nullopt, std::string("a"),
                            std::nullopt, std::nullopt, [&](bool ok) { results.push_back(ok); });
    // Posting only queues the work: no callback has run until the host is drained.
    EXPECT_TRUE(results.empty());
    console::Capture cap;
    // Both queued entries run here in the order posted, so the missing file reports false before
    // the login reports true.
    EXPECT_EQ(host.drain(), 2);
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace vantorel
