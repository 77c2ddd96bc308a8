// Unattended runs driven from outside (test support of the GUI library).
// Inert unless the environment variable VANTOREL_UI_SCRIPT names a file; a
// child process started by a program inherits the variable and runs its own
// steps.
//
// The file is JSON: a list of steps, or {"steps": [...]}. Every step names the
// process that runs it ("program": "acquire", "back_end", "derazid") and its
// "action":
//   set_text    "window", "widget", "text": clears the entry, then types the
//               text key by key (validators judge each key as they do a user's)
//   click       "window", "widget": a button that is shown and enabled
//   check       "window", "widget", "checked" (default true)
//   select      "window", "widget", "text": the combo-box item, tab or list
//               item of that text
//   close       "window": its close box
//   answer      "title", "button" ("ok", "cancel", "yes", "no", "retry"): the
//               next box of that title answers so instead of its default
//   wait_line   "line": a console line of this process holding the text,
//               after the line the previous wait_line matched
//   screenshot  "window", "png": the window as a PNG file
// "window" is the start of a shown top-level window's title; "widget" an
// object name, else the text of a button, label or check box. Each process
// runs its steps in the file's order, one after the other; a step is retried
// every 50 ms until it can be done, for at most "timeout_s" seconds (120
// unless given). A step that runs out of time prints an "AA Error: " line and
// ends the process with exit status 3 (a file that cannot be read too).
//
// While a script runs, the Qt prompts service is unattended: every box prints
// "BOX <title>: <text>" and takes its default button unless an answer step
// came first.
#pragma once

#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace vantorel::gui {

inline constexpr const char* kUiScriptEnv = "VANTOREL_UI_SCRIPT";
inline constexpr int kUiScriptFailureStatus = 3;
inline constexpr double kUiStepTimeoutS = 120.0;

struct UiStep {
    std::string program;
    std::string action;
    std::string window;
    std::string widget;
    std::string text;
    bool checked = true;
    std::string title;
    std::string button;
    std::string line;
    std::string png;
    double timeout_s = kUiStepTimeoutS;

    // "<n>: <action> <what it acts on>" for the console.
    std::string describe(std::size_t index) const;
};

// The steps of a script file's JSON. Throws std::invalid_argument naming the
// step and field at fault.
std::vector<UiStep> parse_ui_script(const nlohmann::json& script);

class UiScript : public QObject {
    Q_OBJECT
  public:
    // `program` picks the steps this process runs. `fail` ends the process
    // (default: the status is the process's exit status, at once).
    UiScript(std::string program, std::vector<UiStep> steps,
             std::function<void(int status)> fail = {});
    // Stops; gives the console back its sink of before start() (so scripts
    // and console captures must end in the reverse order of their start) and
    // the prompts service its defaults.
    ~UiScript() override;

    // Turns the prompts service unattended, takes the console lines from now
    // on, runs the leading answer steps at once (so that boxes of a start-up
    // that is still running get their answers) and the rest from the event
    // loop.
    void start();
    bool finished() const { return next_ >= steps_.size(); }
    std::size_t step_count() const { return steps_.size(); }
    std::size_t steps_done() const { return next_; }

    // Called before the process ends after a failed step (the acquisition
    // program ends its back end).
    void set_before_exit(std::function<void()> fn) { before_exit_ = std::move(fn); }

  private:
    enum class Outcome { done, not_yet };
    void tick();
    void arm();
    Outcome try_step(const UiStep& step);
    bool ready(const UiStep& step, QWidget*& target, std::string& why);
    void fail(const std::string& message);

    std::string program_;
    std::vector<UiStep> steps_;
    std::size_t next_ = 0;
    bool started_ = false;
    std::function<void(int)> fail_;
    std::function<void()> before_exit_;
    QTimer timer_;
    QElapsedTimer step_clock_;
    std::string last_why_;

    struct Shared;  // console lines and pending answers, shared with the sinks
    std::shared_ptr<Shared> shared_;
};

// Starts the script named by VANTOREL_UI_SCRIPT for `program` (once per
// process; later calls do nothing). Returns it, or nothing when the variable
// is unset or empty.
UiScript* start_ui_script_from_env(const std::string& program);

}  // namespace vantorel::gui
