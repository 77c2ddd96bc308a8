/*
 * Draws signal traces, amplitude spectra, voltage histograms and detected events into QCustomPlot
 * figure windows. A plotting function asks for a figure by title, adds one axes rect, fills it
 * through the small helpers at the top, then autoscales and draws. plot_peaks first makes sure the
 * record holds conditioned samples, storing them in it if needed, and ends in show_pk_details,
 * which packs the peaks and scaling values into a PeakDisplay for the caller. The event stepper
 * runs apart from that: show_each_peak_in_stats_datad cuts a short window around an event with
 * local_trace_windows, gives it to plot_peak_fits, and pauses before the next event.
 */
#include "vantorel/gui/plot_routines_traces.h"

#include "vantorel/data_keys.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/peak_functional_forms.h"
#include "vantorel/plot_constants.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_math.h"
#include "vantorel/util_file_io.h"
#include "vantorel/util_file_io_raw.h"
#include "vantorel/util_sig_processing.h"

#include <fmt/format.h>

#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>
#include <stdexcept>

namespace vantorel::plot_routines {

using custom_plotting::PeakDisplay;
using gui::FigureWindow;
using gui::PlotEvent;

namespace {

// Indexed by fluorescence channel 0 to 2. Colour lists and sample rows put VUZU at 0, so the same
// channel is found at c + 1 there.
constexpr const char* kFlNames[3] = {"FL1", "FL2", "FL3"};

// A line of y against x on the axes pair; the data is handed over sorted.
QCPGraph* trace_line(QCPAxis* key_axis, QCPAxis* value_axis, std::span<const double> x,
                     std::span<const double> y, const QColor& color, const QString& name,
                     double width = 1.0, Qt::PenStyle style = Qt::SolidLine) {
    // The constructor registers the graph with the plot that owns key_axis, and that plot deletes
    // it. The returned pointer is therefore non-owning.
    auto* g = new QCPGraph(key_axis, value_axis);
    // With unequal lengths the surplus of the longer input is dropped, so neither span is read
    // past its end.
    const std::size_t n = std::min(x.size(), y.size());
    QVector<QCPGraphData> pts(static_cast<qsizetype>(n));
    for (std::size_t i = 0; i < n; ++i)
        pts[static_cast<qsizetype>(i)] = QCPGraphData(x[i], y[i]);
    // The second argument tells the container that the keys are already in order. Passing true for
    // unsorted keys would break its range lookups, so the order is checked here and unsorted data
    // gets sorted by the container.
    g->data()->set(pts, std::is_sorted(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n)));
    QPen pen(color, width);
    pen.setStyle(style);
    g->setPen(pen);
    g->setName(name);
    // Lets QCustomPlot merge points that fall on the same pixel column, which keeps long traces
    // quick to redraw.
    g->setAdaptiveSampling(true);
    return g;
}

QColor with_alpha(QColor c, double alpha) {
    c.setAlphaF(alpha);
    return c;
}

// Markers without line.
QCPGraph* markers(QCPAxis* key_axis, QCPAxis* value_axis, const std::vector<double>& x,
                  const std::vector<double>& y, QCPScatterStyle::ScatterShape shape,
                  const QColor& face, const QColor& edge, double size, const QString& name,
                  double edge_width = 1.0) {
    auto* g = new QCPGraph(key_axis, value_axis);
    QVector<QCPGraphData> pts;
    pts.reserve(static_cast<qsizetype>(x.size()));
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
        pts.push_back(QCPGraphData(x[i], y[i]));
    // Callers may pass points in any time order, so the container is told to sort them by key.
    g->data()->set(pts, false);
    g->setLineStyle(QCPGraph::lsNone);
    g->setScatterStyle(QCPScatterStyle(shape, QPen(edge, edge_width), QBrush(face), size));
    g->setName(name);
    // The markers have their own pen from the scatter style and the line is switched off, so this
    // pen just makes pen() report the edge colour.
    g->setPen(QPen(edge));
    return g;
}

// A horizontal line across the whole time axis at y.
QCPItemStraightLine* hline(QCPAxis* key_axis, QCPAxis* value_axis, double y, const QColor& color,
                           double width, Qt::PenStyle style) {
    // As with graphs, the plot takes ownership of the item on construction.
    auto* l = new QCPItemStraightLine(key_axis->parentPlot());
    l->setClipAxisRect(key_axis->axisRect());
    for (auto* p : {l->point1, l->point2}) {
        p->setAxes(key_axis, value_axis);
        p->setType(QCPItemPosition::ptPlotCoords);
    }
    // The item runs endlessly through its two points. The keys 0 and 1 are arbitrary but must
    // differ, since the direction comes from the points' difference; equal y values make it
    // horizontal.
    l->point1->setCoords(0, y);
    l->point2->setCoords(1, y);
    QPen pen(color, width);
    pen.setStyle(style);
    l->setPen(pen);
    return l;
}

void set_title(FigureWindow* fig, const QString& text) {
    auto* t = new QCPTextElement(fig->canvas(), text);
    // The new row pushes the axes down by one, which frees cell (0, 0). Without it the title would
    // be added to an occupied cell.
    fig->canvas()->plotLayout()->insertRow(0);
    fig->canvas()->plotLayout()->addElement(0, 0, t);
}

// A legend inside `ax` with the given entries.
QCPLegend* inner_legend(QCPAxisRect* ax, const std::vector<QCPAbstractPlottable*>& entries,
                        Qt::Alignment where) {
    auto* lg = new QCPLegend;
    // The legend has no parent plot until it sits in a layout. This must come before setLayer,
    // which looks the layer up by name in that plot, and before addToLegend, which requires
    // plottable and legend to share a plot.
    ax->insetLayout()->addElement(lg, where);
    lg->setLayer(QStringLiteral("legend"));
    for (QCPAbstractPlottable* p : entries)
        if (p) p->addToLegend(lg);
    return lg;
}

// Returns at least four colours, so callers can index 0 for VUZU and c + 1 for the fluorescence
// channels without a check. A short list is padded with its last colour: red, green becomes red,
// green, green, green. An empty list becomes four blues.
std::vector<QColor> channel_colors(const VantorelData& data) {
    std::vector<QColor> out;
    for (const auto& c : get_channel_plot_colors(&data))
        out.push_back(gui::to_qcolor(c));
    while (out.size() < 4)
        out.push_back(out.empty() ? QColor(Qt::blue) : out.back());
    return out;
}

// The last component of a path ("/" or "\\" separated).
std::string last_component(const std::string& path) {
    // Both separators count, whichever comes last. For "a\b/run1" the last one is at index 3, so
    // the result is "run1". A path without separators is returned whole, and one that ends in a
    // separator gives an empty string.
    const auto k = path.find_last_of("/\\");
    return k == std::string::npos ? path : path.substr(k + 1);
}

QString file_name_of(const std::string& path) {
    return QString::fromStdString(last_component(path));
}

std::string filename_of(const VantorelData& d) {
    // A file name stored in the record wins over the path. The path is used when the key is absent
    // or holds something other than a string.
    if (const auto* v = d.find(keys::filename); v && std::holds_alternative<std::string>(*v))
        return std::get<std::string>(*v);
    return last_component(d.absPath);
}

// The hover label of the spectrum and histogram windows: on pointer motion the
// last line drawn under the pointer names itself in its colour.
void add_hover(FigureWindow* fig, QCPAxisRect* ax, bool move_empty_label) {
    auto* label = new QCPItemText(fig->canvas());
    label->setClipToAxisRect(false);
    label->position->setAxes(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    // The label is placed in widget pixels, the same coordinates as the pointer position in the
    // motion event, so it stays independent of the axis ranges.
    label->position->setType(QCPItemPosition::ptAbsolute);
    label->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
    label->setBrush(QBrush(with_alpha(Qt::white, 0.75)));
    label->setPen(Qt::NoPen);
    label->setText(QString());
    label->setObjectName(QStringLiteral("hover_label"));
    // The handler can outlive the label, the axes or the figure. QPointer turns null when its
    // object is deleted, and the handler then returns early instead of using a dangling pointer.
    QPointer<QCPItemText> lp(label);
    QPointer<QCPAxisRect> axp(ax);
    QPointer<FigureWindow> figp(fig);
    fig->connect_event(PlotEvent::Type::Motion,
                       [lp, axp, figp, move_empty_label](const PlotEvent& ev) {
                           if (!lp || !axp || !figp || ev.inaxes != axp.data()) return;
                           QCPAbstractPlottable* hit = nullptr;
                           // The loop runs on after a hit, so with overlapping lines the last one
                           // in the list supplies the name and colour.
                           for (QCPAbstractPlottable* p : lines_of(axp.data()))
                               if (FigureWindow::hit_test(p, ev.pos, 5.0)) hit = p;
                           if (hit) {
                               lp->position->setCoords(ev.pos);
                               lp->setText(hit->name());
                               lp->setColor(hit->pen().color());
                               figp->draw();
                           } else {
                               lp->setText(QString());
                               // With move_empty_label set, no redraw is requested here and the
                               // cleared text takes effect at the next one. Otherwise the figure
                               // is redrawn at once.
                               if (move_empty_label)
                                   lp->position->setCoords(ev.pos);
                               else
                                   figp->draw();
                           }
                       });
}

std::optional<double> opt_real(const VantorelData& d, std::string_view key) {
    if (const auto* v = d.find(key)) return as_real(*v);
    return std::nullopt;
}

double real_or(const VantorelData& d, std::string_view key, double fallback) {
    return opt_real(d, key).value_or(fallback);
}

}  // namespace

// ---- raw-data window -------------------------------------------------------------

FigureWindow* plotTOI(const VantorelData& data, const TOITraces& tr) {
    FigureWindow* fig = get_clean_figure("Raw Data", DEFAULT_FIG_SIZE, DEFAULT_DPI);
    QCPAxisRect* ax = fig->add_axes();
    const auto colors = channel_colors(data);
    const QString fname = file_name_of(data.absPath);
    QCPAxis* xaxis = ax->axis(QCPAxis::atBottom);
    QCPAxis* yaxis = ax->axis(QCPAxis::atLeft);
    const bool pol = tr.plotpolished;
    QString title = fname + "\n" + (pol ? "Standard Signal Processing" : "Raw Signal vs. Time");
    yaxis->setLabel(pol ? "VUZU Normalized Signal (a.u.)" : "VUZU Signal (V)");

    std::vector<QCPAbstractPlottable*> legend_lines;
    legend_lines.push_back(
        trace_line(xaxis, yaxis, tr.x, tr.samplesForPlot, with_alpha(colors[0], 0.5), "VUZU"));
    // Positions are sample indices into the plotted trace. Those that are negative or past the end
    // of the trace or the time vector are skipped, and a missing or empty list adds no graph.
    auto block_markers = [&](const std::optional<std::vector<std::int64_t>>& pos,
                             const QColor& color) {
        if (!pos || pos->empty()) return;
        std::vector<double> bx, by;
        for (std::int64_t i : *pos) {
            if (i < 0 || static_cast<std::size_t>(i) >= tr.samplesForPlot.size() ||
                static_cast<std::size_t>(i) >= tr.x.size())
                continue;
            bx.push_back(tr.x[static_cast<std::size_t>(i)]);
            by.push_back(tr.samplesForPlot[static_cast<std::size_t>(i)]);
        }
        markers(xaxis, yaxis, bx, by, QCPScatterStyle::ssCross, color, color, 8, "", 2);
    };
    block_markers(tr.blockpos_original, Qt::red);
    block_markers(tr.blockpos_rnd, gui::to_qcolor(std::string("lime")));

    // The three arrays below share one index: fl[c], fl_noise[c] and kFlNames[c] describe the same
    // channel, with its colour at colors[c + 1]. An empty span means the channel is not plotted.
    const std::span<const double> fl[3] = {tr.fluor_samples_for_plot, tr.fl2_samples_for_plot,
                                           tr.fl3_samples_for_plot};
    const std::optional<NoiseMeasure> fl_noise[3] = {tr.noisemeasure_fluor, tr.noisemeasure_fl2,
                                                     tr.noisemeasure_fl3};
    const bool any_fl = !fl[0].empty() || !fl[1].empty() || !fl[2].empty();
    // Stays null when there is no fluorescence trace, so the window then has no second y axis.
    QCPAxis* right = nullptr;
    if (any_fl) {
        right = FigureWindow::twinx(ax);
        right->setLabel(pol ? "Fluor Normalized Signal (V)" : "Fluor Signal (V)");
        for (int c = 0; c < 3; ++c)
            if (!fl[c].empty())
                legend_lines.push_back(trace_line(xaxis, right, tr.x, fl[c],
                                                  with_alpha(colors[c + 1], 0.5), kFlNames[c]));
    }
    if (pol) {
        // The dashed level is the first noise value plus minSigma times the second. With 0.1, 0.02
        // and a minSigma of 5 the line lies at 0.2.
        if (tr.noisemeasure)
            hline(xaxis, yaxis, tr.noisemeasure->first + tr.minSigma * tr.noisemeasure->second,
                  colors[0], 2, Qt::DashLine);
        // A non-empty trace implies that the second axis was created above, so right cannot be
        // null inside this condition. Dropping the emptiness test would lose that guarantee.
        for (int c = 0; c < 3; ++c)
            if (!fl[c].empty() && fl_noise[c])
                hline(xaxis, right, fl_noise[c]->first + tr.minSigma * fl_noise[c]->second,
                      colors[c + 1], 2, Qt::DashLine);
        title += QString::fromStdString(
            fmt::format("\nDashed line: {:.1f} x Baseline Noise", tr.minSigma));
    }
    set_title(fig, title);
    xaxis->setLabel("Time (us)");
    fig->autoscale(ax);
    if (right) {
        // The second y axis has its own range and is fitted to its own graphs; true restricts this
        // to visible ones.
        right->rescale(true);
    }
    // The legend gets just the collected traces, so the block markers and dashed levels have no
    // entry in it.
    inner_legend(ax, legend_lines, Qt::AlignTop | Qt::AlignRight);
    fig->draw();
    return fig;
}

// ---- spectrum and histogram --------------------------------------------------------

RawSamplesReader default_raw_samples_reader() {
    return [](const std::string& path) { return util_file_io::get_samples_from_raw_file(path); };
}

std::string raw_file_of(const VantorelData& data) {
    // The two parts are joined without adding a separator, so the folder part has to bring its
    // own. The name can differ from the last component of absPath, because a stored file name
    // takes precedence.
    return util_file_io::getPath(data.absPath) + filename_of(data);
}

void plot_asd(const DataPtrList& data_list, int chan, const RawSamplesReader& reader) {
    const std::string chan_name = chan == 0 ? "VUZU" : fmt::format("FL{}", chan);
    const QString title = QString::fromStdString(chan_name + " Amplitude Spectral Density");
    FigureWindow* fig = get_clean_figure(title, DEFAULT_FIG_SIZE, DEFAULT_DPI);
    QCPAxisRect* ax = fig->add_axes();
    add_hover(fig, ax, false);
    for (const auto& d : data_list) {
        // Null records and records that are not raw are passed over without a message.
        if (!d || !d->is_raw()) continue;
        const TracesPtr samples = reader(raw_file_of(*d));
        // Covers both a reader that returned nothing and a channel outside the matrix. The file is
        // reported and skipped, and the remaining files are still plotted. The check must stay
        // ahead of the row access below.
        if (!samples || chan < 0 || chan >= samples->rows()) {
            console::print(fmt::format("{}: FL{} not found.", filename_of(*d), chan));
            continue;
        }
        const double fs = d->real(keys::samprate);
        // A view into the matrix, not a copy. It is valid while samples is held, which lasts for
        // this loop pass, and it relies on the values of a row lying next to each other in memory.
        const std::span<const double> row(samples->row(chan).data(),
                                          static_cast<std::size_t>(samples->cols()));
        auto [f, psd] = util_math::nps(row, fs, 1.0);
        std::vector<double> x, y;
        // Starts at 1 to leave out the first bin, since a frequency of zero has no position on the
        // logarithmic axis.
        for (std::size_t i = 1; i < f.size() && i < psd.size(); ++i) {
            x.push_back(f[i]);
            // The square root turns power density into amplitude density, and 1e9 converts volts
            // to nanovolts. A density of 4e-18 gives 2e-9, plotted as 2.
            y.push_back(1e9 * std::sqrt(psd[i]));
        }
        trace_line(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft), x, y,
                   fig->next_color(ax), QString::fromStdString(filename_of(*d)), 2);
    }
    for (auto type : {QCPAxis::atBottom, QCPAxis::atLeft})
        gui::set_log_scale(ax->axis(type));
    ax->axis(QCPAxis::atBottom)->setLabel("Frequency (Hz)");
    ax->axis(QCPAxis::atLeft)->setLabel(QString::fromUtf8("ASD (nV/Hz\u00B9\u2044\u00B2)"));
    set_title(fig, title);
    fig->autoscale(ax);
    addLegend(ax);
    fig->draw();
    FigureWindow::bring_to_front(title);
}

