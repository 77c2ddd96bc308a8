/*
 * Turns a form of diameter ranges into an .xlsx report of integrated concentrations. The form's
 * map is checked and reduced to an IntegrationForm, each record that is not raw gets a size
 * distribution integrated over every range, and the results are laid out on one sheet. The form is
 * read in one callback of the export flow and used in a later one, so both share a single holder,
 * and the write step depends on the form step having succeeded.
 */
#include "derazid/controller/export_integration_ranges_controller.h"

#include "vantorel/csd_builder.h"
#include "vantorel/data_export.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/xlsx.h"
#include "vantorel/vt_hist.h"

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <stdexcept>

namespace derazid::export_integration_ranges_controller {

namespace fs = std::filesystem;
namespace dx = vantorel::data_export;
namespace console = vantorel::console;
using vantorel::DataPtr;
using Json = nlohmann::ordered_json;

namespace {

// Row and column indices are zero-based, so each is one less than the sheet position noted beside
// it.
constexpr std::size_t kLabelRow = 1;          // row 2
constexpr std::size_t kHeaderRow = 2;         // row 3
constexpr std::size_t kFirstResultRow = 3;    // row 4
constexpr std::size_t kKeyColumn = 1;         // B
constexpr std::size_t kFirstRangeColumn = 2;  // C
// Each range takes a block of integral, lower error, upper error and count. The second range
// therefore starts at 2 + 4 * 1 = 6, which is column G.
constexpr std::size_t kColumnsPerRange = 4;

// Takes a JSON number or a string that reads as one, so both 50 and "50" give 50.0. Anything else
// throws, which from_dict turns into an error line and an empty result.
double range_bound(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string())
        if (auto d = vantorel::py_float(v.get<std::string>())) return *d;
    throw std::invalid_argument("a range bound is not a number: " + v.dump());
}

// Resolves links and dots for as much of the path as exists, so different spellings of one file
// give the same key. If the file system reports an error, a purely textual clean-up is used
// instead of failing.
std::string normalised(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::path(path), ec);
    return ec ? fs::path(path).lexically_normal().string() : p.string();
}

}  // namespace

std::optional<IntegrationForm> IntegrationForm::from_dict(const Json& dict) {
    try {
        // A map without "ranges" returns here with no error line; an empty or malformed list
        // throws further down and prints one from the catch.
        if (!dict.is_object() || !dict.contains("ranges")) return std::nullopt;
        const dx::ExportParameters params = dx::ExportParameters::from_dict(dict);
        IntegrationForm form;
        form.background_subtraction = params.background_subtraction;
        form.volume = params.number_volume_mode == 1;
        const Json& ranges = dict.at("ranges");
        if (!ranges.is_array() || ranges.empty())
            throw std::invalid_argument("the range list is empty");
        for (const Json& r : ranges) {
            if (!r.is_array() || r.size() != 2)
                throw std::invalid_argument("a range is not a [minimum, maximum] pair: " +
                                            r.dump());
            const double lo = range_bound(r[0]), hi = range_bound(r[1]);
            // Equal bounds pass: [50, 50] is accepted, while [300, 50] throws. One bad range
            // rejects the whole form, not just that range.
            if (lo > hi)
                throw std::invalid_argument("a range's minimum is above its maximum: " + r.dump());
            form.ranges.emplace_back(lo, hi);
        }
        return form;
    } catch (const std::exception& e) {
        console::aa_error(std::string("Integration range form not usable: ") + e.what());
        return std::nullopt;
    }
}

// Produces one row per distinct path, with results in the order of form.ranges; the workbook
// writer relies on that order to place the columns.
std::vector<IntegrationRow> integration_results(const std::vector<DataPtr>& records,
                                                const IntegrationForm& form) {
    vantorel::plot_routines::CsdOptions options;
    options.bin_edges = vantorel::vt_hist::get_bin_edges();
    options.pk_key = std::string(vantorel::keys::filteredPeaks);
    options.bkd_sub = form.background_subtraction;

    std::vector<IntegrationRow> rows;
    std::map<std::string, std::size_t> row_of_key;
    for (const auto& rec : records) {
        if (!rec || rec->is_raw()) continue;
        const auto csd = vantorel::plot_routines::get_csd_general(*rec, options);
        // A single record without a distribution ends the whole calculation, so no partial list of
        // rows is returned.
        if (!csd) throw std::invalid_argument("no size distribution for " + rec->absPath);
        IntegrationRow row{normalised(rec->absPath), {}};
        for (const auto& range : form.ranges) {
            const auto in = csd->integrateCSD(range, form.volume);
            row.results.push_back({in.value, in.err[0], in.err[1], in.count});
        }
        // emplace records the index the row is about to get and leaves an existing entry alone.
        // For paths A, B, A the third call yields index 0 and rows[0] is overwritten, so nothing
        // shifts and the stored indices stay valid. The key has to be read here, before row is
        // moved from.
        const auto [it, added] = row_of_key.emplace(row.key, rows.size());
        if (added)
            rows.push_back(std::move(row));
        else
            rows[it->second] = std::move(row);
    }
    return rows;
}

