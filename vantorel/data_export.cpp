/*
 * Prepares the size-distribution exports and picks their writer. A JSON form is read strictly into
 * ExportParameters, from which parse_export_parameters_dict derives unit flags and bin edges;
 * record_csds then turns one record plus those options into transformed histogram columns and a
 * row count. Separate helpers render record values and peak filters as text or table cells.
 * export_csd drops unsuitable records, stamps linearizing_s into the rest and only then dispatches
 * on the file extension, so the writers see updated records. Apart from that stamp, the functions
 * here leave their input records unchanged.
 */
#include "vantorel/data_export.h"

#include "vantorel/util/num_cast.h"

#include "vantorel/csd_builder.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/vt_peak.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace vantorel::data_export {

namespace fs = std::filesystem;

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// The 5001 edges bound 5000 bins, each one unit wide.
const std::vector<double>& binEdges_LINK() {
    static const std::vector<double> edges = [] {
        std::vector<double> e(5001);
        for (std::size_t i = 0; i < e.size(); ++i)
            e[i] = static_cast<double>(i);
        return e;
    }();
    return edges;
}

// ---- export parameters ------------------------------------------------------

namespace {

using Json = nlohmann::ordered_json;

// Returns null both for a missing key and for a dict that is no object, so from_dict on such a
// value yields plain defaults. A key holding JSON null still gives a valid pointer, which keeps
// "missing" and "empty" apart.
const Json* member(const Json& dict, std::string_view key) {
    if (!dict.is_object()) return nullptr;
    auto it = dict.find(std::string(key));
    return it == dict.end() ? nullptr : &*it;
}

// Being noreturn, it lets the callers dereference their optional right after the check.
[[noreturn]] void bad_value(std::string_view key, const Json& v) {
    throw std::invalid_argument(
        fmt::format("export parameter {} has an unusable value {}", key, v.dump()));
}

// Nothing means an empty field (null or empty text), not an error; the caller decides whether that
// is acceptable. Text that py_float rejects, arrays and objects fall through to bad_value.
std::optional<double> number_of(std::string_view key, const Json& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s.empty()) return std::nullopt;  // an empty entry field
        if (auto d = py_float(s)) return d;
    }
    bad_value(key, v);
}

// Unlike the spacings, an integer setting cannot be empty: null or empty text throws, as does a
// number that has no int form.
int int_of(std::string_view key, const Json& v) {
    const auto d = number_of(key, v);
    if (!d) bad_value(key, v);
    const auto i = num_cast::truncated<int>(*d);
    if (!i) bad_value(key, v);
    return *i;
}

// Any nonzero number counts as true, so 2 reads as true and 0 as false; an empty field throws.
bool bool_of(std::string_view key, const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    const auto d = number_of(key, v);
    if (!d) bad_value(key, v);
    return *d != 0.0;
}

}  // namespace

ExportParameters ExportParameters::from_dict(const nlohmann::ordered_json& dict) {
    ExportParameters p;
    if (const Json* v = member(dict, "background_subtraction"))
        p.background_subtraction = bool_of("background_subtraction", *v);
    if (const Json* v = member(dict, "bin_spacing_mode"))
        p.bin_spacing_mode = int_of("bin_spacing_mode", *v);
    if (const Json* v = member(dict, "percent_of_center_spacing"))
        p.percent_of_center_spacing = number_of("percent_of_center_spacing", *v);
    if (const Json* v = member(dict, "equal_bins_spacing"))
        p.equal_bins_spacing = number_of("equal_bins_spacing", *v);
    if (const Json* v = member(dict, "concentration_units_mode"))
        p.concentration_units_mode = int_of("concentration_units_mode", *v);
    if (const Json* v = member(dict, "number_volume_mode"))
        p.number_volume_mode = int_of("number_volume_mode", *v);
    if (const Json* v = member(dict, "show_flx")) {
        // The length is checked before the loop because exactly three elements are indexed below.
        if (!v->is_array() || v->size() != 3) bad_value("show_flx", *v);
        for (std::size_t i = 0; i < 3; ++i)
            p.show_flx[i] = bool_of("show_flx", (*v)[i]);
    }
    if (const Json* v = member(dict, "threshold_mode"))
        p.threshold_mode = int_of("threshold_mode", *v);
    return p;
}

nlohmann::ordered_json ExportParameters::to_dict() const {
    Json d = Json::object();
    d["background_subtraction"] = background_subtraction;
    d["bin_spacing_mode"] = bin_spacing_mode;
    // An empty spacing is written as null rather than left out; from_dict would turn a missing key
    // back into the default 2.0.
    d["percent_of_center_spacing"] =
        percent_of_center_spacing ? Json(*percent_of_center_spacing) : Json(nullptr);
    d["equal_bins_spacing"] = equal_bins_spacing ? Json(*equal_bins_spacing) : Json(nullptr);
    d["concentration_units_mode"] = concentration_units_mode;
    d["number_volume_mode"] = number_volume_mode;
    d["show_flx"] = Json::array({show_flx[0], show_flx[1], show_flx[2]});
    d["threshold_mode"] = threshold_mode;
    return d;
}

