/*
 * Builds the application style sheet as text and ties widgets to its rules through a dynamic
 * property. Each named rule selects on widget class and property value, so giving a widget a style
 * means setting the property and polishing the widget again. The laser label colours are the one
 * piece of state that changes: they are read whenever the sheet is built, so a new colour needs a
 * new sheet on the application. Label options and layout alignment do not go through the sheet.
 */
#include "vantorel/gui/styles.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <string>

namespace vantorel::styles {

namespace {

// The array is created on first use and handed out by reference, so a colour written through it
// stays for later sheets. All four labels are black until they are configured.
std::array<std::string, 4>& laser_colors() {
    static std::array<std::string, 4> colors{"#000000", "#000000", "#000000", "#000000"};
    return colors;
}

constexpr const char* kFieldBorder = "#9a9a9a";
constexpr const char* kGroove = "#b4b4b4";

// For "QLabel" and "laser1.TLabel" this gives QLabel[vtStyle="laser1.TLabel"]. The quotes are
// needed because style names may contain a dot, which an unquoted selector value cannot.
std::string sel(const char* widget, const char* style) {
    return fmt::format("{}[{}=\"{}\"]", widget, kStyleProperty, style);
}

// A border of 2 becomes "2px groove #b4b4b4", and 0 becomes "none". Doubled braces in these format
// strings come out as the single braces of the sheet.
std::string frame_rule(const char* style, int border, int padding, const char* background) {
    const std::string border_text =
        border > 0 ? fmt::format("{}px groove {}", border, kGroove) : std::string("none");
    return fmt::format("{} {{ border: {}; padding: {}px; background-color: {}; }}\n",
                       sel("QFrame", style), border_text, padding, background);
}

// The selector is used twice, hence the numbered arguments. The disabled rule changes only the
// text colour; field and border still come from the first rule.
std::string entry_rule(const char* style, const char* field, const char* border) {
    return fmt::format(
        "{0} {{ color: black; background-color: {1}; border: 1px solid {2}; padding: 1px 2px; }}\n"
        "{0}:disabled {{ color: gray; }}\n",
        sel("QLineEdit", style), field, border);
}

}  // namespace

QString style_sheet() {
    std::string s;
    // Frames.
    s += frame_rule(DVFrameStyleName, 2, framePadding, "white");
    s += frame_rule(DVFlatFrameStyleName, 0, framePadding, "white");
    s += frame_rule(DVDebugFrameStyleName, 0, framePadding, "red");
    s += frame_rule(n2FrameStyleName, 2, n2framePadding, "white");
    s += frame_rule(DVFileInfoFrameStyleName, 1, framePadding, "white");
    s += frame_rule(NBFrameStyleName, 0, nbframePadding, "white");
    // Notebooks and their tabs.
    s += fmt::format("QTabWidget::pane {{ padding: {}px; background-color: white; }}\n", nbpadding);
    s += fmt::format(
        "QTabBar::tab {{ background-color: {}; padding: 3px 10px; border: 1px solid {}; }}\n"
        "QTabBar::tab:selected {{ background-color: white; }}\n",
        nbtabBkd, kFieldBorder);
    // Buttons.
    s += fmt::format("{} {{ text-align: center; }}\n", sel("QPushButton", WrapCenterButton));
    s += fmt::format("{} {{ background-color: white; padding: 0px; border: 1px solid {}; }}\n",
                     sel("QPushButton", TightImgButton), kFieldBorder);
    // White text on a white button: the caption can be read only while the button is hovered or
    // pressed and its background is red.
    s += fmt::format(
        "{0} {{ padding: 0px; color: white; background-color: white; border: 1px solid {1}; }}\n"
        "{0}:hover, {0}:pressed {{ background-color: red; }}\n",
        sel("QPushButton", EMStopButton), kFieldBorder);
    s += fmt::format("{} {{ color: #4683B5; font-family: Helvetica; font-size: 19pt; }}\n",
                     sel("QPushButton", SingleAcqButton));
    // Laser labels.
    for (std::size_t k = 0; k < laser_label_styles.size(); ++k)
        s += fmt::format(
            "{} {{ color: {}; font-family: Helvetica; font-size: 19pt; font-weight: bold; }}\n",
            sel("QLabel", laser_label_styles[k]), laser_colors()[k]);
    // Entries with a coloured field.
    s += entry_rule(plainEntryStyleName, "white", kFieldBorder);
    s += entry_rule(liveEntryStyleName, "palegreen", kFieldBorder);
    s += entry_rule(OFFEntryStyleName, "#f7bbbb", kFieldBorder);
    s += entry_rule(ONEntryStyleName, "palegreen", kFieldBorder);
    s += entry_rule(IDLEEntryStyleName, "lightgrey", kFieldBorder);
    // Same field colour as the OFF entry; the red border tells the two apart.
    s += entry_rule(InvalidEntryStyleName, "#f7bbbb", "red");
    s += entry_rule(ValidEntryStyleName, "palegreen", "forestgreen");
    // Progress bars.
    s += fmt::format(
        "{0} {{ color: blue; border: 1px solid {1}; background-color: white; text-align: center; "
        "}}\n{0}::chunk {{ background-color: blue; }}\n",
        sel("QProgressBar", bluepbar), kFieldBorder);
    // Equal minimum and maximum heights pin the bar at 25 pixels whatever the layout offers.
    s += fmt::format("{} {{ color: blue; min-height: 25px; max-height: 25px; }}\n",
                     sel("QProgressBar", thin_horizontal_pbar));
    return QString::fromStdString(s);
}

// Starts from the application's present palette, so the roles not set here keep their colours. A
// sheet set earlier is replaced, not extended.
void init_all_styles(QApplication& app) {
    QPalette pal = app.palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::Button, Qt::white);
    pal.setColor(QPalette::Base, Qt::white);
    app.setPalette(pal);
    app.setStyleSheet(style_sheet());
}

