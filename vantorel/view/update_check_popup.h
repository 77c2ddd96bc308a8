// The update popup "Software & Calibration Updates": a frame for the mold
// calibration table and one for the suite, each with its message, progress
// bar and update button, then "Close" and "Refresh". It is the update
// controller's view; every button calls the controller.
#pragma once

#include "vantorel/controller/update_check_controller.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace vantorel::gui {

class UpdatePopupWindow;

class UpdateCheckPopup : public UpdateCheckView {
  public:
    // Built hidden, placed 50 pixels right of and below the parent's top-left
    // corner. `parent` may be null (a program without a main window).
    UpdateCheckPopup(QWidget* parent, UpdateCheckController& update_check_controller);
    // Takes the window down (later, so that a button may close its own popup).
    ~UpdateCheckPopup() override;

    void show_popup() override;
    void update_vt_tools_frame_with_data(bool available,
                                         const std::optional<ReleaseVersion>& installed,
                                         const std::optional<UpdateInfo>& info) override;
    void update_vt_tools_status_message(const std::string& text) override;
    void update_mold_cal_frame_with_data(bool available, const std::optional<ReleaseVersion>& local,
                                         const std::optional<UpdateInfo>& info) override;
    void update_mold_cal_status_message(const std::string& text) override;
    void configure_for_downloading_vt_tools() override;
    void configure_for_downloading_mold_cal() override;
    void configure_for_checking_for_updates() override;
    void configure_for_download_failure(const std::optional<ReleaseVersion>& mold_cal,
                                        const std::optional<ReleaseVersion>& vt_tools) override;
    void enable_all_buttons() override;
    void disable_all_buttons() override;
    void set_mold_cal_progress(double fraction) override;
    void set_vt_tools_progress(double fraction) override;

    // The widgets (null once the window is gone).
    QWidget* root() const;
    QWidget* parent() const { return parent_; }
    QGroupBox* mold_cal_frame = nullptr;
    QGroupBox* vt_tools_frame = nullptr;
    QLabel* mold_cal_message_label = nullptr;
    QLabel* vt_tools_message_label = nullptr;
    QProgressBar* mold_cal_download_pbar = nullptr;
    QProgressBar* vt_tools_download_pbar = nullptr;
    QPushButton* mold_cal_update_button = nullptr;
    QPushButton* vt_tools_update_button = nullptr;
    // The two update buttons, calibration first.
    std::array<QPushButton*, 2> buttons{};
    QPushButton* close_button = nullptr;
    QPushButton* refresh_button = nullptr;

    // Progress bars hold 0 to kBarSteps for 0 to 1.
    static constexpr int kBarSteps = 1000;

  private:
    QPointer<QWidget> parent_;
    UpdateCheckController& update_check_controller_;
    QPointer<UpdatePopupWindow> root_;
    std::function<void()> mold_cal_command_;
    std::function<void()> vt_tools_command_;
};

}  // namespace vantorel::gui
