/*
 * Shows a text beside the pointer after a delay, using an event filter on the widget and a
 * single-shot timer. Enter starts the timer and its timeout shows the tip; leaving, pressing a
 * button or hiding the widget stops the timer and takes the tip down. The filter is a child of the
 * widget it watches, which is how it is found again and replaced.
 */
#include "vantorel/gui/hover_tip.h"

#include "vantorel/gui/guarded.h"

#include <QCursor>
#include <QEvent>
#include <QToolTip>
#include <QWidget>

namespace vantorel::gui {

HoverTip::HoverTip(QWidget* widget, const QString& text, int delay_ms)
    : QObject(widget), widget_(widget), text_(text) {
    timer_.setSingleShot(true);
    timer_.setInterval(delay_ms);
    connect(&timer_, &QTimer::timeout, this, [this] { run_guarded([this] { show_tip(); }); });
    widget->setToolTip(text);
    widget->installEventFilter(this);
}

bool HoverTip::eventFilter(QObject* watched, QEvent* event) {
    if (watched != widget_) return false;
    switch (event->type()) {
        case QEvent::Enter:
            timer_.start();
            break;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            hide_tip();
            break;
        case QEvent::ToolTip:
            // Qt's own tip comes later than ours; ours is shown by the timer.
            return true;
        default:
            break;
    }
    return false;
}

void HoverTip::show_tip() {
    if (!widget_ || !widget_->isVisible()) return;
    QToolTip::showText(QCursor::pos() + QPoint(20, 10), text_, widget_);
}

void HoverTip::hide_tip() {
    timer_.stop();
    // QToolTip is shared by the whole application, so the text is compared first to leave another
    // widget's tip alone.
    if (QToolTip::isVisible() && QToolTip::text() == text_) QToolTip::hideText();
}

HoverTip* add_hover_tip(QWidget* widget, const QString& text, int delay_ms) {
    if (!widget) return nullptr;
    if (HoverTip* old = hover_tip_of(widget)) {
        widget->removeEventFilter(old);
        delete old;
    }
    return new HoverTip(widget, text, delay_ms);
}

HoverTip* hover_tip_of(const QWidget* widget) {
    return widget ? widget->findChild<HoverTip*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace vantorel::gui
