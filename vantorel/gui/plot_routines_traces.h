// Trace windows of one acquisition: the "Raw Data" window (raw or conditioned
// traces with detection thresholds and blockage markers), the amplitude
// spectral density of one channel, the "Baseline histogram" of the conditioned
// electrical traces, the "Inspect Particle Events" window with its click tool,
// and a console event stepper for development.
//
// Time axes are in microseconds (sample index * 1e6 / samprate); sample rows
// are 0 electrical, 1..3 FL1..FL3. Long traces are drawn as QCPGraph lines,
// whose adaptive sampling keeps millions of samples responsive to zoom and pan.
#pragma once

#include "vantorel/data.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/peak_display.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantorel::plot_routines {

// (centre, sigma) of a trace.
using NoiseMeasure = std::pair<double, double>;

// What the "Raw Data" window draws. Empty spans are traces not given.
struct TOITraces {
    std::span<const double> x;               // time, us
    std::span<const double> samplesForPlot;  // electrical
    std::span<const double> fluor_samples_for_plot;
    std::span<const double> fl2_samples_for_plot;
    std::span<const double> fl3_samples_for_plot;
    std::optional<NoiseMeasure> noisemeasure, noisemeasure_fluor, noisemeasure_fl2,
        noisemeasure_fl3;
    bool plotpolished = false;
    std::optional<std::vector<std::int64_t>> blockpos_rnd, blockpos_original;
    double minSigma = 2.5;
};

// The "Raw Data" window.
gui::FigureWindow* plotTOI(const VantorelData& data, const TOITraces& traces);

// Reads the sample rows of a raw file (the files layer's reader by default).
using RawSamplesReader = std::function<TracesPtr(const std::string& path)>;
RawSamplesReader default_raw_samples_reader();
// The raw file of a record: the folder of absPath joined with `filename`.
std::string raw_file_of(const VantorelData& data);

// "<channel> Amplitude Spectral Density" for every raw record of the list.
void plot_asd(const DataPtrList& data_list, int chan = 0,
              const RawSamplesReader& reader = default_raw_samples_reader());

// "Baseline histogram" of every raw record's conditioned electrical trace.
void plot_voltage_histo(const DataPtrList& data_list,
                        const RawSamplesReader& reader = default_raw_samples_reader());

// The manual diameter refinement as a number or as its text.
using Refinement = std::variant<double, std::string>;
double refinement_value(const Refinement& r);

// "Inspect Particle Events": loads samples and conditioned samples when the
// record lacks them (through `condition`, the engine's conditioning by
// default) and returns the click tool, not yet connected.
std::shared_ptr<custom_plotting::PeakDisplay> plot_peaks(
    VantorelData& data, const Refinement& dsRefine, bool bkd_subtracted, bool fl1, bool fl2,
    bool fl3, const VantorelData::TraceConditioner& condition = {});

// The click tool over all positive events of `data`, y from the conditioned
// electrical trace.
std::shared_ptr<custom_plotting::PeakDisplay> show_pk_details(
    const VantorelData& data, const Refinement& dsRefine, std::span<const double> samplesForPlot,
    QCPAxisRect* vuzu_axis, QCPAxisRect* click_axis, bool fl1, bool fl2, bool fl3,
    const std::vector<QColor>& channel_plot_colors, QCPAxis* fluor_axis = nullptr);

// ---- developer event stepper ---------------------------------------------------

// A star marker of plot_peak_fits: (x in samples, y, colour letter).
struct PointTuple {
    double x = 0, y = 0;
    std::string color;
};

// Called once the fit window is drawn; the default shows it and returns when it
// is closed.
using FitWindowWait = std::function<void(gui::FigureWindow*)>;
FitWindowWait wait_until_closed();

// The local traces of one event (electrical, FL1, FL2, FL3 in order) and their
// fits at a fixed 200000 Hz. The window is "Figure <fig_num>".
gui::FigureWindow* plot_peak_fits(const VantorelPeak& peak_instance,
                                  const std::vector<std::vector<double>>& local_tois,
                                  const std::vector<QColor>& channel_plot_colors,
                                  const std::optional<std::vector<PointTuple>>& points_tuples = {},
                                  double peak_index_offset = 0, int fig_num = 1,
                                  const FitWindowWait& wait = wait_until_closed());

// The windows cut for one event: per row, samples [index - h, index + h) with h
// the channel's fit width in samples, clipped to the trace.
std::vector<std::vector<double>> local_trace_windows(const TraceMatrix& samples,
                                                     const VantorelPeak& pk,
                                                     const std::array<double, 4>& fitwidths_us,
                                                     double tscaling);

// Steps through the included events of a statistics record, largest pk_size
// first, after each drawing printing "Press Enter for next fit..." and calling
// `next` (by default: waits for a line on standard input).
void show_each_peak_in_stats_datad(const VantorelData& dd, const TraceMatrix& samples,
                                   const std::function<void()>& next = {},
                                   const FitWindowWait& wait = wait_until_closed());

}  // namespace vantorel::plot_routines
