/*
 * Provides a 3 x 3 grid of number cells and a column of buttons, both without logic for applying
 * or storing a matrix. Matrices enter the grid through populate_spill_matrix and leave through
 * get_spill_matrix_values_from_entries, with element (i, j) in cell 3i + j both ways. The diagonal
 * is disabled at construction and listed in always_off_entries, which later enabling leaves out.
 * Changes of file state switch the cells on and off through the task queue.
 */
#include "derazid/view/spill_matrix_frame.h"

#include "vantorel/gui/hover_tip.h"
#include "vantorel/gui/main_window_base.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/util_math.h"
#include "vantorel/view/util_tk.h"

#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include <fmt/format.h>

namespace derazid {

namespace view = vantorel::view;
namespace styles = vantorel::styles;
using vantorel::Matrix3;

namespace {

QFrame* separator(QWidget* parent, QFrame::Shape shape) {
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

int gmp_level_of(const vantorel::gui::MainWindowBase* controller) {
    return controller ? controller->gmp_level() : 0;
}

}  // namespace

// indexOf gives -1 for a widget the layout does not hold. It looks at the parent's own layout, not
// at layouts nested in it, and visibility plays no part: a hidden widget still in the layout
// counts as placed.
bool placed_in_layout(const QWidget* w) {
    if (!w || !w->parentWidget() || !w->parentWidget()->layout()) return false;
    return w->parentWidget()->layout()->indexOf(const_cast<QWidget*>(w)) >= 0;
}

// ---- the grid -------------------------------------------------------------------

SpillMatrixFrame::SpillMatrixFrame(QWidget* view_, QWidget* root_,
                                   vantorel::gui::MainWindowBase* controller_,
                                   vantorel::TaskQueue& queue_, vantorel::TaskQueue&,
                                   bool editable_)
    : QFrame(root_), DerazidFrame(view_, root_, controller_, queue_), editable(editable_) {
    styles::set_style(this, styles::NBFrameStyleName);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(6);
    grid_->setVerticalSpacing(6);

    // Grid rows 0 to 2 hold the channel heading and columns 0 to 2 the dye labels, so element (i,
    // j) sits at row 3 + i, column 3 + j: dye 2 into channel 3 is i = 1, j = 2, cell index 5, at
    // row 4, column 5.
    grid_->addWidget(new QLabel(QStringLiteral("Channel"), this), 0, 3, 1, 3, Qt::AlignHCenter);
    grid_->addWidget(separator(this, QFrame::HLine), 1, 3, 1, 3);
    for (int j = 0; j < 3; ++j)
        grid_->addWidget(new QLabel(QString::number(j + 1), this), 2, 3 + j, Qt::AlignHCenter);

    auto* dye = new QLabel(QStringLiteral("Dye"), this);
    dye->setMinimumWidth(view::chars_width(dye, 5));
    dye->setAlignment(Qt::AlignCenter);
    grid_->addWidget(dye, 3, 0, 3, 1);
    QFrame* vline = separator(this, QFrame::VLine);
    grid_->addWidget(vline, 3, 1, 3, 1);
    lhs_labels = {dye, vline};
    for (int i = 0; i < 3; ++i) {
        auto* n = new QLabel(QString::number(i + 1), this);
        grid_->addWidget(n, 3 + i, 2, Qt::AlignCenter);
        lhs_labels.emplace_back(n);
    }

    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            auto* cell = new view::ExactValueEntry(this);
            cell->setAlignment(Qt::AlignCenter);
            cell->setFixedWidth(view::chars_width(cell, kCellWidth) + 8);
            vantorel::gui::add_hover_tip(
                cell,
                QString::fromStdString(
                    fmt::format("Spill fraction from dye {:d} into channel {:d}", i + 1, j + 1)),
                kHoverDelayMs);
            grid_->addWidget(cell, 3 + i, 3 + j);
            spill_matrix_entries[static_cast<std::size_t>(3 * i + j)] = cell;
            entries.emplace_back(cell);
        }
    }
    // Index 3i + j with i = j gives 0, 4 and 8. Listing these cells keeps configure_for_stats_file
    // from enabling them again.
    for (int k : {0, 4, 8}) {
        view::set_widget_state(spill_matrix_entries[static_cast<std::size_t>(k)],
                               view::WidgetState::disabled);
        always_off_entries.push_back(spill_matrix_entries[static_cast<std::size_t>(k)]);
    }
    populate_spill_matrix(Matrix3::Identity());
    if (!editable) disable_entries_ts();
    for (auto* cell : spill_matrix_entries)
        view::set_positive_float_validation(cell);
}

