/*
 * Drives a three-axis stage through the MclStageLibrary interface and keeps the positions that the
 * library does not. The wrappers pass the stored handle to the library and turn out-pointers into
 * small result structs; the driver operations are built on those wrappers. A move goes from
 * move_xyz through move_three_axes_m and wait to increment_total_displacement, while positions
 * come from current_position_m and are shifted by origin_ or nc_pos_. A handle has to be obtained
 * before the stage can be addressed, and set_nc_pos has to run before the constriction frame is
 * used. go_home ties the frames together, since it sets the origin and zeroes the displacement.
 * The simulated stage replaces the library and the virtual moves but shares the rest.
 */
#include "vantorel/util/util_mclmd.h"

#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>

namespace vantorel {

namespace {

// Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. The value must be finite and
// fit the integer type; the move methods narrow the result further to int.
long long whole(double v) {
    return static_cast<long long>(std::trunc(v));
}

// Uses the same truncation as the moves, so a printed triple shows the microsteps sent: {1.9,
// -2.5, 3} with "," gives "1,-2,3".
std::string whole_triple(const MclMicrodrive::Xyz& xyz, const char* sep) {
    return fmt::format("{}{}{}{}{}", whole(xyz[0]), sep, whole(xyz[1]), sep, whole(xyz[2]));
}

// The simulated stage's library: every call succeeds, nothing moves, the
// status word has every axis at home.
class IdleStageLibrary final : public MclStageLibrary {
  public:
    // Handle 0 is the value check_handle rejects. The simulated stage does not go through that
    // check when built, because its constructor opens no device.
    int MCL_InitHandle() override { return 0; }
    int MCL_InitHandleOrGetExisting() override { return 0; }
    int MCL_GrabHandle(std::uint16_t) override { return 0; }
    int MCL_GrabHandleOrGetExisting(std::uint16_t) override { return 0; }
    int MCL_GrabAllHandles() override { return 0; }
    int MCL_NumberOfCurrentHandles() override { return 0; }
    int MCL_GetHandleBySerial(std::uint16_t) override { return 0; }
    void MCL_ReleaseHandle(int) override {}
    void MCL_ReleaseAllHandles() override {}
    // A zero word has the bits tested by home_flags clear, which reads as home on x, y and z.
    // Setting 1, 4 or 32 here would make go_home start passes that cannot change the word.
    int MCL_MDStatus(std::uint16_t* status, int) override {
        *status = 0;
        return 0;
    }
    int MCL_MDStop(std::uint16_t* status, int) override {
        *status = 0;
        return 0;
    }
    // Reporting "not moving" lets the polling loop in go_home end at its first poll.
    int MCL_MicroDriveMoveStatus(int* is_moving, int) override {
        *is_moving = 0;
        return 0;
    }
    int MCL_MicroDriveWait(int) override { return 0; }
    int MCL_MDMoveThreeAxesM(int, double, int, int, double, int, int, double, int, int) override {
        return 0;
    }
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
    int MCL_MDReadEncoders(double* e1, double* e2, double* e3, double* e4, int) override {
        *e1 = *e2 = *e3 = *e4 = 0.0;
        return 0;
    }
    // The same constant reading as MclMicrodriveMock::current_position_m; keep the two equal so
    // that both routes agree.
    int MCL_MDCurrentPositionM(int, int* microsteps, int) override {
        *microsteps = 1;
        return 0;
    }
    int MCL_MDInformation(double* encoder_resolution, double* step_size, double* max_velocity,
                          double* max_velocity_two_axis, double* max_velocity_three_axis,
                          double* min_velocity, int) override {
        *encoder_resolution = *step_size = 0.0;
        *max_velocity = *max_velocity_two_axis = *max_velocity_three_axis = 1.0;
        *min_velocity = 0.0;
        return 0;
    }
    int MCL_GetFirmwareVersion(std::int16_t* version, std::int16_t* profile, int) override {
        *version = *profile = 0;
        return 0;
    }
    void MCL_PrintDeviceInfo(int) override { console::print("MCLMock: simulated stage"); }
    int MCL_GetSerialNumber(int) override { return 0; }
    void MCL_DLLVersion(std::int16_t* version, std::int16_t* revision) override {
        *version = *revision = 0;
    }
    int MCL_GetProductID(std::uint16_t* product_id, int) override {
        *product_id = 0;
        return 0;
    }
    int MCL_GetAxisInfo(std::uint8_t* axis_bitmap, int) override {
        *axis_bitmap = 0x07;
        return 0;
    }
    int MCL_GetFullStepSize(double* step_size, int) override {
        *step_size = 0.0;
        return 0;
    }
};

}  // namespace

// A missing folder entry becomes an empty string, so the overload below reports it in the same way
// as an empty path.
std::unique_ptr<MclStageLibrary> get_mcl_dll() {
    const auto& paths = RefFiles::Paths();
    return get_mcl_dll(paths.contains("MCLDLLDir") ? paths.at("MCLDLLDir") : std::string());
}

std::unique_ptr<MclStageLibrary> get_mcl_dll(const std::string& dll_path) {
    if (dll_path.empty()) {
        console::print("Error: MCL DLL path not found.");
        return nullptr;
    }
    console::print(fmt::format("MCL DLL path: {}", dll_path));
    const std::string dll_full_path =
        (std::filesystem::path(dll_path) / MCL_DLL_FILE_NAME).string();
    // With an error_code the file test does not throw on a file system error; it returns false,
    // and a folder that cannot be read is reported as a file not found.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(dll_full_path, ec)) {
        console::print("Error: MCL DLL file not found.");
        return nullptr;
    }
    console::print(fmt::format("MCL DLL file found: {}", dll_full_path));
    // The maker ships the library for Windows only; there is nothing here to
    // bind it to.
    console::print("Error: MCL DLL file cannot be loaded on this platform.");
    return nullptr;
}

