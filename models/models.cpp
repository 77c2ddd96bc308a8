/*
 * Maps the rows of an SQLite database to C++ structs and back, and owns the schema both sides
 * depend on. A connection comes from open_database, then create_all adds the tables the file
 * lacks. The text from select_all_sql is stepped as a statement, and the read_ functions turn its
 * current row into a struct by column position alone. In the other direction, to_value and bind
 * carry optional fields into statement parameters, with empty becoming NULL. The shared state is
 * the static table list behind table_defs: the DDL, the SELECT column order and the readers must
 * all agree on it, and nothing checks that they do.
 */
#include "models/models.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>

namespace vantorel::models {

// The monostate alternative stands for NULL, so an empty optional stays distinct from a stored 0.
// The overloads below keep the same rule for 0.0, the empty string and false.
Value to_value(const std::optional<std::int64_t>& v) {
    if (!v) return std::monostate{};
    return *v;
}
Value to_value(const std::optional<double>& v) {
    if (!v) return std::monostate{};
    return *v;
}
Value to_value(const std::optional<std::string>& v) {
    if (!v) return std::monostate{};
    return *v;
}
// Value has no bool alternative, so the flag is widened to an integer: true gives 1, false gives
// 0, and empty still gives NULL rather than 0.
Value to_value(const std::optional<bool>& v) {
    if (!v) return std::monostate{};
    return static_cast<std::int64_t>(*v ? 1 : 0);
}

// Picks the SQLite type from the alternative the variant holds at run time, so a column may
// receive an integer in one row and NULL in the next through the same call.
void bind(SQLite::Statement& st, int index, const Value& v) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // The branch is chosen at compile time for each alternative. A plain if would also
            // have to compile bind(index, x) for monostate, which has no SQLite counterpart. The
            // one-argument bind sets the parameter to NULL.
            if constexpr (std::is_same_v<T, std::monostate>)
                st.bind(index);
            else
                st.bind(index, x);
        },
        v);
}

// values[0] goes to parameter 1, values[1] to parameter 2, and so on. An empty list binds nothing.
// The vector's order must therefore match the order of the placeholders in the SQL; a value past
// the last placeholder makes SQLite report a range error, which SQLiteCpp throws.
void bind_all(SQLite::Statement& st, const std::vector<Value>& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        bind(st, static_cast<int>(i) + 1, values[i]);
}

std::optional<std::int64_t> opt_int(const SQLite::Statement& st, int i) {
    if (st.isColumnNull(i)) return std::nullopt;
    return st.getColumn(i).getInt64();
}
std::optional<double> opt_real(const SQLite::Statement& st, int i) {
    if (st.isColumnNull(i)) return std::nullopt;
    return st.getColumn(i).getDouble();
}
std::optional<std::string> opt_text(const SQLite::Statement& st, int i) {
    if (st.isColumnNull(i)) return std::nullopt;
    return st.getColumn(i).getString();
}
// Three outcomes are possible: NULL gives an empty optional, 0 gives false, and any other integer
// gives true, so a stored 2 also reads as true.
std::optional<bool> opt_bool(const SQLite::Statement& st, int i) {
    if (st.isColumnNull(i)) return std::nullopt;
    return st.getColumn(i).getInt64() != 0;
}
// Goes by the type of the stored cell, not by the column's declared type, so a BOOLEAN cell comes
// back as integer 0 or 1. Whatever is not NULL, integer or real, blobs included, falls through to
// the string. The result can be handed to bind again.
Value value_at(const SQLite::Statement& st, int i) {
    const auto c = st.getColumn(i);
    if (c.isNull()) return std::monostate{};
    if (c.isInteger()) return c.getInt64();
    if (c.isFloat()) return c.getDouble();
    return c.getString();
}

