/*
 * Turns an argument list into a CommandLine or a single error line, and derives the start values
 * from it. Parsing is one pass from left to right in which each switch consumes its own values,
 * and the first bad argument ends it. back_end_child_args writes the form that the parser reads,
 * so the two have to change together. resolve_start_values merges the parsed switches with caller
 * values and defaults, and fluor_config_for expands a channel count into flags. No state is kept
 * between calls.
 */
#include "derazid/command_line.h"

#include "derazid/constants.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>

namespace derazid {

namespace {

// Accepts a whole decimal integer and nothing around it; the caller turns an empty result into its
// own message.
std::optional<int> to_int(std::string_view t) {
    // std::from_chars reads a leading minus but not a plus, so "+2" is passed on as "2".
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    int v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // Overflow is reported in ec. The pointer check rejects trailing text: "1.5" stops at the
    // point and gives no value.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

// Used to find the end of a --load list. A switch added to the parser must be added here too, or
// --load would take it for a file name, as it does with other names that begin with a dash.
bool is_switch(std::string_view a) {
    return a == "-b" || a == "-h" || a == "-g" || a == "-c" || a == "--gmp-level" ||
           a == "--pipe-fd" || a == "--corner" || a == "--load" || a == "--screenshot";
}

// Carries a finished message from any depth of the parse to the one handler, so it does not leave
// parse_command_line.
struct Failure {
    std::string line;
};

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    // These make the first value count while later ones are still checked: "-h 2 -h 5" gives 2,
    // but "-h 2 -h x" is an error.
    bool seen_h = false, seen_c = false, seen_level = false, seen_fd = false, seen_corner = false,
         seen_load = false, seen_shot = false;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Moves the loop index onto the value, so the loop goes on behind it. The next
            // argument is taken whatever it looks like, which lets "-c -1" work and makes "-h -c"
            // an invalid value. The reference `a` still names the switch afterwards.
            auto value = [&]() -> const std::string& {
                if (i + 1 >= args.size()) throw Failure{fmt::format("Missing value after {}", a)};
                return args[++i];
            };
            auto integer = [&](const char* what) {
                const std::string& v = value();
                const auto n = to_int(v);
                if (!n) throw Failure{fmt::format("Invalid value for {}: \"{}\" ({})", a, v, what)};
                return *n;
            };
            if (a == "-b") {
                cl.back_end = true;
            } else if (a == "-g") {
                cl.gmp = true;
            } else if (a == "-h") {
                const int n = integer("an integer hardware version");
                if (!seen_h) cl.hardware_version = n;
                seen_h = true;
            } else if (a == "-c") {
                const int n = integer("a number of fluorescence channels up to 3");
                // There is no lower bound: 0 and negative counts are kept as given and later yield
                // no channel flags.
                if (n > 3)
                    throw Failure{
                        // args[i] is the value by now, because reading it advanced the index.
                        fmt::format("Invalid value for -c: \"{}\" (at most 3 fluorescence "
                                    "channels)",
                                    args[i])};
                if (!seen_c) cl.channels = n;
                seen_c = true;
            } else if (a == "--gmp-level") {
                const int n = integer("a GMP level of 0, 1 or 2");
                if (n < 0 || n > 2)
                    throw Failure{fmt::format(
                        "Invalid value for --gmp-level: \"{}\" (a GMP level of 0, 1 or 2)",
                        args[i])};
                if (!seen_level) cl.gmp_level = n;
                seen_level = true;
            } else if (a == "--pipe-fd") {
                const int n = integer("an open descriptor number");
                // Only the sign is checked; whether the descriptor is open is not tested here.
                if (n < 0)
                    throw Failure{fmt::format(
                        "Invalid value for --pipe-fd: \"{}\" (an open descriptor number)",
                        args[i])};
                if (!seen_fd) cl.pipe_fd = n;
                seen_fd = true;
            } else if (a == "--corner") {
                const std::string& v = value();
                const auto comma = v.find(',');
                std::optional<int> x, y;
                // "-20,40" gives -20 and 40. In "1,2,3" the second part is "2,3", which is no
                // integer, and "10," leaves an empty part that fails as well.
                if (comma != std::string::npos) {
                    x = to_int(std::string_view(v).substr(0, comma));
                    y = to_int(std::string_view(v).substr(comma + 1));
                }
                if (!x || !y)
                    throw Failure{
                        fmt::format("Invalid value for --corner: \"{}\" (two integers X,Y)", v)};
                if (!seen_corner) cl.corner = std::pair{*x, *y};
                seen_corner = true;
            } else if (a == "--screenshot") {
                const std::string& v = value();
                if (v.empty())
                    throw Failure{"Invalid value for --screenshot: \"\" (a PNG file name)"};
                if (!seen_shot) cl.screenshot = v;
                seen_shot = true;
            } else if (a == "--load") {
                std::vector<std::string> files;
                // Looks one argument ahead and stops on the last file, so the loop's own increment
                // lands on the switch that ended the list.
                while (i + 1 < args.size() && !is_switch(args[i + 1]))
                    files.push_back(args[++i]);
                if (files.empty()) throw Failure{"Missing value after --load"};
                if (!seen_load) cl.load = std::move(files);
                // The emptiness test guards front(); an empty argument is thus reported as
                // unexpected, not as an unknown switch.
                seen_load = true;
            } else if (!a.empty() && a.front() == '-') {
                throw Failure{fmt::format("Unknown switch: {}", a)};
            } else {
                throw Failure{fmt::format("Unexpected argument: {}", a)};
            }
        }
    } catch (const Failure& f) {
        // Whatever was parsed before the error is dropped, so a caller gets no partial result.
        return {std::nullopt, f.line, kBadCommandLineStatus};
    }
    return {std::move(cl), {}, 0};
}

