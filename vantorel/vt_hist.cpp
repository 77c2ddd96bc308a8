/*
 * Turns measured values into a histogram of density, that is counts divided by volume and bin
 * width, with a lower and an upper error per bin, and adds, subtracts, integrates and interpolates
 * such histograms. The usual path runs from bin edges through count_in_bins to set_counts, which
 * fills CSD and CSDerr. A histogram marked subtracted_CSD is worked on through its CSD array,
 * while others are added and integrated from their single values. Large inputs are split over TBB
 * threads; counts are whole numbers, so the split does not change the result.
 */
#include "vantorel/vt_hist.h"

#include "vantorel/util/console.h"
#include "vantorel/util/pynum.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <stdexcept>

namespace vantorel {

namespace vt_hist {

namespace {

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// Infinity equals its own floor, so the finite check is needed to keep it out.
bool is_whole(double v) {
    return std::isfinite(v) && std::floor(v) == v;
}

}  // namespace

// Each edge is the one before times (1 + p/2) / (1 - p/2), which makes every bin after the first p
// times as wide as its centre value. With 10 percent and a first edge of 1 the factor is 1.05 /
// 0.95, and the edges are 0, 1, 1.105, 1.222 and so on. The last edge is the first to reach
// max_bin and may lie above it.
std::vector<double> get_binEdges_pct(double bin_pct, double max_bin, double first_non_zero_bin) {
    const double p = bin_pct / 100;
    std::vector<double> edges = {0.0, first_non_zero_bin};
    // At p = 2 the divisor below is zero, and at p <= 0 the edges would not grow and the loop
    // would not end. Written as a negation, the test also refuses NaN.
    if (!(p > 0 && p < 2)) throw std::invalid_argument("get_binEdges_pct: percentage out of range");
    if (!(first_non_zero_bin > 0)) throw std::invalid_argument("get_binEdges_pct: first edge <= 0");
    while (edges.back() < max_bin)
        edges.push_back(edges.back() * (1 + p / 2) / (1 - p / 2));
    return edges;
}

std::vector<double> get_binEdges_equal(double bin_width, double max_bin) {
    if (!(bin_width > 0)) throw std::invalid_argument("get_binEdges_equal: width <= 0");
    const double q = (is_whole(bin_width) && is_whole(max_bin)) ? std::floor(max_bin / bin_width)
                                                                : std::trunc(max_bin / bin_width);
    // A negative quotient must become 0 before the cast, as it has no unsigned value.
    const auto n = static_cast<std::size_t>(std::max(q, 0.0));
    return pynum::linspace(0.0, max_bin, n + 1);
}

// A percentage wins over a width, and with neither the default percentage applies. `x_attr` picks
// the range; "size" is tested before "int", so a name with both counts as a size. `mesf` matters
// for sizes only.
std::vector<double> get_bin_edges(std::optional<double> bin_pct, std::optional<double> bin_width,
                                  std::string_view x_attr, bool mesf) {
    double limit = SMALLEST_MAX_DEFAULT_BIN, first = FIRST_DEFAULT_BIN;
    if (contains(x_attr, "size")) {
        limit = mesf ? SMALLEST_MAX_DEFAULT_BIN_FL_SIZE_MESF : SMALLEST_MAX_DEFAULT_BIN_FL_SIZE;
        first = mesf ? FIRST_DEFAULT_BIN_FL_SIZE_MESF : FIRST_DEFAULT_BIN_FL_SIZE;
    } else if (contains(x_attr, "int")) {
        limit = SMALLEST_MAX_DEFAULT_BIN_FL_INT;
        first = FIRST_DEFAULT_BIN_FL_INT;
    }
    if (bin_pct) return get_binEdges_pct(*bin_pct, limit, first);
    if (bin_width) return get_binEdges_equal(*bin_width, limit);
    return get_binEdges_pct(DEFAULT_BIN_PCT, limit, first);
}

std::vector<double> get_bin_widths(std::span<const double> edges) {
    // With no edge or one edge there is no bin; the check also keeps size() - 1 from wrapping
    // round.
    std::vector<double> w(edges.size() > 1 ? edges.size() - 1 : 0);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = edges[i + 1] - edges[i];
    return w;
}

std::vector<double> get_bin_centers(std::span<const double> edges) {
    std::vector<double> c(edges.size() > 1 ? edges.size() - 1 : 0);
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = edges[i] + (edges[i + 1] - edges[i]) / 2;
    return c;
}

// Gives the lower and upper error of a count. Counts 0 to 3 have fixed values, unequal for 0 and
// 1: an empty bin has no lower error but an upper one of 1.148. From 4 on both are the square
// root, so 4 gives 2.
ErrPair nerr_of(double n) {
    if (n == 0) return {0.0, 1.148};
    if (n == 1) return {1.0, 1.36};
    if (n == 2) return {1.57, 1.57};
    if (n == 3) return {1.84, 1.84};
    const double s = std::sqrt(n);
    return {s, s};
}

ErrArray get_Nerr_from_N(std::span<const double> counts) {
    ErrArray e(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i)
        e[i] = nerr_of(counts[i]);
    return e;
}

// Scales the errors just as the counts are scaled, so both stay in the same unit. A count of 9
// with volume 2 and width 0.5 has error 3 / 2 / 0.5 = 3 beside a density of 9. `widths` needs an
// entry for every bin.
ErrArray get_CSDerr_from_Nerr(const ErrArray& nerr, double volume, std::span<const double> widths) {
    ErrArray e(nerr.size());
    for (std::size_t i = 0; i < nerr.size(); ++i)
        for (int c = 0; c < 2; ++c)
            e[i][c] = nerr[i][c] / volume / widths[i];
    return e;
}

std::vector<double> count_in_bins(std::span<const double> values, std::span<const double> edges) {
    if (edges.size() < 2) return {};
    // Many values (a pooled CSD) are counted block by block on the pool's
    // threads and the counts added: whole numbers, so the same counts.
    constexpr std::size_t kBlock = std::size_t{1} << 15;
    // Below 65536 values one pass on the calling thread is used.
    if (values.size() < 2 * kBlock) return pynum::histogram_counts(values, edges);
    const pynum::EdgeBinner binner(edges);
    // Rounded up, so the last block takes the rest: 70000 values make 3 blocks, the last with 4464
    // values.
    const std::size_t blocks = (values.size() + kBlock - 1) / kBlock;
    // Every block has its own stretch of nbins cells, so the threads share no cell and need no
    // lock. The stretches are added up once all blocks are done.
    std::vector<double> per_block(blocks * binner.nbins(), 0.0);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        const std::size_t from = b * kBlock, len = std::min(kBlock, values.size() - from);
        binner.add_counts(values.subspan(from, len),
                          std::span<double>(per_block).subspan(b * binner.nbins(), binner.nbins()));
    });
    std::vector<double> counts(binner.nbins(), 0.0);
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t i = 0; i < counts.size(); ++i)
            counts[i] += per_block[b * counts.size() + i];
    return counts;
}

