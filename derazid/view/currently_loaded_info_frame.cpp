/*
 * Shows a record's metadata as a scrollable table of titles and values grouped by category. One
 * static table of descriptors drives both the layout and the text: the constructor makes a title
 * and a value label for each descriptor, and info_value_text turns the record's value into a
 * string according to the descriptor's format. update_with_data then walks the descriptors and
 * writes to the labels with the same index, so the order of the table and of the two label lists
 * must agree. Titles stay fixed except those of the delivered-power rows, which take on the
 * record's laser wavelength and are reset before each update.
 */
#include "derazid/view/currently_loaded_info_frame.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/main_view.h"
#include "derazid/view/page_widgets.h"
#include "vantorel/data_export.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/view/util_tk.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <variant>

namespace derazid {

namespace keys = vantorel::keys;
namespace pw = page_widgets;
namespace styles = vantorel::styles;
using Kind = InfoFormat::Kind;
using vantorel::DataValue;

namespace {

constexpr int kTitleWidth = 32;
constexpr int kValueWidth = 80;
// In pixels; for the description row it replaces the width derived from kValueWidth.
constexpr int kDescriptionWrapPx = 375;

// Keeps the table below short. The defaults suit formats that use no digits, such as text or
// integer.
InfoFormat f(Kind k, int digits = 0, bool scalar_as_list = false) {
    return InfoFormat{k, digits, scalar_as_list};
}

// A boolean, integer or real; nothing for anything else.
std::optional<double> number(const DataValue& v) {
    return vantorel::is_number(v) ? vantorel::as_real(v) : std::nullopt;
}

std::string fixed(double x, int digits) {
    // Builds a Python format spec: digits = 1 gives "0.1f", so 12.345 reads 12.3.
    return vantorel::pyformat::format("0." + std::to_string(digits) + "f", x);
}

std::string sci(double x, int digits) {
    return vantorel::pyformat::format("0." + std::to_string(digits) + "E", x);
}

// A whole number read as Python's int() reads it (reals are cut).
std::optional<long long> whole(const DataValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    // Infinity and NaN are turned away, because converting them to an integer is undefined. The
    // cut goes towards zero: 2.7 gives 2 and -2.7 gives -2.
    if (const auto* d = std::get_if<double>(&v); d && std::isfinite(*d))
        return static_cast<long long>(std::trunc(*d));
    return std::nullopt;
}

// The elements of a list of numbers; a single number with `scalar_as_list`.
std::optional<std::vector<double>> elements(const DataValue& v, bool scalar_as_list) {
    if (vantorel::is_number(v)) {
        // Whether a lone number counts as a list of one is up to the row: with scalar_as_list a
        // 3.5 gives {3.5}, without it the row gets no text.
        if (!scalar_as_list) return std::nullopt;
        return std::vector<double>{*vantorel::as_real(v)};
    }
    if (const auto* o = std::get_if<vantorel::OptRealArray>(&v)) {
        std::vector<double> out;
        for (const auto& x : *o) {
            if (!x) return std::nullopt;  // an empty element cannot be formatted
            out.push_back(*x);
        }
        return out;
    }
    // Text and other kinds fall through to nothing. An empty list is still a list and gives an
    // empty vector, not nothing.
    if (std::holds_alternative<vantorel::RealArray>(v) ||
        std::holds_alternative<vantorel::IntArray>(v) ||
        std::holds_alternative<vantorel::BoolArray>(v))
        return vantorel::as_reals(v);
    return std::nullopt;
}

// Puts the separator before each element but the first: {1, 2.5} with one digit becomes "1.0,
// 2.5". An empty list gives an empty string, which info_value_text returns as a valid text.
std::string joined(const std::vector<double>& xs, const std::function<std::string(double)>& one) {
    std::string out;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (i) out += ", ";
        out += one(xs[i]);
    }
    return out;
}

// Tests the text of the key and ignores case. A new descriptor whose key contains "power" is thus
// treated as a delivered-power row, with its title rewritten by reset_power_titles and
// update_with_data.
bool is_power_key(std::string_view key) {
    std::string lower(key);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("power") != std::string::npos;
}

}  // namespace

