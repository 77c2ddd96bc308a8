/*
 * Saves one statistics record of two events in a temporary folder and exports it twice, first
 * together with a raw file and then with a missing one. The exit statuses, the numbered names and
 * the contents read back by a strict FCS reader are checked.
 */
#include "programs/vt_export_fcs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/data_fixtures.h"
#include "tests/support/fcs_reader.h"
#include "tests/support/test_support.h"
#include "vantorel/data_files.h"
#include "vantorel/util/console.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

TEST(VtExportFcs, EachStatisticsFileGetsItsFileBesideIt) {
    testing::TempDir dir;
    const fs::path stats = dir.path() / "20240105_003_ss00.h5";
    DataPtr r = testing::make_stats_record(
        stats.filename().string(),
        {{12.5, 20.0, 80.0, {0.25, 1.5, 0.0}, 100}, {8.0, 30.0, 150.0, {0.5, 0.75, 0.0}, 200}});
    r->set(keys::fluor_config, BoolArray{true, true, false});
    ASSERT_TRUE(save_record_to_h5(*r, stats.string(), "stats").first);
    const fs::path raw = dir.path() / "20240105_003.h5";
    // Plain text, not HDF5: status 0 is expected below, so this file has to be skipped without
    // counting as a failure.
    testing::write_text_file(raw, "not read");

    console::Capture console;
    EXPECT_EQ(programs::run_export_fcs({stats.string(), raw.string()}), 0);
    // The missing file gives status 1, yet the statistics file is exported again, as _01 because
    // the first name is taken.
    EXPECT_EQ(programs::run_export_fcs({stats.string(), (dir.path() / "gone_ss00.h5").string()}),
              1);
    EXPECT_TRUE(console.contains("- 20240105_003_ss00.fcs"));
    EXPECT_TRUE(console.contains("- 20240105_003_ss00_01.fcs"));
    for (const char* name : {"20240105_003_ss00.fcs", "20240105_003_ss00_01.fcs"}) {
        nlohmann::json read;
        ASSERT_TRUE(testing::passes_strict_fcs_reader(dir.path() / name, &read));
        EXPECT_EQ(read.at("parameters"), 11);
        EXPECT_EQ(read.at("events"), 2);
        // Index 1 is the second event, whose third number in the fixture is 150.0.
        EXPECT_EQ(testing::fcs_value(read.at("data")[1][2]), 150.0f);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "20240105_003.fcs"));
    EXPECT_EQ(programs::run_export_fcs({}), 2);
}

}  // namespace
}  // namespace vantorel
