/*
 * Builds the widgets of the view's frames and the few operations that read or write them. Each
 * constructor first runs the AcquireFrame one, which makes the grid and, for a non-empty title, a
 * title row; the add_ helpers then place controls relative to that row and enter buttons and
 * entries in the lists inherited from VantorelFrame. Every widget is a Qt child of its frame and
 * is destroyed with it. Widgets are touched directly, so on the GUI thread, except in the voltage
 * setter, which hands its work to the task queue.
 */
#include "acquire/gui/view_frames.h"

#include "acquire/constants.h"
#include "vantorel/gui/styles.h"
#include "vantorel/mold_id.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/view/util_tk.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <regex>

namespace acquire::gui {

namespace styles = vantorel::styles;
using vantorel::view::set_key_validation;
using vantorel::view::set_positive_float_validation;

AcquireFrame::AcquireFrame(const char* name, const QString& title, QWidget* parent, QWidget* view_,
                           QWidget* root_, vantorel::gui::MainWindowBase* controller_,
                           vantorel::TaskQueue& queue_)
    : QFrame(parent), VantorelFrame(view_, root_, controller_, queue_) {
    setObjectName(name);
    styles::set_style(this, styles::DVFrameStyleName);
    grid_ = new QGridLayout(this);
    // Keeps the rows packed at the top when the layout gives the frame more height than its
    // controls need.
    grid_->setAlignment(Qt::AlignTop);
    grid_->setContentsMargins(styles::framePadding, styles::framePadding, styles::framePadding,
                              styles::framePadding);
    if (!title.isEmpty()) {
        auto* t = new QLabel(title, this);
        t->setObjectName(QString(name) + "_title");
        styles::apply_label_options(t, styles::main_window_frame_title_kwargs);
        // Spans four columns, the width of an entry row: the caption in column 0 and the entry
        // across columns 1 to 3.
        grid_->addWidget(t, 0, 0, 1, 4);
        // Callers count rows from 0 below the title: with a title, their row 2 becomes grid row 3;
        // without one the offset stays 0.
        first_row_ = 1;
    }
}

QPushButton* AcquireFrame::add_button(const char* name, const QString& text, int row, int column) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    grid_->addWidget(b, first_row_ + row, column);
    // The list entry is what lets code that walks the base's buttons reach this control; being a
    // child of the frame is not enough.
    buttons.push_back(b);
    return b;
}

// Only the entry is registered and returned; its caption in column 0 stays a plain child of the
// frame.
QLineEdit* AcquireFrame::add_entry(const char* name, const QString& caption, int row) {
    add_caption(caption, row, 0);
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    styles::set_style(e, styles::plainEntryStyleName);
    grid_->addWidget(e, first_row_ + row, 1, 1, 3);
    entries.push_back(e);
    return e;
}

QLabel* AcquireFrame::add_caption(const QString& text, int row, int column) {
    auto* l = new QLabel(text, this);
    grid_->addWidget(l, first_row_ + row, column);
    return l;
}

// ---- sample details ---------------------------------------------------------------

namespace {

// A keystroke rule from one of the mold table's partial patterns.
vantorel::view::KeyValidator::Rule pattern_rule(std::initializer_list<std::string_view> patterns) {
    // The patterns are compiled once here, and the returned rule holds its own copies, so it stays
    // valid after this call and compiles nothing per keystroke.
    std::vector<std::regex> res;
    for (const auto p : patterns)
        res.emplace_back(std::string(p));
    return [res](const std::string& proposed) {
        // The whole proposed text must match, and one matching pattern is enough: a mold ID in
        // progress may follow either of its two forms. Empty text passes only if a pattern accepts
        // it.
        for (const auto& re : res)
            if (std::regex_match(proposed, re)) return true;
        return false;
    };
}

}  // namespace