const std::vector<InfoDescriptor>& fileInfoDescriptors() {
    // Built on the first call and then shared, so its order stays the same for the program's life.
    // The last number of a row is its category, and rows must stay sorted by it: the constructor
    // creates labels category by category, while updates index them by table position. A category
    // 4 row moved to the front would have index 0 here but a label near the end. Keys are not
    // unique, as moldID appears in categories 0 and 3, so rows cannot be looked up by key.
    static const std::vector<InfoDescriptor> table{
        {keys::sampleDescription, "Description", f(Kind::text), 0},
        {keys::date, "Acq. Date", f(Kind::text), 0},
        {keys::cartridge_class, "Cartridge Class", f(Kind::text), 0},
        {keys::moldID, "Mold ID", f(Kind::text), 0},
        {keys::cartridge_box_date, "Box Date", f(Kind::text), 0},
        {keys::calPs, "", f(Kind::list_fixed, 1, true), 0},
        {keys::calPsConc, "", f(Kind::list_sci, 1, true), 0},
        {keys::hardware_version, "Hardware Version", f(Kind::text), 0},
        {keys::fluor_config, "No. Fluor Channels", f(Kind::channel_count), 0},
        {keys::instrument_number, "Instrument Number", f(Kind::text), 0},
        {keys::acqtime, "Acq. Time", f(Kind::fixed, 1), 1},
        {keys::v_low, "-V", f(Kind::fixed, 1), 1},
        {keys::v_high, "+V", f(Kind::fixed, 1), 1},
        {keys::calculated_delivered_power, "Delivered Power (mW)", f(Kind::fixed, 1), 1},
        {keys::calculated_delivered_power2, "Delivered Power (mW)", f(Kind::fixed, 1), 1},
        {keys::apd_gains, "APD Gains (FL1, FL2, FL3)", f(Kind::list_fixed, 1), 1},
        {keys::nblockages, "Blockage Events", f(Kind::integer), 1},
        {keys::setPs, "Port Set Pressures", f(Kind::list_fixed, 2), 1},
        {keys::measuredPs, "Port Measured Pressures", f(Kind::pressures, 2), 1},
        {"(dx,dy,dz)_final", "Final (dx,dy,dz)", f(Kind::final_offsets), 1},
        {keys::xy_cc_final, "xy_cc_final", f(Kind::fixed, 3), 1},
        {keys::dz_cc_final, "dz_cc_final", f(Kind::truncated, 3), 1},
        {keys::minsigma, "Peak Threshold (x Sigma)", f(Kind::fixed, 1), 2},
        {keys::absPkThreshold, "Peak Threshold (Norm. V)", f(Kind::sci, 1), 2},
        {keys::fft_noise_measure, "FFT Noise", f(Kind::sci, 3), 2},
        {keys::noisemeasure, "Baseline Fit Noise", f(Kind::second_sci, 3), 2},
        {keys::fitwidth, "Fit Width (us)", f(Kind::fixed, 1), 2},
        {keys::csMeanTT, "Transit Time Mean (us)", f(Kind::fixed, 1), 2},
        {keys::csStdTT, "Transit Time STD (us)", f(Kind::fixed, 1), 2},
        {keys::csN, "Transit Time N", f(Kind::integer), 2},
        {keys::measured_volume, "Measured Volume (nL)", f(Kind::nanolitres, 1), 2},
        {keys::npeaks, "Total Events", f(Kind::integer), 2},
        {keys::cartridgeCalVers, "Calibration File Version", f(Kind::text), 3},
        {keys::moldID, "Mold ID", f(Kind::text), 3},
        {keys::mold_cal_date, "Calibration Date", f(Kind::text), 3},
        {keys::csA, "Concentration Cal", f(Kind::sci, 2), 3},
        {keys::diameterScalingFactor, "Diameter Cal", f(Kind::fixed, 1), 3},
        {keys::linearityScalingFactor, "Linearity Cal", f(Kind::fixed, 1), 3},
        {keys::mesf_scaling_factors, "MESF Cal", f(Kind::list_fixed, 1), 3},
        {keys::comp_csRefine, "Component Concentration Factor", f(Kind::text), 4},
        {keys::comp_dsRefine, "Component Diameter Factor", f(Kind::text), 4},
        {keys::comp_mesf_refine, "Component MESF Factors", f(Kind::list_fixed, 1), 4},
        {keys::statsfnames, "Component Files", f(Kind::lines), 4},
    };
    return table;
}