void plot_voltage_histo(const DataPtrList& data_list, const RawSamplesReader& reader) {
    const QString title = "Baseline histogram";
    FigureWindow* fig = get_clean_figure(title, DEFAULT_FIG_SIZE, DEFAULT_DPI);
    QCPAxisRect* ax = fig->add_axes();
    add_hover(fig, ax, true);
    QCPAxis* xaxis = ax->axis(QCPAxis::atBottom);
    QCPAxis* yaxis = ax->axis(QCPAxis::atLeft);
    for (const auto& d : data_list) {
        if (!d) continue;
        const std::string name = filename_of(*d);
        if (!d->is_raw()) {
            console::aa(fmt::format("Ignoring {:s}, not a raw file", name));
            continue;
        }
        const TracesPtr samples = reader(raw_file_of(*d));
        // Unlike plot_asd, which prints a message and goes on, missing samples end the whole plot
        // with an exception, so later files are not processed.
        if (!samples || samples->rows() < 1) throw std::runtime_error(name + ": no samples");
        const std::span<const double> row(samples->row(0).data(),
                                          static_cast<std::size_t>(samples->cols()));
        auto [trace, noise] = util_sig_processing::apply_signal_processing(
            row, false, d.get(), util_sig_processing::signal_processing_parameters_polished);
        // Without a noise estimate both values become zero, and the marker lines below all fall on
        // x = 0.
        const NoiseMeasure nm = noise.value_or(NoiseMeasure{0.0, 0.0});
        const pynum::Histogram h = pynum::histogram(trace, 10000);
        // The tallest bin becomes 1.0 after division. top may be 0 when there are no counts, but
        // the loop divides only for bins with a positive count, where top is positive too.
        const double top =
            h.counts.empty() ? 0.0 : *std::max_element(h.counts.begin(), h.counts.end());
        std::vector<double> hx, hy;
        for (std::size_t i = 0; i < h.counts.size(); ++i) {
            if (h.counts[i] <= 0) continue;
            // A bin is drawn at its upper edge, and empty bins are left out. With edges 0, 0.1,
            // 0.2 and counts 0, 4 the single point is (0.2, 1.0).
            hx.push_back(h.edges[i + 1]);
            hy.push_back(h.counts[i] / top);
        }
        const QColor color = fig->next_color(ax);
        const QString qn = QString::fromStdString(name);
        markers(xaxis, yaxis, hx, hy, QCPScatterStyle::ssCircle, color, color, 3, qn);
        // A vertical line is a two-point graph with equal keys. It reaches 1.1, just above the
        // normalized peak of 1.0. As a graph, unlike an item, it has a name that a legend or the
        // hover label can show.
        auto vline = [&](double x, Qt::PenStyle style, const QString& label) {
            const std::vector<double> vx{x, x}, vy{0.0, 1.1};
            trace_line(xaxis, yaxis, vx, vy, color, label, 1, style);
        };
        // The levels are mirrored about zero. Noise values of 0.01 and 0.002 give lines at ±0.01,
        // ±0.002 and ±0.016.
        for (double s : {1.0, -1.0}) {
            vline(s * nm.first, Qt::DashLine, qn + "_median");
            vline(s * nm.second, Qt::DotLine, qn + "_1sigma");
            vline(s * (nm.first + 3 * nm.second), Qt::DashDotLine, qn + "_3sigma");
        }
    }
    xaxis->setLabel("Polished Voltage (V)");
    yaxis->setLabel("Normalized Count");
    set_title(fig, "Histogram of voltages");
    fig->autoscale(ax);
    addLegend(ax);
    fig->draw();
    FigureWindow::bring_to_front(title);
}

