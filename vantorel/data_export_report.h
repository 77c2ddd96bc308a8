// The PDF run report of one statistics or combined record: every number and
// text of the report in a context (in the order the template documentation
// lists them), the template rendered with it, and the HTML handed to the PDF
// converter. The plots come through `ReportPlots`, which the GUI layer
// implements on the plot windows; the statistics printed beside them are
// computed here from the events, so they need no window.
#pragma once

#include "vantorel/csd_builder.h"
#include "vantorel/csd_options.h"
#include "vantorel/data.h"
#include "vantorel/mold_id.h"
#include "vantorel/pdf_converter.h"
#include "vantorel/peak_filter.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorel {

class SiteSettings;

namespace data_export {

// Files of the resource folder's html directory.
inline constexpr const char* kRunReportTemplateName = "run_report.mustache";
inline constexpr const char* kRunReportLogoName = "logo.png";

// Brightness filters of the CSD's fluorescence-positive curves: threshold <
// brightness < this.
inline constexpr double kBrightnessFilterUpper = 100000.0;

// ---- images --------------------------------------------------------------

// The CSD of all particles and, per shown channel with a filter, of the events
// passing that channel's brightness filter; drawn with `params` (labels,
// legend, x limits, log y, title).
struct ReportCsdImage {
    DataPtr data;
    std::array<std::optional<plot_routines::TempFilter>, 3> fl_filters;
    std::array<bool, 3> shown{};
    bool background_subtraction = false;
    bool mesf = false;
    CustomCSDParameters* params = nullptr;
};

// The brightness panels, "flx_vs_diameter" or "flx_vs_fly", with the
// thresholds' lines and quadrant analysis.
struct ReportPanelImage {
    DataPtr data;
    std::string plot_type;
    std::array<bool, 3> shown{};
    bool mesf = false;
    CustomCSDParameters* params = nullptr;
    std::array<double, 3> thresholds{};
    bool background_subtraction = false;
};

// A scatter of two event attributes (one per peak-filter parameter pair).
struct ReportScatterImage {
    DataPtr data;
    std::string x_attr, y_attr;
    std::string x_label, y_label;
    bool log_x = false, log_y = false;
    bool background_subtraction = false;
    bool mesf = false;
    CustomCSDParameters* params = nullptr;
};

// PNG bytes of each picture of a report; empty bytes when there is nothing to
// draw. A window that is drawn for a picture is closed once its PNG is taken.
class ReportPlots {
  public:
    virtual ~ReportPlots() = default;
    virtual std::vector<std::uint8_t> csd_image(const ReportCsdImage& request) = 0;
    virtual std::vector<std::uint8_t> panel_image(const ReportPanelImage& request) = 0;
    virtual std::vector<std::uint8_t> scatter_image(const ReportScatterImage& request) = 0;
};

// ---- texts -----------------------------------------------------------------

// "[[50, 1.23e+03], [None, 1]]": each number in the general format with
// `significant_digits` digits, an empty coordinate as None.
std::string tuples_to_string(const std::vector<vantorel::Vertex>& pairs,
                             int significant_digits = 3);

std::string base64_encode(std::span<const std::uint8_t> bytes);

// "FL1 Brightness (V)", "VUZU S/N ": the parameter table's label of `attr`, a
// blank and its unit, or "(ERF)" for a brightness in equivalent-fluorophore
// units. An attribute the table lacks is its own label.
std::string peak_parameter_label(const std::string& attr, bool erf_units);

// ---- the report ------------------------------------------------------------

// The report's own options: the defaults, then the values the export form
// sets (number or volume, units, binning, both spacings, channels, threshold
// mode) taken from `export_ui`.
CustomCSDParameters report_parameters_from(const CustomCSDParameters& export_ui);

struct RunReportInputs {
    std::string fileName;  // the PDF's full name
    DataPtr data;
    // Only plot_xlim_min and plot_xlim_max are read.
    SiMold mold_cal_data;
    CustomCSDParameters custom_csd_params_from_export_ui;
    bool background_subtraction = false;
    bool mesf = false;
    std::string user_name;
    std::string logo_base64;
    // "YYYY-MM-DD HH:MM:SS"; empty: now, local time.
    std::string report_time;
};

// The template context, keys in order. Event lists, traces, component records
// and plot objects of the record are not copied: no template prints them.
// Throws std::invalid_argument when the record gives no size distribution.
nlohmann::ordered_json build_run_report_context(const RunReportInputs& inputs, ReportPlots& plots);

// The HTML of the template with the context (every value HTML-escaped). Throws
// ReportResourceError for a template the engine cannot read.
std::string render_run_report(const nlohmann::ordered_json& context,
                              const std::string& template_text);

// Where a report's template, logo and converter come from.
struct RunReportResources {
    std::string html_dir;
    PdfConverter converter;

    // The resource folder's html directory and the converter of the settings.
    // Throws ReportResourceError when the converter is missing.
    static RunReportResources from_settings(const SiteSettings& settings);

    // Each throws ReportResourceError when its file is missing or unreadable.
    std::string load_template() const;
    std::string load_logo_base64() const;
};

struct ReportWriteOutcome {
    bool written = false;
    std::string error;  // why not, when not written
    double converter_seconds = 0.0;
};

// Writes the report of one record to `fileName`. A report the converter did
// not write leaves no file and prints "AA Error: PDF report failed for {file}:
// {cause}". Throws ReportResourceError when the template, the logo or the
// converter is missing (no report can be written at all).
ReportWriteOutcome run_report_write_to_pdf(
    const std::string& fileName, const DataPtr& data, const SiMold& mold_cal_data,
    const CustomCSDParameters& custom_csd_params_from_export_ui, bool background_subtraction,
    bool mesf, const std::string& user_name, ReportPlots& plots,
    const RunReportResources& resources);

// One record of the dialog's run: the name beside the record (the first free
// "<statsfname less .h5>.pdf", then "_01.pdf", ...), its mold calibration row
// by the box date, and the report. A failure of this one report (a record
// that gives no size distribution, a converter that failed) is in the result,
// with its console line; ReportResourceError passes through.
struct RecordReport {
    std::string full_path;
    std::string file_name;
    bool written = false;
    std::string error;
};
RecordReport write_run_report_for_record(const DataPtr& data, const MoldCalTable& moldCalTable,
                                         const CustomCSDParameters& export_parameters,
                                         bool background_subtraction, bool mesf,
                                         const std::string& user_name, ReportPlots& plots,
                                         const RunReportResources& resources);
// The same report under a name the caller chose (`full_path`).
RecordReport write_run_report_to(const std::string& full_path, const DataPtr& data,
                                 const MoldCalTable& moldCalTable,
                                 const CustomCSDParameters& export_parameters,
                                 bool background_subtraction, bool mesf,
                                 const std::string& user_name, ReportPlots& plots,
                                 const RunReportResources& resources);

// The box shown after a run in which some reports failed.
inline constexpr const char* kReportsFailedTitle = "Run Report Error";
// "These reports could not be written:" and one "- {name}: {cause}" line each.
std::string reports_failed_message(const std::vector<RecordReport>& failed);

}  // namespace data_export

}  // namespace vantorel
