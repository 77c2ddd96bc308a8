/*
 * Driver calls pass through record(), which notes the call and throws if the test has made that
 * operation fail. After that, digital, inventory and buffer calls go on to the simulated boards,
 * while analog readings and scan status come from what the test scripted. Configuration and scan
 * calls leave nothing but their line. The mutex guards the lines, the failures and the scripts,
 * but not the simulated boards, which are called without it.
 */
#include "tests/support/recording_daq.h"

#include "daq_wrapper/daq_wrapper.h"

#include <fmt/format.h>

#include <cmath>

namespace vantorel::testing {

using namespace daq_wrapper;

// The line is added before the throw, so a failed call still appears in calls(). Callers run this
// before they touch the boards or a script, so a failing a_in uses up no reading and a failing
// d_out changes no latch.
void RecordingDaqLibrary::record(const std::string& operation, const std::string& args) {
    std::lock_guard lock(mutex_);
    calls_.push_back(operation + "(" + args + ")");
    if (failing_.count(operation)) throw ULError(BADBOARD);
}

std::vector<std::string> RecordingDaqLibrary::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void RecordingDaqLibrary::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// The failure lasts for the life of this object; clear_calls() removes only the recorded lines.
void RecordingDaqLibrary::fail(const std::string& operation) {
    std::lock_guard lock(mutex_);
    failing_.insert(operation);
}

// Replaces what was left of an earlier script for this pair. Counts {5, 7} make a_in give 5, 7, 7
// and so on; an empty list makes it give 0.
void RecordingDaqLibrary::script_a_in(int board_num, int channel, std::vector<int> counts) {
    std::lock_guard lock(mutex_);
    a_in_[{board_num, channel}] = std::deque<int>(counts.begin(), counts.end());
}

void RecordingDaqLibrary::set_status(StatusResult status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void RecordingDaqLibrary::ignore_instacal() {
    record("ignore_instacal", "");
}

std::vector<DaqDeviceDescriptor> RecordingDaqLibrary::get_daq_device_inventory(
    int interface_type, int number_of_devices) {
    record("get_daq_device_inventory", fmt::format("{}, {}", interface_type, number_of_devices));
    return boards_.get_daq_device_inventory(interface_type, number_of_devices);
}

void RecordingDaqLibrary::create_daq_device(int board_num, const DaqDeviceDescriptor& descriptor) {
    // Only the descriptor's dev_string goes into the line, while the simulated board gets the
    // whole descriptor.
    record("create_daq_device", fmt::format("{}, {}", board_num, descriptor.dev_string));
    boards_.create_daq_device(board_num, descriptor);
}

void RecordingDaqLibrary::set_config(int info_type, int board_num, int dev_num, int config_item,
                                     int config_val) {
    record("set_config", fmt::format("{}, {}, {}, {}, {}", info_type, board_num, dev_num,
                                     config_item, config_val));
}

void RecordingDaqLibrary::a_input_mode(int board_num, int input_mode) {
    record("a_input_mode", fmt::format("{}, {}", board_num, input_mode));
}

// The direction is recorded but not enforced here: d_out and d_bit_out do not look at it.
void RecordingDaqLibrary::d_config_port(int board_num, int port, int direction) {
    record("d_config_port", fmt::format("{}, {}, {}", board_num, port, direction));
}

int RecordingDaqLibrary::d_bit_in(int board_num, int port, int bit_num) {
    record("d_bit_in", fmt::format("{}, {}, {}", board_num, port, bit_num));
    return boards_.d_bit_in(board_num, port, bit_num);
}

void RecordingDaqLibrary::d_bit_out(int board_num, int port, int bit_num, int bit_value) {
    record("d_bit_out", fmt::format("{}, {}, {}, {}", board_num, port, bit_num, bit_value));
    boards_.d_bit_out(board_num, port, bit_num, bit_value);
}

int RecordingDaqLibrary::d_in(int board_num, int port) {
    record("d_in", fmt::format("{}, {}", board_num, port));
    return boards_.d_in(board_num, port);
}

void RecordingDaqLibrary::d_out(int board_num, int port, int data_value) {
    record("d_out", fmt::format("{}, {}, {}", board_num, port, data_value));
    boards_.d_out(board_num, port, data_value);
}

int RecordingDaqLibrary::a_in(int board_num, int channel, int ul_range) {
    record("a_in", fmt::format("{}, {}, {}", board_num, channel, ul_range));
    // Locked only now because record() takes the same mutex, which is not recursive.
    std::lock_guard lock(mutex_);
    auto it = a_in_.find({board_num, channel});
    if (it == a_in_.end() || it->second.empty()) return 0;
    const int v = it->second.front();
    // The last count stays in the queue, so a driver that reads more often than scripted sees a
    // steady value.
    if (it->second.size() > 1) it->second.pop_front();
    return v;
}

double RecordingDaqLibrary::to_eng_units(int board_num, int ul_range, int data_value) {
    record("to_eng_units", fmt::format("{}, {}, {}", board_num, ul_range, data_value));
    // The 65536 counts span 20 V from -10 V here, so 0 gives -10 V, 32768 gives 0 V and 49152
    // gives 5 V. In the other ranges they span 10 V from zero, so 32768 gives 5 V.
    if (ul_range == BIP10VOLTS) return data_value * (20.0 / 65536) - 10.0;
    return data_value * (10.0 / 65536);
}

int RecordingDaqLibrary::from_eng_units(int board_num, int ul_range, double eng_units_value) {
    record("from_eng_units", fmt::format("{}, {}, {}", board_num, ul_range, eng_units_value));
    // The inverse of to_eng_units, rounded to the nearest count: 0 V gives 32768 in this range.
    // Nothing is clamped, so 10 V gives 65536, one more than a 16-bit sample can hold.
    if (ul_range == BIP10VOLTS)
        return static_cast<int>(std::lround((eng_units_value + 10.0) / (20.0 / 65536)));
    return static_cast<int>(std::lround(eng_units_value / (10.0 / 65536)));
}

void RecordingDaqLibrary::a_out(int board_num, int channel, int ul_range, int data_value) {
    record("a_out", fmt::format("{}, {}, {}, {}", board_num, channel, ul_range, data_value));
}

MemHandle RecordingDaqLibrary::win_buf_alloc(std::int64_t num_points) {
    record("win_buf_alloc", fmt::format("{}", num_points));
    return boards_.win_buf_alloc(num_points);
}

void RecordingDaqLibrary::win_buf_free(MemHandle memhandle) {
    record("win_buf_free", fmt::format("{}", memhandle));
    boards_.win_buf_free(memhandle);
}

// Copies into a buffer leave no line in calls(), and so cannot be made to fail by name.
void RecordingDaqLibrary::win_array_to_buf(const std::uint16_t* data_array, MemHandle memhandle,
                                           std::int64_t first_point, std::int64_t count) {
    boards_.win_array_to_buf(data_array, memhandle, first_point, count);
}

// Gives direct access to the simulated buffer, so a test can place scan samples there or check
// what was written. Access is not recorded.
std::span<std::uint16_t> RecordingDaqLibrary::buffer_samples(MemHandle memhandle) {
    return boards_.buffer_samples(memhandle);
}

int RecordingDaqLibrary::a_in_scan(int board_num, int low_chan, int high_chan,
                                   std::int64_t num_points, int rate, int ul_range,
                                   MemHandle memhandle, int options) {
    record("a_in_scan", fmt::format("{}, {}, {}, {}, {}, {}, {}, {}", board_num, low_chan,
                                    high_chan, num_points, rate, ul_range, memhandle, options));
    // The requested rate is reported as the achieved one. No samples are written, so the buffer
    // holds whatever the test puts there, and progress is whatever set_status() says.
    return rate;
}

int RecordingDaqLibrary::a_out_scan(int board_num, int low_chan, int high_chan,
                                    std::int64_t num_points, int rate, int ul_range,
                                    MemHandle memhandle, int options) {
    record("a_out_scan", fmt::format("{}, {}, {}, {}, {}, {}, {}, {}", board_num, low_chan,
                                     high_chan, num_points, rate, ul_range, memhandle, options));
    // As for input scans, the rate comes back unchanged and no scan runs; the output samples can
    // be examined in the buffer.
    return rate;
}

StatusResult RecordingDaqLibrary::get_status(int board_num, int function_type) {
    record("get_status", fmt::format("{}, {}", board_num, function_type));
    // One status serves all boards and both scan directions, and stays the same until the test
    // sets another.
    std::lock_guard lock(mutex_);
    return status_;
}

// Stopping does not touch the scripted status, so a test that expects an idle board afterwards
// must set that itself.
void RecordingDaqLibrary::stop_background(int board_num, int function_type) {
    record("stop_background", fmt::format("{}, {}", board_num, function_type));
}

std::string RecordingDaqLibrary::get_err_msg(int error_code) {
    return error_text(error_code);
}

// The library is passed on by address, so it must outlive this object.
ScopedDaqLibrary::ScopedDaqLibrary(DaqLibrary& library, bool simulated) {
    use_daq_library_for_tests(&library, simulated);
}

// Unbinds with null and false instead of bringing back an earlier binding, so these objects should
// not be nested.
ScopedDaqLibrary::~ScopedDaqLibrary() {
    use_daq_library_for_tests(nullptr, false);
}

}  // namespace vantorel::testing
