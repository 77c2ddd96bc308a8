/*
 * Runs one export from signature to completion box, with the request's row deciding which steps
 * happen and when the signature is asked. run() first passes the steps that can be cancelled, and
 * leaving at one of them returns the outcome with its default status, stopped. It then writes
 * either one file holding all the records or one file per record, through write_one(), which turns
 * a writer's exception into an error box and false. The signature taken during the run is kept and
 * goes into the audit entry of each file written.
 */
#include "derazid/controller/export_flow.h"

#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/data_keys.h"
#include "vantorel/site_settings.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace derazid {

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace ufio = vantorel::util_file_io;
namespace keys = vantorel::keys;
using vantorel::DataPtr;

std::vector<DataPtr> ExportFlow::scope() const {
    std::vector<DataPtr> out;
    // Null entries of the loaded list are dropped and a missing active record gives an empty
    // result, so callers may dereference what they get.
    if (host_.export_scope() == 0) {
        for (const auto& r : host_.loaded_data_list())
            if (r) out.push_back(r);
    } else if (DataPtr active = host_.active_data()) {
        out.push_back(std::move(active));
    }
    return out;
}

std::vector<DataPtr> ExportFlow::scope_records() const {
    std::vector<DataPtr> out;
    // scope() returns its own vector, so moving pointers out of it leaves the window's list
    // intact.
    for (auto& r : scope())
        if (r->is_stats() || r->is_comb()) out.push_back(std::move(r));
    return out;
}

void ExportFlow::export_complete_popup(vantorel::Prompts& prompts,
                                       const std::vector<std::string>& short_names) {
    std::string text = "These files generated:";
    for (const auto& n : short_names)
        text += "\n- " + n;
    prompts.show_info("Export complete!", text);
}

std::optional<vantorel::ESignResult> ExportFlow::sign() {
    vantorel::ESignResult r = host_.e_signer().e_sign();
    if (!r.valid()) {
        console::print("Invalid electronic signature, report will not be created");
        return std::nullopt;
    }
    return r;
}

// Asks for the file and checks the answer in a fixed order: cancelled, extension, folder, existing
// file. A refusal at any of these brings the dialog to the front and returns nothing, which ends
// the run as stopped.
std::optional<std::string> ExportFlow::choose_file(const ExportRequest& request) {
    const ExportRow& row = request.row;
    auto to_front = [&] {
        if (request.dialog) request.dialog->bring_to_front();
    };
    vantorel::FileDialogOptions options;
    options.default_extension = row.default_extension;
    options.filetypes = row.filetypes;
    // An existing file is refused below, so the dialog does not ask about it.
    options.confirm_overwrite = !row.refuse_existing;
    const DataPtr active = host_.active_data();
    if (row.propose_active_record && host_.export_scope() != 0 && active &&
        !active->absPath.empty()) {
        const fs::path p(active->absPath);
        options.initial_dir = p.parent_path().string();
        // stem() drops the last extension: 20240105_004_ss00.h5 is proposed as 20240105_004_ss00,
        // and the dialog's default extension can take its place.
        options.initial_file = p.stem().string();
    } else {
        options.initial_dir = host_.path();
    }

    const std::string file = host_.prompts().ask_save_filename(options);
    if (file.empty()) {
        to_front();
        return std::nullopt;
    }
    // The extension includes its dot and is compared exactly, so the accepted list must hold
    // entries such as .csv.
    const std::string ext = fs::path(file).extension().string();
    if (!row.accepted_extensions.empty() &&
        std::find(row.accepted_extensions.begin(), row.accepted_extensions.end(), ext) ==
            row.accepted_extensions.end()) {
        to_front();
        return std::nullopt;
    }
    const std::string folder = fs::path(file).parent_path().string();
    const auto [allowed, message] = ufio::is_allowed_path(host_.gmp_level(), folder);
    if (!allowed) {
        console::print(
            fmt::format("Attempted to set path to: {}\nError message: {}", folder, message));
        host_.prompts().show_error("Invalid Path", message);
        to_front();
        return std::nullopt;
    }
    // With the error code, exists() does not throw; a failed lookup counts as no such file.
    std::error_code ec;
    if (row.refuse_existing && fs::exists(file, ec)) {
        host_.prompts().show_error(
            "File exists",
            fmt::format("The file {} already exists at the location specified.\n\tChoose a new "
                        "filename.",
                        fs::path(file).filename().string()));
        to_front();
        return std::nullopt;
    }
    return file;
}

std::optional<std::string> ExportFlow::password_for(const ExportRow& row) const {
    // in_gmp_mode gives no password at level 0 and the site's password from level 1 up; always
    // gives it at any level.
    const bool on = row.protection == ExportRow::Protection::always ||
                    (row.protection == ExportRow::Protection::in_gmp_mode && host_.gmp_level() > 0);
    if (!on) return std::nullopt;
    return host_.site_settings().get_string("vantorelPassword");
}

bool ExportFlow::write_one(const ExportRequest& request, ExportTarget target,
                           const std::vector<std::string>& written) {
    std::string cause;
    try {
        request.write(target);
        return true;
    } catch (const ExportSkipped&) {
        // ExportSkipped is a runtime_error, so without this earlier handler the std::exception one
        // would turn a skip into an error box and end the run.
        throw;
    } catch (const ufio::FileWriteError& e) {
        cause = e.cause();
    } catch (const std::exception& e) {
        cause = e.what();
    }
    console::aa_error(fmt::format("Export of {} failed: {}", target.path, cause));
    std::string text = fmt::format("The file {} could not be written.\n{}",
                                   fs::path(target.path).filename().string(), cause);
    // Earlier files of the run stay on disk, so the box names them along with the one that failed.
    if (!written.empty()) {
        text += "\n\nThese files generated:";
        for (const auto& n : written)
            text += "\n- " + n;
    }
    host_.prompts().show_error("Export Error", text);
    return false;
}