ExportOptions parse_export_parameters_dict(const ExportParameters& params) {
    ExportOptions o;
    o.bkd_sub = params.background_subtraction;
    o.vnorm = params.number_volume_mode == 1;
    o.abs_units = params.concentration_units_mode == 1;
    // Only the spacing of the chosen mode is passed on; the other is withheld even if the form
    // holds a value. Any mode other than 0 means equal bins.
    if (params.bin_spacing_mode == 0)
        o.bin_edges = vt_hist::get_bin_edges(params.percent_of_center_spacing, std::nullopt);
    else
        o.bin_edges = vt_hist::get_bin_edges(std::nullopt, params.equal_bins_spacing);
    return o;
}

std::string get_export_y_label(bool vnorm, bool abs_units) {
    if (vnorm) return abs_units ? "Particle Volume \n(nm^3/mL)" : "Particle Volume \n(nm^3/mL/nm)";
    return abs_units ? "Concentration \n(Particles/mL)" : "Concentration \n(Particles/mL/nm)";
}

// Takes its two flags in the opposite order to get_export_y_label. Both are bool, so the compiler
// will not notice a swap.
std::array<std::string, 4> get_export_headers(bool abs_units, bool vnorm) {
    return {"Diameter", get_export_y_label(vnorm, abs_units), "Neg. Error", "Pos. Error"};
}

// ---- record texts and cells ----------------------------------------------------

namespace {

// The separator goes before every element but the first, so an empty sequence gives "[]" and no
// comma trails.
template <class Seq, class F>
std::string bracketed(const Seq& seq, F&& element) {
    std::string out = "[";
    bool first = true;
    for (const auto& x : seq) {
        if (!first) out += ", ";
        first = false;
        out += element(x);
    }
    out += "]";
    return out;
}

std::string bool_text(bool b) {
    return b ? "True" : "False";
}

std::string opt_text(const std::optional<double>& d) {
    return d ? pyformat::repr(*d) : "None";
}

}  // namespace

// The branches are resolved at compile time for each alternative of DataValue; one without its own
// branch prints as "None". Event, filter and record lists print only their count, and traces only
// their dimensions.
std::string value_text(const DataValue& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "None";
            } else if constexpr (std::is_same_v<T, bool>) {
                return bool_text(x);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(x);
            } else if constexpr (std::is_same_v<T, double>) {
                return pyformat::repr(x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return x;
            } else if constexpr (std::is_same_v<T, RealArray>) {
                return bracketed(x, [](double d) { return pyformat::repr(d); });
            } else if constexpr (std::is_same_v<T, IntArray>) {
                return bracketed(x, [](std::int64_t i) { return std::to_string(i); });
            } else if constexpr (std::is_same_v<T, BoolArray>) {
                return bracketed(x, [](bool b) { return bool_text(b); });
            } else if constexpr (std::is_same_v<T, TextArray>) {
                // Texts inside a list get single quotes, while a lone text above is printed bare.
                return bracketed(x, [](const std::string& s) { return "'" + s + "'"; });
            } else if constexpr (std::is_same_v<T, OptRealArray>) {
                return bracketed(x, [](const std::optional<double>& d) { return opt_text(d); });
            } else if constexpr (std::is_same_v<T, Matrix3>) {
                std::string out = "[";
                for (int r = 0; r < 3; ++r) {
                    if (r > 0) out += ", ";
                    out += "[";
                    for (int c = 0; c < 3; ++c) {
                        if (c > 0) out += ", ";
                        out += pyformat::repr(x(r, c));
                    }
                    out += "]";
                }
                return out + "]";
            } else if constexpr (std::is_same_v<T, PeakListPtr>) {
                // A null list pointer counts as 0 events, whereas null traces below give "None".
                return fmt::format("<{} events>", x ? x->size() : 0);
            } else if constexpr (std::is_same_v<T, FilterList>) {
                return fmt::format("<{} filters>", x.size());
            } else if constexpr (std::is_same_v<T, DataPtrList>) {
                return fmt::format("<{} records>", x.size());
            } else if constexpr (std::is_same_v<T, TracesPtr>) {
                return x ? fmt::format("<{} x {} samples>", x->rows(), x->cols()) : "None";
            } else {
                return "None";
            }
        },
        v);
}

std::optional<TableCell> meta_value(const VantorelData& rec, std::string_view key) {
    const DataValue* v = rec.find(key);
    if (!v) return std::nullopt;
    if (auto d = as_real(*v)) return TableCell(*d);
    if (const auto* s = std::get_if<std::string>(v)) return number_or_text(*s);
    // A one-element array reads as its element (as float() of a NumPy array).
    if (const auto* t = std::get_if<TextArray>(v)) {
        // One text that reads as a number becomes a numeric cell, so ["2.5"] gives 2.5; ["abc"]
        // drops to the last line and gives the text "['abc']".
        if (t->size() == 1)
            if (auto d = py_float((*t)[0])) return TableCell(*d);
    } else if (const auto* o = std::get_if<OptRealArray>(v)) {
        // A single empty element has no number to offer and ends up as the text "[None]".
        if (o->size() == 1 && (*o)[0]) return TableCell(*(*o)[0]);
    } else if (auto r = as_reals(*v); r && r->size() == 1) {
        return TableCell((*r)[0]);
    }
    // Longer lists arrive here too: the reals 2.5 and 5.0 become the one text cell "[2.5, 5.0]".
    return TableCell(value_text(*v));
}

