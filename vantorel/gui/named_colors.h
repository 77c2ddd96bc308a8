// The colour picker of the custom CSD options: a window of colour swatches
// whose clicks append colour names to a text field's list. The colour tables
// and the text rule are in vantorel/named_colors.h.
#pragma once

#include <QFrame>
#include <QString>

#include <string>

class QPlainTextEdit;
class QWidget;

namespace vantorel::named_colors {

inline constexpr const char* kColorPopupTitle = "Select colors to add...";

// A top-level window (child of `parent`), white, titled "Select colors to
// add...", holding the colour grid. Without a target the swatches do nothing.
QWidget* show_color_popup_tk(QWidget* parent, QPlainTextEdit* target = nullptr);

// The colour grid: picker names column-major in 36 rows, each a swatch with
// its name label to its right.
QFrame* get_plot_color_button_frame(QWidget* parent, QPlainTextEdit* target = nullptr);

// Appends `name` to the comma-separated list in `target`.
void color_button_callback(QPlainTextEdit* target, const std::string& name);

}  // namespace vantorel::named_colors
