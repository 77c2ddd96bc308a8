/*
 * Builds the widgets of the live back end's six notebook pages and holds the few rules by which
 * one control sets another. Each page constructor first runs the shared base, which makes the
 * grid, then fills that grid and enters its controls in the lists inherited from DerazidFrame.
 * Linking to the window is a separate, later step, controller_dependent_ui_init, which copies the
 * window's settings into the widgets before it connects their signals. Most settings live only in
 * the widgets and are read back on demand, while the ERF flag and the threshold mode are kept in
 * the window.
 */
#include "derazid/view/back_end/back_end_pages.h"

#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/view/back_end/back_end_view.h"
#include "derazid/view/threshold_options_canvas.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"
#include "vantorel/view/channel_select_frame.h"
#include "vantorel/view/util_tk.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cctype>

namespace derazid {

namespace styles = vantorel::styles;
using vantorel::gui::run_guarded;

namespace {

// The minimum width of `n` characters of the widget's font.
void set_char_width(QWidget* w, int n) {
    // This is a floor, not a fixed size: the layout may still make the widget wider. The progress
    // bar, which must not grow, uses setFixedWidth instead.
    w->setMinimumWidth(vantorel::view::chars_width(w, n));
}

// Works on its own copy, so the caller's string is untouched. Letters are changed byte by byte,
// which is enough for the plain ASCII words searched for below.
std::string lowercase(std::string s) {
    // std::tolower is undefined for negative values, and char may be signed, so each byte goes
    // through unsigned char first. Without that, a byte of a non-ASCII display name could be
    // passed as a negative number.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The match is case-sensitive, so callers pass an already lowercased haystack and a lowercase
// needle.
bool contains(const std::string& haystack, const char* needle) {
    return haystack.find(needle) != std::string::npos;
}

// Constructing the grid with `w` as parent also installs it as the layout of `w`. A widget holds
// one layout, so call this once per widget and not on one that already has a layout.
QGridLayout* new_grid(QWidget* w, int margin = 0) {
    auto* g = new QGridLayout(w);
    g->setContentsMargins(margin, margin, margin, margin);
    return g;
}

// The state is set before the caller can connect anything, so the initial value triggers no
// handler. A width of 0 leaves the box at its natural size.
QCheckBox* check(QWidget* parent, const char* text, bool on, int width = 0) {
    auto* c = new QCheckBox(QString::fromUtf8(text), parent);
    c->setChecked(on);
    if (width > 0) set_char_width(c, width);
    return c;
}

// The frame comes without a layout; the caller has to install one before adding controls.
QGroupBox* labelled_frame(QWidget* parent, const char* text) {
    auto* g = new QGroupBox(QString::fromUtf8(text), parent);
    styles::set_style(g, styles::DVFrameStyleName);
    return g;
}

// A white canvas without border or highlight.
QFrame* white_canvas(QWidget* parent) {
    // Like the other widgets here, the frame belongs to its Qt parent and is deleted with it, so
    // the pointers kept by the pages are never deleted by hand.
    auto* f = new QFrame(parent);
    vantorel::view::make_plain_canvas(f);
    return f;
}

}  // namespace

// ---- page base -------------------------------------------------------------------

AAEnginePage::AAEnginePage(BackEndView& view, QWidget* root, DataViewWindow& controller,
                           vantorel::TaskQueue& queue, vantorel::TaskQueue&)
    : QFrame(root),
      DerazidFrame(root, root, &controller, queue),
      back_end_view(view),
      window(controller) {
    // Derived constructors rely on `grid` existing when their bodies start. The data queue is
    // unnamed because the base has no use for it; a page that needs it hands its own parameter on,
    // as the Compensation page does for its matrix editors.
    styles::set_style(this, styles::NBFrameStyleName);
    const int pad = styles::nbtabkwargs.padding;
    grid = new_grid(this, pad);
    // Column 0 takes the spare width. Pages that use a second column give that one a stretch as
    // well.
    grid->setColumnStretch(0, 1);
    spacer_label = new QLabel(this);
    set_char_width(spacer_label, styles::nb_spacer_label_width);
    // The label stays in cell (0, 0) even where a page puts a control in the same cell, as Live
    // View and Compensation do. QGridLayout allows this, and the label still counts towards the
    // width of the column.
    grid->addWidget(spacer_label, 0, 0);
}

// ---- Live View ---------------------------------------------------------------------

AAEngineGlobalOptionsFrame::AAEngineGlobalOptionsFrame(QWidget* parent, DataViewWindow& controller,
                                                       vantorel::TaskQueue& queue)
    : QFrame(parent), DerazidFrame(parent, parent, &controller, queue) {
    styles::set_style(this, styles::DVFlatFrameStyleName);
    grid = new_grid(this);
    show_history_check = check(this, "History", false, 7);
    grid->addWidget(show_history_check, 0, 0, Qt::AlignLeft);
    mesf_units_checkbutton = check(this, "ERF Units", false);
    // The box is not in the grid yet. Without an explicit hide it would appear together with its
    // parent, unplaced, at the top left corner over "History".
    mesf_units_checkbutton->hide();
    // Both boxes are listed, even while "ERF Units" is hidden.
    buttons = {show_history_check, mesf_units_checkbutton};
}

bool AAEngineGlobalOptionsFrame::show_history_bool() const {
    return show_history_check->isChecked();
}

// Undoes the hide from the constructor once the box has its cell. Called from the Live View page
// only when the hardware version is at least 10.
void AAEngineGlobalOptionsFrame::place_mesf_units_checkbutton() {
    grid->addWidget(mesf_units_checkbutton, 0, 1, Qt::AlignLeft);
    mesf_units_checkbutton->show();
}

AAEngineNBFrameLiveView::AAEngineNBFrameLiveView(BackEndView& view, QWidget* root,
                                                 DataViewWindow& controller,
                                                 vantorel::TaskQueue& queue,
                                                 vantorel::TaskQueue& dataQueue)
    : AAEnginePage(view, root, controller, queue, dataQueue) {
    // Decides only whether the channel checks are shown. The ERF box and the scatter switch depend
    // on the same limit, but are handled later in controller_dependent_ui_init.
    const bool full_hardware = controller.hardware_version() >= 10;

    live_csd_frame = labelled_frame(this, "Live Size Distribution");
    auto* csd = new QHBoxLayout(live_csd_frame);
    show_live_csd_checkbutton = check(live_csd_frame, "ON", true, 5);
    live_csd_log_y_check = check(live_csd_frame, "Log Y", false, 5);
    csd->addWidget(show_live_csd_checkbutton);
    csd->addWidget(live_csd_log_y_check);
    csd->addStretch(1);
    grid->addWidget(live_csd_frame, 0, 0);

    live_parameter_frame = labelled_frame(this, "Live Parametric Scatter");
    auto* par = new QGridLayout(live_parameter_frame);
    show_live_parameter_checkbutton = check(live_parameter_frame, "ON", false, 5);
    live_parameter_select_label = new QLabel("Parameter:", live_parameter_frame);
    live_parameter_select_dropdown_box = new QComboBox(live_parameter_frame);
    live_parameter_select_dropdown_box->setEditable(false);
    set_char_width(live_parameter_select_dropdown_box, 15);
    // The row layouts are created without a parent because addLayout hands them to the enclosing
    // grid, which then owns them.
    auto* first = new QHBoxLayout;
    first->addWidget(show_live_parameter_checkbutton);
    first->addWidget(live_parameter_select_label);
    first->addWidget(live_parameter_select_dropdown_box);
    first->addStretch(1);
    par->addLayout(first, 0, 0);
    log_x_check = check(live_parameter_frame, "Log X", false);
    log_y_check = check(live_parameter_frame, "Log Y", false);
    live_parameter_plot_mode_overlay_radio = new QRadioButton("Overlay", live_parameter_frame);
    live_parameter_plot_mode_timeseries_radio =
        new QRadioButton("Time Series", live_parameter_frame);
    for (QRadioButton* r :
         {live_parameter_plot_mode_overlay_radio, live_parameter_plot_mode_timeseries_radio})
        styles::set_style(r, styles::DVCenterRadio);
    set_char_width(live_parameter_plot_mode_overlay_radio, 7);
    set_char_width(live_parameter_plot_mode_timeseries_radio, 10);
    // The ids are the mode numbers that live_parameter_plot_mode_var reads back through checkedId,
    // so they must stay 0 for overlay and 1 for time series. The group is exclusive by default, so
    // checking one button clears the other.
    live_parameter_plot_mode_group = new QButtonGroup(live_parameter_frame);
    live_parameter_plot_mode_group->addButton(live_parameter_plot_mode_overlay_radio, 0);
    live_parameter_plot_mode_group->addButton(live_parameter_plot_mode_timeseries_radio, 1);
    live_parameter_plot_mode_overlay_radio->setChecked(true);
    auto* second = new QHBoxLayout;
    second->addWidget(log_x_check);
    second->addWidget(log_y_check);
    second->addWidget(live_parameter_plot_mode_overlay_radio);
    second->addWidget(live_parameter_plot_mode_timeseries_radio);
    second->addStretch(1);
    par->addLayout(second, 1, 0);
    grid->addWidget(live_parameter_frame, 1, 0);

    global_options_frame = labelled_frame(this, "Global Options");
    auto* global = new QGridLayout(global_options_frame);
    live_global_options_frame =
        new AAEngineGlobalOptionsFrame(global_options_frame, controller, queue);
    global->addWidget(live_global_options_frame, 0, 0, Qt::AlignLeft);
    channel_select_frame = new vantorel::view::ChannelSelectFrame(
        global_options_frame, std::nullopt, controller.fluor_config());
    // The channel frame is built for every hardware version, so the getters and set_channel_checks
    // can use it without a null check. Below version 10 it is hidden, kept out of the grid and its
    // three boxes are cleared.
    if (full_hardware) {
        global->addWidget(channel_select_frame, 0, 1, Qt::AlignLeft);
    } else {
        channel_select_frame->hide();
        set_channel_checks({false, false, false});
    }
    // Column 2 is empty and takes the spare width, which keeps the options and the channel checks
    // together on the left.
    global->setColumnStretch(2, 1);
    grid->addWidget(global_options_frame, 2, 0);

    auto* run_data = new QHBoxLayout;
    run_data_label = new QLabel("Run data:", this);
    clear_data_button = new QPushButton("Reset", this);
    set_char_width(clear_data_button, 10);
    combine_live_csd_data_button = new QPushButton("Combine...", this);
    // Starts disabled, and nothing in this page enables it; that is left to the code that binds
    // the button.
    combine_live_csd_data_button->setEnabled(false);
    run_data->addWidget(run_data_label);
    run_data->addWidget(clear_data_button);
    run_data->addWidget(combine_live_csd_data_button);
    run_data->addStretch(1);
    grid->addLayout(run_data, 3, 0);
    // An empty last row with all the stretch pushes the real rows to the top. The other pages do
    // the same with the row after their last control.
    grid->setRowStretch(4, 1);

    // "History" and "ERF Units" are not repeated here: they are in the list of their own
    // sub-frame, which is entered in `frames` below.
    buttons = {show_live_csd_checkbutton,
               live_csd_log_y_check,
               show_live_parameter_checkbutton,
               live_parameter_select_dropdown_box,
               log_x_check,
               log_y_check,
               live_parameter_plot_mode_overlay_radio,
               live_parameter_plot_mode_timeseries_radio,
               clear_data_button,
               combine_live_csd_data_button};
    // The channel boxes are added directly, since the channel frame itself is not entered in
    // `frames`. They are listed even when the frame is hidden.
    for (const auto& b : channel_select_frame->buttons)
        buttons.push_back(b);
    labels = {run_data_label, live_parameter_select_label};
    frames = {live_global_options_frame};
}

// This getter and those after it read the widget at the moment of the call and cache nothing, so
// they belong on the GUI thread, as Qt requires for widget access.
bool AAEngineNBFrameLiveView::show_live_size_distribution_bool() const {
    return show_live_csd_checkbutton->isChecked();
}
bool AAEngineNBFrameLiveView::live_csd_log_y_bool() const {
    return live_csd_log_y_check->isChecked();
}
bool AAEngineNBFrameLiveView::show_live_parameter_bool() const {
    return show_live_parameter_checkbutton->isChecked();
}
bool AAEngineNBFrameLiveView::log_x_check_var() const {
    return log_x_check->isChecked();
}
bool AAEngineNBFrameLiveView::log_y_check_var() const {
    return log_y_check->isChecked();
}
int AAEngineNBFrameLiveView::live_parameter_plot_mode_var() const {
    // checkedId gives -1 when no button is checked, so everything other than 1 counts as overlay
    // and the result is always 0 or 1.
    return live_parameter_plot_mode_group->checkedId() == 1 ? 1 : 0;
}
// Any mode other than 1 selects overlay. This also works while the buttons are disabled, because
// disabling blocks only user input, not setChecked.
void AAEngineNBFrameLiveView::set_live_parameter_plot_mode_var(int mode) {
    (mode == 1 ? live_parameter_plot_mode_timeseries_radio : live_parameter_plot_mode_overlay_radio)
        ->setChecked(true);
}
bool AAEngineNBFrameLiveView::show_history_bool() const {
    return live_global_options_frame->show_history_bool();
}
bool AAEngineNBFrameLiveView::show_fl1_check_var() const {
    return channel_select_frame->show_fl1_check_var();
}
bool AAEngineNBFrameLiveView::show_fl2_check_var() const {
    return channel_select_frame->show_fl2_check_var();
}
bool AAEngineNBFrameLiveView::show_fl3_check_var() const {
    return channel_select_frame->show_fl3_check_var();
}

// With an empty list the current text is empty, and so is the result.
// configure_for_live_parameter_selection accepts that and falls back to linear axes.
std::string AAEngineNBFrameLiveView::selected_live_parameter() const {
    return live_parameter_select_dropdown_box->currentText().toStdString();
}

// The order is FL1, FL2, FL3. Signals are not blocked, so every box whose state really changes
// emits toggled and runs whatever is connected to it.
void AAEngineNBFrameLiveView::set_channel_checks(const std::array<bool, 3>& on) {
    channel_select_frame->show_fl1_check->setChecked(on[0]);
    channel_select_frame->show_fl2_check->setChecked(on[1]);
    channel_select_frame->show_fl3_check->setChecked(on[2]);
}

// Call this once per page: a second call would add a second connection, and each click on "ERF
// Units" would then run the handler twice.
void AAEngineNBFrameLiveView::controller_dependent_ui_init() {
    QCheckBox* erf = live_global_options_frame->mesf_units_checkbutton;
    // Set before the connect below, so that taking over the window's value does not count as a
    // click and does not call the back end.
    erf->setChecked(window.mesf_units_var);
    QObject::connect(erf, &QCheckBox::toggled, erf, [this](bool on) {
        run_guarded([&] {
            // The flag is stored first, so the back end's handler finds the new value in the
            // window. Without a back-end controller the flag is still kept and only the call is
            // dropped.
            window.mesf_units_var = on;
            if (BackEndController* b = window.back_end_controller())
                b->mesf_units_checkbutton_callback();
        });
    });
    if (window.hardware_version() >= 10) {
        live_global_options_frame->place_mesf_units_checkbutton();
        show_live_parameter_checkbutton->setChecked(true);
    } else {
        show_live_parameter_checkbutton->setChecked(false);
    }
    // Brings the log checks and mode buttons in line with the parameter already shown, since no
    // selection change has to occur at start-up.
    configure_for_live_parameter_selection(selected_live_parameter());
}

// Picks the axes from words in the shown name, ignoring case. "FLx vs FLy" gives log X, log Y and
// a forced overlay; "FLx" alone or "Symmetry" gives log Y only; a name with only "FLy", or none of
// these words, gives two linear axes. Renaming a parameter in the list can therefore change its
// default axes. Choices the user made by hand in the log checks are overwritten on each call.
void AAEngineNBFrameLiveView::configure_for_live_parameter_selection(const std::string& new_item) {
    const std::string name = lowercase(new_item);
    const bool flx = contains(name, "flx");
    const bool fly = contains(name, "fly");
    bool log_x = false, log_y = false, modes_enabled = true;
    if (flx && fly) {
        log_x = log_y = true;
        // Two channels plotted against each other leave no axis for time, so overlay is selected
        // before both buttons are disabled. Choosing another parameter later enables the buttons
        // again but does not bring back an earlier time-series choice.
        set_live_parameter_plot_mode_var(0);
        modes_enabled = false;
    } else if (flx || contains(name, "symmetry")) {
        log_y = true;
    }
    log_x_check->setChecked(log_x);
    log_y_check->setChecked(log_y);
    live_parameter_plot_mode_overlay_radio->setEnabled(modes_enabled);
    live_parameter_plot_mode_timeseries_radio->setEnabled(modes_enabled);
}

void AAEngineNBFrameLiveView::configure_fluor_display(bool fluor_mode) {
    // These checks change before the list is refilled and without blocked signals, so a handler
    // that runs here still sees the old parameter list.
    if (fluor_mode) {
        set_channel_checks(window.fluor_config());
        show_live_parameter_checkbutton->setChecked(true);
    } else {
        set_channel_checks({false, false, false});
        show_live_parameter_checkbutton->setChecked(false);
    }
    QComboBox* box = live_parameter_select_dropdown_box;
    // clear, addItem and setCurrentIndex would each report a selection change, with the list empty
    // or half filled. The blocker silences the box until the function returns. For the same reason
    // no handler learns of the new first entry, so a caller that wants the log checks to follow it
    // calls configure_for_live_parameter_selection itself.
    const QSignalBlocker quiet(box);
    box->clear();
    for (const std::string& name : back_end_view.live_par_types_display_names)
        box->addItem(QString::fromStdString(name));
    // With no names from the view the box stays empty at index -1, and selected_live_parameter
    // returns an empty string.
    if (box->count() > 0) box->setCurrentIndex(0);
}

// ---- Quantification ------------------------------------------------------------------

IntegrationCanvas::IntegrationCanvas(QWidget* parent) : QFrame(parent) {
    vantorel::view::make_plain_canvas(this);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    int_range_label = new QLabel("Integration Range: ", this);
    int_x1_entry = new QLineEdit(this);
    set_char_width(int_x1_entry, 8);
    int_dash_label = new QLabel(" - ", this);
    int_x2_entry = new QLineEdit(this);
    set_char_width(int_x2_entry, 8);
    int_units_label = new QLabel("nm", this);
    set_char_width(int_units_label, 5);
    apply_int_range_button = new QPushButton("Set", this);
    set_char_width(apply_int_range_button, 6);
    // The list type is spelled out because the elements are labels, line edits and a button; a
    // plain braced list of different pointer types has no common type to deduce. The order is the
    // order on screen, left to right.
    for (QWidget* w :
         std::initializer_list<QWidget*>{int_range_label, int_x1_entry, int_dash_label,
                                         int_x2_entry, int_units_label, apply_int_range_button})
        line->addWidget(w);
    line->addStretch(1);
}

AAEngineNBFrameMeasurements::AAEngineNBFrameMeasurements(BackEndView& view, QWidget* root,
                                                         DataViewWindow& controller,
                                                         vantorel::TaskQueue& queue,
                                                         vantorel::TaskQueue& dataQueue)
    : AAEnginePage(view, root, controller, queue, dataQueue) {
    integration_canvas = new IntegrationCanvas(this);
    grid->addWidget(integration_canvas, 1, 0);
    stop_point_canvas = white_canvas(this);
    // The pointer is not kept, but the empty grid is now the layout of the canvas, so code that
    // adds controls there reaches it through layout() and must not install another.
    new_grid(stop_point_canvas);
    grid->addWidget(stop_point_canvas, 2, 0);
    grid->setRowStretch(3, 1);
    entries = {integration_canvas->int_x1_entry, integration_canvas->int_x2_entry};
    buttons = {integration_canvas->apply_int_range_button};
    labels = {integration_canvas->int_range_label, integration_canvas->int_dash_label,
              integration_canvas->int_units_label};
}

// ---- Thresholds ------------------------------------------------------------------

AAEngineNBFrameThresholding::AAEngineNBFrameThresholding(BackEndView& view, QWidget* root,
                                                         DataViewWindow& controller,
                                                         vantorel::TaskQueue& queue,
                                                         vantorel::TaskQueue& dataQueue)
    : AAEnginePage(view, root, controller, queue, dataQueue) {
    threshold_options_canvas = new ThresholdOptionsCanvas(this, /*run_back_end=*/true);
    grid->addWidget(threshold_options_canvas, 1, 0, Qt::AlignLeft);
    grid->setRowStretch(2, 1);
    // The options canvas is not entered in `frames`; its controls are copied into the page's own
    // lists instead. The copy is made once, so a control added to the canvas later would not be in
    // them.
    for (const auto& b : threshold_options_canvas->buttons)
        buttons.push_back(b);
    for (const auto& e : threshold_options_canvas->entries)
        entries.push_back(e);
}

void AAEngineNBFrameThresholding::controller_dependent_ui_init() {
    ThresholdOptionsCanvas* c = threshold_options_canvas;
    // button() returns null for an id that is not in the group, in which case no button is checked
    // here. Checking happens before the connect, so the start-up value does not run the change
    // handler.
    if (QAbstractButton* current = c->threshold_mode_group->button(window.threshold_mode_var))
        current->setChecked(true);
    QObject::connect(
        c->threshold_mode_group, &QButtonGroup::idToggled, c, [this](int mode, bool on) {
            // One change of mode gives two signals, one for the button that goes off and one for
            // the button that goes on. Going from mode 0 to mode 1 arrives as (0, false) and (1,
            // true); only the second carries the new mode, so the first is ignored.
            if (!on) return;
            run_guarded([&] {
                // The window's mode and the entries are updated before the back end is told, so
                // its handler meets both in their new state. Without a back-end controller the
                // page still switches.
                window.threshold_mode_var = mode;
                threshold_options_canvas->threshold_entry_canvas->configure_for_threshold_mode(
                    mode);
                if (BackEndController* b = window.back_end_controller())
                    b->threshold_mode_change_callback();
            });
        });
    window.connect_threshold_apply_buttons(*c);
    // Needed explicitly because the button was checked before the handler was connected, so
    // nothing has set up the entries for the starting mode yet.
    c->threshold_entry_canvas->configure_for_threshold_mode(window.threshold_mode_var);
    // Filled from the live data once there is some.
    c->threshold_entry_canvas->update_entry_values(std::nullopt);
}

// ---- Data Processing -------------------------------------------------------------

AAEngineStatusFrame::AAEngineStatusFrame(QWidget* parent, DataViewWindow& controller,
                                         vantorel::TaskQueue& queue)
    : QFrame(parent), DerazidFrame(parent, parent, &controller, queue) {
    styles::set_style(this, styles::DVFlatFrameStyleName);
    auto* g = new_grid(this, styles::framePadding);
    // Both helpers place a label in the given row and return it, so the constructor can keep the
    // pointer in a member. Captions go to column 0 and values to column 1; a caption and its value
    // must be given the same row.
    auto caption = [&](const char* text, int row) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        set_char_width(l, kCaptionWidth);
        g->addWidget(l, row, 0);
        return l;
    };
    auto value = [&](const char* text, int row) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        set_char_width(l, kValueWidth);
        g->addWidget(l, row, 1);
        return l;
    };
    stats_processing_caption = caption("Queue Length: ", 0);
    stats_processing_label = value("0 files", 0);
    stats_message_caption = caption("Status: ", 1);
    stats_message_label = value("Ready.", 1);
    stats_progress_caption = caption("Current File: ", 2);
    stats_progress_bar = new QProgressBar(this);
    stats_progress_bar->setOrientation(Qt::Horizontal);
    // QProgressBar counts in integers, so a fraction of the file is scaled by kProgressBarScale
    // before it is set: 0.25 becomes 250 and a finished file 1000. Setting the bare fraction would
    // leave the bar practically empty.
    stats_progress_bar->setRange(0, kProgressBarScale);
    stats_progress_bar->setValue(0);
    stats_progress_bar->setTextVisible(false);
    stats_progress_bar->setFixedWidth(kProgressLength);
    g->addWidget(stats_progress_bar, 2, 1, Qt::AlignLeft);
    g->setColumnStretch(1, 1);
    labels = {stats_processing_caption, stats_processing_label, stats_message_caption,
              stats_message_label, stats_progress_caption};
}

