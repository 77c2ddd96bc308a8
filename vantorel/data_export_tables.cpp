// The comma-separated CSD table and the tab-separated link table.
#include "vantorel/csd_builder.h"
#include "vantorel/data_export.h"
#include "vantorel/data_export_layout.h"
#include "vantorel/data_keys.h"

#include <algorithm>
#include <filesystem>

namespace vantorel::data_export {

namespace fs = std::filesystem;

namespace {

// The extension includes its dot and is compared exactly, so "run.csv" matches ".csv" but
// "run.CSV" does not.
bool has_extension(const std::string& name, std::string_view ext) {
    return fs::path(name).extension() == ext;
}

// The header as one line ("Concentration (Particles/mL/nm)").
std::string one_line(std::string s) {
    // Line breaks are removed without putting a space in their place, so a header must bring its
    // own space beside the break.
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
}

// step is the number of columns per record and must equal the k the caller used to size the table,
// or metadata and CSD columns drift apart.
void put_metadata_into(delimited::Table& table, const std::vector<DataPtr>& records,
                       std::size_t step) {
    layout::put_metadata(records, step, true,
                         [&](std::size_t row, std::size_t col, const TableCell& cell) {
                             table.at(row, col) = cell;
                         });
}

}  // namespace

delimited::Table csv_table(const std::vector<DataPtr>& datadList, const ExportParameters& params) {
    const ExportOptions opts = parse_export_parameters_dict(params);
    // The largest filter count of the records is used for all of them, so each CSD part starts on
    // the same row.
    const std::size_t filters = layout::max_filters(datadList);
    // One column for x and three per distribution, plus a free one as a gap: 1 + 3 + 1 = 5, or 1 +
    // 9 + 1 = 11 with background subtraction.
    const std::size_t k = opts.bkd_sub ? 11 : 5;
    const std::size_t edges = opts.bin_edges.size();
    delimited::Table table((48 + 7 * filters) + (edges + 2) + 1, k * datadList.size() + 1);
    put_metadata_into(table, datadList, k);

    const std::size_t s = layout::csd_part_row(filters);
    auto headers = get_export_headers(opts.abs_units, opts.vnorm);
    for (auto& h : headers)
        h = one_line(h);
    for (std::size_t j = 0; j < datadList.size(); ++j) {
        const std::size_t c = 1 + k * j;
        const RecordCsds csds = record_csds(*datadList[j], opts);
        // The titles sit at c + 1 + 3 * h, so they are right only while record_csds returns the
        // difference, the total and the background in this order.
        if (opts.bkd_sub) {
            table.at(s, c + 1) = std::string("Total - Background");
            table.at(s, c + 4) = std::string("Total CSD");
            table.at(s, c + 7) = std::string("Background CSD");
        } else {
            table.at(s, c + 1) = std::string("Total CSD");
        }
        for (std::size_t i = 0; i < headers.size(); ++i)
            table.at(s + 1, c + i) = headers[i];
        // Later distributions share the first one's x column, so header 0 is skipped. For h = 1
        // the headers start at c + 4.
        for (std::size_t h = 1; h < csds.values.size(); ++h)
            for (std::size_t i = 1; i < headers.size(); ++i)
                table.at(s + 1, c + 3 * h + i) = headers[i];
        for (std::size_t b = 0; b < csds.rows; ++b) {
            const std::size_t r = s + 2 + b;
            // x comes from the first distribution alone, so the others must use the same bins.
            table.at(r, c) = csds.values.front().x.at(b);
            for (std::size_t h = 0; h < csds.values.size(); ++h) {
                table.at(r, c + 1 + 3 * h) = csds.values[h].y.at(b);
                table.at(r, c + 2 + 3 * h) = csds.values[h].err.at(b)[0];
                table.at(r, c + 3 + 3 * h) = csds.values[h].err.at(b)[1];
            }
        }
    }
    return table;
}

delimited::Table link_table(const std::vector<DataPtr>& datadList) {
    const std::size_t filters = layout::max_filters(datadList);
    constexpr std::size_t k = 5;
    const std::vector<double>& edges = binEdges_LINK();
    // Edges enclose the bins, so there is one bin fewer than edges.
    const std::size_t bins = edges.size() - 1;
    delimited::Table table((48 + 7 * filters) + edges.size() + 1, k * datadList.size() + 1);
    put_metadata_into(table, datadList, k);

    const std::size_t s = layout::csd_part_row(filters);
    const std::vector<double> widths = vt_hist::get_bin_widths(edges);
    for (std::size_t j = 0; j < datadList.size(); ++j) {
        const std::size_t c = 1 + k * j;
        table.at(s, c) = std::string("Bin Center");
        table.at(s, c + 1) = std::string("Concentration (1/mL)");
        table.at(s, c + 2) = std::string("Conc_neg_err (1/mL)");
        table.at(s, c + 3) = std::string("Conc_pos_err (1/mL)");
        plot_routines::CsdOptions o;
        o.bin_edges = edges;
        o.pk_key = std::string(keys::filteredPeaks);
        const auto h = plot_routines::get_csd_general(*datadList[j], o);
        // One record without a distribution ends the whole table. writeToLNK builds the table
        // before it writes, so the file is not touched then.
        if (!h)
            throw std::invalid_argument("no size distribution for " +
                                        layout::statsfname_of(*datadList[j]));
        for (std::size_t b = 0; b < bins; ++b) {
            const std::size_t r = s + 1 + b;
            table.at(r, c) = h->xGrid.at(b);
            // The CSD is a density per nm; multiplying by the bin width gives the concentration in
            // the bin. For example, 2e6 per mL and nm over 5 nm is 1e7 per mL. Both errors are
            // scaled alike.
            table.at(r, c + 1) = h->CSD.at(b) * widths[b];
            table.at(r, c + 2) = h->CSDerr.at(b)[0] * widths[b];
            table.at(r, c + 3) = h->CSDerr.at(b)[1] * widths[b];
        }
    }
    return table;
}

void writeToCSV(const std::string& fileName, const std::vector<DataPtr>& datadList,
                const ExportParameters& params) {
    // Another extension means no work and no error, so the caller gets no sign that nothing was
    // written.
    if (!has_extension(fileName, ".csv")) return;
    write_data_table_to_delimited(fileName, csv_table(datadList, params), ',');
}

void writeToLNK(const std::string& fileName, const std::vector<DataPtr>& datadList) {
    // LINK_extension must include the dot to match.
    if (!has_extension(fileName, LINK_extension)) return;
    write_data_table_to_delimited(fileName, link_table(datadList), '\t');
}

}  // namespace vantorel::data_export
