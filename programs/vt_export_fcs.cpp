/*
 * Takes the arguments one at a time: the path is made absolute and checked, the file kind decides
 * whether it is loaded, and the loaded record goes to export_fcs_beside_record. A missing path, a
 * load that throws or an export that is not ok adds to the failure count, and the loop goes on
 * with the next argument. The names written are gathered and printed after the loop, and the count
 * alone decides between exit status 0 and 1.
 */
#include "programs/vt_export_fcs.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "vantorel/data.h"
#include "vantorel/data_files.h"
#include "vantorel/export_to_fcs.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"

namespace vantorel::programs {

namespace {

void error_line(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

int run_export_fcs(const std::vector<std::string>& args) {
    if (args.empty() || args.front() == "-h" || args.front() == "--help") {
        error_line(
            "usage: vt_export fcs FILES...\n"
            "  writes the filtered events of each statistics or combined file as an\n"
            "  FCS 3.1 file beside it");
        return 2;
    }
    namespace fs = std::filesystem;
    std::vector<std::string> written;
    int failures = 0;
    for (const auto& arg : args) {
        std::error_code ec;
        // The error_code overload reports a failure in ec instead of throwing, so ec is tested
        // before is_regular_file reuses it.
        const std::string path = fs::absolute(arg, ec).lexically_normal().string();
        if (ec || !fs::is_regular_file(path, ec)) {
            error_line(fmt::format("Cannot read {}: no such file", arg));
            ++failures;
            continue;
        }
        const auto kind = util_file_io::get_file_type(path);
        // A skip leaves failures untouched: a run given only files of other kinds prints no list
        // and returns 0.
        if (!kind || (*kind != keys::kind_stats && *kind != keys::kind_comb)) {
            error_line(fmt::format("{}: not a statistics or combined file, skipped", arg));
            continue;
        }
        DataPtr rec;
        try {
            VantorelData::Args a;
            a.fname = path;
            a.ftype = *kind;
            rec = VantorelData::create(a);
        } catch (const std::exception& e) {
            error_line(fmt::format("Cannot read {}: {}", arg, e.what()));
            ++failures;
            continue;
        }
        const auto out = export_to_fcs::export_fcs_beside_record(*rec);
        if (out.result.ok()) {
            written.push_back(out.short_name);
        } else {
            // A TEXT beyond the byte limit has printed its console line already.
            if (out.result.status == export_to_fcs::FcsStatus::failed)
                error_line(out.result.message);
            ++failures;
        }
    }
    if (!written.empty()) {
        console::print("These files generated:");
        for (const auto& name : written)
            console::print("- " + name);
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace vantorel::programs
