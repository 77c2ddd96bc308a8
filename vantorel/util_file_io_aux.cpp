/*
 * Reads and writes the files that accompany measurements: camera images and templates, laser
 * z-stacks, DC-baseline tables, the laser power calibration log and power-meter scans. New HDF5
 * files go through write_h5 and are replaced whole; the calibration log is instead opened in place
 * and grows by a row per call, and CSV and JSON text goes straight to its final name. Bare image
 * and template names are resolved against the template folder of RefFiles. Z-stacks are ordered
 * (slice, row, column) on disk and while being cropped, and (column, row, slice) once load_z_stack
 * returns them.
 */
#include "vantorel/util_file_io_aux.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util_file_io.h"
#include "vantorel/util_file_io_hw_config.h"

namespace vantorel::util_file_io {
namespace fs = std::filesystem;

namespace {

// Spacing of the z axis load_z_stack builds, fixed here and not read from the file: slice 25 lies
// at 2.5.
constexpr double kMicronsPerSlice = 0.1;

fs::path template_dir() {
    return RefFiles::Paths().at("NCTemplateFileDir");
}

fs::path data_dir() {
    return RefFiles::Paths().at("DataDir");
}

h5::DatasetOptions gzip() {
    h5::DatasetOptions opt;
    opt.shuffle = false;  // plain gzip level 4, as h5py's "gzip" writes it
    return opt;
}

// Writes an HDF5 file under a temporary name beside `path`, then renames it
// over `path`, so that no reader (the simulated instrument lists *.h5) sees a
// half-written file. The temporary file goes when writing fails.
void write_h5(const fs::path& path, const std::function<void(h5::File&)>& fill) {
    // write_h5_file reports failure as a pair; it becomes an exception here so that callers need
    // no check of their own.
    const auto [ok, message] = write_h5_file(path.string(), fill, true);
    if (!ok) throw h5::Error(message);
}

void write_single(const fs::path& path, const std::string& name, const h5::NDArray& a,
                  const h5::DatasetOptions& opt) {
    write_h5(path, [&](h5::File& f) { f.write_array(name, a, opt); });
}

h5::NDArray read_single(const fs::path& path, const std::string& name) {
    return h5::File::open(path).dataset(name).read_array();
}

// Local time as datetime.now().isoformat(): microseconds only when not zero.
std::string iso_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // What remains after the whole seconds are taken off: 250 microseconds past the second print
    // as ".000250".
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch() -
                                                                          std::chrono::seconds(t))
                        .count();
    std::tm lt{};
    localtime_r(&t, &lt);
    std::string s = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", lt.tm_year + 1900,
                                lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    if (us > 0) s += fmt::format(".{:06d}", us);
    return s;
}

// Guards names that become part of a path: without separators or dot names, the joined path cannot
// leave its folder.
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

// Python's str() of a JSON value as the calibration record holds it.
std::string py_str(const nlohmann::ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) return pyformat::repr(v.get<double>());
    // Must come before the integer test: nlohmann's is_number_integer is also true for unsigned
    // values, and those above the int64 range would come out wrong.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_null()) return "None";
    return v.dump();
}

std::string dc_row_text(const DcBaselineRow& row) {
    std::string s;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i) s += ',';
        s += pyformat::repr(row[i]);
    }
    return s;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot write " + path);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so the test below also catches errors that show only then, such
    // as a full disk.
    out.close();
    if (out.fail()) throw std::runtime_error("Cannot write " + path);
}

// Turns "no folder given" into the empty optional with which the file namers choose their default
// folder.
std::optional<std::string> folder_or_default(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    return folder;
}

// Index of the largest value; the strict comparison keeps the first of equal maxima. An empty
// vector gives 0, which is no valid index, so the caller rules that case out.
template <class T>
size_t argmax_first(const std::vector<T>& v) {
    size_t best = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(v[i])) return i;  // NumPy's argmax stops at the first NaN
        }
        if (v[i] > v[best]) best = i;
    }
    return best;
}

