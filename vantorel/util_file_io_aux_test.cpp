/*
 * Round-trip tests for the service and optics files: each test writes through the library, reads
 * the result back in C++ and compares values, file names and console lines. For several formats
 * the path then goes to a Python script, which must exit with 0, and that script also writes files
 * for the library to read. Functions that take a path work in a temporary directory, while those
 * that choose their own folder write to the shared template and data folders. Files there that are
 * handed to a cleanup object are deleted when the test's scope ends. Console output is captured
 * wherever its exact wording is part of the check.
 */
#include "vantorel/util_file_io_aux.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <regex>
#include <vector>

#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"

namespace io = vantorel::util_file_io;
namespace h5 = vantorel::h5;
namespace fs = std::filesystem;
using vantorel::console::Capture;
using vantorel::testing::read_text_file;
using vantorel::testing::ScopedEnv;
using vantorel::testing::TempDir;
using vantorel::testing::write_text_file;

namespace {

fs::path template_dir() {
    fs::path p = vantorel::RefFiles::Paths().at("NCTemplateFileDir");
    // Created on every call, so a test can write or copy into the folder straight away; an
    // existing folder is left as it is.
    fs::create_directories(p);
    return p;
}

fs::path data_dir() {
    fs::path p = vantorel::RefFiles::Paths().at("DataDir");
    fs::create_directories(p);
    return p;
}

// Files a test writes into the process's shared root, removed when it ends so
// that the next test (or the next repetition) starts without them.
class RemovedAtEnd {
  public:
    RemovedAtEnd() = default;
    RemovedAtEnd(std::initializer_list<fs::path> paths) : paths_(paths) {}
    // Runs also when an ASSERT leaves the test early. The error_code overload keeps remove from
    // throwing, since an exception leaving a destructor would end the process, and a file the test
    // has already deleted itself is no error.
    ~RemovedAtEnd() {
        for (const auto& p : paths_) {
            std::error_code ec;
            fs::remove(p, ec);
        }
    }
    void add(const fs::path& p) { paths_.push_back(p); }

