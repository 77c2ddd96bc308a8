// The fluorescence camera: the first scientific colour camera that the
// camera SDK finds, taking single software-triggered frames at a chosen
// exposure and gain, each raw mono frame turned into a colour image by the
// SDK's mono-to-colour processor. Repeated capture failures put the driver in
// a critical-error state until it is initialised again.
//
// Images are h5::NDArray rows x columns x 3, as the image files store them:
// 16-bit values per channel from the camera (the 48-bit form), 8-bit in the
// 24-bit form, reals from the simulated camera.
#pragma once

#include "vantorel/util/camera_scene.h"
#include "vantorel/util/h5.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantorel {

// Any refusal or failure of the camera SDK or its colour processor.
class CameraError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One raw frame: image height x width mono values, row by row.
struct CameraFrame {
    std::vector<std::uint16_t> image_buffer;
    int frame_count = 0;
};

// An opened camera, one member per SDK call. Exposure in microseconds, gain
// as the camera's gain index.
class TlCamera {
  public:
    virtual ~TlCamera() = default;
    virtual int camera_sensor_type() = 0;
    virtual int color_filter_array_phase() = 0;
    virtual std::vector<float> color_correction_matrix() = 0;       // 3 x 3, row by row
    virtual std::vector<float> default_white_balance_matrix() = 0;  // 3 x 3, row by row
    virtual int bit_depth() = 0;
    virtual std::pair<int, int> exposure_time_range_us() = 0;
    virtual void set_exposure_time_us(int microseconds) = 0;
    virtual int exposure_time_us() = 0;
    virtual int convert_decibels_to_gain(double gain_db) = 0;
    virtual double convert_gain_to_decibels(int gain) = 0;
    virtual void set_gain(int gain) = 0;
    virtual int gain() = 0;
    virtual void set_frames_per_trigger_zero_for_unlimited(int frames) = 0;
    virtual void set_image_poll_timeout_ms(int milliseconds) = 0;
    virtual bool is_armed() = 0;
    virtual void arm(int frames_to_buffer) = 0;
    virtual void disarm() = 0;
    virtual void issue_software_trigger() = 0;
    // Waits up to the poll time-out; nothing when no frame came.
    virtual std::optional<CameraFrame> get_pending_frame_or_null() = 0;
    virtual int image_width_pixels() = 0;
    virtual int image_height_pixels() = 0;
    virtual std::string model() = 0;
    virtual void close() = 0;
};

// An open instance of the camera SDK (the SDK allows one at a time).
class TlCameraSdk {
  public:
    virtual ~TlCameraSdk() = default;
    virtual std::vector<std::string> discover_available_cameras() = 0;  // serial numbers
    virtual std::unique_ptr<TlCamera> open_camera(const std::string& serial_number) = 0;
    virtual void close() = 0;
};

class MonoToColorProcessor {
  public:
    virtual ~MonoToColorProcessor() = default;
    // Flat colour data, three values per pixel, row by row.
    virtual std::vector<std::uint16_t> transform_to_48(const std::vector<std::uint16_t>& frame,
                                                       int width, int height) = 0;
    virtual std::vector<std::uint8_t> transform_to_24(const std::vector<std::uint16_t>& frame,
                                                      int width, int height) = 0;
    virtual void dispose() = 0;
};

class MonoToColorSdk {
  public:
    virtual ~MonoToColorSdk() = default;
    virtual std::unique_ptr<MonoToColorProcessor> create_mono_to_color_processor(
        int sensor_type, int color_filter_array_phase,
        const std::vector<float>& color_correction_matrix,
        const std::vector<float>& default_white_balance_matrix, int bit_depth) = 0;
    virtual void close() = 0;
};

// Where the two SDK instances come from. Each open may throw CameraError.
class CameraSdkLibrary {
  public:
    virtual ~CameraSdkLibrary() = default;
    virtual std::unique_ptr<TlCameraSdk> open_sdk() = 0;
    virtual std::unique_ptr<MonoToColorSdk> open_mono_to_color_sdk() = 0;
};

inline constexpr const char* CAMERA_SDK_FILE_NAME = "thorlabs_tsi_camera_sdk.dll";
// The platform's camera SDK, looked for in the camera-driver folder (RefFiles
// "CameraDLLDir"). There is no binding of the maker's SDK on this platform:
// opening it throws CameraError saying where it was looked for.
std::shared_ptr<CameraSdkLibrary> platform_camera_sdk_library();