// ---- construction ----------------------------------------------------------

MclMicrodrive::MclMicrodrive() : MclMicrodrive(get_mcl_dll()) {}

// Without a library the body stops here and the members keep their in-class initial values, which
// match those of start_state. With one, start_state must come before init_handle, because it sets
// handle_ to 0 and would wipe a handle already obtained.
MclMicrodrive::MclMicrodrive(std::unique_ptr<MclStageLibrary> dll) : dll_(std::move(dll)) {
    if (!dll_) return;
    start_state();
    init_handle();
    check_handle();
}

// Leaves handle_ at 0 and calls nothing in the library. The NoDevice tag only selects this
// overload.
MclMicrodrive::MclMicrodrive(std::unique_ptr<MclStageLibrary> dll, NoDevice)
    : dll_(std::move(dll)) {
    start_state();
}

// Destroys the library object but makes no release call itself. A caller that wants the handle
// given back calls release_handle or clean_up first.
MclMicrodrive::~MclMicrodrive() = default;

// With the origin at zero the home frame equals the library frame until set_origin runs. Both
// constriction positions start unset, which is different from being at zero.
void MclMicrodrive::start_state() {
    origin_ = {0, 0, 0};
    total_displacement_ = {0, 0, 0};
    max_v_ = 0.8;
    nc_pos_.reset();
    nc_pos_global_.reset();
    handle_ = 0;
    verbose_reporting_ = false;
}

// ---- library wrappers ------------------------------------------------------

int MclMicrodrive::init_handle() {
    // Returns 0, the value check_handle treats as no device, and leaves handle_ as it was. The
    // other three methods that store a handle do the same.
    if (!dll_) return 0;
    handle_ = dll_->MCL_InitHandle();
    return handle_;
}
int MclMicrodrive::init_handle_or_get_existing() {
    if (!dll_) return 0;
    handle_ = dll_->MCL_InitHandleOrGetExisting();
    return handle_;
}
int MclMicrodrive::grab_handle(std::uint16_t device) {
    if (!dll_) return 0;
    handle_ = dll_->MCL_GrabHandle(device);
    return handle_;
}
int MclMicrodrive::grab_handle_or_get_existing(std::uint16_t device) {
    if (!dll_) return 0;
    handle_ = dll_->MCL_GrabHandleOrGetExisting(device);
    return handle_;
}
// Returns the library's answer without touching handle_; a device still has to be chosen with one
// of the methods that store a handle.
int MclMicrodrive::grab_all_handles() {
    return dll_ ? dll_->MCL_GrabAllHandles() : MCL_NO_LIBRARY;
}
int MclMicrodrive::number_of_current_handles() {
    return dll_ ? dll_->MCL_NumberOfCurrentHandles() : 0;
}
// A lookup only: the handle found is returned but not stored, so later wrapper calls still use the
// previous handle_.
int MclMicrodrive::get_handle_by_serial(std::uint16_t serial) {
    return dll_ ? dll_->MCL_GetHandleBySerial(serial) : 0;
}
int MclMicrodrive::release_handle() {
    try {
        // Thrown to reach the catch below, so a missing library and an exception from the release
        // call give the same message and -1. In both cases handle_ is not cleared.
        if (!dll_) throw std::runtime_error("no stage library");
        dll_->MCL_ReleaseHandle(handle_);
        handle_ = 0;
        return 0;
    } catch (const std::exception&) {
        console::print("Failed to release MCL handle");
        return -1;
    }
}
void MclMicrodrive::release_all_handles() {
    if (dll_) dll_->MCL_ReleaseAllHandles();
}

