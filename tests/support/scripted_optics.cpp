/*
 * Four controller doubles act on one ScriptedOptics, to which each holds a reference, so a change
 * made through one is seen by the others. A call typically goes through record(), which adds a
 * line to the shared event list and then runs the test's hook. Its result is then taken from a
 * queue the test has filled, or is success when that queue is empty, and lights and stage position
 * change only on success. The mutex guards this shared state and is always released before
 * record() runs, because record() takes it too.
 */
#include "tests/support/scripted_optics.h"

#include "vantorel/util_file_io_aux.h"

#include <fmt/format.h>

#include <algorithm>

namespace acquire::testing {

namespace h5 = vantorel::h5;

std::vector<std::string> ScriptedOptics::events() const {
    std::lock_guard l(mutex);
    return events_;
}
void ScriptedOptics::clear_events() {
    std::lock_guard l(mutex);
    events_.clear();
}
// Matches by prefix, as index_of() does: "image" is found when "image 500" was recorded, and
// "top_on" also finds "top_on_set".
bool ScriptedOptics::has(const std::string& e) const {
    return index_of(e) >= 0;
}
// Gives the position of the first event that starts with the prefix, or -1. Comparing two
// positions shows which event came first; clear_events() starts the count again at 0.
int ScriptedOptics::index_of(const std::string& prefix) const {
    std::lock_guard l(mutex);
    for (std::size_t i = 0; i < events_.size(); ++i)
        if (events_[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}
void ScriptedOptics::record(const std::string& e) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard l(mutex);
        events_.push_back(e);
        // The hook is copied under the lock but called after it is released, so it may read the
        // events, change the scripted state or even replace itself.
        hook = on_event;
    }
    if (hook) hook(e);
}

// All three channels of each pixel hold the same value, so the mean of the image, or of any region
// in it, is that value.
h5::NDArray ScriptedOptics::flat_image(double value, std::size_t rows, std::size_t cols) {
    return h5::NDArray({rows, cols, 3}, std::vector<double>(rows * cols * 3, value));
}

namespace {

// Takes the next scripted result, or the fallback once the queue is empty, so a test scripts only
// up to the last call that must differ. It does not lock; callers hold the mutex.
template <class T>
T pop_or(std::deque<T>& q, T fallback) {
    if (q.empty()) return fallback;
    T v = q.front();
    q.pop_front();
    return v;
}

// The top light, the back light and the lasers draw from the same switch_results queue, so its
// entries must follow the order of the switching calls across all of them.
class Illumination final : public IlluminationController {
  public:
    explicit Illumination(ScriptedOptics& s) : s_(s) {}
    int number_of_lasers() const override { return s_.lasers; }
    // Sets the state directly: no event is recorded and no scripted result is used, unlike
    // excitation_illumination_turn_off_update_ui().
    void laser_off(int i) override { set_laser(i, "OFF"); }
    // Goes through the checked switch, so it records "top_off" and uses up a scripted result. A
    // scripted failure leaves the light on, and the caller is not told.
    void top_illumination_off() override { (void)top_illumination_turn_off(); }
    void back_illumination_off() override { s_.record("back_off"); }
    std::string top_illumination_state() override {
        std::lock_guard l(s_.mutex);
        return s_.top_state;
    }
    std::string excitation_illumination_state(int i) override {
        std::lock_guard l(s_.mutex);
        return s_.laser_state.at(i);
    }
    double laser_wavelength(int i) override { return s_.wavelengths.at(i); }
    Check top_illumination_turn_on_set() override {
        s_.record("top_on_set");
        std::lock_guard l(s_.mutex);
        const auto r = pop_or(s_.switch_results, Check{true, ""});
        if (r.first) s_.top_state = "ON";
        return r;
    }
    Check top_illumination_turn_on_set_with_value(double v) override {
        s_.record(fmt::format("top_on {:.3f}", v));
        std::lock_guard l(s_.mutex);
        // The voltage is kept even if the switch then fails; only top_state depends on the result.
        s_.top_voltage = v;
        const auto r = pop_or(s_.switch_results, Check{true, ""});
        if (r.first) s_.top_state = "ON";
        return r;
    }
    Check top_illumination_turn_off() override {
        s_.record("top_off");
        std::lock_guard l(s_.mutex);
        const auto r = pop_or(s_.switch_results, Check{true, ""});
        if (r.first) s_.top_state = "OFF";
        return r;
    }
    // Uses a scripted result but keeps no state for the back light; switching it off uses none.
    Check back_illumination_on() override {
        s_.record("back_on");
        std::lock_guard l(s_.mutex);
        return pop_or(s_.switch_results, Check{true, ""});
    }
    double top_illumination_voltage_entry_float() override {
        std::lock_guard l(s_.mutex);
        return s_.top_voltage;
    }
    // The new voltage is stored before the event, so a hook on "top_entry" already sees it. In the
    // switching calls the event comes first, so their hook can still script the result.
    void set_top_illumination_voltage_entry_float(double v) override {
        {
            std::lock_guard l(s_.mutex);
            s_.top_voltage = v;
        }
        s_.record(fmt::format("top_entry {:.3f}", v));
    }
    // This and the "delivered" variant switch the laser in the same way; only the recorded line
    // tells them apart.
    Check excitation_illumination_turn_on_set_commanded(int i) override {
        s_.record(fmt::format("laser_on_commanded {}", i));
        return switch_laser(i, "ON");
    }
    Check excitation_illumination_turn_on_set_delivered_to_entry_value(int i) override {
        s_.record(fmt::format("laser_on_delivered {}", i));
        return switch_laser(i, "ON");
    }
    Check excitation_illumination_turn_off_update_ui(int i) override {
        s_.record(fmt::format("laser_off {}", i));
        return switch_laser(i, "OFF");
    }
    std::vector<double> laser_power_entries() override {
        std::lock_guard l(s_.mutex);
        return s_.power_entries;
    }
    void set_laser_power_entries(const std::vector<double>& mw) override {
        std::lock_guard l(s_.mutex);
        s_.power_entries = mw;
    }
    void configure_for_default_imaging(bool top) override {
        s_.record(top ? "default_imaging top" : "default_imaging");
    }
    void configure_for_laser_on_nc() override { s_.record("laser_on_nc"); }
    void run_power_calibration(int i) override {
        s_.record(fmt::format("power_calibration {}", i));
    }
    void measure_laser_eq_time() override { s_.record("laser_eq_time"); }

