/*
 * Builds small records from lists of particle diameters and checks the CSD models made from them:
 * which curves come out, their labels and their drawn points. Expected curves are mostly derived,
 * not typed in: a difference or sum is compared with the histogram operation applied to the curves
 * it came from, and a live redraw with the drawing of a newly made, equal record. The live test
 * depends on its order of calls, because each build can leave CSDs kept for the next one.
 */
#include "vantorel/csd_plot_model.h"

#include "tests/support/data_fixtures.h"
#include "vantorel/data_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using namespace plot_routines;
using testing::make_stats_record;
using testing::PeakSpec;

// The filtered lists are set to the unfiltered ones, so no event is filtered out, and the volume
// is fixed so that records built here scale alike.
DataPtr record(const std::vector<double>& pos, const std::vector<double>& neg,
               const std::string& name) {
    auto specs = [](const std::vector<double>& d) {
        std::vector<PeakSpec> out;
        for (double v : d)
            out.push_back({.arbdia = v});
        return out;
    };
    auto r = make_stats_record(name, specs(pos), specs(neg));
    r->set(keys::filteredPeaks, r->peaks(keys::pks));
    r->set(keys::filteredNegPeaks, r->peaks(keys::negpks));
    r->set(keys::measured_volume, 0.001);
    return r;
}

// Only the bin values are compared, not the edges. The size check stops this helper before an
// index could run past the shorter list, but the calling test carries on.
void expect_same_csd(const VantorelHist& a, const VantorelHist& b) {
    ASSERT_EQ(a.CSD.size(), b.CSD.size());
    for (std::size_t i = 0; i < a.CSD.size(); ++i)
        EXPECT_DOUBLE_EQ(a.CSD[i], b.CSD[i]) << i;
}

TEST(CsdPlotModel, SingleRecordLessItsBackground) {
    // The background shares the diameter 60 with the record and adds 200, where the record has no
    // positive event.
    auto r = record({60, 60, 80, 120, 150}, {60, 200}, "20240105_0012_ss01.h5");
    CsdPlotRequest req;
    req.bkd_subtract = true;
    req.show_auto_LOD = true;
    const auto m = build_csd_plot(r, {r}, req);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->curves.size(), 3u);
    EXPECT_EQ(m->curves[0].label, ", CSD");
    EXPECT_EQ(m->curves[1].label, ", Background");
    EXPECT_EQ(m->curves[2].label, ", CSD - Background");
    EXPECT_EQ(m->result, 2u);
    expect_same_csd(*m->curves[2].csd, vt_hist::subtractCSD(*m->curves[0].csd, *m->curves[1].csd));
    // Only the difference is the record's drawn CSD.
    EXPECT_TRUE(m->curves[0].records.empty());
    ASSERT_EQ(m->curves[2].records.size(), 1u);
    EXPECT_EQ(m->curves[2].records[0], r);
    // Three curves are drawn, yet only one limit line is expected, tied to the difference at index
    // 2.
    ASSERT_EQ(m->lod_lines.size(), 1u);
    EXPECT_EQ(m->lod_lines[0].after_curve, 2u);
    EXPECT_EQ(m->title, "20240105_0012_ss01.h5; Background Subtracted");
    EXPECT_EQ(m->x_label, "Diameter (nm)");
    EXPECT_FALSE(m->logx);
}

TEST(CsdPlotModel, OverlaidAndSummedForms) {
    auto a = record({60, 70, 80}, {}, "20240105_0012_ss01.h5");
    auto b = record({90, 100}, {}, "20240105_0013_ss01.h5");
    CsdPlotRequest req;
    req.plot_mode = 1;
    const auto overlay = build_csd_plot(a, {a, b}, req);
    ASSERT_TRUE(overlay);
    ASSERT_EQ(overlay->curves.size(), 2u);
    EXPECT_TRUE(overlay->hover_labels);
    EXPECT_EQ(overlay->curves[1].gid, "20240105_0013_ss01.h5");
    EXPECT_EQ(overlay->curves[1].records[0], b);
    ASSERT_TRUE(overlay->curves[0].color);
    // The window stands for the last overlaid curve here, although the active record is `a`, the
    // first in the list.
    EXPECT_EQ(overlay->result, 1u);

    req.plot_mode = 2;
    const auto sum = build_csd_plot(a, {a, b}, req);
    ASSERT_TRUE(sum);
    ASSERT_EQ(sum->curves.size(), 1u);
    EXPECT_TRUE(sum->curves[0].records.empty());
    const std::vector<const VantorelHist*> parts{overlay->curves[0].csd.get(),
                                                 overlay->curves[1].csd.get()};
    expect_same_csd(*sum->curves[0].csd, vt_hist::addCSD(parts));
    // The default label is the total, markup turned into text.
    EXPECT_EQ(sum->curves[0].label.rfind("Total Concentration:\n", 0), 0u);
    // Three events of `a` and two of `b` give the total of 5.
    EXPECT_NE(sum->curves[0].label.find("\nN = 5"), std::string::npos);

    auto raw = std::make_shared<VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    EXPECT_FALSE(build_csd_plot(raw, {raw}, req));
    EXPECT_FALSE(build_csd_plot(a, {}, req));
}

