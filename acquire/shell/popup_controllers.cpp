/*
 * Builds the dialog frames for the pressure settings, the optical configuration and the priming
 * warning, and carries their button presses back to the main window. Each get_frame gathers the
 * current state or the caller's keywords and returns a new frame wired to lambdas. Apply reads the
 * form back through frame() and passes it to lumo_. The lambdas capture this, so a controller must
 * outlive the use of the frame it created.
 */
#include "acquire/shell/popup_controllers.h"

#include "acquire/gui/popup_frames.h"
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "acquire/shell/lumo_gui.h"

namespace acquire::shell {

namespace {

nlohmann::ordered_json to_json(const vantorel::util_serial::PressureControllerSettings& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [k, v] : s)
        j[k] = v;
    return j;
}

}  // namespace

// ---- pressure controller ------------------------------------------------------------------

AlicatSettingsPopupController::AlicatSettingsPopupController(LumoGui& lumo, gui::View* view,
                                                             std::string title)
    : PopupController(&lumo, view ? view->window() : lumo.root(), std::move(title)), lumo_(lumo) {}

// Without an instrument controller the form is built from an empty object, so a frame is still
// returned.
vantorel::view::PopupFrameABC* AlicatSettingsPopupController::get_frame(const derazid::KwDict&) {
    InstrumentController* ic = lumo_.instrument_controller();
    const nlohmann::ordered_json params =
        ic ? to_json(ic->alicat_params_dict) : nlohmann::ordered_json::object();
    return new gui::AlicatSettingsPopupFrame(
        popup(), params, [this] { apply_button_callback(); }, [this] { destroy_popup(); });
}

void AlicatSettingsPopupController::apply_button_callback() {
    if (!frame()) return;
    const auto form = frame()->get_data_from_gui();
    if (!form) return;
    vantorel::util_serial::PressureControllerSettings settings;
    // The whole form is converted before anything is applied, so an entry that get<long long>
    // rejects, such as a string, throws while the controller still has its old settings. A
    // fraction is cut off: 14.7 becomes 14.
    for (auto it = form->begin(); it != form->end(); ++it)
        settings[it.key()] = it.value().get<long long>();
    lumo_.apply_alicat_settings(settings);
    if (InstrumentController* ic = lumo_.instrument_controller())
        frame()->populate_gui_with_data(to_json(ic->alicat_params_dict));
}

// ---- optical configuration -------------------------------------------------------------------

OpticalConfigPopupController::OpticalConfigPopupController(LumoGui& lumo, gui::View* view,
                                                           std::string title)
    : PopupController(&lumo, view ? view->window() : lumo.root(), std::move(title)), lumo_(lumo) {}

vantorel::view::PopupFrameABC* OpticalConfigPopupController::get_frame(const derazid::KwDict&) {
    // Both start as empty objects, so a missing controller or key gives the frame an empty section
    // rather than a JSON null.
    nlohmann::ordered_json flx = nlohmann::ordered_json::object();
    nlohmann::ordered_json dichro = nlohmann::ordered_json::object();
    int channels = 0;
    if (InstrumentController* ic = lumo_.instrument_controller()) {
        const auto config = ic->hw_config_dict();
        if (config.contains("FLX_CHANNEL_DEFS"))
            flx = nlohmann::ordered_json::parse(config["FLX_CHANNEL_DEFS"].dump());
        if (config.contains("DICHRO_DEFS"))
            dichro = nlohmann::ordered_json::parse(config["DICHRO_DEFS"].dump());
        // Counts the enabled flags: true, false, true gives 2.
        for (bool on : ic->fluor_config())
            channels += on ? 1 : 0;
    }
    return new gui::OpticalConfigFrame(
        popup(), flx, dichro, channels, [this] { apply_button_callback(); },
        [this] { destroy_popup(); });
}

void OpticalConfigPopupController::apply_button_callback() {
    if (!frame()) return;
    const auto form = frame()->get_data_from_gui();
    // An exception from the parse or the update leaves before destroy_popup, so the popup then
    // stays open.
    if (form)
        lumo_.update_hw_config_dict_and_file(vantorel::util_file_io::HwConfig::parse(form->dump()));
    destroy_popup();
}

// ---- priming warning ----------------------------------------------------------------------------

PrimingIssuePopupController::PrimingIssuePopupController(LumoGui& lumo, gui::View* view,
                                                         std::string title)
    : PopupController(&lumo, view ? view->window() : lumo.root(), std::move(title)) {}

vantorel::view::PopupFrameABC* PrimingIssuePopupController::get_frame(const derazid::KwDict& kw) {
    gui::PrimingIssuePopupFrame::Options o;
    // any_cast matches the stored type exactly and gives null otherwise, so a string literal, held
    // as const char*, needs its own branch. A value of another type counts as missing.
    auto text = [&kw](const char* key) -> std::optional<std::string> {
        const auto it = kw.find(key);
        if (it == kw.end()) return std::nullopt;
        if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
        if (const auto* c = std::any_cast<const char*>(&it->second)) return std::string(*c);
        return std::nullopt;
    };
    auto callback = [&kw](const char* key) -> std::function<void()> {
        const auto it = kw.find(key);
        if (it == kw.end()) return {};
        // A bare lambda stored in the dictionary does not match and comes back as an empty
        // function. Returning a copy lets the callback outlive kw.
        if (const auto* f = std::any_cast<std::function<void()>>(&it->second)) return *f;
        return {};
    };
    o.msg_str = text("msg_str").value_or("no message");
    auto close = [this] { destroy_popup(); };
    o.continue_callback = callback("continue_callback");
    // Also catches a key that holds an empty std::function. A caller's own callback replaces
    // close, so nothing here closes the popup in that case.
    if (!o.continue_callback) o.continue_callback = close;
    o.cancel_callback = callback("cancel_callback");
    if (!o.cancel_callback) o.cancel_callback = close;
    // Has no fallback: without the key the frame receives an empty function.
    o.manual_prime_callback = callback("manual_prime_callback");
    o.continue_label = text("continue_label");
    o.cancel_label = text("cancel_label");
    o.manual_prime_label = text("manual_prime_label");
    return new gui::PrimingIssuePopupFrame(popup(), std::move(o));
}

}  // namespace acquire::shell
