/*
 * Builds a popup of colour swatches and turns clicks on them into edits of a text field. The popup
 * wraps one grid frame, and the frame wires each swatch to color_button_callback(), which rewrites
 * the field's list. Widgets belong to their Qt parents, while the target field is only watched and
 * may disappear first.
 */
#include "vantorel/gui/named_colors.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/named_colors.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vantorel::named_colors {

// The whole text is read, extended and set again, which also resets the field's cursor and undo
// history.
void color_button_callback(QPlainTextEdit* target, const std::string& name) {
    if (!target) return;
    const std::string text = target->toPlainText().toStdString();
    target->setPlainText(QString::fromStdString(append_color_to_list_text(text, name)));
}

QFrame* get_plot_color_button_frame(QWidget* parent, QPlainTextEdit* target) {
    auto* frame = new QFrame(parent);
    frame->setObjectName("color_button_frame");
    auto* grid = new QGridLayout(frame);
    grid->setSpacing(1);
    const auto names = get_color_picker_names();
    std::size_t longest = 0;
    for (const auto& n : names)
        longest = std::max(longest, n.size());

    QFont swatch_font("Helvetica");
    swatch_font.setPointSize(6);
    QFont label_font("Helvetica");
    label_font.setPointSize(10);
    const QFontMetrics swatch_metrics(swatch_font);
    const QFontMetrics label_metrics(label_font);
    // Labels get 85 % of the longest name's length in average character widths, rounded down: a
    // longest name of 10 gives 8.
    const int label_chars = static_cast<int>(0.85 * static_cast<double>(longest));

    // Becomes null if the field is destroyed while the popup is open; a click then does nothing.
    QPointer<QPlainTextEdit> field(target);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const GridCell cell = color_picker_cell(i);
        auto* swatch = new QPushButton(frame);
        swatch->setObjectName(QString::fromStdString("swatch_" + name));
        swatch->setFlat(true);
        swatch->setFont(swatch_font);
        swatch->setCursor(Qt::PointingHandCursor);
        // The button carries no text; its small font only sets the size.
        swatch->setFixedSize(swatch_metrics.averageCharWidth() * 4 + 4,
                             swatch_metrics.height() + 4);
        swatch->setAutoFillBackground(true);
        // The name is resolved to a hex value first, so the style sheet does not depend on Qt
        // knowing that name.
        swatch->setStyleSheet(
            QString("QPushButton { background-color: %1; border: none; }")
                .arg(QString::fromStdString(to_hex(to_rgb(std::string_view(name))))));
        swatch->setToolTip(
            QString::fromStdString("Click to add '" + name + "' to plot color list."));
        // The lambda copies the name, since the list is local. Using the frame as context ends the
        // connection with the frame.
        if (target) {
            QObject::connect(swatch, &QPushButton::clicked, frame,
                             gui::guarded([field, name](bool) {
                                 if (field) color_button_callback(field.data(), name);
                             }));
        }
        grid->addWidget(swatch, cell.row, cell.column);

        auto* label = new QLabel(QString::fromStdString(name), frame);
        label->setFont(label_font);
        label->setMinimumWidth(label_metrics.averageCharWidth() * label_chars);
        // The label takes the column after its swatch, so color_picker_cell() must leave that
        // column free.
        grid->addWidget(label, cell.row, cell.column + 1);
    }
    return frame;
}

// Closing deletes the window, so callers must not keep the returned pointer beyond that.
QWidget* show_color_popup_tk(QWidget* parent, QPlainTextEdit* target) {
    auto* win = new QWidget(parent, Qt::Window);
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setWindowTitle(kColorPopupTitle);
    win->setObjectName("color_popup");
    // The selectors use object names to keep the white background to the window and the grid
    // frame.
    win->setStyleSheet("QWidget#color_popup, QFrame#color_button_frame { background: white; }");
    auto* layout = new QVBoxLayout(win);
    layout->addWidget(get_plot_color_button_frame(win, target));
    win->show();
    return win;
}

}  // namespace vantorel::named_colors
