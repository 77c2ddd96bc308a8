/*
 * Drives the spill matrix page the way a user does, with mouse clicks and key presses on real Qt
 * widgets, and checks what reaches the labels, the loaded record and the SQLite library. The
 * fixture gives each test a temporary root, scripted prompts and fake sign-in services; a test
 * calls make() first, then usually load_record(), and then works through the window's own page or
 * an extra one from page_with_controller(). Library contents are read back through the window's
 * database connection, while a second connection plays another program that changes rows or holds
 * the write lock.
 */
#include "derazid/gui/spill_matrix_controller.h"

#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/controller/spill_matrix_library.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/popup_controller.h"
#include "derazid/gui/save_spill_matrix_popup_controller.h"
#include "derazid/view/compensation_frame.h"
#include "derazid/view/main_view.h"
#include "derazid/view/save_spill_matrix_popup_frame.h"
#include "derazid/view/select_spill_matrix_frame.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_win_auth.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <Eigen/LU>

#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
using derazid::CompensationFrame;
using derazid::DataViewWindow;
using derazid::SpillMatrixActionsFrame;
using derazid::SpillMatrixController;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vantorel::BoxAnswer;
using vantorel::DataPtr;
using vantorel::Matrix3;
using vantorel::testing::FakePrompts;

// Fills row by row, so the second value lands in m(0, 1) and the sixth in m(1, 2). The list must
// hold at least nine values, since the iterator is not checked against its end.
Matrix3 matrix(std::initializer_list<double> rows) {
    Matrix3 m;
    auto it = rows.begin();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m(i, j) = *it++;
    return m;
}

// 0.25 at (0, 1) and 0.125 at (1, 2) are exact in binary, so the tests can compare this matrix
// with == after it has passed through grid cells or the database. It equals neither built-in row,
// so it is named "Custom" until a test saves it.
const Matrix3 kApplied = matrix({1.0, 0.25, 0.0, 0.0, 1.0, 0.125, 0.0, 0.0, 1.0});

// A started analysis window in an empty Vantorel root of its own, with the
// scripted prompts service; pages built from the Compensation frames beside
// the window's own, each driven by a controller of its own.
class SpillMatrixControllerTest : public ::testing::Test {
  protected:
    // The order matters: VANTOREL_ROOT must point at the temporary directory before RefFiles is
    // reloaded, and the reload must come before REFS_DIR() is used to create directories and copy
    // files.
    void SetUp() override {
        root_env_ =
            std::make_unique<vantorel::testing::ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        user_env_ = std::make_unique<vantorel::testing::ScopedEnv>("USER", "tester");
        RefFiles::reload_for_tests();
        fs::create_directories(RefFiles::REFS_DIR());
        {
            // Holds back the console output of the tree setup; the inner block ends the capture
            // before the test body starts.
            vantorel::console::Capture quiet;
            RefFiles::setup_tree();
            RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
        }
        scoped_prompts_ = std::make_unique<vantorel::gui::ScopedPrompts>(prompts);
    }
    // Takes things down in the reverse order of their dependence. Controllers refer to a window
    // and a page, and pages to a window's queues, so windows go last of the three. RefFiles is
    // reloaded only after the environment variables have been put back, so that it does not keep
    // the temporary root.
    void TearDown() override {
        controllers.clear();
        hosts.clear();
        windows.clear();
        // Objects given to deleteLater() die only when their DeferredDelete event is delivered. No
        // event loop is running at this point, so the events are sent by hand while the prompts
        // and the environment are still in place.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scoped_prompts_.reset();
        user_env_.reset();
        root_env_.reset();
        RefFiles::reload_for_tests();
    }

