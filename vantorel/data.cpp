/*
 * Keeps a record's values in a vector in insertion order, with a hash index from key to position,
 * and reads them through typed accessors that raise one error for absent and mistyped values
 * alike. Re-wrapping a record copies its entries and runs a defaults pass whose steps feed one
 * another: hardware version and box date before the mold look-up, fluorescence configuration
 * before channel names, peak lists before filters. Removing a component from a combined record
 * recomputes its totals and runs that pass again. Adding or erasing a key can move stored values,
 * so references are not kept across such calls.
 */
#include "vantorel/data.h"

#include "vantorel/util/num_cast.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <regex>

#include "vantorel/data_files.h"
#include "vantorel/mold_id.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util_file_io.h"

namespace vantorel {

// ---- values -------------------------------------------------------------

bool is_number(const DataValue& v) {
    // Booleans count as numbers, in step with as_real, which converts exactly these three
    // alternatives.
    return std::holds_alternative<bool>(v) || std::holds_alternative<std::int64_t>(v) ||
           std::holds_alternative<double>(v);
}

std::optional<double> as_real(const DataValue& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    // Integers beyond 2^53 in magnitude can lose their last digits in this conversion.
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<std::vector<double>> as_reals(const DataValue& v) {
    if (const auto* a = std::get_if<RealArray>(&v)) return *a;
    if (const auto* a = std::get_if<IntArray>(&v)) return std::vector<double>(a->begin(), a->end());
    if (const auto* a = std::get_if<BoolArray>(&v)) {
        std::vector<double> out;
        for (bool b : *a)
            out.push_back(b ? 1.0 : 0.0);
        return out;
    }
    // NaN keeps the element's position, so channel indexes still line up: {1.5, empty, 2.0}
    // becomes {1.5, NaN, 2.0}.
    if (const auto* a = std::get_if<OptRealArray>(&v)) {
        std::vector<double> out;
        for (const auto& o : *a)
            out.push_back(o.value_or(std::numeric_limits<double>::quiet_NaN()));
        return out;
    }
    // A single number becomes a one-element list, so callers can index scalars and arrays in the
    // same way. Text, matrices, pointers and the other lists end up as nothing.
    if (auto r = as_real(v)) return std::vector<double>{*r};
    return std::nullopt;
}

// Visits the stored alternative and picks the test at compile time. The types without an empty()
// member need their own branches ahead of the last one, which would not compile for them. NaN
// counts as true because it differs from 0.
bool truth(const DataValue& v) {
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return false;
            else if constexpr (std::is_same_v<T, bool>)
                return x;
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>)
                return x != 0;
            else if constexpr (std::is_same_v<T, Matrix3>)
                return true;
            else if constexpr (std::is_same_v<T, TracesPtr> || std::is_same_v<T, PeakListPtr>)
                return x != nullptr;
            else
                return !x.empty();
        },
        v);
}

namespace keys {
// Extends the shared list of unsaved keys by two more. remove_nosave_keys uses this test to decide
// what to drop.
bool is_nosave_key(std::string_view key) {
    for (auto k : util_file_io::nosavekeys)
        if (k == key) return true;
    return key == pkhist || key == plotColor;
}
}  // namespace keys

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Shared failure path of the typed reads. Being noreturn, it can end a function that returns a
// value, and it gives the same error whether the key is absent or its value has the wrong type.
[[noreturn]] void missing(std::string_view key) {
    throw MissingKeyError(fmt::format("record has no usable '{}'", key));
}

// ISO 8601 local time as Python's isoformat gives it: microseconds when not zero.
std::string iso_local(std::time_t secs, long micros) {
    std::tm tm{};
    // The reentrant form writes into the local tm instead of a buffer shared by the whole process.
    localtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    if (micros == 0) return buf;
    // The fraction is padded to six digits, so 1500 microseconds is written as .001500 and not as
    // .1500.
    return fmt::format("{}.{:06d}", buf, micros);
}

std::string now_iso() {
    const auto now = std::chrono::system_clock::now();
    // Seconds and fraction are both cut from this one clock reading, so they belong to the same
    // instant even when the second is about to change.
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    return iso_local(static_cast<std::time_t>(us / 1000000), static_cast<long>(us % 1000000));
}

