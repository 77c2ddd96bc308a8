// Peak filters, event attributes and fluorescence compensation of a record.
#include <Eigen/LU>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>

#include "vantorel/data.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_math.h"
#include "vantorel/vt_peak.h"

namespace vantorel {

namespace {

// The names get_peak_flx_array accepts. Any other name makes it return no value, whereas an
// accepted name with no list in the record gives an empty result.
constexpr std::array<std::string_view, 5> kListNames{keys::pks, keys::filteredPeaks, keys::negpks,
                                                     keys::filteredNegPeaks, keys::baseline_peaks};

bool is_list_name(std::string_view name) {
    for (auto n : kListNames)
        if (n == name) return true;
    return false;
}

// 0, 1, 2 for "fl1_size", "fl2_size", "fl3_size"; -1 otherwise.
int fl_size_channel(std::string_view attr) {
    // The index counts fluorescence channels from 0, while an event keeps them in ch[1] to ch[3].
    // "fl1_size" gives 0 here and is read from ch[1], so users of the index add one.
    if (attr == "fl1_size") return 0;
    if (attr == "fl2_size") return 1;
    if (attr == "fl3_size") return 2;
    return -1;
}

// A filter is in ERF units when its name says "ERF" and holds no capital V.
bool erf_defined(const PeakFilter& f) {
    // The test is on letters, not words: "ERF gate" counts as ERF, but "ERF Valid" does not
    // because of its V.
    return f.name.find("ERF") != std::string::npos && f.name.find('V') == std::string::npos;
}

// Values after the third are ignored; fewer than three are an error, as a missing item of the
// record.
std::array<double, 3> three(const std::vector<double>& v) {
    if (v.size() < 3) throw MissingKeyError("expected three values");
    return {v[0], v[1], v[2]};
}

// The polygon of a filter, its vertices taken to log space once where the
// filter's flags say so.
struct PreparedPolygon {
    // Taking the logarithm of the corners makes the edges straight lines in log space, so a
    // polygon drawn on log axes selects what it encloses there. The filter must have vertices,
    // since they are dereferenced unchecked; prepare() returns early when there are none.
    std::vector<double> xs, ys;
    bool log_x = false, log_y = false;

    explicit PreparedPolygon(const PeakFilter& f) : log_x(f.log_p1), log_y(f.log_p2) {
        for (const auto& v : *f.vertices) {
            // A missing coordinate becomes NaN. Every comparison with it in inside() fails, so the
            // edges that meet at this vertex are never crossed.
            const double x = v.first.value_or(std::numeric_limits<double>::quiet_NaN());
            const double y = v.second.value_or(std::numeric_limits<double>::quiet_NaN());
            xs.push_back(log_x ? std::log(x) : x);
            ys.push_back(log_y ? std::log(y) : y);
        }
    }

    // Even-odd rule, the same edge rule as PeakFilter::point_inside_polygon.
    bool inside(double x, double y) const {
        if (log_x) {
            // Written as a negation so that NaN is rejected together with zero and negative
            // values, which have no usable logarithm.
            if (!(x > 0)) return false;
            x = std::log(x);
        }
        if (log_y) {
            if (!(y > 0)) return false;
            y = std::log(y);
        }
        const std::size_t n = xs.size();
        if (n == 0) return false;
        bool in = false;
        double p1x = xs[0], p1y = ys[0];
        // The walk starts with vertex 0 against itself, which can never count, and the step i == n
        // returns to vertex 0 to close the polygon.
        for (std::size_t i = 0; i <= n; ++i) {
            const double p2x = xs[i % n], p2y = ys[i % n];
            // The lower end of an edge is excluded and the upper end included, so a vertex shared
            // by two rising edges counts once. It also skips horizontal edges, which keeps the
            // division below from dividing by zero. For corners (0.1, 50), (1, 50), (1, 90) and
            // point (0.5, 60), the upright edge toggles to inside; the slanted edge lies at x =
            // 0.325, left of the point, and does not toggle back.
            if (y > std::min(p1y, p2y) && y <= std::max(p1y, p2y) && x <= std::max(p1x, p2x)) {
                if (p1x == p2x || x <= (y - p1y) * (p2x - p1x) / (p2y - p1y) + p1x) in = !in;
            }
            p1x = p2x;
            p1y = p2y;
        }
        return in;
    }
};

// One filter, ready to test events: attributes resolved, scalings fixed.
struct PreparedFilter {
    // ps1 and ps2 scale the event's values; vs1 and vs2 convert limits in ERF units to the units
    // events are stored in. With a brightness scaling of 4, vs is 0.25: a linear limit of 1000
    // becomes 250, while for a polygon an event of 300 is divided by 0.25 and compared as 1200.
    enum class Kind { none, linear, polygon } kind = Kind::none;
    std::optional<PeakAttr> a1, a2;
    double ps1 = 1.0, ps2 = 1.0, vs1 = 1.0, vs2 = 1.0;
    double lo = 0.0, hi = 0.0;
    std::optional<PreparedPolygon> poly;

