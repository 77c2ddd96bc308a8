// An entry for a number that the program writes and the user may change: a
// value written by the program is shown with three decimals ("%0.3f") while
// the entry keeps that exact double, so that reading the entry back gives
// the value written, not its three-decimal text. Any change of the text
// (a user's edit, the program's clear or setText) drops the kept double;
// from then on the entry reads as its text.
//
// written() is emitted on every write of the entry: each change of its text
// and each set_value, also one that leaves the text as it was (the kept
// double may still have changed). Owners hang their validation on it, since
// a key validator only sees the user's edits.
#pragma once

#include <QLineEdit>
#include <QString>

#include <optional>

namespace vantorel::view {

class ExactValueEntry : public QLineEdit {
    Q_OBJECT
  public:
    explicit ExactValueEntry(QWidget* parent = nullptr);

    // Shows the value with three decimals and keeps it.
    void set_value(double v);
    // The kept double while the text is the one set_value showed; otherwise
    // the text read as a number (Python's float()), nothing when it is empty
    // or reads as none.
    std::optional<double> value() const;
    // Whether the entry still holds a double the program wrote.
    bool holds_exact_value() const { return exact_.has_value(); }

    // "%0.3f" of v, as the entry shows it.
    static QString display_text(double v);

  Q_SIGNALS:
    void written();

  private:
    void on_text_changed(const QString& text);

    std::optional<double> exact_;
    QString shown_;
};

}  // namespace vantorel::view