// The value of an integer-like key for the mold look-up (number or text).
mold_id::IntOrText int_or_text(const VantorelData& rec, std::string_view key) {
    // Text is passed on unchanged and a real is accepted when it converts to a whole number, so
    // 4.0 is looked up as 4. Booleans, empty values and lists fall through to the error.
    const DataValue& v = rec.at(key);
    if (const auto* s = std::get_if<std::string>(&v)) return mold_id::IntOrText(*s);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return mold_id::IntOrText(*i);
    if (const auto* d = std::get_if<double>(&v))
        if (const auto whole = num_cast::whole<long long>(*d)) return mold_id::IntOrText(*whole);
    missing(key);
}

// Returns a copy, which stays valid when keys are added later. A value that is not text is treated
// like a missing key, so a numeric moldID reaches the mold look-up as nothing.
std::optional<std::string> text_or_none(const VantorelData& rec, std::string_view key) {
    if (const auto* v = rec.find(key))
        if (const auto* s = std::get_if<std::string>(v)) return *s;
    return std::nullopt;
}

// The result has two elements in either case. Without a row both are empty, so a reader can index
// minimum and maximum without checking the length.
OptRealArray size_range_of(const SiMold* row) {
    if (!row) return OptRealArray{std::nullopt, std::nullopt};
    return OptRealArray{row->plot_xlim_min, row->plot_xlim_max};
}

// The box-date default: 0, and the acquisition date without its century.
void default_box_date(VantorelData& rec) {
    // A box date already in the record ends the function here, so the alternate key is not touched
    // and the acquisition date is not needed. Otherwise a missing date throws.
    if (rec.contains(keys::cartridge_box_date)) return;
    rec.set(keys::cartridge_box_date, std::int64_t{0});
    // The reference is taken after the set above, since adding a key can move the stored text. The
    // substring below is complete before the next set starts. A date of 20240315 would give
    // 240315, and a text of two characters or fewer gives an empty one.
    const std::string& date = rec.text(keys::date);
    rec.set(keys::cartridge_box_date_alternate, date.size() > 2 ? date.substr(2) : std::string());
}

void default_laser_power(VantorelData& rec) {
    for (auto key : {keys::calculated_delivered_power, keys::measured_laser_power}) {
        if (rec.contains(key)) continue;
        // The look-up is repeated on each pass because the set below may have moved the entries.
        // The value is copied into the argument before set runs, so the pointer is not used after
        // it goes stale.
        const DataValue* p = rec.find(keys::excite_power);
        rec.set(key, p ? *p : DataValue{0.0});
    }
}

void default_fluor_config(VantorelData& rec) {
    if (rec.contains(keys::fluor_config)) return;
    // Switches all three channels together: version 3 gives all false, version 4 all true. The
    // version has to be in the record already, or real() throws.
    const bool on = rec.real(keys::hardware_version) > 3;
    rec.set(keys::fluor_config, BoolArray{on, on, on});
}

void default_pressures_and_alignment(VantorelData& rec) {
    // Seven zeros here, a single zero in the next line: the parentheses give count and value, the
    // braces list the elements.
    rec.set_default(keys::measuredPs, IntArray(7, 0));
    rec.set_default(keys::measuredPs_v, IntArray{0});
    for (auto key : {keys::dx, keys::dy, keys::dz, keys::xy_cc, keys::dz_cc, keys::dx_final,
                     keys::dy_final, keys::dz_final, keys::xy_cc_final, keys::dz_cc_final})
        rec.set_default(key, std::int64_t{0});
}

// Fills names for the channels that are switched on, so it must run after default_fluor_config.
// With a configuration of {1, 0, 1}, FL1 and FL3 get a name plus centre and bandwidth keys without
// value, and nothing is added for FL2.
void default_channel_names(VantorelData& rec) {
    static constexpr std::array<std::array<std::string_view, 3>, 3> ch{{
        {keys::fl1_center, keys::fl1_bandwidth, keys::fl1_name},
        {keys::fl2_center, keys::fl2_bandwidth, keys::fl2_name},
        {keys::fl3_center, keys::fl3_bandwidth, keys::fl3_name},
    }};
    static constexpr std::array<std::string_view, 3> names{"FL1", "FL2", "FL3"};
    const auto config = rec.reals(keys::fluor_config);
    // The second bound protects against a stored configuration with fewer than three entries.
    for (std::size_t c = 0; c < 3 && c < config.size(); ++c) {
        if (config[c] == 0.0) continue;
        rec.set_default(ch[c][0], std::monostate{});
        rec.set_default(ch[c][1], std::monostate{});
        rec.set_default(ch[c][2], std::string(names[c]));
    }
}