SampleDetailsFrame::SampleDetailsFrame(QWidget* parent, QWidget* view_, QWidget* root_,
                                       vantorel::gui::MainWindowBase* controller_,
                                       vantorel::TaskQueue& queue_)
    : AcquireFrame(names::sample_details_frame, "Sample Details", parent, view_, root_, controller_,
                   queue_) {
    namespace m = vantorel::mold_id;
    moldIDEntry = add_entry(names::moldIDEntry, "Mold ID:", 0);
    set_key_validation(moldIDEntry,
                       pattern_rule({m::MOLDID_REGEX_PARTIAL, m::NEW_MOLDID_REGEX_PARTIAL}));
    cartridge_box_date_entry = add_entry(names::cartridge_box_date_entry, "Cartridge box date:", 1);
    set_key_validation(cartridge_box_date_entry,
                       pattern_rule({m::CARTRIDGE_BOX_DATE_REGEX_PARTIAL}));
    calPsEntry = add_entry(names::calPsEntry, "Calibration particle size:", 2);
    set_positive_float_validation(calPsEntry);
    calPsConcEntry = add_entry(names::calPsConcEntry, "Calibration particle conc.:", 3);
    set_positive_float_validation(calPsConcEntry);
    // This entry and the file name prefix get no keystroke rule, so they take free text.
    sampleDescriptionEntry = add_entry(names::sampleDescriptionEntry, "Sample description:", 4);
    file_prefix_entry = add_entry(names::file_prefix_entry, "File name prefix:", 5);

    add_caption("Data folder:", 6, 0);
    path_label = new QLabel(this);
    path_label->setObjectName(names::path_label);
    // Columns 1 and 2 only, which leaves column 3 of the same row for the button.
    grid_->addWidget(path_label, first_row_ + 6, 1, 1, 2);
    // Registered by hand, since add_caption puts nothing in the base's lists.
    labels.push_back(path_label);
    path_button = add_button(names::path_button, "Change Path", 6, 3);
}

// ---- bias ---------------------------------------------------------------------------

BiasControlFrame::BiasControlFrame(QWidget* parent, QWidget* view_, QWidget* root_,
                                   vantorel::gui::MainWindowBase* controller_,
                                   vantorel::TaskQueue& queue_)
    : AcquireFrame(names::bias_control_frame, "Bias", parent, view_, root_, controller_, queue_) {
    // Neither voltage entry has a keystroke rule, so negative values can be typed and readers must
    // expect arbitrary text.
    v_low_entry = add_entry(names::v_low_entry, "Low voltage (V):", 0);
    v_high_entry = add_entry(names::v_high_entry, "High voltage (V):", 1);
}

// The texts are formatted on the calling thread, so the queued task carries finished strings, for
// example "-0.6" for -0.6. The frame must still exist at the time of the call.
void BiasControlFrame::set_voltage_entries_ts(double low_voltage, double high_voltage) {
    const QString low = QString::fromStdString(vantorel::pyformat::repr(low_voltage));
    const QString high = QString::fromStdString(vantorel::pyformat::repr(high_voltage));
    // Guarded pointers, because the task may run after the entries are destroyed; each then reads
    // as null and is skipped. The task does not capture the frame itself.
    QPointer<QLineEdit> lo(v_low_entry), hi(v_high_entry);
    queue->put([lo, hi, low, high] {
        if (lo) lo->setText(low);
        if (hi) hi->setText(high);
    });
}

// Returns the texts as they stand, unparsed; an empty entry gives an empty string.
std::pair<std::string, std::string> BiasControlFrame::voltage_entries() const {
    return {v_low_entry->text().toStdString(), v_high_entry->text().toStdString()};
}

// ---- status line ----------------------------------------------------------------------

StatusFrame::StatusFrame(QWidget* parent, QWidget* view_, QWidget* root_,
                         vantorel::gui::MainWindowBase* controller_, vantorel::TaskQueue& queue_)
    : AcquireFrame(names::status_frame, "", parent, view_, root_, controller_, queue_) {
    // Made without add_entry: there is no caption, and the two fields stay out of the base's
    // entries list, so code that walks that list does not reach them.
    status_message_entry = new QLineEdit(this);
    status_message_entry->setObjectName(names::status_message_entry);
    status_sub_message_entry = new QLineEdit(this);
    status_sub_message_entry->setObjectName(names::status_sub_message_entry);
    for (QLineEdit* e : {status_message_entry, status_sub_message_entry}) {
        e->setReadOnly(true);
        // Keeps clicks and the Tab key from moving the focus here; setText still works on a
        // read-only field.
        e->setFocusPolicy(Qt::NoFocus);
        styles::set_style(e, styles::IDLEEntryStyleName);
    }
    // Fixed rows 0 and 1 are right because the empty title leaves no title row.
    grid_->addWidget(status_message_entry, 0, 0);
    grid_->addWidget(status_sub_message_entry, 1, 0);
}

