// The size-distribution exports: the CSD workbook (".xlsx"), the
// comma-separated table (".csv"), the tab-separated link table (".lum") and
// the workbook of two CSDs and their difference. Plain functions over
// measurement records; the dialogs that call them are in derazid/controller.
//
// Every writer takes a full file name and does nothing when the name's
// extension is not its own. Files are written under a temporary name in the
// target folder and renamed once complete; a writer that fails throws
// util_file_io::FileWriteError and leaves no file behind (and any previous
// file of that name as it was).
//
// Rows and columns below are given as a spreadsheet shows them (A1 is the
// first cell); the code counts from 0.
#pragma once

#include "vantorel/data.h"
#include "vantorel/util/delimited.h"
#include "vantorel/util/table_cell.h"
#include "vantorel/vt_hist.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::xlsx {
class Worksheet;
class Chart;
}  // namespace vantorel::xlsx

namespace vantorel::data_export {

// ---- constants ------------------------------------------------------------

// The record keys listed per record, in this order.
// clang-format off
inline constexpr std::array<std::string_view, 43> xlsMetaFields = {
    "date", "stats_gen_date", "comb_gen_date", "datatype", "statsfname", "filename",
    "sampleDescription", "moldID", "cartridge_class", "cartridgeLotID", "acqtime", "calPs",
    "calPsConc", "calDiameter", "calConc", "setPs", "heldP", "v_sense", "v_low", "v_high",
    "i_low", "i_high", "autott", "minsigma", "absPkThreshold", "absNegPkThreshold", "fitwidth",
    "lpCut", "hpCut", "npeaks", "nblockages", "diameterScalingFactor", "comp_dsRefine",
    "dsRefine", "concScalingFactor", "comp_csRefine", "csRefine", "measured_volume", "csMeanTT",
    "csStdTT", "csA", "cartridgeCalVers", "linearizing_s"};
// clang-format on

inline constexpr std::array<std::string_view, 5> filter_tags = {"Name", "Type", "Par_1", "Par_2",
                                                                "Vertices"};

// Empty rows between the last metadata row and the filters heading.
inline constexpr int peakFilterSpacing = 3;

// The link table's bin edges: 0, 1, ..., 5000 nm.
const std::vector<double>& binEdges_LINK();
inline constexpr std::string_view LINK_extension = ".lum";

// The site setting that holds the worksheet password.
inline constexpr std::string_view kPasswordSettingKey = "vantorelPassword";

// The key written by the exports into every statistics and combined record.
inline constexpr std::string_view linearizing_s_key = "linearizing_s";

// ---- export parameters ------------------------------------------------------

// The export dialog's form (also kept in dialog settings files).
struct ExportParameters {
    bool background_subtraction = false;
    int bin_spacing_mode = 0;  // 0 percentage of the bin centre, 1 equal bins
    std::optional<double> percent_of_center_spacing = 2.0;  // nothing: field empty
    std::optional<double> equal_bins_spacing = 10.0;        // nm; nothing: field empty
    int concentration_units_mode = 0;                       // 0 density, 1 absolute
    int number_volume_mode = 0;                             // 0 number, 1 volume
    std::array<bool, 3> show_flx{false, false, false};      // run report only
    int threshold_mode = 0;                                 // run report only

