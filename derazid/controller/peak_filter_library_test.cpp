#include "derazid/controller/peak_filter_library.h"

#include "derazid/controller/mold_default_filters.h"
#include "tests/support/test_support.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using derazid::PeakFilterLibrary;
using vantorel::FilterList;
using vantorel::PeakFilter;
using vantorel::Vertex;
using vantorel::console::Capture;
using vantorel::testing::read_text_file;
using vantorel::testing::TempDir;
using vantorel::testing::write_text_file;

PeakFilter linear(const std::string& name, const std::string& par_1, double lo, double hi,
                  bool log_p1 = false) {
    return PeakFilter(name, par_1, "pk_arbdia",
                      std::vector<Vertex>{{lo, std::nullopt}, {hi, std::nullopt}}, "Linear", log_p1,
                      false);
}

std::vector<std::string> names(const FilterList& l) {
    std::vector<std::string> out;
    for (const auto& f : l)
        out.push_back(f.name);
    return out;
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PeakFilterLibraryFile, WritesTheOneLineFormByteForByte) {
    TempDir dir;
    const fs::path file = dir.path() / "PeakFilters.json";
    write_text_file(file, "[]");
    PeakFilterLibrary lib(file.string());
    EXPECT_FALSE(lib.failed_to_load());
    lib.add(linear("tt", "pk_width", 10, 100));
    PeakFilter dia("dia", "pk_arbdia", "pk_arbdia",
                   std::vector<Vertex>{{200.0, 200.0}, {50.0, 50.0}}, "Linear");
    lib.add(dia);
    EXPECT_EQ(read_text_file(file),
              R"([{"name": "tt", "type": "Linear", "par_1": "pk_width", "par_2": "pk_arbdia", )"
              R"("vertices": [[10.0, null], [100.0, null]], "log_p1": false, "log_p2": false}, )"
              R"({"name": "dia", "type": "Linear", "par_1": "pk_arbdia", "par_2": "pk_arbdia", )"
              R"("vertices": [[50.0, 50.0], [200.0, 200.0]], "log_p1": false, "log_p2": false}])");
    // Only the library file: the temporary name was renamed away.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"PeakFilters.json"});
}

TEST(PeakFilterLibraryFile, ReaderCases) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names;
        std::string console;  // a line expected, or empty for none
    };
    const std::vector<Case> cases = {
        {"vertex order does not make two filters differ",
         R"([{"name": "a", "type": "Polygon", "par_1": "fl1_size", "par_2": "fl2_size",
              "vertices": [[1, 1], [2, 1], [2, 2]], "log_p1": true, "log_p2": true},
             {"name": "a", "type": "Polygon", "par_1": "fl1_size", "par_2": "fl2_size",
              "vertices": [[2, 2], [1, 1], [2, 1]], "log_p1": false, "log_p2": false}])",
         {"a"},
         ""},
        {"the same bounds under another name are another filter",
         R"([{"name": "a", "type": "Linear", "par_1": "pk_sn", "par_2": "pk_arbdia",
              "vertices": [[1, null], [2, null]]},
             {"name": "b", "type": "Linear", "par_1": "pk_sn", "par_2": "pk_arbdia",
              "vertices": [[1, null], [2, null]]}])",
         {"a", "b"},
         ""},
        {"a missing key skips the entry by name",
         R"([{"name": "nopar", "type": "Linear", "par_2": "pk_arbdia", "vertices": []},
             {"name": "ok", "type": "Linear", "par_1": "pk_sn", "par_2": "pk_arbdia",
              "vertices": [[1, null], [2, null]]}])",
         {"ok"},
         "Error loading filter from file, skipping: nopar"},
        {"an entry without a name",
         R"([{"type": "Linear", "par_1": "pk_sn", "par_2": "pk_arbdia",
              "vertices": [[1, null], [2, null]]}])",
         {},
         "Error loading filter from file, skipping: unknown filter"},
        {"a vertex too short",
         R"([{"name": "short", "type": "Linear", "par_1": "pk_sn", "par_2": "pk_arbdia",
              "vertices": [[1], [2, null]]}])",
         {},
         "Error loading filter from file, skipping: short"},
        {"equal bounds leave one vertex: skipped",
         R"([{"name": "flat", "type": "Linear", "par_1": "pk_sn", "par_2": "pk_arbdia",
              "vertices": [[5.0, null], [5.0, null]]}])",
         {},
         "Error loading filter from file, skipping: flat"},
        {"a polygon with an empty coordinate",
         R"([{"name": "poly", "type": "Polygon", "par_1": "fl1_size", "par_2": "fl2_size",
              "vertices": [[1, null], [2, 3], [3, 1]]}])",
         {},
         "Error loading filter from file, skipping: poly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Capture cap;
        const auto read = derazid::parse_peak_filter_library(c.text);
        EXPECT_TRUE(read.readable);
        EXPECT_EQ(names(read.filters), c.names);
        if (c.console.empty())
            EXPECT_TRUE(cap.lines().empty()) << cap.text();
        else
            EXPECT_EQ(cap.lines(), std::vector<std::string>{c.console});
    }
}

