/*
 * Builds three popup forms from JSON or option data, hands back what the user typed, and refills
 * the entries on request. Each settings form keeps its line edits beside the JSON key they belong
 * to, and get_data_from_gui() and populate_gui_with_data() walk those lists, so only keys with a
 * row are read or refilled. Values become text through number_text() and return through the
 * Python-style parsers; a failed parse shows an error box and yields nullopt, not a partial
 * result. The forms apply nothing themselves: their buttons just run the callbacks passed in.
 */
#include "acquire/gui/popup_frames.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/util/pynum.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fmt/format.h>

namespace acquire::gui {

namespace {

// The parent owns the button, so the returned pointer is good only while the form lives. The
// button is also the context object of the connection, so the connection and the stored callback
// go away with it. The lambda is mutable because calling the wrapped callback may change it, and a
// captured object would otherwise be const.
QPushButton* make_button(QWidget* parent, const char* name, const QString& text,
                         std::function<void()> fn) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    QObject::connect(b, &QPushButton::clicked, b,
                     [g = vantorel::gui::guarded(std::move(fn))]() mutable { g(); });
    return b;
}

QLineEdit* make_entry(QWidget* parent, const std::string& name, const std::string& text) {
    auto* e = new QLineEdit(QString::fromStdString(text), parent);
    e->setObjectName(QString::fromStdString(name));
    return e;
}

std::string number_text(const nlohmann::ordered_json& v) {
    // Integers are tested first because is_number() is true for them as well, and a detour through
    // double would lose digits above 2 to the power 53.
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) {
        const double d = v.get<double>();
        if (d == static_cast<double>(static_cast<long long>(d)))
            return std::to_string(static_cast<long long>(d));
        return fmt::format("{}", d);
    }
    if (v.is_string()) return v.get<std::string>();
    return {};
}

std::string text_of(const QLineEdit* e) {
    return e->text().trimmed().toStdString();
}

}  // namespace

// ---- pressure controller settings ----------------------------------------------------------

AlicatSettingsPopupFrame::AlicatSettingsPopupFrame(QWidget* root_,
                                                   const nlohmann::ordered_json& params,
                                                   std::function<void()> apply_callback,
                                                   std::function<void()> close_callback)
    : PopupFrameABC(root_) {
    setObjectName("alicat_settings_frame");
    auto* grid = new QGridLayout(this);
    int row = 0;
    // Rows follow the order in which the settings were inserted, which ordered_json keeps. row
    // advances with the iterator, so it ends at the first free row: three settings fill rows 0 to
    // 2 and the buttons land in row 3.
    for (auto it = params.begin(); it != params.end(); ++it, ++row) {
        grid->addWidget(new QLabel(QString::fromStdString(it.key()), this), row, 0);
        QLineEdit* e = make_entry(this, "alicat_" + it.key(), number_text(it.value()));
        grid->addWidget(e, row, 1);
        entries_.emplace_back(it.key(), e);
        // Keeps the value with its original JSON type, while the entry holds only its text.
        DEFAULT_VALUES[it.key()] = it.value();
    }
    // With no settings the notice takes row 0 across both columns and row moves on to 1, which
    // keeps the buttons out of its cells.
    if (entries_.empty())
        grid->addWidget(new QLabel("No pressure controller settings were read.", this), row++, 0, 1,
                        2);
    apply_button = make_button(this, "alicat_apply_button", "Apply", std::move(apply_callback));
    close_button = make_button(this, "alicat_close_button", "Close", std::move(close_callback));
    grid->addWidget(apply_button, row, 0);
    grid->addWidget(close_button, row, 1);
}

std::optional<vantorel::view::FormDict> AlicatSettingsPopupFrame::get_data_from_gui() {
    FormDict out = FormDict::object();
    // Stops at the first entry that does not parse, so one call shows at most one error box, and
    // the values gathered so far are dropped. Without any settings the result is an empty object,
    // not nullopt.
    for (const auto& [key, entry] : entries_) {
        try {
            out[key] = vantorel::pynum::parse_python_int(text_of(entry));
        } catch (const std::exception&) {
            show_error("Invalid Entry", key + " must be a whole number.");
            return std::nullopt;
        }
    }
    return out;
}

void AlicatSettingsPopupFrame::populate_gui_with_data(const FormDict& data) {
    // A key that data lacks leaves its entry as it stands. The contains() test has to come first:
    // data is const, and operator[] on a const JSON object requires the key to exist.
    for (const auto& [key, entry] : entries_)
        if (data.contains(key)) entry->setText(QString::fromStdString(number_text(data[key])));
}