TEST(CsdPlotModel, CurvePointsInEachForm) {
    auto r = record({60, 60, 61, 80, 120, 150, 150, 151}, {}, "20240105_0012_ss01.h5");
    const auto h = get_csd_general(*r);
    ASSERT_TRUE(h);
    const auto p = csd_curve_points(*h, {});
    ASSERT_GE(p.x.size(), 2u);
    EXPECT_EQ(p.err.size(), p.x.size());
    // Ten samples per point plus the closing one: 6 points would give 61.
    EXPECT_EQ(p.line_x.size(), 10 * p.x.size() + 1);
    // The line spans the points and meets them at both ends.
    EXPECT_DOUBLE_EQ(p.line_x.front(), p.x.front());
    EXPECT_DOUBLE_EQ(p.line_x.back(), p.x.back());
    EXPECT_NEAR(p.line_y.front(), p.y.front(), 1e-9 * std::abs(p.y.front()));
    EXPECT_NEAR(p.line_y.back(), p.y.back(), 1e-9 * std::abs(p.y.back()));

    const auto steps = csd_curve_points(*h, {.absolute = true, .logy = true});
    EXPECT_TRUE(steps.logy);
    ASSERT_EQ(steps.line_x.size(), 2 * steps.x.size());
    // Bin k owns line samples 2k and 2k + 1, the two ends of its flat step, so both must hold the
    // same value. NaN never equals itself, hence the separate test for a pair of NaNs.
    for (std::size_t k = 0; k < steps.x.size(); ++k) {
        const double a = steps.line_y[2 * k], b = steps.line_y[2 * k + 1];
        EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b)));
        // Empty bins cannot be shown on a log axis.
        if (!(steps.y[k] > 0)) {
            EXPECT_TRUE(std::isnan(steps.line_y[2 * k]));
            EXPECT_TRUE(std::isnan(steps.marker_y[k]));
        }
    }
    // Scatter units override the request for a log axis.
    EXPECT_FALSE(csd_curve_points(*h, {.scatter = true, .logy = true}).logy);
    EXPECT_EQ(plain_text("nm$^{3}$/mL"), "nm\u00b3/mL");
}

// The live view keeps each record's CSDs between redraws; a redraw after the
// record's events, their values or its scaling changed shows the new ones,
// as a first drawing of the changed record does. With the check left for
// later the kept CSDs come at once and the check tells the caller to build
// again when an event list changed in place.
TEST(CsdPlotModel, LiveRedrawFollowsChangedRecords) {
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "checked later" : "checked first");
        // Records are made anew in each pass, so the second pass does not start with CSDs kept for
        // the first one's records.
        auto a = record({60, 60, 80, 120, 150}, {}, "20240105_0012_ss01.h5");
        auto b = record({70, 90, 90, 110}, {}, "20240105_0013_ss01.h5");
        LiveCsdRequest req;
        req.show_history = true;
        req.check_later = later;
        std::vector<bool> checks;  // the checks' outcomes, in order
        // Draws the list as a caller would and returns a copy of the all-particles sum. A failed
        // check leads to a second build with `check_later` off, so the returned sum reflects the
        // changed events.
        auto sum_of = [&](const std::vector<DataPtr>& list) {
            auto live = build_live_csd(list, req);
            EXPECT_TRUE(live);
            if (live && live->check) {
                checks.push_back(live->check->passed());
                if (!checks.back()) {
                    LiveCsdRequest now = req;
                    now.check_later = false;
                    live = build_live_csd(list, now);
                }
            }
            // The lambda returns a value, so ASSERT macros cannot be used in it; a missing model
            // is reported above and a small histogram returned instead.
            return live ? *live->sums[0] : VantorelHist({}, 1.0, {}, {1.0, 2.0});
        };
        const VantorelHist first = sum_of({a, b});
        EXPECT_TRUE(checks.empty());             // nothing kept yet
        expect_same_csd(sum_of({a, b}), first);  // redrawn unchanged
        EXPECT_EQ(checks, later ? std::vector<bool>{true} : std::vector<bool>{});

        // A value changed in place in the event list.
        checks.clear();
        (*a->peaks(keys::filteredPeaks))[0].set_pk_arbdia(300);
        const VantorelHist in_place = sum_of({a, b});
        EXPECT_EQ(checks, later ? std::vector<bool>{false} : std::vector<bool>{});
        // Same diameters as `a` after its first event went from 60 to 300, but in a new record
        // with nothing kept.
        auto fresh = record({300, 60, 80, 120, 150}, {}, "20240105_0012_ss01.h5");
        expect_same_csd(in_place, sum_of({fresh, b}));
        // Drawing `fresh` with the already kept `b` can add an outcome of its own, which must not
        // count towards the next expectation.
        checks.clear();
        expect_same_csd(sum_of({a, b}), in_place);  // kept again, as changed
        EXPECT_EQ(checks, later ? std::vector<bool>{true} : std::vector<bool>{});

        // A new event list, and a changed volume.
        a->set(keys::filteredPeaks, b->peaks(keys::filteredPeaks));
        // Both records now hold the same events at the same volume, so `a` must count exactly like
        // a second `b`.
        expect_same_csd(sum_of({a, b}), sum_of({b, b}));
        b->set(keys::measured_volume, 0.002);
        auto b2 = record({70, 90, 90, 110}, {}, "20240105_0013_ss01.h5");
        b2->set(keys::measured_volume, 0.002);
        auto a2 = record({70, 90, 90, 110}, {}, "20240105_0012_ss01.h5");
        // Only `b` had its volume doubled, so `a2` keeps 0.001 while taking the diameters `a`
        // received from `b`.
        expect_same_csd(sum_of({a, b}), sum_of({a2, b2}));
    }
}

}  // namespace
}  // namespace vantorel
