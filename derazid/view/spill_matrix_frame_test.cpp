/*
 * Builds the spill matrix widgets inside a plain Qt window and reads back cell texts, enabled
 * states, grid positions and label texts. The frames put much of their enabling and disabling on a
 * task queue, so the fixture owns the queues and a test calls drain() before it checks a state
 * that was changed that way. Matrix values, by contrast, are checked straight after
 * update_with_data or populate_spill_matrix. Cells are held in row order, so index 3 * row +
 * column finds a cell in the nine-element lists used throughout.
 */
#include "derazid/view/spill_matrix_frame.h"

#include "derazid/view/compensation_frame.h"
#include "derazid/view/save_spill_matrix_popup_frame.h"
#include "derazid/view/select_spill_matrix_frame.h"
#include "tests/support/data_fixtures.h"
#include "vantorel/gui/hover_tip.h"
#include "vantorel/gui/main_window_base.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

using derazid::CompensationFrame;
using derazid::SelectSpillMatrixFrame;
using derazid::SpillMatrixActionsFrame;
using derazid::SpillMatrixFrame;
using vantorel::Matrix3;

// The frames read only the window's access level.
class LevelWindow : public vantorel::gui::MainWindowBase {
  public:
    // Levels 0, 1 and 2 are used here; the save and remove buttons are the ones whose placement
    // depends on it.
    explicit LevelWindow(int level) : level_(level) {}
    int gmp_level() const override { return level_; }

  private:
    int level_;
};

// (row, column) of `w` in its parent's grid, or (-1, -1) when not placed.
std::pair<int, int> place_of(QWidget* w) {
    // A parent with no layout, or with one that is not a grid, gives a null cast and ends in the
    // same (-1, -1) as a widget the grid does not hold. The widget itself must have a parent,
    // since that pointer is followed unchecked.
    auto* grid = qobject_cast<QGridLayout*>(w->parentWidget()->layout());
    const int i = grid ? grid->indexOf(w) : -1;
    if (i < 0) return {-1, -1};
    // getItemPosition also reports the row and column spans; they are needed for the call and then
    // dropped.
    int row = 0, column = 0, rs = 0, cs = 0;
    grid->getItemPosition(i, &row, &column, &rs, &cs);
    return {row, column};
}

// The displayed strings in row order, so the element at row 1, column 0 is number 3.
std::vector<std::string> texts(const SpillMatrixFrame& f) {
    std::vector<std::string> out;
    for (auto* cell : f.spill_matrix_entries)
        out.push_back(cell->text().toStdString());
    return out;
}

// Qt reports a widget as disabled when an ancestor is disabled too, so this is the effective state
// of each cell, not only its own flag.
std::vector<bool> enabled(const SpillMatrixFrame& f) {
    std::vector<bool> out;
    for (auto* cell : f.spill_matrix_entries)
        out.push_back(cell->isEnabled());
    return out;
}

// The diagonal cells are numbers 0, 4 and 8; these stay off even in an editable grid.
const std::vector<bool> kOffDiagonal = {false, true, true, true, false, true, true, true, false};
const std::vector<bool> kNone(9, false);

class SpillMatrixFramesTest : public ::testing::Test {
  protected:
    // Builds a frame with the arguments all the frames share, followed by the extra ones of its
    // own kind, such as the editable flag of SpillMatrixFrame. The frame is a child of top, which
    // deletes it, so tests keep plain pointers.
    template <class F, class... A>
    F* make(A&&... a) {
        auto* f = new F(&top, &top, &window, queue, data_queue, std::forward<A>(a)...);
        top.layout()->addWidget(f);
        return f;
    }
    void SetUp() override {
        // The layout installs itself on top and must be there before make() is called, because
        // make() goes through top.layout().
        new QGridLayout(&top);
        top.show();
    }

    // Declared before top, so it is destroyed after top and outlives the frames that were given
    // its address.
    LevelWindow window{0};
    QWidget top;
    vantorel::TaskQueue queue, data_queue;
};

