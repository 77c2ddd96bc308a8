// Test main of the GUI tests: a QApplication on the offscreen platform (unless
// a display platform is asked for), inside a temporary VANTOREL_ROOT.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/test_root.h"

int main(int argc, char** argv) {
    const vantorel::testing::TestRoot root;
    if (!root.ok()) return 2;
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