    // From the form's map: a missing key keeps its default; booleans may be
    // given as 0/1, numbers as numbers or numeric texts; null spacings are
    // empty fields. Throws std::invalid_argument for a value of another kind.
    static ExportParameters from_dict(const nlohmann::ordered_json& dict);
    nlohmann::ordered_json to_dict() const;
};

// The options the CSD exports derive from the form.
struct ExportOptions {
    bool bkd_sub = false;
    bool vnorm = false;
    bool abs_units = false;
    std::vector<double> bin_edges;
};

// Bin edges by the percentage (mode 0) or the width (other modes); an empty
// spacing field leaves the default edges.
ExportOptions parse_export_parameters_dict(const ExportParameters& params);

// "Concentration \n(Particles/mL/nm)" and its absolute and volume forms.
std::string get_export_y_label(bool vnorm, bool abs_units);
// "Diameter", the value label, "Neg. Error", "Pos. Error".
std::array<std::string, 4> get_export_headers(bool abs_units, bool vnorm);

// ---- record texts and cells ----------------------------------------------------

// The text of a record value as the exports print it: numbers as Python's
// repr, lists in square brackets ("[2.5, 5.0]"), texts as they are, the empty
// value as "None".
std::string value_text(const DataValue& v);

// A metadata value as one cell: a number when it converts to one (numbers,
// booleans, one-element numeric arrays, texts that read as numbers), else its
// text. Nothing when the record lacks the key.
std::optional<TableCell> meta_value(const VantorelData& rec, std::string_view key);

// "[(10.0, None), (200.0, None)]": the filter's vertices, a missing
// coordinate as "None"; "None" for a filter without vertex list.
std::string vertices_text(const vantorel::PeakFilter& f);

// The five rows of one filter: name, type, par_1, par_2, vertex text.
std::array<std::string, 5> filter_rows(const vantorel::PeakFilter& f);

// Sets `linearizing_s` of a statistics record to that of the first event of
// its `pks`, of a combined record to that of its first component's first
// event; 0.0 without events. Other records are left alone.
void set_linearizing_s(VantorelData& rec);

// ---- size distributions of one record ------------------------------------------

// The histograms written for one record: [total - background, total,
// background] with background subtraction, else [total]; their values
// transformed by the options, and the rows written (the largest
// get_last_nonzero_bin of the histograms).
struct RecordCsds {
    std::vector<VantorelHist::Transformed> values;
    std::size_t rows = 0;
};
RecordCsds record_csds(const VantorelData& rec, const ExportOptions& options);

// ---- writers ----------------------------------------------------------------------

// Worksheet protection: nothing, or the password.
using Protection = std::optional<std::string>;

// Sets linearizing_s in every statistics and combined record of the list, then
// writes by extension: ".xlsx" the workbook, ".csv" the comma-separated table,
// ".lum" the link table; any other extension: nothing. Other records than
// statistics and combined ones are passed over.
void export_csd(const std::string& fileName, const std::vector<DataPtr>& datadList,
                const ExportParameters& params, const Protection& protection);

void writeToXlsx(const std::string& fileName, const std::vector<DataPtr>& datadList,
                 const ExportParameters& params, const Protection& protection);

// Writes the "Meta Data" and "CSD" sheets of the records and adds one chart
// series per record; returns the first free column of the CSD sheet after the
// last block (0-based).
std::size_t populate_xlsx_sheets(const std::vector<DataPtr>& datadList,
                                 const ExportParameters& params, xlsx::Worksheet& meta_sheet,
                                 xlsx::Worksheet& csd_sheet, xlsx::Chart& chart);

// The tables as written (for writers and checks).
delimited::Table csv_table(const std::vector<DataPtr>& datadList, const ExportParameters& params);
delimited::Table link_table(const std::vector<DataPtr>& datadList);

void writeToCSV(const std::string& fileName, const std::vector<DataPtr>& datadList,
                const ExportParameters& params);
// The form's options play no part in the link table.
void writeToLNK(const std::string& fileName, const std::vector<DataPtr>& datadList);

// Writes the table with "," (quoting rule) or a tab (blanking rule); every
// line ends with the delimiter and CR LF.
void write_data_table_to_delimited(const std::string& fname, const delimited::Table& table,
                                   char delimiter = ',');

// The workbook of two records' CSDs and their difference (record 1 less
// record 2); only ".xlsx" names.
void export_subtracted(const std::string& fileName, const DataPtr& data_1, const DataPtr& data_2,
                       const ExportParameters& params, const Protection& protection);

}  // namespace vantorel::data_export