// Returns the integral of the density over the range with its lower and upper error. The ends may
// come in either order and are cut to the edges. Bins cut by an end add their share to the value,
// but enter the errors with their full width. With edges 0, 1, 2, 3 and densities 10, 20, 30, the
// range 0.5 to 2.5 gives 20 + 5 + 15 = 40.
std::array<double, 3> integrateCSD_from_components(std::pair<double, double> xRange,
                                                   std::span<const double> edges,
                                                   std::span<const double> csd,
                                                   std::span<const double> lower,
                                                   std::span<const double> upper) {
    double x1 = xRange.first, x2 = xRange.second;
    if (edges.size() < 2) return {0, 0, 0};
    if (x1 > x2) std::swap(x1, x2);
    x1 = std::max(x1, edges.front());
    x2 = std::min(x2, edges.back());
    // Catches a range that is empty or outside the edges, and NaN as well, since a comparison with
    // NaN is false.
    if (!(x1 < x2)) return {0, 0, 0};
    // f is the first edge at or above x1, l the last edge at or below x2; the bins from f to l - 1
    // lie wholly inside the range.
    const auto f =
        static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), x1) - edges.begin());
    const auto l =
        static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), x2) - edges.begin()) -
        1;
    // Errors of different bins are added as squares, and the root is taken at the end.
    double total = 0, lo2 = 0, hi2 = 0;
    auto add_err = [&](std::size_t k, double width) {
        const double a = lower[k] * width, b = upper[k] * width;
        lo2 += a * a;
        hi2 += b * b;
    };
    if (l > f) {
        for (std::size_t k = f; k < l; ++k) {
            const double w = edges[k + 1] - edges[k];
            total += csd[k] * w;
            add_err(k, w);
        }
        // The part below the first whole bin belongs to bin f - 1; the part above the last whole
        // bin, handled next, belongs to bin l.
        if (x1 < edges[f] && f > 0) {
            const double w_lo = edges[f] - x1;
            total += csd[f - 1] * w_lo;
            add_err(f - 1, edges[f] - edges[f - 1]);
        }
        if (x2 > edges[l] && l + 1 < edges.size()) {
            const double w_hi = x2 - edges[l];
            total += csd[l] * w_hi;
            add_err(l, edges[l + 1] - edges[l]);
        }
        return {total, std::sqrt(lo2), std::sqrt(hi2)};
    }
    std::size_t k =
        static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), x1) - edges.begin()) -
        1;
    k = std::min(k, csd.size() - 1);
    const double w = edges[k + 1] - edges[k];
    return {csd[k] * (x2 - x1), lower[k] * w, upper[k] * w};
}

