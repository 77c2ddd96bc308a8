/*
 * Runs a JSON list of GUI steps against the live Qt windows of one process. Parsing checks the
 * whole list before the constructor keeps the steps of its own program. start() hooks the prompts
 * service and the console sink and queues the leading answers; a single-shot timer then drives
 * tick(), which asks ready() whether the current step can act and hands it to try_step(). Recorded
 * console lines and pending answers sit in Shared, because the two hooks reach them from outside
 * the object. A step that stays unready past its time limit goes to fail(), which ends the process
 * by default.
 */
#include "vantorel/gui/ui_script.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace vantorel::gui {

namespace {

// Also the granularity of the time limits, since they are compared only when a tick runs.
constexpr int kTickMs = 50;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A button's or label's text as the user reads it.
std::string plain_text(QString t) {
    // Qt marks a shortcut letter with '&', so a button set up as "&Go" compares equal to "Go"
    // here.
    t.remove('&');
    return t.trimmed().toStdString();
}

// An unknown name gives nothing, which parse_ui_script() turns into an error, so try_step() can
// dereference the result without a check.
std::optional<BoxAnswer> answer_named(const std::string& name) {
    if (name == "ok") return BoxAnswer::ok;
    if (name == "cancel") return BoxAnswer::cancel;
    if (name == "yes") return BoxAnswer::yes;
    if (name == "no") return BoxAnswer::no;
    if (name == "retry") return BoxAnswer::retry;
    return std::nullopt;
}

// isVisible() also needs the ancestors to be shown, so a widget on a tab page that is not current
// counts as hidden.
bool shown(const QWidget* w) {
    return w && w->isVisible();
}

// The shown top-level window whose title starts with `prefix`, the active one
// first.
QWidget* window_titled(const std::string& prefix) {
    const QString p = q(prefix);
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!shown(w) || !w->windowTitle().startsWith(p)) continue;
        // The active window wins at once. Otherwise the first match in Qt's list stays, so a
        // longer prefix is the way to tell apart windows whose titles begin alike.
        if (w == QApplication::activeWindow()) return w;
        if (!found) found = w;
    }
    return found;
}

// A shown widget of the window by object name, else a button, label or
// check box by its text.
QWidget* widget_in(QWidget* window, const std::string& name) {
    const QString n = q(name);
    // Kept as a fallback: a named widget that exists but is hidden is returned ahead of the search
    // by text, so ready() can report it as hidden and keep waiting for it.
    QWidget* hidden = nullptr;
    if (window->objectName() == n) return window;
    for (QWidget* w : window->findChildren<QWidget*>(n)) {
        if (shown(w)) return w;
        if (!hidden) hidden = w;
    }
    if (hidden) return hidden;
    // Buttons come before labels, so a text that both carry resolves to the button, the one a
    // click can use.
    for (auto* b : window->findChildren<QAbstractButton*>())
        if (shown(b) && plain_text(b->text()) == name) return b;
    for (auto* l : window->findChildren<QLabel*>())
        if (shown(l) && plain_text(l->text()) == name) return l;
    return nullptr;
}

