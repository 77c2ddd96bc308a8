/*
 * Checks the simulated library through the same calls that a driver makes: scans, status polls,
 * bit reads and buffer access. Each Rig writes its own recordings into a temporary folder, then
 * builds an instrument and a library on it, so tests share no state. Buffers start filled with a
 * sentinel count, which lets a test tell written points from untouched ones. Recordings lie on the
 * converter's count grid, so replayed buffers can be compared exactly with the files after the
 * board's formatting is repeated here. Tables of cases drive the replays, port sines and switch
 * bits.
 */
#include "daq_wrapper/daq_mock/ul.h"

#include "daq_wrapper/daq_mock/board_library.h"
#include "daq_wrapper/daq_mock/mock_instrument_model.h"
#include "daq_wrapper/daq_mock/mock_util.h"
#include "daq_wrapper/daq_mock/synthetic_acquisition.h"
#include "daq_wrapper/recorded_data.h"
#include "tests/support/test_support.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util_file_io_raw.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <thread>

namespace vantorel::daq_wrapper::daq_mock {
namespace {

namespace fs = std::filesystem;
namespace hw = util_hw_params;
using Clock = std::chrono::steady_clock;
using testing::TempDir;

// On the +-10 V converter a count this low lies close to -10 V, far from the baselines of the
// recordings and from the port sines around 32768.
constexpr std::uint16_t kSentinel = 7;

// The main board driver's formatting of a scan buffer: the counts channel by
// channel, block means over the ratio in volts, and for five scanned channels
// the rows of scanned positions 2, 0, 3, 4 (electrical, FL1, FL2, FL3).
TraceMatrix format_like_board(std::span<const std::uint16_t> buf, int scanned, int ratio) {
    // Both divisions round down, so an incomplete scan or an incomplete averaging block at the end
    // of the buffer is dropped.
    const auto per_channel = static_cast<Eigen::Index>(buf.size()) / scanned;
    const Eigen::Index out_n = per_channel / ratio;
    TraceMatrix all(scanned, out_n);
    for (int c = 0; c < scanned; ++c)
        for (Eigen::Index j = 0; j < out_n; ++j) {
            double sum = 0;
            // Counts are interleaved by scan, with `scanned` values per time step. With five
            // channels and ratio 1, output 3 of position 2 is at index 3 * 5 + 2 = 17; with one
            // channel and ratio 5, output 2 averages indices 10 to 14.
            for (int k = 0; k < ratio; ++k)
                sum += buf[static_cast<std::size_t>((j * ratio + k) * scanned + c)];
            // A block of equal counts averages back to exactly that count, so repeating samples
            // loses nothing and the volts can be compared with ==.
            all(c, j) = sum / ratio * hw::adcvgain - 10.0;
        }
    if (scanned == 1) return all;
    TraceMatrix out(4, out_n);
    // Channels 3 to 7 are scanned, so position 2 is channel 5, the sense electrode. Position 1,
    // channel 4, has no row in a recording and is left out.
    const int order[4] = {2, 0, 3, 4};
    for (int r = 0; r < 4; ++r)
        out.row(r) = all.row(order[r]);
    return out;
}

// The simulated library on its own instrument, board library and folder of
// recordings.
struct Rig {
    // Takes one (rows, samples) pair per file and numbers the files from 1 in that order. The
    // files must be written before the instrument is made, because it reads the folder's list at
    // construction.
    explicit Rig(const std::vector<std::pair<int, int>>& files = {}) {
        int number = 1;
        for (const auto& [rows, samples] : files) {
            if (rows == 0) {
                // The name is that of a recording, so the instrument lists the file and fails only
                // when it reads it. It is not added to `paths`.
                testing::write_text_file(dir.path() / fmt::format("20240131_{:03d}.h5", number++),
                                         "not an HDF5 file");
                continue;
            }
            SyntheticOptions o;
            o.number = number++;
            o.channels = rows;
            o.samples = samples;
            // Short recordings get no pulses: 100, 240 or 300 samples divided by 400 give 0, 1000
            // give 2, and 200,000 are capped at 20.
            o.pulses = std::min(20, samples / 400);
            o.min_gap = 50;
            o.tail = 200;
            // `number` has already moved on, so file 001 gets seed 2, file 002 gets seed 3, and
            // the files differ from each other.
            o.seed = static_cast<std::uint64_t>(number);
            // Needed for the exact comparisons: without the grid, converting the traces to counts
            // would round them.
            o.count_grid = true;
            paths.push_back(write_synthetic_acquisition(dir.path().string(), o).path);
        }
        instrument = std::make_unique<MockInstrument>(boards, dir.path().string());
        lib = std::make_unique<ul::Library>(*instrument, boards);
    }
    // Allocates `n` points and marks each with the sentinel, so whatever a scan leaves alone stays
    // recognisable.
    MemHandle buffer(std::int64_t n) {
        const MemHandle h = lib->win_buf_alloc(n);
        auto s = lib->buffer_samples(h);
        std::fill(s.begin(), s.end(), kSentinel);
        return h;
    }
    // Returns a copy, since the span refers to the library's own buffer.
    std::vector<std::uint16_t> contents(MemHandle h) {
        auto s = lib->buffer_samples(h);
        return {s.begin(), s.end()};
    }
    // Polls the status as the acquisition side does until the scan is no
    // longer running; the time it took, and the highest count seen.
    std::pair<double, std::int64_t> wait_idle(Clock::time_point since,
                                              double timeout_s = 10.0) const {
        std::int64_t highest = 0;
        while (true) {
            const StatusResult st = lib->get_status(hw::adcBoardNum, AIFUNCTION);
            // Includes the count of the last poll, which is 0 once the replay is idle, so a value
            // above 0 must come from an earlier state.
            highest = std::max(highest, st.cur_count);
            const double t = std::chrono::duration<double>(Clock::now() - since).count();
            // A timeout returns like a normal end; the caller's limit on the time is what turns it
            // into a failure instead of a hang.
            if (st.status != RUNNING || t > timeout_s) return {t, highest};
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The order matters: destruction runs upwards from `lib` to the instrument, the boards and
    // lastly the folder, so nothing is destroyed while a later member still refers to it.
    TempDir dir{"vt_mock"};
    std::vector<std::string> paths;
    BoardLibrary boards;
    std::unique_ptr<MockInstrument> instrument;
    std::unique_ptr<ul::Library> lib;
};

// What a replay of `path` gives with `channels` rows at `ratio`.
std::vector<std::uint16_t> expected_counts(const std::string& path, int channels, int ratio) {
    const TracesPtr rows = recorded_data::get_samples_from_test_data(path);
    // Keeps the first `channels` rows, so a one-channel replay is compared with the electrical row
    // alone.
    const TraceMatrix kept = rows->topRows(channels);
    return recorded_data::get_ad_data_from_samples(kept, channels, ratio);
}

// ---- acquisitions ------------------------------------------------------------

struct ReplayCase {
    const char* name;
    int channels;
    std::vector<std::pair<int, int>> files;  // (rows, samples); 0 rows: unreadable
    // The size of the whole buffer, over the scanned channels together.
    std::int64_t count;
    double rate;
    // With more than one, the recordings are used in turn and start again after the last.
    int acquisitions = 1;
    // Milliseconds to let the replay run before stopping it; -1 lets it finish.
    int stop_after_ms = -1;  // stop_background for the analog output
    double duration = 0;     // the simulated acquisition time
    // Times each recorded sample is repeated in the buffer; -1 leaves the ratio unchecked, and 0
    // goes with a recording longer than the buffer.
    std::int64_t ratio = -1;
    // Selects the check of the buffer: samples repeated to fill it, a four-row recording recovered
    // through the board's formatting, a copy cut at the buffer's end, the sentinel throughout, or
    // a trace from the pulse model in place of a recording.
    enum Want { repeated, round_trip, truncated, untouched, simulated } want;
};

// googletest finds this overload by argument type and prints the case's name instead of the bytes
// of the struct.
void PrintTo(const ReplayCase& c, std::ostream* os) {
    *os << c.name;
}

class Replay : public ::testing::TestWithParam<ReplayCase> {};

// Runs each acquisition of a case in full: start, state while running, then either a stop or the
// normal end, and last the buffer. Small scans go to the instrument directly, because the library
// would not take them for acquisitions.
TEST_P(Replay, BufferStatusAndDuration) {
    const ReplayCase& c = GetParam();
    console::Capture cap;
    Rig rig(c.files);
    rig.instrument->config(10, c.channels);
    for (int a = 0; a < c.acquisitions; ++a) {
        // A new buffer for every acquisition, so data of an earlier one cannot pass for data of
        // this one.
        const MemHandle buf = rig.buffer(c.count);
        // Taken before the start, so the measured time covers the whole replay and can be required
        // to reach the full duration.
        const auto t0 = Clock::now();
        // Acquisition-sized scans go through the library, as the drivers start them.
        if (c.channels == 1 && c.count >= 200000)
            EXPECT_EQ(rig.lib->a_in_scan(0, 5, 5, c.count, static_cast<int>(c.rate), BIP10VOLTS,
                                         buf, BACKGROUND),
                      static_cast<int>(c.rate));
        else if (c.channels == 4 && c.count >= 800000)
            rig.lib->a_in_scan(0, 3, 7, c.count, static_cast<int>(c.rate), BIP10VOLTS, buf,
                               BACKGROUND);
        else
            rig.instrument->start_acquisition(c.count, c.rate, buf);
        // A sub-millisecond acquisition may already be over when it is asked.
        if (c.duration >= 0.1) {
            EXPECT_EQ(rig.lib->get_status(0, AIFUNCTION).status, RUNNING);
        }
        EXPECT_DOUBLE_EQ(rig.instrument->acquisition_time(), c.duration);

        if (c.stop_after_ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_after_ms));
            const auto t_stop = Clock::now();
            // Stops the analog output on purpose: the library ignores the function type, and the
            // input replay has to end as well.
            rig.lib->stop_background(0, AOFUNCTION);
            const auto [t, highest] = rig.wait_idle(t_stop);
            EXPECT_LT(t, 0.2);  // within a few loop periods
            // `highest` covers only polls made after the stop, so at least one of them must still
            // see a count above zero.
            EXPECT_GT(highest, 0);
            EXPECT_EQ(rig.lib->get_status(0, AIFUNCTION), (StatusResult{IDLE, 0, 0}));
            // The buffer is read after this wait, so an intact sentinel does not merely mean that
            // the replay had yet to write.
            rig.instrument->wait_for_acquisition();
            EXPECT_EQ(rig.contents(buf), std::vector<std::uint16_t>(c.count, kSentinel));
            continue;
        }
        const auto [t, highest] = rig.wait_idle(t0);
        EXPECT_GE(t, c.duration);
        // Only a bound against a replay that never ends: the formatting after
        // the acquisition time takes longer on a loaded machine or under the
        // sanitizers.
        EXPECT_LT(t, c.duration + 5.0);
        // Left to runs of a second or more, because polls 5 ms apart may miss the whole of an
        // acquisition lasting 0.5 ms.
        if (c.duration >= 1.0) {
            EXPECT_GT(highest, 0);  // the count rose while it ran
            EXPECT_LT(highest, c.count);
        }
        EXPECT_EQ(rig.lib->get_status(0, AIFUNCTION), (StatusResult{IDLE, 0, 0}));
        if (c.ratio >= 0) {
            EXPECT_EQ(rig.instrument->averaging_ratio(), c.ratio);
        }

        const std::vector<std::uint16_t> got = rig.contents(buf);
        // The conditional yields a temporary string whose life the reference extends. The index
        // wraps, so with three recordings acquisition 3 expects the first file again.
        const std::string& file =
            rig.paths.empty() ? std::string() : rig.paths[a % rig.paths.size()];
        switch (c.want) {
            case ReplayCase::repeated: {
                // Each recorded sample `ratio` times in a row, filling the buffer.
                const auto want = expected_counts(file, 1, static_cast<int>(c.ratio));
                EXPECT_EQ(want.size(), got.size());
                EXPECT_TRUE(want == got) << "acquisition " << a;
                // The way back: averaging each run of `ratio` equal counts must return the file's
                // trace exactly.
                const TraceMatrix back = format_like_board(got, 1, static_cast<int>(c.ratio));
                EXPECT_TRUE(back == *util_file_io::get_samples_from_raw_file(file));
                break;
            }
            case ReplayCase::round_trip: {
                // Five scanned channels are folded back into the four rows of the file, which also
                // checks the position of each row in the scan.
                const TraceMatrix back = format_like_board(got, 5, 1);
                EXPECT_TRUE(back == *util_file_io::get_samples_from_raw_file(file));
                break;
            }
            case ReplayCase::truncated: {
                auto want = expected_counts(file, c.channels, static_cast<int>(c.ratio));
                // Guards the case itself: 240 samples over five scanned channels make 1200 counts
                // for a buffer of 1000. Without a longer source, the resize below would pad with
                // zeros instead of cutting.
                ASSERT_GT(want.size(), got.size());
                want.resize(got.size());
                EXPECT_TRUE(want == got);
                break;
            }
            case ReplayCase::untouched:
                EXPECT_EQ(got, std::vector<std::uint16_t>(c.count, kSentinel));
                break;
            case ReplayCase::simulated: {
                // A trace of the pulse model all the way, and the reason on the console.
                EXPECT_EQ(std::count(got.begin(), got.end(), kSentinel), 0);
                EXPECT_TRUE(cap.contains("replaying a simulated trace")) << cap.text();
                const int scanned = c.channels == 4 ? 5 : 1;
                // Ratio 1 is enough even where samples are repeated, since only the means of the
                // rows are used.
                const TraceMatrix back = format_like_board(got, scanned, 1);
                EXPECT_NEAR(back.row(0).mean(), 1.5, 0.1);  // the electrical baseline
                if (c.channels == 4) {
                    // The expected 0.05 is the model's default fl_offset; the tolerance leaves
                    // room for the pulses and the drift.
                    EXPECT_NEAR(back.row(1).mean(), 0.05, 0.05);
                }
                break;
            }
        }
        if (c.want != ReplayCase::simulated) {
            // A recording that could be used, or one merely too long for the buffer, must not fall
            // back to the pulse model.
            EXPECT_FALSE(cap.contains("simulated trace"));
        }
    }
}

// The expected time is count / rate / channels: 1,000,000 points at 200 kHz over four channels
// take 1.25 s, although five inputs are scanned. With one channel, 1,000,000 points over 200,000
// samples give ratio 5, while 200 points for 300 samples give 0 and nothing is written. The last
// three cases cover the reasons for a simulated trace: no file, a file that cannot be read, and
// fewer rows than the channels asked for.
INSTANTIATE_TEST_SUITE_P(
    MockInstrument, Replay,
    ::testing::Values(ReplayCase{"OneChannelOneSecondRatio5",
                                 1,
                                 {{1, 200000}},
                                 1000000,
                                 1e6,
                                 1,
                                 -1,
                                 1.0,
                                 5,
                                 ReplayCase::repeated},
                      ReplayCase{"FourChannelsRoundTripThroughTheBoardFormatting",
                                 4,
                                 {{4, 200000}},
                                 1000000,
                                 2e5,
                                 1,
                                 -1,
                                 1.25,
                                 1,
                                 ReplayCase::round_trip},
                      ReplayCase{"FourChannelCopyStopsAtTheBufferEnd",
                                 4,
                                 {{4, 240}},
                                 1000,
                                 2e5,
                                 1,
                                 -1,
                                 1000 / 2e5 / 4,
                                 1,
                                 ReplayCase::truncated},
                      ReplayCase{"OneChannelRecordingLongerThanTheBufferWritesNothing",
                                 1,
                                 {{1, 300}},
                                 200,
                                 1e6,
                                 1,
                                 -1,
                                 200 / 1e6,
                                 0,
                                 ReplayCase::untouched},
                      ReplayCase{"RecordingsInTurnFirstSecondThirdFirst",
                                 1,
                                 {{1, 100}, {1, 100}, {1, 100}},
                                 500,
                                 1e6,
                                 4,
                                 -1,
                                 500 / 1e6,
                                 5,
                                 ReplayCase::repeated},
                      ReplayCase{"StopMidRunLeavesNoDataAndGoesIdle",
                                 1,
                                 {{1, 200000}},
                                 1000000,
                                 1e6,
                                 1,
                                 150,
                                 1.0,
                                 -1,
                                 ReplayCase::untouched},
                      ReplayCase{"EmptyFolderGivesASimulatedTrace",
                                 1,
                                 {},
                                 20000,
                                 1e6,
                                 1,
                                 -1,
                                 20000 / 1e6,
                                 5,
                                 ReplayCase::simulated},
                      ReplayCase{"UnreadableRecordingGivesASimulatedTrace",
                                 1,
                                 {{0, 0}},
                                 20000,
                                 2e5,
                                 1,
                                 -1,
                                 20000 / 2e5,
                                 1,
                                 ReplayCase::simulated},
                      ReplayCase{"TooFewRowsGivesASimulatedTrace",
                                 4,
                                 {{1, 1000}},
                                 20000,
                                 2e5,
                                 1,
                                 -1,
                                 20000 / 2e5 / 4,
                                 1,
                                 ReplayCase::simulated}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MockInstrument, RecordingsAreListedOnceAndTakenInTurn) {
    Rig rig({{1, 100}, {1, 100}});
    EXPECT_EQ(rig.instrument->test_data_file_list(), rig.paths);
    testing::write_text_file(rig.dir.path() / "20240131_009.h5", "x");
    // The new file is on disk but does not count until the list is updated explicitly.
    EXPECT_EQ(rig.instrument->test_data_file_list().size(), 2u);  // read at construction
    rig.instrument->update_test_data_file_list();
    EXPECT_EQ(rig.instrument->test_data_file_list().size(), 3u);
    EXPECT_EQ(rig.instrument->get_next_test_data_filename(), rig.paths[0]);
    EXPECT_EQ(rig.instrument->get_next_test_data_filename(), rig.paths[1]);
    // The counter has moved past both files handed out; the third is next.
    EXPECT_EQ(rig.instrument->next_data_file_counter(), 2);
}

// Before config the optional values are empty while the effective ones already have defaults, so
// scans work without any setup.
TEST(MockInstrument, StateBeforeConfigAndASecondStartWhileRunning) {
    Rig rig({{1, 200000}});
    MockInstrument& m = *rig.instrument;
    EXPECT_FALSE(m.hardware_version());
    EXPECT_FALSE(m.num_channels());
    EXPECT_EQ(m.effective_hardware_version(), DEFAULT_MOCK_HARDWARE_VERSION);
    EXPECT_EQ(m.effective_num_channels(), 1);
    EXPECT_FALSE(m.acquisition_total_count());
    EXPECT_EQ(rig.lib->get_status(0, AIFUNCTION), (StatusResult{IDLE, 0, 0}));

    // Unconfigured, an acquisition replays the electrical row.
    const MemHandle buf = rig.buffer(1000000);
    rig.lib->a_in_scan(0, 5, 5, 1000000, 1000000, BIP10VOLTS, buf, BACKGROUND);
    EXPECT_DOUBLE_EQ(m.acquisition_time(), 1.0);
    try {
        // Bypasses the library to reach the instrument's own refusal. The buffer is a different
        // one, so the error is about the running replay and not about the memory.
        m.start_acquisition(1000000, 1e6, rig.buffer(1000000));
        ADD_FAILURE() << "a second start while one runs";
    } catch (const ULError& e) {
        EXPECT_EQ(e.errorcode(), ALREADYACTIVE);
    }
    // The refused start must leave the first replay's state as it was.
    EXPECT_EQ(m.acquisition_total_count(), 1000000);
    rig.wait_idle(Clock::now());
    // 1,000,000 points for 200,000 samples, so each sample appears five times.
    EXPECT_TRUE(rig.contents(buf) == expected_counts(rig.paths[0], 1, 5));
    // A scan that is neither an acquisition nor a port measurement starts nothing.
    rig.lib->a_in_scan(0, 5, 5, 1000000, 1000000, BIP10VOLTS, buf, FOREGROUND);
    // The foreground scan above reaches the sense-electrode branch, where no output runs and
    // nothing is written; this one returns at once because board 1 is not the main board.
    rig.lib->a_in_scan(1, 5, 5, 1000000, 1000000, BIP10VOLTS, buf, BACKGROUND);
    EXPECT_EQ(rig.lib->get_status(0, AIFUNCTION).status, IDLE);
}

// ---- port-signal measurements --------------------------------------------------

struct PortCase {
    const char* name;
    int version;
    int output;   // da_vlo or da_vhi started as output scan, -1 none
    int output2;  // a second output, -1 none
    int channel;  // input scanned
    // Switches to turn off after config. The port connections M1 to M4 are on at the start, the
    // leak from P2 to P7 is off.
    std::vector<Switch> unticked;
    double peak;  // 0: the buffer keeps what it held
    // Calls stop_background between the output scans and the input scan.
    bool stop_first = false;
};

void PrintTo(const PortCase& c, std::ostream* os) {
    *os << c.name;
}

class PortSignal : public ::testing::TestWithParam<PortCase> {};

// Plays a port measurement as a driver would: start the outputs, scan one input in the foreground,
// then compare the buffer with the expected sine or with the sentinel.
TEST_P(PortSignal, SineWhereTheSwitchesConnect) {
    const PortCase& c = GetParam();
    Rig rig;
    rig.instrument->config(c.version, 1);
    for (Switch s : c.unticked)
        rig.instrument->switch_callback(s, false);
    const MemHandle out = rig.buffer(100);
    for (int o : {c.output, c.output2})
        if (o >= 0) {
            // Board 2 is used here, but the flags are set whatever the board; only the channel
            // range counts.
            EXPECT_EQ(
                rig.lib->a_out_scan(2, o, o, 100, 5000, BIP10VOLTS, out, BACKGROUND | CONTINUOUS),
                5000);
        }
    if (c.stop_first) rig.lib->stop_background(0, AIFUNCTION);
    // One point below the 200,000 that, with BACKGROUND, would make a scan of channel 5 an
    // acquisition.
    constexpr std::int64_t n = 199999;
    const MemHandle buf = rig.buffer(n);
    EXPECT_EQ(rig.lib->a_in_scan(0, c.channel, c.channel, n, 200000, BIP10VOLTS, buf, FOREGROUND),
              200000);
    EXPECT_EQ(rig.lib->get_status(0, AIFUNCTION).status, IDLE);  // no acquisition
    EXPECT_FALSE(rig.instrument->acquisition_total_count());
    const std::vector<std::uint16_t> got = rig.contents(buf);
    if (c.peak == 0) {
        EXPECT_EQ(got, std::vector<std::uint16_t>(n, kSentinel));
        return;
    }
    // The sine has 5000 points per second although the scan asks for 200,000: the scan's rate is
    // returned but does not shape the signal.
    EXPECT_EQ(got, sine_wave_uint(100, c.peak, n, 5000, 16, 10.0));
    // The sine starts at phase zero, which is the middle count.
    EXPECT_EQ(got[0], 32768);
    // The step of 997 shares no factor with the period of 50, so the checked points pass through
    // every phase and not just one.
    for (std::size_t i = 0; i + 50 < got.size(); i += 997)
        EXPECT_EQ(got[i], got[i + 50]);  // 50 points per period
}

// Output 0 is da_vlo and 1 is da_vhi. P7 is read at channel 4 on a hinge instrument and at channel
// 3 on a tower, so channel 3 stays silent on a hinge. In the case where the low port wins over M4
// both outputs run and M2 is open: the buffer must stay untouched, because da_vhi is not tried as
// a second choice.
INSTANTIATE_TEST_SUITE_P(
    MockInstrument, PortSignal,
    ::testing::Values(
        PortCase{"SenseElectrodeOnLowPort", 10, 0, -1, 5, {}, 0.25},
        PortCase{"SenseElectrodeWithoutM2", 10, 0, -1, 5, {Switch::p2_el3_connection}, 0},
        PortCase{"SenseElectrodeOnHighPort", 10, 1, -1, 5, {}, 0.25},
        PortCase{"SenseElectrodeLowPortWinsOverM4", 10, 0, 1, 5, {Switch::p2_el3_connection}, 0},
        PortCase{"P3OnLowPort", 10, 0, -1, 1, {}, 0.05},
        PortCase{"P3WithoutM1", 10, 0, -1, 1, {Switch::p2_p3_connection}, 0},
        PortCase{"P7OnHighPortHinge", 10, 1, -1, 4, {}, 0.05},
        PortCase{"P7OnHighPortTower", 2, 1, -1, 3, {}, 0.05},
        PortCase{"P7NotAtChannel3OnAHinge", 10, 1, -1, 3, {}, 0},
        PortCase{"P7LeakFromLowPort", 10, 0, -1, 4, {}, 0},
        PortCase{"P7NoSignalWithoutOutput", 10, -1, -1, 4, {}, 0},
        PortCase{"StopClearsBothFlags", 10, 0, 1, 5, {}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MockInstrument, SenseSineHighestAndLowestCounts) {
    const auto s = sine_wave_uint(100, 0.25, 199999, 5000, 16, 10.0);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), 34403);
    EXPECT_EQ(*std::min_element(s.begin(), s.end()), 31133);
}

TEST(MockInstrument, LeakSineOverwritesThePortSine) {
    Rig rig;
    // The leak is off at the start and must be switched on. With da_vhi not running, the sine
    // found in the buffer comes from this connection.
    rig.instrument->switch_callback(Switch::p2_p7_connection, true);
    rig.instrument->da_vlo_high = true;
    const MemHandle buf = rig.buffer(1000);
    rig.lib->a_in_scan(0, 4, 4, 1000, 5000, BIP10VOLTS, buf, FOREGROUND);
    EXPECT_EQ(rig.contents(buf), sine_wave_uint(100, 0.05, 1000, 5000));
}

// Pins the arithmetic of the sine: the period is cut to whole points and repeated, and counts are
// rounded with halves going to the even neighbour.
TEST(MockUtil, SineCycleOfTheWholePartAndHalvesToEven) {
    // L = 10 / 3: a cycle of three points of sin(2 pi k / L), repeated.
    const auto v = sine_wave(3.0, 2.0, 7, 10.0);
    ASSERT_EQ(v.size(), 7u);
    const double L = 10.0 / 3.0;
    for (int k = 0; k < 7; ++k)
        EXPECT_DOUBLE_EQ(v[k], 2.0 * std::sin(2 * std::numbers::pi * (k % 3) / L)) << k;
    // Half counts round to the even one: 0.5 -> 0, 1.5 -> 2 (points 0, +peak, ~0, -peak).
    const double lsb = 10.0 / 65536;
    EXPECT_EQ(sine_wave_uint(1, 0.5 * lsb, 4, 4),
              (std::vector<std::uint16_t>{32768, 32768, 32768, 32768}));
    EXPECT_EQ(sine_wave_uint(1, 1.5 * lsb, 4, 4),
              (std::vector<std::uint16_t>{32768, 32770, 32768, 32766}));
    EXPECT_EQ(sine_wave_uint(100, 0.25, 13, 5000)[12], 34403);
    // Four points per period put point 1 exactly on the crest, so the full 1638 counts appear:
    // 32768 + 1638 = 34406. The line above, with 50 points per period, stays three counts lower.
    EXPECT_EQ(sine_wave_uint(1, 0.25, 2, 4)[1], 34406);
    EXPECT_TRUE(sine_wave(100, 1.0, 0, 5000).empty());
}

// ---- switches, latches and single readings ---------------------------------------

struct BitCase {
    const char* name;
    std::optional<int> version;  // nothing: before config
    int board;
    int port;
    int bit;
    // Switch changes applied in order after config, each a switch and its new state.
    std::vector<std::pair<Switch, bool>> clicks;
    int want;  // -1: no switch answers
};

void PrintTo(const BitCase& c, std::ostream* os) {
    *os << c.name;
}

class BitIn : public ::testing::TestWithParam<BitCase> {};

// Main-board cases read the switches; cases on board 1 read back a latch that the test sets first.
TEST_P(BitIn, AnswersFromTheSwitchesOrTheLatch) {
    const BitCase& c = GetParam();
    Rig rig;
    if (c.version) rig.instrument->config(*c.version, 1);
    for (const auto& [s, v] : c.clicks)
        rig.instrument->switch_callback(s, v);
    // Board 1 has to exist before its latch can be used, since a port access on a board that was
    // not created throws BADBOARD.
    rig.lib->create_daq_device(1, BoardLibrary::default_inventory()[2]);
    // Sets bit 21 alone, so the case reading bit 20 shows that a neighbouring bit stays 0.
    if (c.board == 1) rig.lib->d_bit_out(1, FIRSTPORTA, hw::motor_power_bitnum, 1);
    if (c.want < 0) {
        try {
            rig.lib->d_bit_in(c.board, c.port, c.bit);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // Spelled out instead of using kNoMockParameters, so a change of the text is noticed.
            EXPECT_STREQ(e.what(), "Couldn't find correct hardware parameters to mock");
        }
        return;
    }
    EXPECT_EQ(rig.lib->d_bit_in(c.board, c.port, c.bit), c.want);
}

// The limit, hinge and stage-motion inputs read inverted: ticked gives 0, unticked gives 1. Bit 1
// is the upper limit on a tower but the hinge on later versions, so the same bit follows different
// switches depending on the version. Version 2 is the last tower and 3 the first hinge, and both
// sides of that border are covered.
INSTANTIATE_TEST_SUITE_P(
    MockInstrument, BitIn,
    ::testing::Values(
        BitCase{
            "TowerUpperLimitWithStageUpTicked", 2, 0, FIRSTPORTA, 1, {{Switch::stage_up, true}}, 0},
        BitCase{"TowerUpperLimitAtStart", 2, 0, FIRSTPORTA, 1, {}, 1},
        BitCase{"TowerLowerLimitAtStart", 1, 0, FIRSTPORTA, 2, {}, 1},
        BitCase{"TowerLowerLimitWithStageDownTicked",
                0,
                0,
                FIRSTPORTA,
                2,
                {{Switch::stage_down, true}},
                0},
        BitCase{"TowerMotorPowerBeforeAnyClick", 2, 0, FIRSTPORTA, 21, {}, 1},
        BitCase{"TowerMotorPowerUnticked", 2, 0, FIRSTPORTA, 21, {{Switch::motor_power, false}}, 0},
        BitCase{"TowerCartridgeIn", 2, 0, FIRSTPORTA, 3, {{Switch::cartridge_in, true}}, 1},
        BitCase{"TowerStageMotionEnabled", 2, 0, FIRSTPORTA, 7, {}, 0},
        BitCase{"TowerFuse", 2, 0, FIRSTPORTA, 0, {}, 1},
        BitCase{"HingeClosedTicked", 3, 0, FIRSTPORTA, 1, {}, 0},
        BitCase{"HingeOpened", 10, 0, FIRSTPORTA, 1, {{Switch::hinge_closed, false}}, 1},
        BitCase{"HingeFuseUnticked", 3, 0, FIRSTPORTA, 0, {{Switch::cartridge_loaded, false}}, 0},
        BitCase{"BeforeConfigAHingeInstrument", std::nullopt, 0, FIRSTPORTA, 1, {}, 0},
        BitCase{"HingeHasNoMotorPowerSwitch", 10, 0, FIRSTPORTA, 21, {}, -1},
        BitCase{"TowerBitWithoutSwitch", 2, 0, FIRSTPORTA, 5, {}, -1},
        BitCase{"MainBoardOtherPort", 2, 0, FIRSTPORTB, 1, {}, -1},
        BitCase{"DioBoardReadsBackTheLatch", 2, 1, FIRSTPORTA, 21, {}, 1},
        BitCase{"DioBoardBitNeverWritten", 2, 1, FIRSTPORTA, 20, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MockInstrument, LatchPerBoardAndPort) {
    Rig rig;
    const auto inv = BoardLibrary::default_inventory();
    EXPECT_EQ(rig.lib->get_daq_device_inventory(INTERFACE_ANY, 100), inv);
    rig.lib->ignore_instacal();
    // Comes before any device is created, so that board 1 is still unknown.
    try {
        rig.lib->d_in(1, FIRSTPORTA);
        ADD_FAILURE() << "a board that was never created";
    } catch (const ULError& e) {
        EXPECT_EQ(e.errorcode(), BADBOARD);
        EXPECT_STREQ(e.what(), "Error 1: Invalid board number");
    }
    rig.lib->create_daq_device(1, inv[2]);
    rig.lib->create_daq_device(3, inv[0]);
    rig.lib->create_daq_device(1, inv[2]);  // the same device again
    // Creating the same device again is accepted, but a different device under a number in use is
    // refused.
    EXPECT_THROW(rig.lib->create_daq_device(1, inv[0]), ULError);
    for (int port : {FIRSTPORTA, FIRSTPORTB, FIRSTPORTCL, FIRSTPORTCH})
        rig.lib->d_config_port(1, port, DIGITALOUT);

    rig.lib->d_out(1, FIRSTPORTB, 0x5A);
    rig.lib->d_bit_out(1, FIRSTPORTA, 0, 1);
    // Bits written through port A count on across the ports: 0 to 7 are A, 8 to 15 B, 16 to 19 CL
    // and 20 to 23 CH. Bit 17 is therefore 17 - 16 = 1 in CL, and bit 23 is 23 - 20 = 3 in CH.
    rig.lib->d_bit_out(1, FIRSTPORTA, 17, 1);  // CL bit 1
    rig.lib->d_bit_out(1, FIRSTPORTA, 23, 1);  // CH bit 3
    rig.lib->d_bit_out(1, FIRSTPORTA, 9, 0);   // B bit 1
    EXPECT_EQ(rig.lib->d_in(1, FIRSTPORTA), 0x01);
    // 0x5A is 0101 1010 in binary; clearing bit 1 leaves 0101 1000, which is 0x58, so a bit write
    // keeps the rest of the port.
    EXPECT_EQ(rig.lib->d_in(1, FIRSTPORTB), 0x58);
    EXPECT_EQ(rig.lib->d_in(1, FIRSTPORTCL), 0x2);
    EXPECT_EQ(rig.lib->d_in(1, FIRSTPORTCH), 0x8);
    // Bit 12 from port A is bit 4 of port B, which is set in 0x58; the next line reads the same
    // bit counted from port B.
    EXPECT_EQ(rig.lib->d_bit_in(1, FIRSTPORTA, 12), 1);
    EXPECT_EQ(rig.lib->d_bit_in(1, FIRSTPORTB, 4), 1);  // counted from port B
    EXPECT_EQ(rig.lib->d_in(3, FIRSTPORTB), 0);         // boards keep their own latches
    // The last bit counted from port A is 23, so 24 lies past the end of CH.
    EXPECT_THROW(rig.lib->d_bit_in(1, FIRSTPORTA, 24), ULError);
    EXPECT_THROW(rig.lib->d_out(1, 99, 1), ULError);
}

TEST(MockInstrument, SingleReadingsAndConversions) {
    Rig rig;
    EXPECT_EQ(rig.lib->a_in(0, 5, BIP10VOLTS), 2048);
    // The conversion gives zero for any count, so the reading of 2048 also becomes 0 V.
    EXPECT_EQ(rig.lib->to_eng_units(0, BIP10VOLTS, 2048), 0.0);
    EXPECT_EQ(rig.lib->a_in(0, 1, BIP10VOLTS), 0);
    EXPECT_EQ(rig.lib->a_in(3, 5, BIP10VOLTS), 0);
    EXPECT_EQ(rig.lib->from_eng_units(2, UNI10VOLTS, 5.0), 0);
    // These three calls have no effect in the simulation; the test asks only that they are
    // accepted.
    rig.lib->a_out(2, 0, UNI10VOLTS, 100);
    rig.lib->set_config(BOARDINFO, 0, 0, NUMADCHANS, 16);
    rig.lib->a_input_mode(0, DIFFERENTIAL);
    EXPECT_EQ(rig.lib->get_status(0, AOFUNCTION), (StatusResult{IDLE, 0, 0}));
    EXPECT_EQ(rig.lib->get_err_msg(BADBOARD), "Invalid board number");
}

TEST(BoardLibrary, CreationCanHangOrFailAndBuffersAreBounded) {
    BoardLibrary boards;
    const auto inv = BoardLibrary::default_inventory();
    ASSERT_EQ(inv.size(), 4u);
    EXPECT_EQ(inv[3].dev_string, "USB-2527");
    boards.hold_creation(true);
    // Atomic because the creating thread writes it while this one reads it.
    std::atomic<bool> created{false};
    std::thread t([&] {
        boards.create_daq_device(0, inv[3]);
        created = true;
    });
    // Gives the thread time to enter the creation, so that the flag still being false means it is
    // held there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(created);
    // The hold must be lifted before the join, which would otherwise wait for a thread that cannot
    // finish.
    boards.hold_creation(false);
    t.join();
    EXPECT_TRUE(created);
    EXPECT_EQ(boards.created_boards(), std::vector<int>{0});

    boards.fail_creation_of("USB-201");
    try {
        boards.create_daq_device(3, inv[0]);
        ADD_FAILURE() << "no error";
    } catch (const ULError& e) {
        EXPECT_EQ(e.errorcode(), DEVICECREATIONFAILED);
    }
    boards.set_inventory({inv[3], DaqDeviceDescriptor{}});
    // Two devices are in the inventory, but the caller asked for at most one.
    EXPECT_EQ(boards.get_daq_device_inventory(INTERFACE_ANY, 1).size(), 1u);

    const MemHandle h = boards.win_buf_alloc(4);
    const std::uint16_t v[3] = {1, 2, 3};
    // Three values from point 1 fill points 1 to 3 of the four; point 0 keeps its initial zero.
    boards.win_array_to_buf(v, h, 1, 3);
    EXPECT_EQ(std::vector<std::uint16_t>(boards.buffer_samples(h).begin(),
                                         boards.buffer_samples(h).end()),
              (std::vector<std::uint16_t>{0, 1, 2, 3}));
    // Starting at point 2, three values would need five points, so the copy is refused with an
    // error.
    EXPECT_THROW(boards.win_array_to_buf(v, h, 2, 3), ULError);  // past the end
    boards.win_buf_free(h);
    // A freed handle is no longer accepted, and the count of live buffers below is back to zero.
    EXPECT_THROW(boards.buffer_samples(h), ULError);
    EXPECT_EQ(boards.live_buffers(), 0u);
}

}  // namespace
}  // namespace vantorel::daq_wrapper::daq_mock
