/*
 * Checks the file names, search order, key migration, loading, saving and editing of the hardware
 * configuration, mostly against real files in temporary folders. Tests build on `minimal_config`,
 * change a few keys and compare the result as JSON values, or as text where layout or number kind
 * matters. A file's history is judged by what lies beside it: `siblings` lists the backups and
 * temporary files, so an unexpected extra file fails a test. Console lines are checked through a
 * `Capture`, which has to exist before the call that prints.
 */
#include "vantorel/util_file_io_hw_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <set>

#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"

namespace io = vantorel::util_file_io;
namespace fs = std::filesystem;
using vantorel::console::Capture;
using vantorel::testing::read_text_file;
using vantorel::testing::ScopedEnv;
using vantorel::testing::TempDir;
using vantorel::testing::write_text_file;
using Json = io::HwConfig;

namespace {

// A temporary directory counts as an on-board drive only once this folder exists below it, so
// tests switch a drive on by creating it.
fs::path onboard_folder(const fs::path& drive) {
    return drive / "Vantorel" / "on-board" / "kvx-config";
}

// The folder does not belong to a `TempDir`: whatever a test writes here stays until that test
// removes it. Creating it again when it exists does nothing.
fs::path refs_dir() {
    fs::path p = vantorel::RefFiles::REFS_DIR();
    fs::create_directories(p);
    return p;
}

// What every older configuration holds at least.
Json minimal_config(int hw_version = 3) {
    // The three APD dictionaries are present but empty. Leaving out APD1 or APD3 makes the
    // migration throw, while empty ones let it add the fit parameters.
    return Json{{"HARDWARE_VERSION", hw_version},
                {"INSTRUMENT_NUMBER", 7},
                {"APD1_PARAMS_DICT", Json::object()},
                {"APD2_PARAMS_DICT", Json::object()},
                {"APD3_PARAMS_DICT", Json::object()}};
}

// Backups and temporary files beside `file`.
std::vector<std::string> siblings(const fs::path& file) {
    // The parent folder must exist, or the iterator throws. Directory order is unspecified, hence
    // the sort before names are returned.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path() != file) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Builds a time from calendar fields in the machine's own time zone, so the names expected in the
// tests hold in whichever zone they run.
std::time_t local(int y, int mon, int d, int h, int mi, int s) {
    std::tm t{};
    // `tm` counts years from 1900 and months from 0: January 2024 is stored as 124 and 0.
    t.tm_year = y - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // A negative value lets `mktime` work out daylight saving itself. Zero would claim standard
    // time and could shift summer times by an hour.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

}  // namespace

// The number is padded to three digits but not cut to three: 7 becomes 007, 1234 stays whole.
TEST(HwConfigNames, FileAndBackupNames) {
    EXPECT_EQ(io::get_hw_config_file_name(7), "KVX_007_config.json");
    EXPECT_EQ(io::get_hw_config_file_name(1234), "KVX_1234_config.json");
    EXPECT_EQ(io::get_hw_config_file_name(0), "KVX_000_config.json");

    // A one-digit day shows the difference between the two forms. The save name pads with a zero,
    // 20240105, and the edit name pads with a blank that turns into a second underscore, `Jan__5`.
    // Colons become underscores too.
    const std::time_t t = local(2024, 1, 5, 14, 3, 22);
    EXPECT_EQ(io::detail::save_backup_name("/x/KVX_007_config.json", t),
              "/x/KVX_007_config_20240105.140322.json");
    EXPECT_EQ(io::detail::edit_backup_name("/x/KVX_007_config.json", t),
              "/x/KVX_007_config_Fri_Jan__5_14_03_22_2024.json");
    // A two-digit day fills its field, so one underscore is left between month and day.
    EXPECT_EQ(io::detail::edit_backup_name("/x/c.json", local(2023, 11, 25, 9, 0, 5)),
              "/x/c_Sat_Nov_25_09_00_05_2023.json");
}

TEST(HwConfigSearch, FirstExistingDriveWins) {
    TempDir dir;
    const fs::path d = dir.path() / "d", e = dir.path() / "e", f = dir.path() / "f";
    fs::create_directories(onboard_folder(e));
    fs::create_directories(onboard_folder(f));
    fs::create_directories(d);  // a drive without the folder
    // `d` exists but has no configuration folder, so it is passed over. Both `e` and `f` qualify,
    // and their order in the list decides.
    EXPECT_EQ(io::detail::first_onboard_folder({d, e, f}), onboard_folder(e));
    EXPECT_FALSE(io::detail::first_onboard_folder({d}).has_value());
    EXPECT_FALSE(io::detail::first_onboard_folder({}).has_value());
}

// The stages build on each other and cannot be reordered: no drive, a drive without the folder,
// the folder without the file, the file in both places, the file in neither. The first stage
// relies on the machine having no on-board folder of its own.
TEST(HwConfigSearch, OnboardThenReferenceFolder) {
    TempDir drive;
    const std::string name = io::get_hw_config_file_name(7);
    const fs::path local_copy = refs_dir() / name;
    write_text_file(local_copy, "{}");

    {  // No on-board drive: only the reference-files folder.
        Capture cap;
        EXPECT_EQ(io::find_hw_config_file(name), local_copy.string());
        EXPECT_TRUE(cap.contains("Onboard path not available: "));
        EXPECT_TRUE(cap.contains("Searching locally in " + refs_dir().string() + "..."));
        EXPECT_TRUE(cap.contains("\tFound: " + local_copy.string()));
    }
    // Declared at test scope rather than in a block, so the variable stays set for all the stages
    // below.
    ScopedEnv env("VANTOREL_ONBOARD", drive.path().string());
    {  // The drive lacks the folder: as if absent.
        EXPECT_FALSE(io::find_onboard_storage_path(false).has_value());
        EXPECT_EQ(io::find_hw_config_file(name, false), local_copy.string());
    }
    fs::create_directories(onboard_folder(drive.path()));
    {  // The folder exists but lacks the file: the reference copy serves.
        Capture cap;
        EXPECT_EQ(io::find_hw_config_file(name), local_copy.string());
        EXPECT_TRUE(
            cap.contains("Onboard path is available: " + onboard_folder(drive.path()).string()));
        // An available on-board folder changes the messages even though the result still comes
        // from the reference folder.
        EXPECT_FALSE(cap.contains("Searching locally"));
    }
    const fs::path onboard_copy = onboard_folder(drive.path()) / name;
    write_text_file(onboard_copy, "{}");
    // Both places now hold the file, and the on-board copy takes precedence.
    EXPECT_EQ(io::find_hw_config_file(name, false), onboard_copy.string());

    // Both copies must go before the not-found case. Removing this one also keeps the reference
    // folder from affecting later tests.
    fs::remove(local_copy);
    fs::remove(onboard_copy);
    Capture cap;
    EXPECT_FALSE(io::find_hw_config_file(name).has_value());
    EXPECT_TRUE(cap.contains("\tKVX_007_config.json not found"));
    // Without a path, the loader searches by instrument number. When nothing is found, path and
    // configuration are both empty, unlike an unreadable file, whose path is still reported.
    const auto none = io::load_hw_config_file(7, std::nullopt, false);
    EXPECT_FALSE(none.path || none.config);
    EXPECT_EQ(none.drive, "");
}

TEST(HwConfigMigration, AddsDefaultsWithTheirTypes) {
    Capture cap;
    const Json in = minimal_config(3);
    const Json out = io::update_hw_config_dict_to_current_keys(in);
    EXPECT_EQ(in, minimal_config(3));  // the input is left alone

    struct Case {
        const char* key;
        Json value;
    };
    // These defaults belong to hardware version 3. The instrument name depends on the version, and
    // the last two entries are empty objects here but are filled in at version 10.
    const std::vector<Case> cases = {
        {"DEFAULT_TOP_ILLUMINATION_VOLTAGE", 1.0},
        {"DEFAULT_TOP_ILLUMINATION_VOLTAGE_TEMPLATE_MATCHING", 1.5},
        {"DEFAULT_TOP_ILLUMINATION_VOLTAGE_TEMPLATE_CREATION", 2.4},
        {"DEFAULT_TOP_ILLUMINATION_VOLTAGE_TEMPLATE_CREATION_WET", 2.4},
        {"DEFAULT_TOP_ILLUMINATION_VOLTAGE_TEMPLATE_MATCHING_WET", 1.5},
        {"ORANGE_FROM_NC", Json::array({0, -100000, 0})},
        {"PINK_FROM_NC", Json::array({0, 100000, 0})},
        {"GREEN_FROM_NC", Json::array({100000, 0, 0})},
        {"DEFAULT_TOP_ILLUMINATION_ELECTRODE_FOCUS", 4.0},
        {"INSTRUMENT_NAME", "rQ2(TM) Particle Derazidr"},
        {"INSTRUMENT_MANUFACTURER", "Vantorel"},
        {"COMMAND_POWER_FOR_LOCAL_ALIGN", 30},
        {"COMMAND_POWER_FOR_ELECTRODE_ALIGN", 10.0},
        {"CAMERA_INT_TIME_LASER_ON_ELECTRODE", 500},
        {"COMMAND_POWER2_FOR_ELECTRODE_ALIGN", 10},
        {"CAMERA_INT_TIME_LASER2_ON_ELECTRODE", 40000},
        {"CAMERA_INT_TIME_ALIGNMENT_LASER_ON_ELECTRODE", 40},
        {"FILL_MONITOR_MAX_SCALING_FACTORS", Json::array({1.0, 1.0, 1.0, 1.0})},
        {"PRIMARY_LASER_WAVELENGTH", 488.0},
        {"DEFAULT_CAMERA_INT_TIME", 28000},
        {"TOP_ILLUMINATION_FOR_LASER_ON_NC", 2.0},
        {"CAMERA_INT_TIME_FOR_LASER_ON_NC", 1000},
        {"BEAM_DIVERGENCE_MAX", 3.0},
        {"FLX_CHANNEL_DEFS", Json::object()},
        {"DICHRO_DEFS", Json::object()},
    };
    // The texts are compared because JSON equality treats 10 and 10.0 as the same number, which
    // would hide a default of the wrong kind.
    for (const auto& c : cases) {
        // Stops the test on a missing key, since `[]` on a constant JSON object requires the key
        // to exist.
        ASSERT_TRUE(out.contains(c.key)) << c.key;
        // Same value and same kind: 1.0 stays a decimal, 30 an integer.
        EXPECT_EQ(out[c.key].dump(), c.value.dump()) << c.key;
    }
    // Each detector's parameters repeat its own number: APD1 gets 1, 1, 1 and APD3 gets 3, 3, 3.
    EXPECT_EQ(out["APD1_PARAMS_DICT"]["gain_to_voltage_fit_params"], Json::array({1, 1, 1}));
    EXPECT_EQ(out["APD3_PARAMS_DICT"]["gain_to_voltage_fit_params"], Json::array({3, 3, 3}));
    // No legacy calibration keys: an empty list and the error line.
    EXPECT_EQ(out["LASER_CALS"], Json::array());
    EXPECT_TRUE(cap.contains(
        "update_hw_config_dict_to_current_keys:  Error migrating legacy laser calibration!"));
    EXPECT_TRUE(cap.contains("\tDEFAULT_TOP_ILLUMINATION_VOLTAGE added to hardware config dict."));
    EXPECT_TRUE(cap.contains("\tORANGE_FROM_NC added to hardware config dict."));
    EXPECT_FALSE(cap.contains("Missing config values for laser beam size"));  // below version 10

    // A second pass finds nothing to do.
    EXPECT_EQ(io::update_hw_config_dict_to_current_keys(out), out);
}

TEST(HwConfigMigration, RenamesCorrectsAndKeepsOtherValues) {
    Json in = minimal_config(2);
    // Old and new names are both present with different values. The old key's 1234 has to replace
    // the 1 and the old key has to disappear.
    in["HOME_TO_NC_ROUGH"] = 1234;
    in["HOME_TO_ELECTRODE"] = 1;
    // This triple is one of the outdated defaults the migration recognises. Correction depends on
    // the whole triple matching, so a site's own coordinates survive.
    in["ORANGE_FROM_NC"] = Json::array({-10466, -53333, 0});
    in["PINK_FROM_NC"] = Json::array({0, -106666.0, 0});   // equal as numbers
    in["GREEN_FROM_NC"] = Json::array({66666, 53334, 0});  // not the old value
    // Only APD2 has parameters of its own, which sets up the case where a gap in APD1 overrides
    // them.
    in["APD2_PARAMS_DICT"]["gain_to_voltage_fit_params"] = Json::array({9, 9, 9});
    Capture cap;
    const Json out = io::update_hw_config_dict_to_current_keys(in);
    EXPECT_FALSE(out.contains("HOME_TO_NC_ROUGH"));
    EXPECT_EQ(out["HOME_TO_ELECTRODE"], 1234);
    EXPECT_EQ(out["ORANGE_FROM_NC"], Json::array({0, -100000, 0}));
    EXPECT_EQ(out["PINK_FROM_NC"], Json::array({0, 100000, 0}));
    EXPECT_EQ(out["GREEN_FROM_NC"], Json::array({66666, 53334, 0}));
    // APD1 lacks the fit parameters: all three are set, replacing APD2's.
    EXPECT_EQ(out["APD2_PARAMS_DICT"]["gain_to_voltage_fit_params"], Json::array({2, 2, 2}));
    // The name follows the version: 2 gives rQ1, 3 gives rQ2, and the tests for 10 and 11 expect
    // KVX.
    EXPECT_EQ(out["INSTRUMENT_NAME"], "rQ1(TM) Particle Derazidr");
    EXPECT_TRUE(cap.contains(
        "\tKVX config file change:  HOME_TO_NC_ROUGH --> renamed to HOME_TO_ELECTRODE"));
    EXPECT_TRUE(cap.contains("\tORANGE_FROM_NC coordinates corrected."));
    EXPECT_TRUE(cap.contains("\tPINK_FROM_NC coordinates corrected."));
    // The key's name must not appear at all, which rules out both a correction line and an
    // added-default line.
    EXPECT_FALSE(cap.contains("GREEN_FROM_NC"));
    EXPECT_TRUE(cap.contains(
        "\t'gain_to_voltage_fit_params' added to apd_params_dicts in the config dict."));
}

TEST(HwConfigMigration, LegacyLaserCalibrationAndFluorescenceDefinitions) {
    // From version 10 on, the migration also needs the instrument number and fills the
    // fluorescence channel and dichroic definitions.
    Json in = minimal_config(10);
    in["INSTRUMENT_NUMBER"] = 7;
    in["M_B_CAL_DATE"] = "2021-03-04";
    in["EXCITE_WAVELENGTH"] = 488;
    in["M_B_METER_VS_LASER"] = Json::array({0.9, 0.1});
    in["M_B_COMMANDED_VS_METER"] = Json::array({1.1, -0.2});
    Capture cap;
    const Json out = io::update_hw_config_dict_to_current_keys(in);
    // An assertion rather than an expectation, because taking element 0 of an empty list is not
    // allowed.
    ASSERT_EQ(out["LASER_CALS"].size(), 1u);
    const Json& cal = out["LASER_CALS"][0];
    // The four old keys become one entry, with a fixed text in place of the serial number they
    // never held. The wavelength stays the integer 488.
    EXPECT_EQ(cal, (Json{{"time_stamp", "2021-03-04"},
                         {"laser_serial_number", "LEGACY CAL"},
                         {"laser_wavelength", 488},
                         {"m_b_meter_vs_laser", Json::array({0.9, 0.1})},
                         {"m_b_commanded_vs_meter", Json::array({1.1, -0.2})}}));
    EXPECT_TRUE(out.contains("M_B_CAL_DATE"));  // the old keys stay
    EXPECT_EQ(out["INSTRUMENT_NAME"], "KVX(TM) Particle Derazidr");
    EXPECT_EQ(out["FLX_CHANNEL_DEFS"]["FL1"]["name"], "525/39");
    EXPECT_EQ(out["FLX_CHANNEL_DEFS"]["FL4"]["name"], "");
    EXPECT_TRUE(out["DICHRO_DEFS"].contains("D3"));
    EXPECT_TRUE(cap.contains(
        "Missing config values for laser beam size functions. Some functionality missing."));
    EXPECT_FALSE(cap.contains("Error migrating legacy laser calibration"));

    // One old key missing: an empty list.
    in.erase("EXCITE_WAVELENGTH");
    EXPECT_EQ(io::update_hw_config_dict_to_current_keys(in)["LASER_CALS"], Json::array());
}

TEST(HwConfigMigration, MissingRequiredKeysThrow) {
    for (const char* key : {"APD1_PARAMS_DICT", "APD3_PARAMS_DICT", "HARDWARE_VERSION"}) {
        // A fresh configuration for each key, so exactly one is missing at a time and the
        // exception can be put down to it.
        Json in = minimal_config(3);
        in.erase(key);
        EXPECT_THROW(io::update_hw_config_dict_to_current_keys(in), io::HwConfigError) << key;
    }
    // The same key is required at version 10 and optional at version 3, so both sides are checked.
    Json fl = minimal_config(10);
    fl.erase("INSTRUMENT_NUMBER");
    EXPECT_THROW(io::update_hw_config_dict_to_current_keys(fl), io::HwConfigError);
    fl = minimal_config(3);
    fl.erase("INSTRUMENT_NUMBER");  // not needed below version 10
    EXPECT_NO_THROW(io::update_hw_config_dict_to_current_keys(fl));
    // Numbers beyond the integers a version can be.
    for (const Json& huge : {Json(1e300), Json(std::uint64_t{1} << 40), Json(-1e10)}) {
        // A plain conversion could hide such values: 2 to the power 40 is 1,099,511,627,776, whose
        // low 32 bits are all zero, so it could pass for version 0. Converting 1e300 to an integer
        // is undefined in C++.
        Json in = minimal_config(3);
        in["HARDWARE_VERSION"] = huge;
        EXPECT_THROW(io::update_hw_config_dict_to_current_keys(in), io::HwConfigError)
            << huge.dump();
    }
    // A version written as text is read as its number, so "11" takes the same branch as 11.
    Json text_version = minimal_config(3);
    text_version["HARDWARE_VERSION"] = "11";
    EXPECT_EQ(io::update_hw_config_dict_to_current_keys(text_version)["INSTRUMENT_NAME"],
              "KVX(TM) Particle Derazidr");
}

TEST(HwConfigLoad, MigratesAndSavesAtOnceWithBackup) {
    TempDir dir;
    const fs::path file = dir.path() / "KVX_007_config.json";
    // Starts from a configuration that is already current and puts one outdated triple back, so a
    // single correction is the only reason to save.
    Json old = io::update_hw_config_dict_to_current_keys(minimal_config(3));
    old["ORANGE_FROM_NC"] = Json::array({-10466, -53333, 0});
    const std::string old_text = old.dump(4);
    write_text_file(file, old_text);

    Capture cap;
    const auto got = io::load_hw_config_file(7, file.string());
    ASSERT_TRUE(got.config.has_value());
    EXPECT_EQ(got.path, file.string());
    // The drive is the root of the path given, here an absolute one.
    EXPECT_EQ(got.drive, "/");
    EXPECT_EQ((*got.config)["ORANGE_FROM_NC"], Json::array({0, -100000, 0}));
    EXPECT_TRUE(cap.contains("\tLoaded: " + file.string()));
    // The returned dictionary and the file must agree: the migrated form is written during the
    // load, without a separate save by the caller.
    EXPECT_EQ(Json::parse(read_text_file(file)), *got.config);
    const auto others = siblings(file);
    ASSERT_EQ(others.size(), 1u);  // the dated backup, no temporary file left
    EXPECT_TRUE(others[0].starts_with("KVX_007_config_")) << others[0];
    // Compared as text, so the backup must be what the file held before the migration, down to its
    // layout.
    EXPECT_EQ(read_text_file(dir.path() / others[0]), old_text);

    // Loaded again: nothing changes, nothing is written.
    const std::string current = read_text_file(file);
    // The migration finds nothing to change this time. An unneeded save would show as a second
    // backup, which the count of 1 below rules out.
    const auto again = io::load_hw_config_file(7, file.string(), false);
    EXPECT_EQ(again.config, got.config);
    EXPECT_EQ(read_text_file(file), current);
    EXPECT_EQ(siblings(file).size(), 1u);
}

TEST(HwConfigLoad, UnusableFilesGiveNoDictionary) {
    TempDir dir;
    const fs::path bad = dir.path() / "bad.json";
    // Cut off after a comma, as an interrupted write might leave it, so parsing fails.
    write_text_file(bad, "{\"HARDWARE_VERSION\": 3,");
    Capture cap;
    auto got = io::load_hw_config_file(7, bad.string());
    // The path is reported even though the content is unusable, which lets a caller tell a bad
    // file from a missing one.
    EXPECT_EQ(got.path, bad.string());
    EXPECT_FALSE(got.config.has_value());
    EXPECT_TRUE(cap.contains("\tError loading KVX hardware config file."));

    // Nested a hundred thousand levels deep: refused before it is parsed.
    const fs::path deep = dir.path() / "deep.json";
    // The brackets are balanced, so this is valid JSON and only its depth is wrong. Code that
    // walks a value recursively, as `dump` does, could run out of stack on it.
    write_text_file(deep, "{\"A\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    cap.clear();
    got = io::load_hw_config_file(7, deep.string());
    EXPECT_FALSE(got.config.has_value());
    EXPECT_TRUE(cap.contains("\tThe hardware config file " + deep.string() +
                             " is nested more than 100 levels deep and is not read."))
        << cap.text();

    const fs::path incomplete = dir.path() / "incomplete.json";
    // Parses well but lacks the keys the migration requires. The loader turns that exception into
    // an empty configuration, and the file keeps its content.
    write_text_file(incomplete, "{\"HARDWARE_VERSION\": 3}");
    got = io::load_hw_config_file(7, incomplete.string(), false);
    EXPECT_FALSE(got.config.has_value());
    EXPECT_EQ(read_text_file(incomplete), "{\"HARDWARE_VERSION\": 3}");  // not rewritten
}

TEST(HwConfigSave, LayoutMatchesPythonsJson) {
    TempDir dir;
    const fs::path file = dir.path() / "KVX_007_config.json";
    // Chosen for the points where JSON writers differ: key order, empty containers, exponents, a
    // non-ASCII letter, escaped quotes, and whole numbers beside decimals.
    const Json cfg = Json::parse(R"({"ZETA": {"b": [1, 2.5, -3e-07], "a": {}}, "ALPHA": "µm, \"x\"",
        "EMPTY": [], "BIG": 1e+16, "F": 0.1, "N": null, "T": true})");
    ASSERT_TRUE(io::save_hw_config_dict(cfg, file.string()));
    const std::string text = read_text_file(file);
    // Sorting puts ALPHA before the keys that came first in the input. The µ is written as an
    // escape because Python does so by default.
    EXPECT_TRUE(text.starts_with("{\n    \"ALPHA\": \"\\u00b5m, \\\"x\\\"\",\n")) << text;

    // Python's json.dumps(indent=4, sort_keys=True) of the same content.
    std::string py;
    // The expected text comes from Python itself rather than from a copy kept here. If the script
    // fails, its output is shown.
    ASSERT_EQ(
        vantorel::testing::run_python(std::string(VANTOREL_SOURCE_DIR) +
                                          "/tests/python/instrument_files.py json " + file.string(),
                                      &py),
        0)
        << py;
    EXPECT_EQ(text, py);
}

TEST(HwConfigSave, BackupOverwriteAndFailure) {
    TempDir dir;
    const fs::path file = dir.path() / "KVX_007_config.json";
    write_text_file(file, "{\"OLD\": 1}");
    // The third argument asks for overwriting, which gives up the old content without a backup.
    ASSERT_TRUE(io::save_hw_config_dict(Json{{"NEW", 2}}, file.string(), true));
    EXPECT_EQ(Json::parse(read_text_file(file)), (Json{{"NEW", 2}}));
    EXPECT_TRUE(siblings(file).empty());  // overwrite: no backup, no temporary file

    ASSERT_TRUE(io::save_hw_config_dict(Json{{"NEWER", 3}}, file.string()));
    const auto others = siblings(file);
    ASSERT_EQ(others.size(), 1u);
    // The backup holds what the file contained just before this save, 2, and not the first
    // content.
    EXPECT_EQ(Json::parse(read_text_file(dir.path() / others[0])), (Json{{"NEW", 2}}));

    // A folder that does not exist: the callback gets the message, nothing throws.
    std::string message;
    Capture cap;
    // The parent folder is missing and is not created by the save, which returns false.
    EXPECT_FALSE(io::save_hw_config_dict(Json{{"A", 1}}, (dir.path() / "no" / "c.json").string(),
                                         false, [&](const std::string& m) { message = m; }));
    EXPECT_EQ(message,
              "Error writing config data to file.\nConfig file was not updated, try updating "
              "manually");
    EXPECT_TRUE(cap.contains(message));

    // Text that cannot be made: invalid UTF-8 in a value.
    message.clear();
    // The byte 0xff cannot occur in UTF-8, so making the text throws inside the save. That happens
    // before the file is touched, so the previous content survives.
    EXPECT_FALSE(io::save_hw_config_dict(Json{{"A", std::string("\xff")}}, file.string(), false,
                                         [&](const std::string& m) { message = m; }));
    EXPECT_TRUE(message.starts_with("Error writing config data to string.")) << message;
    EXPECT_EQ(Json::parse(read_text_file(file)), (Json{{"NEWER", 3}}));  // untouched
}

// Saves in quick succession (well within one second, the backup name's
// resolution): every earlier version stays under a name of its own.
TEST(HwConfigSave, BackupsWithinOneSecondAreAllKept) {
    TempDir dir;
    const fs::path file = dir.path() / "KVX_007_config.json";
    write_text_file(file, "{\"V\": 0}");
    // Each save backs up the version before it: writing 1, 2 and 3 has to leave 0, 1 and 2 behind.
    for (int v = 1; v <= 3; ++v)
        ASSERT_TRUE(io::save_hw_config_dict(Json{{"V", v}}, file.string()));
    // Collects contents rather than names, since the names depend on the clock. A backup that
    // replaced another would leave a number missing.
    std::set<int> kept;
    for (const auto& name : siblings(file))
        kept.insert(Json::parse(read_text_file(dir.path() / name)).at("V").get<int>());
    EXPECT_EQ(kept, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(Json::parse(read_text_file(file)), (Json{{"V", 3}}));
}

// A disk that holds the old file and the new text once, not twice: the save
// never leaves a half-written file under the configuration's name.
TEST(HwConfigSave, AFullDiskLeavesACompleteConfiguration) {
    TempDir dir;
    // A folder of its own for the mount, so the small disk does not cover the rest of the
    // temporary directory.
    const fs::path disk = dir.path() / "disk";
    fs::create_directories(disk);
    const fs::path file = disk / "KVX_007_config.json";
    // Both versions have the same size and differ in the fill letter, so old and new can be told
    // apart.
    auto config = [](char fill) {
        return Json{{"HARDWARE_VERSION", 10}, {"NOTES", std::string(40000, fill)}};
    };
    // Each version takes just over 40,000 bytes, or 10 blocks of 4096. Two fit in the 24 blocks
    // and three, 30 blocks, do not. The outcome travels as an exit code, because an expectation
    // failing in a child process would not reach this one.
    const auto end = vantorel::testing::run_in_child_on_small_disk(disk, 24 * 4096, [&] {
        write_text_file(file, config('a').dump(4));
        Capture cap;
        const bool saved = io::save_hw_config_dict(config('b'), file.string());
        Json now;
        try {
            now = Json::parse(read_text_file(file));
        } catch (const std::exception&) {
            return 2;  // half a file
        }
        // Either result is acceptable if it is truthful: success must mean the new version is in
        // place, failure that the old one still is.
        if (saved) return now == config('b') ? 0 : 3;
        return now == config('a') ? 0 : 4;
    });
    // No result means the disk could not be mounted, which says nothing about the save, so the
    // test is skipped.
    if (!end) GTEST_SKIP() << "this system does not let the test mount a small disk";
    EXPECT_TRUE(end->ok()) << end->describe();
}

TEST(HwConfigEdit, OneEntryPerLineStaysValidJson) {
    const std::string text = "{\n    \"A\": [1,\n 2],\n    \"B, C\": \"x,y \\\", z\"\r\n}";
    // A line break stays only directly after a comma; others go, including the carriage return
    // before the last brace. Commas inside strings gain no break.
    const std::string edited = io::detail::one_entry_per_line(text);
    EXPECT_EQ(edited, "{    \"A\": [1,\n 2],\n    \"B, C\": \"x,y \\\", z\"}");
    EXPECT_EQ(Json::parse(edited), Json::parse(text));
}

TEST(HwConfigEdit, BacksUpRewritesAndWaitsForTheEditor) {
    TempDir dir;
    const fs::path file = dir.path() / "KVX_007_config.json";
    const std::string text = Json{{"A", Json::array({1, 2})}, {"B", "p, q"}}.dump(4);
    write_text_file(file, text);
    std::vector<std::string> opened;
    // Records the path instead of starting an editor. The earlier launcher is kept so it can be
    // put back.
    auto previous =
        io::detail::set_editor_launcher([&](const std::string& p) { opened.push_back(p); });

    Capture cap;
    io::backup_and_edit_hw_config(file.string());
    // The recording launcher refers to the local `opened`, so it must not stay installed after
    // this test ends.
    io::detail::set_editor_launcher(previous);

    EXPECT_EQ(opened, std::vector<std::string>{file.string()});
    const auto others = siblings(file);
    ASSERT_EQ(others.size(), 1u);
    // The backup is taken before the rewrite and so keeps the original layout.
    EXPECT_EQ(read_text_file(dir.path() / others[0]), text);
    EXPECT_TRUE(cap.contains("Current hardware config backup saved as " +
                             (dir.path() / others[0]).string()));
    EXPECT_TRUE(
        cap.contains("WARNING: Editing hardware config file. Improper configuration will "
                     "cause the instrument to cease functioning."));
    const std::string edited = read_text_file(file);
    // Breaks after `{`, `[`, the 2 and the last value are removed while the indentation stays,
    // which explains the runs of blanks.
    EXPECT_EQ(edited, "{    \"A\": [        1,\n        2    ],\n    \"B\": \"p, q\"}");
    EXPECT_EQ(Json::parse(edited), Json::parse(text));
}