  private:
    std::vector<fs::path> paths_;
};

// The local date as it appears in generated file names. tm_year counts from 1900 and tm_mon from
// 0, so tm_year 124, tm_mon 0 and tm_mday 5 give "20240105".
std::string today() {
    const std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    return fmt::format("{:04d}{:02d}{:02d}", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
}

// Runs the helper script with a subcommand and its arguments joined in one string. Callers require
// a result of 0 and print `out` when they get anything else.
int python(const std::string& args, std::string* out) {
    return vantorel::testing::run_python(
        std::string(VANTOREL_SOURCE_DIR) + "/tests/python/instrument_files.py " + args, out);
}

// Builds an array holding 0, 1, 2, ... in storage order, so a value that moved shows up in a
// comparison. Values are cast to T: a uint8 array of more than 256 elements would start again at
// 0.
template <class T>
h5::NDArray iota(std::vector<hsize_t> shape) {
    size_t n = 1;
    for (auto d : shape)
        n *= d;
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<T>(i);
    // The shape is moved only here, after the element count has been taken from it.
    return h5::NDArray(std::move(shape), std::move(v));
}

// A (slice, row, column) uint8 stack, zero but for the given bright voxels.
h5::NDArray stack_with(size_t nz, size_t ny, size_t nx,
                       std::initializer_list<std::array<size_t, 4>> voxels) {
    std::vector<std::uint8_t> v(nz * ny * nx, 0);
    // Each entry is {slice, row, column, value}, with the column running fastest. In a stack of 30
    // x 30 images, slice 1, row 10, column 10 is element (1 * 30 + 10) * 30 + 10 = 1210. The value
    // must fit in a uint8.
    for (const auto& [k, j, i, value] : voxels)
        v[(k * ny + j) * nx + i] = static_cast<std::uint8_t>(value);
    return h5::NDArray({nz, ny, nx}, std::move(v));
}

// A complete calibration record in which only the serial number varies. Each two-item list is
// slope then offset and fills one M_ and one B_ column of the log; 488.0 and -2e-05 show up there
// as "488.0" and "-2e-05".
nlohmann::ordered_json calibration(const std::string& serial) {
    return {{"time_stamp", "2024-01-05 14:03:22"},
            {"laser_serial_number", serial},
            {"laser_wavelength", 488.0},
            {"m_b_meter_vs_laser", {0.9, 0.1}},
            {"m_b_commanded_vs_meter", {1.1, -2e-05}}};
}

}  // namespace

TEST(AuxFiles, ImagesAndTemplatesKeepTypeAndValues) {
    TempDir dir;
    const auto image = iota<std::uint16_t>({4, 6, 3});
    const std::string path = (dir.path() / "cam.h5").string();
    {
        Capture cap;
        io::save_image_to_h5(image, path);
        EXPECT_EQ(cap.lines(), std::vector<std::string>{"Image saved to " + path});
    }
    EXPECT_EQ(io::load_image_from_h5(path), image);
    EXPECT_TRUE(fs::is_regular_file(path));
    // The writer goes through a temporary name, so this confirms that the rename left nothing
    // behind.
    EXPECT_TRUE(vantorel::testing::temporary_files_in(dir.path()).empty());

    // Registered before the first save, so the shared template folder is cleaned even if an
    // assertion ends the test halfway.
    const RemovedAtEnd shared{
        template_dir() / "current_laser_image.h5", template_dir() / "back_laser_image.h5",
        template_dir() / "electrode_template.h5", template_dir() / "M-17_nc_template.h5"};
    io::save_laser_image(iota<std::uint8_t>({2, 3}));
    // The name passed in matches no file written here; the load still succeeds because the
    // argument is not used.
    EXPECT_EQ(io::load_laser_image("ignored.h5"), iota<std::uint8_t>({2, 3}));
    io::save_back_laser_image(iota<double>({3, 2}));
    EXPECT_EQ(io::load_back_laser_image(), iota<double>({3, 2}));

    // Bare names go to the template folder, paths are used as given.
    const auto tmpl = iota<double>({3, 5});
    io::save_NC_template(tmpl, io::get_nc_template_moldID_fname("M-17"), std::string("M-17"));
    io::save_NC_template(tmpl, (dir.path() / "t.h5").string());
    const auto found = io::check_nc_template_exists_for_mold_id("M-17");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (template_dir() / "M-17_nc_template.h5").string());
    EXPECT_EQ(io::load_NC_template(*found), tmpl);
    auto f = h5::File::open(*found);
    EXPECT_EQ(std::get<std::string>(f.attr("mold_id")), "M-17");
    const auto stamp = std::get<std::string>(f.attr("time_stamp"));
    // The six-digit fraction is optional, because Python's ISO form leaves it out when the
    // microseconds are zero.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")))
        << stamp;
    EXPECT_EQ(std::get<std::string>(h5::File::open(dir.path() / "t.h5").attr("mold_id")), "NA");

    // "M-18" is a plain name without a file. The others hold a separator or are "..", so they must
    // be refused even though a template for M-17 exists at this point.
    for (const char* id : {"M-18", "../M-17", "sub/M-17", ".."})
        EXPECT_FALSE(io::check_nc_template_exists_for_mold_id(id).has_value()) << id;

    // copy_file throws when the target already exists, so an electrode template left by an earlier
    // repetition would fail here; that is why the cleanup list names it.
    fs::copy_file(*found, template_dir() / "electrode_template.h5");
    EXPECT_EQ(io::load_electrode_template(), tmpl);
    io::delete_file(*found);
    EXPECT_FALSE(io::check_nc_template_exists_for_mold_id("M-17").has_value());
    // The file went with the first call, so the second has nothing to remove and must report that
    // instead of passing silently.
    EXPECT_THROW(io::delete_file(*found), fs::filesystem_error);
    EXPECT_THROW(io::load_NC_template(*found), h5::Error);
    EXPECT_THROW(io::load_image_from_h5(dir.path() / "t.h5"), h5::Error);  // no "image"

    std::string out;
    ASSERT_EQ(
        python("check_aux image=" + path + " template=" + (dir.path() / "t.h5").string(), &out), 0)
        << out;
}

