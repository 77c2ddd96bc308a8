// The analysis program's command line (what is left after Qt has taken its
// own options):
//
//   -b               back-end mode
//   -h N             hardware version
//   -g               GMP mode (level from the user's groups)
//   -c N             number of fluorescence channels, at most 3 (0 or less:
//                    none)
//   --gmp-level N    the GMP level handed to a back-end child (0, 1 or 2)
//   --pipe-fd FD     the back-end child's inherited end of the pipe
//   --corner X,Y     the back-end window's top-left corner
//   --load FILE...   files to load at start, the last one active
//   --screenshot PNG unattended: write the main window to PNG once the task
//                    queue has stayed empty for 1 s, then close
//
// The back-end child is started as "-b -h N -c N --gmp-level N --pipe-fd FD
// [--corner X,Y]". A switch given twice counts with its first value.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace derazid {

struct CommandLine {
    bool back_end = false;
    std::optional<int> hardware_version;
    bool gmp = false;
    std::optional<int> channels;
    std::optional<int> gmp_level;
    std::optional<int> pipe_fd;
    std::optional<std::pair<int, int>> corner;
    std::vector<std::string> load;
    std::optional<std::string> screenshot;
};

// A command line, or the one line that names what is wrong with it and the
// exit status to end with (2).
struct ParsedCommandLine {
    std::optional<CommandLine> line;
    std::string error;
    int status = 0;
};

inline constexpr int kBadCommandLineStatus = 2;

// `args` without the program name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// The arguments of a back-end child.
std::vector<std::string> back_end_child_args(int hardware_version, int gmp_level, int channels,
                                             int pipe_fd,
                                             std::optional<std::pair<int, int>> corner = {});

// What the window starts with: a value given by the caller wins over its
// switch, a switch over the default (RUN_BACK_END_MODE_DEFAULT,
// DATAVIEWER_HARDWARE_VERSION_DEFAULT of derazid/constants.h, three channels). GMP mode is on with
// "-g" whatever the given level, or with a given level above 0; `gmp_level` is the given one (the
// level comes from the user's groups when it is missing and GMP mode is on).
struct StartValues {
    bool run_back_end = false;
    int hardware_version = 1;
    int channels = 3;
    bool gmp_mode = false;
    std::optional<int> gmp_level;
};

inline constexpr int DEFAULT_FLUOR_CHANNELS = 3;

StartValues resolve_start_values(std::optional<bool> b, std::optional<int> h,
                                 std::optional<int> gmp_level, std::optional<int> c,
                                 const CommandLine& line);

// Three channel flags of which the first n are set (none for n of 0 or less).
std::array<bool, 3> fluor_config_for(int n);

}  // namespace derazid