void SpillMatrixFrame::configure_no_row_labels() {
    for (const auto& w : lhs_labels) {
        if (!w) continue;
        // removeWidget leaves the label a visible child at its old place, so it is hidden too.
        grid_->removeWidget(w);
        w->hide();
    }
}

void SpillMatrixFrame::populate_spill_matrix(const std::vector<double>& new_spill_matrix) {
    // The size is checked before a cell is touched, so a wrong count can neither leave the grid
    // half written nor index past the vector.
    if (new_spill_matrix.size() != spill_matrix_entries.size()) return;
    // Each set_value fires the cell's written(), so a listener that reads the grid at that moment
    // sees new values up to cell k and old ones after it.
    for (std::size_t k = 0; k < spill_matrix_entries.size(); ++k)
        spill_matrix_entries[k]->set_value(new_spill_matrix[k]);
}

void SpillMatrixFrame::populate_spill_matrix(const Matrix3& m) {
    // The elements are listed by row and column, so the order does not depend on how Matrix3
    // stores them.
    populate_spill_matrix(std::vector<double>{m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2),
                                              m(2, 0), m(2, 1), m(2, 2)});
}

std::optional<Matrix3> SpillMatrixFrame::get_spill_matrix_values_from_entries() const {
    Matrix3 m;
    for (std::size_t k = 0; k < spill_matrix_entries.size(); ++k) {
        const std::optional<double> v = spill_matrix_entries[k]->value();
        // One cell without a number voids the whole result, so a half-filled matrix is not
        // returned.
        if (!v) return std::nullopt;
        m(static_cast<int>(k / 3), static_cast<int>(k % 3)) = *v;
    }
    return m;
}

bool SpillMatrixFrame::check_invertible() const {
    const std::optional<Matrix3> m = get_spill_matrix_values_from_entries();
    return m && vantorel::util_math::check_matrix_invertible(*m);
}

void SpillMatrixFrame::update_with_data(const vantorel::DataPtr& active_data,
                                        const vantorel::VantorelDataList& loaded_data_list) {
    // Without a record, or with one that holds no matrix, the cells keep what they show; the base
    // update runs either way.
    if (active_data)
        if (const Matrix3* m = active_data->matrix(vantorel::keys::fl_s_matrix))
            populate_spill_matrix(*m);
    DerazidFrame::update_with_data(active_data, loaded_data_list);
}

void SpillMatrixFrame::configure_for_stats_file(const std::string&, bool) {
    if (editable) enable_entries_ts(always_off_entries);
}

void SpillMatrixFrame::set_for_no_file(bool) {
    // An editable grid keeps its values, so they are still there when a file enables the cells
    // again.
    if (!editable) populate_spill_matrix(Matrix3::Identity());
    disable_entries_ts();
}

// ---- the actions ------------------------------------------------------------------

SpillMatrixActionsFrame::SpillMatrixActionsFrame(QWidget* view_, QWidget* root_,
                                                 vantorel::gui::MainWindowBase* controller_,
                                                 vantorel::TaskQueue& queue_, vantorel::TaskQueue&)
    : QFrame(root_), DerazidFrame(view_, root_, controller_, queue_) {
    styles::set_style(this, styles::NBFrameStyleName);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    auto button = [this](const char* text) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setMinimumWidth(view::chars_width(b, BUTTON_WIDTH));
        return b;
    };
    apply_spill_matrix_to_selected_button = button("Apply to selected");
    apply_spill_matrix_to_all_button = button("Apply to all");
    save_spill_matrix_button = button("Save...");
    load_spill_matrix_button = button("Load...");
    grid_->addWidget(apply_spill_matrix_to_selected_button, 0, 0);
    grid_->addWidget(apply_spill_matrix_to_all_button, 1, 0);
    // A button left out of the layout is still a child of this frame, so it is hidden as well;
    // Load keeps row 3 and row 2 stays empty.
    if (gmp_level_of(controller) < 2)
        grid_->addWidget(save_spill_matrix_button, 2, 0);
    else
        save_spill_matrix_button->hide();
    vantorel::gui::add_hover_tip(save_spill_matrix_button,
                                 QStringLiteral("Save currently applied spill matrix..."),
                                 kHoverDelayMs);
    grid_->addWidget(load_spill_matrix_button, 3, 0);
}

// The button still exists afterwards, so code that connects it or sets its state needs no special
// case; placed_in_layout then gives false for it.
void SpillMatrixActionsFrame::remove_apply_to_selected() {
    grid_->removeWidget(apply_spill_matrix_to_selected_button);
    apply_spill_matrix_to_selected_button->hide();
}

}  // namespace derazid
