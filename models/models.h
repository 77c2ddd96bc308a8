// Tables of the main database (db.sqlite3): one row struct per table, the
// table definitions, and the helpers every database module shares (values
// that may be empty, time stamps, connections).
//
// The database is shared by several programs at once, and database browsers
// read it, so every table, column, index and constraint name here is part of
// the file format.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantorel::models {

// A column value: empty (NULL), integer, real or text. Booleans are stored as
// the integers 0 and 1.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// A column name with the value it must equal (get-or-create, delete).
struct ColumnValue {
    std::string column;
    Value value;
};
using ColumnValues = std::vector<ColumnValue>;

Value to_value(const std::optional<std::int64_t>& v);
Value to_value(const std::optional<double>& v);
Value to_value(const std::optional<std::string>& v);
Value to_value(const std::optional<bool>& v);
inline Value to_value(std::int64_t v) {
    return v;
}
inline Value to_value(int v) {
    return static_cast<std::int64_t>(v);
}
inline Value to_value(double v) {
    return v;
}
inline Value to_value(bool v) {
    return static_cast<std::int64_t>(v ? 1 : 0);
}
inline Value to_value(const std::string& v) {
    return v;
}
inline Value to_value(const char* v) {
    return std::string(v);
}

// Binds `v` to the 1-based parameter `index`.
void bind(SQLite::Statement& st, int index, const Value& v);
// Binds the values in order, starting at parameter 1.
void bind_all(SQLite::Statement& st, const std::vector<Value>& values);

// Reads column `i` of the current row, empty when NULL.
std::optional<std::int64_t> opt_int(const SQLite::Statement& st, int i);
std::optional<double> opt_real(const SQLite::Statement& st, int i);
std::optional<std::string> opt_text(const SQLite::Statement& st, int i);
std::optional<bool> opt_bool(const SQLite::Statement& st, int i);
Value value_at(const SQLite::Statement& st, int i);

// Time stamps are stored as text "YYYY-MM-DD HH:MM:SS.ffffff", from which
// SQLite's date() gives the calendar day.
using Clock = std::chrono::system_clock;
std::string format_local(Clock::time_point t);
std::string format_utc(Clock::time_point t);
// "YYYY-MM-DD" of the local day of `t`.
std::string local_date(Clock::time_point t);

// Opens (creating when missing) a database file for the suite: WAL journal,
// a busy time-out, normal synchronous mode.
std::unique_ptr<SQLite::Database> open_database(const std::string& path);
inline constexpr int kBusyTimeoutMs = 10000;

// Whether the file holds a table of that name.
bool has_table(SQLite::Database& db, const std::string& table);
// Column names of a table in table order (empty when there is no such table).
std::vector<std::string> table_columns(SQLite::Database& db, const std::string& table);

// ---- row structs -------------------------------------------------------

struct Acquisition {
    static constexpr std::string_view table = "acquisitions";
    std::int64_t id = 0;
    std::optional<bool> auto_stats_gen_complete;
    std::optional<bool> user_marked_good_data;
    std::optional<std::string> comments;
    std::optional<std::string> sample_description;
    std::optional<std::string> date;
    std::optional<std::string> file;
    std::optional<std::string> file_name;
    std::optional<double> auto_tt_length, auto_tt_mean, auto_tt_std_dev;
    std::optional<double> i_high, i_low;
    std::optional<double> noise_measure_mean, noise_measure_sigma;
    std::optional<double> v_sense;
    std::optional<std::int64_t> held_port_number;
    std::optional<std::int64_t> n_samples;
    std::optional<double> op_amp_gain, samprate, acquisition_time, v_high, v_low;
    std::optional<std::int64_t> acquisition_number;
    std::optional<std::string> software_version;
    std::optional<std::string> mold_ID;
    std::optional<std::string> fill_routine_id;
};

struct StatsFile {
    static constexpr std::string_view table = "stats_files";
    std::int64_t id = 0;
    std::optional<std::string> stats_file_name, file;
    std::optional<double> cs_mean_tt, cs_std_tt;
    std::optional<std::int64_t> cs_n;
    std::optional<double> csa, diameter_scaling_factor, ds_refine;
    std::optional<std::string> mold_comments, cartridge_cal_vers;
    std::optional<double> conc_scaling_factor, cs_refine;
    std::optional<std::string> date;
    std::optional<double> hp_cut, lp_cut;
    std::optional<bool> process_w_ps_filter, process_with_cut_blocks;
    std::optional<double> minsigma, abs_pk_threshold, abs_neg_pk_threshold, fit_width;
    std::optional<std::int64_t> n_peaks;
    std::optional<double> stats_gen_time;
    std::optional<std::int64_t> acquisition_id;
};

