// The "Subtract CSDs" window: records A and B chosen from the loaded
// statistics and combined records, A - B viewed as a CSD or exported to a
// workbook. Not modal; nothing is kept when it closes, so each opening starts
// without a choice.
//
// "To Excel", "View CSD" and "CSD Options" stay disabled until a choice has
// been made in each box (in either order); refilling the boxes clears both
// choices and disables them again.
#pragma once

#include "derazid/gui/popup_controller.h"
#include "vantorel/data.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace derazid {

class DataViewWindow;
class SubtractCsdsFrame;

inline constexpr const char* kSubtractCsdsTitle = "Subtract CSDs";
inline constexpr const char* kChooseRecordsMessage =
    "Choose A and B in the Subtract CSDs window first.";

class SubtractCsdsPopupController : public PopupController {
  public:
    using PairCallback =
        std::function<void(const vantorel::DataPtr& a, const vantorel::DataPtr& b)>;

    SubtractCsdsPopupController(DataViewWindow& controller, QWidget* root, std::string title,
                                PairCallback export_subtracted_callback,
                                PairCallback view_subtraction_callback);

    DataViewWindow& window;
    PairCallback export_subtracted_callback;
    PairCallback view_subtraction_callback;
    // A choice made in box A / box B since the boxes were last filled.
    bool box_1_selected = false;
    bool box_2_selected = false;

    vantorel::view::PopupFrameABC* get_frame(const KwDict& kw_dict) override;
    // The open window's form.
    SubtractCsdsFrame* subtraction_frame() const;

    // Offers the records in both boxes, neither chosen, the three buttons
    // disabled.
    void populate_with_records(const std::vector<vantorel::DataPtr>& loaded_data_list);
    // A (datad1) and B (datad2). Nothing, after the box "Subtract CSDs":
    // "Choose A and B in the Subtract CSDs window first.", when the window
    // is closed or offers no record.
    std::optional<std::pair<vantorel::DataPtr, vantorel::DataPtr>> get_and_verify_records();

    // "View CSD": A - B drawn; the window comes forward.
    void view_subtraction();
    // "To Excel".
    void export_subtracted_csds();
    void box1_selection_change();
    void box2_selection_change();

  private:
    void set_action_buttons(bool enabled);
};

}  // namespace derazid
