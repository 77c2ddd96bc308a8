/*
 * Lays out the stop-point controls in a grid: a check box across the top, then one row for each of
 * the two methods, a radio button with its entry. The constructor does all the work and connects
 * no signals; other code reaches the controls through the public pointers. Qt's parent ownership
 * deletes them with the canvas.
 */
#include "derazid/view/back_end/live_csd/stop_point_canvas.h"

#include "vantorel/view/util_tk.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace derazid {

StopPointCanvas::StopPointCanvas(QWidget* parent) : QFrame(parent) {
    vantorel::view::make_plain_canvas(this);
    auto* grid = new QGridLayout(this);
    set_acquisition_stop_point_check = new QCheckBox("Set Acquisition Stop Point", this);
    set_acquisition_stop_point_check->setObjectName("set_acquisition_stop_point_check");
    set_acquisition_stop_point_check->setChecked(false);
    grid->addWidget(set_acquisition_stop_point_check, 0, 0, 1, 3);

    percent_error_radio = new QRadioButton("Percent Error <", this);
    percent_error_entry = new QLineEdit(this);
    percent_error_entry->setObjectName("percent_error_entry");
    percent_label = new QLabel("%", this);
    grid->addWidget(percent_error_radio, 1, 0);
    grid->addWidget(percent_error_entry, 1, 1);
    grid->addWidget(percent_label, 1, 2);

    number_of_particles_radio = new QRadioButton("Number of Particles >", this);
    number_of_particles_entry = new QLineEdit(this);
    number_of_particles_entry->setObjectName("number_of_particles_entry");
    grid->addWidget(number_of_particles_radio, 2, 0);
    grid->addWidget(number_of_particles_entry, 2, 1);

    for (QLineEdit* e : {percent_error_entry, number_of_particles_entry})
        e->setMinimumWidth(vantorel::view::chars_width(e, kEntryWidth));

    // The ids are what the group reports as the chosen method, 0 for percent error and 1 for
    // particle count. Neither button is checked here, so checkedId gives -1 until one is chosen.
    acquisition_stop_point_method_group = new QButtonGroup(this);
    acquisition_stop_point_method_group->addButton(percent_error_radio, 0);
    acquisition_stop_point_method_group->addButton(number_of_particles_radio, 1);
    grid->setColumnStretch(3, 1);

    if (auto* outer = parent ? qobject_cast<QGridLayout*>(parent->layout()) : nullptr)
        outer->addWidget(this, 0, 0);
}

}  // namespace derazid
