// The custom CSD options as the CSD windows read them, with their default
// values. The analysis window's options object derives from this and refreshes
// it from its options window.
#pragma once

#include "vantorel/named_colors.h"
#include "vantorel/vt_hist.h"

#include <string>
#include <vector>

namespace vantorel {

class CustomCSDParameters {
  public:
    virtual ~CustomCSDParameters() = default;

    std::string title_string;
    int font_size = 12;
    bool logX = false;
    bool logY = false;
    bool show_legend = true;
    bool show_err_bars = false;
    bool show_markers = true;
    std::vector<std::string> labelList{"", "", ""};
    std::vector<std::string> colorList = named_colors::get_default_color_list();
    std::vector<double> xlim, xticks, ylim, yticks;
    double percent_of_center_spacing = 2.0;
    double equal_bins_spacing = 10;
    int bin_spacing_mode = 0;
    int concentration_units_mode = 0;  // 0 per unit of x, 1 per bin
    int number_volume_mode = 0;        // 0 number, 1 volume weighting
    int legend_position_mode = 0;      // 0 inside, 1 outside right
    std::vector<bool> show_flx{true, true, true};
    int threshold_mode = 0;
    std::vector<double> custom_bin_edges;

    // Refreshes from the options window when it is open; false after a value
    // that could not be read. Without a window nothing happens.
    virtual bool get_updated_values_from_GUI() { return true; }

    // A new list: the stored labels followed by empty labels up to `n`
    // entries (the stored labels alone when there are as many or more). The
    // stored list stays as it is.
    std::vector<std::string> make_label_list(std::size_t n) const {
        std::vector<std::string> labels = labelList;
        if (labels.size() < n) labels.resize(n);
        return labels;
    }

    std::vector<double> get_custom_bin_edges(std::string_view x_attr = "pk_arbdia",
                                             bool mesf = false) {
        if (bin_spacing_mode == 0)
            custom_bin_edges =
                vt_hist::get_bin_edges(percent_of_center_spacing, std::nullopt, x_attr, mesf);
        else
            custom_bin_edges =
                vt_hist::get_bin_edges(std::nullopt, equal_bins_spacing, x_attr, mesf);
        return custom_bin_edges;
    }
};

}  // namespace vantorel
