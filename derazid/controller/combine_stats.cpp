/*
 * Folds several loaded statistics records into one combined record and saves it as an HDF5 file
 * together with its database rows. combine_stats_records copies the statistics records as
 * components, merges the keys they agree on, then lays totals, refines and baselines over the
 * merged result. write_combined_file takes such a record, formats it and writes it inside the
 * callback that the database controller runs with a daily number. The two halves share no state
 * except the record itself, so combining must have succeeded before writing. The remaining
 * functions derive names, dates, the mold calibration entry and the message text.
 */
#include "derazid/controller/combine_stats.h"

#include "models/models.h"
#include "vantorel/data_files.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pynum.h"
#include "vantorel/vt_peak.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <variant>

namespace derazid {

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace keys = vantorel::keys;
namespace ufio = vantorel::util_file_io;
using vantorel::DataPtr;
using vantorel::DataPtrList;
using vantorel::DataValue;
using vantorel::OptRealArray;
using vantorel::RealArray;
using vantorel::VantorelData;

namespace {

// Compiled once, on first use, and shared by later calls. Only digits are checked, not whether
// they form a real date: "mix_12345678_012_ss01.h5" matches from "_12345678" to the end.
const std::regex& stats_ending() {
    static const std::regex re(R"((\_\d{8}_\d{3,4}_ss\d{2}.h5$))");
    return re;
}

// A missing key and a value of another type both come back as nothing, so callers need no separate
// type check. The text is returned as a copy.
std::optional<std::string> text_of(const VantorelData& rec, std::string_view key) {
    if (const DataValue* v = rec.find(key))
        if (const auto* s = std::get_if<std::string>(v)) return *s;
    return std::nullopt;
}

// ---- comparing values -------------------------------------------------------

// A value seen as numbers: its shape (empty for a single number) and its
// elements; an empty element of an OptRealArray is kept as such.
struct Numbers {
    std::vector<std::size_t> shape;
    std::vector<std::optional<double>> values;
};

// Nothing is returned for a value that is not numeric, which values_equal uses to choose its way
// of comparing. A single number keeps an empty shape while an array of one element has shape {1},
// so 5.0 and {5.0} do not count as equal.
std::optional<Numbers> as_numbers(const DataValue& v) {
    Numbers n;
    if (const auto x = vantorel::as_real(v); x && vantorel::is_number(v)) {
        n.values.push_back(*x);
        return n;
    }
    // The matrix is flattened row by row. Its shape {3, 3} keeps it apart from a plain array of
    // nine numbers, whose shape is {9}.
    if (const auto* m = std::get_if<vantorel::Matrix3>(&v)) {
        n.shape = {3, 3};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                n.values.push_back((*m)(r, c));
        return n;
    }
    // The shape is the same as for a plain array of that length, so an OptRealArray with no empty
    // element can equal a RealArray holding the same numbers.
    if (const auto* o = std::get_if<OptRealArray>(&v)) {
        n.shape = {o->size()};
        n.values.assign(o->begin(), o->end());
        return n;
    }
    // Real, integer and boolean arrays all become doubles here, so an IntArray {1, 2} equals a
    // RealArray {1.0, 2.0} although the stored types differ.
    if (std::holds_alternative<RealArray>(v) || std::holds_alternative<vantorel::IntArray>(v) ||
        std::holds_alternative<vantorel::BoolArray>(v)) {
        const auto reals = vantorel::as_reals(v);
        if (!reals) return std::nullopt;
        n.shape = {reals->size()};
        n.values.assign(reals->begin(), reals->end());
        return n;
    }
    return std::nullopt;
}

// Equal as numbers (same shape, every element equal, NaN never equal; empty
// elements equal only to empty ones) or, for values that are not numbers,
// equal element by element.
bool values_equal(const DataValue& a, const DataValue& b) {
    const auto na = as_numbers(a);
    const auto nb = as_numbers(b);
    // As soon as one side is numeric the comparison is settled here: a number against a text is
    // unequal and never reaches the typed comparison below.
    if (na || nb) {
        if (!na || !nb || na->shape != nb->shape || na->values.size() != nb->values.size())
            return false;
        for (std::size_t i = 0; i < na->values.size(); ++i) {
            const auto& x = na->values[i];
            const auto& y = nb->values[i];
            if (x.has_value() != y.has_value()) return false;
            // Written as a negated equality. With NaN on either side == is false, so the values
            // count as different, even when a value is compared with itself.
            if (x && !(*x == *y)) return false;
        }
        return true;
    }
    // Both variants must hold the same alternative from here on, because std::get<T>(b) below
    // throws if b holds another type than a.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else if constexpr (std::is_same_v<T, std::string> ||
                                 std::is_same_v<T, vantorel::TextArray> ||
                                 std::is_same_v<T, vantorel::FilterList>) {
                return x == y;
            } else if constexpr (std::is_same_v<T, DataPtrList>) {
                return x == y;  // the same records
            } else {
                // Event lists and traces are rebuilt, never merged.
                return false;
            }
        },
        a);
}

