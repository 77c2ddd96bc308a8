/*
 * Lets the user pick two loaded records for a subtraction and start an action on them.
 * populate_with_records stores the non-null records and lists their names in both boxes, so a box
 * row is also an index into the stored list. get_data_from_gui turns the current rows into such
 * indexes and records() looks them up. The buttons only run the callbacks handed to the
 * constructor.
 */
#include "derazid/view/subtract_csds_frame.h"

#include "derazid/view/audit_report_popup_frame.h"
#include "vantorel/data_keys.h"
#include "vantorel/view/util_tk.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <filesystem>

namespace derazid {

using vantorel::view::chars_width;
using vantorel::view::FormDict;
namespace keys = vantorel::keys;

// A key that is missing, holds something other than a string, or holds an empty string falls
// through to the next choice. With neither key usable, a path ending in "run/a.h5" gives "a.h5".
std::string subtraction_record_name(const vantorel::VantorelData& r) {
    for (const std::string_view key : {keys::statsfname, keys::filename}) {
        if (const vantorel::DataValue* v = r.find(key))
            if (const auto* t = std::get_if<std::string>(v); t && !t->empty()) return *t;
    }
    return std::filesystem::path(r.absPath).filename().string();
}

SubtractCsdsFrame::SubtractCsdsFrame(QWidget* root_, Callback export_subtracted_callback,
                                     Callback view_subtraction_callback, Callback cancel_callback,
                                     Callback custom_CSD_options_callback)
    : PopupFrameABC(root_) {
    auto* grid = new QGridLayout(this);
    setMinimumWidth(chars_width(this, kAuditSpacerChars));
    auto label = [this](const char* t) {
        auto* l = new QLabel(QString::fromUtf8(t), this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    auto dropdown = [this] {
        auto* box = new QComboBox(this);
        box->setEditable(false);
        box->setMinimumWidth(chars_width(box, 35));
        return box;
    };
    datad_1_dropdown_box = dropdown();
    datad_2_dropdown_box = dropdown();
    grid->addWidget(label("A:"), 0, 0);
    grid->addWidget(datad_1_dropdown_box, 0, 1, 1, 3);
    grid->addWidget(label("B:"), 1, 0);
    grid->addWidget(datad_2_dropdown_box, 1, 1, 1, 3);

    save_button = make_command_button(QStringLiteral("To Excel"), this,
                                      std::move(export_subtracted_callback));
    view_button =
        make_command_button(QStringLiteral("View CSD"), this, std::move(view_subtraction_callback));
    show_CSD_options_button = make_command_button(QStringLiteral("CSD Options"), this,
                                                  std::move(custom_CSD_options_callback));
    cancel_button = make_command_button(QStringLiteral("Cancel"), this, std::move(cancel_callback));
    grid->addWidget(label("(A-B):"), 2, 0);
    grid->addWidget(save_button, 2, 1);
    grid->addWidget(view_button, 2, 2);
    grid->addWidget(show_CSD_options_button, 2, 3);
    // Spans all four columns, so Cancel is centred under the whole form.
    grid->addWidget(cancel_button, 3, 0, 1, 4, Qt::AlignHCenter);
}

void SubtractCsdsFrame::populate_gui_with_data(const FormDict&) {}

void SubtractCsdsFrame::populate_with_records(const std::vector<vantorel::DataPtr>& list) {
    loaded_data_list_.clear();
    // Null records are dropped before the names are made; names and stored list then have equal
    // length, and a box row stays a valid index.
    for (const auto& r : list)
        if (r) loaded_data_list_.push_back(r);
    QStringList names;
    for (const auto& r : loaded_data_list_)
        names << QString::fromStdString(subtraction_record_name(*r));
    for (QComboBox* box : {datad_1_dropdown_box, datad_2_dropdown_box}) {
        // Clearing and refilling a box would otherwise send index-changed signals for choices the
        // user never made.
        const QSignalBlocker quiet(box);
        box->clear();
        box->addItems(names);
        // Qt selects the first row by itself when items are added to an empty box, so the choice
        // has to be taken back explicitly.
        box->setCurrentIndex(-1);
    }
}

std::optional<FormDict> SubtractCsdsFrame::get_data_from_gui() {
    if (loaded_data_list_.empty()) return std::nullopt;
    const int last = static_cast<int>(loaded_data_list_.size()) - 1;
    // With three records, A on row 0 and nothing chosen for B, the result is datad1 = 0 and datad2
    // = 2.
    auto position = [last](const QComboBox* box) {
        const int i = box->currentIndex();
        return i < 0 || i > last ? last : i;
    };
    return FormDict::object(
        {{"datad1", position(datad_1_dropdown_box)}, {"datad2", position(datad_2_dropdown_box)}});
}

// The indexes have already been limited to the list, so at() finds a record for both. A and B may
// be the same record, as happens when neither box has a choice.
std::optional<std::pair<vantorel::DataPtr, vantorel::DataPtr>> SubtractCsdsFrame::records() {
    const auto d = get_data_from_gui();
    if (!d) return std::nullopt;
    return std::make_pair(loaded_data_list_.at((*d)["datad1"].get<std::size_t>()),
                          loaded_data_list_.at((*d)["datad2"].get<std::size_t>()));
}

}  // namespace derazid