  private:
    void set_laser(int i, const char* st) {
        std::lock_guard l(s_.mutex);
        s_.laser_state.at(i) = st;
    }
    // A scripted failure leaves the laser's state as it was, so a later state query agrees with
    // the reported result.
    Check switch_laser(int i, const char* st) {
        std::lock_guard l(s_.mutex);
        const auto r = pop_or(s_.switch_results, Check{true, ""});
        if (r.first) s_.laser_state.at(i) = st;
        return r;
    }
    ScriptedOptics& s_;
};

// Plays camera, stage and focus. The stage moves share one result queue, while focus, edge, spiral
// and reference searches each have their own.
class Optomech final : public OptomechController {
  public:
    explicit Optomech(ScriptedOptics& s) : s_(s) {}
    void clean_up_optomech() override { s_.record("clean_up_optomech"); }
    std::array<int, 3> get_total_displacement() override {
        std::lock_guard l(s_.mutex);
        return s_.displacement;
    }
    // The brightness follows the top light's voltage and the exposure through image_mean, so code
    // that adjusts either one sees the image respond. Without an exposure argument the camera's
    // own setting is used, cut to whole microseconds: 1500.7 becomes 1500.
    std::optional<h5::NDArray> get_image_wrapper(std::optional<int> exposure) override {
        bool comes = true;
        double v = 0.0;
        int e = 0;
        {
            std::lock_guard l(s_.mutex);
            comes = pop_or(s_.image_script, true);
            e = exposure ? *exposure : static_cast<int>(s_.exposure_us);
            v = s_.image_mean(s_.top_voltage, e);
        }
        s_.record(fmt::format("image {}", e));
        // The attempt is recorded even when no image comes, and the previous image stays current.
        if (!comes) return std::nullopt;
        auto img = ScriptedOptics::flat_image(v);
        std::lock_guard l(s_.mutex);
        s_.image = img;
        return img;
    }
    std::optional<h5::NDArray> current_image_data() override {
        std::lock_guard l(s_.mutex);
        return s_.image;
    }
    void set_current_image_data(const h5::NDArray& img) override {
        std::lock_guard l(s_.mutex);
        s_.image = img;
    }
    std::optional<int> get_color_channel_from_wavelength(double nm) override {
        s_.record(fmt::format("channel_for {:.0f}", nm));
        // The limit belongs to the upper side: 499 nm gives channel 2 and 500 nm gives channel 1.
        return nm < 500 ? 2 : 1;
    }
    double camera_int_time_float() override {
        std::lock_guard l(s_.mutex);
        return s_.exposure_us;
    }
    void set_camera_int_time_float(double us) override {
        {
            std::lock_guard l(s_.mutex);
            s_.exposure_us = us;
        }
        s_.record(fmt::format("exposure {:.0f}", us));
    }
    std::pair<int, int> exposure_time_range() override { return s_.exposure_range; }
    void reset_camera_connection() override { s_.record("reset_camera"); }
    void set_verbose(bool on) override { s_.record(on ? "verbose on" : "verbose off"); }
    std::array<int, 2> excitation_xy() override {
        std::lock_guard l(s_.mutex);
        return s_.excitation_xy;
    }
    void update_excitation_xy(std::array<int, 2> xy) override {
        {
            std::lock_guard l(s_.mutex);
            s_.excitation_xy = xy;
        }
        s_.record(fmt::format("excitation_xy {},{}", xy[0], xy[1]));
    }
    void hw_config_file_update_excitation_XY() override { s_.record("excitation_xy_to_file"); }
    void copy_last_centroid_to_excitation_xy() override { s_.record("centroid_to_excitation"); }
    std::optional<std::array<int, 2>> detection_xy() override { return std::nullopt; }
    void copy_last_centroid_to_detection_xy() override { s_.record("centroid_to_detection"); }
    std::array<int, 2> electrode_excitation_xy() override {
        std::lock_guard l(s_.mutex);
        return s_.electrode_excitation_xy;
    }
    void set_electrode_excitation_xy(std::array<int, 2> xy) override {
        std::lock_guard l(s_.mutex);
        s_.electrode_excitation_xy = xy;
    }
    void set_electrode_excitation_xy_list(const std::vector<std::array<int, 2>>& xys) override {
        std::lock_guard l(s_.mutex);
        s_.electrode_excitation_xy_list = xys;
    }
    std::array<int, 3> electrode_center_position() override { return {1, 2, 3}; }
    void update_electrode_center_position_global() override { s_.record("electrode_center"); }
    Focus find_focus(bool coarse, bool medium, bool fine, bool use_roi, bool change_illumination,
                     Cancel) override {
        // Only the options that are on add a word: coarse and fine with a change of light give
        // "find_focus coarse fine light". The cancel argument is ignored, so a search cannot be
        // interrupted here.
        s_.record(fmt::format("find_focus{}{}{}{}{}", coarse ? " coarse" : "",
                              medium ? " medium" : "", fine ? " fine" : "", use_roi ? " roi" : "",
                              change_illumination ? " light" : ""));
        std::lock_guard l(s_.mutex);
        return pop_or(s_.focus_results, Focus{true, "", 0.0});
    }
    Check move_up_to_find_electrode_edge(Cancel) override {
        s_.record("electrode_edge");
        std::lock_guard l(s_.mutex);
        return pop_or(s_.edge_results, Check{true, ""});
    }
    Check find_electrode_reference_here_and_center() override {
        s_.record("reference_here");
        std::lock_guard l(s_.mutex);
        return pop_or(s_.reference_here_results, Check{true, ""});
    }
    Check spiral_find_electrode_reference_and_center(Cancel) override {
        s_.record("spiral");
        std::lock_guard l(s_.mutex);
        return pop_or(s_.spiral_results, Check{true, ""});
    }
    void move_nc_to_electrode_reference(bool move_y, bool force_z) override {
        s_.record(fmt::format("nc_to_reference {} {}", move_y, force_z));
    }
    void move_electrode_reference_to_electrode_center() override { s_.record("centre_electrode"); }
    void map_focus_plane_from_electrode_reference() override { s_.record("map_plane_ref"); }
    // Gives the same set answer each time; it is not taken from a queue.
    bool map_focus_plane_from_centered_electrode_reference() override {
        s_.record("map_plane");
        return s_.map_focus_plane_result;
    }
    void jump_to_focus_plane_this_xy() override { s_.record("jump_plane"); }
    Check move_to_last_saved_electrode_position() override {
        s_.record("last_electrode");
        return stage_result();
    }
    void move_nc_to_image_center() override { s_.record("nc_to_image_center"); }
    void go_nc_from_electrode() override { s_.record("nc_from_electrode"); }
    void go_down_from_electrode_before_nc_finding() override { s_.record("go_down"); }
    Check move_nc_to_excitation_xy(Cancel) override {
        s_.record("nc_to_excitation");
        std::lock_guard l(s_.mutex);
        return pop_or(s_.nc_to_excitation_results, Check{true, ""});
    }
    // Draws on the stage queue but leaves the displacement alone, as do the home, ship and
    // saved-position moves; only the two xyz moves change it.
    Check move_last_pick_xy_to_excitation_xy(std::array<int, 2> p) override {
        s_.record(fmt::format("pick_to_excitation {},{}", p[0], p[1]));
        return stage_result();
    }
    Check move_xyz_wrapper(std::array<int, 3> d) override {
        s_.record(fmt::format("move_xyz {},{},{}", d[0], d[1], d[2]));
        // stage_result() locks the mutex itself, so the lock for the displacement is taken only
        // after it returns.
        const auto r = stage_result();
        if (r.first) {
            std::lock_guard l(s_.mutex);
            // The move is relative: from {1, 2, 3}, a move by {0, 0, -5} ends at {1, 2, -2}. A
            // failed move adds nothing.
            for (int i = 0; i < 3; ++i)
                s_.displacement[i] += d[i];
        }
        return r;
    }
    // The target is absolute and replaces the displacement. The force flag shows in the event but
    // has no other effect.
    Check move_to_xyz_wrt_global(std::array<int, 3> xyz, bool force) override {
        s_.record(
            fmt::format("move_to_xyz {},{},{}{}", xyz[0], xyz[1], xyz[2], force ? " force" : ""));
        const auto r = stage_result();
        if (r.first) {
            std::lock_guard l(s_.mutex);
            s_.displacement = xyz;
        }
        return r;
    }
    Check go_mcl_home() override {
        s_.record("home");
        return stage_result();
    }
    Check go_mcl_ship_position() override {
        s_.record("ship");
        return stage_result();
    }
    Check go_nc_from_home_rough() override {
        s_.record("nc_from_home");
        return stage_result();
    }
    void check_each_laser_position_and_average() override { s_.record("check_lasers"); }
    void check_laser_position_near_nc() override { s_.record("check_laser_near_nc"); }
    LaserSpot check_one_laser_position(int i) override {
        s_.record(fmt::format("laser_spot {}", i));
        std::lock_guard l(s_.mutex);
        // Spots are looked up by index from 0 and not used up, so asking again gives the same
        // answer. A laser beyond the list is found exactly at the excitation point.
        if (i < static_cast<int>(s_.laser_spots.size())) return s_.laser_spots[i];
        return {true, "", {double(s_.excitation_xy[0]), double(s_.excitation_xy[1])}};
    }
    void collect_z_stack(int i) override { s_.record(fmt::format("collect_z_stack {}", i)); }
    // The three flags are not recorded, so a test can check only which laser was measured.
    void beamsize_quantification(int i, bool, bool, bool) override {
        s_.record(fmt::format("beam_size {}", i));
    }