TEST_F(SpillMatrixFramesTest, AGridStartsAtTheIdentityWithItsDiagonalFixed) {
    SpillMatrixFrame* editable = make<SpillMatrixFrame>(true);
    SpillMatrixFrame* display = make<SpillMatrixFrame>(false);
    const std::vector<std::string> identity = {"1.000", "0.000", "0.000", "0.000", "1.000",
                                               "0.000", "0.000", "0.000", "1.000"};
    EXPECT_EQ(texts(*editable), identity);
    EXPECT_EQ(texts(*display), identity);
    // The diagonal at once; the rest of a display-only grid through the queue.
    EXPECT_EQ(enabled(*editable), kOffDiagonal);
    // The display-only grid still looks editable here, because the task that turns off its other
    // six cells has not run yet.
    EXPECT_EQ(enabled(*display), kOffDiagonal);
    queue.drain();
    EXPECT_EQ(enabled(*editable), kOffDiagonal);
    EXPECT_EQ(enabled(*display), kNone);

    ASSERT_EQ(editable->entries.size(), 9u);
    EXPECT_EQ(editable->always_off_entries.size(), 3u);
    // Cell 5 is row 1, column 2 counted from zero, which the tip words from one: dye 2, channel 3.
    const auto* tip = vantorel::gui::hover_tip_of(editable->spill_matrix_entries[5]);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), QStringLiteral("Spill fraction from dye 2 into channel 3"));
    EXPECT_EQ(tip->delay_ms(), 500);

    // Row labels out of the layout, cells in place.
    EXPECT_EQ(place_of(editable->lhs_labels[0]), std::make_pair(3, 0));
    // Taking the labels out must not shift the cells, which the check on cell 7 below confirms.
    editable->configure_no_row_labels();
    for (const auto& w : editable->lhs_labels)
        EXPECT_EQ(place_of(w), std::make_pair(-1, -1));
    // Cell 7 is matrix row 2, column 1. It lies in grid row 5, two below row 3, where the first
    // row label was.
    EXPECT_EQ(place_of(editable->spill_matrix_entries[7]), std::make_pair(5, 4));
}

TEST_F(SpillMatrixFramesTest, PopulateWritesNineElementsAndReadsThemBackExactly) {
    SpillMatrixFrame* f = make<SpillMatrixFrame>(true);
    Matrix3 m;
    // Eigen's comma initializer fills row by row, so 0.1234567 is the element at row 0, column 1
    // and lands in cell 1.
    m << 1.0, 0.1234567, 0.0, -0.25, 1.0, 0.5, 0.0, 0.0, 1.0;
    f->populate_spill_matrix(m);
    EXPECT_EQ(texts(*f), (std::vector<std::string>{"1.000", "0.123", "0.000", "-0.250", "1.000",
                                                   "0.500", "0.000", "0.000", "1.000"}));
    // The match is exact although cell 1 shows only 0.123, so the result cannot come from the
    // rounded text alone.
    EXPECT_EQ(f->get_spill_matrix_values_from_entries(), m);
    // The determinant is 1 + 0.25 * 0.1234567, about 1.031, well away from zero.
    EXPECT_TRUE(f->check_invertible());

    // Eight elements: nothing changes.
    f->populate_spill_matrix(std::vector<double>(8, 0.5));
    // A list of the wrong length is ignored as a whole; no leading part of it is written.
    EXPECT_EQ(f->get_spill_matrix_values_from_entries(), m);

    // An emptied cell: no matrix, not invertible.
    f->spill_matrix_entries[1]->clear();
    // One cell without a number is enough to give an empty result instead of a partly filled
    // matrix.
    EXPECT_FALSE(f->get_spill_matrix_values_from_entries());
    EXPECT_FALSE(f->check_invertible());
    // Rank one.
    f->populate_spill_matrix(std::vector<double>(9, 1.0));
    // The nine ones also refill the emptied cell, so this failure comes from the equal rows and
    // their zero determinant, not from a missing number.
    EXPECT_FALSE(f->check_invertible());
}

