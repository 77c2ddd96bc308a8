// The power arithmetic, the in-spec rule, the range check and the laser
// without a port; the wire exchanges are in the makers' tests.
#include "vantorel/util/util_laser_abc.h"

#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/serial_sim.h"
#include "vantorel/util/util_laser_coherent.h"
#include "vantorel/util/util_laser_oxxius.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

// The simulated instrument's laser: 488 nm, 1.0 to 199.0 mW, 10 mW emitting.
std::unique_ptr<CoherentLaser> simulated_coherent() {
    // The port list is local and ends on return, while the laser keeps its own PortPtr, so the
    // port stays usable for the whole test.
    serial::SimulatedSerialPorts ports([] { return 10; });
    // The constructor reads the canned limits: 0.2000 W becomes 200 mW less a 1 mW margin, so
    // 199.0, and 0.0010 W becomes 1.0.
    return std::make_unique<CoherentLaser>(
        LaserTuple{ports.open(serial::SimulatedSerialPorts::kLaserPort, 2.0), "Coherent"});
}

// The recorder and the capture are declared before the laser because members are built in that
// order: its constructor already sends commands and pauses, and both must be in place by then.
struct LaserArithmetic : ::testing::Test {
    hw_wait::Recorder waits;
    console::Capture out;
    std::unique_ptr<CoherentLaser> laser = simulated_coherent();
};

TEST_F(LaserArithmetic, DeliveredAndCommandedPowersFromTheCalibration) {
    // Before a calibration every delivered power is 0.0.
    EXPECT_EQ(laser->get_delivered_power_from_laser_measured_power(10.0), 0.0);
    EXPECT_EQ(laser->get_command_power_from_requested_delivered_power(10.0), 0.0);

    // At 10.0 mW the first line gives 1.1 x 10 + 0.2 = 11.2 delivered, and the second gives 0.9 x
    // 10 + 0.1 = 9.1 to command. The two lines are independent fits here, not inverses of each
    // other.
    laser->update_laser_calibration("2024-03-01 10:00:00", {1.1, 0.2}, {0.9, 0.1});
    EXPECT_EQ(laser->power_cal_date(), "2024-03-01 10:00:00");
    EXPECT_EQ(laser->get_mb_meter_vs_laser(), (LaserLine{1.1, 0.2}));
    EXPECT_EQ(laser->get_mb_commanded_vs_meter(), (LaserLine{0.9, 0.1}));
    struct Case {
        double in, delivered, commanded;
    };
    // Zero and negative inputs must give 0.0 and not the offset of the line; without that rule 0.0
    // mW would turn into 0.2 delivered and 0.1 commanded.
    for (const Case& c : {Case{10.0, 11.2, 9.1}, Case{0.0, 0.0, 0.0}, Case{-3.0, 0.0, 0.0}}) {
        SCOPED_TRACE(c.in);
        EXPECT_NEAR(laser->get_delivered_power_from_laser_measured_power(c.in), c.delivered, 1e-12);
        EXPECT_NEAR(laser->get_command_power_from_requested_delivered_power(c.in), c.commanded,
                    1e-12);
    }
    // A half calibration counts as none.
    laser->update_laser_calibration(nullptr, {1.1, std::nullopt}, {std::nullopt, 0.1});
    // The first line has a slope but no offset and the second an offset but no slope, so each
    // formula meets a different missing half.
    EXPECT_EQ(laser->get_delivered_power_from_laser_measured_power(10.0), 0.0);
    EXPECT_EQ(laser->get_command_power_from_requested_delivered_power(10.0), 0.0);
}

