#include "vantorel/view/vantorel_frame.h"

#include "vantorel/gui/main_window_base.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

using vantorel::TaskQueue;
using vantorel::view::ExceptionList;
using vantorel::view::VantorelFrame;
using vantorel::view::VantorelFrameUtilWrapper;
using vantorel::view::widget_state;
using vantorel::view::WidgetState;

namespace {

// A page: a frame that is also a VantorelFrame, with three buttons, three
// entries and two labels in a grid.
class Page : public QFrame, public VantorelFrame {
  public:
    explicit Page(TaskQueue& q, QWidget* parent = nullptr)
        : QFrame(parent), VantorelFrame(nullptr, parent, nullptr, q) {
        grid = new QGridLayout(this);
        b1 = new QPushButton("One", this);
        b2 = new QCheckBox("Two", this);
        b3 = new QComboBox(this);
        e1 = new QLineEdit("e1", this);
        e2 = new QLineEdit("e2", this);
        e3 = new QLineEdit("e3", this);
        l1 = new QLabel("l1", this);
        l2 = new QLabel("l2", this);
        int row = 0;
        for (QWidget* w : std::initializer_list<QWidget*>{b1, b2, b3, e1, e2, e3, l1, l2})
            grid->addWidget(w, row++, 0);
        buttons = {b1, b2, b3};
        entries = {e1, e2, e3};
        labels = {l1, l2};
    }
    QGridLayout* grid;
    QPushButton* b1;
    QCheckBox* b2;
    QComboBox* b3;
    QLineEdit *e1, *e2, *e3;
    QLabel *l1, *l2;

    std::vector<WidgetState> entry_states() const {
        return {widget_state(e1), widget_state(e2), widget_state(e3)};
    }
    std::vector<bool> button_states() const {
        return {get_state(b1), get_state(b2), get_state(b3)};
    }
    std::vector<std::string> entry_texts() const {
        return {e1->text().toStdString(), e2->text().toStdString(), e3->text().toStdString()};
    }
};

// A child page that only records the fluorescence calls it gets.
class ChildPage : public QFrame, public VantorelFrame {
  public:
    ChildPage(TaskQueue& q, std::vector<std::string>& log)
        : VantorelFrame(nullptr, nullptr, nullptr, q), log_(log) {}
    void configure_fluor_display(bool mode) override {
        log_.push_back(mode ? "child on" : "child off");
        VantorelFrame::configure_fluor_display(mode);
    }

  private:
    std::vector<std::string>& log_;
};

template <class P>
bool wait_until(P done, int ms = 2000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

constexpr auto N = WidgetState::normal;
constexpr auto D = WidgetState::disabled;
constexpr auto R = WidgetState::readonly;

}  // namespace

TEST(VantorelFrame, StatesAndWhatCountsAsOn) {
    QFrame parent;
    QLineEdit e(&parent);
    EXPECT_EQ(widget_state(&e), N);
    vantorel::view::set_widget_state(&e, R);
    EXPECT_EQ(widget_state(&e), R);
    EXPECT_TRUE(vantorel::view::get_state(&e));  // read-only is still on
    EXPECT_TRUE(e.isReadOnly());
    vantorel::view::set_widget_state(&e, D);
    EXPECT_EQ(widget_state(&e), D);
    EXPECT_FALSE(vantorel::view::get_state(&e));
    vantorel::view::set_widget_state(&e, N);
    EXPECT_FALSE(e.isReadOnly());
    // The widget's own flag counts, not its parent's.
    parent.setEnabled(false);
    EXPECT_FALSE(e.isEnabled());
    EXPECT_TRUE(vantorel::view::get_state(&e));
    EXPECT_EQ(widget_state(&e), N);
    // Buttons have no read-only state.
    QPushButton b;
    vantorel::view::set_widget_state(&b, R);
    EXPECT_EQ(widget_state(&b), N);
}

TEST(VantorelFrame, SaveAndResetByPositionWithTheLengthRule) {
    TaskQueue q;
    Page p(q);
    // Reset before any save changes nothing.
    p.b1->setEnabled(false);
    p.e2->setReadOnly(true);
    p.reset_state();
    EXPECT_EQ(p.button_states(), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{N, R, N}));

