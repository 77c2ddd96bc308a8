#include "vantorel/gui/tick_labels.h"

#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/plot_routines.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantorel::gui::FigureWindow;
using vantorel::gui::TickNotation;

namespace {

using Labels = std::vector<std::string>;

void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

}  // namespace

// Each label is the value at its tick, exactly, at the precision the spacing
// needs; zero reads "0".
TEST(TickLabels, ShowTheTickValueAtThePrecisionTheSpacingNeeds) {
    struct Case {
        std::vector<double> ticks;
        TickNotation notation;
        Labels labels;
        int exponent;
    };
    const std::vector<Case> cases = {
        {{75, 100, 125, 150, 175, 200, 225},
         TickNotation::Plain,
         {"75", "100", "125", "150", "175", "200", "225"},
         0},
        {{0, 0.25, 0.5, 0.75, 1}, TickNotation::Plain, {"0", "0.25", "0.50", "0.75", "1.00"}, 0},
        {{-0.00025, 0, 0.00025, 0.0005},
         TickNotation::Plain,
         {"-0.00025", "0", "0.00025", "0.00050"},
         0},
        // A CSD axis: one factor, mantissas as exact as 1.25e8 needs.
        {{0, 2.5e7, 5e7, 7.5e7, 1e8, 1.25e8, 1.5e8},
         TickNotation::Scientific,
         {"0", "0.25", "0.50", "0.75", "1.00", "1.25", "1.50"},
         8},
        {{0, 5e7, 1e8, 1.5e8, 2e8}, TickNotation::Scientific, {"0", "0.5", "1.0", "1.5", "2.0"}, 8},
        {{1.25e8, 1.75e8}, TickNotation::Scientific, {"1.25", "1.75"}, 8},
        {{0, 1, 2}, TickNotation::Scientific, {"0", "1", "2"}, 0},
        // Large values on a plain axis: each label with its power of ten.
        {{0, 2e6, 4e6, 1e7},
         TickNotation::Plain,
         {"0", "2\u00b710\u2076", "4\u00b710\u2076", "1\u00b710\u2077"},
         0},
        {{0, 2.5e6, 5e6}, TickNotation::Plain, {"0", "2.5\u00b710\u2076", "5\u00b710\u2076"}, 0},
        // Log axes: decades as decimals while they are short, else all as powers.
        {{1e-4, 1e-3, 1e-2, 1e-1, 1, 10},
         TickNotation::Log,
         {"0.0001", "0.001", "0.01", "0.1", "1", "10"},
         0},
        {{1e-5, 1e-4, 1e-3, 1e-2, 1e-1},
         TickNotation::Log,
         {"10\u207b\u2075", "10\u207b\u2074", "10\u207b\u00b3", "10\u207b\u00b2", "10\u207b\u00b9"},
         0},
        {{1e9, 1e10, 1e11, 1e12},
         TickNotation::Log,
         {"10\u2079", "10\u00b9\u2070", "10\u00b9\u00b9", "10\u00b9\u00b2"},
         0},
        {{100, 1000, 1e4, 1e5}, TickNotation::Log, {"100", "1000", "10000", "100000"}, 0},
        {{0, 0}, TickNotation::Scientific, {"0", "0"}, 0},
    };
    for (const auto& c : cases) {
        const auto t = vantorel::gui::format_tick_labels(c.ticks, c.notation);
        EXPECT_EQ(t.labels, c.labels) << "first tick " << c.ticks.front();
        EXPECT_EQ(t.exponent, c.exponent) << "first tick " << c.ticks.front();
    }
    EXPECT_EQ(vantorel::gui::factor_text(8), "\u00d710\u2078");
    EXPECT_EQ(vantorel::gui::factor_text(-12), "\u00d710\u207b\u00b9\u00b2");
    EXPECT_EQ(vantorel::gui::factor_text(0), "");
}