// Close to `first` element by element: |x - first| <= 1e-9 |first|, no
// absolute tolerance; NaN and empty elements are never close.
bool values_close(const DataValue& v, const DataValue& first) {
    // The tolerance scales with the second argument, so the order of arguments matters. With first
    // = 200 the allowed difference is 2e-7, so 200.0000001 is close; with first = 0 the tolerance
    // is 0 and only an exact 0 passes.
    const auto nv = as_numbers(v);
    const auto nf = as_numbers(first);
    if (!nv || !nf || nv->shape != nf->shape || nv->values.size() != nf->values.size())
        return false;
    for (std::size_t i = 0; i < nv->values.size(); ++i) {
        const auto& x = nv->values[i];
        const auto& f = nf->values[i];
        if (!x || !f) return false;
        if (!(std::fabs(*x - *f) <= 1e-9 * std::fabs(*f))) return false;
    }
    return true;
}

// Keys that must not be copied from the first component. Some are worked out later (acqtime in
// set_totals, the refines in set_refines), others keep the value new_combined_record gave them,
// such as datatype, filteredPeaks and tt_method. Were datatype merged, the combined record would
// take the components' type in place of its own.
bool excluded_from_merge(std::string_view key) {
    static const std::set<std::string_view> excluded{
        keys::acqtime,  keys::datatype, keys::pks,         keys::filteredPeaks,   keys::csRefine,
        keys::dsRefine, keys::negpks,   keys::mesf_refine, keys::measured_volume, keys::autott,
        keys::csMeanTT, keys::blockpos, keys::tt_method};
    return excluded.count(key) != 0;
}

// ---- the steps of a combination -------------------------------------------

DataPtr new_combined_record(const std::string& comb_gen_date) {
    // Seeds the record with the values that hold when the components settle nothing better. Later
    // steps overwrite many of them: a diameterScalingFactor shared by the components replaces the
    // 1.0 here during the merge, while differing ones leave it at 1.0.
    auto c = std::make_shared<VantorelData>();
    c->set(keys::datatype, std::string(keys::kind_comb));
    c->set(keys::filteredPeaks, std::make_shared<vantorel::PeakList>());
    c->set(keys::timestamp_raw, std::string());
    c->set(keys::filename, std::string("Multiple"));
    c->set(keys::statsfnames, vantorel::TextArray{});
    // An empty list until write_combined_file stores the short file name as text. While it is a
    // list, text_of finds no name in it.
    c->set(keys::statsfname, vantorel::TextArray{});
    c->set(keys::datads, DataPtrList{});
    c->set(keys::peak_filters, vantorel::FilterList{});
    for (auto k :
         {keys::diameterScalingFactor, keys::dsRefine, keys::concScalingFactor, keys::csRefine})
        c->set(k, 1.0);
    for (auto k : {keys::comp_dsRefine, keys::comp_csRefine, keys::measured_volume})
        c->set(k, std::monostate{});
    c->set(keys::mesf_scaling_factors, RealArray{1.0, 1.0, 1.0});
    c->set(keys::mesf_refine, RealArray{1.0, 1.0, 1.0});
    c->set(keys::comp_mesf_scaling_factors, OptRealArray{std::nullopt, std::nullopt, std::nullopt});
    c->set(keys::comp_mesf_refine, OptRealArray{std::nullopt, std::nullopt, std::nullopt});
    c->set(keys::histFits, RealArray{});
    c->set(keys::comb_gen_date, comb_gen_date);
    // Formatting computes the combined events' mean transit time afresh.
    c->set(keys::tt_method, std::monostate{});
    return c;
}

