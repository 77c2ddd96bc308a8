/*
 * Draws the service figures (beam tilt, pressure control, pressure readings, power meter,
 * processor scan) and the live view of the latest acquisition. The service functions get a cleaned
 * window from get_clean_figure, add one set of axes, and put their data on it through the shared
 * helpers line and points, before autoscaling and drawing. Small functions without a window work
 * out the numbers and texts, such as fit_line, best_processor_count and power_fit_text.
 * plot_live_toi works differently: it can reuse a window given by the caller, and it rebuilds the
 * layout into stacked panels with linked axes.
 */
#include "vantorel/gui/plot_routines_service.h"

#include "vantorel/gui/plot_routines.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"

#include <fmt/format.h>

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vantorel::plot_routines {

using gui::FigureWindow;

// Least-squares line, returned as slope and intercept. When the inputs differ in length the extra
// values of the longer one are ignored. The x values must not all be equal, as sxx would be 0. For
// x {0, 1, 2} and y {1, 3, 5} the means are 1 and 3, sxy is 4 and sxx is 2, so the result is slope
// 2 and intercept 1.
std::pair<double, double> fit_line(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = std::min(x.size(), y.size());
    if (n < 2) throw std::invalid_argument("a straight-line fit needs two points");
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    const double m = sxy / sxx;
    // The best line passes through the point of the means, which gives the intercept.
    return {m, my - m * mx};
}

// The slope must be a ratio of equal units for the angle to mean a tilt. A slope of 1 gives 45
// degrees.
double tilt_angle_deg(double slope) {
    return 180.0 / std::numbers::pi * std::atan(slope);
}

namespace {

// The new graph registers with the plot of its axes, which then owns it. Creation order therefore
// fixes its index in the canvas, which plot_pressure_measurements relies on. setData sorts the
// points by x. Passing `value_axis` draws against that axis in place of the left one.
QCPGraph* line(QCPAxisRect* ax, const std::vector<double>& x, const std::vector<double>& y,
               const QColor& color, const QString& name, double width = 1.0,
               Qt::PenStyle style = Qt::SolidLine, QCPAxis* value_axis = nullptr) {
    auto* g = new QCPGraph(ax->axis(QCPAxis::atBottom),
                           value_axis ? value_axis : ax->axis(QCPAxis::atLeft));
    g->setData(QVector<double>(x.begin(), x.end()), QVector<double>(y.begin(), y.end()));
    QPen pen(color, width);
    pen.setStyle(style);
    g->setPen(pen);
    g->setName(name);
    return g;
}

QCPGraph* points(QCPAxisRect* ax, const std::vector<double>& x, const std::vector<double>& y,
                 const QColor& color, const QString& name, double size) {
    auto* g = line(ax, x, y, color, name);
    // line() gives a connected graph, so the connection is switched off here and circles take its
    // place.
    g->setLineStyle(QCPGraph::lsNone);
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, color, color, size));
    return g;
}

void title(FigureWindow* fig, const QString& text) {
    auto* t = new QCPTextElement(fig->canvas(), text);
    // The new row pushes the existing content down by one, so axes from row 0 end up in row 1
    // under the title.
    fig->canvas()->plotLayout()->insertRow(0);
    fig->canvas()->plotLayout()->addElement(0, 0, t);
}

QCPItemText* axes_text(QCPAxisRect* ax, double fx, double fy, const QString& text, double size,
                       const QColor& color) {
    auto* t = new QCPItemText(ax->parentPlot());
    t->position->setAxisRect(ax);
    t->position->setType(QCPItemPosition::ptAxisRectRatio);
    // Ratio coordinates count from the top of the axes, while fy counts from the bottom, hence 1 -
    // fy. An fy of 0.75 becomes 0.25 from the top, and the text's lower left corner sits there.
    t->position->setCoords(fx, 1.0 - fy);
    t->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
    QFont f = t->font();
    f.setPointSizeF(size);
    t->setFont(f);
    t->setColor(color);
    t->setText(text);
    return t;
}

// A pixel position as the text shows it: whole numbers without decimals.
std::string pyformat_int_or_real(double v) {
    // 512.0 is shown as "512" and 512.5 goes through repr. The checks for finite and for size
    // below 1e15 come first because the cast to long long is valid only for values that fit.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return fmt::format("{}", static_cast<long long>(v));
    return pyformat::repr(v);
}

