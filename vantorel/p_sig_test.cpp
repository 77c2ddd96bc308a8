/*
 * Checks sine tables, captures, the lock-in and the transfer and channel scans against a fake
 * board library, with one last test on the simulated board. The fake closes the loop: starting an
 * output analyses its table into dc, amplitude, phase and frequency, and a later capture on the
 * same board rebuilds that sine scaled by a gain for the channel pair. Expected amplitudes
 * therefore follow from the table's amplitude and the gain a test sets. A shared call log gives
 * the order of library calls, and the count of live buffers shows whether each one was released.
 * The fixture binds the fake and a sleep recorder before a test and must undo both afterwards,
 * because the module keeps its output and its sleeper between calls.
 */
#include "vantorel/p_sig.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <set>

#include "daq_wrapper/daq_mock/board_library.h"
#include "daq_wrapper/daq_mock/mock_instrument_model.h"
#include "daq_wrapper/daq_mock/ul.h"
#include "daq_wrapper/daq_wrapper.h"
#include "tests/support/test_support.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_math.h"

namespace ps = vantorel::p_sig;
namespace dw = vantorel::daq_wrapper;
namespace hw = vantorel::util_hw_params;
using vantorel::console::Capture;

namespace {

constexpr double kPi = std::numbers::pi;

// Rounds down, so a voltage within range reads back at or just below what was put in, and clamps
// to the 16-bit range because casting an out-of-range double would be undefined. from_eng_units
// rounds to nearest instead.
std::uint16_t volts_to_count(double v) {
    return static_cast<std::uint16_t>(
        std::clamp(std::floor((v + 10.0) / hw::adcvgain), 0.0, 65535.0));
}

// A board library whose receivers see the sine that the started output table
// carries, at the rate asked, through a source-to-receiver gain table. Every
// call that matters is logged in order.
class SignalDaq final : public dw::DaqLibrary {
  public:
    // A pair without an entry reads 0 V, with no share of the dc either.
    std::map<std::pair<int, int>, double> gains;  // (output channel, input channel) -> gain
    // Negative switches the countdown off. Once it has reached 0 it stays there, so every later
    // conversion fails until a test resets it.
    int conversions_before_failure = -1;          // from_eng_units fails after this many
    int failing_board = -1;                       // from_eng_units always fails for it
    int failing_captures = 0;                     // the next a_in_scan calls that throw
    // Unlike failing_captures this is not used up: a listed size fails on the first try and on the
    // retry alike.
    std::set<std::int64_t> failing_sizes;         // a_in_scan of these point counts throws
    bool fail_output_start = false;
    int running_polls = 2;  // get_status answers RUNNING this often after a background scan
    bool fail_status = false;
    // The sample is an index into the whole interleaved buffer, not into one channel. A capture
    // too short to hold it is left unchanged.
    std::optional<std::pair<std::size_t, double>> spike;  // (sample, volts) of every capture
    std::vector<std::string> log;

    // The leak check of the tests: 0 means that every allocated buffer was freed again.
    std::size_t live_buffers() const { return buffers_.size(); }
    // Returns a copy, so a caller can go on reading the codes after the handle is freed. An
    // unknown handle throws std::out_of_range.
    std::vector<std::uint16_t> buffer(dw::MemHandle h) const { return buffers_.at(h); }

    int from_eng_units(int board, int range, double v) override {
        if (board == failing_board || conversions_before_failure == 0)
            throw dw::ULError(dw::BADBOARD);
        // With 3 set, calls one to three succeed and leave 0, and the fourth call throws above.
        if (conversions_before_failure > 0) --conversions_before_failure;
        EXPECT_EQ(range, dw::BIP10VOLTS);
        return static_cast<int>(std::lround((v + 10.0) / hw::adcvgain));
    }
    // Handles count up from 1 and are not reused, so a test can name the first buffer as 1 and a
    // stale handle is not mistaken for a newer buffer.
    dw::MemHandle win_buf_alloc(std::int64_t n) override {
        buffers_[next_] = std::vector<std::uint16_t>(static_cast<std::size_t>(n), 0);
        return next_++;
    }
    // Freeing an unknown handle throws, so a double free shows up as a library error instead of
    // passing unnoticed.
    void win_buf_free(dw::MemHandle h) override {
        if (buffers_.erase(h) == 0) throw dw::ULError(dw::BADMEMHANDLE);
    }
    void win_array_to_buf(const std::uint16_t* data, dw::MemHandle h, std::int64_t first,
                          std::int64_t count) override {
        auto& b = buffers_.at(h);
        std::copy(data, data + count, b.begin() + first);
    }
    // The span points into the map's own vector. It survives other allocations, since std::map
    // does not move its elements, but ends with the buffer's win_buf_free.
    std::span<std::uint16_t> buffer_samples(dw::MemHandle h) override { return buffers_.at(h); }

