/*
 * Exercises the microstage driver, its mock and the library loader without hardware. The fixture
 * hands an in-memory stage to the driver but keeps a plain pointer to it, so a test can set
 * positions, stalls and error codes first and read the recorded moves afterwards. Driver calls go
 * through the library interface to the fake, while waits and console lines land in two recorders.
 * The fake has to be set up before the first use of the driver, because construction already opens
 * and checks the device. Much of the checking concerns three quantities that can differ: the
 * device position, the requested total displacement and the origin set by homing.
 */
#include "vantorel/util/util_mclmd.h"

#include "tests/support/test_support.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using Xyz = MclMicrodrive::Xyz;

// A three-axis stage behind the library interface. Each axis moves between
// its limits (a move past one stops there); home is the reverse limit of x
// and y and the forward limit of z, reported through bits 1, 4 and 32 of the
// status word. An axis can be stalled (it ignores moves), any call can be
// given an error code, and a move reads "moving" for a few status polls.
class FakeStage final : public MclStageLibrary {
  public:
    // Arguments of one MCL_MDMoveThreeAxesM call in call order: axis number, velocity and
    // microsteps for each of three axes. They are the values asked for, not the distance the fake
    // went after clamping or a stall.
    struct Move {
        int a1;
        double v1;
        int m1;
        int a2;
        double v2;
        int m2;
        int a3;
        double v3;
        int m3;
    };

    // Read each time a handle is requested, so a change only matters before the next open; 0 plays
    // the part of no device.
    int handle_to_give = 7;
    // Every axis starts exactly on its home limit, so a homing test has to displace at least one
    // axis before it can see any move.
    std::array<int, 3> pos{-2000000, -2000000, 2000000};  // at home
    std::array<int, 3> lo{-2000000, -2000000, -2000000};
    std::array<int, 3> hi{2000000, 2000000, 2000000};
    std::array<bool, 3> stalled{false, false, false};
    int polls_per_move = 3;
    // The keys looked up are "status", "move_status", "move" and "position"; an entry under
    // another name has no effect.
    std::map<std::string, int> errors;  // call name -> error code it returns
    bool release_throws = false;

    std::vector<Move> moves;
    int information_calls = 0;
    int status_polls = 0;
    int waits = 0;
    std::vector<int> released;

    // Works in the direction away from the limit, so steps is positive for every axis: 700000 puts
    // z at 2000000 - 700000 = 1300000, and 100 puts x at -1999900.
    void put_home_away(int axis, int steps) {  // axis 0..2, steps away from home
        pos[axis] = axis == 2 ? hi[axis] - steps : lo[axis] + steps;
    }
    // Exact equality is enough because a move past a limit is clamped onto that very number.
    bool at_home(int axis) const {
        return axis == 2 ? pos[axis] == hi[axis] : pos[axis] == lo[axis];
    }

