/*
 * Builds an empty frame in the notebook style and passes its view, parent, controller and first
 * queue to DerazidFrame, overriding none of its methods.
 */
#include "derazid/view/placeholder_page.h"

#include "vantorel/gui/styles.h"

namespace derazid {

PlaceholderPage::PlaceholderPage(QWidget* view, QWidget* parent,
                                 vantorel::gui::MainWindowBase* controller,
                                 vantorel::TaskQueue& queue, vantorel::TaskQueue&)
    : QFrame(parent), DerazidFrame(view, parent, controller, queue) {
    vantorel::styles::set_style(this, vantorel::styles::NBFrameStyleName);
}

}  // namespace derazid
