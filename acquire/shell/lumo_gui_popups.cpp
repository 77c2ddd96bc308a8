// LumoGui's small services: the information and reminder windows, the links
// to the maker's pages, the hardware configuration's merge-and-save, the
// plain boxes, the board time-out recovery, the z-stack viewer and the beeps.
#include "acquire/gui/command_frames.h"
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "acquire/shell/lumo_gui.h"
#include "acquire/shell/popup_controllers.h"
#include "derazid/gui/popup_controller.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QUrl>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace acquire::shell {

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace RefFiles = vantorel::RefFiles;
namespace ufio = vantorel::util_file_io;
using vantorel::gui::app_prompts;

namespace {

// The cast yields null when the installed prompts are some other implementation, and that counts
// as attended, so the windows below then take their modal grab.
bool prompts_unattended() {
    auto* qt = dynamic_cast<vantorel::gui::QtPrompts*>(&app_prompts());
    return qt && qt->unattended();
}

// A label that opens an address when clicked, with a hand pointer.
class LinkLabel final : public QLabel {
  public:
    // The callable is taken by value and moved in. It may be empty, because the release handler
    // tests it before calling.
    LinkLabel(const QString& text, std::function<void()> on_click, QWidget* parent)
        : QLabel(text, parent), on_click_(std::move(on_click)) {
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    // The base class handles the event first, and only a left-button release then runs the
    // callable; other buttons do nothing more.
    void mouseReleaseEvent(QMouseEvent* e) override {
        QLabel::mouseReleaseEvent(e);
        if (e->button() == Qt::LeftButton && on_click_) on_click_();
    }

  private:
    std::function<void()> on_click_;
};

// Builds the shared shell for the windows below and returns it hidden, so that the caller can add
// its layout, set the modality and only then show it. Qt::Window keeps it a separate top-level
// window although it has a parent, and the parent still owns it.
QWidget* white_window(QWidget* parent, const char* name, const QString& title) {
    auto* w = new QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint);
    w->setObjectName(name);
    // Closing also deletes the window, together with the labels, buttons and layout parented to
    // it. A plain pointer to it must not be used once the event loop has carried out that
    // deletion.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(title);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
    return w;
}

}  // namespace

// ---- links -----------------------------------------------------------------------------

