/*
 * Runs acquisitions on a background thread and marks the last saved file for processing.
 * acquire_toi() starts a thread on run(), which repeats one cycle: acquire_one() reads the
 * entries, scans the main ADC board under the host's DAQ lock and has build_raw_record() wrap the
 * formatted traces, then the host saves the record and plot_live_toi() queues it for display.
 * thread_mutex_ guards the pointer to the current thread, while the thread's stop request, the
 * host's cancel flag and quiet_stop_ decide when the cycle ends and whether a closing status is
 * posted. On a simulated instrument the front-end values come from the replayed recording instead
 * of the defaults. Plotting and the database update go through the host's task queue rather than
 * running on the calling thread.
 */
#include "acquire/acquisition_controller.h"

#include "acquire/constants.h"
#include "acquire/instrument_controller.h"
#include "daq_wrapper/daq_mock/mock_instrument_model.h"
#include "daq_wrapper/daq_wrapper.h"
#include "daq_wrapper/recorded_data.h"
#include "models/models.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util/util_adc_usb2527.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util_file_io.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <thread>

namespace acquire {

namespace daqw = vantorel::daq_wrapper;
namespace hw = vantorel::util_hw_params;
namespace keys = vantorel::keys;
using vantorel::DataPtr;
using vantorel::DataValue;
using vantorel::VantorelData;
using vantorel::VantorelThread;
using vantorel::console::print;
using Clock = std::chrono::steady_clock;

// The list may name keys that a given recording lacks, because add_recorded_front_end() skips what
// it doesn't find. Some of them, such as gain and measuredPs, get no default in
// build_raw_record(), so they reach a record through this list.
const std::vector<std::string_view>& recorded_front_end_keys() {
    static const std::vector<std::string_view> k{
        keys::v_high,
        keys::v_low,
        keys::i_high,
        keys::i_low,
        keys::v_sense,
        keys::opampgain,
        keys::opampgain_fluor,
        keys::gain,
        keys::noisemeasure,
        keys::heldP,
        keys::setPs,
        keys::measuredPs,
        keys::measuredPs_v,
        keys::autott,
        keys::autott_fluor,
        keys::autott_fl2,
        keys::autott_fl3,
        keys::blockpos,
        keys::nblockages,
        keys::saturated_flags,
        keys::apd_gains,
        keys::excite_power,
        keys::calculated_delivered_power,
        keys::measured_laser_power,
    };
    return k;
}

namespace {

// A whole number when the text is one, else the text.
DataValue integer_or_text(const std::string& s) {
    // stoll stops at the first character that is no digit, so the count of characters used is
    // compared with the length: "231115" becomes a number, while "231115a" uses 6 of 7 characters
    // and stays text. Empty or overflowing input throws and stays text too.
    try {
        size_t used = 0;
        const long long v = std::stoll(s, &used);
        if (used == s.size()) return static_cast<std::int64_t>(v);
    } catch (const std::exception&) {
    }
    return s;
}

// A number when the text is one, else the text.
DataValue real_or_text(const std::string& s) {
    try {
        size_t used = 0;
        const double v = std::stod(s, &used);
        // stod also accepts "inf" and "nan"; the finite check keeps those as text.
        if (used == s.size() && std::isfinite(v)) return v;
    } catch (const std::exception&) {
    }
    return s;
}

// Gives a value for a complete, finite, positive number and nothing for the rest. "1.5" passes;
// "1.5s" leaves a character over, "0" and "-1" are not positive, and "abc" makes stod throw.
std::optional<double> parse_seconds(const std::string& s) {
    try {
        size_t used = 0;
        const double v = std::stod(s, &used);
        if (used == s.size() && std::isfinite(v) && v > 0) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The acquisition thread asks this at each poll of a running scan and after a save. A stop request
// that comes while the record is built or saved therefore lets that acquisition complete.
bool current_stopped() {
    return VantorelThread::current_stopped();
}

}  // namespace

// acq_thread_ starts as a thread object that was not started, so the methods here can ask
// is_alive() without a null check before the first acquisition.
AcquisitionController::AcquisitionController(LumoHost& host, InstrumentController& instrument,
                                             std::string software_version)
    : host_(host),
      instrument_(instrument),
      software_version_(std::move(software_version)),
      acq_thread_(std::make_shared<VantorelThread>("acqThread")) {}

// The thread's function works on this object's members, hence the wait after the interrupt.
// Passing true sets quiet_stop_, so run() posts no closing status while the controller is being
// torn down.
AcquisitionController::~AcquisitionController() {
    stop_acquisition(true);
    wait_for_acquisition(std::chrono::seconds(5));
}

// Returns a copy of the shared pointer made under the lock. The caller's thread object stays valid
// even if acquire_toi() puts a new one in its place a moment later.
std::shared_ptr<VantorelThread> AcquisitionController::acqThread() const {
    std::lock_guard lock(thread_mutex_);
    return acq_thread_;
}

bool AcquisitionController::acquisition_running() const {
    return acqThread()->is_alive();
}

bool AcquisitionController::acquire_toi(bool continuous) {
    // The lock is held from the alive check to start(), so two callers at once can't both find the
    // thread idle and start two scans.
    std::lock_guard lock(thread_mutex_);
    if (acq_thread_->is_alive()) {
        print("Acquisition already running.");
        return false;
    }
    // A cancel left over from an earlier continuous run would end the new one after its first
    // acquisition. A single acquisition ends after one pass anyway and leaves the flag alone.
    if (continuous) host_.flags().acquisition_cancelled_bool = false;
    // Has to be cleared before the thread starts, or a quiet stop of the previous run would
    // silence the closing status of this one.
    quiet_stop_ = false;
    acq_thread_ =
        std::make_shared<VantorelThread>("acqThread", [this, continuous] { run(continuous); });
    acq_thread_->start();
    return true;
}

void AcquisitionController::stop_acquisition(bool embedded_in_other_routine) {
    auto t = acqThread();
    if (!t->is_alive()) return;
    // Set before the interrupt, since run() may react at once and reads this flag on its way out.
    if (embedded_in_other_routine) quiet_stop_ = true;
    t->interrupt();
}

bool AcquisitionController::wait_for_acquisition(std::chrono::milliseconds timeout) const {
    auto t = acqThread();
    // The acquisition thread can't join itself, so a call from it gets false instead of waiting on
    // its own end.
    if (VantorelThread::current() == t.get()) return false;
    return t->join_for(timeout);
}

// ---- the acquisition thread --------------------------------------------------------

void AcquisitionController::run(bool continuous) {
    // Paired with end_acquisition_lockout_state() after the loop. The loop is left by break and
    // not by return, so a failed save, a failed scan and an interrupt all come past that call.
    host_.set_acquisition_lockout_state();
    bool interrupted = false;
    bool failed = false;
    int saved_here = 0;
    while (true) {
        auto one = acquire_one(interrupted);
        if (!one) {
            // acquire_one() returns nothing both for an interrupt and for a failure; its output
            // flag tells them apart. Only the interrupt leads to the "Acquisition stopped." status
            // below.
            failed = !interrupted;
            break;
        }
        auto& [rec, fname] = *one;
        std::string saved_name;
        // A save that throws ends a continuous run as well, and the record is neither counted nor
        // plotted.
        try {
            saved_name = host_.save_raw_to_db_and_h5(rec, fname);
        } catch (const std::exception& e) {
            vantorel::console::aa_error(fmt::format("Acquisition not saved: {}", e.what()));
            host_.update_status_message("Acquisition not saved.", e.what(), std::string(kStyleOff));
            failed = true;
            break;
        }
        // saved_ counts over the life of the controller, saved_here over this run alone, for the
        // closing status.
        ++saved_;
        ++saved_here;
        plot_live_toi(rec, saved_name);
        // The cancel flag is looked at after the save, so cancelling a continuous run lets the
        // acquisition in progress finish and keeps it. An interrupt of the thread, by contrast,
        // ends a scan midway.
        if (!continuous || host_.flags().acquisition_cancelled_bool || current_stopped()) {
            // The cancel flag counts as an interruption in continuous mode alone; a single
            // acquisition that finds it set has still ended normally.
            interrupted =
                current_stopped() || (continuous && host_.flags().acquisition_cancelled_bool);
            break;
        }
    }
    host_.end_acquisition_lockout_state();
    // After a failure the status line already shows the reason, which the closing message would
    // replace. After a quiet stop the line belongs to the routine that asked for it.
    if (failed || quiet_stop_) return;
    if (interrupted) {
        host_.update_status_message("Acquisition stopped.",
                                    saved_here == 1
                                        ? std::string("1 acquisition saved")
                                        : fmt::format("{} acquisitions saved", saved_here),
                                    std::string(kStyleOn));
    }
}

// Carries out one scan and returns the record with the proposed path for the save. An empty result
// with `interrupted` false means a failure that has already been reported on the console and the
// status line.
std::optional<std::pair<DataPtr, std::string>> AcquisitionController::acquire_one(
    bool& interrupted) {
    interrupted = false;
    const std::string time_text = host_.acq_time_text();
    const auto acq_time = parse_seconds(time_text);
    if (!acq_time) {
        print(fmt::format("Invalid acquisition time: {}", time_text));
        host_.update_status_message("Invalid acquisition time.", time_text, std::string(kStyleOff));
        return std::nullopt;
    }
    const SampleEntries entries = host_.sample_entries();
    // Read once and passed on, so the scanned channels and the recorded fluor_config agree even if
    // the mode is switched during the scan.
    const bool fluor = host_.flags().acq_fluor_mode;
    // Samples per channel: the time multiplied by the sampling rate. At 200 kHz, 0.2 s gives
    // 40000. Rounding matters because the product of two doubles may fall just short of the whole
    // number, and truncation would then lose a sample.
    const auto samples = static_cast<std::int64_t>(std::llround(*acq_time * hw::samprate));
    const int low_chan = fluor ? hw::ad_fluor_1 : hw::ad_sense_electrode;
    const int high_chan = fluor ? hw::ad_fluor_3 : hw::ad_sense_electrode;
    // The scan covers a contiguous range with both ends included. In electrical mode low and high
    // are the same channel, which gives 1.
    const int num_channels = high_chan - low_chan + 1;
    vantorel::AdcBoardUSB2527* const board = instrument_.adc_controller.adc_USB2527();
    if (!board) {
        print("Acquisition not started: the main ADC board is not connected.");
        host_.update_status_message("Acquisition not started.",
                                    "The main ADC board is not connected.", std::string(kStyleOff));
        return std::nullopt;
    }

    // The file's proposed name; the save may number it anew.
    vantorel::util_file_io::NamedFile name;
    try {
        const std::string folder = host_.path();
        name = vantorel::util_file_io::get_rawdata_filename_hdf(
            folder.empty() ? std::nullopt : std::optional<std::string>(folder),
            entries.file_prefix);
    } catch (const std::exception& e) {
        print(fmt::format("Acquisition not started: {}", e.what()));
        host_.update_status_message("Acquisition not started.", e.what(), std::string(kStyleOff));
        return std::nullopt;
    }

    host_.update_status_message("Acquiring...", fmt::format("{} s", time_text),
                                std::string(kStyleOn));
    // Taken before the scan, so the record carries the time the acquisition began and not the time
    // its data were ready.
    const std::string start_local =
        vantorel::models::format_local(std::chrono::system_clock::now());

    vantorel::TracesPtr traces;
    {
        // Held from the start of the scan until its buffer has been formatted or freed, so that
        // other users of the lock can't reach the board in between. It is released before the
        // record is built and saved.
        std::lock_guard daq_lock(host_.daqLock());
        // Zero means there is no buffer to free here. The handler below relies on this to tell a
        // failure before the scan from one during it.
        daqw::MemHandle buffer = 0;
        try {
            const vantorel::ScanSetup scan = board->start_data_scan(
                low_chan, high_chan, static_cast<double>(samples), hw::samprate);
            buffer = scan.handle;
            // The scan may take a while to report; a scan that never ends is a fault.
            const auto deadline = Clock::now() +
                                  std::chrono::milliseconds(static_cast<long>(*acq_time * 2000)) +
                                  std::chrono::seconds(30);
            while (board->get_data_scan_stats().status == daqw::RUNNING) {
                if (current_stopped() || Clock::now() > deadline) {
                    // Asked again because either condition may have ended the wait; a stop request
                    // takes precedence over the deadline and is not reported as a failure.
                    const bool stopped = current_stopped();
                    // The board has to stop before the buffer is freed, since a background scan
                    // goes on writing into it.
                    board->stop_background_analog_input();
                    daqw::daq().win_buf_free(buffer);
                    if (stopped) {
                        interrupted = true;
                        print("Acquisition interrupted, nothing saved.");
                    } else {
                        vantorel::console::aa_error("The scan did not finish; nothing saved.");
                        host_.update_status_message("Acquisition failed.",
                                                    "The scan did not finish.",
                                                    std::string(kStyleOff));
                    }
                    return std::nullopt;
                }
                std::this_thread::sleep_for(poll_interval_.load());
            }
            // Called after a scan that ended by itself too, before its buffer is handed to
            // formatting.
            board->stop_background_analog_input();
            const daqw::MemHandle owned = buffer;
            // Cleared before the call and not after it: if formatting throws, the handler must not
            // free the same buffer a second time.
            buffer = 0;  // formatting frees it
            // total_samples counts all channels together, so it is divided by the channel count to
            // give the length of one channel. `samples` passes the length that was asked for.
            traces = std::make_shared<vantorel::TraceMatrix>(
                board->format_scan_data(owned, scan.total_samples / num_channels, num_channels,
                                        scan.averaging_ratio, samples));
        } catch (const std::exception& e) {
            if (buffer != 0) {
                try {
                    daqw::daq().win_buf_free(buffer);
                } catch (const std::exception&) {
                }
            }
            vantorel::console::aa_error(fmt::format("Acquisition failed: {}", e.what()));
            host_.update_status_message("Acquisition failed.", e.what(), std::string(kStyleOff));
            return std::nullopt;
        }
    }

    auto rec = build_raw_record(traces, entries, *acq_time, start_local, fluor, name.second);
    return std::make_pair(std::move(rec), name.first);
}

// Fills the record in layers: entries and identity first, then front-end defaults, then the
// recorded values over them on a simulated instrument, and last the filter data and the traces.
DataPtr AcquisitionController::build_raw_record(const vantorel::TracesPtr& samples,
                                                const SampleEntries& entries, double acq_time,
                                                const std::string& start_local, bool fluor_mode,
                                                const std::string& short_name) {
    auto rec = std::make_shared<VantorelData>();
    VantorelData& r = *rec;
    std::string iso = start_local;
    // The local time has the form "YYYY-MM-DD hh:mm:ss". Putting T at index 10 gives the ISO form,
    // and the pieces at 0, 5 and 8 joined together give the date as YYYYMMDD.
    if (iso.size() > 10) iso[10] = 'T';
    const std::string date =
        start_local.substr(0, 4) + start_local.substr(5, 2) + start_local.substr(8, 2);

    r.set(keys::datatype, std::string(keys::kind_raw));
    r.set(keys::filename, short_name);
    r.set(keys::date, date);
    r.set(keys::timestamp_raw, iso);
    r.set(keys::moldID, entries.moldID);
    r.set(keys::cartridge_box_date, integer_or_text(entries.cartridge_box_date));
    r.set(keys::calPs, real_or_text(entries.calPsEntry));
    r.set(keys::calPsConc, real_or_text(entries.calPsConcEntry));
    r.set(keys::sampleDescription, entries.sampleDescription);
    r.set(keys::hardware_version, static_cast<std::int64_t>(instrument_.hardware_version()));
    r.set(keys::instrument_number, static_cast<std::int64_t>(instrument_.instrument_number()));
    r.set(keys::software_version, software_version_);
    r.set(keys::user_marked_good_data, true);
    r.set(keys::autostatsgen_complete, false);
    const auto& flc = instrument_.fluor_config();
    // Each flag needs both the mode and the instrument's own setting, so an electrical acquisition
    // records three times false whatever is configured.
    r.set(keys::fluor_config,
          vantorel::BoolArray{fluor_mode && flc[0], fluor_mode && flc[1], fluor_mode && flc[2]});
    // Taken from the matrix and not from the requested count, so it matches the traces stored in
    // the same record.
    r.set(keys::n_samp, static_cast<std::int64_t>(samples->cols()));
    r.set(keys::samprate, hw::samprate);
    r.set(keys::acqtime, acq_time);

    // Front end: the instrument's own values, replaced by the replayed
    // recording's on the simulated instrument.
    const BiasController& bias = instrument_.bias_controller();
    r.set(keys::v_high, bias.v_high());
    r.set(keys::v_low, bias.v_low());
    r.set(keys::i_high, 0.0);
    r.set(keys::i_low, 0.0);
    r.set(keys::v_sense, 0.0);
    r.set(keys::opampgain, hw::opampgain);
    r.set(keys::opampgain_fluor, hw::opampgain_fluor);
    r.set(keys::noisemeasure, vantorel::RealArray{0.0, 0.0});
    r.set(keys::heldP, std::int64_t{0});
    r.set(keys::autott, vantorel::IntArray{0, 0, 0});
    r.set(keys::setPs, vantorel::RealArray(7, 0.0));
    r.set(keys::apd_gains, vantorel::RealArray{1.0, 1.0, 1.0});
    // Has to follow the defaults above, because it overwrites them key by key.
    if (instrument_.simulated()) add_recorded_front_end(r);

    // Filter names and centres of the instrument's channels.
    const auto cfg = instrument_.hw_config_dict();
    static constexpr std::array<std::array<std::string_view, 4>, 3> kFl{{
        {"FL1", keys::fl1_name, keys::fl1_center, keys::fl1_bandwidth},
        {"FL2", keys::fl2_name, keys::fl2_center, keys::fl2_bandwidth},
        {"FL3", keys::fl3_name, keys::fl3_center, keys::fl3_bandwidth},
    }};
    // The three keys are set for each channel in either mode. A channel that the configuration
    // doesn't define gets an empty name and zeros, so readers find the keys present.
    for (const auto& [channel, name_key, center_key, width_key] : kFl) {
        std::string name;
        double center = 0, width = 0;
        const auto defs = cfg.find("FLX_CHANNEL_DEFS");
        if (defs != cfg.end() && defs->is_object()) {
            const auto it = defs->find(std::string(channel));
            if (it != defs->end() && it->is_object()) {
                name = it->value("name", std::string());
                center = it->value("center", 0.0);
                width = it->value("bandwidth", 0.0);
            }
        }
        r.set(name_key, name);
        r.set(center_key, center);
        r.set(width_key, width);
    }
    r.set(keys::samples, samples);
    return rec;
}

void AcquisitionController::add_recorded_front_end(VantorelData& rec) {
    auto* mock = simulated_instrument();
    if (!mock) return;
    const auto files = mock->test_data_file_list();
    const std::int64_t counter = mock->next_data_file_counter();
    // A counter below 1 means that no recording has been replayed yet, so the defaults stay.
    if (files.empty() || counter < 1) return;
    // The counter is one past the recording just replayed, and the list wraps around. With 3
    // files, counter 1 gives index 0, counter 3 gives index 2 and counter 4 gives index 0 again.
    const std::string& file =
        files[static_cast<size_t>((counter - 1) % static_cast<std::int64_t>(files.size()))];
    VantorelData recorded;
    try {
        daqw::recorded_data::get_datad_from_test_data(file, recorded);
    } catch (const std::exception& e) {
        // A recording that can't be read costs the record its recorded values, not the
        // acquisition: the defaults stay and the save goes ahead.
        print(fmt::format("Recorded front-end values not read from {}: {}", file, e.what()));
        return;
    }
    // Keys that are absent or none in the recording leave the record's own value in place.
    for (const std::string_view key : recorded_front_end_keys())
        if (const DataValue* v = recorded.find(key); v && !vantorel::is_none(*v)) rec.set(key, *v);
}

void AcquisitionController::plot_live_toi(const DataPtr& rec, const std::string& fname) {
    const std::string base = std::filesystem::path(fname).filename().string();
    const std::string annotation = fmt::format("Mold ID: {}\nAcquisition time: {:.1f} s",
                                               rec->text(keys::moldID), rec->real(keys::acqtime));
    std::string annotation_fluor;
    const auto* traces = std::get_if<vantorel::TracesPtr>(rec->find(keys::samples));
    // More than one row means a fluorescence acquisition, which gets a line for each filter. An
    // unnamed filter shows as "-", so the position of a line still tells its channel.
    if (traces && *traces && (*traces)->rows() > 1) {
        for (const auto key : {keys::fl1_name, keys::fl2_name, keys::fl3_name}) {
            const std::string& n = rec->text(key);
            if (!annotation_fluor.empty()) annotation_fluor += "\n";
            annotation_fluor += n.empty() ? std::string("-") : n;
        }
    }
    host_.update_status_message("Latest acquisition: " + base, "", std::string(kStyleOn));
    // The task captures the host and a shared pointer to the record, not `this`, so it doesn't
    // touch the controller when it runs later from the queue.
    LumoHost& host = host_;
    host_.task_queue().put([&host, rec, annotation, annotation_fluor] {
        host.plot_live_toi(rec, annotation, annotation_fluor);
    });
}

// ---- flagging ---------------------------------------------------------------------

std::pair<bool, std::string> AcquisitionController::flag_current_file_for_processing() {
    namespace h5 = vantorel::h5;
    const std::string fname = host_.last_saved_fname();
    if (fname.empty()) return {false, "No acquisition has been saved yet."};

    h5::quiet_errors();
    // The deadline is checked after a try, so there is at least one. With pauses of 50 ms a file
    // that stays busy is tried about 20 times at most.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    std::string error;
    while (true) {
        try {
            h5::File f = h5::File::open(fname, h5::Mode::ReadWrite);
            // Remembered before anything is written. An existing autostatsgen_complete keeps its
            // value, and an empty old_good records that the file had no such attribute, so undoing
            // means deleting it.
            const bool had_state = f.has_attr(std::string(keys::autostatsgen_complete));
            const h5::Value old_good = f.has_attr(std::string(keys::user_marked_good_data))
                                           ? f.attr(std::string(keys::user_marked_good_data))
                                           : h5::Value{};
            f.set_attr(std::string(keys::user_marked_good_data), h5::Value(true));
            if (!had_state) {
                try {
                    f.set_attr(std::string(keys::autostatsgen_complete), h5::Value(false));
                } catch (const std::exception&) {
                    // Put the flag back as it was, so the file is never half flagged.
                    if (std::holds_alternative<std::monostate>(old_good))
                        f.delete_attr(std::string(keys::user_marked_good_data));
                    else
                        f.set_attr(std::string(keys::user_marked_good_data), old_good);
                    throw;
                }
            }
            f.flush();
            f.close();
            // An earlier try may have left its text here, and the code after the loop takes an
            // empty error as success.
            error.clear();
            break;
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string base = std::filesystem::path(fname).filename().string();
    if (!error.empty()) {
        const std::string msg = fmt::format(
            "{} could not be flagged for processing (the file is in use): {}", base, error);
        vantorel::console::aa_error(msg);
        host_.update_status_message("File not flagged for processing.", base,
                                    std::string(kStyleOff));
        return {false, msg};
    }
    print(fmt::format("Flagged for processing: {}", fname));
    host_.update_status_message("Flagged for processing.", base, std::string(kStyleOn));
    LumoHost& host = host_;
    // The database follows later from the queue, so the result returned below speaks for the file
    // alone. A file without a row in the database is passed over.
    host_.task_queue().put([&host, fname] {
        auto& db = host.db_controller();
        if (const auto id = db.get_acquisition_id_from_file(fname))
            db.update_acquisition_marked_as_good(*id, true);
    });
    return {true, ""};
}

}  // namespace acquire