// A component: the record's keys (values shared) without the never-saved ones.
DataPtr component_copy(const VantorelData& rec) {
    auto c = std::make_shared<VantorelData>();
    c->update(rec);
    c->remove_nosave_keys();
    return c;
}

// The filters every component carries; one name per filter some lack.
vantorel::FilterList common_filters(const DataPtrList& comps, std::vector<std::string>& dropped) {
    // First pass: the union of the filters, without duplicates and in order of first appearance.
    // The second pass splits it, so components with {A, B} and {B, C} give {B} as common and add
    // the names of A and C to `dropped`, which is appended to and not cleared.
    vantorel::FilterList all;
    for (const auto& c : comps)
        if (const auto* list = c->filters())
            for (const auto& f : *list)
                if (std::find(all.begin(), all.end(), f) == all.end()) all.push_back(f);
    vantorel::FilterList common;
    for (const auto& f : all) {
        const bool everywhere = std::all_of(comps.begin(), comps.end(), [&](const DataPtr& c) {
            const auto* list = c->filters();
            // A component without a filter list counts as lacking every filter, so one such
            // component leaves nothing in common.
            return list && std::find(list->begin(), list->end(), f) != list->end();
        });
        if (everywhere)
            common.push_back(f);
        else
            dropped.push_back(f.name);
    }
    return common;
}

std::optional<double> real_of(const VantorelData& rec, std::string_view key) {
    const DataValue* v = rec.find(key);
    return v && vantorel::is_number(*v) ? vantorel::as_real(*v) : std::nullopt;
}

// Must run after merge_component_keys, since its results replace merged ones. Two components with
// npeaks 100 each first merge to 100, and the sum then sets 200.
void set_totals(VantorelData& combined, const DataPtrList& comps) {
    auto sum_of = [&](std::string_view key) -> std::optional<double> {
        double sum = 0.0;
        for (const auto& c : comps) {
            const auto x = real_of(*c, key);
            // All or nothing: one component without a numeric value gives no sum, and the caller
            // then leaves the combined key untouched instead of storing a partial total.
            if (!x) return std::nullopt;
            sum += *x;
        }
        return sum;
    };
    if (const auto s = sum_of(keys::acqtime)) combined.set(keys::acqtime, *s);
    if (const auto s = sum_of(keys::npeaks)) {
        // The total stays an integer only if every component holds one; a single double turns it
        // into a double. The call to at() finds the key in each component because the sum above
        // succeeded.
        const bool ints = std::all_of(comps.begin(), comps.end(), [](const DataPtr& c) {
            return std::holds_alternative<std::int64_t>(c->at(keys::npeaks));
        });
        if (ints)
            combined.set(keys::npeaks, static_cast<std::int64_t>(std::llround(*s)));
        else
            combined.set(keys::npeaks, *s);
    }
    // Delivered powers are averaged, not added, with equal weight for each component: 10 and 20
    // give 15. The list must not be empty; combine_stats_records returns early in that case.
    const double n = static_cast<double>(comps.size());
    for (auto key : {keys::calculated_delivered_power, keys::calculated_delivered_power2})
        if (const auto s = sum_of(key)) combined.set(key, *s / n);

    // The earliest time is found by comparing texts, so it is the earliest in time only as far as
    // the timestamps sort as text. One component without a text timestamp makes the result empty,
    // since the earliest could then not be known.
    std::optional<std::string> earliest;
    bool all = true;
    for (const auto& c : comps) {
        const auto ts = text_of(*c, keys::timestamp_raw);
        if (!ts) {
            all = false;
            break;
        }
        if (!earliest || *ts < *earliest) earliest = ts;
    }
    combined.set(keys::timestamp_raw,
                 all && earliest ? DataValue{*earliest} : DataValue{std::monostate{}});
}

// The components' common value of a refine, rounded to 3 decimals; nothing
// when they differ or one lacks it.
std::optional<double> common_rounded(const DataPtrList& comps, std::string_view key,
                                     std::optional<std::size_t> element = std::nullopt) {
    // Rounding comes before comparing, so tiny differences vanish but a rounding edge can still
    // separate close values: 1.0004 and 0.9996 both give 1.0, while 1.0004 and 1.0006 give 1.0 and
    // 1.001 and so nothing.
    std::optional<double> common;
    for (std::size_t i = 0; i < comps.size(); ++i) {
        const DataValue* v = comps[i]->find(key);
        if (!v) return std::nullopt;
        std::optional<double> x;
        // With `element` the value is read as an array and one entry is compared across
        // components. An array too short for that index counts as a missing value and ends the
        // search with nothing.
        if (element) {
            const auto a = vantorel::as_reals(*v);
            if (a && *element < a->size()) x = (*a)[*element];
        } else if (vantorel::is_number(*v)) {
            x = vantorel::as_real(*v);
        }
        if (!x || std::isnan(*x)) return std::nullopt;
        const double r = vantorel::pynum::round(*x, 3);
        if (i == 0)
            common = r;
        else if (!(*common == r))
            return std::nullopt;
    }
    return common;
}

