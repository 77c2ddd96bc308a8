// The flow that every export and report of the analysis window follows:
// scope and records, electronic signature (GMP mode), destination (a save
// dialog with the data-folder rule, or a name beside each record), progress,
// writing, audit entries and the completion box. Each export is one row
// (ExportRow) saying which steps it takes and in which order; its dialog
// controller is a thin shell that hands the flow its form, its records and its
// writer.
//
// Core code: the window, its dialog, the sign-in service and the user's boxes
// are reached through the narrow interfaces below.
#pragma once

#include "vantorel/data.h"
#include "vantorel/e_sign.h"
#include "vantorel/prompts.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel {
class VtDBController;
class SiteSettings;
}  // namespace vantorel

namespace derazid {

// What the flow uses of the analysis window. Only the GUI thread calls it.
class ExportHost {
  public:
    virtual ~ExportHost() = default;
    virtual const std::vector<vantorel::DataPtr>& loaded_data_list() const = 0;
    // The active record, or nullptr.
    virtual vantorel::DataPtr active_data() const = 0;
    // The data-output page's "Data to Export:": 0 every loaded record, any
    // other value the active record alone.
    virtual int export_scope() const = 0;
    // The window's current folder (where save dialogs start).
    virtual std::string path() const = 0;
    virtual int gmp_level() const = 0;
    virtual vantorel::Prompts& prompts() = 0;
    virtual vantorel::ESigner& e_signer() = 0;
    // Audit entries go through its add_audit_log_entry.
    virtual vantorel::VtDBController& db_controller() = 0;
    // The worksheet password is its "vantorelPassword".
    virtual const vantorel::SiteSettings& site_settings() const = 0;
    // The view's progress display, each call posted to the task queue (it
    // runs after the export has returned).
    virtual void post_update_during_stats_saving(const vantorel::DataPtr& record) = 0;
    virtual void post_end_stats_saving() = 0;
};

// The export's dialog, where it has one.
class ExportDialog {
  public:
    virtual ~ExportDialog() = default;
    // After a cancelled or refused destination: the dialog stays open, in front.
    virtual void bring_to_front() = 0;
    // After a written export: the dialog closes (its form is kept).
    virtual void destroy_popup() = 0;
};

// One export's row of the common flow.
struct ExportRow {
    enum class Signature {
        first,              // before anything else
        after_form,         // once the form is read
        after_destination,  // once the file is chosen and its folder allowed
        never,
    };
    enum class Destination { save_dialog, beside_each_record };
    enum class Protection { never, in_gmp_mode, always };

    Signature signature = Signature::first;
    Destination destination = Destination::save_dialog;

    // Save dialog: file types, the extension added to a name without one, the
    // extensions accepted (another ends the export without a message).
    std::vector<vantorel::FileType> filetypes;
    std::string default_extension;
    std::vector<std::string> accepted_extensions;
    // With the scope "Selected File Only": the dialog proposes the active
    // record's folder and name (without extension).
    bool propose_active_record = false;
    // An existing file is refused ("File exists").
    bool refuse_existing = false;

    // Beside each record: the file kind of util_file_io::generate_filename.
    std::string beside_kind;

    // Progress display per record written.
    bool progress = false;
    // The file type of each file's audit entry; none: no entry.
    std::optional<std::string> audit_file_type;
    // Worksheet protection with the site's password.
    Protection protection = Protection::never;
};

// One file to write: the records it holds (one record beside each record), the
// form as read, and the worksheet password when the sheets are protected.
struct ExportTarget {
    std::string path;
    std::vector<vantorel::DataPtr> records;
    nlohmann::ordered_json form;
    std::optional<std::string> password;
};

// Writes the whole file or throws (util_file_io::FileWriteError, or any
// exception naming what went wrong). It must leave no partial file.
using ExportWriter = std::function<void(const ExportTarget& target)>;

// Thrown by a writer that wrote nothing for its target, has said why on the
// console, and whose failure stops neither the run nor the other records:
// the file is left out (no audit entry, not listed) and the flow goes on.
class ExportSkipped : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A target the writer skipped, and why.
struct SkippedFile {
    std::string path;
    std::string why;
};

struct ExportRequest {
    ExportRow row;
    ExportDialog* dialog = nullptr;
    // Reads the form; nothing stops the export (the form has shown why).
    // Empty: the export has no form.
    std::function<std::optional<nlohmann::ordered_json>()> read_form;
    // A check once the form is read and signed for (after_form), before the
    // destination; false stops the export (the check has said why).
    std::function<bool()> before_destination;
    // The records to write, asked once the destination is settled; nothing
    // stops the export. Empty: the scope's statistics and combined records.
    std::function<std::optional<std::vector<vantorel::DataPtr>>()> pick_records;
    ExportWriter write;
    // Told, after the completion box, of the targets the writer skipped.
    std::function<void(const std::vector<SkippedFile>&)> report_skipped;
};

struct ExportOutcome {
    enum class Status {
        written,  // the files written (some may be skipped), completion box shown
        stopped,  // cancelled or refused: nothing written
        failed,   // a file could not be written ("Export Error"), or every one was skipped
    };
    Status status = Status::stopped;
    // The full names of the files written.
    std::vector<std::string> files;
    std::vector<SkippedFile> skipped;
};

class ExportFlow {
  public:
    explicit ExportFlow(ExportHost& host) : host_(host) {}

    ExportOutcome run(const ExportRequest& request);

    ExportHost& host() const { return host_; }

    // Every record of the export scope, in list order (raw records too).
    std::vector<vantorel::DataPtr> scope() const;
    // The records of the export scope that are statistics or combined records,
    // in list order.
    std::vector<vantorel::DataPtr> scope_records() const;

    // The completion box: "Export complete!" with "These files generated:" and
    // one line "- name" per file (names without folder).
    static void export_complete_popup(vantorel::Prompts& prompts,
                                      const std::vector<std::string>& short_names);

  private:
    ExportHost& host_;

    std::optional<vantorel::ESignResult> sign();
    std::optional<std::string> choose_file(const ExportRequest& request);
    std::optional<std::string> password_for(const ExportRow& row) const;
    // False after the "Export Error" box, which also lists `written` (the
    // names of the files this run wrote before); ExportSkipped passes.
    bool write_one(const ExportRequest& request, ExportTarget target,
                   const std::vector<std::string>& written = {});
    void audit(const ExportRow& row, const std::string& file,
               const std::optional<vantorel::ESignResult>& signature);
};

}  // namespace derazid