  private:
    Check stage_result() {
        std::lock_guard l(s_.mutex);
        return pop_or(s_.stage_results, Check{true, ""});
    }
    ScriptedOptics& s_;
};

// Loading, making and looking up templates give fixed or preset answers; a template becomes
// current only through update_nc_template().
class Templates final : public ImageTemplateController {
  public:
    explicit Templates(ScriptedOptics& s) : s_(s) {}
    void set_up_for_template_this_cartridge() override { s_.record("template_layout"); }
    // No file is read: any path gives a 2 by 2 image of ones with three channels.
    h5::NDArray load_nc_template(const std::string& path) override {
        s_.record("load_template " + path);
        return ScriptedOptics::flat_image(1.0, 2, 2);
    }
    void update_nc_template(const h5::NDArray& t, const std::optional<std::string>& f) override {
        {
            std::lock_guard l(s_.mutex);
            s_.nc_template = t;
            s_.nc_template_fname = f;
        }
        // A template without a file name is recorded as "(memory)". The state is stored first, so
        // a hook sees the new template.
        s_.record("current_template " + f.value_or("(memory)"));
    }
    std::optional<h5::NDArray> nc_template() override {
        std::lock_guard l(s_.mutex);
        return s_.nc_template;
    }
    std::optional<std::string> nc_template_fname() override {
        std::lock_guard l(s_.mutex);
        return s_.nc_template_fname;
    }
    h5::NDArray make_nc_template_from_image(const h5::NDArray&, std::array<int, 2> xy) override {
        s_.record(fmt::format("make_template {},{}", xy[0], xy[1]));
        // The pattern is the same whatever the image and position, so a test can recognize it when
        // it is saved or made current.
        return h5::NDArray({2, 2}, std::vector<double>{0, 1, 1, 0});
    }
    void save_NC_template(const h5::NDArray& t, const std::string& f,
                          const std::optional<std::string>& mold) override {
        // Unlike the rest of this class, this writes a real file. The event follows the write, so
        // if saving throws, no "save_template" line appears.
        vantorel::util_file_io::save_NC_template(t, f, mold);
        s_.record("save_template " + f);
    }
    std::optional<std::string> load_nc_template_from_moldID(const std::string& mold) override {
        s_.record("template_for " + mold);
        // The mold shows only in the event; the preset file name is returned for any mold.
        return s_.mold_template_fname;
    }
    std::array<double, 3> get_nc_xycc_from_image(const h5::NDArray&) override {
        s_.record("nc_xycc");
        return {2.0, 2.0, 0.9};
    }
    bool put_nc_in_image(const std::atomic<bool>*) override {
        s_.record("put_nc_in_image");
        std::lock_guard l(s_.mutex);
        return pop_or(s_.put_nc_results, true);
    }

