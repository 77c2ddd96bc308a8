// The process-wide test environment shared by the test mains: a temporary
// VANTOREL_ROOT (never the user's real data folders), no on-board drive, and
// the offscreen Qt platform unless another one is asked for. The root is
// removed when the object goes.
#pragma once

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vantorel::testing {

class TestRoot {
  public:
    TestRoot() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "vantorel_root_XXXXXX").string();
        if (mkdtemp(templ.data())) path_ = templ;
        if (ok()) setenv("VANTOREL_ROOT", path_.c_str(), 1);
        unsetenv("VANTOREL_ONBOARD");
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ~TestRoot() {
        std::error_code ec;
        if (ok()) std::filesystem::remove_all(path_, ec);
    }
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    bool ok() const { return !path_.empty(); }

  private:
    std::string path_;
};

}  // namespace vantorel::testing
