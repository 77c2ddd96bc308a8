#include "vantorel/data_export_report.h"

#include "tests/support/report_fixture.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_keys.h"
#include "vantorel/mold_id.h"
#include "vantorel/site_settings.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
namespace de = data_export;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using testing::make_report_record;
using ::testing::Not;
using testing::report_events;
using testing::ReportEvent;
using testing::TempDir;

// Records every picture asked for and answers a few bytes per picture.
class RecordingPlots : public de::ReportPlots {
  public:
    // The request reaches its parameters through a pointer, so a stored request alone would show
    // later changes or point at parameters that are gone. Tests therefore read the copy in params.
    struct Csd {
        de::ReportCsdImage request;
        CustomCSDParameters params;  // as they were at the call
    };
    std::vector<Csd> csd;
    std::vector<de::ReportPanelImage> panels;
    std::vector<de::ReportScatterImage> scatters;

    std::vector<std::uint8_t> csd_image(const de::ReportCsdImage& r) override {
        csd.push_back({r, *r.params});
        // The size is taken after the push, so the first answer is {'C', 1} and the second {'C',
        // 2}. The letter and number later show which picture landed under which context key.
        return {'C', static_cast<std::uint8_t>(csd.size())};
    }
    std::vector<std::uint8_t> panel_image(const de::ReportPanelImage& r) override {
        panels.push_back(r);
        return {'P', static_cast<std::uint8_t>(panels.size())};
    }
    std::vector<std::uint8_t> scatter_image(const de::ReportScatterImage& r) override {
        scatters.push_back(r);
        return {'S', static_cast<std::uint8_t>(scatters.size())};
    }
};

// 100 events in 8.13e-8 mL: 1.23E+09 /mL over the whole range.
constexpr double kVolume = 8.13e-8;

// Sets only the two plot limits, which the context uses as the smallest analysis range; the other
// fields keep their defaults.
SiMold mold_range(double lo, double hi) {
    SiMold m;
    m.plot_xlim_min = lo;
    m.plot_xlim_max = hi;
    return m;
}

struct ReportSetup {
    TempDir dir{"vt_report"};
    DataPtr rec = make_report_record(dir.path(), report_events(), kVolume);
    de::RunReportInputs in;
    RecordingPlots plots;
    ReportSetup() {
        in.fileName = (dir.path() / "20240105_003_ss01.pdf").string();
        in.data = rec;
        in.mold_cal_data = mold_range(50, 450);
        in.user_name = "jdoe";
        in.logo_base64 = "TE9HTw==";
        in.report_time = "2024-02-03 04:05:06";
    }
    // Each call adds its requests to the same plots object, so a second build in one test
    // continues the picture numbers and counts instead of starting again.
    json build() { return de::build_run_report_context(in, plots); }
};

// Gives the keys in insertion order, which holds only because json is ordered_json here; the plain
// nlohmann json type would return them sorted by name.
std::vector<std::string> keys_of(const json& ctx) {
    std::vector<std::string> out;
    for (const auto& [k, v] : ctx.items())
        out.push_back(k);
    return out;
}

TEST(RunReportContext, ReportKeysInTableOrderAfterTheRecordsKeys) {
    ReportSetup s;
    const json ctx = s.build();
    const std::vector<std::string> table = {"report_time",
                                            "user_name",
                                            "serial_number_str",
                                            "logo",
                                            "n_lasers",
                                            "sample_pressure",
                                            "analysis_xlim",
                                            "int_csd",
                                            "int_csd_n",
                                            "int_csd_percent_error",
                                            "d_metrics",
                                            "d50_agg",
                                            "mean_csd",
                                            "std_csd",
                                            "cv_csd",
                                            "pdi_csd",
                                            "measured_volume",
                                            "fluor_nchan",
                                            "report_name",
                                            "pf_plot_list",
                                            "flx_thresholds",
                                            "flx_vs_diameter_stats",
                                            "flx_vs_diameter_img",
                                            "flx_channel_headers",
                                            "flx_vs_fly_table_headers",
                                            "flx_vs_fly_stats",
                                            "flx_vs_fly_img",
                                            "csd_img",
                                            "csd_log_img",
                                            "pf_list_for_report",
                                            "scatter_plot_list"};
    const auto all = keys_of(ctx);
    std::vector<std::string> report_keys;
    // Keeps just the keys named in the table, in the order the context has them. Record keys may
    // thus stand between report keys without failing the comparison, which is about relative order
    // only.
    for (const auto& k : all)
        if (std::find(table.begin(), table.end(), k) != table.end()) report_keys.push_back(k);
    // measured_volume is a record key too: it keeps the record's place.
    std::vector<std::string> expected = table;
    expected.erase(std::find(expected.begin(), expected.end(), "measured_volume"));
    std::vector<std::string> got = report_keys;
    got.erase(std::find(got.begin(), got.end(), "measured_volume"));
    EXPECT_EQ(got, expected);
    // Stops the test before the three indexed reads below if the context is too short.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "report_time");
    EXPECT_EQ(all[1], "user_name");
    EXPECT_EQ(all[2], s.rec->entries().front().first);  // the record's first key
    // The stats file name keeps the record's .h5 ending, while report_name further down is the PDF
    // name from in.fileName without its directory.
    EXPECT_EQ(ctx["statsfname"], "20240105_003_ss01.h5");
    EXPECT_EQ(ctx["sampleDescription"], "Beads 100 nm");
    EXPECT_EQ(ctx["user_name"], "jdoe");
    EXPECT_EQ(ctx["report_name"], "20240105_003_ss01.pdf");
    EXPECT_EQ(ctx["logo"], "TE9HTw==");
    EXPECT_EQ(ctx["sample_pressure"], 55.0);
    EXPECT_EQ(ctx["scatter_plot_list"], json::array());
    // Event lists are not copied into the context.
    EXPECT_FALSE(ctx.contains("pks"));
    EXPECT_FALSE(ctx.contains("filteredPeaks"));
}