// sendEvent() delivers each key before it returns, so a validator rules on each character against
// the text so far: with a digits-only validator "12a3" leaves "123".
void type_text(QWidget* target, const std::string& text) {
    for (const QChar c : q(text)) {
        // For letters and digits Qt's key codes equal the upper-case ASCII code, so 'a' is sent as
        // 0x41, Qt::Key_A. Other characters go by the event's text alone.
        const int key = c.unicode() < 128 ? static_cast<int>(c.toUpper().unicode())
                                          : static_cast<int>(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
}

// The text entry of a widget (a line edit, an editable combo box's, a text
// edit), or nothing.
QWidget* entry_of(QWidget* w) {
    // Composite widgets other than an editable combo box, a spin box for example, give nothing
    // here; ready() then holds a set_text step back until its time is up.
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e;
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->isEditable() ? c->lineEdit() : nullptr;
    if (auto* t = qobject_cast<QTextEdit*>(w)) return t;
    if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return t;
    return nullptr;
}

void clear_entry(QWidget* e) {
    // Three separate casts, of which at most one succeeds. Without the clearing, typed keys would
    // be added to the old content.
    if (auto* l = qobject_cast<QLineEdit*>(e)) l->clear();
    if (auto* t = qobject_cast<QTextEdit*>(e)) t->clear();
    if (auto* t = qobject_cast<QPlainTextEdit*>(e)) t->clear();
}

// `index` is the step number as printed, counted from 1. A missing optional field gives an empty
// text, but a field of the wrong type throws even when it is optional.
std::string text_field(const nlohmann::json& step, const char* key, std::size_t index,
                       bool required) {
    const auto it = step.find(key);
    if (it == step.end()) {
        if (required)
            throw std::invalid_argument(
                fmt::format("UI script step {}: \"{}\" missing", index, key));
        return {};
    }
    if (!it->is_string())
        throw std::invalid_argument(
            fmt::format("UI script step {}: \"{}\" is not a text", index, key));
    return it->get<std::string>();
}

}  // namespace

// ---- the steps ----------------------------------------------------------------------

std::string UiStep::describe(std::size_t index) const {
    // Builds for instance `1: click in "KVX" on Go` from index 0. The index counts this program's
    // own steps, whereas parse errors count places in the whole file, so the two numbers can
    // differ for the same step.
    std::string what = action;
    if (!window.empty()) what += " in \"" + window + "\"";
    if (!widget.empty()) what += " on " + widget;
    if (!title.empty()) what += " for \"" + title + "\"";
    if (!line.empty()) what += " for \"" + line + "\"";
    return fmt::format("{}: {}", index + 1, what);
}

// Steps of other programs are checked too, so one bad step makes the whole file unusable for each
// process that reads it. Nothing is returned in part: the first fault throws.
std::vector<UiStep> parse_ui_script(const nlohmann::json& script) {
    const nlohmann::json* list = &script;
    if (script.is_object()) {
        const auto it = script.find("steps");
        if (it == script.end()) throw std::invalid_argument("UI script: no \"steps\" list");
        list = &*it;
    }
    if (!list->is_array()) throw std::invalid_argument("UI script: the steps are not a list");
    std::vector<UiStep> out;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const nlohmann::json& j = (*list)[i];
        const std::size_t n = i + 1;
        if (!j.is_object())
            throw std::invalid_argument(fmt::format("UI script step {}: not an object", n));
        UiStep s;
        s.program = text_field(j, "program", n, true);
        s.action = text_field(j, "action", n, true);
        // These two flags decide which fields are required: the window for six actions, the widget
        // for the four that act on something inside it. A new action has to be added here as well
        // as in ready() and try_step().
        const bool in_window = s.action == "set_text" || s.action == "click" ||
                               s.action == "check" || s.action == "select" || s.action == "close" ||
                               s.action == "screenshot";
        const bool on_widget = s.action == "set_text" || s.action == "click" ||
                               s.action == "check" || s.action == "select";
        if (!in_window && s.action != "answer" && s.action != "wait_line")
            throw std::invalid_argument(
                fmt::format("UI script step {}: unknown action \"{}\"", n, s.action));
        // Fields an action does not need are still read and type-checked. If filled in, the
        // window, widget, title and line also show up in describe().
        s.window = text_field(j, "window", n, in_window);
        s.widget = text_field(j, "widget", n, on_widget);
        s.text = text_field(j, "text", n, s.action == "set_text" || s.action == "select");
        s.title = text_field(j, "title", n, s.action == "answer");
        s.button = text_field(j, "button", n, s.action == "answer");
        s.line = text_field(j, "line", n, s.action == "wait_line");
        s.png = text_field(j, "png", n, s.action == "screenshot");
        if (s.action == "answer" && !answer_named(s.button))
            throw std::invalid_argument(
                fmt::format("UI script step {}: unknown button \"{}\"", n, s.button));
        if (const auto it = j.find("checked"); it != j.end()) {
            if (!it->is_boolean())
                throw std::invalid_argument(
                    fmt::format("UI script step {}: \"checked\" is not true or false", n));
            s.checked = it->get<bool>();
        }
        if (const auto it = j.find("timeout_s"); it != j.end()) {
            // Zero is refused along with negative numbers, and a number given as a text fails the
            // type test first.
            if (!it->is_number() || it->get<double>() <= 0)
                throw std::invalid_argument(
                    fmt::format("UI script step {}: \"timeout_s\" is not a positive number", n));
            s.timeout_s = it->get<double>();
        }
        out.push_back(std::move(s));
    }
    return out;
}