// Makes up a list of values that gives the same counts when binned again: each bin's centre,
// repeated count times. Edges 0, 2, 4 with counts 2 and 1 give 1, 1, 3. A count list of the wrong
// length gives no result and a console line.
std::optional<std::vector<double>> make_vals_from_N(std::span<const double> edges,
                                                    std::span<const double> counts) {
    const std::vector<double> centres = get_bin_centers(edges);
    if (counts.size() != centres.size()) {
        console::print("length of N must equal the number of bins");
        return std::nullopt;
    }
    std::vector<double> out;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // Fractions are cut off, so 2.7 gives two values; zero and negative counts give none.
        const auto n = static_cast<long long>(counts[i]);
        for (long long k = 0; k < n; ++k)
            out.push_back(centres[i]);
    }
    return out;
}

// Combines errors bin by bin, lower and upper apart. Independent errors, as for a difference, are
// added as squares without regard to volume. Otherwise the result belongs to a volume-weighted
// mean: each error is multiplied by its volume, the squares are added, and the root is divided by
// the total volume. Every list needs as many bins as the first.
ErrArray combine_CSD_errors(const std::vector<std::vector<double>>& csd_list,
                            const std::vector<ErrArray>& error_list,
                            std::span<const double> volume_list, bool independent) {
    const std::size_t m = csd_list.size();
    if (m == 0) return {};
    if (error_list.size() != m || volume_list.size() != m)
        throw std::invalid_argument("combine_CSD_errors: lists of different lengths");
    const std::size_t n = csd_list[0].size();
    double vtotal = 0;
    for (const double v : volume_list)
        vtotal += v;
    ErrArray out(n, ErrPair{0, 0});
    std::vector<double> wts(m);
    for (std::size_t i = 0; i < n; ++i) {
        if (!independent) {
            // Empty bins carry an error too. If just some of the CSDs are empty in this bin, those
            // drop out. If all are, the weights shrink by the root of m, so the result equals one
            // empty bin measured over the whole volume: two with volume 1 and error 1.148 give
            // 1.148 / 2 = 0.574.
            std::size_t zeros = 0;
            for (std::size_t j = 0; j < m; ++j)
                zeros += csd_list[j][i] == 0 ? 1 : 0;
            for (std::size_t j = 0; j < m; ++j) {
                wts[j] = volume_list[j];
                if (zeros > 0 && zeros < m && csd_list[j][i] == 0) wts[j] = 0;
                if (zeros == m) wts[j] /= std::sqrt(static_cast<double>(m));
            }
        }
        for (int c = 0; c < 2; ++c) {
            double s = 0;
            for (std::size_t j = 0; j < m; ++j) {
                const double e = independent ? error_list[j][i][c] : error_list[j][i][c] * wts[j];
                s += e * e;
            }
            out[i][c] = independent ? std::sqrt(s) : std::sqrt(s) / vtotal;
        }
    }
    return out;
}

