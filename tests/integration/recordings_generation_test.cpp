// The simulated instrument's recordings through statistics generation, as the
// live back end runs them: the pulses the recordings were written with are
// found again.
#include "daq_wrapper/daq_mock/test_recordings.h"
#include "derazid/controller/stats_generation_controller.h"
#include "tests/support/analysis_doubles.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_files.h"
#include "vantorel/util_file_io_aux.h"
#include "vantorel/vt_peak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace vantorel::daq_wrapper {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(TestRecordings, GenerationFindsTheirPulses) {
    // Each recording through statistics generation as the analysis program
    // runs it: at least 95 % of its pulses are found where they were put.
    TempDir dir;
    // at() throws if the key is missing, which ends the test here.
    const std::string folder = RefFiles::Paths().at("TestAcquireFileDir");
    const auto files = util_file_io::get_test_data_file_list(folder);
    // Fatal, because the loop below indexes the records from 1 to 6.
    ASSERT_EQ(files.size(), 6u);
    testing::FakeAnalysisWindow window((dir.path() / "refs").string());
    window.db->set_csd_builder([](const VantorelData&) { return CsdRows{}; });
    derazid::StatsGenerationController gen(window.generation_ports(), window.view, window.queue, {},
                                           window.elec, window.fluor, "9.9.9");
    DataPtrList recs;
    for (const std::string& f : files) {
        // Generation works on copies in the temporary folder, which keeps the shared recordings
        // out of its reach.
        const fs::path raw = dir.path() / "Data" / "run" / fs::path(f).filename();
        fs::create_directories(raw.parent_path());
        fs::copy_file(f, raw);
        recs.push_back(VantorelData::create({raw.string(), "raw", window.mold.get()}));
    }
    ASSERT_TRUE(gen.generate_stats_files(recs));
    ASSERT_TRUE(window.drain_until([&] {
        return !gen.is_running() && !window.saving->is_saving() &&
               !window.saving->sync_thread_lock().held();
    }));

    for (int k = 1; k <= 6; ++k) {
        // The file list must come in the order of the recording numbers: record k - 1 is compared
        // with the pulses made from options k.
        const DataPtr& rec = recs[static_cast<std::size_t>(k - 1)];
        // Generation turns the same record object from raw into statistics, so its peaks can be
        // read here without loading a file.
        ASSERT_TRUE(rec->is_stats()) << k;
        std::vector<double> found;
        for (const VantorelPeak& p : *rec->peaks(keys::pks))
            found.push_back(p.ch[0].index);
        // The binary search below needs ascending positions.
        std::sort(found.begin(), found.end());
        // The true positions are computed again from the recording's options, not read from the
        // file, so the options must still be those it was written with.
        const daq_mock::SyntheticTruth truth =
            daq_mock::make_synthetic_trace(daq_mock::test_recording_options(k)).truth;
        std::size_t hits = 0;
        for (std::size_t i = 0; i < truth.positions.size(); ++i) {
            const double want = std::round(truth.positions[i]);
            // Finds the first event not below want - 3 and accepts it up to want + 3. A pulse at
            // 1000.4 rounds to 1000, so an event at 1003 is a hit and one at 1004 is not.
            const auto it = std::lower_bound(found.begin(), found.end(), want - 3);
            const bool hit = it != found.end() && *it <= want + 3;
            hits += hit;
        }
        // With 50 pulses the limit is 47.5, so 48 must be found. Surplus events are printed but do
        // not fail the test.
        EXPECT_GE(hits, 0.95 * static_cast<double>(truth.positions.size()))
            << "recording " << k << ": " << hits << " of " << truth.positions.size() << ", "
            << found.size() << " events";
    }
}

}  // namespace
}  // namespace vantorel::daq_wrapper