std::string LumoGui::web_site_url() const {
    // Trailing slashes are dropped here because callers append paths that begin with one: a
    // setting ending in "//" loses both, and "/support/" then follows with a single slash. The
    // empty() test keeps back() from being called on an empty string, so an empty setting comes
    // back empty.
    std::string url = site_settings_.get_string("maker_web_site_url");
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::string LumoGui::support_page_url() const {
    return web_site_url() + "/support/";
}

// An installed url_opener_ takes the address instead of the desktop's handler, so every link in
// these windows can be redirected at this one place.
void LumoGui::open_url(const std::string& url) {
    if (url_opener_) {
        url_opener_(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void LumoGui::ui_essentials_link_button_callback() {
    open_url(web_site_url() + "/pdf/ui_essentials_guide_3_5_0.pdf");
}

void LumoGui::support_wizard_link_button_callback() {
    open_url(web_site_url() + "/support-wizard");
}

void LumoGui::contact_support_link_button_callback() {
    open_url(support_page_url());
}

// Without an update controller the click does nothing.
void LumoGui::check_for_updates_button_callback() {
    if (update_controller_) update_controller_->start_manual_update_check();
}

// ---- information -----------------------------------------------------------------------

void LumoGui::show_instrument_info_popup() {
    console::print("Software version: " + software_version_);
    // Read once, so that the model name and the version number in the box come from the same
    // value.
    const int hw = hardware_version();
    // Both numbers stay 0 when there is no instrument controller, and the box is still shown.
    // Otherwise channels counts the true entries of the fluorescence configuration: on, off, on
    // gives 2.
    int channels = 0;
    int instrument_number = 0;
    if (instrument_controller_) {
        for (bool on : instrument_controller_->fluor_config())
            channels += on ? 1 : 0;
        instrument_number = instrument_controller_->instrument_number();
    }
    // The table may be null. The two calibration lines then keep their labels with nothing after
    // them.
    const auto table = moldCalTable();
    std::string msg;
    msg += "Model: Vantorel " + model_name(hw) + "(TM)\n";
    msg += fmt::format("Hardware Version: {}\n", hw);
    msg += fmt::format("No. fluorescence channels: {}\n", channels);
    msg += fmt::format("Serial Number (for Hardware Version >=1): {}\n", instrument_number);
    msg += "Software version: " + software_version_ + "\n";
    msg += "Calibration file version: " + (table ? table->version : std::string()) + "\n";
    msg += "Calibration file date: " + (table ? table->date : std::string()) + "\n";
    app_prompts().show_info("Instrument Info", msg);
}

// Replaces any reminder window still open with a new one, so the text is built again from the
// present hardware version. Without a root window there is nothing to parent it to, and the call
// returns.
void LumoGui::show_startup_reminders_popup() {
    if (!root()) return;
    if (startup_reminders_) startup_reminders_->close();
    std::string points =
        "Please check:\n  1. Waste bottle levels are below 100 mL each.\n  2. Buffer bottles "
        "filled to 50-100 mL each.";
    // Hardware version 2 gets three points and version 3 gets two, so the line break belongs to
    // the added point and not to the text before it.
    if (hardware_version() < 3) points += "\n  3. Air compressor is on.";
    QWidget* w = white_window(root(), "startup_reminders_window", "Instrument Startup Reminders");
    auto* grid = new QGridLayout(w);
    // The layout holds the window at its size hint, so the minimum widths and the row height set
    // below decide how large it becomes.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    const QFont font("Helvetica", 12);
    auto* icon = new QLabel(w);
    icon->setPixmap(QPixmap(QString::fromStdString(RefFiles::DVFiles().at("WarningIcon"))));
    grid->addWidget(icon, 0, 0);
    auto* text = new QLabel(QString::fromStdString(points), w);
    text->setObjectName("startup_reminders_text");
    text->setFont(font);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The width is measured in the label's own font, as 40 times the letter x, so it follows the
    // font's real size on the screen.
    text->setMinimumWidth(QFontMetrics(font).horizontalAdvance(QString(40, 'x')));
    grid->addWidget(text, 0, 1);
    auto* fresh = new QLabel("\nNew to this software version?", w);
    fresh->setFont(font);
    grid->addWidget(fresh, 1, 0, 1, 2);
    // The callable holds this, while the label belongs to w and goes away when the window closes.
    auto* link = new LinkLabel(
        "Get oriented with the UI Essentials guide...",
        [this] { ui_essentials_link_button_callback(); }, w);
    link->setObjectName("ui_essentials_link");
    link->setFont(font);
    link->setStyleSheet("color: blue;");
    grid->addWidget(link, 2, 0, 1, 2);
    auto* ok = new QPushButton("OK", w);
    ok->setObjectName("startup_reminders_ok");
    ok->setMinimumWidth(QFontMetrics(ok->font()).horizontalAdvance(QString(10, 'x')));
    grid->addWidget(ok, 3, 0, 1, 2, Qt::AlignHCenter);
    // The button's row gets 20 pixels more than the button needs, which leaves space around it.
    grid->setRowMinimumHeight(3, ok->sizeHint().height() + 20);
    QObject::connect(ok, &QPushButton::clicked, w, &QWidget::close);
    // The grab, without waiting: the start goes on. Unattended runs keep the
    // window but no grab, and say what it holds.
    if (prompts_unattended())
        console::print("BOX Instrument Startup Reminders: " + points);
    else
        w->setWindowModality(Qt::ApplicationModal);
    startup_reminders_ = w;
    // The modality has to be set before this call: Qt does not apply a change of modality to a
    // window that is already visible until it is hidden and shown again.
    w->show();
    ok->setFocus();
}

// Keeps to one wizard window: a second click raises the open one and builds nothing, unlike the
// reminders, which are closed and rebuilt.
void LumoGui::support_wizard_button_callback() {
    if (!root()) return;
    if (support_wizard_popup_) {
        support_wizard_popup_->raise();
        return;
    }
    QWidget* w = white_window(root(), "support_wizard_window", "Access Support Wizard");
    auto* grid = new QGridLayout(w);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    // The label starts without text because it carries the picture set below, and a left click
    // anywhere on it opens the same address as the wizard link.
    auto* image = new LinkLabel(
        QString(), [this] { support_wizard_link_button_callback(); }, w);
    image->setObjectName("support_wizard_qr_code");
    image->setPixmap(support_wizard_qr_code_img_);
    grid->addWidget(image, 0, 0, Qt::AlignHCenter);
    auto* close = new QPushButton("Close", w);
    close->setObjectName("support_wizard_close");
    close->setMinimumWidth(QFontMetrics(close->font()).horizontalAdvance(QString(10, 'x')));
    grid->addWidget(close, 1, 0, Qt::AlignHCenter);
    grid->setRowMinimumHeight(1, close->sizeHint().height() + 20);
    QObject::connect(close, &QPushButton::clicked, w, &QWidget::close);
    if (!prompts_unattended()) w->setWindowModality(Qt::ApplicationModal);
    support_wizard_popup_ = w;
    w->show();
    close->setFocus();
}

// The wavelength is shown with one decimal, so 487.96 appears as 488.0 nm.
void LumoGui::show_no_laser_cal_found_popup(double wavelength_nm) {
    app_prompts().show_warning(
        "Laser calibration not found!",
        fmt::format("No prior calibration found for {:0.1f} nm laser.\nUntil calibrated:\n"
                    "Requested delivered power = Laser commanded power.",
                    wavelength_nm));
}

// ---- boxes and the configuration ----------------------------------------------------------

void LumoGui::error_message_callback(const std::string& message,
                                     const std::optional<std::string>& title) {
    // A caller that gives no title gets "Error!"; an empty title that is given is kept as it is.
    app_prompts().show_error(title.value_or("Error!"), message);
}

// Lays the new entries over the controller's configuration, gives the result back to the
// controller and then saves it to the controller's file. Without a controller there is neither a
// base to merge into nor a file name, so nothing happens.
void LumoGui::update_hw_config_dict_and_file(const ufio::HwConfig& new_entries, bool overwrite) {
    if (!instrument_controller_) return;
    ufio::HwConfig merged = instrument_controller_->hw_config_dict();
    // A configuration that is not an object cannot take keys, so it is replaced by an empty object
    // and its former value is dropped.
    if (!merged.is_object()) merged = ufio::HwConfig::object();
    // The merge goes one level deep: {"a":1,"b":{"x":1}} with the new entry {"b":{"y":2}} becomes
    // {"a":1,"b":{"y":2}}, so a nested object must be passed whole. New entries that are not an
    // object add nothing, but the configuration is still set and saved.
    if (new_entries.is_object())
        for (auto it = new_entries.begin(); it != new_entries.end(); ++it)
            merged[it.key()] = it.value();
    // The controller is updated before the file is written, so it holds the merged entries even if
    // the save then fails.
    instrument_controller_->set_hw_config_dict(merged);
    ufio::save_hw_config_dict(merged, instrument_controller_->hw_config_filename(), overwrite,
                              [this](const std::string& m) { error_message_callback(m); });
}

// ---- the board time-out recovery -------------------------------------------------------------

bool LumoGui::mc_board_enumeration_timout_callback(const std::string& board_name) {
    const std::string title = "Hardware Initialization Timeout";
    const bool ok = app_prompts().ask_ok_cancel(
        title,
        board_name +
            " initialization timed out.\nThis is caused by a known Windows issue.\n\nFollow "
            "these steps to remedy:\n   1) Leave the instrument connected and powered ON.\n   2) "
            "Click OK to run the Registry updater tool\n      and follow prompts "
            "(HIDRegUpdater).",
        /*cancel_default=*/false, vantorel::BoxIcon::warning);
    // Cancel ends the recovery here with no further box.
    if (!ok) return false;
    const std::string tool = RefFiles::AcqFiles().at("hid_reg_updater");
    // With an error code, exists() reports a file system error as false instead of throwing, so an
    // unreadable path leads to the same box as a missing tool.
    std::error_code ec;
    if (!fs::exists(tool, ec)) {
        app_prompts().show_warning(
            "Resource Unavailable",
            "Could not find HIDRegUpdate.exe in this location: \n" + tool +
                "\nContact Vantorel: " + site_settings_.get_string("support_email"));
        return false;
    }
    // The tool needs an elevated start, which this platform does not offer:
    // it counts as not run.
    console::print("HIDRegUpdater: an elevated start is not available on this platform; " + tool +
                   " was not run.");
    console::print("HIDRegUpdater user clicked CANCEL");
    app_prompts().show_warning(
        title,
        "Registry updater tool was canceled or could not complete.  \nRunning this tool is "
        "required to restore \ninstrument connection.  \n\nTry again, or submit a support "
        "request at:\n  " +
            support_page_url());
    // Like the branches above, this one returns false, so the caller never gets true from this
    // method.
    return false;
}

// ---- the z-stack viewer ----------------------------------------------------------------------

std::optional<std::int64_t> LumoGui::start_z_stack_viewer() {
    // A program path that cannot be looked up may throw, while a failed start returns false. Both
    // end in the same console line and an empty result, so the caller has one case to handle.
    try {
        const std::string program = RefFiles::AcqFiles().at("z_stack_viewer_background");
        console::print("Acquire Trying to run: " + program);
        qint64 pid = 0;
        // The viewer is started detached and so can outlive this program. The process id is
        // returned only when the start succeeded.
        if (QProcess::startDetached(QString::fromStdString(program), {}, QString(), &pid))
            return static_cast<std::int64_t>(pid);
    } catch (const std::exception&) {
    }
    console::print("Couldn't start z stack viewer");
    return std::nullopt;
}

// ---- beeps -------------------------------------------------------------------------------------

void LumoGui::beep_tones(std::initializer_list<std::pair<int, int>> tones) {
    // Plays the pairs of pitch and milliseconds in order on the calling thread. An installed
    // beeper_ receives each pair, rests of 0 Hz included, and keeps the time itself; without one,
    // this thread sleeps through every tone, so a call from the GUI thread holds up the windows
    // for the whole pattern.
    for (const auto& [hz, ms] : tones) {
        if (beeper_) {
            beeper_(hz, ms);
            continue;
        }
        // Qt's beep has no pitch: one beep for each tone, held for its time.
        if (hz > 0) {
            // QApplication::beep() belongs to the GUI thread, so a call from another thread hands
            // it to the task queue and goes straight on to the sleep.
            if (QThread::currentThread() == qApp->thread())
                QApplication::beep();
            else
                task_queue().put([] { QApplication::beep(); });
        }
        // A rest skips the beep but still sleeps, and that makes the gap between two tones.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void LumoGui::beep_end_of_acquisition() {
    beep_tones({{1000, 150}});
}

void LumoGui::beep_success() {
    // The middle pair is a 100 ms rest, so the two beeps stay apart; the pattern lasts 150 + 100 +
    // 150 = 400 ms.
    beep_tones({{500, 150}, {0, 100}, {500, 150}});
}

void LumoGui::beep_warning() {
    // Without a beeper_ the change of pitch is lost, and this differs from the routine warning
    // only by having four beeps instead of three.
    beep_tones({{2000, 100}, {500, 100}, {2000, 100}, {500, 100}});
}

void LumoGui::beep_routine_warning() {
    beep_tones({{2000, 100}, {2000, 100}, {2000, 100}});
}

// ---- popup controllers -------------------------------------------------------------------------

void LumoGui::make_popup_controllers() {
    // Until this has run the three pointers are null, which is why the button callbacks test them
    // before opening a form.
    alicat_settings_popup_controller_ =
        std::make_unique<AlicatSettingsPopupController>(*this, view_, "Adjust Alicat Settings");
    optical_config_popup_controller_ = std::make_unique<OpticalConfigPopupController>(
        *this, view_, "Update Optical Configuration");
    priming_issue_popup_controller_ =
        std::make_unique<PrimingIssuePopupController>(*this, view_, "Priming Warning");
}

// These getters lend a pointer that LumoGui still owns; it is null before the controllers are
// made, and callers must not delete it.
derazid::PopupController* LumoGui::alicat_settings_popup_controller() const {
    return alicat_settings_popup_controller_.get();
}
derazid::PopupController* LumoGui::optical_config_popup_controller() const {
    return optical_config_popup_controller_.get();
}
derazid::PopupController* LumoGui::priming_issue_popup_controller() const {
    return priming_issue_popup_controller_.get();
}
void LumoGui::update_opt_config_button_callback() {
    if (optical_config_popup_controller_) optical_config_popup_controller_->open_popup();
}
void LumoGui::alicat_settings_button_callback() {
    if (!alicat_settings_popup_controller_) return;
    // The form starts from the controller's settings, read once.
    if (instrument_controller_ && instrument_controller_->alicat_params_dict.empty() &&
        instrument_controller_->alicat_ser()) {
        // A read that throws leaves the settings empty, so the next click tries again; once a read
        // has filled them, later clicks skip the serial port.
        try {
            instrument_controller_->alicat_params_dict =
                vantorel::util_serial::read_current_alicat_settings(
                    *instrument_controller_->alicat_ser());
        } catch (const std::exception& e) {
            // The form then says that nothing was read.
            console::print(std::string("Pressure controller settings could not be read: ") +
                           e.what());
        }
    }

    // Reached whether the settings were read, were already there or could not be read, so the form
    // opens in each case.
    alicat_settings_popup_controller_->open_popup();
}

}  // namespace acquire::shell
