#include "derazid/controller/stats_generation_controller.h"

#include "vantorel/peak_analysis.h"
#include "vantorel/raw_chunk_reader.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io.h"
#include "vantorel/util_sig_processing.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <thread>

namespace derazid {

namespace {

using vantorel::DataPtr;
using vantorel::DataValue;
using vantorel::VantorelData;
namespace console = vantorel::console;
namespace keys = vantorel::keys;
namespace pa = vantorel::peak_analysis;
namespace sp = vantorel::util_sig_processing;

// An integer key as the mold table's look-up takes it (number or text).
vantorel::mold_id::IntOrText int_or_text(const VantorelData& rec, std::string_view key) {
    const DataValue* v = rec.find(key);
    if (!v) return 0;
    if (const auto* i = std::get_if<std::int64_t>(v)) return *i;
    if (const auto* d = std::get_if<double>(v)) return static_cast<long long>(*d);
    if (const auto* b = std::get_if<bool>(v)) return *b ? 1 : 0;
    if (const auto* s = std::get_if<std::string>(v)) return *s;
    return 0;
}

// The box date of the calibration look-up: `cartridge_box_date`, or the
// alternate one when the first is 0.
vantorel::mold_id::IntOrText box_date(const VantorelData& rec) {
    const auto primary = int_or_text(rec, keys::cartridge_box_date);
    bool zero = false;
    try {
        zero = primary.to_int() == 0;
    } catch (const std::invalid_argument&) {
    }
    return zero ? int_or_text(rec, keys::cartridge_box_date_alternate) : primary;
}

vantorel::SiMold mold_row(const vantorel::MoldCalTable& table, const VantorelData& rec) {
    std::optional<std::string> mold;
    if (const auto* v = rec.find(keys::moldID); v && std::holds_alternative<std::string>(*v))
        mold = std::get<std::string>(*v);
    return table.get_mold_cal(mold, int_or_text(rec, keys::hardware_version), box_date(rec));
}

std::string text_or_empty(const VantorelData& rec, std::string_view key) {
    const auto* v = rec.find(key);
    return (v && std::holds_alternative<std::string>(*v)) ? std::get<std::string>(*v) : "";
}

// The local date and time now, ISO 8601 with microseconds.
std::string iso_now_micro() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()) %
                    std::chrono::seconds(1);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       static_cast<long long>(us.count()));
}

DataValue opt_real(const std::optional<double>& v) {
    return v ? DataValue(*v) : DataValue();
}
DataValue opt_int(const std::optional<int>& v) {
    return v ? DataValue(static_cast<std::int64_t>(*v)) : DataValue();
}