ErrArray combine_CSD_errors(std::span<const VantorelHist* const> hists, bool independent) {
    std::vector<std::vector<double>> csd;
    std::vector<ErrArray> err;
    std::vector<double> vol;
    for (const VantorelHist* h : hists) {
        csd.push_back(h->CSD);
        err.push_back(h->CSDerr);
        vol.push_back(h->volume);
    }
    return combine_CSD_errors(csd, err, vol, independent);
}

// Without differences among the inputs, the single values are pooled and counted again over the
// first one's edges with the summed volume. As soon as one is a difference, the densities are
// averaged by volume instead: 10 at volume 1 and 20 at volume 3 give 70 / 4 = 17.5. That second
// way needs the same bins in all inputs.
VantorelHist addCSD(std::span<const VantorelHist* const> hists) {
    if (hists.empty()) throw std::invalid_argument("addCSD needs at least one CSD");
    double vtotal = 0;
    bool any_diff = false;
    for (const VantorelHist* h : hists) {
        vtotal += h->volume;
        any_diff = any_diff || h->subtracted_CSD;
    }
    const VantorelHist& first = *hists[0];
    if (!any_diff) {
        // The values in order, each record's copied on its own thread.
        std::vector<std::size_t> at(hists.size() + 1, 0);
        // Start of each histogram's stretch in the pool: sizes 3 and 5 give 0, 3, 8. The stretches
        // do not overlap, so the copies can run side by side.
        for (std::size_t k = 0; k < hists.size(); ++k)
            at[k + 1] = at[k] + hists[k]->vals.size();
        std::vector<double> pooled(at.back());
        tbb::parallel_for(std::size_t{0}, hists.size(), [&](std::size_t k) {
            std::copy(hists[k]->vals.begin(), hists[k]->vals.end(),
                      pooled.begin() + static_cast<std::ptrdiff_t>(at[k]));
        });
        return VantorelHist(std::move(pooled), vtotal, {}, first.binEdges);
    }
    VantorelHist::FullDef d;
    d.volume = vtotal;
    d.binEdges = first.binEdges;
    d.xGrid = first.xGrid;
    d.CSD.assign(first.CSD.size(), 0.0);
    for (std::size_t i = 0; i < d.CSD.size(); ++i) {
        double s = 0;
        for (const VantorelHist* h : hists)
            s += h->CSD[i] * h->volume;
        d.CSD[i] = s / vtotal;
    }
    d.CSDerr = combine_CSD_errors(hists, false);
    // The result holds no single values, so later sums and integrals have to work from its CSD.
    d.subtracted_CSD = true;
    return VantorelHist(std::move(d));
}

namespace {

// The bin a value is counted in over `edges`, as a histogram counts: the
// last bin holds its right edge; nothing outside the edges or for NaN.
std::optional<std::size_t> bin_index(std::span<const double> edges, double v) {
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(v >= edges.front() && v <= edges.back())) return std::nullopt;
    // For the top edge upper_bound returns the end, which would give an index one past the last
    // bin. With edges 0, 1, 2 the value 2 belongs to bin 1, just as the value 1 does.
    if (v == edges.back()) return edges.size() - 2;
    return static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), v) -
                                    edges.begin()) -
           1;
}

}  // namespace