// The step encloses the range in at most the allowed intervals, and the range
// rounded out to it gives the same step again.
TEST(TickLabels, RoundStepsAreStableOnTheRoundedRange) {
    struct Case {
        double lo, hi;
        int n;
        double step;
    };
    for (const Case& c : std::vector<Case>{{80, 203, 6, 25},
                                           {75, 225, 6, 25},
                                           {80, 203, 4, 50},
                                           {50, 250, 4, 50},
                                           {0, 1.38e8, 6, 2.5e7},
                                           {0, 1e7, 6, 2e6},
                                           {-2e-4, 9.7e-4, 6, 2e-4}})
        EXPECT_DOUBLE_EQ(vantorel::gui::nice_tick_step(c.lo, c.hi, c.n), c.step)
            << c.lo << ".." << c.hi;
}

// Through the axes of a figure: the label texts an axis shows for a table of
// ranges, with the factor drawn once above a scientific axis.
TEST(TickLabels, FigureAxesShowTheseTexts) {
    FigureWindow* fig = vantorel::plot_routines::get_clean_figure("tick labels");
    QCPAxisRect* ax = fig->add_axes();
    fig->show();
    settle();
    fig->draw_now();
    QCPAxis* x = ax->axis(QCPAxis::atBottom);
    QCPAxis* y = ax->axis(QCPAxis::atLeft);
    x->setRange(75, 225);
    EXPECT_EQ(vantorel::gui::tick_label_texts(x),
              (Labels{"75", "100", "125", "150", "175", "200", "225"}));
    vantorel::gui::set_scientific_ticks(y);
    y->setRange(0, 1.5e8);
    EXPECT_EQ(vantorel::gui::tick_label_texts(y),
              (Labels{"0", "0.25", "0.50", "0.75", "1.00", "1.25", "1.50"}));
    fig->draw_now();
    auto* axes = dynamic_cast<vantorel::gui::FigureAxes*>(ax);
    ASSERT_NE(axes, nullptr);
    EXPECT_EQ(axes->factor_text(), QString::fromUtf8("\u00d710\u2078"));
    vantorel::gui::set_log_scale(y);
    y->setRange(1e-5, 0.1);
    EXPECT_EQ(vantorel::gui::tick_label_texts(y),
              (Labels{"10\u207b\u2075", "10\u207b\u2074", "10\u207b\u00b3", "10\u207b\u00b2",
                      "10\u207b\u00b9"}));
    fig->draw_now();
    EXPECT_TRUE(axes->factor_text().isEmpty());
    fig->close();
}

// Autoscaling rounds a log axis out to decades and a linear one to its ticks.
TEST(TickLabels, AutoscaleRoundsToTicksOnEitherScale) {
    FigureWindow* fig = vantorel::plot_routines::get_clean_figure("tick autoscale");
    QCPAxisRect* ax = fig->add_axes();
    auto* g = new QCPGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    g->setData({0.00115, 0.003, 0.0504}, {84, 150, 203});
    fig->autoscale(ax);
    EXPECT_EQ(ax->axis(QCPAxis::atLeft)->range(), QCPRange(75, 225));
    vantorel::gui::set_log_scale(ax->axis(QCPAxis::atBottom));
    fig->autoscale_axis(ax->axis(QCPAxis::atBottom));
    EXPECT_EQ(ax->axis(QCPAxis::atBottom)->range(), QCPRange(0.001, 0.1));
    // 6 x 0.2 is not 1.2 in floating point: the tick at the rounded end stays.
    g->setData({0.001, 0.1}, {0, 1.1});
    fig->autoscale_axis(ax->axis(QCPAxis::atLeft));
    EXPECT_EQ(ax->axis(QCPAxis::atLeft)->range(), QCPRange(0, 1.2));
    EXPECT_EQ(vantorel::gui::tick_label_texts(ax->axis(QCPAxis::atLeft)),
              (Labels{"0", "0.2", "0.4", "0.6", "0.8", "1.0", "1.2"}));
    fig->close();
}
