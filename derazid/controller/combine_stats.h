// Combining statistics records into one combined record, and what needs no
// window of writing it: the combined file with its database rows, the names
// of the file and of its run report, and the texts the window shows.
//
// The components of a combined record are copies of the loaded statistics
// records (their keys shared, the never-saved keys left out): the loaded
// records keep their file path, modified mark and every measurement key,
// whatever happens to the combination.
#pragma once

#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/data.h"
#include "vantorel/mold_id.h"
#include "vantorel/util_file_io.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace derazid {

inline constexpr const char* kCombineDialogTitle = "Combine Data and Generate Run Report";
inline constexpr const char* kSaveCombinedFileTitle = "Save Combined File";
inline constexpr const char* kDescriptionsDiffer = "Descriptions differ among component files.";
inline constexpr const char* kFilterNotCommonSuffix =
    " will not be added because it is not common across all stats files";

// The combine dialog's prefix: the record's statsfname without its
// "_YYYYMMDD_NNN_ssNN.h5" ending; empty when the name does not end so (or
// there is no record or name).
std::string combine_default_prefix(const vantorel::VantorelData* first);

// The combination of a list, before it is written.
struct CombineResult {
    enum class Status {
        combined,       // `combined` holds the new record
        empty,          // the list was empty
        mold_mismatch,  // the records carry more than one mold ID
        no_stats,       // no statistics record in the list
    };
    Status status = Status::empty;
    vantorel::DataPtr combined;
    // The loaded records that were combined, in list order (not the copies).
    std::vector<vantorel::DataPtr> components;
    // The records of the list that were not combined (not statistics).
    std::vector<vantorel::DataPtr> ignored;
    // One name per filter that some component carries and another lacks, in
    // order of first appearance.
    std::vector<std::string> dropped_filters;
};

// The combined record of the statistics records of `data_list`: a new record
// (datatype "comb", no file path, `comb_gen_date` the text given) holding
// copies of them as components, the filters common to all, the keys they
// agree on, their totals, their common refines and pooled baselines.
// Console lines "AA: Combining stats files:", then one per record ("AA:
// Ignored file: <path>" or "AA: Added stats file: <path>..."). The mold IDs
// of every record, whatever its type, must agree.
CombineResult combine_stats_records(const std::vector<vantorel::DataPtr>& data_list,
                                    const std::string& comb_gen_date);

// The keys of `components` merged into `combined`: every key of the first
// component but the record's own (acqtime, datatype, the event lists,
// refines, volume, transit time, blockages) that every component holds with
// values equal, or close within 1e-9 of the first's value, takes the first's
// value; differing descriptions give kDescriptionsDiffer; other differing
// keys are left as they are. Part of combine_stats_records; exposed for its
// tests.
void merge_component_keys(vantorel::VantorelData& combined,
                          const std::vector<vantorel::DataPtr>& components);

// The local date and time as ISO 8601 text with six digits of microseconds.
std::string iso_local_microseconds(std::chrono::system_clock::time_point t);
// (year, month, day) of the local date of `t`.
std::array<int, 3> local_day(std::chrono::system_clock::time_point t);

// The combined file's name in `folder`: the prefix (an underscore added when
// it has none at its end), the date of `day`, "_cc" and the two-digit
// number, raised while a file of that name exists; `number` becomes the
// name's number and the settings record's "lastCCFileName" the short name.
vantorel::util_file_io::NamedFile combined_file_name(const std::string& folder,
                                                     const std::string& prefix,
                                                     vantorel::util_file_io::LogDict& log_dict,
                                                     std::int64_t& number,
                                                     const std::array<int, 3>& day);

// The run report beside the combined file: its short name with ".pdf" for
// ".h5", "_01", "_02" ... added while that file exists.
vantorel::util_file_io::NamedFile combined_report_name(const std::string& folder,
                                                       const std::string& combined_short_name);

// Writing a combined record.
struct CombinedFileOutcome {
    bool written = false;
    std::int64_t daily_number = 0;
    std::string full_name, short_name;
    std::string error;  // why not, when not written
};

// Formats the combined record (missing keys' defaults, the components'
// events, its filters, its mean transit time), then takes today's next daily
// combined number, names the file, stores the name as the record's
// statsfname, runs `save_settings`, writes the file (without the never-saved
// keys; under a temporary name, then renamed) and commits its row and CSD
// rows, all in one transaction: a file that cannot be written leaves no row,
// rows that cannot be committed leave no file. Console line "AA: Combined
// stats file generated: <short name>" once both exist.
CombinedFileOutcome write_combined_file(vantorel::VtDBController& db,
                                        vantorel::VantorelData& combined,
                                        const vantorel::MoldCalTable* mold_cal_table,
                                        const std::string& folder, const std::string& prefix,
                                        vantorel::util_file_io::LogDict& log_dict,
                                        const std::function<void()>& save_settings);

// The mold calibration entry of the combined record's run report: its box
// date (the alternate one when the box date is 0) with its mold ID and
// hardware version.
vantorel::SiMold combined_report_mold_cal(const vantorel::MoldCalTable& table,
                                          const vantorel::VantorelData& combined);

// The seven lines of the box "Combined file generated successfully!"; with
// `report_error` the report's line reads "  not written: <reason>".
std::string combined_success_message(const std::string& combined_short_name,
                                     const std::string& report_short_name,
                                     const std::optional<std::string>& report_error = {});

}  // namespace derazid
