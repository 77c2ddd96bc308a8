// The status line of the acquisition program's main view, as the shell and
// the instrument-control package write it.
#pragma once

#include <QPointer>

#include <string>

namespace vantorel {
class TaskQueue;
}

namespace acquire::gui {

class StatusFrame;

class StatusMessageController {
  public:
    StatusMessageController(StatusFrame* frame, vantorel::TaskQueue& queue);

    // The message, its sub-message and the style "on" (green) or "off" (red).
    // Any thread: off the GUI thread the change is posted through the task
    // queue; on it the line changes at once.
    void update_message(const std::string& text, const std::string& sub_text,
                        const std::string& style);

  private:
    QPointer<StatusFrame> frame_;
    vantorel::TaskQueue& queue_;
};

}  // namespace acquire::gui
