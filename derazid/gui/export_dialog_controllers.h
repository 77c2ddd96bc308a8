// The export and report dialog controllers of the analysis window, one class
// per dialog. Each is a settings popup (form kept between openings, JSON
// settings files) whose get_frame builds its form with the controller's own
// operations as the form's buttons; each export runs through the window's
// export flow and its export function in derazid/controller/ (scope,
// signature in GMP mode, destination, writing, audit entries, completion
// box).
//
// Nothing is shown at construction; the window's output entry points open
// the dialogs or run the dialog-less exports.
#pragma once

#include "derazid/controller/export_flow.h"
#include "derazid/controller/export_integration_ranges_controller.h"
#include "derazid/gui/settings_popup_controller.h"
#include "vantorel/csd_options.h"
#include "vantorel/task_queue.h"

#include <string>

namespace derazid {

class DataViewWindow;

// The dialog side of an export: the flow brings it forward after a cancelled
// or refused destination and closes it after a written export.
class ExportDialogController : public SettingsPopupController, public ExportDialog {
  public:
    ExportDialogController(DataViewWindow& controller, QWidget* root, std::string title);

    DataViewWindow& window;

    void bring_to_front() override { bring_forward(); }
    void destroy_popup() override { PopupController::destroy_popup(); }

  protected:
    // get_and_verify_data_from_gui as the flow reads a form.
    std::optional<nlohmann::ordered_json> read_form();
};

// "Export" (both modes): size distributions to a workbook, CSV or link
// table; opened in subtracted mode, the A - B workbook of the Subtract CSDs
// dialog's records.
class ExportPopupController : public ExportDialogController {
  public:
    static constexpr const char* kTitle = "Export";
    ExportPopupController(DataViewWindow& controller, QWidget* root, std::string title = kTitle);

    // "subtracted" (bool) true: Export writes the subtracted CSD.
    vantorel::view::PopupFrameABC* get_frame(const KwDict& kw_dict) override;
    // Opens the dialog in the mode asked for. An open dialog in the other
    // mode is first closed as its Cancel would (its form kept); a form that
    // refuses keeps it open, in its mode.
    void open_popup_subtracted(bool subtracted);
    // The mode the dialog was last opened in.
    bool subtracted() const { return subtracted_; }

    void export_csd();
    void export_subtracted();

  private:
    bool subtracted_ = false;
};

// "Integration Range Report" (both modes).
class ExportIntegrationRangesController
    : public SettingsPopupController,
      public export_integration_ranges_controller::IntegrationDialog {
  public:
    static constexpr const char* kTitle = "Integration Range Report";
    ExportIntegrationRangesController(DataViewWindow& controller, QWidget* root,
                                      std::string title = kTitle);

    DataViewWindow& window;

    vantorel::view::PopupFrameABC* get_frame(const KwDict& kw_dict) override;
    void export_integration_ranges();

    void bring_to_front() override { bring_forward(); }
    void destroy_popup() override { PopupController::destroy_popup(); }
    void show_error(const std::string& title, const std::string& message) override;
};

// "Make Run Report(s)" (both modes): the fluorescence options are shown in
// fluorescence mode.
class RunReportController : public ExportDialogController {
  public:
    static constexpr const char* kTitle = "Make Run Report(s)";
    RunReportController(DataViewWindow& controller, QWidget* root, vantorel::TaskQueue& queue,
                        std::string title = kTitle);
    vantorel::TaskQueue& queue;
    // The options of the last run, refilled from the form.
    vantorel::CustomCSDParameters local_custom_CSD_parameters;

    vantorel::view::PopupFrameABC* get_frame(const KwDict& kw_dict) override;
    void make_run_reports();
};

// "Generate Audit Report" (both modes; the page offers it at level 1). Its
// Cancel closes the dialog without reading or keeping the form.
class AuditReportController : public ExportDialogController {
  public:
    static constexpr const char* kTitle = "Generate Audit Report";
    AuditReportController(DataViewWindow& controller, QWidget* root, vantorel::TaskQueue& queue,
                          std::string title = kTitle);
    vantorel::TaskQueue& queue;
    // The last query read from the form.
    std::optional<nlohmann::ordered_json> audit_parameters_dict;

    vantorel::view::PopupFrameABC* get_frame(const KwDict& kw_dict) override;
    void cancel_button_callback() override;
    void make_audit_report();
};

// "Export FCS" (stand-alone): no dialog is opened; export_fcs writes at once.
class ExportFCSController : public ExportDialogController {
  public:
    static constexpr const char* kTitle = "Export FCS";
    ExportFCSController(DataViewWindow& controller, QWidget* root, vantorel::TaskQueue& queue,
                        std::string title = kTitle);
    vantorel::TaskQueue& queue;

    vantorel::view::PopupFrameABC* get_frame(const KwDict& kw_dict) override;
    void export_fcs();
};

// "Export Peak Data" (stand-alone): no dialog is opened; export_peak_data
// writes at once.
class ExportPeakDataController : public ExportDialogController {
  public:
    static constexpr const char* kTitle = "Export Peak Data";
    ExportPeakDataController(DataViewWindow& controller, QWidget* root, vantorel::TaskQueue& queue,
                             std::string title = kTitle);
    vantorel::TaskQueue& queue;

    vantorel::view::PopupFrameABC* get_frame(const KwDict& kw_dict) override;
    void export_peak_data();
};

// "Export for OV DB" (both modes): the key-data workbook, without a dialog.
class ExportForOVDBController : public ExportDialogController {
  public:
    static constexpr const char* kTitle = "Export for OV DB";
    ExportForOVDBController(DataViewWindow& controller, QWidget* root, vantorel::TaskQueue& queue,
                            std::string title = kTitle);
    vantorel::TaskQueue& queue;

    // It has no form.
    vantorel::view::PopupFrameABC* get_frame(const KwDict& kw_dict) override;
    void export_key_data();
};

}  // namespace derazid
