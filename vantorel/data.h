// The measurement record: the in-memory form of one raw, statistics or
// combined measurement file, and the two list types that hold records and
// file paths.
//
// A record is an insertion-ordered map from key (vantorel/data_keys.h) to a
// value plus its file path `absPath`. Records are always held by
// std::shared_ptr and compare by identity: two records loaded from the same
// file are different records.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vantorel/data_keys.h"
#include "vantorel/peak_filter.h"

namespace vantorel {

namespace h5 {
class Group;
}

struct VantorelPeak;
class MoldCalTable;
class PeakTablesInFlight;
class VantorelData;

// ---- values -------------------------------------------------------------

using RealArray = std::vector<double>;
using IntArray = std::vector<std::int64_t>;
using BoolArray = std::vector<bool>;
using TextArray = std::vector<std::string>;
// A list that may hold empty values, e.g. a size range without a mold table or
// a per-channel refinement that differs among components. Not storable in a
// file while any element is empty.
using OptRealArray = std::vector<std::optional<double>>;
using Matrix3 = Eigen::Matrix3d;
// Sampled traces, one row per channel.
using TraceMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using TracesPtr = std::shared_ptr<TraceMatrix>;
// Event lists are contiguous and shared: `filteredPeaks` is the very list of
// `pks` until a filter narrows it.
using PeakList = std::vector<VantorelPeak>;
using PeakListPtr = std::shared_ptr<PeakList>;
using FilterList = std::vector<PeakFilter>;
using DataPtr = std::shared_ptr<VantorelData>;
using DataPtrList = std::vector<DataPtr>;

// One value of a record. Integers and reals stay distinct: the stored file
// type depends on it. What the windows keep about a record (its drawn CSD,
// axes, colour, range results) lives beside it, in vantorel/gui/record_views.h.
using DataValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, RealArray,
                               IntArray, BoolArray, TextArray, OptRealArray, Matrix3, TracesPtr,
                               PeakListPtr, FilterList, DataPtrList>;

// True for the empty value (a key present without value).
inline bool is_none(const DataValue& v) {
    return std::holds_alternative<std::monostate>(v);
}
// True for a boolean, integer or real.
bool is_number(const DataValue& v);
// A boolean, integer or real as a real; nothing for any other value.
std::optional<double> as_real(const DataValue& v);
// A numeric or boolean array (or a single number) as reals; an empty element of
// an OptRealArray becomes NaN. Nothing for any other value.
std::optional<std::vector<double>> as_reals(const DataValue& v);
// Python's truth of a value: false for the empty value, false, 0, 0.0, empty
// text and empty lists.
bool truth(const DataValue& v);

// A key that a record lacks (or holds with an unusable type) where it is read.
class MissingKeyError : public std::out_of_range {
  public:
    using std::out_of_range::out_of_range;
};

enum class LoadMode { load, select };

// ---- the record ----------------------------------------------------------

class VantorelData {
  public:
    using Entry = std::pair<std::string, DataValue>;

    struct Args {
        std::string fname;  // becomes absPath
        std::string ftype;  // "raw", "stats", "comb" or empty
        const MoldCalTable* mold = nullptr;
        const VantorelData* dd = nullptr;  // a record to re-wrap (values shared)
        LoadMode mode = LoadMode::load;
    };

    // An empty record without path.
    VantorelData() = default;
    // Construction as the analysis side does it: copy `dd` and fill defaults,
    // else load the file of `ftype` (load_raw_record or load_stats_record of
    // vantorel/data_files.h), else stay empty. A missing required key or an
    // unreadable file throws.
    explicit VantorelData(const Args& args);
    static DataPtr create(const Args& args) { return std::make_shared<VantorelData>(args); }

    // Records have identity; they are never copied.
    VantorelData(const VantorelData&) = delete;
    VantorelData& operator=(const VantorelData&) = delete;
    ~VantorelData();

    bool operator==(const VantorelData& other) const { return this == &other; }

    std::string absPath;

    // -- mapping operations (insertion order kept; a new key goes last, an
    //    existing key keeps its place). Pointers and references to values are
    //    invalidated by adding or erasing a key.
    bool contains(std::string_view key) const { return index_.count(std::string(key)) != 0; }
    const DataValue* find(std::string_view key) const;
    DataValue* find(std::string_view key);
    // Throws MissingKeyError when missing.
    const DataValue& at(std::string_view key) const;
    DataValue& at(std::string_view key);
    void set(std::string_view key, DataValue value);
    // Sets only when the key is missing.
    void set_default(std::string_view key, DataValue value);
    bool erase(std::string_view key);
    // Copies every key of `other` (values shared where they are pointers).
    void update(const VantorelData& other);
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    void clear();

