/*
 * Keeps the state of the simulated boards in maps behind one mutex: created boards with their port
 * latches, sample buffers by handle, and the device names whose creation is to fail. A board has
 * to be created before its ports can be read or written, since port calls look it up by number and
 * throw BADBOARD otherwise. Creation can be held back through a condition variable, and the
 * destructor uses the same variable to let waiting creations out first. Errors leave as ULError
 * with a library code.
 */
#include "daq_wrapper/daq_mock/board_library.h"

#include <algorithm>
#include <cstring>

namespace vantorel::daq_wrapper::daq_mock {

namespace {

struct PortPlace {
    int index;  // 0 A, 1 B, 2 CL, 3 CH
    int bit;    // within the port
};

constexpr std::array<int, 4> kPortBase{0, 8, 16, 20};
constexpr std::array<int, 4> kPortWidth{8, 8, 4, 4};

int port_index(int port) {
    // The range check and the subtraction rely on the four port constants being consecutive, in
    // the order of kPortBase.
    if (port < FIRSTPORTA || port > FIRSTPORTCH) throw ULError(BADPORTNUM);
    return port - FIRSTPORTA;
}

// A bit number counted from the given port on, as the port and bit it names.
PortPlace bit_place(int port, int bit_num) {
    // Bits may run on past the named port: FIRSTPORTA with bit 17 gives absolute 17, which is
    // index 2 (base 16), bit 1. A bad port throws here, before the bit number is checked.
    const int absolute = kPortBase[port_index(port)] + bit_num;
    if (bit_num < 0 || absolute > 23) throw ULError(BADBITNUMBER);
    int index = 3;
    while (absolute < kPortBase[index])
        --index;
    return {index, absolute - kPortBase[index]};
}

DaqDeviceDescriptor usb_device(const char* name, std::int64_t product_id, const char* unique_id,
                               std::uint64_t nuid) {
    DaqDeviceDescriptor d;
    d.product_name = name;
    d.product_id = product_id;
    d.interface_type = INTERFACE_USB;
    d.dev_string = name;
    d.unique_id = unique_id;
    d.nuid = nuid;
    return d;
}

}  // namespace

BoardLibrary::BoardLibrary() : inventory_(default_inventory()) {}

BoardLibrary::~BoardLibrary() {
    // A creation still held must not outlive the library.
    std::unique_lock lock(mutex_);
    // Ending the hold makes the wait condition of the blocked creations true. The wait below gives
    // up the mutex, so each of them can count itself off before the members are destroyed.
    creation_held_ = false;
    creation_cv_.notify_all();
    creation_cv_.wait(lock, [&] { return waiting_ == 0; });
}

std::vector<DaqDeviceDescriptor> BoardLibrary::default_inventory() {
    return {
        usb_device("USB-201", 0x113, "01D8A3F1", 0x01D8A3F1),
        usb_device("USB-3104", 0x9E, "01C2B754", 0x01C2B754),
        usb_device("USB-DIO24/37", 0x93, "01B9C0E2", 0x01B9C0E2),
        usb_device("USB-2527", 0x12F, "01E04D6A", 0x01E04D6A),
    };
}

std::vector<DaqDeviceDescriptor> BoardLibrary::get_daq_device_inventory(int interface_type,
                                                                        int number_of_devices) {
    std::lock_guard lock(mutex_);
    std::vector<DaqDeviceDescriptor> out;
    for (const auto& d : inventory_) {
        // The limit counts matching devices, not those looked at; zero or less gives an empty
        // list.
        if (static_cast<int>(out.size()) >= number_of_devices) break;
        if (interface_type == INTERFACE_ANY || d.interface_type == interface_type) out.push_back(d);
    }
    return out;
}

void BoardLibrary::create_daq_device(int board_num, const DaqDeviceDescriptor& descriptor) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    creation_cv_.wait(lock, [&] { return !creation_held_; });
    // Counted off before anything below can throw, so a failed creation does not leave the
    // destructor waiting. The notification is for the destructor, which can go on only once this
    // call has released the mutex.
    --waiting_;
    creation_cv_.notify_all();
    if (board_num < 0) throw ULError(BADBOARD);
    if (failing_.count(descriptor.dev_string)) throw ULError(DEVICECREATIONFAILED);
    const auto it = boards_.find(board_num);
    if (it != boards_.end()) {
        // Returning early keeps the levels already latched on the board's ports.
        if (it->second.descriptor == descriptor) return;
        throw ULError(BOARDNUMINUSE);
    }
    boards_[board_num].descriptor = descriptor;
}