void set_style(QWidget* w, std::string_view name) {
    if (!w) return;
    // An invalid QVariant removes a dynamic property altogether, so no vtStyle rule matches the
    // widget any more.
    if (name.empty())
        w->setProperty(kStyleProperty, QVariant());
    else
        w->setProperty(kStyleProperty,
                       QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    // Fifteen digit widths in the button's own font: a zero 7 pixels wide gives 105 pixels.
    if (name == TightImgButton) w->setMinimumWidth(w->fontMetrics().horizontalAdvance('0') * 15);
    // Qt matches property selectors when a widget is polished, so the new property value alone
    // would leave the old look in place.
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// A widget that never had a style holds no such property, which reads as an empty string, the same
// answer as for null.
std::string style_of(const QWidget* w) {
    if (!w) return {};
    return w->property(kStyleProperty).toString().toStdString();
}

void configure_laser_label_style(int laser_index, double wavelength) {
    if (laser_index < 0 || laser_index >= static_cast<int>(laser_label_styles.size()))
        throw std::out_of_range(fmt::format("laser label style {} does not exist", laser_index));
    // The colour must be stored before the sheet is rebuilt, because style_sheet() reads it from
    // the array. Without a QApplication it is only stored, and appears in the next sheet built.
    laser_colors()[static_cast<std::size_t>(laser_index)] = wavelength_to_hex_rich2(wavelength);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(style_sheet());
}

std::string laser_label_color(int laser_index) {
    if (laser_index < 0 || laser_index >= static_cast<int>(laser_label_styles.size()))
        throw std::out_of_range(fmt::format("laser label style {} does not exist", laser_index));
    return laser_colors()[static_cast<std::size_t>(laser_index)];
}

void apply_label_options(QLabel* label, const LabelOptions& o) {
    if (!label) return;
    QFont f(o.font.family, o.font.size);
    // The weight is wrapped in a string_view so that the characters are compared, not the
    // pointers.
    if (std::string_view(o.font.weight) == "bold") f.setBold(true);
    label->setFont(f);
    // A plain QLabel does not paint its Window colour by itself; without this the background set
    // below would not show.
    label->setAutoFillBackground(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, QColor(o.background));
    pal.setColor(QPalette::WindowText, QColor(o.foreground));
    label->setPalette(pal);
    label->setMinimumWidth(QFontMetrics(f).horizontalAdvance('0') * o.width);
    Qt::Alignment a = Qt::AlignVCenter;
    const std::string_view anchor(o.anchor), justify(o.justify);
    // The first match wins, and each test accepts either option: anchor "e" with justify "left"
    // ends up on the left.
    if (anchor == "w" || justify == "left")
        a |= Qt::AlignLeft;
    else if (anchor == "e" || justify == "right")
        a |= Qt::AlignRight;
    else
        a |= Qt::AlignHCenter;
    label->setAlignment(a);
}

Qt::Alignment layout_alignment(std::string_view style_name) {
    if (style_name == DVRightRadio) return Qt::AlignRight | Qt::AlignVCenter;
    if (style_name == DVLeftRadio) return Qt::AlignLeft | Qt::AlignVCenter;
    // An empty alignment lets the layout stretch the widget over its whole cell.
    return Qt::Alignment();
}

}  // namespace vantorel::styles
