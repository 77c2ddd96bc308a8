// The acquisition program's three popup controllers on the dialog-controller
// base: the pressure controller's settings, the optical configuration and the
// priming warning. Each is built with the main window, its view and the
// popup's title.
#pragma once

#include "derazid/gui/popup_controller.h"

namespace acquire::gui {
class View;
}

namespace acquire::shell {

class LumoGui;

// "Adjust Alicat Settings": Apply hands the form to the pressure controller
// and refills it with what the controller took; the popup stays open.
class AlicatSettingsPopupController final : public derazid::PopupController {
  public:
    AlicatSettingsPopupController(LumoGui& lumo, gui::View* view, std::string title);
    vantorel::view::PopupFrameABC* get_frame(const derazid::KwDict& kw_dict) override;
    void apply_button_callback();

  private:
    LumoGui& lumo_;
};

// "Update Optical Configuration": Apply merges and saves a valid form (with
// a dated backup); the popup closes either way.
class OpticalConfigPopupController final : public derazid::PopupController {
  public:
    OpticalConfigPopupController(LumoGui& lumo, gui::View* view, std::string title);
    vantorel::view::PopupFrameABC* get_frame(const derazid::KwDict& kw_dict) override;
    void apply_button_callback();

  private:
    LumoGui& lumo_;
};

// "Priming Warning": opened by the package with "msg_str", "continue_callback",
// "cancel_callback", "continue_label", "cancel_label", "manual_prime_callback",
// "manual_prime_label" and optionally "title" (callbacks std::function<void()>,
// texts std::string); a missing callback closes the popup.
class PrimingIssuePopupController final : public derazid::PopupController {
  public:
    PrimingIssuePopupController(LumoGui& lumo, gui::View* view, std::string title);
    vantorel::view::PopupFrameABC* get_frame(const derazid::KwDict& kw_dict) override;
};

}  // namespace acquire::shell
