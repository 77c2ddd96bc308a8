#include "vantorel/raw_chunk_reader.h"

#include "tests/support/synthetic_acquisition.h"
#include "tests/support/test_support.h"
#include "vantorel/util_file_io_raw.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

namespace fs = std::filesystem;

TEST(RawChunkReader, FirstRowsAreTheLibrarysRowsForOursAndOtherLayouts) {
    testing::TempDir dir;
    testing::SyntheticOptions o;
    o.channels = 4;
    o.samples = 300000;  // several chunks a row, the last one partial
    o.pulses = 50;
    const std::string ours = testing::write_synthetic_acquisition(dir.path().string(), o).path;
    // The layout of older files: one-dimensional samples beside samples_fluor.
    const fs::path legacy = dir.path() / "20240105_003.h5";
    std::string out;
    ASSERT_EQ(testing::run_python(std::string(VANTOREL_SOURCE_DIR) +
                                      "/tests/python/measurement_files.py write_legacy_raw " +
                                      legacy.string(),
                                  &out),
              0)
        << out;
    for (const std::string& file : {ours, legacy.string()}) {
        SCOPED_TRACE(file);
        const TracesPtr library = util_file_io::get_samples_from_raw_file(file);
        ASSERT_GE(library->rows(), 2);
        EXPECT_EQ(*raw_chunk_reader::read_samples(file), *library);
        const TracesPtr first = raw_chunk_reader::read_first_rows(file, 1);
        ASSERT_EQ(first->rows(), 1);
        EXPECT_EQ(*first, library->topRows(1));
        EXPECT_EQ(*raw_chunk_reader::read_first_rows(file, 9), *library) << "fewer rows than asked";
    }
}

}  // namespace
}  // namespace vantorel
