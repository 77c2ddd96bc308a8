// LumoGui: the service panel's calibrations and diagnostics. Each runs on
// the sequence runner; its questions are asked from there.
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "acquire/shell/calibration_steps.h"
#include "acquire/shell/lumo_gui.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/util_adc_usb2527.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_image_processing.h"
#include "vantorel/util_file_io_aux.h"

#include <qcustomplot.h>

#include <fmt/format.h>

#include <ctime>

namespace acquire::shell {

namespace console = vantorel::console;
namespace h5 = vantorel::h5;
namespace ufio = vantorel::util_file_io;
namespace cal = calibration;
using HwConfig = vantorel::util_file_io::HwConfig;
using vantorel::BoxIcon;
using vantorel::gui::app_prompts;

namespace {

const char* const kNoCartridgeDetail =
    "- No cartridge inserted\n- Cartridge interface is closed\n\nPress OK to begin";
// Ends with a blank line so that each caller can add its own closing instruction; the no-cartridge
// text above already contains one.
const char* const kJigDetail =
    "- Calibration jig is installed in the cartridge interface\n- Calibration jig is connected "
    "to tube board cable\n\n";

// Message and detail of a box, as one text.
std::string with_detail(const std::string& message, const std::string& detail) {
    return message + "\n\n" + detail;
}

// Brightness measure for both image calibrations: the mean of one colour plane, chosen by
// IMAGE_COLOR_CHANNEL in the config.
double plane_mean(const h5::NDArray& image, int channel) {
    return vantorel::util_image_processing::color_plane(image, channel).mean();
}

// Overwrites each top-level key whose name contains TOP_ILLUMINATION, whatever it held, including
// the template creation voltage read by the autofocus routine. Any new key with that text in its
// name will be overwritten too; nested objects are not searched.
void set_all_top_illumination_keys(HwConfig& config, double volts) {
    for (auto& [key, value] : config.items())
        if (key.find("TOP_ILLUMINATION") != std::string::npos) value = volts;
}

std::string row_text(const std::vector<double>& row) {
    // The separator goes before every value except the first, so an empty row gives "[]".
    std::string s = "[";
    for (std::size_t i = 0; i < row.size(); ++i)
        s += (i ? ", " : "") + vantorel::pyformat::repr(row[i]);
    return s + "]";
}

// The main board's driver as the channel scan sees it.
class Usb2527ScanBoard final : public vantorel::p_sig::ScanBoard {
  public:
    // Keeps a reference and does not own the board, so the driver has to outlive this adapter.
    explicit Usb2527ScanBoard(vantorel::AdcBoardUSB2527& board) : board_(board) {}
    // The driver takes its counts as doubles, hence the casts. The handle and averaging ratio
    // handed back here are what format_scan_data() later needs to read the buffer.
    ScanStart start_data_scan(int low, int high, std::int64_t per_channel, int rate) override {
        const auto s = board_.start_data_scan(low, high, static_cast<double>(per_channel),
                                              static_cast<double>(rate));
        return {s.handle, static_cast<int>(s.averaging_ratio), s.total_samples};
    }
    vantorel::daq_wrapper::StatusResult get_data_scan_stats() override {
        return board_.get_data_scan_stats();
    }
    void stop_background_analog_input() override { board_.stop_background_analog_input(); }
    // Copies the driver's matrix into one vector per row, so a matrix of 4 rows and 1000 columns
    // becomes 4 vectors of 1000 values. The result does not depend on the matrix after the return.
    std::vector<std::vector<double>> format_scan_data(vantorel::daq_wrapper::MemHandle buffer,
                                                      std::int64_t per_channel, int n, int ratio,
                                                      std::int64_t after_avg) override {
        const auto m = board_.format_scan_data(buffer, per_channel, n, ratio, after_avg);
        std::vector<std::vector<double>> rows(static_cast<std::size_t>(m.rows()));
        for (Eigen::Index r = 0; r < m.rows(); ++r)
            rows[static_cast<std::size_t>(r)].assign(m.row(r).begin(), m.row(r).end());
        return rows;
    }
    void stop_background_analog_output() override { board_.stop_background_analog_output(); }