std::string vertices_text(const vantorel::PeakFilter& f) {
    // A vertex list that exists but is empty prints as "[]", distinct from "None".
    if (!f.vertices) return "None";
    return bracketed(*f.vertices, [](const vantorel::Vertex& v) {
        return "(" + opt_text(v.first) + ", " + opt_text(v.second) + ")";
    });
}

// The order must match filter_tags, which labels these five rows.
std::array<std::string, 5> filter_rows(const vantorel::PeakFilter& f) {
    return {f.name, f.type.value_or("None"), f.par_1, f.par_2, vertices_text(f)};
}

void set_linearizing_s(VantorelData& rec) {
    const VantorelData* source = nullptr;
    if (rec.is_stats()) {
        source = &rec;
    } else if (rec.is_comb()) {
        // The first component supplies the value, but it is stored on the combined record itself.
        // With no components, or a null first one, source stays null and 0.0 is stored.
        const auto& comps = rec.components();
        if (!comps.empty() && comps.front()) source = comps.front().get();
    } else {
        return;
    }
    double s = 0.0;
    if (source) {
        const PeakListPtr pks = source->peaks(keys::pks);
        if (pks && !pks->empty()) s = pks->front().pk().linearizing_s;
    }
    // Runs even when no event was found, so a value left from an earlier export is overwritten
    // with 0.0.
    rec.set(linearizing_s_key, s);
}

// ---- size distributions of one record ------------------------------------------

namespace {

// Throws when get_csd_general yields no histogram, naming the record by its statsfname if it has
// one.
VantorelHist csd_of(const VantorelData& rec, const std::vector<double>& edges,
                    std::string_view list, bool bkd_sub = false) {
    plot_routines::CsdOptions o;
    o.bin_edges = edges;
    o.pk_key = std::string(list);
    o.bkd_sub = bkd_sub;
    auto h = plot_routines::get_csd_general(rec, o);
    if (!h)
        throw std::invalid_argument("no size distribution for " + (rec.contains(keys::statsfname)
                                                                       ? rec.text(keys::statsfname)
                                                                       : rec.str()));
    return std::move(*h);
}

}  // namespace

RecordCsds record_csds(const VantorelData& rec, const ExportOptions& options) {
    std::vector<VantorelHist> hists;
    VantorelHist total = csd_of(rec, options.bin_edges, keys::filteredPeaks);
    if (options.bkd_sub) {
        VantorelHist background = csd_of(rec, options.bin_edges, keys::filteredNegPeaks);
        // The difference must be taken before total and background are moved into the list below.
        // Its place at the front fixes the column order.
        VantorelHist subtracted = vt_hist::subtractCSD(total, background);
        hists.push_back(std::move(subtracted));
        hists.push_back(std::move(total));
        hists.push_back(std::move(background));
    } else {
        hists.push_back(std::move(total));
    }
    RecordCsds out;
    for (const auto& h : hists) {
        // The longest histogram sets the row count: last nonzero bins of 120, 150 and 40 give 150
        // rows, so none is cut short.
        out.rows = std::max(out.rows, h.get_last_nonzero_bin());
        out.values.push_back(h.return_transformed_CSD_values(options.vnorm, options.abs_units));
    }
    return out;
}

// ---- the dispatching writer ----------------------------------------------------------

void export_csd(const std::string& fileName, const std::vector<DataPtr>& datadList,
                const ExportParameters& params, const Protection& protection) {
    std::vector<DataPtr> records;
    for (const auto& d : datadList) {
        if (!d || !(d->is_stats() || d->is_comb())) continue;
        // The records are shared with the caller, so this changes them in place. It must precede
        // the writing because linearizing_s is among the exported metadata fields.
        set_linearizing_s(*d);
        records.push_back(d);
    }
    // The comparison is case-sensitive: "a.XLSX" matches no writer, and no file results although
    // the records were already updated.
    const std::string ext = fs::path(fileName).extension().string();
    if (ext == ".xlsx")
        writeToXlsx(fileName, records, params, protection);
    else if (ext == ".csv")
        writeToCSV(fileName, records, params);
    else if (ext == LINK_extension)
        writeToLNK(fileName, records);
}

void write_data_table_to_delimited(const std::string& fname, const delimited::Table& table,
                                   char delimiter) {
    // The tab selects its own format rules; any other character, such as ";", takes the CSV rules
    // with just the delimiter replaced.
    delimited::Format f = delimiter == '\t' ? delimited::kTabTable : delimited::kCsvTable;
    f.delimiter = delimiter;
    delimited::write_table(fname, table, f);
}

}  // namespace vantorel::data_export
