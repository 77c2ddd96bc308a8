/*
 * Shows a status message at once on the GUI thread and otherwise posts it to the task queue.
 */
#include "acquire/gui/status_message_controller.h"

#include "acquire/gui/view_frames.h"
#include "vantorel/task_queue.h"

#include <QApplication>
#include <QThread>

namespace acquire::gui {

StatusMessageController::StatusMessageController(StatusFrame* frame, vantorel::TaskQueue& queue)
    : frame_(frame), queue_(queue) {}

void StatusMessageController::update_message(const std::string& text, const std::string& sub_text,
                                             const std::string& style) {
    if (QThread::currentThread() == qApp->thread()) {
        if (frame_) frame_->show_message(text, sub_text, style);
        return;
    }
    // The task captures a guarded pointer rather than this, so it does nothing if the frame is
    // gone and does not need the controller.
    QPointer<StatusFrame> frame = frame_;
    queue_.put([frame, text, sub_text, style] {
        if (frame) frame->show_message(text, sub_text, style);
    });
}

}  // namespace acquire::gui
