/*
 * Builds the threshold panel once, in the constructor, in one of two forms chosen by a flag. The
 * mode radio buttons go in the top row, the entry fields and the Apply row side by side below. The
 * flag only decides what is laid out or hidden, so the widget pointers are set in both forms and
 * an owner can connect to them without asking which form it has. The two widget lists are filled
 * last, once the widgets they name exist.
 */
#include "derazid/view/threshold_options_canvas.h"

#include "vantorel/gui/hover_tip.h"
#include "vantorel/gui/styles.h"
#include "vantorel/view/util_tk.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace derazid {

namespace view = vantorel::view;
namespace styles = vantorel::styles;

ThresholdOptionsCanvas::ThresholdOptionsCanvas(QWidget* master, bool run_back_end)
    : QFrame(master), run_back_end_(run_back_end) {
    view::make_plain_canvas(this);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);

    threshold_mode_canvas = new QFrame(this);
    view::make_plain_canvas(threshold_mode_canvas);
    auto* modes = new QGridLayout(threshold_mode_canvas);
    modes->setContentsMargins(0, 0, 0, 0);
    threshold_mode_label = new QLabel(QStringLiteral("Threshold Mode:"), threshold_mode_canvas);
    threshold_mode_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    threshold_mode_label->setMinimumWidth(view::chars_width(threshold_mode_label, 15));
    // A grid cell has no margins of its own, so the label gets a small layout that keeps 5 pixels
    // free on its left and right only.
    auto* label_pad = new QHBoxLayout;
    label_pad->setContentsMargins(5, 0, 5, 0);
    label_pad->addWidget(threshold_mode_label);
    modes->addLayout(label_pad, 0, 0);

    threshold_mode_radio_auto = new QRadioButton(QStringLiteral("Auto"), threshold_mode_canvas);
    styles::set_style(threshold_mode_radio_auto, styles::DVCenterRadio);
    threshold_mode_radio_auto->setMinimumWidth(view::chars_width(threshold_mode_radio_auto, 5));
    modes->addWidget(threshold_mode_radio_auto, 0, 1,
                     styles::layout_alignment(styles::DVCenterRadio));
    threshold_mode_radio_data_values =
        new QRadioButton(QStringLiteral("Data File Values"), threshold_mode_canvas);
    threshold_mode_radio_data_values->setMinimumWidth(
        view::chars_width(threshold_mode_radio_data_values, 15));
    // The button is already a child of the frame, so leaving it out of the layout is not enough:
    // without hide() it would appear in the frame's corner. Custom keeps column 3 in both forms.
    if (run_back_end)
        threshold_mode_radio_data_values->hide();
    else
        modes->addWidget(threshold_mode_radio_data_values, 0, 2);
    threshold_mode_radio_custom = new QRadioButton(QStringLiteral("Custom"), threshold_mode_canvas);
    threshold_mode_radio_custom->setMinimumWidth(view::chars_width(threshold_mode_radio_custom, 8));
    modes->addWidget(threshold_mode_radio_custom, 0, 3);

    // The explicit ids are what idClicked reports; without them Qt would hand out negative ids of
    // its own. The group does not own the buttons, their frame does.
    threshold_mode_group = new QButtonGroup(this);
    threshold_mode_group->setExclusive(true);
    threshold_mode_group->addButton(threshold_mode_radio_auto, 0);
    threshold_mode_group->addButton(threshold_mode_radio_data_values, 1);
    threshold_mode_group->addButton(threshold_mode_radio_custom, 2);
    // Spans both columns because the row below holds the entries in column 0 and the Apply row in
    // column 1.
    grid->addWidget(threshold_mode_canvas, 0, 0, 1, 2);

    // Replot shows in the form where the Apply row does not, so the flag is passed on as it is.
    threshold_entry_canvas = new ThresholdEntryCanvas(this, 3, /*show_label=*/false,
                                                      /*show_set=*/run_back_end);
    grid->addWidget(threshold_entry_canvas, 1, 0);

    apply_to_canvas = new QFrame(this);
    view::make_plain_canvas(apply_to_canvas);
    auto* apply = new QHBoxLayout(apply_to_canvas);
    apply->setContentsMargins(0, 0, 0, 0);
    apply_to_label = new QLabel(QStringLiteral("Apply To:"), apply_to_canvas);
    apply_to_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    apply_to_label->setMinimumWidth(view::chars_width(apply_to_label, 10));
    apply_to_selected_button = new QPushButton(QStringLiteral("Selected"), apply_to_canvas);
    apply_to_selected_button->setMinimumWidth(view::chars_width(apply_to_selected_button, 8));
    apply_to_all_button = new QPushButton(QStringLiteral("All"), apply_to_canvas);
    apply_to_all_button->setMinimumWidth(view::chars_width(apply_to_all_button, 6));
    apply->addWidget(apply_to_label);
    apply->addWidget(apply_to_selected_button);
    apply->addWidget(apply_to_all_button);
    vantorel::gui::add_hover_tip(apply_to_selected_button,
                                 QStringLiteral("Apply threshold values to selected loaded files"));
    vantorel::gui::add_hover_tip(apply_to_all_button,
                                 QStringLiteral("Apply threshold values to all loaded files"));
    if (run_back_end)
        apply_to_canvas->hide();
    else
        grid->addWidget(apply_to_canvas, 1, 1);

    // A copy taken once: entries added to the canvas later would not appear here. Each QPointer
    // turns null when its widget is deleted.
    entries = threshold_entry_canvas->entries;
    // The tests read this list by index, so a new button belongs at the end.
    buttons = {threshold_mode_radio_auto,   threshold_mode_radio_data_values,
               threshold_mode_radio_custom, threshold_entry_canvas->set_fl_thresholds_button,
               apply_to_selected_button,    apply_to_all_button};
}

}  // namespace derazid
