/*
 * Gathers and distributes form data across a frame's children, and checks that a dictionary holds
 * the keys a frame needs. Children that are gone and answers that are not objects are skipped.
 */
#include "vantorel/view/popup_frame_abc.h"

#include "vantorel/gui/qt_prompts.h"

namespace vantorel::view {

PopupFrameABC::PopupFrameABC(QWidget* root_) : QFrame(root_), root(root_) {}

FormDict PopupFrameABC::get_data_from_child_frames(FormDict data_dict) {
    // Walks a copy, so a child that changes the list during its call cannot upset the loop.
    for (const auto& child : std::vector(child_frames)) {
        if (!child) continue;
        const std::optional<FormDict> d = child->get_data_from_gui();
        if (!d || !d->is_object()) continue;
        for (const auto& [k, v] : d->items())
            data_dict[k] = v;
    }
    return data_dict;
}

const FormDict& PopupFrameABC::populate_child_frames_with_data(const FormDict& data_dict) {
    for (const auto& child : std::vector(child_frames))
        if (child) child->populate_gui_with_data(data_dict);
    return data_dict;
}

void PopupFrameABC::check_required_keys(const FormDict& data_dict) const {
    // With no default values the loop body never runs, so even a non-object passes.
    for (const auto& [k, v] : DEFAULT_VALUES.items()) {
        if (!data_dict.is_object() || !data_dict.contains(k))
            throw std::runtime_error(kMissingKeyMessage);
    }
}

void PopupFrameABC::show_error(const std::string& title, const std::string& message) {
    gui::app_prompts().show_error(title, message);
}

}  // namespace vantorel::view
