/*
 * Keeps one integer and the checked buttons of its bound groups in step, clicks going through
 * set() and changes coming back through changed().
 */
#include "vantorel/view/int_var.h"

#include <QAbstractButton>
#include <QButtonGroup>

namespace vantorel::view {

namespace {

void show_value(QButtonGroup* group, int value) {
    QAbstractButton* b = group->button(value);
    if (b && !b->isChecked()) b->setChecked(true);
}

}  // namespace

IntVar::IntVar(int initial, QObject* parent) : QObject(parent), value_(initial) {}

void IntVar::set(int value) {
    // An equal value stops here, so clicking the checked button again emits nothing.
    if (value == value_) return;
    value_ = value;
    Q_EMIT changed(value);
}

void IntVar::bind(QButtonGroup* group) {
    if (!group) return;
    show_value(group, value_);
    connect(group, &QButtonGroup::idClicked, this, [this](int id) { set(id); });
    // With the group as context, the connection ends when the group is deleted.
    connect(this, &IntVar::changed, group, [group](int v) { show_value(group, v); });
}

}  // namespace vantorel::view
