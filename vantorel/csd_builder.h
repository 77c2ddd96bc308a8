// The size-distribution builder: the one way a CSD (VantorelHist) is made from
// a measurement record, with the CSD of a plot mode, the title and
// concentration texts of the CSD windows and the y-axis label. No drawing here;
// the windows are in vantorel/gui/csd_windows.h.
#pragma once

#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/data.h"
#include "vantorel/vt_hist.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

namespace vt_hist {

// The CSD windows' y-axis label.
std::string get_ylabel_str(bool abs_units = false, bool vnorm = false, bool scatter = false);

}  // namespace vt_hist

namespace plot_routines {

// A temporary filter: events with lower < value of `attr` < upper pass.
struct TempFilter {
    std::string attr;
    double lower = 0;
    double upper = 0;
};

// The event lists the builder accepts.
bool is_accepted_peak_list(std::string_view pk_key);
// "negpks" for "pks", "filteredNegPeaks" for every other list.
std::string_view background_list_of(std::string_view pk_key);

struct CsdOptions {
    std::optional<std::vector<double>> bin_edges;  // default get_bin_edges(x_attr, mesf)
    std::string pk_key = "filteredPeaks";
    bool bkd_sub = false;
    std::string x_attr = "pk_arbdia";
    bool mesf = false;
    std::optional<TempFilter> temp_filter_tuple;
    bool apply_fl_compensation = false;
    bool apply_elec_compensation = false;
};

// The CSD of one record; nothing for an event list it does not accept or a
// record that gives no event values (a raw record).
std::optional<VantorelHist> get_csd_general(const VantorelData& dd, const CsdOptions& opts = {});

// The CSDs of one record under several temporary filters (nothing in place
// of a filter: every event), each event value read once: entry k is
// get_csd_general(dd, opts) with opts.temp_filter_tuple = filters[k].
std::vector<std::optional<VantorelHist>> get_csd_general_filtered(
    const VantorelData& dd, const CsdOptions& opts,
    std::span<const std::optional<TempFilter>> filters);

// A copy of the edges whose first edge strictly above the smallest value is
// set to that value.
std::vector<double> trim_bin_edges(std::vector<double> bin_edges, std::span<const double> values);

// The CSD of the active record (plot modes 0 and 1) or of the whole list
// pooled (other modes), optionally less its background CSD. Records the
// builder gives nothing for are passed over in the pooled sum; throws
// std::invalid_argument when nothing is left.
struct CsdForPlotOptions {
    std::vector<double> bin_edges;
    std::string filtered_or_raw = "filtered";
    bool bkd_sub = false;
    std::string x_attr = "pk_arbdia";
    bool mesf = false;
    std::optional<TempFilter> temp_filter_tuple;
    bool apply_fl_compensation = false;
    bool apply_elec_compensation = false;
};
VantorelHist get_csd_general_for_plot(const VantorelData* data,
                                      const std::vector<DataPtr>& data_list, int plot_mode,
                                      const CsdForPlotOptions& opts);

// Mode 0 the record's statsfname, 1 "Multi-mode CSD", 2 "Combined CSD", else
// empty; "; Background Subtracted" appended with the flag.
std::string make_CSD_plot_titlestr(const VantorelData* dd, int plot_mode, bool bkd_subtracted);

// "1.2E+09 /mL +/- 2.8% (N = 1234)"; no count part when subtracted.
std::string conc_str(double integral, const vt_hist::ErrPair& err, std::optional<long long> n,
                     bool subtracted);

// [row header, fraction "{:0.1%}", integral "{:0.1E}", uncertainty "{:0.1%}" or
// "N/A", N or "N/A"]. A fraction without value reads "N/A".
std::array<std::string, 5> get_conc_table_row_list(const std::string& row_header,
                                                   std::optional<double> fraction, double integral,
                                                   const vt_hist::ErrPair& err,
                                                   std::optional<long long> n,
                                                   bool subtracted = false);

// The combined-file CSD rows of a record: its filtered events' diameter CSD
// over the default edges; bin centres, widths, values and errors.
CsdRows csd_rows_of(const VantorelData& datads);
// csd_rows_of as the database controller's injected builder.
CsdBuilder make_db_csd_builder();

}  // namespace plot_routines

}  // namespace vantorel