    // Must not be called with kind none, which would fall through to an empty polygon; narrow()
    // checks for that first.
    bool keeps(const VantorelPeak& p) const {
        if (kind == Kind::linear) {
            // Both limits are included, and a NaN value fails the test.
            const double v = ps1 * (*a1)(p);
            return lo <= v && v <= hi;
        }
        return poly->inside(ps1 * (*a1)(p) / vs1, ps2 * (*a2)(p) / vs2);
    }
};

// Narrows `idx` (positions in `src`) to the events that pass `f`.
void narrow(const PeakList& src, std::vector<std::uint32_t>& idx, const PreparedFilter& f) {
    // A filter that could not be prepared drops nothing. Both attributes must be known, even for a
    // linear filter that reads only the first.
    if (f.kind == PreparedFilter::Kind::none || idx.empty() || !f.a1 || !f.a2) return;
    // Compacts in place: `out` never passes `i`, so no position is overwritten before it is read,
    // and the events keep their order.
    std::size_t out = 0;
    for (std::size_t i = 0; i < idx.size(); ++i)
        if (f.keeps(src[idx[i]])) idx[out++] = idx[i];
    idx.resize(out);
}

// A list to build a record's filtered list into: the old filtered list when
// nobody else holds it (its storage is reused), else a new one.
PeakListPtr take_for_reuse(VantorelData& rec, std::string_view key, const PeakListPtr& full) {
    PeakListPtr old = rec.peaks(key);
    // The record has to let go of the list first, otherwise use_count() could not be 1. Until the
    // caller sets the key again, the record has no list there.
    rec.set(key, std::monostate{});
    // After filters that dropped nothing, the filtered list is the full list itself. Clearing it
    // would erase the record's events, hence the comparison with `full`.
    if (old && old != full && old.use_count() == 1) {
        old->clear();
        return old;
    }
    return std::make_shared<PeakList>();
}

PeakListPtr gather(const PeakListPtr& src, const std::vector<std::uint32_t>& idx,
                   PeakListPtr out = nullptr) {
    // The positions are a subset without repeats, so equal size means equal content. The result is
    // then the same object as the source, and a change made through one key shows under the other.
    if (idx.size() == src->size()) return src;  // nothing dropped: keep sharing the list
    // A list passed in must be empty, since events are appended to it. When the source is shared
    // instead, that list is simply dropped.
    if (!out) out = std::make_shared<PeakList>();
    out->reserve(idx.size());
    for (auto i : idx)
        out->push_back((*src)[i]);
    return out;
}

std::vector<std::uint32_t> all_indices(const PeakList& l) {
    // Positions are held in 32 bits, which limits a list to 2^32 events.
    std::vector<std::uint32_t> idx(l.size());
    for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = static_cast<std::uint32_t>(i);
    return idx;
}

// Seconds since the epoch of an ISO 8601 local time ("YYYY-MM-DDTHH:MM:SS[.ffffff]").
double epoch_of_iso_local(const std::string& text) {
    std::tm tm{};
    int frac_digits = 0;
    long frac = 0;
    const char* s = text.c_str();
    const char* rest = strptime(s, "%Y-%m-%dT%H:%M:%S", &tm);
    // Accepts a space in place of the "T" as a second form.
    if (!rest) rest = strptime(s, "%Y-%m-%d %H:%M:%S", &tm);
    if (!rest) throw std::invalid_argument("not an ISO 8601 time: " + text);
    if (*rest == '.') {
        // Digits after the sixth are read past but not used. Shorter fractions are padded to
        // microseconds: ".25" gives 25 with two digits, then 250000, which is 0.25 s.
        for (++rest; *rest >= '0' && *rest <= '9'; ++rest, ++frac_digits)
            if (frac_digits < 6) frac = frac * 10 + (*rest - '0');
        for (int d = frac_digits; d < 6; ++d)
            frac *= 10;
    }
    // -1 lets mktime work out whether daylight saving time applied. The text is read in the time
    // zone of the machine that runs this.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return static_cast<double>(t) + static_cast<double>(frac) / 1e6;
}

bool well_conditioned(const Matrix3& m) {
    return util_math::check_matrix_invertible(Eigen::MatrixXd(m));
}

}  // namespace

// ---- peak lists ---------------------------------------------------------------

void VantorelData::init_peak_lists() {
    // A combined record's full lists are copies of its components' events, joined in component
    // order. A component without a list adds nothing, and later changes to a component do not
    // reach the joined list.
    if (is_comb()) {
        for (auto key : {keys::pks, keys::negpks, keys::baseline_peaks}) {
            auto joined = std::make_shared<PeakList>();
            std::size_t n = 0;
            for (const auto& c : components())
                if (auto l = c->peaks(key)) n += l->size();
            joined->reserve(n);
            for (const auto& c : components())
                if (auto l = c->peaks(key)) joined->insert(joined->end(), l->begin(), l->end());
            set(key, std::move(joined));
        }
    }
    // The filtered lists begin as the very same objects as the full ones. They part only when a
    // filter drops an event; baseline_peaks has no filtered counterpart.
    if (auto p = peaks(keys::pks)) set(keys::filteredPeaks, p);
    if (auto p = peaks(keys::negpks)) set(keys::filteredNegPeaks, p);
}

// ---- filters ------------------------------------------------------------------

void VantorelData::add_peak_filter(const PeakFilter& filter, bool apply) {
    if (is_raw()) return;
    if (!filters()) set(keys::peak_filters, FilterList{});
    FilterList& list = *filters();
    // An equal filter is not added twice, but the filters are still applied when `apply` is set.
    if (std::find(list.begin(), list.end(), filter) == list.end()) list.push_back(filter);
    if (apply) apply_peak_filters();
}

void VantorelData::remove_peak_filter(const PeakFilter& filter) {
    FilterList* list = filters();
    if (!list) return;
    auto it = std::find(list->begin(), list->end(), filter);
    if (it == list->end()) return;
    list->erase(it);
    // The dropped events are no longer in the filtered lists, so removing a filter means filtering
    // again from the full lists.
    apply_peak_filters();
}

namespace {

PreparedFilter prepare(const VantorelData& rec, PeakFilter& f, double scaling,
                       const std::array<double, 3>& mesf_scaling) {
    PreparedFilter p;
    // Sorts the vertices inside the caller's filter, which is why filters are passed here by
    // non-const reference. It must come before the first two vertices are used as lower and upper
    // limit.
    f.sort_vertices();
    // An incomplete filter or one of another type stays at kind none and lets all events pass.
    if (!f.type || !f.vertices) return p;
    if (*f.type == "Linear")
        p.kind = PreparedFilter::Kind::linear;
    else if (*f.type == "Polygon")
        p.kind = PreparedFilter::Kind::polygon;
    else
        return p;
    p.a1 = VantorelPeak::resolve(f.par_1);
    p.a2 = VantorelPeak::resolve(f.par_2);
    if (!p.a1 || !p.a2) {
        p.kind = PreparedFilter::Kind::none;
        return p;
    }
    // Diameters are stored unscaled and scaled for the comparison. With a factor of 2, a
    // refinement of 1.5 and `scaling` 1, a stored 30 is tested as 90.
    auto peak_scale = [&](const std::string& par) {
        return par == "pk_arbdia"
                   ? rec.real(keys::diameterScalingFactor) * rec.real(keys::dsRefine) * scaling
                   : 1.0;
    };
    const bool erf = erf_defined(f);
    // Applies only to a fluorescence size in an ERF filter. It is the inverse of the record's
    // brightness scaling times the factor handed in, so limits move to the events' units.
    auto vertex_scale = [&](const std::string& par) {
        const int c = fl_size_channel(par);
        if (!erf || c < 0) return 1.0;
        return 1.0 / (rec.get_mesf_scaling(c) * mesf_scaling[static_cast<std::size_t>(c)]);
    };
    p.ps1 = peak_scale(f.par_1);
    p.ps2 = peak_scale(f.par_2);
    p.vs1 = vertex_scale(f.par_1);
    p.vs2 = vertex_scale(f.par_2);
    if (p.kind == PreparedFilter::Kind::linear) {
        const auto& v = *f.vertices;
        // A linear filter needs the first coordinate of two vertices; without them it drops
        // nothing.
        if (v.size() < 2 || !v[0].first || !v[1].first) {
            p.kind = PreparedFilter::Kind::none;
            return p;
        }
        p.lo = *v[0].first * p.vs1;
        p.hi = *v[1].first * p.vs1;
    } else {
        p.poly.emplace(f);
    }
    return p;
}

}  // namespace

void VantorelData::apply_filter_to_lists(PeakFilter& f, double scaling,
                                         const std::array<double, 3>& mesf_scaling) {
    // Starts from the current filtered lists, not the full ones, so successive calls narrow
    // further. filter_record() is the one that starts afresh.
    const PreparedFilter pf = prepare(*this, f, scaling, mesf_scaling);
    for (auto key : {keys::filteredPeaks, keys::filteredNegPeaks}) {
        PeakListPtr l = peaks(key);
        if (!l || l->empty()) continue;
        auto idx = all_indices(*l);
        narrow(*l, idx, pf);
        set(key, gather(l, idx));
    }
}

void VantorelData::apply_peak_filter(PeakFilter& peak_filter, double scaling,
                                     const std::array<double, 3>& mesf_scaling) {
    apply_filter_to_lists(peak_filter, scaling, mesf_scaling);
}

namespace {

// Resets a record's filtered lists to its full lists and narrows them by
// `list` in one pass per filter; the subsets are built once at the end.
void filter_record(VantorelData& rec, FilterList& list, double scaling,
                   const std::array<double, 3>& mesf_scaling) {
    // Prepared once for both lists, since scalings and attributes depend on the record and the
    // filter, not on the events.
    std::vector<PreparedFilter> prepared;
    prepared.reserve(list.size());
    for (auto& f : list)
        prepared.push_back(prepare(rec, f, scaling, mesf_scaling));
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {keys::pks, keys::filteredPeaks}, {keys::negpks, keys::filteredNegPeaks}};
    for (const auto& [full_key, filt_key] : pairs) {
        PeakListPtr full = rec.peaks(full_key);
        if (!full) {
            // An absent full list still gets an empty filtered list. apply_peak_filters() relies
            // on this when it dereferences the components' lists.
            rec.set(filt_key, std::make_shared<PeakList>());
            continue;
        }
        // The filters pass one set of positions along, so an event must satisfy all of them. Of
        // five events, a first filter may leave 0, 2, 4 and a second 2, 4; events are copied only
        // after the last one.
        auto idx = all_indices(*full);
        for (const auto& pf : prepared)
            narrow(*full, idx, pf);
        PeakListPtr out = take_for_reuse(rec, filt_key, full);
        rec.set(filt_key, gather(full, idx, std::move(out)));
    }
}

}  // namespace