namespace {

// std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 2 prints as
// 2024-03. The zero-padded fields have fixed widths, which makes text order equal time order for
// four-digit years. micros must lie in 0 to 999999, or the last field would widen or gain a sign;
// split guarantees that range.
std::string format_tm(const std::tm& tm, long micros) {
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:06d}", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

// Splits a time into whole seconds since the epoch and the microseconds left over, with the
// remainder kept from 0 to 999999. For example, 1.5 s after the epoch gives {1, 500000}.
std::pair<std::time_t, long> split(Clock::time_point t) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    auto secs = us / 1000000;
    auto rem = us % 1000000;
    // Integer division rounds toward zero, so times before the epoch leave a negative remainder.
    // One second is borrowed to mend that: -1 µs first gives 0 and -1, then becomes -1 and 999999,
    // the same instant.
    if (rem < 0) {
        rem += 1000000;
        secs -= 1;
    }
    return {static_cast<std::time_t>(secs), static_cast<long>(rem)};
}

}  // namespace

// Converts with the process's time zone, while format_utc uses UTC. The text carries no offset, so
// a stored stamp does not tell which of the two wrote it; a column should be written and compared
// with one of them throughout.
std::string format_local(Clock::time_point t) {
    const auto [secs, micros] = split(t);
    std::tm tm{};
    // localtime_r fills the caller's own tm, where localtime would return a buffer shared between
    // threads. format_utc uses gmtime_r for the same reason.
    localtime_r(&secs, &tm);
    return format_tm(tm, micros);
}

std::string format_utc(Clock::time_point t) {
    const auto [secs, micros] = split(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return format_tm(tm, micros);
}

// The first ten characters are the date part: "2024-03-05 14:07:09.000123" gives "2024-03-05".
// Since it is cut from format_local, the day changes at local midnight, not at UTC midnight.
std::string local_date(Clock::time_point t) {
    return format_local(t).substr(0, 10);
}

// The journal mode is stored in the database file, but the busy time-out and the synchronous
// setting belong to the connection, so every connection needs these steps again. The caller owns
// the result; if a step throws, the unique_ptr closes the connection on the way out.
std::unique_ptr<SQLite::Database> open_database(const std::string& path) {
    // The busy time-out is set as the connection opens, before anything else.
    auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 kBusyTimeoutMs);
    // WAL lets the programs that share the file read while one writes. On a
    // new file the switch needs a lock that SQLite does not wait for (it
    // answers "database is locked" at once while another connection starts
    // too), so it is tried again within the busy time-out.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    // Seeded afresh on each call so that programs started at the same moment are unlikely to sleep
    // for equal times and collide again on each retry.
    std::minstd_rand jitter(static_cast<unsigned>(std::random_device{}()));
    // Makes at least one attempt and leaves only by success or by an exception. The deadline is
    // looked at after a failed attempt, not during one, so the whole call can last somewhat longer
    // than kBusyTimeoutMs.
    for (;;) {
        try {
            // On a file already in WAL mode this changes nothing, so only the first openers of a
            // new file normally compete here.
            db->exec("PRAGMA journal_mode=WAL");
            break;
        } catch (const SQLite::Exception& e) {
            // The low byte holds the primary result code and the higher bits hold the extended
            // detail. For example, 261 (busy during recovery) is 5 + 256, and masking leaves 5,
            // SQLITE_BUSY, so the extended variants are retried too.
            const int code = e.getErrorCode() & 0xff;
            // Only lock conflicts are worth another try. Any other error, such as a file that is
            // not a database, is passed on at once, and so is a lock conflict once the deadline
            // has passed; the bare throw keeps the original exception.
            if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) ||
                std::chrono::steady_clock::now() >= deadline)
                throw;
            // Sleeps 2 to 11 ms: the remainder is 0 to 9, and the added 2 rules out a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + jitter() % 10));
        }
    }
    // In WAL mode NORMAL syncs at checkpoints rather than at each commit. Commits become cheaper,
    // and the file stays consistent after a power cut, though the latest commits may be lost.
    db->exec("PRAGMA synchronous=NORMAL");
    return db;
}

