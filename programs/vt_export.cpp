// The analysis program's exports without its window: statistics and combined
// files in, export files out, written exactly as the export dialogs write them.
//
//   vt_export csd --out X.xlsx|X.csv|X.lum [OPTIONS] FILES...
//   vt_export subtracted A B --out X.xlsx [OPTIONS]
//   vt_export fcs FILES...      (one FCS 3.1 file beside each record)
//   vt_export report [REPORT OPTIONS] FILES...   (one PDF run report beside each record)
//   vt_export peaks FILES...                 a peak-data workbook beside each file
//   vt_export keydata --out X.xlsx FILES...
//   vt_export ranges --out X.xlsx --range LO HI [--range LO HI ...] [--bg] [--volume] FILES...
//   vt_export audit --db AUDIT.sqlite3 --out X.xlsx [--from MM/DD/YYYY --to MM/DD/YYYY]
//                   [--utc] [--activity KEY] [--file-type KEY]
//
// OPTIONS (the export dialog's form):
//   --bg         subtract the background
//   --volume     particle volume instead of number
//   --abs        absolute units (per bin) instead of density (per nm)
//   --pct P      bins spaced by P % of their centre (the default, 2 %)
//   --width W    equal bins of W nm
//   --protect    protect the workbook's sheets with the site's worksheet password
//
// The audit report takes the days in local time unless --utc is given; both
// days are included, midnight to midnight. It never replaces a file.
//
// Each export kind is one entry of the command table below. Exit status 0
// when written, 1 when the export failed, 2 for a malformed command line.
#include "programs/vt_export_fcs.h"
#ifdef VT_EXPORT_WITH_REPORT
#include "programs/vt_export_report.h"
#endif
#include "derazid/controller/audit_report_controller.h"
#include "derazid/controller/export_integration_ranges_controller.h"
#include "vantorel/RefFiles.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/data_export.h"
#include "vantorel/data_export_workbooks.h"
#include "vantorel/data_files.h"
#include "vantorel/mold_id.h"
#include "vantorel/site_settings.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace dx = vantorel::data_export;
using vantorel::DataPtr;

// A malformed command line.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using Args = std::span<const std::string>;

// One export kind. `run` receives the words after the kind's name and returns the exit status. It
// reports a malformed command line by throwing UsageError, which main turns into the usage text
// and status 2; other exceptions end with status 1.
struct Command {
    std::string_view name;
    std::string_view synopsis;
    int (*run)(Args args);
};

// ---- shared parts of the commands --------------------------------------------

// The options of the export form, the output file and the remaining operands.
struct FormOptions {
    dx::ExportParameters params;
    bool protect = false;
    std::string out;
    std::vector<std::string> operands;
};

// Takes the text only when the whole of it is a number above zero. stod stops at the first
// character it cannot use, so for "2%" `used` is 1 against a size of 2 and the text is refused.
// Empty text leaves v at 0 and fails the second test, and !(v > 0) refuses NaN as well, which v <=
// 0 would let through.
double number_arg(const std::string& option, const std::string& text) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || !(v > 0))
        throw UsageError(option + " needs a positive number, not \"" + text + "\"");
    return v;
}

// Reads the form's words in one pass; options and operands may be mixed, and the operands keep
// their order. On return `out` is not empty, but its extension and the number of operands are left
// for the command to check.
FormOptions parse_form_options(Args args) {
    FormOptions o;
    bool pct = false, width = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves `i` on to the option's value, so the loop does not meet that word again as an
        // operand. The value is taken as it stands, even when it begins with a dash.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--out") {
            o.out = value();
        } else if (a == "--bg") {
            o.params.background_subtraction = true;
        } else if (a == "--volume") {
            o.params.number_volume_mode = 1;
        } else if (a == "--abs") {
            o.params.concentration_units_mode = 1;
        } else if (a == "--pct") {
            o.params.bin_spacing_mode = 0;
            o.params.percent_of_center_spacing = number_arg(a, value());
            pct = true;
        } else if (a == "--width") {
            o.params.bin_spacing_mode = 1;
            o.params.equal_bins_spacing = number_arg(a, value());
            width = true;
        } else if (a == "--protect") {
            o.protect = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A single "-" does not come here, because of the size test; it counts as an operand.
            throw UsageError("unknown option " + a);
        } else {
            o.operands.push_back(a);
        }
    }
    // The two flags are needed because bin_spacing_mode keeps just the last choice and could not
    // show that both options were given. Testing after the loop makes their order irrelevant.
    if (pct && width) throw UsageError("--pct and --width exclude each other");
    if (o.out.empty()) throw UsageError("--out is missing");
    return o;
}