TEST_F(LaserArithmetic, MeasuredPowerFromTheLaserOrAnOverride) {
    laser->update_laser_calibration("t", {1.1, 0.2}, {0.9, 0.1});
    // Storing a calibration does not compute a delivered power, so the value may be missing or 0.0
    // until a measurement is stored.
    EXPECT_FALSE(laser->calculated_delivered_power().has_value() &&
                 *laser->calculated_delivered_power() != 0.0);
    // With no override the power is read from the laser: the canned 0.010 W is 10.0 mW, which the
    // calibration turns into 11.2.
    laser->update_laser_measured_power();
    EXPECT_EQ(laser->laser_measured_power(), 10.0);
    EXPECT_NEAR(*laser->calculated_delivered_power(), 11.2, 1e-12);
    // The stored measured power is the default of the delivered-power formula.
    EXPECT_NEAR(laser->get_delivered_power_from_laser_measured_power(), 11.2, 1e-12);
    // An override replaces the laser's reading: 1.1 x 20 + 0.2 = 22.2.
    laser->update_laser_measured_power(20.0);
    EXPECT_NEAR(*laser->calculated_delivered_power(), 22.2, 1e-12);
}

TEST_F(LaserArithmetic, RangeCheckAndTheStoredDeliverableRange) {
    laser->update_laser_calibration("t", {1.1, 0.2}, {0.9, 0.1});
    // Commandable 1.0 to 199.0 mW: deliverable 1.3 to 219.1 mW, stored with the
    // 1 mW margin at the top.
    EXPECT_NEAR(*laser->min_deliverable_power(), 1.3, 1e-12);
    // 1.1 x 199 + 0.2 = 219.1, and the stored top is 1 mW lower.
    EXPECT_NEAR(*laser->max_deliverable_power(), 218.1, 1e-9);

    // 219.0 lies above the stored top of 218.1 but below 219.1, which shows that the check works
    // from the commanded limits through the line and not from the stored range.
    EXPECT_FALSE(laser->check_power_in_range(219.0, "delivered").has_value());  // inside the margin
    EXPECT_FALSE(laser->check_power_in_range(199.0, "commanded").has_value());
    EXPECT_FALSE(laser->check_power_in_range(1.0, "commanded").has_value());
    for (const char* type : {"commanded", "delivered", "anything"})
        EXPECT_FALSE(laser->check_power_in_range(0.0, type).has_value()) << type;

    // The record carries the request on both scales: 250 commanded corresponds to 1.1 x 250 + 0.2
    // = 275.2 delivered, and the limits are converted with the same line.
    const auto c = laser->check_power_in_range(250.0, "commanded");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->wavelength, 488.0);
    EXPECT_EQ(c->power_type, "commanded");
    EXPECT_EQ(c->min_power, 1.0);
    EXPECT_EQ(c->max_power, 199.0);
    EXPECT_NEAR(c->equivalent_power, 275.2, 1e-9);
    EXPECT_EQ(c->equivalent_power_type, "delivered");
    EXPECT_NEAR(*c->min_equivalent_power, 1.3, 1e-12);
    EXPECT_NEAR(*c->max_equivalent_power, 219.1, 1e-9);

    // Here the conversion runs the other way: 0.5 delivered needs 0.9 x 0.5 + 0.1 = 0.55
    // commanded.
    const auto d = laser->check_power_in_range(0.5, "delivered");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->power_type, "delivered");
    EXPECT_NEAR(*d->min_power, 1.3, 1e-12);
    EXPECT_NEAR(d->equivalent_power, 0.55, 1e-12);
    EXPECT_EQ(d->equivalent_power_type, "commanded");
    // The equivalent limit is the commanded limit itself. Converting 219.1 back through the second
    // line would give 197.29 instead.
    EXPECT_EQ(d->max_equivalent_power, 199.0);
    const auto j = d->to_json();
    // One key for each field of the record; the ordered JSON type keeps insertion order, so the
    // first key can be checked.
    EXPECT_EQ(j.size(), 9u);
    EXPECT_EQ(j.begin().key(), "wavelength");
}

