// The motorised XYZ stage: a MicroDrive controller driven through the stage
// maker's library, one device handle per driver. The driver adds what the
// library does not keep: a home origin, a stored constriction position, a
// software-kept total displacement, two fixed velocities and the homing run.
//
// Units: microsteps of the library per axis (axis 1 x, 2 y, 3 z); velocities
// in the library's velocity unit.
//
// Frames: the library frame (the controller's own count since power-up), the
// home frame (library minus `origin`), the constriction frame (library minus
// `nc_pos`) and the global frame (`total_displacement`, zeroed at each homing).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantorel {

// The stage maker's library, one member per exported function, with the
// library's own argument order (the handle last) and its int error codes
// (0 success). Out values are pointers, as in the library.
class MclStageLibrary {
  public:
    virtual ~MclStageLibrary() = default;

    virtual int MCL_InitHandle() = 0;
    virtual int MCL_InitHandleOrGetExisting() = 0;
    virtual int MCL_GrabHandle(std::uint16_t device) = 0;
    virtual int MCL_GrabHandleOrGetExisting(std::uint16_t device) = 0;
    virtual int MCL_GrabAllHandles() = 0;
    virtual int MCL_NumberOfCurrentHandles() = 0;
    virtual int MCL_GetHandleBySerial(std::uint16_t serial) = 0;
    virtual void MCL_ReleaseHandle(int handle) = 0;
    virtual void MCL_ReleaseAllHandles() = 0;

    virtual int MCL_MDStatus(std::uint16_t* status, int handle) = 0;
    virtual int MCL_MDStop(std::uint16_t* status, int handle) = 0;
    virtual int MCL_MicroDriveMoveStatus(int* is_moving, int handle) = 0;
    virtual int MCL_MicroDriveWait(int handle) = 0;

    virtual int MCL_MDMoveThreeAxesM(int axis1, double velocity1, int microsteps1, int axis2,
                                     double velocity2, int microsteps2, int axis3, double velocity3,
                                     int microsteps3, int handle) = 0;
    virtual int MCL_MDMoveThreeAxesR(int axis1, double velocity1, double distance1, int rounding1,
                                     int axis2, double velocity2, double distance2, int rounding2,
                                     int axis3, double velocity3, double distance3, int rounding3,
                                     int handle) = 0;
    virtual int MCL_MDMoveThreeAxes(int axis1, double velocity1, double distance1, int axis2,
                                    double velocity2, double distance2, int axis3, double velocity3,
                                    double distance3, int handle) = 0;
    virtual int MCL_MDMoveM(int axis, double velocity, int microsteps, int handle) = 0;
    virtual int MCL_MDMoveR(int axis, double velocity, double distance, int rounding,
                            int handle) = 0;
    virtual int MCL_MDMove(int axis, double velocity, double distance, int handle) = 0;
    virtual int MCL_MDSingleStep(int axis, int direction, int handle) = 0;

    virtual int MCL_MDResetEncoders(std::uint16_t* status, int handle) = 0;
    virtual int MCL_MDResetEncoder(int axis, std::uint16_t* status, int handle) = 0;
    virtual int MCL_MDReadEncoders(double* e1, double* e2, double* e3, double* e4, int handle) = 0;
    virtual int MCL_MDCurrentPositionM(int axis, int* microsteps, int handle) = 0;
    virtual int MCL_MDInformation(double* encoder_resolution, double* step_size,
                                  double* max_velocity, double* max_velocity_two_axis,
                                  double* max_velocity_three_axis, double* min_velocity,
                                  int handle) = 0;

    virtual int MCL_GetFirmwareVersion(std::int16_t* version, std::int16_t* profile,
                                       int handle) = 0;
    virtual void MCL_PrintDeviceInfo(int handle) = 0;
    virtual int MCL_GetSerialNumber(int handle) = 0;
    virtual void MCL_DLLVersion(std::int16_t* version, std::int16_t* revision) = 0;
    virtual int MCL_GetProductID(std::uint16_t* product_id, int handle) = 0;
    virtual int MCL_GetAxisInfo(std::uint8_t* axis_bitmap, int handle) = 0;
    virtual int MCL_GetFullStepSize(double* step_size, int handle) = 0;
};

