// Service plot windows: the laser z-stack fit with its beam-angle picture, the
// pressure readings and pressure-controller diagnosis, the power-meter
// calibration and the processing speed test.
#pragma once

#include "vantorel/data.h"
#include "vantorel/gui/figure_window.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::plot_routines {

// Slope and intercept of the least-squares line y = m x + b.
std::pair<double, double> fit_line(const std::vector<double>& x, const std::vector<double>& y);
// 180 / pi * atan(slope)
double tilt_angle_deg(double slope);

// Writes "<fname>_beam_angle.png" beside the stack file.
void fit_and_plot_z_stack(const std::string& fname, const std::vector<double>& x_pos,
                          const std::vector<double>& y_pos, const std::vector<double>& z_pos,
                          std::array<double, 2> xy_0);

struct PressureControlSettings {
    std::string inst_number, serial, p, i, d, valveoffset, deadband;
};
struct PressureControlResults {
    std::string start_time;
    std::vector<double> set_ps, measured_2r5_ps, measured_250_ps;
    double period = 1.0;
};
gui::FigureWindow* plot_pressure_control_dx_results(const PressureControlSettings& settings,
                                                    const PressureControlResults& results);

// `lab_list` gains "Supply V (V)".
void plot_pressure_measurements(const std::vector<double>& t, const std::vector<double>& v,
                                const std::vector<std::vector<double>>& ps_list,
                                std::vector<std::string>& lab_list,
                                const std::optional<std::string>& fig_title = std::nullopt,
                                bool differential = false,
                                const std::optional<std::string>& title_str = std::nullopt,
                                const std::optional<std::string>& xlab = std::nullopt);

struct PowerMeterScan {
    std::vector<double> laser_measured_powers, meter_measured_powers;
    std::array<double, 2> m_b_meter_vs_laser{};
    int build_number = 0;
    std::string time_stamp;
};
// "Fit: y = 1.25x - 0.30"
std::string power_fit_text(double slope, double intercept);
void plot_power_meter_scan(const PowerMeterScan& d);

struct SpeedTestResult {
    std::string test_type_str;
    double mem_gb = 0;
    int n_processors = 0;
    std::vector<int> n_cpus_vect;
    std::vector<double> dt_vect;
};
// The first count tried whose time is the smallest; -1 without counts.
int best_processor_count(const SpeedTestResult& d);
void plot_t_vs_cpus(const SpeedTestResult& d);

// ---- latest acquisition ------------------------------------------------------

// Text properties of a metric box, by name: "color" (also the box edge),
// "fontsize", "fontweight" ("bold", "normal"), "fontstyle" ("italic"),
// "family". Unknown names are ignored.
using TextProps = std::map<std::string, std::string>;

// One metric box on `ax`: nothing without text or properties. Location nothing
// or "lower left": bottom-aligned at axes fraction (0.025, 0.05); any other:
// top-aligned at (0.0075, 0.95). Returns the text item or none.
QCPItemText* add_metric_annotations(QCPAxisRect* ax,
                                    const std::optional<std::string>& annotation_location = {},
                                    const std::optional<std::string>& annotation_str = {},
                                    const std::optional<TextProps>& annotation_kw_dict = {});

// Tick label of (value, position): empty within margin * (upper - lower) of
// either current y limit of `ax`, else the value in the general format.
using TickFormatter = std::function<std::string(double value, int pos)>;
TickFormatter make_edge_formatter(QCPAxisRect* ax, double margin = 0.05);

// A ticker whose labels come from a tick-label function.
class FormatterTicker : public QCPAxisTicker {
  public:
    explicit FormatterTicker(TickFormatter fn) : fn_(std::move(fn)) {}

  protected:
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar,
                         int precision) override;

  private:
    TickFormatter fn_;
};

struct LiveToiFigure {
    gui::FigureWindow* figure = nullptr;
    QCPAxisRect* vuzu_axis = nullptr;
    QCPAxisRect* fluor_axis = nullptr;  // none without a shown FL channel
};

// "Latest acquisition: <filename>": the electrical panel over the FL panel.
// `live_toi_fig` is the figure of the previous call (cleared and reused).
LiveToiFigure plot_live_toi(const VantorelData& datad,
                            const std::optional<std::string>& annotation_str,
                            const std::optional<TextProps>& annotation_kw_dict,
                            const std::optional<std::string>& annotation_str_fluor,
                            const std::optional<TextProps>& annotation_kw_dict_fluor,
                            gui::FigureWindow* live_toi_fig = nullptr,
                            const std::optional<std::string>& corner_icon = {}, bool fl1 = true,
                            bool fl2 = true, bool fl3 = true, bool plot_polished = true);

}  // namespace vantorel::plot_routines
