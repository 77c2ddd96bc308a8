// The damaged-file corpus (tests/damaged: made by make_damaged_files.py from a
// synthetic acquisition, plus two committed mold tables) through every reader
// and through statistics generation: each file is refused with an error that
// names it and what is wrong, or, where the file is legal after all, read
// right; never a crash, never a success on a file that cannot be read. The
// sanitizer build runs this test too.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "derazid/controller/stats_generation_controller.h"
#include "tests/support/analysis_doubles.h"
#include "tests/support/synthetic_acquisition.h"
#include "tests/support/test_support.h"
#include "vantorel/data.h"
#include "vantorel/data_files.h"
#include "vantorel/mold_id.h"
#include "vantorel/raw_chunk_reader.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"
#include "vantorel/util_file_io_raw.h"

namespace {

namespace fs = std::filesystem;
namespace io = vantorel::util_file_io;
namespace keys = vantorel::keys;
using vantorel::DataPtr;
using vantorel::VantorelData;
using vantorel::console::Capture;
using vantorel::testing::TempDir;

// The source tree supplies the script and the two mold tables; the damaged files themselves are
// generated into the test's temporary folder.
const fs::path kCorpus = fs::path(VANTOREL_SOURCE_DIR) / "tests" / "damaged";

// True when the message holds the file's name, without its folder, and also the entry's item if
// that is not null. Each manifest entry must have an "item" key, because operator[] on a const
// json object cannot add a missing one.
bool names(const std::string& message, const nlohmann::json& e, const fs::path& path) {
    if (message.find(path.filename().string()) == std::string::npos) return false;
    return e["item"].is_null() || message.find(e["item"].get<std::string>()) != std::string::npos;
}

// Statistics generation on one raw record as the analysis window runs it:
// true only when the statistics file was written under its final name and has
// its database row.
bool generate(vantorel::testing::FakeAnalysisWindow& window,
              derazid::StatsGenerationController& gen, const DataPtr& rec) {
    // Taken before generation, which moves absPath on to the statistics file; the comparison below
    // needs the old value.
    const std::string raw = rec->absPath;
    if (!gen.generate_stats_files({rec})) return false;
    // Generation and saving go on after the call returns, so the record and database may be
    // inspected only when the generator, the saver and the sync lock are all idle. A wait that
    // fails is reported but does not stop the checks.
    EXPECT_TRUE(window.drain_until([&] {
        return !gen.is_running() && !window.saving->is_saving() &&
               !window.saving->sync_thread_lock().held();
    }));
    const auto written = window.saving->written();
    if (std::find(written.begin(), written.end(), rec) == written.end()) return false;
    // An unchanged path means that the record still points at its raw file, so no statistics file
    // took its place.
    if (rec->absPath == raw || !fs::is_regular_file(rec->absPath)) return false;
    return window.db->get_stats_file_id(fs::path(rec->absPath).filename().string()).has_value();
}

}  // namespace

