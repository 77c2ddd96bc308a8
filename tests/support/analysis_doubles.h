// Recording and scripted stand-ins for the analysis window, its view, prompts,
// back end and sign-in service, as statistics generation and saving see them.
// The task queue is drained by the test (drain_until waits for a condition
// while running queued work, as the GUI thread's timer would).
#pragma once

#include "derazid/controller/analysis_host.h"
#include "derazid/controller/stats_saving_controller.h"
#include "derazid/model/stats_generation_parameters.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::testing {

// What the view was told, in order: "configure", "processing <file>",
// "end_processing" / "end_processing: <message>", "saving <file>",
// "end_saving".
class RecordingView : public derazid::AnalysisView {
  public:
    void configure_for_stats_processing() override;
    void update_during_stats_processing(const DataPtr& record) override;
    void end_stats_processing(const std::optional<std::string>& message) override;
    void update_during_stats_saving(const DataPtr& record) override;
    void end_stats_saving() override;
    int threshold_select_method() const override { return method; }

    int method = 0;
    std::vector<std::string> events;
};

class RecordingProgressBar : public derazid::ProgressBar {
  public:
    void set_value(double v) override { values.push_back(v); }
    std::vector<double> values;
};

class ScriptedPrompts : public derazid::AnalysisPrompts {
  public:
    struct Asked {
        std::string title, message;
        bool show_check_box;
        std::string check_box_text;
    };
    struct Answer {
        bool yes = true;
        bool check_box = true;
    };
    bool ask_with_checkbox(const std::string& title, const std::string& message,
                           bool show_check_box, const std::string& check_box_text,
                           bool& check_box) override;
    void save_stats_file_dialog(const std::string& title, std::string& folder,
                                const std::string& default_prefix,
                                const std::function<void(const std::string&)>& save) override;

    std::deque<Answer> answers;  // empty: "Yes" with the box as it is
    std::vector<Asked> asked;
    // The save dialog: the prefix typed (nothing: "Cancel"), a folder chosen.
    std::optional<std::string> save_prefix;
    std::optional<std::string> save_folder;
    std::vector<std::string> dialog_default_prefixes;
};

class FakeBackEnd : public derazid::BackEndHost {
  public:
    void add_to_exception_list(const std::string& raw_path) override {
        exception_list.push_back(raw_path);
    }
    std::recursive_mutex& raw_file_lock() override { return lock; }
    std::vector<std::string> exception_list;
    std::recursive_mutex lock;
};

class FakeAuth : public derazid::WinAuthHost {
  public:
    std::string win_username() const override { return user; }
    std::string user = "tester";
};

// The window: a real database controller (files in `db_dir`), the committed
// mold table, and recorded settings saves, data-store updates and beeps. It
// gives the generation and saving controllers their ports, builds its saving
// controller; the test builds the generation controller.
class FakeAnalysisWindow : public DbHost,
                           public derazid::MoldCalibration,
                           public derazid::SaveSettings,
                           public derazid::DataStore {
  public:
    // `mold_table` empty: the installation's table of the source tree.
    FakeAnalysisWindow(const std::string& db_dir, bool back_end = false, int gmp_level = 0,
                       const std::string& mold_table = "");
    ~FakeAnalysisWindow() override;

    // DbHost
    bool run_back_end() const override { return back_end_; }
    void post(std::function<void()> task) override { queue.put(std::move(task)); }
    // MoldCalibration
    const MoldCalTable& moldCalTable() const override { return *mold; }
    FilterList get_default_filters_from_mold_cal_data(const SiMold& mold) override;
    // SaveSettings
    std::string file_save_path() const override { return save_path; }
    void set_file_save_path(const std::string& folder) override { save_path = folder; }
    util_file_io::LogDict& logDict() override { return log; }
    void updateLogFile() override { ++log_saves; }
    // DataStore
    void update_data_store(const DataPtr& saved) override { stored.push_back(saved); }

    derazid::StatsGenerationPorts generation_ports();
    derazid::StatsSavingPorts saving_ports();

    // Runs queued work until `done` holds or `timeout` passes; true when it held.
    bool drain_until(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

    TaskQueue queue;
    derazid::StatsGenerationParameters elec, fluor;
    std::unique_ptr<MoldCalTable> mold;
    std::recursive_mutex sp_lock;
    std::unique_ptr<VtDBController> db;
    int gmp;
    FakeBackEnd back_end;
    FakeAuth auth;
    ScriptedPrompts scripted;
    RecordingView view;
    std::unique_ptr<derazid::StatsSavingController> saving;
    std::string save_path;
    util_file_io::LogDict log;
    int log_saves = 0;
    std::vector<DataPtr> stored;
    std::vector<std::string> beeps;
    FilterList default_filters;  // what get_default_filters_from_mold_cal_data gives

  private:
    bool back_end_;
};

}  // namespace vantorel::testing
