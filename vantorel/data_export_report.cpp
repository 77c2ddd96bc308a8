/*
 * Turns one record into a PDF report in three stages. build_run_report_context computes the
 * figures and requests the pictures, render_run_report converts that JSON context into a mustache
 * view and fills the HTML template, and the converter prints the HTML to the target path. The
 * functions that return a RecordReport pick the mold calibration first and report failures in
 * their result, but let ReportResourceError through. The context keys are the only link between
 * computing and rendering, so renaming one means changing make_view and the template as well.
 */
#include "vantorel/data_export_report.h"

#include "vantorel/util/num_cast.h"

#include "derazid/constants.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_keys.h"
#include "vantorel/site_settings.h"
#include "vantorel/threshold_stats.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util_file_io.h"
#include "vantorel/vt_hist_d10d50d90.h"

#include <fmt/format.h>
#include <kainjow/mustache.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>

namespace vantorel::data_export {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
namespace ts = threshold_stats;

namespace {

constexpr const char* kExciteWavelength = "excite_wavelength";
constexpr const char* kExciteWavelength2 = "excite_wavelength2";
constexpr const char* kNA = "N/A";

// Indexed by channel number minus 1, in step with the labels below.
const char* kBrightnessAttrs[3] = {"fl1_size", "fl2_size", "fl3_size"};
const char* kBrightnessLabels[3] = {"FL1 Brightness", "FL2 Brightness", "FL3 Brightness"};

std::string fmt_num(std::string_view spec, double x) {
    return pyformat::format(spec, x);
}

// Python's str() of a record value (numbers, flags and texts; empty for others).
std::string py_str(const DataValue& v) {
    if (is_none(v)) return "None";
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    // The shortest text that reads back to the same value, with a point even for whole numbers:
    // 2.0 gives "2.0".
    if (const auto* d = std::get_if<double>(&v)) return pyformat::repr(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

json filter_to_json(const vantorel::PeakFilter& f) {
    json j = json::object();
    j["name"] = f.name;
    j["type"] = f.type ? json(*f.type) : json(nullptr);
    j["par_1"] = f.par_1;
    j["par_2"] = f.par_2;
    // Vertices go into the context as finished text; a filter without any gives "[]".
    j["vertices"] = tuples_to_string(f.vertices.value_or(std::vector<vantorel::Vertex>{}));
    j["log_p1"] = f.log_p1;
    j["log_p2"] = f.log_p2;
    return j;
}

// A record value in the context; nothing for values no template can print
// (event lists, traces, component records, plot objects).
std::optional<json> value_to_json(const DataValue& v) {
    // std::visit needs an overload for each alternative of DataValue. A null json keeps the key in
    // the context, while std::nullopt makes the caller leave the key out.
    struct V {
        std::optional<json> operator()(std::monostate) const { return json(nullptr); }
        std::optional<json> operator()(bool b) const { return json(b); }
        std::optional<json> operator()(std::int64_t i) const { return json(i); }
        std::optional<json> operator()(double d) const { return json(d); }
        std::optional<json> operator()(const std::string& s) const { return json(s); }
        std::optional<json> operator()(const RealArray& a) const { return json(a); }
        std::optional<json> operator()(const IntArray& a) const { return json(a); }
        std::optional<json> operator()(const BoolArray& a) const {
            json j = json::array();
            for (bool b : a)
                j.push_back(b);
            return j;
        }
        std::optional<json> operator()(const TextArray& a) const { return json(a); }
        std::optional<json> operator()(const OptRealArray& a) const {
            json j = json::array();
            // Missing elements stay as nulls so that the others keep their positions.
            for (const auto& x : a)
                j.push_back(x ? json(*x) : json(nullptr));
            return j;
        }
        std::optional<json> operator()(const Matrix3& m) const {
            json j = json::array();
            // One inner list per matrix row.
            for (int r = 0; r < 3; ++r)
                j.push_back(json::array({m(r, 0), m(r, 1), m(r, 2)}));
            return j;
        }
        std::optional<json> operator()(const FilterList& fl) const {
            json j = json::array();
            for (const auto& f : fl)
                j.push_back(filter_to_json(f));
            return j;
        }
        std::optional<json> operator()(const TracesPtr&) const { return std::nullopt; }
        std::optional<json> operator()(const PeakListPtr&) const { return std::nullopt; }
        std::optional<json> operator()(const DataPtrList&) const { return std::nullopt; }
    };
    return std::visit(V{}, v);
}

// Gives no value both for an absent key and for one that as_real cannot read as a number.
std::optional<double> real_of(const VantorelData& d, std::string_view key) {
    const DataValue* v = d.find(key);
    return v ? as_real(*v) : std::nullopt;
}

std::string now_local() {
    const std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
    return buf;
}

// Hardware versions below 3 get the prefix 1, others 2, and the instrument number is padded to
// three digits: version 2 with number 7 gives "1-007". If either is unusable the result is "N/A".
std::string serial_number_str(const VantorelData& d) {
    const auto hw = real_of(d, keys::hardware_version);
    const auto num = real_of(d, keys::instrument_number);
    const auto n = num ? num_cast::truncated<long long>(*num) : std::nullopt;
    if (!hw || !n) return kNA;
    return fmt::format("{}-{:03d}", *hw < 3 ? 1 : 2, *n);
}

// "1.2E+08 /mL (12.3%)"
std::string conc_fraction_text(const ts::RegionStat& s) {
    // The % format multiplies by 100, so the fraction has to be passed as 0.123 to print 12.3%.
    return fmt_num(".1E", s.concentration) + " /mL (" + fmt_num(".1%", s.fraction) + ")";
}

// Zero is excluded because the relative error divides by the integral.
bool usable_integral(double v) {
    return std::isfinite(v) && v != 0.0;
}

// Diameters and brightnesses are both fetched through here with the same list and flags, so the
// vectors passed together to region_stats come from the same events. A record that cannot supply
// the attribute gives an empty vector.
std::vector<double> values_of(const VantorelData& d, const char* attr, bool mesf) {
    return d.get_attribute_all_peaks(attr, keys::filteredPeaks, mesf, true, false)
        .value_or(std::vector<double>{});
}

double volume_of(const VantorelData& d) {
    // NaN marks an unknown volume: it carries on through arithmetic as NaN, whereas 0 would look
    // like a measured value.
    return real_of(d, keys::measured_volume).value_or(std::numeric_limits<double>::quiet_NaN());
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An attribute that is not in the parameter table gets a linear axis.
bool log_axis_of(const std::string& attr) {
    const auto p = derazid::constants::get_peak_parameter_tuple_from_par(attr);
    return p && p->log_axis;
}

// "FL1 Brightness" gives "FL1"; a text without a blank is returned whole.
std::string first_word(const std::string& s) {
    const auto p = s.find(' ');
    return p == std::string::npos ? s : s.substr(0, p);
}

std::string read_file(const std::string& path, const char* what) {
    // Binary mode keeps the logo's bytes unchanged on platforms that translate line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ReportResourceError(fmt::format("{} not found: {}", what, path));
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ReportResourceError(fmt::format("{} could not be read: {}", what, path));
    return s;
}

std::string image_text(const std::vector<std::uint8_t>& png) {
    return base64_encode(png);
}

}  // namespace

// ---- texts -----------------------------------------------------------------

std::string tuples_to_string(const std::vector<vantorel::Vertex>& pairs, int significant_digits) {
    // 3 significant digits give the spec ".3g". The pair (1.5, no value) then prints as "[[1.5,
    // None]]", and an empty list as "[]".
    const std::string spec = fmt::format(".{}g", significant_digits);
    auto num = [&](const std::optional<double>& v) {
        return v ? pyformat::format(spec, *v) : std::string("None");
    };
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ", ";
        out += "[" + num(pairs[i].first) + ", " + num(pairs[i].second) + "]";
    }
    return out + "]";
}

std::string base64_encode(std::span<const std::uint8_t> b) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((b.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes. Each full group of 24 bits is cut into four 6-bit indexes.
    for (; i + 2 < b.size(); i += 3) {
        const unsigned v = (unsigned(b[i]) << 16) | (unsigned(b[i + 1]) << 8) | b[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over. The single byte 0x4D has the leading bits 19 and then 16,
    // giving "T" and "Q", and is padded to "TQ=="; two left-over bytes give three characters and
    // one "=".
    if (i < b.size()) {
        unsigned v = unsigned(b[i]) << 16;
        if (i + 1 < b.size()) v |= unsigned(b[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < b.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string peak_parameter_label(const std::string& attr, bool erf_units) {
    const auto p = derazid::constants::get_peak_parameter_tuple_from_par(attr);
    const std::string label = p ? std::string(p->label) : attr;
    // The ERF unit overrides the one in the parameter table. An unknown attribute is shown under
    // its own name with no unit.
    const std::string unit = erf_units ? std::string("(ERF)") : p ? std::string(p->units) : "";
    return label + " " + unit;
}

// ---- the report ------------------------------------------------------------

CustomCSDParameters report_parameters_from(const CustomCSDParameters& e) {
    // Starts from the defaults and takes over only the settings named here. Titles, labels and
    // axis limits set elsewhere do not reach the report, which fills in its own later.
    CustomCSDParameters p;
    p.number_volume_mode = e.number_volume_mode;
    p.concentration_units_mode = e.concentration_units_mode;
    p.bin_spacing_mode = e.bin_spacing_mode;
    p.percent_of_center_spacing = e.percent_of_center_spacing;
    p.equal_bins_spacing = e.equal_bins_spacing;
    p.show_flx = e.show_flx;
    p.threshold_mode = e.threshold_mode;
    return p;
}

json build_run_report_context(const RunReportInputs& in, ReportPlots& plots) {
    // The record and a computable size distribution are the two hard requirements of this
    // function; most other gaps end as null or "N/A" in the context.
    if (!in.data) throw std::invalid_argument("no record for the run report");
    const VantorelData& d = *in.data;
    json ctx = json::object();
    ctx["report_time"] = in.report_time.empty() ? now_local() : in.report_time;
    ctx["user_name"] = in.user_name;

    CustomCSDParameters params = report_parameters_from(in.custom_csd_params_from_export_ui);
    // Every mode other than 0 counts as volume-weighted. The same flag goes to the integral, the D
    // values and the mean, so that these figures describe the same distribution.
    const bool vnorm = params.number_volume_mode != 0;

    // The CSD over the report's bins.
    plot_routines::CsdOptions co;
    co.bin_edges = params.get_custom_bin_edges();
    co.bkd_sub = in.background_subtraction;
    auto made = plot_routines::get_csd_general(d, co);
    if (!made) throw std::invalid_argument("the record gives no size distribution");
    // Shared ownership, because the D-value object below takes the histogram as a shared pointer.
    const auto hist = std::make_shared<const VantorelHist>(std::move(*made));

    // The analysis range covers every event and at least the mold's plot range.
    std::optional<double> lo = in.mold_cal_data.plot_xlim_min;
    std::optional<double> hi = in.mold_cal_data.plot_xlim_max;
    // With mold limits of 50 and 400 and events from 45 to 380, the range becomes 45 to 400.
    // Non-finite values are skipped, since an infinite one would stretch the range without limit.
    for (const double v : hist->vals) {
        if (!std::isfinite(v)) continue;
        lo = lo ? std::min(*lo, v) : v;
        hi = hi ? std::max(*hi, v) : v;
    }
    // Still unset only if the mold gives no limit and no event is finite. The outer bin edges then
    // stand in, or 0 if there are no bins.
    if (!lo) lo = hist->binEdges.empty() ? 0.0 : hist->binEdges.front();
    if (!hi) hi = hist->binEdges.empty() ? *lo : hist->binEdges.back();
    const std::pair<double, double> range{*lo, *hi};

    const auto integral = hist->integrateCSD(range, vnorm);
    const bool integral_ok = usable_integral(integral.value);
    const vantorelHistD10D50D90 dm(hist, range.first, range.second, vnorm);
    const auto mean = hist->get_mean_csd(range, vnorm);

    // Channels shown: asked for and present in the instrument.
    std::array<bool, 3> shown{};
    // Holds channel numbers from 1, whereas `shown`, `th`, `bright` and the label tables are
    // indexed from 0; that is why c - 1 recurs below.
    std::vector<int> channels;
    {
        std::vector<double> hw;
        // If the value is not a list of numbers, hw stays empty and no channel counts as present.
        if (const DataValue* v = d.find(keys::fluor_config)) hw = as_reals(*v).value_or(hw);
        for (int c = 0; c < 3; ++c) {
            // Both lists may be shorter than three; a channel beyond the end of either counts as
            // off.
            const bool display =
                static_cast<std::size_t>(c) < params.show_flx.size() && params.show_flx[c];
            const bool present = static_cast<std::size_t>(c) < hw.size() && hw[c] != 0.0;
            shown[c] = display && present;
            if (shown[c]) channels.push_back(c + 1);
        }
    }

    // Every key of the record, then the report's own.
    for (const auto& [key, value] : d)
        if (auto j = value_to_json(value)) ctx[key] = std::move(*j);
    // Set after the record's keys so that the report's value wins when both use the same name.
    ctx["serial_number_str"] = serial_number_str(d);
    ctx["logo"] = in.logo_base64;
    int n_lasers = 0;
    // A second wavelength without a first one counts as no laser.
    if (d.contains(kExciteWavelength)) n_lasers = d.contains(kExciteWavelength2) ? 2 : 1;
    ctx["n_lasers"] = n_lasers;
    {
        std::optional<std::vector<double>> set_ps;
        if (const DataValue* v = d.find(keys::setPs)) set_ps = as_reals(*v);
        // Only the first set pressure is shown. A null here is printed as "N/A" by make_view.
        ctx["sample_pressure"] = set_ps && !set_ps->empty() ? json(set_ps->front()) : json(nullptr);
    }
    ctx["analysis_xlim"] = json::array({range.first, range.second});
    // Stored as text in either case; the legend of the CSD pictures below reads it back as a
    // string.
    ctx["int_csd"] = integral_ok ? fmt_num(".2E", integral.value) : std::string(kNA);
    ctx["int_csd_n"] = integral.count ? json(*integral.count) : json(nullptr);
    // The mean of the two relative errors in percent: for an integral of 1e9 with errors of 4e7
    // and 6e7, (0.04 + 0.06) / 2 * 100 = 5.
    if (integral_ok)
        ctx["int_csd_percent_error"] =
            (integral.err[0] / integral.value + integral.err[1] / integral.value) / 2.0 * 100.0;
    else
        ctx["int_csd_percent_error"] = kNA;
    // Absent values become nulls, so the keys always exist.
    auto opt = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
    ctx["d_metrics"] = json{{"d10", opt(dm.d10)},
                            {"d50", opt(dm.d50)},
                            {"d90", opt(dm.d90)},
                            {"d_dimer", opt(dm.d_dimer)},
                            {"agg_pct", opt(dm.agg_pct)}};
    // agg_pct is a fraction, not a percentage: with an integral of 2e9 and 0.05, the text is
    // "1.00E+08 /mL (5.0%)".
    if (integral_ok && dm.agg_pct && std::isfinite(*dm.agg_pct))
        ctx["d50_agg"] = fmt_num(".2E", integral.value * *dm.agg_pct) + " /mL (" +
                         fmt_num(".1%", *dm.agg_pct) + ")";
    else
        ctx["d50_agg"] = kNA;
    ctx["mean_csd"] = mean ? fmt_num(".1f", mean->mean) : kNA;
    ctx["std_csd"] = mean ? fmt_num(".1f", mean->std) : kNA;
    ctx["cv_csd"] = mean ? fmt_num(".1%", mean->cv) : kNA;
    ctx["pdi_csd"] = mean ? fmt_num(".3f", mean->pdi) : kNA;
    {
        const auto mv = real_of(d, keys::measured_volume);
        ctx["measured_volume"] = mv ? fmt_num(".1E", *mv * 1000000.0) : std::string(kNA);
    }
    ctx["fluor_nchan"] = channels.size();
    ctx["report_name"] = fs::path(in.fileName).filename().string();
    // Defaults for everything the blocks below fill only under conditions. Without channels or
    // filters the lists stay empty and the pictures null, and rendering still finds each key.
    ctx["pf_plot_list"] = json::array();
    ctx["flx_thresholds"] = json::array();
    ctx["flx_vs_diameter_stats"] = json::array();
    ctx["flx_vs_diameter_img"] = nullptr;
    ctx["flx_channel_headers"] = json::array();
    ctx["flx_vs_fly_table_headers"] = json::array();
    ctx["flx_vs_fly_stats"] = json::array();
    ctx["flx_vs_fly_img"] = nullptr;
    ctx["csd_img"] = nullptr;
    ctx["csd_log_img"] = nullptr;
    ctx["pf_list_for_report"] = json::array();
    ctx["scatter_plot_list"] = json::array();

    // Fluorescence thresholds, their panels and the brightness filters.
    std::array<std::optional<plot_routines::TempFilter>, 3> fl_filters;
    // Filled in the fluorescence block but used by the CSD pictures after it, so the order of the
    // two blocks matters.
    std::vector<std::string> legend_labels;
    if (!channels.empty()) {
        auto th4 = d.get_scaled_baseline_noise_thresholds(params.threshold_mode, in.mesf);
        // If the chosen threshold mode yields nothing, mode 0 is tried; if that fails as well, the
        // thresholds are 0.
        if (!th4) th4 = d.get_scaled_baseline_noise_thresholds(0, in.mesf);
        // Slot 0 of the four values is not a brightness threshold, so FL1 to FL3 are taken from
        // slots 1 to 3.
        const std::array<double, 3> th =
            th4 ? std::array<double, 3>{(*th4)[1], (*th4)[2], (*th4)[3]} : std::array<double, 3>{};
        for (int c : channels)
            fl_filters[c - 1] = plot_routines::TempFilter{kBrightnessAttrs[c - 1], th[c - 1],
                                                          kBrightnessFilterUpper};

        const double volume = volume_of(d);
        const std::vector<double> dia = values_of(d, "pk_arbdia", in.mesf);
        std::array<std::vector<double>, 3> bright;
        for (int c : channels)
            bright[c - 1] = values_of(d, kBrightnessAttrs[c - 1], in.mesf);

        // Used for both fluorescence pictures with only plot_type changed, so they share channels
        // and thresholds. It points to the local `params`, so a ReportPlots implementation must
        // not keep that pointer after the call.
        ReportPanelImage panel{in.data, "flx_vs_diameter",        shown, in.mesf, &params,
                               th,      in.background_subtraction};
        // One entry per shown channel, indexed by its position in `channels` and not by the
        // channel number.
        std::vector<ts::RegionStat> above;
        for (int c : channels) {
            // Diameter is x and brightness y, split at 1.0 and at the channel's threshold. Region
            // 0 is the part above the threshold, as its use in the legend shows.
            const auto stats = ts::region_stats(ts::ToolKind::OverUnder, dia, bright[c - 1], 1.0,
                                                th[c - 1], volume);
            above.push_back(stats[0]);
            // These lists grow together, one entry per channel. make_view joins them by index, so
            // none may skip a channel.
            ctx["flx_thresholds"].push_back(fmt_num(".3g", th[c - 1]));
            ctx["flx_vs_diameter_stats"].push_back(
                json::array({conc_fraction_text(stats[0]), stats[0].count}));
        }
        // An empty image means that no picture could be made; the key then keeps its null.
        if (auto png = plots.panel_image(panel); !png.empty())
            ctx["flx_vs_diameter_img"] = image_text(png);

        if (channels.size() >= 2) {
            // (y channel, x channel) of each panel.
            std::vector<std::pair<int, int>> pairs;
            // With three channels, each one is y once and x once. With two, the lower number
            // becomes y and the higher x.
            if (channels.size() == 3)
                pairs = {{1, 2}, {2, 3}, {3, 1}};
            else
                pairs = {{channels[0], channels[1]}};
            for (const auto& [yc, xc] : pairs) {
                // The title names y first: the pair {1, 2} gives "FL1 vs. FL2".
                ctx["flx_vs_fly_table_headers"].push_back(first_word(kBrightnessLabels[yc - 1]) +
                                                          " vs. " +
                                                          first_word(kBrightnessLabels[xc - 1]));
                // The arguments go in x before y, the reverse of the order within the pair.
                const auto q = ts::region_stats(ts::ToolKind::Quadrant, bright[xc - 1],
                                                bright[yc - 1], th[xc - 1], th[yc - 1], volume);
                // The order of the regions has to be kept, because make_view gives them their
                // names by position.
                json texts = json::array();
                for (const auto& s : q)
                    texts.push_back(conc_fraction_text(s));
                ctx["flx_vs_fly_stats"].push_back(std::move(texts));
            }
            panel.plot_type = "flx_vs_fly";
            if (auto png = plots.panel_image(panel); !png.empty())
                ctx["flx_vs_fly_img"] = image_text(png);
        }

        const char* units = in.mesf ? "ERF" : "V";
        for (std::size_t i = 0; i < channels.size(); ++i) {
            const int c = channels[i];
            // A label reads, for instance, "FL1 > 0.35 V: 1.2E+08 /mL (12.3%), N = 456". above[i]
            // goes with channels[i].
            legend_labels.push_back(fmt::format("FL{} > {} {}: {}, N = {}", c,
                                                fmt_num(".3g", th[c - 1]), units,
                                                conc_fraction_text(above[i]), above[i].count));
            // Channel 1 reads the record keys fl1_name, fl1_center and fl1_bandwidth. Only the
            // name decides which heading is used; a missing center or bandwidth prints as "None".
            const std::string pre = fmt::format("fl{}_", c);
            if (d.contains(pre + "name")) {
                auto field = [&](const std::string& k) {
                    const DataValue* v = d.find(pre + k);
                    return v ? py_str(*v) : std::string("None");
                };
                ctx["flx_channel_headers"].push_back(fmt::format(
                    "FL{} - {} ({}/{})", c, field("name"), field("center"), field("bandwidth")));
            } else {
                ctx["flx_channel_headers"].push_back(fmt::format("FL{}", c));
            }
        }
    }

    // The two CSD pictures.
    {
        // A copy, because the scatter plots below still use `params` without this legend, title
        // and axis range.
        CustomCSDParameters cp = params;
        cp.show_legend = true;
        const std::string n_text =
            integral.count ? std::to_string(*integral.count) : std::string(kNA);
        cp.labelList = {fmt::format("All Particles: {} /mL, N = {}",
                                    ctx["int_csd"].get<std::string>(), n_text)};
        // The label for all particles comes first, then one per shown channel in ascending order.
        cp.labelList.insert(cp.labelList.end(), legend_labels.begin(), legend_labels.end());
        // Draws exactly the range over which the integral and the D values were computed.
        cp.xlim = {range.first, range.second};
        cp.xticks.clear();
        // The request holds a pointer to `cp`, so the changes to logY and the title below take
        // effect without building it anew. They must be made before the csd_image call they are
        // meant for.
        ReportCsdImage req{in.data, fl_filters, shown, in.background_subtraction, in.mesf, &cp};
        cp.logY = false;
        cp.title_string = "Particle Concentration vs. Size - Linear Y";
        if (auto png = plots.csd_image(req); !png.empty()) ctx["csd_img"] = image_text(png);
        cp.logY = true;
        cp.title_string = "Particle Concentration vs. Size - Log Y";
        if (auto png = plots.csd_image(req); !png.empty()) ctx["csd_log_img"] = image_text(png);
    }

    // The peak filters: one entry each, one scatter per parameter pair.
    if (const FilterList* filters = d.filters()) {
        // Keyed by the ordered pair: the same two parameters in reverse order count as a different
        // plot.
        std::set<std::pair<std::string, std::string>> drawn;
        for (const auto& f : *filters) {
            // ERF units apply when the filter's name contains "erf" in any case, and then only to
            // parameters with "size" in their name.
            const bool erf_name = lower(f.name).find("erf") != std::string::npos;
            bool filter_mesf = false;
            auto label_of = [&](const std::string& attr) {
                const bool erf = erf_name && attr.find("size") != std::string::npos;
                // A side effect of making the labels: one ERF parameter switches the whole scatter
                // to ERF. Both labels have to be made before filter_mesf is read.
                if (erf) filter_mesf = true;
                return peak_parameter_label(attr, erf);
            };
            const std::string l1 = label_of(f.par_1);
            const std::string l2 = label_of(f.par_2);
            json entry = json::object();
            entry["name"] = f.name;
            entry["type"] = f.type ? json(*f.type) : json(nullptr);
            entry["par1_lab"] = "";
            entry["par2_lab"] = "";
            entry["vertices"] =
                tuples_to_string(f.vertices.value_or(std::vector<vantorel::Vertex>{}));
            entry["par_1_lab"] = l1;
            entry["par_2_lab"] = l2;
            ctx["pf_list_for_report"].push_back(std::move(entry));

            // The filter is already in the list at this point; only a second picture of the same
            // pair is left out.
            if (!drawn.insert({f.par_1, f.par_2}).second) continue;
            ReportScatterImage s;
            s.data = in.data;
            // A width parameter on either side puts par_1 on x. Otherwise the axes swap: par_1
            // "time" with par_2 "pk_arbdia" puts pk_arbdia on x and time on y.
            const bool width = f.par_1.find("width") != std::string::npos ||
                               f.par_2.find("width") != std::string::npos;
            s.x_attr = width ? f.par_1 : f.par_2;
            s.y_attr = width ? f.par_2 : f.par_1;
            s.x_label = width ? l1 : l2;
            s.y_label = width ? l2 : l1;
            // Looked up after the axes are assigned, so each scale follows its attribute through
            // the swap.
            s.log_x = log_axis_of(s.x_attr);
            s.log_y = log_axis_of(s.y_attr);
            s.background_subtraction = in.background_subtraction;
            s.mesf = filter_mesf;
            s.params = &params;
            if (auto png = plots.scatter_image(s); !png.empty())
                ctx["pf_plot_list"].push_back(image_text(png));
        }
    }
    return ctx;
}

// ---- rendering -------------------------------------------------------------

namespace {

using kainjow::mustache::data;

// Python's str() of a context value, for printing.
std::string display(const json& j) {
    // A text is taken without the quotes that dump() would add. Lists and objects fall through to
    // an empty text.
    if (j.is_string()) return j.get<std::string>();
    if (j.is_boolean()) return j.get<bool>() ? "True" : "False";
    if (j.is_number_integer()) return std::to_string(j.get<long long>());
    if (j.is_number_unsigned()) return std::to_string(j.get<unsigned long long>());
    if (j.is_number_float()) return pyformat::repr(j.get<double>());
    if (j.is_null()) return "None";
    return {};
}

// Converts recursively. Everything but objects, lists and nulls is turned into text here, so that
// the number format is decided by display() and not by the template engine.
data to_data(const json& j) {
    if (j.is_object()) {
        data obj{data::type::object};
        for (const auto& [k, v] : j.items())
            obj.set(k, to_data(v));
        return obj;
    }
    if (j.is_array()) {
        data list{data::type::list};
        for (const auto& v : j)
            list.push_back(to_data(v));
        return list;
    }
    // Null becomes a mustache false, so a template section on a missing picture such as csd_img is
    // left out.
    if (j.is_null()) return data(false);
    // Flags become the texts "True" and "False"; the has_ keys that make_view adds are real
    // mustache booleans.
    return data(display(j));
}

std::string text_or_na(const json& j, std::string_view spec, std::string_view suffix = "") {
    // A text passes unchanged, which lets the "N/A" stored for int_csd_percent_error through. The
    // number 12.34 with ".1f" and "%" gives "12.3%", and anything else or a non-finite number
    // gives "N/A".
    if (!j.is_number()) return j.is_string() ? j.get<std::string>() : std::string(kNA);
    const double v = j.get<double>();
    if (!std::isfinite(v)) return kNA;
    return pyformat::format(spec, v) + std::string(suffix);
}

const json& at_or_null(const json& ctx, const char* key) {
    // Static, so that the returned reference stays valid when the key is missing.
    static const json null_value;
    const auto it = ctx.find(key);
    return it == ctx.end() ? null_value : *it;
}

// What the template prints beyond the context itself: number texts and the
// per-channel lists zipped into rows.
data make_view(const json& ctx) {
    // Starts from the whole context, so the template can print its keys directly; the additions
    // below come on top.
    data view = to_data(ctx);
    const json& xlim = at_or_null(ctx, "analysis_xlim");
    if (xlim.is_array() && xlim.size() == 2)
        view.set("analysis_xlim_text", pyformat::format(".0f", xlim[0].get<double>()) + " - " +
                                           pyformat::format(".0f", xlim[1].get<double>()) + " nm");
    const json& n = at_or_null(ctx, "int_csd_n");
    // A count of 0 prints as "0"; only a missing count becomes "N/A".
    view.set("int_csd_n_text", n.is_number() ? display(n) : std::string(kNA));
    view.set("int_csd_percent_error_text",
             text_or_na(at_or_null(ctx, "int_csd_percent_error"), ".1f", "%"));
    const json& dm = at_or_null(ctx, "d_metrics");
    for (const char* k : {"d10", "d50", "d90", "d_dimer"})
        view.set(std::string(k) + "_text",
                 dm.is_object() ? text_or_na(at_or_null(dm, k), ".1f", " nm") : std::string(kNA));
    view.set("sample_pressure_text", text_or_na(at_or_null(ctx, "sample_pressure"), "g"));

    const json& headers = at_or_null(ctx, "flx_channel_headers");
    const json& thresholds = at_or_null(ctx, "flx_thresholds");
    const json& stats = at_or_null(ctx, "flx_vs_diameter_stats");
    data rows{data::type::list};
    // The headings decide the number of rows. A shorter threshold list leaves that text empty
    // instead of being read past its end.
    for (std::size_t i = 0; headers.is_array() && i < headers.size(); ++i) {
        data row{data::type::object};
        row.set("header", display(headers[i]));
        row.set("threshold", i < thresholds.size() ? display(thresholds[i]) : std::string());
        // Each entry is the pair [concentration text, count] that build_run_report_context stores
        // per channel.
        if (i < stats.size() && stats[i].is_array() && stats[i].size() == 2) {
            row.set("concentration", display(stats[i][0]));
            row.set("count", display(stats[i][1]));
        }
        rows.push_back(row);
    }
    // A flag of its own lets the template print a table's frame once, outside the loop over the
    // rows.
    view.set("has_fluor", !rows.is_empty_list());
    view.set("flx_rows", rows);

    const json& titles = at_or_null(ctx, "flx_vs_fly_table_headers");
    const json& quads = at_or_null(ctx, "flx_vs_fly_stats");
    data panels{data::type::list};
    for (std::size_t i = 0; titles.is_array() && i < titles.size(); ++i) {
        data p{data::type::object};
        p.set("title", display(titles[i]));
        // Names for the regions in the order in which region_stats returns the quadrants; x is the
        // second channel in the panel's title.
        static const char* kQuadrants[4] = {"xpos_ypos", "xneg_ypos", "xneg_yneg", "xpos_yneg"};
        for (std::size_t q = 0; q < 4; ++q)
            p.set(kQuadrants[q],
                  i < quads.size() && q < quads[i].size() ? display(quads[i][q]) : std::string());
        panels.push_back(p);
    }
    view.set("has_flx_vs_fly", !panels.is_empty_list());
    view.set("flx_vs_fly_panels", panels);
    const json& pfs = at_or_null(ctx, "pf_list_for_report");
    view.set("has_filters", pfs.is_array() && !pfs.empty());
    return view;
}

}  // namespace

std::string render_run_report(const json& context, const std::string& template_text) {
    kainjow::mustache::mustache tmpl{template_text};
    // Checked once after parsing and again after rendering, because each step reports its errors
    // through the same state.
    if (!tmpl.is_valid())
        throw ReportResourceError("Run report template is not valid: " + tmpl.error_message());
    const data view = make_view(context);
    std::string html = tmpl.render(view);
    if (!tmpl.is_valid())
        throw ReportResourceError("Run report template could not be rendered: " +
                                  tmpl.error_message());
    return html;
}

// ---- resources and writing ---------------------------------------------------

RunReportResources RunReportResources::from_settings(const SiteSettings& settings) {
    return RunReportResources{RefFiles::Paths().at("html_dir"),
                              PdfConverter::from_settings(settings)};
}

std::string RunReportResources::load_template() const {
    // Read anew for each report, so a changed template applies from the next one on.
    return read_file((fs::path(html_dir) / kRunReportTemplateName).string(), "Run report template");
}

std::string RunReportResources::load_logo_base64() const {
    const std::string bytes =
        read_file((fs::path(html_dir) / kRunReportLogoName).string(), "Run report logo");
    // The bytes are only viewed as unsigned, not copied; `bytes` has to live until the encoding is
    // done.
    return base64_encode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

ReportWriteOutcome run_report_write_to_pdf(const std::string& fileName, const DataPtr& data,
                                           const SiMold& mold_cal_data,
                                           const CustomCSDParameters& export_ui,
                                           bool background_subtraction, bool mesf,
                                           const std::string& user_name, ReportPlots& plots,
                                           const RunReportResources& resources) {
    RunReportInputs in;
    // Taken before the work begins, so the report shows when it was started.
    in.report_time = now_local();
    // The template and the logo are loaded before any computing, so a missing file throws before
    // time is spent on pictures.
    const std::string tmpl = resources.load_template();
    in.logo_base64 = resources.load_logo_base64();
    in.fileName = fileName;
    in.data = data;
    in.mold_cal_data = mold_cal_data;
    in.custom_csd_params_from_export_ui = export_ui;
    in.background_subtraction = background_subtraction;
    in.mesf = mesf;
    in.user_name = user_name;

    const json ctx = build_run_report_context(in, plots);
    const std::string html = render_run_report(ctx, tmpl);
    console::print("Write PDF to " + fileName);
    // A failed conversion is logged and returned in the outcome; exceptions from the stages before
    // it pass to the caller.
    const PdfConversionResult res = resources.converter.convert(html, fileName);
    if (!res.ok)
        console::aa_error(fmt::format("PDF report failed for {}: {}", fileName, res.error));
    return ReportWriteOutcome{res.ok, res.error, res.seconds};
}

namespace {

std::optional<mold_id::IntOrText> int_or_text(const DataValue* v) {
    if (!v) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(v)) return mold_id::IntOrText(*i);
    if (const auto* d = std::get_if<double>(v)) {
        if (const auto whole = num_cast::whole<long long>(*d)) return mold_id::IntOrText(*whole);
        return mold_id::IntOrText(pyformat::repr(*d));
    }
    if (const auto* s = std::get_if<std::string>(v)) return mold_id::IntOrText(*s);
    return std::nullopt;
}

}  // namespace

namespace {

// The report of `data` into r.full_path (r named already, or named by
// `name_it` first).
void write_record_report(RecordReport& r, const std::function<void(RecordReport&)>& name_it,
                         const DataPtr& data, const MoldCalTable& moldCalTable,
                         const CustomCSDParameters& export_parameters, bool background_subtraction,
                         bool mesf, const std::string& user_name, ReportPlots& plots,
                         const RunReportResources& resources) {
    // Serves only to name the record in the log when no path has been chosen yet.
    const DataValue* sf = data->find(keys::statsfname);
    const std::string statsfname =
        sf && std::holds_alternative<std::string>(*sf) ? std::get<std::string>(*sf) : "";
    try {
        // Inside the try block, so that a failure to name the file ends up in r.error like any
        // other.
        if (name_it) name_it(r);

        const DataValue* box = data->find(keys::cartridge_box_date);
        // A box date of 0 counts as not set, and the alternate key is read instead. A text does
        // not equal 0 and is kept. If the alternate is missing too, the check below throws.
        if (box && as_real(*box) == 0.0) box = data->find(keys::cartridge_box_date_alternate);
        const DataValue* hw = data->find(keys::hardware_version);
        const auto hw_v = int_or_text(hw);
        const auto box_v = int_or_text(box);
        if (!hw_v || !box_v)
            throw std::invalid_argument("the record has no hardware version or box date");
        // Stays empty if the record has no mold ID or one that is not a text; the lookup then has
        // the hardware version and the box date to go by.
        std::optional<std::string> mold_id;
        if (const DataValue* m = data->find(keys::moldID))
            if (const auto* s = std::get_if<std::string>(m)) mold_id = *s;
        const SiMold mold = moldCalTable.get_mold_cal(mold_id, *hw_v, *box_v);

        const ReportWriteOutcome out =
            run_report_write_to_pdf(r.full_path, data, mold, export_parameters,
                                    background_subtraction, mesf, user_name, plots, resources);
        r.written = out.written;
        r.error = out.error;
    } catch (const ReportResourceError&) {
        // Handled ahead of the general case below and passed on, because a missing template or
        // logo is not the fault of one record. A caller working through several records has to
        // expect it.
        throw;
    } catch (const std::exception& e) {
        r.written = false;
        r.error = e.what();
        // The error_code form of remove does not throw for a file that cannot be deleted or was
        // never created, so the original error is the one reported. An empty path means that
        // naming failed and there is nothing to remove.
        std::error_code ec;
        if (!r.full_path.empty()) fs::remove(r.full_path, ec);
        console::aa_error(fmt::format("PDF report failed for {}: {}",
                                      r.full_path.empty() ? statsfname : r.full_path, r.error));
    }
}

}  // namespace

RecordReport write_run_report_for_record(const DataPtr& data, const MoldCalTable& moldCalTable,
                                         const CustomCSDParameters& export_parameters,
                                         bool background_subtraction, bool mesf,
                                         const std::string& user_name, ReportPlots& plots,
                                         const RunReportResources& resources) {
    RecordReport r;
    if (!data) {
        // A null record is reported in the result, not thrown.
        r.error = "no record";
        return r;
    }
    // Captures `data` by reference, which holds because it is called before this function returns.
    auto name_it = [&data](RecordReport& rep) {
        // The report goes into the folder that holds the record's own file.
        const std::string folder = fs::path(data->absPath).parent_path().string();
        const DataValue* sf = data->find(keys::statsfname);
        const std::string statsfname =
            sf && std::holds_alternative<std::string>(*sf) ? std::get<std::string>(*sf) : "";
        const auto named = util_file_io::generate_filename("run_report", folder, statsfname);
        if (!named) throw std::invalid_argument("no report name");
        rep.full_path = named->first;
        rep.file_name = named->second;
    };
    write_record_report(r, name_it, data, moldCalTable, export_parameters, background_subtraction,
                        mesf, user_name, plots, resources);
    return r;
}

RecordReport write_run_report_to(const std::string& full_path, const DataPtr& data,
                                 const MoldCalTable& moldCalTable,
                                 const CustomCSDParameters& export_parameters,
                                 bool background_subtraction, bool mesf,
                                 const std::string& user_name, ReportPlots& plots,
                                 const RunReportResources& resources) {
    RecordReport r;
    // The path is fixed before the work starts, so no naming callback is passed on below and an
    // error can name the file.
    r.full_path = full_path;
    r.file_name = fs::path(full_path).filename().string();
    if (!data) {
        r.error = "no record";
        return r;
    }
    write_record_report(r, nullptr, data, moldCalTable, export_parameters, background_subtraction,
                        mesf, user_name, plots, resources);
    return r;
}

// One line per failed report below the heading, in the order given, with the full path standing in
// where there is no file name.
std::string reports_failed_message(const std::vector<RecordReport>& failed) {
    std::string msg = "These reports could not be written:";
    for (const auto& f : failed)
        msg += "\n- " + (f.file_name.empty() ? f.full_path : f.file_name) + ": " + f.error;
    return msg;
}

}  // namespace vantorel::data_export
