// Scripted optics controllers (illumination, optomech, image templates,
// APD) for the acquisition program's camera, alignment and calibration
// tests. One ScriptedOptics holds the script and the record: each call is an
// event in `events()` in the order it happens ("find_focus coarse",
// "move_to_xyz 1,2,3", "image 28000", "top_on 2.400", ...). Results come
// from the script's queues (an empty queue gives success); images are
// 4 x 4 x 3 planes of one value, `image_mean(top volts, exposure us)`.
#pragma once

#include "acquire/sub_controllers.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace acquire::testing {

struct ScriptedOptics {
    // ---- script --------------------------------------------------------------------
    int lasers = 1;
    std::vector<double> wavelengths{488.0, 561.0, 637.0};
    std::deque<OptomechController::Focus> focus_results;
    std::deque<Check> edge_results, reference_here_results, spiral_results;
    std::deque<Check> nc_to_excitation_results;
    std::deque<bool> put_nc_results;
    // Stage moves (moves, homing, ship position, rough move, returns) and
    // light and laser switches, one result per call.
    std::deque<Check> stage_results, switch_results;
    bool map_focus_plane_result = true;
    // Per laser index; missing: the stored excitation spot.
    std::vector<OptomechController::LaserSpot> laser_spots;
    // Whether each image comes (consumed one per image; empty: every image comes).
    std::deque<bool> image_script;
    std::function<double(double volts, int exposure_us)> image_mean = [](double, int) {
        return 100.0;
    };
    // The template file the mold has (nothing: none).
    std::optional<std::string> mold_template_fname = std::string("mold_nc_template.h5");
    std::pair<int, int> exposure_range{64, 1000000};
    int apd_channels = 1;
    // Called with every event as it is recorded (a test cancels mid-run here).
    std::function<void(const std::string& event)> on_event;

    // ---- state ---------------------------------------------------------------------
    std::array<int, 3> displacement{0, 0, 0};
    std::array<int, 2> excitation_xy{500, 300};
    std::array<int, 2> electrode_excitation_xy{-1, -1};
    std::vector<std::array<int, 2>> electrode_excitation_xy_list;
    std::string top_state = "OFF";
    double top_voltage = 1.0;
    std::array<std::string, 3> laser_state{"OFF", "OFF", "OFF"};
    std::vector<double> power_entries{10.0, 20.0};
    double exposure_us = 28000;
    std::optional<vantorel::h5::NDArray> image;
    std::optional<vantorel::h5::NDArray> nc_template;
    std::optional<std::string> nc_template_fname;
    std::array<double, 3> apd_gains{0, 0, 0};

    std::vector<std::string> events() const;
    void clear_events();
    bool has(const std::string& event) const;
    // Index of the first event starting with `prefix`, or -1.
    int index_of(const std::string& prefix) const;
    void record(const std::string& event);
    // A lock that a reset of the script (assignment) leaves alone.
    struct Lock {
        Lock() = default;
        Lock(const Lock&) {}
        Lock& operator=(const Lock&) { return *this; }
        void lock() { m.lock(); }
        void unlock() { m.unlock(); }
        std::recursive_mutex m;
    };
    mutable Lock mutex;

    // The four controllers on this script; it must outlive them.
    std::unique_ptr<IlluminationController> illumination();
    std::unique_ptr<OptomechController> optomech();
    std::unique_ptr<ImageTemplateController> image_templates();
    std::unique_ptr<ApdController> apd();

    static vantorel::h5::NDArray flat_image(double value, std::size_t rows = 4,
                                            std::size_t cols = 4);

  private:
    std::vector<std::string> events_;
};

}  // namespace acquire::testing
