// The audit search form: what the date fields take while typing, and what the
// form reads.
#include "derazid/view/audit_report_popup_frame.h"

#include "tests/support/fake_prompts.h"
#include "tests/support/gui/gui_events.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/py_json.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace pj = vantorel::py_json;
using derazid::AuditReportPopupFrame;
using vantorel::testing::FakePrompts;

namespace {

// A shown form with its message boxes captured by prompts. The order of the members matters:
// scoped refers to prompts, and frame is built from window, so each must be declared after the one
// it uses.
struct Form {
    FakePrompts prompts;
    vantorel::gui::ScopedPrompts scoped{prompts};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    AuditReportPopupFrame* frame = new AuditReportPopupFrame(window.get(), nullptr, nullptr);
    Form() { window->show(); }

    // Sends key events instead of setting the text, so that the key rule is applied at every
    // keystroke.
    void type(QLineEdit* e, const QString& keys) {
        e->setFocus();
        QTest::keyClicks(e, keys);
    }
    // Types both dates ("MM", "DD", "YYYY" each), replacing what was there.
    void dates(const QString& m0, const QString& d0, const QString& y0, const QString& m1,
               const QString& d1, const QString& y1) {
        const std::pair<QLineEdit*, QString> fields[] = {
            {frame->t0_month_entry, m0}, {frame->t0_day_entry, d0}, {frame->t0_year_entry, y0},
            {frame->t1_month_entry, m1}, {frame->t1_day_entry, d1}, {frame->t1_year_entry, y1}};
        for (const auto& [e, text] : fields) {
            // Without clearing, new keys would be added to the old text and refused by the length
            // limit, as a fifth digit after 2024 would be.
            e->clear();
            type(e, text);
        }
    }
    // Gives the dictionary as JSON text, so one comparison covers keys, order and values; a
    // refused form reads as "none".
    std::string read() {
        const auto d = frame->get_data_from_gui();
        return d ? pj::dumps(*d) : std::string("none");
    }
};

}  // namespace

TEST(AuditForm, DateFieldsTakeWhatCanStillBecomeADate) {
    Form f;
    struct Case {
        QLineEdit* entry;
        const char* keys;
        const char* kept;
    };
    // A refused key leaves the earlier text in place and typing goes on: "13" keeps the 1, and
    // "2x0" loses the x but still takes the 0. The day rule does not look at the month, so 31 is
    // accepted here whatever the month field holds.
    const Case cases[] = {
        {f.frame->t0_month_entry, "05", "05"},     {f.frame->t0_month_entry, "13", "1"},
        {f.frame->t0_month_entry, "12", "12"},     {f.frame->t0_month_entry, "00", "0"},
        {f.frame->t0_month_entry, "9", "9"},       {f.frame->t0_month_entry, "1a", "1"},
        {f.frame->t0_day_entry, "32", "3"},        {f.frame->t0_day_entry, "31", "31"},
        {f.frame->t0_day_entry, "07", "07"},       {f.frame->t0_day_entry, "29", "29"},
        {f.frame->t0_year_entry, "20245", "2024"}, {f.frame->t0_year_entry, "2x0", "20"},
    };
    for (const Case& c : cases) {
        c.entry->clear();
        f.type(c.entry, c.keys);
        EXPECT_EQ(c.entry->text().toStdString(), c.kept) << c.keys;
    }
    // Both digits deleted: empty again.
    f.frame->t0_month_entry->clear();
    f.type(f.frame->t0_month_entry, "05");
    // Deleting passes through "0" and then the empty text, and the rule has to accept both.
    QTest::keyClick(f.frame->t0_month_entry, Qt::Key_Backspace);
    QTest::keyClick(f.frame->t0_month_entry, Qt::Key_Backspace);
    EXPECT_EQ(f.frame->t0_month_entry->text(), "");
}