void VantorelData::apply_peak_filters() {
    if (is_raw()) return;
    if (!filters()) set(keys::peak_filters, FilterList{});
    if (is_stats()) {
        // The record's own brightness refinement is already part of
        // get_mesf_scaling; it is not applied a second time here.
        filter_record(*this, *filters(), 1.0, {1.0, 1.0, 1.0});
    } else if (is_comb()) {
        // The combined record's refinements are handed down as extra factors. prepare() multiplies
        // them by each component's own, which it reads from the component.
        const double ds = real(keys::dsRefine);
        const auto mesf = three(reals(keys::mesf_refine));
        PeakListPtr fp = take_for_reuse(*this, keys::filteredPeaks, peaks(keys::pks));
        PeakListPtr fn = take_for_reuse(*this, keys::filteredNegPeaks, peaks(keys::negpks));
        std::size_t np = 0, nn = 0;
        for (const auto& c : components()) {
            // The components are filtered with the combined record's filters, and their own
            // filtered lists are replaced by the result. Their own filters play no part here.
            filter_record(*c, *filters(), ds, mesf);
            np += c->peaks(keys::filteredPeaks)->size();
            nn += c->peaks(keys::filteredNegPeaks)->size();
        }
        fp->reserve(np);
        fn->reserve(nn);
        for (const auto& c : components()) {
            const auto cp = c->peaks(keys::filteredPeaks);
            const auto cn = c->peaks(keys::filteredNegPeaks);
            fp->insert(fp->end(), cp->begin(), cp->end());
            fn->insert(fn->end(), cn->begin(), cn->end());
        }
        set(keys::filteredPeaks, std::move(fp));
        set(keys::filteredNegPeaks, std::move(fn));
    } else {
        return;
    }
    // Comes last so that it runs with the new filtered lists in place.
    update_csMeanTT();
}