// Error code of our own for a wrapper called on a driver without a library
// (the library's codes are its own negative numbers).
inline constexpr int MCL_NO_LIBRARY = -100;
// Error code of our own for a homing run whose axes did not all reach home.
inline constexpr int MCL_HOMING_NOT_REACHED = -101;

// Library file and the homing limits.
inline constexpr const char* MCL_DLL_FILE_NAME = "MicroDrive2025.dll";
inline constexpr int MCL_HOMING_STEPS = 500000;
inline constexpr int MCL_HOMING_MAX_PASSES = 20;
inline constexpr double MCL_MOVE_STATUS_POLL_S = 0.01;

// Looks for the library in the stage-driver folder (RefFiles "MCLDLLDir")
// and prints what it found. No binding of the maker's library exists on this
// platform, so the result is always empty; the lines tell service staff where
// the file was looked for.
std::unique_ptr<MclStageLibrary> get_mcl_dll();
// The same for a given folder ("" stands for a missing folder entry).
std::unique_ptr<MclStageLibrary> get_mcl_dll(const std::string& dll_path);

class MclMicrodrive {
  public:
    using Xyz = std::array<double, 3>;

    struct ErrStatus {
        int error = 0;
        std::uint16_t status = 0;
    };
    struct ErrFlag {
        int error = 0;
        int flag = 0;
    };
    struct ErrPosition {
        int error = 0;
        int microsteps = 0;
    };
    struct Encoders {
        int error = 0;
        std::array<double, 4> values{};
    };
    struct Information {
        int error = 0;
        double encoder_resolution = 0, step_size = 0, max_velocity = 0, max_velocity_two_axis = 0,
               max_velocity_three_axis = 0, min_velocity = 0;
    };
    struct Version {
        int error = 0;
        std::int16_t version = 0, profile_or_revision = 0;
    };

    // Loads the library (get_mcl_dll) and, when there is one, opens the first
    // device. Without a library the driver is inert: it holds no state, and
    // its wrappers answer MCL_NO_LIBRARY.
    MclMicrodrive();
    // The given library (nullptr: inert, as above).
    explicit MclMicrodrive(std::unique_ptr<MclStageLibrary> dll);
    virtual ~MclMicrodrive();
    MclMicrodrive(const MclMicrodrive&) = delete;
    MclMicrodrive& operator=(const MclMicrodrive&) = delete;

    bool has_dll() const { return dll_ != nullptr; }
    int handle() const { return handle_; }

    // ---- one library call each ------------------------------------------
    int init_handle();
    int init_handle_or_get_existing();
    int grab_handle(std::uint16_t device);
    int grab_handle_or_get_existing(std::uint16_t device);
    int grab_all_handles();
    int number_of_current_handles();
    int get_handle_by_serial(std::uint16_t serial);
    // Releases the stored handle and clears it; a failing release prints
    // "Failed to release MCL handle" and gives -1.
    int release_handle();
    int clean_up() { return release_handle(); }
    void release_all_handles();
    ErrStatus status();
    ErrStatus stop();
    ErrStatus reset_encoders();
    ErrStatus reset_encoder(int axis);
    ErrFlag move_status();
    int wait();
    int move_three_axes_m(int a1, double v1, int m1, int a2, double v2, int m2, int a3, double v3,
                          int m3);
    int move_three_axes_r(int a1, double v1, double d1, int r1, int a2, double v2, double d2,
                          int r2, int a3, double v3, double d3, int r3);
    virtual int move_three_axes(int a1, double v1, double d1, int a2, double v2, double d2, int a3,
                                double v3, double d3);
    int move_m(int axis, double velocity, int microsteps);
    int move_r(int axis, double velocity, double distance, int rounding);
    int move(int axis, double velocity, double distance);
    int single_step(int axis, int direction);
    Encoders read_encoders();
    virtual ErrPosition current_position_m(int axis);
    Information information();
    Version get_firmware_version();
    void print_device_info();
    int get_serial_number();
    Version dll_version();  // error always 0
    ErrFlag get_productid();
    ErrFlag get_axis_info();
    std::pair<int, double> get_fullstep_size();

