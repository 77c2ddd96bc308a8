/*
 * Lays out a page that shows a stored spill matrix beside a new, editable one, with a name label
 * above each, a validity label and a column of actions. The constructor creates the widgets once
 * and fixes their places; the later methods pass records and file states on to the two matrix
 * grids and to the DerazidFrame base. A record's values go to the stored grid alone, while changes
 * of state go to both grids.
 */
#include "derazid/view/compensation_frame.h"

#include "vantorel/gui/styles.h"
#include "vantorel/view/util_tk.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

namespace derazid {

namespace view = vantorel::view;
namespace styles = vantorel::styles;

CompensationFrame::CompensationFrame(QWidget* view_, QWidget* root_,
                                     vantorel::gui::MainWindowBase* controller_,
                                     vantorel::TaskQueue& queue_, vantorel::TaskQueue& dataQueue_)
    : QFrame(root_), DerazidFrame(view_, root_, controller_, queue_) {
    styles::set_style(this, styles::NBFrameStyleName);
    auto* grid = new QGridLayout(this);

    auto* spacer = new QLabel(this);
    spacer->setMinimumWidth(view::chars_width(spacer, styles::nb_subframe_spacer_label_width));
    grid->addWidget(spacer, 0, 0, 1, 6);
    show_compensated_data_checkbutton = new QCheckBox(QStringLiteral("Apply Compensation"), this);
    // The box shares row 0 with the spacer, which holds the page's minimum width. It is created
    // after the spacer and so lies on top of it; in the reverse order the label would cover the
    // box and take its clicks.
    grid->addWidget(show_compensated_data_checkbutton, 0, 0, 1, 6, Qt::AlignLeft);

    auto name_label = [this] {
        auto* l = new QLabel(this);
        l->setMinimumWidth(view::chars_width(l, kNameLabelWidth));
        return l;
    };
    grid->addWidget(new QLabel(QStringLiteral("Stored matrix:"), this), 1, 0, Qt::AlignRight);
    stored_s_matrix_name_label = name_label();
    grid->addWidget(stored_s_matrix_name_label, 1, 1, Qt::AlignLeft);
    auto* vline = new QFrame(this);
    vline->setFrameShape(QFrame::VLine);
    vline->setFrameShadow(QFrame::Sunken);
    // The line spans rows 1 and 2, so it divides the names as well as the grids: columns 0 and 1
    // are the stored side, 3 and 4 the new side.
    grid->addWidget(vline, 1, 2, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("New matrix:"), this), 1, 3, Qt::AlignRight);
    new_s_matrix_name_label = name_label();
    grid->addWidget(new_s_matrix_name_label, 1, 4, Qt::AlignLeft);

    spill_matrix_stored_frame =
        new SpillMatrixFrame(view_, this, controller_, queue_, dataQueue_, /*editable=*/false);
    grid->addWidget(spill_matrix_stored_frame, 2, 0, 1, 2);
    spill_matrix_new_frame =
        new SpillMatrixFrame(view_, this, controller_, queue_, dataQueue_, /*editable=*/true);
    spill_matrix_new_frame->configure_no_row_labels();
    grid->addWidget(spill_matrix_new_frame, 2, 3, 1, 2);
    s_matrix_validated_label = new QLabel(this);
    grid->addWidget(s_matrix_validated_label, 3, 3, 1, 2);
    spill_matrix_actions_frame =
        new SpillMatrixActionsFrame(view_, this, controller_, queue_, dataQueue_);
    grid->addWidget(spill_matrix_actions_frame, 2, 5);
    // Row 4 and column 6 hold no widget; they take up the spare space and keep the page packed at
    // the top left.
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(6, 1);

    // The validity label is not in this list, so work done through `labels` passes it by.
    labels = {stored_s_matrix_name_label, new_s_matrix_name_label};
}

SpillMatrixPageWidgets CompensationFrame::spill_matrix_page() {
    return spill_matrix_page_of(this);
}

void CompensationFrame::update_with_data(const vantorel::DataPtr& active_data,
                                         const vantorel::VantorelDataList& loaded_data_list) {
    // The null test must come first, because is_raw() is called through the pointer. The new grid
    // gets nothing here, so a change of record leaves its typed values alone.
    if (!active_data || active_data->is_raw()) return;
    spill_matrix_stored_frame->update_with_data(active_data, loaded_data_list);
}

void CompensationFrame::set_for_no_file(bool stats_processing_active) {
    DerazidFrame::set_for_no_file(stats_processing_active);
    spill_matrix_stored_frame->set_for_no_file(stats_processing_active);
    spill_matrix_new_frame->set_for_no_file(stats_processing_active);
}

void CompensationFrame::configure_for_raw_file(bool stats_processing_active) {
    spill_matrix_stored_frame->configure_for_raw_file(stats_processing_active);
    spill_matrix_new_frame->configure_for_raw_file(stats_processing_active);
    DerazidFrame::configure_for_raw_file(stats_processing_active);
}

void CompensationFrame::configure_for_stats_file(const std::string& file_type,
                                                 bool stats_processing_active) {
    spill_matrix_stored_frame->configure_for_stats_file(file_type, stats_processing_active);
    spill_matrix_new_frame->configure_for_stats_file(file_type, stats_processing_active);
    DerazidFrame::configure_for_stats_file(file_type, stats_processing_active);
}

}  // namespace derazid
