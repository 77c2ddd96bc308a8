// A camera SDK and colour processor in memory, for the camera driver's tests
// and benchmarks (header only, so the benchmarks need no test library).
//
// One FakeCameraWorld holds what the tests script and read back: the cameras
// found, the image size, refusals of exposure and gain, and the outcome of
// each capture attempt in turn (a frame, no frame, or an error of the trigger
// or of the frame request). Like the real SDK it allows one open instance at
// a time. The processor makes channel c of a pixel the mono value plus c.
#pragma once

#include "vantorel/util/util_fluor_cam.h"

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::testing {

// All the fakes share one world through a shared pointer, so a test can change the script or read
// the records while the driver owns the camera objects, and also after it has destroyed them.
struct FakeCameraWorld {
    enum class Attempt { Frame, NoFrame, TriggerError, FrameError };

    // Script.
    std::vector<std::string> serials{"CS-0001"};
    int width = 1440;
    int height = 1080;
    bool refuse_exposure = false;
    bool refuse_gain = false;
    bool refuse_open_camera = false;
    std::deque<Attempt> attempts;  // consumed one per capture attempt
    // The outcome of each attempt once the queue is empty; NoFrame here makes a camera that stops
    // delivering after its script.
    Attempt after_script = Attempt::Frame;
    // Only reported to the driver; set_exposure_time_us does not check values against it.
    std::pair<int, int> exposure_range{64, 10000000};

    // State and records.
    bool sdk_open = false;
    // Follows opening and closing, but unlike sdk_open it does not block a second opening.
    bool color_sdk_open = false;
    int exposure_us = 10000;
    int gain_index = 0;
    bool armed = false;
    // -1 here and in poll_timeout_ms means that the driver has not set the value yet.
    int frames_per_trigger = -1;
    int poll_timeout_ms = -1;
    int triggers = 0;
    std::vector<int> gains_set;
    std::vector<std::string> calls;  // opens, closes, arms and disarms in order

    // A ramp that repeats every 4096 pixels and so stays within the 12 bits the camera reports:
    // pixel 4095 holds 4095 and pixel 4096 holds 0 again. Tests can work out the expected value of
    // a pixel from its index.
    std::vector<std::uint16_t> frame_values() const {
        // The cast comes first so that the product is computed in size_t and not in int.
        std::vector<std::uint16_t> v(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<std::uint16_t>(i % 4096);
        return v;
    }
};

// Settings live in the shared world and outlast the camera; only the outcome of the current
// capture attempt belongs to the object itself.
class FakeCamera final : public TlCamera {
  public:
    explicit FakeCamera(std::shared_ptr<FakeCameraWorld> w) : w_(std::move(w)) {}
    int camera_sensor_type() override { return 1; }
    int color_filter_array_phase() override { return 0; }
    std::vector<float> color_correction_matrix() override { return identity(); }
    std::vector<float> default_white_balance_matrix() override { return identity(); }
    int bit_depth() override { return 12; }
    std::pair<int, int> exposure_time_range_us() override { return w_->exposure_range; }
    void set_exposure_time_us(int us) override {
        // Thrown before the value is stored, so the world keeps the last accepted exposure.
        if (w_->refuse_exposure) throw CameraError("exposure refused");
        w_->exposure_us = us;
    }
    int exposure_time_us() override { return w_->exposure_us; }
    int convert_decibels_to_gain(double db) override {
        // The gain index counts tenths of a decibel, rounded to the nearest: 4.8 dB gives 48, and
        // 0.25 dB gives 3, which reads back as 0.3 dB.
        return static_cast<int>(std::lround(db * 10));
    }
    double convert_gain_to_decibels(int gain) override { return gain / 10.0; }
    void set_gain(int gain) override {
        if (w_->refuse_gain) throw CameraError("gain refused");
        // gains_set lists accepted gains only, since a refusal leaves the method before this line.
        w_->gains_set.push_back(gain);
        w_->gain_index = gain;
    }
    int gain() override { return w_->gain_index; }
    void set_frames_per_trigger_zero_for_unlimited(int frames) override {
        w_->frames_per_trigger = frames;
    }
    void set_image_poll_timeout_ms(int ms) override { w_->poll_timeout_ms = ms; }
    bool is_armed() override { return w_->armed; }
    void arm(int frames_to_buffer) override {
        w_->armed = true;
        w_->calls.push_back("arm " + std::to_string(frames_to_buffer));
    }
    void disarm() override {
        w_->armed = false;
        w_->calls.push_back("disarm");
    }
    void issue_software_trigger() override {
        // Counted before the outcome is known, so triggers that fail are included.
        ++w_->triggers;
        // The outcome is chosen once per trigger and kept for the frame requests that follow it.
        current_ = next_attempt();
        if (current_ == FakeCameraWorld::Attempt::TriggerError) throw CameraError("trigger failed");
    }
    // Reading does not use up the outcome: repeated requests after one trigger give the same
    // result. Before the first trigger, and after a failed one, there is no frame.
    std::optional<CameraFrame> get_pending_frame_or_null() override {
        if (current_ == FakeCameraWorld::Attempt::FrameError) throw CameraError("frame failed");
        if (current_ != FakeCameraWorld::Attempt::Frame) return std::nullopt;
        // The frame carries the trigger count, so the first trigger's frame has 1, and a frame
        // after one failed trigger has 2.
        return CameraFrame{w_->frame_values(), w_->triggers};
    }
    int image_width_pixels() override { return w_->width; }
    int image_height_pixels() override { return w_->height; }
    std::string model() override { return "CS165CU"; }
    void close() override { w_->calls.push_back("close camera"); }

  private:
    // A 3 by 3 unit matrix in row order, which leaves colours unchanged.
    static std::vector<float> identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }
    FakeCameraWorld::Attempt next_attempt() {
        // The script is used from the front, one entry per trigger.
        if (w_->attempts.empty()) return w_->after_script;
        const auto a = w_->attempts.front();
        w_->attempts.pop_front();
        return a;
    }
    std::shared_ptr<FakeCameraWorld> w_;
    FakeCameraWorld::Attempt current_ = FakeCameraWorld::Attempt::NoFrame;
};

class FakeCameraSdk final : public TlCameraSdk {
  public:
    explicit FakeCameraSdk(std::shared_ptr<FakeCameraWorld> w) : w_(std::move(w)) {}
    std::vector<std::string> discover_available_cameras() override { return w_->serials; }
    std::unique_ptr<TlCamera> open_camera(const std::string& serial) override {
        // Thrown before the call is recorded, so a refused opening leaves no entry in calls. The
        // serial is not compared with the scripted list.
        if (w_->refuse_open_camera) throw CameraError("could not open camera " + serial);
        w_->calls.push_back("open camera " + serial);
        return std::make_unique<FakeCamera>(w_);
    }
    void close() override {
        // Lets open_sdk succeed again. Destroying the object without calling close leaves the SDK
        // marked as open.
        w_->sdk_open = false;
        w_->calls.push_back("close sdk");
    }

  private:
    std::shared_ptr<FakeCameraWorld> w_;
};

class FakeMonoToColorProcessor final : public MonoToColorProcessor {
  public:
    explicit FakeMonoToColorProcessor(std::shared_ptr<FakeCameraWorld> w) : w_(std::move(w)) {}
    std::vector<std::uint16_t> transform_to_48(const std::vector<std::uint16_t>& frame, int width,
                                               int height) override {
        // Three values per pixel, side by side, all zero at first.
        std::vector<std::uint16_t> out(static_cast<size_t>(width) * height * 3);
        // Stops at the shorter of image and frame, so a frame with too few values leaves the
        // remaining pixels at zero.
        for (size_t i = 0; i < out.size() / 3 && i < frame.size(); ++i) {
            out[3 * i] = frame[i];
            // The sums are not held to 12 bits: a mono value of 4095 gives 4095, 4096 and 4097.
            out[3 * i + 1] = static_cast<std::uint16_t>(frame[i] + 1);
            out[3 * i + 2] = static_cast<std::uint16_t>(frame[i] + 2);
        }
        return out;
    }
    std::vector<std::uint8_t> transform_to_24(const std::vector<std::uint16_t>& frame, int width,
                                              int height) override {
        std::vector<std::uint8_t> out(static_cast<size_t>(width) * height * 3);
        // The offset is added before the shift from 12 to 8 bits, so channels differ only near a
        // multiple of 16: 15 gives 0, 1, 1, while 100 gives 6, 6, 6. The mask keeps the low eight
        // bits, so 4095 gives 255, 0, 0.
        for (size_t i = 0; i < out.size() / 3 && i < frame.size(); ++i)
            for (int c = 0; c < 3; ++c)
                out[3 * i + c] = static_cast<std::uint8_t>(((frame[i] + c) >> 4) & 0xff);
        return out;
    }
    void dispose() override { w_->calls.push_back("dispose processor"); }

  private:
    std::shared_ptr<FakeCameraWorld> w_;
};

class FakeMonoToColorSdk final : public MonoToColorSdk {
  public:
    explicit FakeMonoToColorSdk(std::shared_ptr<FakeCameraWorld> w) : w_(std::move(w)) {}
    // Sensor type, filter phase, matrices and bit depth are ignored; the processor's output
    // depends on the frame and the image size alone.
    std::unique_ptr<MonoToColorProcessor> create_mono_to_color_processor(int, int,
                                                                         const std::vector<float>&,
                                                                         const std::vector<float>&,
                                                                         int) override {
        return std::make_unique<FakeMonoToColorProcessor>(w_);
    }
    void close() override {
        w_->color_sdk_open = false;
        w_->calls.push_back("close color sdk");
    }

  private:
    std::shared_ptr<FakeCameraWorld> w_;
};

// The entry point a driver is given: the SDK, the camera and the colour processor are all reached
// from here and pass the same world along.
class FakeCameraSdkLibrary final : public CameraSdkLibrary {
  public:
    explicit FakeCameraSdkLibrary(std::shared_ptr<FakeCameraWorld> w) : w_(std::move(w)) {}
    std::unique_ptr<TlCameraSdk> open_sdk() override {
        // A second opening fails until the first SDK has been closed, and the failed attempt adds
        // nothing to calls.
        if (w_->sdk_open) throw CameraError("An instance of the camera SDK is already open.");
        w_->sdk_open = true;
        w_->calls.push_back("open sdk");
        return std::make_unique<FakeCameraSdk>(w_);
    }
    std::unique_ptr<MonoToColorSdk> open_mono_to_color_sdk() override {
        w_->color_sdk_open = true;
        w_->calls.push_back("open color sdk");
        return std::make_unique<FakeMonoToColorSdk>(w_);
    }

  private:
    std::shared_ptr<FakeCameraWorld> w_;
};

}  // namespace vantorel::testing
