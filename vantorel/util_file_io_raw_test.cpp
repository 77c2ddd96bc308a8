/*
 * Checks the raw acquisition files from both sides: what a save stores, and what it leaves on disk
 * when it is refused, and which files the reader takes or rejects. Most tests build a record with
 * `acquisition`, save it into a temporary directory of their own, then look at the result through
 * h5::File or read it back as traces. Files that h5py wrote come from a Python script, so the
 * reader is also tried on data this writer did not produce.
 */
#include "vantorel/util_file_io_raw.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/support/test_support.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"

namespace vantorel::util_file_io {
namespace {

namespace fs = std::filesystem;
using vantorel::testing::TempDir;

// The source directory is compiled in, so the tests need the source tree to be present when they
// run.
std::string script() {
    return std::string(VANTOREL_SOURCE_DIR) + "/tests/python/measurement_files.py";
}

// ASSERT_EQ needs a function returning void and leaves only this helper. When the script fails,
// the calling test still goes on to the reads, and the script's output is printed with the
// failure.
void python_writes(const std::string& command, const fs::path& path) {
    std::string out;
    ASSERT_EQ(vantorel::testing::run_python(script() + " " + command + " " + path.string(), &out),
              0)
        << out;
}

// An acquisition record as the acquisition hands it over.
std::unique_ptr<VantorelData> acquisition(Eigen::Index channels, Eigen::Index n) {
    auto rec = std::make_unique<VantorelData>();
    auto s = std::make_shared<TraceMatrix>(channels, n);
    // Sample i of channel c is (1000 c + i) / 2, so with up to 1000 samples no two channels share
    // a value: (3, 999) gives 1999.5.
    for (Eigen::Index c = 0; c < channels; ++c)
        for (Eigen::Index i = 0; i < n; ++i)
            (*s)(c, i) = static_cast<double>(c * 1000 + i) * 0.5;
    rec->set(keys::samples, s);
    // The same matrix under the second key, so that a writer that fails to skip it would show up
    // as an extra data set.
    rec->set(keys::polished_samples, s);
    rec->set(keys::datatype, std::string("raw"));
    rec->set(keys::n_samp, std::int64_t{n});
    rec->set(keys::samprate, 200000.0);
    rec->set(keys::user_marked_good_data, true);
    rec->set(keys::autostatsgen_complete, false);
    rec->set(keys::measuredPs, IntArray{1, 2, 3});
    rec->set(keys::fluor_config, BoolArray{true, false, true});
    rec->set(keys::fl_s_matrix, Matrix3::Identity());
    rec->set(keys::notch_f_vuzu, std::monostate{});
    // Nothing but empty values in the list counts as empty and is left out. One real value among
    // them would make the list unstorable and fail the save.
    rec->set(keys::cartridge_size_range, OptRealArray{std::nullopt, std::nullopt});
    return rec;
}

TEST(RawFileTest, WritesSamplesAndAttributesAndReadsTracesBack) {
    TempDir dir;
    const std::string path = (dir.path() / "20240105_003.h5").string();
    auto rec = acquisition(4, 1000);
    const auto [ok, msg] = save_raw_to_h5(*rec, path);
    ASSERT_TRUE(ok) << msg;
    EXPECT_TRUE(vantorel::testing::temporary_files_in(fs::path(path).parent_path()).empty());

    auto f = h5::File::open(path);
    EXPECT_EQ(f.dataset("samples").shape(), (std::vector<hsize_t>{4, 1000}));
    EXPECT_FALSE(f.has("polished_samples"));
    EXPECT_EQ(std::get<bool>(f.attr("user_marked_good_data")), true);
    EXPECT_EQ(std::get<std::int64_t>(f.attr("n_samp")), 1000);
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(f.attr("measuredPs")).size(), 3u);
    EXPECT_EQ(std::get<h5::Matrix>(f.attr("fl_s_matrix")).at(1, 1), 1.0);
    // Empty values are not stored.
    EXPECT_FALSE(f.has_attr("notch_f_vuzu"));
    EXPECT_FALSE(f.has_attr("cartridge_size_range"));
    // The property list is a handle of its own, which HDF5 leaves to the caller to close.
    hid_t dcpl = H5Dget_create_plist(f.dataset("samples").id());
    EXPECT_EQ(H5Pget_nfilters(dcpl), 2);  // shuffle, gzip
    H5Pclose(dcpl);
    f.close();