// A legend inside the axes holding the named lines (names not starting "_").
void legend(QCPAxisRect* ax, Qt::Alignment where) {
    auto* lg = new QCPLegend;
    // The layout takes ownership and gives the legend its parent plot. This has to come before
    // setLayer, which looks the layer up by name in that plot.
    ax->insetLayout()->addElement(lg, where);
    lg->setLayer(QStringLiteral("legend"));
    for (QCPAbstractPlottable* p : lines_of(ax))
        if (!p->name().isEmpty() && !p->name().startsWith('_')) p->addToLegend(lg);
}

}  // namespace

// Fits beam X and beam Y separately as functions of z, prints both tilt angles, and shows and
// saves the result. With fewer than two positions fit_line throws before a window is touched.
void fit_and_plot_z_stack(const std::string& fname, const std::vector<double>& x_pos,
                          const std::vector<double>& y_pos, const std::vector<double>& z_pos,
                          std::array<double, 2> xy_0) {
    const auto [mx, bx] = fit_line(z_pos, x_pos);
    const auto [my, by] = fit_line(z_pos, y_pos);
    const double ax_deg = tilt_angle_deg(mx), ay_deg = tilt_angle_deg(my);
    console::print(fmt::format("AA: dX/dZ: {:0.2f} deg; dY/dZ: {:0.2f} deg", ax_deg, ay_deg));
    // The bare file name identifies the window, while the picture is saved under the full path.
    const QString name = QFileInfo(QString::fromStdString(fname)).fileName();
    FigureWindow* fig = get_clean_figure(name, FigSize{6, 6});
    QCPAxisRect* ax = fig->add_axes();
    std::vector<double> fx, fy;
    for (double z : z_pos) {
        fx.push_back(mx * z + bx);
        fy.push_back(my * z + by);
    }
    // Each colour is fetched once and used for both the points and their fit, so the pair can be
    // recognised as belonging together.
    const QColor cx = fig->next_color(ax), cy = fig->next_color(ax);
    points(ax, z_pos, x_pos, cx, "X", 4);
    // The leading underscore keeps the fit lines out of the legend.
    line(ax, z_pos, fx, cx, "_X fit", 1, Qt::DashLine);
    points(ax, z_pos, y_pos, cy, "Y", 4);
    line(ax, z_pos, fy, cy, "_Y fit", 1, Qt::DashLine);
    ax->axis(QCPAxis::atBottom)->setLabel("Relative Z (um)");
    ax->axis(QCPAxis::atLeft)->setLabel("Relative Beam X or Beam Y (um)");
    title(fig,
          name + "\n" +
              QString::fromStdString(fmt::format(
                  "xy_0: ({} px,{} px); dX/dZ: {:0.2f} deg; dY/dZ: {:0.2f} deg",
                  pyformat_int_or_real(xy_0[0]), pyformat_int_or_real(xy_0[1]), ax_deg, ay_deg)));
    fig->autoscale(ax);
    // Square view.
    const QCPRange xr = ax->axis(QCPAxis::atBottom)->range();
    const QCPRange yr = ax->axis(QCPAxis::atLeft)->range();
    // Takes the union of both ranges, so no point is cut off. It has to be worked out after
    // autoscale, which sets the ranges read here. Equal ranges on both axes let the slope of a fit
    // be judged by eye.
    const QCPRange sq(std::min(xr.lower, yr.lower), std::max(xr.upper, yr.upper));
    ax->axis(QCPAxis::atBottom)->setRange(sq);
    ax->axis(QCPAxis::atLeft)->setRange(sq);
    legend(ax, Qt::AlignTop | Qt::AlignLeft);
    fig->draw_now();
    fig->save_png(QString::fromStdString(fname + "_beam_angle.png"));
    fig->draw();
    FigureWindow::bring_to_front(name);
}