    p.save_state();
    EXPECT_EQ(p.buttons_state, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(p.entries_state, (std::vector<WidgetState>{N, R, N}));
    p.set_buttons_state(D);
    p.set_entries_state(D, {p.e3});
    p.set_labels_state(D);
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{D, D, N}));
    // Excepted widgets are left alone.
    p.reset_state({p.b3, p.l2});
    EXPECT_EQ(p.button_states(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{N, R, N}));
    EXPECT_TRUE(vantorel::view::get_state(p.l1));
    EXPECT_FALSE(vantorel::view::get_state(p.l2));

    // A label added since the save: the labels stay, the rest comes back.
    p.set_buttons_state(D);
    p.set_entries_state(D);
    p.set_labels_state(D);
    auto* l3 = new QLabel("l3", &p);
    p.labels.push_back(l3);
    p.reset_state();
    EXPECT_EQ(p.button_states(), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{N, R, N}));
    EXPECT_FALSE(vantorel::view::get_state(p.l1));

    // enable_writing: every label and entry to normal.
    p.enable_writing();
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{N, N, N}));
    EXPECT_TRUE(vantorel::view::get_state(l3));

    // The popup wrapper restores by position without the length rule.
    VantorelFrameUtilWrapper w;
    w.entries = {p.e1, p.e2};
    w.labels = {p.l1};
    w.save_state();
    w.entries.push_back(p.e3);
    w.set_entries_state(D);
    w.reset_state();
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{N, N, D}));
}

TEST(VantorelFrame, ThreadSafeOperationsWaitForThePump) {
    vantorel::gui::MainWindowBase win;
    Page p(win.task_queue());
    p.set_buttons_state(D);
    win.start_polling();

    p.enable_buttons_ts();
    EXPECT_EQ(p.button_states(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(win.task_queue().size(), 3u);
    ASSERT_TRUE(wait_until([&] {
        return p.button_states() == std::vector<bool>{true, true, true};
    }));

    // At once with threadSafe false.
    p.disable_entries_ts({p.e2}, false);
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{D, N, D}));
    EXPECT_TRUE(win.task_queue().empty());

    // From a worker thread: only closures are posted.
    std::thread worker([&] { p.set_entries_readonly(); });
    worker.join();
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{D, N, D}));
    ASSERT_TRUE(wait_until([&] { return p.entry_states() == std::vector<WidgetState>{R, R, R}; }));

    // A widget gone before its closure runs is passed over.
    p.disable_buttons_ts();
    delete p.b3;
    ASSERT_TRUE(wait_until([&] { return win.task_queue().empty(); }));
    QTest::qWait(20);
    EXPECT_FALSE(vantorel::view::get_state(p.b1));
    win.stop_polling();
}

TEST(VantorelFrame, CombinedOperationsQueueButtonsBeforeEntries) {
    TaskQueue q;
    Page p(q);
    p.disable_buttons_and_entries_ts({p.e1});
    EXPECT_EQ(q.size(), 5u);  // three buttons, two entries
    q.drain(3);
    EXPECT_EQ(p.button_states(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{N, N, N}));
    q.drain();
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{N, D, D}));
    p.enable_buttons_and_entries_ts();
    q.drain();
    EXPECT_EQ(p.button_states(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{N, N, N}));

    // By name: always queued, any list.
    p.b1->setEnabled(false);
    p.enable_buttons_byname_ts({p.b1, p.l1});
    EXPECT_FALSE(vantorel::view::get_state(p.b1));
    q.drain();
    EXPECT_TRUE(vantorel::view::get_state(p.b1));
}

TEST(VantorelFrame, ClearingEmptiesWhateverTheStateAndRestoresIt) {
    TaskQueue q;
    Page p(q);
    p.e2->setEnabled(false);
    p.e3->setReadOnly(true);

    // At once, with an exception: it keeps its text; all states come back.
    p.clear_entry_data(false, {p.e1});
    EXPECT_EQ(p.entry_texts(), (std::vector<std::string>{"e1", "", ""}));
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{N, D, R}));
    EXPECT_TRUE(q.empty());

    // Queued: states are back before the closures run, and the disabled and
    // read-only entries are still emptied when they do.
    p.e2->setText("again");
    p.e3->setText("again");
    p.clear_entry_data();
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{N, D, R}));
    EXPECT_EQ(p.entry_texts(), (std::vector<std::string>{"e1", "again", "again"}));
    q.drain();
    EXPECT_EQ(p.entry_texts(), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(p.entry_states(), (std::vector<WidgetState>{N, D, R}));

    // Labels: one closure per label not excepted.
    p.l2->setEnabled(false);
    p.clear_label_data(true, {p.l1});
    EXPECT_EQ(q.size(), 1u);
    EXPECT_FALSE(vantorel::view::get_state(p.l2));
    q.drain();
    EXPECT_EQ(p.l1->text(), "l1");
    EXPECT_EQ(p.l2->text(), "");

    // clear_data: labels then entries; its save replaces the saved states.
    p.e1->setText("x");
    p.l1->setText("y");
    p.clear_data(false);
    EXPECT_EQ(p.e1->text(), "");
    EXPECT_EQ(p.l1->text(), "");
    EXPECT_EQ(p.entries_state, (std::vector<WidgetState>{N, D, R}));
}