    // Builds and starts a window whose sign-in services are fakes and whose update page lies on
    // the local machine, so no outside server is involved. The returned reference stays good when
    // further windows are made, because the vector holds pointers and its growth does not move the
    // windows.
    DataViewWindow& make(bool back_end = false) {
        derazid::DataViewerArgs args;
        args.b = back_end;
        derazid::DataViewServices s;
        vantorel::SiteSettings site;
        site.set("update_page_url", std::string("https://127.0.0.1:9/"));
        s.site_settings = site;
        vantorel::WinAuthServices auth;
        auth.verifier = std::make_shared<vantorel::testing::FakeCredentialVerifier>();
        auth.groups = std::make_shared<vantorel::testing::FakeGroupDirectory>();
        s.auth = auth;
        vantorel::console::Capture quiet;
        windows.push_back(std::make_unique<DataViewWindow>(std::move(args), std::move(s)));
        EXPECT_TRUE(windows.back()->started());
        return *windows.back();
    }
    // The first window made, even after a test has added a second one. make() must have been
    // called before, as front() on an empty vector is undefined.
    DataViewWindow& window() { return *windows.front(); }

    // A Compensation page of its own, shown, and a controller driving it.
    std::pair<CompensationFrame*, SpillMatrixController*> page_with_controller(
        bool backend = false, DataViewWindow* w = nullptr) {
        // A null window means the first one made.
        if (!w) w = &window();
        hosts.push_back(std::make_unique<QWidget>());
        QWidget* host = hosts.back().get();
        auto* grid = new QGridLayout(host);
        auto* page = new CompensationFrame(host, host, w, w->task_queue(), w->data_queue());
        grid->addWidget(page);
        host->show();
        // The controller is built last because it takes the finished page. Building it already
        // names the grids and adds missing built-in rows, so a test must prepare the database and
        // the records before it calls this method.
        controllers.push_back(std::make_unique<SpillMatrixController>(
            *w, page->spill_matrix_page(), w->task_queue(), w->data_queue(), backend));
        // Both pointers are borrowed: the page belongs to its host widget and the controller to
        // the fixture, and both last until TearDown().
        return {page, controllers.back().get()};
    }

    // The window's own page and controller.
    CompensationFrame& page() { return *window().view()->compensation_frame; }
    SpillMatrixController& controller() { return *window().spill_matrix_controller(); }

    // Another program's connection to the same database.
    std::unique_ptr<SQLite::Database> other() {
        // Opens a new connection at each call. A temporary one, as in other()->exec(...), closes
        // at the end of the statement; a test that wants to hold a lock must keep the pointer.
        return vantorel::models::open_database(window().db_controller().db_path());
    }
    // Keeps the order in which the query returns the rows, so the ElementsAre checks cover the
    // order as well as the names. A null name shows up as "<null>" instead of throwing.
    std::vector<std::string> library_names() {
        std::vector<std::string> out;
        for (const auto& row : window().db_controller().get_all_spill_matrices())
            out.push_back(row.name.value_or("<null>"));
        return out;
    }
    // Searches by name only and converts the first match. No match gives nullopt, which compares
    // unequal to every matrix, so a missing row fails an EXPECT_EQ instead of crashing it.
    std::optional<Matrix3> library_matrix(const std::string& name) {
        const auto rows = window().db_controller().get_matching_spill_matrices(std::nullopt, name);
        if (rows.empty()) return std::nullopt;
        return derazid::make_s_matrix_from_db_s_matrix(rows.front());
    }

    // A statistics record holding `applied`, loaded and active.
    DataPtr load_record(const Matrix3& applied = kApplied) {
        // The matrix is set before the record becomes active, so the refresh already sees it.
        // Draining the queue runs the tasks that the refresh left there, and the test goes on from
        // a settled page.
        DataPtr rec = vantorel::testing::make_stats_record("20240131_005_stats.h5", {{}});
        rec->set_new_fl_s_matrix(applied);
        window().loaded_data_list().push_back(rec);
        window().set_active_data(rec);
        window().updateGUI();
        window().task_queue().drain();
        return rec;
    }

    static std::string text(const QLabel* l) { return l->text().toStdString(); }
    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

    // The save popup: opened with "Save...", the name typed.
    derazid::SaveSpillMatrixPopupFrame* type_save_name(SpillMatrixController& c,
                                                       CompensationFrame& p, const QString& name) {
        // Each character goes in as a key event of its own, so the name check runs while typing
        // just as it does for a user. An empty name leaves the field cleared. Returns null if the
        // popup has no frame.
        click(p.spill_matrix_actions_frame->save_spill_matrix_button);
        auto* f = c.save_spill_matrix_popup_controller->save_frame();
        if (!f) return nullptr;
        f->name_entry->clear();
        f->name_entry->setFocus();
        QTest::keyClicks(f->name_entry, name);
        return f;
    }

