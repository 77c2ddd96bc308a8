// Butterworth design and zero-phase IIR filtering.
//
// The design follows the classic route: analog Butterworth prototype, frequency
// transform (low-pass or high-pass), pre-warped bilinear transform, zeros and
// poles expanded into transfer-function coefficients (b, a). Filtering is the
// transposed direct form II; `filtfilt` runs the filter forward and backward
// over the trace extended at each end by an odd reflection of
// 3 * max(len(a), len(b)) samples, each pass starting in the filter's steady
// state scaled by the first sample of that pass. The results agree with the
// usual numerical-library definitions to rounding.
//
// The hot path is `filtfilt` on traces of millions of samples: it makes one
// extended copy of the trace in a caller-owned work buffer, filters it in place
// forward and then backward, and copies the middle out. Nothing is allocated
// per sample, and a reused work buffer makes repeated calls allocation-free.
// On long traces, a filter whose response dies out within about a thousand
// samples runs each pass in blocks on the pool's threads (lfilter_split), with
// the same numbers as the sequential run; filters with poles near the unit
// circle (low cut-offs) run sequentially.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace vantorel::iir_filter {

enum class BType { lowpass, highpass };

// Transfer-function coefficients, b (numerator) and a (denominator), highest
// power first; a[0] is 1 for a designed filter.
struct Coefficients {
    std::vector<double> b;
    std::vector<double> a;
};

// Digital Butterworth filter of `order` (>= 0) with the normalised critical
// frequency Wn (a fraction of the Nyquist frequency, 0 < Wn < 1).
// Throws std::invalid_argument for a negative order or Wn outside (0, 1).
Coefficients butter(int order, double Wn, BType btype = BType::lowpass);

// Number of coefficients the filter works with: max(len(a), len(b)).
std::size_t ntaps(std::span<const double> b, std::span<const double> a);

// Filters x into y (same length; y may be x itself). `zi` is the filter state
// of ntaps - 1 values: on entry the initial state, on return the final state.
// An empty `zi` starts from rest and does not report the final state.
// The coefficients are normalised by a[0]; throws std::invalid_argument when
// a[0] is 0, a or b is empty, the lengths of x and y differ, or zi has the
// wrong size.
void lfilter(std::span<const double> b, std::span<const double> a, std::span<const double> x,
             std::span<double> y, std::span<double> zi = {});
std::vector<double> lfilter(std::span<const double> b, std::span<const double> a,
                            std::span<const double> x);

// lfilter of x into y (the same array, or two that do not overlap) from the
// state zi (ntaps - 1 values; the final state on return), in `blocks` blocks
// run side by side, with the same numbers as the sequential run. Each block
// after the first guesses its starting state by running from rest through
// the `warmup` samples before it, and the guess is checked against where the
// block before it ends: a wrong guess costs that block a second run, never a
// different result (in place, every block runs twice: once to find where it
// ends, once to write). Pays for filters whose response dies out within the
// warm-up (poles well inside the unit circle). Returns the number of blocks whose guess was wrong.
std::size_t lfilter_split(std::span<const double> b, std::span<const double> a,
                          std::span<const double> x, std::span<double> y, std::span<double> zi,
                          std::size_t blocks, std::size_t warmup);

// Steady-state initial condition of the filter for a unit step input
// (ntaps - 1 values). Leading zeros of a are dropped as for lfilter.
std::vector<double> lfilter_zi(std::span<const double> b, std::span<const double> a);

// Zero-phase forward-backward filtering with the default odd padding.
// `out` must have the length of x and may be x itself; `work` is resized as
// needed and may be reused across calls. Throws std::invalid_argument when x
// holds no more samples than the padding (3 * ntaps).
void filtfilt(std::span<const double> b, std::span<const double> a, std::span<const double> x,
              std::span<double> out, std::vector<double>& work);
std::vector<double> filtfilt(std::span<const double> b, std::span<const double> a,
                             std::span<const double> x);

// The padding of filtfilt at each end: 3 * ntaps.
inline std::size_t padlen(std::span<const double> b, std::span<const double> a) {
    return 3 * ntaps(b, a);
}

