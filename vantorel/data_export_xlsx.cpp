// The CSD workbook and the subtracted-CSD workbook.
#include "vantorel/csd_builder.h"
#include "vantorel/data_export.h"
#include "vantorel/data_export_layout.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/xlsx.h"

#include <fmt/format.h>

#include <filesystem>

namespace vantorel::data_export {

namespace fs = std::filesystem;

namespace {

// These indices are zero-based, one less than the row number a spreadsheet shows; index 0 takes
// the file name.
constexpr std::size_t kBlockHeadingRow = 1;  // row 2: "Total CSD", ...
constexpr std::size_t kBlockHeaderRow = 2;   // row 3: the CSD headers
constexpr std::size_t kFirstBinRow = 3;      // row 4

// Compares the last suffix exactly and by case: "run.1.xlsx" passes, "run.XLSX" does not.
bool is_xlsx(const std::string& name) {
    return fs::path(name).extension() == ".xlsx";
}

// Columns per record block, the empty separator included.
std::size_t block_width(bool bkd_sub) {
    // One diameter column, three columns per distribution and the separator: 1 + 3 * 3 + 1 = 11
    // with background subtraction, 1 + 3 + 1 = 5 without.
    return bkd_sub ? 11 : 5;
}

// Writes one x column, then three columns per distribution, so the second one (h = 1) fills col +
// 4 to col + 6. The x values come from the first entry alone, so the entries must share their
// bins. A row count beyond the stored bins throws through at().
void write_bins(xlsx::Worksheet& sheet, std::size_t first_row, std::size_t col,
                const std::vector<VantorelHist::Transformed>& values, std::size_t rows) {
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t r = first_row + i;
        sheet.write_number(r, col, values.front().x.at(i));
        for (std::size_t h = 0; h < values.size(); ++h) {
            sheet.write_number(r, col + 1 + 3 * h, values[h].y.at(i));
            sheet.write_number(r, col + 2 + 3 * h, values[h].err.at(i)[0]);
            sheet.write_number(r, col + 3 + 3 * h, values[h].err.at(i)[1]);
        }
    }
}

void write_headers(xlsx::Worksheet& sheet, std::size_t row, std::size_t col,
                   const std::array<std::string, 4>& headers) {
    for (std::size_t k = 0; k < headers.size(); ++k)
        sheet.write_text(row, col + k, headers[k]);
}

void protect_both(xlsx::Worksheet& a, xlsx::Worksheet& b, const Protection& protection) {
    if (!protection) return;
    a.protect(*protection);
    b.protect(*protection);
}

}  // namespace

// Puts the records side by side on the CSD sheet, one block each, and returns the first column
// after the last block. Two records without background subtraction take columns 0 to 9 and give
// 10. The callers place the chart or a further block there.
std::size_t populate_xlsx_sheets(const std::vector<DataPtr>& datadList,
                                 const ExportParameters& params, xlsx::Worksheet& meta_sheet,
                                 xlsx::Worksheet& csd_sheet, xlsx::Chart& chart) {
    const ExportOptions opts = parse_export_parameters_dict(params);
    const auto headers = get_export_headers(opts.abs_units, opts.vnorm);

    layout::put_metadata(datadList, 3, false,
                         [&](std::size_t row, std::size_t col, const TableCell& cell) {
                             meta_sheet.write(row, col, cell);
                         });

    chart.set_x_axis_title("Diameter (nm)");
    chart.set_y_axis_title(headers[1]);

    const std::size_t width = block_width(opts.bkd_sub);
    std::size_t col = 0;
    for (const auto& rec : datadList) {
        const RecordCsds csds = record_csds(*rec, opts);
        const std::string name = layout::statsfname_of(*rec);
        csd_sheet.write_text(0, col, "File Name:");
        csd_sheet.write_text(0, col + 1, name);
        // Each heading stands over the first value column of its group of three, hence the offsets
        // 1, 4 and 7. Their order has to match that of csds.values, which write_bins takes as it
        // comes.
        if (opts.bkd_sub) {
            csd_sheet.write_text(kBlockHeadingRow, col + 1, "Total - Background");
            csd_sheet.write_text(kBlockHeadingRow, col + 4, "Total CSD");
            csd_sheet.write_text(kBlockHeadingRow, col + 7, "Background CSD");
        } else {
            csd_sheet.write_text(kBlockHeadingRow, col + 1, "Total CSD");
        }
        write_headers(csd_sheet, kBlockHeaderRow, col, headers);
        // The first distribution got its headers with the diameter column above. Later ones share
        // that column, so header 0 is left out and h = 1 labels col + 4 to col + 6.
        for (std::size_t h = 1; h < csds.values.size(); ++h)
            for (std::size_t k = 1; k < headers.size(); ++k)
                csd_sheet.write_text(kBlockHeaderRow, col + 3 * h + k, headers[k]);
        write_bins(csd_sheet, kFirstBinRow, col, csds.values, csds.rows);
        // With no rows the unsigned last-row index would wrap around, so such a record keeps its
        // block and headers but gets no chart series.
        if (csds.rows > 0)
            chart.add_series({&csd_sheet, col, kFirstBinRow, kFirstBinRow + csds.rows - 1},
                             {&csd_sheet, col + 1, kFirstBinRow, kFirstBinRow + csds.rows - 1},
                             name);
        col += width;
    }
    return col;
}