    // Clicks the line `name` of the open load popup's list (double: a
    // double click).
    static bool click_line(SpillMatrixController& c, const QString& name, bool twice = false) {
        // Reports trouble as false, so that the caller's ASSERT_TRUE stops the test before it uses
        // a popup that is closed or a line that is missing.
        if (!c.select_spill_matrix_frame) return false;
        QListWidget* list = c.select_spill_matrix_frame->lbox;
        // The click position comes from the item's rectangle, which is only reliable once the
        // popup has been shown and laid out.
        if (!QTest::qWaitForWindowExposed(list->window())) return false;
        const auto found = list->findItems(name, Qt::MatchExactly);
        if (found.isEmpty()) return false;
        const QPoint at = list->visualItemRect(found.front()).center();
        // A double click: press and release, then the second press as the
        // double click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        if (twice) QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        return true;
    }

    // Declared first and so destroyed last: the directory outlives the windows and their open
    // database files even if TearDown() is not reached.
    vantorel::testing::TempDir root_{"vt_spill"};
    std::unique_ptr<vantorel::testing::ScopedEnv> root_env_, user_env_;
    // Must stand before scoped_prompts_, which is built from it and has to be destroyed first.
    FakePrompts prompts;
    std::unique_ptr<vantorel::gui::ScopedPrompts> scoped_prompts_;
    std::vector<std::unique_ptr<DataViewWindow>> windows;
    std::vector<std::unique_ptr<QWidget>> hosts;
    std::vector<std::unique_ptr<SpillMatrixController>> controllers;
};

// ---- start ----------------------------------------------------------------------------

TEST_F(SpillMatrixControllerTest, TheBuiltInRowsAreMadeAfterTheFirstNaming) {
    make();
    EXPECT_THAT(library_names(), ElementsAre("No Compensation", "FITC-PE-PECY5"));

    // An empty library: the identity is named before the rows are made.
    other()->exec("DELETE FROM spill_matrices");
    // At this moment the table is empty, so the identity finds no matching row and is called
    // "Custom". The same constructor then adds the two rows, which is why the second page, built
    // on a filled table, shows "No Compensation".
    auto [first, c1] = page_with_controller();
    EXPECT_EQ(text(first->new_s_matrix_name_label), "Custom");
    EXPECT_THAT(library_names(), ElementsAre("No Compensation", "FITC-PE-PECY5"));
    EXPECT_THAT(c1->display_names, ElementsAre("No Compensation", "FITC-PE-PECY5"));
    auto [second, c2] = page_with_controller();
    EXPECT_EQ(text(second->new_s_matrix_name_label), "No Compensation");
    (void)c2;

    // A deleted built-in comes back; a changed one stays as it is.
    {
        // The block closes the second connection before the next controller writes to the same
        // file.
        auto o = other();
        o->exec("DELETE FROM spill_matrices WHERE name = 'FITC-PE-PECY5'");
        o->exec("UPDATE spill_matrices SET s13 = 0.5 WHERE name = 'No Compensation'");
    }
    // Only the missing name is added again. The row "No Compensation" still exists, so its altered
    // value is kept.
    auto [third, c3] = page_with_controller();
    (void)c3;
    EXPECT_THAT(library_names(), ElementsAre("No Compensation", "FITC-PE-PECY5"));
    // Column s13 is row 1, column 3, thus (0, 2) with indices from zero. With 0.5 stored there the
    // row no longer equals the identity, and the third page falls back to "Custom".
    EXPECT_EQ((*library_matrix("No Compensation"))(0, 2), 0.5);
    EXPECT_EQ(text(third->new_s_matrix_name_label), "Custom");

    // A back end on the same file makes nothing twice.
    DataViewWindow& engine = make(/*back_end=*/true);
    ASSERT_NE(engine.spill_matrix_controller(), nullptr);
    EXPECT_THAT(library_names(), ElementsAre("No Compensation", "FITC-PE-PECY5"));
}