  private:
    ScriptedOptics& s_;
};

// Keeps only the gains as state; setting a bias has no effect and leaves no event.
class Apd final : public ApdController {
  public:
    explicit Apd(ScriptedOptics& s) : s_(s) {}
    void apd_set_bias(int, double) override {}
    std::array<double, 3> get_apd_gains() override { return s_.apd_gains; }
    std::vector<std::pair<std::string, h5::Value>> run_apd_gain_scan() override {
        s_.record("apd_scan");
        return {{"bias_v", std::vector<double>{1.0, 2.0}}};
    }
    std::vector<std::vector<double>> fit_and_plot_apd_dict(
        const std::vector<std::pair<std::string, h5::Value>>&) override {
        s_.record("apd_fit");
        std::vector<std::vector<double>> rows;
        // One row per channel, numbered from 1: two channels give {1, 0.5} and {2, 0.5}, and zero
        // channels give no rows. The scan passed in is not used.
        for (int k = 1; k <= s_.apd_channels; ++k)
            rows.push_back({double(k), 0.5});
        return rows;
    }
    double relative_gain_max(int apd) override { return 10.0 * apd; }
    void apdx_gain_set(int ch, double gain) override {
        // Channels count from 1 and the three gains from 0, so channel 1 sets the first. Another
        // channel, such as 0 or 4, throws before any event is recorded.
        s_.apd_gains.at(ch - 1) = gain;
        s_.record(fmt::format("apd_gain {} {}", ch, gain));
    }

  private:
    ScriptedOptics& s_;
};

}  // namespace

// Each call makes a new controller that holds no state of its own, so several can be in use at
// once. The ScriptedOptics must outlive them, as they refer back to it; the same holds for the
// three functions below.
std::unique_ptr<IlluminationController> ScriptedOptics::illumination() {
    return std::make_unique<Illumination>(*this);
}
std::unique_ptr<OptomechController> ScriptedOptics::optomech() {
    return std::make_unique<Optomech>(*this);
}
std::unique_ptr<ImageTemplateController> ScriptedOptics::image_templates() {
    return std::make_unique<Templates>(*this);
}
std::unique_ptr<ApdController> ScriptedOptics::apd() {
    return std::make_unique<Apd>(*this);
}

}  // namespace acquire::testing
