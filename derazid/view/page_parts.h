// Small building blocks of the analysis pages: a labelled section in the
// pages' section style, the white canvas that carries a section's controls,
// the spacer that gives every section the same width, and widths in
// characters.
#pragma once

#include <QString>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace derazid::page_parts {

// A labelled section (style "DV.TFrame").
QGroupBox* labelled_frame(QWidget* parent, const QString& text);
// A white canvas without border.
QFrame* white_canvas(QWidget* parent);
// An empty label `chars` characters wide.
QLabel* spacer_label(QWidget* parent, int chars);
// The minimum width of `chars` characters of the widget's font.
void set_char_width(QWidget* w, int chars);
QPushButton* button(QWidget* parent, const QString& text, int chars = 0);
QCheckBox* check(QWidget* parent, const QString& text, bool on = false);

// A list of saved items in a white frame with a 2 px border: several rows
// selectable, a vertical scroll bar always shown, `chars` characters wide and
// `rows` rows high.
struct BoxedList {
    QFrame* frame = nullptr;
    QListWidget* list = nullptr;
};
BoxedList boxed_list(QWidget* parent, int chars, int rows);

}  // namespace derazid::page_parts