// ---- event inspection ------------------------------------------------------------

double refinement_value(const Refinement& r) {
    if (const auto* v = std::get_if<double>(&r)) return *v;
    const std::string& s = std::get<std::string>(r);
    std::size_t used = 0;
    // Throws std::invalid_argument if the text does not start with a number, and std::out_of_range
    // if the number does not fit a double. used receives the count of characters consumed.
    const double v = std::stod(s, &used);
    // Trailing blanks are accepted and other trailing text is rejected: "1.5 " advances used from
    // 3 to 4 and yields 1.5, while "1.5x" stops at 3 and throws. The cast is needed because
    // std::isspace is undefined for negative char values.
    while (used < s.size() && std::isspace(static_cast<unsigned char>(s[used])))
        ++used;
    if (used != s.size()) throw std::invalid_argument("not a number: " + s);
    return v;
}

namespace {

// Gives null when the key is absent, holds another type or holds a null pointer. The result does
// not own the matrix, so it is good only while something else, normally the record, keeps that
// matrix alive.
const TraceMatrix* traces_of(const VantorelData& d, std::string_view key) {
    if (const auto* v = d.find(key))
        if (const auto* p = std::get_if<TracesPtr>(v); p && *p) return p->get();
    return nullptr;
}

std::span<const double> row_of(const TraceMatrix& m, int r) {
    return {m.row(r).data(), static_cast<std::size_t>(m.cols())};
}

// An index outside the trace gives NaN instead of a bad read, so callers can keep one value per
// peak.
double value_at(std::span<const double> trace, std::int64_t i) {
    if (i < 0 || static_cast<std::size_t>(i) >= trace.size())
        return std::numeric_limits<double>::quiet_NaN();
    return trace[static_cast<std::size_t>(i)];
}

}  // namespace

