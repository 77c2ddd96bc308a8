/*
 * Drives the instrument's lights, lasers, camera, stage, constriction template and APD gains
 * behind four controllers made by one factory. The illumination, optomech and template controllers
 * share one OpticsState, whose mutex guards the changing values; switching, moving and imaging
 * calls run with it released. The factory fills that state, builds the controllers, builds the
 * search object on top of them and then attaches it to the two that forward searches. Until that
 * attachment the search methods cannot be called. Switches and moves report failure as a Check, a
 * success flag with a message, which callers return, print or turn into an exception.
 */
#include "acquire/optics_controllers.h"

#include "acquire/optics_hardware.h"
#include "acquire/optics_searches.h"

#include "vantorel/util/console.h"
#include "vantorel/util/util_fluor_cam.h"
#include "vantorel/util/util_image_processing.h"
#include "vantorel/util_file_io_aux.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <stdexcept>

namespace acquire {

using vantorel::console::print;
namespace h5 = vantorel::h5;
namespace ip = vantorel::util_image_processing;

namespace {

// State held jointly by the controllers through a shared_ptr, so it lives until the last holder is
// gone. The factory sets the stage, laser bank, callbacks, laser count and colour channel once;
// they are not replaced afterwards, which is why methods use the stage, the bank and the callbacks
// without the mutex.
struct OpticsState {
    // Not recursive: a method that holds it must not call another method that locks it, or the
    // thread deadlocks. That is why values are copied out in small inner scopes before further
    // calls.
    std::mutex mutex;
    int lasers = 0;
    int color_channel = 1;
    std::shared_ptr<vantorel::FluorCam> camera;
    bool top_on = false;
    bool back_on = false;
    // Has three slots whatever the laser count is, so code that indexes it must check for 0 to 2
    // and not only for less than lasers.
    std::array<bool, 3> laser_on{false, false, false};
    // The voltage wanted when the top light is on. Turning the light off leaves it alone, so the
    // next plain turn-on goes back to the same level.
    double top_voltage = 1.0;
    std::vector<double> power_entries;
    double exposure_us = vantorel::DEFAULT_CAMERA_EXPOSURE_US;
    std::unique_ptr<StageDrive> stage;
    std::unique_ptr<LaserBank> laser_bank;
    std::function<void(double)> top_output;
    std::function<void(bool)> back_output;
    std::function<nlohmann::json()> config;
    std::function<void(const nlohmann::json&)> update_config;
    std::array<int, 3> electrode_center{0, 0, 0};
    std::array<int, 2> excitation_xy{720, 540};
    // Empty until a measured laser centroid is copied into it, whereas excitation_xy starts with a
    // usable default.
    std::optional<std::array<int, 2>> detection_xy;
    std::array<int, 2> electrode_excitation_xy{0, 0};
    std::vector<std::array<int, 2>> electrode_excitation_xy_list;
    std::optional<h5::NDArray> image;
    std::optional<h5::NDArray> nc_template;
    std::optional<std::string> nc_template_fname;
    bool verbose = false;
};

void stand_in(std::string_view controller, std::string_view method) {
    print(fmt::format("{}.{}: stand-in", controller, method));
}

// Fallback wavelengths in nm by laser index, used when the laser bank reports none for that laser.
const double kWavelengths[] = {488.0, 561.0, 637.0};

// For sequences that should carry on after a failed step: the message goes to the console and the
// next step still runs.
void print_failure(const Check& r) {
    if (!r.first) print(r.second);
}

// For callers that must not go on unaware of a failure: the Check's message becomes the text of a
// runtime_error.
void throw_failure(const Check& r) {
    if (!r.first) throw std::runtime_error(r.second);
}

class Illumination final : public IlluminationController {
  public:
    // Takes a share of the state, so the object stays valid for this controller whichever of the
    // others is destroyed first.
    explicit Illumination(std::shared_ptr<OpticsState> s) : s_(std::move(s)) {}
    int number_of_lasers() const override { return s_->lasers; }
    // The safety paths' switches: a failure throws, so that the caller's step
    // reports it.
    void laser_off(int i) override {
        // Throws before the print below is reached, so the "off" line appears only when the switch
        // reported success.
        throw_failure(excitation_illumination_turn_off_update_ui(i));
        print(fmt::format("laser_off: laser {} off", i));
    }
    void top_illumination_off() override { throw_failure(top_illumination_turn_off()); }
    void back_illumination_off() override { throw_failure(back_illumination_turn_off()); }
    std::string top_illumination_state() override {
        std::lock_guard l(s_->mutex);
        return s_->top_on ? "ON" : "OFF";
    }
    // Reports the last switch that succeeded; it does not query the hardware. An index outside 0
    // to 2 reads as "OFF", so callers may loop over three slots even with fewer lasers fitted.
    std::string excitation_illumination_state(int i) override {
        std::lock_guard l(s_->mutex);
        return (i >= 0 && i < 3 && s_->laser_on[i]) ? "ON" : "OFF";
    }
    double laser_wavelength(int i) override {
        // The clamp keeps the fallback lookup inside the table: without a bank value, index 5
        // gives 637 and index -1 gives 488.
        return s_->laser_bank->wavelength(i).value_or(kWavelengths[std::clamp(i, 0, 2)]);
    }
    Check top_illumination_turn_on_set() override {
        double volts = 0.0;
        {
            // The voltage is copied in its own scope because set_top locks the same mutex when it
            // records the result.
            std::lock_guard l(s_->mutex);
            volts = s_->top_voltage;
        }
        return set_top(volts, true);
    }
    Check top_illumination_turn_on_set_with_value(double volts) override {
        {
            std::lock_guard l(s_->mutex);
            // The new voltage is stored before switching and stays stored if the switch fails, so
            // a later turn-on without a value uses it.
            s_->top_voltage = volts;
        }
        return set_top(volts, true);
    }
    // Sends 0 V to the output without touching the stored voltage entry.
    Check top_illumination_turn_off() override { return set_top(0.0, false); }
    Check back_illumination_on() override { return set_back(true); }
    Check back_illumination_turn_off() override { return set_back(false); }
    double top_illumination_voltage_entry_float() override {
        std::lock_guard l(s_->mutex);
        return s_->top_voltage;
    }
    void set_top_illumination_voltage_entry_float(double v) override {
        std::lock_guard l(s_->mutex);
        s_->top_voltage = v;
    }
    Check excitation_illumination_turn_on_set_commanded(int i) override {
        // The bank call is an argument, so it finishes before record takes the mutex; power_entry
        // has also locked and unlocked by then. Moving either call under record's lock would
        // deadlock or hold the lock during hardware work.
        return record(i, true, s_->laser_bank->turn_on_commanded(i, power_entry(i)));
    }
    Check excitation_illumination_turn_on_set_delivered_to_entry_value(int i) override {
        // Differs from the commanded variant only in the bank call: the entry is the power to be
        // delivered, not the one to command.
        return record(i, true, s_->laser_bank->turn_on_delivered(i, power_entry(i)));
    }
    Check excitation_illumination_turn_off_update_ui(int i) override {
        return record(i, false, s_->laser_bank->turn_off(i));
    }
    std::vector<double> laser_power_entries() override {
        std::lock_guard l(s_->mutex);
        return s_->power_entries;
    }
    void set_laser_power_entries(const std::vector<double>& mw) override {
        std::lock_guard l(s_->mutex);
        s_->power_entries = mw;
    }
    void configure_for_default_imaging(bool include_top) override {
        // Checks all three slots, not just the fitted lasers, and switches off only those recorded
        // as on. A failure is printed and the remaining lasers are still handled.
        for (int i = 0; i < 3; ++i)
            if (excitation_illumination_state(i) == "ON")
                print_failure(excitation_illumination_turn_off_update_ui(i));
        if (include_top) print_failure(top_illumination_turn_on_set());
    }
    void configure_for_laser_on_nc() override {
        // The top light goes off before the first laser goes on. A failure here is only printed,
        // so the lasers are switched on even if the top light did not go off.
        print_failure(top_illumination_turn_off());
        for (int i = 0; i < s_->lasers && i < 3; ++i)
            print_failure(excitation_illumination_turn_on_set_delivered_to_entry_value(i));
    }
    void run_power_calibration(int) override {
        stand_in("illumination_controller", "run_power_calibration");
    }
    void measure_laser_eq_time() override {
        stand_in("illumination_controller", "measure_laser_eq_time");
    }