// The struct starts zeroed, so without a library the status word stays 0, which home_flags would
// decode as home. Test error before trusting the word. The wrappers below fill their structs in
// the same way.
MclMicrodrive::ErrStatus MclMicrodrive::status() {
    ErrStatus r;
    r.error = dll_ ? dll_->MCL_MDStatus(&r.status, handle_) : MCL_NO_LIBRARY;
    return r;
}
MclMicrodrive::ErrStatus MclMicrodrive::stop() {
    ErrStatus r;
    r.error = dll_ ? dll_->MCL_MDStop(&r.status, handle_) : MCL_NO_LIBRARY;
    return r;
}
MclMicrodrive::ErrStatus MclMicrodrive::reset_encoders() {
    ErrStatus r;
    r.error = dll_ ? dll_->MCL_MDResetEncoders(&r.status, handle_) : MCL_NO_LIBRARY;
    return r;
}
MclMicrodrive::ErrStatus MclMicrodrive::reset_encoder(int axis) {
    ErrStatus r;
    r.error = dll_ ? dll_->MCL_MDResetEncoder(axis, &r.status, handle_) : MCL_NO_LIBRARY;
    return r;
}
MclMicrodrive::ErrFlag MclMicrodrive::move_status() {
    ErrFlag r;
    r.error = dll_ ? dll_->MCL_MicroDriveMoveStatus(&r.flag, handle_) : MCL_NO_LIBRARY;
    return r;
}
int MclMicrodrive::wait() {
    return dll_ ? dll_->MCL_MicroDriveWait(handle_) : MCL_NO_LIBRARY;
}
int MclMicrodrive::move_three_axes_m(int a1, double v1, int m1, int a2, double v2, int m2, int a3,
                                     double v3, int m3) {
    return dll_ ? dll_->MCL_MDMoveThreeAxesM(a1, v1, m1, a2, v2, m2, a3, v3, m3, handle_)
                : MCL_NO_LIBRARY;
}
int MclMicrodrive::move_three_axes_r(int a1, double v1, double d1, int r1, int a2, double v2,
                                     double d2, int r2, int a3, double v3, double d3, int r3) {
    return dll_
               ? dll_->MCL_MDMoveThreeAxesR(a1, v1, d1, r1, a2, v2, d2, r2, a3, v3, d3, r3, handle_)
               : MCL_NO_LIBRARY;
}
int MclMicrodrive::move_three_axes(int a1, double v1, double d1, int a2, double v2, double d2,
                                   int a3, double v3, double d3) {
    return dll_ ? dll_->MCL_MDMoveThreeAxes(a1, v1, d1, a2, v2, d2, a3, v3, d3, handle_)
                : MCL_NO_LIBRARY;
}
int MclMicrodrive::move_m(int axis, double velocity, int microsteps) {
    return dll_ ? dll_->MCL_MDMoveM(axis, velocity, microsteps, handle_) : MCL_NO_LIBRARY;
}
int MclMicrodrive::move_r(int axis, double velocity, double distance, int rounding) {
    return dll_ ? dll_->MCL_MDMoveR(axis, velocity, distance, rounding, handle_) : MCL_NO_LIBRARY;
}
int MclMicrodrive::move(int axis, double velocity, double distance) {
    return dll_ ? dll_->MCL_MDMove(axis, velocity, distance, handle_) : MCL_NO_LIBRARY;
}
int MclMicrodrive::single_step(int axis, int direction) {
    return dll_ ? dll_->MCL_MDSingleStep(axis, direction, handle_) : MCL_NO_LIBRARY;
}
// The library writes straight into the four array slots. Without a library they stay 0.0, so a
// zero reading means something only when error is 0.
MclMicrodrive::Encoders MclMicrodrive::read_encoders() {
    Encoders r;
    r.error = dll_ ? dll_->MCL_MDReadEncoders(&r.values[0], &r.values[1], &r.values[2],
                                              &r.values[3], handle_)
                   : MCL_NO_LIBRARY;
    return r;
}
MclMicrodrive::ErrPosition MclMicrodrive::current_position_m(int axis) {
    ErrPosition r;
    r.error = dll_ ? dll_->MCL_MDCurrentPositionM(axis, &r.microsteps, handle_) : MCL_NO_LIBRARY;
    return r;
}
MclMicrodrive::Information MclMicrodrive::information() {
    Information r;
    r.error = dll_ ? dll_->MCL_MDInformation(&r.encoder_resolution, &r.step_size, &r.max_velocity,
                                             &r.max_velocity_two_axis, &r.max_velocity_three_axis,
                                             &r.min_velocity, handle_)
                   : MCL_NO_LIBRARY;
    return r;
}
MclMicrodrive::Version MclMicrodrive::get_firmware_version() {
    Version r;
    r.error = dll_ ? dll_->MCL_GetFirmwareVersion(&r.version, &r.profile_or_revision, handle_)
                   : MCL_NO_LIBRARY;
    return r;
}
void MclMicrodrive::print_device_info() {
    if (dll_) dll_->MCL_PrintDeviceInfo(handle_);
}
int MclMicrodrive::get_serial_number() {
    return dll_ ? dll_->MCL_GetSerialNumber(handle_) : MCL_NO_LIBRARY;
}
MclMicrodrive::Version MclMicrodrive::dll_version() {
    Version r;
    if (dll_)
        dll_->MCL_DLLVersion(&r.version, &r.profile_or_revision);
    else
        r.error = MCL_NO_LIBRARY;
    return r;
}
MclMicrodrive::ErrFlag MclMicrodrive::get_productid() {
    ErrFlag r;
    // The library writes through a 16-bit pointer while flag is an int, so a local of the exact
    // type takes the value and is widened afterwards. get_axis_info does the same with 8 bits.
    std::uint16_t id = 0;
    r.error = dll_ ? dll_->MCL_GetProductID(&id, handle_) : MCL_NO_LIBRARY;
    r.flag = id;
    return r;
}
MclMicrodrive::ErrFlag MclMicrodrive::get_axis_info() {
    ErrFlag r;
    std::uint8_t bitmap = 0;
    r.error = dll_ ? dll_->MCL_GetAxisInfo(&bitmap, handle_) : MCL_NO_LIBRARY;
    r.flag = bitmap;
    return r;
}
// Gives the error code first and the step size second; the size stays 0.0 when there is no
// library.
std::pair<int, double> MclMicrodrive::get_fullstep_size() {
    double step = 0.0;
    const int err = dll_ ? dll_->MCL_GetFullStepSize(&step, handle_) : MCL_NO_LIBRARY;
    return {err, step};
}