inline constexpr double DEFAULT_CAMERA_GAIN_DB = 0.0;
inline constexpr int DEFAULT_CAMERA_EXPOSURE_US = 28000;
inline constexpr int CAMERA_CAPTURE_ATTEMPTS = 5;

class FluorCam {
  public:
    // Opens the SDK, the first camera it finds (none: prints "\tError: no
    // cameras detected!" and throws std::out_of_range), arms it for single
    // frames and makes the colour processor. SDK failures throw CameraError;
    // whatever was opened by then is closed again.
    FluorCam();  // the platform's SDK
    explicit FluorCam(std::shared_ptr<CameraSdkLibrary> library);
    virtual ~FluorCam();
    FluorCam(const FluorCam&) = delete;
    FluorCam& operator=(const FluorCam&) = delete;

    // One software-triggered frame as a 48-bit colour image, or nothing
    // (critical-error state, or no frame after five attempts). Exposure in
    // whole microseconds; no gain means DEFAULT_CAMERA_GAIN_DB.
    virtual std::optional<h5::NDArray> get_image(int exposure = DEFAULT_CAMERA_EXPOSURE_US,
                                                 std::optional<double> gain_db = std::nullopt);

    h5::NDArray buffer_to_image(const CameraFrame& frame);     // uint16, height x width x 3
    h5::NDArray buffer_to_image_24(const CameraFrame& frame);  // uint8, height x width x 3

    void config_ready_for_single();
    void config_ready_for_continuous();
    void start_continuous();
    void stop_continuous();
    virtual std::string get_camera_model();
    // Disposes of the processor, the colour-processing instance, the camera
    // and the SDK instance, in that order.
    virtual void cleanup_camera();
    // Construction again (after cleanup_camera: the SDK refuses a second
    // instance); clears the critical-error state.
    virtual void reinitialize_camera();

    const std::pair<int, int>& exposure_time_range() const { return exposure_time_range_; }
    bool critical_error() const { return critical_error_; }
    const std::string& err_msg() const { return err_msg_; }

  protected:
    struct NoCamera {};
    explicit FluorCam(NoCamera) {}

    void open_all();
    void close_all() noexcept;

    std::shared_ptr<CameraSdkLibrary> library_;
    std::unique_ptr<TlCameraSdk> sdk_;
    std::unique_ptr<TlCamera> camera_;
    std::unique_ptr<MonoToColorSdk> mono_to_color_sdk_;
    std::unique_ptr<MonoToColorProcessor> mono_to_color_processor_;
    std::pair<int, int> exposure_time_range_{0, 0};
    bool critical_error_ = false;
    std::string err_msg_;
};

// The camera of the simulated instrument: no SDK, no camera. Images are
// 1080 x 1440 x 3 reals, each 100 plus a standard-normal value; or, once a
// scene source is set, the cartridge drawn for the stage position and lights
// the source reports (camera_scene.h), the same plane in the three channels,
// with noise that repeats from one new camera to the next.
class FluorCamMock : public FluorCam {
  public:
    static constexpr int kRows = 1080;
    static constexpr int kColumns = 1440;

    FluorCamMock();  // prints "Using mock camera"; exposure range 40 to 99999 us

    // Asked for the scene at each image, on the thread that takes it.
    using SceneSource = std::function<camera_scene::SceneState()>;
    void set_scene_source(SceneSource source);

    // Exposure and gain are ignored.
    std::optional<h5::NDArray> get_image(int exposure = DEFAULT_CAMERA_EXPOSURE_US,
                                         std::optional<double> gain_db = 1.0) override;
    std::string get_camera_model() override;  // "Mock camera"
    void cleanup_camera() override {}
    void reinitialize_camera() override;  // clears the critical-error state

    // size (rows, columns), sigma (along rows, along columns), center (row,
    // column): max * exp(-((x - x0)^2 / (2 sx^2) + (y - y0)^2 / (2 sy^2))) at
    // element (x, y), truncated to 16-bit whole values.
    static h5::NDArray create_gaussian(std::pair<int, int> size, std::pair<double, double> sigma,
                                       std::pair<double, double> center, double max);

  private:
    std::mutex scene_mutex_;
    SceneSource scene_source_;
    std::uint64_t scene_frames_ = 0;
};

}  // namespace vantorel
