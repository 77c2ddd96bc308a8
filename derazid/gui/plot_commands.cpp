/*
 * Turns loaded records and choices made in the UI into what the back end's plots need: axis
 * attributes and labels, point series, channel selections and the raw trace figure. Apart from
 * RawTracePlotter, the functions keep no state between calls; they take records or lists and
 * return plain values, with an empty optional where nothing fits the request. The plotter
 * remembers the last record and options so that it can skip a repeated draw. The parametric
 * helpers take their x numbers from the acquisition number in the record's file name, falling back
 * to its place in the list, and pressure_series reorders the rows that get_parametric_pressures
 * builds.
 */
#include "derazid/gui/plot_commands.h"

#include "vantorel/analysis_defaults.h"
#include "vantorel/data_keys.h"
#include "vantorel/styles.h"
#include "vantorel/util/console.h"
#include "vantorel/util_sig_processing.h"

#include <fmt/format.h>

#include <charconv>
#include <regex>

namespace derazid::plot_commands {

namespace keys = vantorel::keys;
namespace console = vantorel::console;
using vantorel::DataPtr;
using vantorel::DataPtrList;
using vantorel::VantorelData;
namespace sp = vantorel::util_sig_processing;
namespace ad = vantorel::analysis_defaults;

// ---- acquisition numbers -------------------------------------------------------

namespace {

// Both slash kinds count as separators, whatever the platform, so stored paths from either style
// work. A name ending in a separator gives an empty string.
std::string base_name(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Null both when the key is missing and when its value is not a string. The pointer refers into
// the record, so it must not outlive it.
const std::string* text_of(const VantorelData& d, std::string_view key) {
    const auto* v = d.find(key);
    return v ? std::get_if<std::string>(v) : nullptr;
}

}  // namespace

// With two number groups the second one wins: 12345678_001_0042.h5 gives 42, as do
// 12345678_0042.h5 and 12345678_0042_ss01.pkl. The groups hold at most four digits, so stoi cannot
// overflow. The patterns are anchored only at the end, so a prefix before the eight digits is
// accepted.
std::optional<int> acquisition_number_of_name(std::string_view name) {
    static const std::regex stats(R"(\d{8}_(\d{3,4})_ss\d{2}\.(h5|pkl)$)");
    static const std::regex raw(R"(\d{8}_(\d{3,4})(_(\d{3,4}))?\.h5$)");
    const std::string base = base_name(name);
    std::smatch m;
    if (std::regex_search(base, m, stats)) return std::stoi(m[1].str());
    if (std::regex_search(base, m, raw)) return std::stoi(m[3].matched ? m[3].str() : m[1].str());
    return std::nullopt;
}

int acquisition_number(const VantorelData& record, std::size_t index) {
    const std::string* name = text_of(record, record.is_raw() ? keys::filename : keys::statsfname);
    if (name)
        if (auto n = acquisition_number_of_name(*name)) return *n;
    // The fallback counts from one, so a record at index 4 without a usable name becomes 5.
    return static_cast<int>(index) + 1;
}

// ---- raw trace -----------------------------------------------------------------

std::pair<double, double> read_blockpos_cuts(const std::string& grad_cut_text,
                                             const std::string& lp_cut_text) {
    std::pair<double, double> cuts{ad::DEFAULT_BLOCKPOS_GRAD_CUT, ad::DEFAULT_BLOCKPOS_LP_CUT};
    // stod stops at the first character it cannot use, so the rest is checked: "0.5 " is read as
    // 0.5, while "0.5x" is refused. Empty or out of range text makes stod throw, which also ends
    // as nullopt.
    const auto read = [](const std::string& text) -> std::optional<double> {
        try {
            std::size_t used = 0;
            const double v = std::stod(text, &used);
            if (text.find_first_not_of(" \t", used) != std::string::npos) return std::nullopt;
            return v;
        } catch (...) {
            return std::nullopt;
        }
    };
    const auto grad = read(grad_cut_text);
    // The lp text is looked at only once the grad text has parsed.
    const auto lp = grad ? read(lp_cut_text) : std::nullopt;
    if (grad) cuts.first = *grad;
    if (lp) cuts.second = *lp;
    if (!grad || !lp)
        console::aa_warning(
            "Could not get grad cut or lp cut for block pos method from UI, using defaults.");
    return cuts;
}

// Returns true only when a draw was carried out; false covers a missing or non-raw record, an
// unchanged request and a failed read. The unchanged test compares the record pointer, the
// polished flag and the channel choice, so a record edited in place, or new cut texts, block
// position choices or minSigma, need force_update.
bool RawTracePlotter::plot(const DataPtr& data, const TraceOptions& o, bool force_update) {
    if (!data || !data->is_raw()) return false;
    if (!force_update && data == raw_data_plotted && o.polished == plot_polished_bool &&
        o.fl == raw_data_plotting_fl)
        return false;
    raw_data_plotted = data;
    plot_polished_bool = o.polished;
    raw_data_plotting_fl = o.fl;

    const auto& elec = o.polished ? sp::signal_processing_parameters_polished
                                  : sp::signal_processing_parameters_raw;
    const auto& fluor = o.polished ? sp::signal_processing_parameters_polished_fluor
                                   : sp::signal_processing_parameters_raw_fluor;
    vantorel::TracesPtr samples;
    try {
        samples = reader(vantorel::plot_routines::raw_file_of(*data));
    } catch (const std::exception& e) {
        console::aa_error(std::string("Could not read the raw trace: ") + e.what());
        // Forgetting the record lets the same request try again next time; otherwise the unchanged
        // test above would skip it.
        raw_data_plotted.reset();
        return false;
    }
    if (!samples || samples->rows() < 1) {
        console::aa_error("No samples in " + vantorel::plot_routines::raw_file_of(*data));
        raw_data_plotted.reset();
        return false;
    }
    // The span points into samples without copying, so samples must stay alive while it is used,
    // and the values of a row must lie next to each other in memory.
    const auto row = [&](Eigen::Index r) {
        return std::span<const double>(samples->row(r).data(),
                                       static_cast<std::size_t>(samples->cols()));
    };

    std::optional<std::vector<std::int64_t>> original;
    if (o.show_original_blockpos) {
        if (const auto* v = data->find(keys::blockpos)) {
            if (const auto reals = vantorel::as_reals(*v)) {
                original.emplace();
                for (double b : *reals)
                    original->push_back(static_cast<std::int64_t>(b));
            }
        }
    }
    std::optional<std::pair<double, double>> cuts;
    if (o.show_rnd_blockpos) cuts = read_blockpos_cuts(o.grad_cut_text, o.lp_cut_text);

    auto [trace, noise] = sp::apply_signal_processing(row(0), false, data.get(), elec);
    const double samprate = data->real(keys::samprate);
    std::optional<std::vector<std::int64_t>> rnd;
    // Block positions are computed from the processed trace, not from the file's samples, so they
    // depend on the polished choice too.
    if (cuts) rnd = sp::get_blockpos(trace, cuts->first, samprate, cuts->second);

    std::array<std::vector<double>, 3> fl_traces;
    std::array<std::optional<sp::NoiseMeasure>, 3> fl_noise;
    for (int c = 0; c < 3; ++c) {
        // Row 0 is the trace handled above, so channel c sits in row c + 1. A channel not asked
        // for, or without a row in the file, keeps an empty trace and no noise measure.
        if (samples->rows() > c + 1 && o.fl[static_cast<std::size_t>(c)]) {
            auto [t, n] = sp::apply_signal_processing(row(c + 1), true, data.get(), fluor);
            fl_traces[static_cast<std::size_t>(c)] = std::move(t);
            fl_noise[static_cast<std::size_t>(c)] = n;
        }
    }
    std::vector<double> x(trace.size());
    // Sample index to time in millionths of the unit samprate counts by: at a samprate of 500000,
    // sample 3 lies at 6.0.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<double>(i) * 1000000.0 / samprate;

    vantorel::plot_routines::TOITraces t;
    t.x = x;
    t.samplesForPlot = trace;
    t.fluor_samples_for_plot = fl_traces[0];
    t.fl2_samples_for_plot = fl_traces[1];
    t.fl3_samples_for_plot = fl_traces[2];
    t.noisemeasure = noise;
    t.noisemeasure_fluor = fl_noise[0];
    t.noisemeasure_fl2 = fl_noise[1];
    t.noisemeasure_fl3 = fl_noise[2];
    t.plotpolished = o.polished;
    t.blockpos_rnd = std::move(rnd);
    t.blockpos_original = std::move(original);
    t.minSigma = o.minSigma;
    vantorel::gui::FigureWindow* fig = vantorel::plot_routines::plotTOI(*data, t);
    ++draw_count;
    // Connecting only when the figure differs from the remembered one keeps redraws into the same
    // window from stacking up handlers. The connection ends with fig, its context object, but the
    // lambda holds this, so the plotter must still exist whenever closed is emitted.
    if (fig && fig != raw_data_figure.data()) {
        raw_data_figure = fig;
        QObject::connect(fig, &vantorel::gui::FigureWindow::closed, fig,
                         [this](vantorel::gui::FigureWindow*) { close_raw_plot_event(); });
    }
    if (after_draw) after_draw();
    return true;
}

// ---- scatter axes ----------------------------------------------------------------

std::string attr_label(std::string_view attr, bool mesf) {
    // An attribute missing from the parameter table serves as its own label, without units.
    const auto p = constants::get_peak_parameter_tuple_from_par(attr);
    if (!p) return std::string(attr);
    return vantorel::styles::brightness_label(std::string(p->label) + " " + std::string(p->units),
                                              mesf);
}

std::optional<AxisChoice> quick_view_axes(std::string_view filter_type_label, bool log_x,
                                          bool log_y, bool mesf) {
    for (const auto& ft : constants::FILTER_TYPES_ALL) {
        if (ft.label != filter_type_label) continue;
        AxisChoice c;
        c.log_x = log_x;
        c.log_y = log_y;
        std::string_view x = ft.par_2, y = ft.par_1;
        // par_1 normally goes on y and par_2 on x; the swap puts pk_width on x when it comes
        // first.
        if (ft.par_1 == "pk_width") std::swap(x, y);
        c.x_attr = std::string(x);
        c.y_attr = std::string(y);
        c.x_label = attr_label(x, mesf);
        c.y_label = attr_label(y, mesf);
        return c;
    }
    return std::nullopt;
}

// The names are matched against the table's labels, not its attributes; par1 becomes y and par2
// becomes x. If either is unknown there is no choice at all.
std::optional<AxisChoice> xy_scatter_axes(std::string_view par1, std::string_view par2, bool log_x,
                                          bool log_y, bool mesf,
                                          const std::vector<constants::PeakParameter>& table) {
    const auto find = [&](std::string_view name) -> const constants::PeakParameter* {
        for (const auto& p : table)
            if (p.label == name) return &p;
        return nullptr;
    };
    const auto* y = find(par1);
    const auto* x = find(par2);
    if (!x || !y) return std::nullopt;
    AxisChoice c;
    c.log_x = log_x;
    c.log_y = log_y;
    c.y_attr = std::string(y->attribute);
    c.x_attr = std::string(x->attribute);
    c.y_label = vantorel::styles::brightness_label(
        std::string(y->label) + " " + std::string(y->units), mesf);
    c.x_label = vantorel::styles::brightness_label(
        std::string(x->label) + " " + std::string(x->units), mesf);
    return c;
}

// ---- parametric plot ----------------------------------------------------------------

ParametricXY get_parametric_xy(const DataPtrList& list, const std::string& selected,
                               const std::string& key, const ParameterValue& value) {
    ParametricXY out;
    bool index_mode = false;
    // A single combined record switches the whole list to index mode, so file numbers and list
    // positions never mix on one axis.
    for (const auto& d : list)
        if (d && d->is_comb()) index_mode = true;
    out.x_label = index_mode ? "Index in Loaded List" : "File Extension";
    out.y_label = selected;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& d = list[i];
        if (!d) continue;
        // Null entries are skipped but still use up their position: a list of record, null, record
        // gives x values 1 and 3 in index mode.
        const int x = index_mode ? static_cast<int>(i) + 1 : acquisition_number(*d, i);
        double y = 0.0;
        if (const auto* v = d->find(key)) {
            try {
                // The caller's converter is used if one was given, otherwise the value must read
                // as a real. A failure of either is logged and plotted as 0.0; a missing key also
                // gives 0.0, but without a message.
                y = value ? value(*v) : vantorel::as_real(*v).value();
            } catch (...) {
                console::aa_error(fmt::format("Failed to calculate {:s} in file {:04d}", key, x));
                y = 0.0;
            }
        }
        out.x.push_back(x);
        out.y.push_back(y);
    }
    return out;
}

ParametricPressures get_parametric_pressures(const DataPtrList& list) {
    ParametricPressures out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& d = list[i];
        if (!d) continue;
        const int n = acquisition_number(*d, i);
        const auto* pv = d->find(keys::measuredPs_v);
        const auto* ps = d->find(keys::measuredPs);
        const auto volts = pv ? vantorel::as_reals(*pv) : std::nullopt;
        const auto press = ps ? vantorel::as_reals(*ps) : std::nullopt;
        // The skip comes before any push, so numbers, supply_v and rows stay the same length and
        // entry i of each belongs to the same record.
        if (!volts || volts->empty() || !press) {
            console::aa(fmt::format("Skipping file {:04d}, measured pressures not found.", n));
            continue;
        }
        std::vector<double> row = *press;
        // Exactly seven values per row, as pressure_series needs: shorter rows are filled with
        // zeros, longer ones cut.
        row.resize(7, 0.0);
        out.numbers.push_back(n);
        out.supply_v.push_back(volts->back());
        out.rows.push_back(std::move(row));
    }
    return out;
}

