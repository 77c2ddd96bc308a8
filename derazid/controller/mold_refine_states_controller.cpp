/*
 * Keeps the six refine entries, their validity flags and the dependent buttons in step, and moves
 * sets of factors between the entries, the database and the loaded records. A text change runs
 * through validate_entry and judge to _update_validated_refine_entries, which stores the flag,
 * posts the row's buttons and recomputes the Entire State pair. Loading opens a popup whose list
 * positions index mold_refine_states, then fills the entries from the chosen state. Saving takes
 * the factors from the active record, not from the entries. accepted_, validated and the factor
 * array all follow the order of Row, and frame() is asked afresh on use because it can return
 * null.
 */
#include "derazid/controller/mold_refine_states_controller.h"

#include "derazid/controller/save_calibration_popup_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/popup_controller.h"
#include "derazid/view/main_view.h"
#include "derazid/view/manual_scaling_frame.h"
#include "derazid/view/quantification_frame.h"
#include "derazid/view/select_mold_refine_states_frame.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/pyformat.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QValidator>

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>

namespace derazid {

using vantorel::DataPtr;
using vantorel::models::MoldRefineState;
namespace keys = vantorel::keys;

namespace {

// Keystrokes refused before they change the entry.
class RuleValidator : public QValidator {
  public:
    RuleValidator(QObject* parent, std::function<bool(const QString&)> rule)
        : QValidator(parent), rule_(std::move(rule)) {}
    State validate(QString& input, int&) const override {
        // Intermediate is not used, so a half-typed text must satisfy the rule by itself: with
        // judge, "1." and an empty entry pass, while "-" is dropped at once.
        return rule_(input) ? Acceptable : Invalid;
    }

