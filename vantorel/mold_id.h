// The mold (cartridge) calibration table "MoldCal_2_5.csv" and the lookup of the
// calibration row of a measurement.
//
// The file: preamble rows ("version", "date", "min software version"), a header
// row of the 25 column names below, a "Default" row and one row per calibration
// (mold ID, instrument generation, calibration date). An empty cell of a mold row
// takes the default row's value; an empty cell of the default row means "no value".
//
// A table never changes after it is built, so any thread may read it without a
// lock; reloading builds a new table.
#pragma once

#include <array>
#include <climits>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantorel {

namespace mold_id {

enum class MoldParamType { Text, Integer, Number, IntegerList, NumberList };

struct MoldParam {
    std::string_view name;
    MoldParamType type;
};

inline constexpr std::size_t kMoldParamCount = 25;

// The columns of the table, in file order, with the type of their cells.
inline constexpr std::array<MoldParam, kMoldParamCount> MOLD_PARAMS_AND_TYPING = {{
    {"MoldID", MoldParamType::Text},
    {"mold_cal_hw_version", MoldParamType::Integer},
    {"mold_cal_date", MoldParamType::Integer},
    {"csA", MoldParamType::Number},
    {"diameterScalingFactor", MoldParamType::Number},
    {"linearizer", MoldParamType::Number},
    {"cartridgeClass", MoldParamType::Text},
    {"v_low", MoldParamType::Number},
    {"v_high", MoldParamType::Number},
    {"dia_min", MoldParamType::Number},
    {"dia_max", MoldParamType::Number},
    {"tt_min", MoldParamType::Number},
    {"tt_max", MoldParamType::Number},
    {"sn_min", MoldParamType::Number},
    {"sn_max", MoldParamType::Number},
    {"sym_min", MoldParamType::Number},
    {"sym_max", MoldParamType::Number},
    {"autoFFPortSetOrder", MoldParamType::IntegerList},
    {"autoFillFastFlowPressures", MoldParamType::NumberList},
    {"autoFillFinalPressures", MoldParamType::NumberList},
    {"measurementPressures", MoldParamType::NumberList},
    {"autoFillDebounceTime", MoldParamType::Number},
    {"plot_xlim_min", MoldParamType::Number},
    {"plot_xlim_max", MoldParamType::Number},
    {"plot_xticks", MoldParamType::NumberList},
}};

// Mold-ID and box-date patterns (ECMAScript/PCRE syntax, without anchors: they
// are meant for whole-text matching, e.g. std::regex_match or an entry validator).
// Old-form mold ID: E or P, wafer number, ".", row, ".", column.
inline constexpr std::string_view MOLDID_REGEX_COMPLETE = "[EePp][0-9]+\\.[0-9]+\\.[0-9]+";
inline constexpr std::string_view MOLDID_REGEX_PARTIAL = "|[EePp][0-9]*\\.?[0-9]*\\.?[0-9]*";
// Mold ID: three digits and a coordinate letter (no I, O or W).
inline constexpr std::string_view NEW_MOLDID_REGEX_COMPLETE = "[0-9]{3}[A-HJ-NP-VXYZa-hj-np-vxyz]";
inline constexpr std::string_view NEW_MOLDID_REGEX_PARTIAL =
    "[0-9]{0,3}|[0-9]{3}[A-HJ-NP-VXYZa-hj-np-vxyz]";
// Cartridge box date YYMMDD.
inline constexpr std::string_view CARTRIDGE_BOX_DATE_REGEX_COMPLETE = "[0-9]{6}";
inline constexpr std::string_view CARTRIDGE_BOX_DATE_REGEX_PARTIAL = "[0-9]{0,6}";

// Old "row.column" position on the wafer -> coordinate letter of the mold ID.
inline constexpr std::array<std::pair<std::string_view, char>, 23>
    NEW_MOLD_ID_COORDINATE_CONVERSION_DICT = {{
        {"1.2", 'A'}, {"1.3", 'B'}, {"1.4", 'C'}, {"2.1", 'D'}, {"2.2", 'E'}, {"2.3", 'F'},
        {"2.4", 'G'}, {"2.5", 'H'}, {"2.6", 'Y'}, {"3.1", 'J'}, {"3.2", 'K'}, {"3.3", 'L'},
        {"3.4", 'M'}, {"3.5", 'N'}, {"4.1", 'P'}, {"4.2", 'Q'}, {"4.3", 'R'}, {"4.4", 'S'},
        {"4.5", 'T'}, {"5.1", 'Z'}, {"5.2", 'U'}, {"5.3", 'V'}, {"5.4", 'X'},
    }};

// Where the version-refusal message sends the user for a newer software release.
inline constexpr std::string_view SOFTWARE_DOWNLOAD_URL = "https://downloads.vantorel.example/";

// One typed cell. std::monostate is an empty cell (no value).
using MoldValue =
    std::variant<std::monostate, std::string, int, double, std::vector<int>, std::vector<double>>;
// Column name -> typed cell of one row. A missing column counts as empty.
using MoldRowDict = std::map<std::string, MoldValue, std::less<>>;

// The typed cells of one row, by column; nothing when a cell cannot be converted.
// Missing cells are empty; cells beyond the 25th are ignored.
std::optional<MoldRowDict> parse_mold_data_to_dict(const std::vector<std::string>& cells);

// "E7.2.3" -> "007F". Nothing (with an "AA Error: " line) when the ID is not in
// the old form or its position has no coordinate letter.
std::optional<std::string> convert_old_moldID_to_2021_format(std::string_view mold_id);

// An integer argument given as a number or as decimal text (blanks around it
// allowed), as records hold hardware versions and box dates either way.
class IntOrText {
  public:
    template <std::integral T>
    IntOrText(T value) : value_(static_cast<long long>(value)) {}
    IntOrText(std::string_view text) : value_(std::string(text)) {}
    IntOrText(const char* text) : value_(std::string(text)) {}
    IntOrText(const std::string& text) : value_(text) {}

