// The analysis window as the export flow sees it, with a real audit database,
// scripted boxes and signature, and a recorded progress display; and an
// export dialog that counts what the flow does to it.
#pragma once

#include "derazid/controller/export_flow.h"
#include "tests/support/fake_db_window.h"
#include "tests/support/fake_e_signer.h"
#include "tests/support/fake_prompts.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/site_settings.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::testing {

class FakeExportDialog : public derazid::ExportDialog {
  public:
    void bring_to_front() override { ++fronted; }
    void destroy_popup() override { ++destroyed; }
    int fronted = 0;
    int destroyed = 0;
};

class FakeExportWindow : public derazid::ExportHost {
  public:
    // The main and audit databases in `db_dir`.
    explicit FakeExportWindow(const std::filesystem::path& db_dir);

    const std::vector<DataPtr>& loaded_data_list() const override { return loaded; }
    DataPtr active_data() const override { return active; }
    int export_scope() const override { return scope; }
    std::string path() const override { return current_folder; }
    int gmp_level() const override { return gmp; }
    Prompts& prompts() override { return boxes; }
    ESigner& e_signer() override { return signer; }
    VtDBController& db_controller() override { return *db; }
    const SiteSettings& site_settings() const override { return settings; }
    // Progress calls recorded as the record's statsfname, and "end".
    void post_update_during_stats_saving(const DataPtr& r) override;
    void post_end_stats_saving() override { progress.push_back("end"); }

    std::vector<DataPtr> loaded;
    DataPtr active;
    int scope = 0;
    std::string current_folder = "/";
    int gmp = 0;
    FakePrompts boxes;
    FakeESigner signer;
    SiteSettings settings;
    std::vector<std::string> progress;
    FakeDbWindow db_host;
    std::unique_ptr<VtDBController> db;
};

}  // namespace vantorel::testing
