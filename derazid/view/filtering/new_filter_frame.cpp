/*
 * Builds the form for defining a new filter and keeps its dependent parts in step: the geometry
 * choice decides whether the bound entries can be edited, and the chosen type together with the
 * ERF switch decides the units shown. A click on a radio button runs one replaceable command,
 * which starts out as the frame's own enabling and disabling of the entries. Units are not
 * refreshed by themselves: update_units_labels has to be called after the type or the switch
 * changes. The frame creates no filter; it offers its widgets, the mode and the name suffix for
 * others to read.
 */
#include "derazid/view/filtering/new_filter_frame.h"

#include "derazid/view/page_parts.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"
#include "vantorel/styles.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/view/filter_type_select_canvas.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace derazid {

namespace parts = page_parts;
namespace styles = vantorel::styles;

NewFilterFrame::NewFilterFrame(QWidget* view_, QWidget* root_,
                               vantorel::gui::MainWindowBase* controller_,
                               vantorel::TaskQueue& queue_, vantorel::TaskQueue&,
                               std::function<bool()> erf_units)
    : QGroupBox(QString::fromUtf8(kTitle), root_),
      DerazidFrame(view_, root_, controller_, queue_),
      erf_units_(std::move(erf_units)) {
    styles::set_style(this, styles::DVFrameStyleName);
    auto* grid = new QGridLayout(this);

    new_filter_type_select_canvas = new vantorel::view::FilterTypeSelectCanvas(this, false);
    grid->addWidget(new_filter_type_select_canvas, 0, 0, 1, 3);

    auto* geometry = new QLabel(QStringLiteral("Geometry:"), this);
    parts::set_char_width(geometry, 10);
    geometry->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(geometry, 1, 0);
    linear_radiobutton = new QRadioButton(QStringLiteral("Linear"), this);
    polygon_radiobutton = new QRadioButton(QStringLiteral("Polygon"), this);
    // The explicit ids make checkedId() return the mode constants directly, which filter_mode_var
    // relies on. The group also keeps the two choices exclusive.
    filter_mode_group = new QButtonGroup(this);
    filter_mode_group->addButton(linear_radiobutton, kLinear);
    filter_mode_group->addButton(polygon_radiobutton, kPolygon);
    linear_radiobutton->setChecked(true);
    grid->addWidget(linear_radiobutton, 1, 1);
    grid->addWidget(polygon_radiobutton, 1, 2);
    filter_mode_command_ = [this] { linear_polygon_change_callback(); };
    // idClicked answers the user's clicks only, not setChecked, so choosing the mode from code
    // does not run the command.
    connect(filter_mode_group, &QButtonGroup::idClicked, this, [this](int) {
        vantorel::gui::run_guarded([this] {
            // Runs a copy, because the command may itself call set_filter_mode_command; replacing
            // the stored function while it is executing would destroy it under its own feet.
            const auto command = filter_mode_command_;
            if (command) command();
        });
    });

    QFrame* strip = parts::white_canvas(this);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(QStringLiteral("Name:"), strip);
    parts::set_char_width(name, 10);
    row->addWidget(name);
    filter_name_entry = new QLineEdit(strip);
    parts::set_char_width(filter_name_entry, 28);
    row->addWidget(filter_name_entry);
    // The suffix stands beside the entry instead of inside it, so the typed name stays free of
    // units and the reader of the form has to append filter_name_units_suffix.
    filter_name_units_suffix_label = new QLabel(strip);
    parts::set_char_width(filter_name_units_suffix_label, 5);
    filter_name_units_suffix_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(filter_name_units_suffix_label);
    grid->addWidget(strip, 2, 0, 1, 3);

    min_bound_label = new QLabel(QStringLiteral("MIN"), this);
    max_bound_label = new QLabel(QStringLiteral("MAX"), this);
    grid->addWidget(min_bound_label, 3, 1, Qt::AlignCenter);
    grid->addWidget(max_bound_label, 3, 2, Qt::AlignCenter);
    auto* bounds = new QLabel(QStringLiteral("Bounds:"), this);
    parts::set_char_width(bounds, 10);
    grid->addWidget(bounds, 4, 0);
    min_bound_entry = new QLineEdit(this);
    max_bound_entry = new QLineEdit(this);
    parts::set_char_width(min_bound_entry, 13);
    parts::set_char_width(max_bound_entry, 13);
    grid->addWidget(min_bound_entry, 4, 1);
    grid->addWidget(max_bound_entry, 4, 2);

    set_bounds_button = parts::button(this, QStringLiteral("Set Bounds Graphically..."), 25);
    grid->addWidget(set_bounds_button, 5, 0, 1, 3, Qt::AlignCenter);

    auto* actions = new QHBoxLayout();
    create_filter_button = parts::button(this, QStringLiteral("CREATE"));
    cancel_filter_button = parts::button(this, QStringLiteral("CANCEL"));
    actions->addWidget(create_filter_button);
    actions->addWidget(cancel_filter_button);
    grid->addLayout(actions, 6, 0, 1, 3, Qt::AlignCenter);

    // Radio buttons are registered together with the push buttons, so whatever is done to the
    // buttons list covers the geometry choice as well. A new control has to be added here to be
    // included.
    for (QWidget* b :
         std::initializer_list<QWidget*>{linear_radiobutton, polygon_radiobutton, set_bounds_button,
                                         create_filter_button, cancel_filter_button})
        buttons.emplace_back(b);
    for (QWidget* e :
         std::initializer_list<QWidget*>{filter_name_entry, min_bound_entry, max_bound_entry})
        entries.emplace_back(e);
}