// The level travels as --gmp-level and not as -g, so that level 0 leaves GMP mode off in the
// child. Ranges are not checked here: 4 channels would be written out and then refused by the
// parser.
std::vector<std::string> back_end_child_args(int hardware_version, int gmp_level, int channels,
                                             int pipe_fd,
                                             std::optional<std::pair<int, int>> corner) {
    std::vector<std::string> out{"-b",
                                 "-h",
                                 std::to_string(hardware_version),
                                 "-c",
                                 std::to_string(channels),
                                 "--gmp-level",
                                 std::to_string(gmp_level),
                                 "--pipe-fd",
                                 std::to_string(pipe_fd)};
    if (corner) {
        out.emplace_back("--corner");
        // One argument, not two, as the parser splits it at the comma.
        out.push_back(fmt::format("{},{}", corner->first, corner->second));
    }
    return out;
}

StartValues resolve_start_values(std::optional<bool> b, std::optional<int> h,
                                 std::optional<int> gmp_level, std::optional<int> c,
                                 const CommandLine& line) {
    StartValues v;
    // A given false beats "-b". A missing switch cannot be told from an explicit false, so it
    // falls through to the default.
    v.run_back_end = b ? *b : (line.back_end ? true : constants::RUN_BACK_END_MODE_DEFAULT);
    v.hardware_version =
        h ? *h : line.hardware_version.value_or(constants::DATAVIEWER_HARDWARE_VERSION_DEFAULT);
    v.channels = c ? *c : line.channels.value_or(DEFAULT_FLUOR_CHANNELS);
    const std::optional<int> level = gmp_level ? gmp_level : line.gmp_level;
    // Level 0 without "-g" leaves the mode off, and a missing level alone does not turn it on.
    v.gmp_mode = line.gmp || (level && *level > 0);
    v.gmp_level = level;
    return v;
}

std::array<bool, 3> fluor_config_for(int n) {
    std::array<bool, 3> out{};
    // Both bounds are needed: 2 sets the first two flags, 5 sets just the three that exist, and -2
    // sets none.
    for (int k = 0; k < 3 && k < n; ++k)
        out[static_cast<std::size_t>(k)] = true;
    return out;
}

}  // namespace derazid
