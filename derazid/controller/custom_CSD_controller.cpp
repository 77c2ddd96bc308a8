/*
 * Holds the options of the custom size-distribution plot and moves them between three places: the
 * object itself, the options window and a JSON file. Text from the window is split at commas and
 * parsed into lists and numbers, and a field that cannot be read is reported in an error box.
 * Loaded files are checked key by key before a value is applied. The window is connected once,
 * read again on saving and closing, and released before its close callback runs. Without a
 * controller or a window the object still works, with silent prompts and the values it has.
 */
#include "derazid/controller/custom_CSD_controller.h"

#include "vantorel/data_export.h"
#include "vantorel/named_colors.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util_file_io.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace derazid {

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace py_json = vantorel::py_json;
using Json = py_json::Value;

namespace {

using Base = vantorel::CustomCSDParameters;

// The blanks and line ends Python's str.strip() removes.
constexpr std::string_view kBlanks = " \t\n\r\f\v";

std::string strip(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    // A text of blanks alone ends here; otherwise both searches find a character and the length
    // below is at least 1.
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return std::string(s.substr(first, last - first + 1));
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The callers decide whether to skip them.
std::vector<std::string> split_commas(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        // For the last piece comma is npos, so the length is a huge number, which substr cuts off
        // at the end of the text.
        pieces.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since it would then be found at each
// position and the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

// Python's float() and int() of a field, with Python's messages.
double read_float(std::string_view text) {
    // Whatever the parser throws is turned into one message that quotes the field's text, and
    // read_window shows that message to the user.
    try {
        return vantorel::pynum::parse_python_float(text);
    } catch (const std::exception&) {
        throw std::invalid_argument("could not convert string to float: " +
                                    py_json::repr_str(text));
    }
}

long long read_int(std::string_view text) {
    try {
        return vantorel::pynum::parse_python_int(text);
    } catch (const std::exception&) {
        throw std::invalid_argument("invalid literal for int() with base 10: " +
                                    py_json::repr_str(text));
    }
}

std::string join(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

Json numbers_json(const std::vector<double>& v) {
    // Starting from an array makes an empty list come out as [] and not as null, which has_kind
    // would refuse on loading.
    Json a = Json::array();
    for (double x : v)
        a.push_back(x);
    return a;
}

// The one list of options as they are written to a file. A new option needs an entry here, in
// apply_key, in the key table and, unless it is a whole number, in kind_of. If the window shows
// it, fields_from_options and read_window need it as well.
Json options_dict(const Base& p) {
    Json d = Json::object();
    d["title_string"] = p.title_string;
    d["font_size"] = p.font_size;
    d["logX"] = p.logX;
    d["logY"] = p.logY;
    d["show_legend"] = p.show_legend;
    d["show_err_bars"] = p.show_err_bars;
    d["show_markers"] = p.show_markers;
    d["labelList"] = p.labelList;
    d["colorList"] = p.colorList;
    d["xlim"] = numbers_json(p.xlim);
    d["xticks"] = numbers_json(p.xticks);
    d["ylim"] = numbers_json(p.ylim);
    d["yticks"] = numbers_json(p.yticks);
    d["percent_of_center_spacing"] = p.percent_of_center_spacing;
    d["equal_bins_spacing"] = p.equal_bins_spacing;
    d["bin_spacing_mode"] = p.bin_spacing_mode;
    d["concentration_units_mode"] = p.concentration_units_mode;
    d["number_volume_mode"] = p.number_volume_mode;
    d["legend_position_mode"] = p.legend_position_mode;
    Json flx = Json::array();
    for (bool b : p.show_flx)
        flx.push_back(b);
    d["show_flx"] = flx;
    d["threshold_mode"] = p.threshold_mode;
    return d;
}

// ---- the kinds of the options in a loaded file -------------------------------

enum class Kind { text, whole, flag, texts, numbers, number, flags3 };

// Keys not named here count as whole numbers, which covers font_size and the mode options. An
// unknown key would get the same answer, so the caller asks is_table_key first.
Kind kind_of(std::string_view key) {
    if (key == "title_string") return Kind::text;
    if (key == "logX" || key == "logY" || key == "show_legend" || key == "show_err_bars" ||
        key == "show_markers")
        return Kind::flag;
    if (key == "labelList" || key == "colorList") return Kind::texts;
    if (key == "xlim" || key == "xticks" || key == "ylim" || key == "yticks") return Kind::numbers;
    if (key == "percent_of_center_spacing" || key == "equal_bins_spacing") return Kind::number;
    if (key == "show_flx") return Kind::flags3;
    return Kind::whole;
}

const char* kind_text(Kind k) {
    switch (k) {
        case Kind::text:
            return "a text";
        case Kind::whole:
            return "a whole number";
        case Kind::flag:
            return "true or false";
        case Kind::texts:
            return "a list of texts";
        case Kind::numbers:
            return "a list of numbers";
        case Kind::number:
            return "a number";
        case Kind::flags3:
            return "a list of three true/false values";
    }
    return "";
}

// A whole number also passes as a number, but 12.0 does not pass as a whole number. Empty lists
// pass for texts and numbers, while show_flx needs exactly three entries. These checks come before
// apply_key, whose conversions would throw on a wrong kind or quietly turn true into 1.
bool has_kind(const Json& v, Kind k) {
    switch (k) {
        case Kind::text:
            return v.is_string();
        case Kind::whole:
            return v.is_number_integer();
        case Kind::flag:
            return v.is_boolean();
        case Kind::number:
            return v.is_number();
        case Kind::texts:
            return v.is_array() &&
                   std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
        case Kind::numbers:
            return v.is_array() &&
                   std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_number(); });
        case Kind::flags3:
            return v.is_array() && v.size() == 3 &&
                   std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_boolean(); });
    }
    return false;
}