    int MCL_InitHandle() override { return handle_to_give; }
    int MCL_InitHandleOrGetExisting() override { return handle_to_give; }
    int MCL_GrabHandle(std::uint16_t) override { return handle_to_give; }
    int MCL_GrabHandleOrGetExisting(std::uint16_t) override { return handle_to_give; }
    int MCL_GrabAllHandles() override { return 1; }
    int MCL_NumberOfCurrentHandles() override { return 1; }
    int MCL_GetHandleBySerial(std::uint16_t) override { return handle_to_give; }
    // The throw comes before the push, so a failed release leaves the released list as it was.
    void MCL_ReleaseHandle(int handle) override {
        if (release_throws) throw std::runtime_error("device gone");
        released.push_back(handle);
    }
    void MCL_ReleaseAllHandles() override {}
    // A clear bit means home. With only y away the word is 0x0204, and with all three home it is
    // 0x0200. The word is filled in even when an error code is returned.
    int MCL_MDStatus(std::uint16_t* status, int) override {
        *status = static_cast<std::uint16_t>((at_home(0) ? 0 : 1) | (at_home(1) ? 0 : 4) |
                                             (at_home(2) ? 0 : 32) | 0x0200);
        return error_of("status");
    }
    int MCL_MDStop(std::uint16_t* status, int) override {
        *status = 0;
        return 0;
    }
    // The counter is read before it is lowered, so with polls_per_move = 3 the answers after a
    // move are 1, 1, 1, 0: four polls to see it stop.
    int MCL_MicroDriveMoveStatus(int* is_moving, int) override {
        ++status_polls;
        *is_moving = moving_left_ > 0 ? 1 : 0;
        if (moving_left_ > 0) --moving_left_;
        return error_of("move_status");
    }
    // Ends the pending move at once, so a status poll after a wait reads "stopped".
    int MCL_MicroDriveWait(int) override {
        ++waits;
        moving_left_ = 0;
        return 0;
    }
    int MCL_MDMoveThreeAxesM(int a1, double v1, int m1, int a2, double v2, int m2, int a3,
                             double v3, int m3, int) override {
        // Recorded before the error check, so a refused move still counts in the list although the
        // position stays put.
        moves.push_back({a1, v1, m1, a2, v2, m2, a3, v3, m3});
        const int err = error_of("move");
        if (err != 0) return err;
        const std::array<int, 3> steps{m1, m2, m3};
        // Clamping makes an oversized step land on the limit: z at 1800000 plus 500000 stops at
        // 2000000, not 2300000.
        for (int i = 0; i < 3; ++i)
            if (!stalled[i]) pos[i] = std::clamp(pos[i] + steps[i], lo[i], hi[i]);
        // Set even when an axis is stalled, so a stall looks like a normal move to the status poll
        // and shows only in the position and the home bits.
        moving_left_ = polls_per_move;
        return 0;
    }
    // This and the other move calls below report success but neither record nor change the
    // position, so a driver that used them would fail the checks on the move list.
    int MCL_MDMoveThreeAxesR(int, double, double, int, int, double, double, int, int, double,
                             double, int, int) override {
        return 0;
    }
    int MCL_MDMoveThreeAxes(int, double, double, int, double, double, int, double, double,
                            int) override {
        return 0;
    }
    int MCL_MDMoveM(int, double, int, int) override { return 0; }
    int MCL_MDMoveR(int, double, double, int, int) override { return 0; }
    int MCL_MDMove(int, double, double, int) override { return 0; }
    int MCL_MDSingleStep(int, int, int) override { return 0; }
    int MCL_MDResetEncoders(std::uint16_t* status, int) override {
        *status = 0;
        return 0;
    }
    int MCL_MDResetEncoder(int, std::uint16_t* status, int) override {
        *status = 0;
        return 0;
    }
    int MCL_MDReadEncoders(double*, double*, double*, double*, int) override { return 0; }
    // The library counts axes from 1 and the array from 0. An axis outside 1..3 makes at() throw
    // std::out_of_range rather than read a wrong element.
    int MCL_MDCurrentPositionM(int axis, int* microsteps, int) override {
        *microsteps = pos.at(axis - 1);
        return error_of("position");
    }
    // The velocity limits all differ, which lets the homing test tell that the three-axis maximum,
    // 1.5, was the one used.
    int MCL_MDInformation(double* encoder_resolution, double* step_size, double* max_velocity,
                          double* max_velocity_two_axis, double* max_velocity_three_axis,
                          double* min_velocity, int) override {
        ++information_calls;
        *encoder_resolution = 0.05;
        *step_size = 0.095;
        *max_velocity = 4.0;
        *max_velocity_two_axis = 3.0;
        *max_velocity_three_axis = 1.5;
        *min_velocity = 0.01;
        return 0;
    }
    int MCL_GetFirmwareVersion(std::int16_t*, std::int16_t*, int) override { return 0; }
    void MCL_PrintDeviceInfo(int) override {}
    int MCL_GetSerialNumber(int) override { return 1234; }
    void MCL_DLLVersion(std::int16_t*, std::int16_t*) override {}
    int MCL_GetProductID(std::uint16_t*, int) override { return 0; }
    int MCL_GetAxisInfo(std::uint8_t*, int) override { return 0; }
    int MCL_GetFullStepSize(double*, int) override { return 0; }

  private:
    // A call without an entry succeeds with 0; find also keeps the lookup from adding entries to
    // the map.
    int error_of(const std::string& call) const {
        const auto it = errors.find(call);
        return it == errors.end() ? 0 : it->second;
    }
    // Status polls that will still report "moving": set by an accepted move, lowered by each poll,
    // cleared by a wait.
    int moving_left_ = 0;
};

// Ownership of the fake passes from library to driver on the first stage() call, after which
// library is null. The pointer fake stays usable because the driver keeps the object alive until
// the fixture is destroyed.
struct StageFixture : ::testing::Test {
    StageFixture() {
        auto owned = std::make_unique<FakeStage>();
        fake = owned.get();
        library = std::move(owned);
    }
    // Builds the driver on the fake (after the test has set the fake up).
    MclMicrodrive& stage() {
        if (!driver) driver = std::make_unique<MclMicrodrive>(std::move(library));
        return *driver;
    }

