/*
 * Turns requests for message boxes, questions and file choosers into Qt dialogs, or into console
 * lines and fixed answers when running unattended. A request tests the unattended flag first;
 * otherwise it builds its dialog in a lambda passed to on_gui_thread(), which blocks until the
 * lambda ends, so results can be written straight into the caller's locals. The four choosers are
 * thin wrappers over choose(). Scripted answers and the check-box dialog each have their own
 * mutex: they are copied out under the lock and called after it is released.
 */
#include "vantorel/gui/qt_prompts.h"

#include "vantorel/util/console.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace vantorel::gui {

namespace {

// Not owned: an installed service must stay alive until another replaces it, because app_prompts()
// hands out a reference to it.
std::atomic<Prompts*> g_installed{nullptr};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Runs `fn` on the GUI thread and waits for it.
template <class F>
void on_gui_thread(F&& fn) {
    // A blocking queued call to the caller's own thread would deadlock, so the GUI thread runs fn
    // directly. The same branch is taken when no application object exists, as there is then
    // nothing to queue the call on.
    if (!qApp || QThread::currentThread() == qApp->thread()) {
        fn();
        return;
    }
    // Lambdas may capture locals by reference because the caller sleeps until fn has returned. The
    // GUI thread must be processing events and must not itself be waiting for this caller, or the
    // call never returns.
    QMetaObject::invokeMethod(qApp, std::forward<F>(fn), Qt::BlockingQueuedConnection);
}

// ask() uses the result both as its starting answer and to choose the escape button, so it has to
// be a member of answers_of(b) for each button set.
BoxAnswer escape_answer(BoxButtons b) {
    switch (b) {
        case BoxButtons::ok_cancel:
        case BoxButtons::yes_no_cancel:
        case BoxButtons::retry_cancel:
            return BoxAnswer::cancel;
        case BoxButtons::yes_no:
            return BoxAnswer::no;
        case BoxButtons::ok:
            break;
    }
    // Reached by the break for ok, and by a value outside the enumeration. Having no default label
    // lets the compiler warn when a new enumerator is left out.
    return BoxAnswer::ok;
}

// The order is that in which ask() adds the buttons; their place on screen is up to the platform's
// layout. A scripted answer is checked against the same list.
std::vector<BoxAnswer> answers_of(BoxButtons b) {
    switch (b) {
        case BoxButtons::ok:
            return {BoxAnswer::ok};
        case BoxButtons::ok_cancel:
            return {BoxAnswer::ok, BoxAnswer::cancel};
        case BoxButtons::yes_no:
            return {BoxAnswer::yes, BoxAnswer::no};
        case BoxButtons::yes_no_cancel:
            return {BoxAnswer::yes, BoxAnswer::no, BoxAnswer::cancel};
        case BoxButtons::retry_cancel:
            return {BoxAnswer::retry, BoxAnswer::cancel};
    }
    return {BoxAnswer::ok};
}

QMessageBox::StandardButton standard(BoxAnswer a) {
    switch (a) {
        case BoxAnswer::ok:
            return QMessageBox::Ok;
        case BoxAnswer::cancel:
            return QMessageBox::Cancel;
        case BoxAnswer::yes:
            return QMessageBox::Yes;
        case BoxAnswer::no:
            return QMessageBox::No;
        case BoxAnswer::retry:
            return QMessageBox::Retry;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon icon_of(BoxIcon i) {
    switch (i) {
        case BoxIcon::info:
            return QMessageBox::Information;
        case BoxIcon::warning:
            return QMessageBox::Warning;
        case BoxIcon::error:
            return QMessageBox::Critical;
        case BoxIcon::question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

enum ChooserKind { kOpen, kOpenMany, kSave, kDirectory };

}  // namespace

QtPrompts::QtPrompts() {
    const char* env = std::getenv(kUnattendedEnv);
    // getenv() returns null for an unset variable, so env is tested before it is read. The
    // comparison is with the exact text: "false" or "00" still switch the mode on.
    unattended_ = env && *env && std::string_view(env) != "0";
}

// The active modal dialog comes first, so that a box asked from inside a dialog belongs to that
// dialog. The result is null when nothing is active and parent_ was not set or its widget has been
// destroyed. It queries widgets, so call it on the GUI thread.
QWidget* QtPrompts::owner() const {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    if (QWidget* w = QApplication::activeWindow()) return w;
    return parent_.data();
}

void QtPrompts::set_scripted_answers(ScriptedAnswers answers) {
    std::lock_guard lock(scripted_mutex_);
    scripted_ = std::move(answers);
}

BoxAnswer QtPrompts::ask(BoxIcon icon, BoxButtons buttons, const std::string& title,
                         const std::string& message, BoxAnswer default_answer) {
    if (unattended_) {
        console::print("BOX " + title + ": " + message);
        // The script runs on a copy, with the lock released; a script that called
        // set_scripted_answers() would otherwise lock the same mutex twice.
        ScriptedAnswers scripted;
        {
            std::lock_guard lock(scripted_mutex_);
            scripted = scripted_;
        }
        if (scripted) {
            if (const auto a = scripted(title, buttons)) {
                const auto offered = answers_of(buttons);
                // A script that answers yes to an ok_cancel box fails this search of {ok, cancel},
                // so the warning is printed and the default returned. An empty optional leads to
                // the default without a warning.
                if (std::find(offered.begin(), offered.end(), *a) != offered.end()) return *a;
                console::aa_warning("The scripted answer for \"" + title +
                                    "\" is not one of its buttons; the default is taken.");
            }
        }
        return default_answer;
    }
    // This value stands if exec() ends without a click on one of the buttons made below.
    BoxAnswer answer = escape_answer(buttons);
    on_gui_thread([&] {
        QMessageBox box(owner());
        box.setIcon(icon_of(icon));
        box.setWindowTitle(q(title));
        // Left to itself, Qt guesses the format and could render a message containing tags as rich
        // text.
        box.setTextFormat(Qt::PlainText);
        box.setText(q(message));
        std::vector<std::pair<QAbstractButton*, BoxAnswer>> made;
        for (BoxAnswer a : answers_of(buttons)) {
            QPushButton* b = box.addButton(standard(a));
            made.emplace_back(b, a);
            if (a == default_answer) box.setDefaultButton(b);
            if (a == escape_answer(buttons)) box.setEscapeButton(b);
        }
        box.exec();
        for (const auto& [b, a] : made)
            if (box.clickedButton() == b) answer = a;
    });
    return answer;
}

std::vector<std::string> name_filters(const std::vector<FileType>& types) {
    std::vector<std::string> out;
    for (const FileType& t : types) {
        std::string patterns;
        std::size_t start = 0;
        const std::string& p = t.patterns;
        // After a trailing space start equals p.size(), where substr() is still valid and gives an
        // empty piece. The last piece sets end to p.size(), so start moves one past it and the
        // loop stops.
        while (start <= p.size()) {
            std::size_t end = p.find(' ', start);
            if (end == std::string::npos) end = p.size();
            std::string one = p.substr(start, end - start);
            // Read as a wildcard, "*.*" asks for a dot in the name and could leave out files
            // without an extension.
            if (one == "*.*") one = "*";
            // Empty pieces from repeated spaces are dropped: "*.png  *.jpg" with two spaces
            // becomes "*.png *.jpg".
            if (!one.empty()) patterns += (patterns.empty() ? "" : " ") + one;
            start = end + 1;
        }
        out.push_back(t.label + " (" + patterns + ")");
    }
    return out;
}

// An empty result means cancelled or unattended, so the single-name callers test for it before
// taking front().
std::vector<std::string> QtPrompts::choose(int kind, const FileDialogOptions& o) {
    if (unattended_) return {};
    std::vector<std::string> out;
    on_gui_thread([&] {
        QFileDialog d(owner(), q(o.title), q(o.initial_dir));
        switch (kind) {
            case kOpen:
                d.setAcceptMode(QFileDialog::AcceptOpen);
                d.setFileMode(QFileDialog::ExistingFile);
                break;
            case kOpenMany:
                d.setAcceptMode(QFileDialog::AcceptOpen);
                d.setFileMode(QFileDialog::ExistingFiles);
                break;
            case kSave:
                d.setAcceptMode(QFileDialog::AcceptSave);
                d.setFileMode(QFileDialog::AnyFile);
                break;
            default:
                d.setAcceptMode(QFileDialog::AcceptOpen);
                d.setFileMode(QFileDialog::Directory);
                d.setOption(QFileDialog::ShowDirsOnly, true);
                break;
        }
        if (kind != kDirectory) {
            QStringList filters;
            for (const auto& f : name_filters(o.filetypes))
                filters << q(f);
            if (!filters.isEmpty()) d.setNameFilters(filters);
            std::string ext = o.default_extension;
            // Both "json" and ".json" end as the suffix "json"; a lone "." becomes empty and sets
            // none.
            if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
            if (!ext.empty()) d.setDefaultSuffix(q(ext));
            if (!o.initial_file.empty()) d.selectFile(q(o.initial_file));
        }
        // Leaves only the lambda; out is still empty, which is how a cancel is reported.
        if (d.exec() != QDialog::Accepted) return;
        for (const QString& f : d.selectedFiles())
            out.push_back(QDir::toNativeSeparators(f).toStdString());
    });
    return out;
}

std::string QtPrompts::ask_open_filename(const FileDialogOptions& o) {
    auto r = choose(kOpen, o);
    return r.empty() ? std::string() : r.front();
}

std::vector<std::string> QtPrompts::ask_open_filenames(const FileDialogOptions& o) {
    return choose(kOpenMany, o);
}

std::string QtPrompts::ask_save_filename(const FileDialogOptions& o) {
    auto r = choose(kSave, o);
    return r.empty() ? std::string() : r.front();
}

std::string QtPrompts::ask_directory(const FileDialogOptions& o) {
    auto r = choose(kDirectory, o);
    return r.empty() ? std::string() : r.front();
}

void QtPrompts::set_check_box_dialog(CheckBoxDialog dialog) {
    std::lock_guard lock(dialog_mutex_);
    check_box_dialog_ = std::move(dialog);
}

bool QtPrompts::has_check_box_dialog() const {
    std::lock_guard lock(dialog_mutex_);
    return static_cast<bool>(check_box_dialog_);
}

bool QtPrompts::ask_with_checkbox(const std::string& title, const std::string& message,
                                  bool show_check_box, const std::string& check_box_text,
                                  bool& check_box) {
    if (unattended_) {
        // A scripted run answers it like any Yes/No box (No by default); the
        // check box keeps its state.
        return ask(BoxIcon::question, BoxButtons::yes_no, title, message, BoxAnswer::no) ==
               BoxAnswer::yes;
    }
    // Copied because the modal dialog may stay open for long, and holding the mutex meanwhile
    // would block has_check_box_dialog() and set_check_box_dialog().
    CheckBoxDialog dialog;
    {
        std::lock_guard lock(dialog_mutex_);
        dialog = check_box_dialog_;
    }
    if (!dialog)
        return Prompts::ask_with_checkbox(title, message, show_check_box, check_box_text,
                                          check_box);
    bool yes = false;
    on_gui_thread(
        [&] { yes = dialog(owner(), title, message, show_check_box, check_box_text, check_box); });
    return yes;
}

void QtPrompts::show_message(QWidget* parent, const std::string& title, const std::string& message,
                             int wraplength) {
    if (unattended_) {
        console::print("BOX " + title + ": " + message);
        return;
    }
    on_gui_thread([&] {
        QDialog d(parent ? parent : owner());
        d.setWindowTitle(q(title));
        d.setAutoFillBackground(true);
        QPalette pal = d.palette();
        pal.setColor(QPalette::Window, Qt::white);
        d.setPalette(pal);
        // The layout and widgets have d as their parent, so they are deleted with it when the
        // lambda ends.
        auto* grid = new QGridLayout(&d);
        grid->setContentsMargins(20, 20, 20, 20);
        grid->setSpacing(20);
        auto* label = new QLabel(q(message), &d);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setMaximumWidth(wraplength);
        grid->addWidget(label, 0, 0);
        auto* ok = new QPushButton("OK", &d);
        QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
        grid->addWidget(ok, 1, 0, Qt::AlignHCenter);
        d.setModal(true);
        // The size must be settled before the centring below, which reads the dialog's width and
        // height.
        d.adjustSize();
        d.setFixedHeight(d.sizeHint().height());
        const QScreen* screen = d.screen() ? d.screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect g = screen->geometry();
            // Adding g.x() and g.y() keeps the box on its own screen: with g starting at x 1920,
            // 1920 wide, and a dialog 400 wide, x is 1920 + 960 - 200 = 2680.
            d.move(g.x() + g.width() / 2 - d.width() / 2, g.y() + g.height() / 2 - d.height() / 2);
        }
        ok->setDefault(true);
        ok->setFocus();
        d.exec();
    });
}

QtPrompts& qt_prompts() {
    static QtPrompts* p = new QtPrompts();  // lives until the process ends
    return *p;
}

Prompts& app_prompts() {
    // Loaded once, so the pointer tested is the one returned even if another thread installs a
    // service in between.
    if (Prompts* p = g_installed.load()) return *p;
    return qt_prompts();
}

// ScopedPrompts puts the returned pointer back in its destructor, so nested scopes have to end in
// reverse order.
Prompts* install_prompts(Prompts* prompts) {
    return g_installed.exchange(prompts);
}

}  // namespace vantorel::gui
