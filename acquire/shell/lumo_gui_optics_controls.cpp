// LumoGui: the controls of the instrument's camera, stage, light, laser,
// template and service frames, each bound to its command. Every control is
// put in its frame's lists, so the view's lockouts reach it.
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "acquire/shell/lumo_gui.h"
#include "vantorel/gui/guarded.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <fmt/format.h>

namespace acquire::shell {

namespace names = gui::names;

namespace {

// Describes one push button. The name becomes the Qt object name, by which findChild can fetch the
// button later, so it should be unique within its frame. The command runs on each click.
struct Control {
    std::string name;
    QString text;
    std::function<void()> command;
};

// Adds the controls below what the frame holds, four to a row.
void add_controls(gui::AcquireFrame* frame, const std::vector<Control>& controls) {
    // A missing frame, or one whose layout is not a grid, is skipped without error. Callers can
    // therefore pass the result of frame_named straight in.
    if (!frame) return;
    auto* grid = qobject_cast<QGridLayout*>(frame->layout());
    if (!grid) return;
    // Read once, before anything is added, because rowCount grows with each new row. With a row
    // count of 3 and six controls, the first four fill row 3 and the last two take columns 0 and 1
    // of row 4.
    const int first = grid->rowCount();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto& c = controls[i];
        // The frame is the button's parent and deletes it; the pointer stored in the frame's list
        // does not own it.
        auto* b = new QPushButton(c.text, frame);
        b->setObjectName(QString::fromStdString(c.name));
        grid->addWidget(b, first + int(i / 4), int(i % 4));
        frame->buttons.push_back(b);
        // The command is copied into the handler, so the caller's vector may be a temporary.
        // Passing the button as context ties the connection to the button's lifetime.
        QObject::connect(b, &QPushButton::clicked, b,
                         [fn = c.command] { vantorel::gui::run_guarded(fn); });
    }
}

// Adds a captioned text entry on a new row and returns it, or nullptr when the frame or its grid
// is missing; callers that use the result must allow for that. Only the entry joins the frame's
// list, since the caption has nothing to lock.
QLineEdit* add_entry(gui::AcquireFrame* frame, const char* name, const QString& caption,
                     const QString& text) {
    if (!frame) return nullptr;
    auto* grid = qobject_cast<QGridLayout*>(frame->layout());
    if (!grid) return nullptr;
    // Kept in a variable so that caption and entry share a row. Asking for rowCount again after
    // adding the caption would put the entry one row lower.
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(caption, frame), row, 0);
    auto* e = new QLineEdit(text, frame);
    e->setObjectName(name);
    grid->addWidget(e, row, 1);
    frame->entries.push_back(e);
    return e;
}

// The camera frame's picture: a click reports the pixel under the pointer.
class ClickableLabel final : public QLabel {
  public:
    // The handler may be empty, in which case clicks are simply passed on to QLabel.
    ClickableLabel(QWidget* parent, std::function<void(int, int)> on_click)
        : QLabel(parent), on_click_(std::move(on_click)) {}

  protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && on_click_) {
            // The position is relative to the label's own top left corner, rounded to whole
            // pixels. It matches the picture's coordinates only while the picture starts at that
            // corner, which is why the camera label is aligned left and top.
            const QPoint p = e->position().toPoint();
            // Qt does not support exceptions leaving an event handler, so the callback goes
            // through run_guarded like the button commands. The point is captured by value.
            vantorel::gui::run_guarded([this, p] { on_click_(p.x(), p.y()); });
        }
        QLabel::mousePressEvent(e);
    }

  private:
    std::function<void(int, int)> on_click_;
};

// Adds a text line across all four columns, the width of a full row of buttons. It joins neither
// the button list nor the entry list, as there is nothing in it to operate.
QLabel* add_label(gui::AcquireFrame* frame, const char* name, const QString& text) {
    if (!frame) return nullptr;
    auto* grid = qobject_cast<QGridLayout*>(frame->layout());
    if (!grid) return nullptr;
    auto* l = new QLabel(text, frame);
    l->setObjectName(name);
    grid->addWidget(l, grid->rowCount(), 0, 1, 4);
    return l;
}

}  // namespace