  private:
    // The state follows the hardware: it changes only when the switch worked.
    Check record(int i, bool on, Check r) {
        // A failed switch leaves the old flag: a laser that was on and could not be turned off
        // still reads "ON". An index outside 0 to 2 changes nothing, and the Check passes through
        // as it came.
        std::lock_guard l(s_->mutex);
        if (r.first && i >= 0 && i < 3) s_->laser_on[i] = on;
        return r;
    }
    double power_entry(int i) {
        std::lock_guard l(s_->mutex);
        // An index without an entry gives 0.0. With two entries, for example, index 1 gives the
        // second and index 2 gives 0.0.
        return i >= 0 && i < static_cast<int>(s_->power_entries.size()) ? s_->power_entries[i]
                                                                        : 0.0;
    }
    Check set_top(double volts, bool on) {
        // An output that was not supplied is passed on as an empty function, so run_output decides
        // the result and this method only records it. The mutex is taken after the output has been
        // driven.
        auto r = run_output("Top illumination", s_->top_output ? [&] { s_->top_output(volts); }
                                                               : std::function<void()>());
        std::lock_guard l(s_->mutex);
        if (r.first) s_->top_on = on;
        return r;
    }
    Check set_back(bool on) {
        auto r = run_output("Back illumination", s_->back_output ? [&] { s_->back_output(on); }
                                                                 : std::function<void()>());
        std::lock_guard l(s_->mutex);
        if (r.first) s_->back_on = on;
        return r;
    }
    std::shared_ptr<OpticsState> s_;
};

// Stage, camera and search operations. Simple ones act directly on the state or the stage; the
// longer ones are forwarded to the attached search object, which was itself built on this
// controller.
class Optomech final : public OptomechController {
  public:
    explicit Optomech(std::shared_ptr<OpticsState> s) : s_(std::move(s)) {}
    void clean_up_optomech() override {
        std::shared_ptr<vantorel::FluorCam> cam;
        {
            std::lock_guard l(s_->mutex);
            // Copying the shared pointer keeps the camera alive for the call below without holding
            // the mutex during it. The state keeps its pointer, so reset_camera_connection can
            // still reinitialize the same object.
            cam = s_->camera;
        }
        if (cam) cam->cleanup_camera();
        print("clean_up_optomech: camera released");
    }
    std::array<int, 3> get_total_displacement() override { return s_->stage->total_displacement(); }
    std::optional<h5::NDArray> get_image_wrapper(std::optional<int> exposure_us) override {
        std::shared_ptr<vantorel::FluorCam> cam;
        int exposure = 0;
        {
            std::lock_guard l(s_->mutex);
            cam = s_->camera;
            // A given exposure applies to this image only and does not change the stored one. The
            // stored value is cut to whole microseconds, so 1500.9 is taken as 1500.
            exposure = exposure_us ? *exposure_us : static_cast<int>(s_->exposure_us);
        }
        if (!cam) return std::nullopt;
        // Must run with the mutex released: the simulated camera's scene source asks the
        // illumination for its light states, and those getters lock the same mutex.
        auto image = cam->get_image(exposure);
        // A failed capture returns empty but leaves the previous image in place, so
        // current_image_data may then be older than the last request.
        if (image) {
            std::lock_guard l(s_->mutex);
            s_->image = image;
        }
        return image;
    }
    std::optional<h5::NDArray> current_image_data() override {
        std::lock_guard l(s_->mutex);
        return s_->image;
    }
    void set_current_image_data(const h5::NDArray& image) override {
        std::lock_guard l(s_->mutex);
        s_->image = image;
    }
    std::optional<int> get_color_channel_from_wavelength(double nm) override {
        // Both ends of the range are accepted, while the inner limits belong to the longer band:
        // 488 gives 2, 500 gives 1, 561 gives 1, 590 and 637 give 0. Outside 400 to 700 there is
        // no channel.
        if (nm < 400.0 || nm > 700.0) return std::nullopt;
        if (nm < 500.0) return 2;  // blue
        if (nm < 590.0) return 1;  // green
        return 0;                  // red
    }
    double camera_int_time_float() override {
        std::lock_guard l(s_->mutex);
        return s_->exposure_us;
    }
    void set_camera_int_time_float(double us) override {
        std::lock_guard l(s_->mutex);
        s_->exposure_us = us;
    }
    std::pair<int, int> exposure_time_range() override {
        std::lock_guard l(s_->mutex);
        // Without a camera a fixed range is returned, so callers still get usable limits.
        if (!s_->camera) return {64, 1000000};
        return s_->camera->exposure_time_range();
    }
    void reset_camera_connection() override {
        std::shared_ptr<vantorel::FluorCam> cam;
        {
            std::lock_guard l(s_->mutex);
            cam = s_->camera;
        }
        if (!cam) {
            print("No camera to reset.");
            return;
        }
        // Cleanup comes before reinitializing, on the same object, so holders of the shared
        // pointer need no update.
        cam->cleanup_camera();
        cam->reinitialize_camera();
    }
    void set_verbose(bool on) override {
        {
            std::lock_guard l(s_->mutex);
            s_->verbose = on;
        }
        s_->stage->set_verbose(on);
    }
    std::array<int, 2> excitation_xy() override {
        std::lock_guard l(s_->mutex);
        return s_->excitation_xy;
    }
    void update_excitation_xy(std::array<int, 2> xy) override {
        std::lock_guard l(s_->mutex);
        s_->excitation_xy = xy;
    }
    void hw_config_file_update_excitation_XY() override {
        const auto xy = excitation_xy();
        if (!s_->update_config) {
            print("hw_config_file_update_excitation_XY: no hardware configuration to write.");
            return;
        }
        // Writes under the key that make_optics_controllers reads back, so the position saved here
        // becomes the starting excitation XY the next time the controllers are built with that
        // configuration.
        s_->update_config({{kExcitationXyKey, nlohmann::json::array({xy[0], xy[1]})}});
    }
    void copy_last_centroid_to_excitation_xy() override {
        if (const auto xy = search_->last_centroid())
            update_excitation_xy({int((*xy)[0]), int((*xy)[1])});
        else
            print("No laser centroid measured yet.");
    }
    std::optional<std::array<int, 2>> detection_xy() override {
        std::lock_guard l(s_->mutex);
        return s_->detection_xy;
    }
    void copy_last_centroid_to_detection_xy() override {
        const auto xy = search_->last_centroid();
        if (!xy) {
            print("No laser centroid measured yet: the detection XY is unchanged.");
            return;
        }
        const std::array<int, 2> d{int((*xy)[0]), int((*xy)[1])};
        {
            std::lock_guard l(s_->mutex);
            s_->detection_xy = d;
        }
        print(
            fmt::format("Detection XY set to ({}, {}) from the last laser centroid.", d[0], d[1]));
    }
    std::array<int, 2> electrode_excitation_xy() override {
        std::lock_guard l(s_->mutex);
        return s_->electrode_excitation_xy;
    }
    void set_electrode_excitation_xy(std::array<int, 2> xy) override {
        std::lock_guard l(s_->mutex);
        s_->electrode_excitation_xy = xy;
    }
    void set_electrode_excitation_xy_list(const std::vector<std::array<int, 2>>& xys) override {
        std::lock_guard l(s_->mutex);
        s_->electrode_excitation_xy_list = xys;
    }
    std::array<int, 3> electrode_center_position() override {
        std::lock_guard l(s_->mutex);
        return s_->electrode_center;
    }
    void update_electrode_center_position_global() override {
        // The stage is read before the lock is taken, so a slow answer does not hold up other
        // users of the state.
        const auto here = s_->stage->total_displacement();
        std::lock_guard l(s_->mutex);
        s_->electrode_center = here;
    }
    // The two unnamed flags are accepted for the interface but have no effect here.
    Focus find_focus(bool coarse, bool medium, bool fine, bool, bool, Cancel cancel) override {
        return search_->find_focus(coarse, medium, fine, cancel);
    }
    Check move_up_to_find_electrode_edge(Cancel cancel) override {
        return search_->move_up_to_find_electrode_edge(cancel);
    }
    Check find_electrode_reference_here_and_center() override {
        return search_->find_electrode_reference_here_and_center();
    }
    Check spiral_find_electrode_reference_and_center(Cancel cancel) override {
        return search_->spiral_find_electrode_reference_and_center(cancel);
    }
    void move_nc_to_electrode_reference(bool move_y, bool) override {
        search_->move_nc_to_electrode_reference(move_y);
    }
    void move_electrode_reference_to_electrode_center() override {
        search_->move_electrode_reference_to_electrode_center();
    }
    void map_focus_plane_from_electrode_reference() override {
        // The plane is mapped relative to a centred reference, so a failed centring is printed and
        // no mapping is started.
        const auto centred = search_->find_electrode_reference_here_and_center();
        if (!centred.first)
            print(centred.second);
        else
            search_->map_focus_plane(nullptr);
    }
    bool map_focus_plane_from_centered_electrode_reference() override {
        return search_->map_focus_plane(nullptr);
    }
    void jump_to_focus_plane_this_xy() override {
        const auto r = search_->jump_to_focus_plane_this_xy();
        if (!r.first) print(r.second);
    }
    Check move_to_last_saved_electrode_position() override {
        // Goes straight to the stage with the saved x, y and z, so the focal-plane correction does
        // not replace the saved z.
        return s_->stage->move_to(electrode_center_position());
    }
    void move_nc_to_image_center() override {
        const auto tmpl = nc_template();
        if (!tmpl) {
            print("move_nc_to_image_center: no constriction template.");
            return;
        }
        const auto r = search_->move_nc_to(*tmpl, std::nullopt, nullptr);
        if (!r.first) print(r.second);
    }
    void go_nc_from_electrode() override { search_->go_nc_from_electrode(); }
    void go_down_from_electrode_before_nc_finding() override {
        search_->go_down_from_electrode_before_nc_finding();
    }
    Check move_nc_to_excitation_xy(Cancel cancel) override {
        const auto tmpl = nc_template();
        if (!tmpl) return {false, "No constriction template."};
        const auto xy = excitation_xy();
        // The excitation position is passed as the explicit target, unlike
        // move_nc_to_image_center, which passes none.
        return search_->move_nc_to(*tmpl, std::array<double, 2>{double(xy[0]), double(xy[1])},
                                   cancel);
    }
    Check move_last_pick_xy_to_excitation_xy(std::array<int, 2> pick) override {
        // The pixel offset is turned into a stage move and sent through the wrapper, so the
        // focal-plane correction applies to it too.
        return move_xyz_wrapper(stage_move_for_pixels(pick, excitation_xy()));
    }
    // With the automatic z correction on and a focal plane mapped, a move that
    // changes x or y ends on the plane (its own z is replaced); z-only moves
    // go as asked.
    Check move_xyz_wrapper(std::array<int, 3> d) override {
        if (d[0] != 0 || d[1] != 0) {
            const auto now = s_->stage->total_displacement();
            // The plane gives an absolute z but d is relative, hence the subtraction. From (100,
            // 200, 50) a move of (10, 0, 5) looks up the plane at (110, 200); if that is 57.6, it
            // rounds to 58, d[2] becomes 8 and the stage ends at z 58.
            if (const auto z = plane_z_at(now[0] + d[0], now[1] + d[1])) d[2] = *z - now[2];
        }
        return s_->stage->move_by(d);
    }
    // `force_z_override` keeps the given z even when the correction is on.
    Check move_to_xyz_wrt_global(std::array<int, 3> xyz, bool force_z_override) override {
        if (!force_z_override) {
            const auto now = s_->stage->total_displacement();
            // A target with the present x and y counts as a z-only move and keeps its z. Here the
            // plane value is used as it is, because the target is absolute.
            if (xyz[0] != now[0] || xyz[1] != now[1])
                if (const auto z = plane_z_at(xyz[0], xyz[1])) xyz[2] = *z;
        }
        return s_->stage->move_to(xyz);
    }
    Check go_mcl_home() override { return s_->stage->go_home(); }
    // The shipping position is home: every axis at its limit.
    Check go_mcl_ship_position() override { return s_->stage->go_home(); }
    // From home to the electrode by the configuration's HOME_TO_ELECTRODE.
    Check go_nc_from_home_rough() override {
        // With no configuration callback an empty object is used, so the lookup below fails with
        // the ordinary "missing" message.
        const auto config = s_->config ? s_->config() : nlohmann::json::object();
        const auto it = config.find("HOME_TO_ELECTRODE");
        if (it == config.end() || !it->is_array() || it->size() != 3)
            return {false, "HOME_TO_ELECTRODE is missing from the hardware configuration."};
        std::array<int, 3> target{};
        for (std::size_t i = 0; i < 3; ++i) {
            if (!(*it)[i].is_number()) return {false, "HOME_TO_ELECTRODE is not three numbers."};
            // Fractions are dropped, so 1200.7 becomes 1200. The whole array is checked before the
            // stage moves, so a bad third value cannot cause a partial move.
            target[i] = static_cast<int>((*it)[i].get<double>());
        }
        // The target is an absolute stage position; this method does not send the stage home
        // first.
        return s_->stage->move_to(target);
    }
    void check_each_laser_position_and_average() override {
        search_->check_each_laser_position_and_average();
    }
    void check_laser_position_near_nc() override { search_->check_laser_position_near_nc(); }
    LaserSpot check_one_laser_position(int laser_index) override {
        return search_->check_one_laser_position(laser_index);
    }
    void collect_z_stack(int laser_index) override { search_->collect_z_stack(laser_index); }
    void beamsize_quantification(int laser_index, bool, bool, bool verbose) override {
        search_->beamsize_quantification(laser_index, verbose);
    }