// The comparison includes the dot and is case sensitive: "X.xlsx" passes for ".xlsx", "X.XLSX"
// does not. The error lists the accepted endings, separated by commas.
void require_extension(const std::string& out, std::initializer_list<std::string_view> accepted) {
    const std::string ext = fs::path(out).extension().string();
    for (auto a : accepted)
        if (ext == a) return;
    std::string list;
    for (auto a : accepted)
        list += (list.empty() ? "" : ", ") + std::string(a);
    throw UsageError("the output file must end in " + list);
}

// The records of statistics and combined files, loaded as the analysis program
// loads them.
std::vector<DataPtr> load_records(const std::vector<std::string>& files) {
    // The calibration table is read once for all the files. When it is missing or does not load,
    // `mold` stays null and the records are created with a null table pointer; that alone does not
    // stop the export.
    std::unique_ptr<vantorel::MoldCalTable> mold;
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined counts as a
    // missing table.
    if (fs::exists(vantorel::RefFiles::DVFiles().at("CartridgeCalLocal"), ec)) {
        mold = std::make_unique<vantorel::MoldCalTable>(vantorel::mold_id::loadCalTable());
        if (!mold->table_load_successful) mold.reset();
    }
    // The result has one record for each file in the order given, which run_subtracted relies on.
    // The first file that is refused ends the loading, so the commands here have written nothing
    // by then.
    std::vector<DataPtr> records;
    for (const auto& f : files) {
        const std::string path = fs::absolute(f).string();
        const auto type = vantorel::util_file_io::get_file_type(path);
        // An unrecognised type and a raw file are both refused. This is a runtime_error and not a
        // UsageError, since the command line itself was well formed: main gives status 1 without
        // the usage text.
        if (!type || *type == vantorel::keys::kind_raw)
            throw std::runtime_error(f + " is not a statistics or combined file");
        records.push_back(vantorel::VantorelData::create({path, *type, mold.get()}));
    }
    return records;
}

std::optional<std::string> protection_of(const FormOptions& o) {
    // The site settings are read only when --protect was given; nullopt stands for a workbook
    // without protection.
    if (!o.protect) return std::nullopt;
    return vantorel::SiteSettings::load().get_string(dx::kPasswordSettingKey);
}

// ---- the commands ---------------------------------------------------------------------

int run_csd(Args args) {
    // The checks of the command line come before load_records, so a wrong option, extension or
    // empty file list ends with the usage text before a record is read. The other commands that
    // call load_records keep the same order.
    const FormOptions o = parse_form_options(args);
    require_extension(o.out, {".xlsx", ".csv", dx::LINK_extension});
    if (o.operands.empty()) throw UsageError("no statistics or combined file given");
    const auto records = load_records(o.operands);
    dx::export_csd(o.out, records, o.params, protection_of(o));
    console::print(fmt::format("Wrote {} ({} records)", o.out, records.size()));
    return 0;
}

int run_subtracted(Args args) {
    const FormOptions o = parse_form_options(args);
    require_extension(o.out, {".xlsx"});
    // The order of the operands matters: the first file is A, the second B, and the result is A -
    // B.
    if (o.operands.size() != 2) throw UsageError("subtracted takes two files, A and B");
    const auto records = load_records(o.operands);
    dx::export_subtracted(o.out, records[0], records[1], o.params, protection_of(o));
    console::print(fmt::format("Wrote {} ({} - {})", o.out, o.operands[0], o.operands[1]));
    return 0;
}

