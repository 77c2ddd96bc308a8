/*
 * Writes measurement files of several kinds for tests, registers them in a database and reads
 * their good marks back through a Python script. The statistics, combined and plain HDF5 writers
 * finish the file first and then apply the mark by reopening it with set_good_mark. The returned
 * paths can go to add_acquisition_rows, whose returned id, together with the same database, lets
 * read_marks_outside report on that acquisition as well.
 */
#include "tests/support/measurement_files.h"

#include "tests/support/data_fixtures.h"
#include "tests/support/synthetic_acquisition.h"
#include "tests/support/test_support.h"
#include "vantorel/data_files.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/h5.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantorel::testing {

namespace fs = std::filesystem;

namespace {

// The record gets only the last path component: "sub/a.h5" gives "a.h5", while the file is still
// saved under the full name.
std::string stats_name_for(const std::string& name) {
    return fs::path(name).filename().string();
}

}  // namespace

// Keeps three states apart: true, false and no attribute at all. An empty mark deletes the
// attribute, and does nothing when it is already absent.
void set_good_mark(const std::string& file, GoodMark mark) {
    h5::File f = h5::File::open(file, h5::Mode::ReadWrite);
    const std::string key(keys::user_marked_good_data);
    if (mark)
        f.set_attr(key, h5::Value(*mark));
    else if (f.has_attr(key))
        f.delete_attr(key);
    f.close();
}

std::string write_raw_file(const fs::path& folder, int number, GoodMark mark, std::int64_t samples,
                           int channels) {
    SyntheticOptions o;
    o.number = number;
    o.samples = samples;
    o.channels = channels;
    // One pulse per 2000 samples but at least two: 100000 samples give 50, while 3000 would give 1
    // and is raised to 2.
    o.pulses = static_cast<int>(std::max<std::int64_t>(2, samples / 2000));
    o.tail = 2000;
    o.user_marked_good_data = mark.value_or(false);
    const std::string path = write_synthetic_acquisition(folder.string(), o).path;
    // The options hold a plain bool, so an empty mark was written as false above and has to be
    // removed afterwards.
    if (!mark) set_good_mark(path, mark);
    return path;
}

std::string write_stats_file(const fs::path& folder, const std::string& name, GoodMark mark,
                             std::size_t events) {
    fs::create_directories(folder);
    std::vector<PeakSpec> pks;
    pks.reserve(events);
    for (std::size_t i = 0; i < events; ++i) {
        // A repeatable spread over 0 to 0.999 without a random generator: events 0, 1 and 2 give
        // 0, 0.919 and 0.838. As 7919 and 1000 share no factor, values repeat only after 1000
        // events.
        const double u = static_cast<double>((i * 7919) % 1000) / 1000.0;
        PeakSpec p;
        // Width, signal-to-noise and diameter all grow with u. Event 1, with u = 0.919, gets
        // 47.57, 46.76 and 243.8.
        p.width = 20.0 + 30.0 * u;
        p.sn = 10.0 + 40.0 * u;
        p.arbdia = 60.0 + 200.0 * u;
        p.fl = {0.01 + u, 0.02 * u, 0.5 * u};
        // Peaks lie 40 apart, at 100, 140, 180 and so on, so no two events share an index.
        p.index = static_cast<int>(100 + 40 * i);
        pks.push_back(p);
    }
    DataPtr rec = make_stats_record(stats_name_for(name), pks);
    const std::string path = (folder / name).string();
    rec->absPath = path;
    const auto [ok, msg] = save_record_to_h5(*rec, path, keys::kind_stats);
    if (!ok) throw std::runtime_error(msg);
    // Must follow a successful save, because set_good_mark opens an existing file.
    set_good_mark(path, mark);
    return path;
}

std::string write_comb_file(const fs::path& folder, const std::string& name, GoodMark mark) {
    fs::create_directories(folder);
    // The two source records exist only in memory; no files are written under their names here.
    DataPtr a = make_stats_record("20240105_003_ss00.h5", {{30.0, 20.0, 80.0}});
    DataPtr b = make_stats_record("20240105_004_ss00.h5", {{25.0, 15.0, 60.0}});
    DataPtr rec = make_comb_record(stats_name_for(name), {a, b});
    const std::string path = (folder / name).string();
    rec->absPath = path;
    const auto [ok, msg] = save_record_to_h5(*rec, path, keys::kind_comb);
    if (!ok) throw std::runtime_error(msg);
    set_good_mark(path, mark);
    return path;
}

std::string write_plain_h5_file(const fs::path& folder, const std::string& name, GoodMark mark) {
    fs::create_directories(folder);
    const std::string path = (folder / name).string();
    {
        // The file is closed before set_good_mark opens it a second time.
        h5::File f = h5::File::create(path);
        f.set_attr("comment", "not a measurement");
        f.close();
    }
    set_good_mark(path, mark);
    return path;
}

std::string write_not_hdf5_file(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const std::string path = (folder / name).string();
    std::ofstream out(path, std::ios::binary);
    // An HDF5 signature starts with byte 0x89, so these first bytes do not match it.
    out << "\x80\x04\x95 not an HDF5 file, a pickled record of an older version\n";
    return path;
}

std::int64_t add_acquisition_rows(const fs::path& db_path, const std::string& raw_file, bool mark,
                                  const std::vector<std::string>& stats_files) {
    // Opened without the create flag, so the database must already exist, with both tables in
    // place.
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
    // Waits up to 5 s for a lock held by another connection instead of failing at once.
    db.setBusyTimeout(5000);
    SQLite::Statement acq(db,
                          "INSERT INTO acquisitions (file, file_name, user_marked_good_data) "
                          "VALUES (?, ?, ?)");
    acq.bind(1, raw_file);
    acq.bind(2, fs::path(raw_file).filename().string());
    acq.bind(3, mark ? 1 : 0);
    acq.exec();
    // Read before the inserts below, which would replace the last row id with their own.
    const std::int64_t id = db.getLastInsertRowid();
    for (const std::string& s : stats_files) {
        SQLite::Statement st(
            db, "INSERT INTO stats_files (stats_file_name, file, acquisition_id) VALUES (?, ?, ?)");
        st.bind(1, fs::path(s).filename().string());
        st.bind(2, s);
        st.bind(3, id);
        st.exec();
    }
    return id;
}

std::vector<std::string> read_marks_outside(const std::vector<std::string>& files,
                                            const fs::path& db_path,
                                            std::optional<std::int64_t> acquisition) {
    std::string args = std::string(VANTOREL_SOURCE_DIR) + "/tests/python/good_marks.py";
    // Without an acquisition id the database is left out of the command and db_path is unused.
    if (acquisition) args += " --db '" + db_path.string() + "' " + std::to_string(*acquisition);
    for (const auto& f : files)
        args += " '" + f + "'";
    std::string out;
    if (run_python(args, &out) != 0) throw std::runtime_error("good_marks.py failed: " + out);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace vantorel::testing