// The name is compared as a plain value, so case matters here although SQLite ignores case in
// table names elsewhere. A view of the same name does not count. One step is enough, since a
// returned row already answers the question.
bool has_table(SQLite::Database& db, const std::string& table) {
    SQLite::Statement st(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    st.bind(1, table);
    return st.executeStep();
}

std::vector<std::string> table_columns(SQLite::Database& db, const std::string& table) {
    std::vector<std::string> out;
    SQLite::Statement st(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
    st.bind(1, table);
    while (st.executeStep())
        out.push_back(st.getColumn(0).getString());
    return out;
}

namespace {

// One table's schema, held twice: as a list for building SELECTs and as DDL for creating the
// table.
struct TableDef {
    std::string name;
    // Must name the same columns as ddl. Its order is what the matching reader relies on, so
    // adding, removing or moving a column means changing this list, the DDL and the reader
    // together.
    std::vector<std::string> columns;
    // IF NOT EXISTS leaves a table that is already there untouched, so a column added to this text
    // appears only in files where the table is created afterwards.
    std::string ddl;  // CREATE TABLE IF NOT EXISTS ...
};

// Built once, on the first call, and kept until the program ends, so references into it stay
// valid. C++ makes that first initialisation safe when several threads arrive together.
const std::vector<TableDef>& table_defs() {
    // Referenced tables come before the tables that refer to them, for instance wafers before
    // molds and molds before acquisitions; a new entry should keep to that order. Where id is
    // declared INTEGER and is the primary key, it is SQLite's rowid, so an insert that omits it
    // gets a number assigned.
    static const std::vector<TableDef> defs = {
        {"cartridge_classes",
         {"cartridge_class"},
         "CREATE TABLE IF NOT EXISTS cartridge_classes (\n"
         "  cartridge_class TEXT NOT NULL,\n"
         "  PRIMARY KEY (cartridge_class))"},
        {"wafers",
         {"id", "cartridge_class_pk"},
         "CREATE TABLE IF NOT EXISTS wafers (\n"
         "  id TEXT NOT NULL,\n"
         "  cartridge_class_pk TEXT,\n"
         "  PRIMARY KEY (id),\n"
         "  FOREIGN KEY(cartridge_class_pk) REFERENCES cartridge_classes (cartridge_class))"},
        {"molds",
         {"id", "wafer_id"},
         "CREATE TABLE IF NOT EXISTS molds (\n"
         "  id TEXT NOT NULL,\n"
         "  wafer_id TEXT,\n"
         "  PRIMARY KEY (id),\n"
         "  CONSTRAINT mold_wafer_id_foreign_key FOREIGN KEY(wafer_id) REFERENCES wafers (id))"},
        {"routines",
         {"id", "started_at", "completed_at", "run_number", "type"},
         "CREATE TABLE IF NOT EXISTS routines (\n"
         "  id INTEGER NOT NULL,\n"
         "  started_at DATETIME,\n"
         "  completed_at DATETIME,\n"
         "  run_number INTEGER,\n"
         "  type TEXT,\n"
         "  PRIMARY KEY (id))"},
        {"acquisitions",
         {"id",
          "auto_stats_gen_complete",
          "user_marked_good_data",
          "comments",
          "sample_description",
          "date",
          "file",
          "file_name",
          "auto_tt_length",
          "auto_tt_mean",
          "auto_tt_std_dev",
          "i_high",
          "i_low",
          "noise_measure_mean",
          "noise_measure_sigma",
          "v_sense",
          "held_port_number",
          "n_samples",
          "op_amp_gain",
          "samprate",
          "acquisition_time",
          "v_high",
          "v_low",
          "acquisition_number",
          "software_version",
          "mold_ID",
          "fill_routine_id"},
         "CREATE TABLE IF NOT EXISTS acquisitions (\n"
         "  id INTEGER NOT NULL,\n"
         "  auto_stats_gen_complete BOOLEAN,\n"
         "  user_marked_good_data BOOLEAN,\n"
         "  comments TEXT,\n"
         "  sample_description TEXT,\n"
         "  date DATETIME,\n"
         "  file TEXT,\n"
         "  file_name TEXT,\n"
         "  auto_tt_length REAL,\n"
         "  auto_tt_mean REAL,\n"
         "  auto_tt_std_dev REAL,\n"
         "  i_high REAL,\n"
         "  i_low REAL,\n"
         "  noise_measure_mean REAL,\n"
         "  noise_measure_sigma REAL,\n"
         "  v_sense REAL,\n"
         "  held_port_number INTEGER,\n"
         "  n_samples INTEGER,\n"
         "  op_amp_gain REAL,\n"
         "  samprate REAL,\n"
         "  acquisition_time REAL,\n"
         "  v_high REAL,\n"
         "  v_low REAL,\n"
         "  acquisition_number INTEGER,\n"
         "  software_version TEXT,\n"
         "  \"mold_ID\" TEXT,\n"
         "  fill_routine_id TEXT,\n"
         "  PRIMARY KEY (id),\n"
         "  FOREIGN KEY(\"mold_ID\") REFERENCES molds (id),\n"
         "  FOREIGN KEY(fill_routine_id) REFERENCES routines (id))"},
        {"stats_files",
         {"id",
          "stats_file_name",
          "file",
          "cs_mean_tt",
          "cs_std_tt",
          "cs_n",
          "csa",
          "diameter_scaling_factor",
          "ds_refine",
          "mold_comments",
          "cartridge_cal_vers",
          "conc_scaling_factor",
          "cs_refine",
          "date",
          "hp_cut",
          "lp_cut",
          "process_w_ps_filter",
          "process_with_cut_blocks",
          "minsigma",
          "abs_pk_threshold",
          "abs_neg_pk_threshold",
          "fit_width",
          "n_peaks",
          "stats_gen_time",
          "acquisition_id"},
         "CREATE TABLE IF NOT EXISTS stats_files (\n"
         "  id INTEGER NOT NULL,\n"
         "  stats_file_name TEXT,\n"
         "  file TEXT,\n"
         "  cs_mean_tt REAL,\n"
         "  cs_std_tt REAL,\n"
         "  cs_n INTEGER,\n"
         "  csa REAL,\n"
         "  diameter_scaling_factor REAL,\n"
         "  ds_refine REAL,\n"
         "  mold_comments TEXT,\n"
         "  cartridge_cal_vers TEXT,\n"
         "  conc_scaling_factor REAL,\n"
         "  cs_refine REAL,\n"
         "  date DATETIME,\n"
         "  hp_cut REAL,\n"
         "  lp_cut REAL,\n"
         "  process_w_ps_filter BOOLEAN,\n"
         "  process_with_cut_blocks BOOLEAN,\n"
         "  minsigma REAL,\n"
         "  abs_pk_threshold REAL,\n"
         "  abs_neg_pk_threshold REAL,\n"
         "  fit_width REAL,\n"
         "  n_peaks INTEGER,\n"
         "  stats_gen_time REAL,\n"
         "  acquisition_id INTEGER,\n"
         "  PRIMARY KEY (id),\n"
         "  FOREIGN KEY(acquisition_id) REFERENCES acquisitions (id))"},
        {"combined_files",
         {"id", "combined_file_name", "raw_data_collection_date", "sample_description",
          "comp_dsRefine", "comp_csRefine", "dsRefine", "csRefine", "linearizing_s", "calPs",
          "calPsConc", "process_with_ps_filter", "minsigma", "date", "daily_combined_number",
          "acquisition_time", "mold_ID"},
         "CREATE TABLE IF NOT EXISTS combined_files (\n"
         "  id INTEGER NOT NULL,\n"
         "  combined_file_name TEXT,\n"
         "  raw_data_collection_date TEXT,\n"
         "  sample_description TEXT,\n"
         "  \"comp_dsRefine\" REAL,\n"
         "  \"comp_csRefine\" REAL,\n"
         "  \"dsRefine\" REAL,\n"
         "  \"csRefine\" REAL,\n"
         "  linearizing_s REAL,\n"
         "  \"calPs\" REAL,\n"
         "  \"calPsConc\" REAL,\n"
         "  process_with_ps_filter BOOLEAN,\n"
         "  minsigma REAL,\n"
         "  date DATETIME,\n"
         "  daily_combined_number INTEGER,\n"
         "  acquisition_time REAL,\n"
         "  \"mold_ID\" TEXT,\n"
         "  PRIMARY KEY (id),\n"
         "  FOREIGN KEY(\"mold_ID\") REFERENCES molds (id))"},
        {"csds",
         {"id", "diameter", "bin_width", "csd_value", "neg_err", "pos_err", "combined_file_id"},
         "CREATE TABLE IF NOT EXISTS csds (\n"
         "  id INTEGER NOT NULL,\n"
         "  diameter REAL,\n"
         "  bin_width REAL,\n"
         "  csd_value REAL,\n"
         "  neg_err REAL,\n"
         "  pos_err REAL,\n"
         "  combined_file_id INTEGER,\n"
         "  PRIMARY KEY (id),\n"
         "  FOREIGN KEY(combined_file_id) REFERENCES combined_files (id))"},
        {"mold_calibrations",
         {"id", "csA", "diameterScalingFactor", "user_defined", "linearity_factor", "display_label",
          "mold_id"},
         "CREATE TABLE IF NOT EXISTS mold_calibrations (\n"
         "  id INTEGER NOT NULL,\n"
         "  \"csA\" REAL,\n"
         "  \"diameterScalingFactor\" REAL,\n"
         "  user_defined BOOLEAN,\n"
         "  linearity_factor REAL,\n"
         "  display_label TEXT,\n"
         "  mold_id TEXT,\n"
         "  PRIMARY KEY (id),\n"
         "  FOREIGN KEY(mold_id) REFERENCES molds (id))"},
        {"mold_refine_states",
         {"id", "user_defined", "name", "lin_refine", "cs_refine", "ds_refine", "fl1_mesf_refine",
          "fl2_mesf_refine", "fl3_mesf_refine", "mold_id"},
         "CREATE TABLE IF NOT EXISTS mold_refine_states (\n"
         "  id INTEGER NOT NULL,\n"
         "  user_defined BOOLEAN,\n"
         "  name TEXT,\n"
         "  lin_refine REAL,\n"
         "  cs_refine REAL,\n"
         "  ds_refine REAL,\n"
         "  fl1_mesf_refine REAL,\n"
         "  fl2_mesf_refine REAL,\n"
         "  fl3_mesf_refine REAL,\n"
         "  mold_id TEXT,\n"
         "  PRIMARY KEY (id),\n"
         "  CONSTRAINT _name_mold_id_uc UNIQUE (name, mold_id),\n"
         "  FOREIGN KEY(mold_id) REFERENCES molds (id))"},
        {"spill_matrices",
         {"id", "name", "s11", "s12", "s13", "s21", "s22", "s23", "s31", "s32", "s33"},
         "CREATE TABLE IF NOT EXISTS spill_matrices (\n"
         "  id INTEGER NOT NULL,\n"
         "  name TEXT,\n"
         "  s11 REAL, s12 REAL, s13 REAL,\n"
         "  s21 REAL, s22 REAL, s23 REAL,\n"
         "  s31 REAL, s32 REAL, s33 REAL,\n"
         "  PRIMARY KEY (id),\n"
         "  UNIQUE (name))"},
        {"peak_filters",
         {"id", "name", "type", "par_1", "par_2"},
         "CREATE TABLE IF NOT EXISTS peak_filters (\n"
         "  id INTEGER NOT NULL,\n"
         "  name TEXT NOT NULL,\n"
         "  type TEXT NOT NULL,\n"
         "  par_1 TEXT NOT NULL,\n"
         "  par_2 TEXT NOT NULL,\n"
         "  PRIMARY KEY (id),\n"
         "  UNIQUE (name))"},
        {"peak_filter_vertices",
         {"id", "vertex_1", "vertex_2", "peak_filter_id"},
         "CREATE TABLE IF NOT EXISTS peak_filter_vertices (\n"
         "  id INTEGER NOT NULL,\n"
         "  vertex_1 REAL,\n"
         "  vertex_2 REAL,\n"
         "  peak_filter_id INTEGER,\n"
         "  PRIMARY KEY (id),\n"
         "  FOREIGN KEY(peak_filter_id) REFERENCES peak_filters (id))"},
        {"mold_peak_filters",
         {"mold_id", "peak_filter_id"},
         "CREATE TABLE IF NOT EXISTS mold_peak_filters (\n"
         "  mold_id TEXT NOT NULL,\n"
         "  peak_filter_id INTEGER NOT NULL,\n"
         "  PRIMARY KEY (mold_id, peak_filter_id),\n"
         "  FOREIGN KEY(mold_id) REFERENCES molds (id),\n"
         "  FOREIGN KEY(peak_filter_id) REFERENCES peak_filters (id))"},
        {"wafer_peak_filters",
         {"wafer_id", "peak_filter_id"},
         "CREATE TABLE IF NOT EXISTS wafer_peak_filters (\n"
         "  wafer_id TEXT NOT NULL,\n"
         "  peak_filter_id INTEGER NOT NULL,\n"
         "  PRIMARY KEY (wafer_id, peak_filter_id),\n"
         "  FOREIGN KEY(wafer_id) REFERENCES wafers (id),\n"
         "  FOREIGN KEY(peak_filter_id) REFERENCES peak_filters (id))"},
    };
    return defs;
}

}  // namespace

// A linear search by exact name. An unknown name throws instead of returning an empty list, so a
// misspelt table stops here and never reaches SQL text. The returned reference points into the
// static list and must not be expected to reflect the columns of an older file; table_columns
// reads those.
const std::vector<std::string>& columns_of(std::string_view table) {
    for (const auto& d : table_defs())
        if (d.name == table) return d.columns;
    throw std::invalid_argument(fmt::format("no table {} in the main database", table));
}

const std::vector<std::string>& main_tables() {
    // The lambda runs once, on the first call, and copies the names in table_defs order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& d : table_defs())
            n.push_back(d.name);
        return n;
    }();
    return names;
}

// The check for existing tables has to come before the creation, because afterwards every table
// exists. A file that holds only wafers gets the remaining tables and the result is false; an
// empty file gets all of them and the result is true. Tables of other names do not affect the
// result.
bool create_all(SQLite::Database& db) {
    bool any = false;
    for (const auto& d : table_defs())
        any = any || has_table(db, d.name);
    // Groups the statements so that the file gains all the missing tables or none: if one exec
    // throws, the destructor of tr rolls back those already run.
    SQLite::Transaction tr(db);
    for (const auto& d : table_defs())
        db.exec(d.ddl);
    tr.commit();
    return !any;
}

// For "wafers" this gives SELECT "id", "cartridge_class_pk" FROM wafers. Columns are listed by
// name rather than with *, so the order fits the readers even if the file's table has its columns
// in another order. The text ends after the table name, which lets a caller append WHERE or ORDER
// BY.
std::string select_all_sql(std::string_view table) {
    const auto& cols = columns_of(table);
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i) sql += ", ";
        // The double quotes mark each name as an identifier, so a column name that is also an SQL
        // word cannot be misread.
        sql += '"' + cols[i] + '"';
    }
    sql += " FROM ";
    sql += table;
    return sql;
}

