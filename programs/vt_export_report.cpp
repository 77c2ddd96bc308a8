/*
 * Parses the words after "report" into Options, makes sure that a QApplication exists, and then
 * loads and reports the files in turn. A bad command line is answered by parse() before anything
 * is installed or drawn. run() prepares the reference files first and then shares one calibration
 * table, one set of resources and one plot object among the reports. A file that fails is
 * collected and the next one is taken, while a ReportResourceError ends the whole run with status
 * 1.
 */
#include "programs/vt_export_report.h"

#include "vantorel/RefFiles.h"
#include "vantorel/data_export_report.h"
#include "vantorel/data_files.h"
#include "vantorel/gui/report_plots.h"
#include "vantorel/mold_id.h"
#include "vantorel/site_settings.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"

#include <QApplication>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace de = vantorel::data_export;
namespace RefFiles = vantorel::RefFiles;

// Without --user the name stays empty here and run() fills it in; options not given leave the
// defaults of params as they are.
struct Options {
    vantorel::CustomCSDParameters params;
    bool background_subtraction = false;
    bool mesf = false;
    std::optional<std::string> user;
    std::vector<std::string> files;
};

int usage(const std::string& why) {
    console::print(why);
    console::print(
        "usage: vt_export report [--bg] [--volume] [--abs] [--pct P | --width W]\n"
        "                        [--fl CHANNELS] [--data-file-thresholds] [--erf]\n"
        "                        [--user NAME] FILES...");
    return 2;
}

// stod stops at the first character it cannot use, so the used count has to equal the length: "5%"
// gives 5 with 1 of 2 characters used and is refused. Zero, negative, infinite and NaN values are
// refused too, and the exceptions for no number or one out of range end as nullopt.
std::optional<double> positive_number(const std::string& text) {
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size() && v > 0 && std::isfinite(v)) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Cuts the text at each comma, or at its end when find() returns npos. "1,3" gives {true, false,
// true}, and a repeated channel changes nothing.
std::optional<std::vector<bool>> channels(const std::string& text) {
    std::vector<bool> on{false, false, false};
    if (text == "none") return on;
    std::size_t pos = 0;
    // With <= a last pass runs at pos == size after a trailing comma, so the empty item in "1," is
    // refused; an empty text is refused in the same way.
    while (pos <= text.size()) {
        const std::size_t comma = std::min(text.find(',', pos), text.size());
        const std::string item = text.substr(pos, comma - pos);
        if (item != "1" && item != "2" && item != "3") return std::nullopt;
        on[static_cast<std::size_t>(item[0] - '1')] = true;
        if (comma == text.size()) break;
        pos = comma + 1;
    }
    return on;
}

// Nothing after a usage error (already printed).
std::optional<Options> parse(const std::vector<std::string>& args, int& status) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advances i past the word it returns, so the loop does not take an option's value for a
        // file.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "--bg") {
            o.background_subtraction = true;
        } else if (a == "--volume") {
            o.params.number_volume_mode = 1;
        } else if (a == "--abs") {
            o.params.concentration_units_mode = 1;
        } else if (a == "--pct" || a == "--width") {
            const auto v = value();
            const auto n = v ? positive_number(*v) : std::nullopt;
            // The bound of 200 holds for --pct alone: "--width 200" is accepted and "--pct 200" is
            // not.
            if (!n || (a == "--pct" && *n >= 200)) {
                status =
                    usage(a + " needs a number above 0" + (a == "--pct" ? " and below 200" : ""));
                return std::nullopt;
            }
            if (a == "--pct") {
                // The mode is set together with the number, so when both --pct and --width are
                // given the later one decides.
                o.params.bin_spacing_mode = 0;
                o.params.percent_of_center_spacing = *n;
            } else {
                o.params.bin_spacing_mode = 1;
                o.params.equal_bins_spacing = *n;
            }
        } else if (a == "--fl") {
            const auto v = value();
            const auto on = v ? channels(*v) : std::nullopt;
            if (!on) {
                status = usage("--fl needs channels such as 1,3 or none");
                return std::nullopt;
            }
            o.params.show_flx = *on;
        } else if (a == "--data-file-thresholds") {
            o.params.threshold_mode = 1;
        } else if (a == "--erf") {
            o.mesf = true;
        } else if (a == "--user") {
            const auto v = value();
            if (!v) {
                status = usage("--user needs a name");
                return std::nullopt;
            }
            o.user = *v;
        } else if (a.rfind("--", 0) == 0) {
            // The known options were matched above, so what is left with two dashes is an error; a
            // word with a single dash goes to the files.
            status = usage("unknown option " + a);
            return std::nullopt;
        } else {
            o.files.push_back(a);
        }
    }
    if (o.files.empty()) {
        status = usage("no files given");
        return std::nullopt;
    }
    return o;
}