DataValue opt_value(const std::optional<double>& x) {
    return x ? DataValue{*x} : DataValue{std::monostate{}};
}

// The components' shared refines go to the comp_ keys, while the combined record's own refines are
// set to the neutral 1.0. A channel on which the components differ becomes an empty element,
// without affecting the other two channels.
void set_refines(VantorelData& combined, const DataPtrList& comps) {
    combined.set(keys::comp_csRefine, opt_value(common_rounded(comps, keys::csRefine)));
    combined.set(keys::comp_dsRefine, opt_value(common_rounded(comps, keys::dsRefine)));
    OptRealArray per_channel;
    for (std::size_t ch = 0; ch < 3; ++ch)
        per_channel.push_back(common_rounded(comps, keys::mesf_refine, ch));
    combined.set(keys::comp_mesf_refine, std::move(per_channel));
    // Unlike the other refines, this one replaces the merged value of the same key, rounded to 3
    // decimals, and falls back to 0.0 when the components differ or one lacks it.
    combined.set(keys::linRefine, common_rounded(comps, keys::linRefine).value_or(0.0));
    combined.set(keys::csRefine, 1.0);
    combined.set(keys::dsRefine, 1.0);
    combined.set(keys::mesf_refine, RealArray{1.0, 1.0, 1.0});
}

// Runs after the merge so that pooled values replace any baselines the components had in common.
// Without a pooled result both keys are emptied, so that a merged value does not remain.
void set_baselines(VantorelData& combined, const DataPtrList& comps) {
    namespace util_data = vantorel::util_data;
    const auto pooled = util_data::get_combined_baseline_mean_std_from_data_list(comps, false);
    if (pooled) {
        combined.set(keys::baseline_means, RealArray(pooled->first.begin(), pooled->first.end()));
        combined.set(keys::baseline_stds, RealArray(pooled->second.begin(), pooled->second.end()));
    } else {
        combined.set(keys::baseline_means, std::monostate{});
        combined.set(keys::baseline_stds, std::monostate{});
    }
    // Takes the front component, so the list must not be empty. If no thresholds come back,
    // user_thresholds_v keeps whatever the merge left there.
    const auto t = util_data::get_baseline_thresholds_from_data_list(comps.front().get(), comps,
                                                                     /*plot_mode=*/2,
                                                                     /*threshold_mode=*/1, false);
    if (!t) return;
    // A NaN first threshold is stored as an empty element, which needs an OptRealArray; otherwise
    // a plain RealArray is enough. Only the first of the four is checked.
    if (std::isnan((*t)[0]))
        combined.set(keys::user_thresholds_v,
                     OptRealArray{std::nullopt, (*t)[1], (*t)[2], (*t)[3]});
    else
        combined.set(keys::user_thresholds_v, RealArray(t->begin(), t->end()));
}

// Brings a stored value into the form the mold table look-up takes. A whole double becomes an
// integer, so 3.0 is looked up as 3; 3.5, NaN and values of other types become an empty text.
vantorel::mold_id::IntOrText int_or_text(const DataValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return vantorel::mold_id::IntOrText(*s);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return vantorel::mold_id::IntOrText(*i);
    if (const auto* d = std::get_if<double>(&v); d && std::floor(*d) == *d)
        return vantorel::mold_id::IntOrText(static_cast<long long>(*d));
    return vantorel::mold_id::IntOrText(std::string());
}

}  // namespace

std::string combine_default_prefix(const VantorelData* first) {
    if (!first) return {};
    const auto name = text_of(*first, keys::statsfname);
    if (!name) return {};
    std::smatch m;
    // The search is needed because regex_replace returns the name unchanged when nothing matches,
    // and the whole file name would then become the prefix.
    if (!std::regex_search(*name, m, stats_ending())) return {};
    return std::regex_replace(*name, stats_ending(), "");
}

