/*
 * Builds the main view's columns and decides which of its controls can be used. The constructor
 * makes the fixed frames and connects the command buttons to a table that bind() fills;
 * controller_dependent_UI_init() then adds the frames that suit the hardware. Lockouts and the
 * idle state reach the buttons and entries through controls(), which walks the list of frames.
 * Lock calls made off the GUI thread are posted to the task queue, and the entry texts are
 * mirrored under a mutex so that readers need not touch the widgets.
 */
#include "acquire/gui/view.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/console.h"
#include "vantorel/view/util_tk.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace acquire::gui {

namespace styles = vantorel::styles;
using vantorel::view::set_widget_state;
using vantorel::view::widget_state;
using vantorel::view::WidgetState;

View::View(QWidget* root_, vantorel::gui::MainWindowBase* controller_, vantorel::TaskQueue& queue_)
    : QWidget(root_), VantorelFrame(this, root_, controller_, queue_) {
    setObjectName("view");
    if (auto* main = qobject_cast<QMainWindow*>(root_)) main->setCentralWidget(this);

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(styles::framePadding, styles::framePadding, styles::framePadding,
                                styles::framePadding);

    auto* left = new QWidget(this);
    left->setObjectName("main_column");
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    sample_details_ = new SampleDetailsFrame(left, this, root_, controller_, queue_);
    acquisition_ = new AcquisitionControlFrame(left, this, root_, controller_, queue_);
    cartridge_ = new CartridgeInitFrame(left, this, root_, controller_, queue_);
    status_ = new StatusFrame(left, this, root_, controller_, queue_);
    for (QWidget* f :
         std::initializer_list<QWidget*>{sample_details_, acquisition_, cartridge_, status_})
        left_layout->addWidget(f);
    left_layout->addStretch(1);
    columns->addWidget(left);

    instrument_column_ = new QWidget(this);
    instrument_column_->setObjectName("instrument_column");
    auto* middle = new QVBoxLayout(instrument_column_);
    middle->setContentsMargins(0, 0, 0, 0);
    // This stretch is the column's last item, and controller_dependent_UI_init() counts on that
    // when it inserts frames just before it.
    middle->addStretch(1);
    columns->addWidget(instrument_column_);

    r_and_d_ =
        new AcquireFrame(names::r_and_d_frame, "R&D", this, this, root_, controller_, queue_);
    bias_ = new BiasControlFrame(r_and_d_, this, root_, controller_, queue_);
    static_cast<QGridLayout*>(r_and_d_->layout())->addWidget(bias_, 1, 0, 1, 4);
    r_and_d_->hide();
    columns->addWidget(r_and_d_);

    // controls() visits the frames in this list. The R&D panel itself is not in it, which is why
    // frame_named() checks for that panel separately, but the bias frame inside it is.
    frames = {sample_details_, acquisition_, cartridge_, status_, bias_};

    SampleDetailsFrame* d = sample_details_;
    for (QLineEdit* e :
         {d->moldIDEntry, d->calPsEntry, d->calPsConcEntry, d->cartridge_box_date_entry,
          d->sampleDescriptionEntry, d->file_prefix_entry})
        connect(e, &QLineEdit::textChanged, this, [this] { copy_entry_texts(); });
    connect(acquisition_->acqTimeOptions, &QComboBox::currentTextChanged, this,
            [this] { copy_entry_texts(); });
    // The signals above report only later changes, so the first copy has to be made by hand.
    copy_entry_texts();

    // Controls that do not exist at this point are skipped. The command is looked up at each
    // click, not here, so bind() may come after construction and may replace an earlier handler;
    // until then a click only prints a message.
    for (const CommandControl& cc : kCommandControls) {
        auto* button = findChild<QAbstractButton*>(cc.control);
        if (!button) continue;
        const Command command = cc.command;
        connect(button, &QAbstractButton::clicked, this, [this, command] {
            const auto it = commands_.find(command);
            if (it == commands_.end() || !it->second) {
                vantorel::console::print(std::string("No command bound to ") +
                                         button_name(command));
                return;
            }
            vantorel::gui::run_guarded(it->second);
        });
    }
}

const char* View::button_name(Command command) {
    for (const CommandControl& cc : kCommandControls)
        if (cc.command == command) return cc.control;
    return "";
}