TEST(AuxFiles, CropAboutTheBrightestVoxel) {
    struct Case {
        size_t row, col;        // brightest voxel
        size_t start1, start2;  // expected starts
    };
    // 41 slices of 100 x 120 images, cut to 41 x 41 x 41.
    const std::vector<Case> cases = {
        {50, 60, 30, 40},   // inside: the voxel lands on row and column 20 of the cut
        {5, 3, 0, 0},       // near the top-left corner: no room, the cut starts at 0
        {95, 118, 59, 79},  // near the bottom-right corner: shifted inward
        {20, 20, 0, 0},     // exactly half a window from the border
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("voxel at row {}, column {}", c.row, c.col));
        // The half-window is round(20.5) = 20 and a start is the voxel position minus 20, held
        // between 0 and the axis length minus 41. Row 50 gives 30. Row 95 would give 75, but 75 +
        // 41 passes the 100 rows, so the start becomes 59; column 118 becomes 120 - 41 = 79 in the
        // same way.
        const auto stack = stack_with(41, 100, 120, {{7, c.row, c.col, 250}});
        const auto cut = io::crop_z_stack_about_max(stack, 41, 41, 41);
        EXPECT_EQ(cut.stack.shape, (std::vector<hsize_t>{41, 41, 41}));
        EXPECT_EQ(cut.start1, c.start1);
        EXPECT_EQ(cut.start2, c.start2);
        const auto& v = cut.stack.values<std::uint8_t>();
        // The voxel is looked up at its old position minus the reported starts, which ties the
        // offsets to the data actually cut. The slice stays 7 because the window covers all 41
        // slices.
        EXPECT_EQ(v[(7 * 41 + (c.row - c.start1)) * 41 + (c.col - c.start2)], 250);
    }
    // Windows: d / 2 rounds halves to even (7 / 2 -> 4, 5 / 2 -> 2); ties take
    // the first voxel in storage order; a window wider than the axis keeps it.
    const auto stack = stack_with(3, 30, 30, {{1, 10, 10, 9}, {2, 25, 25, 9}});
    // The first voxel, at row 10 and column 10, gives starts 10 - 4 = 6 and 10 - 2 = 8. Choosing
    // the second of the tied voxels would give 21 and 23 instead. The slice window of 8 exceeds
    // the 3 slices, so all 3 stay.
    auto cut = io::crop_z_stack_about_max(stack, 7, 5, 8);
    EXPECT_EQ(cut.start1, 6u);
    EXPECT_EQ(cut.start2, 8u);
    EXPECT_EQ(cut.stack.shape, (std::vector<hsize_t>{3, 7, 5}));
}