TEST_F(LaserArithmetic, InSpecRule) {
    struct Case {
        double target, actual;
        bool in_spec;
    };
    // The boundary cases fix which comparisons are strict: for target 10, an actual 20.0 differs
    // by exactly the target and passes, while 20.01 does not. At the low end 0.01 passes, since it
    // differs by 9.99 and reaches the 0.01 floor.
    for (const Case& c : {
             Case{0.0, 0.0, true},
             Case{0.0, 0.009, true},
             Case{0.0, -0.009, true},
             Case{0.0, 0.01, false},
             Case{10.0, 10.0, true},
             Case{10.0, 19.99, true},
             Case{10.0, 20.0, true},
             Case{10.0, 20.01, false},
             Case{10.0, 0.01, true},
             Case{10.0, 0.0, false},  // a dark laser
             Case{10.0, 0.005, false},
             Case{1.0, 1.0, false},  // at the minimum commanded power
             Case{1.5, 1.5, true},
         }) {
        EXPECT_EQ(laser->check_power_within_spec(c.target, c.actual), c.in_spec)
            << c.target << " " << c.actual;
    }
}

TEST(LaserWithoutPort, TalksToNothing) {
    hw_wait::Recorder waits;
    console::Capture out;
    CoherentLaser coherent(LaserTuple{nullptr, "Coherent"});
    OxxiusLaser oxxius(LaserTuple{nullptr, "Oxxius"});
    // Both makers go through the same base pointer, so the rules for a missing port are held to be
    // the same for each driver.
    for (vtLaserABC* laser : std::initializer_list<vtLaserABC*>{&coherent, &oxxius}) {
        SCOPED_TRACE(laser->manufacturer());
        EXPECT_FALSE(laser->has_port());
        EXPECT_EQ(laser->delay_time_after_set_power(), 1.5);
        EXPECT_FALSE(laser->serial_number().has_value());
        EXPECT_FALSE(laser->wavelength().has_value());
        EXPECT_EQ(laser->get_emitting_power(), 0.0);
        EXPECT_EQ(laser->get_power_setpoint(), 0.0);
        EXPECT_FALSE(laser->set_power_setpoint(5.0).has_value());
        EXPECT_FALSE(laser->is_emitting().has_value());
        EXPECT_FALSE(laser->is_locked_out().has_value());
        EXPECT_FALSE(laser->get_laser_hours().has_value());
        EXPECT_FALSE(laser->ask_laser("P").has_value());
        EXPECT_FALSE(laser->tell_laser("L 1").has_value());
        EXPECT_FALSE(laser->check_emitting_power().has_value());
        laser->turn_on_emission();
        laser->turn_off_emission();
        laser->reset_laser();
        laser->test_eq_time();
        laser->test_power_delta();
        // Without limits a request other than 0.0 is out of range.
        EXPECT_FALSE(laser->check_power_in_range(0.0, "commanded").has_value());
        EXPECT_TRUE(laser->check_power_in_range(5.0, "commanded").has_value());
    }
    // Nothing above may have paused or printed, the two sweeps included. This must be checked
    // before the settle wait below, which does not depend on a port and adds its 1.5 s.
    EXPECT_TRUE(waits.waits().empty());
    EXPECT_TRUE(out.lines().empty());
    coherent.equilibrate_after_set_power();
    EXPECT_EQ(waits.waits(), std::vector<double>{1.5});
}

TEST(LaserDetail, BytesAsPythonShowsThem) {
    EXPECT_EQ(laser_detail::bytes_repr("SOUR:AM:STAT ON\r"), "b'SOUR:AM:STAT ON\\r'");
    // A text holding a single quote but no double quote is wrapped in double quotes, as Python
    // does; the line feed, the control byte and the backslash come out as escapes.
    EXPECT_EQ(laser_detail::bytes_repr("a'b\n\x01\\"), "b\"a'b\\n\\x01\\\\\"");
    EXPECT_EQ(laser_detail::without_line_end("ON\r\n"), "ON");
}

}  // namespace
}  // namespace vantorel