gui::FigureWindow* plot_pressure_control_dx_results(const PressureControlSettings& s,
                                                    const PressureControlResults& r) {
    FigureWindow* fig = get_clean_figure(
        QString::fromStdString("Pressure Controller Dx - " + r.start_time), FigSize{6.4, 4.8});
    QCPAxisRect* ax = fig->add_axes();
    std::vector<double> t;
    // Reading i is placed at i * period. With a period of 0.5, four setpoints lie at 0, 0.5, 1 and
    // 1.5.
    for (std::size_t i = 0; i < r.set_ps.size(); ++i)
        t.push_back(static_cast<double>(i) * r.period);
    // Cuts the time list to the length of a series, so a measurement that stopped early gets times
    // for the readings it has.
    auto tt = [&](const std::vector<double>& v) {
        return std::vector<double>(
            t.begin(), t.begin() + static_cast<std::ptrdiff_t>(std::min(t.size(), v.size())));
    };
    line(ax, tt(r.set_ps), r.set_ps, fig->next_color(ax), "Setpoint");
    line(ax, tt(r.measured_2r5_ps), r.measured_2r5_ps, fig->next_color(ax), "Measured 2.5 ml");
    line(ax, tt(r.measured_250_ps), r.measured_250_ps, fig->next_color(ax), "Measured 250 ml");
    ax->axis(QCPAxis::atBottom)->setLabel("Time [s]");
    ax->axis(QCPAxis::atLeft)->setLabel("Pressure [PSI]");
    title(fig, QString::fromStdString(fmt::format(
                   "Build:{},Alicat serial:{}, P:{}, I:{}, D:{}, Offset:{}, Deadband:{}",
                   s.inst_number, s.serial, s.p, s.i, s.d, s.valveoffset, s.deadband)));
    legend(ax, Qt::AlignTop | Qt::AlignRight);
    ax->axis(QCPAxis::atBottom)->grid()->setVisible(true);
    ax->axis(QCPAxis::atLeft)->grid()->setVisible(true);
    fig->autoscale(ax);
    fig->draw();
    return fig;
}

// Plots pressures on the left axis and the supply voltage on the right. `lab_list` is changed for
// the caller: the supply label is appended to it. On entry it should hold one label per pressure
// list, so that the appended one falls on the supply line.
void plot_pressure_measurements(const std::vector<double>& t, const std::vector<double>& v,
                                const std::vector<std::vector<double>>& ps_list,
                                std::vector<std::string>& lab_list,
                                const std::optional<std::string>& fig_title, bool differential,
                                const std::optional<std::string>& title_str,
                                const std::optional<std::string>& xlab) {
    FigureWindow* fig =
        get_clean_figure(QString::fromStdString(fig_title.value_or("Pressure Measurements")));
    QCPAxisRect* ax = fig->add_axes();
    QCPAxis* right = FigureWindow::twinx(ax);
    // The supply voltage first, so the pressure lines lie above it.
    line(ax, t, v, Qt::black, "", 2, Qt::DashLine, right);
    right->setLabel("Supply Voltage (V)");
    right->setRange(4, 6);
    lab_list.push_back("Supply V (V)");
    std::vector<QCPGraph*> graphs;
    for (std::size_t i = 0; i < ps_list.size(); ++i) {
        std::vector<double> ps = ps_list[i];
        if (differential && !ps.empty()) {
            // The first value is saved before the loop because the loop sets that element to 0.
            // {3, 4, 5} becomes {0, 1, 2}. The work is done on a copy, so the caller's readings
            // stay as they were.
            const double first = ps.front();
            for (double& p : ps)
                p -= first;
        }
        graphs.push_back(line(ax, t, ps, fig->next_color(ax), "", 2));
    }
    // Graph 0 is the supply line, created before the pressure lines. It goes last here to match
    // its label, which was appended last.
    graphs.push_back(fig->canvas()->graph(0));
    // Stops at the shorter of the two lists; graphs beyond the labels keep their empty name.
    for (std::size_t i = 0; i < graphs.size() && i < lab_list.size(); ++i)
        graphs[i]->setName(QString::fromStdString(lab_list[i]));
    title(fig, QString::fromStdString(title_str.value_or("Pressure readings last session")));
    ax->axis(QCPAxis::atBottom)->setLabel(QString::fromStdString(xlab.value_or("Time (s)")));
    ax->axis(QCPAxis::atLeft)
        ->setLabel(differential ? "Change in Pressure (PSI)" : "Pressure (PSI)");
    fig->autoscale(ax);
    // Set again after autoscale, so the supply axis ends at 4 to 6 whatever the scaling did to it.
    right->setRange(4, 6);
    std::vector<QCPAbstractPlottable*> handles(graphs.begin(), graphs.end());
    LegendOptions lo;
    lo.fontsize = 10;
    addLegend(ax, 0.1, handles, std::nullopt, "center left", lo);
    fig->draw();
}

