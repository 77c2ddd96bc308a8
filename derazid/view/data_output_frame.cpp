/*
 * Builds the output page as a column of group boxes and wires each button to an operation of the
 * window, so no saving or exporting happens here. The page's one piece of state is the export
 * scope, held by the radio group and handed to the window as a function it can call. The
 * constructor also collects the widgets that the two configure methods later switch on or off
 * together.
 */
#include "derazid/view/data_output_frame.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/main_view.h"
#include "derazid/view/page_widgets.h"
#include "vantorel/gui/styles.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

namespace derazid {

namespace pw = page_widgets;
namespace styles = vantorel::styles;

DataOutputFrame::DataOutputFrame(View&, QWidget* parent, DataViewWindow& controller,
                                 vantorel::TaskQueue& queue, vantorel::TaskQueue&)
    : QFrame(parent), DerazidFrame(parent, parent, &controller, queue) {
    styles::set_style(this, styles::NBFrameStyleName);
    auto* page = new QGridLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    // Row 4 stays empty and takes all spare height, which keeps the boxes in rows 0 to 3 packed at
    // the top.
    page->setRowStretch(4, 1);
    // Every click handler copies this plain pointer, so the window has to outlive the buttons.
    DataViewWindow* w = &controller;
    const int spacer = styles::nb_subframe_spacer_label_width;

    auto save = pw::label_frame(this, "Save", spacer);
    saveSingleStatsButt = pw::button(save.canvas, "Selected", BUTTONWIDTH,
                                     [w] { w->save_single_stats_button_callback(); });
    saveAllStatsButt =
        pw::button(save.canvas, "All Loaded", BUTTONWIDTH, [w] { w->start_save_all_stats(); });
    save.canvas_grid->addWidget(saveSingleStatsButt, 0, 0);
    save.canvas_grid->addWidget(saveAllStatsButt, 0, 1);
    page->addWidget(save.frame, 0, 0);

    auto combine = pw::label_frame(this, "Combine Data & Generate Run Report", spacer);
    combineStatsButt = pw::button(combine.canvas, "All Loaded", BUTTONWIDTH,
                                  [w] { w->combine_stats_button_callback(); });
    combine.canvas_grid->addWidget(combineStatsButt, 0, 0);
    page->addWidget(combine.frame, 1, 0);

    auto exports = pw::label_frame(this, "Export", spacer);
    QGridLayout* g = exports.canvas_grid;
    g->addWidget(pw::label(exports.canvas, "Data to Export:"), 0, 0, Qt::AlignRight);
    export_all_radio = new QRadioButton(QStringLiteral("All Loaded"), exports.canvas);
    export_selected_radio = new QRadioButton(QStringLiteral("Selected File Only"), exports.canvas);
    export_scope_group = new QButtonGroup(this);
    // The ids are the scope values themselves: export_scope_var compares the checked id with 1.
    export_scope_group->addButton(export_all_radio, 0);
    export_scope_group->addButton(export_selected_radio, 1);
    export_all_radio->setChecked(true);
    // The exports read the scope from here when they run.
    controller.set_export_scope_source([page_ = QPointer<DataOutputFrame>(this)] {
        // The window may still hold this function after the page is destroyed; the QPointer is
        // null by then and the scope falls back to 0, all loaded.
        return page_ ? page_->export_scope_var() : 0;
    });
    g->addWidget(export_all_radio, 0, 1);
    g->addWidget(export_selected_radio, 0, 2);
    const int wide = kWideButtonWidth;
    run_report_button = pw::button(exports.canvas, "Run Report(s)...", wide,
                                   [w] { w->run_report_button_callback(); });
    export_button = pw::button(exports.canvas, "Size Distribution Data...", wide,
                               [w] { w->export_button_callback(); });
    export_peak_data_button = pw::button(exports.canvas, "Peaks Data...", wide,
                                         [w] { w->export_peak_data_button_callback(); });
    export_fcs_button =
        pw::button(exports.canvas, "FCS Format...", wide, [w] { w->export_fcs_button_callback(); });
    integrationRangeReportButton =
        pw::button(exports.canvas, "Integration Range Report...", wide,
                   [w] { w->integration_range_report_button_callback(); });
    subtract_csds_button = pw::button(exports.canvas, "Subtract CSDs...", wide,
                                      [w] { w->subtract_csds_button_callback(); });
    // Row 0 holds the scope choice, so the six buttons take rows 1 to 6 in the order listed, each
    // spanning the three columns that the label and radio buttons use.
    int row = 1;
    for (QPushButton* b : {run_report_button, export_button, export_peak_data_button,
                           export_fcs_button, integrationRangeReportButton, subtract_csds_button})
        g->addWidget(b, row++, 0, 1, 3, Qt::AlignLeft);
    page->addWidget(exports.frame, 2, 0);

    auto gmp = pw::label_frame(this, "21 CFR Part 11 Admin", spacer);
    gmp_subframe = gmp.frame;
    audit_report_button =
        pw::button(gmp.canvas, "Audit Report...", wide, [w] { w->audit_report_button_callback(); });
    gmp.canvas_grid->addWidget(audit_report_button, 0, 0);
    // The level is read once, while the page is built. At other levels the box stays a hidden
    // child outside the layout, so gmp_subframe and audit_report_button still point to live
    // widgets.
    if (controller.gmp_level() == 1)
        page->addWidget(gmp_subframe, 3, 0);
    else
        gmp_subframe->hide();

    // The element type is spelled out because the list mixes push buttons and radio buttons, which
    // have only a base class in common. A new button must be added here to follow the record's
    // state.
    for (QWidget* b : std::initializer_list<QWidget*>{
             saveSingleStatsButt, saveAllStatsButt, combineStatsButt, export_all_radio,
             export_selected_radio, run_report_button, export_button, export_peak_data_button,
             export_fcs_button, integrationRangeReportButton, subtract_csds_button})
        buttons.emplace_back(b);
    // Saving and combining start switched off, before any configure call has been made; the export
    // controls are not touched here.
    saveSingleStatsButt->setEnabled(false);
    saveAllStatsButt->setEnabled(false);
    combineStatsButt->setEnabled(false);
}

// With no button checked Qt reports the id -1, which also counts as 0.
int DataOutputFrame::export_scope_var() const {
    return export_scope_group->checkedId() == 1 ? 1 : 0;
}

// Any value other than 1 selects all loaded. Checking one button unchecks the other, since a
// button group is exclusive by default.
void DataOutputFrame::set_export_scope_var(int scope) {
    (scope == 1 ? export_selected_radio : export_all_radio)->setChecked(true);
}

void DataOutputFrame::get_data(const vantorel::DataPtr&) {}

// Replaces the base class's pass over child frames: this page switches its own widgets and ignores
// the processing flag.
void DataOutputFrame::configure_for_raw_file(bool) {
    disable_buttons_and_entries_ts({}, false);
}

// The file type is ignored, so statistics and combined records get the same state.
void DataOutputFrame::configure_for_stats_file(const std::string&, bool) {
    enable_buttons_and_entries_ts({}, false);
}

}  // namespace derazid