TEST(RunReportContext, SerialNumberAndLasers) {
    struct Case {
        std::int64_t hw;
        bool w1, w2;
        std::string serial;
        int lasers;
    };
    // Versions 0 and 2 expect the prefix 1- and versions 3 and 10 the prefix 2-, so the cases sit
    // on both sides of the change between 2 and 3. The laser count follows the wavelengths alone:
    // version 10 with both set gives 2.
    for (const Case& c : {Case{2, false, true, "1-007", 0}, Case{3, true, false, "2-007", 1},
                          Case{10, true, true, "2-007", 2}, Case{0, false, false, "1-007", 0}}) {
        ReportSetup s;
        s.rec->set(keys::hardware_version, c.hw);
        // A wavelength is set only where the case wants a laser, because a missing key is what
        // counts as no laser.
        if (c.w1) s.rec->set("excite_wavelength", 488.0);
        if (c.w2) s.rec->set("excite_wavelength2", 638.0);
        const json ctx = s.build();
        EXPECT_EQ(ctx["serial_number_str"], c.serial) << c.hw;
        EXPECT_EQ(ctx["n_lasers"], c.lasers) << c.hw;
    }
}

TEST(RunReportContext, TuplesToString) {
    using vantorel::Vertex;
    // Numbers get three significant digits unless the second argument says otherwise: 1234 becomes
    // 1.23e+03, and with 2 digits 0.000123456 becomes 0.00012. An unset coordinate prints as None
    // and an empty list as [].
    EXPECT_EQ(de::tuples_to_string({Vertex{50.0, 1234.0}, Vertex{std::nullopt, 1.0}}),
              "[[50, 1.23e+03], [None, 1]]");
    EXPECT_EQ(de::tuples_to_string({}), "[]");
    EXPECT_EQ(de::tuples_to_string({Vertex{0.000123456, -2.5}}, 2), "[[0.00012, -2.5]]");
}

