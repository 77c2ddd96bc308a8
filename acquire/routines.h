// The instrument routines. Each runs on a thread of its own: start() returns
// at once. Database steps (the fill and end-run rows) run on the GUI thread:
// the routine puts them on the shell's task queue and waits for them.
//
// Built here: the cartridge prime ("Prime & Acquire": records the fill, a
// short prime, then continuous acquisition) and the end of the run (ends the
// acquisition, completes the fill, records "end_run"). The other routines say
// they are not available on this instrument; the Acquire commands issues
// (42: fluidics and safety routines; 43: optics) build them.
#pragma once

#include "acquire/lumo_host.h"
#include "vantorel/mold_id.h"
#include "vantorel/vt_thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace acquire {

class InstrumentController;
class AcquisitionController;

class Routine {
  public:
    explicit Routine(std::string name);
    // Interrupts a running routine and waits a short while for it.
    virtual ~Routine();
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;

    const std::string& name() const { return name_; }
    // Runs the routine with its defaults.
    virtual void start() = 0;
    bool is_running() const;
    // Asks the running routine to end at its next step; the first reason
    // given since its start is the one it reports.
    void interrupt(const std::string& reason);
    // Waits until the routine's thread has ended; true when it has.
    bool join_for(std::chrono::milliseconds timeout) const;

  protected:
    // Interrupts a running routine and waits a short while for it; derived
    // routines call it first in their destructors, while their members live.
    void shut_down();
    // Runs `body` on a new thread named after the routine; false (with a
    // console line) while the routine is running already.
    bool launch(std::function<void()> body);
    // True once the routine was asked to end.
    bool stop_requested() const;
    // Sleeps `seconds` in short steps; false when the routine was asked to end.
    bool pause(double seconds) const;
    std::string reason() const;

  private:
    const std::string name_;
    mutable std::mutex mutex_;
    std::shared_ptr<vantorel::VantorelThread> thread_;
    std::string reason_;
};

// A routine this instrument does not offer yet.
class UnavailableRoutine final : public Routine {
  public:
    using Routine::Routine;
    // Prints "<name>: not available on this instrument".
    void start() override;
    // The same line with the arguments the caller gave, after the name:
    // "<name> (<arguments>): not available on this instrument".
    void start_with(const std::string& arguments);
    // What the operator is told when the routine ended early (it never runs).
    std::string interrupt_status_message() const { return {}; }
    // The clean-up after an interruption: nothing to tidy.
    void _thread_cleanup() {}
};

struct RoutineContext {
    LumoHost& host;
    InstrumentController& instrument;
    AcquisitionController& acquisition;
};

// Runs `step` on the GUI thread through the task queue and waits up to
// `timeout` for it. False when it failed (its error printed) or did not run in
// time (it then never runs).
bool run_on_gui_thread(LumoHost& host, const std::function<void()>& step,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

class CartridgePrimeRoutine final : public Routine {
  public:
    explicit CartridgePrimeRoutine(RoutineContext ctx);
    ~CartridgePrimeRoutine() override { shut_down(); }
    // Primes without a mold row: the bias keeps its voltages.
    void start() override;
    void start(const vantorel::SiMold& mold);

    // What the operator is told when the prime ended early (set when it does).
    std::string interrupt_status_message() const;
    // The prime ended early since it last started (and why).
    bool was_interrupted() const { return interrupted_; }
    std::string interrupt_reason() const;
    // The end of the run reported the interruption.
    void clear_interrupted() { interrupted_ = false; }

    // Seconds of each of the simulated prime's three steps.
    void set_step_seconds(double s) { step_seconds_ = s; }

  private:
    void run(const vantorel::SiMold& mold);

    RoutineContext ctx_;
    std::atomic<double> step_seconds_{0.5};
    std::atomic<bool> interrupted_{false};
    mutable std::mutex message_mutex_;
    std::string interrupt_status_message_;
    std::string interrupt_reason_;
};

class EndRunRoutine final : public Routine {
  public:
    struct Options {
        bool show_popup = true;
        bool override_fluid_safe_check = false;
        bool em_stop = false;
        std::string cancel_reason_str;
    };
    explicit EndRunRoutine(RoutineContext ctx);
    ~EndRunRoutine() override { shut_down(); }
    void start() override { start(Options{}); }
    void start(Options options);

  private:
    void run(const Options& options);
    RoutineContext ctx_;
};

// Every routine the shell's commands start, by the names they use.
struct Routines {
    explicit Routines(RoutineContext ctx);

    CartridgePrimeRoutine cartridge_prime_routine;
    EndRunRoutine end_run_routine;
    UnavailableRoutine cartridge_prewet_routine{"cartridge_prewet_routine"};
    UnavailableRoutine instrument_prime_routine{"instrument_prime_routine"};
    UnavailableRoutine finish_priming_manually_routine{"finish_priming_manually_routine"};
    UnavailableRoutine water_clean_and_shutdown_routine{"water_clean_and_shutdown_routine"};
    UnavailableRoutine cartridge_cleaning_routine{"cartridge_cleaning_routine"};
    UnavailableRoutine un_clog_routine{"un_clog_routine"};
    UnavailableRoutine un_clog_forward_routine{"un_clog_forward_routine"};
    UnavailableRoutine zero_all_pressures_routine{"zero_all_pressures_routine"};
    UnavailableRoutine set_measurement_pressures_routine{"set_measurement_pressures_routine"};
    UnavailableRoutine pressure_test_routine{"pressure_test_routine"};
    UnavailableRoutine pressure_controller_dx_routine{"pressure_controller_dx_routine"};
    UnavailableRoutine clear_air_bubble_routine{"clear_air_bubble_routine"};

    // Every routine, the two built ones first.
    std::vector<Routine*> all();
};

}  // namespace acquire