std::shared_ptr<PeakDisplay> plot_peaks(VantorelData& data, const Refinement& dsRefine,
                                        bool bkd_subtracted, bool fl1, bool fl2, bool fl3,
                                        const VantorelData::TraceConditioner& condition) {
    const VantorelData::TraceConditioner cond =
        condition ? condition : [](const VantorelData& rec) {
            return util_sig_processing::make_polished_samples_from_raw(rec);
        };
    // Two cases need work: with no raw samples the record is asked to add them using the
    // conditioner, and with raw samples but no polished ones the conditioner runs on the record
    // directly. If both are present nothing is recomputed. This is why data is not const.
    if (!traces_of(data, keys::samples))
        data.add_samples_to_data(cond);
    else if (!traces_of(data, keys::polished_samples))
        data.set(keys::polished_samples, cond(data));
    // Fetched after the branches above because they may have just stored this matrix. The spans
    // taken from it below stay valid as long as the matrix is not replaced.
    const TraceMatrix* pol = traces_of(data, keys::polished_samples);
    if (!pol || pol->rows() < 1) throw std::runtime_error("no conditioned samples");
    const std::span<const double> vuzu = row_of(*pol, 0);
    const bool want[3] = {fl1, fl2, fl3};
    std::array<std::span<const double>, 3> fl{};
    // Row 0 is VUZU and row c + 1 is fluorescence channel c. A channel that was requested but has
    // no row keeps an empty span and is skipped in the drawing below.
    if (pol->rows() > 1)
        for (int c = 0; c < 3; ++c)
            if (want[c] && c + 1 < pol->rows())
                fl[static_cast<std::size_t>(c)] = row_of(*pol, c + 1);

    const QString title = "Inspect Particle Events";
    FigureWindow* fig = get_clean_figure(title, DEFAULT_FIG_SIZE, DEFAULT_DPI);
    const auto colors = channel_colors(data);
    QCPAxisRect* ax = fig->add_axes();
    QCPAxis* xaxis = ax->axis(QCPAxis::atBottom);
    QCPAxis* yaxis = ax->axis(QCPAxis::atLeft);
    xaxis->setLabel("Time (us)");
    yaxis->setLabel("VUZU Normalized Signal (a.u.)");
    const double samprate = data.real(keys::samprate);
    std::vector<double> t(vuzu.size());
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<double>(i) * 1000000.0 / samprate;

    std::vector<QCPAbstractPlottable*> legend_lines;
    legend_lines.push_back(trace_line(xaxis, yaxis, t, vuzu, with_alpha(colors[0], 0.5), "VUZU"));
    QCPAxis* right = nullptr;
    if (fl1 || fl2 || fl3) {
        right = FigureWindow::twinx(ax);
        right->setLabel("Fluor Normalized Signal (a.u.)");
        for (int c = 0; c < 3; ++c)
            if (!fl[static_cast<std::size_t>(c)].empty())
                legend_lines.push_back(trace_line(xaxis, right, t, fl[static_cast<std::size_t>(c)],
                                                  with_alpha(colors[c + 1], 0.5), kFlNames[c]));
    }
    // Without a stored minimum sigma the title shows "nan" instead of a number.
    set_title(fig, QString::fromStdString(
                       fmt::format("Events Detected in Raw Data; Dashed line is {:.2f} x Sigma",
                                   real_or(data, keys::minsigma, std::nan("")))));

    const QColor grey = gui::to_qcolor(std::string(EXCLUDED_EVENTS_COLOR));
    const QColor blue = gui::to_qcolor(std::string(INCLUDED_EVENTS_COLOR));
    const QColor green = gui::to_qcolor(std::string(EXCLUDED_BACKGROUND_COLOR));
    const QColor lgreen = gui::to_qcolor(std::string(INCLUDED_BACKGROUND_COLOR));
    // Here c counts VUZU as 0 and fluorescence as 1 to 3. Peaks with no index in that channel are
    // left out. Times use the same formula as t, so a marker sits on its trace sample. A null list
    // gives two empty vectors.
    auto event_xy = [&](const PeakListPtr& list, int c, std::span<const double> trace) {
        std::pair<std::vector<double>, std::vector<double>> xy;
        if (!list) return xy;
        for (const auto& p : *list) {
            const auto& ch = p.ch[static_cast<std::size_t>(c)];
            if (!ch.has_index()) continue;
            xy.first.push_back(static_cast<double>(ch.index) * 1000000.0 / samprate);
            xy.second.push_back(value_at(trace, ch.index));
        }
        return xy;
    };
    auto draw = [&](const PeakListPtr& list, int c, std::span<const double> trace, QCPAxis* vax,
                    const QColor& face, const QColor& edge, const QString& name) {
        auto [x, y] = event_xy(list, c, trace);
        auto* g = markers(xaxis, vax, x, y, QCPScatterStyle::ssCircle, with_alpha(face, 0.75),
                          with_alpha(edge, 0.75), 6, name);
        g->removeFromLegend();
        return g;
    };
    const PeakListPtr pks = data.peaks(keys::pks);
    const PeakListPtr incl = data.peaks(keys::filteredPeaks);
    // The full list goes down first in grey and the filtered list is drawn over it. Events that
    // passed the filter end up blue, and the rest stay grey. Swapping the two calls would cover
    // the included events.
    draw(pks, 0, vuzu, yaxis, grey, grey, "Excluded");
    draw(incl, 0, vuzu, yaxis, blue, grey, "Included");
    if (const auto thr = opt_real(data, keys::absPkThreshold))
        hline(xaxis, yaxis, *thr, colors[0], 1, Qt::DashLine);
    for (int c = 0; c < 3; ++c) {
        const auto trace = fl[static_cast<std::size_t>(c)];
        // The second axis exists if any channel was requested, but a requested channel may still
        // lack data, so the trace is tested per channel.
        if (trace.empty() || !right) continue;
        draw(pks, c + 1, trace, right, grey, grey, "");
        draw(incl, c + 1, trace, right, blue, blue, "");
    }
    if (bkd_subtracted) {
        draw(data.peaks(keys::negpks), 0, vuzu, yaxis, green, green, "Neg, Excluded");
        draw(data.peaks(keys::filteredNegPeaks), 0, vuzu, yaxis, lgreen, lgreen, "Neg, Included");
        if (const auto thr = opt_real(data, keys::absNegPkThreshold))
            hline(xaxis, yaxis, -*thr, with_alpha(colors[0], 0.75), 1, Qt::DashLine);
    }
    fig->autoscale(ax);
    if (right) right->rescale(true);
    // The electrical axes take the clicks: the second y axis shares its rect
    // and its time axis.
    QCPAxisRect* click_axis = ax;
    addLegend(ax, 0.1, legend_lines);
    fig->draw();
    FigureWindow::bring_to_front(title);
    return show_pk_details(data, dsRefine, vuzu, ax, click_axis, fl1, fl2, fl3, colors, right);
}