void default_acqtime(VantorelData& rec) {
    if (rec.contains(keys::acqtime)) return;
    // Sample count divided by sampling rate: 5000000 samples at 1000000 per second give 5.0. A
    // missing or non-numeric operand throws.
    rec.set(keys::acqtime, rec.real(keys::n_samp) / rec.real(keys::samprate));
}

// A value rounded to 3 decimals when every component holds the same, else empty.
DataValue common_rounded(const DataPtrList& comps, std::string_view key, std::size_t idx,
                         bool element) {
    // With element set, idx picks one entry of an array value; otherwise the value is read as a
    // single number and idx is ignored. One component without a usable value makes the whole
    // result empty.
    std::optional<double> first;
    for (const auto& c : comps) {
        const DataValue* v = c->find(key);
        if (!v) return std::monostate{};
        std::optional<double> x;
        if (element) {
            auto a = as_reals(*v);
            if (a && idx < a->size()) x = (*a)[idx];
        } else {
            x = as_real(*v);
        }
        if (!x) return std::monostate{};
        // Values are compared exactly and rounded only at the end. 1.23441 and 1.23442 would both
        // round to 1.234, yet they differ here and give the empty value.
        if (!first)
            first = x;
        else if (!(*first == *x))
            return std::monostate{};
    }
    // Reached without a value when the component list is empty.
    if (!first) return std::monostate{};
    return pynum::round(*first, 3);
}

}  // namespace

std::optional<std::string> file_creation_time_iso(const std::string& path) {
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
    // Not every file system reports a birth time. The returned mask tells whether it was filled
    // in, and the modification time stands in when it was not.
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return iso_local(static_cast<std::time_t>(t.tv_sec), static_cast<long>(t.tv_nsec / 1000));
}

VantorelData::VantorelData(const Args& args) : absPath(args.fname) {
    // A non-empty source record takes precedence over the file: its entries are copied, missing
    // defaults are added and nothing is loaded through the loaders below. An empty source falls
    // through to loading by type, and an unknown type leaves the record empty apart from its path.
    if (args.dd && !args.dd->empty()) {
        update(*args.dd);
        format_stats_datad(args.mold, args.ftype, args.mode);
        return;
    }
    if (args.ftype == keys::kind_raw)
        load_raw_record(*this, args.fname, args.mold);
    else if (args.ftype == keys::kind_stats || args.ftype == keys::kind_comb)
        load_stats_record(*this, args.mold, args.fname, args.ftype, args.mode);
}

VantorelData::~VantorelData() = default;

// ---- mapping ----------------------------------------------------------------