TEST_F(SpillMatrixFramesTest, TypedCellsTakeOnlyNumbersNotBelowZero) {
    SpillMatrixFrame* f = make<SpillMatrixFrame>(true);
    auto* cell = f->spill_matrix_entries[1];
    struct Case {
        const char* keys;
        const char* text;
    };
    // Keys arrive one at a time and a refused key is simply lost while typing goes on. For "1e3"
    // the 1 is taken, the e refused and the 3 taken, leaving 13; for ".5" the point is refused
    // because no digit stands before it.
    const Case cases[] = {
        {"0.25", "0.25"}, {"-0.5", "0.5"}, {".5", "5"}, {"1e3", "13"},
        {"abc", ""},      {"inf", ""},     {"2x", "2"}, {"0", "0"},
    };
    for (const Case& c : cases) {
        // Each case must start from an empty cell, since whether a key is accepted depends on the
        // text already there.
        cell->clear();
        cell->setFocus();
        QTest::keyClicks(cell, QString::fromUtf8(c.keys));
        EXPECT_EQ(cell->text().toStdString(), c.text) << c.keys;
    }
    // The program's values are not checked.
    f->populate_spill_matrix(std::vector<double>{1, -0.01, 0, 0, 1, 0, 0, 0, 1});
    // A minus sign cannot be typed, as the "-0.5" case shows, but a computed matrix may hold
    // negative elements and must still be displayed.
    EXPECT_EQ(cell->text(), QStringLiteral("-0.010"));
}

TEST_F(SpillMatrixFramesTest, CellStatesFollowTheRecordThroughTheQueue) {
    SpillMatrixFrame* editable = make<SpillMatrixFrame>(true);
    SpillMatrixFrame* display = make<SpillMatrixFrame>(false);
    // Runs the tasks left from construction, so that the states checked below come from the calls
    // made in this test.
    queue.drain();
    auto record = vantorel::testing::make_stats_record("a_stats.h5", {{}});
    Matrix3 m = Matrix3::Identity();
    m(0, 1) = 0.2;
    record->set_new_fl_s_matrix(m);

    editable->set_for_no_file();
    // Nothing has changed yet: set_for_no_file only queues the disabling.
    EXPECT_EQ(enabled(*editable), kOffDiagonal);
    queue.drain();
    EXPECT_EQ(enabled(*editable), kNone);
    editable->configure_for_stats_file("stats");
    display->configure_for_stats_file("stats");
    queue.drain();
    // Opening a statistics file turns the off-diagonal cells back on in the editable grid only;
    // the display grid stays off throughout.
    EXPECT_EQ(enabled(*editable), kOffDiagonal);
    EXPECT_EQ(enabled(*display), kNone);

    // The matrix is copied from the record into the cells at once, so it can be read back without
    // draining the queue.
    display->update_with_data(record, {});
    EXPECT_EQ(display->get_spill_matrix_values_from_entries(), m);
    // No file: the display-only grid goes back to the identity, the editable
    // one keeps its values.
    editable->populate_spill_matrix(m);
    // Both grids get the same call with the same matrix in them, so the different outcomes below
    // come from the editable flag alone.
    display->set_for_no_file();
    editable->set_for_no_file();
    queue.drain();
    EXPECT_EQ(display->get_spill_matrix_values_from_entries(), Matrix3::Identity());
    EXPECT_EQ(editable->get_spill_matrix_values_from_entries(), m);
    EXPECT_EQ(enabled(*display), kNone);
    EXPECT_EQ(enabled(*editable), kNone);
}