    // -- typed reads; each throws MissingKeyError when the key is missing or
    //    its value does not have the asked type
    double real(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;  // a whole real is accepted
    const std::string& text(std::string_view key) const;
    std::vector<double> reals(std::string_view key) const;
    // Python truth of the value; false when missing.
    bool flag(std::string_view key) const;
    // The event list of a key; nullptr when missing or not an event list.
    PeakListPtr peaks(std::string_view key) const;
    // The filter list; nullptr when missing.
    const FilterList* filters() const;
    FilterList* filters();
    // The components of a combined record; empty when there are none.
    const DataPtrList& components() const;
    const Matrix3* matrix(std::string_view key) const;

    // "raw", "stats", "comb" or empty.
    std::string_view kind() const;
    bool is_raw() const { return kind() == keys::kind_raw; }
    bool is_stats() const { return kind() == keys::kind_stats; }
    bool is_comb() const { return kind() == keys::kind_comb; }

    // The last component of the normalised path; empty for a record without one.
    std::string str() const;

    // Removes every key that is never written to a file (keys::is_nosave_key).
    void remove_nosave_keys();

    // -- measurement files (data_files.cpp; whole files in vantorel/data_files.h)
    // Reads one level of a statistics or combined file: every attribute of
    // `hdf_object` becomes a key; with `root_path`, absPath becomes it joined
    // with `statsfname`; in mode load also the peak tables ("stats") and the
    // filters. Throws naming the file and the item.
    void from_h5_object(const h5::Group& hdf_object, std::string_view ftype,
                        const std::optional<std::string>& root_path, LoadMode mode);
    // Writes the record into an open, writable group as a statistics ("stats")
    // or combined ("comb") level and returns the group. `tables`, when given,
    // holds this level's event tables already being compressed.
    h5::Group& to_h5_object(h5::Group& hdf_object, std::string_view ftype,
                            PeakTablesInFlight* tables = nullptr) const;
    // The record's conditioned traces from its `samples` (the engine's trace
    // conditioning, handed in by the caller).
    using TraceConditioner = std::function<TracesPtr(const VantorelData& rec)>;
    // Loads `samples` from the raw file named by `filename` in the folder of
    // absPath, then `polished_samples` = condition(*this).
    void add_samples_to_data(const TraceConditioner& condition);

    // -- defaults, peak lists, refinements, components
    void format_raw_datad(const MoldCalTable* mold_cal_table);
    void format_stats_datad(const MoldCalTable* mold_cal_table, std::string_view file_type,
                            LoadMode mode);
    void init_peak_lists();
    void set_modified(bool value);
    void rescale_diameter_by_factor(double ds_refine,
                                    std::optional<double> new_cal_diameter = std::nullopt);
    void rescale_concentration_by_factor(
        double cs_refine, std::optional<double> new_cal_concentration = std::nullopt);
    // Drops the first component whose statsfname is `fname`. Refused, with a
    // console line, when it is the last component; nothing changes then.
    void remove_component_stats_file(const std::string& fname);

    // -- filters and event attributes
    void add_peak_filter(const PeakFilter& filter, bool apply = true);
    void remove_peak_filter(const PeakFilter& filter);
    void apply_peak_filters();
    void apply_peak_filter(PeakFilter& peak_filter, double scaling = 1.0,
                           const std::array<double, 3>& mesf_scaling = {1.0, 1.0, 1.0});
    double get_diameter_scaling() const;
    double get_mesf_scaling(int channel_index) const;
    std::array<double, 3> get_laser_power_factors() const;
    // Nothing for a raw record. `pk_list_type` is one of "pks", "filteredPeaks",
    // "negpks", "filteredNegPeaks", "baseline_peaks"; an event list the record
    // lacks gives an empty list.
    std::optional<std::vector<double>> get_attribute_all_peaks(
        std::string_view pk_attr, std::string_view pk_list_type, bool mesf = false,
        bool apply_fl_compensation = false, bool apply_elec_compensation = false) const;
    // Rows (fl1_size, fl2_size, fl3_size) per event; nothing for another list name.
    std::optional<std::vector<std::array<double, 3>>> get_peak_flx_array(
        std::string_view pk_list_type = keys::pks, bool apply_fl_compensation = false,
        bool apply_elec_compensation = false) const;
    struct ScatterData {
        std::vector<double> x_raw, y_raw, x_filt, y_filt, x_neg, y_neg, x_neg_filt, y_neg_filt;
        std::string name;
    };
    ScatterData get_scatter_data_items(std::string_view x_attr, std::string_view y_attr,
                                       bool mesf = false, bool apply_fl_compensation = false,
                                       bool apply_elec_compensation = false) const;
    void set_new_fl_s_matrix(const Matrix3& m);
    void set_new_elec_s_matrix(const Matrix3& m);
    void update_fl_c_matrix();
    void update_elec_c_matrix();

    // -- transit time, volume and thresholds
    void update_csMeanTT();
    void update_concScalingFactor();
    void update_measured_volume();
    std::array<double, 4> get_top_level_scaling_for_all_tois(bool mesf) const;
    std::optional<std::array<double, 4>> get_scaled_baseline_means(bool mesf) const;
    std::optional<std::array<double, 4>> get_scaled_baseline_stds(bool mesf) const;
    // Threshold mode 0 automatic, 1 the user's, anything else nothing.
    std::optional<std::array<double, 4>> get_scaled_baseline_noise_thresholds(int threshold_mode,
                                                                              bool mesf) const;
    std::array<double, 4> get_user_thresholds(bool mesf) const;
    void set_user_thresholds(const std::array<double, 3>& new_flx_thresholds, bool mesf);
    // (baseline_means, baseline_stds), or nothing without baseline events.
    std::optional<std::pair<std::array<double, 4>, std::array<double, 4>>>
    calculate_baseline_means_and_stds_from_peaks() const;
    struct BaselineAttrStats {
        std::optional<double> mean, stdev;
        std::vector<double> hist_x, hist_y, fit_x, fit_y;
    };
    BaselineAttrStats calculate_one_baseline_mean_and_std_from_peaks(std::string_view attr) const;

  private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;

    void apply_filter_to_lists(PeakFilter& f, double scaling,
                               const std::array<double, 3>& mesf_scaling);
};

// The creation time of a file as ISO 8601 local time (microseconds when not
// zero); nothing when the file cannot be read.
std::optional<std::string> file_creation_time_iso(const std::string& path);

// ---- lists ---------------------------------------------------------------

// File paths in the caller's order, with selections by file kind (the name
// patterns are searched in the last component of the normalised path).
class VantorelFileList : public std::vector<std::string> {
  public:
    using std::vector<std::string>::vector;
    std::vector<std::string> get_raw_files() const;
    std::vector<std::string> get_stats_files() const;
    std::vector<std::string> get_comb_files() const;
    std::vector<std::string> get_stats_and_comb_files() const;
};

// Records in the caller's order, with selections by kind. Look-ups and
// removals go by identity.
class VantorelDataList : public std::vector<DataPtr> {
  public:
    using std::vector<DataPtr>::vector;
    std::vector<DataPtr> get_raw_data_objects() const;
    std::vector<DataPtr> get_stats_data_objects() const;
    std::vector<DataPtr> get_comb_data_objects() const;
    std::vector<DataPtr> get_stats_and_comb_objects() const;
    // Position of this very record, or nothing.
    std::optional<std::size_t> index_of(const VantorelData& rec) const;
    // Removes this very record; false when it is not in the list.
    bool remove(const VantorelData& rec);
    // "['a.h5', 'b.h5']"
    std::string str() const;
};

// ---- thresholds of a list of records ------------------------------------

namespace util_data {

// Threshold set for a plot (plot mode 0 single, 1 overlaid, 2 combined).
// Nothing when there is no active record or it is a raw record.
std::optional<std::array<double, 4>> get_baseline_thresholds_from_data_list(
    const VantorelData* active_data, const std::vector<DataPtr>& data_list, int plot_mode,
    int threshold_mode, bool mesf);
// Pooled (means, stds) over the records with baseline events, or nothing.
std::optional<std::pair<std::array<double, 4>, std::array<double, 4>>>
get_combined_baseline_mean_std_from_data_list(const std::vector<DataPtr>& data_list, bool mesf);
// Element-wise mean + N x std.
std::array<double, 4> calculate_thresholds_from_means_and_stds(const std::array<double, 4>& means,
                                                               const std::array<double, 4>& stds);

}  // namespace util_data

}  // namespace vantorel
