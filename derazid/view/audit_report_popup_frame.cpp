/*
 * Builds the audit search form and turns its fields into the dictionary of a search. While the
 * user types, the key rules keep out text that cannot become a month, day or year. Whether the
 * three parts make a real date is decided later, when get_data_from_gui reads them through
 * read_date. That method tells blank fields from bad ones, refuses a faulty range with one message
 * box, and otherwise writes the dates and choices under keys that depend on the clock selected.
 */
#include "derazid/view/audit_report_popup_frame.h"

#include "models/audit_log_db.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pynum.h"
#include "vantorel/view/util_tk.h"

#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <array>
#include <cctype>

namespace derazid {

namespace audit = vantorel::models::audit_log_db;
namespace console = vantorel::console;
using vantorel::view::chars_width;
using vantorel::view::FormDict;

namespace {

// True for empty text, which lets a field be cleared. The unsigned char parameter matters because
// isdigit is undefined for negative values, which bytes of non-ASCII text can be.
bool all_digits(const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "" or "0", one digit 1-9, or two digits from `lo` to `hi` (a leading zero
// allowed for 01 to 09).
bool two_digit_rule(const std::string& t, int hi) {
    // Both tests come before the arithmetic below, which relies on two characters that are digits.
    if (t.size() > 2 || !all_digits(t)) return false;
    // A lone 0 has to pass because it is the first keystroke of 05.
    if (t.size() < 2) return true;
    // With hi = 12, "13" gives 13 and is refused, "00" gives 0 and is refused, and "09" gives 9
    // and passes.
    const int v = (t[0] - '0') * 10 + (t[1] - '0');
    return v >= 1 && v <= hi;
}

// Borrowed pointers to the three entries of one date. empty() tells a date left blank from one
// typed wrongly, which read_date reports alike as nothing.
struct DateFields {
    QLineEdit* month;
    QLineEdit* day;
    QLineEdit* year;
    bool empty() const {
        return month->text().isEmpty() && day->text().isEmpty() && year->text().isEmpty();
    }
};

// The date of the three fields, or nothing when one is empty or not an
// integer or the three make no calendar date.
std::optional<std::array<int, 3>> read_date(const DateFields& f) {
    // A parse that throws, as for a blank field, ends in the catch below as no date.
    try {
        const long long y = vantorel::pynum::parse_python_int(f.year->text().toStdString());
        const long long m = vantorel::pynum::parse_python_int(f.month->text().toStdString());
        const long long d = vantorel::pynum::parse_python_int(f.day->text().toStdString());
        // The range is checked on the long long values, so the casts to int below cannot cut off a
        // large number.
        if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
        // QDate knows the length of months and leap years, so it refuses 29 February 2023, which
        // passes the range check above.
        if (!QDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)).isValid())
            return std::nullopt;
        return std::array<int, 3>{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

FormDict date_value(const std::optional<std::array<int, 3>>& d) {
    if (!d) return nullptr;
    return FormDict::array({(*d)[0], (*d)[1], (*d)[2]});
}

QComboBox* choice_box(QWidget* parent, const audit::DisplayPairs& pairs) {
    auto* box = new QComboBox(parent);
    box->setEditable(false);
    // "Any" is added without item data, unlike the entries after it. choice_key recognises it by
    // that missing data and not by its text or position.
    box->addItem(QStringLiteral("Any"));
    for (const auto& [display, key] : pairs)
        box->addItem(QString::fromStdString(display), QString::fromStdString(key));
    box->setCurrentIndex(0);
    box->setMinimumWidth(chars_width(box, 15));
    return box;
}

// Returns the stored key and not the displayed text; an invalid variant, as for "Any", becomes
// null.
FormDict choice_key(const QComboBox* box) {
    const QVariant key = box->currentData();
    if (!key.isValid() || key.isNull()) return nullptr;
    return key.toString().toStdString();
}

}  // namespace

bool valid_month_text(const std::string& t) {
    return two_digit_rule(t, 12);
}

bool valid_day_text(const std::string& t) {
    return two_digit_rule(t, 31);
}

bool valid_year_text(const std::string& t) {
    return t.size() <= 4 && all_digits(t);
}

AuditReportPopupFrame::AuditReportPopupFrame(QWidget* root_, Callback export_callback,
                                             Callback cancel_callback)
    : PopupFrameABC(root_) {
    auto* grid = new QGridLayout(this);
    setMinimumWidth(chars_width(this, kAuditSpacerChars));

    auto* dates = new QFrame(this);
    vantorel::view::make_plain_canvas(dates);
    auto* row = new QGridLayout(dates);
    row->setContentsMargins(0, 0, 0, 0);
    // Shared by the two lambdas below, which capture it by reference and advance it. The order of
    // the calls is therefore the order of the widgets from left to right.
    int col = 0;
    row->addWidget(new QLabel(QStringLiteral("Date Range (MM/DD/YYYY):"), dates), 0, col++);
    auto entry = [&](int chars, bool (*rule)(const std::string&)) {
        auto* e = new QLineEdit(dates);
        e->setFixedWidth(chars_width(e, chars) + 10);
        // The rule sees the text as it would be after the keystroke, so it must accept unfinished
        // entries too.
        vantorel::view::set_key_validation(e, rule);
        row->addWidget(e, 0, col++);
        return e;
    };
    auto text = [&](const char* t) {
        row->addWidget(new QLabel(QString::fromUtf8(t), dates), 0, col++);
    };
    t0_month_entry = entry(2, valid_month_text);
    text("/");
    t0_day_entry = entry(2, valid_day_text);
    text("/");
    t0_year_entry = entry(4, valid_year_text);
    text(" - ");
    t1_month_entry = entry(2, valid_month_text);
    text("/");
    t1_day_entry = entry(2, valid_day_text);
    text("/");
    t1_year_entry = entry(4, valid_year_text);
    // Starts at 1, the value tied to the Local button below, so a new form uses local time.
    local_time_var_ = new RadioVar(this, 1);
    local_radio = new QRadioButton(QStringLiteral("Local"), dates);
    utc_radio = new QRadioButton(QStringLiteral("UTC"), dates);
    local_time_var_->add(local_radio, 1);
    local_time_var_->add(utc_radio, 0);
    row->addWidget(local_radio, 0, col++);
    row->addWidget(utc_radio, 0, col++);
    grid->addWidget(dates, 0, 0, 1, 2);

    auto* activity_label = new QLabel(QStringLiteral("Activity Type:"), this);
    activity_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    activity_type_box = choice_box(this, audit::ACTIVITY_TYPE_DISPLAY_KEY_PAIRS);
    auto* file_label = new QLabel(QStringLiteral("File Type:"), this);
    file_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    file_type_box = choice_box(this, audit::FILE_TYPE_DISPLAY_KEY_PAIRS);
    grid->addWidget(activity_label, 1, 0);
    grid->addWidget(activity_type_box, 1, 1, Qt::AlignLeft);
    grid->addWidget(file_label, 2, 0);
    grid->addWidget(file_type_box, 2, 1, Qt::AlignLeft);

    auto* buttons = new QFrame(this);
    vantorel::view::make_plain_canvas(buttons);
    auto* b = new QGridLayout(buttons);
    export_button =
        make_command_button(QStringLiteral("Export"), buttons, std::move(export_callback));
    cancel_button =
        make_command_button(QStringLiteral("Cancel"), buttons, std::move(cancel_callback));
    b->addWidget(export_button, 0, 0);
    b->addWidget(cancel_button, 0, 1);
    grid->addWidget(buttons, 3, 0, 1, 2);
}

bool AuditReportPopupFrame::local_time_selected_var() const {
    return local_time_var_->get() == 1;
}

std::optional<FormDict> AuditReportPopupFrame::get_data_from_gui() {
    const DateFields f0{t0_month_entry, t0_day_entry, t0_year_entry};
    const DateFields f1{t1_month_entry, t1_day_entry, t1_year_entry};
    const auto t0 = read_date(f0);
    // This line is also printed when the date was simply left blank, which by itself is no reason
    // to refuse.
    if (!t0) console::print("t0 is empty or invalid.");
    const auto t1 = read_date(f1);
    if (!t1) console::print("t1 is empty or invalid.");
    bool refused = false;
    // Arrays compare element by element, and read_date puts the year first, then month and day, so
    // this is calendar order. {2024, 2, 28} comes before {2024, 3, 1}, and two equal dates pass as
    // a range of one day.
    if (t0 && t1 && *t1 < *t0) {
        console::print("Invalid date range, second date precedes the first.");
        refused = true;
    }
    // A field typed into that gives no date, or one date without the other.
    if ((!t0 && !f0.empty()) || (!t1 && !f1.empty()) || (t0.has_value() != t1.has_value()))
        refused = true;
    // The different causes meet here, so a form with several mistakes still shows a single box.
    if (refused) {
        show_error(kAuditReportTitle, kAuditDateRangeMessage);
        return std::nullopt;
    }
    // The clock is recorded in the key names alone: with UTC chosen the dates go under
    // t0_int_tuple_utc and t1_int_tuple_utc, and the loc keys are absent. The date numbers are not
    // converted.
    const std::string suffix = local_time_selected_var() ? "loc" : "utc";
    FormDict d = FormDict::object();
    d["t0_int_tuple_" + suffix] = date_value(t0);
    d["t1_int_tuple_" + suffix] = date_value(t1);
    d["activity_type"] = choice_key(activity_type_box);
    d["file_type"] = choice_key(file_type_box);
    d["e_sign_name"] = nullptr;
    return d;
}

void AuditReportPopupFrame::populate_gui_with_data(const FormDict&) {}

}  // namespace derazid
