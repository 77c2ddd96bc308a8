/*
 * Builds the update window and switches its two frames between checking, result, downloading and
 * failure states as the controller directs. Clicks travel the other way: each update button runs
 * whatever command its frame currently holds, and the state methods replace that command together
 * with the button's text. The window is a separate widget that may be destroyed before this
 * object, for instance with its parent, so the state methods do nothing once the guarded pointer
 * is null. The controller must outlive the popup, because the handlers keep a plain pointer to it.
 */
#include "vantorel/view/update_check_popup.h"

#include "vantorel/RefFiles.h"
#include "vantorel/gui/guarded.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace vantorel::gui {

// The popup's top-level window: its close box asks the controller, which
// decides what closing means.
class UpdatePopupWindow : public QWidget {
  public:
    explicit UpdatePopupWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}
    std::function<void()> on_close;

  protected:
    void closeEvent(QCloseEvent* event) override {
        // Qt would otherwise hide the window itself; ignoring the event leaves it up until the
        // controller takes the popup down.
        event->ignore();
        // Runs a copy, because the call can destroy the popup, whose destructor clears on_close
        // while the function is still executing.
        if (auto f = on_close) run_guarded(f);
    }
};

namespace {

// The size is passed explicitly because a string view need not end in a null character.
QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

}  // namespace

UpdateCheckPopup::UpdateCheckPopup(QWidget* parent, UpdateCheckController& controller)
    : parent_(parent), update_check_controller_(controller) {
    root_ = new UpdatePopupWindow(parent);
    auto* w = root_.data();
    w->setWindowTitle(qs(update_texts::kWindowTitle));
    w->setProperty("vtStyle", "DV.TFrame");
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
    // A missing "CornerIcon" entry makes at() throw; the window then simply keeps the default
    // icon.
    try {
        w->setWindowIcon(QIcon(QString::fromStdString(RefFiles::AcqFiles().at("CornerIcon"))));
    } catch (const std::exception&) {
    }
    if (parent) w->move(parent->frameGeometry().topLeft() + QPoint(50, 50));

    auto* layout = new QVBoxLayout(w);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The least width: 65 characters.
    auto* spacer = new QLabel(w);
    // The layout fixes the window at its size hint, so this one-pixel-high label sets a floor for
    // the width: 65 zeros measured in the label's font. Longer messages can still widen the
    // window.
    spacer->setFixedWidth(spacer->fontMetrics().horizontalAdvance(QString(65, QChar('0'))));
    spacer->setFixedHeight(1);
    layout->addWidget(spacer);

    // Builds one frame and hands its widgets back through the reference parameters. Frames are
    // stacked in the order of the calls, so calibration comes above the suite.
    auto make_frame = [&](std::string_view title, QLabel*& label, QProgressBar*& bar,
                          QPushButton*& button, std::function<void()>& command) {
        auto* frame = new QGroupBox(qs(title), w);
        auto* v = new QVBoxLayout(frame);
        label = new QLabel(qs(update_texts::kNotChecked), frame);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        v->addWidget(label);
        auto* strip = new QWidget(frame);
        strip->setFixedHeight(10);
        auto* h = new QHBoxLayout(strip);
        h->setContentsMargins(0, 0, 0, 0);
        bar = new QProgressBar(strip);
        bar->setOrientation(Qt::Horizontal);
        bar->setRange(0, kBarSteps);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->setFixedWidth(200);
        bar->setProperty("vtStyle", "Thin.Horizontal.TProgressbar");
        h->addWidget(bar);
        // The stretch takes the spare width, which keeps the 200-pixel bar at the left.
        h->addStretch(1);
        v->addWidget(strip);
        button = new QPushButton(qs(update_texts::kUpdateNow), frame);
        // The handler refers to the command member itself, not to its present value, so a later
        // assignment changes what the next click does without reconnecting. An empty command makes
        // the click do nothing.
        QObject::connect(button, &QPushButton::clicked, button, [&command] {
            // Copied first: the command may close this popup.
            auto f = command;
            if (f) run_guarded(f);
        });
        v->addWidget(button, 0, Qt::AlignLeft);
        auto* holder = new QWidget(w);
        auto* m = new QVBoxLayout(holder);
        m->setContentsMargins(10, 10, 10, 10);
        m->addWidget(frame);
        layout->addWidget(holder);
        return frame;
    };
    mold_cal_frame = make_frame(update_texts::kMoldCalFrame, mold_cal_message_label,
                                mold_cal_download_pbar, mold_cal_update_button, mold_cal_command_);
    vt_tools_frame = make_frame(update_texts::kVtToolsFrame, vt_tools_message_label,
                                vt_tools_download_pbar, vt_tools_update_button, vt_tools_command_);
    buttons = {mold_cal_update_button, vt_tools_update_button};

    auto* row = new QWidget(w);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(10, 0, 10, 10);
    close_button = new QPushButton(qs(update_texts::kClose), row);
    refresh_button = new QPushButton(qs(update_texts::kRefresh), row);
    h->addStretch(1);
    h->addWidget(close_button);
    h->addWidget(refresh_button);
    h->addStretch(1);
    layout->addWidget(row);

    // The handlers below capture the controller and not this object, since destroy_popup can
    // delete the popup while its button's click is still being handled.
    UpdateCheckController* ctl = &update_check_controller_;
    QObject::connect(close_button, &QPushButton::clicked, close_button,
                     [ctl] { run_guarded([ctl] { ctl->destroy_popup(); }); });
    QObject::connect(refresh_button, &QPushButton::clicked, refresh_button,
                     [ctl] { run_guarded([ctl] { ctl->refresh_button_callback(); }); });
    // The window's close box thus takes the same route as the "Close" button.
    root_->on_close = [ctl] { ctl->destroy_popup(); };
}