    // Recovers the sine from the codes alone, so a table that was built or copied wrongly yields
    // wrong amplitudes later. The transform costs about half the square of the point count, which
    // suits tables of some thousand points but not the 100,000-point one.
    int a_out_scan(int board, int low, int high, std::int64_t n, int rate, int range,
                   dw::MemHandle h, int options) override {
        log.push_back(fmt::format("a_out_scan {} {} {} {} {} {} {}", board, low, high, n, rate,
                                  range, options));
        // Logged before it throws, so a refused start still appears in the log, but no output is
        // recorded and captures see nothing from it.
        if (fail_output_start) throw dw::ULError(dw::BADRATE);
        // The table's fundamental: the strongest bin of its discrete Fourier transform.
        const auto& codes = buffers_.at(h);
        std::vector<double> v(codes.size());
        for (std::size_t k = 0; k < v.size(); ++k)
            v[k] = codes[k] * hw::adcvgain - 10.0;
        Output out{low, 0, 0, 0, 0};
        double best = -1;
        const double N = static_cast<double>(v.size());
        for (std::size_t k = 0; k < v.size(); ++k)
            out.dc += v[k] / N;
        // Starts at 1 to leave out the dc bin, which would win for a table such as dc 0.1 with
        // amplitude 0.05.
        for (std::size_t m = 1; m <= v.size() / 2; ++m) {
            std::complex<double> c = 0;
            for (std::size_t k = 0; k < v.size(); ++k)
                c += v[k] * std::polar(1.0, -2 * kPi * double(m) * double(k) / N);
            if (std::abs(c) > best) {
                best = std::abs(c);
                // A real sine splits evenly between bins m and N - m, hence the factor 2.
                out.amp = 2 * std::abs(c) / N;
                // The angle is that of a cosine, so a sine table starting at phase 0 gives -pi/2.
                // a_in_scan must rebuild it with cos for the same reason.
                out.phase = std::arg(c);
                // For example 1000 points at 10,000 per second holding 100 periods peak at m =
                // 100, which gives 100 x 10,000 / 1000 = 1000 Hz.
                out.freq = double(m) * rate / N;
            }
        }
        outputs_[board] = out;
        return rate;
    }
    // Fills the whole buffer before returning, even for a background scan; only the status answers
    // pretend that it is still running. n counts the samples of all channels together, and time
    // starts at 0 with each capture.
    int a_in_scan(int board, int low, int high, std::int64_t n, int rate, int range,
                  dw::MemHandle h, int options) override {
        log.push_back(fmt::format("a_in_scan {} {} {} {} {} {} {}", board, low, high, n, rate,
                                  range, options));
        // Throws before the buffer is touched. The countdown takes one off per failed call, so 1
        // lets a retry succeed and 2 defeats the retry as well.
        if (failing_captures > 0 || failing_sizes.contains(n)) {
            if (failing_captures > 0) --failing_captures;
            throw dw::ULError(dw::BADCOUNT);
        }
        auto& b = buffers_.at(h);
        const int nch = high - low + 1;
        for (std::int64_t j = 0; j < n; ++j) {
            // Samples are interleaved by channel. Scanning 3 to 7, sample 7 belongs to channel 3 +
            // 7 % 5 = 5 and to time step 7 / 5 = 1.
            const int ch = low + static_cast<int>(j % nch);
            const double t = static_cast<double>(j / nch) / rate;
            double v = 0;
            if (const auto it = outputs_.find(board); it != outputs_.end()) {
                const Output& o = it->second;
                const auto g = gains.find({o.channel, ch});
                if (g != gains.end())
                    v = g->second * (o.dc + o.amp * std::cos(2 * kPi * o.freq * t + o.phase));
            }
            b[static_cast<std::size_t>(j)] = volts_to_count(v);
        }
        // Overwrites a sample after the sine is in place, so the spike does not depend on gains or
        // on a running output.
        if (spike && spike->first < b.size()) b[spike->first] = volts_to_count(spike->second);
        // Arms the polls for background scans only; a foreground capture leaves the count as it
        // was.
        if (options == dw::BACKGROUND) polls_left_ = running_polls;
        return rate;
    }
    dw::StatusResult get_status(int board, int function) override {
        log.push_back(fmt::format("get_status {} {}", board, function));
        if (fail_status) throw dw::ULError(dw::BADBOARD);
        // With the default of 2 the answers after a background scan are RUNNING, RUNNING, IDLE.
        // The function asked about is logged but does not change the answer.
        if (polls_left_ > 0) {
            --polls_left_;
            return {dw::RUNNING, 0, 0};
        }
        return {dw::IDLE, 0, 0};
    }
    void stop_background(int board, int function) override {
        log.push_back(fmt::format("stop_background {} {}", board, function));
        // Only stopping the output changes what captures see: from here on the board's channels
        // read 0 V. Stopping the input is merely logged.
        if (function == dw::AOFUNCTION) outputs_.erase(board);
    }