    FakeStage* fake = nullptr;
    std::unique_ptr<MclStageLibrary> library;
    std::unique_ptr<MclMicrodrive> driver;
    hw_wait::Recorder waits;
    console::Capture out;
};

// The single information call is the connection check made during construction, and it prints
// nothing. The same check does report once verbose output is on.
TEST_F(StageFixture, ConstructionOpensTheFirstDeviceAndChecksItQuietly) {
    EXPECT_EQ(stage().handle(), 7);
    EXPECT_TRUE(stage().has_dll());
    EXPECT_EQ(fake->information_calls, 1);
    EXPECT_EQ(stage().origin(), (Xyz{0, 0, 0}));
    EXPECT_EQ(stage().get_total_displacement(), (Xyz{0, 0, 0}));
    // The default speed is the driver's own; none of the maxima the fake reports equals 0.8.
    EXPECT_DOUBLE_EQ(stage().max_v(), 0.8);
    EXPECT_FALSE(stage().nc_pos().has_value());
    EXPECT_TRUE(out.lines().empty());

    stage().turn_on_verbose_reporting();
    EXPECT_TRUE(stage().check_handle());
    EXPECT_TRUE(out.contains("\tStage connected."));
}

// Handle 0 ends the check before the device is asked for its information, hence no information
// call even though check_handle still returns false.
TEST_F(StageFixture, NoDeviceGivesHandleZeroAndAFailedCheck) {
    fake->handle_to_give = 0;
    EXPECT_EQ(stage().handle(), 0);
    EXPECT_EQ(fake->information_calls, 0);
    EXPECT_TRUE(out.lines().empty());
    stage().turn_on_verbose_reporting();
    EXPECT_FALSE(stage().check_handle());
    EXPECT_EQ(out.lines(),
              std::vector<std::string>{"\tError: MCL Handle did not initialize properly!!"});
}

