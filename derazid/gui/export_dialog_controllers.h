// The export and report dialog controllers of the analysis window, one class
// per dialog, with the constructors and operations the window and its pages
// call. Their dialogs are not built yet: opening one, or running its export,
// prints "AA Warning: <title> is not built yet." and does nothing else. Each
// class is replaced whole when its dialog is built (its export itself already
// exists in derazid/controller/).
#pragma once

#include "vantorel/task_queue.h"

#include <QPointer>
#include <QWidget>

#include <string>

namespace derazid {

class DataViewWindow;

// What every stand-in shares: its controller, root and title, and the line.
class NotBuiltDialogController {
  public:
    NotBuiltDialogController(DataViewWindow& controller, QWidget* root, std::string title);
    virtual ~NotBuiltDialogController() = default;
    NotBuiltDialogController(const NotBuiltDialogController&) = delete;
    NotBuiltDialogController& operator=(const NotBuiltDialogController&) = delete;

    DataViewWindow& controller;
    QPointer<QWidget> root;
    std::string title;

    // Would show the dialog; prints the warning line.
    virtual void open_popup();
    // How many times the warning was printed (tests).
    int warnings() const { return warnings_; }

  protected:
    void not_built();

  private:
    int warnings_ = 0;
};

// "Export" (both modes): size distributions to workbooks, CSV or link
// tables; opened with subtracted, the A - B workbook.
class ExportPopupController : public NotBuiltDialogController {
  public:
    static constexpr const char* kTitle = "Export";
    ExportPopupController(DataViewWindow& controller, QWidget* root, std::string title = kTitle);
    void open_popup_subtracted(bool subtracted);
    void export_csd();
    void export_subtracted();
};

// "Integration Range Report" (both modes).
class ExportIntegrationRangesController : public NotBuiltDialogController {
  public:
    static constexpr const char* kTitle = "Integration Range Report";
    ExportIntegrationRangesController(DataViewWindow& controller, QWidget* root,
                                      std::string title = kTitle);
    void export_integration_ranges();
};

// "Make Run Report(s)" (both modes).
class RunReportController : public NotBuiltDialogController {
  public:
    static constexpr const char* kTitle = "Make Run Report(s)";
    RunReportController(DataViewWindow& controller, QWidget* root, vantorel::TaskQueue& queue,
                        std::string title = kTitle);
    vantorel::TaskQueue& queue;
    void make_run_reports();
};

// "Generate Audit Report" (both modes).
class AuditReportController : public NotBuiltDialogController {
  public:
    static constexpr const char* kTitle = "Generate Audit Report";
    AuditReportController(DataViewWindow& controller, QWidget* root, vantorel::TaskQueue& queue,
                          std::string title = kTitle);
    vantorel::TaskQueue& queue;
    void make_audit_report();
};

// "Export FCS" (stand-alone).
class ExportFCSController : public NotBuiltDialogController {
  public:
    static constexpr const char* kTitle = "Export FCS";
    ExportFCSController(DataViewWindow& controller, QWidget* root, vantorel::TaskQueue& queue,
                        std::string title = kTitle);
    vantorel::TaskQueue& queue;
    void export_fcs();
};

// "Export Peak Data" (stand-alone).
class ExportPeakDataController : public NotBuiltDialogController {
  public:
    static constexpr const char* kTitle = "Export Peak Data";
    ExportPeakDataController(DataViewWindow& controller, QWidget* root, vantorel::TaskQueue& queue,
                             std::string title = kTitle);
    vantorel::TaskQueue& queue;
    void export_peak_data();
};

// "Export for OV DB" (both modes): the key-data workbook.
class ExportForOVDBController : public NotBuiltDialogController {
  public:
    static constexpr const char* kTitle = "Export for OV DB";
    ExportForOVDBController(DataViewWindow& controller, QWidget* root, vantorel::TaskQueue& queue,
                            std::string title = kTitle);
    vantorel::TaskQueue& queue;
    void export_key_data();
};

}  // namespace derazid