bool is_table_key(const std::string& key) {
    // The key is a std::string, so the comparison is by text and not by pointer.
    return std::find_if(kCustomCsdKeys.begin(), kCustomCsdKeys.end(),
                        [&](const char* k) { return key == k; }) != kCustomCsdKeys.end();
}

std::vector<double> numbers_of(const Json& v) {
    std::vector<double> out;
    // Whole numbers are converted too, so [1, 2.5] becomes 1.0 and 2.5.
    for (const Json& e : v)
        out.push_back(e.get<double>());
    return out;
}

// Expects a value that has_kind has accepted for this key. A key without a branch changes nothing.
void apply_key(Base& p, const std::string& key, const Json& v) {
    if (key == "title_string")
        p.title_string = v.get<std::string>();
    else if (key == "font_size")
        p.font_size = v.get<int>();
    else if (key == "logX")
        p.logX = v.get<bool>();
    else if (key == "logY")
        p.logY = v.get<bool>();
    else if (key == "show_legend")
        p.show_legend = v.get<bool>();
    else if (key == "show_err_bars")
        p.show_err_bars = v.get<bool>();
    else if (key == "show_markers")
        p.show_markers = v.get<bool>();
    else if (key == "labelList")
        p.labelList = v.get<std::vector<std::string>>();
    else if (key == "colorList")
        p.colorList = v.get<std::vector<std::string>>();
    else if (key == "xlim")
        p.xlim = numbers_of(v);
    else if (key == "xticks")
        p.xticks = numbers_of(v);
    else if (key == "ylim")
        p.ylim = numbers_of(v);
    else if (key == "yticks")
        p.yticks = numbers_of(v);
    else if (key == "percent_of_center_spacing")
        p.percent_of_center_spacing = v.get<double>();
    else if (key == "equal_bins_spacing")
        p.equal_bins_spacing = v.get<double>();
    else if (key == "bin_spacing_mode")
        p.bin_spacing_mode = v.get<int>();
    else if (key == "concentration_units_mode")
        p.concentration_units_mode = v.get<int>();
    else if (key == "number_volume_mode")
        p.number_volume_mode = v.get<int>();
    else if (key == "legend_position_mode")
        p.legend_position_mode = v.get<int>();
    else if (key == "show_flx")
        p.show_flx = v.get<std::vector<bool>>();
    else if (key == "threshold_mode")
        p.threshold_mode = v.get<int>();
}