// Each line takes the next column, so the order of the lines is the column order of acquisitions.
// Swapping two lines of the same type would still compile and run but fill the wrong fields. The
// row spans 27 columns: in a join that selects acquisitions first, the next table's reader starts
// at 27.
Acquisition read_acquisition(const SQLite::Statement& st, int f) {
    Acquisition a;
    int i = f;
    // The key is declared NOT NULL and is read without a NULL test. In an outer join with no match
    // it would read as 0, while the optional fields stay empty.
    a.id = st.getColumn(i++).getInt64();
    a.auto_stats_gen_complete = opt_bool(st, i++);
    a.user_marked_good_data = opt_bool(st, i++);
    a.comments = opt_text(st, i++);
    a.sample_description = opt_text(st, i++);
    a.date = opt_text(st, i++);
    a.file = opt_text(st, i++);
    a.file_name = opt_text(st, i++);
    a.auto_tt_length = opt_real(st, i++);
    a.auto_tt_mean = opt_real(st, i++);
    a.auto_tt_std_dev = opt_real(st, i++);
    a.i_high = opt_real(st, i++);
    a.i_low = opt_real(st, i++);
    a.noise_measure_mean = opt_real(st, i++);
    a.noise_measure_sigma = opt_real(st, i++);
    a.v_sense = opt_real(st, i++);
    a.held_port_number = opt_int(st, i++);
    a.n_samples = opt_int(st, i++);
    a.op_amp_gain = opt_real(st, i++);
    a.samprate = opt_real(st, i++);
    a.acquisition_time = opt_real(st, i++);
    a.v_high = opt_real(st, i++);
    a.v_low = opt_real(st, i++);
    a.acquisition_number = opt_int(st, i++);
    a.software_version = opt_text(st, i++);
    a.mold_ID = opt_text(st, i++);
    a.fill_routine_id = opt_text(st, i++);
    return a;
}

