/*
 * Runs instrument procedures on background threads and lets them have database work done on the
 * GUI thread. The base class keeps the thread and the stop reason under one mutex; a derived
 * routine passes its body to launch, and the body notices a stop at its pauses. The prime records
 * a fill row, goes through timed steps, turns the bias on and hands over to continuous
 * acquisition. The end of the run stops the prime, then the acquisition, completes the fill row
 * and shuts the bias and the valves. Both find that row by the id kept in the instrument
 * controller.
 */
#include "acquire/routines.h"

#include "acquire/acquisition_controller.h"
#include "acquire/constants.h"
#include "acquire/instrument_controller.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <condition_variable>
#include <thread>

namespace acquire {

using vantorel::VantorelThread;
using vantorel::console::print;

// ---- the routine thread -------------------------------------------------------------

Routine::Routine(std::string name) : name_(std::move(name)) {}

// Routines with a body of their own have already called shut_down in their destructors, while the
// members the body uses were alive. Once the thread has ended, this repeat does nothing.
Routine::~Routine() {
    shut_down();
}

// The wait is limited to five seconds. No reason is recorded, so a prime stopped this way without
// an earlier interrupt reports "Cancelled by user".
void Routine::shut_down() {
    std::shared_ptr<VantorelThread> t;
    {
        // The pointer is copied and the lock released before waiting: the body calls reason(),
        // which takes the same mutex, and joining with it held would stall both until the timeout.
        std::lock_guard lock(mutex_);
        t = thread_;
    }
    // A thread can't wait for its own end, so a call from the routine's own thread is left out.
    if (t && t->is_alive() && VantorelThread::current() != t.get()) {
        t->interrupt();
        t->join_for(std::chrono::seconds(5));
    }
}

bool Routine::is_running() const {
    std::lock_guard lock(mutex_);
    return thread_ && thread_->is_alive();
}

// With no live thread the call is dropped together with its reason.
void Routine::interrupt(const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (!thread_ || !thread_->is_alive()) return;
    if (reason_.empty()) reason_ = reason;  // the first reason given is the one reported
    thread_->interrupt();
}

// True when nothing was ever launched; false at once on the routine's own thread, which can't have
// ended yet. The wait runs without the lock, so other callers can still query or interrupt the
// routine.
bool Routine::join_for(std::chrono::milliseconds timeout) const {
    std::shared_ptr<VantorelThread> t;
    {
        std::lock_guard lock(mutex_);
        t = thread_;
    }
    if (!t) return true;
    if (VantorelThread::current() == t.get()) return false;
    return t->join_for(timeout);
}

// The check and the start share one lock, so two callers can't both get a thread running. The
// reason is cleared before the start so that the new run can't report the last one's.
bool Routine::launch(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    if (thread_ && thread_->is_alive()) {
        print(fmt::format("{}: running already.", name_));
        return false;
    }
    reason_.clear();
    thread_ = std::make_shared<VantorelThread>(name_, std::move(body));
    thread_->start();
    return true;
}

// Asks about the calling thread, not about thread_, so it has a meaning only when called from the
// routine's body.
bool Routine::stop_requested() const {
    return VantorelThread::current_stopped();
}

// Naps last at most 20 ms, so a stop is noticed quickly even in a long pause: 0.05 s is slept as
// about 20, 20 and 10 ms. Zero seconds skips the loop and only reports whether a stop was asked
// for.
bool Routine::pause(double seconds) const {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
    while (std::chrono::steady_clock::now() < end) {
        if (stop_requested()) return false;
        const auto left = end - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    return !stop_requested();
}

std::string Routine::reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

void UnavailableRoutine::start() {
    print(fmt::format("{}: not available on this instrument", name()));
}

void UnavailableRoutine::start_with(const std::string& arguments) {
    print(fmt::format("{} ({}): not available on this instrument", name(), arguments));
}

// ---- GUI-thread steps -------------------------------------------------------------------

bool run_on_gui_thread(LumoHost& host, const std::function<void()>& step,
                       std::chrono::milliseconds timeout) {
    // Shared between the caller and the queued task, because the task may come up after the caller
    // has given up and returned. Whichever of `started` and `abandoned` is set first under the
    // mutex decides whether the step runs.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool started = false, done = false, abandoned = false, ok = false;
    };
    auto st = std::make_shared<State>();
    host.task_queue().put([st, step] {
        {
            std::lock_guard lock(st->m);
            if (st->abandoned) return;
            st->started = true;
        }
        // The step runs without the mutex, so a caller whose wait times out meanwhile can see that
        // it has begun. An exception is printed here and becomes a false result for the caller
        // instead of leaving the queue's task.
        bool ok = false;
        try {
            step();
            ok = true;
        } catch (const std::exception& e) {
            vantorel::console::aa_error(e.what());
        }
        std::lock_guard lock(st->m);
        st->ok = ok;
        st->done = true;
        st->cv.notify_all();
    });
    // Don't call this on the thread that empties the queue: the step couldn't begin while that
    // thread waits here, and would be given up at the timeout.
    std::unique_lock lock(st->m);
    if (st->cv.wait_for(lock, timeout, [&] { return st->done; })) return st->ok;
    // The mutex is held again after the wait, so the step can't begin between this test and the
    // setting of `abandoned`. Callers may therefore let their steps capture locals by reference.
    if (!st->started) {
        st->abandoned = true;
        vantorel::console::aa_error("A database step of a routine did not run in time.");
        return false;
    }
    // Begun: let it finish.
    st->cv.wait(lock, [&] { return st->done; });
    return st->ok;
}

// ---- cartridge prime --------------------------------------------------------------------

CartridgePrimeRoutine::CartridgePrimeRoutine(RoutineContext ctx)
    : Routine("cartridge_prime_routine"), ctx_(ctx) {}

void CartridgePrimeRoutine::start() {
    start(vantorel::SiMold{});
}

// The mold is copied into the body, which outlives this call. A start during a running prime
// changes nothing and only prints launch's line.
void CartridgePrimeRoutine::start(const vantorel::SiMold& mold) {
    launch([this, mold] { run(mold); });
}

std::string CartridgePrimeRoutine::interrupt_status_message() const {
    std::lock_guard lock(message_mutex_);
    return interrupt_status_message_;
}

std::string CartridgePrimeRoutine::interrupt_reason() const {
    std::lock_guard lock(message_mutex_);
    return interrupt_reason_;
}

// The body of the prime's thread. Both ways out, the cancelled and the completed one, lift the
// user lockout; a new early return has to do so too.
void CartridgePrimeRoutine::run(const vantorel::SiMold& mold) {
    LumoHost& host = ctx_.host;
    InstrumentController& instrument = ctx_.instrument;
    const std::string on(kStyleOn), off(kStyleOff);
    // Both marks of an earlier cancellation are cleared first; a flag left set would end this
    // prime after its first step.
    interrupted_ = false;
    host.flags().afanda_cancelled_bool = false;
    host.set_user_lockout_state(std::vector<std::string>{std::string(kCancelControlName)});
    host.update_status_message("Priming cartridge...", "Recording the run", on);

    // The fill routine row first: every acquisition of the run points to it.
    const bool recorded = run_on_gui_thread(host, [&instrument, &host] {
        instrument.current_fill_routine_id = host.db_controller().add_routine("fill");
    });
    // A missing fill row doesn't stop the prime; it goes on after this line.
    if (!recorded) print("cartridge_prime_routine: the fill routine could not be recorded.");

    struct Step {
        const char* status;
        const char* during;
    };
    static constexpr Step kSteps[] = {
        {"Filling cartridge", "filling the cartridge"},
        {"Wetting the sensing constriction", "wetting the sensing constriction"},
        {"Setting measurement pressures", "setting the measurement pressures"},
    };
    // Each step is a status line and a timed pause; only the last also sets pressures, and only if
    // the mold has some. That step is found by its status text, so the text in the table and in
    // the comparison must stay the same.
    for (const Step& step : kSteps) {
        host.update_status_message("Priming cartridge...", step.status, on);
        if (std::string_view(step.status) == "Setting measurement pressures" &&
            !mold.measurementPressures.empty())
            instrument.fluid_ports_controller().set_measurement_pressures(
                mold.measurementPressures);
        // A stop can come as a thread interrupt, which cuts the pause short, or as the host's
        // cancel flag, which is looked at only when the pause is over.
        if (!pause(step_seconds_) || host.flags().afanda_cancelled_bool) {
            const std::string why = reason().empty() ? std::string("Cancelled by user") : reason();
            {
                std::lock_guard lock(message_mutex_);
                interrupt_status_message_ =
                    fmt::format("Cartridge priming was interrupted while {}.", step.during);
                interrupt_reason_ = why;
            }
            // Set after the texts, so that a thread that sees the interruption also finds its
            // message and reason.
            interrupted_ = true;
            print(fmt::format("cartridge_prime_routine interrupted: {}", why));
            host.update_status_message("Priming canceled.", why, off);
            host.end_user_lockout_state();
            return;
        }
    }

    // The mold's bias, shown in the bias entries, then on.
    BiasController& bias = instrument.bias_controller();
    // Both voltages are needed; with only one, or none, the bias comes on at the voltages it
    // already has. They are set before set_bias so that it doesn't come on at the old ones.
    if (mold.v_low && mold.v_high) {
        bias.set_voltages(*mold.v_low, *mold.v_high);
        host.fill_bias_entries_from_moldID(*mold.v_low, *mold.v_high);
    }
    bias.set_bias();
    host.end_user_lockout_state();
    host.update_status_message("Prime complete.", "Acquiring continuously", on);
    print("cartridge_prime_routine: prime complete, starting continuous acquisition.");
    ctx_.acquisition.acquire_toi(true);
}

// ---- end of the run -----------------------------------------------------------------------

EndRunRoutine::EndRunRoutine(RoutineContext ctx) : Routine("end_run_routine"), ctx_(ctx) {}

void EndRunRoutine::start(Options options) {
    launch([this, options] { run(options); });
}

// Stops things in the order in which they start each other: a prime left running could begin an
// acquisition after this routine had stopped the last one. The waits are limited to 10 and 30
// seconds, and the shutdown goes on after either.
void EndRunRoutine::run(const Options& options) {
    LumoHost& host = ctx_.host;
    InstrumentController& instrument = ctx_.instrument;
    const std::string on(kStyleOn);
    host.set_user_lockout_state(std::nullopt);
    host.update_status_message("Ending run...", "", on);

    // A prime still under way ends first, then the acquisition, so that its
    // last file is saved inside the run.
    CartridgePrimeRoutine& prime = instrument.cartridge_prime_routine();
    if (prime.is_running()) {
        prime.interrupt(options.cancel_reason_str.empty() ? std::string("End Run")
                                                          : options.cancel_reason_str);
        prime.join_for(std::chrono::seconds(10));
    }
    AcquisitionController& acquisition = ctx_.acquisition;
    if (acquisition.acquisition_running()) {
        acquisition.stop_acquisition(true);
        if (!acquisition.wait_for_acquisition(std::chrono::seconds(30)))
            print("end_run_routine: the acquisition did not end in time.");
    }

    // Complete the run's fill routine (the newest of today when this program
    // did not start it) and record the end of the run.
    run_on_gui_thread(host, [&instrument, &host] {
        auto& db = host.db_controller();
        std::optional<std::int64_t> fill = instrument.current_fill_routine_id;
        if (!fill) {
            const auto last = db.get_last_fill_routine();
            // A missing and an empty completion time both count as still running. A fill already
            // completed is left alone, but the "end_run" row is added in either case.
            if (last && (!last->completed_at || last->completed_at->empty())) fill = last->id;
        }
        if (fill) db.update_routine_complete(*fill);
        // Forgetting the id keeps a second end of the run from completing the same fill again.
        instrument.current_fill_routine_id.reset();
        db.add_routine("end_run");
    });

    // Reached whatever the database step returned, so a failed or late step doesn't leave the bias
    // on or the valves open.
    instrument.bias_controller().stop_bias();
    instrument.fluid_ports_controller().close_all_manifold_valves();
    instrument.fluid_ports_controller().close_all_pinch_valves();

    host.end_user_lockout_state();
    host.update_status_message("Run ended.", "", on);
    print("end_run_routine: run ended.");

    // The boxes are queued and not waited for, so this thread can end while one is open; that is
    // why the reason is copied into the task. An emergency stop shows its own box whatever
    // show_popup says, and takes the place of the prime's.
    if (options.em_stop) {
        const std::string reason = options.cancel_reason_str;
        host.task_queue().put([&host, reason] { host.em_stop_popup_callback(reason); });
    } else if (options.show_popup && prime.was_interrupted()) {
        const std::string reason = prime.interrupt_reason();
        // Cleared once the reason is taken, so that the next end of the run doesn't show the same
        // box again.
        prime.clear_interrupted();
        host.task_queue().put([&host, reason] { host.prime_interrupted_popup_callback(reason); });
    }
}

// ---- the table ----------------------------------------------------------------------------

Routines::Routines(RoutineContext ctx) : cartridge_prime_routine(ctx), end_run_routine(ctx) {}

// The pointers refer to members and hold only as long as this object lives. The list is kept by
// hand: a new routine has to be added here as well as in the struct.
std::vector<Routine*> Routines::all() {
    return {&cartridge_prime_routine,           &end_run_routine,
            &cartridge_prewet_routine,          &instrument_prime_routine,
            &finish_priming_manually_routine,   &water_clean_and_shutdown_routine,
            &cartridge_cleaning_routine,        &un_clog_routine,
            &un_clog_forward_routine,           &zero_all_pressures_routine,
            &set_measurement_pressures_routine, &pressure_test_routine,
            &pressure_controller_dx_routine,    &clear_air_bubble_routine};
}

}  // namespace acquire
