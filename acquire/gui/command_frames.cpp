/*
 * Builds four groups of operator controls and adds them to an existing view. Each frame's
 * constructor lays its widgets out in the grid inherited from AcquireFrame, moving a running row
 * number downwards, and gives the controls object names. Those names are the link to the
 * behaviour: the constructors connect no clicks, and bind_click later finds a button by name and
 * attaches its handler. install_command_frames creates the frames, places them and registers them
 * in the view's frame list, so it has to run before handlers are bound to their buttons.
 */
#include "acquire/gui/command_frames.h"

#include "acquire/gui/view.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fmt/format.h>

namespace acquire::gui {

namespace styles = vantorel::styles;

// The pressure frame names its port buttons with this, so the same call gives the name to look a
// button up by: port 3 is "port_3_button".
std::string port_button_name(int port) {
    return fmt::format("port_{}_button", port);
}

namespace {

// One table row: the object name the button is found by, and its caption. Qt takes a single
// ampersand in a caption as a shortcut marker, so a visible one is written "&&".
struct ButtonDef {
    const char* name;
    const char* text;
};

// Buttons in rows of `per_row`, from grid row `row`; gives the next free row.
int add_buttons(AcquireFrame& frame, QGridLayout* grid, int row, const ButtonDef* defs,
                std::size_t n, int per_row, std::vector<QWidget*>* out = nullptr) {
    // Fills left to right, then down: with three per row, index 9 lands three rows below `row` in
    // column 0.
    for (std::size_t i = 0; i < n; ++i) {
        auto* b = new QPushButton(QString::fromUtf8(defs[i].text), &frame);
        b->setObjectName(defs[i].name);
        grid->addWidget(b, row + static_cast<int>(i) / per_row, static_cast<int>(i) % per_row);
        // A button goes either to the caller's list or to the frame's `buttons`, not to both.
        // Passing `out` is how a group gets kept apart for separate enabling.
        if (out)
            out->push_back(b);
        else
            frame.buttons.push_back(b);
    }
    // Rounds up so that a partly filled last row counts as used: 10 buttons at three per row take
    // (10 + 2) / 3 = 4 rows.
    return row + static_cast<int>((n + per_row - 1) / per_row);
}

// The check box covers `span` columns, so with the default of 2 a pair fits side by side at
// columns 0 and 2 of a four-column grid. It is listed in the frame's `buttons` along with the push
// buttons.
QCheckBox* add_check(AcquireFrame& frame, QGridLayout* grid, const char* name, const char* text,
                     int row, int column, int span = 2) {
    auto* c = new QCheckBox(QString::fromUtf8(text), &frame);
    c->setObjectName(name);
    grid->addWidget(c, row, column, 1, span);
    frame.buttons.push_back(c);
    return c;
}

}  // namespace

// Ten buttons at three per row take four rows; the stop button then gets the next row to itself,
// across all three columns, and is registered in `buttons` like the others.
FluidicsCommandsFrame::FluidicsCommandsFrame(QWidget* parent, View& v)
    : AcquireFrame(names::fluidics_commands_frame, "Fluidics", parent, &v, v.root, v.controller,
                   *v.queue) {
    static constexpr ButtonDef kDefs[] = {
        {names::instrument_prime_button, "Instrument Prime"},
        {names::finish_priming_manually_button, "Finish Priming Manually"},
        {names::prewet_button, "Prewet"},
        {names::clean_and_shutdown_button, "Clean && Shutdown"},
        {names::run_cleaning_cartridge_button, "Cleaning Cartridge"},
        {names::un_clog_button, "Un-clog"},
        {names::un_clog_forward_button, "Un-clog Forward"},
        {names::zero_all_pressures_button, "Zero All Pressures"},
        {names::set_measurement_pressures_button, "Set Measurement Pressures"},
        {names::check_house_pressure_button, "Check House Pressure"},
    };
    const int row = add_buttons(*this, grid_, first_row_, kDefs, std::size(kDefs), 3);
    auto* em = new QPushButton("EM STOP", this);
    em->setObjectName(names::em_stop_button);
    em->setStyleSheet(
        "QPushButton { color: white; background-color: #c00000; font-weight: bold; }");
    grid_->addWidget(em, row, 0, 1, 3);
    buttons.push_back(em);
}

HelpFrame::HelpFrame(QWidget* parent, View& v)
    : AcquireFrame(names::help_frame, "Help", parent, &v, v.root, v.controller, *v.queue) {
    static constexpr ButtonDef kDefs[] = {
        {names::instrument_info_button, "Instrument Info"},
        {names::ui_essentials_button, "UI Essentials Guide"},
        {names::support_wizard_button, "Support Wizard"},
        {names::contact_support_button, "Contact Support"},
        {names::check_for_updates_button, "Check for Updates"},
    };
    add_buttons(*this, grid_, first_row_, kDefs, std::size(kDefs), 3);
}

// Holds the override check boxes, the lockout button and the manual motor controls. The motor
// controls are collected in motor_controls_ instead of `buttons`, and the two methods below switch
// them as one group.
LockoutCommandsFrame::LockoutCommandsFrame(QWidget* parent, View& v)
    : AcquireFrame(names::lockout_commands_frame, "Lockouts && Stage", parent, &v, v.root,
                   v.controller, *v.queue) {
    int row = first_row_;
    fluid_override = add_check(*this, grid_, names::fluid_safe_override_checkbutton,
                               "Fluid Safety Override", row, 0);
    // The increment comes after use: this box shares the row of the one before it, and the next
    // pair starts one row lower. The same pattern repeats below.
    laser_override = add_check(*this, grid_, names::laser_safe_override_checkbutton,
                               "Laser Safety Override", row++, 2);
    check_fill_monitors = add_check(*this, grid_, names::check_fill_monitors_checkbutton,
                                    "Check fill monitors before acquisition", row, 0);
    top_leak_override = add_check(*this, grid_, names::top_cartridge_leak_override_checkbutton,
                                  "Top cartridge leak override", row++, 2);
    static constexpr ButtonDef kLockout[] = {
        {names::restart_lockout_checker_button, "Restart Lockout Checker"}};
    row = add_buttons(*this, grid_, row, kLockout, 1, 4);
    static constexpr ButtonDef kMotor[] = {
        {names::motor_on_button, "Motor On"},
        {names::motor_off_button, "Motor Off"},
        {names::stage_up_to_hardstop_button, "Up to Hardstop"},
        {names::stage_down_to_hardstop_button, "Down to Hardstop"},
        {names::brake_engage_button, "Engage Brake"},
        {names::brake_disengage_button, "Release Brake"},
    };
    // Six buttons at four per row take two rows, so the step controls start on the row after the
    // second.
    row = add_buttons(*this, grid_, row, kMotor, std::size(kMotor), 4, &motor_controls_);
    auto* caption = new QLabel("Steps:", this);
    grid_->addWidget(caption, row, 0);
    steps_entry = new QLineEdit(this);
    steps_entry->setObjectName(names::stage_steps_entry);
    styles::set_style(steps_entry, styles::plainEntryStyleName);
    grid_->addWidget(steps_entry, row, 1);
    // The entry joins the same group as the buttons, so no step count can be typed while the motor
    // controls are disabled.
    motor_controls_.push_back(steps_entry);
    static constexpr ButtonDef kSteps[] = {
        {names::stage_up_n_steps_button, "Up N Steps"},
        {names::stage_down_n_steps_button, "Down N Steps"},
    };
    std::vector<QWidget*> steps;
    for (std::size_t i = 0; i < std::size(kSteps); ++i) {
        auto* b = new QPushButton(kSteps[i].text, this);
        b->setObjectName(kSteps[i].name);
        // Columns 2 and 3, to the right of the caption and the entry on the same row.
        grid_->addWidget(b, row, 2 + static_cast<int>(i));
        motor_controls_.push_back(b);
    }
    // The fill monitor check starts switched on, while the manual motor controls start disabled
    // until enable_manual_motor_buttons() is called. Disabling comes last because it reaches only
    // the widgets already in motor_controls_.
    check_fill_monitors->setChecked(true);
    disable_manual_motor_buttons();
}

void LockoutCommandsFrame::enable_manual_motor_buttons() {
    for (QWidget* w : motor_controls_)
        w->setEnabled(true);
}

void LockoutCommandsFrame::disable_manual_motor_buttons() {
    for (QWidget* w : motor_controls_)
        w->setEnabled(false);
}

// The 21 table buttons at four per row take six rows, the last holding one button. The check box,
// the ports, P1, the set point and the last set pressure follow, each on a row of its own, so a
// new control in the table shifts the rest down by itself.
PressureCommandsFrame::PressureCommandsFrame(QWidget* parent, View& v)
    : AcquireFrame(names::pressure_commands_frame, "Pressures && Sensors", parent, &v, v.root,
                   v.controller, *v.queue) {
    static constexpr ButtonDef kDefs[] = {
        {names::p_sense_start_button, "P Sense Start"},
        {names::p_sense_stop_button, "P Sense Stop"},
        {names::update_reference_snapshot_button, "Update P Reference"},
        {names::restart_lockout_status_button, "Restart Lockout Status"},
        {names::p_sig_start_button, "Port Monitors Start"},
        {names::p_sig_stop_button, "Port Monitors Stop"},
        {names::p_sig_pause_button, "Port Monitors Pause"},
        {names::p_sig_snapshot_button, "Port Monitors Snapshot"},
        {names::measure_sense_start_button, "Sensors Start"},
        {names::measure_sense_stop_button, "Sensors Stop"},
        {names::apd_sense_start_button, "APD Sense Start"},
        {names::apd_sense_stop_button, "APD Sense Stop"},
        {names::set_bias_button, "Set Bias"},
        {names::stop_bias_button, "Stop Bias"},
        {names::close_manifold_valves_button, "Close Manifold Valves"},
        {names::close_fluid_lines_button, "Close Fluid Lines"},
        {names::pressure_test_button, "Pressure Test"},
        {names::pressure_controller_dx_button, "Pressure Controller Dx"},
        {names::alicat_settings_button, "Pressure Controller Settings..."},
        {names::optical_config_button, "Optical Configuration..."},
        {names::test_button, "Test"},
    };
    int row = add_buttons(*this, grid_, first_row_, kDefs, std::size(kDefs), 4);
    add_check(*this, grid_, names::leave_relays_closed_checkbutton, "Leave relays closed for bias",
              row++, 0, 4);
    // The fluid ports.
    auto* ports = new QLabel("Port:", this);
    grid_->addWidget(ports, row, 0);
    auto* port_row = new QHBoxLayout;
    // Ports count from 1 up to and including kFluidPorts, and the same number makes both caption
    // and object name. The buttons sit in a nested row layout, so their count is not tied to the
    // grid's four columns.
    for (int p = 1; p <= kFluidPorts; ++p) {
        auto* b = new QPushButton(QString::number(p), this);
        b->setObjectName(QString::fromStdString(port_button_name(p)));
        port_row->addWidget(b);
        buttons.push_back(b);
    }
    grid_->addLayout(port_row, row++, 1, 1, 3);
    // P1 from its list.
    grid_->addWidget(new QLabel("P1 (PSI):", this), row, 0);
    p1 = new QComboBox(this);
    p1->setObjectName(names::p1_dropdown);
    // Editable, so the text may be something outside kP1Options, and whoever reads it has to allow
    // for that.
    p1->setEditable(true);
    for (const char* o : kP1Options)
        p1->addItem(o);
    // On an editable combo box this sets only the text and does not move the current index, so the
    // starting value is to be read as text, not by index. The text includes the asterisk.
    p1->setCurrentText("5.0*");
    grid_->addWidget(p1, row, 1);
    auto* set_p1 = new QPushButton("Set P1", this);
    set_p1->setObjectName(names::set_p1_button);
    grid_->addWidget(set_p1, row, 2);
    buttons.push_back(set_p1);
    ++row;
    // The pressure controller's set point.
    grid_->addWidget(new QLabel("Set point (PSI):", this), row, 0);
    setpoint_entry = new QLineEdit(this);
    setpoint_entry->setObjectName(names::pressure_setpoint_entry);
    styles::set_style(setpoint_entry, styles::plainEntryStyleName);
    grid_->addWidget(setpoint_entry, row, 1);
    // Text fields are registered in `entries`, apart from the buttons. The P1 box above is in
    // neither list and is reached through the `p1` member or its object name.
    entries.push_back(setpoint_entry);
    auto* set = new QPushButton("Set", this);
    set->setObjectName(names::set_pressure_setpoint_button);
    grid_->addWidget(set, row, 2);
    buttons.push_back(set);
    auto* zero = new QPushButton("Zero", this);
    zero->setObjectName(names::zero_set_pressure_button);
    grid_->addWidget(zero, row, 3);
    buttons.push_back(zero);
    ++row;
    // The caption covers columns 0 and 1, which puts the value label in column 2. That label stays
    // empty until something sets it.
    grid_->addWidget(new QLabel("Last set pressure (PSI):", this), row, 0, 1, 2);
    last_set_pressure = new QLabel("", this);
    last_set_pressure->setObjectName(names::last_set_pressure_label);
    grid_->addWidget(last_set_pressure, row, 2);
}

// Gives nullptr when the frame has not been installed, so callers have to check.
LockoutCommandsFrame* lockout_commands_frame(View& view) {
    return dynamic_cast<LockoutCommandsFrame*>(
        view.findChild<QWidget*>(names::lockout_commands_frame));
}

// Can be called again on the same view: the second call returns the existing frames instead of
// building duplicates. Members of the result can be null, either because a holder frame is absent
// from the view or because a lookup found nothing.
CommandFrames install_command_frames(View& view) {
    CommandFrames out;
    // (The frames have no meta-objects of their own: found by name.)
    auto named = [&view](const char* name) { return view.findChild<QWidget*>(name); };
    // The fluidics frame stands for the whole set, as it is created on every first call, whereas
    // the lockout and pressure frames depend on their holders.
    if (named(names::fluidics_commands_frame)) {
        out.fluidics = dynamic_cast<FluidicsCommandsFrame*>(named(names::fluidics_commands_frame));
        out.help = dynamic_cast<HelpFrame*>(named(names::help_frame));
        out.lockout = dynamic_cast<LockoutCommandsFrame*>(named(names::lockout_commands_frame));
        out.pressure = dynamic_cast<PressureCommandsFrame*>(named(names::pressure_commands_frame));
        return out;
    }
    // The view's cartridge frame must already exist, since it is used without a check; it marks
    // the place where the new frames go.
    CartridgeInitFrame* cartridge = view.cartridge_init_frame();
    QWidget* column = cartridge->parentWidget();
    auto* box = column ? qobject_cast<QBoxLayout*>(column->layout()) : nullptr;
    out.fluidics = new FluidicsCommandsFrame(column, view);
    out.help = new HelpFrame(column, view);
    if (box) {
        // With the cartridge frame at index 2, fluidics goes to 3 and help to 4. Were it not in
        // this layout, indexOf would give -1 and the two would go to the top.
        const int at = box->indexOf(cartridge) + 1;
        box->insertWidget(at, out.fluidics);
        box->insertWidget(at + 1, out.help);
    }
    // Registration does not depend on placement: in a column without a box layout the frames are
    // still created and listed.
    view.frames.push_back(out.fluidics);
    view.frames.push_back(out.help);
    auto place = [&view](const char* holder_name, AcquireFrame* frame) {
        AcquireFrame* holder = view.frame_named(holder_name);
        // rowCount() is the first row past the existing ones, so the frame is appended below the
        // holder's own controls, across four columns. Without a grid layout the frame is only
        // registered.
        if (auto* grid = holder ? qobject_cast<QGridLayout*>(holder->layout()) : nullptr)
            grid->addWidget(frame, grid->rowCount(), 0, 1, 4);
        view.frames.push_back(frame);
    };
    if (AcquireFrame* h = view.frame_named(names::lockout_control_frame)) {
        // The holder becomes the Qt parent, so it owns the new frame and deletes it along with
        // itself.
        out.lockout = new LockoutCommandsFrame(h, view);
        place(names::lockout_control_frame, out.lockout);
    }
    if (AcquireFrame* h = view.frame_named(names::pressure_sensors_control_frame)) {
        out.pressure = new PressureCommandsFrame(h, view);
        place(names::pressure_sensors_control_frame, out.pressure);
    }
    return out;
}

// Returns false, and drops the handler, when no button has that name yet. Binding the same name
// twice adds a second connection, and one click then runs both handlers. Check boxes match too,
// being QAbstractButtons; they emit clicked on a user's click but not on setChecked().
bool bind_click(View& view, const char* name, std::function<void()> fn) {
    auto* b = view.findChild<QAbstractButton*>(name);
    if (!b) return false;
    // The button is also the context object, so the connection and the handler it holds go when
    // the button is destroyed. The lambda is mutable so that the stored wrapper can be called as
    // non-const.
    QObject::connect(b, &QAbstractButton::clicked, b,
                     [g = vantorel::gui::guarded(std::move(fn))]() mutable { g(); });
    return true;
}

}  // namespace acquire::gui