AAEngineProcessingStatusFrame::AAEngineProcessingStatusFrame(QWidget* parent,
                                                             DataViewWindow& controller,
                                                             vantorel::TaskQueue& queue)
    : QFrame(parent), DerazidFrame(parent, parent, &controller, queue) {
    styles::set_style(this, styles::DVFlatFrameStyleName);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(styles::framePadding, styles::framePadding, styles::framePadding,
                             styles::framePadding);
    // Each call appends to the line, so the order of the three calls below is the order of the
    // buttons on screen.
    auto button = [&](const char* text) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        set_char_width(b, kButtonWidth);
        line->addWidget(b);
        return b;
    };
    pause_button = button("PAUSE");
    go_button = button("GO");
    skip_button = button("SKIP");
    line->addStretch(1);
    buttons = {pause_button, go_button, skip_button};
}

AAEngineNBFrameDataProcessing::AAEngineNBFrameDataProcessing(BackEndView& view, QWidget* root,
                                                             DataViewWindow& controller,
                                                             vantorel::TaskQueue& queue,
                                                             vantorel::TaskQueue& dataQueue)
    : AAEnginePage(view, root, controller, queue, dataQueue) {
    report_subframe = new AAEngineStatusFrame(this, controller, queue);
    grid->addWidget(report_subframe, 1, 0);
    action_subframe = new AAEngineProcessingStatusFrame(this, controller, queue);
    grid->addWidget(action_subframe, 2, 0);
    grid->setRowStretch(3, 1);
    // The page has no buttons or labels of its own to list; they are in the lists of the two
    // sub-frames.
    frames = {report_subframe, action_subframe};
}

