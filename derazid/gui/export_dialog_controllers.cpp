#include "derazid/gui/export_dialog_controllers.h"

#include "vantorel/util/console.h"

#include <fmt/format.h>

namespace derazid {

NotBuiltDialogController::NotBuiltDialogController(DataViewWindow& controller_, QWidget* root_,
                                                   std::string title_)
    : controller(controller_), root(root_), title(std::move(title_)) {}

void NotBuiltDialogController::open_popup() {
    not_built();
}

void NotBuiltDialogController::not_built() {
    ++warnings_;
    vantorel::console::aa_warning(fmt::format("{} is not built yet.", title));
}

ExportPopupController::ExportPopupController(DataViewWindow& controller, QWidget* root,
                                             std::string title)
    : NotBuiltDialogController(controller, root, std::move(title)) {}
void ExportPopupController::open_popup_subtracted(bool) {
    not_built();
}
void ExportPopupController::export_csd() {
    not_built();
}
void ExportPopupController::export_subtracted() {
    not_built();
}

ExportIntegrationRangesController::ExportIntegrationRangesController(DataViewWindow& controller,
                                                                     QWidget* root,
                                                                     std::string title)
    : NotBuiltDialogController(controller, root, std::move(title)) {}
void ExportIntegrationRangesController::export_integration_ranges() {
    not_built();
}

RunReportController::RunReportController(DataViewWindow& controller, QWidget* root,
                                         vantorel::TaskQueue& queue_, std::string title)
    : NotBuiltDialogController(controller, root, std::move(title)), queue(queue_) {}
void RunReportController::make_run_reports() {
    not_built();
}

AuditReportController::AuditReportController(DataViewWindow& controller, QWidget* root,
                                             vantorel::TaskQueue& queue_, std::string title)
    : NotBuiltDialogController(controller, root, std::move(title)), queue(queue_) {}
void AuditReportController::make_audit_report() {
    not_built();
}

ExportFCSController::ExportFCSController(DataViewWindow& controller, QWidget* root,
                                         vantorel::TaskQueue& queue_, std::string title)
    : NotBuiltDialogController(controller, root, std::move(title)), queue(queue_) {}
void ExportFCSController::export_fcs() {
    not_built();
}

ExportPeakDataController::ExportPeakDataController(DataViewWindow& controller, QWidget* root,
                                                   vantorel::TaskQueue& queue_, std::string title)
    : NotBuiltDialogController(controller, root, std::move(title)), queue(queue_) {}
void ExportPeakDataController::export_peak_data() {
    not_built();
}

ExportForOVDBController::ExportForOVDBController(DataViewWindow& controller, QWidget* root,
                                                 vantorel::TaskQueue& queue_, std::string title)
    : NotBuiltDialogController(controller, root, std::move(title)), queue(queue_) {}
void ExportForOVDBController::export_key_data() {
    not_built();
}

}  // namespace derazid