std::shared_ptr<PeakDisplay> show_pk_details(const VantorelData& data, const Refinement& dsRefine,
                                             std::span<const double> samplesForPlot,
                                             QCPAxisRect* vuzu_axis, QCPAxisRect* click_axis,
                                             bool fl1, bool fl2, bool fl3,
                                             const std::vector<QColor>& channel_plot_colors,
                                             QCPAxis* fluor_axis) {
    PeakListPtr pks = data.peaks(keys::pks);
    // An empty list stands in for a missing one, so the display still gets a valid pointer and the
    // loop below needs no null check.
    if (!pks) pks = std::make_shared<PeakList>();
    // Must stay parallel to pks, with one height per peak in the same order. A peak without an
    // index passes -1 and so gets NaN instead of being dropped, which would shift the heights
    // after it.
    std::vector<double> ys;
    ys.reserve(pks->size());
    for (const auto& p : *pks)
        ys.push_back(value_at(samplesForPlot, p.pk().has_index() ? p.pk().index : -1));
    // The refinement multiplies the calibration factor: 1.2 with "1.05" gives 1.26. Text that is
    // not a number makes refinement_value throw here, before a display is built.
    const double dia = data.real(keys::diameterScalingFactor) * refinement_value(dsRefine);
    return std::make_shared<PeakDisplay>(
        vuzu_axis, pks, std::move(ys), data.real(keys::fitwidth),
        opt_real(data, keys::fitwidth_fluor), opt_real(data, keys::fitwidth_fl2),
        opt_real(data, keys::fitwidth_fl3), dia, data.real(keys::samprate), click_axis, fl1, fl2,
        fl3, channel_plot_colors, fluor_axis);
}

