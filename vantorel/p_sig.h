// Port signalling: a sine table played continuously out of an analog output
// of the main board, captures of analog inputs, and the software lock-in that
// measures at what amplitude and phase the sine arrives on a receiver channel.
// The DAQ cross-talk calibration drives the top-illumination output with it
// and scans the three fluorescence channels.
//
// The board library is reached only through daq_wrapper::daq(), so "-f"
// selects the simulated library for this module too. Every operation blocks
// its caller; the board lock is the caller's to hold.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "daq_wrapper/daq_library.h"

namespace vantorel::p_sig {

inline constexpr double kMaxOutputRate = 1'000'000;  // table points per second
inline constexpr double kMinTableSeconds = 0.1;
inline constexpr std::size_t kMinTablePoints = 500;
inline constexpr double kCapturePeriods = 5.5;
inline constexpr int kDefaultCaptureRate = 1'000'000;  // samples per second
inline constexpr double kMinRateFactor = 10;           // capture rate / signal frequency
inline constexpr double kLockinPeriods = 5;
inline constexpr int kTransferPointsPerPeriod = 10;
inline constexpr int kScanPointsPerPeriod = 10;
inline constexpr int kScanRate = 200'000;  // samples per second per channel
inline constexpr double kScanSettleSeconds = 0.5;
inline constexpr double kScanPollSeconds = 0.1;
inline constexpr double kClippingVolts = 9.9;

// A start refused, or an operation given values it cannot work with.
class PSigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The sine table of one analog output. Every setter builds the whole table
// again from the current fields. Console lines: "Frequency too high for
// resolution; used max allowable frequency instead." when the frequency is cut
// to the whole part of 1,000,000 / res; "Invalid board number" when a volt
// value could not be converted (the table is then not usable).
class pSignal {
  public:
    // Frequency and points per period must be above 0 (std::invalid_argument).
    explicit pSignal(double amp = 0.01, double freq = 100, double dc = 0.0, int res = 50,
                     int boardNum = 0, int DARange = daq_wrapper::BIP10VOLTS);

    void set_freq(double freq);
    void set_amp(double amp);
    void set_boardNum(int boardNum);
    void set_DARange(int DARange);
    void set_res(int res);

    // One period of `res` values dc + amp sin(2 pi k / res), from phase 0.
    static std::vector<double> makeSigV(double amp, double freq, int res, double dc);
    // The output codes of sigV on the table's board and range; stops at the
    // first value the library refuses, leaving the rest 0.
    std::vector<std::uint16_t> makeSigInt();

    int boardNum = 0;
    int DARange = daq_wrapper::BIP10VOLTS;
    double amp = 0.01;
    int res = 50;
    double dc = 0.0;
    double freq = 100;
    double outRate = 0;  // freq * res, points per second
    std::vector<double> sigV;
    std::size_t npts = 0;
    std::vector<std::uint16_t> sigInt;
    // False when the code conversion failed: such a table is never started.
    bool codes_valid = true;