// ---- the export form's values ---------------------------------------------------

void require_keys(const Json& d, std::initializer_list<const char*> keys) {
    // The first absent key is named in the message. A value that is not an object fails at the
    // first key, before contains is asked.
    for (const char* key : keys)
        if (!d.is_object() || !d.contains(key))
            throw std::invalid_argument(std::string("export parameters without '") + key + "'");
}

bool ends_with(std::string_view s, std::string_view tail) {
    // The length is compared first, because the subtraction would wrap round for a text shorter
    // than the tail.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string folder_of(const std::string& file) {
    // The error code keeps an unresolvable path from throwing; the path is then used as given.
    // Normalising works on the text alone, so "/data/a/../b.json" gives "/data" without looking at
    // the disk.
    std::error_code ec;
    const fs::path p = fs::absolute(file, ec);
    return (ec ? fs::path(file) : p).lexically_normal().parent_path().string();
}

// Stands in when there is no controller. A message goes to the console and gets the answer passed
// in, and the file questions return an empty name, which the callers treat as cancelled.
class NoPrompts : public vantorel::Prompts {
  public:
    vantorel::BoxAnswer ask(vantorel::BoxIcon, vantorel::BoxButtons, const std::string& title,
                            const std::string& message, vantorel::BoxAnswer a) override {
        console::print("BOX " + title + ": " + message);
        return a;
    }
    std::string ask_open_filename(const vantorel::FileDialogOptions&) override { return {}; }
    std::vector<std::string> ask_open_filenames(const vantorel::FileDialogOptions&) override {
        return {};
    }
    std::string ask_save_filename(const vantorel::FileDialogOptions&) override { return {}; }
    std::string ask_directory(const vantorel::FileDialogOptions&) override { return {}; }
};

}  // namespace

// ---- field texts ---------------------------------------------------------------------