TEST(RunReportContext, NumberFormsAndStatistics) {
    ReportSetup s;
    const json ctx = s.build();
    EXPECT_EQ(ctx["analysis_xlim"], json::array({50.0, 450.0}));
    // 100 events / 8.13e-8 mL = 1.23e9 per mL.
    EXPECT_EQ(ctx["int_csd"], "1.23E+09");
    EXPECT_EQ(ctx["int_csd_n"], 100);
    EXPECT_NEAR(ctx["int_csd_percent_error"].get<double>(), 10.0, 1e-9);  // 1/sqrt(100)
    // 10 of 100 events lie above the dimer diameter.
    EXPECT_EQ(ctx["d50_agg"], "1.23E+08 /mL (10.0%)");
    // agg_pct is a fraction, 10 / 100 = 0.1, whereas the d50_agg text shows the same share as
    // 10.0%.
    EXPECT_NEAR(ctx["d_metrics"]["agg_pct"].get<double>(), 0.1, 1e-12);
    // The factor is the cube root of 2, so d_dimer is the diameter of a sphere with twice the
    // volume of one of diameter d50.
    EXPECT_NEAR(ctx["d_metrics"]["d_dimer"].get<double>(),
                ctx["d_metrics"]["d50"].get<double>() * 1.2599210498948732, 1e-9);
    EXPECT_EQ(ctx["mean_csd"], "155.0");  // (40*100 + 50*150 + 10*400) / 100
    // The squared deviations are divided by N, not N - 1: (40*55^2 + 50*5^2 + 10*245^2) / 100 =
    // 7225, whose root is 85. Dividing by 99 would give 85.4.
    EXPECT_EQ(ctx["std_csd"], "85.0");
    // 85 / 155 = 0.548; the pdi below is the square of this ratio, 0.301.
    EXPECT_EQ(ctx["cv_csd"], "54.8%");
    EXPECT_EQ(ctx["pdi_csd"], "0.301");
    // One mL is 1e6 nL, so 8.13e-8 mL is 8.13e-2 nL, shown with two digits.
    EXPECT_EQ(ctx["measured_volume"], "8.1E-02");  // nL
    EXPECT_EQ(ctx["fluor_nchan"], 3);

    // Thresholds 0.1 V (no baseline events): FL1 40 + 10 above, FL2 50 + 10,
    // FL3 like FL1.
    EXPECT_EQ(ctx["flx_thresholds"], json::array({"0.1", "0.1", "0.1"}));
    // Each entry pairs a text with a plain count. For FL1, 50 / 8.13e-8 = 6.15e8 per mL, and for
    // FL2, 60 / 8.13e-8 = 7.38e8 per mL; the percentages are shares of the 100 events.
    EXPECT_EQ(ctx["flx_vs_diameter_stats"],
              json::parse(R"j([["6.2E+08 /mL (50.0%)", 50], ["7.4E+08 /mL (60.0%)", 60],
                               ["6.2E+08 /mL (50.0%)", 50]])j"));
    // Loaded records have default channel names without centre and bandwidth.
    EXPECT_EQ(
        ctx["flx_channel_headers"],
        json::array({"FL1 - FL1 (None/None)", "FL2 - FL2 (None/None)", "FL3 - FL3 (None/None)"}));
    // With three channels the pairs go round in a ring, so the last one leads back to FL1.
    EXPECT_EQ(ctx["flx_vs_fly_table_headers"],
              json::array({"FL1 vs. FL2", "FL2 vs. FL3", "FL3 vs. FL1"}));
    // FL1 (y) over FL2 (x): x+y+ the aggregates, x-y+ the 100 nm events,
    // x-y- none, x+y- the 150 nm events.
    EXPECT_EQ(ctx["flx_vs_fly_stats"][0],
              json::array({"1.2E+08 /mL (10.0%)", "4.9E+08 /mL (40.0%)", "0.0E+00 /mL (0.0%)",
                           "6.2E+08 /mL (50.0%)"}));
    // The numbers in the fake pictures fix the order of the requests: the diameter panel before
    // the channel-against-channel panel, and the linear CSD before the logarithmic one.
    EXPECT_EQ(ctx["flx_vs_diameter_img"], de::base64_encode(std::vector<std::uint8_t>{'P', 1}));
    EXPECT_EQ(ctx["flx_vs_fly_img"], de::base64_encode(std::vector<std::uint8_t>{'P', 2}));
    EXPECT_EQ(ctx["csd_img"], de::base64_encode(std::vector<std::uint8_t>{'C', 1}));
    EXPECT_EQ(ctx["csd_log_img"], de::base64_encode(std::vector<std::uint8_t>{'C', 2}));
}

TEST(RunReportContext, ChannelHeadersFromTheRecordsFilterNames) {
    ReportSetup s;
    s.rec->set("fl2_name", std::string("GFP"));
    // The centre is stored as an integer and the bandwidth as a double on purpose: the header
    // prints each in its own form, 525 and 50.0.
    s.rec->set("fl2_center", std::int64_t{525});
    s.rec->set("fl2_bandwidth", 50.0);
    // Without a stored name the header falls back to the bare channel, "FL1", with no brackets
    // after it.
    s.rec->erase("fl1_name");
    s.rec->erase("fl3_name");
    const json ctx = s.build();
    EXPECT_EQ(ctx["flx_channel_headers"], json::array({"FL1", "FL2 - GFP (525/50.0)", "FL3"}));
}