// ---- driver operations -----------------------------------------------------

bool MclMicrodrive::check_handle() {
    if (handle_ == 0) {
        if (verbose_reporting_) console::print("\tError: MCL Handle did not initialize properly!!");
        return false;
    }
    if (verbose_reporting_) console::print("\tStage connected.");
    // The result is dropped, so an error from this query does not change the answer, which depends
    // on handle_ alone.
    information();
    return true;
}

MclMicrodrive::Xyz MclMicrodrive::get_xyz() {
    Xyz r{};
    // The library counts axes from 1 and the array from 0. The read goes through the virtual
    // current_position_m, so the simulated stage supplies its own values here.
    for (int axis = 1; axis <= 3; ++axis)
        r[axis - 1] = current_position_m(axis).microsteps;
    return r;
}

// With an origin of 100 and a library reading of 130 on x, the home-frame x is 30.
MclMicrodrive::Xyz MclMicrodrive::get_xyz_h() {
    const Xyz p = get_xyz();
    return {p[0] - origin_[0], p[1] - origin_[1], p[2] - origin_[2]};
}

// The check comes before the position read and before the optional is dereferenced. move_xyz_nc
// starts with this call, so without a stored position it throws before anything moves.
MclMicrodrive::Xyz MclMicrodrive::get_xyz_nc() {
    if (!nc_pos_) throw std::logic_error("The constriction position of the stage is not set.");
    const Xyz p = get_xyz();
    return {p[0] - (*nc_pos_)[0], p[1] - (*nc_pos_)[1], p[2] - (*nc_pos_)[2]};
}