TEST(DamagedFiles, EveryReaderRefusesThemNamingTheFile) {
    TempDir dir;
    vantorel::testing::SyntheticOptions o;
    o.channels = 2;
    o.samples = 100000;
    o.pulses = 50;
    o.tail = 2000;
    o.min_gap = 400;
    const auto base =
        vantorel::testing::write_synthetic_acquisition((dir.path() / "base").string(), o);
    const fs::path out = dir.path() / "corpus";
    std::string py;
    // Fatal on failure, with the script's output shown, because nothing below can run without the
    // corpus.
    ASSERT_EQ(vantorel::testing::run_python((kCorpus / "make_damaged_files.py").string() + " " +
                                                base.path + " " + out.string(),
                                            &py),
              0)
        << py;
    const auto manifest =
        nlohmann::json::parse(vantorel::testing::read_text_file(out / "manifest.json"));
    // Guards against a manifest that is empty or cut short, with which the loop would pass while
    // testing little or nothing.
    ASSERT_GT(manifest.size(), 20u);

    vantorel::testing::FakeAnalysisWindow window((dir.path() / "refs").string());
    // A builder that returns no rows, so the outcome for a file does not depend on CSD data.
    window.db->set_csd_builder([](const VantorelData&) { return vantorel::CsdRows{}; });
    derazid::StatsGenerationController gen(window.generation_ports(), window.view, window.queue, {},
                                           window.elec, window.fluor, "9.9.9");

    for (const auto& e : manifest) {
        const fs::path path = out / e["file"].get<std::string>();
        const std::string kind = e["kind"];
        SCOPED_TRACE(path.filename().string() + " (" + kind + ")");
        // A fresh capture for each entry, so a message about an earlier file cannot satisfy the
        // checks for this one.
        Capture cap;

        if (kind == "raw" || kind == "stats" || kind == "comb") {
            // Stays null when creation throws, which is tested before generation below.
            DataPtr rec;
            try {
                rec = VantorelData::create({path.string(), kind, window.mold.get()});
                // Reached only if create did not throw, so it checks that the manifest expected a
                // load; the handler checks the opposite case. An exception of another type is not
                // caught here and fails the test.
                EXPECT_EQ(e["record"], "loads");
            } catch (const vantorel::MeasurementFileError& err) {
                EXPECT_EQ(e["record"], "fails") << err.what();
                EXPECT_TRUE(names(err.what(), e, path)) << err.what();
            }
            // Only raw entries go on to the trace readers and to generation.
            if (kind != "raw") continue;

            if (e["traces"] == "fails") {
                // Pass 0 uses the library reader and pass 1 the fast one. Both must throw, and the
                // failure below is reached only when a reader returned.
                for (int fast = 0; fast < 2; ++fast) {
                    try {
                        fast ? vantorel::raw_chunk_reader::read_samples(path.string())
                             : io::get_samples_from_raw_file(path.string());
                        ADD_FAILURE()
                            << "traces read by the " << (fast ? "fast" : "library") << " reader";
                    } catch (const std::exception& err) {
                        EXPECT_TRUE(names(err.what(), e, path)) << err.what();
                    }
                }
            } else {
                const auto fast = vantorel::raw_chunk_reader::read_samples(path.string());
                const auto plain = io::get_samples_from_raw_file(path.string());
                // Compares the samples, not the pointers, so both readers must agree on a file
                // that is still legal.
                EXPECT_TRUE(*fast == *plain) << "the fast reader read other traces";
            }

            // A file may have readable traces and still give no record; there is then nothing to
            // generate from.
            if (!rec) continue;
            const bool saved = generate(window, gen, rec);
            if (e["bench"] == "ok") {
                EXPECT_TRUE(saved) << cap.text();
            } else {
                EXPECT_FALSE(saved) << "a statistics file was made";
                bool reported = false;
                // One line must carry the prefix, the file name and the item together; pieces
                // spread over several lines do not count.
                for (const std::string& line : cap.lines())
                    reported = reported || (line.starts_with("AA Error: ") && names(line, e, path));
                // For these entries the general failure message is enough, even if no line passed
                // the stricter test above.
                if (e["item"].is_null() || e["item"] == "../a/b.h5") {
                    // Named by the stored file name the record carries.
                    reported = reported || cap.contains("AA Error: Stats generation failed for");
                }
                EXPECT_TRUE(reported) << cap.text();
            }
        } else if (kind == "settings") {
            // The settings reader does not throw: it falls back to the defaults, says why, and
            // leaves a file under a ".bad-" name in the same folder.
            const io::LogDict record = io::load_log_dict(path.string());
            EXPECT_EQ(record, io::default_log_dict());
            EXPECT_TRUE(cap.contains("The settings record " + path.string() +
                                     " is nested more than 100 levels deep and is not read."))
                << cap.text();
            bool kept = false;
            for (const auto& f : fs::directory_iterator(out))
                kept = kept || f.path().filename().string().starts_with("DVLog.pkl.bad-");
            EXPECT_TRUE(kept);
        } else if (kind == "hw_config") {
            // The refusal shows as an empty config together with a console message, not as an
            // exception.
            const auto got = io::load_hw_config_file(7, path.string());
            EXPECT_FALSE(got.config.has_value());
            EXPECT_TRUE(cap.contains("\tThe hardware config file " + path.string() +
                                     " is nested more than 100 levels deep and is not read."))
                << cap.text();
        } else {
            // Makes a new kind in the manifest fail until a branch is written for it, instead of
            // being passed over.
            ADD_FAILURE() << "unknown kind";
        }
    }

    // The two committed mold tables.
    {
        Capture cap;
        const vantorel::MoldCalTable bom((kCorpus / "MoldCal_bom.csv").string(), std::nullopt);
        EXPECT_TRUE(bom.table_load_successful) << bom.load_err_message;
        EXPECT_EQ(bom.version, "2.5.0");
        // A refused table can still hold molds, here one, so table_load_successful is what tells
        // whether it may be used, not whether molds is empty.
        const vantorel::MoldCalTable nan((kCorpus / "MoldCal_nan.csv").string(), std::nullopt);
        EXPECT_FALSE(nan.table_load_successful);
        EXPECT_EQ(nan.load_err_message,
                  "Content error: At least one moldID in table could not be loaded.");
        EXPECT_EQ(nan.molds.size(), 1u);
    }
}