// start and end of a window of `d` about `c` on an axis of `total`.
std::pair<size_t, size_t> window(size_t total, size_t d, size_t c) {
    // Signed arithmetic, because c - half and total - d may fall below zero, where size_t would
    // wrap to a huge number.
    const auto half = static_cast<long long>(pynum::round(static_cast<double>(d) / 2.0));
    long long start = std::max(0LL, static_cast<long long>(c) - half);
    long long end = std::min(start + static_cast<long long>(d), static_cast<long long>(total));
    // A window touching the far end may have been cut short; its start is moved back to restore d
    // entries, though not below 0.
    if (end == static_cast<long long>(total))
        start = std::max(static_cast<long long>(total) - static_cast<long long>(d), 0LL);
    return {static_cast<size_t>(start), static_cast<size_t>(end)};
}

std::vector<double> axis(size_t n, double step) {
    std::vector<double> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = static_cast<double>(i) * step;
    return a;
}

}  // namespace

// ---- Camera images and templates ----------------------------------------------------

void save_image_to_h5(const h5::NDArray& image, const std::string& path) {
    write_single(path, "image", image, gzip());
    console::print(fmt::format("Image saved to {:s}", path));
}

h5::NDArray load_image_from_h5(const std::string& path) {
    return read_single(path, "image");
}

// The name is joined to the template folder; by the rules of std::filesystem an absolute path
// would replace that folder.
void save_laser_image(const h5::NDArray& image, const std::string& file_name) {
    write_single(template_dir() / file_name, "image", image, gzip());
}

// Reads the one fixed name whatever is passed, so an image from save_laser_image comes back here
// only if it was stored as current_laser_image.h5.
h5::NDArray load_laser_image(const std::string& /*file_name*/) {
    return read_single(template_dir() / "current_laser_image.h5", "image");
}

void save_back_laser_image(const h5::NDArray& image, const std::string& file_name) {
    write_single(template_dir() / file_name, "image", image, gzip());
}

h5::NDArray load_back_laser_image() {
    return read_single(template_dir() / "back_laser_image.h5", "image");
}

void save_NC_template(const h5::NDArray& tmpl, const std::string& name_or_path,
                      const std::optional<std::string>& mold_id) {
    // A bare name such as "a.h5" goes to the template folder; anything with a separator, such as
    // "sub/a.h5", is used as the path itself.
    const fs::path path = name_or_path.find_first_of("/\\") == std::string::npos
                              ? template_dir() / name_or_path
                              : fs::path(name_or_path);
    write_h5(path, [&](h5::File& f) {
        f.write_array("template", tmpl, gzip());
        f.set_attr("time_stamp", iso_now());
        // The attribute is written even without a mold ID, with "NA" in its place.
        f.set_attr("mold_id", mold_id.value_or("NA"));
    });
}

h5::NDArray load_NC_template(const std::string& path) {
    return read_single(path, "template");
}

// Returns the full path, ready for load_NC_template, or nothing. A mold ID that is not a plain
// name counts as not found, as does a file whose status cannot be read: the error_code overload
// does not throw.
std::optional<std::string> check_nc_template_exists_for_mold_id(const std::string& mold_id) {
    if (!is_plain_name(mold_id)) return std::nullopt;
    const fs::path p = template_dir() / get_nc_template_moldID_fname(mold_id);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return p.string();
}

h5::NDArray load_electrode_template(const std::string& file_name) {
    return read_single(template_dir() / file_name, "template");
}

