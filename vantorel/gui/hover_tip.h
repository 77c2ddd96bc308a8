// A hover tip: a short text shown beside the pointer once it has rested on a
// widget for a while (250 ms unless told), hidden when the pointer leaves or
// a button is pressed. The text is also the widget's tool tip, so Qt's own
// (slower) tip is replaced, not doubled.
//
//   gui::add_hover_tip(apply_button, "Apply threshold values to all loaded files");
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;

namespace vantorel::gui {

inline constexpr int kHoverTipDelayMs = 250;

class HoverTip : public QObject {
    Q_OBJECT
  public:
    // Owned by `widget`.
    HoverTip(QWidget* widget, const QString& text, int delay_ms = kHoverTipDelayMs);

    QString text() const { return text_; }
    int delay_ms() const { return timer_.interval(); }
    // Whether the pointer rests on the widget and the tip waits to be shown.
    bool pending() const { return timer_.isActive(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void show_tip();
    void hide_tip();

    QPointer<QWidget> widget_;
    QString text_;
    QTimer timer_;
};

// Gives `widget` a hover tip with `text`; a second call replaces the first.
HoverTip* add_hover_tip(QWidget* widget, const QString& text, int delay_ms = kHoverTipDelayMs);
// The hover tip of `widget`, or none.
HoverTip* hover_tip_of(const QWidget* widget);

}  // namespace vantorel::gui