TEST(AuxFiles, ZStackSaveLoadAndH5py) {
    // Written by us: LZF, read back whole and transposed to (x, y, z).
    const size_t nz = 12, ny = 30, nx = 40;
    std::vector<std::uint8_t> v(nz * ny * nx);
    // One slice adds 7, one row 3 and one column 1, so mixing up axes changes the values compared
    // below. The largest value is 77 + 87 + 39 = 203, which fits in a uint8.
    for (size_t k = 0; k < nz; ++k)
        for (size_t j = 0; j < ny; ++j)
            for (size_t i = 0; i < nx; ++i)
                v[(k * ny + j) * nx + i] = static_cast<std::uint8_t>((7 * k + 3 * j + i) % 251);
    // Called for its effect: the data directory exists before the save.
    data_dir();
    Capture cap;
    const std::string path = io::save_z_stack(h5::NDArray({nz, ny, nx}, v), "run1");
    const RemovedAtEnd shared{path};
    EXPECT_EQ(fs::path(path).parent_path(), data_dir());
    EXPECT_EQ(fs::path(path).filename().string(), "run1_" + today() + "_zstack_000.h5");
    EXPECT_TRUE(cap.contains("Compressing file, please wait..."));
    EXPECT_TRUE(cap.contains("Z-stack file saved as " + path));

    // The added quotes check that a path enclosed in double quotes is accepted.
    const io::ZStack zs = io::load_z_stack("\"" + path + "\"");
    EXPECT_EQ(zs.stack.shape, (std::vector<hsize_t>{nx, ny, nz}));
    const auto& t = zs.stack.values<std::uint8_t>();
    // The loaded stack is indexed (x, y, z) with z fastest, the source (slice, row, column) with
    // column fastest. The two corners and one inner point must agree across the transposition.
    for (const auto& [i, j, k] : {std::array<size_t, 3>{0, 0, 0}, {39, 29, 11}, {5, 17, 3}})
        EXPECT_EQ(t[(i * ny + j) * nz + k], v[(k * ny + j) * nx + i]) << i << "," << j << "," << k;
    ASSERT_EQ(zs.z.size(), nz);
    EXPECT_NEAR(zs.z[9], 0.9, 1e-12);
    ASSERT_EQ(zs.x.size(), nx);
    EXPECT_NEAR(zs.x.back(), 39 * 0.154, 1e-12);
    EXPECT_NEAR(zs.y.back(), 29 * 0.154, 1e-12);
    EXPECT_EQ(zs.x_offset + zs.y_offset, 0u);
    EXPECT_TRUE(cap.contains("Generating meshgrid... Done."));

    std::string out;
    ASSERT_EQ(python("check_aux zstack=" + path, &out), 0) << out;

    // Written by h5py: cropped to 6 x 6 x 6 about the brightest voxel at
    // slice 2, row 25, column 3.
    TempDir dir;
    ASSERT_EQ(python("write_aux " + dir.path().string(), &out), 0) << out;
    // With 6 slices the window is 6 and the half-window 3, so column 3 gives a start of 3 - 3 = 0.
    const io::ZStack cut = io::load_z_stack((dir.path() / "py_zstack.h5").string(), true);
    EXPECT_EQ(cut.stack.shape, (std::vector<hsize_t>{6, 6, 6}));
    EXPECT_EQ(cut.x_offset, 0u);
    EXPECT_EQ(cut.y_offset, 22u);  // 25 - round(6 / 2)
    // (x, y, z) = (column 3, row 25 - 22, slice 2).
    EXPECT_EQ(cut.stack.values<std::uint8_t>()[(3 * 6 + 3) * 6 + 2], 200);
    EXPECT_EQ(io::load_image_from_h5((dir.path() / "py_image.h5").string()).shape,
              (std::vector<hsize_t>{8, 10, 3}));
    EXPECT_EQ(io::load_NC_template((dir.path() / "py_template.h5").string()).to_doubles()[5], 1.0);
}

TEST(AuxFiles, DcBaselineTablesKeepTheirValues) {
    TempDir dir;
    const std::vector<io::DcBaselineRow> raw = {{0.5, 0.0123, 1e-05, -0.25, 2.0},
                                                {12.7, 1.0 / 3, 0.0, 100.0, 7e-3}};
    const std::vector<io::DcBaselineRow> clean = {{0.5, 0.01, 0.0, 0.0, 0.0},
                                                  {12.7, 0.3, 1.5, 2.5, 3.5}};
    Capture cap;
    // An empty folder selects the data directory, and the prefix "ignored" must not turn up in the
    // file name.
    const std::string plain = io::save_dc_baseline_to_csv(raw, "", "ignored");
    const RemovedAtEnd shared{plain};
    EXPECT_EQ(fs::path(plain).parent_path(), data_dir());
    EXPECT_EQ(fs::path(plain).filename().string(), "DC Baseline Data_" + today() + "_000.csv");
    // Whole numbers keep their ".0" and small ones take the exponent form, as in Python's text for
    // floats. One third needs 16 digits to read back as the same double.
    EXPECT_EQ(read_text_file(plain),
              "# Laser Power,VUZU,FL1,FL2,FL3\n"
              "0.5,0.0123,1e-05,-0.25,2.0\n"
              "12.7,0.3333333333333333,0.0,100.0,0.007\n");
    EXPECT_TRUE(cap.contains("DC Baseline vs. Laser Power data file saved here: " + plain));

    const std::string rt =
        io::save_dc_baseline_to_csv_no_transits(raw, clean, dir.path().string(), "run1");
    EXPECT_EQ(fs::path(rt).filename().string(), "DC_Baseline_RT_run1_" + today() + "_000.csv");
    const std::string text = read_text_file(rt);
    EXPECT_TRUE(
        text.starts_with("# Laser Power,VUZU,FL1 raw,FL2 raw,FL3 raw,Laser Power,VUZU,"
                         "FL1 no transits, FL2 no transits, FL3 no transits\n"
                         "0.5,0.0123,1e-05,-0.25,2.0,0.5,0.01,0.0,0.0,0.0\n"))
        << text;
    // With an empty prefix the name must have a single underscore before the date, not two.
    const std::string rt2 =
        io::save_dc_baseline_to_csv_no_transits(raw, clean, dir.path().string(), "");
    EXPECT_EQ(fs::path(rt2).filename().string(), "DC_Baseline_RT_" + today() + "_000.csv");

    // Every value reads back as the same double.
    std::istringstream lines(read_text_file(plain));
    std::string line;
    // Skips the title row, so that the lines read next pair up with the rows of `raw`.
    std::getline(lines, line);
    for (const auto& row : raw) {
        std::getline(lines, line);
        std::istringstream cells(line);
        std::string cell;
        for (double want : row) {
            std::getline(cells, cell, ',');
            EXPECT_EQ(std::stod(cell), want) << cell;
        }
    }
    // Two raw rows against one cleaned row: the tables cannot be set side by side, so the call
    // must throw.
    EXPECT_THROW(io::save_dc_baseline_to_csv_no_transits(raw, {clean[0]}, "", "x"),
                 std::invalid_argument);
}