// Naming compares the grid with the library rows, while validation asks whether the matrix can be
// inverted. The two are independent: a matrix may be valid and still have no name of its own.
TEST_F(SpillMatrixControllerTest, TheNewGridIsNamedAndValidatedOnEveryWrite) {
    make();
    CompensationFrame& p = page();
    SpillMatrixActionsFrame* a = p.spill_matrix_actions_frame;
    // Right after the start: the identity is valid, but the apply buttons
    // wait for the first write.
    EXPECT_EQ(text(p.s_matrix_validated_label), "Valid spill matrix");
    EXPECT_FALSE(a->apply_spill_matrix_to_all_button->isEnabled());
    EXPECT_FALSE(a->apply_spill_matrix_to_selected_button->isEnabled());
    EXPECT_TRUE(a->save_spill_matrix_button->isEnabled());
    load_record();

    struct Case {
        const char* what;
        std::vector<double> cells;
        const char* name;
        bool valid;
    };
    // Nine ones give three equal rows and a determinant of 0, hence invalid. The last case has 0.5
    // at (0, 1) and a determinant of 1, so it is valid although no row matches. A valid case
    // follows the invalid one to show that the buttons are enabled again.
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, "No Compensation", true},
        {"built-in",
         {1.0, 0.18, 0.04, 0.009, 1.0, 0.213, 0.005, 0.029, 1.0},
         "FITC-PE-PECY5",
         true},
        {"rank one", std::vector<double>(9, 1.0), "Custom", false},
        {"custom", {1, 0.5, 0, 0, 1, 0, 0, 0, 1}, "Custom", true},
    };
    for (const Case& c : cases) {
        p.spill_matrix_new_frame->populate_spill_matrix(c.cells);
        EXPECT_EQ(text(p.new_s_matrix_name_label), c.name) << c.what;
        EXPECT_EQ(text(p.s_matrix_validated_label),
                  c.valid ? "Valid spill matrix" : "Invalid - Not invertible")
            << c.what;
        for (QPushButton* b :
             {a->apply_spill_matrix_to_all_button, a->apply_spill_matrix_to_selected_button,
              a->save_spill_matrix_button})
            EXPECT_EQ(b->isEnabled(), c.valid) << c.what << " " << b->text().toStdString();
        // The stored matrix is named too.
        EXPECT_EQ(text(p.stored_s_matrix_name_label), "Custom") << c.what;
    }

    // The user empties a cell, then types a value into it.
    p.spill_matrix_new_frame->populate_spill_matrix(Matrix3::Identity());
    // Entry 1 is row 0, column 1, which holds 0 in the identity. Emptying it therefore breaks the
    // match, and typing 0 restores exactly the matrix that has a name.
    auto* cell = p.spill_matrix_new_frame->spill_matrix_entries[1];
    ASSERT_TRUE(cell->isEnabled());
    cell->setFocus();
    cell->selectAll();
    // The whole text is selected, so one Backspace empties the cell. An empty cell counts as an
    // unusable matrix and gets the same label as a singular one.
    QTest::keyClick(cell, Qt::Key_Backspace);
    EXPECT_EQ(text(p.new_s_matrix_name_label), "Custom");
    EXPECT_EQ(text(p.s_matrix_validated_label), "Invalid - Not invertible");
    EXPECT_FALSE(a->apply_spill_matrix_to_all_button->isEnabled());
    EXPECT_FALSE(a->save_spill_matrix_button->isEnabled());
    QTest::keyClick(cell, Qt::Key_0);
    EXPECT_EQ(text(p.new_s_matrix_name_label), "No Compensation");
    EXPECT_TRUE(a->apply_spill_matrix_to_all_button->isEnabled());

    // A refresh for the record empties the names until the next write.
    window().updateGUI();
    EXPECT_EQ(text(p.new_s_matrix_name_label), "");
    EXPECT_EQ(text(p.stored_s_matrix_name_label), "");
}

// ---- load and apply -------------------------------------------------------------------