    // Separate from the constructor because the search object needs a finished optomech controller
    // to be built on. Call it before any method that forwards to search_.
    void attach_searches(std::shared_ptr<optics_searches::OpticsSearches> searches) {
        search_ = std::move(searches);
    }

  private:
    // The mapped plane's z at (x, y) while the correction is on; nothing
    // otherwise.
    std::optional<int> plane_z_at(double x, double y) {
        // An empty result means "leave z as asked": the correction is off, no search object is
        // attached, or no plane has been mapped yet.
        if (!stay_in_focus_plane_bool || !search_) return std::nullopt;
        const auto plane = search_->focus_plane();
        if (!plane) return std::nullopt;
        // Rounds to the nearest step instead of cutting: 57.6 gives 58 and -12.5 gives -13.
        return static_cast<int>(std::lround(plane->z_at(x, y)));
    }
    std::optional<h5::NDArray> nc_template() {
        std::lock_guard l(s_->mutex);
        return s_->nc_template;
    }
    std::shared_ptr<OpticsState> s_;
    std::shared_ptr<optics_searches::OpticsSearches> search_;
};

// Keeps the constriction template in the shared state, where the optomech controller's moves read
// it too, so a template set here takes effect on their next call.
class ImageTemplates final : public ImageTemplateController {
  public:
    explicit ImageTemplates(std::shared_ptr<OpticsState> s) : s_(std::move(s)) {}
    void set_up_for_template_this_cartridge() override {
        stand_in("image_template_controller", "set_up_for_template_this_cartridge");
    }
    h5::NDArray load_nc_template(const std::string& path) override {
        return vantorel::util_file_io::load_NC_template(path);
    }
    void update_nc_template(const h5::NDArray& tmpl,
                            const std::optional<std::string>& fname) override {
        std::lock_guard l(s_->mutex);
        // Template and file name are replaced under one lock. An empty name clears the old one, so
        // the name never remains from an earlier template.
        s_->nc_template = tmpl;
        s_->nc_template_fname = fname;
    }
    std::optional<h5::NDArray> nc_template() override {
        std::lock_guard l(s_->mutex);
        return s_->nc_template;
    }
    std::optional<std::string> nc_template_fname() override {
        std::lock_guard l(s_->mutex);
        return s_->nc_template_fname;
    }
    h5::NDArray make_nc_template_from_image(const h5::NDArray& image,
                                            std::array<int, 2> xy) override {
        int channel = 0;
        {
            std::lock_guard l(s_->mutex);
            channel = s_->color_channel;
        }
        return ip::make_template(image, xy, channel);
    }
    void save_NC_template(const h5::NDArray& tmpl, const std::string& fname,
                          const std::optional<std::string>& mold_id) override {
        vantorel::util_file_io::save_NC_template(tmpl, fname, mold_id);
    }
    std::optional<std::string> load_nc_template_from_moldID(const std::string& mold_id) override {
        const auto fname = vantorel::util_file_io::check_nc_template_exists_for_mold_id(mold_id);
        // With no file for the mold ID, the current template stays in use and the empty result
        // tells the caller so.
        if (!fname) return std::nullopt;
        // The file is loaded before update_nc_template runs, so a load that throws leaves the
        // previous template and name untouched.
        update_nc_template(vantorel::util_file_io::load_NC_template(*fname), fname);
        return fname;
    }
    std::array<double, 3> get_nc_xycc_from_image(const h5::NDArray& image) override {
        std::optional<h5::NDArray> tmpl;
        int channel = 0;
        {
            std::lock_guard l(s_->mutex);
            tmpl = s_->nc_template;
            channel = s_->color_channel;
        }
        // Without a template, or with an image of fewer than two dimensions, no match is tried.
        // The result is the image centre with a score of 0.0: shape {1080, 1440} gives (720, 540,
        // 0.0). Callers must look at the score before trusting the position.
        if (!tmpl || image.shape.size() < 2) {
            // Shape is ordered rows then columns, so x comes from shape[1] and y from shape[0].
            const double x = image.shape.size() >= 2 ? double(image.shape[1]) / 2 : 0.0;
            const double y = image.shape.size() >= 2 ? double(image.shape[0]) / 2 : 0.0;
            return {x, y, 0.0};
        }
        const auto m = ip::get_template_match_xycc(image, *tmpl, channel);
        return {double(m.x), double(m.y), m.cc};
    }
    bool put_nc_in_image(const std::atomic<bool>* cancel) override {
        const auto tmpl = nc_template();
        if (!tmpl) {
            print("put_nc_in_image: no constriction template.");
            return false;
        }
        return search_->put_nc_in_image(*tmpl, cancel);
    }

