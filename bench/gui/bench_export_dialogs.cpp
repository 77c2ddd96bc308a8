// Opening an export dialog of the analysis window with the form kept from its
// last close: the window built, shown and filled, until the call returns.
// Arg 0: "Export" (size distributions); 1: "Make Run Report(s)" with the
// fluorescence options; 2: "Integration Range Report" with 20 kept ranges;
// 3: "Generate Audit Report".
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/export_dialog_controllers.h"
#include "derazid/view/integration_popup_frame.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;

void BM_ExportDialogOpensWithItsKeptForm(benchmark::State& state) {
    vantorel::console::Capture quiet;
    static const fs::path base = std::getenv("VANTOREL_ROOT");
    const fs::path root = base / "dialog_bench";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    setenv("VANTOREL_ROOT", root.c_str(), 1);
    RefFiles::reload_for_tests();
    fs::create_directories(RefFiles::REFS_DIR());
    RefFiles::setup_tree();
    RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
    derazid::DataViewServices services;
    vantorel::SiteSettings site;
    site.set("update_page_url", std::string("https://127.0.0.1:9/"));
    services.site_settings = site;
    auto window =
        std::make_unique<derazid::DataViewWindow>(derazid::DataViewerArgs{}, std::move(services));
    if (!window->started()) {
        state.SkipWithError("the window did not start");
        return;
    }
    derazid::PopupController* c = nullptr;
    switch (state.range(0)) {
        case 0:
            c = window->export_popup_controller();
            break;
        case 1:
            window->set_fluor_mode(true);
            c = window->run_report_controller();
            break;
        case 2:
            c = window->export_integration_range_controller();
            break;
        default:
            c = window->audit_report_controller();
            break;
    }
    // The form to keep: opened once, changed, closed by Cancel.
    c->open_popup();
    if (auto* f = dynamic_cast<derazid::IntegrationPopupFrame*>(c->frame()))
        for (int i = 1; i < 20; ++i)
            f->integration_ranges_frame->add_range(50.0 * i, 50.0 * i + 40.0);
    c->cancel_button_callback();
    for (auto _ : state) {
        c->open_popup();
        state.PauseTiming();
        if (!c->popup() || !c->popup()->isVisible()) {
            state.SkipWithError("the dialog did not open");
            break;
        }
        c->cancel_button_callback();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    window->cleanClose(false);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_ExportDialogOpensWithItsKeptForm)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