// ---- the runner ------------------------------------------------------------------------

struct UiScript::Shared {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::size_t matched = 0;  // lines before this one are spent by wait_line
    // A list of pairs and not a map, because a title may be queued several times; its answers are
    // then used up in the order of the steps.
    std::vector<std::pair<std::string, BoxAnswer>> answers;
    // The sink that was in place before start(). It may be empty, in which case lines go straight
    // to stdout.
    console::Sink previous;
};

UiScript::UiScript(std::string program, std::vector<UiStep> steps, std::function<void(int)> fail)
    : program_(std::move(program)), fail_(std::move(fail)), shared_(std::make_shared<Shared>()) {
    // From here on the list is fixed, which lets tick() keep a reference to a step while nested
    // ticks move next_ along.
    for (auto& s : steps)
        if (s.program == program_) steps_.push_back(std::move(s));
    if (!fail_)
        fail_ = [](int status) {
            // _exit() skips the stdio flush of a normal exit, so buffered output, the error line
            // included, has to be pushed out first.
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(status);
        };
    // Single-shot, because tick() decides each time whether another try is due and arms the timer
    // itself.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { run_guarded([this] { tick(); }); });
}

UiScript::~UiScript() {
    timer_.stop();
    qt_prompts().set_scripted_answers({});
    // Without start() no sink was taken and `previous` is empty; handing that over would displace
    // a sink this object never replaced.
    if (started_) console::set_sink(std::move(shared_->previous));
}