// Looks among the hardware-dependent frames first, then at the R&D panel, then through the fixed
// frames. The result is nullptr for an unknown name, and also for a listed widget that is not an
// AcquireFrame, so callers must check it.
AcquireFrame* View::frame_named(const std::string& name) const {
    if (const auto it = instrument_frames_.find(name); it != instrument_frames_.end())
        return it->second.data();
    if (name == names::r_and_d_frame) return r_and_d_;
    for (const auto& f : frames)
        if (f && f->objectName().toStdString() == name)
            return dynamic_cast<AcquireFrame*>(f.data());
    return nullptr;
}

// ---- the instrument's frames ---------------------------------------------------------

void View::controller_dependent_UI_init(int hardware_version, int number_of_lasers,
                                        bool fluor_mode_) {
    auto* middle = static_cast<QVBoxLayout*>(instrument_column_->layout());
    auto* rd = static_cast<QGridLayout*>(r_and_d_->layout());
    for (const InstrumentFrame& f : kInstrumentFrames) {
        if (hardware_version < f.from_hardware_version) continue;
        if (f.two_lasers_only && number_of_lasers < 2) continue;
        // A frame that was already made is kept, so a repeated call adds only those still lacking.
        if (instrument_frames_.count(f.name)) continue;
        QWidget* parent = f.r_and_d ? static_cast<QWidget*>(r_and_d_) : instrument_column_;
        auto* frame = new AcquireFrame(f.name, "", parent, this, root, controller, *queue);
        // In the R&D grid the bias frame sits in row 1, so rowCount() is at least 2 and each new
        // frame gets a row of its own below it. In the middle column the stretch stays last: with
        // only the stretch present the count is 1 and the frame goes to index 0, the next one to
        // index 1, which keeps the table's order.
        if (f.r_and_d)
            rd->addWidget(frame, rd->rowCount(), 0, 1, 4);
        else
            middle->insertWidget(middle->count() - 1, frame);  // above the stretch
        instrument_frames_[f.name] = frame;
        // From here on the lockouts and the idle state cover this frame's controls too.
        frames.push_back(frame);
        if (f.fluorescence_only) fluor_mode_items_list.push_back({frame, 0, 0, 1, 1, {}});
    }
    // The template frame opens only when asked for.
    if (auto* t = frame_named(names::template_control_frame)) t->hide();
    acquisition_->fluor_mode_button->setVisible(hardware_version >= 10);
    view_configure_fluor_display(fluor_mode_);
}

// ---- commands ----------------------------------------------------------------------------

void View::bind(Command command, std::function<void()> fn) {
    // Replaces any earlier handler. Binding an empty function has the same effect on a click as
    // binding none.
    commands_[command] = std::move(fn);
}

QWidget* View::control_of(Command command) const {
    return findChild<QWidget*>(button_name(command));
}

void View::set_voltage_entries_ts(double low_voltage, double high_voltage) {
    bias_->set_voltage_entries_ts(low_voltage, high_voltage);
}

// Reads the widgets, so it belongs on the GUI thread. The texts are gathered first and the mutex
// is held only for the two moves, so readers on other threads wait briefly and get the sample
// entries as one consistent set.
void View::copy_entry_texts() {
    const SampleDetailsFrame* d = sample_details_;
    auto text = [](const QLineEdit* e) { return e->text().toStdString(); };
    SampleEntries e;
    e.moldID = text(d->moldIDEntry);
    e.calPsEntry = text(d->calPsEntry);
    e.calPsConcEntry = text(d->calPsConcEntry);
    // Empty concentration fields are stored as "1.0" in the copy only; the entries on screen stay
    // empty.
    if (e.calPsEntry.empty()) e.calPsEntry = "1.0";
    if (e.calPsConcEntry.empty()) e.calPsConcEntry = "1.0";
    e.cartridge_box_date = text(d->cartridge_box_date_entry);
    e.sampleDescription = text(d->sampleDescriptionEntry);
    e.file_prefix = text(d->file_prefix_entry);
    std::string time = acquisition_->acqTimeOptions->currentText().trimmed().toStdString();
    std::lock_guard lock(texts_mutex_);
    entries_copy_ = std::move(e);
    acq_time_copy_ = std::move(time);
}