// ---- scalings -----------------------------------------------------------------

double VantorelData::get_diameter_scaling() const {
    if (is_stats()) return real(keys::diameterScalingFactor) * real(keys::dsRefine);
    if (is_comb()) {
        const auto& comps = components();
        double sum = 0.0;
        // Each component counts equally, whatever its number of events. Products of 2 and 3
        // average 2.5, and a refinement of 1.1 on the combined record makes that 2.75. Without
        // components the result is NaN.
        for (const auto& c : comps)
            sum += c->real(keys::diameterScalingFactor) * c->real(keys::dsRefine);
        const double mean =
            comps.empty() ? std::numeric_limits<double>::quiet_NaN() : sum / comps.size();
        return mean * real(keys::dsRefine);
    }
    return 1.0;
}

double VantorelData::get_mesf_scaling(int channel_index) const {
    // A negative index turns into a very large one here and so fails the range check below.
    const auto c = static_cast<std::size_t>(channel_index);
    const auto factors = reals(keys::mesf_scaling_factors);
    const auto refine = reals(keys::mesf_refine);
    const auto gains = reals(keys::apd_gains);
    if (c >= factors.size() || c >= refine.size() || c >= gains.size())
        throw std::out_of_range("brightness channel out of range");
    double lp = get_laser_power_factors()[c];
    // Avoids dividing by zero. A factor of 100, refinement 1.5, gain 50 and laser factor 1 give
    // 100 * 1.5 / 50 = 3.
    if (lp == 0.0) lp = 1.0;
    return factors[c] * refine[c] / gains[c] / lp;
}

