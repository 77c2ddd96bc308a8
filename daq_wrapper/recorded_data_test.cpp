/*
 * Checks the volts-to-counts conversion, the loading of a file into a record, and six stored
 * recordings against the model that describes them. The first two tests make their own data, small
 * matrices and a file in a temporary folder. The last one needs the recordings to be present in
 * the folder that RefFiles names, and compares each with a trace generated anew from the options
 * of the same number.
 */
#include "daq_wrapper/recorded_data.h"

#include "daq_wrapper/daq_mock/test_recordings.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_files.h"
#include "vantorel/util/h5.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util_file_io_aux.h"
#include "vantorel/util_file_io_raw.h"
#include "vantorel/vt_peak.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace vantorel::daq_wrapper {
namespace {

namespace fs = std::filesystem;
namespace hw = util_hw_params;
using recorded_data::get_ad_data_from_samples;
using testing::TempDir;

// Inverse of the conversion under test, so inputs can be written as whole counts; count 0 is -10
// V.
double volts(int count) {
    return count * hw::adcvgain - 10.0;
}

TEST(RecordedData, CountsComeBackExactlyInTheBoardsScanOrder) {
    // The values differ between the rows and between the two sample times, so a swapped channel or
    // sample shows up. 32768 and 65535 would turn negative if a count passed through a signed
    // 16-bit type.
    TraceMatrix rows(4, 2);
    rows << volts(100), volts(65535),  // electrical
        volts(1), volts(2),            // FL1
        volts(3), volts(4),            // FL2
        volts(0), volts(32768);        // FL3
    // Channels 3 to 7: FL1, zeros, electrical, FL2, FL3; each frame twice.
    const std::vector<std::uint16_t> want{1, 0, 100,   3, 0,     1, 0, 100,   3, 0,
                                          2, 0, 65535, 4, 32768, 2, 0, 65535, 4, 32768};
    EXPECT_EQ(get_ad_data_from_samples(rows, 4, 2), want);
    // The same four-row matrix is valid for one channel, and only its electrical row may appear in
    // the result.
    EXPECT_EQ(get_ad_data_from_samples(rows, 1, 3),
              (std::vector<std::uint16_t>{100, 100, 100, 65535, 65535, 65535}));
    EXPECT_TRUE(get_ad_data_from_samples(rows, 1, 0).empty());
    // Other channel counts: zeros, values times the ratio.
    EXPECT_EQ(get_ad_data_from_samples(rows.topRows(2), 2, 1), std::vector<std::uint16_t>(4, 0));
    EXPECT_THROW(get_ad_data_from_samples(rows.topRows(3), 4, 1), std::invalid_argument);

    // Off the grid the fraction is dropped; outside the range the count is held.
    TraceMatrix odd(1, 4);
    // In count units these are 100.7, a negative number, one above the 16-bit range, and 6.8.
    // Rounding instead of truncating would give 101 and 7 for the first and last.
    odd << volts(100) + 0.7 * hw::adcvgain, -10.5, 10.2, volts(7) - 0.2 * hw::adcvgain;
    EXPECT_EQ(get_ad_data_from_samples(odd, 1, 1), (std::vector<std::uint16_t>{100, 0, 65535, 6}));
}

TEST(RecordedData, RecordedFileIntoARecord) {
    TempDir dir;
    const fs::path path = dir.path() / "20240131_001.h5";
    {
        // The inner block ends the writer's lifetime before the loader opens the same path.
        auto f = h5::File::create(path);
        f.set_attr("n_samp", h5::Value(std::int64_t{200000}));
        f.set_attr("samprate", h5::Value(200000.0));
        f.set_attr("cartridgeLotID", "042F");
        f.set_attr("sampleDescription", "beads");
        f.write_dataset("samples", std::vector<double>{1.0, 2.0});
        f.write_dataset("measuredPs", std::vector<double>{0.5, 1.5, 2.5});
        // A one-element array, to show that it is loaded as a plain number while the three-element
        // one stays an array.
        f.write_dataset("calPs", std::vector<double>{3.0});
    }
    VantorelData rec;
    recorded_data::get_datad_from_test_data("20240131_001.h5", rec, dir.path().string());
    EXPECT_FALSE(rec.contains("samples"));
    EXPECT_EQ(rec.text("sampleDescription"), "beads");
    EXPECT_EQ(rec.integer("n_samp"), 200000);
    // std::get throws if the entry is still an array, so this checks the stored type as well as
    // the value.
    EXPECT_EQ(std::get<double>(rec.at("calPs")), 3.0);  // one number
    EXPECT_EQ(rec.reals("measuredPs"), (std::vector<double>{0.5, 1.5, 2.5}));
    // Derived, as the file has no such attribute: 200000 samples / 200000 per second = 1.
    EXPECT_EQ(rec.real("acqtime"), 1.0);
    EXPECT_EQ(rec.text("moldID"), "042F");
    EXPECT_EQ(std::get<bool>(rec.at("user_marked_good_data")), false);

    // Values the file has are kept; an absolute name is used as it is.
    {
        auto f = h5::File::open(path, h5::Mode::ReadWrite);
        f.set_attr("acqtime", h5::Value(2.5));
        // Differs from the cartridge lot "042F", so a fallback that overwrote it would be noticed.
        f.set_attr("moldID", "012F");
        f.set_attr("user_marked_good_data", h5::Value(true));
    }
    // A fresh record, so that entries derived by the first load cannot satisfy the checks below.
    VantorelData again;
    // The folder does not matter here because the file name is absolute.
    recorded_data::get_datad_from_test_data(path.string(), again, "/nowhere");
    EXPECT_EQ(again.real("acqtime"), 2.5);
    EXPECT_EQ(again.text("moldID"), "012F");
    EXPECT_EQ(std::get<bool>(again.at("user_marked_good_data")), true);
    EXPECT_THROW(recorded_data::get_datad_from_test_data("missing.h5", again, dir.path().string()),
                 h5::Error);
}

// The six recordings of the build, as the simulated instrument replays them.
TEST(TestRecordings, SixFourRowRecordingsOnTheCountGrid) {
    const std::string folder = RefFiles::Paths().at("TestAcquireFileDir");
    const auto files = util_file_io::get_test_data_file_list(folder);
    // Must stop the test on failure, since the loop indexes the list up to element 5.
    ASSERT_EQ(files.size(), 6u) << folder;
    std::vector<double> first_values;
    for (int k = 1; k <= 6; ++k) {
        // Relies on the list being in name order; the file name check below catches any other
        // order.
        const std::string& path = files[static_cast<std::size_t>(k - 1)];
        const daq_mock::SyntheticOptions o = daq_mock::test_recording_options(k);
        EXPECT_EQ(fs::path(path).filename(), fmt::format("20231120_{:03d}.h5", k));
        const TracesPtr s = recorded_data::get_samples_from_test_data(path);
        // The shape is asserted before the fixed element (0, 1000) is read further down.
        ASSERT_EQ(s->rows(), 4);
        ASSERT_EQ(s->cols(), 200000);
        // The file is what the model gives for its options.
        EXPECT_TRUE(*s == *daq_mock::make_synthetic_trace(o).samples) << path;
        // Samples 7921 of the 800000 values. As the step is odd, the walk reaches all four rows
        // whether storage runs by row or by column.
        for (Eigen::Index i = 0; i < s->size(); i += 101) {
            const double c = (s->data()[i] + 10.0) / hw::adcvgain;
            ASSERT_EQ(c, std::floor(c)) << path;
        }
        first_values.push_back((*s)(0, 1000));

        VantorelData rec;
        recorded_data::get_datad_from_test_data(path, rec);
        EXPECT_EQ(rec.text("moldID"), "042F");
        EXPECT_EQ(rec.integer("cartridge_box_date"), 231115);
        EXPECT_EQ(rec.real("samprate"), 200000.0);
        EXPECT_EQ(rec.integer("hardware_version"), 10);

        // About 400 pulses whose electrical sizes lie inside the mold's 65 to 400 nm.
        const daq_mock::SyntheticTruth t = daq_mock::make_synthetic_trace(o).truth;
        EXPECT_EQ(t.positions.size(), 400u);
        for (double a : t.amplitudes) {
            // Converts a pulse amplitude to a diameter in nm: 0.001 gives about 200.
            const double d = 2000.0 * std::pow(a, 0.333);
            EXPECT_TRUE(d > 65 && d < 400) << d;
        }
    }
    // One seed each.
    std::sort(first_values.begin(), first_values.end());
    // Sorting brings equal values together, which adjacent_find needs as it compares neighbours
    // only; reaching the end means that all six differ.
    EXPECT_EQ(std::adjacent_find(first_values.begin(), first_values.end()), first_values.end());
}

}  // namespace
}  // namespace vantorel::daq_wrapper