// Positional like read_acquisition, over 25 columns. acquisition_id stays optional because the
// schema allows a stats row that refers to no acquisition.
StatsFile read_stats_file(const SQLite::Statement& st, int f) {
    StatsFile s;
    int i = f;
    s.id = st.getColumn(i++).getInt64();
    s.stats_file_name = opt_text(st, i++);
    s.file = opt_text(st, i++);
    s.cs_mean_tt = opt_real(st, i++);
    s.cs_std_tt = opt_real(st, i++);
    s.cs_n = opt_int(st, i++);
    s.csa = opt_real(st, i++);
    s.diameter_scaling_factor = opt_real(st, i++);
    s.ds_refine = opt_real(st, i++);
    s.mold_comments = opt_text(st, i++);
    s.cartridge_cal_vers = opt_text(st, i++);
    s.conc_scaling_factor = opt_real(st, i++);
    s.cs_refine = opt_real(st, i++);
    s.date = opt_text(st, i++);
    s.hp_cut = opt_real(st, i++);
    s.lp_cut = opt_real(st, i++);
    s.process_w_ps_filter = opt_bool(st, i++);
    s.process_with_cut_blocks = opt_bool(st, i++);
    s.minsigma = opt_real(st, i++);
    s.abs_pk_threshold = opt_real(st, i++);
    s.abs_neg_pk_threshold = opt_real(st, i++);
    s.fit_width = opt_real(st, i++);
    s.n_peaks = opt_int(st, i++);
    s.stats_gen_time = opt_real(st, i++);
    s.acquisition_id = opt_int(st, i++);
    return s;
}

