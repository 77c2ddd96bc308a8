/*
 * Lays out an export form of three stacked sections above two rows of buttons, and moves its
 * values between the widgets and a FormDict. The range list keeps its rows in range_frames, whose
 * order decides row numbers, grid positions and output order, so adding appends there and removing
 * erases and then renumbers. Reading turns entry texts into number pairs, checks them and builds
 * the dictionary; a failed check shows a box and yields no value. Filling checks the incoming list
 * before it replaces the rows. The form itself hands both directions on to its sections.
 */
#include "derazid/view/integration_popup_frame.h"

#include "derazid/view/popup_form_values.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/util/util_tk.h"
#include "vantorel/view/util_tk.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <stdexcept>

namespace derazid {

namespace fv = form_values;
using vantorel::view::chars_width;
using vantorel::view::FormDict;

// ---- one row -------------------------------------------------------------------------

IntegrationRangeFrame::IntegrationRangeFrame(QWidget* root_, int index) : QFrame(root_) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    min_label = new QLabel(QStringLiteral("MIN"), this);
    max_label = new QLabel(QStringLiteral("MAX"), this);
    min_label->setAlignment(Qt::AlignCenter);
    max_label->setAlignment(Qt::AlignCenter);
    range_label = new QLabel(this);
    range_label->setMinimumWidth(chars_width(range_label, 10));
    min_range_entry = new QLineEdit(this);
    max_range_entry = new QLineEdit(this);
    for (QLineEdit* e : {min_range_entry, max_range_entry}) {
        e->setFixedWidth(chars_width(e, 10));
        e->setAlignment(Qt::AlignCenter);
        vantorel::view::set_positive_float_validation(e);
    }
    remove_range_button = new QPushButton(QStringLiteral("X"), this);
    // In a dialog, Enter can trigger an auto-default button, and here that would delete a range
    // while the user is typing.
    remove_range_button->setAutoDefault(false);
    remove_range_button->setFixedWidth(chars_width(remove_range_button, 3) + 12);
    grid->addWidget(min_label, 0, 1);
    grid->addWidget(max_label, 0, 2);
    grid->addWidget(range_label, 1, 0);
    grid->addWidget(min_range_entry, 1, 1);
    grid->addWidget(max_range_entry, 1, 2);
    grid->addWidget(remove_range_button, 1, 3);
    // Comes last because it writes to the labels created above.
    set_range_index(index);
}

void IntegrationRangeFrame::set_range_index(int index) {
    index_ = index;
    range_label->setText(QStringLiteral("Range %1").arg(index));
    min_label->setVisible(index == 0);
    max_label->setVisible(index == 0);
}

// ---- the list --------------------------------------------------------------------------

IntegrationRangesFrame::IntegrationRangesFrame(QWidget* root_)
    : PopupSection(root_, QStringLiteral("Ranges")) {
    DEFAULT_VALUES =
        FormDict::object({{"ranges", FormDict::array({FormDict::array({50.0, 300.0})})}});
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Fills the first row through the same path as loaded settings, so the form opens with the
    // single range 50 to 300. In a constructor the virtual call resolves to this class's own
    // version.
    populate_gui_with_data(DEFAULT_VALUES);
}

// Takes the rows out of the grid before putting them back, since their positions shift. When row 0
// of three is removed, the old rows 1 and 2 become 0 and 1, and the new first row shows the
// headers.
void IntegrationRangesFrame::place_rows() {
    for (IntegrationRangeFrame* row : range_frames)
        grid->removeWidget(row);
    for (std::size_t i = 0; i < range_frames.size(); ++i) {
        range_frames[i]->set_range_index(static_cast<int>(i));
        grid->addWidget(range_frames[i], static_cast<int>(i), 0);
    }
}

void IntegrationRangesFrame::add_range(const FormDict& min_value, const FormDict& max_value) {
    auto* row = new IntegrationRangeFrame(box, static_cast<int>(range_frames.size()));
    // setText does not consult a line edit's validator, so the text is checked here; a refused one
    // leaves the entry blank for the user to fill.
    auto fill = [](QLineEdit* e, const FormDict& v) {
        const std::string t = fv::text(v);
        e->setText(vantorel::util_tk::validate_positive_float(t) ? QString::fromStdString(t)
                                                                 : QString());
    };
    fill(row->min_range_entry, min_value);
    fill(row->max_range_entry, max_value);
    // The handler asks the row for its index at the time of the click. A captured number would go
    // stale: the row added as 2 becomes 1 once an earlier one is removed. The button belongs to
    // the row, so the pointer is valid whenever it is clicked.
    QObject::connect(row->remove_range_button, &QPushButton::clicked, this,
                     vantorel::gui::guarded([this, row](bool) { remove_range(row->range_index()); }));
    range_frames.push_back(row);
    grid->addWidget(row, row->range_index(), 0);
}

void IntegrationRangesFrame::remove_range(int index) {
    // An index outside the list is ignored without a message.
    if (index < 0 || index >= static_cast<int>(range_frames.size())) return;
    IntegrationRangeFrame* row = range_frames[static_cast<std::size_t>(index)];
    range_frames.erase(range_frames.begin() + index);
    grid->removeWidget(row);
    // deleteLater acts only once control is back in the event loop, so the row is hidden now to
    // vanish at once.
    row->hide();
    // The row's own button may be the caller.
    row->deleteLater();
    place_rows();
}

