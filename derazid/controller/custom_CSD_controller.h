// The analysis window's custom CSD options: the 21 options of custom CSD
// plots and run reports (the fields of vantorel::CustomCSDParameters, which
// the plot routines read), connected while it is open to the "CSD Options"
// window, which they fill and read back, saved to and loaded from JSON files.
//
// The window is reached through two narrow ports (its content and the
// window itself), so that this class needs no Qt; the content is
// derazid::CsdOptionsFrame, and tests may hand in the real frame or a
// double.
//
// Reading the window stores each option as it is read, in this order: font
// size, title, the three annotation flags, the two log flags, labels,
// colours, x limits, y limits, x ticks, y ticks, both bin spacings, binning
// mode, concentration units, legend position, number or volume. A field that
// does not read stops there with the box "Error reading values from GUI":
// the options read before it keep their new values, the rest their old ones.
//
// Tick fields take a comma-separated list of numbers or the evenly spaced
// form "np.linspace(start, stop[, num])" (num 50 when absent, also written
// "num=5"), which gives num values from start to stop, both included.
//
// JSON files hold one object with the 21 options in the table's order.
// Loading type-checks every option the file holds and refuses the whole file
// when one has a value of the wrong kind; options the file lacks stay, keys
// outside the table are ignored.
#pragma once

#include "vantorel/csd_options.h"
#include "vantorel/prompts.h"
#include "vantorel/util/py_json.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derazid {

// The option keys in the order of the JSON file and of parameters_to_dict.
inline constexpr std::array<const char*, 21> kCustomCsdKeys{"title_string",
                                                            "font_size",
                                                            "logX",
                                                            "logY",
                                                            "show_legend",
                                                            "show_err_bars",
                                                            "show_markers",
                                                            "labelList",
                                                            "colorList",
                                                            "xlim",
                                                            "xticks",
                                                            "ylim",
                                                            "yticks",
                                                            "percent_of_center_spacing",
                                                            "equal_bins_spacing",
                                                            "bin_spacing_mode",
                                                            "concentration_units_mode",
                                                            "number_volume_mode",
                                                            "legend_position_mode",
                                                            "show_flx",
                                                            "threshold_mode"};

// The name of the evenly spaced form of tick fields.
inline constexpr const char* kLinspaceName = "np.linspace";

inline constexpr const char* kReadErrorTitle = "Error reading values from GUI";
inline constexpr const char* kLoadErrorTitle = "Couldn't Load filters file";
inline constexpr const char* kInvalidPathTitle = "Invalid Path";

// The options with their default values, in the file's order.
const vantorel::py_json::Value& DEFAULT_VALUES();

// The fields of the options window as the user left them. Text fields that
// span lines (labels, colours) end with a line end, as the window gives them.
struct CsdOptionsFields {
    std::string title_string;
    std::string font_size;
    bool show_legend = true;
    bool show_err_bars = false;
    bool show_markers = true;
    bool logX = false;
    bool logY = false;
    std::string labels;
    std::string colors;
    std::string xlim;
    std::string ylim;
    std::string xticks;
    std::string yticks;
    std::string percent_of_center;
    std::string equal_bins;
    int bin_spacing_mode = 0;
    int concentration_units_mode = 0;
    int legend_position_mode = 0;
    int number_volume_mode = 0;
};

// The content of the options window.
class CsdOptionsForm {
  public:
    virtual ~CsdOptionsForm() = default;
    virtual CsdOptionsFields read_fields() const = 0;
    // Writes every field (both binning entries made editable first); then the
    // legend position and binning entries take the states their switches ask.
    virtual void fill_fields(const CsdOptionsFields& fields) = 0;

    // The commands of the action and units buttons.
    struct Actions {
        std::function<void()> save;
        std::function<void()> load;
        std::function<void()> reset;
        std::function<void()> ok;
        std::function<void(int)> number_volume;  // 0 number, 1 volume
    };
    virtual void set_actions(Actions actions) = 0;
};

// The window holding the form.
class CsdOptionsWindow {
  public:
    virtual ~CsdOptionsWindow() = default;
    // The window's close control runs `handler` instead of closing.
    virtual void set_close_handler(std::function<void()> handler) = 0;
    virtual void bring_to_front() = 0;
    // Destroys the window (and the form in it).
    virtual void destroy_window() = 0;
};

