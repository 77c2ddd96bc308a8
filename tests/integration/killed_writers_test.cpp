// A program killed while it saves a measurement file: the file's name holds
// the old file or the complete new one, never half of it; what the killed
// writer left behind is removed by the next start-up clean-up, while the
// temporary file of a writer that still runs stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/data_fixtures.h"
#include "tests/support/test_support.h"
#include "vantorel/data.h"
#include "vantorel/data_files.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"
#include "vantorel/util_file_io_raw.h"

namespace {

namespace fs = std::filesystem;
namespace io = vantorel::util_file_io;
namespace keys = vantorel::keys;
using vantorel::DataPtr;
using vantorel::testing::TempDir;

// A statistics record of `n` events whose sizes all equal `size`: which save
// a file came from shows in any of its events.
DataPtr record_of(const std::string& name, std::size_t n, double size) {
    std::vector<vantorel::testing::PeakSpec> specs(n);
    for (std::size_t i = 0; i < n; ++i)
        specs[i].index = static_cast<int>(i + 1);
    DataPtr r = vantorel::testing::make_stats_record(name, specs);
    for (auto& p : *r->peaks(keys::pks))
        p.ch[0].size = size;
    return r;
}

// The size all events of the file hold, or -1 when the file does not load or
// its events disagree.
double size_in(const fs::path& path) {
    try {
        vantorel::VantorelData rec({path.string(), "stats", nullptr});
        const auto* pks = rec.peaks(keys::pks).get();
        if (!pks || pks->empty()) return -1;
        const double s = pks->front().ch[0].size;
        for (const auto& p : *pks)
            if (p.ch[0].size != s) return -1;
        return s;
    } catch (const std::exception&) {
        return -1;
    }
}

// A child process that starts writing `target` and then waits, its temporary
// file half written, until it is killed. Returns its pid once the temporary
// file exists.
pid_t start_stuck_writer(const fs::path& target) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        io::write_h5_file(
            target.string(),
            [&](vantorel::h5::File& f) {
                f.write_dataset("half", std::vector<double>(1000, 1.0));
                f.flush();
                const char c = 'x';
                (void)!::write(ready[1], &c, 1);
                for (;;)
                    ::pause();
            },
            true);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    const bool ok = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return ok ? pid : -1;
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

TEST(KilledWriters, LeaveTheOldFileOrTheNewOneAndTheNextStartCleansUp) {
    TempDir dir;
    const fs::path file = dir.path() / "20240105_003_ss00.h5";
    ASSERT_TRUE(vantorel::save_record_to_h5(*record_of(file.filename().string(), 200, 1.0),
                                            file.string(), "stats")
                    .first);

    // Killed at random moments of a run of saves, each of a new size.
    for (int round = 0; round < 4; ++round) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            vantorel::console::Capture quiet;
            for (int k = 2;; ++k)
                vantorel::save_record_to_h5(*record_of(file.filename().string(), 20000, k),
                                            file.string(), "stats");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 45 * round));
        kill_and_reap(pid);
        const double s = size_in(file);
        EXPECT_GE(s, 1.0) << "round " << round << ": the file is not complete";
    }

    // Killed in the middle of a save, for certain: the old file stays.
    const double before = size_in(file);
    const pid_t stuck = start_stuck_writer(file);
    ASSERT_GT(stuck, 0);
    kill_and_reap(stuck);
    EXPECT_EQ(size_in(file), before);

    // A writer that still runs, in a folder below.
    const fs::path day = dir.path() / "20240106";
    fs::create_directories(day);
    const pid_t live = start_stuck_writer(day / "20240106_001.h5");
    ASSERT_GT(live, 0);

    std::vector<std::string> left = vantorel::testing::temporary_files_in(dir.path());
    ASSERT_FALSE(left.empty());  // at least the stuck writer's
    const std::vector<std::string> live_files = vantorel::testing::temporary_files_in(day);
    ASSERT_EQ(live_files.size(), 1u);
    const fs::path unrelated = dir.path() / "notes.1234.tmp";  // not a name of ours
    vantorel::testing::write_text_file(unrelated, "x");

    vantorel::console::Capture cap;
    const std::vector<std::string> removed =
        io::remove_stale_temporary_files({dir.path().string()});
    std::sort(left.begin(), left.end());
    std::vector<std::string> sorted = removed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, left);
    EXPECT_EQ(cap.lines().size(), removed.size());
    for (const std::string& path : removed) {
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(cap.contains("AA: Removed " + path + ": an unfinished file of process " +
                                 std::to_string(*io::temporary_file_owner(path)) +
                                 ", which has ended."))
            << cap.text();
    }
    EXPECT_EQ(vantorel::testing::temporary_files_in(day), live_files);
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_EQ(size_in(file), before);

    kill_and_reap(live);
}
