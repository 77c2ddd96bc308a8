// The R+D page's service commands of the analysis window: the processor-count
// speed test, the laser z-stack measurement and the converter test.
#include "derazid/controller/stats_generation_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/gui/processor_sweep.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/plot_routines_service.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/pdf_converter.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_image_processing.h"
#include "vantorel/util_file_io.h"
#include "vantorel/util_file_io_aux.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace derazid {

namespace console = vantorel::console;
namespace fs = std::filesystem;
namespace keys = vantorel::keys;
using vantorel::DataPtr;

// ---- speed test -------------------------------------------------------------------------

void DataViewWindow::run_speed_test(bool vuzu_only) {
    // The sweep generates its files through this controller, so without it there is nothing to
    // measure.
    if (!stats_generation_controller_) return;
    // A finished SpeedTest stays in place for its result to be read; only a live thread blocks a
    // new run, since the assignment at the end would destroy the object that thread belongs to.
    if (speed_test_ && speed_test_->thread() && speed_test_->thread()->is_alive()) {
        console::aa_warning("A speed test is running.");
        return;
    }
    console::print(std::string("\n\nRunning speed test ") +
                   (vuzu_only ? "VUZU only..." : "VUZU + Fluorescence..."));
    // Each run clears the loaded list: unsaved changes are asked about once.
    const bool modified =
        std::any_of(loaded_data_list_.begin(), loaded_data_list_.end(),
                    [](const DataPtr& r) { return r && r->flag(keys::modified); });
    // Asked before anything is changed, so declining leaves the previous test and its type string
    // untouched. Cancel is the default button.
    if (modified && !vantorel::gui::app_prompts().ask_ok_cancel(
                        "Unsaved changes", "Changes to (*) files will be lost, are you sure?",
                        /*cancel_default=*/true, vantorel::BoxIcon::warning))
        return;
    const std::string file = vantorel::RefFiles::DVFiles().at(
        vuzu_only ? "speed_test_raw_file_vuzu_only" : "speed_test_raw_file_fluor");
    speed_test_type_str = vuzu_only ? "VUZU" : "F-VUZU";
    StatsGenerationController::get_best_n_workers(true);

    SpeedTestPorts p;
    // An injected count takes precedence. Otherwise hardware_concurrency() is used, which may
    // return 0 when the number is unknown, hence the lower limit of 1.
    p.processors = speed_test_processors ? speed_test_processors : [] {
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    };
    p.max_system_processes = [] { return StatsGenerationController::get_max_system_processes(); };
    p.post = [this](std::function<void()> fn) { task_queue().put(std::move(fn)); };
    // The window keeps the table; the closure below holds only the pointer, so the table has to
    // live as long as the sweep loads files.
    const vantorel::MoldCalTable* mold = moldCalTable_.get();
    p.load_raw = [mold](const std::string& f) {
        vantorel::VantorelData::Args a;
        a.fname = f;
        a.ftype = vantorel::util_file_io::get_file_type(f).value_or("raw");
        a.mold = mold;
        return vantorel::VantorelData::create(a);
    };
    // Shared by start_run, which writes it, and saved_file, which reads it. Both closures outlive
    // this function, so a local variable captured by reference would not do.
    auto started_with = std::make_shared<DataPtr>();
    // Notes which record is active just before the run starts, so that saved_file can later tell
    // the run's own output from it.
    p.start_run = [this, started_with](const DataPtr& record, int workers) {
        *started_with = active_data_;
        return stats_generation_controller_ && stats_generation_controller_->generate_stats_files(
                                                   {record}, &raw_file_lock(), true, workers);
    };
    p.run_running = [this] {
        return stats_generation_controller_ && stats_generation_controller_->is_running();
    };
    const std::string folder = fs::path(file).parent_path().string();
    p.saved_file = [this, started_with, folder]() -> std::optional<std::string> {
        // The run makes its saved file the active record.
        if (!active_data_ || active_data_ == *started_with || !active_data_->is_stats())
            return std::nullopt;
        // A record from another folder is not this run's output, as the run saves next to the raw
        // file. This matters because the reported path is the one passed on for deletion.
        if (fs::path(active_data_->absPath).parent_path() != fs::path(folder)) return std::nullopt;
        return active_data_->absPath;
    };
    p.delete_saved = [this](const std::string& f) {
        // The error code keeps remove() from throwing, for instance when the file is already gone.
        std::error_code ec;
        fs::remove(f, ec);
        // The file goes at once, but the row is deleted from the window's task queue, where the
        // database session is used. The path is bound as a parameter, so quotes in it do no harm.
        task_queue().put([this, f] {
            try {
                SQLite::Statement st(db_controller().session(),
                                     "DELETE FROM stats_files WHERE file = ?");
                st.bind(1, f);
                st.exec();
            } catch (const std::exception& e) {
                console::aa_error(std::string("Could not remove the speed test's row: ") +
                                  e.what());
            }
        });
    };
    p.clear_loaded_list = [this] { clear_loaded_list(false); };
    // Takes the result by value in order to stamp the type string on its own copy before plotting.
    p.plot = [this](vantorel::plot_routines::SpeedTestResult r) {
        r.test_type_str = speed_test_type_str;
        vantorel::plot_routines::plot_t_vs_cpus(r);
    };
    // Stored before it is started, so the check for a running test already sees this one.
    speed_test_ = std::make_unique<SpeedTest>(std::move(p));
    speed_test_->start(file, speed_test_type_str);
}