TEST(RunReportContext, CsdPicturesLegendRangeAndBrightnessFilters) {
    for (bool mesf : {false, true}) {
        ReportSetup s;
        s.in.mesf = mesf;
        // The returned context is not needed here; the test reads the requests that the build left
        // in s.plots.
        s.build();
        ASSERT_EQ(s.plots.csd.size(), 2u);
        const auto& lin = s.plots.csd[0];
        const auto& log = s.plots.csd[1];
        EXPECT_FALSE(lin.params.logY);
        EXPECT_TRUE(log.params.logY);
        EXPECT_EQ(lin.params.title_string, "Particle Concentration vs. Size - Linear Y");
        EXPECT_EQ(log.params.title_string, "Particle Concentration vs. Size - Log Y");
        EXPECT_TRUE(lin.params.show_legend);
        EXPECT_TRUE(lin.params.xticks.empty());
        // One label for the whole population plus one for each of the three channels. The size is
        // asserted because the labels are indexed below.
        ASSERT_EQ(lin.params.labelList.size(), 4u);
        ASSERT_EQ(lin.params.xlim.size(), 2u);
        EXPECT_EQ(lin.params.labelList[0], "All Particles: 1.23E+09 /mL, N = 100");
        // The unit follows the ERF flag (the label never says V in ERF mode).
        const std::string unit = mesf ? " ERF: " : " V: ";
        // Labels and attribute names count channels from 1, but fl_filters counts from 0, hence c
        // - 1. The filter is asserted to be set before it is dereferenced.
        for (std::size_t c = 1; c < 4; ++c) {
            EXPECT_THAT(lin.params.labelList[c], HasSubstr(unit)) << mesf;
            EXPECT_THAT(lin.params.labelList[c], ::testing::StartsWith(fmt::format("FL{} > ", c)));
            ASSERT_TRUE(lin.request.fl_filters[c - 1]);
            EXPECT_EQ(lin.request.fl_filters[c - 1]->attr, fmt::format("fl{}_size", c));
            EXPECT_EQ(lin.request.fl_filters[c - 1]->upper, 100000.0);
        }
        // The exact threshold and count are compared in V mode only; in ERF mode the checks above
        // cover the channel prefix, the unit and the filter's attribute and upper limit.
        if (!mesf) {
            EXPECT_EQ(lin.params.labelList[1], "FL1 > 0.1 V: 6.2E+08 /mL (50.0%), N = 50");
            EXPECT_EQ(lin.request.fl_filters[0]->lower, 0.1);
            EXPECT_EQ(lin.params.xlim, (std::vector<double>{50.0, 450.0}));
        }
        EXPECT_EQ(lin.request.mesf, mesf);
    }
}

TEST(RunReportContext, ShownChannelsAreAskedForAndPresent) {
    // A channel appears only if it is both asked for in show and present in config; n is the
    // number that pass both.
    struct Case {
        std::vector<bool> show;
        BoolArray config;
        std::size_t n;
        std::size_t panels;  // pictures of brightness panels
        // Three channels give three pairs, two give a single pair rather than the same one in both
        // directions, and fewer give none.
        std::size_t fly_titles;
    };
    // Traced for show {1,1,1} with config {1,0,0}: only FL1 remains, so n is 1, the diameter panel
    // is the one panel drawn, and there is no pair. With n = 0 no panel is drawn at all.
    for (const Case& c : {Case{{true, true, true}, {true, true, true}, 3, 2, 3},
                          Case{{true, false, true}, {true, true, true}, 2, 2, 1},
                          Case{{true, true, true}, {true, false, false}, 1, 1, 0},
                          Case{{false, true, false}, {true, true, true}, 1, 1, 0},
                          Case{{false, false, false}, {true, true, true}, 0, 0, 0},
                          Case{{true, true, true}, {false, false, false}, 0, 0, 0}}) {
        ReportSetup s;
        s.in.custom_csd_params_from_export_ui.show_flx = c.show;
        s.rec->set(keys::fluor_config, c.config);
        const json ctx = s.build();
        EXPECT_EQ(ctx["fluor_nchan"], c.n);
        EXPECT_EQ(s.plots.panels.size(), c.panels);
        EXPECT_EQ(ctx["flx_thresholds"].size(), c.n);
        EXPECT_EQ(ctx["flx_vs_diameter_stats"].size(), c.n);
        EXPECT_EQ(ctx["flx_channel_headers"].size(), c.n);
        EXPECT_EQ(ctx["flx_vs_fly_table_headers"].size(), c.fly_titles);
        EXPECT_EQ(ctx["flx_vs_fly_stats"].size(), c.fly_titles);
        // A picture that was not drawn is null in the context, not an empty string, so the keys
        // stay in place for any number of channels.
        EXPECT_EQ(ctx["flx_vs_diameter_img"].is_null(), c.n == 0);
        EXPECT_EQ(ctx["flx_vs_fly_img"].is_null(), c.n < 2);
        if (!s.plots.panels.empty()) {
            EXPECT_EQ(s.plots.panels[0].plot_type, "flx_vs_diameter");
        }
        if (s.plots.panels.size() == 2) {
            EXPECT_EQ(s.plots.panels[1].plot_type, "flx_vs_fly");
        }
        // Both size distributions are drawn even with no channel shown; their label list then
        // holds just the entry for all particles.
        ASSERT_EQ(s.plots.csd.size(), 2u);
        EXPECT_EQ(s.plots.csd[0].params.labelList.size(), 1 + c.n);
    }
    // Two channels: one panel, y the first channel, x the second.
    ReportSetup s;
    s.in.custom_csd_params_from_export_ui.show_flx = {false, true, true};
    EXPECT_EQ(s.build()["flx_vs_fly_table_headers"], json::array({"FL2 vs. FL3"}));
}