std::string info_title(const InfoDescriptor& d) {
    // An empty label falls back on the key, so the calPs row is titled with its key text.
    return std::string(d.label.empty() ? d.key : d.label) + ": ";
}

// Gives the text of one row, or nothing if the record lacks the value or holds a kind that the
// format cannot take. Nothing and an empty string differ for the caller: the first leaves the
// label untouched, the second clears it.
std::optional<std::string> info_value_text(const InfoDescriptor& d,
                                           const vantorel::VantorelData& record) {
    const InfoFormat& fmt = d.format;
    try {
        // Handled ahead of the lookup by d.key, because this row's text is put together from three
        // other keys. Offsets of 1.9, -2 and 3 give "(1, -2, 3)", as whole() cuts the fraction.
        if (fmt.kind == Kind::final_offsets) {
            std::array<long long, 3> xyz{};
            const std::array<std::string_view, 3> names{keys::dx_final, keys::dy_final,
                                                        keys::dz_final};
            for (std::size_t i = 0; i < 3; ++i) {
                const DataValue* v = record.find(names[i]);
                const auto w = v ? whole(*v) : std::nullopt;
                // One missing or unusable offset drops the whole triple, so no partial position is
                // shown.
                if (!w) return std::nullopt;
                xyz[i] = *w;
            }
            return "(" + std::to_string(xyz[0]) + ", " + std::to_string(xyz[1]) + ", " +
                   std::to_string(xyz[2]) + ")";
        }
        const DataValue* v = record.find(d.key);
        if (!v) return std::nullopt;
        switch (fmt.kind) {
            case Kind::text:
                return vantorel::data_export::value_text(*v);
            case Kind::fixed:
                if (const auto x = number(*v)) return fixed(*x, fmt.digits);
                return std::nullopt;
            case Kind::sci:
                if (const auto x = number(*v)) return sci(*x, fmt.digits);
                return std::nullopt;
            case Kind::nanolitres:
                // The factor 1e6 turns millilitres into nanolitres: 0.00012 becomes 120 and, with
                // one digit, reads 1.2E+02.
                if (const auto x = number(*v)) return sci(*x * 1e6, fmt.digits);
                return std::nullopt;
            case Kind::integer:
                if (const auto w = whole(*v)) return std::to_string(*w);
                return std::nullopt;
            case Kind::truncated:
                // The fraction is cut before formatting, so 2.75 with three digits reads 2.000.
                if (const auto w = whole(*v)) return fixed(static_cast<double>(*w), fmt.digits);
                return std::nullopt;
            case Kind::list_fixed:
            case Kind::list_sci: {
                const auto xs = elements(*v, fmt.scalar_as_list);
                if (!xs) return std::nullopt;
                const int n = fmt.digits;
                if (fmt.kind == Kind::list_fixed)
                    return joined(*xs, [n](double x) { return fixed(x, n); });
                return joined(*xs, [n](double x) { return sci(x, n); });
            }
            case Kind::pressures: {
                const auto xs = elements(*v, false);
                // Fewer values than displayed channels give no text. The test keeps the indexing
                // below in range provided the channel numbers start at 1 and do not exceed the
                // length of the display order; surplus values are ignored.
                if (!xs || xs->size() < PRESSURE_SENSORS_CHANNEL_DISPLAY_ORDER.size())
                    return std::nullopt;
                std::vector<double> ordered;
                // Channel numbers count from 1 and the array from 0, so channel 3 reads element 2.
                // The values appear in display order, not in the order in which they are stored.
                for (int channel : PRESSURE_SENSORS_CHANNEL_DISPLAY_ORDER)
                    ordered.push_back((*xs)[static_cast<std::size_t>(channel - 1)]);
                const int n = fmt.digits;
                return joined(ordered, [n](double x) { return fixed(x, n); });
            }
            case Kind::second_sci: {
                const auto xs = elements(*v, false);
                // The row shows the second element alone, so a list of one has nothing to show.
                if (!xs || xs->size() < 2) return std::nullopt;
                return sci((*xs)[1], fmt.digits);
            }
            case Kind::channel_count: {
                const auto xs = elements(*v, false);
                if (!xs) return std::nullopt;
                int on = 0;
                // Counts the entries that are not zero: {1, 0, 1} gives "2". The entries are flags
                // here, and their size does not matter.
                for (double x : *xs)
                    on += x != 0.0 ? 1 : 0;
                return std::to_string(on);
            }
            case Kind::lines: {
                std::vector<std::string> names;
                // A single string is taken as a list of one name. Each name is followed by a line
                // end, the last one too, so "a" and "b" give "a\nb\n".
                if (const auto* list = std::get_if<vantorel::TextArray>(v))
                    names = *list;
                else if (const auto* one = std::get_if<std::string>(v))
                    names = {*one};
                else
                    return std::nullopt;
                std::string out;
                for (const auto& n : names)
                    out += n + "\n";
                return out;
            }
            case Kind::final_offsets:
                break;
        }
    } catch (const std::exception&) {
        // A value of an unexpected kind leaves the row as it is.
    }
    return std::nullopt;
}