// ---- optical configuration ------------------------------------------------------------------

OpticalConfigFrame::OpticalConfigFrame(QWidget* root_, const nlohmann::ordered_json& flx,
                                       const nlohmann::ordered_json& dichro, int num_channels,
                                       std::function<void()> apply_callback,
                                       std::function<void()> close_callback)
    : PopupFrameABC(root_),
      flx_(flx.is_object() ? flx : nlohmann::ordered_json::object()),
      dichro_(dichro.is_object() ? dichro : nlohmann::ordered_json::object()) {
    // flx_ and dichro_ are the form's own copies and are objects by now, whatever was passed in,
    // since anything else was replaced by an empty object. The loops below and the merge in
    // get_data_from_gui() rely on that.
    setObjectName("optical_config_frame");
    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(new QLabel("Band-pass filters", this), row++, 0, 1, 4);
    int column = 0;
    for (const char* h : {"channel", "name", "center (nm)", "bandwidth (nm)"})
        grid->addWidget(new QLabel(h, this), row, column++);
    ++row;
    int shown = 0;
    // Channels past num_channels get no row but stay in flx_. With six definitions and
    // num_channels 4, the first four in insertion order can be edited and the last two pass
    // through get_data_from_gui() unchanged.
    for (auto it = flx_.begin(); it != flx_.end() && shown < num_channels; ++it, ++shown, ++row) {
        const auto& rec = it.value();
        FilterRow r{
            it.key(), make_entry(this, it.key() + "_name", rec.value("name", std::string())),
            make_entry(this, it.key() + "_center", number_text(rec.value("center", 0))),
            make_entry(this, it.key() + "_bandwidth", number_text(rec.value("bandwidth", 0)))};
        grid->addWidget(new QLabel(QString::fromStdString(it.key()), this), row, 0);
        grid->addWidget(r.name, row, 1);
        grid->addWidget(r.center, row, 2);
        grid->addWidget(r.bandwidth, row, 3);
        filters_.push_back(r);
    }
    grid->addWidget(new QLabel("Dichroics", this), row++, 0, 1, 4);
    column = 0;
    for (const char* h : {"dichroic", "name", "laser wavelengths (nm)"})
        grid->addWidget(new QLabel(h, this), row, column++);
    ++row;
    for (auto it = dichro_.begin(); it != dichro_.end(); ++it, ++row) {
        const auto& rec = it.value();
        // Joined with commas because get_data_from_gui() splits at them: the list [488, 561.5] is
        // shown as "488, 561.5".
        std::string list;
        for (const auto& w : rec.value("wavelength_list", nlohmann::ordered_json::array()))
            list += (list.empty() ? "" : ", ") + number_text(w);
        DichroRow r{it.key(),
                    make_entry(this, it.key() + "_name", rec.value("name", std::string())),
                    make_entry(this, it.key() + "_wavelengths", list)};
        grid->addWidget(new QLabel(QString::fromStdString(it.key()), this), row, 0);
        grid->addWidget(r.name, row, 1);
        grid->addWidget(r.wavelengths, row, 2, 1, 2);
        dichros_.push_back(r);
    }
    apply_button = make_button(this, "optical_apply_button", "Apply", std::move(apply_callback));
    close_button = make_button(this, "optical_close_button", "Close", std::move(close_callback));
    grid->addWidget(apply_button, row, 1);
    grid->addWidget(close_button, row, 2);
}