// ---- developer event stepper -----------------------------------------------------

FitWindowWait wait_until_closed() {
    // The returned function blocks its caller while a local event loop keeps the window
    // responsive.
    return [](FigureWindow* fig) {
        if (!fig) return;
        fig->show();
        QEventLoop loop;
        QObject::connect(fig, &FigureWindow::closed, &loop, &QEventLoop::quit);
        // Covers a window that is deleted without emitting closed, which would otherwise leave the
        // loop running. Since loop is the receiver, both connections end when it goes out of
        // scope.
        QObject::connect(fig, &QObject::destroyed, &loop, &QEventLoop::quit);
        // If the window did not become visible, there may be no close to wait for, so the loop is
        // not entered.
        if (fig->isVisible()) loop.exec();
    };
}

gui::FigureWindow* plot_peak_fits(const VantorelPeak& peak_instance,
                                  const std::vector<std::vector<double>>& local_tois,
                                  const std::vector<QColor>& channel_plot_colors,
                                  const std::optional<std::vector<PointTuple>>& points_tuples,
                                  double peak_index_offset, int fig_num,
                                  const FitWindowWait& wait) {
    constexpr double kRate = 200000.0;
    // Tied to kRate as 1e6 / 200000. Both are fixed here, so a change to one needs the same change
    // to the other.
    constexpr double kUs = 5.0;  // us per sample at kRate
    constexpr const char* kNames[4] = {"vuzu", "fl1", "fl2", "fl3"};
    FigureWindow* fig = get_clean_figure(QString("Figure %1").arg(fig_num));
    QCPAxisRect* ax = fig->add_axes();
    fig->set_readout_formatter(
        [](QCPAxisRect*, double x, double y) { return FigureWindow::default_readout(x, y); });
    QCPAxis* xaxis = ax->axis(QCPAxis::atBottom);
    QCPAxis* yaxis = ax->axis(QCPAxis::atLeft);
    xaxis->setLabel("Time (us)");
    yaxis->setLabel("VUZU Normalized Signal (a.u.)");
    QCPAxis* right = nullptr;
    if (local_tois.size() >= 2) {
        right = FigureWindow::twinx(ax);
        right->setLabel("Fluor Normalized Signal (a.u.)");
    }
    auto color = [&](std::size_t c) {
        return c < channel_plot_colors.size() ? channel_plot_colors[c] : QColor(Qt::blue);
    };
    for (std::size_t c = 0; c < local_tois.size() && c < 4; ++c) {
        const auto& w = local_tois[c];
        const PeakChannel& ch = peak_instance.ch[c];
        // right is set whenever there are two or more windows, so it is non-null for any c above
        // 0.
        QCPAxis* vax = c == 0 ? yaxis : right;
        const double idx = static_cast<double>(ch.index);
        // Places element half_up at the event index, which assumes a window cut evenly on both
        // sides of it. With 10 samples and index 100, half_up is 5, so x runs from 475 to 520 us
        // and element 5 lies at 500.
        const double half_up = std::ceil(static_cast<double>(w.size()) / 2.0);
        std::vector<double> x(w.size());
        for (std::size_t j = 0; j < w.size(); ++j)
            x[j] = (static_cast<double>(j) - half_up + idx) * kUs;
        trace_line(xaxis, vax, x, w, with_alpha(color(c), 0.5), "");
        // A channel with no index still shows its trace, but it has no event time to centre a fit
        // on.
        if (!ch.has_index()) continue;
        const double len_us = static_cast<double>(w.size()) * kUs;
        // The fit is sampled at 75 points over the window's length, centred on the event. For 10
        // samples at index 100 that is 475 to 525 us.
        const std::vector<double> fx =
            pynum::linspace(idx * kUs - len_us / 2.0, idx * kUs + len_us / 2.0, 75);
        peak_functional_forms::FitOverrides alt;
        // fx is in absolute time, so the centre has to be as well: the event time plus the
        // channel's position offset.
        alt.center = idx * kUs + ch.position;
        std::optional<std::vector<double>> fy;
        try {
            fy = peak_functional_forms::get_y_from_fit_pars(kNames[c], fx, kRate, peak_instance,
                                                            alt);
        } catch (const std::exception&) {
            fy.reset();
        }
        if (!fy) continue;
        trace_line(xaxis, vax, fx, *fy, c == 0 ? QColor(Qt::red) : color(c), "");
    }
    set_title(fig,
              QString::fromStdString(fmt::format(
                  "VUZU Time: {:.0f} us", static_cast<double>(peak_instance.pk().index) * kUs)));
    if (points_tuples) {
        for (std::size_t i = 0; i < points_tuples->size(); ++i) {
            const PointTuple& p = (*points_tuples)[i];
            // The first point belongs to the VUZU axis and later ones to the fluorescence axis, or
            // to VUZU if there is no second axis.
            QCPAxis* vax = i == 0 || !right ? yaxis : right;
            const QColor col = gui::to_qcolor(p.color);
            // Point x values are in samples relative to peak_index_offset: 3 with an offset of 100
            // is drawn at 515 us.
            markers(xaxis, vax, {(p.x + peak_index_offset) * kUs}, {p.y}, QCPScatterStyle::ssStar,
                    col, col, 10, "");
            console::print(
                fmt::format("({}, {}, '{}')", pyformat::repr(p.x), pyformat::repr(p.y), p.color));
        }
    }
    fig->autoscale(ax);
    if (right) right->rescale(true);
    fig->draw();
    // Comes after the draw because the wait may block until the user closes the window. An empty
    // function skips the pause.
    if (wait) wait(fig);
    return fig;
}

