// Widget-state bookkeeping shared by every frame, and keystroke validation of
// entries.
//
// States: a widget is "normal" (enabled and editable), "disabled" (its own
// enabled flag off) or, for text fields, "readonly" (enabled, not editable).
// A widget counts as on when its own enabled flag is set (get_state), whatever
// its parent's state.
//
// Keystroke validation: a KeyValidator judges the text an entry would hold
// after the user's edit and silently refuses a change that breaks its rule.
// The program's own setText is not validated.
#pragma once

#include <QPointer>
#include <QValidator>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;

namespace vantorel::view {

enum class WidgetState { normal, disabled, readonly };

WidgetState widget_state(const QWidget* w);
// readonly applies to text fields (line edits, spin boxes, text edits); other
// widgets take it as normal.
void set_widget_state(QWidget* w, WidgetState state);
// The widget's own enabled flag.
bool get_state(const QWidget* w);
// Empties a text field or label (line edit, editable combo box, spin box, text
// edit, label); whatever its state.
void clear_text(QWidget* w);

// The width of `chars` digits in the widget's font: what a width "in
// characters" of an entry, button or label gives.
int chars_width(const QWidget* w, int chars);

// A plain container (the selectors' canvases): white background, no border.
void make_plain_canvas(QWidget* w);

// A list box's rows: replaced by `names` (selection cleared first), and the
// selected rows in ascending order, each once (none without a list).
void set_list_items(QListWidget* list, const std::vector<std::string>& names);
std::vector<int> selected_rows(const QListWidget* list);

// Widgets skipped by an operation, by identity.
using ExceptionList = std::vector<const QWidget*>;
bool in_list(const ExceptionList& list, const QWidget* w);

class KeyValidator : public QValidator {
    Q_OBJECT
  public:
    using Rule = std::function<bool(const std::string& proposed)>;
    KeyValidator(Rule rule, QObject* parent);
    State validate(QString& input, int& pos) const override;
    // Off: every edit is accepted.
    void set_active(bool on) { active_ = on; }
    bool active() const { return active_; }

  private:
    Rule rule_;
    bool active_ = true;
};

// Installs a key validator with `rule` on `entry` (owned by the entry).
KeyValidator* set_key_validation(QLineEdit* entry, KeyValidator::Rule rule);
// The non-negative finite number rule (vantorel/util/util_tk.h).
KeyValidator* set_positive_float_validation(QLineEdit* entry);
// Switches the entry's validation on or off; a validator that is not a
// KeyValidator is removed when switched off.
void set_validation(QWidget* entry, bool on);

// The widget lists of a page or popup part, their saved states and the
// operations that apply at once.
class WidgetLists {
  public:
    virtual ~WidgetLists() = default;

    std::vector<QPointer<QWidget>> buttons;  // buttons, check and radio buttons, combo boxes
    std::vector<QPointer<QWidget>> entries;
    std::vector<QPointer<QWidget>> labels;
    std::vector<QPointer<QWidget>> list_boxes;
    std::vector<bool> buttons_state;
    std::vector<WidgetState> entries_state;
    std::vector<WidgetState> labels_state;

    // One truth value per button, the state of each entry and label.
    void save_state();
    // Every label, then every entry, to normal.
    void enable_writing();
    void set_entries_state(WidgetState state, const ExceptionList& exceptionList = {});
    void set_labels_state(WidgetState state, const ExceptionList& exceptionList = {});
    void set_buttons_state(WidgetState state, const ExceptionList& exceptionList = {});
    static bool get_state(const QWidget* w) { return view::get_state(w); }
    // Key validation off on every entry.
    void validation_off();

  protected:
    // Restores by position; with `length_check` a group whose saved list
    // differs in length from its widget list is left alone.
    void restore_states(bool length_check, const ExceptionList& exceptionList);
};

// The bookkeeping of the child frames of popups: no task queue, no view, no
// child frames. reset_state restores by position without comparing lengths
// (its callers save first and add no widget in between).
class VantorelFrameUtilWrapper : public WidgetLists {
  public:
    void reset_state(const ExceptionList& exceptionList = {});
};

}  // namespace vantorel::view