  private:
    void build();
};

// Starts the table's continuous background output on `source_channel` of its
// board. The module owns the output's library buffer until the output is
// stopped (a still-held buffer of the same board is stopped and freed first).
// A table whose codes failed is refused: console line and PSigError.
void pSigStartSignal(int source_channel, const pSignal& table);

// Stops the board's background output and frees its buffer.
void pSigStopAOSignal(int board = 0);

// 5.5 periods of `freq` from `receiver_channel`, in volts. A rate below 10 x
// freq is replaced by 1,000,000 (console line "_sampleRate < 10 x _freq;
// changed to 1000000"). Library errors reach the caller.
std::vector<double> pSigAcquire(int receiver_channel, double freq,
                                int sample_rate = kDefaultCaptureRate, int board = 0);

struct LockIn {
    double I = 0, Q = 0;
    double amplitude = 0;
    double phase = 0;  // arctan(Q / I): -pi/2 .. pi/2, not a number for I = Q = 0
};

// Software lock-in over the first tau seconds (default 5 periods). With too
// few samples the window becomes all samples but one (console line "_data does
// not allow full averaging time; average over full dataset"), and tau that
// window's length. Fewer than 2 samples: std::invalid_argument.
LockIn measureAmpLockin(const std::vector<double>& samples, double sample_rate, double freq,
                        std::optional<double> tau = std::nullopt);

struct AmpPhase {
    double amplitude = 0;
    double phase = 0;
};

// A capture followed by the lock-in at the rate the capture ran at.
AmpPhase acquireAndMeasureLockin(int receiver_channel, double freq,
                                 int sample_rate = kDefaultCaptureRate, int board = 0);

// sqrt(power spectral density at the bin nearest freq, the lower of two equally
// near ones) / 0.707, the density taken with a 1 Hz minimum frequency.
double measureAmpFFT(const std::vector<double>& samples, double sample_rate, double freq);

// The source and captured traces of one measurement (record keys "sig_x",
// "sig_v", "rec_x", "rec_v", "clipping_detected"). Traces are null when both
// attempts of a frequency failed.
struct TransferRecord {
    std::optional<std::vector<double>> sig_x, sig_v, rec_x, rec_v;
    bool clipping_detected = false;
};

struct TransferResult {
    std::vector<double> amplitudes;        // per frequency, divided by the gain
    std::optional<TransferRecord> record;  // of the last frequency; none without frequencies
};

// For each frequency: a 10-point table started on the source, a capture of the
// receiver on board 0 at 1,000,000 samples per second with the lock-in, one
// retry after a failed capture or lock-in, the output stopped. A failing
// start reaches the caller.
TransferResult measure_v_source_to_receiver(int source_channel, int receiver_channel,
                                            const std::vector<double>& freqs, double amp = 0.05,
                                            double gain = 10.0, double dc = 0.0,
                                            double delay = 0.0);

// What the channel scan needs of the main board's driver.
class ScanBoard {
  public:
    virtual ~ScanBoard() = default;
    struct ScanStart {
        daq_wrapper::MemHandle buffer = 0;
        int averaging_ratio = 1;
        std::int64_t total_points = 0;
    };
    // Starts a background scan of the channels low to high.
    virtual ScanStart start_data_scan(int low_chan, int high_chan, std::int64_t samples_per_channel,
                                      int rate) = 0;
    virtual daq_wrapper::StatusResult get_data_scan_stats() = 0;
    virtual void stop_background_analog_input() = 0;
    // Rows of volts in the driver's order, after block means over the ratio;
    // frees the buffer.
    virtual std::vector<std::vector<double>> format_scan_data(daq_wrapper::MemHandle buffer,
                                                              std::int64_t samples_per_channel,
                                                              int n_channels, int averaging_ratio,
                                                              std::int64_t samples_after_avg) = 0;
    virtual void stop_background_analog_output() = 0;
};

// Record keys "lockin_amps", "lockin_phases", "sig_x", "sig_v", "rec_x", "rec_v".
struct ScanRecord {
    std::vector<double> lockin_amps;    // per receiver row, volts (not divided by the gain)
    std::vector<double> lockin_phases;  // per row, radians
    std::vector<double> sig_x, sig_v, rec_x;
    std::vector<std::vector<double>> rec_v;  // per row, divided by the gain
};

// Plays a 10-point table of `freq` on the source, waits 0.5 s, scans the
// receivers first .. last at 200,000 samples per second per channel (polling
// every 0.1 s), stops the output and locks in on every row. A failure stops
// the output and reaches the caller.
ScanRecord measure_v_source_to_receiver_scan(ScanBoard& board, int source_channel,
                                             int first_receiver, int last_receiver, double freq,
                                             double amp = 0.05, double gain = 10.0,
                                             double dc = 0.0);

// The waits of this module (seconds). Tests put in a recorder; an empty
// function restores real sleeping. Returns the one in force before.
using Sleeper = std::function<void(double seconds)>;
Sleeper set_sleeper(Sleeper sleeper);

}  // namespace vantorel::p_sig
