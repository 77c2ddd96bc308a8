// The Peak Filtering page on a real analysis window, with a real library file
// in the test's root and statistics files on disk: the list per filter type,
// its colours, applying, removing and clearing filters, deleting library
// filters, VIEW, and the library taking in the loaded records' filters.
#include "derazid/view/filtering/peak_filtering_frame.h"
#include "derazid/controller/new_filter_controller.h"
#include "derazid/controller/peak_filters_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/view/filtering/filter_info_frame.h"
#include "derazid/view/filtering/new_filter_frame.h"
#include "derazid/view/main_view.h"
#include "tests/support/gui/analysis_window.h"
#include "vantorel/gui/custom_plotting_tools.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/range_windows.h"
#include "vantorel/view/filter_type_select_canvas.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
using derazid::DataViewWindow;
using derazid::PeakFilteringFrame;
using vantorel::DataPtr;
using vantorel::PeakFilter;
using vantorel::Vertex;
using vantorel::testing::PeakSpec;

// Builds a range on par_1 alone: each bound goes into the first member of a vertex and the second
// member stays empty, so par_2 gets no limit. linear("tt26", "pk_width", 26, 100) holds the
// vertices (26, none) and (100, none).
PeakFilter linear(const std::string& name, const std::string& par_1, double lo, double hi,
                  const std::string& par_2 = "pk_arbdia") {
    return PeakFilter(name, par_1, par_2,
                      std::vector<Vertex>{{lo, std::nullopt}, {hi, std::nullopt}}, "Linear");
}

std::string library_path() {
    return vantorel::RefFiles::DVFiles().at("PeakFilters");
}

class PeakFilteringPageTest : public vantorel::testing::AnalysisWindowTest {
  protected:
    // Call this before make(): the window reads the library while it starts, as the error box
    // right after make() in the unreadable-library test shows. The text comes from the program's
    // own writer, so the tests begin with the format the program saves.
    void write_library(const vantorel::FilterList& filters) {
        vantorel::testing::write_text_file(library_path(),
                                           derazid::peak_filter_library_text(filters));
    }
    PeakFilteringFrame& page() { return *window->view()->peak_filtering_frame; }
    derazid::FilterInfoFrame& info() { return *page().filter_info_frame; }
    derazid::PeakFiltersController& filters() { return *window->peak_filters_controller(); }
    QListWidget& list() { return *page().peak_filters_listbox; }