// ---- Compensation ------------------------------------------------------------------

AAEngineNBFrameCompensation::AAEngineNBFrameCompensation(BackEndView& view, QWidget* root,
                                                         DataViewWindow& controller,
                                                         vantorel::TaskQueue& queue,
                                                         vantorel::TaskQueue& dataQueue)
    : AAEnginePage(view, root, controller, queue, dataQueue) {
    grid->setColumnStretch(0, 1);
    // Equal stretch in both columns shares the spare width between the matrix editor on the left
    // and the actions column on the right.
    grid->setColumnStretch(1, 1);
    show_compensated_data_checkbutton = check(this, "Apply Compensation", true);
    // Spans both columns, so a long text does not widen the editor's column alone.
    grid->addWidget(show_compensated_data_checkbutton, 0, 0, 1, 2, Qt::AlignLeft);

    s_matrix_name_canvas = white_canvas(this);
    auto* name_line = new QHBoxLayout(s_matrix_name_canvas);
    name_line->setContentsMargins(0, 0, 0, 0);
    s_matrix_name_caption = new QLabel("Spill matrix: ", s_matrix_name_canvas);
    new_s_matrix_name_label = new QLabel(s_matrix_name_canvas);
    set_char_width(new_s_matrix_name_label, 25);
    name_line->addWidget(s_matrix_name_caption);
    name_line->addWidget(new_s_matrix_name_label);
    name_line->addStretch(1);
    grid->addWidget(s_matrix_name_canvas, 1, 0);

    // The editors and the actions column receive the data queue as well as the task queue, unlike
    // the sub-frames of the other pages.
    spill_matrix_new_frame =
        new SpillMatrixFrame(root, this, &controller, queue, dataQueue, /*editable=*/true);
    grid->addWidget(spill_matrix_new_frame, 2, 0);
    spill_matrix_actions_frame =
        new SpillMatrixActionsFrame(root, this, &controller, queue, dataQueue);
    grid->addWidget(spill_matrix_actions_frame, 2, 1);

    s_matrix_validated_label = new QLabel("validated label", this);
    grid->addWidget(s_matrix_validated_label, 3, 0);
    grid->setRowStretch(4, 1);

    // The stored name and its editor are in no layout, so they are hidden explicitly; otherwise
    // they would appear with the page, unplaced, on top of its other controls.
    stored_s_matrix_name_label = new QLabel(this);
    set_char_width(stored_s_matrix_name_label, 15);
    stored_s_matrix_name_label->hide();
    spill_matrix_stored_frame =
        new SpillMatrixFrame(root, this, &controller, queue, dataQueue, /*editable=*/false);
    spill_matrix_stored_frame->hide();

    buttons = {show_compensated_data_checkbutton};
    labels = {new_s_matrix_name_label, s_matrix_validated_label, stored_s_matrix_name_label};
}