    // Throws std::invalid_argument for text that is not a decimal integer, or a
    // value outside the range of int.
    int to_int() const;

  private:
    std::variant<long long, std::string> value_;
};

}  // namespace mold_id

// One row of the table. Each field is named after its column; an empty text, an
// empty optional or an empty list is a cell without value.
struct SiMold {
    std::string MoldID;
    std::optional<int> mold_cal_hw_version;
    std::optional<int> mold_cal_date;
    std::optional<double> csA;
    std::optional<double> diameterScalingFactor;
    std::optional<double> linearizer;
    std::string cartridgeClass;
    std::optional<double> v_low;
    std::optional<double> v_high;
    std::optional<double> dia_min;
    std::optional<double> dia_max;
    std::optional<double> tt_min;
    std::optional<double> tt_max;
    std::optional<double> sn_min;
    std::optional<double> sn_max;
    std::optional<double> sym_min;
    std::optional<double> sym_max;
    std::vector<int> autoFFPortSetOrder;
    std::vector<double> autoFillFastFlowPressures;
    std::vector<double> autoFillFinalPressures;
    std::vector<double> measurementPressures;
    std::optional<double> autoFillDebounceTime;
    std::optional<double> plot_xlim_min;
    std::optional<double> plot_xlim_max;
    std::vector<double> plot_xticks;
    // True for every row read from the file.
    bool complete = false;

    // A row without values (complete false).
    SiMold() = default;
    // Fields from `row`; its empty cells take the values of `defaults`.
    SiMold(const mold_id::MoldRowDict& row, const mold_id::MoldRowDict& defaults);

    // The field of a column by its name (std::monostate when empty or unknown).
    mold_id::MoldValue get(std::string_view column) const;
};

class MoldCalTable {
  public:
    // Reads `calTablefname`. With a software version, the table's minimum software
    // version is checked first. Never throws for a bad file: a failed load leaves
    // table_load_successful false with the reason in load_err_message (also printed).
    explicit MoldCalTable(std::string calTablefname,
                          std::optional<std::string> software_version = std::nullopt);

    // (Re)reads the table from `fname`, by default calTablefname.
    void load_file_contents(const std::optional<std::string>& fname = std::nullopt);

    // The calibration row for a measurement: among the rows of this mold ID and
    // instrument generation (0 for hardware version 0, else 1), the newest one
    // calibrated on or before the box date, else the oldest. An old-form ID is
    // converted first. Without a matching row: the default row, with a warning
    // (callers recognise it by MoldID "Default"). Throws std::invalid_argument
    // when the hardware version or box date is not an integer.
    SiMold get_mold_cal(const std::optional<std::string>& moldID,
                        const mold_id::IntOrText& hardware_version,
                        const mold_id::IntOrText& cartridge_box_date, bool verbose = true) const;

    std::string calTablefname;
    std::optional<std::string> software_version;
    std::string version;
    std::string date;
    std::string min_software_version;
    // 1, 0 or -1; nothing when no software version was given.
    std::optional<int> version_comparison;
    std::vector<SiMold> molds;
    std::optional<SiMold> default_mold;
    bool table_load_successful = true;
    std::string load_err_message;
};

namespace mold_id {

// Builds the table, prints an empty line and its version and date, returns it.
// Without a software version the minimum-version check is skipped.
MoldCalTable loadCalTable(const std::string& fname,
                          const std::optional<std::string>& software_version);
// The same for the reference copy (CartridgeCalLocal), checked against the running
// program's displayed version.
MoldCalTable loadCalTable();

}  // namespace mold_id

}  // namespace vantorel
