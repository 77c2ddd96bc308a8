#include "vantorel/gui/guarded.h"

#include "vantorel/util/console.h"

namespace vantorel::gui {

void report_current_exception() noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            console::aa_error(e.what());
        } catch (...) {
            console::aa_error("unknown exception in a window callback");
        }
    } catch (...) {
        // the console itself failed; nothing more can be done here
    }
}

}  // namespace vantorel::gui
