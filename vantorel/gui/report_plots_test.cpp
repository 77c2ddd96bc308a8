/*
 * Draws every kind of report picture from one record and checks both results of each call: bytes
 * that decode as a PNG, and no figure window left behind. The requests share the record and the
 * parameter object and run one after another, so the checks at the end cover what all of them
 * leave open. An input that gives no picture is expected to return empty bytes.
 */
#include "vantorel/gui/report_plots.h"

#include "tests/support/report_fixture.h"
#include "vantorel/gui/plot_routines.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace de = vantorel::data_export;
namespace pr = vantorel::plot_routines;
using vantorel::gui::FigureWindow;

// The size test comes first so that the two signature bytes exist when they are read. Decoding
// then proves the rest of the data, and the width limit rejects a figure trimmed down to almost
// nothing.
bool is_png(const std::vector<std::uint8_t>& b) {
    QImage img;
    return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' &&
           img.loadFromData(b.data(), static_cast<int>(b.size()), "PNG") && img.width() > 100;
}

TEST(ReportPlots, EachPictureIsAPngAndItsWindowIsClosed) {
    auto rec = vantorel::testing::make_report_record(std::filesystem::temp_directory_path(),
                                                     vantorel::testing::report_events(), 1e-6);
    vantorel::CustomCSDParameters params;
    params.labelList = {"All", "FL1 > 0.1 V"};
    params.xlim = {50, 450};
    pr::QtReportPlots plots;

    // A window of the same kind that was open before is gone afterwards.
    pr::get_clean_figure("Diff CSD");
    ASSERT_TRUE(FigureWindow::find("Diff CSD"));
    de::ReportCsdImage csd{rec, {}, {true, false, false}, false, false, &params};
    csd.fl_filters[0] = pr::TempFilter{"fl1_size", 0.1, 100000};
    EXPECT_TRUE(is_png(plots.csd_image(csd)));
    EXPECT_FALSE(FigureWindow::find("Diff CSD"));

    de::ReportPanelImage panel{
        rec, "flx_vs_diameter", {true, true, false}, false, &params, {0.1, 0.1, 0.1}, false};
    EXPECT_TRUE(is_png(plots.panel_image(panel)));
    panel.plot_type = "flx_vs_fly";
    EXPECT_TRUE(is_png(plots.panel_image(panel)));
    panel.shown = {true, false, false};  // one channel: no brightness pair
    EXPECT_TRUE(plots.panel_image(panel).empty());

    de::ReportScatterImage sc;
    sc.data = rec;
    sc.x_attr = "pk_arbdia";
    sc.y_attr = "fl1_size";
    sc.x_label = "VUZU Diameter (nm)";
    sc.y_label = "FL1 Brightness (V)";
    sc.log_y = true;
    sc.params = &params;
    EXPECT_TRUE(is_png(plots.scatter_image(sc)));
    // Checked after all the requests, so a window left by any of them would show here, including
    // one left by the panel call that returned nothing.
    EXPECT_TRUE(FigureWindow::all().empty());
    EXPECT_TRUE(pr::fig_to_img_data(nullptr).empty());
}

}  // namespace
