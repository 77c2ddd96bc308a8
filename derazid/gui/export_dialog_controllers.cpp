/*
 * Connects the buttons of the export and report dialogs to the export functions. Each form is
 * built with callbacks into its own controller, and the export callback hands the window's export
 * flow to a function in derazid/controller/. Exports that use a form also pass the controller as
 * the dialog and a reader callback, so the form is read when the export function asks for it, not
 * before the call. The FCS, peak data and key-data exports pass the flow alone. The form callbacks
 * capture the controller's address, so a frame must not call them after its controller is gone.
 */
#include "derazid/gui/export_dialog_controllers.h"

#include "derazid/controller/audit_report_controller.h"
#include "derazid/controller/csd_export.h"
#include "derazid/controller/export_fcs_controller.h"
#include "derazid/controller/export_for_ov_db_controller.h"
#include "derazid/controller/export_peak_data_controller.h"
#include "derazid/controller/run_report_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/subtract_csds_controller.h"
#include "derazid/gui/subtract_csds_popup_controller.h"
#include "derazid/view/audit_report_popup_frame.h"
#include "derazid/view/export_popup_frame.h"
#include "derazid/view/integration_popup_frame.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/gui/report_plots.h"

namespace derazid {

namespace {

// Reads an optional boolean from the keyword arguments. The pointer form of any_cast yields null
// on a type mismatch instead of throwing, so a missing key and a value of another type both give
// false: an int 1 stored under the key counts as false.
bool kw_flag(const KwDict& kw, const char* key) {
    const auto it = kw.find(key);
    if (it == kw.end()) return false;
    if (const auto* b = std::any_cast<bool>(&it->second)) return *b;
    return false;
}

}  // namespace

// The base takes the window as a pointer while this class keeps a reference to the same object, so
// the window must outlive the controller.
ExportDialogController::ExportDialogController(DataViewWindow& controller_, QWidget* root_,
                                               std::string title_)
    : SettingsPopupController(&controller_, root_, std::move(title_)), window(controller_) {}

std::optional<nlohmann::ordered_json> ExportDialogController::read_form() {
    return get_and_verify_data_from_gui();
}

// ---- size distributions ----------------------------------------------------------------

ExportPopupController::ExportPopupController(DataViewWindow& controller_, QWidget* root_,
                                             std::string title_)
    : ExportDialogController(controller_, root_, std::move(title_)) {}

// Records the mode before building the form. Without a "subtracted" argument the mode falls back
// to false, whatever the previous opening used.
vantorel::view::PopupFrameABC* ExportPopupController::get_frame(const KwDict& kw) {
    subtracted_ = kw_flag(kw, "subtracted");
    return new ExportPopupFrame(
        popup(),
        [this] {
            // The mode is looked up at the click, not captured when the form is built, so
            // subtracted_ must not change while a form of the other mode is still showing.
            if (subtracted_)
                export_subtracted();
            else
                export_csd();
        },
        [this] { cancel_button_callback(); }, [this] { save_settings(); },
        [this] { load_settings(); }, false);
}

// Example: with the dialog open for plain export, a call with true cancels it first, then reopens
// it, and get_frame sets subtracted_ to true. If the open dialog is already in the requested mode,
// the cancel step is skipped.
void ExportPopupController::open_popup_subtracted(bool subtracted) {
    if (popup() && subtracted != subtracted_) {
        cancel_button_callback();
        // A popup that survives the cancel means the close was refused. Returning before
        // open_popup leaves subtracted_ matching the form still on screen.
        if (popup()) return;
    }
    open_popup({{"subtracted", subtracted}});
}

void ExportPopupController::export_csd() {
    csd_export::export_csd(window.export_flow(), this, [this] { return read_form(); });
}

// Needs two inputs: the settings from this form and the pair of records from the subtraction
// dialog, each fetched through its own callback.
void ExportPopupController::export_subtracted() {
    // The subtraction controller may be null, and the pointer taken from it is non-owning, so it
    // must stay valid for as long as the callback below can run.
    SubtractCsdsPopupController* subtraction =
        window.subtract_csds_controller()
            ? window.subtract_csds_controller()->subtract_csds_popup_controller.get()
            : nullptr;
    csd_export::export_subtracted(
        window.export_flow(), this, [this] { return read_form(); },
        [subtraction]() -> std::optional<std::pair<vantorel::DataPtr, vantorel::DataPtr>> {
            // With no subtraction dialog there are no records, which is reported as an empty
            // optional instead of dereferencing null.
            if (!subtraction) return std::nullopt;
            return subtraction->get_and_verify_records();
        });
}

// ---- integration ranges --------------------------------------------------------------------

ExportIntegrationRangesController::ExportIntegrationRangesController(DataViewWindow& controller_,
                                                                     QWidget* root_,
                                                                     std::string title_)
    : SettingsPopupController(&controller_, root_, std::move(title_)), window(controller_) {}

vantorel::view::PopupFrameABC* ExportIntegrationRangesController::get_frame(const KwDict&) {
    return new IntegrationPopupFrame(
        popup(), [this] { export_integration_ranges(); }, [this] { cancel_button_callback(); },
        [this] { save_settings(); }, [this] { load_settings(); });
}

// Passes the verified form reader directly, because this class derives from
// SettingsPopupController and does not inherit read_form.
void ExportIntegrationRangesController::export_integration_ranges() {
    export_integration_ranges_controller::export_integration_ranges(
        window.export_flow(), this, [this] { return get_and_verify_data_from_gui(); });
}

void ExportIntegrationRangesController::show_error(const std::string& title,
                                                   const std::string& message) {
    // The message goes to the form while there is one; otherwise the application-wide prompts show
    // it, so an error raised without a frame is not lost.
    if (frame())
        frame()->show_error(title, message);
    else
        vantorel::gui::app_prompts().show_error(title, message);
}

// ---- run reports -------------------------------------------------------------------------------

RunReportController::RunReportController(DataViewWindow& controller_, QWidget* root_,
                                         vantorel::TaskQueue& queue_, std::string title_)
    : ExportDialogController(controller_, root_, std::move(title_)), queue(queue_) {}

// The fluorescence mode is queried each time a frame is built, whereas the other ExportPopupFrame
// forms here pass a fixed false.
vantorel::view::PopupFrameABC* RunReportController::get_frame(const KwDict&) {
    return new ExportPopupFrame(
        popup(), [this] { make_run_reports(); }, [this] { cancel_button_callback(); },
        [this] { save_settings(); }, [this] { load_settings(); }, window.fluor_mode());
}

// The plots and services objects are locals that end with this call, so nothing that runs later
// may depend on them. The options are passed by address, which lets the callee update the member.
void RunReportController::make_run_reports() {
    vantorel::plot_routines::QtReportPlots plots;
    const run_report_controller::RunReportServices services{
        window.moldCalTable(), window.mesf_units_var, window.win_username(), plots};
    run_report_controller::make_run_reports(
        window.export_flow(), this, [this] { return read_form(); }, services,
        &local_custom_CSD_parameters);
}

// ---- audit report -------------------------------------------------------------------------------

AuditReportController::AuditReportController(DataViewWindow& controller_, QWidget* root_,
                                             vantorel::TaskQueue& queue_, std::string title_)
    : ExportDialogController(controller_, root_, std::move(title_)), queue(queue_) {}

// This form gets only a run and a cancel callback; unlike the others, it has none for saving or
// loading settings.
vantorel::view::PopupFrameABC* AuditReportController::get_frame(const KwDict&) {
    return new AuditReportPopupFrame(
        popup(), [this] { make_audit_report(); }, [this] { cancel_button_callback(); });
}

void AuditReportController::cancel_button_callback() {
    PopupController::destroy_popup();
}

void AuditReportController::make_audit_report() {
    audit_report_controller::make_audit_report(
        window.export_flow(), this,
        [this]() -> std::optional<nlohmann::ordered_json> {
            // The result is stored before it is returned, so an empty read also replaces the query
            // kept from an earlier run.
            audit_parameters_dict = read_form();
            return audit_parameters_dict;
        },
        window.win_username());
}

// ---- exports without a dialog
// ---------------------------------------------------------------------

ExportFCSController::ExportFCSController(DataViewWindow& controller_, QWidget* root_,
                                         vantorel::TaskQueue& queue_, std::string title_)
    : ExportDialogController(controller_, root_, std::move(title_)), queue(queue_) {}

vantorel::view::PopupFrameABC* ExportFCSController::get_frame(const KwDict&) {
    return new ExportPopupFrame(
        popup(), [this] { export_fcs(); }, [this] { cancel_button_callback(); },
        [this] { save_settings(); }, [this] { load_settings(); }, false);
}

// Takes no values from a form, so it works whether or not a frame was ever built.
void ExportFCSController::export_fcs() {
    export_fcs_controller::export_fcs(window.export_flow());
}

ExportPeakDataController::ExportPeakDataController(DataViewWindow& controller_, QWidget* root_,
                                                   vantorel::TaskQueue& queue_, std::string title_)
    : ExportDialogController(controller_, root_, std::move(title_)), queue(queue_) {}

vantorel::view::PopupFrameABC* ExportPeakDataController::get_frame(const KwDict&) {
    return new ExportPopupFrame(
        popup(), [this] { export_peak_data(); }, [this] { cancel_button_callback(); },
        [this] { save_settings(); }, [this] { load_settings(); }, false);
}

// Like the FCS export, this depends only on the window's export flow and reads no form settings.
void ExportPeakDataController::export_peak_data() {
    export_peak_data_controller::export_peak_data(window.export_flow());
}

ExportForOVDBController::ExportForOVDBController(DataViewWindow& controller_, QWidget* root_,
                                                 vantorel::TaskQueue& queue_, std::string title_)
    : ExportDialogController(controller_, root_, std::move(title_)), queue(queue_) {}

// Returns null because there is nothing to fill in; the export is started by calling
// export_key_data directly.
vantorel::view::PopupFrameABC* ExportForOVDBController::get_frame(const KwDict&) {
    return nullptr;
}

void ExportForOVDBController::export_key_data() {
    export_for_ov_db_controller::export_key_data(window.export_flow());
}

}  // namespace derazid