std::vector<std::string> read_text_list(std::string_view text, bool labels) {
    std::vector<std::string> out;
    for (const std::string& piece : split_commas(text)) {
        // Just the pieces with no characters at all are skipped. A piece of blanks is stripped and
        // kept as an empty text, so "a,, ,b" gives "a", "" and "b".
        if (piece.empty()) continue;
        std::string item = strip(piece);
        // A text field holds one line, so a line break is typed as a backslash and an n and turned
        // into a real one here.
        if (labels) item = replace_all(std::move(item), "\\n", "\n");
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<std::string> supported_colors_only(const std::vector<std::string>& names) {
    // Built on the first call and kept, so later calls need only the look-up.
    static const std::set<std::string> supported = [] {
        const auto list = vantorel::named_colors::get_supported_color_list();
        return std::set<std::string>(list.begin(), list.end());
    }();
    std::vector<std::string> out;
    for (const std::string& name : names) {
        // A skipped name leaves no gap: if the second of three colors is not supported, the third
        // moves up to second place.
        if (supported.count(name))
            out.push_back(name);
        else
            console::aa_warning("Color not supported: " + name +
                                " is not a supported color, will be skipped.");
    }
    return out;
}

std::vector<double> read_number_list(std::string_view text) {
    std::vector<double> out;
    for (const std::string& piece : split_commas(text)) {
        // This lets "1,,2" and a trailing comma pass, and an empty field gives an empty list. A
        // piece of blanks is not skipped but goes to read_float as an empty text.
        if (piece.empty()) continue;
        out.push_back(read_float(strip(piece)));
    }
    return out;
}

// Returns nothing when the text does not begin with the function name, so the caller can try a
// plain list. Once the name is there, a mistake in the rest throws, since the text can no longer
// be meant as a list.
std::optional<std::vector<double>> parse_linspace(std::string_view text) {
    const std::string_view name(kLinspaceName);
    if (text.substr(0, name.size()) != name) return std::nullopt;
    // Builds the exception without throwing it, so that each place below can throw the same
    // message.
    const auto refuse = [&] {
        return std::invalid_argument(std::string("ticks must be a list of numbers or ") +
                                     kLinspaceName +
                                     "(start, stop[, num]): " + py_json::repr_str(text));
    };
    std::string_view rest = text.substr(name.size());
    if (rest.empty() || rest.front() != '(') throw refuse();
    const auto close = rest.find(')');
    // Nothing but blanks may follow the first closing bracket.
    if (close == std::string_view::npos || !strip(rest.substr(close + 1)).empty()) throw refuse();
    // Takes what lies between the brackets. For "(0, 10, 5)" the closing one is at 9, so 8
    // characters from position 1 give "0, 10, 5".
    const std::vector<std::string> args = split_commas(rest.substr(1, close - 1));
    if (args.size() != 2 && args.size() != 3) throw refuse();
    double start = 0, stop = 0;
    // Used when the third argument is left out; 50 is also the default of NumPy's linspace.
    long long num = 50;
    try {
        start = vantorel::pynum::parse_python_float(strip(args[0]));
        stop = vantorel::pynum::parse_python_float(strip(args[1]));
        if (args.size() == 3) {
            std::string count = strip(args[2]);
            // The count may be given by name. "num = 5" loses its first three characters, then the
            // equals sign, and leaves "5", while "number=5" is refused because "ber=5" does not
            // begin with an equals sign.
            if (count.rfind("num", 0) == 0) {
                const std::string after = strip(std::string_view(count).substr(3));
                if (after.empty() || after.front() != '=') throw refuse();
                count = strip(std::string_view(after).substr(1));
            }
            num = vantorel::pynum::parse_python_int(count);
        }
    } catch (const std::invalid_argument&) {
        // Parser errors get the common message here. The refusal thrown inside the try block also
        // passes through and comes out with the same text.
        throw refuse();
    } catch (const std::out_of_range&) {
        throw refuse();
    }
    // Has to come before the cast below, which would turn -1 into an enormous count.
    if (num < 0)
        throw std::invalid_argument("Number of samples, " + std::to_string(num) +
                                    ", must be non-negative.");
    return vantorel::pynum::linspace(start, stop, static_cast<std::size_t>(num));
}

std::vector<double> read_tick_list(std::string_view text) {
    // The test asks whether the text was an even spacing, not whether it gave values, so a count
    // of 0 returns an empty list and is not parsed again as numbers.
    if (auto even = parse_linspace(text)) return *even;
    return read_number_list(text);
}

std::string join_numbers(const std::vector<double>& values) {
    std::vector<std::string> items;
    for (double v : values)
        items.push_back(vantorel::pyformat::repr(v));
    // The comma is the separator read_number_list splits at, so a filled field can be read back as
    // a list.
    return join(items, ",");
}

// ---- the options -------------------------------------------------------------------------

const Json& DEFAULT_VALUES() {
    // Made once from a default-constructed set of options, so the returned reference stays valid
    // for later callers.
    static const Json defaults = options_dict(Base{});
    return defaults;
}

// The controller may be null; the methods that use it test for that.
CustomCSDParameters::CustomCSDParameters(CustomCsdHost* controller_) : controller(controller_) {}

vantorel::Prompts& CustomCSDParameters::prompts() {
    // Static, because the function returns a reference that must outlive the call.
    static NoPrompts none;
    return controller ? controller->prompts() : none;
}

void CustomCSDParameters::reset_options() {
    // Assigns just the base part, so the controller, the connected window and its callbacks stay
    // as they are.
    static_cast<Base&>(*this) = Base{};
}

void CustomCSDParameters::init_from_export_parameters_dict(const Json& d) {
    // Read everything first, so that a missing key or a wrong kind changes
    // nothing.
    require_keys(d,
                 {"number_volume_mode", "concentration_units_mode", "bin_spacing_mode",
                  "percent_of_center_spacing", "equal_bins_spacing", "show_flx", "threshold_mode"});
    const auto p = vantorel::data_export::ExportParameters::from_dict(d);
    // Options that the export form does not supply, such as title and axis limits, go back to
    // their defaults here.
    reset_options();
    // Forgetting the folder makes the next file dialog start in the controller's data folder.
    _last_saved_file_directory.reset();
    number_volume_mode = p.number_volume_mode;
    concentration_units_mode = p.concentration_units_mode;
    bin_spacing_mode = p.bin_spacing_mode;
    // An empty spacing field keeps its default.
    if (p.percent_of_center_spacing) percent_of_center_spacing = *p.percent_of_center_spacing;
    if (p.equal_bins_spacing) equal_bins_spacing = *p.equal_bins_spacing;
    show_flx = {p.show_flx[0], p.show_flx[1], p.show_flx[2]};
    threshold_mode = p.threshold_mode;
}

void CustomCSDParameters::init_GUI_connection(CsdOptionsWindow* root, CsdOptionsForm* frame,
                                              std::function<void()> window_close_callback,
                                              std::function<void()> re_plot_callback) {
    // A second window is not taken while one is connected; _close_window has to release the first.
    // A null window or form is ignored as well.
    if (connected() || !root || !frame) return;
    CsdOptionsForm::Actions a;
    // These functions keep a pointer to this object, so it must stay at its address for as long as
    // the form can call them.
    a.save = [this] { write_csd_params_to_file(); };
    a.load = [this] { read_csd_params_from_file(); };
    a.reset = [this] { _reset_to_defaults(); };
    a.ok = [this] { _ok_button_callback(); };
    a.number_volume = [this](int v) { _number_radio_button_callback(v); };
    frame->set_actions(std::move(a));
    // The form is filled before the pointers are stored, so an exception up to this point leaves
    // the object unconnected.
    _populate_GUI_from_object(*frame);
    frame_ = frame;
    root_ = root;
    window_close_callback_ = std::move(window_close_callback);
    re_plot_callback_ = std::move(re_plot_callback);
    // Closing by the window's own means takes the same path as OK, so the fields are read there
    // too.
    root->set_close_handler([this] { _close_window(); });
}

// The reverse of read_window, and the two must cover the same options. show_flx and threshold_mode
// are not passed to the form, and read_window leaves them as they were.
CsdOptionsFields CustomCSDParameters::fields_from_options() const {
    CsdOptionsFields f;
    f.font_size = std::to_string(font_size);
    f.title_string = title_string;
    f.show_legend = show_legend;
    f.show_err_bars = show_err_bars;
    f.show_markers = show_markers;
    f.logX = logX;
    f.logY = logY;
    f.labels = join(labelList, ",");
    f.colors = join(colorList, ",");
    f.xlim = join_numbers(xlim);
    f.xticks = join_numbers(xticks);
    f.ylim = join_numbers(ylim);
    f.yticks = join_numbers(yticks);
    f.percent_of_center = vantorel::pyformat::repr(percent_of_center_spacing);
    f.equal_bins = vantorel::pyformat::repr(equal_bins_spacing);
    f.bin_spacing_mode = bin_spacing_mode;
    f.concentration_units_mode = concentration_units_mode;
    f.number_volume_mode = number_volume_mode;
    f.legend_position_mode = legend_position_mode;
    return f;
}

void CustomCSDParameters::_populate_GUI_from_object(CsdOptionsForm& frame) {
    frame.fill_fields(fields_from_options());
}

// Returns nothing without a form, false when a field could not be read and true otherwise, so the
// callers can treat a missing window in their own way.
std::optional<bool> CustomCSDParameters::read_window() {
    if (!frame_) return std::nullopt;
    const CsdOptionsFields f = frame_->read_fields();
    try {
        // Options are stored one by one as they are read. If xlim holds "1,a", the font size,
        // title, switches, labels and colors above it are already new, while xlim and the options
        // after it keep their old values.
        font_size = static_cast<int>(read_int(f.font_size));
        title_string = replace_all(f.title_string, "\\n", "\n");
        show_legend = f.show_legend;
        show_err_bars = f.show_err_bars;
        show_markers = f.show_markers;
        logX = f.logX;
        logY = f.logY;
        labelList = read_text_list(f.labels, true);
        // Unsupported colors are dropped with a console warning and do not make the reading fail.
        colorList = supported_colors_only(read_text_list(f.colors, false));
        xlim = read_number_list(f.xlim);
        ylim = read_number_list(f.ylim);
        xticks = read_tick_list(f.xticks);
        yticks = read_tick_list(f.yticks);
        percent_of_center_spacing = read_float(f.percent_of_center);
        equal_bins_spacing = read_float(f.equal_bins);
        bin_spacing_mode = f.bin_spacing_mode;
        concentration_units_mode = f.concentration_units_mode;
        legend_position_mode = f.legend_position_mode;
        number_volume_mode = f.number_volume_mode;
    } catch (const std::exception& e) {
        prompts().show_error(kReadErrorTitle, e.what());
        return false;
    }
    return true;
}

bool CustomCSDParameters::get_updated_values_from_GUI() {
    // No window counts as success, because the options are then already up to date.
    return read_window().value_or(true);
}

void CustomCSDParameters::_ok_button_callback() {
    // Here a missing window counts as failure, so there is nothing to close. After a bad field the
    // window stays open for the user to correct it.
    if (read_window().value_or(false)) _close_window();
}

void CustomCSDParameters::_close_window() {
    // The pointer is cleared below before the window is destroyed, so a close event raised by that
    // destruction returns here and does not run the steps twice.
    if (!root_) return;
    // The result is not used: a bad field shows its error box, but the window closes all the same.
    // The read must come before frame_ is cleared.
    read_window();
    CsdOptionsWindow* root = root_;
    frame_ = nullptr;
    root_ = nullptr;
    root->destroy_window();
    // The callback is moved out and the members are cleared before it runs. It may therefore
    // connect a new window, whose callbacks would be lost if the members were cleared afterwards.
    const auto close_cb = std::move(window_close_callback_);
    window_close_callback_ = nullptr;
    re_plot_callback_ = nullptr;
    if (close_cb) close_cb();
}

void CustomCSDParameters::_number_radio_button_callback(int v_norm) {
    // Passed on at once and not stored here; number_volume_mode follows when the window is next
    // read.
    if (controller) controller->set_v_norm(v_norm);
}

void CustomCSDParameters::_reset_to_defaults() {
    reset_options();
    // Without this the form would keep the old texts, and the next read_window would bring them
    // back into the options.
    if (frame_) _populate_GUI_from_object(*frame_);
}

Json CustomCSDParameters::parameters_to_dict() {
    // Takes in what has been typed but not yet confirmed. If a field is bad, the user sees the
    // error box and the dictionary holds the options as they stand after the partial read.
    read_window();
    return options_dict(*this);
}

// Works in two passes, first checking and then applying, so one wrong value leaves the options
// untouched. Keys outside the table are skipped, and options the file does not mention keep their
// present value.
bool CustomCSDParameters::update_parameters_from_dict(const Json& new_dict, std::string* why) {
    if (!new_dict.is_object()) {
        if (why) *why = "the file does not hold one JSON object";
        return false;
    }
    for (const auto& [key, value] : new_dict.items()) {
        if (!is_table_key(key)) continue;
        const Kind k = kind_of(key);
        if (!has_kind(value, k)) {
            // The reason is optional, so the pointer is tested first. A font_size of 12.5 gives
            // "'font_size' must be a whole number, not 12.5".
            if (why)
                *why =
                    fmt::format("'{}' must be {}, not {}", key, kind_text(k), py_json::repr(value));
            return false;
        }
    }
    for (const auto& [key, value] : new_dict.items())
        if (is_table_key(key)) apply_key(*this, key, value);
    // An open form must show the loaded values, or the next read would overwrite them with its old
    // texts.
    if (frame_) {
        try {
            _populate_GUI_from_object(*frame_);
        } catch (const std::exception&) {
            // The options stand; the window shows what it could.
        }
    }
    return true;
}

void CustomCSDParameters::write_csd_params_to_file() {
    vantorel::FileDialogOptions o;
    o.default_extension = ".json";
    o.filetypes = {{"JSON Files", "*.json"}};
    o.initial_dir = _last_saved_file_directory
                        ? *_last_saved_file_directory
                        : (controller ? controller->data_folder() : std::string());
    const std::string name = prompts().ask_save_filename(o);
    // A cancelled dialog returns an empty name and ends here too, together with names of another
    // extension. Nothing is written and no box is shown.
    if (!ends_with(name, ".json")) {
        if (root_) root_->bring_to_front();
        return;
    }
    const std::string folder = folder_of(name);
    // Without a controller the path is judged at level 0.
    const int level = controller ? controller->gmp_level() : 0;
    const auto [allowed, msg] = vantorel::util_file_io::is_allowed_path(level, folder);
    // The folder is checked before the file is touched, so a refused path leaves nothing on the
    // disk.
    if (!allowed) {
        console::print("Attempted to set path to: " + folder + "\nError message: " + msg);
        prompts().show_error(kInvalidPathTitle, msg);
        if (root_) root_->bring_to_front();
        return;
    }
    try {
        py_json::dump_file(parameters_to_dict(), name);
        // Reached once the write has succeeded, so a failed save does not change where the next
        // dialog starts.
        _last_saved_file_directory = folder;
    } catch (const std::exception& e) {
        console::aa_error(
            fmt::format("The CSD options could not be written to {}: {}", name, e.what()));
    }
}

void CustomCSDParameters::read_csd_params_from_file() {
    vantorel::FileDialogOptions o;
    o.default_extension = ".json";
    o.filetypes = {{"JSON Files", "*.json"}};
    o.initial_dir = _last_saved_file_directory
                        ? *_last_saved_file_directory
                        : (controller ? controller->data_folder() : std::string());
    const std::string name = prompts().ask_open_filename(o);
    // An empty name means the dialog was cancelled.
    if (name.empty()) return;
    // Binary mode hands the bytes to the parser without translating line ends.
    std::ifstream in(name, std::ios::binary);
    if (!in) return;
    // Remembered as soon as the file opens, even if its content is then refused. Saving, in
    // contrast, waits for success.
    _last_saved_file_directory = folder_of(name);
    std::ostringstream text;
    text << in.rdbuf();
    Json value;
    try {
        value = py_json::loads(text.str());
    } catch (const std::exception& e) {
        prompts().show_error(kLoadErrorTitle, e.what());
        return;
    }
    // Valid JSON of another shape, such as a list, is reported on the console and not in a box.
    // The similar check in update_parameters_from_dict serves its other callers.
    if (!value.is_object()) {
        console::aa_error("The CSD options file " + name + " does not hold one JSON object.");
        return;
    }
    std::string why;
    // A false return means no option was changed, and the box names the first key of a wrong kind.
    if (!update_parameters_from_dict(value, &why)) prompts().show_error(kLoadErrorTitle, why);
}

}  // namespace derazid
