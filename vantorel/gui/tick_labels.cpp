/*
 * Turns tick positions into label texts and puts them on QCustomPlot axes. The formatter first
 * finds the last digit that the ticks need, then writes decimals, mantissas under one common
 * factor, or mantissas each with its own power. For a linear axis, the ticker is asked for a step,
 * then for positions, then for labels, and making the labels also records the common factor. A
 * logarithmic axis keeps QCustomPlot's own tick positions and changes only the texts.
 */
#include "vantorel/gui/tick_labels.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vantorel::gui {

namespace {

// The power of ten of the largest |value|, robust against 1e7 stored as
// 9.99999...e6.
int order_of(double v) {
    // The value must not be zero, since log10(0) is minus infinity and has no int value; callers
    // deal with zeros first.
    return static_cast<int>(std::floor(std::log10(std::fabs(v)) + 1e-9));
}

// Gives 0 for an empty list and for one without a finite non-zero value; callers take that as
// "nothing to scale by".
double largest_abs(std::span<const double> ticks) {
    double big = 0;
    for (double t : ticks)
        if (std::isfinite(t)) big = std::max(big, std::fabs(t));
    return big;
}

// What counts as zero among these ticks.
double zero_tolerance(std::span<const double> ticks) {
    // Relative to the largest tick: with ticks up to 1.5e8, anything within 0.15 of zero counts as
    // zero.
    return largest_abs(ticks) * 1e-9;
}

// The exponent p of the last digit the ticks need: every tick is a whole
// multiple of 10^p, within a tolerance small against their spacing.
int resolution(std::span<const double> ticks) {
    const double big = largest_abs(ticks);
    if (!(big > 0)) return 0;
    std::vector<double> sorted;
    for (double t : ticks)
        if (std::isfinite(t)) sorted.push_back(t);
    std::sort(sorted.begin(), sorted.end());
    double spacing = big;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const double d = sorted[i] - sorted[i - 1];
        // Equal or nearly equal ticks are passed over; otherwise a duplicate would bring the
        // spacing, and with it the tolerance, down to zero. A single tick keeps its own size as
        // the spacing.
        if (d > big * 1e-12) spacing = std::min(spacing, d);
    }
    const double tol = spacing * 1e-6;
    // Goes from coarse to fine, so the first unit that fits needs the fewest digits. For 0, 0.25,
    // 0.5, 0.75, 1 the units 1 and 0.1 fail on 0.25, and 0.01 fits, giving -2.
    for (int p = order_of(big); p > -40; --p) {
        const double unit = std::pow(10.0, p);
        bool whole = true;
        for (double t : sorted) {
            const double q = t / unit;
            // The rounding error is multiplied back into the ticks' own units, because the
            // tolerance is measured in those.
            if (std::fabs(q - std::round(q)) * unit > tol) {
                whole = false;
                break;
            }
        }
        if (whole) return p;
    }
    return -40;
}