    // Not used by the port signalling.
    void ignore_instacal() override {}
    std::vector<dw::DaqDeviceDescriptor> get_daq_device_inventory(int, int) override { return {}; }
    void create_daq_device(int, const dw::DaqDeviceDescriptor&) override {}
    void set_config(int, int, int, int, int) override {}
    void a_input_mode(int, int) override {}
    void d_config_port(int, int, int) override {}
    int d_bit_in(int, int, int) override { return 0; }
    void d_bit_out(int, int, int, int) override {}
    int d_in(int, int) override { return 0; }
    void d_out(int, int, int) override {}
    int a_in(int, int, int) override { return 0; }
    double to_eng_units(int, int, int) override { return 0.0; }
    void a_out(int, int, int, int) override {}
    std::string get_err_msg(int code) override { return dw::error_text(code); }

  private:
    // The sine as a_out_scan found it: volts, Hz, and the phase of a cosine in radians.
    struct Output {
        int channel;
        double dc, amp, phase, freq;
    };
    std::map<dw::MemHandle, std::vector<std::uint16_t>> buffers_;
    dw::MemHandle next_ = 1;
    // Keyed by board, so a new output replaces the one before it, whichever channel that was on.
    std::map<int, Output> outputs_;
    int polls_left_ = 0;
};

// The main board's scan as its driver does it: the ratio of the board's 1 MHz
// over the channels to the rate asked, block means, and for several channels
// the rows of scanned positions 2, 0, 3, 4.
class FakeScanBoard final : public ps::ScanBoard {
  public:
    // Works through the same fake library, so board calls and library calls land in one log and
    // their order can be compared.
    explicit FakeScanBoard(SignalDaq& daq) : daq_(daq) {}

    ScanStart start_data_scan(int low, int high, std::int64_t per_channel, int rate) override {
        daq_.log.push_back(
            fmt::format("start_data_scan {} {} {} {}", low, high, per_channel, rate));
        const int n = high - low + 1;
        // Whole-number division. Five channels at 200,000 give 200,000 / 200,000 = 1, one channel
        // gives 1,000,000 / 200,000 = 5; with 1100 samples per channel both need 5500 points. The
        // rate asked must not exceed 1,000,000 / n, or the ratio becomes 0.
        const int ratio = (1'000'000 / n) / rate;
        const std::int64_t total = per_channel * ratio * n;
        const dw::MemHandle h = daq_.win_buf_alloc(total);
        daq_.a_in_scan(0, low, high, total, ratio * rate, dw::BIP10VOLTS, h, dw::BACKGROUND);
        // The buffer now belongs to the caller, who gives it back through format_scan_data.
        return {h, ratio, total};
    }
    dw::StatusResult get_data_scan_stats() override { return daq_.get_status(0, dw::AIFUNCTION); }
    void stop_background_analog_input() override { daq_.stop_background(0, dw::AIFUNCTION); }
    // per_channel is the count before averaging and is only logged here; the loops run over
    // after_avg samples of ratio raw samples each.
    std::vector<std::vector<double>> format_scan_data(dw::MemHandle h, std::int64_t per_channel,
                                                      int n, int ratio,
                                                      std::int64_t after_avg) override {
        daq_.log.push_back(
            fmt::format("format_scan_data {} {} {} {}", per_channel, n, ratio, after_avg));
        const auto counts = daq_.buffer(h);
        std::vector<std::vector<double>> rows(static_cast<std::size_t>(n));
        for (int c = 0; c < n; ++c)
            for (std::int64_t s = 0; s < after_avg; ++s) {
                double sum = 0;
                for (int r = 0; r < ratio; ++r)
                    sum += counts[static_cast<std::size_t>((s * ratio + r) * n + c)];
                // Averaging the counts before converting gives the same volts as converting first,
                // because the conversion is linear.
                rows[static_cast<std::size_t>(c)].push_back(sum / ratio * hw::adcvgain - 10.0);
            }
        daq_.win_buf_free(h);
        if (n == 1) return rows;
        // Position 1 is dropped and position 2 moves to the front: scanning 3 to 7 returns
        // channels 5, 3, 6, 7. A scan of several channels must therefore cover at least five.
        return {rows[2], rows[0], rows[3], rows[4]};
    }
    void stop_background_analog_output() override { daq_.stop_background(0, dw::AOFUNCTION); }

  private:
    SignalDaq& daq_;
};

// Binds the fake library and records waits instead of sleeping, so tests run without delay and can
// check the waits asked for.
class PSigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dw::use_daq_library_for_tests(&daq, false);
        previous_ = ps::set_sleeper([this](double s) { sleeps.push_back(s); });
    }
    // The order matters: the output is stopped while the fake is still bound, since its buffer
    // lives there. The recorder must go too, as it holds a pointer to this fixture. Errors of the
    // stop are swallowed because a test may have left the fake set to fail.
    void TearDown() override {
        // An output a failed test left running goes with this test's library.
        try {
            ps::pSigStopAOSignal();
        } catch (...) {
        }
        ps::set_sleeper(previous_);
        dw::use_daq_library_for_tests(nullptr, false);
    }
    bool logged(const std::string& line) const {
        return std::find(daq.log.begin(), daq.log.end(), line) != daq.log.end();
    }
    // Index of the first matching line, or the log's size when there is none, so an absent line
    // sorts after those present.
    std::ptrdiff_t position(const std::string& line) const {
        return std::find(daq.log.begin(), daq.log.end(), line) - daq.log.begin();
    }

    SignalDaq daq;
    std::vector<double> sleeps;

  private:
    ps::Sleeper previous_;
};

