// What every program's main window controller is built on: the root window,
// the task queue and its pump, named single-shot timers, the close path and
// the main loop.
//
// - Worker threads never touch a widget: they put callables on task_queue().
//   Every 100 ms the pump (check_task_queue) takes at most 50 of them without
//   waiting and posts each, in order, to the event loop, where each runs as a
//   guarded callback of its own (a failing task becomes an "AA Error: " line
//   and the rest go on). The next tick comes 100 ms after one ends; once
//   closing has begun the pump takes nothing and arms nothing.
// - Named timers: _schedule(name, ms, fn) cancels the pending timer of that
//   name first, so at most one per name is pending. An entry stays after its
//   timer has fired until the name is scheduled again or polling stops.
// - Closing: cleanClose asks first when verbose, closes the plot windows,
//   stops polling and destroys the root; start_mainloop then returns.
// - Unattended screenshots: arm_screenshot(png) writes the root window (or
//   the window a program names in screenshot_widget) to a PNG once the task
//   queue has stayed empty for 1 s, then closes without asking.
//
// Everything here runs on the GUI thread, except task_queue().put.
#pragma once

#include "vantorel/task_queue.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QEventLoop;

namespace vantorel::gui {

// The programs' root window: a main window whose close box calls a handler
// (the controller's cleanClose) instead of closing at once.
class RootWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit RootWindow(QWidget* parent = nullptr);
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<void()> close_handler_;
};

class MainWindowBase : public QObject {
    Q_OBJECT
  public:
    static constexpr int kPumpPeriodMs = 100;
    static constexpr std::size_t kPumpMaxTasks = 50;
    static constexpr int kScreenshotIdleMs = 1000;
    static constexpr const char* kTaskQueueTimer = "task_queue";
    static constexpr const char* kScreenshotTimer = "screenshot";

    // Creates the root window, hidden, with its close box routed to
    // cleanClose(true).
    MainWindowBase();
    ~MainWindowBase() override;

    // The root window while it exists (nothing once it is destroyed).
    RootWindow* root() const;
    bool root_alive() const;
    TaskQueue& task_queue() { return task_queue_; }

    // The program's compliance level (0 outside GMP mode); settings dialogs
    // test chosen folders at this level.
    virtual int gmp_level() const { return 0; }

    // ---- named timers --------------------------------------------------------
    // Arms `name` to call `fn` (guarded) after `ms`; cancels the pending timer
    // of that name first. False, recording nothing, once the root is gone.
    bool _schedule(const std::string& name, int ms, std::function<void()> fn);
    // Names whose timer is armed and has not fired yet.
    std::vector<std::string> pending_timers() const;
    bool is_pending(const std::string& name) const;

    // _closing := false, the table emptied (nothing cancelled), the pump armed,
    // then on_start_polling() (a program's own pollers).
    void start_polling();
    // Shutdown begins: _closing := true, every named timer cancelled.
    void stop_polling();
    bool _closing() const { return closing_; }

    // One tick of the pump.
    void check_task_queue(std::size_t max_tasks = kPumpMaxTasks);

    // ---- close and main loop ------------------------------------------------
    // Verbose: an OK/Cancel warning box "Attention!" / "Are you sure you want to
    // exit?", Cancel the default; Cancel returns false and changes nothing.
    // Then on_closing(), stop_polling(), the root destroyed; true.
    virtual bool cleanClose(bool verbose = true);
    // Runs the event loop until the root is destroyed (at once when it is
    // already gone).
    void start_mainloop();

    // Unattended run: the root window goes to `png_path` once the queue has
    // stayed empty for 1 s (no task put and none handed over by the pump),
    // then cleanClose(false). Also switches the Qt
    // prompts service to unattended.
    void arm_screenshot(const std::string& png_path);
    // The screenshot was asked for and could not be written.
    bool screenshot_failed() const { return screenshot_failed_; }

  protected:
    // Called at the end of start_polling (back-end pollers, ...).
    virtual void on_start_polling() {}
    // Called by cleanClose after the confirmation, before polling stops; the
    // default closes every plot window.
    virtual void on_closing();
    // What an unattended run writes to its PNG; the default is the root.
    virtual QWidget* screenshot_widget();
    // Destroys the root (deferred, so that it may be called from the root's
    // own handlers); the main loop returns.
    void destroy_root();

  private:
    QPointer<RootWindow> root_;
    bool root_destroyed_ = false;
    TaskQueue task_queue_;
    bool closing_ = false;
    std::map<std::string, QPointer<QTimer>> after_ids_;
    QEventLoop* loop_ = nullptr;

    std::string screenshot_path_;
    QElapsedTimer screenshot_idle_;
    bool screenshot_failed_ = false;
    void screenshot_tick();
};

}  // namespace vantorel::gui