// What the options ask of the program that holds them.
class CustomCsdHost {
  public:
    virtual ~CustomCsdHost() = default;
    virtual vantorel::Prompts& prompts() = 0;
    virtual int gmp_level() const = 0;
    // The current data folder (the first folder of the file choosers).
    virtual std::string data_folder() const = 0;
    // The Number/Volume choice of the window: the program's normalisation of
    // range measurements and what depends on it.
    virtual void set_v_norm(int v_norm) = 0;
};

class CustomCSDParameters : public vantorel::CustomCSDParameters {
  public:
    // Without host the options only live on their own (no window, no files).
    explicit CustomCSDParameters(CustomCsdHost* controller = nullptr);

    CustomCsdHost* controller = nullptr;

    // Every option to its default and no remembered folder; then the number
    // and volume mode, units, binning mode, both spacings (as numbers),
    // channels and threshold mode from the dictionary. Throws
    // std::invalid_argument when one of those seven keys is missing or has
    // no usable value.
    void init_from_export_parameters_dict(const vantorel::py_json::Value& export_parameters_dict);

    // ---- the window -----------------------------------------------------------
    bool connected() const { return root_ != nullptr; }
    CsdOptionsForm* frame() const { return frame_; }
    // Nothing when already connected. Otherwise wires the form's buttons,
    // fills it and keeps both; the window's close control closes it.
    // `re_plot_callback` is kept with the connection; nothing here runs it.
    void init_GUI_connection(CsdOptionsWindow* root, CsdOptionsForm* frame,
                             std::function<void()> window_close_callback,
                             std::function<void()> re_plot_callback);
    const std::function<void()>& re_plot_callback() const { return re_plot_callback_; }

    // Reads the window into the options: nothing when not connected, true
    // when every field read, false after a read error (its box shown).
    std::optional<bool> read_window();
    // read_window, with "not connected" as true (the plot routines' call).
    bool get_updated_values_from_GUI() override;

    // "OK": closes the window when its fields read; otherwise it stays.
    void _ok_button_callback();
    // Reads the fields (a read error shows its box; the window closes all the
    // same), destroys the window, forgets it and runs the close callback.
    void _close_window();
    void _number_radio_button_callback(int v_norm);
    void _populate_GUI_from_object(CsdOptionsForm& frame);
    void _reset_to_defaults();

    // "Save..." and "Load...".
    void write_csd_params_to_file();
    void read_csd_params_from_file();

    // The 21 options in the file's order; an open window is read first.
    vantorel::py_json::Value parameters_to_dict();
    // Applies a loaded object (see the file comment), then refills an open
    // window. False, changing nothing, when the value is not an object or an
    // option has a value of the wrong kind; `why` then says which.
    bool update_parameters_from_dict(const vantorel::py_json::Value& new_dict,
                                     std::string* why = nullptr);

    const std::optional<std::string>& last_saved_file_directory() const {
        return _last_saved_file_directory;
    }

    // The fields of the window for the present options.
    CsdOptionsFields fields_from_options() const;

  private:
    void reset_options();
    vantorel::Prompts& prompts();

    std::optional<std::string> _last_saved_file_directory;
    CsdOptionsForm* frame_ = nullptr;
    CsdOptionsWindow* root_ = nullptr;
    std::function<void()> window_close_callback_;
    std::function<void()> re_plot_callback_;
};

// ---- field texts ------------------------------------------------------------

// Labels or colours: split at commas, empty pieces dropped, the others
// trimmed of blanks and line ends (so a field's final line end forms a last,
// empty label); in labels the two characters "\n" then become a line break.
std::vector<std::string> read_text_list(std::string_view text, bool labels);
// The colours of `names` that the plots support, in order; every other name
// gives the console line "AA Warning: Color not supported: {name} is not a
// supported color, will be skipped.".
std::vector<std::string> supported_colors_only(const std::vector<std::string>& names);
// Limits: comma-separated numbers, empty pieces dropped. Throws
// std::invalid_argument naming the piece that is not a number.
std::vector<double> read_number_list(std::string_view text);
// Ticks: a number list, or the evenly spaced form. Throws
// std::invalid_argument for any other text.
std::vector<double> read_tick_list(std::string_view text);
// The evenly spaced form alone; nothing when `text` does not begin with its
// name, std::invalid_argument when it begins with it but is not the form.
std::optional<std::vector<double>> parse_linspace(std::string_view text);
// Numbers joined with ",", each so that it reads back to the same value.
std::string join_numbers(const std::vector<double>& values);

}  // namespace derazid
