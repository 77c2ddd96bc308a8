/*
 * Answers board calls in two ways: buffers, inventory, latches and error texts pass to the
 * BoardLibrary, while main-board bits, scans and status come from the MockInstrument's state. An
 * output scan sets a port-signal flag, a later input scan reads that flag and the switches to
 * decide whether a sine goes into the caller's buffer, and stop_background clears the flags again.
 * Input scans of acquisition size start a replay instead, whose progress get_status reports. One
 * static object at the end holds the three parts for the process.
 */
#include "daq_wrapper/daq_mock/ul.h"

#include "daq_wrapper/daq_mock/board_library.h"
#include "daq_wrapper/daq_mock/mock_instrument_model.h"
#include "daq_wrapper/daq_mock/mock_util.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"

#include <stdexcept>

namespace vantorel::daq_wrapper::daq_mock::ul {

namespace hw = util_hw_params;

namespace {

// Peak volts of the simulated port signal: at a port, and at the sense
// electrode (behind the op-amp).
constexpr double kPortAmplitude = hw::pSigAmp / 2;
// Half the port peak times the op-amp gain: a 0.05 V port peak at a gain of 10 becomes 0.025 * 10
// = 0.25 V.
constexpr double kSenseAmplitude = hw::pSigAmp / 2 / 2 * hw::opampgain;
// Fifty points per period, so a whole number of points repeats exactly.
constexpr double kSineRate = 50.0 * hw::pSigFreq;
// The two minimum sizes separate acquisitions from port measurements, which may scan the same
// channel with fewer points.
constexpr std::int64_t kMinElectricalPoints = 200000;
constexpr std::int64_t kMinFluorescencePoints = 800000;

}  // namespace

Library::Library(MockInstrument& instrument, BoardLibrary& boards)
    : instrument_(instrument), boards_(boards) {}

void Library::ignore_instacal() {}

std::vector<DaqDeviceDescriptor> Library::get_daq_device_inventory(int interface_type,
                                                                   int number_of_devices) {
    return boards_.get_daq_device_inventory(interface_type, number_of_devices);
}

void Library::create_daq_device(int board_num, const DaqDeviceDescriptor& descriptor) {
    boards_.create_daq_device(board_num, descriptor);
}

void Library::set_config(int, int, int, int, int) {}
void Library::a_input_mode(int, int) {}
void Library::d_config_port(int, int, int) {}

int Library::d_bit_in(int board_num, int port, int bit_num) {
    if (board_num != hw::adcBoardNum) return boards_.d_bit_in(board_num, port, bit_num);
    if (port == FIRSTPORTA) {
        const MockInstrument& m = instrument_;
        // `on` reads 1 for a ticked switch and `off` reads 0 for it, so the limit, hinge and
        // stage-enable inputs are active low: a ticked stage_up gives 0 at the upper limit bit.
        auto on = [&](Switch s) { return m.switch_state(s) ? 1 : 0; };
        auto off = [&](Switch s) { return m.switch_state(s) ? 0 : 1; };
        if (m.effective_hardware_version() <= 2) {
            switch (bit_num) {
                case hw::fuse_bitnum:
                    return on(Switch::cartridge_loaded);
                case hw::upper_limit_bitnum:
                    return off(Switch::stage_up);
                case hw::motor_power_bitnum:
                    return on(Switch::motor_power);
                case hw::cartridge_in_bitnum:
                    return on(Switch::cartridge_in);
                case hw::lower_limit_bitnum:
                    return off(Switch::stage_down);
                case hw::enable_stage_motion_bitnum:
                    return off(Switch::stage_enabled_bit);
                default:
                    break;
            }
        } else {
            switch (bit_num) {
                case hw::fuse_bitnum:
                    return on(Switch::cartridge_loaded);
                case hw::hinge_closed_limit_switch_bitnum:
                    return off(Switch::hinge_closed);
                default:
                    break;
            }
        }
    }
    // Reached from the `default` cases and from main-board ports other than port A.
    throw std::runtime_error(kNoMockParameters);
}

void Library::d_bit_out(int board_num, int port, int bit_num, int bit_value) {
    boards_.d_bit_out(board_num, port, bit_num, bit_value);
}

int Library::d_in(int board_num, int port) {
    return boards_.d_in(board_num, port);
}

void Library::d_out(int board_num, int port, int data_value) {
    boards_.d_out(board_num, port, data_value);
}

int Library::a_in(int board_num, int channel, int) {
    return board_num == hw::adcBoardNum && channel == hw::ad_sense_electrode ? 2048 : 0;
}

double Library::to_eng_units(int, int, int) {
    return 0.0;
}
int Library::from_eng_units(int, int, double) {
    return 0;
}
void Library::a_out(int, int, int, int) {}

MemHandle Library::win_buf_alloc(std::int64_t num_points) {
    return boards_.win_buf_alloc(num_points);
}

void Library::win_buf_free(MemHandle memhandle) {
    boards_.win_buf_free(memhandle);
}

void Library::win_array_to_buf(const std::uint16_t* data_array, MemHandle memhandle,
                               std::int64_t first_point, std::int64_t count) {
    boards_.win_array_to_buf(data_array, memhandle, first_point, count);
}

std::span<std::uint16_t> Library::buffer_samples(MemHandle memhandle) {
    return boards_.buffer_samples(memhandle);
}

// The buffer must hold at least `num_points` points, because the sine is copied in whole from
// point 0. The scan's own rate plays no part here.
void Library::write_sine(double amplitude, std::int64_t num_points, MemHandle memhandle) {
    const std::vector<std::uint16_t> s =
        sine_wave_uint(hw::pSigFreq, amplitude, num_points, kSineRate, 16, 10.0);
    boards_.win_array_to_buf(s.data(), memhandle, 0, static_cast<std::int64_t>(s.size()));
}

int Library::a_in_scan(int board_num, int low_chan, int high_chan, std::int64_t num_points,
                       int rate, int, MemHandle memhandle, int options) {
    if (board_num != hw::adcBoardNum) return rate;
    MockInstrument& m = instrument_;
    const int v7 =
        m.effective_hardware_version() >= 3 ? hw::ad_v7v_hw3_and_up : hw::ad_v7v_hw2_and_lower;
    const bool single = low_chan == high_chan;
    const int sense = hw::ad_sense_electrode;
    // Must stay ahead of the plain sense-electrode branch below, which accepts the same channel at
    // any size and would otherwise take the acquisitions too.
    if (single && low_chan == sense && num_points >= kMinElectricalPoints &&
        options == BACKGROUND) {
        m.start_acquisition(num_points, rate, memhandle);
    } else if (low_chan == hw::ad_fluor_1 && high_chan == hw::ad_fluor_3 &&
               num_points >= kMinFluorescencePoints && options == BACKGROUND) {
        m.start_acquisition(num_points, rate, memhandle);
    } else if (single && low_chan == hw::ad_v3v) {
        if (m.da_vlo_high && m.switch_state(Switch::p2_p3_connection))
            write_sine(kPortAmplitude, num_points, memhandle);
    } else if (single && low_chan == sense) {
        // da_vlo decides first: while it runs with M2 open, nothing is written even if da_vhi runs
        // and M4 connects.
        if (m.da_vlo_high) {
            if (m.switch_state(Switch::p2_el3_connection))
                write_sine(kSenseAmplitude, num_points, memhandle);
        } else if (m.da_vhi_high) {
            if (m.switch_state(Switch::p6_el3_connection))
                write_sine(kSenseAmplitude, num_points, memhandle);
        }
    } else if (single && low_chan == v7) {
        if (m.da_vhi_high && m.switch_state(Switch::p6_p7_connection))
            write_sine(kPortAmplitude, num_points, memhandle);
        // A separate `if`, not an `else`, so when both paths connect the second sine replaces the
        // first instead of adding to it.
        if (m.da_vlo_high && m.switch_state(Switch::p2_p7_connection))
            write_sine(kPortAmplitude, num_points, memhandle);
    }
    return rate;
}

int Library::a_out_scan(int, int low_chan, int high_chan, std::int64_t, int rate, int, MemHandle,
                        int) {
    // The flags are only raised here; lowering them is left to stop_background, so a second output
    // scan leaves both set.
    if (low_chan == hw::da_vhi && high_chan == hw::da_vhi)
        instrument_.da_vhi_high = true;
    else if (low_chan == hw::da_vlo && high_chan == hw::da_vlo)
        instrument_.da_vlo_high = true;
    return rate;
}

StatusResult Library::get_status(int board_num, int function_type) {
    if (board_num == hw::adcBoardNum && function_type == AIFUNCTION)
        return {instrument_.acquisition_status_value(), instrument_.acquisition_status_count(), 0};
    return {IDLE, 0, 0};
}

void Library::stop_background(int, int) {
    // Ending the analog output therefore also ends an input replay that is still running.
    instrument_.stop_acquisition();
    instrument_.reset_p_signalling_flags();
}

std::string Library::get_err_msg(int error_code) {
    return boards_.get_err_msg(error_code);
}

// ---- the process's simulated library ---------------------------------------------

namespace {

// Members are built in the order declared and destroyed in reverse, so the boards exist before,
// and outlive, the instrument and the library that hold references to them.
struct Loaded {
    BoardLibrary boards;
    MockInstrument instrument{boards};
    Library library{instrument, boards};
    Loaded() {
        console::print(
            "Simulated instrument (-f): the boards, their buffers and port reads "
            "are simulated");
    }
};

Loaded& loaded() {
    // A function-local static is built once, on the first call, even when several threads make
    // that call together. The three accessors below share it, so they refer to the same instrument
    // and boards.
    static Loaded l;
    return l;
}

}  // namespace

Library& library() {
    return loaded().library;
}
MockInstrument& instrumentMock() {
    return loaded().instrument;
}
BoardLibrary& board_library() {
    return loaded().boards;
}

}  // namespace vantorel::daq_wrapper::daq_mock::ul