    std::vector<std::string> entries() {
        std::vector<std::string> out;
        for (int i = 0; i < list().count(); ++i)
            out.push_back(list().item(i)->text().toStdString());
        return out;
    }
    // The user's choice of a filter type.
    void choose_type(const std::string& type) {
        QComboBox* box = page().filter_type_select_canvas->filter_type_combo_box;
        const int i = box->findText(QString::fromStdString(type));
        // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs
        // on with the earlier type still chosen.
        ASSERT_GE(i, 0) << type;
        // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user,
        // so the signal is emitted by hand on the next line. Without it a slot connected to
        // activated would not hear of the new type.
        box->setCurrentIndex(i);
        Q_EMIT box->activated(i);
    }
    void click_entry(int row) {
        QListWidget& l = list();
        // visualItemRect answers in viewport coordinates, so the click has to go to the viewport
        // and not to the list widget. The row must exist, because item() returns null for one that
        // does not.
        const QRect r = l.visualItemRect(l.item(row));
        QTest::mouseClick(l.viewport(), Qt::LeftButton, {}, r.center());
    }
    void click(QPushButton* b) {
        // Qt ignores mouse clicks on a disabled button. Without this check a test that expects no
        // effect would pass although the button's handler never ran.
        ASSERT_TRUE(b->isEnabled()) << b->text().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // (text, background) colour names of entry `row`.
    std::pair<std::string, std::string> colours(int row) {
        // The names have the form "#rrggbb". An item without a background brush of its own would
        // read as black, so an expected "#ffffff" background also proves that the page sets one.
        QListWidgetItem* it = list().item(row);
        return {it->foreground().color().name().toStdString(),
                it->background().color().name().toStdString()};
    }
    // A statistics file with the given events (and filters) beside the data.
    fs::path stats_file(int n, const std::vector<PeakSpec>& pks,
                        const vantorel::FilterList& carried = {}) {
        const fs::path folder = fs::path(window->path()) / "run";
        fs::create_directories(folder);
        // The name leaves room for one digit of n: 3 gives "run_20240105_003_ss00.h5", with
        // "20240105_003.h5" as the data file name set below. Tests that load two files pass
        // different numbers, or the second would overwrite the first.
        const std::string name = "run_20240105_00" + std::to_string(n) + "_ss00.h5";
        auto rec = vantorel::testing::make_stats_record(name, pks, {{20.0, 5.0, 40.0}});
        rec->set(keys::filename, "20240105_00" + std::to_string(n) + ".h5");
        rec->set(keys::sampleDescription, std::string("beads"));
        rec->set(keys::cartridgeCalVers, std::string("2.5.0"));
        // Only missing keys are filled, so values already set by make_stats_record survive. The
        // 1.0 is a filler that the tests do not look at.
        for (auto k : {"csMeanTT", "csStdTT", "hpCut", "lpCut", "minsigma", "absPkThreshold",
                       "absNegPkThreshold", "fitwidth", "statsgentime"})
            if (!rec->contains(k)) rec->set(k, 1.0);
        // Set apart from the loop above because this key holds an integer, not a real number.
        if (!rec->contains("csN")) rec->set("csN", std::int64_t{0});
        // Filters added here are saved with the record, so a test can load a file that brings its
        // own filters along.
        for (const auto& f : carried)
            rec->add_peak_filter(f, true);
        rec->remove_nosave_keys();
        const fs::path path = folder / name;
        const auto [ok, message] =
            vantorel::save_record_to_h5(*rec, path.string(), keys::kind_stats);
        // EXPECT and not ASSERT: gtest's fatal assertions return without a value and so do not
        // compile in a function that returns a path.
        EXPECT_TRUE(ok) << message;
        return path;
    }
    // The numbers are chosen so that the tests' filters split the events. A pk_width range of 26
    // to 100 passes the width 30 and stops 25, giving "1 of 2", while 10 to 100 passes both.
    std::vector<PeakSpec> two_events() {
        PeakSpec a, b;
        a.width = 30.0;
        a.arbdia = 80.0;
        a.fl = {0.5, 0.2, 0.1};
        b.width = 25.0;
        b.arbdia = 60.0;
        b.fl = {0.05, 0.3, 0.1};
        return {a, b};
    }
    // The label reads "<passing> of <total>", which makes it the short way to see whether the
    // active record's filters have taken effect.
    std::string count() { return page().n_peaks_label->text().toStdString(); }
    // updateGUI follows the change of record so that the count, colours and buttons read
    // afterwards belong to the new active record.
    void activate(const DataPtr& rec) {
        window->set_active_data(rec);
        window->updateGUI();
    }
};

TEST_F(PeakFilteringPageTest, TheListHoldsTheChosenTypesFiltersCapitalsFirst) {
    // The filters are written out of order and mixed with other types, so the expected lists below
    // can only come from filtering and sorting. Four of the seven are on pk_width.
    write_library({linear("zeta", "pk_width", 1, 2), linear("beta", "pk_width", 1, 3),
                   linear("Beta", "pk_width", 1, 4), linear("Alpha", "pk_width", 1, 5),
                   linear("a12", "fl1_size", 0.1, 1, "fl2_size"),
                   linear("b21", "fl2_size", 0.1, 1, "fl1_size"), linear("sn", "pk_sn", 1, 9)});
    make();
    ASSERT_TRUE(window->started());
    choose_type("FL1 vs. FL2");
    // "b21" has the same two parameters the other way round and is not listed: the order of par_1
    // and par_2 is part of the type.
    EXPECT_EQ(entries(), std::vector<std::string>{"a12"});
    // The type's default log scales: both brightness axes logarithmic.
    EXPECT_TRUE(page().filter_type_select_canvas->log_x_check_var());
    EXPECT_TRUE(page().filter_type_select_canvas->log_y_check_var());
    choose_type("VUZU Transit time");
    EXPECT_EQ(entries(), (std::vector<std::string>{"Alpha", "Beta", "beta", "zeta"}));
    ASSERT_EQ(filters().filtered_sorted_filters_list.size(), 4u);
    // Each entry keeps the filter's index in the library next to the filter. "Alpha" is shown
    // first but was written fourth, after zeta, beta and Beta, so its index is 3.
    EXPECT_EQ(filters().filtered_sorted_filters_list[0].first, 3u);
    // With nothing loaded the list can be browsed, the buttons are off.
    EXPECT_TRUE(list().isEnabled());
    EXPECT_FALSE(info().filter_view_button->isEnabled());
    // Row 1 is "Beta", with bounds 1 and 4. Its vertices have no second member, which the details
    // show as "All" for parameter 2.
    click_entry(1);
    EXPECT_EQ(info().name_label->text().toStdString(), "Beta");
    EXPECT_EQ(info().par_1_label->text().toStdString(), "VUZU Transit time (us):");
    EXPECT_EQ(info().par_1_range_label->text().toStdString(), "[1.00, 4.00]");
    EXPECT_EQ(info().par_2_range_label->text().toStdString(), "All");
}

TEST_F(PeakFilteringPageTest, ApplyRemoveAndClearOnActiveAndAllLoaded) {
    // Passes only the first of the two events, so "1 of 2" below means that the filter is on the
    // active record and "2 of 2" that it is not.
    const PeakFilter tt = linear("tt26", "pk_width", 26, 100);
    write_library({tt});
    make();
    ASSERT_TRUE(window->started());
    const fs::path a = stats_file(3, two_events());
    const fs::path b = stats_file(4, two_events());
    window->loadCurrent("add", {a.string(), b.string()});
    ASSERT_EQ(window->loaded_data_list().size(), 2u);
    const DataPtr ra = window->loaded_data_list()[0];
    const DataPtr rb = window->loaded_data_list()[1];
    activate(ra);
    choose_type("VUZU Transit time");
    ASSERT_EQ(entries(), std::vector<std::string>{"tt26"});
    EXPECT_EQ(count(), "2 of 2");
    // The colours depend on the active record first. Black on white: it lacks the filter. Blue on
    // white: it has the filter but another loaded record does not. White on blue: all loaded
    // records have it.
    EXPECT_EQ(colours(0), (std::pair<std::string, std::string>{"#000000", "#ffffff"}));

    click_entry(0);
    click(info().apply_to_active_button);
    EXPECT_EQ(count(), "1 of 2");
    EXPECT_TRUE(ra->flag(keys::modified));
    EXPECT_FALSE(rb->flag(keys::modified));
    EXPECT_EQ(colours(0), (std::pair<std::string, std::string>{"#0000ff", "#ffffff"}));
    activate(rb);
    EXPECT_EQ(count(), "2 of 2");
    // Still black on white although ra holds the filter, because rb is now the active record.
    EXPECT_EQ(colours(0), (std::pair<std::string, std::string>{"#000000", "#ffffff"}));

    click_entry(0);
    click(info().apply_to_all_loaded_button);
    EXPECT_TRUE(rb->flag(keys::modified));
    EXPECT_EQ(count(), "1 of 2");
    EXPECT_EQ(colours(0), (std::pair<std::string, std::string>{"#ffffff", "#0000ff"}));

    // Both flags are reset so that the checks after the click show which records this one button
    // touched.
    ra->set_modified(false);
    rb->set_modified(false);
    // The entry is not clicked again, so this also relies on the selection outlasting the apply. A
    // lost selection would make the button do nothing.
    click(info().remove_from_active_button);
    EXPECT_EQ(count(), "2 of 2");
    EXPECT_TRUE(rb->flag(keys::modified));
    EXPECT_FALSE(ra->flag(keys::modified));
    EXPECT_EQ(colours(0), (std::pair<std::string, std::string>{"#000000", "#ffffff"}));
    activate(ra);
    EXPECT_EQ(count(), "1 of 2");
    EXPECT_EQ(colours(0), (std::pair<std::string, std::string>{"#0000ff", "#ffffff"}));

    click_entry(0);
    // ra already holds the filter here. Applying it a second time must not leave a copy behind,
    // since a single removal has to empty both lists.
    click(info().apply_to_all_loaded_button);
    click(info().remove_from_all_loaded_button);
    EXPECT_TRUE(ra->filters()->empty());
    EXPECT_TRUE(rb->filters()->empty());

    click(info().apply_to_all_loaded_button);
    ra->set_modified(false);
    rb->set_modified(false);
    // Needs no selected entry to name a filter, unlike the buttons beside the details. Only ra may
    // change: rb keeps its one filter and its cleared flag.
    click(page().clear_all_from_active_button);
    EXPECT_TRUE(ra->filters()->empty());
    EXPECT_EQ(rb->filters()->size(), 1u);
    EXPECT_TRUE(ra->flag(keys::modified));
    EXPECT_FALSE(rb->flag(keys::modified));
    EXPECT_EQ(count(), "2 of 2");
    click(page().clear_all_from_all_loaded_button);
    EXPECT_TRUE(rb->filters()->empty());
    EXPECT_TRUE(rb->flag(keys::modified));
    // rb is not the active record, so the count label says nothing about it. Its filtered events
    // are read from the record itself, and both must be back.
    EXPECT_EQ(rb->peaks(keys::filteredPeaks)->size(), 2u);
    // The loaded list shows the unsaved changes.
    QTest::qWait(50);
}

TEST_F(PeakFilteringPageTest, ButtonsWithoutASelectionDoNothingButViewSays) {
    write_library({linear("tt26", "pk_width", 26, 100)});
    make();
    ASSERT_TRUE(window->started());
    const fs::path a = stats_file(3, two_events());
    window->loadCurrent("add", {a.string()});
    activate(window->loaded_data_list()[0]);
    choose_type("VUZU Transit time");
    // Guards the premise of the test: if choosing a type selected an entry, the clicks below would
    // change the record and the library.
    ASSERT_TRUE(list().selectedItems().isEmpty());
    // click() also asserts that the button is enabled. With a record loaded the buttons stay on
    // without a selection, and it is the handlers that have to cope with the empty choice.
    click(info().apply_to_active_button);
    click(info().remove_from_all_loaded_button);
    click(page().remove_filter_button);
    EXPECT_EQ(filters().filters().size(), 1u);
    EXPECT_FALSE(window->loaded_data_list()[0]->flag(keys::modified));
    click(info().filter_view_button);
    // The comparison covers the whole list of boxes, so it also proves that the three clicks
    // before VIEW opened none.
    EXPECT_EQ(prompts.box_lines(), std::vector<std::string>{"Error: Must Select filter"});
}

TEST_F(PeakFilteringPageTest, MinusDeletesFromTheLibraryAndTheRecords) {
    const PeakFilter first = linear("A", "pk_width", 26, 100);
    const PeakFilter second = linear("B", "pk_width", 10, 100);
    // Written as B, A but listed as A, B. Row 0 of the list is therefore index 1 of the library,
    // and a deletion that took the row for the library index would drop the wrong filter.
    write_library({second, first});
    make();
    ASSERT_TRUE(window->started());
    // The record brings the same filter "A" that the library already holds. It must not be added
    // again, which the two entries checked below confirm.
    const fs::path a = stats_file(3, two_events(), {first});
    window->loadCurrent("add", {a.string()});
    const DataPtr rec = window->loaded_data_list()[0];
    activate(rec);
    choose_type("VUZU Transit time");
    ASSERT_EQ(entries(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(count(), "1 of 2");
    // Cleared so that the flag found after the deletion comes from the deletion and not from
    // loading.
    rec->set_modified(false);
    click_entry(0);
    click(page().remove_filter_button);
    // The new first entry is selected and shown.
    EXPECT_EQ(entries(), std::vector<std::string>{"B"});
    ASSERT_EQ(list().selectedItems().size(), 1);
    EXPECT_EQ(list().row(list().selectedItems().front()), 0);
    EXPECT_EQ(info().name_label->text().toStdString(), "B");
    // The record lost the filter and passes every event again.
    EXPECT_TRUE(rec->filters()->empty());
    EXPECT_TRUE(rec->flag(keys::modified));
    EXPECT_EQ(count(), "2 of 2");
    // Reads the file again from disk, so the deletion is shown to be saved and not just made in
    // memory.
    EXPECT_EQ(derazid::read_peak_filter_library(library_path()).filters,
              vantorel::FilterList{second});
    // Deleting the only entry leaves the details empty.
    click(page().remove_filter_button);
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(info().name_label->text().isEmpty());
    EXPECT_TRUE(info().par_1_range_label->text().isEmpty());
    // An emptied library is written as an empty JSON list; the file is neither removed nor left
    // blank.
    EXPECT_EQ(vantorel::testing::read_text_file(library_path()), "[]");
}

TEST_F(PeakFilteringPageTest, AVoltsFilterViewedInErfIsScaledByTheRecordsFactor) {
    const PeakFilter fl1 = linear("FL1 V gate", "fl1_size", 0.1, 1.0);
    write_library({fl1});
    make();
    ASSERT_TRUE(window->started());
    const fs::path a = stats_file(3, two_events());
    window->loadCurrent("add", {a.string()});
    const DataPtr rec = window->loaded_data_list()[0];
    // Replaces the record's refinement so that FL1 gets a factor other than 1. A view that left
    // the refinement out would draw the bounds at half the expected height.
    rec->set(keys::mesf_refine, vantorel::RealArray{2.0, 1.0, 1.0});
    activate(rec);
    window->mesf_units_var = true;
    choose_type("FL1 Brightness");
    ASSERT_EQ(entries(), std::vector<std::string>{"FL1 V gate"});
    click_entry(0);
    click(info().filter_view_button);
    // The factor is the record's scaling for channel 0 times its refinement of 2. With a scaling
    // of s, the bounds 0.1 and 1.0 are drawn at 0.2s and 2s.
    const double factor = rec->get_mesf_scaling(0) * 2.0;
    auto* range = dynamic_cast<vantorel::gui::DraggableYWindow*>(filters().hFitWindow.get());
    ASSERT_NE(range, nullptr) << "a brightness range lies along y";
    EXPECT_DOUBLE_EQ(range->y1, 0.1 * factor);
    EXPECT_DOUBLE_EQ(range->y2, 1.0 * factor);
    EXPECT_FALSE(range->connected());
    ASSERT_TRUE(filters().view_note);
    // The note names the record by the last 15 characters of its file name. A shorter name would
    // wrap the subtraction below and make substr throw, so the name has to be at least that long.
    const std::string name = rec->text(keys::statsfname);
    EXPECT_EQ(
        filters().view_note->text().toStdString(),
        "Volts-defined filter scaled to ERF\nusing scaling from " + name.substr(name.size() - 15));
    // In volts nothing is scaled and no note is written.
    window->mesf_units_var = false;
    click(info().filter_view_button);
    // Fetched again because the second VIEW may have put a new window in place; the pointer from
    // the first one must not be used after that click.
    range = dynamic_cast<vantorel::gui::DraggableYWindow*>(filters().hFitWindow.get());
    ASSERT_NE(range, nullptr);
    EXPECT_DOUBLE_EQ(range->y1, 0.1);
    EXPECT_DOUBLE_EQ(range->y2, 1.0);
    EXPECT_FALSE(filters().view_note);
}

TEST_F(PeakFilteringPageTest, AnErfPolygonViewedInVoltsIsDividedAndTurnedRound) {
    // Parameter 1 (FL1) lies on y: each vertex is drawn as (FL2, FL1).
    const PeakFilter poly("gate ERF", "fl1_size", "fl2_size",
                          std::vector<Vertex>{{10.0, 20.0}, {30.0, 20.0}, {20.0, 40.0}}, "Polygon",
                          true, true);
    write_library({poly});
    make();
    ASSERT_TRUE(window->started());
    const fs::path a = stats_file(3, two_events());
    window->loadCurrent("add", {a.string()});
    const DataPtr rec = window->loaded_data_list()[0];
    activate(rec);
    choose_type("FL1 vs. FL2");
    click_entry(0);
    click(info().filter_view_button);
    ASSERT_TRUE(filters().polygonWindow);
    // The full factor of a channel is its scaling times its refinement. Going from ERF to volts
    // divides by it, where the opposite direction in the test above multiplies.
    const double f1 = rec->get_mesf_scaling(0) * rec->reals(keys::mesf_refine)[0];
    const double f2 = rec->get_mesf_scaling(1) * rec->reals(keys::mesf_refine)[1];
    const auto& drawn = *filters().polygonWindow->verts;
    // Fatal, because the loop indexes the filter's vertices by the count of the drawn ones.
    ASSERT_EQ(drawn.size(), poly.vertices->size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        // The members swap axes as well as units: the first vertex (10, 20) is expected at x = 20
        // / f2 and y = 10 / f1. Each channel has to be divided by its own factor.
        EXPECT_DOUBLE_EQ(drawn[i].y(), *(*poly.vertices)[i].first / f1);
        EXPECT_DOUBLE_EQ(drawn[i].x(), *(*poly.vertices)[i].second / f2);
    }
    ASSERT_TRUE(filters().view_note);
    // rfind with start position 0 equals 0 only if the text begins with this line. The second
    // line, which names the record, is left open.
    EXPECT_EQ(
        filters().view_note->text().toStdString().rfind("ERF-defined filter scaled to V\n", 0), 0u);
}

TEST_F(PeakFilteringPageTest, QuickViewDiameterDetailsAndFluorescenceMode) {
    write_library({linear("dia", "pk_arbdia", 50, 200), linear("tt", "pk_width", 10, 100)});
    make();
    ASSERT_TRUE(window->started());
    const fs::path a = stats_file(3, two_events());
    window->loadCurrent("add", {a.string()});
    activate(window->loaded_data_list()[0]);
    choose_type("VUZU Diameter");
    click_entry(0);
    EXPECT_EQ(info().par_1_range_label->text().toStdString(), "[50.00, 200.00]");
    // linear() sets par_2 to pk_arbdia by default, so here both parameters are the diameter and
    // both lines show its bounds. With pk_width as parameter 1 the same empty second members read
    // "All".
    EXPECT_EQ(info().par_2_range_label->text().toStdString(), "[50.00, 200.00]");
    // Closes the figures already open, and the short wait gives the closing time to finish, so
    // that the count of 1 below is the quick view's window alone.
    for (auto* f : vantorel::gui::FigureWindow::all())
        f->close();
    QTest::qWait(20);
    QTest::mouseClick(page().filter_type_select_canvas->action_button, Qt::LeftButton);
    EXPECT_EQ(vantorel::gui::FigureWindow::all().size(), 1u) << "the quick view's scatter";
    // A mode change shows the mode's type; the list keeps the earlier type's
    // entries until a type is chosen.
    window->toggle_fluor_mode();
    QComboBox* box = page().filter_type_select_canvas->filter_type_combo_box;
    const std::string shown = box->currentText().toStdString();
    // Either type is accepted, so the test does not depend on the mode the window starts in.
    EXPECT_TRUE(shown == "FL1 Brightness" || shown == "VUZU Transit time") << shown;
    EXPECT_EQ(entries(), std::vector<std::string>{"dia"});
    choose_type("VUZU Transit time");
    EXPECT_EQ(entries(), std::vector<std::string>{"tt"});
}

TEST_F(PeakFilteringPageTest, DefaultFiltersForGenerationAreNamedAgainstTheLibrary) {
    // A different filter holds the default's name: the default gets "_01".
    write_library({linear("def_TT_042F_1_20240115", "pk_width", 1, 2)});
    make();
    ASSERT_TRUE(window->started());
    vantorel::SiMold m;
    m.MoldID = "042F";
    m.mold_cal_hw_version = 1;
    m.mold_cal_date = 20240115;
    // These limits differ from the 1 to 2 of the library's filter with the same name, and that
    // difference is what forces the suffix.
    m.tt_min = 10.0;
    m.tt_max = 100.0;
    auto got = window->get_default_filters_from_mold_cal_data(m);
    // Only transit time limits are filled in, and a single filter is expected from them.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "def_TT_042F_1_20240115_01");
    // Once the library holds that default, it keeps the name.
    filters().add_filter(got[0]);
    got = window->get_default_filters_from_mold_cal_data(m);
    // A search for the next free name alone would give "_02" here. The filter equal to the default
    // has to be recognised under its suffixed name.
    EXPECT_EQ(got[0].name, "def_TT_042F_1_20240115_01");
}

TEST_F(PeakFilteringPageTest, LoadedRecordsFiltersJoinTheLibraryOnce) {
    const PeakFilter carried = linear("from file", "pk_width", 26, 100);
    write_library({});
    make();
    ASSERT_TRUE(window->started());
    const fs::path a = stats_file(3, two_events(), {carried});
    window->loadCurrent("add", {a.string()});
    EXPECT_EQ(derazid::read_peak_filter_library(library_path()).filters,
              vantorel::FilterList{carried});
    const std::string bytes = vantorel::testing::read_text_file(library_path());
    // A rewrite with identical content leaves the bytes alone and shows only in the write time.
    // The wait lets the clock move on, so that such a rewrite would get a later time.
    const auto time = fs::last_write_time(library_path());
    QTest::qWait(20);
    window->updateGUI();
    window->updateGUI();
    EXPECT_EQ(vantorel::testing::read_text_file(library_path()), bytes);
    EXPECT_EQ(fs::last_write_time(library_path()), time);
    EXPECT_EQ(filters().filters().size(), 1u);
}

TEST_F(PeakFilteringPageTest, AtTheHighestLevelDisplayingRecordsNeverWritesTheLibrary) {
    const PeakFilter carried = linear("from file", "pk_width", 26, 100);
    write_library({});
    make_gmp(2);
    ASSERT_TRUE(window->started());
    // isVisibleTo asks whether the button would show if the page did, so the answer does not
    // depend on the page being on screen.
    EXPECT_FALSE(page().add_filter_button->isVisibleTo(&page()));
    EXPECT_FALSE(page().remove_filter_button->isVisibleTo(&page()));
    const fs::path a = stats_file(3, two_events(), {carried});
    window->loadCurrent("add", {a.string()});
    // Makes sure the record was really loaded; otherwise an unchanged library would prove nothing.
    ASSERT_EQ(window->loaded_data_list().size(), 1u);
    EXPECT_EQ(vantorel::testing::read_text_file(library_path()), "[]");
    EXPECT_TRUE(filters().filters().empty());
}

TEST_F(PeakFilteringPageTest, AnUnreadableLibrarySaysSoAndIsNotRewrittenFromRecords) {
    vantorel::testing::write_text_file(library_path(), "not json");
    make();
    ASSERT_TRUE(window->started());
    EXPECT_EQ(prompts.count("Error"), 1u);
    EXPECT_EQ(prompts.box_lines().front(), "Error: Couldn't Load filters file");
    // The record carries a filter that would join a readable library. Writing it here would
    // replace the file's content, which has to stay as it is.
    const fs::path a = stats_file(3, two_events(), {linear("x", "pk_width", 26, 100)});
    window->loadCurrent("add", {a.string()});
    EXPECT_EQ(vantorel::testing::read_text_file(library_path()), "not json");
}

TEST_F(PeakFilteringPageTest, PlusOpensTheNewFilterWindowWhoseFilterJoinsTheLibrary) {
    write_library({});
    make();
    ASSERT_TRUE(window->started());
    const fs::path a = stats_file(3, two_events());
    window->loadCurrent("add", {a.string()});
    activate(window->loaded_data_list()[0]);
    choose_type("VUZU S/N");
    click(page().add_filter_button);
    derazid::NewFilterController& nf = *filters().new_filter_controller;
    ASSERT_TRUE(nf.is_open());
    derazid::NewFilterFrame& form = *nf.new_filter_frame;
    // The new window starts with the type chosen on the page, so the filter made below belongs to
    // the list being shown.
    EXPECT_EQ(vantorel::view::chosen(form.new_filter_type_select_canvas->filter_type_combo_box),
              "VUZU S/N");
    // Typed key by key, so the text passes through whatever rule the entries apply to keystrokes,
    // as it would for a user.
    QTest::keyClicks(form.filter_name_entry, "sn gate");
    QTest::keyClicks(form.min_bound_entry, "5");
    QTest::keyClicks(form.max_bound_entry, "50");
    QTest::mouseClick(form.create_filter_button, Qt::LeftButton);
    EXPECT_FALSE(nf.is_open());
    // No type is chosen again: creating the filter has to refresh the page's list by itself.
    EXPECT_EQ(entries(), std::vector<std::string>{"sn gate"});
    EXPECT_EQ(derazid::read_peak_filter_library(library_path()).filters,
              vantorel::FilterList{linear("sn gate", "pk_sn", 5, 50)});
    // Pins the exact text of the file, separators included: the typed 5 is saved as 5.0, and a
    // missing second member as null.
    EXPECT_EQ(vantorel::testing::read_text_file(library_path()),
              R"([{"name": "sn gate", "type": "Linear", "par_1": "pk_sn", "par_2": "pk_arbdia", )"
              R"("vertices": [[5.0, null], [50.0, null]], "log_p1": false, "log_p2": false}])");
}

TEST_F(PeakFilteringPageTest, AFailedLibraryWriteIsReportedAndTheFilterStaysListed) {
    write_library({});
    make();
    ASSERT_TRUE(window->started());
    choose_type("VUZU S/N");
    // Nothing can be renamed onto a folder of the library's name.
    fs::remove(library_path());
    // The inner folder keeps the outer one from being empty, so a plain remove of the target could
    // not clear the way for the save either.
    fs::create_directories(fs::path(library_path()) / "in_the_way");
    filters().add_filter(linear("sn gate", "pk_sn", 5, 50));
    // The failed save does not undo the addition: the filter stays in memory and in the list,
    // though not on disk.
    EXPECT_EQ(entries(), std::vector<std::string>{"sn gate"});
    ASSERT_EQ(prompts.count("Error"), 1u);
    // Only the fixed first line is compared; what follows it is left open.
    EXPECT_EQ(prompts.box_lines().front().rfind("Error: Couldn't save filters file\n", 0), 0u)
        << prompts.box_lines().front();
    // No temporary file is left beside it.
    for (const auto& e : fs::directory_iterator(fs::path(library_path()).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
