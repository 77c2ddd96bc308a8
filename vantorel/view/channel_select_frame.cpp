/*
 * Lays out a label and the check boxes FL1 to FL3 in one row, showing only the configured
 * channels. All three boxes are created either way, so the getters can read them without a null
 * check.
 */
#include "vantorel/view/channel_select_frame.h"

#include "vantorel/gui/styles.h"
#include "vantorel/view/util_tk.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

namespace vantorel::view {

ChannelSelectFrame::ChannelSelectFrame(QWidget* master, const std::optional<std::string>& label_str,
                                       std::array<bool, 3> fluor_config)
    : QFrame(master) {
    styles::set_style(this, styles::DVFlatFrameStyleName);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setRowStretch(0, 1);
    show_label = new QLabel(QString::fromStdString(label_str.value_or("Show: ")), this);
    show_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(show_label, 0, 0);
    // Addresses of the member pointers, so the loop can fill each one. Box k goes to column k + 1,
    // after the label: {true, false, true} puts FL1 in column 1 and FL3 in column 3.
    QCheckBox** boxes[3] = {&show_fl1_check, &show_fl2_check, &show_fl3_check};
    for (int k = 0; k < 3; ++k) {
        auto* box = new QCheckBox(QStringLiteral("FL%1").arg(k + 1), this);
        box->setMinimumWidth(chars_width(box, kCheckWidth));
        // The same flag shows a box and ticks it at the start; a hidden box starts unticked, so
        // its getter gives false.
        box->setChecked(fluor_config[static_cast<std::size_t>(k)]);
        if (fluor_config[static_cast<std::size_t>(k)])
            grid->addWidget(box, 0, k + 1);
        else
            box->hide();
        *boxes[k] = box;
        buttons.emplace_back(box);
    }
}

bool ChannelSelectFrame::show_fl1_check_var() const {
    return show_fl1_check->isChecked();
}
bool ChannelSelectFrame::show_fl2_check_var() const {
    return show_fl2_check->isChecked();
}
bool ChannelSelectFrame::show_fl3_check_var() const {
    return show_fl3_check->isChecked();
}

}  // namespace vantorel::view
