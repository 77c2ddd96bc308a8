/*
 * Shows six calibration factors of a record as rows with the stored value, an entry for a new one
 * and two copy buttons. One index ties the parts together: 0 diameter, 1 concentration, 2
 * linearizer, 3 to 5 the FL1 to FL3 factors; the labels, entries, button pairs and copy flags all
 * follow it. For a new record the configure methods clear the section and set what is enabled,
 * then `update_with_data` fills the stored column. `populate_refine_state` writes the entries, and
 * `set_row` and `set_entire_state_button_state` switch the copy and apply buttons, which start
 * disabled.
 */
#include "derazid/view/manual_scaling_frame.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/page_parts.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <fmt/format.h>

namespace derazid {

namespace parts = page_parts;
namespace styles = vantorel::styles;
namespace keys = vantorel::keys;
using vantorel::DataPtr;

namespace {

QFrame* separator(QWidget* parent, QFrame::Shape shape) {
    auto* f = new QFrame(parent);
    f->setFrameShape(shape);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

// Gives the fallback in two cases: the record lacks the key, or its value cannot be read as a real
// number. Callers therefore cannot tell a missing factor from one equal to the fallback.
double real_or(const vantorel::VantorelData& r, std::string_view key, double fallback) {
    const vantorel::DataValue* v = r.find(key);
    if (!v) return fallback;
    return vantorel::as_real(*v).value_or(fallback);
}

}  // namespace

// `root_` becomes the Qt parent of the group box, while `view_` is only handed to the
// `DerazidFrame` base. The data queue is accepted but not used.
ManualScalingFrame::ManualScalingFrame(QWidget* view_, QWidget* root_, DataViewWindow& controller_,
                                       vantorel::TaskQueue& queue_, vantorel::TaskQueue&)
    : QGroupBox(QString::fromUtf8(kTitle), root_),
      DerazidFrame(view_, root_, &controller_, queue_),
      window(controller_) {
    styles::set_style(this, styles::DVFrameStyleName);
    auto* grid = new QGridLayout(this);
    // Shares cell (0, 0) with the canvas below. A grid cell is as wide as its widest item needs,
    // so the label sets a minimum width for the section.
    grid->addWidget(parts::spacer_label(this, styles::nb_subframe_spacer_label_width), 0, 0);
    QFrame* canvas = parts::white_canvas(this);
    grid->addWidget(canvas, 0, 0);
    auto* g = new QGridLayout(canvas);
    g->setContentsMargins(0, 0, 0, 0);

    auto title = [&](const char* text, int row) {
        auto* l = new QLabel(QString::fromUtf8(text), canvas);
        g->addWidget(l, row, 0, Qt::AlignRight);
        return l;
    };
    title("Calibration State Name: ", 0);
    mold_refine_state_name_label = new QLabel(canvas);
    parts::set_char_width(mold_refine_state_name_label, 28);
    g->addWidget(mold_refine_state_name_label, 0, 1, 1, 4);
    load_refine_states_button = parts::button(canvas, "Load...", 8);
    g->addWidget(load_refine_states_button, 0, 5);
    g->addWidget(separator(canvas, QFrame::HLine), 1, 0, 1, 6);
    auto heading = [&](const char* text, int col, int span) {
        auto* l = new QLabel(QString::fromUtf8(text), canvas);
        parts::set_char_width(l, 12);
        l->setAlignment(Qt::AlignCenter);
        g->addWidget(l, 2, col, 1, span, Qt::AlignCenter);
    };
    heading("Stored:", 1, 1);
    heading("New:", 3, 1);
    heading("Apply to:", 4, 2);

    // Bundles the widgets of one row while the constructor runs. It owns nothing: the canvas is
    // their parent, and the pointers are copied into the members below.
    struct Row {
        QLabel* title;
        QLabel* stored;
        vantorel::view::ExactValueEntry* entry;
        QPushButton* selected;
        QPushButton* all;
    };
    auto row = [&](int r, const char* text) {
        Row out{};
        out.title = title(text, r);
        out.stored = new QLabel(canvas);
        parts::set_char_width(out.stored, REFINE_LABEL_WIDTH);
        out.stored->setAlignment(Qt::AlignCenter);
        g->addWidget(out.stored, r, 1, Qt::AlignCenter);
        out.entry = new vantorel::view::ExactValueEntry(canvas);
        parts::set_char_width(out.entry, REFINE_ENTRY_WIDTH);
        g->addWidget(out.entry, r, 3);
        out.selected = parts::button(canvas, "Selected", 8);
        out.all = parts::button(canvas, "All", 6);
        g->addWidget(out.selected, r, 4);
        g->addWidget(out.all, r, 5);
        return out;
    };
    // The grid row is the factor index plus 3, so index 0 sits in row 3 and index 5 in row 8.
    const Row dia = row(3, "Diameter Factor: ");
    const Row conc = row(4, "Concentration Factor: ");
    const Row lin = row(5, "Linearizer Offset: ");
    const Row fl1 = row(6, "FL1 ERF Factor: ");
    const Row fl2 = row(7, "FL2 ERF Factor: ");
    const Row fl3 = row(8, "FL3 ERF Factor: ");
    g->addWidget(separator(canvas, QFrame::VLine), 3, 2, 3, 1);
    // A second line for rows 6 to 8 alone, so that it can be handled with the FL rows when the
    // mode changes while the line beside rows 3 to 5 stays.
    QFrame* flx_vert_separator = separator(canvas, QFrame::VLine);
    g->addWidget(flx_vert_separator, 6, 2, 3, 1);

    dsRefineLabel = dia.stored;
    csRefineLabel = conc.stored;
    pkLinearizerLabel = lin.stored;
    fl1_mesf_refine_label = fl1.stored;
    fl2_mesf_refine_label = fl2.stored;
    fl3_mesf_refine_label = fl3.stored;
    fl1_mesf_row_label = fl1.title;
    fl2_mesf_row_label = fl2.title;
    fl3_mesf_row_label = fl3.title;
    dsRefineEntry = dia.entry;
    csRefineEntry = conc.entry;
    pkLinearizerEntry = lin.entry;
    fl1_mesf_refine_entry = fl1.entry;
    fl2_mesf_refine_entry = fl2.entry;
    fl3_mesf_refine_entry = fl3.entry;
    mesf_refine_entries = {fl1.entry, fl2.entry, fl3.entry};
    // Must stay in factor index order, because `populate_refine_state` writes its values by
    // position.
    refine_entries = {dia.entry, conc.entry, lin.entry, fl1.entry, fl2.entry, fl3.entry};
    copyDiaScalingSelectedButt = dia.selected;
    copyDiaScalingButt = dia.all;
    copyConcScalingSelectedButt = conc.selected;
    copyConcScalingButt = conc.all;
    copyPkLinearizerSelectedButt = lin.selected;
    copyPkLinearizerAllButt = lin.all;
    copy_fl1_mesf_refine_to_selected_button = fl1.selected;
    copy_fl1_mesf_refine_to_all_button = fl1.all;
    copy_fl2_mesf_refine_to_selected_button = fl2.selected;
    copy_fl2_mesf_refine_to_all_button = fl2.all;
    copy_fl3_mesf_refine_to_selected_button = fl3.selected;
    copy_fl3_mesf_refine_to_all_button = fl3.all;
    // Same index order again. Within each pair, position 0 is "Selected" and position 1 is "All";
    // the click handlers below depend on that.
    const std::array<const Row*, 6> rows{&dia, &conc, &lin, &fl1, &fl2, &fl3};
    for (std::size_t i = 0; i < rows.size(); ++i)
        row_buttons[i] = {rows[i]->selected, rows[i]->all};

    title("Entire State: ", 9);
    save_refine_state_button = parts::button(canvas, "Save Stored State", 16);
    // The button is created at any level, so the `buttons` list below never gets a null pointer;
    // from level 2 on it is hidden and takes no grid cell.
    if (window.gmp_level() < 2)
        g->addWidget(save_refine_state_button, 9, 0, 1, 2);
    else
        save_refine_state_button->hide();
    g->addWidget(new QLabel("All above", canvas), 9, 3, Qt::AlignCenter);
    apply_refine_state_selected_button = parts::button(canvas, "Selected", 8);
    apply_refine_state_all_button = parts::button(canvas, "All", 6);
    g->addWidget(apply_refine_state_selected_button, 9, 4);
    g->addWidget(apply_refine_state_all_button, 9, 5);

    // The numbers repeat the grid row, column and spans used above and must be changed together
    // with them. For r = 2, `rows[5]` is the FL3 row, which lies in grid row 8.
    fluor_mode_items_list.push_back({flx_vert_separator, 6, 2, 3, 1, std::string("ns")});
    for (int r = 0; r < 3; ++r) {
        const Row* x = rows[static_cast<std::size_t>(3 + r)];
        fluor_mode_items_list.push_back({x->title, 6 + r, 0, 1, 1, std::string("e")});
        fluor_mode_items_list.push_back({x->stored, 6 + r, 1, 1, 1, std::nullopt});
        fluor_mode_items_list.push_back({x->entry, 6 + r, 3, 1, 1, std::nullopt});
        fluor_mode_items_list.push_back({x->selected, 6 + r, 4, 1, 1, std::nullopt});
        fluor_mode_items_list.push_back({x->all, 6 + r, 5, 1, 1, std::nullopt});
    }

    labels = {mold_refine_state_name_label,
              dsRefineLabel,
              csRefineLabel,
              pkLinearizerLabel,
              fl1_mesf_refine_label,
              fl2_mesf_refine_label,
              fl3_mesf_refine_label};
    for (auto* e : refine_entries)
        entries.push_back(e);
    // Sixteen buttons go into the list: Load, the twelve row copies, the two for the entire state
    // and Save, the last one even when it is hidden.
    buttons.push_back(load_refine_states_button);
    for (const auto& pair : row_buttons)
        for (QPushButton* b : pair)
            buttons.push_back(b);
    buttons.push_back(apply_refine_state_selected_button);
    buttons.push_back(apply_refine_state_all_button);
    buttons.push_back(save_refine_state_button);

    // The per-factor copies.
    auto on_click = [this](QPushButton* b, std::function<void()> fn) {
        // With the frame as context object, the connection ends when the frame is destroyed, so
        // the captured `this` is not used after that.
        connect(b, &QPushButton::clicked, this,
                [g = vantorel::gui::guarded(std::move(fn))]() mutable { g(); });
    };
    for (int i = 0; i < 6; ++i) {
        for (int all = 0; all < 2; ++all) {
            // The loop variables are captured by value, since they no longer exist when a click
            // arrives.
            on_click(row_buttons[static_cast<std::size_t>(i)][static_cast<std::size_t>(all)],
                     [this, i, all] {
                         // Exactly one of the six factor flags is true per click. For i = 4 and
                         // all = 0 only the fifth is set and the last argument is false, so the
                         // FL2 factor goes to the selected records.
                         window.copyScaling(i == 0, i == 1, i == 2, i == 3, i == 4, i == 5,
                                            all == 1);
                     });
        }
    }
    for (const auto& pair : row_buttons)
        for (QPushButton* b : pair)
            b->setEnabled(false);
    apply_refine_state_selected_button->setEnabled(false);
    apply_refine_state_all_button->setEnabled(false);
}

// Returns the factors in index order. Missing ones become values without effect: 1.0 for a factor,
// 0.0 for the linearizer offset.
std::array<double, 6> ManualScalingFrame::stored_factors(const vantorel::VantorelData& r) {
    std::array<double, 6> out{real_or(r, keys::dsRefine, 1.0),
                              real_or(r, keys::csRefine, 1.0),
                              real_or(r, keys::linRefine, 0.0),
                              1.0,
                              1.0,
                              1.0};
    // A list shorter than three fills only the leading FL factors, and further elements are
    // ignored. With {1.2, 0.9} the last three results are 1.2, 0.9 and 1.0.
    if (const vantorel::DataValue* v = r.find(keys::mesf_refine))
        if (const auto reals = vantorel::as_reals(*v))
            for (std::size_t i = 0; i < 3 && i < reals->size(); ++i)
                out[3 + i] = (*reals)[i];
    return out;
}

void ManualScalingFrame::update_with_data(const DataPtr& active_data,
                                          const vantorel::VantorelDataList&) {
    // Without a record the labels keep their text; nothing is cleared here.
    if (!active_data) return;
    const auto f = stored_factors(*active_data);
    const std::array<QLabel*, 6> stored{dsRefineLabel,         csRefineLabel,
                                        pkLinearizerLabel,     fl1_mesf_refine_label,
                                        fl2_mesf_refine_label, fl3_mesf_refine_label};
    for (std::size_t i = 0; i < 6; ++i)
        stored[i]->setText(vantorel::view::ExactValueEntry::display_text(f[i]));
    // Stays the displayed name unless the record has a text mold ID, the lookup finds a state and
    // the first match has a name. An exception from the lookup also leaves it in place.
    std::string name = kCustomName;
    const vantorel::DataValue* mold = active_data->find(keys::moldID);
    // `get_if` gives null for a value of another type, which is then treated like a missing ID.
    const std::string* mold_id = mold ? std::get_if<std::string>(mold) : nullptr;
    if (mold_id) {
        try {
            // The lookup uses the effective factors, defaults included, so a record that stores
            // none is searched for with 1.0, 1.0, 0.0 and three times 1.0.
            const auto states = window.db_controller().get_matching_mold_refine_states(
                *mold_id, f[0], f[1], f[2], std::vector<double>{f[3], f[4], f[5]});
            if (!states.empty() && states.front().name) name = *states.front().name;
        } catch (const std::exception&) {
            // No database: the state has no name.
        }
    }
    mold_refine_state_name_label->setText(QString::fromStdString(name));
}

void ManualScalingFrame::configure_for_raw_file(bool stats_processing_active) {
    DerazidFrame::configure_for_raw_file(stats_processing_active);
    // The page's own clear does not reach this section: no New value is
    // carried over to another record.
    clear_data(false);
    disable_buttons_and_entries_ts({}, false);
}

void ManualScalingFrame::configure_for_stats_file(const std::string& file_type,
                                                  bool stats_processing_active) {
    DerazidFrame::configure_for_stats_file(file_type, stats_processing_active);
    clear_data(false);
    // Collects the fourteen copy and apply buttons to leave them out of the general enabling. They
    // are then switched off explicitly, so their state from the previous record does not matter.
    vantorel::view::ExceptionList keep{apply_refine_state_selected_button,
                                       apply_refine_state_all_button};
    for (const auto& pair : row_buttons)
        for (QPushButton* b : pair)
            keep.push_back(b);
    enable_buttons_and_entries_ts(keep, false);
    for (const auto& pair : row_buttons)
        for (QPushButton* b : pair)
            b->setEnabled(false);
    set_entire_state_button_state(false);
}

// The concentration factor comes first in the parameters, but the diameter factor is first in the
// rows. A call starting with 1.1, 0.95 puts 0.95 into the Diameter entry and 1.1 into the
// Concentration entry.
void ManualScalingFrame::populate_refine_state(double cs_refine, double ds_refine,
                                               double lin_refine, double fl1_mesf_refine,
                                               double fl2_mesf_refine, double fl3_mesf_refine) {
    // The entries may be disabled at this point, so their state is saved, set to normal for
    // writing and restored at the end. Filling them therefore does not make them editable.
    save_state();
    set_entries_state(vantorel::view::WidgetState::normal);
    for (auto* e : refine_entries)
        e->clear();
    // Reorders the parameters into the index order of `refine_entries`; swapping the first two
    // here would exchange the two factors on screen.
    const std::array<double, 6> v{ds_refine,       cs_refine,       lin_refine,
                                  fl1_mesf_refine, fl2_mesf_refine, fl3_mesf_refine};
    for (std::size_t i = 0; i < 6; ++i)
        refine_entries[i]->set_value(v[i]);
    reset_state();
}

// `row` is the factor index from 0 to 5, not the grid row: 3 means FL1, shown in grid row 6. The
// range is not checked, so the caller must keep to it.
void ManualScalingFrame::set_row(int row, bool enabled) {
    for (QPushButton* b : row_buttons[static_cast<std::size_t>(row)])
        b->setEnabled(enabled);
}

// Affects only the two apply buttons; Save and the row copies keep their state.
void ManualScalingFrame::set_entire_state_button_state(bool enabled) {
    apply_refine_state_selected_button->setEnabled(enabled);
    apply_refine_state_all_button->setEnabled(enabled);
}

}  // namespace derazid
