/*
 * Reads and sets the enabled and read-only flags of widgets, saves and restores them for whole
 * lists, and attaches rule functions to line edits as validators. The single-widget functions fold
 * the two flags into one WidgetState, and the WidgetLists methods apply them across a list.
 * save_state writes the states in widget order and restore_states pairs them by index, so a save
 * has to come first and the lists must keep their order in between. The lists hold QPointers: a
 * widget destroyed meanwhile reads as null and is passed over, without shifting its neighbours.
 */
#include "vantorel/view/util_tk.h"

#include "vantorel/util/util_tk.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>

namespace vantorel::view {

namespace {

// The text field whose read-only flag stands for the widget's readonly state.
template <class F>
bool with_text_field(QWidget* w, F&& fn) {
    // The comma runs fn, drops its result and returns true. An editable combo box matches none of
    // these types, so its inner line edit is not reached from here.
    if (auto* e = qobject_cast<QLineEdit*>(w)) return fn(e), true;
    if (auto* e = qobject_cast<QAbstractSpinBox*>(w)) return fn(e), true;
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return fn(e), true;
    if (auto* e = qobject_cast<QTextEdit*>(w)) return fn(e), true;
    return false;
}

bool is_read_only(const QWidget* w) {
    // The cast only satisfies with_text_field's signature; nothing but isReadOnly() is called.
    auto* m = const_cast<QWidget*>(w);
    bool ro = false;
    with_text_field(m, [&](auto* e) { ro = e->isReadOnly(); });
    return ro;
}

}  // namespace

bool get_state(const QWidget* w) {
    // isEnabled() would also be false under a disabled parent. Saving that and restoring it would
    // disable the child itself, and it would then stay off after the parent comes back on.
    return w && !w->testAttribute(Qt::WA_ForceDisabled);
}

WidgetState widget_state(const QWidget* w) {
    // Tested first, so a field that is both disabled and read-only reports disabled; a null widget
    // does too.
    if (!get_state(w)) return WidgetState::disabled;
    return is_read_only(w) ? WidgetState::readonly : WidgetState::normal;
}

void set_widget_state(QWidget* w, WidgetState state) {
    if (!w) return;
    switch (state) {
        case WidgetState::disabled:
            // Leaves the read-only flag as it was; the next change to normal or readonly sets it
            // afresh.
            w->setEnabled(false);
            return;
        case WidgetState::normal:
            w->setEnabled(true);
            with_text_field(w, [](auto* e) { e->setReadOnly(false); });
            return;
        case WidgetState::readonly:
            w->setEnabled(true);
            with_text_field(w, [](auto* e) { e->setReadOnly(true); });
            return;
    }
}

int chars_width(const QWidget* w, int chars) {
    // With a digit 8 pixels wide, 10 characters give 80. The widget must not be null.
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

void make_plain_canvas(QWidget* w) {
    if (auto* f = qobject_cast<QFrame*>(w)) f->setFrameShape(QFrame::NoFrame);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
    // Without auto-fill a child widget does not paint the Window colour set above.
    w->setAutoFillBackground(true);
}

void clear_text(QWidget* w) {
    if (!w) return;
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->clear();
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // Either way the combo box keeps its items: only the typed text or the current choice
        // goes.
        if (c->isEditable())
            c->clearEditText();
        else
            c->setCurrentIndex(-1);
    } else if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) {
        s->clear();
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
        p->clear();
    } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
        t->clear();
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->clear();
    }
}

void set_list_items(QListWidget* list, const std::vector<std::string>& names) {
    list->clearSelection();
    list->clear();
    for (const auto& name : names)
        list->addItem(QString::fromStdString(name));
}