void UiScript::start() {
    started_ = true;
    qt_prompts().set_unattended(true);
    // The prompts service keeps the callback, so a weak reference avoids tying the life of Shared
    // to it; once the script is gone the callback gives no answer.
    std::weak_ptr<Shared> weak = shared_;
    qt_prompts().set_scripted_answers(
        [weak](const std::string& title, BoxButtons) -> std::optional<BoxAnswer> {
            auto sh = weak.lock();
            if (!sh) return std::nullopt;
            std::lock_guard lock(sh->mutex);
            for (auto it = sh->answers.begin(); it != sh->answers.end(); ++it) {
                // The whole title must match, unlike window titles, where a prefix is enough.
                if (it->first != title) continue;
                const BoxAnswer a = it->second;
                sh->answers.erase(it);
                return a;
            }
            return std::nullopt;
        });
    // A plain pointer is enough here because the destructor puts the former sink back before
    // shared_ is released.
    Shared* sh = shared_.get();
    shared_->previous = console::set_sink([sh](std::string_view line) {
        {
            // The lock covers the recording only. It is released before the line is passed on, so
            // the former sink never runs while this mutex is held.
            std::lock_guard lock(sh->mutex);
            sh->lines.emplace_back(line);
        }
        if (sh->previous) {
            sh->previous(line);
            return;
        }
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    // Answers ahead of everything else hold for the boxes of the start-up.
    while (!finished() && steps_[next_].action == "answer")
        try_step(steps_[next_++]);
    // Started after the leading answers, so the first step that may have to wait gets its full
    // time. A script of answers alone ends here without arming the timer.
    step_clock_.start();
    if (!finished()) arm();
}

void UiScript::arm() {
    // Starting a running QTimer restarts it, so at most one tick is pending.
    timer_.start(kTickMs);
}

// Prints first, then lets the before-exit hook run, then calls fail_. A fail_ supplied by the
// caller may return; the stopped timer then keeps an already armed next step from running.
void UiScript::fail(const std::string& message) {
    console::aa_error(message);
    if (before_exit_) run_guarded(before_exit_);
    timer_.stop();
    fail_(kUiScriptFailureStatus);
}

void UiScript::tick() {
    if (finished()) return;
    const std::size_t index = next_;
    const UiStep& step = steps_[index];
    QWidget* target = nullptr;
    std::string why;
    if (!ready(step, target, why)) {
        last_why_ = why;
        // Checked only after ready() has said no, so a step that becomes ready late still runs. A
        // limit of 0.3 s is compared as 300 ms.
        if (step_clock_.elapsed() > static_cast<qint64>(step.timeout_s * 1000.0)) {
            fail(fmt::format("UI script step {} not done within {:g} s: {}", step.describe(index),
                             step.timeout_s, last_why_));
            return;
        }
        arm();
        return;
    }
    // The step counts as done before it acts: an action that opens a modal
    // window runs its own event loop, in which the next steps go on.
    ++next_;
    // The next step's time starts before this action runs, so time spent inside the action counts
    // against the next step.
    step_clock_.restart();
    // Has to come before try_step(): a modal window opened there returns only once it is closed,
    // possibly by a later step, and that step needs a pending tick.
    if (!finished()) arm();
    try_step(step);
    if (finished()) console::print(fmt::format("UI script: {} steps done.", steps_.size()));
}

// Tests a step without touching any widget and puts the reason for a refusal in `why`, which ends
// up in the timeout message. For wait_line it also uses up the matched line, so a true result must
// be followed by moving on to the next step.
bool UiScript::ready(const UiStep& step, QWidget*& target, std::string& why) {
    if (step.action == "answer") return true;
    if (step.action == "wait_line") {
        std::lock_guard lock(shared_->mutex);
        for (std::size_t i = shared_->matched; i < shared_->lines.size(); ++i) {
            if (shared_->lines[i].find(step.line) == std::string::npos) continue;
            // With lines "a", "Going with 123", "b" and matched at 0, the hit at index 1 sets
            // matched to 2, so the next wait_line begins at "b". Lines skipped on the way are
            // spent too.
            shared_->matched = i + 1;
            return true;
        }
        why = "no such console line";
        return false;
    }
    QWidget* window = window_titled(step.window);
    if (!window) {
        why = "no shown window of that title";
        return false;
    }
    if (step.action == "close" || step.action == "screenshot") {
        target = window;
        return true;
    }
    target = widget_in(window, step.widget);
    if (!target) {
        why = "no widget of that name or text";
        return false;
    }
    if (!shown(target) || !target->isEnabled()) {
        why = "the widget is hidden or disabled";
        return false;
    }
    if (step.action == "set_text" && !entry_of(target)) {
        why = "the widget takes no text";
        return false;
    }
    // widget_in() can also find a label by its text, so the type has to be tested before
    // try_step() uses the cast result unchecked.
    if (step.action == "click" && !qobject_cast<QAbstractButton*>(target)) {
        why = "the widget is no button";
        return false;
    }
    if (step.action == "check") {
        auto* b = qobject_cast<QAbstractButton*>(target);
        if (!b || !b->isCheckable()) {
            why = "the widget is no check box";
            return false;
        }
    }
    // The item must exist already, which lets a script wait for a list that is filled later. Tab
    // texts are compared without '&'; combo-box and list items are compared as they stand.
    if (step.action == "select") {
        const QString t = q(step.text);
        bool has = false;
        if (auto* c = qobject_cast<QComboBox*>(target)) has = c->findText(t) >= 0;
        if (auto* tw = qobject_cast<QTabWidget*>(target))
            for (int i = 0; i < tw->count() && !has; ++i)
                has = plain_text(tw->tabText(i)) == step.text;
        if (auto* tb = qobject_cast<QTabBar*>(target))
            for (int i = 0; i < tb->count() && !has; ++i)
                has = plain_text(tb->tabText(i)) == step.text;
        if (auto* lw = qobject_cast<QListWidget*>(target))
            has = !lw->findItems(t, Qt::MatchExactly).isEmpty();
        if (!has) {
            why = "no item of that text";
            return false;
        }
    }
    return true;
}

// Counts on ready() having accepted the step just before: entry_of() and the button casts are used
// here without a null test. Window and widget are looked up afresh, not taken from ready().
UiScript::Outcome UiScript::try_step(const UiStep& step) {
    if (step.action == "answer") {
        std::lock_guard lock(shared_->mutex);
        shared_->answers.emplace_back(step.title, *answer_named(step.button));
        return Outcome::done;
    }
    if (step.action == "wait_line") return Outcome::done;
    QWidget* window = window_titled(step.window);
    if (!window) return Outcome::not_yet;
    if (step.action == "close") {
        // The step is done once the close was requested; a window may still refuse in its close
        // event.
        window->close();
        return Outcome::done;
    }
    if (step.action == "screenshot") {
        // grab() renders the widget itself, so windows lying over it do not appear in the picture.
        const QPixmap shot = window->grab();
        if (shot.isNull() || !shot.save(q(step.png), "PNG"))
            fail("UI script: the screenshot " + step.png + " could not be written");
        else
            console::print("Screenshot: " + step.png);
        return Outcome::done;
    }
    QWidget* target = widget_in(window, step.widget);
    if (!target) return Outcome::not_yet;
    if (step.action == "set_text") {
        QWidget* e = entry_of(target);
        e->setFocus(Qt::OtherFocusReason);
        clear_entry(e);
        type_text(e, step.text);
    } else if (step.action == "click") {
        qobject_cast<QAbstractButton*>(target)->click();
    } else if (step.action == "check") {
        auto* b = qobject_cast<QAbstractButton*>(target);
        // Clicks only when the state differs, so repeating the step changes nothing. click() is
        // used because it emits clicked(), which setChecked() does not.
        if (b->isChecked() != step.checked) b->click();
    } else if (step.action == "select") {
        const QString t = q(step.text);
        // Changing the index from code emits currentIndexChanged() but not activated(), so a slot
        // on activated() does not run for this step.
        if (auto* c = qobject_cast<QComboBox*>(target)) c->setCurrentIndex(c->findText(t));
        if (auto* tw = qobject_cast<QTabWidget*>(target))
            for (int i = 0; i < tw->count(); ++i)
                if (plain_text(tw->tabText(i)) == step.text) tw->setCurrentIndex(i);
        if (auto* tb = qobject_cast<QTabBar*>(target))
            for (int i = 0; i < tb->count(); ++i)
                if (plain_text(tb->tabText(i)) == step.text) tb->setCurrentIndex(i);
        if (auto* lw = qobject_cast<QListWidget*>(target)) {
            // Several items may carry the same text; the first becomes current.
            const auto items = lw->findItems(t, Qt::MatchExactly);
            if (!items.isEmpty()) lw->setCurrentItem(items.front());
        }
    }
    return Outcome::done;
}

// ---- from the environment ---------------------------------------------------------------

UiScript* start_ui_script_from_env(const std::string& program) {
    // Made once and never destroyed: the console keeps its sink to the end.
    static UiScript* the_script = nullptr;
    static bool tried = false;
    if (tried) return the_script;
    const char* file = std::getenv(kUiScriptEnv);
    // An empty variable counts as unset. `tried` is not set yet, so a later call looks at the
    // environment again.
    if (!file || !*file) return nullptr;
    tried = true;
    std::vector<UiStep> steps;
    try {
        // Opening, JSON syntax and step checks share one handler, so each of these failures ends
        // the process with the same status before any step has run.
        std::ifstream in(file);
        if (!in) throw std::runtime_error(std::string("cannot open ") + file);
        steps = parse_ui_script(nlohmann::json::parse(in));
    } catch (const std::exception& e) {
        console::aa_error(fmt::format("UI script {} not run: {}", file, e.what()));
        std::fflush(stdout);
        ::_exit(kUiScriptFailureStatus);
    }
    the_script = new UiScript(program, std::move(steps));
    // Printed before start() takes over the sink, so a wait_line step cannot match this line. The
    // count covers this program's steps only.
    console::print(
        fmt::format("UI script {}: {} steps for {}", file, the_script->step_count(), program));
    the_script->start();
    return the_script;
}

}  // namespace vantorel::gui