TEST(AuditForm, ReadsTheDaysOfTheChosenClockOrRefusesWithTheBox) {
    Form f;
    vantorel::console::Capture console;
    // All empty: every date, "Any" choices as null.
    EXPECT_EQ(f.read(),
              R"({"t0_int_tuple_loc": null, "t1_int_tuple_loc": null, "activity_type": null, )"
              R"("file_type": null, "e_sign_name": null})");
    // Blank dates are reported on the console although the form is accepted, hence no box below.
    EXPECT_TRUE(console.contains("t0 is empty or invalid."));
    EXPECT_TRUE(console.contains("t1 is empty or invalid."));
    EXPECT_TRUE(f.prompts.box_lines().empty());

    // Typed with and without a leading zero: "02" and "3" must come out as the plain numbers 2 and
    // 3.
    f.dates("02", "28", "2024", "3", "1", "2024");
    // The boxes are chosen by displayed text, while the result below must hold the stored keys
    // failed_auth and data_export.
    ASSERT_TRUE(vantorel::testing::user_choose(f.frame->activity_type_box, "Failed Login"));
    ASSERT_TRUE(vantorel::testing::user_choose(f.frame->file_type_box, "Data Export"));
    EXPECT_EQ(
        f.read(),
        R"({"t0_int_tuple_loc": [2024, 2, 28], "t1_int_tuple_loc": [2024, 3, 1], )"
        R"("activity_type": "failed_auth", "file_type": "data_export", "e_sign_name": null})");
    // Switching the clock must change the suffix of the date keys and leave the two choices as
    // they were.
    QTest::mouseClick(f.frame->utc_radio, Qt::LeftButton);
    f.dates("3", "1", "2024", "3", "1", "2024");  // one day
    EXPECT_EQ(
        f.read(),
        R"({"t0_int_tuple_utc": [2024, 3, 1], "t1_int_tuple_utc": [2024, 3, 1], )"
        R"("activity_type": "failed_auth", "file_type": "data_export", "e_sign_name": null})");

    // Refused: a date not on the calendar, partly typed, alone, or an end
    // before the start. Each shows the one box.
    struct Case {
        const char* what;
        QString m0, d0, y0, m1, d1, y1;
        const char* line;
    };
    // Each case reaches the refusal by its own path. In "one date" the blank start is no error by
    // itself; the form is refused because only the end has a value. In "inverted" both dates are
    // valid and the comparison refuses them.
    const Case cases[] = {
        {"February 31", "2", "31", "2024", "3", "1", "2024", "t0 is empty or invalid."},
        {"29 February of a common year", "2", "1", "2024", "2", "29", "2023",
         "t1 is empty or invalid."},
        {"year missing", "1", "5", "", "1", "6", "2024", "t0 is empty or invalid."},
        {"one date", "", "", "", "1", "6", "2024", "t0 is empty or invalid."},
        {"inverted", "1", "6", "2024", "1", "5", "2024",
         "Invalid date range, second date precedes the first."},
    };
    for (const Case& c : cases) {
        // Cleared so that a line printed for an earlier case cannot satisfy this one.
        console.clear();
        // The boxes add up over the whole test, so the count is taken first to show that this read
        // adds exactly one.
        const std::size_t before = f.prompts.box_lines().size();
        f.dates(c.m0, c.d0, c.y0, c.m1, c.d1, c.y1);
        EXPECT_EQ(f.read(), "none") << c.what;
        EXPECT_TRUE(console.contains(c.line)) << c.what << "\n" << console.text();
        const auto lines = f.prompts.box_lines();
        ASSERT_EQ(lines.size(), before + 1) << c.what;
        EXPECT_EQ(lines.back(),
                  "Audit report: Invalid date range: enter both dates as MM/DD/YYYY, the second "
                  "not before the first, or leave all date fields empty.")
            << c.what;
    }
    // Filling the form does nothing.
    f.frame->populate_gui_with_data(pj::loads(R"({"t0_int_tuple_loc": [2020, 1, 1]})"));
    // 2024 was typed by the last refused case; a form that took the data would show 2020.
    EXPECT_EQ(f.frame->t0_year_entry->text(), "2024");
}
