// The optics controllers on their hardware: stage moves through the stage
// driver, lasers through the simulated Coherent laser, the two lights through
// their outputs, and the excitation spot in the hardware configuration.
#include "acquire/optics_hardware.h"

#include "acquire/optics_controllers.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/serial_sim.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_laser_coherent.h"
#include "vantorel/util/util_mclmd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace acquire {
namespace {

using Json = nlohmann::json;
using Xyz = vantorel::MclMicrodrive::Xyz;

// The simulated stage, with every move it is given and an error code to answer.
class RecordingStage final : public vantorel::MclMicrodriveMock {
  public:
    int move_xyz(const Xyz& xyz, bool verbose, double added_delay) override {
        // Recorded before the error check, so a move that is refused still shows up in `moves`.
        moves.push_back(xyz);
        // Returning here skips the base class, so a refused move leaves the simulated displacement
        // as it was.
        if (error != 0) return error;
        return MclMicrodriveMock::move_xyz(xyz, verbose, added_delay);
    }
    std::vector<Xyz> moves;
    int error = 0;
};

// Controllers wired to a simulated stage and laser, with recorders in place of the light outputs
// and report callbacks. The callbacks capture `this`, so a Rig must stay where it was built.
struct Rig {
    explicit Rig(Json config_ = Json::object()) : config(std::move(config_)) {
        OpticsHardware hw;
        hw.stage = stage;
        hw.lasers.push_back(std::make_shared<vantorel::CoherentLaser>(vantorel::LaserTuple{
            ports.open(vantorel::serial::SimulatedSerialPorts::kLaserPort, 2.0), "Coherent"}));
        // Shares the laser with the controllers, so a test can ask the driver itself whether it is
        // emitting instead of trusting the controller's state.
        laser = hw.lasers.front();
        hw.top_illumination_output = [this](double v) {
            // Throws before recording, so top_volts holds only voltages that were accepted.
            if (top_fails) throw std::runtime_error("no data-acquisition board.");
            top_volts.push_back(v);
        };
        hw.back_illumination_output = [this](bool on) { back.push_back(on); };
        hw.power_out_of_range = [this](const Json& e) { out_of_range.push_back(e); };
        hw.config = [this] { return config; };
        // Writes are only recorded and not merged into `config`, so a later read through hw.config
        // still gives the starting values.
        hw.update_config = [this](const Json& e) { written.push_back(e); };
        c = make_optics_controllers(1, nullptr, 1, std::move(hw));
    }
    OptomechController& optomech() { return *c.optomech_controller; }
    IlluminationController& light() { return *c.illumination_controller; }

    vantorel::hw_wait::Recorder no_waits;
    vantorel::serial::SimulatedSerialPorts ports{[] { return 10; }};
    std::shared_ptr<RecordingStage> stage = std::make_shared<RecordingStage>();
    std::shared_ptr<vantorel::vtLaserABC> laser;
    Json config;
    bool top_fails = false;
    std::vector<double> top_volts;
    std::vector<bool> back;
    std::vector<Json> out_of_range, written;
    // Declared last and therefore destroyed first, while the members its callbacks refer to still
    // exist.
    OpticsControllers c;
};

// A configuration with one laser calibration, the rough electrode position and the excitation
// spot. The serial number is wrong on purpose, so a test that needs the calibration also exercises
// the wavelength fallback.
Json simulated_laser_cal() {
    // Matched by wavelength: the simulated laser's serial number is another.
    return Json::parse(R"({"LASER_CALS": [{"laser_serial_number": "SIM-488-0001",
        "laser_wavelength": 488.0, "m_b_meter_vs_laser": [0.98, 0.05],
        "m_b_commanded_vs_meter": [1.02, -0.04], "time_stamp": "2023-11-20T10:00:00"}],
        "HOME_TO_ELECTRODE": [120000, -45000, 8000], "EXCITATION_XY": [512, 300]})");
}