std::vector<std::vector<double>> local_trace_windows(const TraceMatrix& samples,
                                                     const VantorelPeak& pk,
                                                     const std::array<double, 4>& fitwidths_us,
                                                     double tscaling) {
    std::vector<std::vector<double>> out;
    for (int r = 0; r < samples.rows() && r < 4; ++r) {
        const auto& ch = pk.ch[static_cast<std::size_t>(r)];
        // Half width in whole samples, rounded down: 52 us at 5 us per sample gives 10, so the
        // window covers idx - 10 up to but not including idx + 10.
        const auto h = static_cast<std::int64_t>(
            std::floor(fitwidths_us[static_cast<std::size_t>(r)] / tscaling));
        const std::int64_t n = samples.cols();
        // A channel without an index is cut around sample 0, so the output still has one window
        // per row and keeps its channel order.
        const std::int64_t idx = ch.has_index() ? ch.index : 0;
        // Both ends are limited to the row. Near the start the window gets shorter: index 4 with h
        // of 10 gives samples 0 to 13. An index beyond the row gives an empty window.
        const std::int64_t lo = std::clamp<std::int64_t>(idx - h, 0, n);
        const std::int64_t hi = std::clamp<std::int64_t>(idx + h, 0, n);
        const auto row = row_of(samples, r);
        // A negative width would put hi below lo. Taking the larger value turns that into an empty
        // range instead of an invalid one.
        out.emplace_back(row.begin() + lo, row.begin() + std::max(lo, hi));
    }
    return out;
}

