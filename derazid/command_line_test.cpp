/*
 * Checks the parser, the child argument list and the merging of start values, with plain argument
 * vectors and no running program. Good input goes through a helper that also asserts success,
 * while bad input is a table of arguments and exact messages. The child's arguments are parsed
 * back as well, so writer and parser are tested against each other.
 */
#include "derazid/command_line.h"

#include <gtest/gtest.h>

using derazid::CommandLine;
using derazid::parse_command_line;

namespace {

// Falls back to a default CommandLine after a failed parse, so the test reports the parser's
// message and goes on instead of reading an empty optional.
CommandLine ok(const std::vector<std::string>& args) {
    auto r = parse_command_line(args);
    EXPECT_TRUE(r.line) << r.error;
    EXPECT_EQ(r.status, 0);
    return r.line.value_or(CommandLine{});
}

}  // namespace

TEST(CommandLine, SwitchesAndValues) {
    // An empty list is valid and must leave the optional values empty, so that defaults can apply
    // later.
    const CommandLine none = ok({});
    EXPECT_FALSE(none.back_end);
    EXPECT_FALSE(none.gmp);
    EXPECT_FALSE(none.hardware_version);
    EXPECT_FALSE(none.channels);
    EXPECT_TRUE(none.load.empty());

    // The round trip includes a negative coordinate, whose minus must survive both formatting and
    // parsing.
    const CommandLine child = ok(derazid::back_end_child_args(10, 2, 3, 7, std::pair{-20, 40}));
    EXPECT_EQ(derazid::back_end_child_args(10, 2, 3, 7, std::pair{-20, 40}),
              (std::vector<std::string>{"-b", "-h", "10", "-c", "3", "--gmp-level", "2",
                                        "--pipe-fd", "7", "--corner", "-20,40"}));
    EXPECT_TRUE(child.back_end);
    EXPECT_EQ(child.hardware_version, 10);
    EXPECT_EQ(child.channels, 3);
    EXPECT_EQ(child.gmp_level, 2);
    EXPECT_EQ(child.pipe_fd, 7);
    EXPECT_EQ(child.corner, (std::pair{-20, 40}));

    // "-c" ends the file list although "-1" after it also begins with a dash, and "--screenshot"
    // shows that parsing resumes at the right place.
    const CommandLine load =
        ok({"-g", "--load", "a.h5", "b_ss01.h5", "-c", "-1", "--screenshot", "out.png"});
    EXPECT_TRUE(load.gmp);
    EXPECT_EQ(load.load, (std::vector<std::string>{"a.h5", "b_ss01.h5"}));
    EXPECT_EQ(load.channels, -1);  // stays "no channel"
    EXPECT_EQ(load.screenshot, "out.png");
    // The first value of a repeated switch counts.
    EXPECT_EQ(ok({"-h", "2", "-h", "5"}).hardware_version, 2);
    EXPECT_EQ(ok({"-c", "+2"}).channels, 2);
}

TEST(CommandLine, BadInputNamesTheSwitchWithStatusTwo) {
    // The whole message is compared, so rewording one in the parser means changing it here.
    struct Case {
        std::vector<std::string> args;
        const char* line;
    };
    // Two rows show opposite rules for a switch in the place of a value: "-h" takes "-c" as its
    // value and rejects it, while "--load" stops at "-b" and finds itself without files.
    const Case cases[] = {
        {{"-c", "4"}, "Invalid value for -c: \"4\" (at most 3 fluorescence channels)"},
        {{"-c"}, "Missing value after -c"},
        {{"-c", "two"},
         "Invalid value for -c: \"two\" (a number of fluorescence channels up to 3)"},
        {{"-h"}, "Missing value after -h"},
        {{"-h", "1.5"}, "Invalid value for -h: \"1.5\" (an integer hardware version)"},
        {{"-h", ""}, "Invalid value for -h: \"\" (an integer hardware version)"},
        {{"-b", "-h", "-c", "2"}, "Invalid value for -h: \"-c\" (an integer hardware version)"},
        {{"--gmp-level", "3"}, "Invalid value for --gmp-level: \"3\" (a GMP level of 0, 1 or 2)"},
        {{"--pipe-fd", "x"}, "Invalid value for --pipe-fd: \"x\" (an open descriptor number)"},
        {{"--corner", "10"}, "Invalid value for --corner: \"10\" (two integers X,Y)"},
        {{"--load"}, "Missing value after --load"},
        {{"--load", "-b"}, "Missing value after --load"},
        {{"--screenshot"}, "Missing value after --screenshot"},
        {{"-x"}, "Unknown switch: -x"},
        {{"stray.h5"}, "Unexpected argument: stray.h5"},
    };
    for (const Case& c : cases) {
        const auto r = parse_command_line(c.args);
        // No partial result may come back, even where a valid "-b" precedes the error.
        EXPECT_FALSE(r.line) << c.line;
        EXPECT_EQ(r.error, c.line);
        EXPECT_EQ(r.status, 2) << c.line;
    }
}

TEST(CommandLine, GivenValuesWinOverSwitches) {
    const CommandLine line = ok({"-b", "-h", "12", "-c", "0", "-g"});
    // Nothing given: the switches decide.
    auto v = derazid::resolve_start_values({}, {}, {}, {}, line);
    EXPECT_TRUE(v.run_back_end);
    EXPECT_EQ(v.hardware_version, 12);
    // 0 is a real value and must not be replaced by the default of 3.
    EXPECT_EQ(v.channels, 0);
    EXPECT_TRUE(v.gmp_mode);
    EXPECT_FALSE(v.gmp_level);
    // Given values win; "-g" still turns GMP mode on.
    v = derazid::resolve_start_values(false, 3, 0, 2, line);
    // The caller's false overrides "-b", since what counts is whether a value was given, not
    // whether it is true.
    EXPECT_FALSE(v.run_back_end);
    EXPECT_EQ(v.hardware_version, 3);
    EXPECT_EQ(v.channels, 2);
    EXPECT_TRUE(v.gmp_mode);
    // The given level is passed on unchanged even though "-g" has switched the mode on.
    EXPECT_EQ(v.gmp_level, 0);
    // Defaults.
    v = derazid::resolve_start_values({}, {}, {}, {}, CommandLine{});
    EXPECT_FALSE(v.run_back_end);
    EXPECT_EQ(v.hardware_version, 1);
    EXPECT_EQ(v.channels, 3);
    EXPECT_FALSE(v.gmp_mode);
    // A given level above 0 is GMP mode; the child's --gmp-level counts as given.
    EXPECT_TRUE(derazid::resolve_start_values({}, {}, 2, {}, CommandLine{}).gmp_mode);
    EXPECT_TRUE(derazid::resolve_start_values({}, {}, {}, {}, ok({"--gmp-level", "1"})).gmp_mode);
    // Level 0 alone is the boundary case that keeps the mode off.
    EXPECT_FALSE(derazid::resolve_start_values({}, {}, 0, {}, CommandLine{}).gmp_mode);

    EXPECT_EQ(derazid::fluor_config_for(0), (std::array<bool, 3>{false, false, false}));
    // A negative count must behave like 0.
    EXPECT_EQ(derazid::fluor_config_for(-2), (std::array<bool, 3>{false, false, false}));
    EXPECT_EQ(derazid::fluor_config_for(2), (std::array<bool, 3>{true, true, false}));
    EXPECT_EQ(derazid::fluor_config_for(3), (std::array<bool, 3>{true, true, true}));
}