    std::recursive_mutex lock;
    const TracesPtr t = get_samples_from_raw_file(path, &lock);
    ASSERT_EQ(t->rows(), 4);
    // The last sample of the last channel, 1999.5, is right only if rows stayed channels and no
    // row was cut short.
    EXPECT_EQ((*t)(3, 999), (3 * 1000 + 999) * 0.5);
    EXPECT_TRUE(lock.try_lock());  // released after reading
    lock.unlock();
}

TEST(RawFileTest, NeverReplacesAnExistingRawFile) {
    TempDir dir;
    const std::string path = (dir.path() / "20240105_003.h5").string();
    // Plain text instead of HDF5, so that comparing the content afterwards shows whether the save
    // touched the file at all.
    vantorel::testing::write_text_file(path, "previous");
    const auto [ok, msg] = save_raw_to_h5(*acquisition(1, 10), path);
    EXPECT_FALSE(ok);
    EXPECT_NE(msg.find(path), std::string::npos) << msg;
    EXPECT_EQ(vantorel::testing::read_text_file(path), "previous");
}

TEST(RawFileTest, UnstorableValueFailsWithoutLeavingAFile) {
    TempDir dir;
    const std::string path = (dir.path() / "20240105_004.h5").string();
    auto rec = acquisition(1, 10);
    // A number beside an empty value has no attribute form, and dropping the key silently would
    // lose data.
    rec->set("partly_empty", OptRealArray{1.0, std::nullopt});
    console::Capture cap;
    const auto [ok, msg] = save_raw_to_h5(*rec, path);
    EXPECT_FALSE(ok);
    EXPECT_NE(msg.find("partly_empty"), std::string::npos) << msg;
    EXPECT_TRUE(cap.contains("partly_empty"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(vantorel::testing::temporary_files_in(fs::path(path).parent_path()).empty());

    // A record without samples is refused too. The path is still free after the first failure, so
    // an existing file cannot be the cause here.
    const auto [ok2, msg2] = save_raw_to_h5(VantorelData{}, path);
    EXPECT_FALSE(ok2);
    EXPECT_FALSE(fs::exists(path));
}

TEST(RawFileTest, TemporaryNamesMatchNoDataFilePattern) {
    for (const char* name : {"20240105_003.h5", "20240105_0003_0001.h5", "20240105_003_ss00.h5",
                             "20240105_cc01.h5", "20240105_cc123.h5"}) {
        const std::string tmp = temporary_file_name(name);
        EXPECT_EQ(vantorel::util_file_io::temporary_file_owner(tmp), ::getpid()) << tmp;
        // A search accepts a hit anywhere in the name, which is stricter here than matching the
        // whole name.
        for (const char* re :
             {vantorel::util_file_io::raw_regex, vantorel::util_file_io::stats_regex,
              vantorel::util_file_io::comb_regex})
            EXPECT_FALSE(std::regex_search(tmp, std::regex(re))) << tmp << " matches " << re;
    }
}

TEST(RawFileTest, ReadsTracesOfFilesThatH5pyWrote) {
    TempDir dir;
    const fs::path modern = dir.path() / "m.h5";
    const fs::path legacy = dir.path() / "l.h5";
    python_writes("write_raw", modern);
    python_writes("write_legacy_raw", legacy);

    const TracesPtr m = get_samples_from_raw_file(modern.string());
    ASSERT_EQ(m->rows(), 2);
    ASSERT_EQ(m->cols(), 500);
    EXPECT_EQ((*m)(1, 499), 999.0);  // int16 samples

    const TracesPtr l = get_samples_from_raw_file(legacy.string());
    ASSERT_EQ(l->rows(), 2);  // electrical first, then samples_fluor
    EXPECT_EQ((*l)(0, 399), 1.0);
    EXPECT_EQ((*l)(1, 0), 7.0);
}

TEST(RawFileTest, UnreadableFilesGiveErrorsNamingFileAndItem) {
    TempDir dir;
    const fs::path missing = dir.path() / "none.h5";
    const fs::path text = dir.path() / "text.h5";
    vantorel::testing::write_text_file(text, "not hdf5 at all");
    const fs::path no_samples = dir.path() / "nosamples.h5";
    // A valid HDF5 file that holds nothing: opening it works, so the error has to come from the
    // item and name it.
    h5::File::create(no_samples).close();
    const fs::path truncated = dir.path() / "cut.h5";
    {
        const std::string whole = (dir.path() / "whole.h5").string();
        ASSERT_TRUE(save_raw_to_h5(*acquisition(2, 50000), whole).first);
        const auto size = fs::file_size(whole);
        fs::copy_file(whole, truncated);
        // The first half stays in place, so the file still begins like a real one and the damage
        // lies further in.
        fs::resize_file(truncated, size / 2);
    }
    struct Case {
        fs::path path;
        std::string item;
    };
    // An empty item is found in any message, so for those three cases only the file name is really
    // checked.
    for (const Case& c :
         {Case{missing, ""}, Case{text, ""}, Case{no_samples, "samples"}, Case{truncated, ""}}) {
        // Only h5::Error is caught; an exception of another type leaves the loop and fails the
        // test.
        try {
            get_samples_from_raw_file(c.path.string());
            ADD_FAILURE() << c.path << " was read";
        } catch (const h5::Error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.path.string()), std::string::npos) << what;
            EXPECT_NE(what.find(c.item), std::string::npos) << what;
        }
    }
}

}  // namespace
}  // namespace vantorel::util_file_io
