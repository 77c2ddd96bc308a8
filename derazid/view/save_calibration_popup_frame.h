// The content of the "Save Calibration" popup: the same form as the spill
// matrix's save popup ("Save as: ", the name entry, its test result,
// "Save" disabled at first and "Cancel"; the form {"name": the text}).
#pragma once

#include "derazid/view/save_spill_matrix_popup_frame.h"

namespace derazid {

class SaveCalibrationPopupFrame : public SaveSpillMatrixPopupFrame {
    Q_OBJECT
  public:
    using SaveSpillMatrixPopupFrame::SaveSpillMatrixPopupFrame;
};

}  // namespace derazid
