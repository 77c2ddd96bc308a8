// Tower, hinge and valve sequences on the recording controllers.
#include "vantorel/util/util_hinge_interface.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_manifold_valves.h"
#include "vantorel/util/util_new_tower.h"
#include "vantorel/util/util_old_tower.h"
#include "vantorel/util/util_pinch_valves.h"

#include "tests/support/recording_controllers.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantorel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Waits, DIO and ADC write into one log, so a test can check the order of events across all three.
// The log has to be declared first, since the others are constructed with it.
struct Mechanics : ::testing::Test {
    testing::HwEventLog log;
    testing::HwWaitLog waits{log};
    testing::RecordingDio dio{log};
    testing::RecordingAdc adc{log};
};

// Only valves 3 and 6 of version 0 differ in type. A version without a table gives nullopt, not a
// default.
TEST(PinchValveTypes, ByHardwareVersion) {
    using Types = std::map<std::string, std::string>;
    EXPECT_EQ(
        util_hw_params::get_pValve_types(0),
        (Types{{"1", "NC"}, {"2", "NC"}, {"3", "NO"}, {"4", "NC"}, {"5", "NC"}, {"6", "NO"}}));
    const Types all_nc{{"1", "NC"}, {"2", "NC"}, {"3", "NC"},
                       {"4", "NC"}, {"5", "NC"}, {"6", "NC"}};
    EXPECT_EQ(util_hw_params::get_pValve_types(1), all_nc);
    EXPECT_EQ(util_hw_params::get_pValve_types(10), all_nc);
    EXPECT_EQ(util_hw_params::get_pValve_types(-1), std::nullopt);
}

// Valve n sits on bit n + 7, so valve 1 is bit 8 and valve 6 is bit 13. The type decides the
// level: closing writes 0 for NC and 1 for NO, and opening writes the opposite.
TEST_F(Mechanics, PinchValveLevelsPerVersion) {
    namespace pv = util_pinch_valves;
    pv::close_all_pinch(dio, 0);
    EXPECT_THAT(log.events(), ElementsAre("bit 8 = 0", "bit 9 = 0", "bit 10 = 1", "bit 11 = 0",
                                          "bit 12 = 0", "bit 13 = 1"));
    log.clear();
    pv::close_all_pinch(dio, 1);
    EXPECT_THAT(log.events(), ElementsAre("bit 8 = 0", "bit 9 = 0", "bit 10 = 0", "bit 11 = 0",
                                          "bit 12 = 0", "bit 13 = 0"));
    log.clear();
    // Valves 3 and 6 are the outputs. The same call writes 0 for version 0, where they are NO, and
    // 1 for version 3, where they are NC.
    pv::open_all_output_pinch(dio, 0);
    pv::open_all_output_pinch(dio, 3);
    pv::close_all_input_pinch(dio, 0);
    pv::open_another_pinch(dio, 4, 2);
    EXPECT_THAT(log.events(),
                ElementsAre("bit 10 = 0", "bit 13 = 0", "bit 10 = 1", "bit 13 = 1", "bit 8 = 0",
                            "bit 9 = 0", "bit 11 = 0", "bit 12 = 0", "bit 11 = 1"));
    // A valve without a type writes nothing.
    log.clear();
    // Both an unknown valve and an unknown version throw, and the empty log shows that the type is
    // looked up before any bit is written.
    EXPECT_THROW(pv::open_another_pinch(dio, 7, 1), std::out_of_range);
    EXPECT_THROW(pv::close_another_pinch(dio, 0, 1), std::out_of_range);
    EXPECT_THROW(pv::close_another_pinch(dio, 1, -1), std::out_of_range);
    EXPECT_TRUE(log.events().empty());
}

// Manifold valve n sits on bit n - 1, so valve 7 is bit 6 and bit 7 of the port belongs to no
// valve.
TEST_F(Mechanics, ManifoldValvesAndClosingAllKeepsBit7) {
    namespace mv = util_manifold_valves;
    mv::open_manifold_valve(dio, 1);
    mv::open_manifold_valve(dio, 7, 10);
    mv::close_manifold_valve(dio, 1);
    EXPECT_THAT(log.events(), ElementsAre("bit 0 = 1", "bit 6 = 1", "bit 0 = 0"));

    // With bits 0 to 6 set, port A reads 255 or 127 depending on bit 7; keeping only bit 7 gives
    // 128 or 0. That is why the port is read before the single write.
    for (const auto& [bit7, port] : {std::pair{1, 128}, std::pair{0, 0}}) {
        for (int b = 0; b < 7; ++b)
            dio.set_level(b, 1);
        dio.set_level(7, bit7);
        dio.set_level(8, 1);  // port B is not touched
        log.clear();
        mv::close_all_manifold_valves(dio, 3);
        EXPECT_THAT(log.events(), ElementsAre("read port A", fmt::format("port A = {}", port)));
        EXPECT_EQ(dio.level(7), bit7);
        EXPECT_EQ(dio.level(8), 1);
    }
}