// The parent serves the base as both view and root. The view reference and the second queue are
// accepted but not used.
CurrentlyLoadedInfoFrame::CurrentlyLoadedInfoFrame(View&, QWidget* parent,
                                                   DataViewWindow& controller,
                                                   vantorel::TaskQueue& queue, vantorel::TaskQueue&)
    : QFrame(parent), DerazidFrame(parent, parent, &controller, queue) {
    styles::set_style(this, styles::NBFrameStyleName);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(pw::label(this, "Selected : ", 7), 0, 0, Qt::AlignLeft);
    selected_file_info_label = pw::label(this, "", 65);
    grid->addWidget(selected_file_info_label, 0, 1);
    grid->setColumnStretch(1, 1);

    details_frame = new QGroupBox(QStringLiteral("Details"), this);
    styles::set_style(details_frame, styles::DVFileInfoFrameStyleName);
    auto* details = new QGridLayout(details_frame);
    grid->addWidget(details_frame, 2, 0, 1, 2);
    grid->setRowStretch(2, 1);

    fileInfoCanvas = new QScrollArea(details_frame);
    fileInfoCanvas->setFrameShape(QFrame::NoFrame);
    fileInfoCanvas->setMinimumSize(485, 425);
    fileInfoCanvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fileInfoCanvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With resizing off, the area leaves the inner widget at its own size and scrolls over it,
    // where it would otherwise fit the widget to the visible part.
    fileInfoCanvas->setWidgetResizable(false);
    details->addWidget(fileInfoCanvas, 0, 0);

    // Created without a parent because setWidget hands it to the scroll area, which then owns it
    // and the labels inside.
    fileInfoSubFrame = new QWidget();
    vantorel::view::make_plain_canvas(fileInfoSubFrame);
    auto* table = new QGridLayout(fileInfoSubFrame);
    table->setContentsMargins(2, 2, 2, 2);
    table->setVerticalSpacing(1);
    int row = 0;
    // An empty label across both columns; its width gives the table a minimum width whatever the
    // values are.
    table->addWidget(pw::label(fileInfoSubFrame, "", kValueWidth), row++, 0, 1, 2);
    const auto& rows = fileInfoDescriptors();
    // The outer loop sets the order of the labels, and a descriptor whose category lies outside
    // file_info_categories would get no labels at all. The label lists would then be shorter than
    // the table, and updates by index would run past their end.
    for (int category = 0; category < static_cast<int>(file_info_categories.size()); ++category) {
        if (category > 0) table->addWidget(new QLabel(fileInfoSubFrame), row++, 0, 1, 2);
        table->addWidget(
            pw::label(fileInfoSubFrame,
                      (std::string(file_info_categories[static_cast<std::size_t>(category)]) + ":")
                          .c_str()),
            row++, 0, 1, 2, Qt::AlignLeft);
        for (const auto& d : rows) {
            if (d.category != category) continue;
            auto* title = pw::label(fileInfoSubFrame, info_title(d).c_str(), kTitleWidth,
                                    Qt::AlignRight | Qt::AlignTop);
            auto* value =
                pw::label(fileInfoSubFrame, "", kValueWidth, Qt::AlignLeft | Qt::AlignTop);
            if (d.key == keys::sampleDescription) {
                // The description is free text and may be long, so it wraps at a fixed width and
                // grows downwards. Equal minimum and maximum widths keep the column from changing
                // with the text.
                value->setWordWrap(true);
                value->setMinimumWidth(kDescriptionWrapPx);
                value->setMaximumWidth(kDescriptionWrapPx);
            }
            // Lets the user select a value with the mouse and copy it, although it is only a
            // label.
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            table->addWidget(title, row, 0, Qt::AlignLeft | Qt::AlignTop);
            table->addWidget(value, row, 1, Qt::AlignTop);
            ++row;
            // The two lists are filled together, so one index finds the title and the value of the
            // same row.
            file_info_title_label_list.push_back(title);
            file_info_data_label_list.push_back(value);
        }
    }
    // The table keeps its own size inside the scroll area (both bars scroll).
    fileInfoSubFrame->adjustSize();
    // Comes after the rows are in place and adjustSize has run, since the area will not resize the
    // widget later.
    fileInfoCanvas->setWidget(fileInfoSubFrame);

    // The file name and the value labels go into the inherited list; the titles do not, so work
    // done through that list leaves them standing.
    labels.emplace_back(selected_file_info_label);
    for (QLabel* l : file_info_data_label_list)
        labels.emplace_back(l);
}