struct CombinedFile {
    static constexpr std::string_view table = "combined_files";
    std::int64_t id = 0;
    std::optional<std::string> combined_file_name, raw_data_collection_date, sample_description;
    std::optional<double> comp_dsRefine, comp_csRefine, dsRefine, csRefine;
    std::optional<double> linearizing_s, calPs, calPsConc;
    std::optional<bool> process_with_ps_filter;
    std::optional<double> minsigma;
    std::optional<std::string> date;
    std::optional<std::int64_t> daily_combined_number;
    std::optional<double> acquisition_time;
    std::optional<std::string> mold_ID;
};

struct CSD {
    static constexpr std::string_view table = "csds";
    std::int64_t id = 0;
    std::optional<double> diameter, bin_width, csd_value, neg_err, pos_err;
    std::optional<std::int64_t> combined_file_id;
};

struct Mold {
    static constexpr std::string_view table = "molds";
    std::string id;
    std::optional<std::string> wafer_id;
};

struct Wafer {
    static constexpr std::string_view table = "wafers";
    std::string id;
    std::optional<std::string> cartridge_class_pk;
};

struct CartridgeClass {
    static constexpr std::string_view table = "cartridge_classes";
    std::string cartridge_class;
};

struct MoldRefineState {
    static constexpr std::string_view table = "mold_refine_states";
    std::int64_t id = 0;
    std::optional<bool> user_defined;
    std::optional<std::string> name;
    std::optional<double> lin_refine, cs_refine, ds_refine;
    std::optional<double> fl1_mesf_refine, fl2_mesf_refine, fl3_mesf_refine;
    std::optional<std::string> mold_id;
};

struct SpillMatrix {
    static constexpr std::string_view table = "spill_matrices";
    std::int64_t id = 0;
    std::optional<std::string> name;
    std::optional<double> s11, s12, s13, s21, s22, s23, s31, s32, s33;
};

// The stored peak filter (distinct from the in-memory vantorel::PeakFilter).
struct PeakFilter {
    static constexpr std::string_view table = "peak_filters";
    std::int64_t id = 0;
    std::string name, type, par_1, par_2;
};

struct PeakFilterVertex {
    static constexpr std::string_view table = "peak_filter_vertices";
    std::int64_t id = 0;
    std::optional<double> vertex_1, vertex_2;
    std::optional<std::int64_t> peak_filter_id;
};

struct Routine {
    static constexpr std::string_view table = "routines";
    std::int64_t id = 0;
    std::optional<std::string> started_at, completed_at;
    std::optional<std::int64_t> run_number;
    std::optional<std::string> type;
};

// Column names of each table, in table order (also the order in which the
// row readers below take them).
const std::vector<std::string>& columns_of(std::string_view table);

// Every table of the main database, in creation order.
const std::vector<std::string>& main_tables();

// Creates every table of the main database that the file lacks (existing
// tables are left as they are). Returns true when the file held none of them
// before (a new or empty database).
bool create_all(SQLite::Database& db);

// Row readers: the statement must select the table's columns in table order
// (SELECT <columns_of(table)> ...), starting at column `first`.
Acquisition read_acquisition(const SQLite::Statement& st, int first = 0);
StatsFile read_stats_file(const SQLite::Statement& st, int first = 0);
CombinedFile read_combined_file(const SQLite::Statement& st, int first = 0);
CSD read_csd(const SQLite::Statement& st, int first = 0);
Mold read_mold(const SQLite::Statement& st, int first = 0);
Wafer read_wafer(const SQLite::Statement& st, int first = 0);
CartridgeClass read_cartridge_class(const SQLite::Statement& st, int first = 0);
MoldRefineState read_mold_refine_state(const SQLite::Statement& st, int first = 0);
SpillMatrix read_spill_matrix(const SQLite::Statement& st, int first = 0);
PeakFilter read_peak_filter(const SQLite::Statement& st, int first = 0);
PeakFilterVertex read_peak_filter_vertex(const SQLite::Statement& st, int first = 0);
Routine read_routine(const SQLite::Statement& st, int first = 0);

// "SELECT c1, c2, ... FROM table" for a table of ours.
std::string select_all_sql(std::string_view table);

}  // namespace vantorel::models