TEST_F(SpillMatrixFramesTest, TheCompensationPageKeepsOnlyItsNameLabels) {
    CompensationFrame* page = make<CompensationFrame>();
    queue.drain();
    // The lists hold just the two name labels, although the page also has a check box, a
    // validation label and child frames reachable through its members.
    ASSERT_EQ(page->labels.size(), 2u);
    EXPECT_EQ(page->labels[0], page->stored_s_matrix_name_label);
    EXPECT_EQ(page->labels[1], page->new_s_matrix_name_label);
    EXPECT_TRUE(page->buttons.empty());
    EXPECT_TRUE(page->entries.empty());
    EXPECT_TRUE(page->frames.empty());
    EXPECT_EQ(page->show_compensated_data_checkbutton->text(),
              QStringLiteral("Apply Compensation"));
    // The stored matrix keeps its row labels, while the new matrix is shown without them.
    EXPECT_EQ(place_of(page->spill_matrix_stored_frame->lhs_labels[0]), std::make_pair(3, 0));
    EXPECT_EQ(place_of(page->spill_matrix_new_frame->lhs_labels[0]), std::make_pair(-1, -1));
    EXPECT_EQ(place_of(page->spill_matrix_actions_frame), std::make_pair(2, 5));

    auto stats = vantorel::testing::make_stats_record("a_stats.h5", {{}});
    Matrix3 m = Matrix3::Identity();
    m(2, 1) = 0.3;
    stats->set_new_fl_s_matrix(m);
    // A record with nothing but its datatype, so it has no spill matrix to offer.
    auto raw = std::make_shared<vantorel::VantorelData>();
    raw->set(vantorel::keys::datatype, std::string("raw"));

    page->configure_for_stats_file("stats");
    queue.drain();
    EXPECT_EQ(enabled(*page->spill_matrix_new_frame), kOffDiagonal);
    page->update_with_data(stats, {});
    // The record's matrix goes to the stored grid, the one that only displays.
    EXPECT_EQ(page->spill_matrix_stored_frame->get_spill_matrix_values_from_entries(), m);
    page->configure_for_raw_file();
    page->update_with_data(raw, {});
    queue.drain();
    // A raw file leaves the stored matrix from the statistics file in place and the new matrix
    // editable.
    EXPECT_EQ(page->spill_matrix_stored_frame->get_spill_matrix_values_from_entries(), m);
    EXPECT_EQ(enabled(*page->spill_matrix_new_frame), kOffDiagonal);

    // Gives all three labels a text first, so that the checks can tell a cleared label from one
    // that was empty anyway.
    page->stored_s_matrix_name_label->setText("A");
    page->new_s_matrix_name_label->setText("B");
    page->s_matrix_validated_label->setText("Valid spill matrix");
    page->set_for_no_file();
    EXPECT_TRUE(page->stored_s_matrix_name_label->text().isEmpty());
    EXPECT_TRUE(page->new_s_matrix_name_label->text().isEmpty());
    // The validation text survives, unlike the two names, which are emptied without waiting for
    // the queue.
    EXPECT_EQ(page->s_matrix_validated_label->text(), QStringLiteral("Valid spill matrix"));
    queue.drain();
    EXPECT_EQ(page->spill_matrix_stored_frame->get_spill_matrix_values_from_entries(),
              Matrix3::Identity());
    EXPECT_EQ(enabled(*page->spill_matrix_new_frame), kNone);
}

