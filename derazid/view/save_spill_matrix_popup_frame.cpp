/*
 * Lays out a form that asks for a name, shows a verdict on it and offers Save and Cancel. The form
 * does not judge the name itself: show_name_state takes the verdict as two flags and sets the
 * label and the Save button from them. Clicks run the two callbacks given at construction, and
 * get_data_from_gui turns the entry's text into the form record.
 */
#include "derazid/view/save_spill_matrix_popup_frame.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/view/util_tk.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace derazid {

namespace view = vantorel::view;

SaveSpillMatrixPopupFrame::SaveSpillMatrixPopupFrame(QWidget* root_,
                                                     std::function<void()> save_callback,
                                                     std::function<void()> cancel_callback)
    : PopupFrameABC(root_) {
    DEFAULT_VALUES = view::FormDict::object();
    DEFAULT_VALUES["name"] = "";
    auto* grid = new QGridLayout(this);

    // The empty label shares row 0 with the caption, the entry and the verdict and spans their
    // three columns, so the form stays at least 45 characters wide.
    auto* spacer = new QLabel(this);
    spacer->setMinimumWidth(view::chars_width(spacer, 45));
    grid->addWidget(spacer, 0, 0, 1, 3);
    auto* caption = new QLabel(QStringLiteral("Save as: "), this);
    caption->setMinimumWidth(view::chars_width(caption, kWidth));
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(caption, 0, 0, Qt::AlignRight);
    name_entry = new QLineEdit(this);
    name_entry->setFixedWidth(view::chars_width(name_entry, kWidth) + 8);
    grid->addWidget(name_entry, 0, 1);
    validation_label = new QLabel(QStringLiteral("(Specify)"), this);
    validation_label->setMinimumWidth(view::chars_width(validation_label, kWidth));
    grid->addWidget(validation_label, 0, 2);

    auto* canvas = new QFrame(this);
    view::make_plain_canvas(canvas);
    auto* row = new QHBoxLayout(canvas);
    row->setContentsMargins(0, 0, 0, 0);
    save_button = new QPushButton(QStringLiteral("Save"), canvas);
    save_button->setEnabled(false);
    cancel_export_button = new QPushButton(QStringLiteral("Cancel"), canvas);
    row->addWidget(save_button);
    row->addWidget(cancel_export_button);
    grid->addWidget(canvas, 1, 0, 1, 3, Qt::AlignHCenter);

    // The callback moves into the connection, which keeps it alive; with this frame as context,
    // the connection ends when the frame is destroyed.
    connect(save_button, &QPushButton::clicked, this,
            [cb = std::move(save_callback)] { vantorel::gui::run_guarded(cb); });
    connect(cancel_export_button, &QPushButton::clicked, this,
            [cb = std::move(cancel_callback)] { vantorel::gui::run_guarded(cb); });
}

void SaveSpillMatrixPopupFrame::show_name_state(bool empty, bool stored) {
    // Emptiness is tested first, so an empty name reads "(Specify)" whatever stored says; empty =
    // false with stored = true gives "(Already exists)" and keeps Save disabled.
    if (empty)
        validation_label->setText(QStringLiteral("(Specify)"));
    else if (stored)
        validation_label->setText(QStringLiteral("(Already exists)"));
    else
        validation_label->setText(QStringLiteral("(Unique)"));
    save_button->setEnabled(!empty && !stored);
}

std::optional<view::FormDict> SaveSpillMatrixPopupFrame::get_data_from_gui() {
    view::FormDict d = view::FormDict::object();
    // The text is taken as typed, without trimming, so " a" keeps its leading space.
    d["name"] = name_entry->text().toStdString();
    return d;
}

void SaveSpillMatrixPopupFrame::populate_gui_with_data(const view::FormDict& data_dict) {
    check_required_keys(data_dict);
    populate_child_frames_with_data(data_dict);
}

}  // namespace derazid