// Corrects existing counts instead of counting everything again: only values near edges that
// differ can change their bin. `own` must be the counts of h.vals over h.binEdges, and both edge
// lists must have the same length.
std::vector<double> counts_over_edges(std::span<const double> edges, const VantorelHist& h,
                                      std::span<const double> own) {
    const std::vector<double>& mine = h.binEdges;
    const std::size_t last = edges.size() - 1;
    double lo = INFINITY, hi = -INFINITY;
    for (std::size_t i = 0; i <= last; ++i) {
        if (mine[i] == edges[i]) continue;
        // A moved edge affects the bins on both sides, so the span reaches to the neighbouring
        // edges of both lists, and without limit at either end. If 2 becomes 2.5 between 1 and 3,
        // the span is 1 to 3, and the value 2.2 moves from the upper bin to the lower. Equal lists
        // leave the span empty and skip all values.
        lo = std::min(lo, i == 0 ? -INFINITY : std::min(mine[i - 1], edges[i - 1]));
        hi = std::max(hi, i == last ? INFINITY : std::max(mine[i + 1], edges[i + 1]));
    }
    std::vector<double> out(own.begin(), own.end());
    for (const double v : h.vals) {
        if (v < lo || v >= hi) continue;  // NaN goes on, into no bin
        const auto was = bin_index(mine, v), now = bin_index(edges, v);
        // Also true when the value lies in no bin of either list.
        if (was == now) continue;
        if (was) out[*was] -= 1;
        if (now) out[*now] += 1;
    }
    return out;
}

// Gives the sum from counts already at hand. It needs a matching count for each histogram, no
// differences and equally many edges; if one condition fails, the plain addCSD does the work.
VantorelHist addCSD(std::span<const VantorelHist* const> hists,
                    std::span<const BinCounts* const> counts) {
    if (hists.empty()) throw std::invalid_argument("addCSD needs at least one CSD");
    const VantorelHist& first = *hists[0];
    const std::size_t nbins = first.binEdges.size() < 2 ? 0 : first.binEdges.size() - 1;
    bool counted = counts.size() == hists.size() && nbins > 0;
    for (std::size_t k = 0; counted && k < hists.size(); ++k) {
        const VantorelHist& h = *hists[k];
        const BinCounts* c = counts[k];
        // The pointer may be null for a histogram without counts, so it is tested before its
        // fields are read.
        counted = !h.subtracted_CSD && h.binEdges.size() == first.binEdges.size() && c &&
                  c->counts.size() == nbins &&
                  (c->edges == first.binEdges || c->edges == h.binEdges);
    }
    if (!counted) return addCSD(hists);
    // The pooled values are counted over the first CSD's edges. Counts are
    // whole numbers: the sums of each CSD's counts over those edges are the
    // pooled values' counts.
    std::vector<std::vector<double>> recounted(hists.size());
    tbb::parallel_for(std::size_t{0}, hists.size(), [&](std::size_t k) {
        // Counts already taken over the first CSD's edges are used as they are; their place in
        // `recounted` stays empty.
        if (counts[k]->edges != first.binEdges)
            recounted[k] = counts_over_edges(first.binEdges, *hists[k], counts[k]->counts);
    });
    double vtotal = 0;
    std::vector<double> sum(nbins, 0.0);
    std::vector<std::size_t> at(hists.size() + 1, 0);
    for (std::size_t k = 0; k < hists.size(); ++k) {
        vtotal += hists[k]->volume;
        // Empty can serve as the mark for "not recounted", because nbins is above 0 and a real
        // recount therefore has entries.
        const std::vector<double>& c = recounted[k].empty() ? counts[k]->counts : recounted[k];
        for (std::size_t i = 0; i < nbins; ++i)
            sum[i] += c[i];
        at[k + 1] = at[k] + hists[k]->vals.size();
    }
    // The values are still needed beside the counts: the integral and the mean of the result are
    // taken from them.
    std::vector<double> pooled(at.back());
    tbb::parallel_for(std::size_t{0}, hists.size(), [&](std::size_t k) {
        std::copy(hists[k]->vals.begin(), hists[k]->vals.end(),
                  pooled.begin() + static_cast<std::ptrdiff_t>(at[k]));
    });
    return VantorelHist::from_counts(std::move(pooled), vtotal, sum, first.binEdges);
}

