// The "Save Spill Matrix" popup: a name entry tested on every change against
// the spill-matrix library as last read ("(Specify)" while empty, "(Already
// exists)" for a stored name, letter case and blanks counting, else
// "(Unique)"; "Save" only with "(Unique)"). Save hands the name to the save
// callback and closes the popup; Cancel and the close box close it. Keeps no
// form between openings, not modal.
#pragma once

#include "derazid/gui/popup_controller.h"
#include "models/models.h"

#include <functional>
#include <string>
#include <vector>

namespace derazid {

class SaveSpillMatrixPopupFrame;

class SaveSpillMatrixPopupController : public PopupController {
  public:
    using SaveCallback = std::function<void(const std::string& name)>;

    // `library`: the rows the name is tested against (the spill-matrix
    // controller's active_spill_matrices); it must outlive the popup.
    SaveSpillMatrixPopupController(vantorel::gui::MainWindowBase* controller, QWidget* root,
                                   std::string title, SaveCallback save_callback,
                                   const std::vector<vantorel::models::SpillMatrix>& library);

    vantorel::view::PopupFrameABC* get_frame(const KwDict& kw_dict) override;
    // Always accepts the text.
    bool validate_save_name(const std::string& P);
    void save_spill_matrix();

    SaveSpillMatrixPopupFrame* save_frame() const;

  private:
    SaveCallback save_callback_;
    const std::vector<vantorel::models::SpillMatrix>& library_;
};

}  // namespace derazid
