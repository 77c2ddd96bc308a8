// The "Save Calibration" popup: a name entry tested on every change against
// the stored calibration states of every mold, read at each opening
// ("(Specify)" while empty, "(Already exists)" for a stored name, letter case
// and blanks counting, else "(Unique)"; "Save" only with "(Unique)"). Save
// hands the name to the save callback and closes the popup; Cancel and the
// close box close it. Keeps no form between openings, not modal.
#pragma once

#include "derazid/gui/popup_controller.h"
#include "models/models.h"

#include <functional>
#include <string>
#include <vector>

namespace derazid {

class DataViewWindow;
class SaveCalibrationPopupFrame;

class SaveCalibrationPopupController : public PopupController {
  public:
    using SaveCallback = std::function<void(const std::string& name)>;

    SaveCalibrationPopupController(DataViewWindow& controller, QWidget* root, std::string title,
                                   SaveCallback save_callback);

    // The states the name is tested against (empty while closed).
    std::vector<vantorel::models::MoldRefineState> active_data_refine_states;

    vantorel::view::PopupFrameABC* get_frame(const KwDict& kw_dict) override;
    // Always accepts the text.
    bool validate_save_name(const std::string& P);
    void save_calibration();
    void cancel_button_callback() override;
    SaveCalibrationPopupFrame* save_frame() const;

  private:
    DataViewWindow& window_;
    SaveCallback save_callback_;
};

}  // namespace derazid
