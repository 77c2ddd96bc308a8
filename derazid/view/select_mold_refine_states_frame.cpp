/*
 * Lays out a list of saved states above six captioned value labels and a Load and Cancel pair. It
 * holds no state data and connects no signals: callers fill the list through update_listbox, read
 * the choice through curselection and write the values into the public labels. The widgets also go
 * into the base frame's lists by kind.
 */
#include "derazid/view/select_mold_refine_states_frame.h"

#include "derazid/view/page_parts.h"
#include "vantorel/gui/styles.h"
#include "vantorel/view/util_tk.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace derazid {

namespace view = vantorel::view;
namespace styles = vantorel::styles;

SelectMoldRefineStatesFrame::SelectMoldRefineStatesFrame(QWidget* view_, QWidget* root_,
                                                         vantorel::gui::MainWindowBase* controller_,
                                                         vantorel::TaskQueue& queue_,
                                                         vantorel::TaskQueue&)
    : QGroupBox(QStringLiteral("Saved Calibration States"), root_),
      DerazidFrame(view_, root_, controller_, queue_) {
    styles::set_style(this, styles::DVFrameStyleName);
    auto* grid = new QGridLayout(this);
    const page_parts::BoxedList boxed = page_parts::boxed_list(this, kListWidth, kListRows);
    lbox = boxed.list;
    grid->addWidget(boxed.frame, 0, 0, 1, 4);

    // Titles, values and grid rows run in step: index 2 is "Linearizer Offset: ", sits in row 3
    // and becomes lin_refine_label. A reordered title needs its assignment below moved as well.
    const std::array<const char*, 6> titles{
        "Diameter Factor: ", "Concentration Factor: ", "Linearizer Offset: ",
        "FL1 MESF Factor: ", "FL2 MESF Factor: ",      "FL3 MESF Factor: "};
    std::array<QLabel*, 6> values{};
    for (int i = 0; i < 6; ++i) {
        grid->addWidget(new QLabel(QString::fromUtf8(titles[static_cast<std::size_t>(i)]), this),
                        i + 1, 0, Qt::AlignRight);
        values[static_cast<std::size_t>(i)] = new QLabel(this);
        grid->addWidget(values[static_cast<std::size_t>(i)], i + 1, 1, Qt::AlignLeft);
    }
    ds_refine_label = values[0];
    cs_refine_label = values[1];
    lin_refine_label = values[2];
    fl1_mesf_refine_label = values[3];
    fl2_mesf_refine_label = values[4];
    fl3_mesf_refine_label = values[5];
    load_refine_state_button = new QPushButton(QStringLiteral("Load"), this);
    cancel_filter_button = new QPushButton(QStringLiteral("Cancel"), this);
    // Row 7 follows the list in row 0 and the values in rows 1 to 6.
    grid->addWidget(load_refine_state_button, 7, 0);
    grid->addWidget(cancel_filter_button, 7, 1);

    list_boxes = {lbox};
    for (QLabel* l : values)
        labels.push_back(l);
    buttons = {load_refine_state_button, cancel_filter_button};
}

void SelectMoldRefineStatesFrame::update_listbox(const std::vector<std::string>& refine_name_list) {
    vantorel::view::set_list_items(lbox, refine_name_list);
}

// The indexes count lines in the order last given to update_listbox, so the caller must look names
// up in that same list.
std::vector<int> SelectMoldRefineStatesFrame::curselection() const {
    return vantorel::view::selected_rows(lbox);
}

}  // namespace derazid
