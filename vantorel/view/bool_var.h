// A boolean behind several check boxes: every bound box shows the value, and
// toggling any of them sets it, so the other boxes follow. Readers ask get()
// on the GUI thread.
#pragma once

#include <QObject>

class QAbstractButton;

namespace vantorel::view {

class BoolVar : public QObject {
    Q_OBJECT
  public:
    explicit BoolVar(bool initial = false, QObject* parent = nullptr);

    bool get() const { return value_; }
    // Every bound box follows; changed() only when the value changes.
    void set(bool value);
    // The box shows the value from now on, and its toggles set it. A box that
    // goes is forgotten.
    void bind(QAbstractButton* box);

  Q_SIGNALS:
    void changed(bool value);

  private:
    bool value_;
};

}  // namespace vantorel::view