void show_each_peak_in_stats_datad(const VantorelData& dd, const TraceMatrix& samples,
                                   const std::function<void()>& next, const FitWindowWait& wait) {
    const double tscaling = 1000000.0 / dd.real(keys::samprate);
    const std::array<double, 4> widths{dd.real(keys::fitwidth), dd.real(keys::fitwidth_fluor),
                                       dd.real(keys::fitwidth_fl2), dd.real(keys::fitwidth_fl3)};
    const auto colors = channel_colors(dd);
    PeakListPtr incl = dd.peaks(keys::filteredPeaks);
    if (!incl) return;
    // Sorts positions rather than peaks, so the shared list in the record keeps its order. Largest
    // comes first, and the stable sort keeps equal sizes in list order: sizes 2, 5, 5 give 1, 2,
    // 0.
    std::vector<std::size_t> order(incl->size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return (*incl)[a].pk().size > (*incl)[b].pk().size;
    });
    for (std::size_t k : order) {
        const VantorelPeak& pk = (*incl)[k];
        // The empty braces mean no extra points, so the offset of 0 has no effect. If wait blocks,
        // the prompt below appears only after the window is closed.
        plot_peak_fits(pk, local_trace_windows(samples, pk, widths, tscaling), colors, {}, 0, 1,
                       wait);
        console::print("Press Enter for next fit...");
        // A supplied callback replaces the keyboard pause. With standard input at its end, getline
        // returns at once and the loop moves straight on.
        if (next) {
            next();
        } else {
            std::string line;
            std::getline(std::cin, line);
        }
    }
}

}  // namespace vantorel::plot_routines