std::string mold_message(const std::string& url, std::size_t k, std::size_t n) {
    const std::string tail =
        " Run Vantorel Tools --> Update to retrieve the most current "
        "version, or download from " +
        url + ". Proceed with default values?";
    if (n <= 1) return "Mold ID not found in calibration table." + tail;
    return fmt::format("Mold ID not found in calibration table for {} out of {} files.", k, n) +
           tail;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

StatsGenerationController::StatsGenerationController(
    AnalysisWindow& controller, AnalysisView& view, vantorel::TaskQueue& task_queue,
    std::vector<ProgressBar*> progress_bar_list,
    StatsGenerationParameters& stats_generation_parameters,
    StatsGenerationParameters& stats_generation_parameters_fluor, std::string software_version)
    : controller_(controller),
      view_(view),
      task_queue_(task_queue),
      progress_bar_list_(std::move(progress_bar_list)),
      params_(stats_generation_parameters),
      params_fluor_(stats_generation_parameters_fluor),
      stats_saving_controller_(controller.stats_saving_controller()),
      software_version_(std::move(software_version)),
      gen_stats_thread_(std::make_unique<vantorel::VantorelThread>()) {}

StatsGenerationController::~StatsGenerationController() {
    if (gen_stats_thread_ && gen_stats_thread_->is_alive() &&
        vantorel::VantorelThread::current() != gen_stats_thread_.get()) {
        gen_stats_thread_->interrupt();
        // The saving thread may wait for a database operation that nobody
        // runs any more.
        stats_saving_controller_.sync_thread_lock().release();
        gen_stats_thread_->join();
    }
}

int StatsGenerationController::get_best_n_workers(bool verbose) {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    if (verbose) get_max_system_processes();
    const int workers = std::max(1, processors);
    if (verbose) console::print(fmt::format("Best N Workers (calculated): {}", workers));
    return workers;
}

std::pair<int, int> StatsGenerationController::get_max_system_processes() {
    const double bytes =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    const double gb = bytes / 1e9;
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    const int whole = static_cast<int>(std::floor(gb));
    console::print(fmt::format("RAM: {:.2f} GB", static_cast<double>(whole)));
    console::print(fmt::format("CPU Count: {}", processors));
    return {whole, processors};
}

StatsGenerationController::StageTimes StatsGenerationController::last_stage_times() const {
    std::lock_guard lock(state_mutex_);
    return stage_times_;
}

bool StatsGenerationController::is_running() const {
    return gen_stats_thread_->is_alive();
}

void StatsGenerationController::join() {
    if (vantorel::VantorelThread::current() == gen_stats_thread_.get()) return;
    gen_stats_thread_->join();
}

std::string StatsGenerationController::current_file_name_being_processed() const {
    std::lock_guard lock(state_mutex_);
    return current_file_name_;
}

bool StatsGenerationController::generate_stats_files(const std::vector<DataPtr>& records,
                                                     std::recursive_mutex* raw_file_lock,
                                                     bool checkbutton_option,
                                                     std::optional<int> n_workers) {
    if (is_running()) return false;
    max_processes_ = std::max(1, n_workers ? *n_workers : get_best_n_workers());
    raw_file_lock_ = raw_file_lock;
    threshold_select_method_ = controller_.run_back_end() ? 0 : view_.threshold_select_method();

    std::vector<DataPtr> raws;
    for (const DataPtr& r : records)
        if (r && r->is_raw()) raws.push_back(r);

    std::vector<DataPtr> not_found;
    for (const DataPtr& r : raws)
        if (mold_row(controller_.moldCalTable(), *r).MoldID == "Default") not_found.push_back(r);

    const std::string url = controller_.mold_cal_download_url();
    if (!not_found.empty()) {
        if (checkbutton_option) {
            for (const DataPtr& r : not_found) {
                const std::string mold = text_or_empty(*r, keys::moldID);
                if (contains(process_without_popup_, mold)) continue;
                if (contains(skip_without_popup_, mold)) {
                    if (BackEndHost* be = controller_.back_end_controller())
                        be->add_to_exception_list(r->absPath);
                    return false;
                }
                bool remember = true;
                const bool yes = controller_.prompts().ask_with_checkbox(
                    "Mold ID not found", mold_message(url, 1, 1), true,
                    "Remember answer for this mold ID?", remember);
                if (yes) {
                    if (remember) process_without_popup_.push_back(mold);
                } else {
                    if (remember) skip_without_popup_.push_back(mold);
                    return false;
                }
            }
        } else {
            bool unused = false;
            const bool yes = controller_.prompts().ask_with_checkbox(
                "Mold ID not found", mold_message(url, not_found.size(), raws.size()), false, "",
                unused);
            if (!yes) return false;
        }
    }

    dataList_ = std::move(raws);
    {
        std::lock_guard lock(state_mutex_);
        run_finished_ = false;
        pending_stops_.clear();
    }
    gen_stats_thread_ = std::make_unique<vantorel::VantorelThread>(
        "genStatsThread", [this] { generate_stats_thread_target(); });
    gen_stats_thread_->start();
    view_.configure_for_stats_processing();
    return true;
}

void StatsGenerationController::mark_raw_file(const std::string& path, const DataValue& value) {
    vantorel::h5::Value v;
    if (const auto* b = std::get_if<bool>(&value))
        v = *b;
    else
        v = std::get<std::int64_t>(value);
    auto write = [&] {
        auto file = vantorel::h5::File::open(path, vantorel::h5::Mode::ReadWrite);
        file.set_attr(std::string(keys::autostatsgen_complete), v);
    };
    if (raw_file_lock_) {
        std::lock_guard lock(*raw_file_lock_);
        write();
    } else {
        write();
    }
}

void StatsGenerationController::update_progress_bar_function(double progress) {
    for (ProgressBar* bar : progress_bar_list_)
        task_queue_.put([bar, progress] { bar->set_value(progress); });
}

void StatsGenerationController::finish_run() {
    std::lock_guard lock(state_mutex_);
    run_finished_ = true;
    for (auto& stop : pending_stops_)
        task_queue_.put(std::move(stop));
    pending_stops_.clear();
}

void StatsGenerationController::stop_gen_stats_thread(std::function<void()> on_stopped) {
    gen_stats_thread_->interrupt();
    auto completion = [view = &view_, on_stopped = std::move(on_stopped)] {
        view->end_stats_processing(std::string("Stats generation interrupted"));
        if (on_stopped) on_stopped();
    };
    std::lock_guard lock(state_mutex_);
    if (run_finished_)
        task_queue_.put(std::move(completion));
    else
        pending_stops_.push_back(std::move(completion));
}

void StatsGenerationController::generate_stats_thread_target() {
    vantorel::VantorelThread* self = vantorel::VantorelThread::current();
    bool failed = false;
    for (const DataPtr& record : dataList_) {
        const std::string path = record->absPath;
        std::optional<std::string> error;
        try {
            process_record(record);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown error";
        }
        if (error) {
            failed = true;
            const std::string why = fmt::format("Stats generation failed for {}: {}",
                                                text_or_empty(*record, keys::filename), *error);
            console::aa_error(why);
            // Never left in work: false, and on the back end's exception list so
            // that its scan does not retry it for ever.
            try {
                mark_raw_file(path, false);
            } catch (const std::exception& e) {
                console::aa_error(std::string("Could not mark the raw file: ") + e.what());
            }
            record->set(keys::autostatsgen_complete, false);
            if (BackEndHost* be = controller_.back_end_controller())
                task_queue_.put([be, path] { be->add_to_exception_list(path); });
            task_queue_.put([view = &view_, why] { view->end_stats_processing(why); });
            break;
        }
        if (self && self->interrupted()) break;
    }
    const bool interrupted = self && self->interrupted();
    if (!failed) {
        if (!interrupted) task_queue_.put([c = &controller_] { c->beep(500, 150); });
        task_queue_.put([view = &view_] { view->end_stats_processing(std::nullopt); });
    }
    finish_run();
}

void StatsGenerationController::process_record(const DataPtr& record) {
    VantorelData& rec = *record;
    vantorel::VantorelThread* self = vantorel::VantorelThread::current();

    // 1. In work.
    const std::string raw_path = rec.absPath;
    mark_raw_file(raw_path, std::int64_t{-1});
    rec.set(keys::autostatsgen_complete, std::int64_t{-1});

    // 2.
    const std::string fname = text_or_empty(rec, keys::filename);
    {
        std::lock_guard lock(state_mutex_);
        current_file_name_ = fname;
    }
    console::print("");
    console::aa("Now processing: " + fname);

    using clock = std::chrono::steady_clock;
    StageTimes times;
    auto lap = [last = clock::now()](double& into) mutable {
        const auto now = clock::now();
        into = std::chrono::duration<double>(now - last).count();
        last = now;
    };
    auto publish = [&] {
        std::lock_guard lock(state_mutex_);
        stage_times_ = times;
    };

    // 3.-4. The channels taken.
    const vantorel::TracesPtr samples =
        vantorel::raw_chunk_reader::read_samples(raw_path, raw_file_lock_);
    const auto rows = samples->rows();
    const auto n = samples->cols();
    std::vector<bool> fluor_config;
    if (const auto* v = rec.find(keys::fluor_config)) {
        if (const auto* b = std::get_if<vantorel::BoolArray>(v))
            fluor_config = *b;
        else if (auto r = vantorel::as_reals(*v))
            for (double x : *r)
                fluor_config.push_back(x != 0.0);
    }
    lap(times.read);
    std::array<bool, 4> present{true, false, false, false};
    for (int c = 1; c < 4; ++c)
        present[c] = rows > c && static_cast<std::size_t>(c - 1) < fluor_config.size() &&
                     fluor_config[c - 1];

    // 5. Conditioning, channels in parallel.
    std::array<std::vector<double>, 4> polished;
    std::array<std::optional<sp::NoiseMeasure>, 4> noise;
    {
        std::lock_guard lock(controller_.signal_processing_lock());
        tbb::parallel_for(0, 4, [&](int c) {
            if (!present[c]) return;
            std::span<const double> row(samples->data() + c * n, static_cast<std::size_t>(n));
            auto [trace, nm] =
                sp::apply_signal_processing(row, c > 0, &rec,
                                            c > 0 ? sp::signal_processing_parameters_polished_fluor
                                                  : sp::signal_processing_parameters_polished);
            polished[c] = std::move(trace);
            noise[c] = nm;
        });
        if (noise[0]) params_.set_currentNoiseMeasurement(*noise[0]);
        for (int c = 1; c < 4; ++c)
            if (present[c] && noise[c]) params_fluor_.set_currentNoiseMeasurement(*noise[c]);
    }

    lap(times.condition);

    // 6.
    task_queue_.put([view = &view_, record] { view->update_during_stats_processing(record); });

    // 7.-8.
    const auto widths = params_.get_fit_width_from_data(fit_width_inputs_from(rec));
    if (!widths) throw std::runtime_error("no fit widths for a record that is not raw");
    const vantorel::SiMold mold = mold_row(controller_.moldCalTable(), rec);

    // 9. Thresholds.
    const auto [offset, sigma] = noise[0].value_or(sp::NoiseMeasure{0.0, 0.0});
    double minsigma, threshold, neg_threshold;
    if (threshold_select_method_ == 0) {
        minsigma = params_.minSigma();
        threshold = offset + minsigma * sigma;
        neg_threshold = threshold;
    } else {
        threshold = params_.absThreshold();
        neg_threshold = params_.absNegThreshold();
        minsigma = (threshold - offset) / sigma;
    }

    // 10.-12. The peak search.
    pa::SearchParams search;
    search.samprate = rec.real(keys::samprate);
    search.passes = {true, true, true};
    search.threshold = threshold;
    search.fit_widths = *widths;
    for (int c = 0; c < 4; ++c)
        search.sigmas[c] = noise[c] ? noise[c]->second : 0.0;
    search.lin_scale = {mold.linearizer.value_or(0.0), 0.0, 0.0, 0.0};
    pa::Traces traces;
    for (int c = 0; c < 4; ++c)
        if (present[c]) traces[c] = std::span<const double>(polished[c]);

    const auto t0 = std::chrono::steady_clock::now();
    pa::Events events;
    {
        std::lock_guard lock(controller_.signal_processing_lock());
        events = pa::process_pool_gather_stats(
            traces, max_processes_, search, [this](double p) { update_progress_bar_function(p); },
            [] { return vantorel::VantorelThread::current_stopped(); });
    }

    lap(times.search);

    // 13. Interrupted: back to false, the run ends.
    if (self && self->interrupted()) {
        mark_raw_file(raw_path, false);
        rec.set(keys::autostatsgen_complete, false);
        return;
    }

    // 13.1 The statistics fields from the calibration row.
    const auto& table = controller_.moldCalTable();
    rec.set(keys::datatype, std::string(keys::kind_stats));
    rec.set(keys::stats_gen_date, iso_now_micro());
    rec.set(keys::software_version_stats, software_version_);
    rec.set(keys::win_user_name_stats, controller_.win_auth_controller().win_username());
    rec.set(keys::cartridgeCalVers, table.version);
    rec.set(keys::cartridge_class, mold.cartridgeClass);
    rec.set(keys::mold_cal_date, opt_int(mold.mold_cal_date));
    rec.set(keys::mold_cal_hw_version, opt_int(mold.mold_cal_hw_version));
    rec.set(keys::csA, opt_real(mold.csA));
    rec.set(keys::csMeanTT, 1.0);
    rec.set(keys::csStdTT, 1.0);
    rec.set(keys::csCV, 1.0);
    rec.set(keys::tt_method, DataValue());
    rec.set(keys::csN, std::int64_t{0});
    rec.set(keys::concScalingFactor, 1.0);
    rec.set(keys::csRefine, 1.0);
    rec.set(keys::measured_volume, DataValue());
    rec.set(keys::diameterScalingFactor, opt_real(mold.diameterScalingFactor));
    rec.set(keys::dsRefine, 1.0);
    rec.set(keys::mesf_refine, vantorel::RealArray{1.0, 1.0, 1.0});
    rec.set(keys::linearityScalingFactor, opt_real(mold.linearizer));
    rec.set(keys::linRefine, 0.0);

    // 13.2 Baseline from the baseline events.
    rec.set(keys::baseline_peaks, std::make_shared<vantorel::PeakList>(std::move(events.base)));
    rec.set(keys::pks, std::make_shared<vantorel::PeakList>(events.pos));
    rec.set(keys::negpks, std::make_shared<vantorel::PeakList>(events.neg));
    if (auto b = rec.calculate_baseline_means_and_stds_from_peaks()) {
        rec.set(keys::baseline_means, vantorel::RealArray(b->first.begin(), b->first.end()));
        rec.set(keys::baseline_stds, vantorel::RealArray(b->second.begin(), b->second.end()));
    } else {
        rec.set(keys::baseline_means, DataValue());
        rec.set(keys::baseline_stds, DataValue());
    }

    // 13.3 Mains-stride cuts.
    std::vector<vantorel::VantorelPeak> pos = std::move(events.pos), neg = std::move(events.neg);
    const bool cut60 = std::any_of(
        stride_cut_60hz_markers.begin(), stride_cut_60hz_markers.end(),
        [&](const std::string& m) { return mold.cartridgeClass.find(m) != std::string::npos; });
    if (cut60) std::tie(pos, neg) = pa::cut_spurious_60hz_strides_n(pos, neg);
    std::tie(pos, neg) = pa::cut_spurious_100hz_strides_n(pos, neg);
    auto pks = std::make_shared<vantorel::PeakList>(std::move(pos));
    auto negpks = std::make_shared<vantorel::PeakList>(std::move(neg));
    rec.set(keys::pks, pks);
    rec.set(keys::negpks, negpks);

    // 13.4-13.6 Filters.
    rec.set(keys::filteredPeaks, pks);
    rec.set(keys::filteredNegPeaks, negpks);
    rec.set(keys::peak_filters, vantorel::FilterList{});
    if (params_.applyDefaultPeakFilters())
        for (const auto& f : controller_.get_default_filters_from_mold_cal_data(mold))
            rec.add_peak_filter(f, false);
    rec.apply_peak_filters();

    // 13.7 The remaining fields.
    rec.set(keys::hpCut, sp::DEFAULT_HP_CUT);
    rec.set(keys::lpCut, sp::DEFAULT_LP_CUT);
    rec.set(keys::notch_f_vuzu, sp::DEFAULT_NOTCH_F_VUZU);
    rec.set(keys::notch_w_vuzu, sp::DEFAULT_NOTCH_W_VUZU);
    if (present[1]) {
        rec.set(keys::hpCut_fluor, sp::DEFAULT_HP_CUT_FLUOR);
        rec.set(keys::lpCut_fluor, sp::DEFAULT_LP_CUT_FLUOR);
    }
    rec.set(keys::minsigma, minsigma);
    rec.set(keys::absPkThreshold, threshold);
    rec.set(keys::absNegPkThreshold, neg_threshold);
    static constexpr std::array<const char*, 3> suffix{"_fluor", "_fl2", "_fl3"};
    for (int c = 1; c < 4; ++c) {
        if (!present[c]) continue;
        rec.set(std::string(keys::minsigma) + suffix[c - 1], DataValue());
        rec.set(std::string(keys::absPkThreshold) + suffix[c - 1], DataValue());
        rec.set(std::string(keys::absNegPkThreshold) + suffix[c - 1], DataValue());
    }
    rec.set(keys::fitwidth, (*widths)[0]);
    rec.set(keys::fitwidth_fluor, (*widths)[1]);
    rec.set(keys::fitwidth_fl2, (*widths)[2]);
    rec.set(keys::fitwidth_fl3, (*widths)[3]);
    rec.set(keys::npeaks, static_cast<std::int64_t>(pks->size()));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rec.set(keys::statsgentime, std::round(seconds * 100.0) / 100.0);

    // 13.8-13.10 The file stores true; the raw file is marked true once the
    // statistics file is written.
    rec.set(keys::autostatsgen_complete, true);
    lap(times.fields);
    stats_saving_controller_.save_stats_files({record}, false, true);
    stats_saving_controller_.join();
    const auto written = stats_saving_controller_.written();
    if (std::find(written.begin(), written.end(), record) == written.end())
        throw std::runtime_error("the statistics file was not written");
    mark_raw_file(raw_path, true);
    lap(times.save);
    publish();
}

}  // namespace derazid