// Subtracts bin by bin, so results may be negative. The errors are treated as independent: 3 and 4
// give 5. Only the number of bins is compared, so the caller must pass histograms over the same
// edges. The volume of 1.0 is the weight this difference has in a later addCSD.
VantorelHist subtractCSD(const VantorelHist& ha, const VantorelHist& hb) {
    if (ha.CSD.size() != hb.CSD.size())
        throw std::invalid_argument("subtractCSD: the CSDs have different bins");
    VantorelHist::FullDef d;
    d.volume = 1.0;
    d.binEdges = ha.binEdges;
    d.xGrid = ha.xGrid;
    d.CSD.resize(ha.CSD.size());
    for (std::size_t i = 0; i < d.CSD.size(); ++i)
        d.CSD[i] = ha.CSD[i] - hb.CSD[i];
    const VantorelHist* both[2] = {&ha, &hb};
    d.CSDerr = combine_CSD_errors(std::span<const VantorelHist* const>(both, 2), true);
    d.subtracted_CSD = true;
    return VantorelHist(std::move(d));
}

}  // namespace vt_hist

// ---- VantorelHist ---------------------------------------------------------------

VantorelHist::VantorelHist(std::vector<double> v, double vol, std::vector<double> bkd,
                           std::vector<double> edges)
    : vals(std::move(v)), bkd_vals(std::move(bkd)), volume(vol), binEdges(std::move(edges)) {
    if (binEdges.empty()) binEdges = vt_hist::get_bin_edges();
    xGrid = vt_hist::get_bin_centers(binEdges);
    const std::vector<double> widths = vt_hist::get_bin_widths(binEdges);
    set_counts(vt_hist::count_in_bins(vals, binEdges), widths);
    // The background is counted over the same edges and scaled with the same volume before it is
    // taken off. Its errors add to the others as squares, so subtracting makes them larger, not
    // smaller.
    if (!bkd_vals.empty()) {
        const std::vector<double> bc = vt_hist::count_in_bins(bkd_vals, binEdges);
        const vt_hist::ErrArray be =
            vt_hist::get_CSDerr_from_Nerr(vt_hist::get_Nerr_from_N(bc), volume, widths);
        for (std::size_t i = 0; i < CSD.size(); ++i) {
            CSD[i] -= bc[i] / volume / widths[i];
            for (int c = 0; c < 2; ++c)
                CSDerr[i][c] = std::sqrt(CSDerr[i][c] * CSDerr[i][c] + be[i][c] * be[i][c]);
        }
    }
}

// Does the constructor's work without counting. `counts` must have been taken from `vals` over
// these same edges, or the density and the integrals, which use the values, would disagree.
VantorelHist VantorelHist::from_counts(std::vector<double> vals, double volume,
                                       std::span<const double> counts,
                                       std::vector<double> binEdges) {
    VantorelHist h;
    h.vals = std::move(vals);
    h.volume = volume;
    h.binEdges = std::move(binEdges);
    if (h.binEdges.empty()) h.binEdges = vt_hist::get_bin_edges();
    h.xGrid = vt_hist::get_bin_centers(h.binEdges);
    h.set_counts(counts, vt_hist::get_bin_widths(h.binEdges));
    return h;
}

// A count of 12 with volume 3 and width 2 gives a density of 2 and an error of 3.46 / 6 = 0.58.
void VantorelHist::set_counts(std::span<const double> counts, std::span<const double> widths) {
    CSD.resize(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i)
        CSD[i] = counts[i] / volume / widths[i];
    CSDerr = vt_hist::get_CSDerr_from_Nerr(vt_hist::get_Nerr_from_N(counts), volume, widths);
}

// Takes all parts as they are and computes nothing, so the caller has to supply arrays that fit
// together.
VantorelHist::VantorelHist(FullDef d)
    : subtracted_CSD(d.subtracted_CSD),
      vals(std::move(d.vals)),
      bkd_vals(std::move(d.bkd_vals)),
      volume(d.volume),
      binEdges(std::move(d.binEdges)),
      xGrid(std::move(d.xGrid)),
      CSD(std::move(d.CSD)),
      CSDerr(std::move(d.CSDerr)) {}

