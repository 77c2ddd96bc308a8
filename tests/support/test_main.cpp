// Test main of the core test executable: every process runs inside a
// temporary VANTOREL_ROOT, removed at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/test_root.h"

int main(int argc, char** argv) {
    const vantorel::testing::TestRoot root;
    if (!root.ok()) return 2;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
