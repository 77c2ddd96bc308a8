// Cached FFTW plans for real signals, double precision.
//
// Plans are made once per transform length, under one process-wide lock (the
// FFTW planner is not thread-safe), and are never destroyed while the process
// runs. They are executed with FFTW's new-array functions, so any number of
// threads can use the same plan at once, each on its own buffers.
//
// Conventions follow numpy.fft: rfft of length n gives n/2 + 1 bins without
// scaling; irfft of length n divides by n.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace vantorel::fft_plan {

// A buffer from fftw_malloc, aligned as FFTW's SIMD code wants it. Buffers from
// here can be handed to RealPlan::forward/inverse without any copy.
template <class T>
class AlignedBuffer {
  public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t n);  // zero-filled
    ~AlignedBuffer();
    AlignedBuffer(AlignedBuffer&& other) noexcept;
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    std::span<T> span() { return {data_, size_}; }
    std::span<const T> span() const { return {data_, size_}; }

    // Makes the buffer hold n values whose contents are unspecified, keeping
    // the memory it has when that is large enough (a buffer reused for traces
    // of one length allocates once). Nothing is written: whoever fills it
    // first touches its pages.
    void resize_uninitialized(std::size_t n);

  private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

using RealBuffer = AlignedBuffer<double>;
using ComplexBuffer = AlignedBuffer<std::complex<double>>;

// The forward (real to complex) and inverse (complex to real) plans of one
// length. Obtain with RealPlan::get(n); the reference stays valid for the life
// of the process.
class RealPlan {
  public:
    // The plans for length n (n >= 1), made on first use. Lengths of
    // kThreadedLength or more get plans that run on up to kPlanThreads threads.
    static const RealPlan& get(std::size_t n);
    static constexpr std::size_t kThreadedLength = std::size_t{1} << 18;
    static constexpr int kPlanThreads = 8;

    std::size_t size() const { return n_; }
    std::size_t bins() const { return n_ / 2 + 1; }

    // in: size() samples; out: bins() values. No scaling. Allocation-free when
    // both buffers are aligned like fftw_malloc's (RealBuffer/ComplexBuffer);
    // other buffers go through a temporary aligned copy.
    void forward(const double* in, std::complex<double>* out) const;

    // in: bins() values, left unchanged; out: size() samples. Unscaled like
    // FFTW (the result is n times numpy's irfft). `in` is copied to aligned
    // scratch because FFTW's complex-to-real transform overwrites its input;
    // use inverse_destructive to avoid that copy.
    void inverse(const std::complex<double>* in, double* out) const;

    // As inverse, but `in` (aligned, bins() values) is overwritten.
    void inverse_destructive(std::complex<double>* in, double* out) const;

    ~RealPlan();
    RealPlan(const RealPlan&) = delete;
    RealPlan& operator=(const RealPlan&) = delete;

  private:
    explicit RealPlan(std::size_t n);
    struct Impl;
    std::size_t n_;
    std::unique_ptr<Impl> impl_;
    friend struct PlanCache;
};

// numpy.fft.rfft(x, n): x cut or zero-padded to n samples.
std::vector<std::complex<double>> rfft(std::span<const double> x, std::size_t n);
inline std::vector<std::complex<double>> rfft(std::span<const double> x) {
    return rfft(x, x.size());
}

// numpy.fft.irfft(X, n): X cut or zero-padded to n/2 + 1 bins, result scaled by 1/n.
std::vector<double> irfft(std::span<const std::complex<double>> X, std::size_t n);
inline std::vector<double> irfft(std::span<const std::complex<double>> X) {
    return irfft(X, X.empty() ? 0 : 2 * (X.size() - 1));
}

}  // namespace vantorel::fft_plan