TEST_F(StageFixture, MovesTruncateTowardZeroAndCountTheRequestedDisplacement) {
    fake->pos = {1000, 2000, 3000};
    EXPECT_EQ(stage().move_xyz({100.7, -3.2, 0}), 0);
    ASSERT_EQ(fake->moves.size(), 1u);
    const auto& m = fake->moves[0];
    EXPECT_EQ((std::array<int, 3>{m.a1, m.a2, m.a3}), (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ((std::array<int, 3>{m.m1, m.m2, m.m3}), (std::array<int, 3>{100, -3, 0}));
    EXPECT_EQ((std::array<double, 3>{m.v1, m.v2, m.v3}), (std::array<double, 3>{0.8, 0.8, 0.8}));
    EXPECT_EQ(fake->waits, 1);
    // The total keeps the requested fractions while the device gets whole microsteps: 100.7 is
    // counted, but x only goes from 1000 to 1100. The two can therefore drift apart over many
    // fractional moves.
    EXPECT_EQ(stage().get_total_displacement(), (Xyz{100.7, -3.2, 0}));
    EXPECT_EQ(stage().get_xyz(), (Xyz{1100, 1997, 3000}));

    // The slow move: a twentieth of the speed, the same bookkeeping.
    stage().move_xyz_slow({-0.9, -5.99, 12}, true, 0.25);
    // Truncation, not flooring: -0.9 becomes 0 and -5.99 becomes -5, where flooring would give -1
    // and -6.
    EXPECT_EQ(fake->moves.back().m1, 0);
    EXPECT_EQ(fake->moves.back().m2, -5);
    // 0.8 / 20 = 0.04.
    EXPECT_DOUBLE_EQ(fake->moves.back().v1, 0.04);
    EXPECT_TRUE(out.contains("MCL: Slow moving (x,y,z): (0,-5,12)"));
    // Each move leaves one wait, 0.0 when no delay is passed and 0.25 for the second call.
    EXPECT_EQ(waits.waits(), std::vector<double>({0.0, 0.25}));
    const Xyz total = stage().get_total_displacement();
    EXPECT_DOUBLE_EQ(total[0], 100.7 - 0.9);
    EXPECT_DOUBLE_EQ(total[1], -3.2 - 5.99);
    EXPECT_DOUBLE_EQ(total[2], 12);
}

// The fake returns -4 before changing its position, yet the total grows by the full request. The
// total is thus a record of what was asked, not proof that the stage moved.
TEST_F(StageFixture, AFailedMoveIsReportedAndStillCounted) {
    fake->errors["move"] = -4;
    EXPECT_EQ(stage().move_xyz({10, 20, 30}, true), -4);
    EXPECT_TRUE(out.contains("MCL: Moving (x,y,z): (10,20,30)"));
    EXPECT_TRUE(out.contains("\n\n\t*****MCL Error on last move attempt: -4*****\n\n"));
    EXPECT_EQ(stage().get_total_displacement(), (Xyz{10, 20, 30}));
}

// The fake starts with z on its upper limit, so these upward z moves do not change its position;
// the totals checked here come from the requests alone.
TEST_F(StageFixture, TheDisplacementCopyKeepsItsValues) {
    stage().move_xyz({5, 6, 7});
    const Xyz before = stage().get_total_displacement();
    stage().move_xyz({1, 1, 1});
    EXPECT_EQ(before, (Xyz{5, 6, 7}));
    EXPECT_EQ(stage().get_total_displacement(), (Xyz{6, 7, 8}));
    // Total minus reference: {6,7,8} - {1,2,3} = {5,5,5}. The static conversion below subtracts in
    // the same order.
    EXPECT_EQ(stage().get_current_xyz_in_reference_coordinates({1, 2, 3}), (Xyz{5, 5, 5}));
    EXPECT_EQ(MclMicrodrive::convert_global_xyz_to_reference_coordinates({1, 2, 3}, {4, 4, 4}),
              (Xyz{-3, -2, -1}));
    stage().set_nc_pos_global_to_current_position();
    stage().move_xyz({1, 1, 1});
    // The stored position is a snapshot: it stays {6,7,8} while the total has gone on to {7,8,9}.
    EXPECT_EQ(*stage().nc_pos_global(), (Xyz{6, 7, 8}));
}

// z starts at 1300000. The first 500000 brings it to 1800000 and the second is cut off at 2000000,
// which ends the loop.
TEST_F(StageFixture, HomingDrivesOnlyTheAxesAwayFromHome) {
    fake->put_home_away(2, 700000);  // z needs two passes
    // A total other than zero, so that the reset after homing can be seen.
    stage().increment_total_displacement({1, 2, 3});
    EXPECT_EQ(stage().go_home(), 0);
    ASSERT_EQ(fake->moves.size(), 2u);
    for (const auto& m : fake->moves) {
        EXPECT_EQ((std::array<int, 3>{m.m1, m.m2, m.m3}), (std::array<int, 3>{0, 0, 500000}));
        EXPECT_DOUBLE_EQ(m.v1, 1.5);  // the library's three-axis maximum
        EXPECT_DOUBLE_EQ(m.v3, 1.5);
    }
    // Each pass polls the move status until it stops, 10 ms apart.
    EXPECT_EQ(fake->status_polls, 2 * (fake->polls_per_move + 1));
    EXPECT_EQ(waits.waits(), std::vector<double>(2 * fake->polls_per_move, 0.01));
    // The origin is the device position read at home, so the home frame, position minus origin,
    // starts at zero.
    EXPECT_EQ(stage().origin(), (Xyz{-2000000, -2000000, 2000000}));
    EXPECT_EQ(stage().get_total_displacement(), (Xyz{0, 0, 0}));
    EXPECT_TRUE(out.contains("\nTotal displacement reset to [0,0,0]"));
    EXPECT_EQ(stage().get_xyz_h(), (Xyz{0, 0, 0}));
}

// Homing still sets the origin and clears the total when no move is needed; callers can rely on
// both after any return of 0.
TEST_F(StageFixture, HomingWithEveryAxisHomeSendsNothing) {
    stage().increment_total_displacement({3, 3, 3});
    EXPECT_EQ(stage().go_home(), 0);
    EXPECT_TRUE(fake->moves.empty());
    EXPECT_EQ(stage().origin(), (Xyz{-2000000, -2000000, 2000000}));
    EXPECT_EQ(stage().get_total_displacement(), (Xyz{0, 0, 0}));
}

// Each pass sends the full 500000 to every axis not yet home, whatever distance is left, and lets
// the limit stop it. x, 100 away, arrives in the first pass; y goes from -1400000 to -1900000 and
// needs a second, in which x gets 0.
TEST_F(StageFixture, HomingSendsEachAxisTowardItsOwnLimit) {
    fake->put_home_away(0, 100);
    fake->put_home_away(1, 600000);
    fake->put_home_away(2, 0);
    EXPECT_EQ(stage().go_home(), 0);
    ASSERT_EQ(fake->moves.size(), 2u);
    EXPECT_EQ((std::array<int, 3>{fake->moves[0].m1, fake->moves[0].m2, fake->moves[0].m3}),
              (std::array<int, 3>{-500000, -500000, 0}));
    EXPECT_EQ((std::array<int, 3>{fake->moves[1].m1, fake->moves[1].m2, fake->moves[1].m3}),
              (std::array<int, 3>{0, -500000, 0}));
}

// A stalled axis gives no error code, so the pass limit is what ends the loop. Origin and total
// change only after home is confirmed, which keeps the old frames usable here.
TEST_F(StageFixture, AStalledAxisEndsHomingWithAnErrorAndKeepsTheFrames) {
    fake->put_home_away(1, 1000);
    fake->stalled[1] = true;
    stage().increment_total_displacement({4, 5, 6});
    EXPECT_EQ(stage().go_home(), MCL_HOMING_NOT_REACHED);
    EXPECT_EQ(fake->moves.size(), static_cast<size_t>(MCL_HOMING_MAX_PASSES));
    EXPECT_EQ(stage().origin(), (Xyz{0, 0, 0}));
    EXPECT_EQ(stage().get_total_displacement(), (Xyz{4, 5, 6}));
    EXPECT_FALSE(out.contains("Total displacement reset"));
    EXPECT_TRUE(out.contains("did not reach home after 20 passes"));
}

TEST_F(StageFixture, ALibraryErrorStopsHomingWithItsCode) {
    struct Case {
        const char* call;
        int code;
        size_t moves;
    };
    // The move count shows where each error strikes: the home bits are read before the first move,
    // so "status" gives 0, while a refused move is already recorded and "move_status" fails on the
    // poll after it.
    for (const Case& c : {Case{"move", -2, 1}, Case{"move_status", -3, 1}, Case{"status", -6, 0}}) {
        SCOPED_TRACE(c.call);
        // A new fake and driver for each case, so neither moves nor displacement carry over; f is
        // valid only while s lives.
        auto owned = std::make_unique<FakeStage>();
        FakeStage* f = owned.get();
        f->put_home_away(0, 10);
        f->errors[c.call] = c.code;
        MclMicrodrive s(std::move(owned));
        s.increment_total_displacement({1, 1, 1});
        EXPECT_EQ(s.go_home(), c.code);
        EXPECT_EQ(f->moves.size(), c.moves);
        EXPECT_EQ(s.origin(), (Xyz{0, 0, 0}));
        EXPECT_EQ(s.get_total_displacement(), (Xyz{1, 1, 1}));
    }
}

TEST_F(StageFixture, MovingInTheHomeFrameBringsTheStageBackHome) {
    fake->put_home_away(0, 900000);
    fake->put_home_away(2, 300);
    ASSERT_EQ(stage().go_home(), 0);
    // Directions lead away from the home limits, so nothing is clamped: 1200 + 300 = 1500, 40 + 7
    // = 47, -5 - 90 = -95.
    stage().move_xyz({1200, 40, -5});
    stage().move_xyz({300, 7, -90});
    EXPECT_EQ(stage().get_xyz_h(), (Xyz{1500, 47, -95}));
    // The target is absolute in the home frame, so the driver has to send {-1500, -47, 95}. With
    // whole numbers nothing is lost to truncation and the total also returns to zero.
    stage().move_xyz_h({0, 0, 0});
    EXPECT_EQ(stage().get_xyz_h(), (Xyz{0, 0, 0}));
    EXPECT_EQ(stage().get_total_displacement(), (Xyz{0, 0, 0}));
}

TEST_F(StageFixture, ConstrictionFrameNeedsItsPositionFirst) {
    // Without a stored position there is no frame to convert to, and the call throws instead of
    // assuming zero.
    EXPECT_THROW(stage().get_xyz_nc(), std::logic_error);
    fake->pos = {10, 20, 30};
    stage().set_nc_pos();
    fake->pos = {15, 10, 30};
    EXPECT_EQ(stage().get_xyz_nc(), (Xyz{5, -10, 0}));
    // From {5,-10,0} the move to {0,0,1} is {-5,10,1}, which takes the device to {10,20,31}.
    stage().move_xyz_nc({0, 0, 1});
    EXPECT_EQ(stage().get_xyz_nc(), (Xyz{0, 0, 1}));
}

TEST_F(StageFixture, ReleaseClearsTheHandleOrReportsItsFailure) {
    EXPECT_EQ(stage().clean_up(), 0);
    EXPECT_EQ(fake->released, std::vector<int>{7});
    EXPECT_EQ(stage().handle(), 0);

    // The handle is 0 after clean_up, so a new one is opened before trying the release that
    // throws. The exception is turned into -1 and a console line and does not reach the caller.
    stage().init_handle();
    fake->release_throws = true;
    EXPECT_EQ(stage().release_handle(), -1);
    EXPECT_TRUE(out.contains("Failed to release MCL handle"));
}

TEST_F(StageFixture, VerboseReportingPrintsEveryDisplacementChange) {
    stage().turn_on_verbose_reporting();
    stage().increment_total_displacement({12, -3, 0});
    EXPECT_TRUE(out.contains("Total displacement: [12, -3, 0]"));
}

// The mock's position stays {1,1,1} whatever is sent; only the total follows the moves.
TEST(MclMicrodriveMock, CountsMovesAndStandsAtOneMicrostepAtHome) {
    console::Capture out;
    MclMicrodriveMock mock;
    EXPECT_EQ(mock.handle(), 0);
    mock.move_xyz({5, 6, 7});
    mock.move_xyz({5, 6, 7}, true);
    EXPECT_EQ(mock.get_total_displacement(), (Xyz{10, 12, 14}));
    EXPECT_EQ(mock.get_xyz(), (Xyz{1, 1, 1}));
    EXPECT_TRUE(out.contains("MCLMock: Moving (x,y,z): (5,6,7)"));
    mock.move_xyz_slow({1, 0, 0}, true);
    EXPECT_TRUE(out.contains("MCLMock: Slow moving (x,y,z): (1,0,0)"));
    EXPECT_EQ(mock.move_three_axes(1, 0.8, 2.0, 2, 0.8, 3.0, 3, 0.8, 4.0), 0);
    EXPECT_TRUE(out.contains("MCLMock: Moving (x,y,z): (2,3,4)"));

    EXPECT_EQ(mock.check_home(), (std::array<bool, 3>{true, true, true}));
    EXPECT_EQ(mock.go_home(), 0);
    // Homing takes the fixed position as origin, so the home frame reads 1 - 1 = 0 on each axis.
    EXPECT_EQ(mock.origin(), (Xyz{1, 1, 1}));
    EXPECT_EQ(mock.get_total_displacement(), (Xyz{0, 0, 0}));
    EXPECT_EQ(mock.get_xyz_h(), (Xyz{0, 0, 0}));
}

TEST(MclMicrodriveLoader, ReportsWhereTheLibraryWasLookedFor) {
    console::Capture out;
    EXPECT_EQ(get_mcl_dll(""), nullptr);
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Error: MCL DLL path not found."});

    testing::TempDir dir("mcl");
    out.clear();
    EXPECT_EQ(get_mcl_dll(dir.path().string()), nullptr);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"MCL DLL path: " + dir.path().string(),
                                                     "Error: MCL DLL file not found."}));

    // The file is found by name but is not a loadable library, so the result is still null; being
    // found and being loaded are separate steps.
    testing::write_text_file(dir.path() / "MicroDrive2025.dll", "MZ");
    out.clear();
    EXPECT_EQ(get_mcl_dll(dir.path().string()), nullptr);
    // Guards the index below. Whatever is printed after the second line is left open.
    ASSERT_GE(out.lines().size(), 2u);
    EXPECT_EQ(out.lines()[1],
              "MCL DLL file found: " + (dir.path() / "MicroDrive2025.dll").string());
}

// The capture comes before the driver because the missing library is reported during construction.
// Afterwards calls return error values instead of reaching for a library that is not there.
TEST(MclMicrodriveLoader, ADriverWithoutLibraryIsInert) {
    console::Capture out;
    MclMicrodrive stage;  // the resource folder holds no stage library
    EXPECT_FALSE(stage.has_dll());
    EXPECT_EQ(stage.handle(), 0);
    EXPECT_TRUE(out.contains("Error: MCL DLL file not found."));
    EXPECT_EQ(stage.move_status().error, MCL_NO_LIBRARY);
    EXPECT_EQ(stage.release_handle(), -1);
}

}  // namespace
}  // namespace vantorel