TEST(RunReportContext, PeakFiltersLabelsAndOnePicturePerPair) {
    ReportSetup s;
    using vantorel::Vertex;
    // A linear filter is a range on one parameter: lo and hi are the first coordinates of two
    // vertices whose second coordinates stay unset.
    auto lin = [](const std::string& name, const std::string& par, double lo, double hi) {
        return vantorel::PeakFilter(name, par, "pk_arbdia",
                                   std::vector<Vertex>{{lo, std::nullopt}, {hi, std::nullopt}},
                                   std::string("Linear"));
    };
    const std::vector<Vertex> box{{50, 0.01}, {1000, 0.01}, {1000, 10}, {50, 10}};
    // The order of these additions matters, since the indexes into pf and into the recorded
    // scatters below follow it.
    s.rec->add_peak_filter(lin("Dia", "pk_arbdia", 50, 1000), false);
    s.rec->add_peak_filter(lin("Dia tight", "pk_arbdia", 60, 900), false);
    // This filter and the next differ only in their names, yet one is labelled in ERF and the
    // other in V, so it is the name that picks the unit.
    s.rec->add_peak_filter(
        vantorel::PeakFilter("FL1 Erf gate", "fl1_size", "pk_arbdia", box, "Polygon"), false);
    s.rec->add_peak_filter(vantorel::PeakFilter("FL1 gate", "fl1_size", "pk_arbdia", box, "Polygon"),
                           false);
    s.rec->add_peak_filter(lin("TT", "pk_width", 10, 100), false);
    s.rec->add_peak_filter(lin("SN", "pk_sn", 5, 1000), false);
    const json ctx = s.build();

    const json& pf = ctx["pf_list_for_report"];
    // Every filter is listed, including those that share a parameter pair; only the pictures are
    // reduced to one per pair.
    ASSERT_EQ(pf.size(), 6u);
    // Two similar spellings exist side by side: for the first filter par1_lab is empty, while
    // par_1_lab carries the axis title. Code that reads the list must use the right one.
    EXPECT_EQ(keys_of(pf[0]), (std::vector<std::string>{"name", "type", "par1_lab", "par2_lab",
                                                        "vertices", "par_1_lab", "par_2_lab"}));
    EXPECT_EQ(pf[0]["name"], "Dia");
    EXPECT_EQ(pf[0]["type"], "Linear");
    EXPECT_EQ(pf[0]["par1_lab"], "");
    EXPECT_EQ(pf[0]["vertices"], "[[50, None], [1e+03, None]]");
    EXPECT_EQ(pf[0]["par_1_lab"], "VUZU Diameter (nm)");
    EXPECT_EQ(pf[2]["par_1_lab"], "FL1 Brightness (ERF)");
    EXPECT_EQ(pf[2]["par_2_lab"], "VUZU Diameter (nm)");
    EXPECT_EQ(pf[3]["par_1_lab"], "FL1 Brightness (V)");
    EXPECT_EQ(pf[5]["par_1_lab"], "VUZU S/N ");  // no unit: the blank stays

    // Pairs: (pk_arbdia, pk_arbdia) once, (fl1_size, pk_arbdia) once (the ERF
    // filter comes first), (pk_width, ...), (pk_sn, ...).
    ASSERT_EQ(s.plots.scatters.size(), 4u);
    EXPECT_EQ(ctx["pf_plot_list"].size(), 4u);
    const auto& erf = s.plots.scatters[1];
    EXPECT_TRUE(erf.mesf);
    EXPECT_EQ(erf.x_attr, "pk_arbdia");
    // For a brightness the first parameter goes on y and the diameter on x. The width filter below
    // is the other way round, and S/N follows the brightness layout.
    EXPECT_EQ(erf.y_attr, "fl1_size");
    EXPECT_EQ(erf.y_label, "FL1 Brightness (ERF)");
    EXPECT_FALSE(erf.log_x);
    EXPECT_TRUE(erf.log_y);
    const auto& tt = s.plots.scatters[2];
    EXPECT_FALSE(tt.mesf);
    EXPECT_EQ(tt.x_attr, "pk_width");  // a width: par_1 on x
    EXPECT_EQ(tt.x_label, "VUZU Transit time (us)");
    EXPECT_EQ(tt.y_attr, "pk_arbdia");
    EXPECT_EQ(s.plots.scatters[3].x_attr, "pk_arbdia");
    EXPECT_EQ(s.plots.scatters[3].y_attr, "pk_sn");
}

TEST(RunReportContext, VolumeModeAndBackgroundSubtraction) {
    {
        ReportSetup s;
        // In this mode the four number statistics are replaced by N/A, while the integral and the
        // event count are still given.
        s.in.custom_csd_params_from_export_ui.number_volume_mode = 1;
        const json ctx = s.build();
        for (const char* k : {"mean_csd", "std_csd", "cv_csd", "pdi_csd"})
            EXPECT_EQ(ctx[k], "N/A") << k;
        EXPECT_THAT(ctx["int_csd"].get<std::string>(), Not(HasSubstr("N/A")));
        EXPECT_TRUE(ctx["int_csd_n"].is_number());
    }
    {
        ReportSetup s;
        s.in.background_subtraction = true;
        // Without a filter there would be no scatter picture, and scatters[0] below would read
        // from an empty list.
        s.rec->add_peak_filter(vantorel::PeakFilter("Dia", "pk_arbdia", "pk_arbdia",
                                                   std::vector<vantorel::Vertex>{
                                                       {1.0, std::nullopt}, {2000.0, std::nullopt}},
                                                   std::string("Linear")),
                               false);
        s.build();
        // The flag has to be passed on to all three kinds of picture separately, so each is
        // checked.
        EXPECT_TRUE(s.plots.csd[0].request.background_subtraction);
        EXPECT_TRUE(s.plots.panels[0].background_subtraction);
        EXPECT_TRUE(s.plots.scatters[0].background_subtraction);
    }
}

