// A whole number behind a group of radio buttons (or any other widgets that
// show it): the button whose id in the group equals the value is checked,
// and a click on a button sets the value to its id, so every bound group
// follows. Readers ask get() on the GUI thread.
#pragma once

#include <QObject>

class QButtonGroup;

namespace vantorel::view {

class IntVar : public QObject {
    Q_OBJECT
  public:
    explicit IntVar(int initial = 0, QObject* parent = nullptr);

    int get() const { return value_; }
    // Every bound group follows; changed() only when the value changes.
    void set(int value);
    // The group's button with the value as id is checked from now on, and a
    // click on one of its buttons sets the value to that button's id. A group
    // that goes is forgotten.
    void bind(QButtonGroup* group);

  Q_SIGNALS:
    void changed(int value);

  private:
    int value_;
};

}  // namespace vantorel::view