    void attach_searches(std::shared_ptr<optics_searches::OpticsSearches> searches) {
        search_ = std::move(searches);
    }

  private:
    std::shared_ptr<OpticsState> s_;
    std::shared_ptr<optics_searches::OpticsSearches> search_;
};

// Stands apart from the shared OpticsState: it has its own mutex, which guards only the gains.
class Apd final : public ApdController {
  public:
    explicit Apd(int channels) : channels_(channels) {}
    void apd_set_bias(int, double) override { stand_in("apd_controller", "apd_set_bias"); }
    std::array<double, 3> get_apd_gains() override {
        std::lock_guard l(mutex_);
        return gains_;
    }
    std::vector<std::pair<std::string, h5::Value>> run_apd_gain_scan() override {
        stand_in("apd_controller", "run_apd_gain_scan");
        std::vector<double> bias{10.0, 20.0, 30.0, 40.0};
        std::vector<std::pair<std::string, h5::Value>> scan{{"bias_v", bias}};
        for (int k = 1; k <= channels_; ++k)
            scan.push_back({fmt::format("FL{}_v", k), std::vector<double>{0.1, 0.2, 0.4, 0.8}});
        return scan;
    }
    std::vector<std::vector<double>> fit_and_plot_apd_dict(
        const std::vector<std::pair<std::string, h5::Value>>&) override {
        stand_in("apd_controller", "fit_and_plot_apd_dict");
        return std::vector<std::vector<double>>(channels_, std::vector<double>{1.0, 0.05, 0.0});
    }
    double relative_gain_max(int) override { return 1.0; }
    void apdx_gain_set(int channel, double gain) override {
        std::lock_guard l(mutex_);
        // Channels count from 1, so channel 2 is stored in gains_[1]. Other channel numbers are
        // ignored without a message.
        if (channel >= 1 && channel <= 3) gains_[channel - 1] = gain;
    }