// The first sample lies at time 0; a phase of kPi / 2 turns the sine into a cosine.
std::vector<double> sine(double amp, double freq, double rate, std::size_t n, double phase = 0) {
    std::vector<double> v(n);
    for (std::size_t k = 0; k < n; ++k)
        v[k] = amp * std::sin(2 * kPi * freq * static_cast<double>(k) / rate + phase);
    return v;
}

const std::string kClampLine =
    "Frequency too high for resolution; used max allowable frequency instead.";
const std::string kAo = std::to_string(dw::AOFUNCTION);

}  // namespace

// A table lasts at least 0.1 s and has at least 500 points. 1000 Hz x 10 is 10,000 per second, so
// 1000 points; 10 Hz x 10 would need only 10 and is raised to 500. 200,000 Hz x 10 exceeds
// 1,000,000 per second, so the frequency is cut to 100,000.
TEST_F(PSigTest, TableSizes) {
    struct Case {
        double freq;
        int res;
        double want_freq;
        std::size_t npts;
        double out_rate;
        bool clamped;
    };
    for (const Case c :
         {Case{100, 50, 100, 500, 5000, false}, Case{1000, 10, 1000, 1000, 10000, false},
          Case{10, 10, 10, 500, 100, false}, Case{200000, 10, 100000, 100000, 1e6, true}}) {
        SCOPED_TRACE(c.freq);
        Capture cap;
        const ps::pSignal t(0.05, c.freq, 0.1, c.res);
        EXPECT_EQ(t.freq, c.want_freq);
        EXPECT_EQ(t.outRate, c.out_rate);
        EXPECT_EQ(t.npts, c.npts);
        ASSERT_EQ(t.sigV.size(), c.npts);
        ASSERT_EQ(t.sigInt.size(), c.npts);
        EXPECT_EQ(cap.contains(kClampLine), c.clamped);
        // Whole periods from phase 0, each value converted by the library.
        for (std::size_t k : {std::size_t{0}, std::size_t(c.res / 4), c.npts - 1}) {
            // The remainder k % res shows that periods repeat without a seam: for 50 points per
            // period, entry 499 must equal entry 49, one step before the next period begins.
            EXPECT_NEAR(t.sigV[k], 0.1 + 0.05 * std::sin(2 * kPi * double(k % c.res) / c.res),
                        1e-15);
            EXPECT_EQ(t.sigInt[k], std::lround((t.sigV[k] + 10.0) / hw::adcvgain));
        }
    }
    // The defaults, and a setter builds the whole table again.
    ps::pSignal d;
    EXPECT_EQ(d.npts, 500u);
    EXPECT_EQ(d.amp, 0.01);
    EXPECT_EQ(d.outRate, 5000);
    // 1000 Hz x the default 50 points is 50,000 per second, and 0.1 s of that is 5000 points. With
    // 20 points per period the rate falls to 20,000 and the table to 2000.
    d.set_freq(1000);
    EXPECT_EQ(d.npts, 5000u);
    EXPECT_EQ(d.sigInt.size(), 5000u);
    d.set_res(20);
    EXPECT_EQ(d.outRate, 20000);
    EXPECT_EQ(d.npts, 2000u);
    EXPECT_THROW(ps::pSignal(0.01, 0), std::invalid_argument);
    EXPECT_THROW(ps::pSignal(0.01, -5), std::invalid_argument);
}

TEST_F(PSigTest, TableWhoseCodesFailedIsNeverStarted) {
    daq.conversions_before_failure = 3;
    Capture cap;
    const ps::pSignal t(0.05, 1000, 0.0, 10);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"Invalid board number"});
    EXPECT_FALSE(t.codes_valid);
    // The three codes converted before the failure are kept, the rest stay 0. 0 V lies mid-range,
    // so a converted value cannot be mistaken for an unfilled one.
    EXPECT_NE(t.sigInt[2], 0);
    EXPECT_TRUE(std::all_of(t.sigInt.begin() + 3, t.sigInt.end(), [](auto c) { return c == 0; }));
    // The refusal comes before the library is reached: the log stays empty and no buffer is
    // allocated. It adds the second console line.
    EXPECT_THROW(ps::pSigStartSignal(hw::da_top_illumination, t), ps::PSigError);
    EXPECT_EQ(cap.lines().size(), 2u);
    EXPECT_TRUE(daq.log.empty());
    EXPECT_EQ(daq.live_buffers(), 0u);

    // A board the library does not know: the same.
    daq.conversions_before_failure = -1;
    daq.failing_board = 2;
    ps::pSignal other(0.05, 1000, 0.0, 10, 2);
    EXPECT_FALSE(other.codes_valid);
    EXPECT_THROW(ps::pSigStartSignal(0, other), ps::PSigError);
    // A setter converts the codes again, so a table that failed becomes usable once its board is
    // valid.
    other.set_boardNum(0);
    EXPECT_TRUE(other.codes_valid);
}