TEST(OpticsHardware, StageMovesReachTheDriverAndThePositionIsReadBack) {
    vantorel::console::Capture quiet;
    Rig r(simulated_laser_cal());
    auto& o = r.optomech();
    EXPECT_EQ(o.move_xyz_wrapper({10, -5, 3}), (Check{true, ""}));
    EXPECT_EQ(o.get_total_displacement(), (std::array<int, 3>{10, -5, 3}));
    // The driver only knows relative moves, so the target has to arrive as a difference: 4 - 10 =
    // -6, 4 - (-5) = 9 and 4 - 3 = 1.
    EXPECT_EQ(o.move_to_xyz_wrt_global({4, 4, 4}, true), (Check{true, ""}));
    ASSERT_EQ(r.stage->moves.size(), 2u);
    EXPECT_EQ(r.stage->moves[1], (Xyz{-6, 9, 1}));  // the difference to the target
    EXPECT_EQ(o.get_total_displacement(), (std::array<int, 3>{4, 4, 4}));

    // Home zeroes the displacement; the rough move goes to HOME_TO_ELECTRODE.
    EXPECT_TRUE(o.go_mcl_home().first);
    EXPECT_EQ(o.get_total_displacement(), (std::array<int, 3>{0, 0, 0}));
    EXPECT_TRUE(o.go_nc_from_home_rough().first);
    EXPECT_EQ(o.get_total_displacement(), (std::array<int, 3>{120000, -45000, 8000}));
    // Saves the current position as the electrode centre. Homing next takes the stage away from
    // it, so the final check can pass only if the saved position is really driven to.
    o.update_electrode_center_position_global();
    o.go_mcl_home();
    EXPECT_TRUE(o.move_to_last_saved_electrode_position().first);
    EXPECT_EQ(o.get_total_displacement(), (std::array<int, 3>{120000, -45000, 8000}));

    // The picked pixel 10 px right of the spot: 10 px of steps back in x.
    const auto before = o.get_total_displacement();
    // The spot comes from the configuration's EXCITATION_XY, as nothing has updated it yet.
    EXPECT_EQ(o.excitation_xy(), (std::array<int, 2>{512, 300}));
    EXPECT_TRUE(o.move_last_pick_xy_to_excitation_xy({522, 300}).first);
    // Uses the same rounding as stage_move_for_pixels, so the comparison is exact whatever the
    // value of STEPS_PER_PIXEL.
    const int steps =
        static_cast<int>(std::lround(-10 * vantorel::util_hw_params::STEPS_PER_PIXEL));
    // The picked pixel and the spot share y = 300, so only x moves.
    EXPECT_EQ(r.stage->moves.back(), (Xyz{double(steps), 0, 0}));
    EXPECT_EQ(o.get_total_displacement()[0], before[0] + steps);
}

TEST(OpticsHardware, StageFailuresComeBackWithTheirMessages) {
    vantorel::console::Capture quiet;
    {
        Rig r;  // no HOME_TO_ELECTRODE
        EXPECT_EQ(r.optomech().go_nc_from_home_rough(),
                  (Check{false, "HOME_TO_ELECTRODE is missing from the hardware configuration."}));
        // Set after the Rig is built; the stage answers this code from the next move on. It is
        // expected to come back as a number in the general message.
        r.stage->error = -7;
        EXPECT_EQ(r.optomech().move_xyz_wrapper({1, 0, 0}),
                  (Check{false, "Stage move failed (stage error -7)."}));
    }
    // No stage at all: nothing moves, the position stays zero.
    auto c = make_optics_controllers(1, nullptr);
    // Built with a default OpticsHardware: null stage, no lasers and empty outputs.
    EXPECT_EQ(c.optomech_controller->move_xyz_wrapper({1, 2, 3}),
              (Check{false, "No stage connected."}));
    EXPECT_EQ(c.optomech_controller->go_mcl_home(), (Check{false, "No stage connected."}));
    EXPECT_EQ(c.optomech_controller->get_total_displacement(), (std::array<int, 3>{0, 0, 0}));
    EXPECT_FALSE(c.illumination_controller->excitation_illumination_turn_on_set_commanded(0).first);
    EXPECT_EQ(c.illumination_controller->top_illumination_turn_on_set(),
              (Check{false, "Top illumination: no output on this instrument."}));
    // Unlike the turn-on calls, laser_off has no result to return, so a missing laser surfaces as
    // an exception.
    EXPECT_THROW(c.illumination_controller->laser_off(0), std::runtime_error);
}

TEST(OpticsHardware, LaserOnAndOffReachTheLaserDriver) {
    vantorel::console::Capture quiet;
    Rig r(simulated_laser_cal());
    auto& light = r.light();
    // One comparison covers both presence and value: an empty optional is not equal to 488.0.
    EXPECT_EQ(light.laser_wavelength(0), 488.0);  // read from the laser
    EXPECT_EQ(r.laser->is_emitting(), false);
    // Goes through the delivered-power path, so it succeeds only because the Rig's configuration
    // carries a calibration.
    EXPECT_EQ(light.excitation_illumination_turn_on_set_delivered_to_entry_value(0),
              (Check{true, ""}));
    EXPECT_EQ(r.laser->is_emitting(), true);
    EXPECT_EQ(light.excitation_illumination_state(0), "ON");
    // The calibration was applied: 10 mW delivered is 10.16 mW commanded.
    EXPECT_NEAR(r.laser->get_command_power_from_requested_delivered_power(10.0), 10.16, 1e-9);
    // Both the driver and the controller's state are checked after each switch, since either could
    // change without the other.
    EXPECT_EQ(light.excitation_illumination_turn_off_update_ui(0), (Check{true, ""}));
    EXPECT_EQ(r.laser->is_emitting(), false);
    EXPECT_EQ(light.excitation_illumination_state(0), "OFF");

    // Default imaging turns a laser off; the laser on the constriction turns
    // it on and the top light off.
    light.configure_for_laser_on_nc();
    // The laser was off just before, so this shows that the configure call itself switched it on.
    EXPECT_EQ(r.laser->is_emitting(), true);
    // Off is sent to the top light as 0.0 volts; the output has no separate switch.
    EXPECT_EQ(r.top_volts.back(), 0.0);
    light.configure_for_default_imaging(true);
    EXPECT_EQ(r.laser->is_emitting(), false);
    EXPECT_EQ(light.top_illumination_state(), "ON");
}