// The reference tree and the mold calibration table, from the installation
// when missing.
void install_step() {
    fs::create_directories(RefFiles::ROOT_DIR());
    RefFiles::setup_tree();
    const std::string& table = RefFiles::DVFiles().at("CartridgeCalLocal");
    // A table already in place is kept, so local values in it survive later runs.
    if (!fs::exists(table)) RefFiles::copy_ref_file_from_install(table);
}

int run(const Options& o) {
    install_step();
    const vantorel::MoldCalTable table = vantorel::mold_id::loadCalTable();
    const vantorel::SiteSettings settings = vantorel::SiteSettings::load();
    const std::string user = o.user.value_or(vantorel::util_file_io::get_win_username());
    vantorel::plot_routines::QtReportPlots plots;

    std::vector<std::string> written;
    std::vector<de::RecordReport> failed;
    try {
        // Built once for the run and inside the outer try: a ReportResourceError from here or from
        // a report leaves the loop, and the lists below are not printed.
        const de::RunReportResources resources = de::RunReportResources::from_settings(settings);
        for (const std::string& arg : o.files) {
            const std::string path = fs::absolute(arg).string();
            const auto kind = vantorel::util_file_io::get_file_type(path);
            // Unlike the FCS export, an unsuitable kind counts as a failure here and makes the
            // exit status 1.
            if (!kind || *kind == "raw") {
                failed.push_back({path, fs::path(path).filename().string(), false,
                                  "not a statistics or combined file"});
                continue;
            }
            vantorel::DataPtr rec;
            try {
                rec = vantorel::VantorelData::create({path, *kind, &table});
            } catch (const std::exception& e) {
                failed.push_back({path, fs::path(path).filename().string(), false, e.what()});
                console::aa_error(fmt::format("Could not load {}: {}", path, e.what()));
                continue;
            }
            de::RecordReport r = de::write_run_report_for_record(
                rec, table, o.params, o.background_subtraction, o.mesf, user, plots, resources);
            if (r.written)
                written.push_back(r.full_path);
            else
                failed.push_back(std::move(r));
        }
    } catch (const vantorel::ReportResourceError& e) {
        console::aa_error(e.what());
        return 1;
    }
    console::print("These files generated:");
    for (const auto& w : written)
        console::print("- " + w);
    if (!failed.empty()) console::print(de::reports_failed_message(failed));
    return failed.empty() ? 0 : 1;
}

}  // namespace

int run_export_report(const std::vector<std::string>& args) {
    int status = 0;
    const auto options = parse(args, status);
    if (!options) return status;

    // The plots need a QApplication; without one, an offscreen one of our own.
    static int argc = 1;
    // QApplication keeps using argc and argv for as long as it lives, so they have static storage;
    // the array is writable because argv takes char*.
    static char name[] = "vt_export";
    static char* argv[] = {name, nullptr};
    // Declared outside the if, so that an application made here lasts until run() has returned. An
    // application that the caller already has is used and left running.
    std::unique_ptr<QApplication> app;
    if (!QCoreApplication::instance()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app = std::make_unique<QApplication>(argc, argv);
    }
    try {
        return run(*options);
    } catch (const std::exception& e) {
        console::aa_error(e.what());
        return 1;
    }
}