std::vector<int> selected_rows(const QListWidget* list) {
    std::vector<int> rows;
    if (!list) return rows;
    for (const QModelIndex& i : list->selectionModel()->selectedIndexes())
        rows.push_back(i.row());
    // Indexes come in no promised row order, and unique drops only neighbouring duplicates, so the
    // sort must come first: 4, 1, 4 becomes 1, 4, 4 and then 1, 4.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

bool in_list(const ExceptionList& list, const QWidget* w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

// ---- key validation ----------------------------------------------------------

KeyValidator::KeyValidator(Rule rule, QObject* parent)
    : QValidator(parent), rule_(std::move(rule)) {}

QValidator::State KeyValidator::validate(QString& input, int& /*pos*/) const {
    // An empty rule accepts everything; calling it would throw std::bad_function_call.
    if (!active_ || !rule_) return Acceptable;
    // Invalid makes the line edit refuse the keystroke, where Intermediate would let it through. A
    // rule must therefore accept the partial texts too: typing "1.5" passes through "1" and "1.".
    return rule_(input.toStdString()) ? Acceptable : Invalid;
}

KeyValidator* set_key_validation(QLineEdit* entry, KeyValidator::Rule rule) {
    if (!entry) return nullptr;
    auto* v = new KeyValidator(std::move(rule), entry);
    entry->setValidator(v);
    return v;
}

KeyValidator* set_positive_float_validation(QLineEdit* entry) {
    return set_key_validation(
        entry, [](const std::string& p) { return util_tk::validate_positive_float(p); });
}

void set_validation(QWidget* w, bool on) {
    auto* entry = qobject_cast<QLineEdit*>(w);
    if (!entry) {
        if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) entry = c->lineEdit();
    }
    if (!entry || !entry->validator()) return;
    // A KeyValidator stays installed and can be switched on again. Another validator, once
    // removed, is not brought back: a later call with true finds none and returns above.
    if (auto* kv = qobject_cast<KeyValidator*>(const_cast<QValidator*>(entry->validator())))
        kv->set_active(on);
    else if (!on)
        entry->setValidator(nullptr);
}

// ---- widget lists --------------------------------------------------------------

void WidgetLists::save_state() {
    const auto b = buttons;
    const auto e = entries;
    const auto l = labels;
    buttons_state.clear();
    for (const auto& w : b)
        buttons_state.push_back(get_state(w));
    entries_state.clear();
    for (const auto& w : e)
        entries_state.push_back(widget_state(w));
    labels_state.clear();
    for (const auto& w : l)
        labels_state.push_back(widget_state(w));
}

void WidgetLists::enable_writing() {
    // setEnabled can deliver change events at once, so the loop walks a copy that stays valid if a
    // handler alters the list.
    for (const auto& w : std::vector(labels))
        set_widget_state(w, WidgetState::normal);
    for (const auto& w : std::vector(entries))
        set_widget_state(w, WidgetState::normal);
}

namespace {

void set_all(const std::vector<QPointer<QWidget>>& list, WidgetState state,
             const ExceptionList& exceptions) {
    for (const auto& w : std::vector(list))
        if (w && !in_list(exceptions, w)) set_widget_state(w, state);
}

}  // namespace

void WidgetLists::set_entries_state(WidgetState state, const ExceptionList& exc) {
    set_all(entries, state, exc);
}

void WidgetLists::set_labels_state(WidgetState state, const ExceptionList& exc) {
    set_all(labels, state, exc);
}

void WidgetLists::set_buttons_state(WidgetState state, const ExceptionList& exc) {
    set_all(buttons, state, exc);
}

void WidgetLists::validation_off() {
    // Saved states do not cover validation, so restore_states leaves it off.
    for (const auto& w : std::vector(entries))
        set_validation(w, false);
}

void WidgetLists::restore_states(bool length_check, const ExceptionList& exc) {
    const auto b = buttons;
    const auto e = entries;
    const auto l = labels;
    // With 3 widgets and 2 saved states, the length check skips the whole group; without it the
    // first two are restored and the third is left as it is.
    auto group_ok = [&](std::size_t widgets, std::size_t saved) {
        return !length_check || widgets == saved;
    };
    if (group_ok(b.size(), buttons_state.size())) {
        // Buttons have just on or off saved, so true comes back as normal. Before any save the
        // saved list is empty and the loop does nothing.
        for (std::size_t i = 0; i < b.size() && i < buttons_state.size(); ++i)
            if (b[i] && !in_list(exc, b[i]))
                set_widget_state(b[i],
                                 buttons_state[i] ? WidgetState::normal : WidgetState::disabled);
    }
    if (group_ok(e.size(), entries_state.size())) {
        for (std::size_t i = 0; i < e.size() && i < entries_state.size(); ++i)
            if (e[i] && !in_list(exc, e[i])) set_widget_state(e[i], entries_state[i]);
    }
    if (group_ok(l.size(), labels_state.size())) {
        for (std::size_t i = 0; i < l.size() && i < labels_state.size(); ++i)
            if (l[i] && !in_list(exc, l[i])) set_widget_state(l[i], labels_state[i]);
    }
}

void VantorelFrameUtilWrapper::reset_state(const ExceptionList& exc) {
    restore_states(false, exc);
}

}  // namespace vantorel::view
