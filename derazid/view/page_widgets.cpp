/*
 * Creates the titled frames, canvases, labels, buttons and check boxes of the pages, with Qt's
 * parent-child tree owning them. label_frame prepares the outer grid and calls add_canvas for the
 * first canvas; callers may call add_canvas again with the returned LabelFrame, whose pointers are
 * plain references into that tree.
 */
#include "derazid/view/page_widgets.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"
#include "vantorel/view/util_tk.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace derazid::page_widgets {

namespace styles = vantorel::styles;

void set_char_width(QWidget* w, int chars) {
    if (chars > 0) w->setMinimumWidth(vantorel::view::chars_width(w, chars));
}

QGridLayout* new_grid(QWidget* w) {
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    return g;
}

LabelFrame label_frame(QWidget* parent, const char* title, int spacer_chars, const char* style) {
    LabelFrame f;
    f.frame = new QGroupBox(QString::fromUtf8(title), parent);
    styles::set_style(f.frame, style ? style : styles::DVFrameStyleName);
    f.grid = new QGridLayout(f.frame);
    f.grid->setContentsMargins(styles::framePadding, styles::framePadding, styles::framePadding,
                               styles::framePadding);
    auto* spacer = new QLabel(f.frame);
    set_char_width(spacer, spacer_chars);
    // With no height the spacer only holds the section's width open and shows no empty line above
    // the first canvas.
    spacer->setFixedHeight(0);
    f.grid->addWidget(spacer, 0, 0);
    // Row 0 belongs to the spacer, so the first canvas takes row 1 and further ones need row 2 or
    // higher.
    f.canvas = add_canvas(f, 1, &f.canvas_grid);
    return f;
}

QWidget* add_canvas(LabelFrame& frame, int row, QGridLayout** grid) {
    auto* canvas = new QWidget(frame.frame);
    vantorel::view::make_plain_canvas(canvas);
    auto* g = new_grid(canvas);
    g->setHorizontalSpacing(4);
    frame.grid->addWidget(canvas, row, 0, Qt::AlignLeft | Qt::AlignTop);
    if (grid) *grid = g;
    return canvas;
}

QLabel* label(QWidget* parent, const char* text, int width_chars, Qt::Alignment align) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    set_char_width(l, width_chars);
    l->setAlignment(align);
    return l;
}

QPushButton* button(QWidget* parent, const char* text, int width_chars,
                    std::function<void()> on_click) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    set_char_width(b, width_chars);
    // An empty handler leaves the button unconnected, so the caller can wire it later.
    if (on_click)
        QObject::connect(b, &QPushButton::clicked, b,
                         [g = vantorel::gui::guarded(std::move(on_click))]() mutable { g(); });
    return b;
}

QCheckBox* check(QWidget* parent, const char* text, bool on, int width_chars,
                 std::function<void()> on_click) {
    auto* c = new QCheckBox(QString::fromUtf8(text), parent);
    c->setChecked(on);
    set_char_width(c, width_chars);
    // clicked, unlike toggled, is not emitted by setChecked, so setting the box from code does not
    // run the handler.
    if (on_click)
        QObject::connect(c, &QCheckBox::clicked, c,
                         [g = vantorel::gui::guarded(std::move(on_click))]() mutable { g(); });
    return c;
}

}  // namespace derazid::page_widgets
