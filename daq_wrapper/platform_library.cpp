/*
 * Implements each library operation as an immediate throw through one shared helper. No argument
 * is read and no state is kept, so the order of calls makes no difference. Binding this library
 * succeeds; a caller learns that it is absent at the first operation it tries.
 */
#include "daq_wrapper/platform_library.h"

namespace vantorel::daq_wrapper {

namespace {

// Being [[noreturn]], this lets the overrides with a result end without a return statement. Only
// the code is passed, and ULError supplies the text for it.
[[noreturn]] void unavailable() {
    throw ULError(LIBRARYNOTAVAILABLE);
}

}  // namespace

void PlatformLibrary::ignore_instacal() {
    unavailable();
}
std::vector<DaqDeviceDescriptor> PlatformLibrary::get_daq_device_inventory(int, int) {
    unavailable();
}
void PlatformLibrary::create_daq_device(int, const DaqDeviceDescriptor&) {
    unavailable();
}
void PlatformLibrary::set_config(int, int, int, int, int) {
    unavailable();
}
void PlatformLibrary::a_input_mode(int, int) {
    unavailable();
}
void PlatformLibrary::d_config_port(int, int, int) {
    unavailable();
}
int PlatformLibrary::d_bit_in(int, int, int) {
    unavailable();
}
void PlatformLibrary::d_bit_out(int, int, int, int) {
    unavailable();
}
int PlatformLibrary::d_in(int, int) {
    unavailable();
}
void PlatformLibrary::d_out(int, int, int) {
    unavailable();
}
int PlatformLibrary::a_in(int, int, int) {
    unavailable();
}
double PlatformLibrary::to_eng_units(int, int, int) {
    unavailable();
}
int PlatformLibrary::from_eng_units(int, int, double) {
    unavailable();
}
void PlatformLibrary::a_out(int, int, int, int) {
    unavailable();
}
MemHandle PlatformLibrary::win_buf_alloc(std::int64_t) {
    unavailable();
}
// win_buf_alloc never hands out a handle, so there is no buffer that could leak by throwing here.
void PlatformLibrary::win_buf_free(MemHandle) {
    unavailable();
}
void PlatformLibrary::win_array_to_buf(const std::uint16_t*, MemHandle, std::int64_t,
                                       std::int64_t) {
    unavailable();
}
std::span<std::uint16_t> PlatformLibrary::buffer_samples(MemHandle) {
    unavailable();
}
int PlatformLibrary::a_in_scan(int, int, int, std::int64_t, int, int, MemHandle, int) {
    unavailable();
}
int PlatformLibrary::a_out_scan(int, int, int, std::int64_t, int, int, MemHandle, int) {
    unavailable();
}
StatusResult PlatformLibrary::get_status(int, int) {
    unavailable();
}
void PlatformLibrary::stop_background(int, int) {
    unavailable();
}
// Even the text lookup throws, so a handler for one of these errors should read message() from the
// exception it caught instead of asking here.
std::string PlatformLibrary::get_err_msg(int) {
    unavailable();
}

}  // namespace vantorel::daq_wrapper
