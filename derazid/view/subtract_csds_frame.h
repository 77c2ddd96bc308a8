// The form of the CSD subtraction: records A and B chosen from the loaded
// statistics and combined records, and the "(A-B):" actions "To Excel",
// "View CSD" and "CSD Options", with "Cancel" below.
//
// Records cannot travel in a form dictionary: get_data_from_gui gives the
// positions of A and B in the offered list ({"datad1": i, "datad2": j}) and
// records() the records themselves. A box without a choice stands for the
// last record offered.
#pragma once

#include "derazid/view/export_popup_frame.h"
#include "vantorel/data.h"

#include <optional>
#include <utility>
#include <vector>

class QComboBox;

namespace derazid {

class SubtractCsdsFrame : public vantorel::view::PopupFrameABC {
    Q_OBJECT
  public:
    SubtractCsdsFrame(QWidget* root, Callback export_subtracted_callback,
                      Callback view_subtraction_callback, Callback cancel_callback,
                      Callback custom_CSD_options_callback);

    // The positions of A and B; nothing when no record is offered.
    std::optional<FormDict> get_data_from_gui() override;
    // Records are offered with populate_with_records; a dictionary fills
    // nothing.
    void populate_gui_with_data(const FormDict& data_dict) override;

    // Keeps the list and offers its records' names, in order, in both boxes,
    // neither chosen.
    void populate_with_records(const std::vector<vantorel::DataPtr>& loaded_data_list);
    // datad1 and datad2 as records.
    std::optional<std::pair<vantorel::DataPtr, vantorel::DataPtr>> records();

    const std::vector<vantorel::DataPtr>& loaded_data_list() const { return loaded_data_list_; }

    QComboBox* datad_1_dropdown_box = nullptr;
    QComboBox* datad_2_dropdown_box = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* view_button = nullptr;
    QPushButton* show_CSD_options_button = nullptr;
    QPushButton* cancel_button = nullptr;

  private:
    std::vector<vantorel::DataPtr> loaded_data_list_;
};

// The name a record is offered under: its statistics file name, else its
// file name, else the name of its path.
std::string subtraction_record_name(const vantorel::VantorelData& record);

}  // namespace derazid