  private:
    std::function<bool(const QString&)> rule_;
};

// The sender is also the context object, so the connection ends with it. The lambda takes no
// parameters, which lets Qt drop signal arguments such as the checked flag of clicked.
template <class Sender, class Signal, class Fn>
QMetaObject::Connection wire(Sender* sender, Signal signal, Fn fn) {
    return QObject::connect(sender, signal, sender,
                            [g = vantorel::gui::guarded(std::move(fn))]() mutable { g(); });
}

}  // namespace

MoldRefineStatesController::MoldRefineStatesController(DataViewWindow& controller_, View& view_,
                                                       vantorel::TaskQueue& task_queue_,
                                                       vantorel::TaskQueue& data_queue_)
    : controller(controller_), view(view_), task_queue(task_queue_), data_queue(data_queue_) {
    save_calibration_popup_controller = std::make_unique<SaveCalibrationPopupController>(
        controller, controller.root(), kSavePopupTitle,
        [this](const std::string& name) { save_refine_state_callback(name); });
    // Must have its six elements before _configure_ui, which writes them by index.
    accepted_.assign(6, QString());
    _configure_ui();
    // With all flags unknown, six false values count as six changes, so every row's buttons are
    // posted as off once.
    validated.fill(std::nullopt);
    _update_validated_refine_entries({false, false, false, false, false, false});
}

MoldRefineStatesController::~MoldRefineStatesController() {
    // These slots capture this, and the widgets can outlive the controller, so the connections are
    // cut before the members go.
    for (const auto& c : connections_)
        QObject::disconnect(c);
    cancel_load_preset_mold_refine_state();
}

// Looked up on each call instead of being cached. Null means that there is no quantification
// frame, or that its scaling section is not a ManualScalingFrame; callers have to check.
ManualScalingFrame* MoldRefineStatesController::frame() const {
    if (!view.quantification_frame) return nullptr;
    return qobject_cast<ManualScalingFrame*>(
        view.quantification_frame->manual_scaling_labelframe.data());
}

void MoldRefineStatesController::_configure_ui() {
    ManualScalingFrame* f = frame();
    if (!f) return;
    connections_.push_back(wire(f->load_refine_states_button, &QPushButton::clicked,
                                [this] { load_preset_mold_refine_states_callback(); }));
    connections_.push_back(wire(f->save_refine_state_button, &QPushButton::clicked,
                                [this] { save_calibration_popup_controller->open_popup(); }));
    connections_.push_back(wire(f->apply_refine_state_selected_button, &QPushButton::clicked,
                                [this] { apply_refine_state_to_selected_callback(); }));
    connections_.push_back(wire(f->apply_refine_state_all_button, &QPushButton::clicked,
                                [this] { apply_refine_state_to_all_callback(); }));
    for (int row = 0; row < 6; ++row) {
        vantorel::view::ExactValueEntry* e = f->refine_entries[static_cast<std::size_t>(row)];
        // The starting text is recorded before the handler is attached, so that the first refusal
        // already has something to restore.
        accepted_[static_cast<std::size_t>(row)] = e->text();
        // A validator stops keystrokes only; setText passes it by. The textChanged handler below
        // therefore judges again and catches texts set by the program.
        e->setValidator(new RuleValidator(
            e, [row](const QString& text) { return judge(row, text).has_value(); }));
        connections_.push_back(
            QObject::connect(e, &QLineEdit::textChanged, e, [this, row](const QString& text) {
                vantorel::gui::run_guarded([&] { validate_entry(row, text); });
            }));
    }
    // Set directly, because the states posted by the constructor take effect only when the task
    // queue runs them.
    for (int row = 0; row < 6; ++row)
        for (QPushButton* b : f->row_buttons[static_cast<std::size_t>(row)])
            b->setEnabled(false);
}

// Three outcomes: nothing refuses the text, false keeps it but leaves the row unusable, true makes
// the row usable. For example "0" gives false for fl1, so that "0.5" can be typed, but true for
// lin; "-1" gives nothing.
std::optional<bool> MoldRefineStatesController::judge(int row, const QString& text) {
    if (text.isEmpty()) return false;
    // A minus sign can stand only in the exponent, as in "1e-3", and words such as "nan" or "inf"
    // do not match.
    static const QRegularExpression number(
        QStringLiteral(R"(^\s*\+?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !(v >= 0.0)) return std::nullopt;
    // A factor of 0 may stand while typing but is not usable.
    if (row != lin && v == 0.0) return false;
    return true;
}

void MoldRefineStatesController::validate_entry(int row, const QString& text) {
    const std::optional<bool> verdict = judge(row, text);
    const auto r = static_cast<std::size_t>(row);
    if (!verdict) {
        // Refused: the entry keeps the text it had.
        if (ManualScalingFrame* f = frame()) {
            // Without the blocker, setText would emit textChanged and run this method again. The
            // flag needs no update, since the restored text is the one it was last set for.
            const QSignalBlocker quiet(f->refine_entries[r]);
            f->refine_entries[r]->setText(accepted_[r]);
        }
        return;
    }
    accepted_[r] = text;
    // Only this row's flag is filled in; the empty ones tell the update to leave the other rows
    // alone.
    std::array<std::optional<bool>, 6> flags{};
    flags[r] = *verdict;
    _update_validated_refine_entries(flags);
}

void MoldRefineStatesController::_update_validated_refine_entries(
    const std::array<std::optional<bool>, 6>& flags) {
    for (std::size_t i = 0; i < 6; ++i) {
        // An empty flag means no news for the row, and an unchanged one is skipped so that typing
        // further digits does not post the same button state again.
        if (!flags[i] || flags[i] == validated[i]) continue;
        validated[i] = flags[i];
        const bool on = *flags[i];
        const int row = static_cast<int>(i);
        // Row and state are captured by value, and the frame is looked up when the task runs,
        // because it may be gone by then.
        task_queue.put([this, row, on] {
            ManualScalingFrame* f = frame();
            if (!f) return;
            switch (row) {
                case ds:
                    f->set_ds_refine_button_state(on);
                    break;
                case cs:
                    f->set_cs_refine_button_state(on);
                    break;
                case lin:
                    f->set_pk_linearizer_button_state(on);
                    break;
                case fl1:
                    f->set_fl1_mesf_refine_button_state(on);
                    break;
                case fl2:
                    f->set_fl2_mesf_refine_button_state(on);
                    break;
                default:
                    f->set_fl3_mesf_refine_button_state(on);
                    break;
            }
        });
    }
    // Computed from the stored flags rather than the ones passed in, with an unknown flag counting
    // as false, so one unusable row is enough to switch the pair off.
    bool all = true;
    for (const auto& v : validated)
        all = all && v.value_or(false);
    if (ManualScalingFrame* f = frame()) f->set_entire_state_button_state(all);
}

// ---- load ------------------------------------------------------------------------------------

void MoldRefineStatesController::load_preset_mold_refine_states_callback() {
    // One load popup at a time; the QPointer becomes null when the popup is destroyed, so it
    // cannot block a later click.
    if (load_refine_state_popup) return;
    auto* popup = PopupDialog::make_white(controller.root(), QString::fromUtf8(kLoadPopupTitle),
                                          [this] { cancel_load_preset_mold_refine_state(); });
    load_refine_state_popup = popup;

    auto* f = new SelectMoldRefineStatesFrame(frame(), popup, &controller, task_queue, data_queue);
    popup->grid()->addWidget(f, 0, 0);
    select_refine_states_frame = f;

    mold_refine_states.clear();
    // States are listed only when the active record has a mold ID. Otherwise the popup still
    // opens, with an empty mold_refine_states that the load button's range check then rejects.
    const DataPtr active = controller.active_data();
    if (active && active->contains(keys::moldID)) {
        try {
            mold_refine_states = controller.db_controller().get_calibration_refine_states("");
        } catch (const std::exception&) {
            mold_refine_states.clear();
        }
        std::vector<std::string> names;
        // A state without a name is listed as an empty string rather than left out, because the
        // selected list position is used directly as the index into mold_refine_states.
        for (const MoldRefineState& s : mold_refine_states)
            names.push_back(s.name.value_or(""));
        f->update_listbox(names);
        wire(f->lbox, &QListWidget::itemSelectionChanged,
             [this] { refine_states_lbox_selection_change_callback(); });
    }
    wire(f->load_refine_state_button, &QPushButton::clicked,
         [this] { load_refine_state_callback(); });
    wire(f->cancel_filter_button, &QPushButton::clicked,
         [this] { cancel_load_preset_mold_refine_state(); });

    popup->present();
}

void MoldRefineStatesController::cancel_load_preset_mold_refine_state() {
    // The members are cleared before dismiss, so if the popup's own callback leads back here it
    // finds nothing left to dismiss. With no popup open the call does nothing, which the
    // destructor relies on.
    QPointer<PopupDialog> popup = load_refine_state_popup;
    load_refine_state_popup = nullptr;
    select_refine_states_frame = nullptr;
    if (popup) popup->dismiss();
}

void MoldRefineStatesController::refine_states_lbox_selection_change_callback() {
    if (!select_refine_states_frame) return;
    const std::vector<int> sel = select_refine_states_frame->curselection();
    if (sel.empty() || sel.front() >= static_cast<int>(mold_refine_states.size())) return;
    populate_labels_with_refine_values(mold_refine_states[static_cast<std::size_t>(sel.front())]);
}

void MoldRefineStatesController::populate_labels_with_refine_values(const MoldRefineState& s) {
    SelectMoldRefineStatesFrame* f = select_refine_states_frame;
    if (!load_refine_state_popup || !f) return;
    // Missing factors read "None" here, though loading the same state puts 1.0, or 0.0 for the
    // linearizer, into the entries.
    auto text = [](const std::optional<double>& v) {
        return v ? QString::fromStdString(vantorel::pyformat::repr(*v)) : QStringLiteral("None");
    };
    f->ds_refine_label->setText(text(s.ds_refine));
    f->cs_refine_label->setText(text(s.cs_refine));
    f->lin_refine_label->setText(text(s.lin_refine));
    f->fl1_mesf_refine_label->setText(text(s.fl1_mesf_refine));
    f->fl2_mesf_refine_label->setText(text(s.fl2_mesf_refine));
    f->fl3_mesf_refine_label->setText(text(s.fl3_mesf_refine));
}

void MoldRefineStatesController::load_refine_state_callback() {
    if (!select_refine_states_frame) return;
    const std::vector<int> sel = select_refine_states_frame->curselection();
    if (sel.empty() || sel.front() >= static_cast<int>(mold_refine_states.size())) return;
    const MoldRefineState s = mold_refine_states[static_cast<std::size_t>(sel.front())];
    // Missing factors become neutral values: 1.0 for a factor, 0.0 for the linearizer offset. The
    // arguments start with concentration and then diameter, the reverse of Row.
    if (ManualScalingFrame* f = frame())
        f->populate_refine_state(s.cs_refine.value_or(1.0), s.ds_refine.value_or(1.0),
                                 s.lin_refine.value_or(0.0), s.fl1_mesf_refine.value_or(1.0),
                                 s.fl2_mesf_refine.value_or(1.0), s.fl3_mesf_refine.value_or(1.0));
    // Without flags no row changes; the call only recomputes the Entire State pair from the flags
    // already stored.
    _update_validated_refine_entries();
    cancel_load_preset_mold_refine_state();
}

// ---- save ------------------------------------------------------------------------------------

void MoldRefineStatesController::save_refine_state_callback(const std::string& name) {
    const DataPtr active = controller.active_data();
    if (!active) return;
    const vantorel::DataValue* mold_value = active->find(keys::moldID);
    // get_if yields null when the value is not a string, so a record without a usable mold ID is
    // not saved.
    const std::string* mold = mold_value ? std::get_if<std::string>(mold_value) : nullptr;
    if (!mold) return;
    const std::array<double, 6> f = ManualScalingFrame::stored_factors(*active);
    vantorel::VtDBController& db = controller.db_controller();
    std::vector<MoldRefineState> existing;
    try {
        // The existing state is looked up by mold and name together, so the same name under
        // another mold does not count as a duplicate.
        existing = db.get_matching_mold_refine_states(*mold, 0, 0, 0, std::nullopt, name);
    } catch (const std::exception&) {
        existing.clear();
    }
    if (!existing.empty() &&
        !vantorel::gui::app_prompts().ask_yes_no(
            "Overwrite Existing?",
            "A record with this name already exists. Do you want to overwrite it?"))
        return;
    try {
        // IMMEDIATE takes SQLite's write lock at the start of the transaction. The overwrite
        // question has been answered by then, so no lock is held while the dialog waits.
        SQLite::Transaction t(db.session(), SQLite::TransactionBehavior::IMMEDIATE);
        if (!existing.empty()) {
            SQLite::Statement st(db.session(),
                                 "UPDATE mold_refine_states SET lin_refine = ?, cs_refine = ?, "
                                 "ds_refine = ?, fl1_mesf_refine = ?, fl2_mesf_refine = ?, "
                                 "fl3_mesf_refine = ? WHERE id = ?");
            // The factor array is in Row order (diameter, concentration, linearizer), while the
            // statement names the linearizer first and the diameter third, hence the indexes 2, 1,
            // 0. A change to either order must be made in both statements.
            st.bind(1, f[2]);
            st.bind(2, f[1]);
            st.bind(3, f[0]);
            st.bind(4, f[3]);
            st.bind(5, f[4]);
            st.bind(6, f[5]);
            // Only the first match is overwritten, by its id; its name, mold and user_defined mark
            // stay as they are.
            st.bind(7, static_cast<std::int64_t>(existing.front().id));
            st.exec();
        } else {
            SQLite::Statement st(db.session(),
                                 "INSERT INTO mold_refine_states (user_defined, name, lin_refine, "
                                 "cs_refine, ds_refine, fl1_mesf_refine, fl2_mesf_refine, "
                                 "fl3_mesf_refine, mold_id) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?)");
            st.bind(1, name);
            st.bind(2, f[2]);
            st.bind(3, f[1]);
            st.bind(4, f[0]);
            st.bind(5, f[3]);
            st.bind(6, f[4]);
            st.bind(7, f[5]);
            st.bind(8, *mold);
            st.exec();
        }
        t.commit();
    } catch (const std::exception& e) {
        // The transaction rolled back on leaving its scope.
        vantorel::gui::app_prompts().show_error(kDatabaseErrorTitle,
                                                std::string(kDatabaseErrorText) + e.what());
        return;
    }
    // Reached only after a commit, so the section is not refreshed for a save that was declined or
    // failed.
    if (ManualScalingFrame* m = frame()) m->update_with_data(active, controller.loaded_data_list());
}

// ---- apply -----------------------------------------------------------------------------------

void MoldRefineStatesController::apply_refine_state_to_selected_callback() {
    // The first six flags cover the six factors; the two apply callbacks differ only in the last
    // one, false here and true for all records.
    controller.copyScaling(true, true, true, true, true, true, false);
}

void MoldRefineStatesController::apply_refine_state_to_all_callback() {
    controller.copyScaling(true, true, true, true, true, true, true);
}

}  // namespace derazid
