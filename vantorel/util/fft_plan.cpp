#include "vantorel/util/fft_plan.h"

#include <fftw3.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace vantorel::fft_plan {

// --- AlignedBuffer --------------------------------------------------------

template <class T>
AlignedBuffer<T>::AlignedBuffer(std::size_t n) : size_(n), capacity_(n) {
    if (n == 0) return;
    data_ = static_cast<T*>(fftw_malloc(n * sizeof(T)));
    if (!data_) throw std::bad_alloc();
    std::memset(static_cast<void*>(data_), 0, n * sizeof(T));
}

template <class T>
void AlignedBuffer<T>::resize_uninitialized(std::size_t n) {
    if (n <= capacity_) {
        size_ = n;
        return;
    }
    if (data_) fftw_free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    const std::size_t bytes = n * sizeof(T);
    data_ = static_cast<T*>(fftw_malloc(bytes));
    if (!data_) throw std::bad_alloc();
    size_ = capacity_ = n;
}

template <class T>
AlignedBuffer<T>::~AlignedBuffer() {
    if (data_) fftw_free(data_);
}

template <class T>
AlignedBuffer<T>::AlignedBuffer(AlignedBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
}

template <class T>
AlignedBuffer<T>& AlignedBuffer<T>::operator=(AlignedBuffer&& other) noexcept {
    if (this != &other) {
        if (data_) fftw_free(data_);
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    return *this;
}

template class AlignedBuffer<double>;
template class AlignedBuffer<std::complex<double>>;

// --- RealPlan -------------------------------------------------------------

namespace {

std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

fftw_complex* as_fftw(std::complex<double>* p) {
    return reinterpret_cast<fftw_complex*>(p);
}

// FFTW's threaded plans hand their parallel loops to the pool's threads
// instead of threads of FFTW's own: a transform run while the pool is busy
// shares the cores with it rather than competing for them. The plans, and so
// the numbers, are the same; only who runs the plan's parts changes.
void run_on_pool(void* (*work)(char*), char* jobdata, std::size_t elsize, int njobs, void*) {
    tbb::parallel_for(
        0, njobs, [&](int i) { work(jobdata + elsize * static_cast<std::size_t>(i)); },
        tbb::simple_partitioner());
}

bool aligned(const void* p) {
    // fftw_alignment_of is 0 for fftw_malloc'ed memory, which is what the plans were made on.
    return fftw_alignment_of(const_cast<double*>(static_cast<const double*>(p))) == 0;
}

}  // namespace

struct RealPlan::Impl {
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
};

struct PlanCache {
    std::unordered_map<std::size_t, std::unique_ptr<RealPlan>> plans;

    static PlanCache& instance() {
        // Never destroyed: worker threads may still execute plans while the
        // process's static objects are being torn down.
        static PlanCache* cache = new PlanCache;
        return *cache;
    }

    const RealPlan& get(std::size_t n) {
        std::lock_guard lock(planner_mutex());
        auto it = plans.find(n);
        if (it == plans.end())
            it = plans.emplace(n, std::unique_ptr<RealPlan>(new RealPlan(n))).first;
        return *it->second;
    }
};

RealPlan::RealPlan(std::size_t n) : n_(n), impl_(std::make_unique<Impl>()) {
    // Called with the planner lock held.
    static const bool threads = [] {
        if (fftw_init_threads() == 0) return false;
        fftw_threads_set_callback(run_on_pool, nullptr);
        return true;
    }();
    if (threads) {
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        fftw_plan_with_nthreads(n >= kThreadedLength ? std::min(kPlanThreads, cores) : 1);
    }
    RealBuffer in;
    in.resize_uninitialized(n);
    ComplexBuffer out;
    out.resize_uninitialized(n / 2 + 1);
    const int len = static_cast<int>(n);
    impl_->forward = fftw_plan_dft_r2c_1d(len, in.data(), as_fftw(out.data()), FFTW_ESTIMATE);
    impl_->inverse = fftw_plan_dft_c2r_1d(len, as_fftw(out.data()), in.data(), FFTW_ESTIMATE);
    if (!impl_->forward || !impl_->inverse) throw std::runtime_error("FFT planning failed");
}

RealPlan::~RealPlan() {
    std::lock_guard lock(planner_mutex());
    if (impl_->forward) fftw_destroy_plan(impl_->forward);
    if (impl_->inverse) fftw_destroy_plan(impl_->inverse);
}

const RealPlan& RealPlan::get(std::size_t n) {
    if (n == 0) throw std::invalid_argument("FFT length must be positive");
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument("FFT length too large");
    return PlanCache::instance().get(n);
}

void RealPlan::forward(const double* in, std::complex<double>* out) const {
    if (aligned(in) && aligned(out)) {
        // Out-of-place real-to-complex transforms leave their input alone.
        fftw_execute_dft_r2c(impl_->forward, const_cast<double*>(in), as_fftw(out));
        return;
    }
    RealBuffer a(n_);
    ComplexBuffer b(bins());
    std::copy(in, in + n_, a.data());
    fftw_execute_dft_r2c(impl_->forward, a.data(), as_fftw(b.data()));
    std::copy(b.data(), b.data() + bins(), out);
}

void RealPlan::inverse(const std::complex<double>* in, double* out) const {
    ComplexBuffer scratch(bins());
    std::copy(in, in + bins(), scratch.data());
    inverse_destructive(scratch.data(), out);
}

void RealPlan::inverse_destructive(std::complex<double>* in, double* out) const {
    if (aligned(in) && aligned(out)) {
        fftw_execute_dft_c2r(impl_->inverse, as_fftw(in), out);
        return;
    }
    ComplexBuffer a(bins());
    RealBuffer b(n_);
    std::copy(in, in + bins(), a.data());
    fftw_execute_dft_c2r(impl_->inverse, as_fftw(a.data()), b.data());
    std::copy(b.data(), b.data() + n_, out);
}

// --- numpy-style helpers --------------------------------------------------

std::vector<std::complex<double>> rfft(std::span<const double> x, std::size_t n) {
    const RealPlan& plan = RealPlan::get(n);
    RealBuffer in(n);  // zero-filled: pads a short input
    std::copy_n(x.begin(), std::min(n, x.size()), in.data());
    ComplexBuffer out(plan.bins());
    plan.forward(in.data(), out.data());
    return {out.data(), out.data() + out.size()};
}

std::vector<double> irfft(std::span<const std::complex<double>> X, std::size_t n) {
    const RealPlan& plan = RealPlan::get(n);
    ComplexBuffer in(plan.bins());
    std::copy_n(X.begin(), std::min(plan.bins(), X.size()), in.data());
    // numpy.fft.irfft (pocketfft's c2r) ignores the imaginary parts of the 0 Hz
    // bin and, for even n, of the Nyquist bin; so does FFTW's c2r.
    RealBuffer out(n);
    plan.inverse_destructive(in.data(), out.data());
    std::vector<double> result(out.data(), out.data() + n);
    const double scale = 1.0 / static_cast<double>(n);
    for (double& v : result)
        v *= scale;
    return result;
}

}  // namespace vantorel::fft_plan
