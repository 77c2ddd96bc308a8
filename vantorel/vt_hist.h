// The concentration spectral density (CSD) of one event attribute: per bin
// the number of events divided by the sampled volume (mL) and the bin width,
// with a lower and an upper error per bin; bin edges, count errors, sums and
// differences of CSDs and integrals over a range.
//
// A VantorelHist is built once (from values or from a full definition) and not
// changed afterwards; transformations return copies.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

namespace vt_hist {

inline constexpr std::size_t MIN_BINS = 58;
inline constexpr double SMALLEST_MAX_DEFAULT_BIN = 15000.0;
inline constexpr double SMALLEST_MAX_DEFAULT_BIN_FL_SIZE = 100;
inline constexpr double SMALLEST_MAX_DEFAULT_BIN_FL_SIZE_MESF = 10000000.0;
inline constexpr double SMALLEST_MAX_DEFAULT_BIN_FL_INT = 1000000;
inline constexpr double FIRST_DEFAULT_BIN = 10.0;
inline constexpr double FIRST_DEFAULT_BIN_FL_SIZE = 0.001;
inline constexpr double FIRST_DEFAULT_BIN_FL_SIZE_MESF = 0.001;
inline constexpr double FIRST_DEFAULT_BIN_FL_INT = 0.001;
inline constexpr double DEFAULT_BIN_PCT = 2;
inline constexpr double DEFAULT_BIN_WIDTH = 5;

// (lower, upper) per bin.
using ErrPair = std::array<double, 2>;
using ErrArray = std::vector<ErrPair>;

std::vector<double> get_bin_edges(std::optional<double> bin_pct = std::nullopt,
                                  std::optional<double> bin_width = std::nullopt,
                                  std::string_view x_attr = {}, bool mesf = false);
std::vector<double> get_binEdges_pct(double bin_pct = DEFAULT_BIN_PCT,
                                     double max_bin = SMALLEST_MAX_DEFAULT_BIN,
                                     double first_non_zero_bin = FIRST_DEFAULT_BIN);
// `bin_width` and `max_bin` both whole numbers: whole-number division.
std::vector<double> get_binEdges_equal(double bin_width = DEFAULT_BIN_WIDTH,
                                       double max_bin = SMALLEST_MAX_DEFAULT_BIN);
std::vector<double> get_bin_widths(std::span<const double> edges);
std::vector<double> get_bin_centers(std::span<const double> edges);

// Count errors per count (counts taken as given).
ErrPair nerr_of(double n);
ErrArray get_Nerr_from_N(std::span<const double> counts);
ErrArray get_CSDerr_from_Nerr(const ErrArray& nerr, double volume, std::span<const double> widths);

// Counts of the values per bin: edge i <= v < edge i+1, the last bin closed.
std::vector<double> count_in_bins(std::span<const double> values, std::span<const double> edges);

// (integral, lower error, upper error) of binned values over [x1, x2].
std::array<double, 3> integrateCSD_from_components(std::pair<double, double> xRange,
                                                   std::span<const double> edges,
                                                   std::span<const double> csd,
                                                   std::span<const double> lower,
                                                   std::span<const double> upper);

// Each value of bin i repeated count times (bin midpoints); nothing, with a
// console line, when the counts do not match the bins.
std::optional<std::vector<double>> make_vals_from_N(std::span<const double> edges,
                                                    std::span<const double> counts);

}  // namespace vt_hist

class VantorelHist {
  public:
    struct FullDef {
        std::vector<double> vals;
        std::vector<double> bkd_vals;
        double volume = 1.0;
        std::vector<double> binEdges;
        std::vector<double> xGrid;
        std::vector<double> CSD;
        vt_hist::ErrArray CSDerr;
        bool subtracted_CSD = false;
    };

    // From values: counts per bin over `binEdges` (default edges when empty),
    // optionally less the background values' CSD.
    VantorelHist(std::vector<double> vals, double volume, std::vector<double> bkd_vals = {},
                 std::vector<double> binEdges = {});
    // Every field as given; nothing computed.
    explicit VantorelHist(FullDef def);
    // From values whose counts per bin over `binEdges` are known already:
    // the same CSD as the values-only constructor, without counting again.
    static VantorelHist from_counts(std::vector<double> vals, double volume,
                                    std::span<const double> counts, std::vector<double> binEdges);

    bool subtracted_CSD = false;
    std::vector<double> vals;
    std::vector<double> bkd_vals;
    double volume = 1.0;
    std::vector<double> binEdges;
    std::vector<double> xGrid;
    std::vector<double> CSD;
    vt_hist::ErrArray CSDerr;

    std::size_t nbins() const { return CSD.size(); }

    std::size_t get_last_nonzero_bin() const;
    std::size_t get_first_nonzero_bin() const;

    struct Transformed {
        std::vector<double> x;
        std::vector<double> y;
        vt_hist::ErrArray err;
    };
    Transformed return_transformed_CSD_values(bool vnorm = false, bool abs_units = false,
                                              bool scatter = false) const;

    struct Integral {
        double value = 0;
        vt_hist::ErrPair err{0, 0};
        std::optional<long long> count;
    };
    Integral integrateCSD(std::pair<double, double> xRange, bool vnorm = false) const;
    Integral integrateCSD_old_method(std::pair<double, double> xRange, bool vnorm = false) const;

    struct MeanStats {
        double mean, std, cv, pdi;
    };
    std::optional<MeanStats> get_mean_csd(std::pair<double, double> xRange,
                                          bool vnorm = false) const;

    std::pair<std::vector<double>, vt_hist::ErrArray> interpolateCSD(
        std::span<const double> new_x) const;

  private:
    VantorelHist() = default;
    // CSD and errors from counts per bin (bins, centres and volume set).
    void set_counts(std::span<const double> counts, std::span<const double> widths);
};

namespace vt_hist {

// Errors of several CSDs combined per bin and column.
ErrArray combine_CSD_errors(std::span<const VantorelHist* const> hists,
                            bool independent_measurements = false);
ErrArray combine_CSD_errors(const std::vector<std::vector<double>>& csd_list,
                            const std::vector<ErrArray>& error_list,
                            std::span<const double> volume_list,
                            bool independent_measurements = false);

// Sum as one measurement; throws std::invalid_argument for no CSD.
VantorelHist addCSD(std::span<const VantorelHist* const> hists);
// A CSD's values counted per bin over `edges`.
struct BinCounts {
    std::vector<double> edges;
    std::vector<double> counts;
};
// `h`'s values counted over `edges` (as many as its own, both increasing),
// from `own`, their counts over its own edges: only the values near the
// edges that differ are placed again.
std::vector<double> counts_over_edges(std::span<const double> edges, const VantorelHist& h,
                                      std::span<const double> own);
// The same sum with each CSD's counts per bin given (`counts[k]` those of
// `hists[k]`, over its own edges or over the first CSD's, over which the
// pooled values are counted): the pooled values are copied but not counted
// again. Falls back to the sum above when the counts cannot stand for a
// recount (background-subtracted CSDs, other edges, counts missing or of
// another length).
VantorelHist addCSD(std::span<const VantorelHist* const> hists,
                    std::span<const BinCounts* const> counts);
VantorelHist subtractCSD(const VantorelHist& ha, const VantorelHist& hb);

}  // namespace vt_hist

}  // namespace vantorel