TEST_F(SpillMatrixControllerTest, ALoadedRowReachesTheRecordExactly) {
    make();
    // The values have seven decimals, more than a cell displays, so any step that read the matrix
    // back from the cell text would lose digits and fail the comparison below.
    const Matrix3 exact = matrix({1.0, 0.1234567, 0.0, 0.0, 1.0, 0.0876543, 0.0, 0.0, 1.0});
    derazid::add_spill_matrix(window().db_controller(),
                              derazid::make_db_matrix_from_s_matrix("Exact", exact));
    DataPtr rec = load_record(Matrix3::Identity());
    CompensationFrame& p = page();
    SpillMatrixController& c = controller();

    // An ASSERT inside the lambda leaves only the lambda, not the test. The checks after each call
    // would then fail by themselves.
    auto load = [&](const char* name) {
        click(p.spill_matrix_actions_frame->load_spill_matrix_button);
        ASSERT_TRUE(c.load_spill_matrix_popup);
        ASSERT_TRUE(click_line(c, name));
        click(c.select_spill_matrix_frame->load_spill_matrix_button);
        EXPECT_FALSE(c.load_spill_matrix_popup);
    };
    load("Exact");
    // The cell shows 0.123 while the name is still "Exact". Matching therefore works with the full
    // value 0.1234567, not with the rounded text.
    EXPECT_EQ(p.spill_matrix_new_frame->spill_matrix_entries[1]->text(), QStringLiteral("0.123"));
    EXPECT_EQ(text(p.new_s_matrix_name_label), "Exact");
    EXPECT_EQ(text(p.stored_s_matrix_name_label), "No Compensation");

    // Clears the flag first, so that finding it set afterwards can only come from the apply click.
    rec->set_modified(false);
    click(p.spill_matrix_actions_frame->apply_spill_matrix_to_all_button);
    EXPECT_TRUE(rec->flag(vantorel::keys::modified));
    click(p.spill_matrix_actions_frame->apply_spill_matrix_to_selected_button);
    ASSERT_NE(rec->matrix(vantorel::keys::fl_s_matrix), nullptr);
    // Strict equality holds because the loaded doubles are passed on unrounded. The inverse on the
    // next line is calculated, so it is compared with a tolerance.
    EXPECT_EQ(*rec->matrix(vantorel::keys::fl_s_matrix), exact);
    EXPECT_TRUE(rec->matrix(vantorel::keys::fl_c_matrix)->isApprox(exact.inverse(), 1e-15));
    // The stored grid shows the record's matrix; both names are the row's.
    EXPECT_EQ(p.spill_matrix_stored_frame->get_spill_matrix_values_from_entries(), exact);
    // Loading again writes the new grid, and each such write names both grids. The stored one, "No
    // Compensation" before the apply, now carries the name of the loaded row.
    load("Exact");
    EXPECT_EQ(text(p.new_s_matrix_name_label), "Exact");
    EXPECT_EQ(text(p.stored_s_matrix_name_label), "Exact");

}