// ---- z-stack ------------------------------------------------------------------------------

void DataViewWindow::measure_z_stack_button_callback() {
    vantorel::FileDialogOptions o;
    o.title = "Select file";
    o.initial_dir = path_;
    o.filetypes = {{"h5 files", "*.h5"}, {"all files", "*.*"}};
    const std::string file = vantorel::gui::app_prompts().ask_open_filename(o);
    std::error_code ec;
    // A cancelled dialog gives an empty name; a folder or a vanished file ends the same way. The
    // error code overload avoids an exception.
    if (file.empty() || !fs::is_regular_file(file, ec)) {
        console::aa("No file selected");
        return;
    }
    const vantorel::util_file_io::ZStack zs = vantorel::util_file_io::load_z_stack(file, true);
    const auto m =
        vantorel::util_image_processing::measure_laser_z_stack(zs.x, zs.y, zs.z, zs.stack);
    if (!m.beam_pixel) {
        console::aa_error("The beam could not be found in the z-stack.");
        return;
    }
    // The beam pixel counts from the corner of the stored stack, and the stack's offsets shift it:
    // pixel 30 with an offset of 100 becomes 130.
    const std::array<double, 2> centre{
        static_cast<double>((*m.beam_pixel)[0]) + static_cast<double>(zs.x_offset),
        static_cast<double>((*m.beam_pixel)[1]) + static_cast<double>(zs.y_offset)};
    if (plot_controller_) plot_controller_->fit_and_plot_z_stack(file, m.x, m.y, m.z, centre);
}

// ---- converter test ---------------------------------------------------------------------

void DataViewWindow::viewer_test_button_callback() {
    std::string folder = site_settings_.get_string("developer_folder");
    // Without a configured folder, the window's current path serves for the template and both
    // outputs.
    if (folder.empty()) folder = path_;
    const fs::path dir(folder);
    std::ifstream in(dir / "test_report_template.html");
    if (!in) {
        console::aa_error("Could not read " + (dir / "test_report_template.html").string());
        return;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // The placeholder and its replacement are both seven characters long, so resuming at + 7 lands
    // just behind the inserted text. In "{{var}}{{var}}" the matches are at 0 and 7.
    for (std::size_t at = text.find("{{var}}"); at != std::string::npos;
         at = text.find("{{var}}", at + 7))
        text.replace(at, 7, "UPDATE!");
    console::print(text);
    const fs::path tmp = dir / "test_output_temp.html";
    {
        // The inner scope closes the stream, so the whole text is on disk before the converter
        // opens it.
        std::ofstream out(tmp);
        out << text;
    }
    const std::string program = vantorel::PdfConverter::from_settings(site_settings_).program();
    // Detached, so the window does not wait and the converter's outcome is not known here. The
    // arguments are the HTML input, then the PDF to write.
    QProcess::startDetached(QString::fromStdString(program),
                            {QString::fromStdString(tmp.string()),
                             QString::fromStdString((dir / "test_output.pdf").string())});
    console::print("command was run");
}

}  // namespace derazid