TEST_F(PSigTest, OutputOwnsItsBufferUntilStopped) {
    const ps::pSignal t(0.05, 1000, 0.1, 10);
    ps::pSigStartSignal(hw::da_vlo, t);
    ASSERT_EQ(daq.log, (std::vector<std::string>{fmt::format("a_out_scan 0 0 0 1000 10000 {} {}",
                                                             dw::BIP10VOLTS,
                                                             dw::BACKGROUND | dw::CONTINUOUS)}));
    EXPECT_EQ(daq.live_buffers(), 1u);
    // The fake's first handle is 1, so this compares the codes handed to the library with those of
    // the table.
    EXPECT_EQ(daq.buffer(1), t.sigInt);
    // A second start on the board ends the first output and frees its buffer.
    ps::pSigStartSignal(hw::da_vlo, t);
    // Entry 1 sits between the two starts: the old output is stopped before the new one begins,
    // not after.
    EXPECT_EQ(daq.log[1], "stop_background 0 " + kAo);
    EXPECT_EQ(daq.live_buffers(), 1u);
    ps::pSigStopAOSignal();
    EXPECT_EQ(daq.log.back(), "stop_background 0 " + kAo);
    EXPECT_EQ(daq.live_buffers(), 0u);
    // A start the library refuses keeps no buffer.
    daq.fail_output_start = true;
    EXPECT_THROW(ps::pSigStartSignal(hw::da_vlo, t), dw::ULError);
    EXPECT_EQ(daq.live_buffers(), 0u);
}

TEST_F(PSigTest, LockInOfKnownSines) {
    // A sine of amplitude 0.3 V at 1000 Hz over 1100 samples at 200,000 per second: the
    // first 1000 are used.
    {
        Capture cap;
        // One period is 200 samples, so the default window of 5 periods takes 1000 samples. Whole
        // periods average out exactly, which permits the tight tolerance.
        const ps::LockIn l = ps::measureAmpLockin(sine(0.3, 1000, 200000, 1100), 200000, 1000);
        EXPECT_NEAR(l.amplitude, 0.3, 1e-12);
        EXPECT_NEAR(l.phase, 0.0, 1e-12);
        EXPECT_TRUE(cap.lines().empty());
    }
    // 600 samples: 599 are used, and the window is their length.
    {
        Capture cap;
        const ps::LockIn l = ps::measureAmpLockin(sine(0.3, 1000, 200000, 600), 200000, 1000);
        EXPECT_EQ(cap.lines(),
                  std::vector<std::string>{
                      "_data does not allow full averaging time; average over full dataset"});
        // 599 samples are one short of 3 periods, so the average leaves a small remainder and the
        // tolerance is far wider than above.
        EXPECT_NEAR(l.amplitude, 0.3, 2e-3);
    }
    // A cosine: I near 0, the phase near +-pi/2 (no quadrant correction); nothing: not a number.
    const ps::LockIn c = ps::measureAmpLockin(sine(0.2, 1000, 200000, 1100, kPi / 2), 200000, 1000);
    EXPECT_NEAR(c.amplitude, 0.2, 1e-12);
    EXPECT_NEAR(std::abs(c.phase), kPi / 2, 1e-9);
    EXPECT_TRUE(
        std::isnan(ps::measureAmpLockin(std::vector<double>(1100, 0.0), 200000, 1000).phase));
    EXPECT_THROW(ps::measureAmpLockin({1.0}, 200000, 1000), std::invalid_argument);
}

TEST_F(PSigTest, CaptureRateBelowTenTimesTheFrequencyIsReplaced) {
    daq.gains[{hw::da_vlo, hw::ad_v3v}] = 2.0;
    ps::pSigStartSignal(hw::da_vlo, ps::pSignal(0.1, 1000, 0.0, 10));
    Capture cap;
    // 5000 is below 10 x 1000, so the capture runs at 1,000,000 and 5.5 periods become 5500
    // samples. A lock-in at the rate asked would look for the wrong frequency and miss the
    // expected 2.0 x 0.1 V.
    const ps::AmpPhase r = ps::acquireAndMeasureLockin(hw::ad_v3v, 1000, 5000);
    EXPECT_EQ(cap.lines(),
              std::vector<std::string>{"_sampleRate < 10 x _freq; changed to 1000000"});
    EXPECT_EQ(daq.log.back(),
              fmt::format("a_in_scan 0 1 1 5500 1000000 {} {}", dw::BIP10VOLTS, dw::FOREGROUND));
    // The lock-in ran at the capture's rate: 5000 samples make 5 periods.
    EXPECT_NEAR(r.amplitude, 0.2, 1e-3);
    // The capture's buffer is gone; the output's stays until it is stopped.
    EXPECT_EQ(daq.live_buffers(), 1u);
    // 200,000 is above the limit and is kept: 5.5 periods of 200 samples.
    const std::vector<double> v = ps::pSigAcquire(hw::ad_v3v, 1000, 200000);
    EXPECT_EQ(v.size(), 1100u);
    ps::pSigStopAOSignal();
    EXPECT_EQ(daq.live_buffers(), 0u);
    // The output is already stopped, so a buffer left after this failure could only be the
    // capture's.
    daq.failing_captures = 1;
    EXPECT_THROW(ps::pSigAcquire(hw::ad_v3v, 1000), dw::ULError);
    EXPECT_EQ(daq.live_buffers(), 0u);
}