void delete_file(const std::string& path) {
    // fs::remove returns false, without throwing, when nothing was there; this makes a missing
    // file an error like the others it throws.
    if (!fs::remove(path)) {
        throw fs::filesystem_error("Cannot remove the file", path,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
}

// ---- Laser z-stacks -----------------------------------------------------------------

std::string save_z_stack(const h5::NDArray& stack, const std::string& prefix) {
    // Checked before a name is chosen, so a wrong array leaves no file behind.
    if (stack.shape.size() != 3) throw std::invalid_argument("A z-stack has three axes");
    console::print("Compressing file, please wait...");
    // No folder is passed, so the namer uses the data directory. The name is free but not
    // reserved, hence the write follows at once.
    const std::string path = get_z_stack_filename(std::nullopt, prefix).first;
    h5::DatasetOptions opt;
    // LZF compresses less than gzip but much faster, which matters for a whole stack.
    opt.lzf = true;
    write_single(path, "Laser_data", stack, opt);
    console::print("Z-stack file saved as " + path);
    return path;
}

// Finds the largest value (or the first NaN) and cuts a box of d0 slices, d1 rows and d2 columns
// about it, shifted inward near the borders and limited to the stack. Note the argument order:
// rows, columns, then slices. Only the row and column starts are returned beside the data.
ZStackCrop crop_z_stack_about_max(const h5::NDArray& stack, size_t d1, size_t d2, size_t d0) {
    // The stored count must equal the product of the shape, or the index arithmetic below would
    // read outside the data; a non-empty stack also keeps the divisions from dividing by zero.
    if (stack.shape.size() != 3 || stack.stored() != stack.size() || stack.size() == 0)
        throw std::invalid_argument("A z-stack to crop must be a non-empty three-axis array");
    const size_t n0 = stack.shape[0], n1 = stack.shape[1], n2 = stack.shape[2];
    const size_t flat = std::visit([](const auto& v) { return argmax_first(v); }, stack.data);
    // Undoes the row-major numbering. For shape (4, 5, 6), flat index 67 gives slice 67 / 30 = 2,
    // row 11 % 5 = 1 and column 67 % 6 = 1.
    const size_t c0 = flat / (n1 * n2), c1 = (flat / n2) % n1, c2 = flat % n2;
    const auto [s0, e0] = window(n0, d0, c0);
    const auto [s1, e1] = window(n1, d1, c1);
    const auto [s2, e2] = window(n2, d2, c2);

    ZStackCrop out;
    out.start1 = s1;
    out.start2 = s2;
    out.stack.shape = {e0 - s0, e1 - s1, e2 - s2};
    // The visit runs for the element type the stack holds, so the cut keeps that type.
    out.stack.data = std::visit(
        [&](const auto& v) -> h5::ArrayData {
            using T = typename std::decay_t<decltype(v)>::value_type;
            std::vector<T> cut;
            cut.reserve((e0 - s0) * (e1 - s1) * (e2 - s2));
            for (size_t i = s0; i < e0; ++i)
                for (size_t j = s1; j < e1; ++j) {
                    // Columns are contiguous in memory, so each row is copied as one range, s2 up
                    // to but not including e2.
                    const auto row = v.begin() + static_cast<std::ptrdiff_t>((i * n1 + j) * n2);
                    cut.insert(cut.end(), row + static_cast<std::ptrdiff_t>(s2),
                               row + static_cast<std::ptrdiff_t>(e2));
                }
            return cut;
        },
        stack.data);
    return out;
}

// Loads a stack with its axes, optionally cropped about its maximum. Throws when the dataset does
// not have three axes.
ZStack load_z_stack(const std::string& path, bool crop) {
    std::string p = path;
    // Accepts a path wrapped in double quotes. The length test keeps a lone quote character from
    // counting as both ends.
    if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
    p = fs::path(p).lexically_normal().string();
    h5::NDArray raw = h5::File::open(p).dataset("Laser_data").read_array();
    if (raw.shape.size() != 3) throw h5::Error("Laser_data of " + p + " is not a stack of images");

    ZStack out;
    // An empty stack skips the crop, which would throw on it, and is returned empty.
    if (crop && raw.size() > 0) {
        const size_t slices = raw.shape[0];
        // The slice count serves as all three edges: 200 slices of 1000 by 1200 pixels become 200
        // by 200 by 200. No slice is lost, since a window as long as its axis covers all of it.
        ZStackCrop c = crop_z_stack_about_max(raw, slices, slices, slices);
        raw = std::move(c.stack);
        // Offsets are in pixels of the full image, x from columns and y from rows. The axes below
        // start at 0 at the corner of the crop, so a position in the full image is (index +
        // offset) times MICRONS_PER_PIXEL.
        out.x_offset = c.start2;
        out.y_offset = c.start1;
    }
    const size_t nz = raw.shape[0], ny = raw.shape[1], nx = raw.shape[2];
    out.x = axis(nx, util_hw_params::MICRONS_PER_PIXEL);
    out.y = axis(ny, util_hw_params::MICRONS_PER_PIXEL);
    out.z = axis(nz, kMicronsPerSlice);
    console::print("Generating meshgrid... Done.");

    // (slice, row, column) -> (column, row, slice).
    out.stack.shape = {nx, ny, nz};
    out.stack.data = std::visit(
        [&](const auto& v) -> h5::ArrayData {
            using T = typename std::decay_t<decltype(v)>::value_type;
            std::vector<T> t(v.size());
            for (size_t k = 0; k < nz; ++k)
                for (size_t j = 0; j < ny; ++j) {
                    // Value (k, j, i) moves from (k * ny + j) * nx + i to (i * ny + j) * nz + k.
                    // With nx 4, ny 3, nz 2, the value at slice 1, row 0, column 2 moves from 14
                    // to 13.
                    const T* src = v.data() + (k * ny + j) * nx;
                    T* dst = t.data() + j * nz + k;
                    for (size_t i = 0; i < nx; ++i)
                        dst[i * ny * nz] = src[i];
                }
            return t;
        },
        raw.data);
    return out;
}

// ---- Bias scan and DC baselines -----------------------------------------------------

std::string save_dict_to_h5(const H5Dict& dict, const std::string& file_name) {
    const fs::path path = data_dir() / file_name;
    // Entries become attributes of one group, not datasets, so a reader must look for them on
    // "dictionary".
    write_h5(path, [&](h5::File& f) {
        h5::Group g = f.create_group("dictionary");
        for (const auto& [key, value] : dict)
            g.set_attr(key, value);
    });
    return path.string();
}

// The prefix argument has no effect; the name is built with the fixed text "DC Baseline Data". An
// empty folder selects the namer's default.
std::string save_dc_baseline_to_csv(const std::vector<DcBaselineRow>& table,
                                    const std::string& folder, const std::string& /*prefix*/) {
    const std::string path =
        get_dc_baseline_filename(folder_or_default(folder), "DC Baseline Data").first;
    // The leading "#" lets readers such as NumPy's loadtxt skip the header as a comment.
    std::string text = "# Laser Power,VUZU,FL1,FL2,FL3\n";
    for (const auto& row : table)
        text += dc_row_text(row) + "\n";
    write_text(path, text);
    console::print("DC Baseline vs. Laser Power data file saved here: " + path);
    return path;
}

// Puts both tables side by side: line i holds raw row i followed by transit-free row i, so the two
// must describe the same measurements in the same order.
std::string save_dc_baseline_to_csv_no_transits(const std::vector<DcBaselineRow>& raw,
                                                const std::vector<DcBaselineRow>& no_transits,
                                                const std::string& folder,
                                                const std::string& prefix) {
    // Unequal tables cannot be paired row by row; the check comes before any file is named or
    // written.
    if (raw.size() != no_transits.size())
        throw std::invalid_argument("The raw and the transit-free DC baselines differ in length");
    const std::string path =
        get_dc_baseline_filename(folder_or_default(folder), "DC_Baseline_RT_" + prefix).first;
    std::string text =
        "# Laser Power,VUZU,FL1 raw,FL2 raw,FL3 raw,Laser Power,VUZU,FL1 no transits, FL2 no "
        "transits, FL3 no transits\n";
    for (size_t i = 0; i < raw.size(); ++i)
        text += dc_row_text(raw[i]) + "," + dc_row_text(no_transits[i]) + "\n";
    write_text(path, text);
    console::print("DC Baseline vs. Laser Power data file saved here: " + path);
    return path;
}

std::string save_dc_baseline_h5(const h5::NDArray& array, const std::string& folder,
                                const std::string& prefix) {
    // No free number is sought here, unlike the CSV tables: saving again with the same folder and
    // prefix replaces the earlier file.
    const fs::path path = fs::path(folder) / (prefix + "_dc_baseline_raw.h5");
    write_h5(path, [&](h5::File& f) { f.write_array("DC Baseline Raw Data", array, {}, true); });
    return path.string();
}

// ---- Laser power calibration and power-meter scans ----------------------------------

std::vector<std::string> power_cal_row(const nlohmann::ordered_json& cal) {
    auto field = [&](const char* key) -> const nlohmann::ordered_json& {
        const auto it = cal.find(key);
        if (it == cal.end())
            throw std::invalid_argument(fmt::format("The laser calibration lacks \"{}\"", key));
        return *it;
    };
    auto pair = [&](const char* key) -> const nlohmann::ordered_json& {
        const auto& v = field(key);
        if (!v.is_array() || v.size() < 2)
            throw std::invalid_argument(
                fmt::format("\"{}\" of the laser calibration is not a slope and offset", key));
        return v;
    };
    const auto& meter = pair("m_b_meter_vs_laser");
    const auto& commanded = pair("m_b_commanded_vs_meter");
    return {py_str(field("time_stamp")),
            py_str(field("laser_serial_number")),
            py_str(field("laser_wavelength")),
            py_str(meter[0]),
            py_str(meter[1]),
            py_str(commanded[0]),
            py_str(commanded[1])};
}

bool save_power_cal_to_file(const nlohmann::ordered_json& cal, bool verbose) {
    // Built before the log is touched, so an incomplete record throws without creating or changing
    // the file.
    const std::vector<std::string> row = power_cal_row(cal);
    const auto folder = find_onboard_storage_path(false);
    if (!folder) {
        console::print(
            "Laser power calibration data not saved: the on-board configuration "
            "folder is not available.");
        return false;
    }
    const fs::path path = fs::path(*folder) / kPowerCalLogName;
    std::error_code ec;
    h5::File f =
        fs::exists(path, ec) ? h5::File::open(path, h5::Mode::ReadWrite) : h5::File::create(path);
    // A new log starts with the column names as its first row; later calls find the dataset and
    // only append.
    h5::Dataset log =
        f.has_dataset(kPowerCalLogDataset)
            ? f.dataset(kPowerCalLogDataset)
            : f.create_text_table(kPowerCalLogDataset, kPowerCalLogColumns.size(),
                                  {std::vector<std::string>(kPowerCalLogColumns.begin(),
                                                            kPowerCalLogColumns.end())});
    log.append_text_row(row);
    f.close();
    if (verbose) {
        console::print("Laser power calibration data saved in file: " + path.string());
        // Prints the first five cells, up to the meter-versus-laser pair; the
        // commanded-versus-meter pair is only in the file.
        for (size_t i = 0; i < 5; ++i)
            console::print(fmt::format("{}: {}", kPowerCalLogColumns[i], row[i]));
    }
    return true;
}

// Failures end in a console line and are not passed on, so the caller cannot tell from the call
// whether the scan was stored.
void save_power_meter_scan_dict_to_file(const std::string& path,
                                        const nlohmann::ordered_json& dict) {
    try {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot open " + path);
        out << dict.dump(-1, ' ', true);
        out.close();
        if (out.fail()) throw std::runtime_error("cannot write " + path);
    } catch (const std::exception&) {
        console::print("Error saving power meter scan dict");
    }
}

// ---- Simulated instrument -----------------------------------------------------------

std::vector<std::string> get_test_data_file_list(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        if (name.ends_with(".h5") && it->is_regular_file(ec)) files.push_back(p.string());
    }
    // Directory order is unspecified, so sorting gives the same sequence on each call.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace vantorel::util_file_io
