/*
 * Checks the entry rule on texts that must pass and texts that must fail, among them the
 * half-typed ones.
 */
#include "vantorel/util/util_tk.h"

#include <gtest/gtest.h>

TEST(UtilTk, PositiveFloatRuleOnProposedText) {
    using vantorel::util_tk::validate_positive_float;
    // The quotes in the failure message make blanks and the empty text visible.
    for (const char* ok :
         {"", "0", "-0", "0.0", "12.5", "1e3", "1E-3", " 7 ", ".5", "5.", "+2", "1_000.5", "0e0"})
        EXPECT_TRUE(validate_positive_float(ok)) << '"' << ok << '"';
    // Negative, partial, non-finite and not numbers at all.
    for (const char* bad : {"-0.1", "-", ".", "1e", "1e+", "+", "abc", "1,5", "inf", "Infinity",
                            "nan", "-nan", "1e999", "1__0", "0x10", "1 2"})
        EXPECT_FALSE(validate_positive_float(bad)) << '"' << bad << '"';
}