// Takes 17 columns in table order. Both date fields stay as the stored text and are not parsed, so
// text in any format passes through unchanged.
CombinedFile read_combined_file(const SQLite::Statement& st, int f) {
    CombinedFile c;
    int i = f;
    c.id = st.getColumn(i++).getInt64();
    c.combined_file_name = opt_text(st, i++);
    c.raw_data_collection_date = opt_text(st, i++);
    c.sample_description = opt_text(st, i++);
    c.comp_dsRefine = opt_real(st, i++);
    c.comp_csRefine = opt_real(st, i++);
    c.dsRefine = opt_real(st, i++);
    c.csRefine = opt_real(st, i++);
    c.linearizing_s = opt_real(st, i++);
    c.calPs = opt_real(st, i++);
    c.calPsConc = opt_real(st, i++);
    c.process_with_ps_filter = opt_bool(st, i++);
    c.minsigma = opt_real(st, i++);
    c.date = opt_text(st, i++);
    c.daily_combined_number = opt_int(st, i++);
    c.acquisition_time = opt_real(st, i++);
    c.mold_ID = opt_text(st, i++);
    return c;
}

// Takes 7 columns; combined_file_id links the row to its combined_files row. The numbers are
// optional, so a missing error bound stays distinct from a bound of 0.
CSD read_csd(const SQLite::Statement& st, int f) {
    CSD c;
    int i = f;
    c.id = st.getColumn(i++).getInt64();
    c.diameter = opt_real(st, i++);
    c.bin_width = opt_real(st, i++);
    c.csd_value = opt_real(st, i++);
    c.neg_err = opt_real(st, i++);
    c.pos_err = opt_real(st, i++);
    c.combined_file_id = opt_int(st, i++);
    return c;
}

