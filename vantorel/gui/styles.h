// The styles of vantorel/styles.h on Qt: one application style sheet whose
// rules select on the widget's dynamic property "vtStyle" (the style name),
// and a white window palette for every widget.
//
//   auto* e = new QLineEdit(parent);
//   styles::set_style(e, styles::liveEntryStyleName);  // palegreen field
//
// Placement styles (the three radio-button styles and the notebook tab
// options) are honoured where the widget is put in its layout:
// layout_alignment() gives the alignment that matches the style.
#pragma once

#include "vantorel/styles.h"

#include <QString>
#include <Qt>

#include <string>
#include <string_view>

class QApplication;
class QLabel;
class QWidget;

namespace vantorel::styles {

inline constexpr const char* kStyleProperty = "vtStyle";

// Sets the white palette and the style sheet on the application. Each program
// calls it once before it builds its main window; calling it again only
// re-applies the sheet.
void init_all_styles(QApplication& app);

// The whole style sheet as init_all_styles sets it (with the laser label
// colours in force).
QString style_sheet();

// Gives `w` the style `name` ("" removes it) and re-polishes it, so a change
// of style takes effect at once.
void set_style(QWidget* w, std::string_view name);
std::string style_of(const QWidget* w);

// Sets the foreground of "laser<laser_index + 1>.TLabel" to the colour of
// `wavelength` and re-applies the sheet. `laser_index` 0 to 3; throws
// std::out_of_range otherwise.
void configure_laser_label_style(int laser_index, double wavelength);
// The foreground in force of that laser label style.
std::string laser_label_color(int laser_index);

// Label options applied to a label: width (in characters of its font) as
// minimum width, colours, font, alignment.
void apply_label_options(QLabel* label, const LabelOptions& options);

// The layout alignment of a style that anchors its widget: right for
// "rradio.TRadiobutton", left for "lradio.TRadiobutton", none (fill) for
// "cradio.TRadiobutton" and every other style.
Qt::Alignment layout_alignment(std::string_view style_name);

}  // namespace vantorel::styles