SpillMatrixPageWidgets AAEngineNBFrameCompensation::spill_matrix_page() {
    return spill_matrix_page_of(this);
}

void AAEngineNBFrameCompensation::update_with_data(
    const vantorel::DataPtr& active_data, const vantorel::VantorelDataList& loaded_data_list) {
    // A missing or raw record leaves everything as it was: the stored editor keeps the matrix of
    // the last processed record, and stored_matrix_record() goes on returning that record.
    if (!active_data || active_data->is_raw()) return;
    // Remembered before the editor is updated, so anything that asks for stored_matrix_record()
    // during the update already gets the new record.
    stored_matrix_record_ = active_data;
    spill_matrix_stored_frame->update_with_data(active_data, loaded_data_list);
}

// ---- R&D ------------------------------------------------------------------------------

AAEngineNBFrameRAndD::AAEngineNBFrameRAndD(BackEndView& view, QWidget* root,
                                           DataViewWindow& controller, vantorel::TaskQueue& queue,
                                           vantorel::TaskQueue& dataQueue)
    : AAEnginePage(view, root, controller, queue, dataQueue) {
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    show_auto_lod_checkbutton = check(this, "Show VUZU Auto LOD", false);
    // Starts in row 1, below the spacer label, and spans both columns.
    grid->addWidget(show_auto_lod_checkbutton, 1, 0, 1, 2, Qt::AlignLeft);
    grid->setRowStretch(2, 1);
    buttons = {show_auto_lod_checkbutton};
}

// The checkbox is the only place this setting is held; it starts off.
bool AAEngineNBFrameRAndD::show_auto_lod_on_plots_boolVar() const {
    return show_auto_lod_checkbutton->isChecked();
}

}  // namespace derazid