TEST(PeakFilterLibraryFile, LegacyKeysAndGuessedLogFlags) {
    const auto read = derazid::parse_peak_filter_library(
        R"([{"name": "old", "type": "Linear", "par_1": "fl1_size", "par_2": "pk_arbdia",
             "verticies": [[0.5, null, 7], [0.1, null], [0.5, null]],
             "vertices": [[9, null], [10, null]]},
            {"name": "flags", "type": "Linear", "par_1": "fl1_size", "par_2": "fl2_size",
             "vertices": [[1, null], [2, null]], "log_p1": false}])");
    ASSERT_EQ(read.filters.size(), 2u);
    const PeakFilter& old = read.filters[0];
    EXPECT_TRUE(old.log_p1);
    EXPECT_FALSE(old.log_p2);
    // "verticies" wins, repeats dropped, first two values of each, ascending.
    ASSERT_EQ(old.vertices->size(), 2u);
    EXPECT_EQ((*old.vertices)[0], (Vertex{0.1, std::nullopt}));
    EXPECT_EQ((*old.vertices)[1], (Vertex{0.5, std::nullopt}));
    // One log key only: both guessed.
    EXPECT_TRUE(read.filters[1].log_p1);
    EXPECT_TRUE(read.filters[1].log_p2);
}

TEST(PeakFilterLibraryFile, NonAsciiNamesRoundTripThroughEscapes) {
    TempDir dir;
    const fs::path file = dir.path() / "PeakFilters.json";
    write_text_file(file, "[]");
    const std::string name =
        "Gr\xC3\xB6\xC3\x9F"
        "e \xCE\xBCm \xF0\x9F\x94\xAC";
    {
        PeakFilterLibrary lib(file.string());
        lib.add(linear(name, "pk_sn", 1.5, 2));
    }
    const std::string text = read_text_file(file);
    EXPECT_NE(text.find(R"("name": "Gr\u00f6\u00dfe \u03bcm \ud83d\udd2c")"), std::string::npos)
        << text;
    for (unsigned char ch : text)
        EXPECT_LT(ch, 0x80);
    PeakFilterLibrary again(file.string());
    ASSERT_EQ(again.filters().size(), 1u);
    EXPECT_EQ(again.filters()[0].name, name);
    EXPECT_EQ(again.filters()[0], linear(name, "pk_sn", 1.5, 2));
}

TEST(PeakFilterLibraryFile, IntegersStoredAsIntegersStayIntegers) {
    // A file written by another tool keeps its numbers' form when rewritten.
    TempDir dir;
    const fs::path file = dir.path() / "PeakFilters.json";
    write_text_file(file, R"([{"name": "n", "type": "Linear", "par_1": "pk_sn", )"
                          R"("par_2": "pk_arbdia", "vertices": [[3, null], [1, null]], )"
                          R"("log_p1": false, "log_p2": false}])");
    PeakFilterLibrary lib(file.string());
    lib.write();
    EXPECT_EQ(read_text_file(file),
              R"([{"name": "n", "type": "Linear", "par_1": "pk_sn", "par_2": "pk_arbdia", )"
              R"("vertices": [[1, null], [3, null]], "log_p1": false, "log_p2": false}])");
}