std::string range_label(const std::pair<double, double>& range) {
    return fmt::format("{} - {} nm", vantorel::pyformat::repr(range.first),
                       vantorel::pyformat::repr(range.second));
}

std::string value_header(bool volume) {
    return dx::get_export_y_label(volume, true);
}

// Expects rows computed from the same form: labels and headers are placed by form.ranges, numbers
// by each row's own results, and only the shared order keeps them under each other.
void write_integration_workbook(const std::string& path, const IntegrationForm& form,
                                const std::vector<IntegrationRow>& rows) {
    const std::array<std::string, kColumnsPerRange> headers = {value_header(form.volume),
                                                               "Neg. Error", "Pos. Error", "N"};
    // The workbook is built at the path handed to the callback, not at the final one, so the
    // replacing helper stays in charge of when the destination changes.
    vantorel::util_file_io::write_file_replacing(path, [&](const std::string& tmp) {
        vantorel::xlsx::Workbook wb(tmp);
        vantorel::xlsx::Worksheet& sheet = wb.add_worksheet("Integration");
        for (std::size_t i = 0; i < form.ranges.size(); ++i) {
            const std::size_t col = kFirstRangeColumn + kColumnsPerRange * i;
            sheet.write_text(kLabelRow, col, range_label(form.ranges[i]));
            for (std::size_t k = 0; k < headers.size(); ++k)
                sheet.write_text(kHeaderRow, col + k, headers[k]);
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::size_t row = kFirstResultRow + r;
            sheet.write_text(row, kKeyColumn, rows[r].key);
            for (std::size_t i = 0; i < rows[r].results.size(); ++i) {
                const RangeResult& res = rows[r].results[i];
                const std::size_t col = kFirstRangeColumn + kColumnsPerRange * i;
                sheet.write_number(row, col, res.integral);
                sheet.write_number(row, col + 1, res.lower_error);
                sheet.write_number(row, col + 2, res.upper_error);
                // Without a count the cell stays unwritten, so a missing N cannot be mistaken for
                // zero events.
                if (res.count) sheet.write_number(row, col + 3, static_cast<double>(*res.count));
            }
        }
        // Closed inside the callback so that the workbook is finished before the helper takes over
        // again.
        wb.close();
    });
}

ExportRow integration_row() {
    ExportRow row;
    row.signature = ExportRow::Signature::after_form;
    row.destination = ExportRow::Destination::save_dialog;
    row.filetypes = {{"Excel Files", "*.xlsx"}};
    row.default_extension = ".xlsx";
    row.accepted_extensions = {".xlsx"};
    row.progress = false;
    row.audit_file_type = "report";
    row.protection = ExportRow::Protection::never;
    return row;
}

// Sets up the request and runs it before returning. That matters for lifetimes: read_form and flow
// are captured by reference, so the callbacks must not be kept beyond this call.
ExportOutcome export_integration_ranges(ExportFlow& flow, IntegrationDialog* dialog,
                                        const FormReader& read_form) {
    // Shared ownership lets the reading and the writing callback see the same form even when their
    // std::function wrappers are copied. It holds an empty optional until the form has been read.
    auto form = std::make_shared<std::optional<IntegrationForm>>();
    ExportRequest request;
    request.row = integration_row();
    request.dialog = dialog;
    request.read_form = [&read_form, form]() -> std::optional<Json> {
        auto dict = read_form ? read_form() : std::nullopt;
        if (!dict) return std::nullopt;
        *form = IntegrationForm::from_dict(*dict);
        // An unusable form gives the same answer as no form at all, so the flow need not tell the
        // two apart.
        if (!*form) return std::nullopt;
        // The flow gets the full map, while the writing step uses only the reduced form kept in
        // the holder.
        return dict;
    };
    // Returns false once the error has been shown. Without a dialog the message goes through the
    // host's prompts instead, so a null dialog is allowed here.
    request.before_destination = [&flow, dialog] {
        if (!flow.scope().empty()) return true;
        if (dialog)
            dialog->show_error("Data Error", "No data files are loaded");
        else
            flow.host().prompts().show_error("Data Error", "No data files are loaded");
        return false;
    };
    request.write = [form](const ExportTarget& t) {
        // The double dereference goes through the shared pointer and then the optional, so it is
        // valid only after read_form has stored a usable form.
        write_integration_workbook(t.path, **form, integration_results(t.records, **form));
    };
    return flow.run(request);
}

}  // namespace derazid::export_integration_ranges_controller