// The braces fill the struct's members in declaration order, so the order of fields in Mold
// matters here as well as the column order. The id is text, unlike the integer keys of most other
// tables.
Mold read_mold(const SQLite::Statement& st, int f) {
    return Mold{st.getColumn(f).getString(), opt_text(st, f + 1)};
}

Wafer read_wafer(const SQLite::Statement& st, int f) {
    return Wafer{st.getColumn(f).getString(), opt_text(st, f + 1)};
}

CartridgeClass read_cartridge_class(const SQLite::Statement& st, int f) {
    return CartridgeClass{st.getColumn(f).getString()};
}

// The schema makes name and mold_id unique as a pair, but SQLite treats NULLs as different from
// each other, so several rows may share a name when mold_id is empty.
MoldRefineState read_mold_refine_state(const SQLite::Statement& st, int f) {
    MoldRefineState m;
    int i = f;
    m.id = st.getColumn(i++).getInt64();
    m.user_defined = opt_bool(st, i++);
    m.name = opt_text(st, i++);
    m.lin_refine = opt_real(st, i++);
    m.cs_refine = opt_real(st, i++);
    m.ds_refine = opt_real(st, i++);
    m.fl1_mesf_refine = opt_real(st, i++);
    m.fl2_mesf_refine = opt_real(st, i++);
    m.fl3_mesf_refine = opt_real(st, i++);
    m.mold_id = opt_text(st, i++);
    return m;
}