int run_fcs(Args args) {
    return vantorel::programs::run_export_fcs(std::vector<std::string>(args.begin(), args.end()));
}

#ifdef VT_EXPORT_WITH_REPORT
// Compiled under the same macro as its entry in kCommands, so a build without the report neither
// offers nor accepts the kind.
int run_report(Args args) {
    return ::run_export_report(std::vector<std::string>(args.begin(), args.end()));
}
#endif
// Options a command does not take.
void refuse_form_options(const FormOptions& o, std::string_view command) {
    // Compares with a freshly made ExportParameters, so a changed default needs no change here.
    // --bg and --volume are left out on purpose of the shared check: run_ranges uses them, and
    // run_keydata refuses them itself.
    const dx::ExportParameters defaults;
    if (o.protect || o.params.concentration_units_mode != defaults.concentration_units_mode ||
        o.params.bin_spacing_mode != defaults.bin_spacing_mode ||
        o.params.percent_of_center_spacing != defaults.percent_of_center_spacing ||
        o.params.equal_bins_spacing != defaults.equal_bins_spacing)
        throw UsageError(std::string(command) + " takes none of --abs, --pct, --width, --protect");
}

int run_peaks(Args args) {
    // This command has no --out, so it cannot go through parse_form_options, which insists on one;
    // it checks its words for options itself.
    for (const auto& a : args)
        if (a.size() > 1 && a[0] == '-') throw UsageError("peaks takes no option " + a);
    if (args.empty()) throw UsageError("no statistics or combined file given");
    const auto records = load_records({args.begin(), args.end()});
    int status = 0;
    for (const auto& r : records) {
        // A record with too many rows is reported and passed over: the others are still written,
        // and the exit status becomes 1. An exception further down ends the loop instead, and the
        // workbooks written before it remain.
        if (auto err = dx::peak_data_row_limit_error(*r)) {
            console::aa_error(*err);
            status = 1;
            continue;
        }
        const fs::path own(r->absPath);
        // The workbook's name is made from the record's own folder and its statistics file name,
        // so each result lies beside its source.
        const auto named = vantorel::util_file_io::generate_filename(
            "peak_data", own.parent_path().string(), r->text(vantorel::keys::statsfname));
        if (!named) throw std::runtime_error("no file name for " + r->absPath);
        dx::export_peak_data_write_to_xlsx(named->first, *r);
    }
    return status;
}

int run_keydata(Args args) {
    const FormOptions o = parse_form_options(args);
    refuse_form_options(o, "keydata");
    // Refuses the two options that refuse_form_options lets pass.
    if (o.params.background_subtraction || o.params.number_volume_mode != 0)
        throw UsageError("keydata takes no --bg or --volume");
    require_extension(o.out, {".xlsx"});
    if (o.operands.empty()) throw UsageError("no statistics or combined file given");
    const auto records = load_records(o.operands);
    std::vector<dx::KeyDataRow> rows;
    for (const auto& r : records)
        rows.push_back(dx::build_ov_value_list(*r));
    dx::export_for_ov_db(o.out, dx::build_ov_value_list(), rows);
    console::print(fmt::format("Wrote {} ({} records)", o.out, records.size()));
    return 0;
}

