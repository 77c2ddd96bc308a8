// The analysis window's combining of statistics records, its save dialogs,
// the Data Output page's buttons and the Raw Data page's statistics controls.
#include "derazid/controller/combine_stats.h"
#include "derazid/controller/file_processing_controller.h"
#include "derazid/controller/stats_generation_controller.h"
#include "derazid/controller/stats_saving_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/view/data_output_frame.h"
#include "derazid/view/main_view.h"
#include "derazid/view/raw_data_frame.h"
#include "derazid/view/save_stats_file_dialog_frame.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <QDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <filesystem>

namespace derazid {

namespace fs = std::filesystem;
namespace console = vantorel::console;
using vantorel::DataPtr;
using vantorel::gui::app_prompts;

namespace {

// The dialog is modal, a child of parent, and comes back empty but with a QGridLayout installed.
// Callers fetch that layout with an unchecked qobject_cast to add their frame, so its type must
// not change here.
QDialog* new_popup(QWidget* parent, const std::string& title) {
    auto* d = new QDialog(parent);
    QPalette white = d->palette();
    white.setColor(QPalette::Window, Qt::white);
    d->setPalette(white);
    // Lets the widget paint its background from the palette set above.
    d->setAutoFillBackground(true);
    d->setWindowTitle(QString::fromStdString(title));
    d->setModal(true);
    auto* grid = new QGridLayout(d);
    // Ties the dialog to its content's size hint, so the user can't resize it and it follows the
    // frame placed in the grid.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    return d;
}

// Both pointers are references to the window's own members and end up null, so a repeated call
// finds nothing to do. Every caller can use it without first checking that a dialog exists.
void take_down(QPointer<QDialog>& popup, QPointer<SaveStatsFileDialogFrame>& frame) {
    // Called from the dialog's own buttons too: hidden now, deleted once the
    // click is over.
    if (frame) frame->deleteLater();
    if (popup) {
        popup->hide();
        popup->deleteLater();
    }
    frame = nullptr;
    popup = nullptr;
}

}  // namespace

// ---- the combine dialog ----------------------------------------------------------------

void DataViewWindow::create_combine_stats_popup(const std::string& title) {
    // A leftover dialog is removed before its pointer is overwritten; otherwise it would linger as
    // a child of the root window with nothing here pointing to it.
    take_down(combine_stats_popup_, combine_stats_frame_);
    combine_stats_popup_ = new_popup(root(), title);
    // Cancel and the close box take the dialog down; the next opening makes a
    // new one.
    QObject::connect(combine_stats_popup_, &QDialog::finished, combine_stats_popup_,
                     [this] { take_down(combine_stats_popup_, combine_stats_frame_); });
}

void DataViewWindow::destroy_combine_stats_popup() {
    take_down(combine_stats_popup_, combine_stats_frame_);
}

QDialog* DataViewWindow::combine_stats_popup() const {
    return combine_stats_popup_;
}

SaveStatsFileDialogFrame* DataViewWindow::combine_stats_frame() const {
    return combine_stats_frame_;
}

// Opens the dialog and returns at once; the combining runs later, from the callback handed to the
// frame. Each argument left out has a fallback: the loaded records, a reset save path, and a
// prefix derived from the first record.
void DataViewWindow::combine_stats_button_callback(
    std::optional<vantorel::VantorelDataList> data_list, std::optional<std::string> file_path,
    std::optional<std::string> prefix_arg) {
    vantorel::VantorelDataList list = data_list ? *data_list : loaded_data_list_;
    // While a dialog is visible, another click just brings it forward. The new arguments are
    // dropped and the open dialog keeps the list and prefix it was made with.
    if (combine_stats_popup_ && combine_stats_popup_->isVisible()) {
        combine_stats_popup_->raise();
        combine_stats_popup_->activateWindow();
        return;
    }
    // An empty list passes null for the record, since list[0] would not exist.
    const std::string prefix =
        prefix_arg ? *prefix_arg : combine_default_prefix(list.empty() ? nullptr : list[0].get());
    // The folder isn't passed to the callback: it travels in file_save_path_, which combine_stats
    // reads when it writes the file.
    if (file_path)
        file_save_path_ = *file_path;
    else
        reset_file_save_path();
    // The popup has to exist before the frame, which is built with it as an argument. The callback
    // captures list by value, so it combines the records picked at opening even if
    // loaded_data_list_ changes afterwards.
    create_combine_stats_popup(kCombineDialogTitle);
    combine_stats_frame_ = new SaveStatsFileDialogFrame(combine_stats_popup_, combine_stats_popup_,
                                                        *this, task_queue(), data_queue_, prefix,
                                                        [this, list] { combine_stats(list); });
    qobject_cast<QGridLayout*>(combine_stats_popup_->layout())
        ->addWidget(combine_stats_frame_, 0, 0);
    // The main window is raised first and the popup after it, so the popup ends up on top.
    if (root()) {
        root()->raise();
    }
    combine_stats_popup_->show();
    combine_stats_popup_->raise();
    combine_stats_popup_->activateWindow();
    combine_stats_frame_->prefix_entry->setFocus();
}

// ---- combining ------------------------------------------------------------------------------

void DataViewWindow::combine_stats(std::optional<vantorel::VantorelDataList> data_list) {
    // The prefix must be read before the dialog is destroyed, because that nulls the frame
    // pointer. When called with no dialog open, the prefix is empty.
    const std::string prefix =
        combine_stats_frame_ ? combine_stats_frame_->file_prefix_str_var() : std::string();
    destroy_combine_stats_popup();
    const vantorel::VantorelDataList list = data_list ? *data_list : loaded_data_list_;
    if (list.empty()) return;

    // Declared outside the block because one signature serves both audit entries below, for the
    // combined file and for the report. It is asked for before anything is written, so a refused
    // signature leaves no file behind.
    vantorel::SignatureResult sign;
    if (gmp_level_ > 0) {
        sign = win_auth_controller_->e_sign();
        if (!sign.accepted()) {
            console::print("Invalid electronic signature, report will not be created");
            return;
        }
    }

    CombineResult result = combine_stats_records(std::vector<DataPtr>(list.begin(), list.end()),
                                                 iso_local_microseconds(db_controller_->now()));
    // A mold mismatch is the one refusal explained to the user; any other status except combined
    // ends the call silently.
    if (result.status == CombineResult::Status::mold_mismatch) {
        app_prompts().show_warning("Meta data error",
                                   "Files have different moldIDs, can't combine.");
        return;
    }
    if (result.status != CombineResult::Status::combined) return;
    // A dropped filter doesn't stop the combining: the user gets one warning per filter name and
    // the work goes on.
    for (const auto& name : result.dropped_filters)
        app_prompts().show_warning("", name + kFilterNotCommonSuffix);

    const DataPtr combined = result.combined;
    const CombinedFileOutcome file =
        write_combined_file(*db_controller_, *combined, moldCalTable_.get(), file_save_path_,
                            prefix, logDict_, [this] { updateLogFile(); });
    // Leaving here on a failed write keeps the audit log and the loaded list untouched and makes
    // no report.
    if (!file.written) {
        if (root()) root()->activateWindow();
        app_prompts().show_error("Save Error!", "Combined file could not be generated.");
        return;
    }
    // Taken from the path actually written: "/data/run/mix.dat" gives "/data/run". The report name
    // and both audit entries use this folder.
    const std::string folder = fs::path(file.full_name).parent_path().string();
    if (gmp_level_ > 0)
        db_controller_->add_audit_log_entry("create", folder, file.short_name, "comb",
                                            sign.user_name, sign.time_stamp, sign.reason);

    // In back end runs the loaded list and the display are left alone, while the file, the report
    // and the messages are still produced.
    if (!run_back_end_) {
        // The components give way to the combined record; every other loaded
        // record stays as it is, unsaved changes included.
        for (const DataPtr& c : result.components)
            loaded_data_list_.remove(*c);
        // Adds by file path, so this must come after the write has succeeded.
        loadCurrent("add", {file.full_name});
        updateFileList();
        updateGUI(active_data_, &loaded_data_list_);
        // The combined record is shown on its own.
        if (PlotController* plots = plot_controller()) {
            plots->plot_controller_plot_mode_var.set(0);
            plots->close_csd_plot();
        }
    }

    // From here on a failure costs only the report. The combined file stays, and the reason is
    // carried into the closing message.
    const auto [report_full, report_short] = combined_report_name(folder, file.short_name);
    console::print("*A* Make report");
    std::string why;
    const vantorel::SiMold mold = combined_report_mold_cal(*moldCalTable_, *combined);
    const bool report_written = run_report_write_to_pdf(
        report_full, combined, mold, export_custom_CSD_parameters_,
        /*background_subtraction=*/false, mesf_units_var, win_username(), &why);
    std::optional<std::string> report_error;
    if (report_written) {
        // Logged only once the report exists, as a separate entry from the one for the combined
        // file.
        if (gmp_level_ > 0)
            db_controller_->add_audit_log_entry("create", folder, report_short, "report",
                                                sign.user_name, sign.time_stamp, sign.reason);
        console::aa("Run report generated: " + report_short);
    } else {
        // The writer may fail without giving a reason; the fallback text keeps the message from
        // ending in nothing.
        report_error = why.empty() ? std::string("the report could not be made") : why;
        console::aa_warning("Run report not written: " + *report_error);
    }
    if (root()) root()->activateWindow();
    app_prompts().show_info("Combined file generated successfully!",
                            combined_success_message(file.short_name, report_short, report_error));
}

// ---- "Save Combined File" ----------------------------------------------------------------

void DataViewWindow::create_save_stats_popup(const std::string& title) {
    // Unlike the combine dialog, nothing is connected to finished here: save_stats_file_dialog
    // waits in exec() and takes the dialog down itself.
    take_down(save_stats_popup_, save_stats_frame_);
    save_stats_popup_ = new_popup(root(), title);
}

void DataViewWindow::destroy_save_stats_popup() {
    take_down(save_stats_popup_, save_stats_frame_);
}

QDialog* DataViewWindow::save_stats_popup() const {
    return save_stats_popup_;
}

SaveStatsFileDialogFrame* DataViewWindow::save_stats_frame() const {
    return save_stats_frame_;
}

// Blocks until the dialog closes. folder is both input and output: it seeds the dialog and is
// updated only when the user saves. save then runs with the typed prefix, after the dialog is
// gone; on cancel it isn't called.
void DataViewWindow::save_stats_file_dialog(const std::string& title, std::string& folder,
                                            const std::string& default_prefix,
                                            const std::function<void(const std::string&)>& save) {
    using vantorel::gui::qt_prompts;
    // The unattended check applies only if the Qt prompts are the ones in use; with other prompts
    // installed the dialog is opened.
    if (&app_prompts() == &qt_prompts() && qt_prompts().unattended()) {
        // Unattended, like every chooser: cancelled.
        console::print("BOX " + title + ": " + folder);
        return;
    }
    file_save_path_ = folder;
    create_save_stats_popup(title);
    QPointer<QDialog> popup = save_stats_popup_;
    // Tells saving from cancelling: it is set only in the callback, so even an empty typed prefix
    // counts as a save. Capturing it by reference relies on the callback running inside exec(),
    // while this function is still on the stack.
    std::optional<std::string> typed;
    save_stats_frame_ = new SaveStatsFileDialogFrame(
        popup, popup, *this, task_queue(), data_queue_, default_prefix, [this, popup, &typed] {
            if (save_stats_frame_) typed = save_stats_frame_->file_prefix_str_var();
            if (popup) popup->accept();
        });
    qobject_cast<QGridLayout*>(popup->layout())->addWidget(save_stats_frame_, 0, 0);
    save_stats_frame_->prefix_entry->setFocus();
    popup->exec();
    destroy_save_stats_popup();
    if (!typed) return;
    folder = file_save_path_;
    save(*typed);
}

// ---- Data Output -------------------------------------------------------------------------------

void DataViewWindow::save_single_stats_button_callback() {
    if (!active_data_ || !stats_saving_controller_) return;
    stats_saving_controller_->save_stats_files({active_data_}, /*modify_default_prefix=*/true);
}

void DataViewWindow::start_save_all_stats() {
    if (!stats_saving_controller_) return;
    stats_saving_controller_->save_stats_files(
        std::vector<DataPtr>(loaded_data_list_.begin(), loaded_data_list_.end()),
        /*modify_default_prefix=*/true);
}

// ---- Raw Data: statistics generation -----------------------------------------------------------

bool DataViewWindow::threshold_ok_for_run() {
    // Has a side effect: the controller stores the threshold for the coming run as it checks it.
    // With no controller there is nothing to check and the run may go on. On false the user has
    // already been told, so callers just return.
    if (!file_processing_controller_ || file_processing_controller_->store_threshold_for_run())
        return true;
    app_prompts().show_error("Threshold Error",
                             "Peak detection threshold must be a positive number.");
    return false;
}

void DataViewWindow::start_gen_stats_button_callback() {
    // Checked before the threshold, so no threshold error appears when there is no record to
    // process.
    if (!stats_generation_controller_ || !active_data_) return;
    if (!threshold_ok_for_run()) return;
    stats_generation_controller_->generate_stats_files({active_data_}, &raw_file_lock());
}

void DataViewWindow::start_gen_stats_batch_button_callback() {
    if (!stats_generation_controller_) return;
    // Comes before the plot switches are cleared, so a rejected threshold leaves the display as it
    // was.
    if (!threshold_ok_for_run()) return;
    if (view_ && view_->raw_data_frame_page) {
        // No raw trace is drawn while the batch runs.
        PlotParametersFrame* plots = view_->raw_data_frame_page->plot_parameters_frame;
        plots->set_plot_controller_plot_raw_var(false);
        plots->set_plot_controller_plot_polished_var(false);
    }
    stats_generation_controller_->generate_stats_files(
        std::vector<DataPtr>(loaded_data_list_.begin(), loaded_data_list_.end()), &raw_file_lock());
}

void DataViewWindow::stop_gen_stats_button_callback() {
    // Disabled before the stop call, so the button can't be clicked again for the same run.
    if (view_ && view_->raw_data_frame_page)
        view_->raw_data_frame_page->stopGenStatsButt->setEnabled(false);
    if (stats_generation_controller_) stats_generation_controller_->stop_gen_stats_thread();
}

void DataViewWindow::threshold_method_changed_callback() {
    if (file_processing_controller_) file_processing_controller_->update_threshold();
}

void DataViewWindow::use_default_value_callback() {
    if (file_processing_controller_)
        file_processing_controller_->update_fit_width(active_data_.get());
}

// Copies the page's current choice into the generation parameters; without the page they keep
// their last value.
void DataViewWindow::apply_default_peak_filters_callback() {
    if (view_ && view_->raw_data_frame_page)
        stats_generation_parameters_.set_applyDefaultPeakFilters(
            view_->raw_data_frame_page->apply_default_peak_filters_bool());
}

// Without a controller every text is rejected.
bool DataViewWindow::validate_min_sigma_entry_callback(const std::string& text) {
    return file_processing_controller_ &&
           file_processing_controller_->validate_min_sigma_entry(text);
}

// Follows the same rule as the sigma entry: no controller means the text is refused.
bool DataViewWindow::validate_abs_threshold_entry_callback(const std::string& text) {
    return file_processing_controller_ &&
           file_processing_controller_->validate_abs_threshold_entry(text);
}

}  // namespace derazid
