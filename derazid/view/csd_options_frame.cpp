/*
 * Shows the plot options as a form and carries them to and from a plain CsdOptionsFields value,
 * without parsing or checking the text. The options object calls set_actions to supply the
 * commands, fill_fields to show values and read_fields to collect them; each click looks up its
 * command at that moment, so commands may be set or replaced after construction. Two callbacks
 * keep dependent widgets in step with the legend box and the binning choice. The form sits in a
 * separate top-level window that hands a close request to a handler and goes away when
 * destroy_window is called.
 */
#include "derazid/view/csd_options_frame.h"

#include "derazid/view/page_parts.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/hover_tip.h"
#include "vantorel/gui/named_colors.h"
#include "vantorel/gui/styles.h"
#include "vantorel/view/util_tk.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

namespace derazid {

namespace styles = vantorel::styles;
namespace parts = page_parts;
using vantorel::gui::add_hover_tip;
using vantorel::view::WidgetState;

namespace {

QLabel* left_label(QWidget* parent, const QString& text, int chars = 10) {
    auto* l = new QLabel(text, parent);
    parts::set_char_width(l, chars);
    return l;
}

QLineEdit* entry(QWidget* parent, int chars = 0) {
    auto* e = new QLineEdit(parent);
    parts::set_char_width(e, chars);
    return e;
}

// A text field of two lines, `chars` characters wide.
QPlainTextEdit* two_line_text(QWidget* parent, int chars) {
    auto* t = new QPlainTextEdit(parent);
    parts::set_char_width(t, chars);
    const QFontMetrics fm(t->font());
    // The height follows the font: with a line spacing of 16 pixels the field is 2 * 16 + 12 = 44
    // pixels high. A font set later does not change it.
    t->setFixedHeight(2 * fm.lineSpacing() + 12);
    // Tab moves on to the next field; by default it would put a tab character into the
    // comma-separated list.
    t->setTabChangesFocus(true);
    return t;
}

// Creates a radio button and enters it in the group under `id`. That id is what checkedId() later
// returns and what read_fields stores as the mode, so changing an id here changes the meaning of
// the stored value.
QRadioButton* radio(QWidget* parent, const QString& text, const char* style, QButtonGroup* group,
                    int id) {
    auto* r = new QRadioButton(text, parent);
    styles::set_style(r, style);
    group->addButton(r, id);
    return r;
}

// Shows the choice for a stored mode. With buttons 0 and 1, id 1 checks the second and the group
// clears the first; id 7 has no button, so both end up clear and checkedId() returns -1, which
// read_fields then passes on as the mode.
void check_id(QButtonGroup* g, int id) {
    if (QAbstractButton* b = g->button(id)) {
        b->setChecked(true);
    } else if (QAbstractButton* c = g->checkedButton()) {
        // A value without a button: none of the buttons is shown chosen.
        g->setExclusive(false);
        // Qt ignores an attempt to uncheck the chosen button of an exclusive group, so this works
        // only between the two setExclusive calls. Exclusivity must come back afterwards, or the
        // user could choose several buttons at once.
        c->setChecked(false);
        g->setExclusive(true);
    }
}

}  // namespace

// Builds the four sections from top to bottom, one per row of the page. No radio button is checked
// here, so each group's checkedId() is -1 until fill_fields or a click makes a choice; the options
// object should therefore fill the form before it reads it.
CsdOptionsFrame::CsdOptionsFrame(QWidget* view_, QWidget* root_,
                                 vantorel::gui::MainWindowBase* controller_,
                                 vantorel::TaskQueue& queue_, vantorel::TaskQueue&)
    : QFrame(root_), DerazidFrame(view_, root_, controller_, queue_) {
    styles::set_style(this, styles::NBFrameStyleName);
    auto* page = new QGridLayout(this);

    // ---- Annotations and Appearance ------------------------------------------------
    auto* ann = parts::labelled_frame(this, "Annotations and Appearance");
    page->addWidget(ann, 0, 0);
    auto* ag = new QGridLayout(ann);
    ag->addWidget(left_label(ann, "Title: "), 0, 0);
    title_string_entry = entry(ann);
    add_hover_tip(title_string_entry, "Text for plot title.");
    ag->addWidget(title_string_entry, 0, 1, 1, 4);
    ag->addWidget(left_label(ann, "Labels:"), 1, 0);
    label_list_entry = two_line_text(ann, 50);
    add_hover_tip(label_list_entry, "Comma-separated list of labels, one for each curve.");
    ag->addWidget(label_list_entry, 1, 1, 1, 4);
    ag->addWidget(left_label(ann, "Colors: "), 2, 0);
    color_list_entry = two_line_text(ann, 50);
    add_hover_tip(color_list_entry,
                  "Comma-separated list of color names, one for each "
                  "curve.\nUse the color picker to add.");
    // The field covers rows 2 and 3, which leaves room in column 0 for its label above and the
    // colour button below.
    ag->addWidget(color_list_entry, 2, 1, 2, 4);
    show_colors_button = new QToolButton(ann);
    show_colors_button->setIcon(
        QIcon(QString::fromStdString(vantorel::RefFiles::DVFiles().at("colorIcon"))));
    parts::set_char_width(show_colors_button, 3);
    styles::set_style(show_colors_button, styles::TightImgButton);
    add_hover_tip(show_colors_button, "View and select colors...");
    // The picker receives the colour field itself, so the colour names go straight into the form
    // and reach the options with the next read_fields.
    connect(show_colors_button, &QToolButton::clicked, this, [this] {
        vantorel::gui::run_guarded(
            [this] { vantorel::named_colors::show_color_popup_tk(window(), color_list_entry); });
    });
    ag->addWidget(show_colors_button, 3, 0, Qt::AlignLeft);

    show_legend_checkbutton = parts::check(ann, "Legend", true);
    // toggled also fires when code changes the box, so the legend buttons follow a change made by
    // fill_fields as well as a click.
    connect(show_legend_checkbutton, &QCheckBox::toggled, this,
            [this] { vantorel::gui::run_guarded([this] { show_legend_checkbutton_callback(); }); });
    ag->addWidget(show_legend_checkbutton, 4, 1);
    legend_position_radio_button_tk_var = new QButtonGroup(this);
    legend_on_axes_radio =
        radio(ann, "On axes", styles::DVCenterRadio, legend_position_radio_button_tk_var, 0);
    legend_off_axes_radio =
        radio(ann, "Off axes", styles::DVCenterRadio, legend_position_radio_button_tk_var, 1);
    ag->addWidget(legend_on_axes_radio, 4, 2);
    ag->addWidget(legend_off_axes_radio, 4, 3);

    ag->addWidget(left_label(ann, "Font Size (pt): ", 15), 5, 0, 1, 2);
    font_size_entry = entry(ann, 6);
    ag->addWidget(font_size_entry, 5, 2, Qt::AlignLeft);
    show_err_bars_checkbutton = parts::check(ann, "Error Bars");
    ag->addWidget(show_err_bars_checkbutton, 5, 3);
    show_markers_checkbutton = parts::check(ann, "Markers", true);
    ag->addWidget(show_markers_checkbutton, 5, 4);

    // ---- Y-Axis ---------------------------------------------------------------------
    auto* yax = parts::labelled_frame(this, "Y-Axis");
    page->addWidget(yax, 1, 0);
    auto* yg = new QGridLayout(yax);
    yg->addWidget(left_label(yax, "Y Limits: "), 0, 0);
    y_limits_entry = entry(yax);
    add_hover_tip(y_limits_entry, "Comma-separated Y-axis endpoints,\ne.g., '0, 3E8'");
    yg->addWidget(y_limits_entry, 0, 1);
    logY_checkbutton = parts::check(yax, "Log-Y");
    yg->addWidget(logY_checkbutton, 0, 2);
    yg->addWidget(left_label(yax, "Y Ticks: "), 1, 0);
    y_ticks_entry = entry(yax, 70);
    add_hover_tip(y_ticks_entry,
                  "Comma-separated list of Y-axis tick locations,\ne.g., '0, 1E8, 2E8, 3E8'");
    yg->addWidget(y_ticks_entry, 1, 1, 1, 2);
    auto* units = parts::white_canvas(yax);
    auto* ug = new QGridLayout(units);
    ug->setContentsMargins(0, 0, 0, 0);
    ug->addWidget(left_label(units, "Units:"), 0, 0);
    // Radio buttons with the same parent exclude one another by default. The four buttons on this
    // canvas are split into two groups, so that choosing Number or Volume leaves the choice of
    // Density or Absolute alone.
    number_volume_radio_button_tk_var = new QButtonGroup(this);
    number_radio_button =
        radio(units, "Number", styles::DVLeftRadio, number_volume_radio_button_tk_var, 0);
    volume_radio_button =
        radio(units, "Volume", styles::DVLeftRadio, number_volume_radio_button_tk_var, 1);
    ug->addWidget(number_radio_button, 0, 1, styles::layout_alignment(styles::DVLeftRadio));
    ug->addWidget(volume_radio_button, 0, 2, styles::layout_alignment(styles::DVLeftRadio));
    // Nothing is connected to this group: a change of units has no effect until read_fields picks
    // it up.
    concentration_units_radiobutton_tk_var = new QButtonGroup(this);
    density_radio_button =
        radio(units, "Density (e.g. particles/mL per nm, Y-value independent of bin size)",
              styles::DVLeftRadio, concentration_units_radiobutton_tk_var, 0);
    absolute_radio_button =
        radio(units, "Absolute (e.g. particles/mL, Y-value depends on bin width)",
              styles::DVLeftRadio, concentration_units_radiobutton_tk_var, 1);
    ug->addWidget(density_radio_button, 1, 1, 1, 2, styles::layout_alignment(styles::DVLeftRadio));
    ug->addWidget(absolute_radio_button, 2, 1, 1, 2, styles::layout_alignment(styles::DVLeftRadio));
    yg->addWidget(units, 2, 0, 1, 3);
    // idClicked reports clicks by the user and not setChecked, so filling the form does not run
    // the command. The command gets 0 for Number and 1 for Volume; with no command set, the click
    // changes the button and nothing else.
    connect(number_volume_radio_button_tk_var, &QButtonGroup::idClicked, this, [this](int id) {
        vantorel::gui::run_guarded([this, id] {
            if (actions_.number_volume) actions_.number_volume(id);
        });
    });

    // ---- X-Axis ---------------------------------------------------------------------
    auto* xax = parts::labelled_frame(this, "X-Axis");
    page->addWidget(xax, 2, 0);
    auto* xg = new QGridLayout(xax);
    xg->addWidget(left_label(xax, "X Limits: "), 0, 0);
    x_limits_entry = entry(xax);
    add_hover_tip(x_limits_entry, "Comma-separated X-axis endpoints,\ne.g., '65, 400'");
    xg->addWidget(x_limits_entry, 0, 1);
    logX_checkbutton = parts::check(xax, "Log-X");
    xg->addWidget(logX_checkbutton, 0, 2);
    xg->addWidget(left_label(xax, "X Ticks: "), 1, 0);
    x_ticks_entry = entry(xax, 70);
    add_hover_tip(x_ticks_entry,
                  "Comma-separated list of X-axis tick locations,\ne.g., '65, "
                  "100, 200, 300, 400'");
    xg->addWidget(x_ticks_entry, 1, 1, 1, 2);
    auto* bins = parts::white_canvas(xax);
    auto* bg = new QGridLayout(bins);
    bg->setContentsMargins(0, 0, 0, 0);
    bg->addWidget(left_label(bins, "Binning:"), 0, 0);
    binning_radiobutton_tk_var = new QButtonGroup(this);
    percent_of_center_radiobutton =
        radio(bins, "% of Center:", styles::DVLeftRadio, binning_radiobutton_tk_var, 0);
    equal_bins_radiobutton =
        radio(bins, "Equal Bins:", styles::DVCenterRadio, binning_radiobutton_tk_var, 1);
    bg->addWidget(percent_of_center_radiobutton, 0, 1,
                  styles::layout_alignment(styles::DVLeftRadio));
    percent_of_center_entry = entry(bins, 8);
    bg->addWidget(percent_of_center_entry, 0, 2);
    bg->addWidget(new QLabel("%", bins), 0, 3);
    bg->addWidget(equal_bins_radiobutton, 1, 1);
    equal_bins_entry = entry(bins, 8);
    bg->addWidget(equal_bins_entry, 1, 2);
    bg->addWidget(new QLabel("nm", bins), 1, 3);
    xg->addWidget(bins, 2, 0, 1, 3);
    // The id is not needed, because the callback asks the group itself. Changes made by code do
    // not arrive here, which is why fill_fields calls the callback on its own.
    connect(binning_radiobutton_tk_var, &QButtonGroup::idClicked, this, [this](int) {
        vantorel::gui::run_guarded([this] { binning_radio_button_mode_change_callback(); });
    });

    // ---- Actions ------------------------------------------------------------------------
    auto* act = parts::labelled_frame(this, "Actions");
    page->addWidget(act, 3, 0);
    auto* cg = new QGridLayout(act);
    save_to_file_button = parts::button(act, "Save...");
    read_from_file_button = parts::button(act, "Load...");
    reset_defaults_button = parts::button(act, "Reset");
    ok_button = parts::button(act, "OK");
    cg->addWidget(save_to_file_button, 0, 0);
    cg->addWidget(read_from_file_button, 0, 1);
    cg->addWidget(reset_defaults_button, 0, 2);
    cg->addWidget(ok_button, 1, 1);
    // Ties a button to a field of Actions by a pointer to member, not to the function held there
    // now. At this point actions_ is still empty; the lookup on each click finds whatever
    // set_actions has stored since, and an empty command is passed over.
    auto on_click = [this](QPushButton* b, std::function<void()> Actions::*member) {
        connect(b, &QPushButton::clicked, this, [this, member] {
            vantorel::gui::run_guarded([this, member] {
                if (const auto& fn = actions_.*member) fn();
            });
        });
    };
    on_click(save_to_file_button, &Actions::save);
    on_click(read_from_file_button, &Actions::load);
    on_click(reset_defaults_button, &Actions::reset);
    on_click(ok_button, &Actions::ok);

    // The inherited lists get the radio buttons and the two binning entries. The other text
    // fields, the check boxes and the action buttons are not in them, so a new widget that should
    // follow the enable and disable calls below has to be added here.
    buttons = {legend_on_axes_radio,          legend_off_axes_radio, number_radio_button,
               volume_radio_button,           density_radio_button,  absolute_radio_button,
               percent_of_center_radiobutton, equal_bins_radiobutton};
    entries = {percent_of_center_entry, equal_bins_entry};
}

void CsdOptionsFrame::show_legend_checkbutton_callback() {
    const WidgetState s =
        show_legend_checkbutton->isChecked() ? WidgetState::normal : WidgetState::disabled;
    vantorel::view::set_widget_state(legend_on_axes_radio, s);
    vantorel::view::set_widget_state(legend_off_axes_radio, s);
}

// Reads the mode from the group, so the button must be checked before this is called. The entry
// that is not in use becomes read-only but keeps its text, and read_fields returns both values
// whatever the mode. With no button chosen the id is -1, which counts as the equal-bins case.
void CsdOptionsFrame::binning_radio_button_mode_change_callback() {
    const bool pct = binning_radiobutton_tk_var->checkedId() == 0;
    vantorel::view::set_widget_state(percent_of_center_entry,
                                     pct ? WidgetState::normal : WidgetState::readonly);
    vantorel::view::set_widget_state(equal_bins_entry,
                                     pct ? WidgetState::readonly : WidgetState::normal);
}

// Copies the widgets' present contents without interpreting them: limits typed as '0, 3E8' arrive
// as that very string, and an empty line field as an empty string. Turning them into numbers is
// left to the receiver. A mode is -1 if its group has no chosen button.
CsdOptionsFields CsdOptionsFrame::read_fields() const {
    CsdOptionsFields f;
    f.title_string = title_string_entry->text().toStdString();
    f.font_size = font_size_entry->text().toStdString();
    f.show_legend = show_legend_checkbutton->isChecked();
    f.show_err_bars = show_err_bars_checkbutton->isChecked();
    f.show_markers = show_markers_checkbutton->isChecked();
    f.logX = logX_checkbutton->isChecked();
    f.logY = logY_checkbutton->isChecked();
    // The text fields end with a line end, as a multi-line field gives them.
    f.labels = label_list_entry->toPlainText().toStdString() + "\n";
    // An empty field therefore yields "\n" and not an empty string, which matters to a test for
    // "no colours given".
    f.colors = color_list_entry->toPlainText().toStdString() + "\n";
    f.xlim = x_limits_entry->text().toStdString();
    f.ylim = y_limits_entry->text().toStdString();
    f.xticks = x_ticks_entry->text().toStdString();
    f.yticks = y_ticks_entry->text().toStdString();
    f.percent_of_center = percent_of_center_entry->text().toStdString();
    f.equal_bins = equal_bins_entry->text().toStdString();
    f.bin_spacing_mode = binning_radiobutton_tk_var->checkedId();
    f.concentration_units_mode = concentration_units_radiobutton_tk_var->checkedId();
    f.legend_position_mode = legend_position_radio_button_tk_var->checkedId();
    f.number_volume_mode = number_volume_radio_button_tk_var->checkedId();
    return f;
}

// Writes a whole set of options into the form, replacing what the user typed. It runs none of the
// commands in actions_. The last two calls depend on the boxes and groups set before them, so a
// new field with dependent widgets belongs ahead of them.
void CsdOptionsFrame::fill_fields(const CsdOptionsFields& f) {
    font_size_entry->setText(QString::fromStdString(f.font_size));
    title_string_entry->setText(QString::fromStdString(f.title_string));
    show_legend_checkbutton->setChecked(f.show_legend);
    show_err_bars_checkbutton->setChecked(f.show_err_bars);
    show_markers_checkbutton->setChecked(f.show_markers);
    logX_checkbutton->setChecked(f.logX);
    logY_checkbutton->setChecked(f.logY);
    label_list_entry->setPlainText(QString::fromStdString(f.labels));
    color_list_entry->setPlainText(QString::fromStdString(f.colors));
    x_limits_entry->setText(QString::fromStdString(f.xlim));
    x_ticks_entry->setText(QString::fromStdString(f.xticks));
    y_limits_entry->setText(QString::fromStdString(f.ylim));
    y_ticks_entry->setText(QString::fromStdString(f.yticks));
    // Both entries are made editable for the writing; this is an interim state, and the binning
    // callback at the end makes one of them read-only again.
    vantorel::view::set_widget_state(percent_of_center_entry, WidgetState::normal);
    vantorel::view::set_widget_state(equal_bins_entry, WidgetState::normal);
    percent_of_center_entry->setText(QString::fromStdString(f.percent_of_center));
    equal_bins_entry->setText(QString::fromStdString(f.equal_bins));
    check_id(binning_radiobutton_tk_var, f.bin_spacing_mode);
    check_id(concentration_units_radiobutton_tk_var, f.concentration_units_mode);
    check_id(number_volume_radio_button_tk_var, f.number_volume_mode);
    check_id(legend_position_radio_button_tk_var, f.legend_position_mode);
    // Called outright because setChecked emits toggled only on a real change: if the legend box
    // already had the wanted value, no signal has come.
    show_legend_checkbutton_callback();
    // Must follow check_id for the binning group; called earlier, it would set the entries for the
    // mode shown before.
    binning_radio_button_mode_change_callback();
}

// Replaces the whole set of commands: a command left empty in the new set no longer runs, even if
// the old set had one.
void CsdOptionsFrame::set_actions(Actions actions) {
    actions_ = std::move(actions);
}

void CsdOptionsFrame::configure_for_raw_file(bool) {
    disable_buttons_and_entries_ts({}, false);
}

void CsdOptionsFrame::configure_for_stats_file(const std::string&, bool) {
    enable_buttons_and_entries_ts({}, false);
}

// ---- the window ---------------------------------------------------------------------

CsdOptionsPopup::CsdOptionsPopup(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Closing only hides the window; the object lives on until destroy_window or its parent
    // deletes it, so pointers to it stay valid after a close.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(kTitle);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
}

// The cast relies on the grid installed by the constructor, so the window's layout must not be
// exchanged for another type. Adding the frame makes it a child of this window, and it is deleted
// along with it. A second call would put another frame into the same cell without removing the
// first.
void CsdOptionsPopup::set_frame(QWidget* frame) {
    static_cast<QGridLayout*>(layout())->addWidget(frame, 0, 0);
}

// show() alone does not lift a window that is already visible but covered, so raise() brings it
// above the others and activateWindow() asks for the keyboard focus.
void CsdOptionsPopup::bring_to_front() {
    show();
    raise();
    activateWindow();
}

// The handler is dropped first, so a close event that arrives before the deletion no longer
// reaches it. deleteLater leaves the deletion to the event loop, which lets a close handler call
// this while closeEvent is still on the stack.
void CsdOptionsPopup::destroy_window() {
    handler_ = nullptr;
    hide();
    deleteLater();
}

void CsdOptionsPopup::closeEvent(QCloseEvent* event) {
    // With a handler the event is refused and the window stays open unless the handler itself
    // takes it down, so the handler can ask the user or store the options first.
    if (handler_) {
        event->ignore();
        // The handler runs from a copy: if it calls destroy_window, handler_ is emptied, and that
        // would otherwise destroy the function while it is running.
        const auto handler = handler_;
        vantorel::gui::run_guarded(handler);
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace derazid