int run_ranges(Args args) {
    namespace ir = derazid::export_integration_ranges_controller;
    // The arguments are read in two steps. The loop takes out each --range with its two numbers;
    // what remains goes in its old order to parse_form_options, which does not know --range and
    // would refuse it.
    ir::IntegrationForm form;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--range") {
            rest.push_back(args[i]);
            continue;
        }
        // Both numbers must exist: with i at 0 at least three words are needed, as args[2] is read
        // below.
        if (i + 2 >= args.size()) throw UsageError("--range needs LO and HI");
        auto bound = [&](const std::string& t) {
            const auto v = vantorel::py_float(t);
            // Zero is a valid bound; negative numbers, infinity, NaN and text that is no number
            // are refused.
            if (!v || !std::isfinite(*v) || *v < 0)
                throw UsageError("--range needs numbers of nm, not \"" + t + "\"");
            return *v;
        };
        const double lo = bound(args[i + 1]), hi = bound(args[i + 2]);
        if (lo > hi) throw UsageError("Max range values must be greater then min range");
        form.ranges.emplace_back(lo, hi);
        // Steps over LO and HI, and the loop's own increment does the rest: from i = 0 the next
        // word read is the one at index 3.
        i += 2;
    }
    if (form.ranges.empty()) throw UsageError("No Ranges to Export");
    const FormOptions o = parse_form_options(rest);
    refuse_form_options(o, "ranges");
    require_extension(o.out, {".xlsx"});
    if (o.operands.empty()) throw UsageError("no statistics or combined file given");
    form.background_subtraction = o.params.background_subtraction;
    form.volume = o.params.number_volume_mode == 1;
    const auto records = load_records(o.operands);
    const auto rows = ir::integration_results(records, form);
    ir::write_integration_workbook(o.out, form, rows);
    console::print(
        fmt::format("Wrote {} ({} rows, {} ranges)", o.out, rows.size(), form.ranges.size()));
    return 0;
}

// MM/DD/YYYY as (year, month, day).
vantorel::VtDBController::Day day_arg(const std::string& option, const std::string& text) {
    // Exactly five conversions must succeed. A sixth means that something follows the year: in
    // "01/02/20261" the year takes four digits and `extra` the last 1, so the text is refused. The
    // separators are read as any character and tested afterwards, and ok() refuses days that do
    // not exist, such as 02/30/2026. Single digits, as in 1/2/2026, are accepted.
    unsigned m = 0, d = 0;
    int y = 0;
    char s1 = 0, s2 = 0, extra = 0;
    if (std::sscanf(text.c_str(), "%2u%c%2u%c%4d%c", &m, &s1, &d, &s2, &y, &extra) != 5 ||
        s1 != '/' || s2 != '/' ||
        !std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m},
                                     std::chrono::day{d}}
             .ok())
        throw UsageError(option + " needs a date MM/DD/YYYY, not \"" + text + "\"");
    return {y, static_cast<int>(m), static_cast<int>(d)};
}

int run_audit(Args args) {
    namespace ar = derazid::audit_report_controller;
    // The audit report has options of its own and takes no file operands, so it does not use
    // parse_form_options; any other word is refused.
    std::string db_file, out;
    std::optional<vantorel::VtDBController::Day> from, to;
    bool utc = false;
    ar::AuditQuery q;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--db")
            db_file = value();
        else if (a == "--out")
            out = value();
        else if (a == "--from")
            from = day_arg(a, value());
        else if (a == "--to")
            to = day_arg(a, value());
        else if (a == "--utc")
            utc = true;
        else if (a == "--activity")
            q.activity_type = value();
        else if (a == "--file-type")
            q.file_type = value();
        else
            throw UsageError("audit takes no " + a);
    }
    if (db_file.empty()) throw UsageError("--db is missing");
    if (out.empty()) throw UsageError("--out is missing");
    require_extension(out, {".xlsx"});
    if (from.has_value() != to.has_value()) throw UsageError("--from and --to go together");
    // After the check above, `from` being set means that `to` is set too, so both can be read.
    // Equal days pass and ask for a single day.
    if (from && *to < *from) throw UsageError("--to precedes --from");
    // Accepts a missing key, which means no filter was asked for, or one equal to the second part
    // of a pair. Otherwise the error lists the accepted keys, so a mistyped filter is not taken
    // for a search without matches.
    auto check_key = [](const std::optional<std::string>& key,
                        const vantorel::models::audit_log_db::DisplayPairs& pairs,
                        const char* option) {
        if (!key) return;
        for (const auto& p : pairs)
            if (p.second == *key) return;
        std::string keys;
        for (const auto& p : pairs)
            keys += (keys.empty() ? "" : ", ") + p.second;
        throw UsageError(std::string(option) + " is one of " + keys);
    };
    check_key(q.activity_type, vantorel::models::audit_log_db::ACTIVITY_TYPE_DISPLAY_KEY_PAIRS,
              "--activity");
    check_key(q.file_type, vantorel::models::audit_log_db::FILE_TYPE_DISPLAY_KEY_PAIRS,
              "--file-type");
    // A mistyped path must end here, before a database controller is made for it. The days then go
    // into either the UTC or the local pair of the query; the other pair is left as it was.
    std::error_code ec;
    if (!fs::is_regular_file(db_file, ec))
        throw std::runtime_error(db_file + " is not an audit database file");
    (utc ? q.t0_int_tuple_utc : q.t0_int_tuple_loc) = from;
    (utc ? q.t1_int_tuple_utc : q.t1_int_tuple_loc) = to;

    // The audit file alone; the main database is not needed here.
    vantorel::VtDBController db(nullptr, std::nullopt, true, false,
                                {":memory:", db_file, std::string(), std::string()});
    const auto entries = ar::fetch_audit_entries(db, q);
    // An empty result counts as a failed export: status 1, and no workbook is written.
    if (entries.empty()) {
        console::print("No matching records were found.");
        return 1;
    }
    // Here the worksheet password is read from the site settings on every run; the command has no
    // --protect to choose it.
    dx::audit_report_write_to_xlsx(
        out, entries, vantorel::util_file_io::get_win_username(),
        vantorel::SiteSettings::load().get_string(dx::kPasswordSettingKey));
    console::print(fmt::format("Wrote {} ({} entries)", out, entries.size()));
    return 0;
}

