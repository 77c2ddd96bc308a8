// The run report's pictures drawn by the plot windows: the multichannel CSD
// window, the brightness panels and the scatter window, each turned into PNG
// bytes and closed. Drawing into the usual windows means that a window of the
// same kind that the user had open is gone after a report.
#pragma once

#include "vantorel/data_export_report.h"
#include "vantorel/gui/figure_window.h"

#include <cstdint>
#include <vector>

namespace vantorel::plot_routines {

// The figure's PNG (trimmed to its content), then the figure closed and
// deleted. Nothing for no figure.
std::vector<std::uint8_t> fig_to_img_data(gui::FigureWindow* figure);

class QtReportPlots : public data_export::ReportPlots {
  public:
    std::vector<std::uint8_t> csd_image(const data_export::ReportCsdImage& request) override;
    std::vector<std::uint8_t> panel_image(const data_export::ReportPanelImage& request) override;
    std::vector<std::uint8_t> scatter_image(
        const data_export::ReportScatterImage& request) override;
};

}  // namespace vantorel::plot_routines
