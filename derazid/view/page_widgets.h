// Small builders shared by the main view's pages: widths in characters, the
// pages' label frames (a titled frame whose spacer label sets its width,
// with its widgets on a white borderless canvas), and buttons and check
// boxes whose clicks run guarded.
#pragma once

#include <QGridLayout>
#include <QGroupBox>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace derazid::page_widgets {

// The minimum width of `chars` characters of the widget's font.
void set_char_width(QWidget* w, int chars);

// A grid on `w` without margins.
QGridLayout* new_grid(QWidget* w);

// A label frame of style "DV.TFrame" (or `style`): its grid holds at (0, 0)
// an empty label `spacer_chars` wide; `canvas` is the first white borderless
// canvas, at (1, 0).
struct LabelFrame {
    QGroupBox* frame = nullptr;
    QGridLayout* grid = nullptr;
    QWidget* canvas = nullptr;
    QGridLayout* canvas_grid = nullptr;
};
LabelFrame label_frame(QWidget* parent, const char* title, int spacer_chars,
                       const char* style = nullptr);
// One more white borderless canvas in the frame's grid at (row, 0).
QWidget* add_canvas(LabelFrame& frame, int row, QGridLayout** grid = nullptr);

QLabel* label(QWidget* parent, const char* text, int width_chars = 0,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
// A push button; `on_click` (may be empty) runs guarded.
QPushButton* button(QWidget* parent, const char* text, int width_chars,
                    std::function<void()> on_click);
// A check box; `on_click` (may be empty) runs guarded after the state changed.
QCheckBox* check(QWidget* parent, const char* text, bool on, int width_chars,
                 std::function<void()> on_click);

}  // namespace derazid::page_widgets