UpdateCheckPopup::~UpdateCheckPopup() {
    if (root_) {
        // The buttons' handlers refer to this object. Only they go: the
        // buttons' other connections (Qt's own, such as the style sheet's
        // watch on their destruction) must stay.
        for (QPushButton* b :
             {mold_cal_update_button, vt_tools_update_button, close_button, refresh_button})
            QObject::disconnect(b, &QPushButton::clicked, nullptr, nullptr);
        // The window lives on until its deferred deletion runs; with no handler left, a close
        // event in that interval is merely ignored.
        root_->on_close = nullptr;
        root_->hide();
        root_->deleteLater();
    }
}

QWidget* UpdateCheckPopup::root() const {
    return root_.data();
}

void UpdateCheckPopup::show_popup() {
    if (!root_) return;
    // Modality has to be set before the window is shown, as Qt does not apply a change to a
    // visible window.
    root_->setWindowModality(Qt::ApplicationModal);
    root_->show();
    root_->raise();
    root_->activateWindow();
    root_->setFocus();
}

void UpdateCheckPopup::update_vt_tools_frame_with_data(
    bool available, const std::optional<ReleaseVersion>& installed,
    const std::optional<UpdateInfo>& info) {
    if (!root_) return;
    // Undoes the "Cancel" text that a download leaves on the button.
    vt_tools_update_button->setText(qs(update_texts::kUpdateNow));
    UpdateCheckController* ctl = &update_check_controller_;
    // The info is copied into the command because the click comes long after the caller's
    // reference may have ended. Without info the command is empty.
    vt_tools_command_ =
        info ? std::function<void()>([ctl, i = *info] { ctl->get_vt_tools_update_callback(i); })
             : std::function<void()>();
    // Both conditions are needed: an update reported without info has no version to show, so it
    // falls to the other branch and the button is disabled.
    if (available && info) {
        vt_tools_message_label->setText(
            QString::fromStdString(update_texts::vt_tools_available(info->version)));
        vt_tools_update_button->setEnabled(true);
    } else {
        vt_tools_message_label->setText(
            QString::fromStdString(update_texts::vt_tools_up_to_date(installed)));
        vt_tools_update_button->setEnabled(false);
    }
}

void UpdateCheckPopup::update_vt_tools_status_message(const std::string& text) {
    if (root_) vt_tools_message_label->setText(QString::fromStdString(text));
}

