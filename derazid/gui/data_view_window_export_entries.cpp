// The window's entry points of the export and report dialogs. Until the
// dialogs are built each forwards to its stand-in controller
// (export_dialog_controllers.h), which says so on the console.
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/export_dialog_controllers.h"

namespace derazid {

void DataViewWindow::open_export_popup(bool subtracted) {
    if (export_popup_controller_) export_popup_controller_->open_popup_subtracted(subtracted);
}

void DataViewWindow::open_fcs_export_popup() {
    if (export_fcs_controller_) export_fcs_controller_->export_fcs();
}

void DataViewWindow::open_peak_data_export_popup() {
    if (export_peak_data_controller_) export_peak_data_controller_->export_peak_data();
}

void DataViewWindow::open_key_data_export() {
    if (export_for_ov_db_controller_) export_for_ov_db_controller_->export_key_data();
}

void DataViewWindow::open_integration_ranges_popup() {
    if (export_integration_range_controller_) export_integration_range_controller_->open_popup();
}

void DataViewWindow::open_run_report_popup() {
    if (run_report_controller_) run_report_controller_->open_popup();
}

void DataViewWindow::open_audit_report_popup() {
    if (audit_report_controller_) audit_report_controller_->open_popup();
}

}  // namespace derazid