std::array<double, 3> VantorelData::get_laser_power_factors() const {
    const double p = real(keys::calculated_delivered_power);
    // A power of 0 means no correction, so get_mesf_scaling() divides by 1.
    if (p == 0.0) return {1.0, 1.0, 1.0};
    struct C {
        double c1, c2, c3;
    };
    static constexpr std::array<C, 3> cs{{{0.00026854798, -2.57325738e-06, 0.104523958},
                                          {0.0029684, 0.00016676, 0.10485369},
                                          {0.0029684, 0.00016676, 0.10485369}}};
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto [c1, c2, c3] = cs[i];
        // The curve runs from c2 at zero power towards c1 and flattens out at a rate set by c3.
        // Dividing by its value at 10 and multiplying by 10 makes the factor exactly 10 at a power
        // of 10.
        auto f = [&](double x) { return c1 - (c1 - c2) * std::exp(-c3 * x); };
        out[i] = 10.0 * f(p) / f(10.0);
    }
    return out;
}

// ---- attributes -----------------------------------------------------------------

std::optional<std::vector<std::array<double, 3>>> VantorelData::get_peak_flx_array(
    std::string_view pk_list_type, bool apply_fl_compensation, bool apply_elec_compensation) const {
    if (!is_list_name(pk_list_type)) return std::nullopt;
    std::vector<std::array<double, 3>> rows;
    const PeakListPtr l = peaks(pk_list_type);
    // Returns before the matrices are looked up, so a record without this list gives no rows even
    // when it also lacks a matrix.
    if (!l) return rows;
    rows.reserve(l->size());
    const Matrix3* elec = apply_elec_compensation ? matrix(keys::elec_c_matrix) : nullptr;
    const Matrix3* fl = apply_fl_compensation ? matrix(keys::fl_c_matrix) : nullptr;
    if (apply_elec_compensation && !elec) throw MissingKeyError("record has no elec_c_matrix");
    if (apply_fl_compensation && !fl) throw MissingKeyError("record has no fl_c_matrix");
    for (const auto& p : *l) {
        Eigen::RowVector3d r(p.ch[1].size, p.ch[2].size, p.ch[3].size);
        // The three sizes form a row vector multiplied from the left. Electronic compensation goes
        // first; the two matrix products cannot in general be swapped.
        if (elec) r = r * *elec;
        if (fl) r = r * *fl;
        rows.push_back({r(0), r(1), r(2)});
    }
    return rows;
}

