#include "derazid/controller/new_filter_controller.h"

#include "vantorel/gui/custom_plotting_tools.h"
#include "vantorel/gui/range_windows.h"

namespace derazid {

struct NewFilterController::Tools {};

NewFilterController::NewFilterController(NewFilterHost& host_)
    : host(host_), tools_(std::make_unique<Tools>()) {}

NewFilterController::~NewFilterController() = default;

void NewFilterController::create_new_filter_window(const std::string&) {}
void NewFilterController::filter_mode_change_callback() {}
void NewFilterController::set_bounds_graphically_button_callback() {}
void NewFilterController::linear_bounds_generated_event(const std::string&) {}
void NewFilterController::linear_bounds_modified() {}
void NewFilterController::polygon_bounds_generated_event() {}
void NewFilterController::polygon_bounds_modified() {}
void NewFilterController::create_filter_button_callback() {}
void NewFilterController::cancel_filter_button_callback() {}
void NewFilterController::update_units_labels() {}
void NewFilterController::destroy_window() {}
void NewFilterController::forget_bounds() {}
void NewFilterController::retire_tools() {}

}  // namespace derazid