TEST(AuxFiles, BiasScanAndRawDcBaselineFiles) {
    TempDir dir;
    data_dir();
    // One entry for each kind of value used here: a double, an integer, a list and a string. The
    // script checks them after the second save below.
    const std::string bias = io::save_dict_to_h5({{"gain", 12.5},
                                                  {"n", std::int64_t{3}},
                                                  {"bias", std::vector<double>{1.0, 2.0}},
                                                  {"name", std::string("LED")}});
    EXPECT_EQ(bias, (data_dir() / "bias_scan.h5").string());
    // Saved again: the file is replaced, not added to.
    io::save_dict_to_h5({{"gain", 12.5},
                         {"n", std::int64_t{3}},
                         {"bias", std::vector<double>{1.0, 2.0}},
                         {"name", std::string("LED")}});
    const std::string raw = io::save_dc_baseline_h5(
        h5::NDArray({2, 5}, std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9.5}),
        dir.path().string(), "p1");
    EXPECT_EQ(raw, (dir.path() / "p1_dc_baseline_raw.h5").string());
    std::string out;
    ASSERT_EQ(python("check_aux bias=" + bias + " dcraw=" + raw, &out), 0) << out;
}

TEST(AuxFiles, PowerCalibrationLogAppends) {
    {  // No on-board folder: nothing written.
        Capture cap;
        EXPECT_FALSE(io::save_power_cal_to_file(calibration("SN-1")));
        EXPECT_TRUE(cap.contains("Laser power calibration data not saved"));
    }
    TempDir drive;
    const fs::path folder = drive.path() / "Vantorel" / "on-board" / "kvx-config";
    fs::create_directories(folder);
    // The variable names the drive, not the configuration folder: the log is expected in
    // Vantorel/on-board/kvx-config beneath it, which was created above.
    ScopedEnv env("VANTOREL_ONBOARD", drive.path().string());
    const fs::path log = folder / io::kPowerCalLogName;
    {
        Capture cap;
        ASSERT_TRUE(io::save_power_cal_to_file(calibration("SN-1")));
        // The console shows the file and the first five columns only; the two
        // commanded-versus-meter values go to the log without being printed.
        EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                                   "Laser power calibration data saved in file: " + log.string(),
                                   "Calibration Date: 2024-01-05 14:03:22",
                                   "Laser Serial Number: SN-1", "Laser Wavelength (nm): 488.0",
                                   "M_METER_VS_LASER: 0.9", "B_METER_VS_LASER: 0.1"}));
    }
    // The serial number holds a non-ASCII character, which must survive both the append and the
    // check from Python. Passing false turns off the console lines.
    ASSERT_TRUE(io::save_power_cal_to_file(calibration("SN-\u00b5"), false));
    const auto rows = h5::File::open(log).dataset(io::kPowerCalLogDataset).read_text_table();
    // The title row plus the two records: the second save must extend the log without repeating
    // the titles.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], std::vector<std::string>(io::kPowerCalLogColumns.begin(),
                                                io::kPowerCalLogColumns.end()));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"2024-01-05 14:03:22", "SN-\u00b5", "488.0", "0.9",
                                                 "0.1", "1.1", "-2e-05"}));
    std::string out;
    ASSERT_EQ(python("check_aux powerlog=" + log.string(), &out), 0) << out;

    // A log that h5py made is appended to as well.
    fs::remove(log);
    ASSERT_EQ(python("write_aux " + folder.string(), &out), 0) << out;
    ASSERT_TRUE(io::save_power_cal_to_file(calibration("SN-2"), false));
    // Row 0 holds the titles and column 1 the serial number, so the new record must come directly
    // after the title row of the script's log.
    EXPECT_EQ(h5::File::open(log).dataset(io::kPowerCalLogDataset).read_text_table().at(1).at(1),
              "SN-2");

    nlohmann::ordered_json bad = calibration("x");
    // A null in place of the slope and offset list makes the record unusable. The on-board folder
    // is still set, so the exception comes from the record and not from a missing folder.
    bad["m_b_meter_vs_laser"] = nullptr;
    EXPECT_THROW(io::save_power_cal_to_file(bad), std::invalid_argument);
}