std::optional<std::vector<double>> VantorelData::get_attribute_all_peaks(
    std::string_view pk_attr, std::string_view pk_list_type, bool mesf, bool apply_fl_compensation,
    bool apply_elec_compensation) const {
    if (is_stats()) {
        std::vector<double> out;
        const int fl = fl_size_channel(pk_attr);
        if (fl >= 0) {
            // Gives the same values as the route below without building a row of three for each
            // event.
            if (!apply_fl_compensation && !apply_elec_compensation) {
                // No compensation: the channel's sizes as they are.
                if (!is_list_name(pk_list_type)) return out;
                const PeakListPtr l = peaks(pk_list_type);
                const double k = mesf ? get_mesf_scaling(fl) : 1.0;
                if (!l) return out;
                out.reserve(l->size());
                const auto ch = static_cast<std::size_t>(fl) + 1;
                for (const auto& p : *l)
                    out.push_back(p.ch[ch].size * k);
                return out;
            }
            const auto rows =
                get_peak_flx_array(pk_list_type, apply_fl_compensation, apply_elec_compensation);
            // An unknown list name ends as an empty vector here, not as a missing value.
            if (!rows) return out;
            const double k = mesf ? get_mesf_scaling(fl) : 1.0;
            out.reserve(rows->size());
            for (const auto& r : *rows)
                out.push_back(r[static_cast<std::size_t>(fl)] * k);
            return out;
        }
        const PeakListPtr l = peaks(pk_list_type);
        if (!l) return out;
        out.reserve(l->size());
        if (pk_attr == "time") {
            const double t0 = epoch_of_iso_local(text(keys::timestamp_raw));
            const double rate = real(keys::samprate);
            // An event's time is its sample index over the sampling rate, added to the start:
            // index 5000 at 1000 samples per second is 5 s after timestamp_raw.
            for (const auto& p : *l)
                out.push_back(p.ch[0].index / rate + t0);
            return out;
        }
        // Reached only when the list exists, so an unknown attribute throws for a record with
        // events but gives an empty result for one without the list.
        const auto attr = VantorelPeak::resolve(pk_attr);
        if (!attr)
            throw std::invalid_argument(fmt::format("events have no attribute '{}'", pk_attr));
        const double k =
            pk_attr == "pk_arbdia" ? real(keys::diameterScalingFactor) * real(keys::dsRefine) : 1.0;
        for (const auto& p : *l)
            out.push_back((*attr)(p)*k);
        return out;
    }
    if (is_comb()) {
        // The components' values already carry their own scaling, and `k` adds only the combined
        // record's refinement. A component value of 80 with a dsRefine of 1.1 comes out as 88.
        double k = 1.0;
        const int fl = fl_size_channel(pk_attr);
        if (pk_attr == "pk_arbdia")
            k = real(keys::dsRefine);
        else if (fl >= 0 && mesf)
            k = reals(keys::mesf_refine).at(static_cast<std::size_t>(fl));
        std::vector<double> out;
        for (const auto& c : components()) {
            const auto part = c->get_attribute_all_peaks(
                pk_attr, pk_list_type, mesf, apply_fl_compensation, apply_elec_compensation);
            if (!part) continue;
            for (double v : *part)
                out.push_back(v * k);
        }
        return out;
    }
    return std::nullopt;
}

