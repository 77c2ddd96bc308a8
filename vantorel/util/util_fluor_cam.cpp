/*
 * Takes colour images from a camera reached through an injected SDK library, and offers a mock
 * that computes its frames instead. open_all builds a complete new connection, armed for single
 * shots, before replacing the current one. get_image then sets exposure and gain, triggers, and
 * passes the raw frame through the colour processor into a rows by columns by 3 array. When all
 * capture attempts fail, critical_error_ blocks further captures until a reinitialization
 * succeeds. The mock renders a supplied scene, or plain noise around 100, with rows shared out
 * among worker threads.
 */
#include "vantorel/util/util_fluor_cam.h"

#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include <sys/mman.h>

namespace vantorel {

namespace {

// Both openings end in a CameraError here; the message tells a missing SDK file from one that is
// present but cannot be loaded.
class PlatformCameraSdkLibrary final : public CameraSdkLibrary {
  public:
    std::unique_ptr<TlCameraSdk> open_sdk() override { unavailable(); }
    std::unique_ptr<MonoToColorSdk> open_mono_to_color_sdk() override { unavailable(); }

  private:
    [[noreturn]] static void unavailable() {
        const auto& paths = RefFiles::Paths();
        const std::string dir = paths.contains("CameraDLLDir") ? paths.at("CameraDLLDir") : "";
        const std::filesystem::path file = std::filesystem::path(dir) / CAMERA_SDK_FILE_NAME;
        // With the error_code overload, a path that cannot be examined counts as no file instead
        // of throwing a filesystem_error, so callers meet a CameraError in that case too.
        std::error_code ec;
        if (dir.empty() || !std::filesystem::is_regular_file(file, ec))
            throw CameraError(fmt::format("Camera SDK not found: {}", file.string()));
        throw CameraError(
            fmt::format("Camera SDK cannot be loaded on this platform: {}", file.string()));
    }
};

// ---- standard-normal values for the simulated camera -------------------------
// xoshiro256+ for the bits and Marsaglia and Tsang's ziggurat (128 layers)
// for the shape: a few nanoseconds a value, so a whole frame is cheap.

struct Xoshiro256 {
    // The state must not be all zero, or the generator would return zeros for ever. The seeding
    // excludes that: its mixing is one-to-one and the four inputs differ, so at most one word can
    // be 0.
    std::uint64_t s[4];
    explicit Xoshiro256(std::uint64_t seed) {
        for (auto& v : s) {  // splitmix64
            seed += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            v = z ^ (z >> 31);
        }
    }
    // k has to lie between 1 and 63, because a shift by 64 is undefined.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() {
        // The lowest bits of this sum are the weakest of the generator, which is why the users
        // below take the upper 53 or 32 bits.
        const std::uint64_t result = s[0] + s[3];
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
    double uniform() {  // (0, 1)
        // The added half keeps the result above 0: a draw of 0 gives 2 to the power -54, so the
        // logarithms taken of it stay finite.
        return (static_cast<double>(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    }
};

// The area under the half curve is cut into 128 layers of equal area. For each layer, wn scales a
// random integer to an x value, kn is the integer limit below which x is accepted at once, and fn
// is the height of the curve at the edge of the layer.
struct ZigguratTables {
    std::uint32_t kn[128];
    double wn[128];
    double fn[128];
    ZigguratTables() {
        const double m1 = 2147483648.0;
        double dn = 3.442619855899, tn = dn;
        const double vn = 9.91256303526217e-3;
        // The base layer includes the tail, so it is treated as a rectangle of the same area vn
        // and the height of the curve at dn. Its width q therefore exceeds dn.
        const double q = vn / std::exp(-0.5 * dn * dn);
        kn[0] = static_cast<std::uint32_t>((dn / q) * m1);
        // With a limit of 0 the quick test never succeeds in layer 1, so its values always go
        // through the exact comparison.
        kn[1] = 0;
        wn[0] = q / m1;
        wn[127] = dn / m1;
        fn[0] = 1.0;
        fn[127] = std::exp(-0.5 * dn * dn);
        // Works from the outermost edge inwards, each edge following from the one before by the
        // equal area vn. tn still holds the previous, outer edge when kn[i + 1] is formed, so it
        // must be updated after that line.
        for (int i = 126; i >= 1; --i) {
            dn = std::sqrt(-2.0 * std::log(vn / dn + std::exp(-0.5 * dn * dn)));
            kn[i + 1] = static_cast<std::uint32_t>((dn / tn) * m1);
            tn = dn;
            fn[i] = std::exp(-0.5 * dn * dn);
            wn[i] = dn / m1;
        }
    }
};

const ZigguratTables& ziggurat() {
    // Built once on first use, which C++ makes thread-safe for local statics, and only read
    // afterwards, so the workers can share it.
    static const ZigguratTables t;
    return t;
}

double standard_normal(Xoshiro256& rng, const ZigguratTables& t) {
    constexpr double r = 3.442620;
    for (;;) {
        const auto hz = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng.next() >> 32));
        // The low seven bits choose the layer; for negative hz the mask still gives 0 to 127.
        const int iz = hz & 127;
        // Widened to 64 bits before negating, because the smallest 32-bit value has no positive
        // counterpart: -2147483648 becomes 2147483648.
        const std::uint32_t mag =
            hz < 0 ? static_cast<std::uint32_t>(-(std::int64_t)hz) : static_cast<std::uint32_t>(hz);
        const double x = hz * t.wn[iz];
        // The quick way out: the point lies in the part of the layer that is entirely under the
        // curve.
        if (mag < t.kn[iz]) return x;
        if (iz == 0) {  // the tail beyond r
            double xt, y;
            // Draws an exponential distance beyond r and keeps it only when a second exponential
            // draw is large enough, which gives the tail its normal shape.
            do {
                xt = -std::log(rng.uniform()) / r;
                y = -std::log(rng.uniform());
            } while (y + y < xt * xt);
            return hz > 0 ? r + xt : -r - xt;
        }
        // At the curved edge of a layer, a random height between its two fn values is compared
        // with the density at x. A rejected point starts over with a new draw. iz is at least 1
        // here, so iz - 1 is a valid index.
        if (t.fn[iz] + rng.uniform() * (t.fn[iz - 1] - t.fn[iz]) < std::exp(-0.5 * x * x)) return x;
    }
}

std::uint64_t next_seed() {
    static std::atomic<std::uint64_t> counter{
        (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    // The atomic step gives concurrent callers different seeds; as the step is odd, values repeat
    // only after 2 to the power 64 calls.
    return counter.fetch_add(0x9e3779b97f4a7c15ULL);
}

// Asks the kernel to map the pages of a fresh allocation, a slice per
// worker: one image is 37 MB, and faulting its pages in one by one costs more
// than making the noise. Only advice: where the kernel does not take it, the
// pages are mapped when first written, as usual.
void map_pages_in_parallel(const void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t page = 4096;
    // The start is rounded up and the end down, so only whole pages inside the allocation are
    // named: a block starting at 0x1010 begins at 0x2000. Neighbouring data is left alone.
    const auto first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (last <= first) return;
    constexpr std::uintptr_t slice = 1u << 20;
    // Rounded up, so 1.5 MiB makes two slices; the min below cuts the second one to its real end.
    const size_t slices = (last - first + slice - 1) / slice;
    tbb::parallel_for(size_t{0}, slices, [&](size_t i) {
        const std::uintptr_t begin = first + i * slice;
        const std::uintptr_t end = std::min(last, begin + slice);
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    });
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace

std::shared_ptr<CameraSdkLibrary> platform_camera_sdk_library() {
    return std::make_shared<PlatformCameraSdkLibrary>();
}

// ---- FluorCam ----------------------------------------------------------------

FluorCam::FluorCam() : FluorCam(platform_camera_sdk_library()) {}

// If open_all throws, the destructor of this object does not run, but nothing stays open because
// the temporary state inside open_all closes itself.
FluorCam::FluorCam(std::shared_ptr<CameraSdkLibrary> library) : library_(std::move(library)) {
    open_all();
}

FluorCam::~FluorCam() {
    close_all();
}

void FluorCam::open_all() {
    // Opened into a second driver state first: a failure closes what it
    // opened and leaves the present state as it was.
    FluorCam fresh{NoCamera{}};
    if (!library_) throw CameraError("No camera SDK.");
    fresh.sdk_ = library_->open_sdk();
    const std::vector<std::string> serials = fresh.sdk_->discover_available_cameras();
    if (serials.empty()) {
        console::print("\tError: no cameras detected!");
        throw std::out_of_range("list index out of range: no cameras detected");
    }
    fresh.camera_ = fresh.sdk_->open_camera(serials.front());
    // Arms the camera for one frame per trigger, so that get_image only has to trigger and fetch.
    fresh.config_ready_for_single();
    fresh.mono_to_color_sdk_ = library_->open_mono_to_color_sdk();
    fresh.mono_to_color_processor_ = fresh.mono_to_color_sdk_->create_mono_to_color_processor(
        fresh.camera_->camera_sensor_type(), fresh.camera_->color_filter_array_phase(),
        fresh.camera_->color_correction_matrix(), fresh.camera_->default_white_balance_matrix(),
        fresh.camera_->bit_depth());
    // The last query of the new camera comes before close_all, so a failure in it still leaves the
    // present connection open.
    exposure_time_range_ = fresh.camera_->exposure_time_range_us();
    close_all();
    sdk_ = std::move(fresh.sdk_);
    camera_ = std::move(fresh.camera_);
    mono_to_color_sdk_ = std::move(fresh.mono_to_color_sdk_);
    mono_to_color_processor_ = std::move(fresh.mono_to_color_processor_);
    // Reached only when everything opened, so a failed reinitialization leaves captures blocked.
    critical_error_ = false;
    err_msg_.clear();
}

// Closes in the reverse order of opening, each object before the SDK that made it. Null members
// are skipped, so it may be called repeatedly or on a state that was only partly opened.
void FluorCam::close_all() noexcept {
    // Each step runs even when an earlier one failed, so nothing stays open.
    auto quietly = [](auto&& f) {
        try {
            f();
        } catch (...) {
        }
    };
    if (mono_to_color_processor_) quietly([&] { mono_to_color_processor_->dispose(); });
    mono_to_color_processor_.reset();
    if (mono_to_color_sdk_) quietly([&] { mono_to_color_sdk_->close(); });
    mono_to_color_sdk_.reset();
    if (camera_) quietly([&] { camera_->close(); });
    camera_.reset();
    if (sdk_) quietly([&] { sdk_->close(); });
    sdk_.reset();
}

// Same order as close_all, but errors reach the caller. A throwing step leaves its own pointer and
// the later ones set, so the close_all in the destructor tries those again.
void FluorCam::cleanup_camera() {
    if (mono_to_color_processor_) mono_to_color_processor_->dispose();
    mono_to_color_processor_.reset();
    if (mono_to_color_sdk_) mono_to_color_sdk_->close();
    mono_to_color_sdk_.reset();
    if (camera_) camera_->close();
    camera_.reset();
    if (sdk_) sdk_->close();
    sdk_.reset();
}

void FluorCam::reinitialize_camera() {
    open_all();
}

// Returns no image when the camera is blocked or all attempts fail, and throws when no camera is
// open. Refused exposure or gain settings do not stop the capture; it goes on with the values the
// camera already has.
std::optional<h5::NDArray> FluorCam::get_image(int exposure, std::optional<double> gain_db) {
    if (critical_error_) {
        console::print("\nCamera in critical error state--reset connection.");
        console::print("Last error message was: " + err_msg_);
        return std::nullopt;
    }
    err_msg_.clear();
    if (!camera_) throw CameraError("No camera open.");

    try {
        camera_->set_exposure_time_us(exposure);
    } catch (const CameraError&) {
        err_msg_ = fmt::format("Could not set exposure time to {:d} us.  Will use {:d} us.",
                               exposure, camera_->exposure_time_us());
        console::print("Camera error: " + err_msg_);
    }

    const double requested_db = gain_db.value_or(DEFAULT_CAMERA_GAIN_DB);
    const int gain_index = camera_->convert_decibels_to_gain(requested_db);
    // Compared as the camera's own gain index, so a request that maps to the index in use sends
    // nothing and prints nothing.
    if (gain_index != camera_->gain()) {
        try {
            camera_->set_gain(gain_index);
            console::print("Camera gain was set to " +
                           pyformat::repr(camera_->convert_gain_to_decibels(gain_index)) + " dB");
        } catch (const CameraError&) {
            err_msg_ =
                fmt::format("Could not set gain to {:0.1f} dB.  Will use {:0.1f} dB.", requested_db,
                            camera_->convert_gain_to_decibels(camera_->gain()));
            console::print("Camera error: " + err_msg_);
        }
    }

    std::optional<CameraFrame> frame;
    int attempts = 0;
    // An attempt fails either by an exception or by a null frame, and both count towards the
    // limit. Each one sends a new trigger.
    while (!frame && attempts < CAMERA_CAPTURE_ATTEMPTS) {
        ++attempts;
        try {
            camera_->issue_software_trigger();
            frame = camera_->get_pending_frame_or_null();
        } catch (const CameraError&) {
            err_msg_ = "TLCameraError, could not trigger and get frame.";
            console::print("Camera error: " + err_msg_);
            frame.reset();
        }
    }
    if (frame) {
        // Drops the messages of earlier failed attempts, as well as an exposure or gain message
        // from this call; those remain only on the console.
        err_msg_.clear();
        h5::NDArray image = buffer_to_image(*frame);
        if (attempts > 1)
            console::print(fmt::format("It took {:d} attempts to capture frame", attempts));
        return image;
    }
    // Stays set across calls, so later captures return at once until reinitialize_camera has
    // succeeded.
    critical_error_ = true;
    err_msg_ = fmt::format(
        "{:d} attempts to capture image failed.\nPossible camera connection error, try reset.",
        CAMERA_CAPTURE_ATTEMPTS);
    console::print("Camera Error: " + err_msg_);
    return std::nullopt;
}

h5::NDArray FluorCam::buffer_to_image(const CameraFrame& frame) {
    if (!camera_ || !mono_to_color_processor_) throw CameraError("No camera open.");
    const int w = camera_->image_width_pixels();
    const int h = camera_->image_height_pixels();
    std::vector<std::uint16_t> colour =
        mono_to_color_processor_->transform_to_48(frame.image_buffer, w, h);
    // The array is given the shape rows, columns, 3, so the number of values has to match it
    // exactly.
    if (colour.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 3)
        throw CameraError("The colour processor returned an image of the wrong size.");
    return h5::NDArray({static_cast<hsize_t>(h), static_cast<hsize_t>(w), 3}, std::move(colour));
}

// Same path as buffer_to_image, but with 8 bits per channel instead of 16.
h5::NDArray FluorCam::buffer_to_image_24(const CameraFrame& frame) {
    if (!camera_ || !mono_to_color_processor_) throw CameraError("No camera open.");
    const int w = camera_->image_width_pixels();
    const int h = camera_->image_height_pixels();
    std::vector<std::uint8_t> colour =
        mono_to_color_processor_->transform_to_24(frame.image_buffer, w, h);
    if (colour.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 3)
        throw CameraError("The colour processor returned an image of the wrong size.");
    return h5::NDArray({static_cast<hsize_t>(h), static_cast<hsize_t>(w), 3}, std::move(colour));
}

void FluorCam::config_ready_for_single() {
    if (!camera_) return;
    // Settings are changed only while the camera is disarmed, and it is armed again at the end.
    if (camera_->is_armed()) camera_->disarm();
    // One frame per trigger pairs each software trigger of get_image with a single frame.
    camera_->set_frames_per_trigger_zero_for_unlimited(1);
    camera_->set_image_poll_timeout_ms(2000);
    camera_->arm(2);
}

void FluorCam::config_ready_for_continuous() {
    if (!camera_) return;
    if (camera_->is_armed()) camera_->disarm();
    // Zero means no limit, so one trigger starts an endless stream; the zero timeout below lets a
    // reader poll without waiting.
    camera_->set_frames_per_trigger_zero_for_unlimited(0);
    camera_->set_image_poll_timeout_ms(0);
    camera_->arm(2);
}

// Expects config_ready_for_continuous to have run: with the single-shot settings this trigger
// would yield just one frame.
void FluorCam::start_continuous() {
    if (!camera_) return;
    if (!camera_->is_armed()) camera_->arm(2);
    camera_->issue_software_trigger();
}

void FluorCam::stop_continuous() {
    // The camera stays disarmed, and get_image does not arm it, so config_ready_for_single has to
    // run before the next single capture.
    if (camera_) camera_->disarm();
}

std::string FluorCam::get_camera_model() {
    if (!camera_) throw CameraError("No camera open.");
    return camera_->model();
}

// ---- FluorCamMock --------------------------------------------------------------

FluorCamMock::FluorCamMock() : FluorCam(NoCamera{}) {
    // The NoCamera base opens no SDK, so the mock works without a library or a device.
    console::print("Using mock camera");
    exposure_time_range_ = {40, 99999};
    critical_error_ = false;
    err_msg_.clear();
}

void FluorCamMock::set_scene_source(SceneSource source) {
    std::lock_guard lock(scene_mutex_);
    scene_source_ = std::move(source);
}

std::optional<h5::NDArray> FluorCamMock::get_image(int, std::optional<double>) {
    SceneSource source;
    std::uint64_t frame = 0;
    {
        // The source is copied and the frame number taken under the lock, but rendering runs
        // outside it, so set_scene_source need not wait for a whole frame.
        std::lock_guard lock(scene_mutex_);
        source = scene_source_;
        frame = scene_frames_++;
    }
    if (source) {
        // The seed depends on the frame number alone: successive frames differ, yet the same
        // number gives the same seed again.
        const auto plane = camera_scene::render(source(), kRows, kColumns,
                                                0x5eed0000ULL + frame * 0x632be59bd9b4e019ULL);
        const size_t count = static_cast<size_t>(kRows) * kColumns * 3;
        std::vector<double> values;
        // The order matters: reserve obtains memory without filling it, the pages are then mapped
        // in parallel, and resize writes its zeros into them. As the capacity suffices, resize
        // does not move the data.
        values.reserve(count);
        map_pages_in_parallel(values.data(), count * sizeof(double));
        values.resize(count);
        // Each row writes only its own part of the array, so the workers need no lock. The three
        // channels get the same value, which makes the image grey.
        tbb::parallel_for(0, kRows, [&](int r) {
            double* out = values.data() + static_cast<size_t>(r) * kColumns * 3;
            for (int c = 0; c < kColumns; ++c)
                out[3 * c] = out[3 * c + 1] = out[3 * c + 2] = plane(r, c);
        });
        return h5::NDArray({static_cast<hsize_t>(kRows), static_cast<hsize_t>(kColumns), 3},
                           std::move(values));
    }
    constexpr size_t row_values = static_cast<size_t>(kColumns) * 3;
    const size_t count = static_cast<size_t>(kRows) * row_values;
    std::vector<double> values;
    values.reserve(count);
    map_pages_in_parallel(values.data(), count * sizeof(double));
    values.resize(count);
    const ZigguratTables& t = ziggurat();
    const std::uint64_t seed = next_seed();
    constexpr int rows_per_block = 40;
    // The division rounds up so that leftover rows get a block: 100 rows would give (100 + 39) /
    // 40 = 2 full blocks and one of 20 rows.
    tbb::parallel_for(0, (kRows + rows_per_block - 1) / rows_per_block, [&](int block) {
        // Each block has its own generator, seeded from its index, so no state is shared and the
        // result for a given seed does not depend on how blocks are spread over threads.
        Xoshiro256 rng(seed + static_cast<std::uint64_t>(block) * 0x632be59bd9b4e019ULL);
        const size_t begin = static_cast<size_t>(block) * rows_per_block * row_values;
        const size_t end =
            std::min(values.size(), begin + static_cast<size_t>(rows_per_block) * row_values);
        for (size_t i = begin; i < end; ++i)
            values[i] = 100.0 + standard_normal(rng, t);
    });
    return h5::NDArray({static_cast<hsize_t>(kRows), static_cast<hsize_t>(kColumns), 3},
                       std::move(values));
}

std::string FluorCamMock::get_camera_model() {
    return "Mock camera";
}

// There is no connection to reopen; clearing the error state is all that is needed.
void FluorCamMock::reinitialize_camera() {
    critical_error_ = false;
    err_msg_.clear();
}

// x runs over rows and y over columns, and sigma and center follow the same order. At the centre
// the value is max; one sigma away along one axis it falls to exp(-0.5) of that, so a max of 1000
// gives 606 after truncation.
h5::NDArray FluorCamMock::create_gaussian(std::pair<int, int> size, std::pair<double, double> sigma,
                                          std::pair<double, double> center, double max) {
    const auto [rows, cols] = size;
    const auto [sx, sy] = sigma;
    const auto [x0, y0] = center;
    // Negative sizes become 0 before the cast, which would otherwise turn them into huge element
    // counts; the result is then an empty array.
    std::vector<std::uint16_t> out(static_cast<size_t>(std::max(rows, 0)) *
                                   static_cast<size_t>(std::max(cols, 0)));
    for (int x = 0; x < rows; ++x) {
        for (int y = 0; y < cols; ++y) {
            const double v = max * std::exp(-((x - x0) * (x - x0) / (2 * sx * sx) +
                                              (y - y0) * (y - y0) / (2 * sy * sy)));
            // Limited before the cast, because converting a double outside the 16-bit range is
            // undefined: 70000 is stored as 65535 and -5 as 0.
            out[static_cast<size_t>(x) * cols + y] =
                static_cast<std::uint16_t>(std::clamp(std::trunc(v), 0.0, 65535.0));
        }
    }
    return h5::NDArray(
        {static_cast<hsize_t>(std::max(rows, 0)), static_cast<hsize_t>(std::max(cols, 0))},
        std::move(out));
}

}  // namespace vantorel