void ExportFlow::audit(const ExportRow& row, const std::string& file,
                       const std::optional<vantorel::ESignResult>& signature) {
    if (host_.gmp_level() <= 0 || !row.audit_file_type) return;
    const fs::path p(file);
    // Without a signature, as with a row that never signs, the name, time and reason are passed as
    // empty.
    host_.db_controller().add_audit_log_entry(
        "create", p.parent_path().string(), p.filename().string(), *row.audit_file_type,
        signature ? signature->name : std::nullopt, signature ? signature->time : std::nullopt,
        signature ? signature->reason : std::nullopt);
}

ExportOutcome ExportFlow::run(const ExportRequest& request) {
    const ExportRow& row = request.row;
    ExportOutcome outcome;
    std::optional<vantorel::ESignResult> signature;
    // Outside GMP mode this succeeds and leaves the signature empty. The three calls below each
    // test for a different place in the order, so a run asks at most once.
    auto sign_if_gmp = [&] {
        if (host_.gmp_level() <= 0) return true;
        signature = sign();
        return signature.has_value();
    };
    using Sig = ExportRow::Signature;

    if (row.signature == Sig::first && !sign_if_gmp()) return outcome;
    std::vector<DataPtr> records;
    // The scope is read before the form and the save dialog open, so a change of selection
    // meanwhile does not alter which records are written.
    if (!request.pick_records) records = scope_records();
    nlohmann::ordered_json form = nlohmann::ordered_json::object();
    if (request.read_form) {
        auto f = request.read_form();
        if (!f) return outcome;
        form = std::move(*f);
    }
    if (row.signature == Sig::after_form && !sign_if_gmp()) return outcome;
    if (request.before_destination && !request.before_destination()) return outcome;

    std::optional<std::string> file;
    if (row.destination == ExportRow::Destination::save_dialog) {
        file = choose_file(request);
        if (!file) return outcome;
    }
    if (row.signature == Sig::after_destination && !sign_if_gmp()) return outcome;
    if (request.pick_records) {
        auto picked = request.pick_records();
        if (!picked) return outcome;
        records = std::move(*picked);
    }
    const std::optional<std::string> password = password_for(row);

    auto progress_end = [&] {
        if (row.progress) host_.post_end_stats_saving();
    };
    std::vector<std::string> short_names;
    if (file) {
        if (row.progress)
            for (const auto& r : records)
                host_.post_update_during_stats_saving(r);
        bool ok = false;
        try {
            ok = write_one(request, {*file, records, form, password});
        } catch (const ExportSkipped& e) {
            outcome.skipped.push_back({*file, e.what()});
        }
        progress_end();
        // After a skip ok is false as well, so the skipped list tells it from a failure, for which
        // write_one() has already shown its box. A skip goes on to the check after both branches.
        if (!ok && outcome.skipped.empty()) {
            outcome.status = ExportOutcome::Status::failed;
            return outcome;
        }
        if (ok) {
            audit(row, *file, signature);
            outcome.files.push_back(*file);
            short_names.push_back(fs::path(*file).filename().string());
        }
    } else {
        for (const auto& r : records) {
            if (row.progress) host_.post_update_during_stats_saving(r);
            const fs::path own(r->absPath);
            // The stored statistics name is preferred to the name on disk as the base, while the
            // folder comes from absPath in both cases.
            const std::string base =
                r->contains(keys::statsfname) ? r->text(keys::statsfname) : own.filename().string();
            const auto named =
                ufio::generate_filename(row.beside_kind, own.parent_path().string(), base);
            bool ok = false;
            try {
                // Without a name the writer is not called, so ExportSkipped can only come from a
                // target that has a path, and the handler may dereference named.
                ok = named && write_one(request, {named->first, {r}, form, password}, short_names);
            } catch (const ExportSkipped& e) {
                outcome.skipped.push_back({named->first, e.what()});
                continue;
            }
            if (!ok) {
                if (!named)
                    host_.prompts().show_error(
                        "Export Error", fmt::format("No file name for {} could be made.", base));
                // The remaining records are not tried, but the progress display must still be told
                // to end. Files already written stay listed in the outcome.
                progress_end();
                outcome.status = ExportOutcome::Status::failed;
                return outcome;
            }
            // Entered right after each file, so a later failure does not lose the entry of a file
            // already on disk.
            audit(row, named->first, signature);
            outcome.files.push_back(named->first);
            short_names.push_back(named->second);
        }
        progress_end();
    }

    // Every target skipped: no completion box, the dialog stays.
    if (outcome.files.empty() && !outcome.skipped.empty()) {
        if (request.dialog) request.dialog->bring_to_front();
        if (request.report_skipped) request.report_skipped(outcome.skipped);
        outcome.status = ExportOutcome::Status::failed;
        return outcome;
    }
    if (request.dialog) request.dialog->destroy_popup();
    export_complete_popup(host_.prompts(), short_names);
    if (!outcome.skipped.empty() && request.report_skipped) request.report_skipped(outcome.skipped);
    outcome.status = ExportOutcome::Status::written;
    return outcome;
}

}  // namespace derazid