// Returns a copy made under the lock, so the caller keeps a stable text while the user goes on
// typing. sample_entries() works the same way.
std::string View::acq_time_text() const {
    std::lock_guard lock(texts_mutex_);
    return acq_time_copy_;
}

SampleEntries View::sample_entries() const {
    std::lock_guard lock(texts_mutex_);
    return entries_copy_;
}

// ---- states ------------------------------------------------------------------------------

std::vector<QPointer<QWidget>> View::controls() const {
    // Guarded pointers let the list outlive a widget: those already deleted are left out here, and
    // a saved list can be tested again later.
    std::vector<QPointer<QWidget>> out;
    auto add = [&out](const std::vector<QPointer<QWidget>>& list) {
        for (const auto& w : list)
            if (w) out.push_back(w);
    };
    for (const auto& f : frames)
        if (auto* vf = dynamic_cast<VantorelFrame*>(f.data())) {
            add(vf->buttons);
            add(vf->entries);
        }
    return out;
}

void View::configure_for_not_running() {
    // Drops every lock whatever its depth, so an end call that arrives afterwards finds nothing to
    // end and leaves the idle state alone. With the saved states gone too, the next lock takes a
    // fresh snapshot even when save_states is false.
    locks_.clear();
    saved_.reset();
    for (const auto& w : controls()) {
        const std::string name = w->objectName().toStdString();
        const bool off = std::any_of(std::begin(kNotRunningDisabled), std::end(kNotRunningDisabled),
                                     [&](const char* n) { return name == n; });
        set_widget_state(w, off ? WidgetState::disabled : WidgetState::normal);
    }
}

// On the GUI thread fn has finished when this returns; on another thread it is only queued, so the
// caller must not expect the change yet. The callers' functions capture the bare this, and the
// check of self keeps them from running after the view is gone.
void View::on_gui_thread(std::function<void()> fn) {
    if (QThread::currentThread() == qApp->thread()) {
        fn();
        return;
    }
    QPointer<View> self(this);
    queue->put([self, fn = std::move(fn)] {
        if (self) fn();
    });
}

// Looks at the depth because pop_lock() leaves an ended lock in the map with depth 0.
bool View::lockout_active() const {
    for (const auto& [kind, lock] : locks_)
        if (lock.depth > 0) return true;
    return false;
}

void View::push_lock(LockKind kind, std::vector<std::string> enabled, bool save_states) {
    // The snapshot is taken only while no lock is active; otherwise it would record the states set
    // by the lockout, and ending the locks would leave the controls disabled. With save_states
    // false an existing snapshot is reused, and a new one is made only if there is none.
    if (!lockout_active() && (save_states || !saved_)) {
        std::vector<std::pair<QPointer<QWidget>, WidgetState>> states;
        for (const auto& w : controls())
            states.emplace_back(w, widget_state(w));
        saved_ = std::move(states);
    }
    // Each kind counts its nested calls but keeps one list of enabled names, that of its latest
    // call. Two user locks therefore need two ends, and after the first end the second call's list
    // still applies.
    Lock& lock = locks_[kind];
    ++lock.depth;
    lock.enabled = std::move(enabled);
    // The running number lets apply_locks() find the most recent lock. If an acquisition lock gets
    // 1 and a user lock 2, the user list decides; once the user lock ends, the acquisition list
    // applies again, and ending that one restores the snapshot.
    lock.order = ++lock_calls_;
    apply_locks();
}

void View::pop_lock(LockKind kind) {
    const auto it = locks_.find(kind);
    if (it == locks_.end() || it->second.depth == 0) return;  // nothing to end
    --it->second.depth;
    apply_locks();
}

void View::apply_locks() {
    const Lock* decides = nullptr;
    for (const auto& [kind, lock] : locks_)
        if (lock.depth > 0 && (!decides || lock.order > decides->order)) decides = &lock;
    // No lock is left, so the controls return to their saved states. saved_ is kept, since a later
    // push with save_states false may reuse it.
    if (!decides) {
        if (saved_)
            for (const auto& [w, state] : *saved_)
                if (w) set_widget_state(w, state);
        return;
    }
    const std::vector<std::string>& enabled = decides->enabled;
    // Controls not named in the deciding list are disabled, so an empty list disables them all.
    for (const auto& w : controls()) {
        const std::string name = w->objectName().toStdString();
        const bool on = std::find(enabled.begin(), enabled.end(), name) != enabled.end();
        set_widget_state(w, on ? WidgetState::normal : WidgetState::disabled);
    }
}