// The nine coefficients come with the second digit changing fastest: s11 is at f + 2, s12 at f + 3
// and s21 at f + 5.
SpillMatrix read_spill_matrix(const SQLite::Statement& st, int f) {
    SpillMatrix s;
    int i = f;
    s.id = st.getColumn(i++).getInt64();
    s.name = opt_text(st, i++);
    s.s11 = opt_real(st, i++);
    s.s12 = opt_real(st, i++);
    s.s13 = opt_real(st, i++);
    s.s21 = opt_real(st, i++);
    s.s22 = opt_real(st, i++);
    s.s23 = opt_real(st, i++);
    s.s31 = opt_real(st, i++);
    s.s32 = opt_real(st, i++);
    s.s33 = opt_real(st, i++);
    return s;
}

// Every column of this table is declared NOT NULL, so the fields are plain values and need no NULL
// test. par_1 and par_2 are handed over as text; any conversion is left to the caller.
PeakFilter read_peak_filter(const SQLite::Statement& st, int f) {
    PeakFilter p;
    p.id = st.getColumn(f).getInt64();
    p.name = st.getColumn(f + 1).getString();
    p.type = st.getColumn(f + 2).getString();
    p.par_1 = st.getColumn(f + 3).getString();
    p.par_2 = st.getColumn(f + 4).getString();
    return p;
}

// The table has no position column and select_all_sql adds no ORDER BY, so a caller that depends
// on the sequence of vertices must ask for an order in its query.
PeakFilterVertex read_peak_filter_vertex(const SQLite::Statement& st, int f) {
    PeakFilterVertex v;
    v.id = st.getColumn(f).getInt64();
    v.vertex_1 = opt_real(st, f + 1);
    v.vertex_2 = opt_real(st, f + 2);
    v.peak_filter_id = opt_int(st, f + 3);
    return v;
}

// Both time stamps are returned as stored text. An empty completed_at stays empty rather than
// becoming an empty string, so the caller can tell that no completion time was recorded.
Routine read_routine(const SQLite::Statement& st, int f) {
    Routine r;
    r.id = st.getColumn(f).getInt64();
    r.started_at = opt_text(st, f + 1);
    r.completed_at = opt_text(st, f + 2);
    r.run_number = opt_int(st, f + 3);
    r.type = opt_text(st, f + 4);
    return r;
}

}  // namespace vantorel::models