const DataValue* VantorelData::find(std::string_view key) const {
    // The index is keyed by std::string, so the view is turned into a temporary string for the
    // look-up. The pointer returned refers into entries_ and goes stale when a key is added or
    // erased.
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

DataValue* VantorelData::find(std::string_view key) {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

const DataValue& VantorelData::at(std::string_view key) const {
    if (const auto* v = find(key)) return *v;
    missing(key);
}

DataValue& VantorelData::at(std::string_view key) {
    if (auto* v = find(key)) return *v;
    missing(key);
}

// Takes the value by copy or move, so a caller may pass a value read from this same record: the
// argument is complete before the entries can move.
void VantorelData::set(std::string_view key, DataValue value) {
    if (auto* v = find(key)) {
        *v = std::move(value);
        return;
    }
    // The size before the append is the position the new entry will get, so the index must be
    // updated before entries_ grows.
    index_.emplace(std::string(key), entries_.size());
    entries_.emplace_back(std::string(key), std::move(value));
}

void VantorelData::set_default(std::string_view key, DataValue value) {
    if (!contains(key)) set(key, std::move(value));
}

bool VantorelData::erase(std::string_view key) {
    auto it = index_.find(std::string(key));
    if (it == index_.end()) return false;
    const std::size_t pos = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    // Entries behind the erased one have moved down by one, so their index positions are written
    // again. The cost grows with the number of entries after the erased key.
    for (std::size_t i = pos; i < entries_.size(); ++i)
        index_[entries_[i].first] = i;
    return true;
}

void VantorelData::update(const VantorelData& other) {
    for (const auto& [k, v] : other.entries_)
        set(k, v);
}

void VantorelData::clear() {
    entries_.clear();
    index_.clear();
}

// Numbers stored as booleans or integers are accepted too, so a flag reads as 1.0 or 0.0.
double VantorelData::real(std::string_view key) const {
    if (auto r = as_real(at(key))) return *r;
    missing(key);
}

std::int64_t VantorelData::integer(std::string_view key) const {
    const DataValue& v = at(key);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (const auto* d = std::get_if<double>(&v))
        if (const auto whole = num_cast::whole<std::int64_t>(*d)) return *whole;
    missing(key);
}

// The reference points at the stored text and must not be used after a key is added or erased.
// text_or_none gives a copy instead.
const std::string& VantorelData::text(std::string_view key) const {
    if (const auto* s = std::get_if<std::string>(&at(key))) return *s;
    missing(key);
}

std::vector<double> VantorelData::reals(std::string_view key) const {
    if (auto r = as_reals(at(key))) return *r;
    missing(key);
}

bool VantorelData::flag(std::string_view key) const {
    const auto* v = find(key);
    return v && truth(*v);
}

PeakListPtr VantorelData::peaks(std::string_view key) const {
    if (const auto* v = find(key))
        if (const auto* p = std::get_if<PeakListPtr>(v)) return *p;
    return nullptr;
}

const FilterList* VantorelData::filters() const {
    if (const auto* v = find(keys::peak_filters)) return std::get_if<FilterList>(v);
    return nullptr;
}

FilterList* VantorelData::filters() {
    if (auto* v = find(keys::peak_filters)) return std::get_if<FilterList>(v);
    return nullptr;
}

const DataPtrList& VantorelData::components() const {
    // A static empty list lets the function return a reference even when the key is absent or
    // holds something else.
    static const DataPtrList none;
    if (const auto* v = find(keys::datads))
        if (const auto* l = std::get_if<DataPtrList>(v)) return *l;
    return none;
}

const Matrix3* VantorelData::matrix(std::string_view key) const {
    if (const auto* v = find(key)) return std::get_if<Matrix3>(v);
    return nullptr;
}

// The view points into the stored text, so it is valid only as long as that value stays unchanged
// and in place. Without a datatype text it is empty, and is_raw, is_stats and is_comb are all
// false.
std::string_view VantorelData::kind() const {
    if (const auto* v = find(keys::datatype))
        if (const auto* s = std::get_if<std::string>(v)) return *s;
    return {};
}

namespace {
// Last component of a path after dropping trailing separators (either kind).
std::string base_name(const std::string& path) {
    // For /data/run1/ the last character that is not a separator is the 1 at index 9 and the
    // separator before it is at index 5, so four characters from index 6 give run1. An empty path
    // or one made of separators gives an empty name.
    std::size_t end = path.find_last_not_of("/\\");
    if (end == std::string::npos) return {};
    const std::size_t start = path.find_last_of("/\\", end);
    return path.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}
}  // namespace

std::string VantorelData::str() const {
    return base_name(absPath);
}

void VantorelData::remove_nosave_keys() {
    // Names are collected first because erase shifts the entries, which would upset a loop still
    // running over them.
    std::vector<std::string> drop;
    for (const auto& e : entries_)
        if (keys::is_nosave_key(e.first)) drop.push_back(e.first);
    for (const auto& k : drop)
        erase(k);
}

// ---- defaults -----------------------------------------------------------------

void VantorelData::format_raw_datad(const MoldCalTable* mold_cal_table) {
    // Adds what a raw record lacks and leaves existing keys alone. Version, mold and box date are
    // settled first because the look-up reads all three. Unlike the stats form, this one throws
    // when moldID and cartridgeLotID are both missing.
    set_default(keys::hardware_version, std::int64_t{0});
    if (!contains(keys::moldID)) set(keys::moldID, at(keys::cartridgeLotID));
    default_box_date(*this);
    if (!contains(keys::cartridge_size_range)) {
        // The table is consulted only when the size range is missing. Without a table the range is
        // stored as two empty limits, so the key exists afterwards either way.
        if (mold_cal_table) {
            const SiMold row = mold_cal_table->get_mold_cal(
                text_or_none(*this, keys::moldID), int_or_text(*this, keys::hardware_version),
                int_or_text(*this, keys::cartridge_box_date));
            set(keys::cartridge_size_range, size_range_of(&row));
        } else {
            set(keys::cartridge_size_range, size_range_of(nullptr));
        }
    }
    default_acqtime(*this);
    set_default(keys::user_marked_good_data, false);
    set_default(keys::fft_noise_measure_span, std::int64_t{990});
    set_default(keys::fft_noise_measure, 0.0);
    set_default(keys::opampgain_fluor, 1.0);
    default_laser_power(*this);
    default_fluor_config(*this);
    default_pressures_and_alignment(*this);
    default_channel_names(*this);
}

// Fills missing keys for statistics and combined records. It can run repeatedly on one record,
// since stored values are kept; remove_component_stats_file relies on that. The order matters:
// thresholds are computed once the baseline keys exist, and the peak lists come last.
void VantorelData::format_stats_datad(const MoldCalTable* mold_cal_table,
                                      std::string_view file_type, LoadMode mode) {
    const bool stats = file_type == keys::kind_stats;
    const bool comb = file_type == keys::kind_comb;

    set_default(keys::hardware_version, std::int64_t{0});
    default_box_date(*this);
    // The mold look-up uses the stored box date unless that is 0; then it takes the alternate
    // derived from the acquisition date, if there is one.
    std::string_view box_key = keys::cartridge_box_date;
    if (real(keys::cartridge_box_date) == 0) {
        // A file that stored a box date of 0 without its alternate: derive it as
        // the default would have.
        if (!contains(keys::cartridge_box_date_alternate) && contains(keys::date)) {
            const std::string& date = text(keys::date);
            set(keys::cartridge_box_date_alternate,
                date.size() > 2 ? date.substr(2) : std::string());
        }
        if (contains(keys::cartridge_box_date_alternate))
            box_key = keys::cartridge_box_date_alternate;
    }
    if (!contains(keys::moldID)) {
        const DataValue* lot = find(keys::cartridgeLotID);
        set(keys::moldID, lot ? *lot : DataValue{std::string()});
    }
    // Stays empty without a table. The cartridge class then defaults to empty text and the size
    // range to two empty limits.
    std::optional<SiMold> row;
    if (mold_cal_table)
        row = mold_cal_table->get_mold_cal(text_or_none(*this, keys::moldID),
                                           int_or_text(*this, keys::hardware_version),
                                           int_or_text(*this, box_key));
    set_default(keys::cartridge_class, row ? row->cartridgeClass : std::string());
    set_default(keys::cartridge_size_range, size_range_of(row ? &*row : nullptr));
    // The arguments of set_default are evaluated even when the key exists, so a hardware version
    // that is not a whole number throws here in every case.
    set_default(keys::instrument_name, util_hw_params::get_instrument_name(
                                           static_cast<int>(integer(keys::hardware_version))));
    set_default(keys::instrument_manufacturer, std::string("Vantorel"));
    set_default(keys::peak_filters, FilterList{});
    set_default(keys::concScalingFactor, 1.0);
    if (stats) default_acqtime(*this);
    set_default(keys::mold_cal_hw_version, std::int64_t{0});
    set_default(keys::mold_cal_date, std::int64_t{0});
    set_default(keys::linRefine, 0.0);
    set_default(keys::linearityScalingFactor, 0.0);
    for (auto key : {keys::win_user_name_raw, keys::win_user_name_stats,
                     keys::software_version_stats, keys::software_version})
        set_default(key, std::string("NA"));
    set_default(keys::dsRefine, 1.0);
    set_default(keys::csRefine, 1.0);
    set_default(keys::fft_noise_measure, 0.0);
    default_laser_power(*this);
    set_default(keys::fft_noise_measure_span, std::int64_t{990});
    default_pressures_and_alignment(*this);
    set_default(keys::tt_method, std::int64_t{0});
    set_default(keys::apd_gains, RealArray{50.0, 50.0, 50.0});
    default_fluor_config(*this);
    if (!contains(keys::fl_s_matrix)) set_new_fl_s_matrix(Matrix3::Identity());
    if (!contains(keys::elec_s_matrix)) set_new_elec_s_matrix(Matrix3::Identity());
    // These keys are stored without a value, so contains() is true for them while a numeric read
    // still fails. Readers have to tell an empty value from a missing key.
    for (auto key :
         {keys::notch_f_vuzu, keys::notch_w_vuzu, keys::baseline_means, keys::baseline_stds})
        set_default(key, std::monostate{});
    if (!contains(keys::user_thresholds_v)) {
        // Mode 0 asks for the automatic thresholds without MESF scaling. If none can be computed
        // the key stays absent. A NaN in the first place is stored as an empty element, which
        // turns the whole list into an OptRealArray.
        const auto t = get_scaled_baseline_noise_thresholds(0, false);
        if (t && std::isnan((*t)[0]))
            set(keys::user_thresholds_v, OptRealArray{std::nullopt, (*t)[1], (*t)[2], (*t)[3]});
        else if (t)
            set(keys::user_thresholds_v, RealArray(t->begin(), t->end()));
    }
    if (stats) {
        if (!contains(keys::timestamp_raw)) {
            std::optional<std::string> ts;
            // The raw file is looked for in the folder of this record's own path. If the name is
            // missing or the file cannot be read, the timestamp is stored as an empty value.
            if (const auto fname = text_or_none(*this, keys::filename))
                ts = file_creation_time_iso(util_file_io::getPath(absPath) + *fname);
            set(keys::timestamp_raw, ts ? DataValue{*ts} : DataValue{std::monostate{}});
        }
        set_default(keys::mesf_scaling_factors, RealArray{70.66, 3.29, 1.0});
        set_default(keys::mesf_refine, RealArray{1.0, 1.0, 1.0});
        set_default(keys::cal_mesf, RealArray{1.0, 1.0, 1.0});
    }
    if (comb) {
        // A copy: setting keys below may move the record's values.
        const DataPtrList comps = components();
        if (!contains(keys::timestamp_raw)) {
            std::optional<std::string> earliest;
            // A combined record gets the earliest timestamp of its components, provided each one
            // has a text value; otherwise it gets the empty value. ISO texts of this form sort by
            // time when compared as text. The flag also guards the dereference below, because an
            // empty component list leaves earliest unset.
            bool comparable = !comps.empty();
            for (const auto& c : comps) {
                const auto ts = text_or_none(*c, keys::timestamp_raw);
                if (!ts) {
                    comparable = false;
                    break;
                }
                if (!earliest || *ts < *earliest) earliest = ts;
            }
            set(keys::timestamp_raw,
                comparable ? DataValue{*earliest} : DataValue{std::monostate{}});
        }
        if (!contains(keys::comp_csRefine))
            set(keys::comp_csRefine, common_rounded(comps, keys::csRefine, 0, false));
        if (!contains(keys::comp_dsRefine))
            set(keys::comp_dsRefine, common_rounded(comps, keys::dsRefine, 0, false));
        if (!contains(keys::comp_mesf_refine)) {
            // Each channel is judged by itself. Components with {1.1, 1.0, 2.0} and {1.1, 1.2,
            // 2.0} give {1.1, empty, 2.0}.
            OptRealArray per_channel;
            for (std::size_t c = 0; c < 3; ++c)
                per_channel.push_back(as_real(common_rounded(comps, keys::mesf_refine, c, true)));
            set(keys::comp_mesf_refine, std::move(per_channel));
        }
        set_default(keys::calPs, 1.0);
        set_default(keys::calPsConc, 1.0);
        set_default(keys::cal_mesf, RealArray{1.0, 1.0, 1.0});
        set_default(keys::mesf_refine, RealArray{1.0, 1.0, 1.0});
        // Brings the name list to one type, so later code can expect a TextArray. A single text
        // becomes a list of one, and anything else that is not a text list becomes an empty list.
        if (auto* names = find(keys::statsfnames)) {
            if (auto* one = std::get_if<std::string>(names))
                *names = TextArray{*one};
            else if (!std::holds_alternative<TextArray>(*names))
                *names = TextArray{};
        }
        // Stores the mean over the components, so 20 and 30 give 25. It is tried only if the first
        // component has the key; if a later one lacks a usable number, the key is left out and a
        // warning is printed.
        if (!contains(keys::calculated_delivered_power2) && !comps.empty() &&
            comps.front()->contains(keys::calculated_delivered_power2)) {
            double sum = 0.0;
            bool all = true;
            for (const auto& c : comps) {
                const DataValue* v = c->find(keys::calculated_delivered_power2);
                const auto x = v ? as_real(*v) : std::nullopt;
                if (!x) {
                    all = false;
                    break;
                }
                sum += *x;
            }
            if (all) {
                set(keys::calculated_delivered_power2, sum / static_cast<double>(comps.size()));
            } else {
                const auto own = text_or_none(*this, keys::statsfname);
                console::aa_warning(fmt::format(
                    " calculated_delivered_power2 not found in all component files of\n\t {}",
                    own.value_or("")));
            }
        }
    }
    default_channel_names(*this);
    // In select mode the record keeps its attributes and defaults but no peak lists are set up.
    // Otherwise the lists have to be initialised before the filters can narrow them.
    if (mode != LoadMode::select) {
        init_peak_lists();
        apply_peak_filters();
    }
}

void VantorelData::set_modified(bool value) {
    set(keys::modified, value);
}

void VantorelData::rescale_diameter_by_factor(double ds_refine,
                                              std::optional<double> new_cal_diameter) {
    if (new_cal_diameter) set(keys::calDiameter, *new_cal_diameter);
    set(keys::dsRefine, real(keys::dsRefine) * ds_refine);
    // Must follow the new factor, so that the filters are evaluated against the updated record.
    apply_peak_filters();
    set_modified(true);
}

// Works like the diameter version, multiplying into csRefine, but refreshes the measured volume
// instead of the filters. The volume update comes after both values are stored.
void VantorelData::rescale_concentration_by_factor(double cs_refine,
                                                   std::optional<double> new_cal_concentration) {
    if (new_cal_concentration) set(keys::calConc, *new_cal_concentration);
    set(keys::csRefine, real(keys::csRefine) * cs_refine);
    update_measured_volume();
    set_modified(true);
}

// Works in three stages: checks that leave the record as it was, removal of the component and its
// name, then recalculation of what depends on the whole set. A record that is not combined is left
// alone silently.
void VantorelData::remove_component_stats_file(const std::string& fname) {
    if (!is_comb()) return;
    auto* list_value = find(keys::datads);
    auto* stored = list_value ? std::get_if<DataPtrList>(list_value) : nullptr;
    const DataPtrList* comps = stored;
    if (!stored || stored->empty()) return;
    const std::string own = text_or_none(*this, keys::statsfname).value_or("");
    auto it = std::find_if(stored->begin(), stored->end(), [&](const DataPtr& c) {
        // A component without a statsfname compares unequal to any text, so it can never be picked
        // by mistake.
        return text_or_none(*c, keys::statsfname) == fname;
    });
    if (it == stored->end()) {
        console::print(fmt::format("***{:s} not found in {:s}", fname, own));
        return;
    }
    // Keeps at least one component in the record, which the front() call and the division by the
    // component count below depend on.
    if (stored->size() == 1) {
        console::aa_warning(
            fmt::format("{} is the only component of {} and cannot be removed.", fname, own));
        return;
    }
    stored->erase(it);
    // Work on a copy of the list: adding keys below may move the record's values.
    const DataPtrList remaining = *stored;
    // From here on the copy is used, because stored points into entries_ and the set calls below
    // can invalidate it. The components themselves are shared and not duplicated.
    comps = &remaining;

    set(keys::comb_gen_date, now_iso());
    if (auto* names = find(keys::statsfnames)) {
        if (auto* list = std::get_if<TextArray>(names)) {
            // Removes one matching name, just as one component was removed, so a name listed twice
            // keeps its second entry.
            auto pos = std::find(list->begin(), list->end(), fname);
            if (pos != list->end()) list->erase(pos);
        }
    }

    // Sums and means over the remaining components, where every one has the key.
    auto over_all = [&](std::string_view key) -> std::optional<double> {
        double sum = 0.0;
        for (const auto& c : *comps) {
            const DataValue* v = c->find(key);
            const auto x = v ? as_real(*v) : std::nullopt;
            if (!x) return std::nullopt;
            sum += *x;
        }
        return sum;
    };
    if (auto s = over_all(keys::acqtime)) set(keys::acqtime, *s);
    if (auto s = over_all(keys::npeaks)) {
        // The sum is formed as a real, so it is converted back when every component stores an
        // integer count. This keeps the stored type. The at() call cannot fail here, since
        // over_all has just found the key in each component.
        bool ints = true;
        for (const auto& c : *comps)
            ints = ints && std::holds_alternative<std::int64_t>(c->at(keys::npeaks));
        if (ints)
            set(keys::npeaks, static_cast<std::int64_t>(*s));
        else
            set(keys::npeaks, *s);
    }
    // Power is averaged, whereas acquisition time and peak count are summed: components with 20
    // and 30 give 25.
    if (auto s = over_all(keys::calculated_delivered_power))
        set(keys::calculated_delivered_power, *s / static_cast<double>(comps->size()));

    // Keeps the filters that every remaining component has, in the order of the first component
    // and without repeats. Lists {A, B, A} and {A, C} give {A}. If the first component has no
    // filter list, the result is empty.
    FilterList common;
    if (const FilterList* first = comps->front()->filters()) {
        for (const auto& f : *first) {
            bool everywhere = true;
            for (std::size_t i = 1; i < comps->size() && everywhere; ++i) {
                const FilterList* other = (*comps)[i]->filters();
                everywhere = other && std::find(other->begin(), other->end(), f) != other->end();
            }
            if (everywhere && std::find(common.begin(), common.end(), f) == common.end())
                common.push_back(f);
        }
    }
    set(keys::peak_filters, std::move(common));

    // Pooling runs when both keys are present, even with empty values. If no pooled result exists,
    // both are reset to the empty value, so figures that included the removed component do not
    // linger.
    if (contains(keys::baseline_means) && contains(keys::baseline_stds)) {
        const auto pooled = util_data::get_combined_baseline_mean_std_from_data_list(*comps, false);
        if (pooled) {
            set(keys::baseline_means, RealArray(pooled->first.begin(), pooled->first.end()));
            set(keys::baseline_stds, RealArray(pooled->second.begin(), pooled->second.end()));
        } else {
            set(keys::baseline_means, std::monostate{});
            set(keys::baseline_stds, std::monostate{});
        }
    }
    // Load mode makes this pass set up the peak lists again and apply the common filters stored
    // above, so it has to come after them. No mold table is passed, so the look-up is skipped.
    format_stats_datad(nullptr, keys::kind_comb, LoadMode::load);
    set_modified(true);
}

// ---- lists -------------------------------------------------------------------

namespace {
bool name_matches(const std::string& path, const std::regex& re) {
    // Searches the last path component only, so a folder name that happens to fit the pattern does
    // not select the file.
    return std::regex_search(base_name(path), re);
}

template <typename Pred>
std::vector<std::string> select_paths(const std::vector<std::string>& all, Pred pred) {
    std::vector<std::string> out;
    for (const auto& p : all)
        if (pred(p)) out.push_back(p);
    return out;
}

// Null entries are skipped before the predicate sees them. The result keeps the list's order and
// shares the records with it.
template <typename Pred>
std::vector<DataPtr> select_records(const std::vector<DataPtr>& all, Pred pred) {
    std::vector<DataPtr> out;
    for (const auto& r : all)
        if (r && pred(*r)) out.push_back(r);
    return out;
}
}  // namespace

std::vector<std::string> VantorelFileList::get_raw_files() const {
    return select_paths(
        *this, [](const std::string& p) { return name_matches(p, util_file_io::rawFormat()); });
}
std::vector<std::string> VantorelFileList::get_stats_files() const {
    return select_paths(
        *this, [](const std::string& p) { return name_matches(p, util_file_io::statsFormat()); });
}
std::vector<std::string> VantorelFileList::get_comb_files() const {
    return select_paths(
        *this, [](const std::string& p) { return name_matches(p, util_file_io::combFormat()); });
}
std::vector<std::string> VantorelFileList::get_stats_and_comb_files() const {
    // One pass with both patterns keeps the caller's order and lists a path once even if it fits
    // both. Joining the two separate selections would do neither.
    return select_paths(*this, [](const std::string& p) {
        return name_matches(p, util_file_io::statsFormat()) ||
               name_matches(p, util_file_io::combFormat());
    });
}

std::vector<DataPtr> VantorelDataList::get_raw_data_objects() const {
    return select_records(*this, [](const VantorelData& r) { return r.is_raw(); });
}
std::vector<DataPtr> VantorelDataList::get_stats_data_objects() const {
    return select_records(*this, [](const VantorelData& r) { return r.is_stats(); });
}
std::vector<DataPtr> VantorelDataList::get_comb_data_objects() const {
    return select_records(*this, [](const VantorelData& r) { return r.is_comb(); });
}
std::vector<DataPtr> VantorelDataList::get_stats_and_comb_objects() const {
    return select_records(*this, [](const VantorelData& r) { return r.is_stats() || r.is_comb(); });
}

std::optional<std::size_t> VantorelDataList::index_of(const VantorelData& rec) const {
    // Compares addresses, so another record loaded from the same file is not a match. Null entries
    // never match.
    for (std::size_t i = 0; i < size(); ++i)
        if ((*this)[i].get() == &rec) return i;
    return std::nullopt;
}

bool VantorelDataList::remove(const VantorelData& rec) {
    const auto i = index_of(rec);
    if (!i) return false;
    // Drops this list's share of the record. If no other owner is left, the record is destroyed
    // here and the caller's reference must not be used afterwards.
    erase(begin() + static_cast<std::ptrdiff_t>(*i));
    return true;
}

std::string VantorelDataList::str() const {
    std::string out = "[";
    for (std::size_t i = 0; i < size(); ++i) {
        if (i) out += ", ";
        // A null entry is written as an empty quoted name, so the number of items shown still
        // equals the size of the list.
        out += "'" + ((*this)[i] ? (*this)[i]->str() : std::string()) + "'";
    }
    return out + "]";
}

}  // namespace vantorel