std::string fixed(double v, int decimals) {
    // Ticks such as 100 and 200 have resolution 2 and so ask for -2 decimals; the clamp prints
    // them as whole numbers.
    std::string s = fmt::format("{:.{}f}", v, std::max(0, decimals));
    // "-0", "-0.00": a zero has no sign.
    if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

std::string strip_zeros(std::string s) {
    // Without a decimal point the zeros count: "100" must stay, while "2.50" becomes "2.5" and
    // "2.00" becomes "2".
    if (s.find('.') == std::string::npos) return s;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// "2.5·10⁶": the mantissa of one tick at the resolution p.
std::string mantissa_power(double t, int p) {
    // For 2.5e6 at resolution 5 the exponent is 6 and one decimal is kept, giving "2.5". At the
    // same resolution 5e6 gives "5.0", stripped to "5".
    int e = order_of(t);
    double m = t / std::pow(10.0, e);
    std::string ms = strip_zeros(fixed(m, e - p));
    if (ms == "10" || ms == "-10") {  // rounding carried into the next decade
        ++e;
        ms = strip_zeros(fixed(t / std::pow(10.0, e), e - p));
    }
    return ms + "\u00b710" + superscript(e);
}

}  // namespace

std::string superscript(int value) {
    // Strings rather than chars, because each of these digits takes two or three bytes in UTF-8.
    static const char* digits[10] = {"\u2070", "\u00b9", "\u00b2", "\u00b3", "\u2074",
                                     "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
    std::string out = value < 0 ? "\u207b" : "";
    for (char c : std::to_string(std::abs(value)))
        out += digits[c - '0'];
    return out;
}

std::string factor_text(int exponent) {
    return exponent == 0 ? std::string() : "\u00d710" + superscript(exponent);
}

TickLabelTexts format_tick_labels(std::span<const double> ticks, TickNotation notation) {
    TickLabelTexts out;
    out.labels.reserve(ticks.size());
    const double tol = zero_tolerance(ticks);
    const double big = largest_abs(ticks);
    auto is_zero = [&](double t) { return std::fabs(t) <= tol; };
    // With no non-zero tick there is no order of magnitude to work from. Every label is "0", the
    // exponent stays 0, and an empty list gives no labels.
    if (!(big > 0)) {
        out.labels.assign(ticks.size(), "0");
        return out;
    }
    switch (notation) {
        case TickNotation::Plain: {
            const int p = resolution(ticks);
            const int oom = order_of(big);
            // Decided once from the largest tick, so that one axis does not mix the two forms,
            // zero apart. A largest tick of 0.0005 has order -4 and stays decimal; 1e6 has order 6
            // and switches to powers.
            const bool powers = oom >= 6 || oom < -4;
            for (double t : ticks) {
                if (is_zero(t))
                    out.labels.emplace_back("0");
                else if (powers)
                    out.labels.push_back(mantissa_power(t, p));
                else
                    out.labels.push_back(fixed(t, -p));
            }
            break;
        }
        case TickNotation::Scientific: {
            const int p = resolution(ticks);
            // For 0 to 1.5e8 in steps of 2.5e7 the factor is 8 and the resolution 6, so two
            // decimals are kept and 2.5e7 reads "0.25".
            const int e = order_of(big);
            const double scale = std::pow(10.0, e);
            out.exponent = e;
            for (double t : ticks)
                out.labels.push_back(is_zero(t) ? std::string("0") : fixed(t / scale, e - p));
            break;
        }
        case TickNotation::Log: {
            // One positive tick outside the decimal range switches the whole axis to powers. Zero
            // and negative ticks have no say in this.
            bool decimals = true;
            for (double t : ticks) {
                if (!(t > 0)) continue;
                const int k = order_of(t);
                if (k < -4 || k > 5) decimals = false;
            }
            for (double t : ticks) {
                if (!(t > 0)) {
                    out.labels.emplace_back(is_zero(t) ? "0" : fixed(t, 0));
                    continue;
                }
                // Each tick is resolved alone, since decades need different numbers of digits:
                // 0.001 gives -3 and "0.001", 10 gives 1 and "10".
                const double one[1] = {t};
                const int p = resolution(one);
                if (decimals) {
                    out.labels.push_back(fixed(t, -p));
                    continue;
                }
                const int k = order_of(t);
                // Equal p and k mean a one-digit mantissa, which also holds for 2e6; the second
                // test leaves only exact decades to be written without a mantissa.
                if (p == k && std::fabs(t / std::pow(10.0, k) - 1.0) < 1e-9)
                    out.labels.push_back("10" + superscript(k));
                else
                    out.labels.push_back(mantissa_power(t, p));
            }
            break;
        }
    }
    return out;
}

// ---- tickers ---------------------------------------------------------------

ScalarTicker::ScalarTicker(QCPAxis* axis, TickNotation notation)
    : axis_(axis), notation_(notation) {}

int ScalarTicker::max_intervals() const {
    if (!axis_) return 5;
    const bool across = axis_->orientation() == Qt::Horizontal;
    int length = 0;
    // The axis rect has no size before the first layout, so the whole plot's size stands in for
    // it, and 5 intervals if that is unknown too.
    if (QCPAxisRect* r = axis_->axisRect()) length = across ? r->width() : r->height();
    if (length <= 0 && axis_->parentPlot())
        length = across ? axis_->parentPlot()->width() : axis_->parentPlot()->height();
    if (length <= 0) return 5;
    // 320 pixels allow 6 intervals and 150 allow 3; a 60 pixel axis would get 1 and is raised to
    // 2.
    return std::clamp(length / 50, 2, 6);
}

double nice_tick_step(double lower, double upper, int max_intervals) {
    const double size = upper - lower;
    // An empty, reversed, NaN or infinite range gets a step of 1.
    if (!(size > 0) || !std::isfinite(size)) return 1.0;
    const int n = std::max(1, max_intervals);
    static const double mantissas[4] = {1.0, 2.0, 2.5, 5.0};
    // Starts about a decade below the ideal step and climbs, so the first step that fits is the
    // smallest. For 80 to 203 with 6 intervals, 20 needs 7 (80 to 220) and 25 needs 6 (75 to 225),
    // so 25 is returned.
    for (int k = static_cast<int>(std::floor(std::log10(size / n))) - 1;; ++k) {
        for (double m : mantissas) {
            const double step = m * std::pow(10.0, k);
            const double eps = 1e-9;
            // The small allowance keeps a limit that lies on a tick from being pushed out by one
            // interval: 0.6 / 0.2 comes out just under 3, and a bare floor would give 2.
            const double first = std::floor(lower / step + eps);
            const double last = std::ceil(upper / step - eps);
            if (last - first <= n) return step;
        }
    }
}

double ScalarTicker::getTickStep(const QCPRange& range) {
    // The smallest round step whose ticks enclose the range in at most as
    // many intervals as the axis's length allows (about one per 50 pixels, at
    // most 6). The same step then serves the range rounded out to it.
    return nice_tick_step(range.lower, range.upper, max_intervals());
}

QVector<double> ScalarTicker::createTickVector(double tickStep, const QCPRange& range) {
    // Whole multiples of the step, each the double nearest its decimal value
    // (6 x 0.2 would be 1.2000000000000002, just past a range ending at 1.2).
    QVector<double> ticks = QCPAxisTicker::createTickVector(tickStep, range);
    if (!(tickStep > 0)) return ticks;
    // One digit finer than the step's own order, so that steps of 2.5 survive the rounding: a step
    // of 0.25 gives -2 and ticks rounded to hundredths.
    const int p = static_cast<int>(std::floor(std::log10(tickStep))) - 1;
    // Kept as a positive power of ten, which a double holds exactly up to 1e22; 0.01 has no exact
    // double, so small steps divide by 100 instead.
    const double unit = std::pow(10.0, std::abs(p));
    for (double& t : ticks)
        t = p < 0 ? std::round(t * unit) / unit : std::round(t / unit) * unit;
    return ticks;
}

QVector<QString> ScalarTicker::createLabelVector(const QVector<double>& ticks, const QLocale&,
                                                 QChar, int) {
    const TickLabelTexts t = format_tick_labels(
        std::span<const double>(ticks.constData(), static_cast<std::size_t>(ticks.size())),
        notation_);
    // Kept for exponent(), which therefore describes the last labels made. In the other notations
    // this sets it back to 0.
    exponent_ = t.exponent;
    QVector<QString> out;
    out.reserve(ticks.size());
    for (const auto& s : t.labels)
        out.push_back(QString::fromStdString(s));
    return out;
}

QVector<QString> LogTicker::createLabelVector(const QVector<double>& ticks, const QLocale&, QChar,
                                              int) {
    const TickLabelTexts t = format_tick_labels(
        std::span<const double>(ticks.constData(), static_cast<std::size_t>(ticks.size())),
        TickNotation::Log);
    QVector<QString> out;
    out.reserve(ticks.size());
    for (const auto& s : t.labels)
        out.push_back(QString::fromStdString(s));
    return out;
}

namespace {

void install(QCPAxis* axis, QSharedPointer<QCPAxisTicker> ticker) {
    axis->setTicker(std::move(ticker));
    // Our texts are drawn as they are: no substitution of exponents.
    axis->setNumberFormat("g");
}

}  // namespace

void set_plain_ticks(QCPAxis* axis) {
    if (!axis) return;
    // Set explicitly so that this also brings an axis back from set_log_scale.
    axis->setScaleType(QCPAxis::stLinear);
    install(axis, QSharedPointer<QCPAxisTicker>(new ScalarTicker(axis, TickNotation::Plain)));
}

void set_scientific_ticks(QCPAxis* axis) {
    if (!axis) return;
    install(axis, QSharedPointer<QCPAxisTicker>(new ScalarTicker(axis, TickNotation::Scientific)));
}

// Scale type and ticker are separate settings: one decides where values are drawn, the other which
// values get ticks, so both change together.
void set_log_scale(QCPAxis* axis) {
    if (!axis) return;
    axis->setScaleType(QCPAxis::stLogarithmic);
    install(axis, QSharedPointer<QCPAxisTicker>(new LogTicker));
}

std::vector<std::string> tick_label_texts(QCPAxis* axis) {
    QVector<double> ticks;
    QVector<QString> labels;
    // Asks the ticker directly, without a replot; the null argument leaves out the sub-ticks. On a
    // ScalarTicker this also updates the stored factor. The axis must not be null here, unlike in
    // the setters above.
    axis->ticker()->generate(axis->range(), QLocale::c(), QLatin1Char('g'), 6, ticks, nullptr,
                             &labels);
    std::vector<std::string> out;
    for (const auto& l : labels)
        out.push_back(l.toStdString());
    return out;
}

}  // namespace vantorel::gui
