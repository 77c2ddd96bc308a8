/*
 * Turns a measurement record's event values into size-distribution histograms and the texts shown
 * with them. A build checks the event list name, reads one attribute over that list, applies the
 * temporary filter, trims the bin edges to the smallest value left and hands the result to
 * VantorelHist. The plot-mode and database-row functions go through that single-record build; the
 * several-filters variant repeats its steps over cached reads. A record that gives nothing yields
 * an empty optional, which the plot and row functions turn into an exception when no CSD is left.
 */
#include "vantorel/csd_builder.h"

#include "vantorel/data_keys.h"
#include "vantorel/util/pyformat.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantorel {

namespace vt_hist {

// vnorm wins when scatter is set too. The scattering label ignores abs_units, as its units are
// arbitrary.
std::string get_ylabel_str(bool abs_units, bool vnorm, bool scatter) {
    const std::string suffix = abs_units ? "" : "/nm";
    if (vnorm) return "Particle Volume\n(nm$^{3}$/mL" + suffix + ")";
    if (scatter) return "Calculated Scattering Intensity (A.U.)";
    return "Concentration\n(Particles/mL" + suffix + ")";
}

}  // namespace vt_hist

namespace plot_routines {

namespace {

constexpr std::array<std::string_view, 5> kAcceptedLists{
    keys::pks, keys::negpks, keys::filteredPeaks, keys::filteredNegPeaks, keys::baseline_peaks};

std::optional<std::vector<double>> read_values(const VantorelData& dd, std::string_view attr,
                                               std::string_view list, const CsdOptions& o) {
    return dd.get_attribute_all_peaks(attr, list, o.mesf, o.apply_fl_compensation,
                                      o.apply_elec_compensation);
}

// The values `vals` of `x_attr` kept where the temporary filter's values
// `fvals` pass; without positive sizes when `x_attr` is a size.
std::vector<double> apply_filter(const std::vector<double>& vals, const std::vector<double>* fvals,
                                 const TempFilter* f, const std::string& x_attr) {
    std::vector<double> kept;
    if (f && fvals) {
        kept.reserve(vals.size());
        // Values and filter values are paired by index; events past the shorter length are
        // dropped.
        const std::size_t n = std::min(vals.size(), fvals->size());
        for (std::size_t i = 0; i < n; ++i) {
            const double v = (*fvals)[i];
            // With lower 100 and upper 200, the values 100 and 200 fail and 150 passes. A NaN
            // filter value fails as well.
            if (f->lower < v && v < f->upper) kept.push_back(vals[i]);
        }
    } else {
        kept = vals;
    }
    // A substring match on the attribute name, so the default pk_arbdia keeps its zeros and
    // negatives. Writing !(v > 0) instead of v <= 0 also removes NaN.
    if (x_attr.find("size") != std::string::npos)
        std::erase_if(kept, [](double v) { return !(v > 0); });
    return kept;
}

// The values of `x_attr` over `list`, kept where the temporary filter passes.
std::optional<std::vector<double>> filtered_values(const VantorelData& dd, std::string_view list,
                                                   const CsdOptions& o) {
    auto vals = read_values(dd, o.x_attr, list, o);
    if (!vals) return std::nullopt;
    if (!o.temp_filter_tuple) {
        // Same size rule as apply_filter, done in place to spare a copy. The two must stay alike,
        // or get_csd_general and get_csd_general_filtered would differ when no filter is set.
        if (o.x_attr.find("size") != std::string::npos)
            std::erase_if(*vals, [](double v) { return !(v > 0); });
        return vals;
    }
    const TempFilter& f = *o.temp_filter_tuple;
    auto fvals = read_values(dd, f.attr, list, o);
    if (!fvals) return std::nullopt;
    return apply_filter(*vals, &*fvals, &f, o.x_attr);
}

std::vector<double> edges_of(const CsdOptions& opts) {
    return opts.bin_edges
               ? *opts.bin_edges
               : vt_hist::get_bin_edges(std::nullopt, std::nullopt, opts.x_attr, opts.mesf);
}

std::string count_text(long long n) {
    return std::to_string(n);
}

}  // namespace

bool is_accepted_peak_list(std::string_view pk_key) {
    return std::find(kAcceptedLists.begin(), kAcceptedLists.end(), pk_key) != kAcceptedLists.end();
}

std::string_view background_list_of(std::string_view pk_key) {
    return pk_key == keys::pks ? keys::negpks : keys::filteredNegPeaks;
}

// Makes a bin start at the smallest value while keeping the number of edges: 50, 60, 70, 80 with
// smallest value 63 become 50, 60, 63, 80. The edges must be ascending for the binary search.
std::vector<double> trim_bin_edges(std::vector<double> bin_edges, std::span<const double> values) {
    if (values.empty()) return bin_edges;
    const double v = *std::min_element(values.begin(), values.end());
    // A value already on an edge leaves the edges as they are.
    if (std::find(bin_edges.begin(), bin_edges.end(), v) != bin_edges.end()) return bin_edges;
    // Equality has already returned, so v lies strictly between the replaced edge and the one
    // before it and the order holds. A value below all edges lowers the first one; a value above
    // the last changes nothing.
    auto it = std::upper_bound(bin_edges.begin(), bin_edges.end(), v);
    if (it != bin_edges.end()) *it = v;
    return bin_edges;
}

std::optional<VantorelHist> get_csd_general(const VantorelData& dd, const CsdOptions& opts) {
    if (!is_accepted_peak_list(opts.pk_key)) return std::nullopt;
    std::vector<double> edges = edges_of(opts);
    auto vals = filtered_values(dd, opts.pk_key, opts);
    if (!vals) return std::nullopt;
    std::vector<double> bkd;
    if (opts.bkd_sub) {
        auto b = filtered_values(dd, background_list_of(opts.pk_key), opts);
        // Unreadable background values leave bkd empty and the histogram is still built.
        if (b) bkd = std::move(*b);
    }
    // Trimming reads the values, so it must come before they are moved into the histogram.
    // Background values do not affect the edges.
    edges = trim_bin_edges(std::move(edges), *vals);
    return VantorelHist(std::move(*vals), dd.real(keys::measured_volume), std::move(bkd),
                        std::move(edges));
}

std::vector<std::optional<VantorelHist>> get_csd_general_filtered(
    const VantorelData& dd, const CsdOptions& opts,
    std::span<const std::optional<TempFilter>> filters) {
    std::vector<std::optional<VantorelHist>> out(filters.size());
    if (filters.empty() || !is_accepted_peak_list(opts.pk_key)) return out;
    const std::vector<double> edges = edges_of(opts);
    // Each list's values of x_attr and of every filter attribute, read once.
    struct ListValues {
        std::string_view list;
        std::optional<std::vector<double>> x;
        std::vector<std::pair<std::string, std::optional<std::vector<double>>>> by_attr;
        // Reads an attribute on first use and stores a failed read too, so later filters do not
        // retry it. The returned pointer is valid only until the next emplace_back, which may
        // reallocate; values() is done with it before asking for another.
        const std::vector<double>* attr(const VantorelData& d, const std::string& a,
                                        const CsdOptions& o) {
            for (auto& [name, v] : by_attr)
                if (name == a) return v ? &*v : nullptr;
            by_attr.emplace_back(a, read_values(d, a, list, o));
            return by_attr.back().second ? &*by_attr.back().second : nullptr;
        }
        // filtered_values for one filter.
        std::optional<std::vector<double>> values(const VantorelData& d,
                                                  const std::optional<TempFilter>& f,
                                                  const CsdOptions& o) {
            if (!x) return std::nullopt;
            if (!f) return apply_filter(*x, nullptr, nullptr, o.x_attr);
            const std::vector<double>* fv = attr(d, f->attr, o);
            if (!fv) return std::nullopt;
            return apply_filter(*x, fv, &*f, o.x_attr);
        }
    };
    ListValues pos{opts.pk_key, read_values(dd, opts.x_attr, opts.pk_key, opts), {}};
    if (!pos.x) return out;
    std::optional<ListValues> neg;
    if (opts.bkd_sub) {
        const std::string_view bl = background_list_of(opts.pk_key);
        neg = ListValues{bl, read_values(dd, opts.x_attr, bl, opts), {}};
    }
    const double volume = dd.real(keys::measured_volume);
    for (std::size_t k = 0; k < filters.size(); ++k) {
        auto vals = pos.values(dd, filters[k], opts);
        if (!vals) continue;
        std::vector<double> bkd;
        if (neg) {
            auto b = neg->values(dd, filters[k], opts);
            if (b) bkd = std::move(*b);
        }
        // Each filter trims its own copy of the edges, so one filter's smallest value does not
        // shift the bins of the next.
        std::vector<double> e = trim_bin_edges(edges, *vals);
        out[k].emplace(std::move(*vals), volume, std::move(bkd), std::move(e));
    }
    return out;
}

VantorelHist get_csd_general_for_plot(const VantorelData* data,
                                      const std::vector<DataPtr>& data_list, int plot_mode,
                                      const CsdForPlotOptions& opts) {
    const bool filtered = opts.filtered_or_raw == "filtered";
    CsdOptions o;
    o.bin_edges = opts.bin_edges;
    o.x_attr = opts.x_attr;
    o.mesf = opts.mesf;
    o.temp_filter_tuple = opts.temp_filter_tuple;
    o.apply_fl_compensation = opts.apply_fl_compensation;
    o.apply_elec_compensation = opts.apply_elec_compensation;

    // Run once per event list, rewriting o.pk_key each time. o.bkd_sub stays false because the
    // background becomes a histogram of its own, subtracted at the end.
    auto build = [&](std::string_view list) -> VantorelHist {
        o.pk_key = std::string(list);
        if (plot_mode == 0 || plot_mode == 1) {
            if (!data) throw std::invalid_argument("no active record for the CSD");
            auto h = get_csd_general(*data, o);
            if (!h) throw std::invalid_argument("the active record gives no CSD");
            return std::move(*h);
        }
        std::vector<VantorelHist> parts;
        parts.reserve(data_list.size());
        for (const auto& dd : data_list) {
            if (!dd) continue;
            if (auto h = get_csd_general(*dd, o)) parts.push_back(std::move(*h));
        }
        if (parts.empty()) throw std::invalid_argument("no record of the list gives a CSD");
        // Pointers are gathered once parts has stopped growing, so no reallocation can leave them
        // dangling.
        std::vector<const VantorelHist*> ptrs;
        for (const auto& p : parts)
            ptrs.push_back(&p);
        return vt_hist::addCSD(ptrs);
    };
    VantorelHist pos = build(filtered ? keys::filteredPeaks : keys::pks);
    if (!opts.bkd_sub) return pos;
    // Throws if the background list gives no CSD, unlike get_csd_general, which carries on with an
    // empty background.
    VantorelHist neg = build(filtered ? keys::filteredNegPeaks : keys::negpks);
    return vt_hist::subtractCSD(pos, neg);
}

std::string make_CSD_plot_titlestr(const VantorelData* dd, int plot_mode, bool bkd_subtracted) {
    std::string t;
    if (plot_mode == 0) {
        // A null record or one without the key leaves the title empty before the suffix is added.
        if (dd && dd->contains(keys::statsfname)) t = dd->text(keys::statsfname);
    } else if (plot_mode == 1) {
        t = "Multi-mode CSD";
    } else if (plot_mode == 2) {
        t = "Combined CSD";
    }
    if (bkd_subtracted) t += "; Background Subtracted";
    return t;
}

std::string conc_str(double integral, const vt_hist::ErrPair& err, std::optional<long long> n,
                     bool subtracted) {
    // The two error sides are averaged: 3e7 and 4.2e7 on an integral of 1.2e9 give 3.6e7 / 1.2e9 =
    // 0.03, shown as 3.0%. A zero integral shows 0.0% here but N/A in the table row.
    const double rel = integral != 0 ? (err[0] + err[1]) / 2.0 / integral : 0.0;
    std::string s =
        pyformat::format("0.1E", integral) + " /mL " + "+/- " + pyformat::format("0.1%", rel);
    if (!subtracted) s += " (N = " + (n ? count_text(*n) : std::string("N/A")) + ")";
    return s;
}

std::array<std::string, 5> get_conc_table_row_list(const std::string& row_header,
                                                   std::optional<double> fraction, double integral,
                                                   const vt_hist::ErrPair& err,
                                                   std::optional<long long> n, bool subtracted) {
    std::array<std::string, 5> row;
    row[0] = row_header;
    // NaN and infinite fractions also read N/A; 0.25 reads 25.0%.
    row[1] = fraction && std::isfinite(*fraction) ? pyformat::format("0.1%", *fraction) : "N/A";
    row[2] = pyformat::format("0.1E", integral);
    row[3] = integral != 0 ? pyformat::format("0.1%", (err[0] + err[1]) / 2.0 / integral) : "N/A";
    row[4] = subtracted || !n ? std::string("N/A") : count_text(*n);
    return row;
}

CsdRows csd_rows_of(const VantorelData& datads) {
    CsdOptions o;
    o.bin_edges = vt_hist::get_bin_edges();
    o.pk_key = std::string(keys::filteredPeaks);
    auto h = get_csd_general(datads, o);
    if (!h) throw std::invalid_argument("the record gives no size distribution");
    CsdRows rows;
    rows.diameter = h->xGrid;
    // Widths come from the histogram's edges, not o.bin_edges, because trimming may have moved
    // one.
    rows.bin_width = vt_hist::get_bin_widths(h->binEdges);
    rows.csd_value = h->CSD;
    rows.neg_err.reserve(h->nbins());
    rows.pos_err.reserve(h->nbins());
    for (const auto& e : h->CSDerr) {
        rows.neg_err.push_back(e[0]);
        rows.pos_err.push_back(e[1]);
    }
    return rows;
}

// The lambda captures nothing, so it can outlive this call. Exceptions from csd_rows_of reach
// whoever invokes it.
CsdBuilder make_db_csd_builder() {
    return [](const VantorelData& datads) { return csd_rows_of(datads); };
}

}  // namespace plot_routines

}  // namespace vantorel
