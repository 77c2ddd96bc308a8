// LumoGui: autofocus and align. The sequence runs on the sequence runner;
// every stop posts the clean-up, which runs on the same worker once the
// sequence's body has returned.
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "acquire/shell/lumo_gui.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalBlocker>

#include <fmt/format.h>

#include <cmath>

namespace acquire::shell {

namespace console = vantorel::console;
namespace h5 = vantorel::h5;
using vantorel::BoxIcon;
using vantorel::gui::app_prompts;

namespace {

constexpr int kCoarseFocusAttempts = 2;
constexpr double kMovedSpotPx = 15.0;

// The button is looked up inside the queued task, so a view that is gone by then just skips the
// change. The task holds a reference to the window, which must therefore outlive the queue's
// pending work.
void set_cancel_enabled(LumoGui& w, bool on) {
    w.task_queue().put([&w, on] {
        if (auto* b = w.view() ? w.view()->cartridge_init_frame()->autoCancelButt : nullptr)
            b->setEnabled(on);
    });
}

}  // namespace

// Becomes true once the user has confirmed the start, and false near the end of
// afanda_cancel_cleanup(), after the stage has been sent back.
bool LumoGui::afanda_running() const {
    return afanda_running_;
}

// Returns a copy made under the lock, because the button callback writes the position and the
// clean-up reads it on the sequence worker.
std::array<int, 3> LumoGui::afanda_start_xyz() const {
    std::lock_guard lock(afanda_mutex_);
    return afanda_start_xyz_;
}

// Reads the same flag whose address the sequence passes to the optomech searches, so a cancel is
// seen both inside a search and between two steps.
bool LumoGui::afanda_cancelled() const {
    return flags_.afanda_cancelled_bool;
}

// Each status change also pauses the calling sequence briefly, so this belongs on the worker and
// not in a tight loop.
void LumoGui::afanda_status(const std::string& text, const std::string& sub_text,
                            const std::string& style) {
    update_status_message(text, sub_text, style);
    vantorel::hw_wait::sleep(0.1);
}

// Only queues the clean-up. The caller has to return straight afterwards, or the remaining steps
// would still move the stage before the clean-up gets its turn.
void LumoGui::post_afanda_cancel_cleanup() {
    sequence_runner_->then([this] { afanda_cancel_cleanup(); });
}

// Common end for a step that failed, as opposed to one that was cancelled: it marks the step,
// shows the reason if there is one, logs, and queues the return to the start position. Callers
// return its void result directly, which ends the sequence body.
void LumoGui::afanda_stop(const std::string& step, const std::optional<std::string>& error,
                          const std::string& console_line) {
    afanda_status(step, "Failed", "off");
    if (error) app_prompts().show_error("Aborting autofocus", *error);
    console::print(console_line);
    post_afanda_cancel_cleanup();
}

// Takes a frame and shows it before handing it back, so the user sees the same image the sequence
// works on. An empty result means no frame came and the display was left alone; the caller decides
// whether that ends the run.
std::optional<h5::NDArray> LumoGui::afanda_image(std::optional<int> exposure, bool all_channels,
                                                 std::optional<Region> region) {
    auto image = instrument_controller_->optomech_controller().get_image_wrapper(exposure);
    if (image) update_image(*image, std::nullopt, all_channels, region);
    return image;
}

// True means the search should go on, false that the user wants it aborted.
bool LumoGui::confirm_extended_search() {
    return app_prompts().ask_ok_cancel(
        "Attention!",
        "Feature search taking longer than usual.\n  OK - Continue search.\n  Cancel - Abort "
        "search.",
        true, BoxIcon::warning);
}

// Works from the flag to the check box, not the other way round: whoever changes the mode sets
// stay_in_focus_plane_bool first and then calls this. The value is read now and captured, so the
// box shows the state at the time of the call.
void LumoGui::stay_in_focus_plane_checkbutton_callback() {
    const bool on = instrument_controller_->optomech_controller().stay_in_focus_plane_bool;
    console::print(fmt::format("configure_for_auto_z_correction: {}", on ? "True" : "False"));
    // The optomech frame's check box follows (the sequence sets the flag).
    task_queue().put([this, on] {
        if (auto* c =
                view_ ? view_->findChild<QCheckBox*>("stay_in_focus_plane_checkbutton") : nullptr) {
            // Without the blocker, setChecked() would emit the box's signals and could run its
            // handlers as if the user had clicked.
            const QSignalBlocker block(c);
            c->setChecked(on);
        }
    });
}

// Returns true only if the runner accepted the sequence, which says nothing about its outcome. The
// busy test comes first because the lines below overwrite the start position and cancel flag that
// a running sequence depends on.
bool LumoGui::do_focus_and_NC_align_button_callback() {
    if (sequence_runner_->busy()) {
        console::print("A sequence is running; autofocus & align not started.");
        return false;
    }
    if (!app_prompts().ask_ok_cancel(
            "Autofocus & Align", "Are you sure you want to start the autofocus & align routine?"))
        return false;
    update_mandatoryEntryValues();
    afanda_running_ = true;
    // Must be cleared before the start: a cancel left from an earlier run would end the new one at
    // its first check.
    flags_.afanda_cancelled_bool = false;
    {
        std::lock_guard lock(afanda_mutex_);
        // This is the position the clean-up drives back to, so it has to be recorded before the
        // sequence makes its first move.
        afanda_start_xyz_ = instrument_controller_->optomech_controller().get_total_displacement();
    }
    set_cancel_enabled(*this, true);
    // The call is a toggle, so without the test it would hide a camera view that is already open.
    if (!camera_view_shown()) toggle_camera_view();
    return sequence_runner_->start("autofocus_and_align", [this] { run_autofocus_and_align(); });
}

// Runs on the worker from coarse focus to the constriction being in the image. It ends in one of
// three ways: a stop that queues the clean-up, a pause for template creation without clean-up, or
// a direct call of complete_autofocus_and_align().
void LumoGui::run_autofocus_and_align() {
    auto& ic = *instrument_controller_;
    auto& optomech = ic.optomech_controller();
    auto& light = ic.illumination_controller();
    auto& templates = ic.image_template_controller();
    // The searches get the address, not the value, so a cancel pressed while one is running can
    // reach it.
    const auto cancel = &flags_.afanda_cancelled_bool;
    const auto config = ic.hw_config_dict();
    const double divergence_max = config.value("BEAM_DIVERGENCE_MAX", 3.0);

    light.configure_for_default_imaging(true);
    if (!afanda_image()) return post_afanda_cancel_cleanup();

    // Coarse focus, at most two attempts.
    const std::string coarse = "Finding focus (coarse)";
    // The loop has no condition of its own and leaves by break or return. With two attempts
    // allowed, a first failure asks the user; if the second fails too, attempt 2 >= 2 stops the
    // run without asking again.
    for (int attempt = 1;; ++attempt) {
        afanda_status(coarse + "...", "", "on");
        const auto f = optomech.find_focus(true, false, false, false, false, cancel);
        // Cancel is tested before success, here and after the later searches, so that a search cut
        // short by the user is not reported as a failure with an error box.
        if (afanda_cancelled()) return post_afanda_cancel_cleanup();
        if (f.success) break;
        if (attempt >= kCoarseFocusAttempts)
            return afanda_stop(coarse, "Focus failed too many times.\nLatest reason: " + f.message +
                                           "\nUse manual control to get closer to focus, then "
                                           "try again.");
        // Declining the retry is the user's choice, so it goes to the clean-up without an error
        // box.
        if (!app_prompts().ask_ok_cancel("Focus failed",
                                         "Focus failed.\nReason: " + f.message +
                                             "\nTry again (OK) or get closer manually (Cancel)?",
                                         false, BoxIcon::warning))
            return post_afanda_cancel_cleanup();
    }
    afanda_status(coarse, "Done.", "on");
    if (!afanda_image()) return post_afanda_cancel_cleanup();

    // Electrode reference: edge, reference here (or to the left), spiral.
    const std::string ref = "Finding electrode reference";
    afanda_status(ref + "...", "", "on");
    auto [edge_found, edge_msg] = optomech.move_up_to_find_electrode_edge(cancel);
    if (afanda_cancelled()) return post_afanda_cancel_cleanup();
    // Stays false unless the reference is centred right here, and false is what triggers the
    // spiral search. ref_msg starts with the edge message and is replaced by each later search, so
    // an error shows the latest reason.
    bool found = false;
    std::string ref_msg = edge_msg;
    // Without an edge there is nothing to search around, so the stage goes to the approximate
    // location and the spiral follows. With an edge, the reference is first looked for on the
    // spot, and the stage moves left only if that fails.
    if (!edge_found) {
        console::print(
            "\nTry moving from starting point to approximate location of electrode "
            "reference.");
        optomech.move_nc_to_electrode_reference(true, true);
    } else {
        std::tie(found, ref_msg) = optomech.find_electrode_reference_here_and_center();
        if (!found) {
            console::print("\nElectrode reference not found here.  Move to the left.");
            optomech.move_nc_to_electrode_reference(false, true);
        }
    }
    // One check covers the moves of both branches before the long spiral search may begin.
    if (afanda_cancelled()) return post_afanda_cancel_cleanup();
    if (!found) {
        console::print("\nNow perform a spiral search for the electrode reference.");
        // Last resort: if this fails too, the run stops, because the later centring move starts
        // from the reference.
        std::tie(found, ref_msg) = optomech.spiral_find_electrode_reference_and_center(cancel);
        if (afanda_cancelled()) return post_afanda_cancel_cleanup();
        if (!found)
            return afanda_stop(ref,
                               "Finding electrode reference failed.\n" + ref_msg +
                                   "\nUse manual control to find electrode reference, then try "
                                   "again.",
                               "\nAborting autofocus & align, returning to start location.");
    }
    afanda_status(ref, "Done.", "on");

    // Decides where fine focus takes place. With planar mapping it is done here at the reference,
    // since the plane is mapped from there; otherwise it waits until the electrode is centred.
    const bool planar = templates.do_planar_mapping_bool;
    const std::string fine = "Finding focus (fine)";
    if (planar) {
        afanda_status(fine + "...", "", "on");
        const auto f = optomech.find_focus(true, true, true, false, false, cancel);
        if (afanda_cancelled()) return post_afanda_cancel_cleanup();
        if (!f.success)
            return afanda_stop(fine, "Focusing at electrode leads failed.\n" + f.message +
                                         "\nUse manual control to focus, then try again.");
        afanda_status(fine, "Done.", "on");
        const std::string map = "Mapping focal plane";
        afanda_status(map + "...", "", "on");
        if (!optomech.map_focus_plane_from_centered_electrode_reference())
            return afanda_stop(map, "Mapping focal plane failed.\n" + f.message);
        // Set before the call, because the callback reads this flag to log it and to update the
        // check box.
        optomech.stay_in_focus_plane_bool = true;
        stay_in_focus_plane_checkbutton_callback();
        if (afanda_cancelled()) return post_afanda_cancel_cleanup();
        afanda_status(map, "Done.", "on");
    }

    const std::string centre = "Centering electrode";
    afanda_status(centre + "...", "", "on");
    optomech.move_electrode_reference_to_electrode_center();
    if (afanda_cancelled()) return post_afanda_cancel_cleanup();
    if (!afanda_image()) return post_afanda_cancel_cleanup();
    afanda_status(centre, "Done.", "on");

    if (!planar) {
        afanda_status(fine + "...", "", "on");
        const auto f = optomech.find_focus(true, true, true, false, false, cancel);
        if (afanda_cancelled()) return post_afanda_cancel_cleanup();
        if (!f.success)
            return afanda_stop(fine, "Focusing at electrode failed.\n" + f.message +
                                         "\nUse manual control to focus, then try again.");
        afanda_status(fine, "Done.", "on");
    }
    // Comes after centring and, without planar mapping, after the fine focus as well, so the
    // position recorded is the one the stage ends up with.
    optomech.update_electrode_center_position_global();

    // Excitation beams.
    const int lasers = light.number_of_lasers();
    const std::string beams = "Measuring excitation beam(s)";
    afanda_status(beams + "...", "", "on");
    std::vector<std::array<double, 2>> xys;
    std::vector<double> nms;
    // Builds xys and nms in step, so index i means the same laser in both. A single failed beam
    // ends the run, so after the loop there is one entry for every laser.
    for (int i = 0; i < lasers; ++i) {
        const double nm = light.laser_wavelength(i);
        const auto spot = optomech.check_one_laser_position(i);
        if (afanda_cancelled()) return post_afanda_cancel_cleanup();
        if (!spot.success)
            return afanda_stop(fmt::format("Measuring {:0.1f} nm excitation beam", nm),
                               fmt::format("Measuring {:0.1f} nm excitation beam failed.", nm) +
                                   "\n" + spot.message + "\nTry again or contact support.");
        xys.push_back(spot.xy);
        nms.push_back(nm);
    }
    // Also protects the average below, which would otherwise stay at its initial (0, 0) and be
    // stored as the spot.
    if (xys.empty()) {
        // Without a laser there is no spot to measure.
        return afanda_stop(beams, std::string("No excitation laser to measure.") +
                                      "\nTry again or contact support.");
    }
    // Mean of all spots, summed in parts: (100, 50) and (104, 52) give (102, 51).
    std::array<double, 2> candidate{0.0, 0.0};
    for (const auto& p : xys) {
        candidate[0] += p[0] / double(xys.size());
        candidate[1] += p[1] / double(xys.size());
    }
    {
        std::string lines = "\nLaser XY positions: ";
        for (std::size_t i = 0; i < xys.size(); ++i)
            lines +=
                fmt::format("\n\t{:0.1f} nm: ({:0.1f}, {:0.1f})", nms[i], xys[i][0], xys[i][1]);
        lines += fmt::format("\n\tAverage Excitation XY: ({:0.0f}, {:0.0f})", candidate[0],
                             candidate[1]);
        console::print(lines);
    }
    afanda_status(beams, "Done.", "on");

    // Checks: moved spot and divergence.
    afanda_status("Checking excitation beam...", "", "on");
    // Shared exit for both warnings. It zeroes the electrode excitation position and queues the
    // clean-up; the new values are not stored and the hardware config file is not written.
    auto decline = [&] {
        console::print("\nAborting autofocus & align.");
        afanda_status("Checking excitation beam", "Failed", "off");
        optomech.set_electrode_excitation_xy({0, 0});
        post_afanda_cancel_cleanup();
    };
    const auto stored = optomech.excitation_xy();
    // Straight-line distance between the new average and the stored spot. From (100, 100) to (109,
    // 112) it is hypot(9, 12) = 15, which is not above the 15 px limit, so no question is asked;
    // anything larger asks.
    const double moved = std::hypot(candidate[0] - stored[0], candidate[1] - stored[1]);
    if (moved > kMovedSpotPx &&
        !app_prompts().ask_ok_cancel(
            "Change warning",
            "Excitation beam has moved since last stored values:" +
                fmt::format("\n\tLast excitation XY: ({:d},{:d})", stored[0], stored[1]) +
                fmt::format("\n\tNew measured XY: ({:0.0f},{:0.0f})", candidate[0], candidate[1]) +
                "\nOverwrite excitation XY with new measured values (OK)?" +
                "\nor CANCEL to abort and contact support."))
        return decline();
    // Needs two beams, and compares the first two. Spots at (100, 50) and (104, 53) are 5 px
    // apart, which is above the default limit of 3.0 and brings up the question.
    if (xys.size() >= 2) {
        const double divergence = std::hypot(xys[0][0] - xys[1][0], xys[0][1] - xys[1][1]);
        if (divergence > divergence_max) {
            std::string msg =
                fmt::format("Excitation beams diverge by more than {:0.1f} px:", divergence_max);
            for (std::size_t i = 0; i < xys.size(); ++i)
                msg += fmt::format("\n\t{:0.1f} nm excitation XY: ({:0.0f},{:0.0f})", nms[i],
                                   xys[i][0], xys[i][1]);
            msg += fmt::format("\n\tDivergence (px): {:0.1f}", divergence) +
                   "\nOverwrite excitation XY with new average values (OK)?" +
                   "\nor CANCEL to abort and contact support.";
            if (!app_prompts().ask_ok_cancel("Beam divergence warning", msg)) return decline();
        }
    }
    afanda_status("Checking excitation beam(s)", "Done.", "on");

    // Store the spot, cut to whole pixels.
    afanda_status("Updating excitation data...", "", "on");
    // The average is cut after it is formed, not built from cut values: x of 101.6 and 102.6
    // averages to 102.1 and gives 102, while the per-laser list below holds 101 and 102.
    const std::array<int, 2> spot{static_cast<int>(std::trunc(candidate[0])),
                                  static_cast<int>(std::trunc(candidate[1]))};
    std::vector<std::array<int, 2>> per_laser;
    for (const auto& p : xys)
        per_laser.push_back(
            {static_cast<int>(std::trunc(p[0])), static_cast<int>(std::trunc(p[1]))});
    // The setters come before the file update, which takes no arguments and so can only write what
    // the controller already holds.
    optomech.set_electrode_excitation_xy(spot);
    optomech.set_electrode_excitation_xy_list(per_laser);
    optomech.update_excitation_xy(spot);
    set_excitation_xy_entries(spot);
    optomech.hw_config_file_update_excitation_XY();
    afanda_status("Updating excitation data: ", "Done.", "on");

    // Template for the mold.
    const std::string nc = "Finding sensing constriction";
    const std::string mold = sample_entries().moldID;
    // Without a template the constriction cannot be searched for. On OK the stage goes to the
    // constriction by a direct move, and the user makes a template from this cartridge.
    if (!templates.load_nc_template_from_moldID(mold)) {
        if (!app_prompts().ask_ok_cancel("Template not found",
                                         "NC template not found for mold ID " + mold +
                                             "\n\tOK - Create new template from this cartridge." +
                                             "\n\tCancel - Abort and return to start location."))
            return post_afanda_cancel_cleanup();
        console::print("\nAborting autofocus & align.");
        afanda_status(nc, "Failed", "off");
        if (!afanda_image()) return post_afanda_cancel_cleanup();
        optomech.go_nc_from_electrode();
        set_up_for_template_this_cartridge();
        // No clean-up is queued here, since it would drive the stage back to the start. The run is
        // picked up again by complete_autofocus_and_align_button_callback().
        return;  // paused for template creation
    }

    afanda_status(nc + "...", "", "on");
    optomech.go_down_from_electrode_before_nc_finding();
    const bool in_image = templates.put_nc_in_image(cancel);
    if (afanda_cancelled()) return post_afanda_cancel_cleanup();
    // A template exists but did not match. The stage has already gone down from the electrode, so
    // unlike the missing-template case no further move is made before the template set-up.
    if (!in_image) {
        afanda_status(nc, "Failed", "off");
        if (!app_prompts().ask_ok_cancel("Constriction not found",
                                         "Constriction not found.\n  OK - Create template from "
                                         "this cartridge.\n  Cancel - Abort and return to start "
                                         "location."))
            return post_afanda_cancel_cleanup();
        console::print("\nAborting autofocus & align.");
        afanda_image();
        set_up_for_template_this_cartridge();
        return;
    }
    afanda_status(nc + ": ", "Done.", "on");
    // A plain call within the same sequence body, so a clean-up queued in there still waits until
    // this function has returned too.
    complete_autofocus_and_align();
}

// Second half of the routine, reached either straight from the first half or from the button after
// template creation. It therefore fetches its controllers and config afresh and relies on nothing
// local to the first half.
void LumoGui::complete_autofocus_and_align() {
    auto& ic = *instrument_controller_;
    auto& optomech = ic.optomech_controller();
    auto& light = ic.illumination_controller();
    auto& templates = ic.image_template_controller();
    const auto cancel = &flags_.afanda_cancelled_bool;
    const auto config = ic.hw_config_dict();
    // Catches a cancel made before this half began, for instance during the pause for template
    // creation.
    if (afanda_cancelled()) return post_afanda_cancel_cleanup();

    const std::string move = "Moving NC to excitation XY";
    afanda_status(move + "...", "", "on");
    const auto [moved, move_msg] = optomech.move_nc_to_excitation_xy(cancel);
    if (afanda_cancelled()) return post_afanda_cancel_cleanup();
    if (!moved)
        return afanda_stop(move, "Putting constriction on excitation spot failed.\n" + move_msg +
                                     "\nUse manual control to align.");
    afanda_status(move + ": ", "Done.", "on");
    if (!afanda_image()) return post_afanda_cancel_cleanup();
    if (afanda_cancelled()) return post_afanda_cancel_cleanup();

    // With planar mapping the focal plane is already known, so only the unmapped case has to focus
    // again at the constriction.
    if (!templates.do_planar_mapping_bool) {
        const std::string fine = "Finding focus (fine)";
        afanda_status(fine + "...", "", "on");
        const auto f = optomech.find_focus(true, true, true, false, false, cancel);
        if (afanda_cancelled()) return post_afanda_cancel_cleanup();
        if (!f.success)
            return afanda_stop(fine, "Focusing at sensing constriction failed.\n" + f.message +
                                         "\nUse manual control to focus, then try again.");
        afanda_status(fine, "Done.", "on");
    }
    if (afanda_cancelled()) return post_afanda_cancel_cleanup();

    const std::string refine = "Refining template";
    afanda_status(refine + "...", "", "on");
    const auto image = afanda_image();
    if (!image) return post_afanda_cancel_cleanup();
    const auto xycc = templates.get_nc_xycc_from_image(*image);
    // The first two values of the match are the constriction's x and y, cut to whole pixels. They
    // centre both the refined template and the laser image region below.
    const std::array<int, 2> nc_xy{static_cast<int>(xycc[0]), static_cast<int>(xycc[1])};
    // Refining is optional: an exception is logged and the run goes on. If making the new template
    // throws, the update is never reached.
    try {
        templates.update_nc_template(templates.make_nc_template_from_image(*image, nc_xy),
                                     std::nullopt);
    } catch (const std::exception& e) {
        console::print(std::string("Template not refined: ") + e.what());
    }
    afanda_status(refine, "Done.", "on");
    afanda_status("Ready.", "", "on");

    const int lasers = light.number_of_lasers();
    // Remembered before the light is switched to the laser set-up, so that the user's powers can
    // be put back afterwards.
    auto powers = light.laser_power_entries();
    // With fewer than two lasers the list becomes exactly two entries, the second zero: {5, 7}
    // turns into {5, 0}, and an empty list into {0, 0}.
    if (lasers < 2) powers.resize(1, 0.0), powers.push_back(0.0);
    light.configure_for_laser_on_nc();
    const int exposure = config.value("CAMERA_INT_TIME_FOR_LASER_ON_NC", 1000);
    // The constriction's region: twice the template around its match.
    std::optional<Region> nc_region;
    // The shape is rows, then columns. A 40 by 50 template matched at (300, 200) gives w = 100, h
    // = 80 and a region from (250, 160); a 20 by 20 one is raised to the minimum of 64 by 48.
    // Without a usable template the region stays empty.
    if (const auto t = templates.nc_template(); t && t->shape.size() >= 2) {
        const int w = std::max(64, 2 * static_cast<int>(t->shape[1]));
        const int h = std::max(48, 2 * static_cast<int>(t->shape[0]));
        nc_region = Region{nc_xy[0] - w / 2, nc_xy[1] - h / 2, w, h};
    }
    if (!afanda_image(exposure, true, nc_region)) return post_afanda_cancel_cleanup();
    // The position is read here on the worker and travels with the task, so the queued part does
    // not touch the controller.
    task_queue().put([this, pick = optomech.excitation_xy()] { set_last_pick(pick); });

    light.configure_for_default_imaging(true);
    // Read again after the light was reconfigured, so entries beyond the two restored here keep
    // their current values. The list is grown first where needed, so that the indexed writes stay
    // in range.
    auto restored = light.laser_power_entries();
    if (!powers.empty()) {
        if (restored.empty()) restored.resize(1);
        restored[0] = powers[0];
        // With a single laser the padding zero from above is not written back.
        if (lasers >= 2 && powers.size() > 1) {
            if (restored.size() < 2) restored.resize(2);
            restored[1] = powers[1];
        }
    }
    light.set_laser_power_entries(restored);
    excitation_main_frame_update_ui(0);
    if (lasers >= 2) excitation_main_frame_update_ui(1);

    const auto pos = optomech.electrode_center_position();
    console::print(
        fmt::format("\n\nElectrode center position after autofocus & align:  [{}, {}, {}]", pos[0],
                    pos[1], pos[2]));
    app_prompts().show_info("Autofocus & Align complete",
                            "Autofocus & align completed successfully.\nReady to prime.");
    afanda_image();
}

// Resumes a run that was paused for template creation. The busy test comes before the light is
// touched, because the light is configured here, ahead of the sequence itself.
bool LumoGui::complete_autofocus_and_align_button_callback() {
    if (sequence_runner_->busy()) {
        console::print("A sequence is running; not started.");
        return false;
    }
    instrument_controller_->illumination_controller().configure_for_default_imaging(true);
    return sequence_runner_->start("complete_autofocus_and_align", [this] {
        // An early stop inside only returns to this lambda, so the template frame is toggled on
        // every normal return. A clean-up queued inside runs after that.
        complete_autofocus_and_align();
        task_queue().put([this] {
            if (view_) view_->toggle_template_creation_frame();
        });
    });
}

// Runs as a follow-up on the worker, for cancels and failures alike. A failed stage move is
// reported, and the light, the image and the flags are still put back.
void LumoGui::afanda_cancel_cleanup() {
    auto& ic = *instrument_controller_;
    update_status_message("Autofocus & Align", "Canceled", "off");
    console::print("\nAutofocus and align routine was stopped.  Returning to start position.");
    show_optics_failure(ic.optomech_controller().move_to_xyz_wrt_global(afanda_start_xyz(), true),
                        kStageErrorTitle);
    ic.illumination_controller().configure_for_default_imaging(true);
    if (auto image = ic.optomech_controller().get_image_wrapper()) update_image(*image);
    // Cleared only after the stage move call, so afanda_running() stays true while the stage is on
    // its way back.
    afanda_running_ = false;
    update_status_message("Ready.", "", "on");
    set_cancel_enabled(*this, false);
}

// Sets the template light before taking the image, so the frame shown already has the brightness
// the template will be made with. The voltage falls back to 2.4 if the config has no such key.
void LumoGui::set_up_for_template_this_cartridge() {
    auto& ic = *instrument_controller_;
    const auto config = ic.hw_config_dict();
    show_optics_failure(
        ic.illumination_controller().top_illumination_turn_on_set_with_value(
            config.value("DEFAULT_TOP_ILLUMINATION_VOLTAGE_TEMPLATE_CREATION", 2.4)),
        kIlluminationErrorTitle);
    afanda_image();
    ic.image_template_controller().set_up_for_template_this_cartridge();
    task_queue().put([this] {
        if (view_) view_->toggle_template_creation_frame();
    });
}

}  // namespace acquire::shell