    // ---- driver operations ----------------------------------------------
    // Handle 0: false ("\tError: MCL Handle did not initialize properly!!"
    // with verbose reporting). Otherwise true ("\tStage connected." with
    // verbose reporting), after asking the library for its information.
    bool check_handle();

    // Library frame; error codes of the reads are ignored.
    Xyz get_xyz();
    Xyz get_xyz_h();  // minus origin
    // Minus the stored constriction position; throws std::logic_error before
    // set_nc_pos.
    Xyz get_xyz_nc();

    // Moves by xyz (each component truncated toward zero) at max_v, waits for
    // the end of the move and then added_delay seconds, and adds xyz as given
    // to total_displacement, whether or not the move reported an error.
    // Returns the library's error code.
    virtual int move_xyz(const Xyz& xyz, bool verbose = false, double added_delay = 0.0);
    // The same at max_v / 20.
    virtual int move_xyz_slow(const Xyz& xyz, bool verbose = false, double added_delay = 0.0);
    int move_xyz_h(const Xyz& xyz);   // to xyz in the home frame
    int move_xyz_nc(const Xyz& xyz);  // to xyz in the constriction frame

    static Xyz convert_global_xyz_to_reference_coordinates(const Xyz& xyz_global,
                                                           const Xyz& reference_position);
    Xyz get_current_xyz_in_reference_coordinates(const Xyz& reference_position) const;

    void increment_total_displacement(const Xyz& xyz);
    Xyz get_total_displacement() const { return total_displacement_; }
    void reset_total_displacement();

    void turn_on_verbose_reporting() { verbose_reporting_ = true; }
    void turn_off_verbose_reporting() { verbose_reporting_ = false; }
    bool verbose_reporting() const { return verbose_reporting_; }

    void set_origin();
    void set_nc_pos();
    void set_nc_pos_global_to_current_position();

    // (x, y, z at home) from the status word: bits of value 1, 4 and 32 clear.
    std::array<bool, 3> check_home();

    // Drives every axis that is not at home toward it (x and y to their
    // reverse limit, z to its forward limit) in passes of 500000 microsteps,
    // waiting for each pass by polling the move status every 10 ms. A library
    // error ends the run with its code; axes still away after 20 passes end it
    // with MCL_HOMING_NOT_REACHED. Only a run that reached home takes the
    // position as the origin and resets the total displacement. Returns 0 or
    // the error.
    int go_home();

    const Xyz& origin() const { return origin_; }
    const std::optional<Xyz>& nc_pos() const { return nc_pos_; }
    const std::optional<Xyz>& nc_pos_global() const { return nc_pos_global_; }
    double max_v() const { return max_v_; }

  protected:
    // For the simulated stage: a library of its own and no device opened.
    struct NoDevice {};
    MclMicrodrive(std::unique_ptr<MclStageLibrary> dll, NoDevice);

    void start_state();
    // Status of the three axes with the status call's error code.
    std::array<bool, 3> home_flags(int* error);

    std::unique_ptr<MclStageLibrary> dll_;
    Xyz origin_{0, 0, 0};
    Xyz total_displacement_{0, 0, 0};
    double max_v_ = 0.8;
    std::optional<Xyz> nc_pos_;
    std::optional<Xyz> nc_pos_global_;
    int handle_ = 0;
    bool verbose_reporting_ = false;
};

// The stage of the simulated instrument: no library file and no device.
// Every axis reads 1 microstep and stands at home, so homing ends at once;
// moves only count their displacement.
class MclMicrodriveMock : public MclMicrodrive {
  public:
    MclMicrodriveMock();

    // Return 0 (no error).
    int move_xyz(const Xyz& xyz, bool verbose = false, double added_delay = 0.0) override;
    int move_xyz_slow(const Xyz& xyz, bool verbose = false, double added_delay = 0.0) override;
    ErrPosition current_position_m(int axis) override;  // (0, 1)
    int move_three_axes(int a1, double v1, double d1, int a2, double v2, double d2, int a3,
                        double v3, double d3) override;
};

}  // namespace vantorel
