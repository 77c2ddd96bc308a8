#include "vantorel/raw_chunk_reader.h"

#include "tests/support/synthetic_acquisition.h"
#include "tests/support/test_support.h"
#include "vantorel/util_file_io_raw.h"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// A raw file of the older layout, one-dimensional samples beside
// samples_fluor, written by h5py.
void write_legacy_raw(const fs::path& file) {
    std::string out;
    ASSERT_EQ(testing::run_python(std::string(VANTOREL_SOURCE_DIR) +
                                      "/tests/python/measurement_files.py write_legacy_raw " +
                                      file.string(),
                                  &out),
              0)
        << out;
}

TEST(RawChunkReader, FirstRowsAreTheLibrarysRowsForOursAndOtherLayouts) {
    testing::TempDir dir;
    testing::SyntheticOptions o;
    o.channels = 4;
    o.samples = 300000;  // several chunks a row, the last one partial
    o.pulses = 50;
    const std::string ours = testing::write_synthetic_acquisition(dir.path().string(), o).path;
    // The layout of older files: one-dimensional samples beside samples_fluor.
    const fs::path legacy = dir.path() / "20240105_003.h5";
    ASSERT_NO_FATAL_FAILURE(write_legacy_raw(legacy));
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

// The part hook sees every stored column of every row once, each part before
// its row is handed on, and what it writes is what the read gives.
TEST(RawChunkReader, PartsOfRowsComeOnceBeforeTheirRowAndMayBeRewritten) {
    testing::TempDir dir;
    testing::SyntheticOptions o;
    o.channels = 4;
    o.samples = 250000;  // several chunks a row, the last one partial
    o.pulses = 20;
    const std::string f = testing::write_synthetic_acquisition(dir.path().string(), o).path;
    const TracesPtr want = util_file_io::get_samples_from_raw_file(f);
    const auto rows = static_cast<std::size_t>(want->rows());
    const auto cols = static_cast<std::size_t>(want->cols());
    std::mutex mu;
    std::vector<std::vector<int>> seen(rows, std::vector<int>(cols, 0));
    std::vector<bool> handed(rows, false);
    std::vector<std::string> faults;
    const raw_chunk_reader::PartReady on_part = [&](std::size_t r, std::size_t first,
                                                    std::size_t last, TraceMatrix& m) {
        std::lock_guard lock(mu);
        if (handed[r]) faults.push_back("a part of a row already handed on");
        for (std::size_t c = first; c < last; ++c) {
            ++seen[r][c];
            m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) *= -2.0;
        }
    };
    const TracesPtr got = raw_chunk_reader::read_samples_by_row(
        f,
        [&](std::size_t r, TraceMatrix&) {
            std::lock_guard lock(mu);
            handed[r] = true;
        },
        nullptr, &on_part);
    EXPECT_TRUE(faults.empty()) << faults.front();
    for (std::size_t r = 0; r < rows; ++r)
        EXPECT_EQ(std::count(seen[r].begin(), seen[r].end(), 1), static_cast<long>(cols)) << r;
    EXPECT_EQ(*got, *want * -2.0);

    // A file some of whose chunks were never written: their columns (fill
    // values, 0) are parts as well, and come before their rows are handed on.
    const std::string holes = (dir.path() / "20240131_009.h5").string();
    {
        const hsize_t dims[2] = {2, 5000}, chunk[2] = {1, 1000};
        const hid_t file = H5Fcreate(holes.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hid_t space = H5Screate_simple(2, dims, nullptr);
        const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(dcpl, 2, chunk);
        H5Pset_shuffle(dcpl);
        H5Pset_deflate(dcpl, 4);
        const hid_t ds =
            H5Dcreate2(file, "samples", H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        // Columns 1000-2999 of both rows written; the rest never.
        const hsize_t start[2] = {0, 1000}, count[2] = {2, 2000};
        H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
        const hid_t mem = H5Screate_simple(2, count, nullptr);
        std::vector<double> v(4000);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = 1.0 + static_cast<double>(i);
        ASSERT_GE(H5Dwrite(ds, H5T_NATIVE_DOUBLE, mem, space, H5P_DEFAULT, v.data()), 0);
        H5Sclose(mem);
        H5Dclose(ds);
        H5Pclose(dcpl);
        H5Sclose(space);
        H5Fclose(file);
    }
    seen.assign(2, std::vector<int>(5000, 0));
    handed.assign(2, false);
    const TracesPtr with_holes = raw_chunk_reader::read_samples_by_row(
        holes,
        [&](std::size_t r, TraceMatrix&) {
            std::lock_guard lock(mu);
            handed[r] = true;
        },
        nullptr, &on_part);
    EXPECT_TRUE(faults.empty()) << faults.front();
    for (std::size_t r = 0; r < 2; ++r)
        EXPECT_EQ(std::count(seen[r].begin(), seen[r].end(), 1), 5000) << r;
    EXPECT_EQ(*with_holes, *util_file_io::get_samples_from_raw_file(holes) * -2.0);
}

// A streamed read hands each row on once, and what its user waits for is
// there when the wait returns: on a pool of one thread (the user reads every
// chunk it waits for itself) as on the whole pool, and for layouts that are
// not streamed (rows then come complete).
TEST(RawChunkReader, StreamedRowsHaveWhatTheirUserWaitedFor) {
    testing::TempDir dir;
    testing::SyntheticOptions o;
    o.channels = 3;
    o.samples = 450001;  // several chunks a row, the last one partial
    o.pulses = 20;
    const std::string f = testing::write_synthetic_acquisition(dir.path().string(), o).path;
    const fs::path legacy = dir.path() / "20240105_003.h5";
    ASSERT_NO_FATAL_FAILURE(write_legacy_raw(legacy));
    for (const std::string& file : {f, legacy.string()}) {
        SCOPED_TRACE(file);
        const TracesPtr want = util_file_io::get_samples_from_raw_file(file);
        for (const int threads : {1, 4, tbb::this_task_arena::max_concurrency()}) {
            SCOPED_TRACE(threads);
            std::mutex mu;
            std::vector<int> starts(static_cast<std::size_t>(want->rows()), 0);
            std::vector<std::string> faults;
            std::atomic<std::size_t> parts{0};
            std::vector<std::atomic<std::size_t>> row_parts(static_cast<std::size_t>(want->rows()));
            std::atomic<int> early{0};  // rows handed on before they were complete
            const raw_chunk_reader::PartReady on_part = [&](std::size_t r, std::size_t first,
                                                            std::size_t last, TraceMatrix&) {
                parts.fetch_add(last - first);
                row_parts[r].fetch_add(last - first);
            };
            const raw_chunk_reader::RowStarted on_start = [&](std::size_t r, TraceMatrix& m,
                                                              raw_chunk_reader::RowFeed& feed) {
                const auto n = static_cast<std::size_t>(m.cols());
                {
                    std::lock_guard lock(mu);
                    ++starts[r];
                    if (row_parts[r].load() < n) ++early;
                }
                const auto row = static_cast<Eigen::Index>(r);
                // Waits in steps, each checking what it waited for.
                for (std::size_t k = 1; k <= n; k = std::min(n, k * 3 + 17)) {
                    feed.wait_for(k);
                    if (m(row, static_cast<Eigen::Index>(k - 1)) !=
                            (*want)(row, static_cast<Eigen::Index>(k - 1)) ||
                        m(row, 0) != (*want)(row, 0)) {
                        std::lock_guard lock(mu);
                        faults.push_back("row " + std::to_string(r) + " at " + std::to_string(k));
                    }
                    if (k == n) break;
                }
            };
            tbb::task_arena arena(threads);
            const TracesPtr got = arena.execute([&] {
                return raw_chunk_reader::read_samples_streamed(file, on_start, nullptr, &on_part);
            });
            EXPECT_TRUE(faults.empty()) << faults.front();
            EXPECT_EQ(*got, *want);
            EXPECT_EQ(std::count(starts.begin(), starts.end(), 1), want->rows());
            if (file == f) {
                EXPECT_EQ(parts.load(), static_cast<std::size_t>(want->size()));
                EXPECT_GT(early.load(), 0) << "no row was handed on before it was complete";
            } else {
                EXPECT_EQ(parts.load(), 0u) << "the ordinary reader has no parts";
            }
        }
    }
}

}  // namespace
}  // namespace vantorel