// The sign of the intercept is written as an operator, followed by the absolute value, which
// avoids texts like "+ -0.30". The slope keeps its own sign. A tiny negative intercept such as
// -0.001 reads "- 0.00".
std::string power_fit_text(double slope, double intercept) {
    return fmt::format("Fit: y = {:0.2f}x {:s} {:0.2f}", slope, intercept < 0 ? "-" : "+",
                       std::fabs(intercept));
}

// Slope and intercept arrive with the scan data; nothing is fitted here.
void plot_power_meter_scan(const PowerMeterScan& d) {
    FigureWindow* fig = get_clean_figure("Power meter scan results", FigSize{6.4, 4.8});
    QCPAxisRect* ax = fig->add_axes();
    const QColor blue(Qt::blue);
    points(ax, d.laser_measured_powers, d.meter_measured_powers, blue, "Meter vs. Laser", 6);
    const auto [lo, hi] =
        std::minmax_element(d.laser_measured_powers.begin(), d.laser_measured_powers.end());
    std::vector<double> fx, fy;
    // Without readings minmax_element returns the end iterator, which must not be dereferenced, so
    // the fit line then stays empty.
    if (lo != d.laser_measured_powers.end())
        for (int i = 0; i < 10; ++i) {
            // Ten evenly spaced points that overshoot the data a little on both sides. Readings
            // from 10 to 100 give a line from 9 to 110.
            const double x = 0.9 * *lo + (1.1 * *hi - 0.9 * *lo) * i / 9.0;
            fx.push_back(x);
            fy.push_back(d.m_b_meter_vs_laser[0] * x + d.m_b_meter_vs_laser[1]);
        }
    QColor half = blue;
    half.setAlphaF(0.5);
    // Drawn with its label; the legend shows the points alone.
    auto* fit = line(ax, fx, fy, half, "Fit: Meter vs. Laser", 1, Qt::DashLine);
    axes_text(
        ax, 0.6, 0.5,
        QString::fromStdString(power_fit_text(d.m_b_meter_vs_laser[0], d.m_b_meter_vs_laser[1])),
        14, blue);
    title(fig, QString::fromStdString(fmt::format("KVX {:03d} - Power Calibration\n{:s}",
                                                  d.build_number, d.time_stamp)));
    ax->axis(QCPAxis::atBottom)->setLabel("Laser Measured Power (mW)");
    ax->axis(QCPAxis::atLeft)->setLabel("Meter Measured Power (mW)");
    // The underscore is there just while the legend collects its entries, as legend() skips such
    // names. The real name is put back right after.
    fit->setName("_Fit: Meter vs. Laser");
    legend(ax, Qt::AlignTop | Qt::AlignLeft);
    fit->setName("Fit: Meter vs. Laser");
    fig->autoscale(ax);
    fig->draw();
}

// Gives the processor count with the shortest time, or -1 when there is no pair of count and time.
// The strict comparison keeps the earlier entry on a tie: counts {1, 2, 3, 4} with times {9, 4, 5,
// 4} give 2.
int best_processor_count(const SpeedTestResult& d) {
    const std::size_t n = std::min(d.n_cpus_vect.size(), d.dt_vect.size());
    if (n == 0) return -1;
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (d.dt_vect[i] < d.dt_vect[best]) best = i;
    return d.n_cpus_vect[best];
}

void plot_t_vs_cpus(const SpeedTestResult& d) {
    const int best = best_processor_count(d);
    FigureWindow* fig = get_clean_figure(
        QString::fromStdString(fmt::format("CPU scan speed test results - {:s}", d.test_type_str)),
        FigSize{6.4, 4.8});
    QCPAxisRect* ax = fig->add_axes();
    std::vector<double> n(d.n_cpus_vect.begin(), d.n_cpus_vect.end());
    auto* g = line(ax, n, d.dt_vect, fig->next_color(ax), "");
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 6));
    axes_text(ax, 0.3, 0.75,
              QString::fromStdString(fmt::format(
                  "System details: \n- {:0.1f} GB RAM\n- {:d} logical processors\nBest No. "
                  "processors: {:d}",
                  d.mem_gb, d.n_processors, best)),
              14, Qt::blue);
    title(fig, QString::fromStdString(
                   fmt::format("Processing time vs. Number of Logical Processors\nTest type: {:s}",
                               d.test_type_str)));
    ax->axis(QCPAxis::atBottom)->setLabel("Number of logical processors");
    ax->axis(QCPAxis::atLeft)->setLabel("Stats generation time (s)");
    fig->autoscale(ax);
    fig->draw();
}

}  // namespace vantorel::plot_routines

