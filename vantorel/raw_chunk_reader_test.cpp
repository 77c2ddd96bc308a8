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

// Reads by row reuse the memory of an earlier read only once nobody holds it:
// a matrix still held keeps its values while other files (of the same and of
// another shape) are read, and every read gives the file's values, prepared or
// not.
TEST(RawChunkReader, ReadsByRowReuseOnlyMemoryNobodyHolds) {
    testing::TempDir dir;
    testing::SyntheticOptions o;
    o.channels = 4;
    o.samples = 300000;
    o.pulses = 50;
    const std::string a = testing::write_synthetic_acquisition(dir.path().string(), o).path;
    o.number = 6;
    o.seed = 2;
    const std::string b = testing::write_synthetic_acquisition(dir.path().string(), o).path;
    o.number = 7;
    o.samples = 200000;
    const std::string c = testing::write_synthetic_acquisition(dir.path().string(), o).path;
    const TracesPtr want_a = util_file_io::get_samples_from_raw_file(a);
    const TracesPtr want_b = util_file_io::get_samples_from_raw_file(b);
    const TracesPtr want_c = util_file_io::get_samples_from_raw_file(c);
    ASSERT_FALSE(*want_a == *want_b);
    auto by_row = [](const std::string& f) {
        return raw_chunk_reader::read_samples_by_row(f, [](std::size_t, TraceMatrix&) {});
    };

    raw_chunk_reader::prepare_buffers(a);
    TracesPtr held = by_row(a);
    EXPECT_EQ(*held, *want_a);
    EXPECT_EQ(*by_row(b), *want_b);
    EXPECT_EQ(*by_row(c), *want_c);
    EXPECT_EQ(*held, *want_a) << "a matrix still held was written by a later read";
    const double* memory = held->data();
    held.reset();
    const TracesPtr again = by_row(b);
    EXPECT_EQ(*again, *want_b);
    EXPECT_EQ(again->data(), memory) << "the memory given back serves the next read";
    raw_chunk_reader::prepare_buffers(dir.path().string() + "/missing.h5");  // nothing to prepare
    EXPECT_EQ(*by_row(c), *want_c);
}

}  // namespace
}  // namespace vantorel
