/*
 * Builds the export settings form from titled sections and moves its contents to and from a
 * dictionary. Reading asks the sections in order and merges their answers, giving up at the first
 * one that refuses; filling hands the whole dictionary down to them. Radio choices are held as
 * integers in RadioVar, and the buttons mirror that integer. Clicks change the stored value and
 * then run an optional hook, while values set by the program skip the hook, so code that fills a
 * section has to bring dependent widgets up to date itself.
 */
#include "derazid/view/export_popup_frame.h"

#include "derazid/view/popup_form_values.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/util_tk.h"
#include "vantorel/view/channel_select_frame.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <climits>
#include <cmath>
#include <stdexcept>

namespace derazid {

namespace fv = form_values;
namespace styles = vantorel::styles;
using vantorel::view::FormDict;
using vantorel::view::WidgetState;

namespace {

// The parent widget owns the new button. Without a style name it keeps the default look.
QRadioButton* radio(const QString& text, QWidget* parent, const char* style = nullptr) {
    auto* r = new QRadioButton(text, parent);
    if (style) styles::set_style(r, style);
    return r;
}

// The cell alignment is derived from the style the widget already carries, so the style has to be
// set before this call.
void add_styled(QGridLayout* grid, QWidget* w, int row, int col, int rows = 1, int cols = 1) {
    grid->addWidget(w, row, col, rows, cols, styles::layout_alignment(styles::style_of(w)));
}

// Throws when a stored number does not fit an int. A plain cast could turn 4294967296 into 0 and
// select the first choice unnoticed.
int to_radio_value(const FormDict& v) {
    const long long i = fv::to_int(v);
    if (i < INT_MIN || i > INT_MAX) throw std::out_of_range("choice out of range");
    return static_cast<int>(i);
}

}  // namespace

RadioVar::RadioVar(QObject* parent, int value)
    : QObject(parent), group_(new QButtonGroup(this)), value_(value) {
    // The group sends idClicked for clicks but not for setChecked, so add() and set() do not run
    // on_click.
    QObject::connect(group_, &QButtonGroup::idClicked, this, vantorel::gui::guarded([this](int id) {
                         value_ = id;
                         // Tested at click time, so the owner may assign the hook long after
                         // construction or leave it empty.
                         if (on_click) on_click();
                     }));
}

void RadioVar::add(QRadioButton* button, int value) {
    // The button's id is the value itself, which lets a click report it and set() find the button
    // again. Do not use -1 as a value: the group would then assign an id of its own.
    group_->addButton(button, value);
    // Checks the button that matches the current value. With the initial 0, the button added for 0
    // starts checked.
    button->setChecked(value == value_);
}

void RadioVar::set(int value) {
    value_ = value;
    if (QAbstractButton* b = group_->button(value)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // while clearing. After set(7) with buttons 0 and 1, no button is checked and get() still
    // answers 7.
    group_->setExclusive(false);
    for (QAbstractButton* any : group_->buttons())
        any->setChecked(false);
    group_->setExclusive(true);
}

QPushButton* make_command_button(const QString& text, QWidget* parent, Callback callback) {
    auto* b = new QPushButton(text, parent);
    // Auto-default buttons in a dialog respond to Enter. Turning this off keeps Enter, pressed in
    // an entry, from triggering a command.
    b->setAutoDefault(false);
    // An empty callback is left unconnected, because calling an empty std::function throws.
    if (callback)
        QObject::connect(b, &QPushButton::clicked, b,
                         vantorel::gui::guarded([cb = std::move(callback)](bool) { cb(); }));
    return b;
}

std::optional<FormDict> all_children_or_none(vantorel::view::PopupFrameABC& frame) {
    FormDict merged = FormDict::object();
    // Loops over a copy of the list: a child's read may show an error box, and a change to
    // child_frames during that time would invalidate the loop.
    for (const auto& child : std::vector(frame.child_frames)) {
        if (!child) continue;
        const std::optional<FormDict> d = child->get_data_from_gui();
        // Later children are not asked once one has refused, so the user sees the error of the
        // first refusing section and not a series of them.
        if (!d) return std::nullopt;
        if (!d->is_object()) continue;
        // On a duplicate key the later child's value wins.
        for (const auto& [k, v] : d->items())
            merged[k] = v;
    }
    return merged;
}

// ---- sections --------------------------------------------------------------------

PopupSection::PopupSection(QWidget* root_, const QString& title) : PopupFrameABC(root_) {
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    box = new QGroupBox(title, this);
    styles::set_style(box, styles::DVFrameStyleName);
    box->setMinimumWidth(vantorel::view::chars_width(box, kSectionSpacerChars));
    outer->addWidget(box, 0, 0);
    // The layout is installed on the box, not on the section, so content lands inside the titled
    // border. Derived sections parent their widgets to box and add them to grid.
    grid = new QGridLayout(box);
}

CsdBackgroundsFrame::CsdBackgroundsFrame(QWidget* root_)
    : PopupSection(root_, QStringLiteral("Background Subtraction")) {
    DEFAULT_VALUES = FormDict::object({{"background_subtraction", false}});
    background_subtract_check = new QCheckBox(QStringLiteral("Subtract Backgrounds"), box);
    grid->addWidget(background_subtract_check, 0, 0, Qt::AlignLeft);
    buttons.emplace_back(background_subtract_check);
    // Defaults take the same path as loaded data, so the widgets they fill must already exist
    // here.
    populate_gui_with_data(DEFAULT_VALUES);
}

bool CsdBackgroundsFrame::background_subtract_bool_var() const {
    return background_subtract_check->isChecked();
}

std::optional<FormDict> CsdBackgroundsFrame::get_data_from_gui() {
    return FormDict::object({{"background_subtraction", background_subtract_bool_var()}});
}

void CsdBackgroundsFrame::populate_gui_with_data(const FormDict& d) {
    check_required_keys(d);
    background_subtract_check->setChecked(fv::truth(d["background_subtraction"]));
}

CsdBinningFrame::CsdBinningFrame(QWidget* root_) : PopupSection(root_, QStringLiteral("Binning")) {
    DEFAULT_VALUES = FormDict::object(
        {{"bin_spacing_mode", 0}, {"percent_of_center_spacing", 2.0}, {"equal_bins_spacing", 10}});
    binning_radiobutton_tk_var = new RadioVar(this);
    percent_of_center_radio = radio(QStringLiteral("% of Center:"), box, styles::DVRightRadio);
    equal_bins_radio = radio(QStringLiteral("Equal Bins:"), box, styles::DVRightRadio);
    binning_radiobutton_tk_var->add(percent_of_center_radio, 0);
    binning_radiobutton_tk_var->add(equal_bins_radio, 1);
    percent_of_center_entry = new QLineEdit(box);
    equal_bins_entry = new QLineEdit(box);
    // This rule acts on typing. Text set by the program bypasses it, which is why filling and
    // reading check the values again.
    vantorel::view::set_positive_float_validation(percent_of_center_entry);
    vantorel::view::set_positive_float_validation(equal_bins_entry);
    auto* pct = new QLabel(QStringLiteral("%"), box);
    auto* nm = new QLabel(QStringLiteral("nm"), box);
    add_styled(grid, percent_of_center_radio, 0, 0);
    grid->addWidget(percent_of_center_entry, 0, 1);
    grid->addWidget(pct, 0, 2, Qt::AlignLeft);
    add_styled(grid, equal_bins_radio, 1, 0);
    grid->addWidget(equal_bins_entry, 1, 1);
    grid->addWidget(nm, 1, 2, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    buttons = {percent_of_center_radio, equal_bins_radio};
    entries = {percent_of_center_entry, equal_bins_entry};
    labels = {pct, nm};
    // Covers clicks only; populate_gui_with_data calls the same method itself after setting the
    // mode.
    binning_radiobutton_tk_var->on_click = [this] { binning_radio_button_mode_change_callback(); };
    populate_gui_with_data(DEFAULT_VALUES);
}

void CsdBinningFrame::binning_radio_button_mode_change_callback() {
    const bool percent = binning_radiobutton_tk_var->get() == 0;
    vantorel::view::set_widget_state(percent_of_center_entry,
                                     percent ? WidgetState::normal : WidgetState::readonly);
    vantorel::view::set_widget_state(equal_bins_entry,
                                     percent ? WidgetState::readonly : WidgetState::normal);
}

std::optional<FormDict> CsdBinningFrame::get_data_from_gui() {
    // The keystroke rule admits only empty texts and numbers not below zero.
    auto spacing = [](const QLineEdit* e) -> FormDict {
        const std::string t = e->text().toStdString();
        // An empty entry is stored as null instead of dropping its key, so the dictionary still
        // has the keys needed to fill the form again.
        if (t.empty()) return nullptr;
        try {
            return fv::entry_number(t);
        } catch (const std::invalid_argument&) {
            // Text that is not a number also becomes null. If it belongs to the chosen mode, the
            // check below refuses it.
            return nullptr;
        }
    };
    const int mode = binning_radiobutton_tk_var->get();
    FormDict d = FormDict::object();
    d["bin_spacing_mode"] = mode;
    d["percent_of_center_spacing"] = spacing(percent_of_center_entry);
    d["equal_bins_spacing"] = spacing(equal_bins_entry);

    // Judges the chosen mode's spacing alone, so the other may be null. A mode other than 0 counts
    // as equal bins.
    const FormDict& chosen = mode == 0 ? d["percent_of_center_spacing"] : d["equal_bins_spacing"];
    // is_number comes first because get<double> needs a number. The finite test stops text such as
    // 1e309, which overflows. The upper limit applies to mode 0 alone: 200 is refused as a
    // percentage but accepted as an equal-bins spacing.
    const bool usable = chosen.is_number() && std::isfinite(chosen.get<double>()) &&
                        chosen.get<double>() > 0.0 && (mode != 0 || chosen.get<double>() < 200.0);
    if (!usable) {
        show_error(kDataInputErrorTitle, kBinSpacingMessage);
        return std::nullopt;
    }
    return d;
}

void CsdBinningFrame::populate_gui_with_data(const FormDict& d) {
    // Checked before anything changes, so a dictionary lacking a key leaves this section as it
    // was.
    check_required_keys(d);
    enable_writing();
    binning_radiobutton_tk_var->set(to_radio_value(d["bin_spacing_mode"]));
    // setText bypasses the typing rule, so the text is validated here: 10 is shown as "10", while
    // -3.0 leaves the entry empty.
    auto fill = [](QLineEdit* e, const FormDict& v) {
        const std::string t = fv::text(v);
        e->setText(vantorel::util_tk::validate_positive_float(t) ? QString::fromStdString(t)
                                                                 : QString());
    };
    fill(percent_of_center_entry, d["percent_of_center_spacing"]);
    fill(equal_bins_entry, d["equal_bins_spacing"]);
    // Must come last: enable_writing opened both entries, and setting the mode from code does not
    // run the click hook.
    binning_radio_button_mode_change_callback();
}

CsdUnitsFrame::CsdUnitsFrame(QWidget* root_) : PopupSection(root_, QStringLiteral("Units")) {
    // Both defaults equal the 0 a RadioVar starts with, so this constructor does no filling. A
    // different default would need a populate call at the end.
    DEFAULT_VALUES = FormDict::object({{"concentration_units_mode", 0}, {"number_volume_mode", 0}});
    // Two variables mean two separate button groups. Without groups, radio buttons sharing a
    // parent exclude one another, and choosing Volume would clear the concentration choice.
    number_volume_radio_button_tk_var = new RadioVar(this);
    concentration_units_radiobutton_tk_var = new RadioVar(this);
    number_radio = radio(QStringLiteral("Number"), box, styles::DVLeftRadio);
    volume_radio = radio(QStringLiteral("Volume"), box, styles::DVLeftRadio);
    density_radio =
        radio(QStringLiteral("Density (e.g. particles/mL per nm, Y-value independent of bin size)"),
              box, styles::DVLeftRadio);
    absolute_radio =
        radio(QStringLiteral("Absolute (e.g. particles/mL, Y-value depends on bin width)"), box,
              styles::DVLeftRadio);
    number_volume_radio_button_tk_var->add(number_radio, 0);
    number_volume_radio_button_tk_var->add(volume_radio, 1);
    concentration_units_radiobutton_tk_var->add(density_radio, 0);
    concentration_units_radiobutton_tk_var->add(absolute_radio, 1);
    add_styled(grid, number_radio, 0, 0);
    add_styled(grid, volume_radio, 0, 1);
    add_styled(grid, density_radio, 1, 0, 1, 2);
    add_styled(grid, absolute_radio, 2, 0, 1, 2);
}

std::optional<FormDict> CsdUnitsFrame::get_data_from_gui() {
    FormDict d = FormDict::object();
    d["concentration_units_mode"] = concentration_units_radiobutton_tk_var->get();
    d["number_volume_mode"] = number_volume_radio_button_tk_var->get();
    return d;
}

void CsdUnitsFrame::populate_gui_with_data(const FormDict& d) {
    check_required_keys(d);
    // Both values are converted before either is applied, so one that is out of range leaves both
    // choices unchanged.
    const int concentration = to_radio_value(d["concentration_units_mode"]);
    const int number_volume = to_radio_value(d["number_volume_mode"]);
    concentration_units_radiobutton_tk_var->set(concentration);
    number_volume_radio_button_tk_var->set(number_volume);
}

FluorExportParamsFrame::FluorExportParamsFrame(QWidget* root_)
    : PopupSection(root_, QStringLiteral("Fluorescence Options")) {
    DEFAULT_VALUES = FormDict::object({{"show_flx", {true, true, true}}, {"threshold_mode", 0}});
    channel_select_frame = new vantorel::view::ChannelSelectFrame(box, "Show: ");
    grid->addWidget(channel_select_frame, 0, 0, Qt::AlignLeft);
    // The threshold row gets a frame and grid of its own, so its columns do not depend on the
    // width of the channel row above.
    auto* flat = new QFrame(box);
    styles::set_style(flat, styles::DVFlatFrameStyleName);
    auto* row = new QGridLayout(flat);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Threshold Mode:"), flat);
    label->setMinimumWidth(vantorel::view::chars_width(label, 15));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto_radio = radio(QStringLiteral("Auto"), flat);
    data_file_values_radio = radio(QStringLiteral("Data File Values"), flat);
    export_threshold_mode_var = new RadioVar(this);
    export_threshold_mode_var->add(auto_radio, 0);
    export_threshold_mode_var->add(data_file_values_radio, 1);
    row->addWidget(label, 0, 0);
    row->addWidget(auto_radio, 0, 1);
    row->addWidget(data_file_values_radio, 0, 2);
    // The empty last column takes the spare width and keeps the radio buttons next to their label.
    row->setColumnStretch(3, 1);
    grid->addWidget(flat, 1, 0, Qt::AlignLeft);
    // The channel boxes are listed here as well, so that whatever this frame does to its buttons
    // reaches them too.
    for (const auto& b : channel_select_frame->buttons)
        buttons.push_back(b);
    buttons.emplace_back(auto_radio);
    buttons.emplace_back(data_file_values_radio);
    labels.emplace_back(label);
    populate_gui_with_data(DEFAULT_VALUES);
}

void FluorExportParamsFrame::configure_for_fluor_mode(bool fluor_mode) {
    channel_select_frame->show_fl1_check->setChecked(fluor_mode);
    channel_select_frame->show_fl2_check->setChecked(fluor_mode);
    channel_select_frame->show_fl3_check->setChecked(fluor_mode);
}

std::optional<FormDict> FluorExportParamsFrame::get_data_from_gui() {
    FormDict d = FormDict::object();
    d["show_flx"] = FormDict::array({channel_select_frame->show_fl1_check_var(),
                                     channel_select_frame->show_fl2_check_var(),
                                     channel_select_frame->show_fl3_check_var()});
    d["threshold_mode"] = export_threshold_mode_var->get();
    return d;
}

void FluorExportParamsFrame::populate_gui_with_data(const FormDict& d) {
    check_required_keys(d);
    const FormDict& flags = d["show_flx"];
    QCheckBox* boxes[3] = {channel_select_frame->show_fl1_check,
                           channel_select_frame->show_fl2_check,
                           channel_select_frame->show_fl3_check};
    // Flags are applied one by one: [true, false] sets two boxes and throws at the third. Entries
    // past the third are ignored.
    for (std::size_t k = 0; k < 3; ++k) {
        if (!flags.is_array() || flags.size() <= k)
            throw std::invalid_argument("show_flx must hold three channel flags");
        boxes[k]->setChecked(fv::truth(flags[k]));
    }
    export_threshold_mode_var->set(to_radio_value(d["threshold_mode"]));
}

// ---- the form ------------------------------------------------------------------------

ExportPopupFrame::ExportPopupFrame(QWidget* root_, Callback export_callback,
                                   Callback cancel_callback, Callback save_settings_callback,
                                   Callback load_settings_callback, bool show_fluor_options)
    : PopupFrameABC(root_) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    csd_backgrounds_frame = new CsdBackgroundsFrame(this);
    csd_binning_frame = new CsdBinningFrame(this);
    csd_units_frame = new CsdUnitsFrame(this);
    fluor_export_params_frame = new FluorExportParamsFrame(this);
    grid->addWidget(csd_backgrounds_frame, 0, 0);
    grid->addWidget(csd_binning_frame, 1, 0);
    grid->addWidget(csd_units_frame, 2, 0);
    if (show_fluor_options)
        grid->addWidget(fluor_export_params_frame, 3, 0);
    else
        fluor_export_params_frame->hide();
    // Must follow the section's constructor, which ticks all three channels from the defaults.
    // Without fluorescence options the hidden section then reads as [false, false, false].
    fluor_export_params_frame->configure_for_fluor_mode(show_fluor_options);

    auto* canvas = new QFrame(this);
    vantorel::view::make_plain_canvas(canvas);
    auto* row = new QGridLayout(canvas);
    export_button =
        make_command_button(QStringLiteral("Export"), canvas, std::move(export_callback));
    cancel_button =
        make_command_button(QStringLiteral("Cancel"), canvas, std::move(cancel_callback));
    save_settings_button = make_command_button(QStringLiteral("Save Settings"), canvas,
                                               std::move(save_settings_callback));
    load_settings_button = make_command_button(QStringLiteral("Load Settings"), canvas,
                                               std::move(load_settings_callback));
    row->addWidget(export_button, 0, 0);
    row->addWidget(cancel_button, 0, 1);
    // An empty column keeps a gap between Export and Cancel and the two settings buttons.
    row->setColumnMinimumWidth(2, 20);
    row->addWidget(save_settings_button, 0, 3);
    row->addWidget(load_settings_button, 0, 4);
    grid->addWidget(canvas, 4, 0);

    // This order sets the key order of the merged dictionary, which section's refusal is met
    // first, and how far a fill gets before a missing key stops it.
    child_frames = {csd_backgrounds_frame, csd_binning_frame, csd_units_frame,
                    fluor_export_params_frame};
}

std::optional<FormDict> ExportPopupFrame::get_data_from_gui() {
    return all_children_or_none(*this);
}

void ExportPopupFrame::populate_gui_with_data(const FormDict& d) {
    populate_child_frames_with_data(d);
}

}  // namespace derazid
