/*
 * Implements a line edit that keeps a double beside its rounded text. set_value stores the pair
 * `exact_` and `shown_`, value() compares the current text with `shown_` to choose between the
 * double and parsing, and on_text_changed drops the pair once the text differs.
 */
#include "vantorel/view/exact_value_entry.h"

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"

#include <exception>

namespace vantorel::view {

ExactValueEntry::ExactValueEntry(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, &ExactValueEntry::on_text_changed);
}

QString ExactValueEntry::display_text(double v) {
    return QString::fromStdString(pyformat::percent("%0.3f", v));
}

void ExactValueEntry::set_value(double v) {
    const QString text = display_text(v);
    // Both members are set before setText, which runs on_text_changed at once; an old `shown_`
    // there would drop the new double.
    exact_ = v;
    shown_ = text;
    if (this->text() == text) {
        Q_EMIT written();
        return;
    }
    // on_text_changed keeps the double (the text is the one shown) and
    // emits written().
    setText(text);
}

std::optional<double> ExactValueEntry::value() const {
    const QString t = text();
    if (exact_ && t == shown_) return exact_;
    if (t.isEmpty()) return std::nullopt;
    try {
        return pynum::parse_python_float(t.toStdString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ExactValueEntry::on_text_changed(const QString& text) {
    if (exact_ && text != shown_) {
        exact_.reset();
        shown_.clear();
    }
    Q_EMIT written();
}

}  // namespace vantorel::view