  private:
    vantorel::AdcBoardUSB2527& board_;
};

}  // namespace

vantorel::gui::FigureWindow* LumoGui::x_talk_figure() const {
    return x_talk_fig_.data();
}

// The running config is replaced before the file is written, so the new values apply in this
// session even if the write fails. The return value and the error message concern only the file.
bool LumoGui::save_hw_config_from_calibration(const HwConfig& config) {
    instrument_controller_->set_hw_config_dict(config);
    return ufio::save_hw_config_dict(config, instrument_controller_->hw_config_filename(), false,
                                     [this](const std::string& m) { error_message_callback(m); });
}

// ---- laser power, equilibration, beam size, reset -------------------------------------

bool LumoGui::power_calibration_button_callback(int laser_index) {
    // The result of start() tells whether the sequence was accepted, not how the calibration went;
    // the other button callbacks here that return a bool work the same way.
    return sequence_runner_->start("power_calibration", [this, laser_index] {
        auto& light = instrument_controller_->illumination_controller();
        const std::string title =
            fmt::format("{:0.1f} nm Laser Power Calibration", light.laser_wavelength(laser_index));
        if (!app_prompts().ask_ok_cancel(title,
                                         "Ensure the power meter is correctly installed\nover the "
                                         "cartridge interface and\nclick OK to begin."))
            return;
        // Checked after the user has answered and directly before the laser is used, since the
        // state may change while the question is open.
        if (!is_laser_safe()) return;
        light.run_power_calibration(laser_index);
    });
}

bool LumoGui::measure_laser_eq_time_button_callback() {
    return sequence_runner_->start("laser_eq_time", [this] {
        instrument_controller_->illumination_controller().measure_laser_eq_time();
    });
}

bool LumoGui::quantify_exc_laser_beam_callback(int laser_index) {
    return sequence_runner_->start("beam_size", [this, laser_index] {
        instrument_controller_->optomech_controller().beamsize_quantification(laser_index, true,
                                                                              true, true);
    });
}

void LumoGui::reset_button_logic_button_callback() {
    // Goes straight to the task queue and not through the sequence runner, so it also works while
    // a sequence is busy.
    task_queue().put([this] {
        if (view_) view_->enable_buttons_and_entries_ts({}, false);
    });
}

// ---- APD gain scan ---------------------------------------------------------------------

bool LumoGui::apd_gain_scan_button_callback() {
    return sequence_runner_->start("apd_gain_scan", [this] { run_apd_gain_scan(); });
}

// Scans, stores the raw data, fits it, and then asks whether the fits should go into the config.
// Whatever the answer, it ends by refreshing the gain entries and returning to default imaging.
void LumoGui::run_apd_gain_scan() {
    auto& ic = *instrument_controller_;
    if (!app_prompts().ask_ok_cancel(
            "APD Bias Calibration",
            with_detail("Confirm:", std::string(kJigDetail) +
                                        "Press OK to begin (this will take a few minutes).")))
        return;
    if (!is_laser_safe()) return;
    // Taken before the scan, so the file name carries the start time and not the end time.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct; localtime would use a static buffer shared with
    // other threads, and this code runs on a worker.
    localtime_r(&now, &local);
    const std::string stamp = cal::time_stamp(local);
    // Counts the fluorescence channels that are switched on: {true, true, false} gives 2, and the
    // parameters of APD1 and APD2 can then be saved.
    int channels = 0;
    for (bool on : ic.fluor_config())
        channels += on ? 1 : 0;

    ic.apd_sensors_controller().stop_measuring();
    auto& apd = ic.apd_controller();
    const auto scan = apd.run_apd_gain_scan();
    // Written before the fit and the question, so the raw scan is kept even if the user declines
    // to save the calibration.
    ufio::save_dict_to_h5(scan, stamp + "-APD_bias_scan_LED.h5");
    const auto rows = apd.fit_and_plot_apd_dict(scan);
    std::string lines = "\nAPD gain fit parameters:";
    for (std::size_t k = 0; k < rows.size(); ++k)
        lines += fmt::format("\nFL{}: {}", k + 1, row_text(rows[k]));
    console::print(lines);

    if (app_prompts().ask_yes_no("Save calibration?",
                                 "Save these APD gain calibration values to hardware config "
                                 "file?")) {
        auto config = ic.hw_config_dict();
        // Bounded by both counts, so a fit with fewer rows than there are active channels leaves
        // the remaining config entries untouched. Channel k uses row k - 1.
        for (int k = 1; k <= channels && k <= static_cast<int>(rows.size()); ++k) {
            auto& params = config[fmt::format("APD{}_PARAMS_DICT", k)];
            // A missing key has just been created as null by the index operator, and a number or
            // text could not take a named field. Both become an empty object, while an existing
            // object keeps its other fields.
            if (!params.is_object()) params = HwConfig::object();
            params["gain_to_voltage_fit_params"] = rows[k - 1];
        }
        // Put in place before the loop below asks for the maximum gains and sets them, so that
        // those calls come after the new fit parameters are in the running config.
        save_hw_config_from_calibration(config);
        if (auto* f = view_ ? view_->frame_named(gui::names::apd_settings_frame) : nullptr)
            f->enable_buttons_and_entries_ts();
        // Only three gain entries are handled, hence the second limit.
        for (int k = 1; k <= channels && k <= 3; ++k) {
            const double gain = apd.relative_gain_max(k);
            // The widget is changed on the task queue while the gain itself is set from this
            // worker, so either may happen first. The value is captured by copy and is the same
            // for both.
            task_queue().put([this, k, gain] {
                const std::string name = fmt::format("apd{}_gain_entry", k);
                if (auto* e = view_ ? view_->findChild<QLineEdit*>(QString::fromStdString(name))
                                    : nullptr)
                    e->setText(QString::fromStdString(vantorel::pyformat::repr(gain)));
            });
            apd.apdx_gain_set(k, gain);
        }
    }
    apd_settings_frame_update_ui();
    ic.illumination_controller().configure_for_default_imaging(true);
    if (auto image = ic.optomech_controller().get_image_wrapper()) update_image(*image);
}

// The gains are read once on the calling thread and captured, so the queued part touches only
// widgets. Entry k shows gains[k - 1], and an entry that cannot be found is skipped.
void LumoGui::apd_settings_frame_update_ui() {
    const auto gains = instrument_controller_->apd_controller().get_apd_gains();
    task_queue().put([this, gains] {
        for (int k = 1; k <= 3; ++k) {
            const std::string name = fmt::format("apd{}_gain_entry", k);
            if (auto* e =
                    view_ ? view_->findChild<QLineEdit*>(QString::fromStdString(name)) : nullptr)
                e->setText(QString::fromStdString(vantorel::pyformat::repr(gains[k - 1])));
        }
    });
}

// ---- DC baseline ------------------------------------------------------------------------

bool LumoGui::dc_baseline_vs_laser_button_callback() {
    return sequence_runner_->start("dc_baseline", [this] { run_dc_baseline_vs_laser(); });
}

void LumoGui::run_dc_baseline_vs_laser() {
    auto& ic = *instrument_controller_;
    if (!app_prompts().ask_ok_cancel(
            "DC Baseline Quantification",
            "Load and prime a cartridge, then press OK \nto collect DC baseline values vs. laser "
            "power"))
        return;
    const auto config = ic.hw_config_dict();
    // Applies unless the config holds a real number. A value stored as text, such as "2", fails
    // is_number() and also leaves the time at 1.0.
    double acq_time = 1.0;
    if (const auto it = config.find("DC_BASELINE_ACQ_TIME");
        it != config.end() && it->is_number()) {
        acq_time = it->get<double>();
        console::print("Found DC_BASELINE_ACQ_TIME in hw_config, running routine with acq_time = " +
                       vantorel::pyformat::repr(acq_time) + " seconds. ");
    } else {
        console::print(
            "Running DC baseline routine with 1s acquisitions, adjust by adding "
            "DC_BASELINE_ACQ_TIME key to hw_config. ");
    }
    // Asked before the data are collected, so processing can follow the measurement without
    // waiting for another answer.
    const bool remove_transits = app_prompts().ask_yes_no(
        "DC Baseline Quantification", "Should particle transit events be removed? ");
    // Read once, so collection and processing use the same prefix even if the entry is edited
    // during the measurement.
    const std::string prefix = sample_entries().file_prefix;
    const auto data = ic.collect_measured_dc_vs_laser_power(path(), acq_time, prefix);
    ic.process_dc_baseline_data(path(), remove_transits, data, prefix, true);
}

// ---- DAQ cross-talk ------------------------------------------------------------------------

bool LumoGui::measure_daq_x_talk_button_callback() {
    return sequence_runner_->start("daq_x_talk", [this] { run_daq_x_talk(); });
}

// Measures how much of a driven channel shows up on one whose detector is off: first FL3 into FL1
// with APD1 off, then FL2 into FL3 with APD3 off. The operator does the switching between prompts,
// and Cancel at any prompt ends the routine.
void LumoGui::run_daq_x_talk() {
    namespace hw = vantorel::util_hw_params;
    auto& ic = *instrument_controller_;
    if (!app_prompts().ask_ok_cancel(
            "DAQ X-talk Calibration",
            with_detail("Confirm:",
                        std::string(kJigDetail) + "Press OK to begin, then follow prompts...")))
        return;
    if (!is_laser_safe()) return;
    ic.apd_sensors_controller().stop_measuring();
    if (!app_prompts().ask_ok_cancel("FL3-->FL1", "Turn off APD1")) return;
    // Owns the adapter for the length of this function, while board below only borrows it. The
    // scan lambda uses that pointer, so it must not be kept beyond the return.
    std::unique_ptr<Usb2527ScanBoard> main_board;
    // A board already set on the window takes precedence, and the USB2527 driver is then not asked
    // for.
    vantorel::p_sig::ScanBoard* board = x_talk_board_;
    if (!board) {
        if (auto* adc = ic.adc_controller.adc_USB2527()) {
            main_board = std::make_unique<Usb2527ScanBoard>(*adc);
            board = main_board.get();
        }
    }
    if (!board) {
        error_message_callback("No data-acquisition board to scan.", "DAQ X-talk Calibration");
        return;
    }
    auto scan = [this, board] {
        // Held for one complete scan, so no other holder of this lock can use the board midway. It
        // is free again while a prompt waits for the operator.
        std::lock_guard lock(daqLock_);
        return vantorel::p_sig::measure_v_source_to_receiver_scan(*board, hw::da_top_illumination,
                                                                  hw::ad_fluor_1, hw::ad_fluor_3,
                                                                  1000.0, 0.05, 1.0, 0.1);
    };
    const auto first = scan();
    // at() throws if the scan has no amplitude for the channel, so a short result cannot be taken
    // for a real value.
    const double v3 = first.lockin_amps.at(3), v1 = first.lockin_amps.at(1);
    // A plain ratio of receiver to source: 0.01 V on FL1 against 2.0 V on FL3 gives 0.005, which
    // the figure shows as 0.50%.
    const double x31 = v1 / v3;
    console::print(
        fmt::format("X-talk FL3-->FL1 (v_apd3, v_apd1, x-talk %): ({:0.2f}, {:0.2f}, "
                    "{:0.2f})",
                    v3, v1, x31));
    // APD1 has to be back on and APD3 off before the next scan, in which FL3 changes from source
    // to receiver.
    if (!app_prompts().ask_ok_cancel("FL2-->FL3", "Turn APD1 back on, and APD3 OFF")) return;
    const auto second = scan();
    const double w2 = second.lockin_amps.at(2), w3 = second.lockin_amps.at(3);
    const double x23 = w3 / w2;
    console::print(
        fmt::format("X-talk FL2-->FL3 (v_apd2, v_apd3, x-talk %): ({:0.2f}, {:0.2f}, "
                    "{:0.2f})",
                    w2, w3, x23));
    if (!app_prompts().ask_ok_cancel("Reminder!", "Turn APD3 back on!")) return;
    // Windows must be built on the GUI thread, so the drawing is queued. Both records are copied
    // into the task because this function will have returned by then.
    task_queue().put(
        [this, first, second, x31, x23] { show_x_talk_figure(first, second, x31, x23); });
}

void LumoGui::show_x_talk_figure(const vantorel::p_sig::ScanRecord& first,
                                 const vantorel::p_sig::ScanRecord& second, double x31,
                                 double x23) {
    using vantorel::gui::FigureWindow;
    FigureWindow* fig = FigureWindow::figure("DAQ X-Talk Measurements");
    if (!corner_icon_.empty()) fig->setWindowIcon(QIcon(QString::fromStdString(corner_icon_)));
    fig->clear();
    // Draws one column of the figure: the drive signal as a dashed line, the two channels in
    // question, a legend, a result text and a title.
    auto panel = [fig](int column, const QString& title, const vantorel::p_sig::ScanRecord& r,
                       int row_a, const QString& label_a, int row_b, const QString& label_b,
                       const QString& text, bool y_label) {
        QCPAxisRect* ax = fig->add_axes(0, column);
        QCustomPlot* plot = fig->canvas();
        // Each panel gets its own legend inside its axis rectangle, as the plot's single built-in
        // one could not serve two panels. It has to be put on the legend layer by hand.
        auto* legend = new QCPLegend;
        ax->insetLayout()->addElement(legend, Qt::AlignRight | Qt::AlignTop);
        legend->setLayer("legend");
        if (plot->legend == legend) plot->legend = nullptr;
        auto line = [&](const std::vector<double>& x, const std::vector<double>& y,
                        const QString& name, QPen pen) {
            auto* g = plot->addGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
            // Only the common length is drawn, so 1000 times with 998 voltages give 998 points and
            // no read past the end.
            const std::size_t n = std::min(x.size(), y.size());
            // The final true tells QCustomPlot that the x values are already ascending, so it
            // skips sorting; unsorted times would be drawn wrongly.
            g->setData(QVector<double>(x.begin(), x.begin() + n),
                       QVector<double>(y.begin(), y.begin() + n), true);
            g->setName(name);
            g->setPen(pen);
            g->addToLegend(legend);
        };
        line(r.sig_x, r.sig_v, "Top V", QPen(Qt::black, 1, Qt::DashLine));
        // A record with too few rows loses that line but still gets its panel.
        if (row_a < static_cast<int>(r.rec_v.size()))
            line(r.rec_x, r.rec_v[row_a], label_a, QPen(fig->next_color(ax)));
        if (row_b < static_cast<int>(r.rec_v.size()))
            line(r.rec_x, r.rec_v[row_b], label_b, QPen(fig->next_color(ax)));
        ax->axis(QCPAxis::atBottom)->setLabel("Time (s)");
        if (y_label) ax->axis(QCPAxis::atLeft)->setLabel("Voltage (V)");
        auto* t = new QCPItemText(plot);
        t->setClipAxisRect(ax);
        t->position->setAxisRect(ax);
        // Coordinates are fractions of the axis rectangle, with y counted from the top. (0.025,
        // 0.95) is therefore close to the lower left corner, and the alignment below makes the
        // text grow up and to the right from there.
        t->position->setType(QCPItemPosition::ptAxisRectRatio);
        t->position->setCoords(0.025, 1.0 - 0.05);
        t->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
        t->setText(text);
        QFont f = t->font();
        f.setPointSize(14);
        t->setFont(f);
        // The top axis serves only as the panel title: its label is shown, its ticks and numbers
        // are not.
        QCPAxis* top = ax->axis(QCPAxis::atTop);
        top->setVisible(true);
        top->setTicks(false);
        top->setTickLabels(false);
        top->setLabel(title);
        // Comes after all lines have been added, so the range covers every one of them.
        fig->autoscale(ax);
        return ax;
    };
    panel(0, "FL3 --> FL1 Cross-talk at DAQ", first, 3, "FL3", 1, "FL1",
          QString::fromStdString(fmt::format("FL3 --> FL1:  {:0.2f}%", 100.0 * x31)), true);
    panel(1, "FL2 --> FL3 Cross-talk at DAQ", second, 2, "FL2", 3, "FL3",
          QString::fromStdString(fmt::format("FL2 --> FL3:  {:0.2f}%", 100.0 * x23)), false);
    x_talk_fig_ = fig;
    fig->draw();
    fig->show();
}

// ---- image calibrations ---------------------------------------------------------------------
// A failure mid-sweep turns the light off, restores the remembered voltage
// and exposure, writes nothing and shows the error.

bool LumoGui::calibrate_top_illumination_button_callback() {
    return sequence_runner_->start("top_illumination_calibration",
                                   [this] { run_top_illumination_calibration(); });
}

// Raises no exposure question: the exposure is fixed and only the voltage changes, until the mean
// image value passes the target. The best pair is then offered for the config.
void LumoGui::run_top_illumination_calibration() {
    const std::string title = "Top Illumination Calibration";
    auto& ic = *instrument_controller_;
    auto& light = ic.illumination_controller();
    auto& optomech = ic.optomech_controller();
    if (!app_prompts().ask_ok_cancel(title, with_detail("Confirm:", kNoCartridgeDetail))) return;
    // Taken before the first step changes anything; the failure path and a declined or
    // unsuccessful result both go back to it.
    const double remembered = light.top_illumination_voltage_entry_float();
    const double remembered_exposure = optomech.camera_int_time_float();
    // A working copy. It reaches the controller and the file only if the user accepts the result.
    auto config = ic.hw_config_dict();
    const int exposure = config.value("DEFAULT_CAMERA_INT_TIME", 28000);
    const int channel = config.value("IMAGE_COLOR_CHANNEL", 1);
    std::vector<cal::Step> steps;
    bool reached = false;
    try {
        for (double v : cal::top_illumination_voltages()) {
            // Turns a refused voltage into an exception, so that it ends in the same catch block
            // as a missing image.
            if (const auto [on, why] = light.top_illumination_turn_on_set_with_value(v); !on)
                throw std::runtime_error(why);
            const auto image = optomech.get_image_wrapper(exposure);
            if (!image) throw std::runtime_error("The camera gave no image.");
            const double mean = plane_mean(*image, channel);
            console::print(
                fmt::format("(Top Illumination Voltage, Mean Image Value): "
                            "({:0.3f},{:0.1f})",
                            v, mean));
            steps.emplace_back(v, mean);
            // The comparison is strict, so a mean equal to the target continues the sweep. The
            // pair that passes it is already in steps and is among those the choice is made from.
            if (mean > cal::kTargetMeanImageValue) {
                reached = true;
                break;
            }
        }
    } catch (const std::exception& e) {
        light.top_illumination_turn_off();
        light.set_top_illumination_voltage_entry_float(remembered);
        optomech.set_camera_int_time_float(remembered_exposure);
        app_prompts().show_error(title, e.what());
        return;
    }
    light.top_illumination_turn_off();
    // Replaced only when the target was reached and the user accepted; in the other cases the
    // entry gets its old voltage back.
    double chosen = remembered;
    if (reached) {
        const auto best = cal::pick_top_illumination(steps);
        console::print(fmt::format(
            "Best (Top Illumination Voltage, Mean Image Value) pair:  ({:0.3f},{:0.1f})",
            best.first, best.second));
        const std::string detail =
            fmt::format("- For target mean image value:  {:0.1f}", cal::kTargetMeanImageValue) +
            fmt::format("\n\t- Best top illumination voltage: {:0.3f}", best.first) +
            fmt::format("\n\t- Best mean image value: {:0.1f}", best.second) +
            "\n\nCopy to all top illumination values in hardware config?";
        if (app_prompts().ask_ok_cancel(title, with_detail("Success!", detail))) {
            set_all_top_illumination_keys(config, best.first);
            save_hw_config_from_calibration(config);
            console::print("Hardware config file was updated.");
            chosen = best.first;
        } else {
            console::print("Hardware config file not updated.");
        }
    } else {
        console::print(
            fmt::format("Mean image value never reached {:0.1f}", cal::kTargetMeanImageValue));
    }
    light.set_top_illumination_voltage_entry_float(chosen);
}

bool LumoGui::calibrate_camera_int_time_button_callback() {
    return sequence_runner_->start("exposure_calibration", [this] { run_exposure_calibration(); });
}

// Counterpart of the voltage sweep: the light stays at one fixed voltage and the exposure changes.
// It can end early with an error, without reaching the target, or with a best exposure to offer.
void LumoGui::run_exposure_calibration() {
    const std::string title = "Exposure Calibration";
    auto& ic = *instrument_controller_;
    auto& light = ic.illumination_controller();
    auto& optomech = ic.optomech_controller();
    if (!app_prompts().ask_ok_cancel(title, with_detail("Confirm:", kNoCartridgeDetail))) return;
    const double remembered_exposure = optomech.camera_int_time_float();
    const double remembered_volts = light.top_illumination_voltage_entry_float();
    auto config = ic.hw_config_dict();
    const int channel = config.value("IMAGE_COLOR_CHANNEL", 1);
    // The list of exposures is built from the lower end of the camera's range, and is worked out
    // before the light goes on.
    const auto exposures = cal::exposure_steps(optomech.exposure_time_range().first);
    // Stays empty if no step passes the target; that is how the code after the sweep tells success
    // from a sweep that ran out.
    std::optional<std::pair<int, double>> best;
    try {
        if (const auto [on, why] =
                light.top_illumination_turn_on_set_with_value(cal::kExposureCalibrationVolts);
            !on)
            throw std::runtime_error(why);
        std::vector<cal::Step> steps;
        for (int e : exposures) {
            const auto image = optomech.get_image_wrapper(e);
            if (!image) throw std::runtime_error("The camera gave no image.");
            const double mean = plane_mean(*image, channel);
            console::print(fmt::format("(Exposure, Mean Image Value): ({},{:0.1f})", e, mean));
            steps.emplace_back(e, mean);
            if (mean > cal::kTargetMeanImageValue) {
                // The exposure is interpolated from the steps so far, including the one that just
                // passed the target. Another image is then taken at that exposure, so the mean
                // reported to the user is measured and not calculated.
                const int best_exposure = cal::interpolate_exposure(steps);
                const auto at_best = optomech.get_image_wrapper(best_exposure);
                // A missing image here also counts as a failure: best is still empty and nothing
                // is offered for saving.
                if (!at_best) throw std::runtime_error("The camera gave no image.");
                best = std::pair{best_exposure, plane_mean(*at_best, channel)};
                console::print(
                    fmt::format("Best (Exposure, Mean Image Value) pair:  ({:d},{:0.1f})",
                                best->first, best->second));
                break;
            }
        }
    } catch (const std::exception& e) {
        light.top_illumination_turn_off();
        light.set_top_illumination_voltage_entry_float(remembered_volts);
        optomech.set_camera_int_time_float(remembered_exposure);
        app_prompts().show_error(title, e.what());
        return;
    }
    // Both start from the remembered values, so declining the result or missing the target
    // restores what was set before.
    double chosen_exposure = remembered_exposure;
    double chosen_volts = remembered_volts;
    if (best) {
        const std::string detail =
            fmt::format("- For target mean pixel value {:0.1f}, and", cal::kTargetMeanImageValue) +
            fmt::format("\n  top illumination {:0.1f} V:", cal::kExposureCalibrationVolts) +
            fmt::format("\n\t- Best exposure time: {} us", best->first) +
            fmt::format("\n\t- Best mean image value: {:0.1f}", best->second) +
            "\n\nCopy to default exposure time AND update all\ntop illumination values in "
            "hardware config?";
        if (app_prompts().ask_ok_cancel(title, with_detail("Success!", detail))) {
            // Exposure and voltage are saved together, because the exposure was found at this
            // voltage and would give a different brightness at another one.
            config["DEFAULT_CAMERA_INT_TIME"] = best->first;
            set_all_top_illumination_keys(config, cal::kExposureCalibrationVolts);
            save_hw_config_from_calibration(config);
            console::print("Hardware config file was updated.");
            chosen_exposure = best->first;
            chosen_volts = cal::kExposureCalibrationVolts;
        } else {
            console::print("Hardware config file not updated.");
        }
    } else {
        console::print(
            fmt::format("Mean image value never reached {:0.1f}", cal::kTargetMeanImageValue));
    }
    // On this path the light stays on until the question has been answered, and is switched off
    // before the entries are set.
    light.top_illumination_turn_off();
    light.set_top_illumination_voltage_entry_float(chosen_volts);
    optomech.set_camera_int_time_float(chosen_exposure);
}

}  // namespace acquire::shell