void writeToXlsx(const std::string& fileName, const std::vector<DataPtr>& datadList,
                 const ExportParameters& params, const Protection& protection) {
    if (!is_xlsx(fileName)) return;
    // The workbook has to be closed before the callback returns, so that the temporary file is
    // complete when the helper takes over again.
    util_file_io::write_file_replacing(fileName, [&](const std::string& tmp) {
        xlsx::Workbook wb(tmp);
        xlsx::Worksheet& meta = wb.add_worksheet("Meta Data");
        xlsx::Worksheet& csd = wb.add_worksheet("CSD");
        xlsx::Chart& chart = wb.add_scatter_chart();
        const std::size_t free_col = populate_xlsx_sheets(datadList, params, meta, csd, chart);
        if (chart.series_count() > 0) csd.insert_chart(1, free_col, chart);
        protect_both(meta, csd, protection);
        wb.close();
    });
}

// Writes both records as populate_xlsx_sheets lays them out and adds a block with their
// difference. A wrong extension returns quietly, even before the records are checked for null.
void export_subtracted(const std::string& fileName, const DataPtr& data_1, const DataPtr& data_2,
                       const ExportParameters& params, const Protection& protection) {
    if (!is_xlsx(fileName)) return;
    if (!data_1 || !data_2) throw std::invalid_argument("two records are needed for a difference");
    set_linearizing_s(*data_1);
    set_linearizing_s(*data_2);
    const ExportOptions opts = parse_export_parameters_dict(params);

    auto csd_of = [&](const VantorelData& rec) {
        plot_routines::CsdOptions o;
        o.bin_edges = opts.bin_edges;
        o.pk_key = std::string(keys::filteredPeaks);
        o.bkd_sub = opts.bkd_sub;
        auto h = plot_routines::get_csd_general(rec, o);
        if (!h)
            throw std::invalid_argument("no size distribution for " + layout::statsfname_of(rec));
        return std::move(*h);
    };
    // The difference is worked out before the output is started, so a record without a
    // distribution throws while the target is still untouched.
    const VantorelHist diff = vt_hist::subtractCSD(csd_of(*data_1), csd_of(*data_2));
    const std::size_t rows = diff.get_last_nonzero_bin();
    const auto values = diff.return_transformed_CSD_values(opts.vnorm, opts.abs_units);

    auto filename_of = [](const VantorelData& rec) {
        const DataValue* v = rec.find(keys::filename);
        return v ? value_text(*v) : std::string(xlsx::kNotANumberText);
    };
    const std::string label =
        fmt::format("Subtracted: {} - {}", filename_of(*data_1), filename_of(*data_2));

    util_file_io::write_file_replacing(fileName, [&](const std::string& tmp) {
        xlsx::Workbook wb(tmp);
        xlsx::Worksheet& meta = wb.add_worksheet("Meta Data");
        xlsx::Worksheet& csd = wb.add_worksheet("CSD");
        xlsx::Chart& chart = wb.add_scatter_chart();
        const std::size_t col = populate_xlsx_sheets({data_1, data_2}, params, meta, csd, chart);

        csd.write_text(0, col, "File Name:");
        csd.write_text(0, col + 1, label);
        write_headers(csd, 1, col, get_export_headers(opts.abs_units, opts.vnorm));
        // This block has no heading row such as "Total CSD", so its headers and bins sit one row
        // higher than those of the records beside it.
        constexpr std::size_t first_row = 2;  // row 3
        write_bins(csd, first_row, col, {values}, rows);
        if (rows > 0)
            chart.add_series({&csd, col, first_row, first_row + rows - 1},
                             {&csd, col + 1, first_row, first_row + rows - 1}, label);
        // The difference block takes four columns from col; the fifth stays empty before the
        // chart.
        if (chart.series_count() > 0) csd.insert_chart(1, col + 5, chart);
        protect_both(meta, csd, protection);
        wb.close();
    });
}

}  // namespace vantorel::data_export