// Builds the sequence runner and then fills the view's frames. It must run on the GUI thread, as
// it creates widgets, and just once, since the helpers append to a frame without looking for
// controls already there.
void LumoGui::init_optics_controls() {
    // Created before the early return below, so the runner exists even without a view or on
    // hardware that gets none of these controls. The first callback sets the user lockout, naming
    // the cancel button in its list; the second ends it.
    sequence_runner_ = std::make_unique<SequenceRunner>(
        [this] { set_user_lockout_state(std::vector<std::string>{names::autoCancelButt}); },
        [this] {
            end_user_lockout_state();
            // The cancel control stays live while a sequence is paused or complete.
            task_queue().put([this] {
                // This runs later, from the task queue, so the view and the cancel button's frame
                // are checked again here, and afanda_running_ is read at that time and not when
                // the lockout ended.
                if (view_ && view_->cartridge_init_frame())
                    view_->cartridge_init_frame()->autoCancelButt->setEnabled(afanda_running_);
            });
        });
    // Hardware versions below 10 get no controls from here on. The code below uses view_ without
    // checking it again and relies on this line.
    if (!view_ || hardware_version() < 10) return;
    // The lookup may give nullptr. The helpers accept that, but each block that uses a frame
    // directly has to test it first.
    auto frame = [this](const char* name) { return view_->frame_named(name); };
    const int lasers = number_of_lasers();

    add_controls(
        frame(names::views_frame),
        {
            {"camera_view_button", "Camera View", [this] { camera_view_button_callback(); }},
            {"service_view_button", "Service View", [this] { service_view_button_callback(); }},
        });
    add_label(frame(names::image_measurements_frame), "last_pick_label",
              "Click the camera image to pick a pixel.");
    if (auto* f = frame(names::camera_control_frame)) {
        auto* label = new ClickableLabel(f, [this](int x, int y) { pick_image_pixel_at(x, y); });
        label->setObjectName("camera_image_label");
        label->setMinimumSize(360, 270);
        // Keeps the picture's origin at the label's corner, so a click at (10, 20) in the label is
        // also (10, 20) in an unscaled picture. Centring would shift each pick by the margin
        // around the picture.
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (auto* grid = qobject_cast<QGridLayout*>(f->layout()))
            grid->addWidget(label, grid->rowCount(), 0, 1, 4);
        // The frame owns both image labels as their parent; the members only keep a way to reach
        // them and must not be used once the frame is gone.
        camera_image_label_ = label;
        auto* tmpl = new QLabel(f);
        tmpl->setObjectName("template_image_label");
        tmpl->setMinimumSize(120, 90);
        if (auto* grid = qobject_cast<QGridLayout*>(f->layout()))
            grid->addWidget(tmpl, grid->rowCount(), 0, 1, 2);
        template_image_label_ = tmpl;
        add_controls(
            f,
            {
                {"capture_image_button", "Capture", [this] { capture_image_button_callback(); }},
                {"load_image_button", "Load Image", [this] { load_image_button_callback(); }},
                {"save_image_button", "Save Image", [this] { save_image_button_callback(); }},
                {"reset_camera_button", "Reset Camera", [this] { reset_camera_button_callback(); }},
                {"collect_z_stack_button", "Collect Z-Stack",
                 [this] { collect_z_stack_button_callback(0); }},
                {"measure_z_stack_laser_button", "Measure Z-Stack",
                 [this] { measure_z_stack_laser_callback(); }},
                {"view_z_stack_button", "View Z-Stack", [this] { view_z_stack_button_callback(); }},
            });
    }
    // In Qt button text a single ampersand marks a shortcut letter, so it is doubled to show one:
    // the last button reads "Complete AF & Align".
    add_controls(frame(names::template_control_frame),
                 {
                     {"select_template_button", "Select Template",
                      [this] { select_template_button_callback(); }},
                     {"make_nc_template_button", "Make Template",
                      [this] { make_nc_template_from_image_button_callback(); }},
                     {"complete_autofocus_and_align_button", "Complete AF && Align",
                      [this] { complete_autofocus_and_align_button_callback(); }},
                 });
    if (auto* f = frame(names::optomech_control_frame)) {
        auto* steps = add_entry(f, "n_steps_entry", "Steps", "100");
        // Makes the command for one arrow button. Axis and direction are fixed when the button is
        // built, but the step entry is read at each click, so an edit takes effect on the next
        // move.
        auto arrow = [this, steps](int axis, int direction) {
            return [this, steps, axis, direction] {
                bool ok = false;
                // Surrounding blanks are accepted, so " 250 " gives 250. Text such as "abc" or
                // "1.5" is not a whole number and is passed on as 0 steps.
                const int n = steps ? steps->text().trimmed().toInt(&ok) : 0;
                arrow_move_xyz_button_callback(axis, direction, ok ? n : 0);
            };
        };
        // Axes 0, 1 and 2 are X, Y and Z, and the direction is -1 or 1. Four to a row, the X and Y
        // arrows fill the first row, and the Z arrows start the second.
        add_controls(f,
                     {
                         {"x_minus_button", "X-", arrow(0, -1)},
                         {"x_plus_button", "X+", arrow(0, 1)},
                         {"y_minus_button", "Y-", arrow(1, -1)},
                         {"y_plus_button", "Y+", arrow(1, 1)},
                         {"z_minus_button", "Z-", arrow(2, -1)},
                         {"z_plus_button", "Z+", arrow(2, 1)},
                         {"go_mcl_home_button", "Home", [this] { go_mcl_home_button_callback(); }},
                         {"go_mcl_ship_position_button", "Ship Position",
                          [this] { go_mcl_ship_position_button_callback(); }},
                         {"go_nc_from_home_button", "NC From Home",
                          [this] { go_nc_from_home_button_callback(); }},
                         {"copy_total_displacement_to_config_file_button", "Displacement To Config",
                          [this] { copy_total_displacement_to_config_file_button_callback(); }},
                         {"full_focus_button", "Full Focus",
                          [this] { full_focus_button_callback(true, true, true); }},
                         {"do_focus_and_NC_align_button", "Autofocus && Align",
                          [this] { do_focus_and_NC_align_button_callback(); }},
                     });
        // Built by hand because add_controls makes only push buttons. It therefore has to be added
        // to the frame's button list explicitly, or the lockouts would miss it.
        auto* stay = new QCheckBox("Stay in focus plane", f);
        stay->setObjectName("stay_in_focus_plane_checkbutton");
        if (auto* grid = qobject_cast<QGridLayout*>(f->layout()))
            grid->addWidget(stay, grid->rowCount(), 0, 1, 2);
        f->buttons.push_back(stay);
        QObject::connect(stay, &QCheckBox::toggled, stay, [this](bool on) {
            // The flag is set first so that the callback already finds the new state. The toggled
            // signal also fires when code changes the box, not just on a user's click, so a later
            // setChecked that alters the state runs the command too.
            instrument_controller_->optomech_controller().stay_in_focus_plane_bool = on;
            vantorel::gui::run_guarded([this] { stay_in_focus_plane_checkbutton_callback(); });
        });
        // These two buttons start out disabled. They are fetched by object name, so the strings
        // must stay the same as in the list above; with a mismatch findChild returns nullptr and
        // the button would silently stay enabled.
        if (auto* b = f->findChild<QPushButton*>("go_nc_from_home_button")) b->setEnabled(false);
        if (auto* b = f->findChild<QPushButton*>("copy_total_displacement_to_config_file_button"))
            b->setEnabled(false);
    }
    if (auto* f = frame(names::optomech_utilities_frame)) {
        // The entries get the excitation position as it is at build time. Nothing here links them
        // to the controller afterwards, so code that changes the position has to refresh the text
        // itself.
        const auto xy = instrument_controller_->optomech_controller().excitation_xy();
        add_entry(f, "excitation_x_entry", "Excitation X", QString::number(xy[0]));
        add_entry(f, "excitation_y_entry", "Excitation Y", QString::number(xy[1]));
        // The two entries above each took a row of their own, so the sixteen buttons start below
        // them and fill four full rows.
        add_controls(
            f,
            {
                {"copy_excitation_xy_entries_to_hw_config_file_button", "XY To Config",
                 [this] { copy_excitation_xy_entries_to_hw_config_file_button_callback(); }},
                {"move_nc_to_excitation_xy_button", "NC To Excitation XY",
                 [this] { move_nc_to_excitation_xy_button_callback(); }},
                {"move_last_pick_xy_to_excitation_xy_button", "Pick To Excitation XY",
                 [this] { move_last_pick_xy_to_excitation_xy_button_callback(); }},
                {"copy_centroid_to_excitation_xy_button", "Centroid To Excitation",
                 [this] { copy_centroid_to_excitation_xy_button_callback(); }},
                {"copy_centroid_to_detection_xy_button", "Centroid To Detection",
                 [this] { copy_centroid_to_detection_xy_button_callback(); }},
                {"find_electrode_edge_button", "Electrode Edge",
                 [this] { find_electrode_edge_button_callback(); }},
                {"find_electrode_reference_and_center_button", "Electrode Reference",
                 [this] { find_electrode_reference_and_center_button_callback(); }},
                {"move_electrode_reference_to_electrode_center_button", "Reference To Center",
                 [this] { move_electrode_reference_to_electrode_center_button_callback(); }},
                {"map_focus_plane_from_electrode_reference_button", "Map Focus Plane",
                 [this] { map_focus_plane_from_electrode_reference_button_callback(); }},
                {"jump_to_focus_plane_this_xy_button", "Jump To Focus Plane",
                 [this] { jump_to_focus_plane_this_xy_button_callback(); }},
                {"move_to_last_saved_electrode_center_button", "Last Electrode Center",
                 [this] { move_to_last_saved_electrode_center_button_callback(); }},
                {"move_nc_to_image_center_button", "NC To Image Center",
                 [this] { move_nc_to_image_center_button_callback(); }},
                {"go_nc_from_electrode_button", "NC From Electrode",
                 [this] { go_nc_from_electrode_button_callback(); }},
                {"check_laser_position_button", "Check Laser Position",
                 [this] { check_laser_position_button_callback(); }},
                {"check_laser_position_near_nc_button", "Laser Position Near NC",
                 [this] { check_laser_position_button_near_nc_callback(); }},
                {"open_hw_config_button", "Edit HW Config", [this] { open_hw_config_callback(); }},
            });
    }
    // The commands run on a click only; building the controls switches no light on or off.
    add_controls(frame(names::top_illumination_control_frame),
                 {
                     {"top_illumination_on_set_button", "Top Light On",
                      [this] { top_illumination_on_set_button_callback(); }},
                     {"top_illumination_off_button", "Top Light Off",
                      [this] { top_illumination_off_button_callback(); }},
                 });
    add_controls(frame(names::back_illumination_control_frame),
                 {
                     {"back_illumination_on_button", "Back Light On",
                      [this] { back_illumination_on_button_callback(); }},
                     {"back_illumination_off_button", "Back Light Off",
                      [this] { back_illumination_off_button_callback(); }},
                 });
    const char* laser_frames[] = {names::excitation_illumination_control_frame,
                                  names::excitation_illumination_control_frame2};
    // There are two frames, so at most two lasers get controls, and the first frame is filled even
    // when no laser is reported: 0 and 1 lasers give one pass, 3 lasers give two.
    for (int i = 0; i < 2 && i < std::max(lasers, 1); ++i) {
        auto& light = instrument_controller_->illumination_controller();
        // The temporary string behind c_str() lives until the end of this statement, long enough
        // because setObjectName stores its own QString. The wavelength and state shown are those
        // at build time.
        add_label(frame(laser_frames[i]), fmt::format("excitation_state_label_{}", i).c_str(),
                  QString::fromStdString(fmt::format("{:0.1f} nm: {}", light.laser_wavelength(i),
                                                     light.excitation_illumination_state(i))));
        // The list may be shorter than the number of lasers, and a laser without an entry starts
        // at 0.0. One decimal is shown, so 12.34 appears as "12.3".
        const auto powers = light.laser_power_entries();
        auto* power = add_entry(frame(laser_frames[i]),
                                fmt::format("laser_power_entry_{}", i).c_str(), "Power (mW)",
                                QString::number(i < int(powers.size()) ? powers[i] : 0.0, 'f', 1));
        // The signal comes when the user presses Enter or leaves the entry, not at each keystroke,
        // so half-typed numbers are not stored. This stores the power only and does not call the
        // laser-on command.
        if (power)
            QObject::connect(power, &QLineEdit::editingFinished, power, [this, power, i] {
                bool ok = false;
                const double mw = power->text().trimmed().toDouble(&ok);
                // Text that is not a number leaves the stored power unchanged, and the entry keeps
                // showing what was typed.
                if (!ok) return;
                auto& l = instrument_controller_->illumination_controller();
                // The list is fetched afresh at each edit, so changes made to the other laser
                // since the controls were built are kept. If it is too short it is padded with
                // zeros: an empty list and 5.0 entered for laser 1 give 0.0 and 5.0.
                auto entries = l.laser_power_entries();
                if (static_cast<int>(entries.size()) <= i) entries.resize(i + 1, 0.0);
                entries[i] = mw;
                l.set_laser_power_entries(entries);
            });
        // The laser index is part of each object name and keeps the two sets apart. It is captured
        // by value because the loop variable is gone by the time a button is clicked.
        add_controls(
            frame(laser_frames[i]),
            {
                {fmt::format("excitation_on_set_button_{}", i), "Laser On",
                 [this, i] { excitation_illumination_on_set_button_callback(i); }},
                {fmt::format("excitation_on_commanded_button_{}", i), "Laser On (Commanded)",
                 [this, i] { excitation_illumination_on_set_commanded_button_callback(i); }},
                {fmt::format("excitation_off_button_{}", i), "Laser Off",
                 [this, i] { excitation_illumination_off_button_callback(i); }},
                {fmt::format("excitation_toggle_button_{}", i), "Laser On/Off",
                 [this, i] { excitation_toggle_button_callback(i); }},
            });
    }
    // Counts from 1, unlike the laser controls, so the object names run from apd1_gain_entry to
    // apd3_gain_entry. Each starts at 1.0 and not at a value read from the hardware.
    if (auto* f = frame(names::apd_settings_frame))
        for (int k = 1; k <= 3; ++k)
            add_entry(f, fmt::format("apd{}_gain_entry", k).c_str(), QString("APD%1 gain").arg(k),
                      "1.0");
    if (auto* f = frame(names::service_util_frame)) {
        // Collected in one list and added in a single call, so the per-laser buttons carry on
        // directly after the seven fixed ones. With two lasers there are eleven: "Power Cal 0"
        // ends the second row and "Beam Size 0" starts the third. A second add_controls call would
        // start a new row instead.
        std::vector<Control> service{
            {"apd_gain_scan_button", "APD Gain Scan", [this] { apd_gain_scan_button_callback(); }},
            {"measure_laser_eq_time_button", "Laser Eq. Time",
             [this] { measure_laser_eq_time_button_callback(); }},
            {"dc_baseline_vs_laser_button", "DC Baseline vs Laser",
             [this] { dc_baseline_vs_laser_button_callback(); }},
            {"measure_daq_x_talk_button", "DAQ X-Talk",
             [this] { measure_daq_x_talk_button_callback(); }},
            {"reset_button_logic_button", "Reset Buttons",
             [this] { reset_button_logic_button_callback(); }},
            {"calibrate_top_illumination_button", "Calibrate Top Light",
             [this] { calibrate_top_illumination_button_callback(); }},
            {"calibrate_camera_int_time_button", "Calibrate Exposure",
             [this] { calibrate_camera_int_time_button_callback(); }},
        };
        // Runs over the reported lasers, without the limit of two or the minimum of one used for
        // the laser frames, so with none reported no calibration buttons appear.
        for (int i = 0; i < lasers; ++i) {
            service.push_back({fmt::format("power_calibration_button_{}", i),
                               QString("Power Cal %1").arg(i),
                               [this, i] { power_calibration_button_callback(i); }});
            service.push_back({fmt::format("quantify_exc_laser_beam_button_{}", i),
                               QString("Beam Size %1").arg(i),
                               [this, i] { quantify_exc_laser_beam_callback(i); }});
        }
        add_controls(f, service);
    }
}

}  // namespace acquire::shell