// ---- latest acquisition ------------------------------------------------------------

namespace vantorel::plot_routines {

namespace {

// Applies the text properties it knows and ignores other keys. The colour takes effect at once,
// whereas font changes collect in a copy that is set at the end.
void apply_text_props(QCPItemText* t, const TextProps& props) {
    QFont f = t->font();
    for (const auto& [k, v] : props) {
        if (k == "color") {
            t->setColor(gui::to_qcolor(v));
        } else if (k == "fontsize" || k == "size") {
            // A size that is not a number, such as "large", makes std::stod throw; the size then
            // stays as it was.
            try {
                f.setPointSizeF(std::stod(v));
            } catch (const std::exception&) {
            }
        } else if (k == "fontweight" || k == "weight") {
            // Any other weight, such as "normal", turns bold off rather than leaving it unchanged.
            f.setBold(v == "bold" || v == "heavy" || v == "black");
        } else if (k == "fontstyle" || k == "style") {
            f.setItalic(v == "italic" || v == "oblique");
        } else if (k == "family" || k == "fontfamily") {
            f.setFamily(QString::fromStdString(v));
        }
    }
    t->setFont(f);
}

// Python's "{:g}" of a tick value.
std::string general_format(double v) {
    // This format keeps six significant digits, so a tick at 0.30000000000000004 reads "0.3" and
    // 1000000 reads "1e+06".
    return fmt::format("{:g}", v);
}

}  // namespace

// Puts a boxed text into a corner of the axes and returns it, or returns null when the axes, the
// text or its properties are absent. A "color" entry colours the frame as well as the text.
QCPItemText* add_metric_annotations(QCPAxisRect* ax,
                                    const std::optional<std::string>& annotation_location,
                                    const std::optional<std::string>& annotation_str,
                                    const std::optional<TextProps>& annotation_kw_dict) {
    if (!ax || !annotation_str || !annotation_kw_dict) return nullptr;
    QColor box = Qt::black;
    if (auto it = annotation_kw_dict->find("color"); it != annotation_kw_dict->end())
        box = gui::to_qcolor(it->second);
    auto* t = new QCPItemText(ax->parentPlot());
    // Lets the box extend past the axes without being cut off at their edge.
    t->setClipToAxisRect(false);
    t->position->setAxisRect(ax);
    t->position->setType(QCPItemPosition::ptAxisRectRatio);
    // No location means lower left, and any string other than "lower left" means upper left. The y
    // values are written as 1 minus the height because the ratio counts from the top.
    const bool lower = !annotation_location || *annotation_location == "lower left";
    if (lower) {
        t->position->setCoords(0.025, 1.0 - 0.05);
        t->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
    } else {
        t->position->setCoords(0.0075, 1.0 - 0.95);
        t->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    t->setTextAlignment(Qt::AlignLeft);
    QFont f = t->font();
    // The default size has to be set before apply_text_props, so that a size among the properties
    // can replace it.
    f.setPointSizeF(9);
    t->setFont(f);
    QColor face = Qt::white;
    face.setAlphaF(0.75);
    QColor edge = box;
    edge.setAlphaF(0.75);
    t->setBrush(QBrush(face));
    t->setPen(QPen(edge));
    t->setPadding(QMargins(4, 3, 4, 3));
    t->setText(QString::fromStdString(*annotation_str));
    apply_text_props(t, *annotation_kw_dict);
    return t;
}

// Returns a formatter that blanks labels close to either end of the left axis, where those of
// stacked panels would collide. With a range of 0 to 10 and a margin of 0.05 the band is 0.5, so
// 0.4 and 9.7 give an empty text and 5 gives "5". The range is read on each call, so the blanking
// follows zooms and pans.
TickFormatter make_edge_formatter(QCPAxisRect* ax, double margin) {
    // The formatter can outlive the axes. This guarded pointer turns null when they are deleted,
    // and values are then formatted without the edge check.
    QPointer<QCPAxisRect> axp(ax);
    return [axp, margin](double value, int) -> std::string {
        if (axp) {
            const QCPRange r = axp->axis(QCPAxis::atLeft)->range();
            const double band = margin * (r.upper - r.lower);
            if (std::fabs(value - r.lower) <= band || std::fabs(r.upper - value) <= band)
                return std::string();
        }
        return general_format(value);
    };
}

// The label comes from the stored function alone; locale, number format and precision are ignored,
// and the position passed on is 0. Without a function the label is empty.
QString FormatterTicker::getTickLabel(double tick, const QLocale&, QChar, int) {
    return fn_ ? QString::fromStdString(fn_(tick, 0)) : QString();
}

// Shows one acquisition: row 0 of the samples in the upper panel and the selected fluorescence
// rows in a lower one. The sample rows are looked up before the window is cleared, so a record
// without them throws and leaves a window passed in as it was.
LiveToiFigure plot_live_toi(const VantorelData& datad,
                            const std::optional<std::string>& annotation_str,
                            const std::optional<TextProps>& annotation_kw_dict,
                            const std::optional<std::string>& annotation_str_fluor,
                            const std::optional<TextProps>& annotation_kw_dict_fluor,
                            gui::FigureWindow* live_toi_fig,
                            const std::optional<std::string>& corner_icon, bool fl1, bool fl2,
                            bool fl3, bool plot_polished) {
    std::vector<int> shown;
    if (fl1) shown.push_back(1);
    if (fl2) shown.push_back(2);
    if (fl3) shown.push_back(3);

    bool saturated = false;
    // The first flag alone decides. A missing, unreadable or empty entry counts as not saturated.
    if (const auto* v = datad.find(keys::saturated_flags))
        if (auto flags = as_reals(*v); flags && !flags->empty()) saturated = (*flags)[0] != 0.0;
    if (saturated) console::print("VUZU signal was saturated, plotting raw instead.");
    const bool use_polished = plot_polished && !saturated;
    const std::string_view key = use_polished ? keys::polished_samples : keys::samples;
    const DataValue& sv = datad.at(key);
    const auto* tp = std::get_if<TracesPtr>(&sv);
    // Two cases are caught: the entry holds another type, or it holds a null pointer to the rows.
    if (!tp || !*tp) throw MissingKeyError("no sample rows in " + std::string(key));
    const TraceMatrix& rows = **tp;
    const QString ylabel = use_polished ? "Normalized Signal (V/V)" : "Raw Signal (V)";

    const std::string filename = datad.text(keys::filename);
    const QString title = QString::fromStdString("Latest acquisition: " + filename);
    FigureWindow* fig = live_toi_fig;
    if (!fig) {
        // The counter gives each window created here a name of its own, so a new one does not
        // replace an earlier one. The visible title is set separately below.
        static int serial = 0;
        fig = FigureWindow::figure(QString("__latest_acquisition_%1").arg(++serial),
                                   LIVE_RAW_FIG_SIZE, DEFAULT_DPI);
        if (corner_icon) fig->setWindowIcon(QIcon(QString::fromStdString(*corner_icon)));
    }
    fig->clear();
    fig->setWindowTitle(title);

    QCustomPlot* plot = fig->canvas();
    // A fluorescence panel needs a selected channel and at least one row beyond the electrical
    // one.
    const bool with_fl = !shown.empty() && rows.rows() > 1;
    QCPAxisRect* ax_v = fig->add_axes(0, 0);
    QCPAxisRect* ax_f = with_fl ? fig->add_axes(1, 0) : nullptr;
    auto* main = plot->plotLayout();
    // The panels are taken out first because clear() deletes whatever is still in the layout. They
    // are then placed in a nested grid of their own.
    main->take(ax_v);
    if (ax_f) main->take(ax_f);
    main->simplify();
    main->clear();
    main->addElement(0, 0, new QCPLayoutElement(plot));
    auto* panels = new QCPLayoutGrid;
    main->addElement(0, 1, panels);
    // The empty left column gets 1 part in 50 of the width, which leaves room for the common y
    // label.
    main->setColumnStretchFactors({1.0, 49.0});
    main->setColumnSpacing(0);
    panels->setRowSpacing(0);
    panels->addElement(0, 0, ax_v);
    if (ax_f) panels->addElement(1, 0, ax_f);
    fig->set_current_axes(ax_v);

    const double samprate = datad.real(keys::samprate);
    const auto n = static_cast<std::size_t>(rows.cols());
    QVector<double> t(static_cast<qsizetype>(n));
    // Column i lies at i / samprate seconds, so at 1000 samples per second column 500 is at 0.5 s.
    for (std::size_t i = 0; i < n; ++i)
        t[static_cast<qsizetype>(i)] = static_cast<double>(i) / samprate;
    const double t0 = n ? t.front() : 0.0, t1 = n ? t.back() : 1.0;
    // Adds half a percent of the duration on each side: a trace from 0 to 2 s is shown from -0.01
    // to 2.01 s.
    const double pad = 0.005 * (t1 - t0);
    const QCPRange xr(t0 - pad, t1 + pad);

    std::vector<QColor> colors;
    for (const auto& c : get_channel_plot_colors(&datad))
        colors.push_back(gui::to_qcolor(c));
    // Indices 0 to 3 are used below, one for the electrical trace and three for fluorescence. A
    // shorter list is filled up with its last colour, or with blue when it is empty.
    while (colors.size() < 4)
        colors.push_back(colors.empty() ? QColor(Qt::blue) : colors.back());

    // Draws matrix row r against time; r must be below rows.rows(). The `true` passed to set()
    // says that the points are already in time order, which spares a sort of a long trace.
    auto add_row = [&](QCPAxisRect* ax, int r, const QColor& color, const QString& name) {
        auto* g = new QCPGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
        QVector<QCPGraphData> pts(static_cast<qsizetype>(n));
        for (std::size_t i = 0; i < n; ++i)
            pts[static_cast<qsizetype>(i)] =
                QCPGraphData(t[static_cast<qsizetype>(i)], rows(r, static_cast<Eigen::Index>(i)));
        g->data()->set(pts, true);
        g->setPen(QPen(color));
        g->setName(name);
        return g;
    };
    auto small_legend = [](QCPAxisRect* ax, const std::vector<QCPAbstractPlottable*>& entries) {
        auto* lg = new QCPLegend;
        ax->insetLayout()->addElement(lg, Qt::AlignTop | Qt::AlignRight);
        lg->setLayer(QStringLiteral("legend"));
        for (auto* p : entries)
            p->addToLegend(lg);
    };

    // Electrical panel.
    auto* gv = add_row(ax_v, 0, colors[0], "VUZU");
    small_legend(ax_v, {gv});
    std::vector<double> bx, by;
    if (const auto* v = datad.find(keys::blockpos))
        if (auto pos = as_reals(*v))
            for (double p : *pos) {
                // Block positions are sample indices. Those outside the trace are skipped, which
                // keeps the matrix read below within its columns.
                const auto i = static_cast<std::int64_t>(p);
                if (i < 0 || static_cast<std::size_t>(i) >= n) continue;
                bx.push_back(static_cast<double>(i) / samprate);
                by.push_back(rows(0, static_cast<Eigen::Index>(i)));
            }
    if (!bx.empty()) {
        auto* g = line(ax_v, bx, by, Qt::red, "");
        g->setLineStyle(QCPGraph::lsNone);
        g->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssCross, QPen(Qt::red, 2), QBrush(Qt::NoBrush), 8));
    }
    auto* panel_title = new QCPTextElement(plot, QString::fromStdString(filename));
    // Moves the panels down to make room for the file name, so the electrical panel is now in row
    // 1 and the fluorescence panel, if there is one, in row 2.
    panels->insertRow(0);
    panels->addElement(0, 0, panel_title);

