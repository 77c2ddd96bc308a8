/*
 * Keeps a boolean and its bound boxes in step through two signal connections per box: toggled
 * leads to set(), and changed() leads back to the boxes. The equality checks on both sides end the
 * circle.
 */
#include "vantorel/view/bool_var.h"

#include <QAbstractButton>

namespace vantorel::view {

BoolVar::BoolVar(bool initial, QObject* parent) : QObject(parent), value_(initial) {}

void BoolVar::set(bool value) {
    if (value == value_) return;
    // Stored before the signal, so the boxes' own toggles during it find the value already equal
    // and stop.
    value_ = value;
    Q_EMIT changed(value);
}

void BoolVar::bind(QAbstractButton* box) {
    if (!box) return;
    box->setCheckable(true);
    // Done before connecting, so the box takes the value without setting it.
    box->setChecked(value_);
    connect(box, &QAbstractButton::toggled, this, [this](bool on) { set(on); });
    connect(this, &BoolVar::changed, box, [box](bool on) {
        if (box->isChecked() != on) box->setChecked(on);
    });
}

}  // namespace vantorel::view