// The caller must hold mutex_ and use the reference only while holding it, because reset_boards
// destroys the boards.
BoardLibrary::Board& BoardLibrary::board_locked(int board_num) {
    const auto it = boards_.find(board_num);
    if (it == boards_.end()) throw ULError(BADBOARD);
    return it->second;
}

int BoardLibrary::d_bit_in(int board_num, int port, int bit_num) {
    std::lock_guard lock(mutex_);
    const PortPlace p = bit_place(port, bit_num);
    return (board_locked(board_num).ports[p.index] >> p.bit) & 1;
}

void BoardLibrary::d_bit_out(int board_num, int port, int bit_num, int bit_value) {
    std::lock_guard lock(mutex_);
    const PortPlace p = bit_place(port, bit_num);
    int& latch = board_locked(board_num).ports[p.index];
    if (bit_value)
        latch |= 1 << p.bit;
    else
        latch &= ~(1 << p.bit);
}

int BoardLibrary::d_in(int board_num, int port) {
    std::lock_guard lock(mutex_);
    const int index = port_index(port);
    return board_locked(board_num).ports[index];
}

void BoardLibrary::d_out(int board_num, int port, int data_value) {
    std::lock_guard lock(mutex_);
    const int index = port_index(port);
    // Bits beyond the port's width are dropped: 0x1F written to a 4-bit port is kept as 0xF.
    board_locked(board_num).ports[index] = data_value & ((1 << kPortWidth[index]) - 1);
}

MemHandle BoardLibrary::win_buf_alloc(std::int64_t num_points) {
    if (num_points < 0) throw ULError(BADCOUNT);
    std::lock_guard lock(mutex_);
    // Handles count up and are not reused after a free, so a stale handle gives BADMEMHANDLE
    // rather than another buffer.
    const MemHandle h = next_handle_++;
    buffers_[h].assign(static_cast<std::size_t>(num_points), 0);
    return h;
}

void BoardLibrary::win_buf_free(MemHandle memhandle) {
    std::lock_guard lock(mutex_);
    if (buffers_.erase(memhandle) == 0) throw ULError(BADMEMHANDLE);
}

void BoardLibrary::win_array_to_buf(const std::uint16_t* data_array, MemHandle memhandle,
                                    std::int64_t first_point, std::int64_t count) {
    // buffer_samples takes the mutex itself, so it must not be held here. The copy then runs
    // unlocked, and the buffer must not be freed meanwhile.
    const std::span<std::uint16_t> buf = buffer_samples(memhandle);
    if (first_point < 0 || count < 0 || first_point + count > static_cast<std::int64_t>(buf.size()))
        throw ULError(BADCOUNT);
    if (count > 0)
        std::memcpy(buf.data() + first_point, data_array,
                    static_cast<std::size_t>(count) * sizeof(std::uint16_t));
}

std::span<std::uint16_t> BoardLibrary::buffer_samples(MemHandle memhandle) {
    std::lock_guard lock(mutex_);
    const auto it = buffers_.find(memhandle);
    if (it == buffers_.end()) throw ULError(BADMEMHANDLE);
    // Allocating or freeing other buffers leaves this span valid, as map elements do not move;
    // freeing this one ends it.
    return std::span<std::uint16_t>(it->second);
}

std::string BoardLibrary::get_err_msg(int error_code) {
    return error_text(error_code);
}

void BoardLibrary::set_inventory(std::vector<DaqDeviceDescriptor> devices) {
    std::lock_guard lock(mutex_);
    inventory_ = std::move(devices);
}

void BoardLibrary::hold_creation(bool held) {
    std::lock_guard lock(mutex_);
    creation_held_ = held;
    creation_cv_.notify_all();
}

void BoardLibrary::fail_creation_of(const std::string& dev_string) {
    std::lock_guard lock(mutex_);
    failing_.insert(dev_string);
}

void BoardLibrary::reset_boards() {
    std::lock_guard lock(mutex_);
    boards_.clear();
    failing_.clear();
    creation_held_ = false;
    creation_cv_.notify_all();
}

std::vector<int> BoardLibrary::created_boards() const {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& [n, b] : boards_)
        out.push_back(n);
    return out;
}

std::size_t BoardLibrary::live_buffers() const {
    std::lock_guard lock(mutex_);
    return buffers_.size();
}

}  // namespace vantorel::daq_wrapper::daq_mock