void merge_component_keys(VantorelData& combined, const DataPtrList& comps) {
    if (comps.empty()) return;
    const VantorelData& first = *comps.front();
    // Only the first component's keys are walked, so a key it lacks is never merged, even if all
    // the others hold it.
    for (const auto& [key, v0] : first.entries()) {
        if (excluded_from_merge(key)) continue;
        std::vector<const DataValue*> values;
        for (const auto& c : comps)
            values.push_back(c->find(key));
        // This check must precede the comparisons below, which dereference every pointer in the
        // list.
        if (std::any_of(values.begin(), values.end(), [](const DataValue* v) { return !v; }))
            continue;
        // The first component is compared with its own value too. A key holding NaN or an event
        // list therefore fails even with a single component, and is not merged.
        const bool equal = std::all_of(values.begin(), values.end(),
                                       [&](const DataValue* v) { return values_equal(*v, v0); });
        const bool close =
            equal || std::all_of(values.begin(), values.end(),
                                 [&](const DataValue* v) { return values_close(*v, v0); });
        if (equal || close)
            combined.set(key, v0);
        else if (key == keys::sampleDescription)
            combined.set(key, std::string(kDescriptionsDiffer));
    }
    // Components that disagree on their box date: the first one's, which
    // formatting and the report's mold look-up read.
    if (!combined.contains(keys::cartridge_box_date))
        if (const DataValue* box = first.find(keys::cartridge_box_date))
            combined.set(keys::cartridge_box_date, *box);
}

CombineResult combine_stats_records(const std::vector<DataPtr>& data_list,
                                    const std::string& comb_gen_date) {
    CombineResult out;
    if (data_list.empty()) return out;
    auto combined = new_combined_record(comb_gen_date);
    console::aa("Combining stats files:");

    // Checked over the whole list before anything is copied. A missing mold ID is compared like
    // any other value: two records without one agree, but a record without one does not match a
    // record that has one.
    const auto first_mold = text_of(*data_list.front(), keys::moldID);
    for (const auto& rec : data_list)
        if (text_of(*rec, keys::moldID) != first_mold) {
            out.status = CombineResult::Status::mold_mismatch;
            return out;
        }

    DataPtrList comps;
    vantorel::TextArray names;
    for (const auto& rec : data_list) {
        if (!rec->is_stats()) {
            console::aa("Ignored file: " + rec->absPath);
            out.ignored.push_back(rec);
            continue;
        }
        // A record without a text name still adds an empty entry, so the names stay aligned with
        // the components by position.
        names.push_back(text_of(*rec, keys::statsfname).value_or(""));
        comps.push_back(component_copy(*rec));
        out.components.push_back(rec);
        console::aa("Added stats file: " + rec->absPath + "...");
    }
    // The steps below rely on at least one component: set_totals divides by their number and
    // set_baselines reads the front one.
    if (comps.empty()) {
        out.status = CombineResult::Status::no_stats;
        return out;
    }
    combined->set(keys::statsfnames, names);
    combined->set(keys::datads, comps);
    combined->set(keys::peak_filters, common_filters(comps, out.dropped_filters));
    // The merge comes first because the three steps after it overwrite some of the keys it fills.
    // In the reverse order, a value shared by the components would replace a total, a refine or a
    // pooled baseline.
    merge_component_keys(*combined, comps);
    set_totals(*combined, comps);
    set_refines(*combined, comps);
    set_baselines(*combined, comps);
    out.status = CombineResult::Status::combined;
    // Handed over only at the end, so `combined` stays null for every status other than
    // Status::combined.
    out.combined = std::move(combined);
    return out;
}

std::string iso_local_microseconds(std::chrono::system_clock::time_point t) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    // The count is split into whole seconds for the calendar fields and a remainder for the
    // fraction: 5042000 microseconds give second 5 and, padded to six digits, ".042000".
    const std::time_t secs = static_cast<std::time_t>(us / 1000000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return fmt::format("{}.{:06d}", buf, static_cast<long>(us % 1000000));
}

