/*
 * Keeps a program's root window, its repeating work and its shutdown together. start_polling arms
 * the pump, which re-arms itself on each tick through _schedule until stop_polling sets closing_.
 * The close box leads to cleanClose, which stops the timers, gives up the root and quits the loop
 * that start_mainloop is running. The screenshot poller ends in that same path, without the
 * question.
 */
#include "vantorel/gui/main_window_base.h"

#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QPixmap>

namespace vantorel::gui {

RootWindow::RootWindow(QWidget* parent) : QMainWindow(parent) {}

void RootWindow::closeEvent(QCloseEvent* event) {
    if (!close_handler_) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The handler decides; the window goes only through its controller.
    event->ignore();
    // The handler stays stored, so a close that the user cancels can be tried again.
    run_guarded(close_handler_);
}

MainWindowBase::MainWindowBase() : root_(new RootWindow()) {
    root_->set_close_handler([this] { cleanClose(true); });
    qt_prompts().set_parent(root_);
}

MainWindowBase::~MainWindowBase() {
    for (auto& [name, timer] : after_ids_)
        if (timer) timer->stop();
    after_ids_.clear();
    // Needed when the root was never closed or its deferred deletion has not run; if it is already
    // gone, root_ is null and this does nothing.
    delete root_.data();
}

RootWindow* MainWindowBase::root() const {
    return root_alive() ? root_.data() : nullptr;
}

bool MainWindowBase::root_alive() const {
    // root_destroyed_ is set before the deferred deletion happens, so the root counts as gone
    // while root_ still points to it.
    return root_ && !root_destroyed_;
}

// ---- named timers ------------------------------------------------------------

bool MainWindowBase::_schedule(const std::string& name, int ms, std::function<void()> fn) {
    QTimer* timer = nullptr;
    if (auto it = after_ids_.find(name); it != after_ids_.end()) {
        timer = it->second;
        if (timer) {
            timer->stop();
            // The timer is kept for the next arming of its name; its old
            // callback goes (safe also from inside that callback).
            QObject::disconnect(timer, &QTimer::timeout, nullptr, nullptr);
        }
        if (!root_alive()) {
            if (timer) timer->deleteLater();
            after_ids_.erase(it);
            return false;
        }
    }
    if (!root_alive()) return false;
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
    }
    timer->setInterval(ms);
    connect(timer, &QTimer::timeout, this, [g = guarded(std::move(fn))]() mutable { g(); });
    timer->start();
    after_ids_[name] = timer;
    return true;
}

std::vector<std::string> MainWindowBase::pending_timers() const {
    std::vector<std::string> out;
    for (const auto& [name, timer] : after_ids_)
        if (timer && timer->isActive()) out.push_back(name);
    return out;
}

bool MainWindowBase::is_pending(const std::string& name) const {
    const auto it = after_ids_.find(name);
    return it != after_ids_.end() && it->second && it->second->isActive();
}

void MainWindowBase::start_polling() {
    closing_ = false;
    after_ids_.clear();
    _schedule(kTaskQueueTimer, kPumpPeriodMs, [this] { check_task_queue(); });
    on_start_polling();
}

void MainWindowBase::stop_polling() {
    closing_ = true;
    // The loop walks a copy because erasing the current entry of after_ids_ would invalidate the
    // iterator in use. Deletion is deferred since this can run inside a timer's callback, as when
    // screenshot_tick calls cleanClose.
    const auto snapshot = after_ids_;
    for (const auto& [name, timer] : snapshot) {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        after_ids_.erase(name);
    }
}

void MainWindowBase::check_task_queue(std::size_t max_tasks) {
    if (closing_) return;
    // With 120 tasks waiting, none added and the default limit, three ticks take 50, 50 and 20,
    // which lets other events run in between.
    auto tasks = task_queue_.take(max_tasks);
    // Tasks just taken are only posted below, not yet run, so an empty queue alone would not mean
    // idle.
    if (!tasks.empty() && !screenshot_path_.empty()) screenshot_idle_.restart();
    for (auto& task : tasks)
        QMetaObject::invokeMethod(this, guarded(std::move(task)), Qt::QueuedConnection);
    if (!closing_) _schedule(kTaskQueueTimer, kPumpPeriodMs, [this] { check_task_queue(); });
}

// ---- close and main loop ----------------------------------------------------

void MainWindowBase::on_closing() {
    for (FigureWindow* f : FigureWindow::all())
        f->close();
}

bool MainWindowBase::cleanClose(bool verbose) {
    if (verbose && !app_prompts().ask_ok_cancel("Attention!", "Are you sure you want to exit?",
                                                /*cancel_default=*/true, BoxIcon::warning))
        return false;
    on_closing();
    stop_polling();
    destroy_root();
    return true;
}

void MainWindowBase::destroy_root() {
    if (root_ && !root_destroyed_) {
        // Set before the deferred deletion, so a second call skips this block but still quits a
        // running loop.
        root_destroyed_ = true;
        root_->hide();
        root_->deleteLater();
    }
    if (loop_) loop_->quit();
}

void MainWindowBase::start_mainloop() {
    if (!root_alive()) return;
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    // The loop is a local object; clearing the pointer keeps a later destroy_root from quitting
    // one that no longer exists.
    loop_ = nullptr;
}

// ---- unattended screenshot ----------------------------------------------------

void MainWindowBase::arm_screenshot(const std::string& png_path) {
    screenshot_path_ = png_path;
    qt_prompts().set_unattended(true);
    screenshot_idle_.start();
    _schedule(kScreenshotTimer, kPumpPeriodMs, [this] { screenshot_tick(); });
}

QWidget* MainWindowBase::screenshot_widget() {
    return root();
}

void MainWindowBase::screenshot_tick() {
    if (closing_ || !root_alive()) return;
    if (!task_queue_.empty()) screenshot_idle_.restart();
    // If the queue was last busy 900 ms ago, the check is armed again; from 1000 ms on the picture
    // is taken.
    if (screenshot_idle_.elapsed() < kScreenshotIdleMs) {
        _schedule(kScreenshotTimer, kPumpPeriodMs, [this] { screenshot_tick(); });
        return;
    }
    QWidget* target = screenshot_widget();
    const QPixmap shot = target ? target->grab() : QPixmap();
    if (shot.isNull() || !shot.save(QString::fromStdString(screenshot_path_), "PNG")) {
        screenshot_failed_ = true;
        console::aa_error("could not write the screenshot " + screenshot_path_);
    } else {
        console::print("Screenshot: " + screenshot_path_);
    }
    // Reached after a failed write too, so an unattended run still ends; screenshot_failed_ keeps
    // the outcome.
    cleanClose(false);
}

}  // namespace vantorel::gui