void UpdateCheckPopup::update_mold_cal_frame_with_data(bool available,
                                                       const std::optional<ReleaseVersion>& local,
                                                       const std::optional<UpdateInfo>& info) {
    if (!root_) return;
    mold_cal_update_button->setText(qs(update_texts::kUpdateNow));
    UpdateCheckController* ctl = &update_check_controller_;
    // Same scheme as for the suite: the command owns its copy of the info, and replaces the cancel
    // command of an earlier download.
    mold_cal_command_ =
        info ? std::function<void()>([ctl, i = *info] { ctl->get_mold_cal_update_callback(i); })
             : std::function<void()>();
    if (available && info) {
        mold_cal_message_label->setText(
            QString::fromStdString(update_texts::mold_cal_available(info->version)));
        mold_cal_update_button->setEnabled(true);
    } else {
        mold_cal_message_label->setText(
            QString::fromStdString(update_texts::mold_cal_up_to_date(local)));
        mold_cal_update_button->setEnabled(false);
    }
}

void UpdateCheckPopup::update_mold_cal_status_message(const std::string& text) {
    if (root_) mold_cal_message_label->setText(QString::fromStdString(text));
}

// Turns the suite's own button into the cancel button and disables the other one, so a second
// download cannot be started from this window. "Close" and "Refresh" are left as they are.
void UpdateCheckPopup::configure_for_downloading_vt_tools() {
    if (!root_) return;
    UpdateCheckController* ctl = &update_check_controller_;
    vt_tools_update_button->setText(qs(update_texts::kCancel));
    vt_tools_command_ = [ctl] { ctl->cancel_download(); };
    vt_tools_update_button->setEnabled(true);
    mold_cal_update_button->setEnabled(false);
}

// Mirror image of the suite's download state. The button must be enabled explicitly, as it is the
// user's way to cancel.
void UpdateCheckPopup::configure_for_downloading_mold_cal() {
    if (!root_) return;
    UpdateCheckController* ctl = &update_check_controller_;
    mold_cal_update_button->setText(qs(update_texts::kCancel));
    mold_cal_command_ = [ctl] { ctl->cancel_download(); };
    mold_cal_update_button->setEnabled(true);
    vt_tools_update_button->setEnabled(false);
}

void UpdateCheckPopup::configure_for_checking_for_updates() {
    if (!root_) return;
    mold_cal_message_label->setText(qs(update_texts::kChecking));
    vt_tools_message_label->setText(qs(update_texts::kChecking));
    disable_all_buttons();
}

// Each frame names its own current version, and both name the same page for a manual check. An
// absent version is allowed and is left to the message text to express.
void UpdateCheckPopup::configure_for_download_failure(
    const std::optional<ReleaseVersion>& mold_cal, const std::optional<ReleaseVersion>& vt_tools) {
    if (!root_) return;
    const std::string& url = update_check_controller_.settings().page_url;
    mold_cal_message_label->setText(
        QString::fromStdString(update_texts::check_failed(mold_cal, url)));
    vt_tools_message_label->setText(
        QString::fromStdString(update_texts::check_failed(vt_tools, url)));
    disable_all_buttons();
}

// Enables both buttons whatever their commands hold, so a button without an available update
// becomes clickable too.
void UpdateCheckPopup::enable_all_buttons() {
    if (!root_) return;
    for (auto* b : buttons)
        b->setEnabled(true);
}

// The array holds just the two update buttons, so "Close" and "Refresh" stay usable during a check
// or after a failure.
void UpdateCheckPopup::disable_all_buttons() {
    if (!root_) return;
    for (auto* b : buttons)
        b->setEnabled(false);
}

// Expects a fraction from 0 to 1 and rounds to the nearest step: 0.0126 gives 12.6 and thus 13,
// where a bare cast would give 12.
void UpdateCheckPopup::set_mold_cal_progress(double fraction) {
    if (root_)
        mold_cal_download_pbar->setValue(static_cast<int>(std::lround(fraction * kBarSteps)));
}

void UpdateCheckPopup::set_vt_tools_progress(double fraction) {
    if (root_)
        vt_tools_download_pbar->setValue(static_cast<int>(std::lround(fraction * kBarSteps)));
}

}  // namespace vantorel::gui