// Puts the neutral title back on the power rows and so removes a wavelength left by an earlier
// record.
void CurrentlyLoadedInfoFrame::reset_power_titles() {
    const auto& rows = fileInfoDescriptors();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (is_power_key(rows[i].key))
            file_info_title_label_list[i]->setText(QString::fromUtf8(kDeliveredPowerTitle));
}

void CurrentlyLoadedInfoFrame::update_with_data(const vantorel::DataPtr& active_data,
                                                const vantorel::VantorelDataList&) {
    if (!active_data) return;
    // The writes below are bracketed by save_state and reset_state. An early return added between
    // them would leave the labels in the writing state, so rows are skipped with continue.
    save_state();
    enable_writing();
    const vantorel::VantorelData& rec = *active_data;
    // Shows the last part of the path only: /data/run1.csv appears as run1.csv.
    selected_file_info_label->setText(
        QString::fromStdString(std::filesystem::path(rec.absPath).filename().string()));
    // Must come before the loop, which rewrites a power title only if it finds a wavelength;
    // otherwise the previous record's wavelength would stay.
    reset_power_titles();
    const auto& rows = fileInfoDescriptors();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const InfoDescriptor& d = rows[i];
        if (const auto text = info_value_text(d, rec))
            file_info_data_label_list[i]->setText(QString::fromStdString(*text));
        if (!is_power_key(d.key) || !rec.contains(d.key)) continue;
        // Each of the two power rows goes with its own laser: the second power takes the second
        // wavelength, any other power key the first.
        const auto wavelength_key = d.key == keys::calculated_delivered_power2
                                        ? keys::excite_wavelength2
                                        : keys::excite_wavelength;
        const DataValue* wavelength = rec.find(wavelength_key);
        const auto w = wavelength ? number(*wavelength) : std::nullopt;
        if (!w) continue;
        // A wavelength of 488 turns the label "Delivered Power (mW)" into "488.0 Delivered Power
        // (mW): ".
        file_info_title_label_list[i]->setText(
            QString::fromStdString(fixed(*w, 1) + " " + std::string(d.label) + ": "));
    }
    reset_state();
}

// Empty because the page has nothing to give back: its values are labels that the user cannot
// edit.
void CurrentlyLoadedInfoFrame::get_data(const vantorel::DataPtr&) {}

// Raw and stats files are treated alike, as the table only displays: entries stay read-only and
// labels are shown in their normal state.
void CurrentlyLoadedInfoFrame::configure_for_raw_file(bool) {
    set_entries_state(vantorel::view::WidgetState::readonly);
    set_labels_state(vantorel::view::WidgetState::normal);
}

void CurrentlyLoadedInfoFrame::configure_for_stats_file(const std::string&, bool) {
    set_entries_state(vantorel::view::WidgetState::readonly);
    set_labels_state(vantorel::view::WidgetState::normal);
}

void CurrentlyLoadedInfoFrame::set_for_no_file(bool stats_processing_active) {
    DerazidFrame::set_for_no_file(stats_processing_active);
    // The power titles need this separate step, as they are not in the inherited label list.
    reset_power_titles();
}

}  // namespace derazid
