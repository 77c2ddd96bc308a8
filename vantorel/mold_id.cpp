/*
 * Loads the cartridge calibration table from CSV and picks the row that applies to a measurement.
 * Each row passes through two forms: parse_mold_data_to_dict turns its text cells into typed
 * values by column name, and the SiMold constructor moves those into fields, filling gaps from the
 * default row. load_file_contents drives this in file order, preamble, version check, header,
 * default row, mold rows, and records problems in the table's flag and message instead of
 * throwing. get_mold_cal then searches the loaded rows and returns a copy, falling back to the
 * default row when nothing matches.
 */
#include "vantorel/mold_id.h"

#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"
#include "vantorel/util/csv_reader.h"
#include "vantorel/util/util_math.h"
#include "vantorel/util_file_io.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <regex>
#include <stdexcept>
#include <system_error>

namespace vantorel {

namespace {

using mold_id::MoldParamType;
using mold_id::MoldRowDict;
using mold_id::MoldValue;

constexpr std::string_view kHeaderError =
    "Content error: Mold cal table headers are not as expected.";
constexpr std::string_view kNoHeaderError =
    "Content error: Mold cal table has no header row (first cell \"MoldID\").";
constexpr std::string_view kDefaultRowMissing =
    "Content error: Default mold values not in first line as expected.";
constexpr std::string_view kDefaultRowError =
    "Content error: Error loading default mold values from cal file.";
constexpr std::string_view kMoldRowError =
    "Content error: At least one moldID in table could not be loaded.";
constexpr std::string_view kCouldNotCompare =
    "Could not compare software version with\ncalibration file requirements (Dev "
    "environment?)\nProceeding anyway.";

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// A leading "+" is accepted as a sign, as decimal text may carry one.
std::string_view drop_plus(std::string_view s) {
    // The "+" has to go because std::from_chars does not accept one. It stays in "+-5" and "++5"
    // so that these are still rejected; dropping it would let "+-5" pass as -5.
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') return s.substr(1);
    return s;
}

// The whole trimmed text must be one decimal integer: " +12 " gives 12, while "12a", "1.0", an
// empty text and a value too large for int give nothing.
std::optional<int> parse_int(std::string_view text) {
    const auto s = drop_plus(trim(text));
    if (s.empty()) return std::nullopt;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

// A finite number: "nan", "inf" and values beyond the doubles are no
// calibration value.
std::optional<double> parse_number(std::string_view text) {
    const auto s = drop_plus(trim(text));
    if (s.empty()) return std::nullopt;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Splits at commas and hands each piece to `parse`; one bad piece rejects the whole list. "1, 2"
// works because the parsers trim, but "1," fails on the empty piece after the comma.
template <typename T, typename Parse>
std::optional<std::vector<T>> parse_list(std::string_view cell, Parse parse) {
    std::vector<T> items;
    std::size_t start = 0;
    while (true) {
        const auto comma = cell.find(',', start);
        // For the last item comma is npos, and the huge count that results is cut by substr to the
        // rest of the cell.
        const auto item = parse(cell.substr(start, comma - start));
        if (!item) return std::nullopt;
        items.push_back(*item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

// Text is kept exactly as it stands, blanks included. For the other types a cell of blanks is a
// failed conversion, not an empty cell, since the caller filters out only cells of zero length.
std::optional<MoldValue> convert_cell(MoldParamType type, std::string_view cell) {
    switch (type) {
        case MoldParamType::Text:
            return MoldValue(std::string(cell));
        case MoldParamType::Integer:
            if (auto v = parse_int(cell)) return MoldValue(*v);
            return std::nullopt;
        case MoldParamType::Number:
            if (auto v = parse_number(cell)) return MoldValue(*v);
            return std::nullopt;
        case MoldParamType::IntegerList:
            if (auto v = parse_list<int>(cell, parse_int)) return MoldValue(std::move(*v));
            return std::nullopt;
        case MoldParamType::NumberList:
            if (auto v = parse_list<double>(cell, parse_number)) return MoldValue(std::move(*v));
            return std::nullopt;
    }
    return std::nullopt;
}

// A missing column and an empty cell both give nullptr, which is what sends the SiMold constructor
// on to the defaults. The pointer is valid as long as the dictionary is unchanged.
const MoldValue* find_value(const MoldRowDict& dict, std::string_view column) {
    const auto it = dict.find(column);
    if (it == dict.end() || std::holds_alternative<std::monostate>(it->second)) return nullptr;
    return &it->second;
}

// Field setters: the value of the row, else of the defaults, else nothing.
void take(std::string& field, const MoldValue* v) {
    if (v) {
        if (const auto* s = std::get_if<std::string>(v)) field = *s;
    }
}
void take(std::optional<int>& field, const MoldValue* v) {
    if (v) {
        if (const auto* i = std::get_if<int>(v)) field = *i;
    }
}
// A whole number is accepted for a number field as well. In the other overloads, a value of an
// unexpected type leaves the field as it was, without an error.
void take(std::optional<double>& field, const MoldValue* v) {
    if (v) {
        if (const auto* d = std::get_if<double>(v)) field = *d;
        if (const auto* i = std::get_if<int>(v)) field = *i;
    }
}
void take(std::vector<int>& field, const MoldValue* v) {
    if (v) {
        if (const auto* l = std::get_if<std::vector<int>>(v)) field = *l;
    }
}
void take(std::vector<double>& field, const MoldValue* v) {
    if (v) {
        if (const auto* l = std::get_if<std::vector<double>>(v)) field = *l;
        if (const auto* l = std::get_if<std::vector<int>>(v)) field.assign(l->begin(), l->end());
    }
}

// The reverse of take: a field without value becomes std::monostate again, so get reports it just
// as an empty cell is held in a row dictionary.
MoldValue to_value(const std::string& s) {
    return s.empty() ? MoldValue() : MoldValue(s);
}
MoldValue to_value(const std::optional<int>& i) {
    return i ? MoldValue(*i) : MoldValue();
}
MoldValue to_value(const std::optional<double>& d) {
    return d ? MoldValue(*d) : MoldValue();
}
MoldValue to_value(const std::vector<int>& l) {
    return l.empty() ? MoldValue() : MoldValue(l);
}
MoldValue to_value(const std::vector<double>& l) {
    return l.empty() ? MoldValue() : MoldValue(l);
}

// Calls f(column name, field) for every column of the row, in file order.
template <typename Mold, typename F>
void for_each_field(Mold& m, F&& f) {
    // These names must equal the ones in MOLD_PARAMS_AND_TYPING. A name that differs is not found
    // in the row, so its field stays empty with no error. A new column needs an entry here, one in
    // that array and a field in SiMold.
    f("MoldID", m.MoldID);
    f("mold_cal_hw_version", m.mold_cal_hw_version);
    f("mold_cal_date", m.mold_cal_date);
    f("csA", m.csA);
    f("diameterScalingFactor", m.diameterScalingFactor);
    f("linearizer", m.linearizer);
    f("cartridgeClass", m.cartridgeClass);
    f("v_low", m.v_low);
    f("v_high", m.v_high);
    f("dia_min", m.dia_min);
    f("dia_max", m.dia_max);
    f("tt_min", m.tt_min);
    f("tt_max", m.tt_max);
    f("sn_min", m.sn_min);
    f("sn_max", m.sn_max);
    f("sym_min", m.sym_min);
    f("sym_max", m.sym_max);
    f("autoFFPortSetOrder", m.autoFFPortSetOrder);
    f("autoFillFastFlowPressures", m.autoFillFastFlowPressures);
    f("autoFillFinalPressures", m.autoFillFinalPressures);
    f("measurementPressures", m.measurementPressures);
    f("autoFillDebounceTime", m.autoFillDebounceTime);
    f("plot_xlim_min", m.plot_xlim_min);
    f("plot_xlim_max", m.plot_xlim_max);
    f("plot_xticks", m.plot_xticks);
}

std::string optional_text(const std::optional<int>& v) {
    return v ? fmt::format("{:d}", *v) : std::string();
}

const std::regex& old_moldid_regex() {
    // Compiled once, on first use; the initialisation of a function's static is thread-safe, and
    // matching against a const regex from several threads is too.
    static const std::regex re(std::string(mold_id::MOLDID_REGEX_COMPLETE));
    return re;
}

}  // namespace

// ---------------------------------------------------------------------------
// Row conversion and mold IDs

namespace mold_id {

// Every known column gets an entry, empty ones as std::monostate, so a short row still gives a
// full dictionary. One cell that cannot be converted discards the whole row, which keeps a
// half-read calibration from being used.
std::optional<MoldRowDict> parse_mold_data_to_dict(const std::vector<std::string>& cells) {
    MoldRowDict dict;
    for (std::size_t i = 0; i < MOLD_PARAMS_AND_TYPING.size(); ++i) {
        const auto& param = MOLD_PARAMS_AND_TYPING[i];
        const std::string_view cell = i < cells.size() ? std::string_view(cells[i]) : "";
        if (cell.empty()) {
            dict.emplace(std::string(param.name), MoldValue());
            continue;
        }
        auto value = convert_cell(param.type, cell);
        if (!value) return std::nullopt;
        dict.emplace(std::string(param.name), std::move(*value));
    }
    return dict;
}

// "P12.5.1" splits at the first dot into wafer 12 and position "5.1", which the table maps to Z,
// giving "012Z". The leading letter is dropped. The position is compared as text, so "05.1" finds
// no entry.
std::optional<std::string> convert_old_moldID_to_2021_format(std::string_view mold_id) {
    const std::string id(mold_id);
    if (!std::regex_match(id, old_moldid_regex())) {
        console::aa_error("mold ID is not in the old format.");
        return std::nullopt;
    }
    const auto dot = id.find('.');
    // The pattern guarantees a letter, then digits, before the first ".".
    const auto wafer = parse_int(std::string_view(id).substr(1, dot - 1));
    const std::string_view position = std::string_view(id).substr(dot + 1);
    const auto entry = std::find_if(NEW_MOLD_ID_COORDINATE_CONVERSION_DICT.begin(),
                                    NEW_MOLD_ID_COORDINATE_CONVERSION_DICT.end(),
                                    [&](const auto& e) { return e.first == position; });
    // The pattern allows any number of digits, so the wafer number can still overflow int and the
    // position can lie off the table.
    if (!wafer || entry == NEW_MOLD_ID_COORDINATE_CONVERSION_DICT.end()) {
        console::aa_error("Failed to convert old moldID to 2021 format.");
        return std::nullopt;
    }
    return fmt::format("{:03d}{:c}", *wafer, entry->second);
}

// Text follows the rules of parse_int, so " 210601 " is accepted and "21-06-01" throws.
int IntOrText::to_int() const {
    if (const auto* n = std::get_if<long long>(&value_)) {
        if (*n < INT_MIN || *n > INT_MAX)
            throw std::invalid_argument(fmt::format("Integer out of range: {:d}", *n));
        return static_cast<int>(*n);
    }
    const auto& text = std::get<std::string>(value_);
    const auto v = parse_int(text);
    if (!v) throw std::invalid_argument(fmt::format("Not an integer: \"{:s}\"", text));
    return *v;
}

// The version line is printed after a failed load too, following the constructor's error message;
// version and date are then whatever was read before the failure, possibly empty.
MoldCalTable loadCalTable(const std::string& fname,
                          const std::optional<std::string>& software_version) {
    MoldCalTable table(fname, software_version);
    console::print("");
    console::print(
        fmt::format("Cartridge Calibration Table Version {:s}, {:s}", table.version, table.date));
    return table;
}

MoldCalTable loadCalTable() {
    std::string software = util_file_io::get_version();
    // The displayed version of a source build may end with git's line end.
    while (!software.empty() && (software.back() == '\n' || software.back() == '\r'))
        software.pop_back();
    return loadCalTable(RefFiles::DVFiles().at("CartridgeCalLocal"), software);
}

}  // namespace mold_id

// ---------------------------------------------------------------------------
// SiMold

SiMold::SiMold(const MoldRowDict& row, const MoldRowDict& defaults) : complete(true) {
    // The choice is made column by column. For the default row itself `defaults` is an empty
    // dictionary, so its empty cells stay without value.
    for_each_field(*this, [&](std::string_view column, auto& field) {
        const MoldValue* v = find_value(row, column);
        take(field, v ? v : find_value(defaults, column));
    });
}

// Goes through all columns without stopping early; the names are distinct, so at most one assigns
// the result.
MoldValue SiMold::get(std::string_view column) const {
    MoldValue result;
    for_each_field(*this, [&](std::string_view name, const auto& field) {
        if (name == column) result = to_value(field);
    });
    return result;
}

// ---------------------------------------------------------------------------
// MoldCalTable

MoldCalTable::MoldCalTable(std::string fname, std::optional<std::string> sw_version)
    : calTablefname(std::move(fname)), software_version(std::move(sw_version)) {
    // The constructor always completes, so callers have to look at table_load_successful. The note
    // about a version that could not be compared is not printed here, because that load still
    // counts as successful.
    load_file_contents();
    if (!table_load_successful)
        console::print(
            fmt::format("Error loading cartridge calibration table: {:s}", load_err_message));
}

// Everything from an earlier load is cleared first, so a failed reload leaves no old rows behind.
// software_version is kept and checked again against the new file.
void MoldCalTable::load_file_contents(const std::optional<std::string>& fname) {
    if (fname) calTablefname = *fname;
    version.clear();
    date.clear();
    min_software_version.clear();
    version_comparison.reset();
    molds.clear();
    default_mold.reset();
    table_load_successful = true;
    load_err_message.clear();

    // Only records the failure; each caller decides whether to return or to go on with the next
    // row.
    auto fail = [this](std::string message) {
        table_load_successful = false;
        load_err_message = std::move(message);
    };

    std::vector<csv_reader::Row> rows;
    try {
        rows = csv_reader::read_file(calTablefname);
    } catch (const std::exception& e) {
        fail(fmt::format("Could not read mold calibration file: {:s}", e.what()));
        return;
    }

    // Preamble, up to the header row.
    std::size_t r = 0;
    // Rows with other names are skipped, and a repeated name overwrites the earlier value. r stays
    // on the header row, from which the later steps count on.
    for (; r < rows.size(); ++r) {
        const auto& row = rows[r];
        if (row.empty()) continue;
        if (row[0] == "MoldID") break;
        const std::string second = row.size() > 1 ? row[1] : std::string();
        if (row[0] == "version") {
            version = second;
        } else if (row[0] == "date") {
            date = second;
        } else if (row[0] == "min software version") {
            min_software_version = second;
        }
    }
    // Without this check, rows[r] below would read past the end.
    if (r == rows.size()) {
        fail(std::string(kNoHeaderError));
        return;
    }

    // Minimum software version.
    if (software_version) {
        // A result of 0 refuses the file before its header is looked at. With -1 loading goes on,
        // so load_err_message can hold text while table_load_successful is true; test the flag,
        // not the message.
        version_comparison =
            util_math::compare_software_version(*software_version, min_software_version);
        if (*version_comparison == 0) {
            fail(fmt::format(
                "Software update required for mold calibration file version {:s}.\nMinimum "
                "software version is {:s}.\nDownload at:  {:s}",
                version, min_software_version, mold_id::SOFTWARE_DOWNLOAD_URL));
            return;
        }
        if (*version_comparison == -1) load_err_message = std::string(kCouldNotCompare);
    } else {
        console::aa_warning("No knowledge of software version, continuing to read cal file.");
    }

    // Header row: exactly the column names, in order.
    const auto& header = rows[r];
    // The size is compared first because std::equal is given no end for the column array. The
    // exact order matters: parse_mold_data_to_dict finds cells by position, not by header text.
    const bool header_ok =
        header.size() == mold_id::MOLD_PARAMS_AND_TYPING.size() &&
        std::equal(
            header.begin(), header.end(), mold_id::MOLD_PARAMS_AND_TYPING.begin(),
            [](const std::string& cell, const mold_id::MoldParam& p) { return cell == p.name; });
    if (!header_ok) {
        fail(std::string(kHeaderError));
        return;
    }
    ++r;

    // Default row.
    if (r == rows.size() || rows[r].empty() || rows[r][0] != "Default") {
        fail(std::string(kDefaultRowMissing));
        return;
    }
    const auto defaults = mold_id::parse_mold_data_to_dict(rows[r]);
    if (!defaults) {
        fail(std::string(kDefaultRowError));
        return;
    }
    // Its MoldID is the text "Default", which is how callers recognise a fallback result.
    default_mold = SiMold(*defaults, MoldRowDict{});
    ++r;

    // Mold rows. A bad row is skipped; the others stay usable. Blank lines hold
    // no calibration and are passed over.
    for (; r < rows.size(); ++r) {
        if (rows[r].empty()) continue;
        const auto dict = mold_id::parse_mold_data_to_dict(rows[r]);
        if (!dict) {
            // One bad row makes the flag false for the whole table, even though the rows after it
            // are still loaded and get_mold_cal can find them. The message replaces any earlier
            // version note.
            fail(std::string(kMoldRowError));
            continue;
        }
        molds.emplace_back(*dict, *defaults);
    }
}

// Both arguments are converted before the search, so bad text throws even when no mold ID is
// given.
SiMold MoldCalTable::get_mold_cal(const std::optional<std::string>& moldID,
                                  const mold_id::IntOrText& hardware_version,
                                  const mold_id::IntOrText& cartridge_box_date,
                                  bool verbose) const {
    const int target_generation = hardware_version.to_int() == 0 ? 0 : 1;
    const int box_date = cartridge_box_date.to_int();

    std::optional<std::string> id = moldID;
    // A failed conversion leaves id empty; the search is then skipped and the default row is
    // returned.
    if (id && std::regex_match(*id, old_moldid_regex()))
        id = mold_id::convert_old_moldID_to_2021_format(*id);

    // A row without a calibration date counts as the oldest.
    auto date_of = [](const SiMold& m) { return m.mold_cal_date.value_or(INT_MIN); };

    std::vector<const SiMold*> candidates;
    if (id) {
        for (const auto& m : molds) {
            // The generation is an optional: a row that has none, even after the defaults were
            // applied, matches neither 0 nor 1.
            if (m.MoldID == *id && m.mold_cal_hw_version == target_generation)
                candidates.push_back(&m);
        }
        // Ascending dates are what the selection loop below relies on. The sort is stable so that
        // rows with the same date keep their file order.
        std::stable_sort(
            candidates.begin(), candidates.end(),
            [&](const SiMold* a, const SiMold* b) { return date_of(*a) < date_of(*b); });
    }

    SiMold result;
    if (!candidates.empty()) {
        // Starting from the oldest covers a box older than every calibration. With rows dated
        // 200101, 210601 and 220301, box date 211231 gives 210601 and box date 190101 gives
        // 200101. Of several rows with the same eligible date, the last in the file wins.
        const SiMold* chosen = candidates.front();
        for (std::size_t i = 1; i < candidates.size(); ++i) {
            if (date_of(*candidates[i]) > box_date) break;
            chosen = candidates[i];
        }
        // Copied out, so the result does not depend on the table's lifetime or on a later reload.
        result = *chosen;
    } else {
        console::aa_warning("Mold ID not found! Using default values.");
        if (default_mold) {
            result = *default_mold;
        } else {
            // A table that did not load has no default row: an empty row that
            // callers still recognise as the fallback.
            result.MoldID = "Default";
        }
    }

    if (verbose)
        console::print(fmt::format(
            "Mold Cal Values: Mold ID = {:s}, mold_cal_hw_version = {:s}, mold_cal_date = {:s}",
            result.MoldID, optional_text(result.mold_cal_hw_version),
            optional_text(result.mold_cal_date)));
    return result;
}

}  // namespace vantorel