TEST_F(SpillMatrixFramesTest, AccessLevelTwoLeavesOutSaveAndRemove) {
    for (int level : {0, 1, 2}) {
        // Each level gets its own window and host. The window is declared first, so the host and
        // its frames are destroyed before it.
        LevelWindow w(level);
        QWidget host;
        new QGridLayout(&host);
        auto* actions = new SpillMatrixActionsFrame(&host, &host, &w, queue, data_queue);
        auto* select = new SelectSpillMatrixFrame(&host, &host, &w, queue, data_queue);
        host.layout()->addWidget(actions);
        host.layout()->addWidget(select);
        // isVisible() is true only when the ancestors are shown as well, so the host must be shown
        // before the checks below.
        host.show();
        const bool placed = level < 2;
        EXPECT_EQ(place_of(actions->apply_spill_matrix_to_selected_button), std::make_pair(0, 0));
        EXPECT_EQ(place_of(actions->apply_spill_matrix_to_all_button), std::make_pair(1, 0));
        EXPECT_EQ(place_of(actions->save_spill_matrix_button),
                  placed ? std::make_pair(2, 0) : std::make_pair(-1, -1));
        EXPECT_EQ(actions->save_spill_matrix_button->isVisible(), placed);
        // Load stays in row 3 even when Save is left out, so row 2 is then empty instead of being
        // closed up.
        EXPECT_EQ(place_of(actions->load_spill_matrix_button), std::make_pair(3, 0));
        EXPECT_EQ(place_of(select->load_spill_matrix_button), std::make_pair(2, 0));
        EXPECT_EQ(place_of(select->remove_spill_matrix_button),
                  placed ? std::make_pair(2, 1) : std::make_pair(-1, -1));
        EXPECT_EQ(select->remove_spill_matrix_button->isVisible(), placed);
        EXPECT_EQ(place_of(select->cancel_load_spill_matrix_button), std::make_pair(2, 2));
        EXPECT_TRUE(actions->buttons.empty());
        // The tip is attached at every level, including level 2, where the button is not placed.
        const auto* tip = vantorel::gui::hover_tip_of(actions->save_spill_matrix_button);
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->text(), QStringLiteral("Save currently applied spill matrix..."));
        EXPECT_EQ(tip->delay_ms(), 500);
    }
}

TEST_F(SpillMatrixFramesTest, TheLoadListKeepsTheOrderGivenAndClearsItsSelection) {
    SelectSpillMatrixFrame* f = make<SelectSpillMatrixFrame>();
    f->update_listbox({"b", "a", "c"});
    // Selected in the order 2, 0 but reported as 0, 2: curselection() gives ascending rows,
    // whatever the order of selection.
    f->lbox->item(2)->setSelected(true);
    f->lbox->item(0)->setSelected(true);
    EXPECT_EQ(f->curselection(), (std::vector<int>{0, 2}));
    // Replacing the names drops the old selection with them; row 0 exists again but is not
    // selected.
    f->update_listbox({"x"});
    EXPECT_TRUE(f->curselection().empty());
    ASSERT_EQ(f->lbox->count(), 1);
    EXPECT_EQ(f->lbox->item(0)->text(), QStringLiteral("x"));
    EXPECT_EQ(f->title(), QStringLiteral("Saved Spill Matrices"));
}

TEST(SaveSpillMatrixPopupFrame, StartsWithSaveOffAndReadsTheName) {
    QWidget popup;
    int saves = 0, cancels = 0;
    // The form is declared after its parent popup and so destroyed first, which keeps the popup
    // from deleting an object on the stack.
    derazid::SaveSpillMatrixPopupFrame f(
        &popup, [&] { ++saves; }, [&] { ++cancels; });
    popup.show();
    EXPECT_FALSE(f.save_button->isEnabled());
    EXPECT_EQ(f.validation_label->text(), QStringLiteral("(Specify)"));
    EXPECT_EQ(f.get_data_from_gui()->dump(), R"({"name":""})");
    f.name_entry->setText(QStringLiteral(" My Dyes"));
    // The leading space is kept: the name is handed on as typed, without trimming.
    EXPECT_EQ(f.get_data_from_gui()->dump(), R"({"name":" My Dyes"})");
    // Filling checks the key and leaves the entry alone.
    EXPECT_THROW(f.populate_gui_with_data(vantorel::view::FormDict::object()), std::runtime_error);
    // With the key present the call succeeds, but the value "other" is not written into the entry.
    f.populate_gui_with_data(vantorel::view::FormDict::parse(R"({"name": "other"})"));
    EXPECT_EQ(f.name_entry->text(), QStringLiteral(" My Dyes"));
    QTest::mouseClick(f.cancel_export_button, Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    // Save was never clicked, so a count here would mean the two callbacks had been swapped.
    EXPECT_EQ(saves, 0);
}

}  // namespace