// Removes from the end, so the rows still waiting keep their numbers.
void IntegrationRangesFrame::remove_all_ranges() {
    while (!range_frames.empty())
        remove_range(static_cast<int>(range_frames.size()) - 1);
}

std::vector<std::pair<double, double>> IntegrationRangesFrame::get_range_data_list() const {
    std::vector<std::pair<double, double>> out;
    for (const IntegrationRangeFrame* row : range_frames)
        out.emplace_back(fv::entry_number(row->min_range_entry->text().toStdString()),
                         fv::entry_number(row->max_range_entry->text().toStdString()));
    return out;
}

std::optional<FormDict> IntegrationRangesFrame::get_data_from_gui() {
    std::vector<std::pair<double, double>> pairs;
    try {
        pairs = get_range_data_list();
    } catch (const std::exception& e) {
        show_error(kDataInputErrorTitle, std::string("Error reading data : ") + e.what());
        return std::nullopt;
    }
    // Equal bounds pass: 50 to 50 is accepted, 300 to 50 is refused. One bad pair refuses the
    // whole section.
    for (const auto& [lo, hi] : pairs) {
        if (lo > hi) {
            show_error(kRangeErrorTitle, kRangeOrderMessage);
            return std::nullopt;
        }
    }
    // An empty list falls through the loop above and is caught here.
    if (pairs.empty()) {
        show_error(kRangeErrorTitle, kNoRangesMessage);
        return std::nullopt;
    }
    FormDict ranges = FormDict::array();
    for (const auto& [lo, hi] : pairs)
        ranges.push_back(FormDict::array({lo, hi}));
    return FormDict::object({{"ranges", std::move(ranges)}});
}

void IntegrationRangesFrame::populate_gui_with_data(const FormDict& d) {
    if (!d.is_object() || !d.contains("ranges") || d["ranges"].is_null()) return;
    const FormDict& ranges = d["ranges"];
    if (!ranges.is_array()) throw std::invalid_argument("ranges must be a list of pairs");
    // All pairs are checked before the first row is removed, so a bad one throws and leaves the
    // rows on screen as they were.
    for (const FormDict& pair : ranges)
        if (!pair.is_array() || pair.size() < 2)
            throw std::invalid_argument("each range must be a [minimum, maximum] pair");
    remove_all_ranges();
    // Members after the second are ignored. An empty list leaves no rows, which get_data_from_gui
    // then refuses.
    for (const FormDict& pair : ranges)
        add_range(pair[0], pair[1]);
}

// ---- the form ------------------------------------------------------------------------

IntegrationPopupFrame::IntegrationPopupFrame(QWidget* root_, Callback export_callback,
                                             Callback cancel_callback,
                                             Callback save_settings_callback,
                                             Callback load_settings_callback)
    : PopupFrameABC(root_) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    csd_backgrounds_frame = new CsdBackgroundsFrame(this);
    csd_units_frame = new CsdUnitsFrame(this);
    integration_ranges_frame = new IntegrationRangesFrame(this);
    grid->addWidget(csd_backgrounds_frame, 0, 0);
    grid->addWidget(csd_units_frame, 1, 0);
    grid->addWidget(integration_ranges_frame, 2, 0);

    auto* settings_row = new QFrame(this);
    vantorel::view::make_plain_canvas(settings_row);
    auto* s = new QGridLayout(settings_row);
    // Each click appends a row with add_range's default values, 50 and 300. The section is looked
    // up through this when the button is clicked.
    add_range_button = make_command_button(QStringLiteral("Add Range"), settings_row,
                                           [this] { integration_ranges_frame->add_range(); });
    save_settings_button = make_command_button(QStringLiteral("Save Export Settings..."),
                                               settings_row, std::move(save_settings_callback));
    load_settings_button = make_command_button(QStringLiteral("Load Export Settings..."),
                                               settings_row, std::move(load_settings_callback));
    s->addWidget(add_range_button, 0, 0);
    s->addWidget(save_settings_button, 0, 1);
    s->addWidget(load_settings_button, 0, 2);
    grid->addWidget(settings_row, 3, 0);

    auto* action_row = new QFrame(this);
    vantorel::view::make_plain_canvas(action_row);
    auto* a = new QGridLayout(action_row);
    export_button =
        make_command_button(QStringLiteral("Export..."), action_row, std::move(export_callback));
    cancel_button =
        make_command_button(QStringLiteral("Cancel"), action_row, std::move(cancel_callback));
    a->addWidget(export_button, 0, 0);
    a->addWidget(cancel_button, 0, 1);
    grid->addWidget(action_row, 4, 0);

    // Reading and filling both work through the child frames, so a new section has to be listed
    // here to take part.
    child_frames = {csd_backgrounds_frame, csd_units_frame, integration_ranges_frame};
}

std::optional<FormDict> IntegrationPopupFrame::get_data_from_gui() {
    return all_children_or_none(*this);
}

void IntegrationPopupFrame::populate_gui_with_data(const FormDict& d) {
    populate_child_frames_with_data(d);
}

}  // namespace derazid
