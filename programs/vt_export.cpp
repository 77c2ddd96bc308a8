// The analysis program's exports without its window: statistics and combined
// files in, export files out, written exactly as the export dialogs write them.
//
//   vt_export csd --out X.xlsx|X.csv|X.lum [OPTIONS] FILES...
//   vt_export subtracted A B --out X.xlsx [OPTIONS]
//   vt_export fcs FILES...      (one FCS 3.1 file beside each record)
//   vt_export report [REPORT OPTIONS] FILES...   (one PDF run report beside each record)
//
// OPTIONS (the export dialog's form):
//   --bg         subtract the background
//   --volume     particle volume instead of number
//   --abs        absolute units (per bin) instead of density (per nm)
//   --pct P      bins spaced by P % of their centre (the default, 2 %)
//   --width W    equal bins of W nm
//   --protect    protect the workbook's sheets with the site's worksheet password
//
// Each export kind is one entry of the command table below. Exit status 0
// when written, 1 when the export failed, 2 for a malformed command line.
#include "programs/vt_export_fcs.h"
#ifdef VT_EXPORT_WITH_REPORT
#include "programs/vt_export_report.h"
#endif
#include "vantorel/RefFiles.h"
#include "vantorel/data_export.h"
#include "vantorel/data_files.h"
#include "vantorel/mold_id.h"
#include "vantorel/site_settings.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"

#include <fmt/format.h>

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

FormOptions parse_form_options(Args args) {
    FormOptions o;
    bool pct = false, width = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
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
            throw UsageError("unknown option " + a);
        } else {
            o.operands.push_back(a);
        }
    }
    if (pct && width) throw UsageError("--pct and --width exclude each other");
    if (o.out.empty()) throw UsageError("--out is missing");
    return o;
}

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
    std::unique_ptr<vantorel::MoldCalTable> mold;
    std::error_code ec;
    if (fs::exists(vantorel::RefFiles::DVFiles().at("CartridgeCalLocal"), ec)) {
        mold = std::make_unique<vantorel::MoldCalTable>(vantorel::mold_id::loadCalTable());
        if (!mold->table_load_successful) mold.reset();
    }
    std::vector<DataPtr> records;
    for (const auto& f : files) {
        const std::string path = fs::absolute(f).string();
        const auto type = vantorel::util_file_io::get_file_type(path);
        if (!type || *type == vantorel::keys::kind_raw)
            throw std::runtime_error(f + " is not a statistics or combined file");
        records.push_back(vantorel::VantorelData::create({path, *type, mold.get()}));
    }
    return records;
}

std::optional<std::string> protection_of(const FormOptions& o) {
    if (!o.protect) return std::nullopt;
    return vantorel::SiteSettings::load().get_string(dx::kPasswordSettingKey);
}

// ---- the commands ---------------------------------------------------------------------

int run_csd(Args args) {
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
int run_report(Args args) {
    return ::run_export_report(std::vector<std::string>(args.begin(), args.end()));
}
#endif

constexpr Command kCommands[] = {
    {"csd", "csd --out X.xlsx|X.csv|X.lum [OPTIONS] FILES...", run_csd},
    {"subtracted", "subtracted A B --out X.xlsx [OPTIONS]", run_subtracted},
    {"fcs", "fcs FILES...", run_fcs},
#ifdef VT_EXPORT_WITH_REPORT
    {"report", "report [REPORT OPTIONS] FILES...", run_report},
#endif
};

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
    if (argc < 2) return usage("");
    const std::string name = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& c : kCommands) {
        if (c.name != name) continue;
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
    return usage("unknown export kind \"" + name + "\"");
}
