/*
 * Lays out a list of saved matrices above a display-only grid and a row of buttons. It connects no
 * signals itself: callers fill the list, read the selected rows and write the matching matrix into
 * the inner grid. The controller's access level is read once, at construction, to decide on the
 * Remove button.
 */
#include "derazid/view/select_spill_matrix_frame.h"

#include "derazid/view/page_parts.h"
#include "vantorel/gui/main_window_base.h"
#include "vantorel/gui/styles.h"
#include "vantorel/view/util_tk.h"

#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace derazid {

namespace view = vantorel::view;
namespace styles = vantorel::styles;

SelectSpillMatrixFrame::SelectSpillMatrixFrame(QWidget* view_, QWidget* root_,
                                               vantorel::gui::MainWindowBase* controller_,
                                               vantorel::TaskQueue& queue_,
                                               vantorel::TaskQueue& dataQueue_)
    : QGroupBox(QStringLiteral("Saved Spill Matrices"), root_),
      DerazidFrame(view_, root_, controller_, queue_) {
    styles::set_style(this, styles::DVFrameStyleName);
    auto* grid = new QGridLayout(this);

    const page_parts::BoxedList boxed = page_parts::boxed_list(this, kListWidth, kListRows);
    lbox = boxed.list;
    grid->addWidget(boxed.frame, 0, 0, 1, 3);

    // The inner grid starts as the identity and gets the same queue, through which it disables its
    // cells.
    spill_matrix_pop_up_display_frame =
        new SpillMatrixFrame(view_, this, controller_, queue_, dataQueue_, /*editable=*/false);
    grid->addWidget(spill_matrix_pop_up_display_frame, 1, 0, 1, 3, Qt::AlignHCenter);

    load_spill_matrix_button = new QPushButton(QStringLiteral("Load"), this);
    remove_spill_matrix_button = new QPushButton(QStringLiteral("Remove"), this);
    cancel_load_spill_matrix_button = new QPushButton(QStringLiteral("Cancel"), this);
    grid->addWidget(load_spill_matrix_button, 2, 0);
    // A null controller counts as level 0, so Remove is placed at levels 0 and 1 and hidden from 2
    // up. It must be hidden, since a child outside the layout would still be drawn over the form;
    // the button exists either way, so the pointer stays usable.
    if ((controller ? controller->gmp_level() : 0) < 2)
        grid->addWidget(remove_spill_matrix_button, 2, 1);
    else
        remove_spill_matrix_button->hide();
    grid->addWidget(cancel_load_spill_matrix_button, 2, 2);

    list_boxes = {lbox};
    buttons = {load_spill_matrix_button, remove_spill_matrix_button,
               cancel_load_spill_matrix_button};
}

void SelectSpillMatrixFrame::update_listbox(const std::vector<std::string>& s_matrix_name_list) {
    vantorel::view::set_list_items(lbox, s_matrix_name_list);
}

// An empty result means that no line is selected.
std::vector<int> SelectSpillMatrixFrame::curselection() const {
    return vantorel::view::selected_rows(lbox);
}

}  // namespace derazid