    // Fluorescence panel.
    if (ax_f) {
        std::vector<QCPAbstractPlottable*> fl_lines;
        for (int c : shown) {
            // Channel number and matrix row are the same, so with three rows FL3 has no data and
            // is left out.
            if (c >= rows.rows()) continue;
            QColor col = colors[static_cast<std::size_t>(c)];
            // Half transparent, so that overlapping channels stay visible.
            col.setAlphaF(0.5);
            fl_lines.push_back(add_row(ax_f, c, col, QString("FL%1").arg(c)));
        }
        small_legend(ax_f, fl_lines);
        // The panels share the time axis.
        QObject::connect(
            ax_v->axis(QCPAxis::atBottom), qOverload<const QCPRange&>(&QCPAxis::rangeChanged),
            ax_f->axis(QCPAxis::atBottom), qOverload<const QCPRange&>(&QCPAxis::setRange));
        // The two connections call each other, but setRange does nothing for an unchanged range,
        // which ends the loop after one round.
        QObject::connect(
            ax_f->axis(QCPAxis::atBottom), qOverload<const QCPRange&>(&QCPAxis::rangeChanged),
            ax_v->axis(QCPAxis::atBottom), qOverload<const QCPRange&>(&QCPAxis::setRange));
        // Equal left and right margins keep the time axes of both panels aligned, even when their
        // y labels differ in width.
        auto* group = new QCPMarginGroup(plot);
        ax_v->setMarginGroup(QCP::msLeft | QCP::msRight, group);
        ax_f->setMarginGroup(QCP::msLeft | QCP::msRight, group);
        // No gap between the panels.
        ax_v->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msTop);
        // The bottom side was left out of the automatic margins, so this 0 holds there. The lower
        // panel does the same with its top side.
        ax_v->setMargins(QMargins(0, 0, 0, 0));
        ax_f->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msBottom);
        ax_f->setMargins(QMargins(0, 0, 0, 0));
    }

    // Common y label as figure text.
    auto* ylab = new QCPItemText(plot);
    ylab->setClipToAxisRect(false);
    ylab->position->setType(QCPItemPosition::ptViewportRatio);
    // One percent from the left edge of the drawing area and halfway down, within the narrow empty
    // column.
    ylab->position->setCoords(0.01, 0.5);
    ylab->setPositionAlignment(Qt::AlignCenter);
    ylab->setRotation(-90);
    QFont yf = ylab->font();
    yf.setPointSizeF(10);
    ylab->setFont(yf);
    ylab->setText(ylabel);
    ylab->setObjectName(QStringLiteral("common_ylabel"));

    QCPAxisRect* bottom_panel = ax_f ? ax_f : ax_v;
    for (QCPAxisRect* ax : {ax_v, ax_f}) {
        if (!ax) continue;
        fig->autoscale(ax);
        // Replaces the time range found by autoscale with the padded span of the trace, the same
        // for both panels.
        ax->axis(QCPAxis::atBottom)->setRange(xr);
        for (QCPAxis* a : ax->axes()) {
            a->setVisible(true);
            a->setTickLengthIn(5);
            a->setTickLengthOut(0);
            a->setSubTickLengthIn(2);
            a->setSubTickLengthOut(0);
            // Labels go off on all four axes here; the left axis and the lowest time axis get
            // theirs back later.
            a->setTickLabels(false);
        }
        ax->axis(QCPAxis::atTop)->setTicker(ax->axis(QCPAxis::atBottom)->ticker());
        // The connection below passes on later changes only, so the current range has to be copied
        // once by hand. The top axis needs the same after its own connection.
        ax->axis(QCPAxis::atRight)->setRange(ax->axis(QCPAxis::atLeft)->range());
        QObject::connect(
            ax->axis(QCPAxis::atLeft), qOverload<const QCPRange&>(&QCPAxis::rangeChanged),
            ax->axis(QCPAxis::atRight), qOverload<const QCPRange&>(&QCPAxis::setRange));
        QObject::connect(ax->axis(QCPAxis::atBottom),
                         qOverload<const QCPRange&>(&QCPAxis::rangeChanged),
                         ax->axis(QCPAxis::atTop), qOverload<const QCPRange&>(&QCPAxis::setRange));
        ax->axis(QCPAxis::atTop)->setRange(xr);
        QCPAxis* yaxis = ax->axis(QCPAxis::atLeft);
        yaxis->setTicker(
            QSharedPointer<QCPAxisTicker>(new FormatterTicker(make_edge_formatter(ax))));
        // Has to follow the setTicker call on the left axis, or the right axis would share the
        // ticker that was just replaced.
        ax->axis(QCPAxis::atRight)->setTicker(yaxis->ticker());
        yaxis->setTickLabels(true);
    }
    // With two panels, the upper one has no time labels and relies on those of the lower one.
    bottom_panel->axis(QCPAxis::atBottom)->setTickLabels(true);
    bottom_panel->axis(QCPAxis::atBottom)->setLabel("Time (s)");

    const std::string loc = plot_polished ? "upper left" : "lower left";
    add_metric_annotations(ax_v, loc, annotation_str, annotation_kw_dict);
    if (ax_f) add_metric_annotations(ax_f, loc, annotation_str_fluor, annotation_kw_dict_fluor);
    fig->draw();
    // The last member is null when no fluorescence panel was made, so callers have to check it.
    return {fig, ax_v, ax_f};
}

}  // namespace vantorel::plot_routines
