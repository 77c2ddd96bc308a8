/*
 * Turns board library error codes into fixed English texts and into exceptions that carry both the
 * code and its text. A caller with only a code gets its text looked up through error_text(), while
 * one with its own message has it cut to the length limit.
 */
#include "daq_wrapper/daq_library.h"

#include <fmt/format.h>

#include <utility>

namespace vantorel::daq_wrapper {

namespace {

constexpr std::size_t kMaxMessage = 256;

}  // namespace

std::string error_text(int error_code) {
    switch (error_code) {
        case NOERRORS:
            return "No error has occurred";
        case BADBOARD:
            return "Invalid board number";
        case BADPORTNUM:
            return "Invalid digital port number";
        case BADBITNUMBER:
            return "Invalid digital bit number";
        case BADMEMHANDLE:
            return "Invalid memory handle";
        case BADCOUNT:
            return "Invalid number of points for this buffer";
        case BADRATE:
            return "Invalid sample rate";
        case BOARDNUMINUSE:
            return "Board number already in use by another device";
        case DEVICECREATIONFAILED:
            return "The device could not be created";
        case ALREADYACTIVE:
            return "A background scan is already running on this board";
        case LIBRARYNOTAVAILABLE:
            return "board library not available on this platform";
        default:
            return fmt::format("Unknown error code {}", error_code);
    }
}

// The base class is initialised first and reads message before message_ moves from it; moving
// earlier would leave what() without its text. A 300-character message is cut to 256 in both
// places, and what() is longer still by its "Error <code>: " prefix.
ULError::ULError(int errorcode, std::string message)
    : std::runtime_error(
          fmt::format("Error {}: {}", errorcode,
                      message.size() > kMaxMessage ? message.substr(0, kMaxMessage) : message)),
      errorcode_(errorcode),
      message_(message.size() > kMaxMessage ? message.substr(0, kMaxMessage) : std::move(message)) {
}

ULError::ULError(int errorcode) : ULError(errorcode, error_text(errorcode)) {}

}  // namespace vantorel::daq_wrapper
