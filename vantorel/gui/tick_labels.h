// Tick label texts of the plot axes: each label shows the value at its tick
// exactly, with as many digits as the tick spacing needs and no more; zero is
// "0".
//
// - Plain: decimal numbers ("75", "0.25", "0.50", "1.00"); when the largest
//   tick is 10^6 or more, or below 10^-4, each label is a mantissa and its
//   power of ten ("2.5·10⁶").
// - Scientific: one power-of-ten factor for the whole axis ("×10⁸", shown at
//   the top of the axis) and mantissas at the precision the spacing needs
//   ("0", "0.25", ..., "1.50").
// - Log: decades as decimals when every tick lies within 10^-4 ... 10^5
//   ("0.0001", "0.001", "1", "100"), otherwise all as powers ("10⁻⁵", "10⁹").
//
// The tickers below put these texts on QCustomPlot axes.
#pragma once

#include <qcustomplot.h>

#include <QPointer>
#include <QString>

#include <span>
#include <string>
#include <vector>

namespace vantorel::gui {

enum class TickNotation { Plain, Scientific, Log };

struct TickLabelTexts {
    std::vector<std::string> labels;
    // The axis factor of Scientific labels: the power of ten, 0 for none.
    int exponent = 0;
};

TickLabelTexts format_tick_labels(std::span<const double> ticks, TickNotation notation);

// "×10⁸" for 8; empty for 0.
std::string factor_text(int exponent);
// Unicode superscript digits and minus sign.
std::string superscript(int value);

// The smallest step of 1, 2, 2.5 or 5 times a power of ten whose ticks enclose
// [lower, upper] in at most `max_intervals` intervals.
double nice_tick_step(double lower, double upper, int max_intervals);

// A linear axis ticker with these texts. The number of ticks follows the
// axis's length in pixels, so narrow panels get fewer, readable labels.
class ScalarTicker : public QCPAxisTicker {
  public:
    explicit ScalarTicker(QCPAxis* axis = nullptr, TickNotation notation = TickNotation::Plain);
    TickNotation notation() const { return notation_; }
    void set_notation(TickNotation n) { notation_ = n; }
    // The factor of the last labels made (Scientific), 0 for none.
    int exponent() const { return exponent_; }
    void set_axis(QCPAxis* axis) { axis_ = axis; }

  protected:
    int max_intervals() const;
    double getTickStep(const QCPRange& range) override;
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override;
    QVector<QString> createLabelVector(const QVector<double>& ticks, const QLocale& locale,
                                       QChar formatChar, int precision) override;

  private:
    QPointer<QCPAxis> axis_;
    TickNotation notation_;
    int exponent_ = 0;
};

// A logarithmic ticker (decades) with these texts.
class LogTicker : public QCPAxisTickerLog {
  protected:
    QVector<QString> createLabelVector(const QVector<double>& ticks, const QLocale& locale,
                                       QChar formatChar, int precision) override;
};

// Linear axis with Plain labels (the default of every figure axis).
void set_plain_ticks(QCPAxis* axis);
// Linear axis with one power-of-ten factor.
void set_scientific_ticks(QCPAxis* axis);
// Logarithmic axis with decade labels.
void set_log_scale(QCPAxis* axis);

// The texts the axis shows for its present range (a replot's worth of work
// on the axis alone).
std::vector<std::string> tick_label_texts(QCPAxis* axis);

}  // namespace vantorel::gui