// Writes the entries whether or not they are enabled. The text is Python's repr of a float, so 10
// appears as "10.0" and 100.25 as "100.25".
void NewFilterFrame::update_linear_bounds(double min, double max) {
    min_bound_entry->setText(QString::fromStdString(vantorel::pyformat::repr(min)));
    max_bound_entry->setText(QString::fromStdString(vantorel::pyformat::repr(max)));
}

void NewFilterFrame::configure_for_linear() {
    min_bound_entry->setEnabled(true);
    max_bound_entry->setEnabled(true);
}

// Disabling keeps the text, so bounds typed for Linear are still there after switching to Polygon
// and back.
void NewFilterFrame::configure_for_polygon() {
    min_bound_entry->setEnabled(false);
    max_bound_entry->setEnabled(false);
}

void NewFilterFrame::linear_polygon_change_callback() {
    if (filter_mode_var() == kPolygon)
        configure_for_polygon();
    else
        configure_for_linear();
}

// The new command takes the place of the default one entirely. It must call
// linear_polygon_change_callback itself if clicks should go on switching the bound entries; an
// empty function makes clicks do nothing beyond moving the check mark.
void NewFilterFrame::set_filter_mode_command(std::function<void()> command) {
    filter_mode_command_ = std::move(command);
}

int NewFilterFrame::filter_mode_var() const {
    // Anything but the polygon id counts as Linear, including the -1 that Qt returns when no
    // button is checked.
    return filter_mode_group->checkedId() == kPolygon ? kPolygon : kLinear;
}

// Moves the check mark only. The bound entries keep their enabled state until the caller runs the
// matching command.
void NewFilterFrame::set_filter_mode_var(int mode) {
    (mode == kPolygon ? polygon_radiobutton : linear_radiobutton)->setChecked(true);
}

void NewFilterFrame::update_units_labels() {
    // The switch is asked on each call, not remembered, so the result follows its current state.
    const bool erf = erf_units_ ? erf_units_() : true;
    const std::string units = erf ? "ERF" : "V";
    bool brightness = false;
    try {
        const auto sel = new_filter_type_select_canvas->get_par12_logxy_tuple();
        // A type counts as brightness when either axis parameter contains "size", so a two-channel
        // plot gets units even if just one axis matches. With the switch off, such a type yields "
        // - V", "MIN (V)" and "MAX (V)".
        brightness = sel.par1.find("size") != std::string::npos ||
                     sel.par2.find("size") != std::string::npos;
    } catch (const std::out_of_range&) {
        // No type chosen: no units.
    }
    if (brightness) {
        filter_name_units_suffix = " - " + units;
        min_bound_label->setText(QString::fromStdString("MIN (" + units + ")"));
        max_bound_label->setText(QString::fromStdString("MAX (" + units + ")"));
    } else {
        // An empty string, not an empty optional: it records that the units were worked out and
        // there are none, and it keeps the dereference below valid.
        filter_name_units_suffix = std::string();
        min_bound_label->setText(QStringLiteral("MIN"));
        max_bound_label->setText(QStringLiteral("MAX"));
    }
    filter_name_units_suffix_label->setText(QString::fromStdString(*filter_name_units_suffix));
}

}  // namespace derazid
