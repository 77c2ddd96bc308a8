// A stand-in for a program's main window as the database controller sees it:
// the back-end flag and a task queue that the test drains by hand.
#pragma once

#include "vantorel/controller/vt_db_controller.h"

#include <deque>
#include <functional>

namespace vantorel::testing {

class FakeDbWindow : public DbHost {
  public:
    explicit FakeDbWindow(bool back_end = false) : back_end_(back_end) {}
    bool run_back_end() const override { return back_end_; }
    void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
    // Runs every posted task in order; returns how many ran.
    int drain();
    std::size_t pending() const { return tasks_.size(); }

  private:
    bool back_end_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace vantorel::testing