int MclMicrodrive::move_xyz(const Xyz& xyz, bool verbose, double added_delay) {
    if (verbose) console::print(fmt::format("MCL: Moving (x,y,z): ({})", whole_triple(xyz, ",")));
    // The three components are relative distances, not targets, and the axes share the velocity
    // max_v_. The call's code is kept in err because the wait that follows returns a code of its
    // own, which is not used.
    const int err = move_three_axes_m(1, max_v_, static_cast<int>(whole(xyz[0])), 2, max_v_,
                                      static_cast<int>(whole(xyz[1])), 3, max_v_,
                                      static_cast<int>(whole(xyz[2])));
    // The wait comes before the added delay, so the delay counts as settling time after the motion
    // and not as part of it.
    wait();
    hw_wait::sleep(added_delay);
    increment_total_displacement(xyz);
    if (err != 0)
        console::print(fmt::format("\n\n\t*****MCL Error on last move attempt: {}*****\n\n", err));
    return err;
}

int MclMicrodrive::move_xyz_slow(const Xyz& xyz, bool verbose, double added_delay) {
    if (verbose)
        console::print(fmt::format("MCL: Slow moving (x,y,z): ({})", whole_triple(xyz, ",")));
    // With the starting max_v_ of 0.8 this is 0.04. Only the velocity differs from move_xyz; the
    // order of steps is the same.
    const double v = max_v_ / 20.0;
    const int err =
        move_three_axes_m(1, v, static_cast<int>(whole(xyz[0])), 2, v,
                          static_cast<int>(whole(xyz[1])), 3, v, static_cast<int>(whole(xyz[2])));
    wait();
    hw_wait::sleep(added_delay);
    increment_total_displacement(xyz);
    if (err != 0)
        console::print(fmt::format("\n\n\t*****MCL Error on last move attempt: {}*****\n\n", err));
    return err;
}

// Turns a target into a relative move by subtracting the present home-frame position: at x 30, a
// target of 50 moves by 20. move_xyz is virtual, so a simulated stage takes its own version.
int MclMicrodrive::move_xyz_h(const Xyz& xyz) {
    const Xyz h = get_xyz_h();
    return move_xyz({xyz[0] - h[0], xyz[1] - h[1], xyz[2] - h[2]});
}

int MclMicrodrive::move_xyz_nc(const Xyz& xyz) {
    const Xyz nc = get_xyz_nc();
    return move_xyz({xyz[0] - nc[0], xyz[1] - nc[1], xyz[2] - nc[2]});
}

MclMicrodrive::Xyz MclMicrodrive::convert_global_xyz_to_reference_coordinates(
    const Xyz& xyz_global, const Xyz& reference_position) {
    return {xyz_global[0] - reference_position[0], xyz_global[1] - reference_position[1],
            xyz_global[2] - reference_position[2]};
}

// Works from the software-kept displacement, not from a stage reading, so it makes no library call
// and follows only what was added since the last reset.
MclMicrodrive::Xyz MclMicrodrive::get_current_xyz_in_reference_coordinates(
    const Xyz& reference_position) const {
    return convert_global_xyz_to_reference_coordinates(total_displacement_, reference_position);
}

void MclMicrodrive::increment_total_displacement(const Xyz& xyz) {
    for (int i = 0; i < 3; ++i)
        total_displacement_[i] += xyz[i];
    if (verbose_reporting_)
        console::print(
            fmt::format("Total displacement: [{}]", whole_triple(total_displacement_, ", ")));
}

void MclMicrodrive::reset_total_displacement() {
    total_displacement_ = {0, 0, 0};
    console::print(
        fmt::format("\nTotal displacement reset to [{}]", whole_triple(total_displacement_, ",")));
}

// Shifts the home frame alone; total_displacement_ is left as it is, and go_home resets that
// separately.
void MclMicrodrive::set_origin() {
    origin_ = get_xyz();
}

// Stores the position in the library frame, the one get_xyz_nc subtracts from. A later set_origin
// therefore does not disturb it.
void MclMicrodrive::set_nc_pos() {
    nc_pos_ = get_xyz();
}

// The counterpart of set_nc_pos in the global frame. The two values are separate, and setting one
// does not set the other.
void MclMicrodrive::set_nc_pos_global_to_current_position() {
    nc_pos_global_ = get_total_displacement();
}