// Gives the index just after the last bin that is not zero: with 10 bins, a last filled bin 6
// gives 7. If the final bin is filled its own index 9 is returned. With no filled bin it is
// MIN_BINS; the result is at most the number of bins.
std::size_t VantorelHist::get_last_nonzero_bin() const {
    const std::size_t n = CSD.size();
    std::optional<std::size_t> last;
    for (std::size_t i = n; i-- > 0;) {
        if (CSD[i] != 0) {
            last = i;
            break;
        }
    }
    std::size_t r;
    if (!last)
        r = vt_hist::MIN_BINS;
    else if (*last == n - 1)
        r = n - 1;
    else
        r = *last + 1;
    return std::min(r, n);
}

// Bins below zero, as a difference can have, count as filled. 0 is returned both when the first
// bin is filled and when none is.
std::size_t VantorelHist::get_first_nonzero_bin() const {
    for (std::size_t i = 0; i < CSD.size(); ++i)
        if (CSD[i] != 0) return i;
    return 0;
}

// Works on copies, so the histogram stays as it is. The steps build on each other, and each scales
// value and errors by the same factor.
VantorelHist::Transformed VantorelHist::return_transformed_CSD_values(bool vnorm, bool abs_units,
                                                                      bool scatter) const {
    Transformed t{xGrid, CSD, CSDerr};
    const std::size_t n = t.y.size();
    auto scale = [&](std::size_t i, double f) {
        t.y[i] *= f;
        t.err[i][0] *= f;
        t.err[i][1] *= f;
    };
    if (vnorm) {
        for (std::size_t i = 0; i < n; ++i) {
            const double e0 = binEdges[i], e1 = binEdges[i + 1];
            // The mean volume of spheres whose diameters are spread evenly over the bin, which is
            // more than that of a sphere with the centre diameter: for the bin 1 to 3 it is 5.24,
            // against 4.19 at diameter 2.
            const double v =
                4.0 / 3.0 * std::numbers::pi * (std::pow(e1, 4) - std::pow(e0, 4)) / (e1 - e0) / 32;
            scale(i, v);
        }
    }
    // Multiplying by the width turns the density into an amount per bin. It happens once, even if
    // both flags are set.
    if (abs_units || scatter) {
        for (std::size_t i = 0; i < n; ++i)
            scale(i, binEdges[i + 1] - binEdges[i]);
    }
    // Scattering by small particles grows with the sixth power of the diameter, so the bin centre
    // is used to that power. The highest value then becomes 1; it has to be looked up after all
    // bins are weighted.
    if (scatter && n > 0) {
        for (std::size_t i = 0; i < n; ++i)
            scale(i, std::pow(t.x[i], 6));
        const double mx = *std::max_element(t.y.begin(), t.y.end());
        for (std::size_t i = 0; i < n; ++i) {
            t.y[i] /= mx;
            t.err[i][0] /= mx;
            t.err[i][1] /= mx;
        }
    }
    return t;
}

// Integrates the binned density, with cut bins taken in proportion. It is the way for differences
// and for volume-weighted integrals, which cannot be had by counting values.
VantorelHist::Integral VantorelHist::integrateCSD_old_method(std::pair<double, double> xRange,
                                                             bool vnorm) const {
    auto integrate = [&](const std::vector<double>& y, const vt_hist::ErrArray& e) {
        std::vector<double> lo(e.size()), hi(e.size());
        for (std::size_t i = 0; i < e.size(); ++i) {
            lo[i] = e[i][0];
            hi[i] = e[i][1];
        }
        return vt_hist::integrateCSD_from_components(xRange, binEdges, y, lo, hi);
    };
    const auto r = integrate(CSD, CSDerr);
    Integral out;
    out.value = r[0];
    out.err = {r[1], r[2]};
    // Taken from the plain integral before the volume-weighted one replaces the value: 2.5 at
    // volume 3 gives 7.5, cut to 7. A difference has no count.
    if (!subtracted_CSD) out.count = static_cast<long long>(std::trunc(r[0] * volume));
    if (vnorm) {
        const Transformed t = return_transformed_CSD_values(true, false, false);
        const auto rv = integrate(t.y, t.err);
        out.value = rv[0];
        out.err = {rv[1], rv[2]};
    }
    return out;
}