VantorelData::ScatterData VantorelData::get_scatter_data_items(std::string_view x_attr,
                                                               std::string_view y_attr, bool mesf,
                                                               bool apply_fl_compensation,
                                                               bool apply_elec_compensation) const {
    // Turns "no value" into an empty list, so a raw record gives eight empty lists rather than an
    // error.
    auto get = [&](std::string_view attr, std::string_view list) {
        return get_attribute_all_peaks(attr, list, mesf, apply_fl_compensation,
                                       apply_elec_compensation)
            .value_or(std::vector<double>{});
    };
    ScatterData d;
    // The eight lists are read at once on several threads (reading changes
    // nothing in the record); a scatter of a million events reads each
    // attribute twice.
    const std::array<std::pair<std::vector<double>*, std::string_view>, 8> lists = {{
        {&d.x_raw, keys::pks},
        {&d.y_raw, keys::pks},
        {&d.x_filt, keys::filteredPeaks},
        {&d.y_filt, keys::filteredPeaks},
        {&d.x_neg, keys::negpks},
        {&d.y_neg, keys::negpks},
        {&d.x_neg_filt, keys::filteredNegPeaks},
        {&d.y_neg_filt, keys::filteredNegPeaks},
    }};
    // Even rows of the table are x and odd rows y, so its order matters. Each task writes only its
    // own vector and needs no lock; an exception in one is rethrown to the caller.
    tbb::parallel_for(std::size_t{0}, lists.size(), [&](std::size_t i) {
        *lists[i].first = get(i % 2 == 0 ? x_attr : y_attr, lists[i].second);
    });
    if (const auto* v = find(keys::statsfname))
        if (const auto* s = std::get_if<std::string>(v)) d.name = *s;
    return d;
}

// ---- spill and compensation matrices --------------------------------------------

void VantorelData::set_new_fl_s_matrix(const Matrix3& m) {
    // A matrix without a usable inverse is replaced by the identity, which means no compensation,
    // and the error is reported on the console.
    Matrix3 use = m;
    if (!well_conditioned(m)) {
        use = Matrix3::Identity();
        console::aa_error("new_fl_s_matrix not invertible!");
    }
    set(keys::fl_s_matrix, use);
    // Must follow the set above, because the compensation matrix is derived from the stored spill
    // matrix. The components then receive the matrix already checked and derive their own.
    update_fl_c_matrix();
    if (is_comb())
        for (const auto& c : components())
            c->set_new_fl_s_matrix(use);
}

void VantorelData::set_new_elec_s_matrix(const Matrix3& m) {
    // Falls back to the identity as for fluorescence, but without a console message.
    const Matrix3 use = well_conditioned(m) ? m : Matrix3::Identity();
    set(keys::elec_s_matrix, use);
    update_elec_c_matrix();
    if (is_comb())
        for (const auto& c : components())
            c->set_new_elec_s_matrix(use);
}

void VantorelData::update_fl_c_matrix() {
    // Inverts the stored matrix without checking it; the check is made in set_new_fl_s_matrix().
    // With no spill matrix the compensation matrix is left as it was.
    if (const Matrix3* s = matrix(keys::fl_s_matrix)) set(keys::fl_c_matrix, Matrix3(s->inverse()));
    if (is_comb())
        for (const auto& c : components())
            c->update_fl_c_matrix();
}

void VantorelData::update_elec_c_matrix() {
    if (const Matrix3* s = matrix(keys::elec_s_matrix))
        set(keys::elec_c_matrix, Matrix3(s->inverse()));
    // Components invert their own stored matrices, which may differ from the combined record's.
    if (is_comb())
        for (const auto& c : components())
            c->update_elec_c_matrix();
}

}  // namespace vantorel
