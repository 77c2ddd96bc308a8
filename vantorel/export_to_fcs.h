// Flow Cytometry Standard 3.1 list-mode files of a record's filtered events,
// for flow-cytometry software to gate and plot.
//
// A file is HEADER (58 bytes), TEXT and DATA, with no supplemental TEXT, no
// ANALYSIS and one data set. DATA holds, event by event, one little-endian
// 32-bit float per parameter: five electrical parameters, then three per
// fluorescence channel from FL1 on. Numbers in the TEXT are written as Python
// writes a float's repr (integers without a point).
//
// The DATA length is known before anything is written, so the whole file is
// written in one pass under a temporary name beside the target and then
// renamed; a failed write leaves no partial file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/data.h"

namespace vantorel::export_to_fcs {

inline constexpr std::size_t kHeaderLength = 58;
// The largest offset the HEADER's eight-digit fields can hold. A DATA segment
// any part of which lies beyond it is located by the TEXT alone; a TEXT must
// end within it.
inline constexpr std::uint64_t kHeaderOffsetLimit = 99'999'999;

// The console line for a TEXT that would end beyond kHeaderOffsetLimit.
inline constexpr std::string_view kBadInputLine =
    "AA Bad input: the FCS standard requires that the primary TEXT segment be located entirely "
    "within the first 99,999,999 bytes";

// ---- parameters and values -------------------------------------------------------

// The number of true entries of the record's `fluor_config` (at most 3); 0 when
// the record has none.
int checkDataForFluorescence(const VantorelData& rec);

// The parameter names in file order: pk_width, pk_size, pk_arbdia, pk_sn,
// pk_diameter_scaled, then for FL1, FL2, FL3 up to `channel_count` channels
// flN_ERF_scaled, flN_size, flN_sn (5, 8, 11 or 14 names).
std::vector<std::string> createAttributesList(int channel_count = 3);

// The values of every parameter over the record's filtered events, in double
// precision, as the record gives them (no compensation).
struct FcsData {
    std::size_t events = 0;
    std::vector<std::vector<double>> columns;    // one per parameter, `events` values each
    std::vector<std::optional<double>> largest;  // over the finite values; nothing when none

    // Bytes of the DATA segment: events x parameters x 4.
    std::uint64_t data_length() const { return std::uint64_t{events} * columns.size() * 4; }
};

// Reads every parameter through get_attribute_all_peaks of "filteredPeaks";
// throws where the record cannot give a value (a missing key, a raw record).
FcsData createFCSData(const VantorelData& rec, const std::vector<std::string>& names);

// $PnR for a parameter whose largest value is `largest`: above 1 rounded to 3
// decimals times 1.1, exactly 1 or 0 as is, otherwise rounded to 6 decimals
// times 1.1; the result rounded to 6 decimals. A result that is not above 0,
// and a parameter without a finite value, gives 1.0.
std::string fcs_range(std::optional<double> largest);

// fcs_range of each parameter, with the console line "AA: <name> range set to
// <value>" for each.
std::vector<std::string> get_ranges_for_FCS_parameters(
    const std::vector<std::string>& names, const std::vector<std::optional<double>>& largest);

// ---- TEXT ------------------------------------------------------------------------

// "YYYYMMDD" as "DD-MMM-YYYY" (20240305 gives 05-MAR-2024); any other text is
// returned unchanged.
std::string reformat_date(std::string_view text);
// "%Y-%m-%dT%H:%M:%S.%f" as "%H:%M:%S"; any other text is returned unchanged.
std::string reformat_time(std::string_view text);

using Keyword = std::pair<std::string, std::string>;
using KeywordList = std::vector<Keyword>;

// The TEXT's keywords and values in file order, $BEGINDATA and $ENDDATA still
// "0". Text values have every "/" replaced by "_"; an optional keyword without
// a value ($BTIM, $CELLS, $DATE, $VOL, $CYT, $PnG, $PnCALIBRATION of a
// brightness) is left out.
KeywordList fcs_keywords(const std::vector<std::string>& names, std::size_t events,
                         const std::vector<std::string>& ranges, const VantorelData& rec);

// "/" + each keyword and value followed by "/", as given (no check).
std::string encode_text(const KeywordList& keywords);

// Sets $BEGINDATA and $ENDDATA of `keywords` for a TEXT starting right after
// the header and a DATA of `data_length` bytes right after the TEXT, rebuilding
// the TEXT until its length no longer changes, and returns the encoded TEXT.
// Without DATA both stay 0.
std::string resolve_data_offsets(KeywordList& keywords, std::uint64_t data_length,
                                 std::size_t header_length = kHeaderLength);

// The finished TEXT of a file: ranges, keywords and resolved DATA offsets.
std::string createFCSText(const std::vector<std::string>& names, std::size_t events,
                          const std::vector<std::optional<double>>& largest,
                          std::uint64_t data_length, const VantorelData& rec,
                          std::size_t header_length = kHeaderLength);

// ---- HEADER ----------------------------------------------------------------------

// The 58-byte HEADER for a TEXT of `text_length` bytes right after it and a
// DATA of `data_length` bytes right after the TEXT. Without DATA both DATA
// fields are 0. When the DATA ends beyond kHeaderOffsetLimit both DATA fields
// are 0, each with the console line "AA <field> is outside of byte limit,
// offsets will be located in TEXT segment". Throws std::length_error for a
// TEXT ending beyond the limit.
std::string createFCSHeader(std::uint64_t text_length, std::uint64_t data_length,
                            std::size_t header_length = kHeaderLength);

// ---- files -----------------------------------------------------------------------

enum class FcsStatus {
    written,    // the file is complete under its name
    bad_input,  // the TEXT would end beyond the limit: no file, kBadInputLine printed
    failed,     // values unreadable or the write failed: no file; `message` says why
};

struct FcsExportResult {
    FcsStatus status = FcsStatus::failed;
    // For `failed`: the file's name and the cause ("Cannot write <file>: <cause>").
    std::string message;
    bool ok() const { return status == FcsStatus::written; }
};

// Writes the whole file for the record's filtered events under `fname`
// (replacing a file of that name once complete). Never throws for a record
// that cannot be read or a file that cannot be written: the result says so.
FcsExportResult exportFCS(const std::string& fname, const VantorelData& rec);

// One record's file beside the record's own file: named by generate_filename
// "fcs" in the folder of the record's absPath from its `statsfname` (name.fcs,
// then name_01.fcs, ...), then written by exportFCS.
struct FcsRecordExport {
    std::string full_path;
    std::string short_name;
    FcsExportResult result;
};
FcsRecordExport export_fcs_beside_record(const VantorelData& rec);

}  // namespace vantorel::export_to_fcs