// main looks up the kind by its exact name here, and usage prints the synopses in this order, so a
// new export kind needs its run function and one entry.
constexpr Command kCommands[] = {
    {"csd", "csd --out X.xlsx|X.csv|X.lum [OPTIONS] FILES...", run_csd},
    {"subtracted", "subtracted A B --out X.xlsx [OPTIONS]", run_subtracted},
    {"fcs", "fcs FILES...", run_fcs},
#ifdef VT_EXPORT_WITH_REPORT
    {"report", "report [REPORT OPTIONS] FILES...", run_report},
#endif
    {"peaks", "peaks FILES...", run_peaks},
    {"keydata", "keydata --out X.xlsx FILES...", run_keydata},
    {"ranges", "ranges --out X.xlsx --range LO HI [--range LO HI ...] [--bg] [--volume] FILES...",
     run_ranges},
    {"audit",
     "audit --db AUDIT.sqlite3 --out X.xlsx [--from MM/DD/YYYY --to MM/DD/YYYY] [--utc] "
     "[--activity KEY] [--file-type KEY]",
     run_audit},
};

// Returns the status as well as printing, so that callers can write `return usage(...)`. An empty
// message leaves out the error line, as when the program is started without arguments.
int usage(const std::string& message) {
    if (!message.empty()) console::print("vt_export: " + message);
    console::print("usage:");
    for (const auto& c : kCommands)
        console::print(fmt::format("  vt_export {}", c.synopsis));
    console::print("OPTIONS: --bg  --volume  --abs  --pct P | --width W  --protect");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // This also keeps argv + 2 below within range: with argc at 2 it equals argv + argc, and
    // `args` is empty.
    if (argc < 2) return usage("");
    const std::string name = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& c : kCommands) {
        if (c.name != name) continue;
        // The handlers are tried in order, so UsageError has to stand before std::exception, its
        // base; behind it, a malformed command line would end with status 1 and without the usage
        // text.
        try {
            return c.run(args);
        } catch (const UsageError& e) {
            return usage(e.what());
        } catch (const vantorel::util_file_io::FileWriteError& e) {
            console::print(
                fmt::format("vt_export: {} could not be written: {}", e.file(), e.cause()));
            return 1;
        } catch (const std::exception& e) {
            console::print(std::string("vt_export: ") + e.what());
            return 1;
        }
    }
    // Reached only when no name matched, since a matching command returns from the loop, whether
    // it succeeds or throws one of the exceptions caught above.
    return usage("unknown export kind \"" + name + "\"");
}
