// Test main of the GUI tests: a QApplication on the offscreen platform (unless
// a display platform is asked for), inside a temporary VANTOREL_ROOT.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string templ = (fs::temp_directory_path() / "vantorel_root_XXXXXX").string();
    if (!mkdtemp(templ.data())) return 2;
    setenv("VANTOREL_ROOT", templ.c_str(), 1);
    unsetenv("VANTOREL_ONBOARD");
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    const int rc = RUN_ALL_TESTS();

    std::error_code ec;
    fs::remove_all(templ, ec);
    return rc;
}