  private:
    int channels_;
    std::mutex mutex_;
    std::array<double, 3> gains_{1.0, 1.0, 1.0};
};

}  // namespace

// Order matters here: the state is complete before a controller sees it, and the searches are
// attached before the result is returned. The hardware's parts are moved out, so the caller's
// argument is used up.
OpticsControllers make_optics_controllers(int number_of_lasers,
                                          std::shared_ptr<vantorel::FluorCam> camera,
                                          int image_color_channel, OpticsHardware hardware) {
    auto s = std::make_shared<OpticsState>();
    s->lasers = number_of_lasers;
    s->camera = std::move(camera);
    s->color_channel = image_color_channel;
    // At least one entry exists even with no lasers, so a reader of the first entry finds one.
    // Each starts at 10.0.
    s->power_entries.assign(std::max(number_of_lasers, 1), 10.0);
    s->stage = std::make_unique<StageDrive>(std::move(hardware.stage));
    s->laser_bank = std::make_unique<LaserBank>(std::move(hardware.lasers),
                                                std::move(hardware.power_out_of_range),
                                                std::move(hardware.power_out_of_spec));
    s->top_output = std::move(hardware.top_illumination_output);
    s->back_output = std::move(hardware.back_illumination_output);
    s->config = std::move(hardware.config);
    s->update_config = std::move(hardware.update_config);
    if (s->config) {
        const auto config = s->config();
        // Calibrations are applied while the bank is still private to this function, before a
        // controller can switch a laser on.
        s->laser_bank->apply_calibrations(config);
        // A missing or malformed entry, such as an array of three or one holding text, is passed
        // over and the default excitation XY stays.
        if (const auto it = config.find(kExcitationXyKey);
            it != config.end() && it->is_array() && it->size() == 2 && (*it)[0].is_number() &&
            (*it)[1].is_number())
            s->excitation_xy = {(*it)[0].get<int>(), (*it)[1].get<int>()};
    }
    OpticsControllers c;
    c.illumination_controller = std::make_unique<Illumination>(s);
    auto optomech = std::make_unique<Optomech>(s);
    auto templates = std::make_unique<ImageTemplates>(s);
    // Held by a shared_ptr because both the optomech and the template controller keep it. It works
    // through references to the first two controllers, so it must not be used after they are
    // destroyed.
    auto searches = std::make_shared<optics_searches::OpticsSearches>(
        *optomech, *c.illumination_controller, image_color_channel,
        std::move(hardware.confirm_extended_search));
    optomech->attach_searches(searches);
    templates->attach_searches(searches);
    // The simulated camera draws the cartridge where the stage stands, lit by
    // the lights as they are (the optomech is destroyed before the
    // illumination, and it alone takes images).
    if (auto* mock = dynamic_cast<vantorel::FluorCamMock*>(s->camera.get())) {
        // Reads stage and lights anew at each call, so the drawn scene follows moves and switches.
        // With no camera or a real one the cast gives null and this is skipped.
        mock->set_scene_source([light = c.illumination_controller.get(), stage = optomech.get()] {
            vantorel::camera_scene::SceneState scene;
            const auto d = stage->get_total_displacement();
            scene.stage_steps = {double(d[0]), double(d[1]), double(d[2])};
            scene.top_on = light->top_illumination_state() == "ON";
            for (int i = 0; i < 3; ++i)
                scene.laser_on[i] = light->excitation_illumination_state(i) == "ON";
            return scene;
        });
    }
    // Moving the unique_ptr changes the owner but not the object's address, so the pointer in the
    // scene source and the reference in the searches stay valid.
    c.optomech_controller = std::move(optomech);
    c.image_template_controller = std::move(templates);
    c.apd_controller = std::make_unique<Apd>(std::max(number_of_lasers, 1));
    return c;
}

// Returns null when the real camera cannot be opened, after printing the reason, so the program
// can run without one: get_image_wrapper then returns empty and exposure_time_range its fixed
// limits. The simulated camera is made outside the try, so an exception from it reaches the
// caller.
std::shared_ptr<vantorel::FluorCam> open_camera(bool simulated) {
    if (simulated) return std::make_shared<vantorel::FluorCamMock>();
    try {
        return std::make_shared<vantorel::FluorCam>();
    } catch (const std::exception& e) {
        print(fmt::format("No camera: {}", e.what()));
        return nullptr;
    }
}

}  // namespace acquire