TEST(VantorelFrame, FluorescenceWidgetsLeaveAndReturnToTheirCells) {
    TaskQueue q;
    std::vector<std::string> log;
    Page p(q);
    auto* fl1 = new QLabel("FL1", &p);
    auto* fl2 = new QLabel("FL2", &p);
    p.grid->addWidget(fl1, 0, 1);
    p.grid->addWidget(fl2, 1, 1);
    p.fluor_mode_items_list.push_back({fl1, 3, 2, 1, 2, std::nullopt});
    p.fluor_mode_items_list.push_back({fl2, 4, 1, 2, 1, std::string("w")});
    auto* child = new ChildPage(q, log);
    auto* plain = new QFrame(&p);
    p.frames = {plain, child};
    p.show();

    p.configure_fluor_display(false);
    EXPECT_EQ(log, (std::vector<std::string>{"child off"}));
    EXPECT_FALSE(fl1->isVisible());
    EXPECT_EQ(p.grid->indexOf(fl1), -1);
    EXPECT_EQ(p.grid->indexOf(fl2), -1);

    p.configure_fluor_display(true);
    EXPECT_EQ(log, (std::vector<std::string>{"child off", "child on"}));
    EXPECT_TRUE(fl1->isVisible());
    int row, col, rs, cs;
    p.grid->getItemPosition(p.grid->indexOf(fl1), &row, &col, &rs, &cs);
    EXPECT_EQ(std::vector<int>({row, col, rs, cs}), std::vector<int>({3, 2, 1, 2}));
    EXPECT_EQ(p.grid->itemAt(p.grid->indexOf(fl1))->alignment(), Qt::AlignCenter);
    p.grid->getItemPosition(p.grid->indexOf(fl2), &row, &col, &rs, &cs);
    EXPECT_EQ(std::vector<int>({row, col, rs, cs}), std::vector<int>({4, 1, 2, 1}));
    EXPECT_EQ(p.grid->itemAt(p.grid->indexOf(fl2))->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    // Showing twice keeps one place per widget.
    p.configure_fluor_display(true);
    EXPECT_EQ(p.grid->count(), 8 + 2);
    delete child;
}

TEST(VantorelFrame, StickySidesAsAlignment) {
    using vantorel::view::sticky_alignment;
    EXPECT_EQ(sticky_alignment(std::nullopt), Qt::AlignCenter);
    EXPECT_EQ(sticky_alignment("nsew"), Qt::Alignment());
    EXPECT_EQ(sticky_alignment("ew"), Qt::AlignVCenter);
    EXPECT_EQ(sticky_alignment("e"), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(sticky_alignment("nw"), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_EQ(sticky_alignment("ns"), Qt::AlignHCenter);
}

TEST(VantorelFrame, KeyValidationJudgesTheProposedText) {
    QLineEdit e;
    e.show();
    vantorel::view::set_positive_float_validation(&e);
    struct Case {
        const char* typed;
        const char* kept;
    };
    // Each keystroke is judged on the text it would leave; partial texts such
    // as "1e" or "-" are refused, so the following digits land next to what
    // was kept.
    for (const Case c : {Case{"12.5", "12.5"}, Case{"1e3", "13"}, Case{"-4", "4"}, Case{"0", "0"},
                         Case{"abc", ""}, Case{".5", "5"}, Case{"5.", "5."}}) {
        e.clear();
        QTest::keyClicks(&e, c.typed);
        EXPECT_EQ(e.text().toStdString(), c.kept) << c.typed;
    }
    // Deleting back to a refused text is refused too; to empty is fine.
    e.setText("-5");  // the program's own text is not judged
    EXPECT_EQ(e.text(), "-5");
    e.setText("5");
    e.setCursorPosition(1);
    QTest::keyClick(&e, Qt::Key_Backspace);
    EXPECT_EQ(e.text(), "");

    // Validation off accepts everything typed.
    TaskQueue q;
    Page p(q);
    p.entries.push_back(&e);
    p.validation_off();
    e.clear();
    QTest::keyClicks(&e, "-x");
    EXPECT_EQ(e.text(), "-x");
    vantorel::view::set_validation(&e, true);
    e.clear();
    QTest::keyClicks(&e, "-x");
    EXPECT_EQ(e.text(), "");
}