TEST(AuxFiles, PowerMeterScanAndTestDataList) {
    TempDir dir;
    const std::string scan = (dir.path() / "scan.json").string();
    const nlohmann::ordered_json dict = {{"power", {1.0, 2.5}}, {"unit", "mW"}};
    io::save_power_meter_scan_dict_to_file(scan, dict);
    EXPECT_EQ(nlohmann::ordered_json::parse(read_text_file(scan)), dict);
    {
        Capture cap;
        // The parent folder "no" does not exist, so the file cannot be opened. The failure is
        // reported on the console and no exception reaches the caller.
        io::save_power_meter_scan_dict_to_file((dir.path() / "no" / "scan.json").string(), dict);
        EXPECT_EQ(cap.lines(), std::vector<std::string>{"Error saving power meter scan dict"});
    }

    EXPECT_TRUE(io::get_test_data_file_list(dir.path().string()).empty());
    for (const char* name : {"b.h5", "a.h5", "c.txt", "d.h5.bak"})
        write_text_file(dir.path() / name, "x");
    // A directory whose name ends in ".h5" must be left out of the list, as must "d.h5.bak", where
    // ".h5" is not the end. "b.h5" was written before "a.h5", so the expected order comes from
    // sorting.
    fs::create_directories(dir.path() / "sub.h5");
    EXPECT_EQ(
        io::get_test_data_file_list(dir.path().string()),
        (std::vector<std::string>{(dir.path() / "a.h5").string(), (dir.path() / "b.h5").string()}));
    EXPECT_TRUE(io::get_test_data_file_list((dir.path() / "missing").string()).empty());
}

TEST(AuxFiles, FullSizeZStackCropsToACube) {
    // 41 camera images of 1080 x 1440: the crop keeps every slice and a 41 x 41
    // square about the brightest voxel (half-window round(20.5) = 20).
    const size_t nz = 41, ny = 1080, nx = 1440;
    std::vector<std::uint8_t> v(nz * ny * nx, 3);
    // The single brightest voxel, at slice 30, row 500 and column 700, on a background of 3.
    v[(30 * ny + 500) * nx + 700] = 255;
    data_dir();
    Capture cap;
    // The stack takes about 64 MB (41 * 1080 * 1440 bytes), so it is moved into the array instead
    // of copied.
    const std::string path = io::save_z_stack(h5::NDArray({nz, ny, nx}, std::move(v)));
    const io::ZStack zs = io::load_z_stack(path, true);
    EXPECT_EQ(zs.stack.shape, (std::vector<hsize_t>{41, 41, 41}));
    // 700 - 20 = 680 for the columns and 500 - 20 = 480 for the rows. The voxel therefore lands at
    // x = 20, y = 20, with its slice still 30.
    EXPECT_EQ(zs.x_offset, 680u);
    EXPECT_EQ(zs.y_offset, 480u);
    EXPECT_EQ(zs.stack.values<std::uint8_t>()[(20 * 41 + 20) * 41 + 30], 255);
    // The coordinate axis must have the length of the cut, not the 1440 columns of the stored
    // image.
    EXPECT_EQ(zs.x.size(), 41u);
}