// A refused power must reach the range callback once, leave the laser dark and return an empty
// message.
TEST(OpticsHardware, APowerOutsideTheLaserRangeIsReportedAndLeavesItOff) {
    vantorel::console::Capture quiet;
    struct Case {
        const char* name;
        Json config;
        double entry_mw;
        double max_power;  // of the range shown
    };
    // The first limit is the top commanded power taken through the meter-vs-laser line: 199.0 *
    // 0.98 + 0.05 = 195.07 mW, well below the 500 mW asked for. In the second case the limit is 0,
    // so even 10 mW is refused.
    const Case cases[] = {
        {"above the deliverable range", simulated_laser_cal(), 500.0, 199.0 * 0.98 + 0.05},
        // Without a calibration nothing is deliverable.
        {"no calibration", Json::object(), 10.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Rig for each case keeps the count of reports at one and the laser initially off.
        Rig r(c.config);
        r.light().set_laser_power_entries({c.entry_mw});
        // Already in a box of the window: no message of its own.
        EXPECT_EQ(r.light().excitation_illumination_turn_on_set_delivered_to_entry_value(0),
                  (Check{false, ""}));
        // ASSERT rather than EXPECT, because the lines below index element 0 and must not run on
        // an empty vector.
        ASSERT_EQ(r.out_of_range.size(), 1u);
        EXPECT_EQ(r.out_of_range[0].at("power"), c.entry_mw);
        EXPECT_EQ(r.out_of_range[0].at("power_type"), "delivered");
        EXPECT_NEAR(r.out_of_range[0].at("max_power").get<double>(), c.max_power, 1e-9);
        EXPECT_EQ(r.out_of_range[0].at("wavelength"), 488.0);
        EXPECT_EQ(r.laser->is_emitting(), false);
        EXPECT_EQ(r.light().excitation_illumination_state(0), "OFF");
    }
    // A laser index without a driver.
    Rig r(simulated_laser_cal());
    // The Rig has a single laser at index 0, so index 1 fails on the bounds check before any power
    // is looked at.
    EXPECT_EQ(r.light().excitation_illumination_turn_on_set_commanded(1),
              (Check{false, "Laser 1 is not connected."}));
}

TEST(OpticsHardware, LightsGoToTheirOutputsAndAFailedOutputKeepsTheState) {
    vantorel::console::Capture quiet;
    Rig r;
    auto& light = r.light();
    light.set_top_illumination_voltage_entry_float(1.5);
    // Takes its voltage from the entry set above, which is why 1.5 comes first in the recorded
    // list.
    EXPECT_TRUE(light.top_illumination_turn_on_set().first);
    EXPECT_TRUE(light.top_illumination_turn_on_set_with_value(2.45).first);
    // Turning on with an explicit value also overwrites the entry, so the earlier 1.5 is gone.
    EXPECT_EQ(light.top_illumination_voltage_entry_float(), 2.45);
    EXPECT_TRUE(light.top_illumination_turn_off().first);
    EXPECT_EQ(r.top_volts, (std::vector<double>{1.5, 2.45, 0.0}));
    EXPECT_EQ(light.top_illumination_state(), "OFF");

    r.top_fails = true;
    // The light was off beforehand, and a failed switch-on must not flip the state to ON.
    EXPECT_EQ(light.top_illumination_turn_on_set(),
              (Check{false, "Top illumination failed: no data-acquisition board."}));
    EXPECT_EQ(light.top_illumination_state(), "OFF");
    // The safety paths' stop throws, so that their step reports it.
    EXPECT_THROW(light.top_illumination_off(), std::runtime_error);

    // The back light has its own callback, so it still works while top_fails is set.
    EXPECT_TRUE(light.back_illumination_on().first);
    light.back_illumination_off();
    EXPECT_EQ(r.back, (std::vector<bool>{true, false}));
}

TEST(OpticsHardware, TheExcitationSpotIsReadFromAndWrittenToTheConfiguration) {
    vantorel::console::Capture quiet;
    Rig r(simulated_laser_cal());
    EXPECT_EQ(r.optomech().excitation_xy(), (std::array<int, 2>{512, 300}));
    // Changes only the spot held by the controllers; the call after it sends the spot to the
    // configuration. The single recorded write checks that the pair does not write twice.
    r.optomech().update_excitation_xy({640, 480});
    r.optomech().hw_config_file_update_excitation_XY();
    ASSERT_EQ(r.written.size(), 1u);
    // Compares the whole object, so the write must carry this one key and none of the other
    // configuration entries.
    EXPECT_EQ(r.written[0], Json::parse(R"({"EXCITATION_XY": [640, 480]})"));
}

}  // namespace
}  // namespace acquire