// filtfilt in a caller's buffer that already holds the trace: `w` holds
// n + 2 * padlen values with the n samples from w[padlen] on. The ends are
// filled with the odd padding, both passes run in place, and the middle is
// left holding the filtered trace, the same numbers as filtfilt's. Lets a
// caller write its input straight into the buffer and read the result from it.
// `spare`, when given, is a second buffer of n + 2 * padlen values apart from
// w that passes split into blocks use (out of place, each block then runs
// once instead of twice); its contents are left unspecified. With `minuend`
// (n values, apart from w), the middle is left holding minuend[i] minus the
// filtered trace instead, the same numbers as subtracting afterwards (the
// high-pass that is the complement of a low-pass, without a pass of its own).
// Throws as filtfilt does.
// With `passed` as well (and no pass split into blocks), the backward pass
// calls passed(i) as it goes, with i falling: w[i, n + 2 * padlen) is then
// final and is not written again (for a SplitFollower of the next filter).
void filtfilt_padded(std::span<const double> b, std::span<const double> a, double* w, std::size_t n,
                     double* spare = nullptr, const double* minuend = nullptr,
                     const std::function<void(std::size_t)>* passed = nullptr);
// Whether filtfilt of n samples with this filter splits its passes into
// blocks (and so has a use for filtfilt_padded's spare buffer).
bool filtfilt_splits(std::span<const double> b, std::span<const double> a, std::size_t n);
// filtfilt_padded on a trace that is still arriving: before the forward pass
// reads trace sample i, `ready(k)` with k > i has been called, and the pass
// reads w[padlen + j] only for j < k then; `ready` returns once the first k
// samples are in w. The same numbers as filtfilt_padded (`minuend` as there;
// the minuend's samples are read once all have arrived).
void filtfilt_padded_streamed(std::span<const double> b, std::span<const double> a, double* w,
                              std::size_t n, const std::function<void(std::size_t)>& ready,
                              const double* minuend = nullptr,
                              const std::function<void(std::size_t)>* passed = nullptr);

// filtfilt_padded(b, a, w, n, spare) of a filter whose passes split into
// blocks (filtfilt_splits), on a buffer that another filter's backward pass
// is still writing, last samples first: the blocks of the forward pass start
// on the pool's threads as soon as what they read is final, so that the
// forward pass is mostly done when the other pass ends. The same numbers as
// filtfilt_padded once finish() has returned. w holds n + 2 * padlen values
// as there; the padding is this filter's to write.
class SplitFollower {
  public:
    SplitFollower(std::span<const double> b, std::span<const double> a, double* w, std::size_t n,
                  double* spare);
    ~SplitFollower();
    SplitFollower(const SplitFollower&) = delete;
    SplitFollower& operator=(const SplitFollower&) = delete;
    // w[i, n + 2 * padlen) is final (i falling from call to call; called on
    // one thread).
    void passed(std::size_t i);
    // Once the whole trace is final: the rest of the forward pass, its check,
    // and the backward pass. Returns the number of blocks whose guessed
    // start missed (and so ran twice).
    std::size_t finish();
    // The blocks of the passes: block k of `blocks()` covers
    // [len * k / blocks(), len * (k + 1) / blocks()) of the len = n + 2 *
    // padlen values, and its guess runs from rest through the 1024 before it.
    std::size_t blocks() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
inline std::vector<double> filtfilt(const Coefficients& c, std::span<const double> x) {
    return filtfilt(c.b, c.a, x);
}

// The low-pass of the suite (trace conditioning and the "filtered_exp" pulse
// form): a 3rd-order Butterworth at cutoff / (samprate / 2), run forward and
// backward with the default odd padding. `out` may be `d`. Throws
// std::invalid_argument when the normalised cut-off is not inside (0, 1) or d
// holds 12 samples or fewer.
inline constexpr int kLowpassOrder = 3;
void lowpass(std::span<const double> d, double samprate, double cutoff, std::span<double> out,
             std::vector<double>& work);
std::vector<double> lowpass(std::span<const double> d, double samprate, double cutoff);

}  // namespace vantorel::iir_filter
