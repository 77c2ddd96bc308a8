// A page of the analysis windows' notebooks that its own module has not
// filled yet: an empty themed frame with the page contract, so that the view
// drives it like any other page.
#pragma once

#include "derazid/view/derazid_frame.h"

#include <QFrame>

namespace derazid {

class PlaceholderPage : public QFrame, public DerazidFrame {
  public:
    // The five values every page is built with: the view's widget, the
    // parent, the controller and the two queues (the data queue is unused).
    PlaceholderPage(QWidget* view, QWidget* parent, vantorel::gui::MainWindowBase* controller,
                    vantorel::TaskQueue& queue, vantorel::TaskQueue& data_queue);
};

}  // namespace derazid