void View::set_user_lockout_state(const std::optional<std::vector<std::string>>& enabled,
                                  bool save_states) {
    // A missing list counts as an empty one. The names are copied into the function because it may
    // run after the caller's argument is gone.
    on_gui_thread([this, names = enabled.value_or(std::vector<std::string>{}), save_states] {
        push_lock(LockKind::user, names, save_states);
    });
}

void View::end_user_lockout_state() {
    on_gui_thread([this] { pop_lock(LockKind::user); });
}

void View::set_acquisition_lockout_state() {
    on_gui_thread([this] {
        push_lock(LockKind::acquisition,
                  {std::begin(kAcquisitionLockoutEnabled), std::end(kAcquisitionLockoutEnabled)},
                  true);
    });
}

void View::end_acquisition_lockout_state() {
    on_gui_thread([this] { pop_lock(LockKind::acquisition); });
}

// ---- panels and mode ---------------------------------------------------------------------

void View::toggle_r_and_d() {
    // isHidden() tells whether the panel itself was hidden. isVisible() would also be false while
    // the window is not shown, and the toggle would then go the wrong way.
    r_and_d_->setVisible(r_and_d_->isHidden());
}

bool View::r_and_d_shown() const {
    return !r_and_d_->isHidden();
}

void View::toggle_template_creation_frame() {
    AcquireFrame* t = frame_named(names::template_control_frame);
    if (!t) {
        vantorel::console::print("This instrument has no template-creation frame.");
        return;
    }
    t->setVisible(t->isHidden());
}

void View::toggle_camera_view() {
    AcquireFrame* camera = frame_named(names::camera_control_frame);
    if (!camera) {
        vantorel::console::print("This instrument has no camera view.");
        return;
    }
    const bool show = camera->isHidden();
    camera->setVisible(show);
    // The measurements frame follows the camera frame's new state instead of toggling by itself,
    // so the two cannot drift apart here.
    if (auto* m = frame_named(names::image_measurements_frame)) m->setVisible(show);
}

bool View::camera_view_shown() const {
    const AcquireFrame* camera = frame_named(names::camera_control_frame);
    return camera && !camera->isHidden();
}

void View::toggle_service_view() {
    AcquireFrame* service = frame_named(names::service_util_frame);
    if (!service) {
        vantorel::console::print("This instrument has no service view.");
        return;
    }
    // The service frame counts as shown only if the R&D panel is open too. If the frame is
    // switched on but the panel is closed, this call therefore opens the panel instead of hiding
    // the frame.
    const bool show = !service_view_shown();
    service->setVisible(show);
    if (auto* a = frame_named(names::advanced_util_frame)) a->setVisible(show);
    // Hiding the service view leaves the R&D panel open, since it holds other controls as well.
    if (show) r_and_d_->show();
}

bool View::service_view_shown() const {
    const AcquireFrame* service = frame_named(names::service_util_frame);
    return service && !service->isHidden() && !r_and_d_->isHidden();
}

void View::view_configure_fluor_display(bool fluor_mode_) {
    fluor_mode = fluor_mode_;
    configure_fluor_display(fluor_mode_);
    acquisition_->fluor_mode_button->setText(fluor_mode_ ? kFluorModeText : kElectricalModeText);
}

std::tuple<int, int, int, int> View::set_ui_size_and_position() {
    QWidget* top = window();
    // The size is settled before the move so that the geometry returned below is the final one
    // asked for. The available area leaves out space reserved by the desktop, such as a task bar,
    // and the fixed rectangle serves only when no screen is reported.
    top->adjustSize();
    const QScreen* screen = top->screen() ? top->screen() : QApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    top->move(area.topLeft());
    // frameGeometry() includes the window's title bar and borders, which geometry() would leave
    // out.
    const QRect frame = top->frameGeometry();
    return {frame.x(), frame.y(), frame.width(), frame.height()};
}

}  // namespace acquire::gui