// A set bit means the axis is away from home: a word of 5 (1 + 4) gives x and y away and z home,
// and 33 (1 + 32) gives x and z away. A non-null error pointer receives the call's code, which
// must be checked before the flags are used.
std::array<bool, 3> MclMicrodrive::home_flags(int* error) {
    const ErrStatus s = status();
    if (error) *error = s.error;
    return {(s.status & 1) == 0, (s.status & 4) == 0, (s.status & 32) == 0};
}

std::array<bool, 3> MclMicrodrive::check_home() {
    return home_flags(nullptr);
}

int MclMicrodrive::go_home() {
    const double v = information().max_velocity_three_axis;
    int err = 0;
    std::array<bool, 3> home = home_flags(&err);
    // The error is tested before the flags, so a failed status call leads to no motion. When all
    // axes are home at the start, no pass runs and the code goes straight to setting the origin.
    for (int pass = 0; err == 0 && !(home[0] && home[1] && home[2]); ++pass) {
        // Passes 0 to 19 move the stage, and the flags are read again after each. If the twentieth
        // move reaches home, the loop condition ends the run before this limit is tested.
        if (pass == MCL_HOMING_MAX_PASSES) {
            console::print(
                fmt::format("MCL: the stage did not reach home after {} passes (x {}, y {}, z {}).",
                            MCL_HOMING_MAX_PASSES, home[0] ? "home" : "away",
                            home[1] ? "home" : "away", home[2] ? "home" : "away"));
            return MCL_HOMING_NOT_REACHED;
        }
        // An axis already at home gets 0 steps and stays put while the others travel. With x and z
        // away the pass sends -500000, 0 and 500000; z differs in sign because its home lies at
        // the forward limit.
        const int x = home[0] ? 0 : -MCL_HOMING_STEPS;
        const int y = home[1] ? 0 : -MCL_HOMING_STEPS;
        const int z = home[2] ? 0 : MCL_HOMING_STEPS;
        err = move_three_axes_m(1, v, x, 2, v, y, 3, v, z);
        while (err == 0) {
            const ErrFlag m = move_status();
            err = m.error;
            // The error is looked at together with the flag because flag is 0 by default, and a
            // failed poll could otherwise pass for a finished move.
            if (err != 0 || m.flag == 0) break;
            hw_wait::sleep(MCL_MOVE_STATUS_POLL_S);
        }
        // Skipped after a move or poll error, since the new status call would overwrite err and
        // hide that failure.
        if (err == 0) home = home_flags(&err);
    }
    if (err != 0) {
        console::print(fmt::format("MCL: homing stopped by a stage library error: {}", err));
        return err;
    }
    // Reached only with err at 0 and the three axes at home. From here the home frame and the
    // global frame both read zero at this position.
    set_origin();
    reset_total_displacement();
    return 0;
}

// ---- simulated stage -------------------------------------------------------

MclMicrodriveMock::MclMicrodriveMock()
    : MclMicrodrive(std::make_unique<IdleStageLibrary>(), NoDevice{}) {}

// Takes the place of the base version, so it makes no library move and no wait call. The
// displacement is still counted and added_delay still applies, which keeps the bookkeeping and
// timing visible to callers.
int MclMicrodriveMock::move_xyz(const Xyz& xyz, bool verbose, double added_delay) {
    if (verbose)
        console::print(fmt::format("MCLMock: Moving (x,y,z): ({})", whole_triple(xyz, ",")));
    increment_total_displacement(xyz);
    hw_wait::sleep(added_delay);
    return 0;
}

int MclMicrodriveMock::move_xyz_slow(const Xyz& xyz, bool verbose, double added_delay) {
    if (verbose)
        console::print(fmt::format("MCLMock: Slow moving (x,y,z): ({})", whole_triple(xyz, ",")));
    hw_wait::sleep(added_delay);
    increment_total_displacement(xyz);
    return 0;
}

// The reading does not follow the moves. Before homing, get_xyz_h gives 1 on each axis; go_home
// then takes 1 as the origin and it gives 0.
MclMicrodrive::ErrPosition MclMicrodriveMock::current_position_m(int) {
    return {0, 1};
}

// Prints the distances in argument order as x, y, z and ignores the axis numbers and velocities.
// As in the base class, total_displacement_ is not changed by this call.
int MclMicrodriveMock::move_three_axes(int, double, double d1, int, double, double d2, int, double,
                                       double d3) {
    console::print(fmt::format("MCLMock: Moving (x,y,z): ({})", whole_triple({d1, d2, d3}, ",")));
    return 0;
}

}  // namespace vantorel
