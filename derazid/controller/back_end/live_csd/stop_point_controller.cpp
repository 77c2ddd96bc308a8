/*
 * Turns key strokes in two coupled entries into a pair of stop targets and checks each live result
 * against the one the mode selects. A key stroke reaches that entry's validator, which parses the
 * proposed text and calls the matching setter. The setter stores both targets, refills only the
 * opposite entry and ends in configure_gui, which puts entry states and validators back in line
 * with the switch. The comparison reads the switch, the mode and the stored targets, not the entry
 * texts, so rounding in the display has no effect on when it stops.
 */
#include "derazid/controller/back_end/live_csd/stop_point_controller.h"

#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/view/back_end/live_csd/stop_point_canvas.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/pynum.h"
#include "vantorel/view/util_tk.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <stdexcept>

namespace derazid {

namespace view = vantorel::view;
using vantorel::gui::run_guarded;

namespace {

// The count entry's form of N: a whole number of at least two digits, cut
// toward zero.
std::string count_text(double n) {
    // N for p = 0.1 comes out just under 100 in double arithmetic (0.1 * 0.1 is slightly above
    // 0.01), so the entry shows "99"; a count of 5 shows as "05".
    return fmt::format("{:02d}", static_cast<long long>(n));
}

std::string percent_text(double p) {
    // The fraction becomes a percentage with one decimal: 1/sqrt(10) = 0.3162... shows as "31.6",
    // while the stored threshold keeps its full precision.
    return fmt::format("{:0.1f}", p * 100.0);
}

// Text, validation off for the change, then the state configure_gui gives.
void refill(QLineEdit* entry, view::KeyValidator* validator, const std::string& text) {
    view::set_widget_state(entry, view::WidgetState::normal);
    if (validator) validator->set_active(false);
    entry->clear();
    entry->setText(QString::fromStdString(text));
    // The validator is left active and the entry editable even when the stop point is off, so a
    // refill has to be followed by configure_gui.
    if (validator) validator->set_active(true);
}

}  // namespace

// The constructor keeps references only, so window and canvas must outlive this object.
StopPointController::StopPointController(DataViewWindow& controller_, StopPointCanvas& canvas)
    : controller(controller_), stop_point_canvas(canvas) {
    init_canvas();
}

void StopPointController::init_canvas() {
    StopPointCanvas& c = stop_point_canvas;
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             c.set_acquisition_stop_point_check, c.percent_error_radio,
             c.number_of_particles_radio})
        QObject::connect(b, &QAbstractButton::clicked, b,
                         [this] { run_guarded([this] { configure_gui(); }); });
    // The validators are kept so that refill can pause them; otherwise writing one entry from the
    // other's validation could set the targets a second time.
    percent_validator_ = view::set_key_validation(
        c.percent_error_entry,
        [this](const std::string& p) { return validate_percent_error_entry(p); });
    count_validator_ = view::set_key_validation(
        c.number_of_particles_entry,
        [this](const std::string& p) { return validate_number_of_particles_entry(p); });
    // setChecked does not emit clicked, so the handler connected above does not run here; the
    // configure_gui call at the end applies the mode.
    c.acquisition_stop_point_method_group->button(DEFAULT_STOP_MODE)->setChecked(true);
    set_current_percent_error_threshold(DEFAULT_STOP_PERCENT_ERROR);
    // The setter above refilled only the count entry, so the percent entry gets its first text
    // here.
    refill(c.percent_error_entry, percent_validator_, percent_text(percent_error_threshold_));
    configure_gui();
}

int StopPointController::acquisition_stop_point_method() const {
    const int id = stop_point_canvas.acquisition_stop_point_method_group->checkedId();
    // checkedId() is -1 while no button of the group is checked.
    return id < 0 ? DEFAULT_STOP_MODE : id;
}

bool StopPointController::set_acquisition_stop_point_bool() const {
    return stop_point_canvas.set_acquisition_stop_point_check->isChecked();
}

bool StopPointController::set_current_percent_error_threshold(double value) {
    // A value of 0 gives infinity and NaN stays NaN, so the one test on n refuses both before a
    // member is changed.
    const double n = 1.0 / (value * value);
    if (!std::isfinite(n) || n > kMaxCount) return false;
    percent_error_threshold_ = value;
    number_of_particles_threshold_ = n;
    // The percent entry is left alone because the user may be typing in it: a rewrite would turn
    // "5" into "5.0" between two key strokes.
    refresh_count_entry();
    configure_gui();
    return true;
}

bool StopPointController::set_current_number_of_particles_threshold(double value) {
    // Written as a negated comparison so that NaN is refused together with 0 and negative counts.
    if (!(value > 0.0) || !std::isfinite(value)) return false;
    number_of_particles_threshold_ = value;
    percent_error_threshold_ = 1.0 / std::sqrt(value);
    refresh_percent_entry();
    configure_gui();
    return true;
}

void StopPointController::refresh_count_entry() {
    refill(stop_point_canvas.number_of_particles_entry, count_validator_,
           count_text(number_of_particles_threshold_));
}

