// What the update service's tests share: a workspace with a loopback HTTPS
// server, a reference folder, an installer folder and settings pointing at
// them; downloads pages, calibration tables and signed installer archives;
// a host whose task queue the test drains.
#pragma once

#include "tests/support/fake_prompts.h"
#include "tests/support/https_test_server.h"
#include "tests/support/test_support.h"
#include "vantorel/controller/update_check_controller.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::testing {

struct PageEntry {
    std::string name;  // "prod", "beta", "cal"
    std::string version;
    std::string href;
    std::string text = "Download";
};
// A downloads page holding the entries amid other markup.
std::string downloads_page(const std::vector<PageEntry>& entries);

// The shipped starting table with its version and minimum software version
// replaced.
std::string mold_cal_table(const std::string& version, const std::string& min_software = "0.1.0");

// Process-wide throwaway signing keys: the "publisher" and someone else.
const SigningKey& publisher_key();
const SigningKey& other_key();

// A shell script that writes "started" into `marker` when run.
std::string installer_script(const std::filesystem::path& marker);

class UpdateWorkspace {
  public:
    UpdateWorkspace();

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path srv() const { return root() / "srv"; }
    std::filesystem::path ref() const { return root() / "ref"; }
    std::filesystem::path installer_dir() const { return root() / "installer"; }
    std::filesystem::path table_path() const { return ref() / "MoldCal_2_5.csv"; }
    std::filesystem::path marker() const { return root() / "installer_ran"; }
    HttpsTestServer& server() { return *server_; }

    // Page at files/page.html, the server's certificate, the folders above,
    // the publisher key of publisher_key().
    UpdateSettings settings() const;

    void set_installed(const std::string& version) const;
    void set_local_table(const std::string& text) const;
    std::string local_table() const;
    void set_page(const std::vector<PageEntry>& entries) const;
    // A file below srv().
    void put(const std::string& name, const std::string& bytes) const;
    // "https://127.0.0.1:<port>/" + path
    std::string url(const std::string& path) const { return server_->url(path); }
    // Leftover temporary files (".name.XXXXXX") of the reference folder.
    std::vector<std::string> temporary_files() const;
    // Every file below root() outside srv(), ref() and installer_dir(), and
    // the marker.
    std::vector<std::string> files_outside() const;

    // A suite archive at srv()/`name` whose installer `stem` runs
    // installer_script(marker()), signed with `key` (nothing: no signature).
    void put_suite_archive(const std::string& name, const std::string& stem,
                           const SigningKey* key) const;

  private:
    TempDir dir_;
    std::unique_ptr<HttpsTestServer> server_;
};

// A host whose queue the test drains; popups come from `make_view`.
class TestUpdateHost : public UpdateCheckHost {
  public:
    using ViewFactory = std::function<std::unique_ptr<UpdateCheckView>(UpdateCheckController&)>;
    explicit TestUpdateHost(ViewFactory make_view) : make_view_(std::move(make_view)) {}

    TaskQueue& task_queue() override { return queue; }
    Prompts& prompts() override { return fake_prompts; }
    void cleanClose(bool verbose) override {
        ++clean_closes;
        last_close_verbose = verbose;
    }
    std::unique_ptr<UpdateCheckView> make_update_check_popup(UpdateCheckController& c) override {
        ++popups_made;
        return make_view_(c);
    }
    void load_mold_cal_table_from_file() override { ++table_reloads; }
    void tell_aa_engine_to_reload_mold_cal() override { ++engine_notices; }
    update_installer::StartResult start_installer(const std::string& installer) override {
        started.push_back(installer);
        if (refuse_start) return {false, "refused by the test"};
        if (pretend_start) return {true, {}};
        return UpdateCheckHost::start_installer(installer);
    }

    // Drains the queue (and runs `between`, e.g. the Qt event loop) until
    // `done` or the time-out; true when done.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20),
                    const std::function<void()>& between = {});

    TaskQueue queue;
    FakePrompts fake_prompts;
    int clean_closes = 0;
    bool last_close_verbose = true;
    int popups_made = 0;
    int table_reloads = 0;
    int engine_notices = 0;
    bool refuse_start = false;
    bool pretend_start = false;  // report a start without running anything
    std::vector<std::string> started;

  private:
    ViewFactory make_view_;
};

// Waits until the file exists (a detached program may take a moment).
bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds timeout);

}  // namespace vantorel::testing
