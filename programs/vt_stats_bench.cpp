// The whole-file command: statistics generation on one raw file exactly as the
// analysis program runs it, timed per stage.
//
//   vt_stats_bench RAW.h5 [--workers N]
//   vt_stats_bench --make-synthetic FOLDER [--channels C] [--samples N] [--pulses K]
//                                          [--number D] [--seed S]
//
// The first form sets up the reference tree, mold table, settings record and
// databases under VANTOREL_ROOT from the installation's resources when they are
// missing, writes the statistics file beside the raw file and its database
// row, and prints the time of each stage and the event counts; the last line
// is one JSON object. It exits 0 only when the statistics file exists under its
// final name with its row; otherwise it prints an "AA Error: " line naming the
// raw file and exits 1. A mold ID that the table lacks is answered "Yes" (the
// "Default" row). The second form writes a synthetic acquisition (daily number
// D, default 5; noise and pulses drawn from seed S, default 1) and prints
// its path.
#include "daq_wrapper/daq_mock/synthetic_acquisition.h"
#include "derazid/controller/mold_default_filters.h"
#include "derazid/controller/stats_generation_controller.h"
#include "derazid/controller/stats_saving_controller.h"
#include "derazid/model/stats_generation_parameters.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_files.h"
#include "vantorel/mold_id.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"
#include "vantorel/vt_peak.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace RefFiles = vantorel::RefFiles;
namespace ufio = vantorel::util_file_io;
namespace keys = vantorel::keys;
using vantorel::DataPtr;

class NullView : public derazid::AnalysisView {
  public:
    void configure_for_stats_processing() override {}
    void update_during_stats_processing(const DataPtr&) override {}
    void end_stats_processing(const std::optional<std::string>& message) override {
        if (message) console::print(*message);
    }
    void update_during_stats_saving(const DataPtr&) override {}
    void end_stats_saving() override {}
};

class YesPrompts : public derazid::AnalysisPrompts {
  public:
    bool ask_with_checkbox(const std::string& title, const std::string&, bool, const std::string&,
                           bool&) override {
        console::print(title + ": answered Yes (processing with the \"Default\" row)");
        return true;
    }
    void save_stats_file_dialog(const std::string&, std::string&, const std::string&,
                                const std::function<void(const std::string&)>&) override {}
};

class User : public derazid::WinAuthHost {
  public:
    std::string win_username() const override { return ufio::get_win_username(); }
};

// The analysis window as the command stands in for it: the installation's
// mold table and settings record, a database controller, no save dialog.
class BenchWindow : public vantorel::DbHost,
                    public derazid::MoldCalibration,
                    public derazid::SaveSettings,
                    public derazid::DataStore {
  public:
    BenchWindow()
        : mold_(vantorel::mold_id::loadCalTable()),
          log_(ufio::load_log_dict(RefFiles::DVFiles().at("DVLog"))),
          db_(this, std::nullopt, /*init_audit_db=*/false),
          saving_({db_, *this, *this, prompts_, user_}, view_, queue_) {}

    void post(std::function<void()> task) override { queue_.put(std::move(task)); }
    const vantorel::MoldCalTable& moldCalTable() const override { return mold_; }
    std::string file_save_path() const override { return save_path_; }
    void set_file_save_path(const std::string& folder) override { save_path_ = folder; }
    ufio::LogDict& logDict() override { return log_; }
    void updateLogFile() override {
        ufio::save_log_dict_to_file(log_, RefFiles::DVFiles().at("DVLog"));
    }
    void update_data_store(const DataPtr&) override {}
    // The mold's default filters, with an empty filter library.
    vantorel::FilterList get_default_filters_from_mold_cal_data(
        const vantorel::SiMold& m) override {
        return derazid::get_default_filters_from_mold_cal_data(m, {});
    }
    derazid::StatsGenerationPorts generation_ports() {
        return {*this, prompts_, user_, nullptr, sp_lock_, saving_, {}};
    }
    vantorel::TaskQueue& task_queue() { return queue_; }
    derazid::StatsGenerationParameters& elec() { return elec_; }
    derazid::StatsGenerationParameters& fluor() { return fluor_; }
    derazid::StatsSavingController& saving() { return saving_; }
    vantorel::VtDBController& db() { return db_; }
    NullView& view() { return view_; }

  private:
    vantorel::TaskQueue queue_;
    derazid::StatsGenerationParameters elec_, fluor_;
    vantorel::MoldCalTable mold_;
    std::recursive_mutex sp_lock_;
    ufio::LogDict log_;
    vantorel::VtDBController db_;
    User user_;
    YesPrompts prompts_;
    NullView view_;
    derazid::StatsSavingController saving_;
    std::string save_path_;
};

// Why the run did not end with a statistics file under its final name and its
// database row; empty when it did.
std::string unsaved(BenchWindow& window, const DataPtr& rec, const std::string& raw) {
    const auto written = window.saving().written();
    if (!rec->is_stats() || std::find(written.begin(), written.end(), rec) == written.end() ||
        rec->absPath == raw)
        return "the statistics file was not written";
    std::error_code ec;
    if (!fs::is_regular_file(rec->absPath, ec)) return rec->absPath + " does not exist";
    const std::string name = fs::path(rec->absPath).filename().string();
    try {
        if (!window.db().get_stats_file_id(name))
            return rec->absPath + " has no row in " + window.db().db_path();
    } catch (const std::exception& e) {
        return "the row of " + rec->absPath + " cannot be read: " + e.what();
    }
    return {};
}