// Turns one row per record into one series per channel, in the order below. Channel numbers count
// from one, so the second series takes r[4] and is named "Port 5". Channels 4 and 7 carry their
// own names, "Port 7" and "Supply P". A row with fewer than seven values makes at throw.
std::pair<std::vector<std::vector<double>>, std::vector<std::string>> pressure_series(
    const std::vector<std::vector<double>>& rows) {
    static constexpr std::array<int, 7> order{1, 5, 3, 2, 4, 6, 7};
    std::pair<std::vector<std::vector<double>>, std::vector<std::string>> out;
    for (int chan : order) {
        std::vector<double> s;
        for (const auto& r : rows)
            s.push_back(r.at(static_cast<std::size_t>(chan - 1)));
        out.first.push_back(std::move(s));
        out.second.push_back(chan == 4   ? std::string("Port 7")
                             : chan == 7 ? std::string("Supply P")
                                         : fmt::format("Port {:d}", chan));
    }
    return out;
}

// ---- brightness panels ----------------------------------------------------------

std::array<bool, 3> fluor_config_of(const VantorelData& record) {
    // Channels start as absent, so a missing or non-numeric entry gives three times false, and a
    // short one leaves the remaining channels false.
    std::array<bool, 3> out{};
    if (const auto* v = record.find(keys::fluor_config))
        if (const auto r = vantorel::as_reals(*v))
            for (std::size_t i = 0; i < 3 && i < r->size(); ++i)
                out[i] = (*r)[i] != 0.0;
    return out;
}

std::optional<std::array<bool, 3>> flx_channels_to_show(const VantorelData* data,
                                                        const DataPtrList& list, int plot_mode,
                                                        std::array<bool, 3> asked) {
    // Outside mode 0 the first record of the list decides for the whole list; a null record or
    // empty list counts as having no channels.
    const VantorelData* source = plot_mode == 0 ? data : (list.empty() ? nullptr : list[0].get());
    const std::array<bool, 3> present = source ? fluor_config_of(*source) : std::array<bool, 3>{};
    if (!present[0] && !present[1] && !present[2]) {
        console::print("No fluorescence channels found in the dataset.");
        return std::nullopt;
    }
    if (!asked[0] && !asked[1] && !asked[2]) {
        console::print("No channels selected for plotting.");
        return std::nullopt;
    }
    // The result can still be false throughout: asking for channel 2 when only channel 1 is
    // present passes both checks above. Callers must not take a returned value to mean that there
    // is something to draw.
    return std::array<bool, 3>{asked[0] && present[0], asked[1] && present[1],
                               asked[2] && present[2]};
}

}  // namespace derazid::plot_commands