TEST_F(SpillMatrixControllerTest, TheLoadPopupIsSingleAndRemoveRefillsItsList) {
    make();
    derazid::add_spill_matrix(window().db_controller(),
                              derazid::make_db_matrix_from_s_matrix("Mine", kApplied));
    CompensationFrame& p = page();
    SpillMatrixController& c = controller();
    click(p.spill_matrix_actions_frame->load_spill_matrix_button);
    // A QPointer becomes null when its dialog is destroyed, so the comparisons below prove that
    // the second click kept the same popup and did not replace it.
    QPointer<derazid::PopupDialog> popup = c.load_spill_matrix_popup;
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Load Spill Matrix..."));
    click(p.spill_matrix_actions_frame->load_spill_matrix_button);
    EXPECT_EQ(c.load_spill_matrix_popup, popup);
    QListWidget* list = c.select_spill_matrix_frame->lbox;
    // "Mine" was added straight to the table after the controller had started. Its presence shows
    // that the list is filled from the table when the popup opens.
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("Mine"));

    // Load without a selection does nothing; a selection shows its matrix.
    click(c.select_spill_matrix_frame->load_spill_matrix_button);
    EXPECT_EQ(c.load_spill_matrix_popup, popup);
    ASSERT_TRUE(click_line(c, "Mine"));
    EXPECT_EQ(c.select_spill_matrix_frame->spill_matrix_pop_up_display_frame
                  ->get_spill_matrix_values_from_entries(),
              kApplied);

    // Remove asks nothing and leaves nothing selected.
    const std::size_t asked = prompts.asked().size();
    click(c.select_spill_matrix_frame->remove_spill_matrix_button);
    EXPECT_EQ(prompts.asked().size(), asked);
    EXPECT_THAT(library_names(), ElementsAre("No Compensation", "FITC-PE-PECY5"));
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(c.select_spill_matrix_frame->curselection().empty());
    // Nothing is selected after the first removal, so a second click on Remove must leave both
    // remaining rows alone.
    click(c.select_spill_matrix_frame->remove_spill_matrix_button);
    EXPECT_EQ(list->count(), 2);

    // A double click loads and closes.
    ASSERT_TRUE(click_line(c, "FITC-PE-PECY5", /*twice=*/true));
    EXPECT_FALSE(c.load_spill_matrix_popup);
    EXPECT_EQ(p.spill_matrix_new_frame->get_spill_matrix_values_from_entries(),
              derazid::DEFAULT_FITC_PE_PECY5_S_MATRIX());
    EXPECT_EQ(text(p.new_s_matrix_name_label), "FITC-PE-PECY5");

    // Cancel and the close box close it.
    click(p.spill_matrix_actions_frame->load_spill_matrix_button);
    ASSERT_TRUE(c.load_spill_matrix_popup);
    click(c.select_spill_matrix_frame->cancel_load_spill_matrix_button);
    EXPECT_FALSE(c.load_spill_matrix_popup);
    EXPECT_FALSE(c.select_spill_matrix_frame);
    click(p.spill_matrix_actions_frame->load_spill_matrix_button);
    ASSERT_TRUE(c.load_spill_matrix_popup);
    c.load_spill_matrix_popup->close();
    EXPECT_FALSE(c.load_spill_matrix_popup);
}

// ---- save -----------------------------------------------------------------------------

TEST_F(SpillMatrixControllerTest, TheSavePopupTestsTheNameOnEveryKey) {
    make();
    load_record();
    const std::size_t asked = prompts.asked().size();
    SpillMatrixController& c = controller();
    // With an empty name no key is sent, and the popup shows the state it has for an empty field.
    derazid::SaveSpillMatrixPopupFrame* f = type_save_name(c, page(), "");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(text(f->validation_label), "(Specify)");
    EXPECT_FALSE(f->save_button->isEnabled());
    struct Case {
        const char* typed;
        const char* label;
    };
    // The comparison is exact: a different case, a leading space or a trailing space each make a
    // new name. "no compensation" is thus unique beside "No Compensation".
    const Case cases[] = {{"No Compensation", "(Already exists)"}, {"no compensation", "(Unique)"},
                          {" No Compensation", "(Unique)"},        {"No Compensation ", "(Unique)"},
                          {"FITC-PE-PECY5", "(Already exists)"},   {"Mine", "(Unique)"}};
    for (const Case& k : cases) {
        f->name_entry->clear();
        QTest::keyClicks(f->name_entry, QString::fromUtf8(k.typed));
        EXPECT_EQ(text(f->validation_label), k.label) << k.typed;
        EXPECT_EQ(f->save_button->isEnabled(), std::string(k.label) == "(Unique)") << k.typed;
    }
    f->name_entry->clear();
    EXPECT_EQ(text(f->validation_label), "(Specify)");

    // A new name adds a row with the record's applied matrix.
    QTest::keyClicks(f->name_entry, "Mine");
    click(f->save_button);
    EXPECT_EQ(c.save_spill_matrix_popup_controller->popup(), nullptr);
    EXPECT_THAT(library_names(), ElementsAre("No Compensation", "FITC-PE-PECY5", "Mine"));
    // The saved values come from the active record. Nothing was typed into the new grid, so a save
    // that took its contents would not store kApplied.
    EXPECT_EQ(library_matrix("Mine"), kApplied);
    EXPECT_THAT(c.display_names, ElementsAre("No Compensation", "FITC-PE-PECY5", "Mine"));
    // The same values under another name: a second row.
    f = type_save_name(c, page(), "Mine too");
    click(f->save_button);
    EXPECT_THAT(library_names(),
                ElementsAre("No Compensation", "FITC-PE-PECY5", "Mine", "Mine too"));
    // Two rows now hold equal values. The earlier one, "Mine", gives its name to both grids, so
    // the order of the rows decides between duplicates.
    page().spill_matrix_new_frame->populate_spill_matrix(kApplied);
    EXPECT_EQ(text(page().new_s_matrix_name_label), "Mine");
    EXPECT_EQ(text(page().stored_s_matrix_name_label), "Mine");
    EXPECT_EQ(prompts.asked().size(), asked);
}

