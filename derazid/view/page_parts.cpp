/*
 * Creates the small Qt widgets that pages are assembled from and hands them back for the caller to
 * place in a layout. Every widget is created as a child of the parent passed in, so Qt deletes it
 * with that parent and the returned pointers must not be deleted separately.
 */
#include "derazid/view/page_parts.h"

#include "vantorel/gui/styles.h"
#include "vantorel/view/util_tk.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace derazid::page_parts {

namespace styles = vantorel::styles;

QGroupBox* labelled_frame(QWidget* parent, const QString& text) {
    auto* g = new QGroupBox(text, parent);
    styles::set_style(g, styles::DVFrameStyleName);
    return g;
}

QFrame* white_canvas(QWidget* parent) {
    auto* f = new QFrame(parent);
    vantorel::view::make_plain_canvas(f);
    return f;
}

BoxedList boxed_list(QWidget* parent, int chars, int rows) {
    BoxedList b;
    b.frame = new QFrame(parent);
    vantorel::view::make_plain_canvas(b.frame);
    b.frame->setFrameShape(QFrame::Box);
    b.frame->setLineWidth(2);
    auto* grid = new QGridLayout(b.frame);
    grid->setContentsMargins(2, 2, 2, 2);
    b.list = new QListWidget(b.frame);
    b.list->setFrameShape(QFrame::NoFrame);
    b.list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    b.list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    b.list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The fixed width is that of the whole list, so the scroll bar that is always shown takes its
    // share of it.
    b.list->setFixedWidth(vantorel::view::chars_width(b.list, chars));
    // NoFrame above makes frameWidth() 0, so with a font height of 16 and 5 rows this gives 80 + 0
    // + 4 = 84 pixels.
    b.list->setFixedHeight(b.list->fontMetrics().height() * rows + 2 * b.list->frameWidth() + 4);
    grid->addWidget(b.list, 0, 0);
    return b;
}

QLabel* spacer_label(QWidget* parent, int chars) {
    auto* l = new QLabel(parent);
    set_char_width(l, chars);
    return l;
}

void set_char_width(QWidget* w, int chars) {
    // Zero, the default for button, keeps the widget's natural minimum width.
    if (chars > 0) w->setMinimumWidth(vantorel::view::chars_width(w, chars));
}

QPushButton* button(QWidget* parent, const QString& text, int chars) {
    auto* b = new QPushButton(text, parent);
    set_char_width(b, chars);
    return b;
}

QCheckBox* check(QWidget* parent, const QString& text, bool on) {
    auto* c = new QCheckBox(text, parent);
    c->setChecked(on);
    return c;
}

}  // namespace derazid::page_parts