std::array<int, 3> local_day(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    // std::tm counts years from 1900 and months from 0, so tm_year 100 with tm_mon 0 becomes year
    // 2000, month 1.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

ufio::NamedFile combined_file_name(const std::string& folder, const std::string& prefix,
                                   ufio::LogDict& log_dict, std::int64_t& number,
                                   const std::array<int, 3>& day) {
    ufio::NamedFile named =
        ufio::get_cc_pkl_filename(folder, &log_dict, prefix, static_cast<int>(number), day);
    static const std::regex ending(R"(_cc(\d+)\.h5$)");
    std::smatch m;
    // The name may carry a higher number than the one passed in, so the number is read back from
    // it: a name ending in "_cc07.h5" sets `number` to 7. This keeps the caller's number in step
    // with the file name.
    if (std::regex_search(named.second, m, ending)) number = std::stoll(m[1].str());
    return named;
}

ufio::NamedFile combined_report_name(const std::string& folder,
                                     const std::string& combined_short_name) {
    return *ufio::generate_filename("run_report", folder, combined_short_name);
}

CombinedFileOutcome write_combined_file(vantorel::VtDBController& db, VantorelData& combined,
                                        const vantorel::MoldCalTable* mold_cal_table,
                                        const std::string& folder, const std::string& prefix,
                                        ufio::LogDict& log_dict,
                                        const std::function<void()>& save_settings) {
    CombinedFileOutcome out;
    // Formatting is done before a daily number is requested, so a record that cannot be formatted
    // uses up no number and leaves no file.
    try {
        combined.format_stats_datad(mold_cal_table, keys::kind_comb, vantorel::LoadMode::load);
    } catch (const std::exception& e) {
        out.error = e.what();
        console::aa_error("The combined record could not be formatted: " + out.error);
        return out;
    }
    std::string written;
    const auto day = local_day(db.now());
    const auto number = db.save_next_combined_file(
        combined, [&](std::int64_t& n, VantorelData& rec) -> std::string {
            const auto [full, short_name] = combined_file_name(folder, prefix, log_dict, n, day);
            // The order matters: the name goes into the record before saving so that the file
            // contains it, and save_settings runs after combined_file_name has updated log_dict.
            // An empty save_settings is allowed and skipped.
            rec.set(keys::statsfname, short_name);
            if (save_settings) save_settings();
            rec.remove_nosave_keys();
            const auto [ok, message] = vantorel::save_record_to_h5(rec, full, keys::kind_comb);
            // Throwing reports the failed save to save_next_combined_file. `written` is set only
            // after a successful save, which lets the code below tell a failed write from a failed
            // commit.
            if (!ok) throw std::runtime_error(message);
            written = full;
            out.full_name = full;
            out.short_name = short_name;
            return full;
        });
    // full_name and short_name may already be filled when the commit fails, so callers must go by
    // `written` and not by the names.
    if (!number) {
        if (!written.empty()) {
            // The rows were not committed: no file without its row.
            std::error_code ec;
            // The error_code overload does not throw on a file system error, so the outcome is
            // still returned with its message if the file cannot be removed.
            fs::remove(written, ec);
        }
        out.error = written.empty() ? "the file could not be written"
                                    : "its database rows could not be committed";
        return out;
    }
    out.written = true;
    out.daily_number = *number;
    console::aa("Combined stats file generated: " + out.short_name);
    return out;
}

vantorel::SiMold combined_report_mold_cal(const vantorel::MoldCalTable& table,
                                          const VantorelData& combined) {
    const DataValue* box = combined.find(keys::cartridge_box_date);
    const bool zero = box && vantorel::is_number(*box) && vantorel::as_real(*box) == 0.0;
    // A box date that is absent or numerically 0 gives way to the alternate one if that key
    // exists; otherwise it stays as it was. A text box date is not numeric and is used as it is.
    if (zero || !box) {
        if (const DataValue* alt = combined.find(keys::cartridge_box_date_alternate)) box = alt;
    }
    const DataValue none;
    const DataValue* hw = combined.find(keys::hardware_version);
    return table.get_mold_cal(text_of(combined, keys::moldID), int_or_text(hw ? *hw : none),
                              int_or_text(box ? *box : none));
}

std::string combined_success_message(const std::string& combined_short_name,
                                     const std::string& report_short_name,
                                     const std::optional<std::string>& report_error) {
    // When there is an error the report's name is not used at all, so callers may pass any text
    // for it.
    const std::string report_line =
        report_error ? "  not written: " + *report_error : "  " + report_short_name;
    return "Combined file*: \n  " + combined_short_name + "\n\nRun report: \n" + report_line +
           "\n\n*View/modify components using the Derazid software.";
}

}  // namespace derazid