// The label under the name field checks against the names the controller has read, whereas the
// save looks at the table itself. A row added in between is therefore "(Unique)" in the popup and
// still leads to a question on saving.
TEST_F(SpillMatrixControllerTest, ANameStoredMeanwhileAsksBeforeItIsOverwritten) {
    make();
    load_record();
    SpillMatrixController& c = controller();
    // Stored by another program after the library was read.
    derazid::add_spill_matrix(window().db_controller(),
                              derazid::make_db_matrix_from_s_matrix("Theirs", Matrix3::Identity()));
    derazid::SaveSpillMatrixPopupFrame* f = type_save_name(c, page(), "Theirs");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(text(f->validation_label), "(Unique)");
    // The answer has to be queued before the click, because the question is asked and answered
    // while the click is being handled.
    prompts.answer_box(BoxAnswer::no);
    click(f->save_button);
    ASSERT_FALSE(prompts.box_lines().empty());
    EXPECT_EQ(prompts.box_lines().back(),
              "Overwrite Existing?: A record with this name already exists. Do you want to "
              "overwrite it?");
    EXPECT_EQ(library_matrix("Theirs"), Matrix3::Identity());
    // A declined overwrite re-reads nothing: the name still tests unique.
    f = type_save_name(c, page(), "Theirs");
    EXPECT_EQ(text(f->validation_label), "(Unique)");
    prompts.answer_box(BoxAnswer::yes);
    click(f->save_button);
    EXPECT_EQ(library_matrix("Theirs"), kApplied);
    EXPECT_EQ(prompts.count("Overwrite Existing?"), 2u);
    // Two built-in rows and "Theirs": the overwrite changed the existing row and did not add a
    // fourth.
    EXPECT_EQ(library_names().size(), 3u);
}

TEST_F(SpillMatrixControllerTest, NothingIsStoredWithoutAnAppliedMatrix) {
    make();
    const std::size_t asked = prompts.asked().size();
    SpillMatrixController& c = controller();
    // Calls the callback directly, past the popup. There is no active record at first, and after
    // that one of type "raw" that carries no applied matrix; both calls must end without a row and
    // without a prompt.
    c.save_spill_matrix_callback("None");
    auto raw = std::make_shared<vantorel::VantorelData>();
    raw->set(vantorel::keys::datatype, std::string("raw"));
    window().loaded_data_list().push_back(raw);
    window().set_active_data(raw);
    c.save_spill_matrix_callback("Raw");
    EXPECT_EQ(library_names().size(), 2u);
    EXPECT_EQ(prompts.asked().size(), asked);
}

