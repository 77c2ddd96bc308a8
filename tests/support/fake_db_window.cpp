/*
 * Runs queued tasks oldest first, including those posted by running tasks, until none remain.
 */
#include "tests/support/fake_db_window.h"

namespace vantorel::testing {

int FakeDbWindow::drain() {
    int n = 0;
    while (!tasks_.empty()) {
        auto t = std::move(tasks_.front());
        tasks_.pop_front();
        t();
        ++n;
    }
    return n;
}

}  // namespace vantorel::testing