std::optional<vantorel::view::FormDict> OpticalConfigFrame::get_data_from_gui() {
    // Edits go into copies, so a failed parse leaves the stored definitions alone and channels
    // without a row come out as they went in. flx_ and dichro_ are not updated on success either;
    // they keep the values given to the constructor.
    nlohmann::ordered_json flx = flx_;
    nlohmann::ordered_json dichro = dichro_;
    try {
        for (const FilterRow& r : filters_) {
            const std::string what = r.key;
            // Rethrows a parse failure as invalid_argument, the type the outer catch turns into an
            // error box, and names the row and field: a bad center in the row "A" gives "A center
            // must be a number."
            auto number = [&](const QLineEdit* e, const char* field) {
                try {
                    return vantorel::pynum::parse_python_float(text_of(e));
                } catch (const std::exception&) {
                    throw std::invalid_argument(
                        fmt::format("{} {} must be a number.", what, field));
                }
            };
            nlohmann::ordered_json rec = nlohmann::ordered_json::object();
            rec["name"] = text_of(r.name);
            const double c = number(r.center, "center");
            const double b = number(r.bandwidth, "bandwidth");
            // Whole numbers are stored as JSON integers and others as doubles, so an entry of
            // 520.0 is written as 520 while 520.5 stays 520.5.
            rec["center"] = c == static_cast<double>(static_cast<long long>(c))
                                ? nlohmann::ordered_json(static_cast<long long>(c))
                                : nlohmann::ordered_json(c);
            rec["bandwidth"] = b == static_cast<double>(static_cast<long long>(b))
                                   ? nlohmann::ordered_json(static_cast<long long>(b))
                                   : nlohmann::ordered_json(b);
            flx[r.key] = rec;
        }
        for (const DichroRow& r : dichros_) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            // SkipEmptyParts ignores doubled and trailing commas, so "488,,561," gives two values
            // and an empty field gives an empty list.
            const QStringList parts = r.wavelengths->text().split(',', Qt::SkipEmptyParts);
            for (const QString& p : parts) {
                try {
                    // Wavelengths stay doubles even when whole, unlike center and bandwidth;
                    // number_text() still shows 488.0 as "488".
                    list.push_back(vantorel::pynum::parse_python_float(p.trimmed().toStdString()));
                } catch (const std::exception&) {
                    throw std::invalid_argument(r.key + " wavelengths must be numbers.");
                }
            }
            nlohmann::ordered_json rec = nlohmann::ordered_json::object();
            rec["name"] = text_of(r.name);
            rec["wavelength_list"] = list;
            dichro[r.key] = rec;
        }
    } catch (const std::invalid_argument& e) {
        show_error("Invalid Entry", e.what());
        return std::nullopt;
    }
    FormDict out = FormDict::object();
    out["FLX_CHANNEL_DEFS"] = flx;
    out["DICHRO_DEFS"] = dichro;
    return out;
}

void OpticalConfigFrame::populate_gui_with_data(const FormDict& data) {
    // Either half of data may be absent, and keys without a row are ignored. Only the entries
    // change here; flx_ and dichro_ keep their values.
    if (data.contains("FLX_CHANNEL_DEFS"))
        for (const FilterRow& r : filters_)
            if (data["FLX_CHANNEL_DEFS"].contains(r.key)) {
                // A field missing from the record resets its entry to an empty name or 0, whereas
                // a missing record leaves the whole row untouched.
                const auto& rec = data["FLX_CHANNEL_DEFS"][r.key];
                r.name->setText(QString::fromStdString(rec.value("name", std::string())));
                r.center->setText(QString::fromStdString(number_text(rec.value("center", 0))));
                r.bandwidth->setText(
                    QString::fromStdString(number_text(rec.value("bandwidth", 0))));
            }
    if (data.contains("DICHRO_DEFS"))
        for (const DichroRow& r : dichros_)
            if (data["DICHRO_DEFS"].contains(r.key)) {
                const auto& rec = data["DICHRO_DEFS"][r.key];
                r.name->setText(QString::fromStdString(rec.value("name", std::string())));
                std::string list;
                for (const auto& w : rec.value("wavelength_list", nlohmann::ordered_json::array()))
                    list += (list.empty() ? "" : ", ") + number_text(w);
                r.wavelengths->setText(QString::fromStdString(list));
            }
}

// ---- priming warning -------------------------------------------------------------------------

PrimingIssuePopupFrame::PrimingIssuePopupFrame(QWidget* root_, Options o) : PopupFrameABC(root_) {
    setObjectName("priming_issue_frame");
    auto* grid = new QGridLayout(this);
    message = new QLabel(QString::fromStdString(o.msg_str), this);
    message->setObjectName("priming_issue_message");
    grid->addWidget(message, 0, 0, 1, 3);
    // The options were taken by value, so the callbacks can be moved out of them; a label that was
    // not set falls back to the text given here.
    continue_button = make_button(this, "priming_continue_button",
                                  QString::fromStdString(o.continue_label.value_or("Continue")),
                                  std::move(o.continue_callback));
    cancel_button = make_button(this, "priming_cancel_button",
                                QString::fromStdString(o.cancel_label.value_or("Cancel")),
                                std::move(o.cancel_callback));
    grid->addWidget(continue_button, 1, 0);
    grid->addWidget(cancel_button, 1, 1);
    // The callback has to be tested before it is moved from below. Without one,
    // manual_prime_button stays nullptr, so code using that member must check it.
    if (o.manual_prime_callback) {
        manual_prime_button =
            make_button(this, "priming_manual_prime_button",
                        QString::fromStdString(o.manual_prime_label.value_or("Manual Prime")),
                        std::move(o.manual_prime_callback));
        grid->addWidget(manual_prime_button, 1, 2);
    }
}

}  // namespace acquire::gui