void install_step() {
    fs::create_directories(RefFiles::ROOT_DIR());
    RefFiles::setup_tree();
    const std::string& table = RefFiles::DVFiles().at("CartridgeCalLocal");
    if (!fs::exists(table)) RefFiles::copy_ref_file_from_install(table);
}

int usage() {
    console::print(
        "usage: vt_stats_bench RAW.h5 [--workers N]\n"
        "       vt_stats_bench --make-synthetic FOLDER [--channels C] [--samples N] "
        "[--pulses K]\n"
        "                                        [--number D] [--seed S]");
    return 2;
}

int make_synthetic(int argc, char** argv) {
    if (argc < 3) return usage();
    vantorel::daq_wrapper::daq_mock::SyntheticOptions o;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--channels")
            o.channels = std::stoi(argv[i + 1]);
        else if (a == "--samples")
            o.samples = std::stoll(argv[i + 1]);
        else if (a == "--pulses")
            o.pulses = std::stoi(argv[i + 1]);
        else if (a == "--number")
            o.number = std::stoi(argv[i + 1]);
        else if (a == "--seed")
            o.seed = std::stoull(argv[i + 1]);
        else
            return usage();
    }
    console::print(vantorel::daq_wrapper::daq_mock::write_synthetic_acquisition(argv[2], o).path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 2 && std::string(argv[1]) == "--make-synthetic")
            return make_synthetic(argc, argv);
        if (argc != 2 && argc != 4) return usage();
        std::optional<int> workers;
        if (argc == 4) {
            if (std::string(argv[2]) != "--workers") return usage();
            workers = std::stoi(argv[3]);
        }
        const std::string raw = fs::absolute(argv[1]).string();
        const auto t_start = std::chrono::steady_clock::now();
        install_step();
        BenchWindow window;
        const DataPtr rec = vantorel::VantorelData::create({raw, "raw", &window.moldCalTable()});
        // As the analysis window does when files are loaded: what conditioning
        // needs per trace length is prepared before any run (set-up time).
        derazid::StatsGenerationController::prepare_for({rec}, /*wait=*/true);
        derazid::StatsGenerationController gen(window.generation_ports(), window.view(),
                                               window.task_queue(), {}, window.elec(),
                                               window.fluor(), ufio::get_version());
        const auto t0 = std::chrono::steady_clock::now();
        if (!gen.generate_stats_files({rec}, nullptr, false, workers)) {
            console::print("No run started.");
            return 1;
        }
        // The GUI thread's part: drain the queue until the run and its saving
        // have ended and the last database operation has run.
        auto& saving = window.saving();
        while (gen.is_running() || saving.is_saving() || saving.sync_thread_lock().held()) {
            window.task_queue().drain();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        window.task_queue().drain();
        const double total =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double setup = std::chrono::duration<double>(t0 - t_start).count();
        if (const std::string failure = unsaved(window, rec, raw); !failure.empty()) {
            console::aa_error("No statistics file was saved for " + raw + ": " + failure);
            return 1;
        }
        const auto st = gen.last_stage_times();
        auto n = [&](std::string_view key) {
            const auto p = rec->peaks(key);
            return p ? static_cast<std::int64_t>(p->size()) : 0;
        };
        console::print(fmt::format("workers {}", gen.max_processes()));
        console::print(fmt::format("read and inflate  {:8.3f} s", st.read));
        console::print(fmt::format("conditioning      {:8.3f} s", st.condition));
        console::print(fmt::format("peak search       {:8.3f} s", st.search));
        console::print(fmt::format("fields, filters   {:8.3f} s", st.fields));
        console::print(fmt::format("save             {:8.3f} s", st.save));
        console::print(fmt::format("total             {:8.3f} s  (set-up {:.3f} s)", total, setup));
        console::print(fmt::format("events {}  negative {}  baseline {}  filtered {}", n(keys::pks),
                                   n(keys::negpks), n(keys::baseline_peaks),
                                   n(keys::filteredPeaks)));
        nlohmann::ordered_json j;
        j["raw_file"] = raw;
        j["stats_file"] = rec->absPath;
        j["workers"] = gen.max_processes();
        j["read_s"] = st.read;
        j["condition_s"] = st.condition;
        j["search_s"] = st.search;
        j["fields_s"] = st.fields;
        j["save_s"] = st.save;
        j["total_s"] = total;
        j["npeaks"] = n(keys::pks);
        j["negpks"] = n(keys::negpks);
        j["baseline_peaks"] = n(keys::baseline_peaks);
        j["filtered_peaks"] = n(keys::filteredPeaks);
        console::print(j.dump());
        return 0;
    } catch (const std::exception& e) {
        console::aa_error(e.what());
        return 1;
    }
}