TEST(PeakFilterLibraryFile, AnUnreadableFileIsKeptAsideBeforeTheNextWrite) {
    TempDir dir;
    const fs::path file = dir.path() / "PeakFilters.json";
    write_text_file(file, "[{\"name\": \"half");
    Capture cap;
    PeakFilterLibrary lib(file.string());
    EXPECT_TRUE(lib.failed_to_load());
    EXPECT_TRUE(lib.filters().empty());
    // Reading changes nothing.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"PeakFilters.json"});
    lib.add(linear("tt", "pk_width", 10, 100));
    const auto files = files_in(dir.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "PeakFilters.json");
    EXPECT_EQ(files[1].rfind("PeakFilters.json.bad-", 0), 0u) << files[1];
    EXPECT_EQ(files[1].size(), std::string("PeakFilters.json.bad-YYYYMMDD-HHMMSS").size());
    EXPECT_EQ(read_text_file(dir.path() / files[1]), "[{\"name\": \"half");
    EXPECT_TRUE(cap.contains(files[1])) << cap.text();
    // Once only.
    lib.add(linear("tt2", "pk_width", 10, 100));
    EXPECT_EQ(files_in(dir.path()).size(), 2u);
    EXPECT_EQ(names(PeakFilterLibrary(file.string()).filters()),
              (std::vector<std::string>{"tt", "tt2"}));
}

TEST(PeakFilterLibraryFile, AMissingFileIsCreatedOnTheFirstWrite) {
    TempDir dir;
    const fs::path file = dir.path() / "PeakFilters.json";
    PeakFilterLibrary lib(file.string());
    EXPECT_TRUE(lib.failed_to_load());
    EXPECT_FALSE(lib.unreadable_file_present());
    lib.add(linear("tt", "pk_width", 10, 100));
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"PeakFilters.json"});
}

TEST(PeakFilterLibraryFile, AFailedWriteLeavesTheOldFile) {
    TempDir dir;
    const fs::path disk = dir.path() / "disk";
    fs::create_directories(disk);
    const fs::path file = disk / "PeakFilters.json";
    const auto end = vantorel::testing::run_in_child_on_small_disk(disk, 16 * 4096, [&] {
        write_text_file(file, "[]");
        PeakFilterLibrary lib(file.string());
        bool failed = false;
        // Each add rewrites the whole file: the disk fills long before 3,000.
        for (int i = 0; i < 3000 && !failed; ++i) {
            try {
                lib.add(linear(std::string(60, 'x') + std::to_string(i), "pk_sn", 1, 2));
            } catch (const vantorel::util_file_io::FileWriteError&) {
                failed = true;
            }
        }
        if (!failed) return 2;
        const auto back = derazid::read_peak_filter_library(file.string());
        if (!back.readable) return 3;  // half a file
        // The file holds every filter but the one whose write failed.
        if (back.filters.size() + 1 != lib.filters().size()) return 4;
        for (const auto& e : fs::directory_iterator(disk))
            if (e.path().filename() != "PeakFilters.json" && e.path().filename() != "lost+found")
                return 5;  // a temporary file left
        return 0;
    });
    if (!end) GTEST_SKIP() << "this system does not let the test mount a small disk";
    EXPECT_TRUE(end->ok()) << end->describe();
}

TEST(PeakFilterLibraryFile, DefaultsReadASnapshotWhileFiltersAreAdded) {
    // The generation thread names defaults while the GUI thread adds: every
    // snapshot it reads is a whole library of some moment.
    TempDir dir;
    const fs::path file = dir.path() / "PeakFilters.json";
    write_text_file(file, "[]");
    PeakFilterLibrary lib(file.string());
    vantorel::SiMold mold;
    mold.MoldID = "042F";
    mold.mold_cal_hw_version = 2;
    mold.mold_cal_date = 240105;
    mold.tt_min = 10;
    mold.tt_max = 100;
    std::atomic<bool> done{false};
    std::size_t reads = 0;
    std::thread reader([&] {
        while (!done) {
            const auto snap = lib.snapshot();
            const auto defaults = derazid::get_default_filters_from_mold_cal_data(mold, *snap);
            ASSERT_FALSE(defaults.empty());
            for (std::size_t i = 0; i < snap->size(); ++i)
                ASSERT_EQ((*snap)[i].name, "f" + std::to_string(i));
            ++reads;
        }
    });
    for (int i = 0; i < 60; ++i)
        lib.add(linear("f" + std::to_string(i), "pk_sn", i, i + 1.0));
    done = true;
    reader.join();
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(lib.snapshot()->size(), 60u);
}

}  // namespace
