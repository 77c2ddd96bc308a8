// The instrument's small service and optics files: camera images, constriction
// ("NC") and electrode templates for image matching, the current laser images,
// laser z-stacks, DC-baseline tables against laser power, the photodiode
// bias-scan dictionary, the laser power calibration log, power-meter scans and
// the simulated instrument's recorded data files. Plain writers and readers
// without state. HDF5 files are written to a temporary name and then renamed,
// except the power calibration log, which is appended to.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/util/h5.h"

namespace vantorel::util_file_io {

// ---- Camera images and templates ----------------------------------------------------
// Images and templates keep the element type they are handed (data set
// "image" or "template", gzip level 4).

// Prints "Image saved to <path>".
void save_image_to_h5(const h5::NDArray& image, const std::string& path);
h5::NDArray load_image_from_h5(const std::string& path);

// In the template folder.
void save_laser_image(const h5::NDArray& image,
                      const std::string& file_name = "current_laser_image.h5");
// Always "current_laser_image.h5" of the template folder; the name is not used.
h5::NDArray load_laser_image(const std::string& file_name = "current_laser_image.h5");
void save_back_laser_image(const h5::NDArray& image,
                           const std::string& file_name = "back_laser_image.h5");
h5::NDArray load_back_laser_image();

// A bare file name lies in the template folder; a path is used as given.
// Root attributes "time_stamp" (local ISO 8601 time) and "mold_id" ("NA"
// without one).
void save_NC_template(const h5::NDArray& tmpl, const std::string& name_or_path,
                      const std::optional<std::string>& mold_id = std::nullopt);
h5::NDArray load_NC_template(const std::string& path);
// The mold's template in the template folder, when there is one. A mold ID
// that is not a plain name (holds a separator, or is "." or "..") has none.
std::optional<std::string> check_nc_template_exists_for_mold_id(const std::string& mold_id);
h5::NDArray load_electrode_template(const std::string& file_name = "electrode_template.h5");

// Removes the file (std::filesystem::filesystem_error when it cannot).
void delete_file(const std::string& path);

// ---- Laser z-stacks -----------------------------------------------------------------

// `stack` is (slice, image row, image column). Written as "Laser_data" (LZF,
// chunked) under the z-stack name with `prefix` in the data directory; returns
// the full path.
std::string save_z_stack(const h5::NDArray& stack, const std::string& prefix = "test");

// A loaded z-stack. The coordinate grids are kept one axis per dimension:
// grid point (i, j, k) is (x[i], y[j], z[k]) in micrometres.
struct ZStack {
    std::vector<double> x;     // column pixels, 0.154 um apart
    std::vector<double> y;     // row pixels, 0.154 um apart
    std::vector<double> z;     // slices, 0.1 um apart
    h5::NDArray stack;         // (x, y, z): slice k transposed is the plane z = k
    std::size_t x_offset = 0;  // first column of the crop in the stored image
    std::size_t y_offset = 0;  // first row of the crop
};

// `path` may be enclosed in double quotes. With `crop` the stack is cut about
// its brightest voxel to a cube as wide as the stack has slices.
ZStack load_z_stack(const std::string& path, bool crop = false);

struct ZStackCrop {
    h5::NDArray stack;       // still (slice, row, column)
    std::size_t start1 = 0;  // first row kept
    std::size_t start2 = 0;  // first column kept
};
// Cuts a (slice, row, column) stack about its brightest voxel (the first in
// storage order on ties) with windows d1 (rows), d2 (columns), d0 (slices).
ZStackCrop crop_z_stack_about_max(const h5::NDArray& stack, std::size_t d1, std::size_t d2,
                                  std::size_t d0);

// ---- Bias scan and DC baselines -----------------------------------------------------

// Key -> value, one attribute each, in this order.
using H5Dict = std::vector<std::pair<std::string, h5::Value>>;
// Group "dictionary" of `file_name` in the data directory, replacing the file.
// Returns the full path.
std::string save_dict_to_h5(const H5Dict& dict, const std::string& file_name = "bias_scan.h5");

// One laser-power step: laser power (mW), then the VUZU, FL1, FL2 and FL3 DC
// levels (V).
using DcBaselineRow = std::array<double, 5>;
// The table under the DC-baseline name "DC Baseline Data" (the prefix is not
// used) in `folder`, or in the data directory when `folder` is empty. Every
// value is written as the shortest text that reads back as the same double.
// Returns the full path.
std::string save_dc_baseline_to_csv(const std::vector<DcBaselineRow>& table,
                                    const std::string& folder, const std::string& prefix);
// The raw and the transit-free tables side by side (ten values per line),
// named "DC_Baseline_RT_" + prefix. Throws std::invalid_argument when the two
// tables differ in length.
std::string save_dc_baseline_to_csv_no_transits(const std::vector<DcBaselineRow>& raw,
                                                const std::vector<DcBaselineRow>& no_transits,
                                                const std::string& folder,
                                                const std::string& prefix);
// folder / (prefix + "_dc_baseline_raw.h5"), data set "DC Baseline Raw Data"
// without compression. Returns the full path.
std::string save_dc_baseline_h5(const h5::NDArray& array, const std::string& folder,
                                const std::string& prefix);

// ---- Laser power calibration and power-meter scans ----------------------------------

inline constexpr const char* kPowerCalLogName = "multilaser_power_calibration_log.h5";
inline constexpr const char* kPowerCalLogDataset = "Multilaser Power Calibration Log";
inline constexpr std::array<const char*, 7> kPowerCalLogColumns{
    "Calibration Date", "Laser Serial Number",  "Laser Wavelength (nm)", "M_METER_VS_LASER",
    "B_METER_VS_LASER", "M_COMMANDED_VS_METER", "B_COMMANDED_VS_METER"};

// The log row of a calibration record (the keys of the empty laser
// calibration): Python's text form of each value. Throws std::invalid_argument
// for a record without those keys or without two-item slope/offset lists.
std::vector<std::string> power_cal_row(const nlohmann::ordered_json& cal);
// Appends one row to the log in the on-board configuration folder, creating
// the log (with its title row) when missing. Without an on-board folder
// nothing is written: a console line says so and the result is false.
bool save_power_cal_to_file(const nlohmann::ordered_json& cal, bool verbose = true);

// The scan dictionary as JSON; a failure prints "Error saving power meter scan
// dict" and leaves what was written.
void save_power_meter_scan_dict_to_file(const std::string& path,
                                        const nlohmann::ordered_json& dict);

// ---- Simulated instrument -----------------------------------------------------------

// The files ending ".h5" in `folder`, by name; none for a missing folder.
std::vector<std::string> get_test_data_file_list(const std::string& folder);

}  // namespace vantorel::util_file_io