// The path gain of 10 and the divisor of 10 cancel, so the result must be the source amplitude of
// 0.05 V at both frequencies.
TEST_F(PSigTest, TransferOverFrequencies) {
    daq.gains[{hw::da_vlo, hw::ad_v3v}] = 10.0;
    Capture cap;
    const ps::TransferResult r =
        ps::measure_v_source_to_receiver(hw::da_vlo, hw::ad_v3v, {50, 200}, 0.05, 10.0);
    ASSERT_EQ(r.amplitudes.size(), 2u);
    EXPECT_NEAR(r.amplitudes[0], 0.05, 1e-4);
    EXPECT_NEAR(r.amplitudes[1], 0.05, 1e-4);
    ASSERT_TRUE(r.record.has_value());
    const ps::TransferRecord& rec = *r.record;
    // The record of 200 Hz: 5.5 periods at 1,000,000 per second; 55 source points.
    ASSERT_TRUE(rec.rec_v && rec.rec_x && rec.sig_x && rec.sig_v);
    EXPECT_EQ(rec.rec_v->size(), 27500u);
    EXPECT_EQ(rec.rec_x->size(), 27500u);
    // The axis ends exactly at 5.5 / 200 = 0.0275 s, end point included, so its step is slightly
    // more than one sample period.
    EXPECT_DOUBLE_EQ(rec.rec_x->back(), 0.0275);
    EXPECT_EQ(rec.sig_x->size(), 55u);
    EXPECT_EQ(rec.sig_v->size(), 55u);
    EXPECT_DOUBLE_EQ(rec.sig_x->back(), 0.0275);
    EXPECT_NEAR((*rec.sig_v)[1], 0.05 * std::sin(2 * kPi / 10), 1e-15);
    EXPECT_FALSE(rec.clipping_detected);
    EXPECT_TRUE(cap.lines().empty());
    // Each frequency started and stopped its own output; nothing is left behind.
    EXPECT_EQ(std::count(daq.log.begin(), daq.log.end(), "stop_background 0 " + kAo), 2);
    // The 50 Hz table: 50 x 10 = 500 points per second, where 0.1 s would be only 50 points, so
    // the minimum of 500 applies.
    EXPECT_TRUE(logged(fmt::format("a_out_scan 0 0 0 500 500 {} {}", dw::BIP10VOLTS,
                                   dw::BACKGROUND | dw::CONTINUOUS)));
    EXPECT_EQ(daq.live_buffers(), 0u);
    EXPECT_TRUE(sleeps.empty());

    // No frequencies: nothing measured, no record.
    const ps::TransferResult none = ps::measure_v_source_to_receiver(hw::da_vlo, hw::ad_v3v, {});
    EXPECT_TRUE(none.amplitudes.empty());
    EXPECT_FALSE(none.record.has_value());

    // A delay after the start is waited for.
    ps::measure_v_source_to_receiver(hw::da_vlo, hw::ad_v3v, {1000}, 0.05, 10.0, 0.0, 0.25);
    EXPECT_EQ(sleeps, std::vector<double>{0.25});
}

// A sample counts as clipped when its magnitude exceeds 9.9 V, on either side. The negative limit
// is probed at -9.85 because rounding down moves a negative voltage away from zero, so -9.9 itself
// could be held just beyond the limit.
TEST_F(PSigTest, ClippingAboveNinePointNineVolts) {
    daq.gains[{hw::da_vlo, hw::ad_v3v}] = 1.0;
    struct Case {
        double volts;
        bool clipped;
    };
    // The top of the range, 9.9 V, is held as the count just below it.
    for (const Case c :
         {Case{9.95, true}, Case{-9.95, true}, Case{9.9, false}, Case{-9.85, false}}) {
        SCOPED_TRACE(c.volts);
        daq.spike = {{100, c.volts}};
        const auto r = ps::measure_v_source_to_receiver(hw::da_vlo, hw::ad_v3v, {1000}, 0.05, 1.0);
        EXPECT_EQ(r.record->clipping_detected, c.clipped);
    }
}

