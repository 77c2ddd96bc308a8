#include "vantorel/gui/csd_windows_curve_group.h"

#include <QImage>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <memory>
#include <vector>

namespace vantorel::plot_routines {
namespace {

// A plot of `n` thin aliased curves (one with a gap), drawn in a group or as
// plain graphs, under a thick antialiased curve that is not in the group.
struct Scene {
    std::unique_ptr<QCustomPlot> plot = std::make_unique<QCustomPlot>();
    std::shared_ptr<CurveGroup> group;
    std::vector<QCPGraph*> thin;

    Scene(bool grouped, int n, bool fast_polylines) {
        plot->resize(420, 300);
        plot->setPlottingHint(QCP::phFastPolylines, fast_polylines);
        QCPAxis* x = plot->xAxis;
        QCPAxis* y = plot->yAxis;
        if (grouped) group = std::make_shared<CurveGroup>();
        for (int k = 0; k < n; ++k) {
            QCPGraph* g = grouped ? new GroupedCurve(x, y, group) : new QCPGraph(x, y);
            QVector<double> kx, ky;
            for (int i = 0; i <= 1600; ++i) {
                const double t = i / 1600.0;
                kx << 20 + 980 * t;
                const double v = std::exp(-std::pow((t - 0.1 - 0.01 * k) / 0.08, 2)) +
                                 0.05 * std::sin(37.0 * i + k);
                ky << (k == 3 && i > 500 && i < 540 ? std::nan("") : v);
            }
            g->setData(kx, ky, true);
            g->setPen(QPen(QColor::fromHsv((k * 37) % 360, 120, 230), 1));
            g->setAntialiased(false);
            thin.push_back(g);
        }
        auto* thick = new QCPGraph(x, y);
        thick->setData(QVector<double>{20, 300, 1000}, QVector<double>{0.2, 0.9, 0.1}, true);
        thick->setPen(QPen(Qt::blue, 2));
        x->setRange(0, 1000);
        y->setRange(-0.2, 1.2);
    }

    // The canvas after a replot, and a picture of the plot made for saving.
    std::pair<QImage, QImage> images() {
        plot->replot(QCustomPlot::rpImmediateRefresh);
        return {plot->grab().toImage(), plot->toPixmap().toImage()};
    }
};

// The group's drawing together gives the pixels of the graphs drawn one by
// one, on the canvas and in a saved picture, with and without fast polylines;
// a group that does not qualify draws its curves one by one.
TEST(CurveGroup, DrawsThePixelsOfTheCurvesOneByOne) {
    const bool threads = tbb::this_task_arena::max_concurrency() >= 2;
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast polylines" : "polylines");
        Scene plain(false, 24, fast), grouped(true, 24, fast);
        const auto want = plain.images();
        const auto got = grouped.images();
        EXPECT_TRUE(got.first == want.first);
        EXPECT_TRUE(got.second == want.second);
        if (threads) {
            EXPECT_GE(grouped.group->drawn_together(), 2u);
        }

        // A curve that is antialiased or hidden: each curve draws itself.
        for (const bool hide : {false, true}) {
            SCOPED_TRACE(hide ? "hidden" : "antialiased");
            Scene p(false, 24, fast), g(true, 24, fast);
            for (Scene* s : {&p, &g}) {
                if (hide)
                    s->thin[5]->setVisible(false);
                else
                    s->thin[5]->setAntialiased(true);
            }
            const std::size_t before = g.group->drawn_together();
            EXPECT_TRUE(g.images().first == p.images().first);
            EXPECT_EQ(g.group->drawn_together(), before);
        }
    }
    // Few curves are drawn one by one.
    Scene few(true, 3, true), few_plain(false, 3, true);
    EXPECT_TRUE(few.images().first == few_plain.images().first);
    EXPECT_EQ(few.group->drawn_together(), 0u);
}

}  // namespace
}  // namespace vantorel::plot_routines
