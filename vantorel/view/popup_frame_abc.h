// The contents of a dialog driven by a popup controller: a frame that reads
// its form as a dictionary (keys in the form's order) and fills itself from
// one. Forms made of child frames merge their children's answers and hand
// the whole dictionary to every child; each child checks its own keys first.
#pragma once

#include "vantorel/util/py_json.h"

#include <QFrame>
#include <QPointer>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::view {

// The form dictionary: a JSON object.
using FormDict = py_json::Value;

inline constexpr const char* kMissingKeyMessage =
    "Can't populate gui with data. Missing required key in data dictionary";

class PopupFrameABC : public QFrame {
    Q_OBJECT
  public:
    // `root`: the popup's window, in which the frame places its content.
    explicit PopupFrameABC(QWidget* root);

    QPointer<QWidget> root;
    std::vector<QPointer<PopupFrameABC>> child_frames;
    // Key -> default value; every dictionary given to populate_gui_with_data
    // must hold these keys.
    FormDict DEFAULT_VALUES = FormDict::object();

    // Each child's answer merged into `data_dict` in order (a later key
    // overwrites an earlier one); a child answering nothing adds nothing.
    FormDict get_data_from_child_frames(FormDict data_dict);
    // The whole dictionary to every child in order.
    const FormDict& populate_child_frames_with_data(const FormDict& data_dict);

    // The form's values, or nothing when the input is invalid (the frame has
    // then shown its own error).
    virtual std::optional<FormDict> get_data_from_gui() = 0;
    // Fills the form. Implementations call check_required_keys first.
    virtual void populate_gui_with_data(const FormDict& data_dict) = 0;

    // Throws std::runtime_error(kMissingKeyMessage) when a key of
    // DEFAULT_VALUES is missing; extra keys pass.
    void check_required_keys(const FormDict& data_dict) const;
    // An error box with this title and message.
    void show_error(const std::string& title, const std::string& message);
};

}  // namespace vantorel::view