TEST_F(PSigTest, FailedCaptureIsTriedOnceMore) {
    daq.gains[{hw::da_vlo, hw::ad_v3v}] = 10.0;
    {
        // One failure: the output is restarted and the second capture counts.
        daq.failing_captures = 1;
        Capture cap;
        const auto r =
            ps::measure_v_source_to_receiver(hw::da_vlo, hw::ad_v3v, {1000.0}, 0.05, 10.0);
        EXPECT_EQ(cap.lines(), std::vector<std::string>{"Second attempt at 1000.0... success. "});
        EXPECT_NEAR(r.amplitudes[0], 0.05, 1e-4);
        EXPECT_TRUE(r.record->rec_v.has_value());
        EXPECT_EQ(std::count_if(daq.log.begin(), daq.log.end(),
                                [](const std::string& l) { return l.starts_with("a_out_scan"); }),
                  2);
    }
    {
        // A clipped success, then a frequency that fails twice: amplitude 0, null
        // traces, and the clipping flag of the latest success.
        daq.spike = {{10, 9.99}};
        // 5.5 x 1,000,000 / 1234 is 4457 after rounding down, while 1234.5 would give 4455. The
        // case thus also depends on the capture using the whole part of the frequency. The 1000 Hz
        // capture has 5500 points and is not affected.
        daq.failing_sizes = {4457};  // the captures of 1234 Hz
        Capture cap;
        const auto r =
            ps::measure_v_source_to_receiver(hw::da_vlo, hw::ad_v3v, {1000.0, 1234.5}, 0.05, 10.0);
        EXPECT_NE(r.amplitudes[0], 0.0);
        EXPECT_EQ(r.amplitudes[1], 0.0);
        EXPECT_FALSE(r.record->rec_v || r.record->rec_x || r.record->sig_x || r.record->sig_v);
        // Both attempts at the second frequency failed, so the flag still comes from the spike
        // seen at 1000 Hz.
        EXPECT_TRUE(r.record->clipping_detected);
        EXPECT_EQ(cap.lines().back(),
                  "Second attempt at 1234.5... Failed at 1234.5, stopping source ");
    }
    {
        // The only frequency fails twice: 0, null traces, no clipping.
        daq.spike.reset();
        daq.failing_sizes.clear();
        // One failure for the first attempt and one for the retry.
        daq.failing_captures = 2;
        Capture cap;
        const auto r =
            ps::measure_v_source_to_receiver(hw::da_vlo, hw::ad_v3v, {1000.0}, 0.05, 10.0);
        EXPECT_EQ(r.amplitudes, std::vector<double>{0.0});
        EXPECT_FALSE(r.record->rec_v.has_value());
        EXPECT_FALSE(r.record->sig_x.has_value());
        EXPECT_FALSE(r.record->clipping_detected);
    }
    EXPECT_EQ(daq.live_buffers(), 0u);
    // A failing start is not retried: it reaches the caller.
    daq.fail_output_start = true;
    EXPECT_THROW(ps::measure_v_source_to_receiver(hw::da_vlo, hw::ad_v3v, {1000.0}), dw::ULError);
}

TEST_F(PSigTest, ChannelScanOfTheFluorescenceRange) {
    // The cross-talk calibration's settings; each receiver sees its own share.
    const int src = hw::da_top_illumination;
    // Channel 4 lies inside the scanned range but is no receiver. Its gain of 9.0 is far from the
    // others, so a row mix-up that let it through would show at once.
    daq.gains = {
        {{src, 3}, 0.4}, {{src, 4}, 9.0}, {{src, 5}, 0.2}, {{src, 6}, 0.6}, {{src, 7}, 0.8}};
    FakeScanBoard board(daq);
    const ps::ScanRecord r = ps::measure_v_source_to_receiver_scan(
        board, src, hw::ad_fluor_1, hw::ad_fluor_3, 1000, 0.05, 2.0, 0.1);
    EXPECT_TRUE(logged("start_data_scan 3 7 1100 200000"));
    EXPECT_TRUE(
        logged(fmt::format("a_in_scan 0 3 7 5500 200000 {} {}", dw::BIP10VOLTS, dw::BACKGROUND)));
    EXPECT_TRUE(logged("format_scan_data 1100 5 1 1100"));
    EXPECT_TRUE(logged(fmt::format("a_out_scan 0 2 2 1000 10000 {} {}", dw::BIP10VOLTS,
                                   dw::BACKGROUND | dw::CONTINUOUS)));
    // Rows sense, FL1, FL2, FL3; the lock-in amplitudes are not divided by the gain.
    ASSERT_EQ(r.lockin_amps.size(), 4u);
    // In row order, channels 5, 3, 6 and 7, each gain times the source amplitude of 0.05 V.
    const std::vector<double> want{0.2 * 0.05, 0.4 * 0.05, 0.6 * 0.05, 0.8 * 0.05};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(r.lockin_amps[i], want[i], 2e-4) << i;
    ASSERT_EQ(r.lockin_phases.size(), 4u);
    ASSERT_EQ(r.rec_v.size(), 4u);
    // The rows are divided by the gain: FL3 carries 0.8 x (0.1 + 0.05 sin) / 2.
    EXPECT_EQ(r.rec_v[3].size(), 1100u);
    // The trace keeps its dc share, unlike the lock-in: 0.8 x (0.1 + 0.05) / 2 = 0.06 V at the
    // peak.
    EXPECT_NEAR(*std::max_element(r.rec_v[3].begin(), r.rec_v[3].end()), 0.8 * 0.15 / 2, 1e-3);
    EXPECT_EQ(r.rec_x.size(), 1100u);
    EXPECT_DOUBLE_EQ(r.rec_x.back(), 0.0055);
    EXPECT_EQ(r.sig_x.size(), 55u);
    EXPECT_EQ(r.sig_v.size(), 55u);
    // Settling, then polls every 0.1 s until the scan is no longer running.
    EXPECT_EQ(sleeps, (std::vector<double>{0.5, 0.1, 0.1, 0.1}));
    // The input stops, the rows are formatted, then the output stops; nothing is left.
    const auto fmt_at = position("format_scan_data 1100 5 1 1100");
    EXPECT_LT(position("stop_background 0 " + std::to_string(dw::AIFUNCTION)), fmt_at);
    // No output was held before the scan, so the first stop logged is the one that ends this
    // measurement.
    EXPECT_GT(position("stop_background 0 " + kAo), fmt_at);
    EXPECT_EQ(daq.live_buffers(), 0u);
}

