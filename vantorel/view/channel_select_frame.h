// The choice of the fluorescence channels a plot or an export shows: a label
// and the check boxes "FL1", "FL2", "FL3" in one row. Only the configured
// channels' boxes are placed (each in its own column, so FL3 stays in column
// 3 when FL2 is not configured); a box starts ticked when its channel is
// configured.
//
// The frame has no operations: owners place it, append its `buttons` to
// their own lists and read the three boxes.
#pragma once

#include <QFrame>
#include <QPointer>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;

namespace vantorel::view {

class ChannelSelectFrame : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kCheckWidth = 3;  // characters

    // `label_str` none gives "Show: "; `fluor_config` the configured channels
    // FL1, FL2, FL3.
    explicit ChannelSelectFrame(QWidget* master,
                                const std::optional<std::string>& label_str = std::nullopt,
                                std::array<bool, 3> fluor_config = {true, true, true});

    // Whether the channel's box is ticked.
    bool show_fl1_check_var() const;
    bool show_fl2_check_var() const;
    bool show_fl3_check_var() const;

    QLabel* show_label = nullptr;
    QCheckBox* show_fl1_check = nullptr;
    QCheckBox* show_fl2_check = nullptr;
    QCheckBox* show_fl3_check = nullptr;
    // The three boxes, in channel order, placed or not.
    std::vector<QPointer<QWidget>> buttons;
};

}  // namespace vantorel::view