// Counts the values themselves where it can, with both ends of the range included, so the bins
// have no influence. Here the ends must be in order; a reversed range counts nothing. Nine values
// at volume 3 give 3 with error 1, and no values give 0 with an upper error of 1.148 / volume.
VantorelHist::Integral VantorelHist::integrateCSD(std::pair<double, double> xRange,
                                                  bool vnorm) const {
    if (subtracted_CSD || vnorm) return integrateCSD_old_method(xRange, vnorm);
    const double x1 = xRange.first, x2 = xRange.second;
    auto count_in = [&](std::size_t from, std::size_t to) {
        long long k = 0;
        for (std::size_t i = from; i < to; ++i)
            if (x1 <= vals[i] && vals[i] <= x2) ++k;
        return k;
    };
    // Many values (a pooled CSD) are counted in blocks on the pool's threads.
    constexpr std::size_t kBlock = std::size_t{1} << 15;
    const long long n = vals.size() < 2 * kBlock
                            ? count_in(0, vals.size())
                            : tbb::parallel_reduce(
                                  tbb::blocked_range<std::size_t>(0, vals.size(), kBlock), 0LL,
                                  [&](const tbb::blocked_range<std::size_t>& r, long long k) {
                                      return k + count_in(r.begin(), r.end());
                                  },
                                  std::plus<>());
    const auto e = vt_hist::nerr_of(static_cast<double>(n));
    Integral out;
    out.value = static_cast<double>(n) / volume;
    out.err = {e[0] / volume, e[1] / volume};
    out.count = n;
    return out;
}

// No result for a difference, for volume weighting or when no value lies in the range, both ends
// included. Otherwise the last two figures are the relative spread and its square: mean 10 and
// deviation 2 give 0.2 and 0.04.
std::optional<VantorelHist::MeanStats> VantorelHist::get_mean_csd(std::pair<double, double> xRange,
                                                                  bool vnorm) const {
    if (subtracted_CSD || vnorm) return std::nullopt;
    std::vector<double> in;
    for (const double v : vals)
        if (xRange.first <= v && v <= xRange.second) in.push_back(v);
    if (in.empty()) return std::nullopt;
    const double mean = pynum::mean(in);
    const double sd = pynum::std_dev(in);
    const double cv = sd / mean;
    return MeanStats{mean, sd, cv, std::pow(sd / mean, 2)};
}

// Draws straight lines between the bin centres: 10 at 1 and 20 at 3 give 12.5 at 1.5. Errors are
// interpolated as squares before the root is taken, so halfway between 3 and 5 the error is the
// root of 17, about 4.12.
std::pair<std::vector<double>, vt_hist::ErrArray> VantorelHist::interpolateCSD(
    std::span<const double> nx) const {
    const std::size_t n = xGrid.size();
    auto interp = [&](double x, auto value) {
        // Nothing is extended past the first and last centre; value and error are zero there.
        if (n == 0 || x < xGrid.front() || x > xGrid.back()) return 0.0;
        auto it = std::upper_bound(xGrid.begin(), xGrid.end(), x);
        std::size_t j = static_cast<std::size_t>(it - xGrid.begin());
        // At the last centre itself there is no neighbour to the right, so its value is returned
        // directly.
        if (j >= n) return value(n - 1);
        if (j == 0) return value(0);
        const double xa = xGrid[j - 1], xb = xGrid[j];
        const double ya = value(j - 1), yb = value(j);
        return ya + (x - xa) * (yb - ya) / (xb - xa);
    };
    std::vector<double> y(nx.size());
    vt_hist::ErrArray e(nx.size());
    for (std::size_t i = 0; i < nx.size(); ++i) {
        y[i] = interp(nx[i], [&](std::size_t k) { return CSD[k]; });
        for (int c = 0; c < 2; ++c)
            e[i][c] = std::sqrt(
                interp(nx[i], [&](std::size_t k) { return CSDerr[k][c] * CSDerr[k][c]; }));
    }
    return {y, e};
}

}  // namespace vantorel