TEST_F(PSigTest, ScanOfOneChannelAveragesOverTheRatio) {
    daq.gains = {{{2, 3}, 0.5}};
    FakeScanBoard board(daq);
    // A single channel takes the board's ratio of 5, so 5500 raw samples average down to 1100, and
    // the time axis must follow the averaged count.
    const ps::ScanRecord r = ps::measure_v_source_to_receiver_scan(board, 2, 3, 3, 1000, 0.05, 1.0);
    // One channel runs at the board's 1 MHz, five samples to each output sample.
    EXPECT_TRUE(logged("format_scan_data 5500 1 5 1100"));
    ASSERT_EQ(r.rec_v.size(), 1u);
    EXPECT_EQ(r.rec_v[0].size(), 1100u);
    EXPECT_EQ(r.rec_x.size(), 1100u);
    EXPECT_DOUBLE_EQ(r.rec_x.back(), 0.0055);
    EXPECT_NEAR(r.lockin_amps[0], 0.025, 2e-4);
}

// The first poll throws while both the output and the scan are running. The error must reach the
// caller with the output stopped as the last call and both buffers freed.
TEST_F(PSigTest, ScanErrorStopsTheOutputFirst) {
    daq.fail_status = true;
    FakeScanBoard board(daq);
    EXPECT_THROW(ps::measure_v_source_to_receiver_scan(board, 2, 3, 7, 1000, 0.05, 1.0),
                 dw::ULError);
    EXPECT_EQ(daq.log.back(), "stop_background 0 " + kAo);
    EXPECT_EQ(daq.live_buffers(), 0u);
}

TEST_F(PSigTest, SpectralAmplitudeTakesTheNearestBin) {
    // 1024 samples at 1024 per second: bins 1 Hz apart. 10.5 Hz lies between 10 and 11.
    const std::vector<double> x = sine(1.0, 10, 1024, 1024);
    const auto [f, pxx] = vantorel::util_math::nps(x, 1024, 1.0);
    const auto at = [&](double hz) {
        // Exact comparison works because the bins fall on whole Hz; hz must be one of them, or the
        // index would lie past the end.
        const auto i = std::find(f.begin(), f.end(), hz) - f.begin();
        return std::sqrt(pxx[static_cast<std::size_t>(i)]) / 0.707;
    };
    // 10.5 is equally far from both bins and goes to the lower one; 10.6 is nearer to 11.
    EXPECT_DOUBLE_EQ(ps::measureAmpFFT(x, 1024, 10.5), at(10));
    EXPECT_DOUBLE_EQ(ps::measureAmpFFT(x, 1024, 10.6), at(11));
    EXPECT_DOUBLE_EQ(ps::measureAmpFFT(x, 1024, 10.0), at(10));
}

// Runs the module against the simulated library instead of the fake, with real waits, since the
// fixture's recorder is not installed here.
TEST(PSigSimulated, PortSignalReachesP3ThroughM1) {
    namespace mock = dw::daq_mock;
    Capture cap;
    vantorel::testing::TempDir recordings("vt_psig");
    mock::BoardLibrary boards;
    mock::MockInstrument instrument(boards, recordings.path().string());
    mock::ul::Library lib(instrument, boards);
    // Declared after the library, so it is destroyed first: the output is stopped and the library
    // unbound while instrument and boards still exist, even when an ASSERT leaves the test early.
    struct Bound {
        explicit Bound(dw::DaqLibrary& l) { dw::use_daq_library_for_tests(&l, true); }
        ~Bound() {
            try {
                ps::pSigStopAOSignal();
            } catch (...) {
            }
            dw::use_daq_library_for_tests(nullptr, false);
        }
    } bound(lib);
    instrument.config(10, 1);
    instrument.switch_callback(mock::Switch::p2_p3_connection, true);

    ps::pSigStartSignal(hw::da_vlo, ps::pSignal(0.05, 1000, 0.0, 10));
    // The simulated instrument reports the output as high from the start until the stop below,
    // which shows that both calls reached it.
    EXPECT_TRUE(instrument.da_vlo_high);
    const std::vector<double> v = ps::pSigAcquire(hw::ad_v3v, 1000, 200000);
    ASSERT_EQ(v.size(), 1100u);
    // The simulator's sine ignores the rate: only that it is there.
    EXPECT_GT(*std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end()), 0.01);
    ps::pSigStopAOSignal();
    EXPECT_FALSE(instrument.da_vlo_high);
}
