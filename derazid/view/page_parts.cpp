#include "derazid/view/page_parts.h"

#include "vantorel/gui/styles.h"
#include "vantorel/view/util_tk.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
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

QLabel* spacer_label(QWidget* parent, int chars) {
    auto* l = new QLabel(parent);
    set_char_width(l, chars);
    return l;
}

void set_char_width(QWidget* w, int chars) {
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