void StopPointController::refresh_percent_entry() {
    refill(stop_point_canvas.percent_error_entry, percent_validator_,
           percent_text(percent_error_threshold_));
}

void StopPointController::configure_gui() {
    StopPointCanvas& c = stop_point_canvas;
    const bool on = set_acquisition_stop_point_bool();
    if (on) {
        c.percent_error_radio->setEnabled(true);
        c.number_of_particles_radio->setEnabled(true);
        // Only the entry of the chosen mode can be edited; the other one mirrors the coupled
        // target.
        const bool by_error = acquisition_stop_point_method() == 0;
        view::set_widget_state(c.percent_error_entry,
                               by_error ? view::WidgetState::normal : view::WidgetState::readonly);
        view::set_widget_state(c.number_of_particles_entry,
                               by_error ? view::WidgetState::readonly : view::WidgetState::normal);
    } else {
        view::set_widget_state(c.percent_error_entry, view::WidgetState::readonly);
        view::set_widget_state(c.number_of_particles_entry, view::WidgetState::readonly);
        c.percent_error_radio->setEnabled(false);
        c.number_of_particles_radio->setEnabled(false);
    }
    // This comes last and undoes the active state refill leaves behind when the switch is off.
    if (percent_validator_) percent_validator_->set_active(on);
    if (count_validator_) count_validator_->set_active(on);
}

bool StopPointController::validate_percent_error_entry(const std::string& proposed) {
    // Accepted as unfinished input with the old target kept; passed on to the setter, "0" would be
    // refused and "0.5" could not be typed.
    if (proposed.empty() || proposed == "0") return true;
    // Zeros and one point: on the way to a value such as 0.5.
    static const std::regex zeros_and_point(R"(^0*\.0*$)");
    if (std::regex_match(proposed, zeros_and_point)) return true;
    double value = 0.0;
    try {
        value = vantorel::pynum::parse_python_float(proposed) / 100.0;
    } catch (const std::exception&) {
        return false;
    }
    // The entry is in percent and the target a fraction, so "15" gives 0.15 and passes while "150"
    // gives 1.5 and is refused. NaN needs its own test because it compares false with 1.0.
    if (std::isnan(value) || value > 1.0) return false;
    // Text that means the same number, such as "5." after "5", leaves the coupled count and its
    // entry untouched.
    if (value == percent_error_threshold_) return true;
    return set_current_percent_error_threshold(value);
}

bool StopPointController::validate_number_of_particles_entry(const std::string& proposed) {
    // An emptied entry keeps the last target, so the comparison goes on using it until a valid
    // count is typed.
    if (proposed.empty()) return true;
    long long value = 0;
    try {
        value = vantorel::pynum::parse_python_int(proposed);
    } catch (const std::exception&) {
        return false;
    }
    const double n = static_cast<double>(value);
    if (n == number_of_particles_threshold_) return true;
    return set_current_number_of_particles_threshold(n);
}

std::string StopPointController::error_message(double measured, double threshold) {
    return fmt::format("Error measured: {:0.1f} %\n", measured * 100.0) +
           fmt::format("Error threshold was: {:0.1f} %", threshold * 100.0);
}

std::string StopPointController::count_message(long long measured, double threshold) {
    return fmt::format("Number of particles measured: {:d} \n", measured) +
           fmt::format("Number of particles threshold was: {:d} ",
                       static_cast<long long>(threshold));
}

void StopPointController::compare_stop_point_callback(double intCSD,
                                                      const vantorel::vt_hist::ErrPair& intCSDerr,
                                                      std::optional<long long> intCSDN) {
    if (!set_acquisition_stop_point_bool()) return;
    if (acquisition_stop_point_method() == 0) {
        // The relative error divides by the concentration, so an empty or non-finite integral is
        // not compared.
        if (intCSD == 0.0 || !std::isfinite(intCSD)) return;
        // The larger side of the error pair decides, and it must be strictly below the target:
        // exactly 0.1 against 0.1 does not stop.
        const double measured = std::max(intCSDerr[0], intCSDerr[1]) / intCSD;
        if (measured < percent_error_threshold_)
            stop(error_message(measured, percent_error_threshold_));
    } else {
        // Without a count there is nothing to compare, and the acquisition goes on.
        if (intCSDN && static_cast<double>(*intCSDN) > number_of_particles_threshold_)
            stop(count_message(*intCSDN, number_of_particles_threshold_));
    }
}

void StopPointController::stop(const std::string& message) {
    // Only the command depends on a back end being there; the box is queued either way.
    if (BackEndController* b = controller.back_end_controller())
        b->send_message_to_acquire_via_pipe(kStopCommand);
    // Opened from the task queue, once the redraw that got here has ended: a
    // box's own event loop inside the drawing would let the pollers (and a
    // "shut_down") run in the middle of it.
    controller.task_queue().put(
        [message] { vantorel::gui::app_prompts().show_info(kStoppedTitle, message); });
}

}  // namespace derazid