TEST(RunReportContext, RangeCoversEveryEventAndWithoutEventsTheMoldRange) {
    {
        ReportSetup s;
        auto evs = report_events();
        // 30 and 700 lie outside the mold's 50 to 450, so the range must widen at both ends.
        evs.push_back({30.0, {0, 0, 0}});
        evs.push_back({700.0, {0, 0, 0}});
        s.rec = make_report_record(s.dir.path(), evs, kVolume);
        // in.data still points to the record made by the constructor; without this line the build
        // would use the old events.
        s.in.data = s.rec;
        EXPECT_EQ(s.build()["analysis_xlim"], json::array({30.0, 700.0}));
    }
    {
        ReportSetup s;
        s.rec = make_report_record(s.dir.path(), {}, kVolume);
        s.in.data = s.rec;
        const json ctx = s.build();
        // With no event to widen it, the range is the mold's own.
        EXPECT_EQ(ctx["analysis_xlim"], json::array({50.0, 450.0}));
        EXPECT_EQ(ctx["int_csd_n"], 0);
        for (const char* k :
             {"int_csd", "int_csd_percent_error", "d50_agg", "mean_csd", "std_csd", "cv_csd"})
            EXPECT_EQ(ctx[k], "N/A") << k;
        // Channel statistics stay as zeros for an empty record, unlike the overall numbers above,
        // which turn into N/A.
        EXPECT_EQ(ctx["flx_vs_diameter_stats"][0], json::array({"0.0E+00 /mL (0.0%)", 0}));
        EXPECT_EQ(s.plots.csd.size(), 2u);
    }
    {
        // A volume of 0: the integral is not finite.
        ReportSetup s;
        // Dividing the 100 events by zero gives infinity, and the values resting on it are shown
        // as N/A even though events exist.
        s.rec->set(keys::measured_volume, 0.0);
        const json ctx = s.build();
        EXPECT_EQ(ctx["int_csd"], "N/A");
        EXPECT_EQ(ctx["int_csd_percent_error"], "N/A");
        EXPECT_EQ(ctx["d50_agg"], "N/A");
    }
}

TEST(RunReportContext, ThresholdModeDataFileValues) {
    ReportSetup s;
    // The array has four entries, but the channels take the last three: 0.2, 0.6 and 0.3. The
    // leading 40.0 must not show up as a channel threshold.
    s.rec->set(keys::user_thresholds_v, RealArray{40.0, 0.2, 0.6, 0.3});
    s.in.custom_csd_params_from_export_ui.threshold_mode = 1;
    const json ctx = s.build();
    EXPECT_EQ(ctx["flx_thresholds"], json::array({"0.2", "0.6", "0.3"}));
    EXPECT_EQ(ctx["flx_vs_diameter_stats"][1][1], 0);  // nothing above 0.6 in FL2
    // The panel must be drawn with the thresholds that the table lists, as numbers here rather
    // than text.
    EXPECT_EQ(s.plots.panels[0].thresholds, (std::array<double, 3>{0.2, 0.6, 0.3}));
}

// ---- rendering --------------------------------------------------------------

std::string template_text() {
    // Reads the template from the source tree, so these tests see edits to it directly.
    return testing::read_text_file(fs::path(VANTOREL_SOURCE_DIR) / "resources" / "html" /
                                   de::kRunReportTemplateName);
}