TEST_F(Mechanics, NewTowerStatusLevelsAndMoves) {
    namespace nt = util_new_tower;
    // Fuse and cartridge inputs count as true at 1, the limit and motion-enable inputs at 0. The
    // numbers are ADC input bits, not the DIO bits written further down.
    const struct {
        int bit, level;
        bool (*status)(AdcControllerInterface&);
        bool expected;
    } statuses[] = {
        {0, 1, nt::fuse_status, true},          {0, 0, nt::fuse_status, false},
        {3, 1, nt::cartridge_in_status, true},  {1, 0, nt::stage_up_status, true},
        {1, 1, nt::stage_up_status, false},     {2, 0, nt::stage_down_status, true},
        {7, 0, nt::motor_enabled_status, true}, {7, 1, nt::motor_enabled_status, false},
    };
    for (const auto& s : statuses) {
        adc.inputs = {{s.bit, s.level}};
        EXPECT_EQ(s.status(adc), s.expected) << s.bit << " " << s.level;
    }
    // Drops the events left by the status reads, so the list below holds writes only.
    log.clear();
    nt::move_stage_up_to_hardstop(dio);
    nt::move_stage_down_to_hardstop(dio);
    nt::un_brake(dio);
    nt::brake(dio);
    nt::disable_stage_motion(dio);
    nt::turn_off_stage_enabled_LED(dio);
    // In both moves the direction, bit 14, is set before the pulse on bit 15. Bit 23 changes only
    // through the separate brake calls; the moves do not touch it.
    EXPECT_THAT(log.events(),
                ElementsAre("bit 7 = 0", "bit 22 = 1", "bit 14 = 1", "bit 15 = 1", "bit 15 = 0",
                            "bit 7 = 0", "bit 22 = 1", "bit 14 = 0", "bit 15 = 1", "bit 15 = 0",
                            "bit 23 = 1", "bit 23 = 0", "bit 7 = 1", "bit 22 = 0"));
}

TEST_F(Mechanics, OldTowerReadsTheLimitOnlyWithTheMotorPowered) {
    namespace ot = util_old_tower;
    // Input 1 at level 1 means up on this tower, the reverse of the new tower's limit input.
    adc.inputs = {{1, 1}, {0, 1}};
    EXPECT_TRUE(ot::fuse_status(adc));
    log.clear();
    // Motor off: powered for the reading, 4 ms, then off again.
    EXPECT_TRUE(ot::stage_up_status(dio, adc));
    EXPECT_THAT(log.events(),
                ElementsAre("read bit 21", "bit 21 = 1", "wait 0.004", "input 1", "bit 21 = 0"));
    // The status call has put the motor power back to off, as it found it.
    EXPECT_FALSE(ot::motor_enabled_status(dio));
    // Motor on: read at once, the motor stays on.
    ot::enable_motor_power_bit(dio);
    adc.inputs = {{1, 0}};
    log.clear();
    EXPECT_FALSE(ot::stage_up_status(dio, adc));
    // No wait and no write to bit 21: with power already on the reading is taken directly.
    EXPECT_THAT(log.events(), ElementsAre("read bit 21", "input 1"));
    EXPECT_EQ(dio.level(21), 1);
    ot::disable_motor_power_bit(dio);
    EXPECT_EQ(dio.level(21), 0);
}

// The two sequences differ only in the level of bit 7, 1 to unlock and 0 to lock. Bits 15 and 14
// go on first, get 0.1 s before bit 7 changes and 0.3 s after it, then go off in reverse order.
TEST_F(Mechanics, HingeLockAndUnlockSequences) {
    namespace hi = util_hinge_interface;
    console::Capture cap;
    hi::servo_hinge_unlock(dio);
    hi::servo_hinge_lock(dio);
    EXPECT_THAT(log.events(), ElementsAre("bit 15 = 1", "bit 14 = 1", "wait 0.1", "bit 7 = 1",
                                          "wait 0.3", "bit 14 = 0", "bit 15 = 0",  //
                                          "bit 15 = 1", "bit 14 = 1", "wait 0.1", "bit 7 = 0",
                                          "wait 0.3", "bit 14 = 0", "bit 15 = 0"));
    EXPECT_THAT(cap.lines(), ElementsAre("Interface unlocked. ", "Interface locked. "));
    log.clear();
    hi::fluor_green_LED_on(dio);
    hi::fluor_red_LED_on(dio);
    hi::fluor_green_LED_off(dio);
    hi::fluor_red_LED_off(dio);
    EXPECT_THAT(log.events(), ElementsAre("bit 16 = 1", "bit 17 = 1", "bit 16 = 0", "bit 17 = 0"));
    // The hinge counts as closed at level 0 and the fuse as present at level 1, so the two inputs
    // are read with opposite sense.
    adc.inputs = {{1, 0}, {0, 1}};
    EXPECT_TRUE(hi::hinge_closed_status(adc));
    EXPECT_TRUE(hi::fuse_status(adc));
    adc.inputs = {{1, 1}};
    EXPECT_FALSE(hi::hinge_closed_status(adc));
}

}  // namespace
}  // namespace vantorel