TEST_F(SpillMatrixControllerTest, AFailedCommitIsRolledBackAndTheNextSaveWorks) {
    make();
    load_record();
    SpillMatrixController& c = controller();
    // Limits the wait for a lock to 50 milliseconds, so the saves that are meant to fail do so
    // quickly.
    window().db_controller().session().setBusyTimeout(50);
    auto holder = other();
    // BEGIN IMMEDIATE takes the write lock at once, without any change to the data. Other
    // connections can still read, but their writes fail until the ROLLBACK.
    holder->exec("BEGIN IMMEDIATE");

    derazid::SaveSpillMatrixPopupFrame* f = type_save_name(c, page(), "Locked");
    click(f->save_button);
    ASSERT_EQ(prompts.count("Database Error"), 1u);
    EXPECT_THAT(prompts.box_lines().back(),
                HasSubstr("Database Error: Could not change the spill matrix library: "));
    EXPECT_THAT(prompts.box_lines().back(), HasSubstr("locked"));
    // Remove fails the same way and keeps the row.
    c.remove_spill_matrix("FITC-PE-PECY5");
    EXPECT_EQ(prompts.count("Database Error"), 2u);
    holder->exec("ROLLBACK");
    EXPECT_THAT(library_names(), ElementsAre("No Compensation", "FITC-PE-PECY5"));
    EXPECT_THAT(c.display_names, ElementsAre("No Compensation", "FITC-PE-PECY5"));

    // Saving the same name now succeeds, which it could not do if the failed attempt had left its
    // transaction open or its row behind.
    f = type_save_name(c, page(), "Locked");
    click(f->save_button);
    EXPECT_THAT(library_names(), ElementsAre("No Compensation", "FITC-PE-PECY5", "Locked"));
    EXPECT_EQ(prompts.count("Database Error"), 2u);

    // A failure while making the built-in rows is a console line.
    other()->exec("DELETE FROM spill_matrices WHERE name = 'FITC-PE-PECY5'");
    holder->exec("BEGIN IMMEDIATE");
    vantorel::console::Capture console;
    auto [p2, c2] = page_with_controller();
    EXPECT_THAT(console.text(), HasSubstr("AA Error: "));
    // Reading still works under the lock, so the controller comes up with the rows that are there
    // instead of an empty list.
    EXPECT_THAT(c2->display_names, ElementsAre("No Compensation", "Locked"));
    holder->exec("ROLLBACK");
    (void)p2;
}

// ---- back end -------------------------------------------------------------------------

TEST_F(SpillMatrixControllerTest, TheBackEndActsOnItsNewestLiveRecord) {
    DataViewWindow& w = make(/*back_end=*/true);
    ASSERT_NE(w.back_end_controller(), nullptr);
    DataPtr live = vantorel::testing::make_stats_record("20240131_007_stats.h5", {{}});
    // The record is in place before the page is built, since the controller names the stored
    // matrix during its construction.
    live->set_new_fl_s_matrix(kApplied);
    w.back_end_controller()->active_stats_list.push_back(live);
    w.back_end_controller()->active_stats_single = live;
    auto [p, c] = page_with_controller(/*backend=*/true, &w);
    SpillMatrixActionsFrame* a = p->spill_matrix_actions_frame;
    EXPECT_FALSE(derazid::placed_in_layout(a->apply_spill_matrix_to_selected_button));
    // isVisibleTo() asks whether the button would show if the page did, so the result does not
    // depend on the window system.
    EXPECT_FALSE(a->apply_spill_matrix_to_selected_button->isVisibleTo(p));
    EXPECT_TRUE(derazid::placed_in_layout(a->apply_spill_matrix_to_all_button));
    // The name follows the live record: kApplied has no row and reads "Custom". The identity in
    // back_end_stored_s_matrix would have read "No Compensation", as the built-in rows already
    // exist here.
    EXPECT_EQ(text(p->stored_s_matrix_name_label), "Custom");
    EXPECT_EQ(c->back_end_stored_s_matrix, Matrix3::Identity());

    derazid::SaveSpillMatrixPopupFrame* f = type_save_name(*c, *p, "Live");
    click(f->save_button);
    EXPECT_EQ(library_matrix("Live"), kApplied);
    EXPECT_EQ(p->spill_matrix_stored_frame->get_spill_matrix_values_from_entries(), kApplied);

    // The page's box drives the flag and the window's replot.
    int toggled = 0;
    // Replaces the command after construction, so the counter sees only the click below. That one
    // click must turn the flag from true to false and run the command exactly once.
    c->show_compensated_data_command = [&] { ++toggled; };
    EXPECT_TRUE(c->show_compensated_data_bool_var.get());
    EXPECT_TRUE(p->show_compensated_data_checkbutton->isChecked());
    click(p->show_compensated_data_checkbutton);
    EXPECT_FALSE(c->show_compensated_data_bool_var.get());
    EXPECT_EQ(toggled, 1);
}

}  // namespace