TEST(RunReportTemplate, InsertsEveryValueEscapedAndRefersToNoOutsideFile) {
    const std::string t = template_text();
    // In Mustache syntax, triple braces and {{& insert a value without escaping. Banning both
    // forms means each inserted value is escaped.
    EXPECT_THAT(t, Not(HasSubstr("{{{")));
    EXPECT_THAT(t, Not(HasSubstr("{{&")));
    for (const char* outside : {"http:", "https:", "file:", "<link", "url(", "@import"})
        EXPECT_THAT(t, Not(HasSubstr(outside))) << outside;
    // Finds only src attributes in double quotes. rfind with position 0 is a starts-with test:
    // each source must be an inline PNG whose data comes from a template tag.
    const std::regex src(R"re(src="([^"]*)")re");
    for (auto it = std::sregex_iterator(t.begin(), t.end(), src); it != std::sregex_iterator();
         ++it)
        EXPECT_EQ((*it)[1].str().rfind("data:image/png;base64,{{", 0), 0u) << (*it)[1].str();
}

TEST(RunReportTemplate, RecordTextsAreEscaped) {
    ReportSetup s;
    // Holds the characters <, >, & and the double quote, and an image tag that would load a local
    // file if it came through as markup.
    const std::string evil = R"(<b>x</b> & "q" <img src="file:///etc/hostname">)";
    s.rec->set(keys::sampleDescription, evil);
    s.rec->set(keys::moldID, std::string("<script>m</script>"));
    s.in.user_name = "<i>user</i>";
    s.rec->add_peak_filter(
        vantorel::PeakFilter("<img src=x>", "pk_arbdia", "pk_arbdia",
                            std::vector<vantorel::Vertex>{{1.0, std::nullopt}, {2.0, std::nullopt}},
                            std::string("Linear")),
        false);
    const std::string html = de::render_run_report(s.build(), template_text());
    EXPECT_THAT(html, Not(HasSubstr(evil)));
    // The text must still be readable in the report, so its escaped form is looked for as well as
    // the absence of the raw one.
    EXPECT_THAT(html, HasSubstr("&lt;b&gt;x&lt;/b&gt; &amp; &quot;q&quot; &lt;img "
                                "src=&quot;file:///etc/hostname&quot;&gt;"));
    EXPECT_THAT(html, HasSubstr("&lt;script&gt;m&lt;/script&gt;"));
    EXPECT_THAT(html, HasSubstr("&lt;i&gt;user&lt;/i&gt;"));
    EXPECT_THAT(html, HasSubstr("&lt;img src=x&gt;"));
    EXPECT_THAT(html, Not(HasSubstr("<img src=x>")));
    // Only the report's own pictures: logo, 2 CSDs, 2 panels, 1 filter scatter.
    std::size_t imgs = 0;
    // Counts opening image tags. A sample description or filter name that slipped through as
    // markup would raise the number.
    for (std::size_t p = html.find("<img"); p != std::string::npos; p = html.find("<img", p + 1))
        ++imgs;
    EXPECT_EQ(imgs, 6u);
}

TEST(RunReportTemplate, RendersTheNumbersAndSectionsOfTheContext) {
    ReportSetup s;
    const std::string html = de::render_run_report(s.build(), template_text());
    for (const char* text : {"20240105_003_ss01.h5", "2-007", "jdoe", "1.23E+09", "50 - 450 nm",
                             "10.0%", "FL1 vs. FL2", "6.2E+08 /mL (50.0%)", "8.1E-02 nL"})
        EXPECT_THAT(html, HasSubstr(text));
    EXPECT_THAT(html, HasSubstr("No peak filters applied."));

    s.in.custom_csd_params_from_export_ui.show_flx = {false, false, false};
    const std::string plain = de::render_run_report(s.build(), template_text());
    EXPECT_THAT(plain, Not(HasSubstr("Fluorescence thresholds")));
    // Shows that the heading does appear when channels are shown; otherwise the check before it
    // would also pass with a renamed heading.
    EXPECT_THAT(html, HasSubstr("Fluorescence thresholds"));
    // A section that is opened and not closed is reported as a resource error, not rendered in
    // part.
    EXPECT_THROW(de::render_run_report(s.build(), "{{#open}}"), ReportResourceError);
}

// ---- writing beside the record, with stand-in converters ----------------------

std::string script(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    // The first line lets the system start the file as a program; the mode set next adds the
    // execute permission this also needs.
    testing::write_text_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
}

// The script and the record live in separate directories, so files() lists only what a write left
// beside the record.
struct WriteSetup {
    TempDir bin{"vt_conv"};
    TempDir data{"vt_data"};
    DataPtr rec = make_report_record(data.path(), report_events(), kVolume);
    MoldCalTable table{RefFiles::resource_path("reffiles/MoldCal_2_5.csv")};
    RecordingPlots plots;
    CustomCSDParameters params;

    de::RecordReport write(const std::string& converter_body, double timeout = 10.0) {
        const std::string conv = script(bin.path(), "conv.sh", converter_body);
        const de::RunReportResources res{RefFiles::Paths().at("html_dir"),
                                         PdfConverter(conv, timeout)};
        return de::write_run_report_for_record(rec, table, params, false, false, "jdoe", plots,
                                               res);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(data.path()))
            out.push_back(e.path().filename().string());
        // The order of a directory listing is unspecified, so the names are sorted before tests
        // compare them.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(RunReportWrite, NamesBesideTheRecordAndTheMoldsRange) {
    WriteSetup w;
    const console::Capture cap;
    // The stand-in writes what it reads.
    const auto first = w.write(R"(cat > "$2")");
    EXPECT_TRUE(first.written) << first.error;
    EXPECT_EQ(first.file_name, "20240105_003_ss01.pdf");
    EXPECT_EQ(first.full_path, (w.data.path() / "20240105_003_ss01.pdf").string());
    // The script copies its input unchanged, so the file named .pdf holds the HTML and can be
    // searched as text.
    const std::string html = testing::read_text_file(first.full_path);
    EXPECT_THAT(html, HasSubstr("50 - 450 nm"));  // 012F's plot range
    EXPECT_TRUE(cap.contains("Write PDF to " + first.full_path));
    const auto second = w.write(R"(cat > "$2")");
    // The first name is already taken, so the second report gets the suffix _01 and the first file
    // stays.
    EXPECT_EQ(second.file_name, "20240105_003_ss01_01.pdf");
    EXPECT_EQ(w.files(),
              (std::vector<std::string>{"20240105_003_ss01.pdf", "20240105_003_ss01_01.pdf"}));
}

TEST(RunReportWrite, FailedConvertersLeaveNoFileAndSayWhy) {
    struct Case {
        const char* name;
        std::string body;
        double timeout;
        std::string cause;
    };
    // Four of the five scripts create their output before failing, so a file being there is not
    // enough for success. The ERROR case even exits with 0 and a filled file; its message on
    // standard error alone makes it a failure. The hung script sleeps far longer than its 0.5 s
    // limit.
    const std::vector<Case> cases = {
        {"exit 1", "cat > \"$2\"; echo 'Traceback: boom' >&2; exit 1", 10.0,
         "exit status 1 (Traceback: boom)"},
        {"no file", "cat > /dev/null; exit 0", 10.0, "no PDF was written"},
        {"empty file", "cat > /dev/null; : > \"$2\"", 10.0, "no PDF was written"},
        {"ERROR line", "cat > \"$2\"; echo \"ERROR: Failed to load image at 'file:///x'\" >&2",
         10.0, "ERROR: Failed to load image at 'file:///x'"},
        {"hung", "cat > \"$2\"; sleep 30", 0.5,
         "the converter did not finish within 0.5 s and was stopped"},
    };
    for (const Case& c : cases) {
        WriteSetup w;
        const console::Capture cap;
        const auto r = w.write(c.body, c.timeout);
        EXPECT_FALSE(r.written) << c.name;
        EXPECT_EQ(r.error, c.cause) << c.name;
        EXPECT_TRUE(w.files().empty()) << c.name;
        // full_path is filled in for a failed report too, so the message can name the file that
        // was meant.
        EXPECT_TRUE(cap.contains("AA Error: PDF report failed for " + r.full_path + ": " + c.cause))
            << c.name << "\n"
            << cap.text();
    }
}

TEST(RunReportWrite, MissingResourcesEndTheRun) {
    WriteSetup w;
    const std::string conv = script(w.bin.path(), "conv.sh", "cat > \"$2\"");
    const TempDir empty_html{"vt_html"};
    const de::RunReportResources res{empty_html.path().string(), PdfConverter(conv, 10.0)};
    // A missing template throws instead of returning a failed result, unlike a converter failure,
    // which is reported for its one record.
    EXPECT_THROW(
        de::write_run_report_for_record(w.rec, w.table, w.params, false, false, "u", w.plots, res),
        ReportResourceError);
    // Template present, logo missing.
    fs::copy_file(fs::path(RefFiles::Paths().at("html_dir")) / de::kRunReportTemplateName,
                  empty_html.path() / de::kRunReportTemplateName);
    EXPECT_THROW(
        de::write_run_report_for_record(w.rec, w.table, w.params, false, false, "u", w.plots, res),
        ReportResourceError);
    EXPECT_TRUE(w.files().empty());

    SiteSettings settings;
    // An unknown program is refused when the settings are read, before any record is handled.
    settings.set("pdf_converter", std::string("no-such-converter-program"));
    EXPECT_THROW(de::RunReportResources::from_settings(settings), ReportResourceError);
    settings.set("pdf_converter", conv);
    EXPECT_EQ(de::RunReportResources::from_settings(settings).converter.program(), conv);
}

TEST(RunReportWrite, ARecordWithoutSizeDistributionFailsAloneAndTheMessageListsIt) {
    WriteSetup w;
    // A record of this type has no size distribution. The failure comes back in the result and
    // does not throw, so a caller can go on with other records.
    w.rec->set(keys::datatype, std::string("raw"));
    const console::Capture cap;
    const auto r = w.write(R"(cat > "$2")");
    EXPECT_FALSE(r.written);
    EXPECT_THAT(r.error, HasSubstr("no size distribution"));
    EXPECT_TRUE(w.files().empty());
    EXPECT_TRUE(cap.contains("AA Error: PDF report failed for"));
    // The message has a heading and then one line per failed report, with the file name and the
    // cause.
    EXPECT_EQ(de::reports_failed_message({r}),
              "These reports could not be written:\n- 20240105_003_ss01.pdf: " + r.error);
}

}  // namespace
}  // namespace vantorel