void StatusFrame::show_message(const std::string& text, const std::string& sub_text,
                               const std::string& style) {
    // The idle look set by the constructor is not among the choices, so it ends with the first
    // message.
    const char* s = style == kStyleOn ? styles::ONEntryStyleName : styles::OFFEntryStyleName;
    status_message_entry->setText(QString::fromStdString(text));
    status_sub_message_entry->setText(QString::fromStdString(sub_text));
    styles::set_style(status_message_entry, s);
    styles::set_style(status_sub_message_entry, s);
}

// ---- acquisition controls --------------------------------------------------------------

AcquisitionControlFrame::AcquisitionControlFrame(QWidget* parent, QWidget* view_, QWidget* root_,
                                                 vantorel::gui::MainWindowBase* controller_,
                                                 vantorel::TaskQueue& queue_)
    : AcquireFrame(names::acquisition_control_frame, "Acquisition", parent, view_, root_,
                   controller_, queue_) {
    add_caption("Acquisition time (s):", 0, 0);
    acqTimeOptions = new QComboBox(this);
    acqTimeOptions->setObjectName(names::acqTimeOptions);
    acqTimeOptions->setEditable(true);
    for (const char* t : kAcqTimeOptions)
        acqTimeOptions->addItem(t);
    // On an editable list this sets the edit text, so the default need not be one of the options.
    // The text is passed with its length and needs no terminating null.
    acqTimeOptions->setCurrentText(
        QString::fromUtf8(DEFAULT_ACQ_TIME.data(), static_cast<int>(DEFAULT_ACQ_TIME.size())));
    // The line edit exists only once the list is editable, so setEditable must come first.
    set_positive_float_validation(acqTimeOptions->lineEdit());
    grid_->addWidget(acqTimeOptions, first_row_, 1);
    // The list counts as a button here, so whatever is applied to the base's buttons, such as a
    // lockout, covers the acquisition time too.
    buttons.push_back(acqTimeOptions);

    acquire_single_button = add_button(names::acquire_single_button, "Single Acquisition", 1, 0);
    styles::set_style(acquire_single_button, styles::SingleAcqButton);
    acquire_continuous_button =
        add_button(names::acquire_continuous_button, "Start Continuous", 1, 1);
    stop_acquire_continuous_button =
        add_button(names::stop_acquire_continuous_button, "Stop Continuous", 1, 2);
    flag_last_acquisition_button =
        add_button(names::flag_last_acquisition_button, "Flag Last Acquisition", 2, 0);
    fluor_mode_button = add_button(names::fluor_mode_button, kElectricalModeText, 2, 1);
    // Hidden explicitly, so showing the frame does not reveal it; it needs its own show call.
    fluor_mode_button->hide();
}

// ---- run controls ---------------------------------------------------------------------

CartridgeInitFrame::CartridgeInitFrame(QWidget* parent, QWidget* view_, QWidget* root_,
                                       vantorel::gui::MainWindowBase* controller_,
                                       vantorel::TaskQueue& queue_)
    : AcquireFrame(names::cartridge_init_frame, "Cartridge", parent, view_, root_, controller_,
                   queue_) {
    prime_and_acquire_button =
        add_button(names::prime_and_acquire_button, "Prime && Acquire", 0, 0);
    end_run_button = add_button(names::end_run_button, "End Run", 0, 1);
    autoCancelButt = add_button(names::autoCancelButt, "Cancel", 0, 2);
    restart_aa_engine_button =
        add_button(names::restart_aa_engine_button, "Restart AA Engine", 1, 0);
}

}  // namespace acquire::gui
