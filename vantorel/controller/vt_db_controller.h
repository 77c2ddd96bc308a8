// The one object through which a program reads and writes the main database
// (db.sqlite3) and, in GMP mode, the audit database (audit_db.sqlite3).
//
// Several programs open both files at the same time, each with its own
// connections: every connection uses WAL journaling and a busy time-out, and
// the operations that hand out a daily number take it and store its row in
// one IMMEDIATE transaction.
#pragma once

#include "models/audit_log_db.h"
#include "models/models.h"
#include "vantorel/data.h"
#include "vantorel/peak_filter.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel {

// What the controller needs of the program's main window.
class DbHost {
  public:
    virtual ~DbHost() = default;
    // True only for the analysis window in back-end mode: no schema migration.
    virtual bool run_back_end() const { return false; }
    // Puts a callable on the program's task queue (run later on the GUI thread).
    virtual void post(std::function<void()> task) = 0;
};

// Releases the saving thread's synchronisation lock; releasing a lock that is
// not held must be harmless.
using SyncRelease = std::function<void()>;

// The size distribution stored with a combined file: per bin its centre (nm),
// width (nm), value (particles per mL per nm) and lower and upper error.
struct CsdRows {
    std::vector<double> diameter, bin_width, csd_value, neg_err, pos_err;
};
// Builds a combined record's size distribution of its filtered events over the
// default bin edges.
using CsdBuilder = std::function<CsdRows(const VantorelData& datads)>;

// Names the file of a new daily number: sets the record's name keys as the
// naming rule says and returns the full path.
using PathForNumber = std::function<std::string(std::int64_t number, VantorelData& datad)>;
// The same for a combined file, whose namer may raise the number (a file of
// that name exists already): the row takes the number the namer leaves.
using CombinedPathForNumber = std::function<std::string(std::int64_t& number, VantorelData& datad)>;

class VtDBController {
  public:
    struct Paths {
        std::string db_path;
        std::string audit_db_path;
        std::string migration_config;
        std::string migration_dir;
        // The installation's places (reference-files and resource folders).
        static Paths from_ref_files();
    };

    // Steps: store the arguments; migrate unless `do_migration` is false or the
    // host runs in back-end mode; init_db; hand over `peak_filters`; open the
    // audit database when `init_audit_db` is true. Failures propagate.
    VtDBController(DbHost* controller,
                   std::optional<std::vector<vantorel::PeakFilter>> peak_filters,
                   bool init_audit_db, bool do_migration = true,
                   Paths paths = Paths::from_ref_files());
    ~VtDBController();
    VtDBController(const VtDBController&) = delete;
    VtDBController& operator=(const VtDBController&) = delete;

    DbHost* controller() const { return controller_; }
    const std::optional<std::vector<vantorel::PeakFilter>>& peak_filters() const {
        return peak_filters_;
    }
    const std::string& db_path() const { return paths_.db_path; }
    const std::string& audit_db_path() const { return paths_.audit_db_path; }

    // The GUI thread's long-lived connections. audit_session throws
    // std::logic_error before init_audit_db.
    SQLite::Database& session();
    SQLite::Database& audit_session();
    // New connections owned by the caller (worker threads).
    std::unique_ptr<SQLite::Database> get_new_session() const;
    std::unique_ptr<SQLite::Database> get_new_audit_session() const;

    // The time source of every time stamp and of "today" (tests set it).
    void set_clock(std::function<models::Clock::time_point()> clock);
    models::Clock::time_point now() const { return clock_(); }

    // ---- schema and filter tables ----
    // Opens the session and creates the missing tables; a new or empty file is
    // also recorded at the newest migration revision.
    void init_db();
    // No list: nothing. Otherwise stores it and rebuilds the filter tables:
    // predefined filters reseeded with their links, then every library filter
    // whose name is not stored yet.
    void init_peak_filters_and_update_table(
        const std::optional<std::vector<vantorel::PeakFilter>>& filters);

    // ---- routines ----
    std::int64_t add_routine(const std::string& type);
    void update_routine_complete(std::int64_t id);
    std::int64_t get_number_of_fill_routines_today();
    // `session` replaces the controller's own (a worker thread's connection).
    std::optional<std::int64_t> get_last_fill_routine_id(SQLite::Database* session = nullptr);
    // Nothing when there is none or the read fails.
    std::optional<models::Routine> get_last_fill_routine();
    // The same, but a failed read propagates (a poller that must tell "none
    // today" from "the database did not answer").
    std::optional<models::Routine> read_last_fill_routine();
    std::optional<models::Routine> get_end_run_routine(std::optional<std::int64_t> run_number);

    // ---- acquisitions ----
    // For display only: the number the next acquisition would get (0 on any
    // failure). Saving uses add_next_acquisition. `session` replaces the
    // controller's own.
    std::int64_t get_next_daily_acquisition_number(SQLite::Database* session = nullptr);
    std::optional<std::int64_t> get_acquisition_id_from_fname(const std::string& fname);
    std::optional<std::int64_t> get_acquisition_id_from_file(const std::string& file);
    void update_acquisition_marked_as_good(std::int64_t acquisition_id, bool value);
    // Adds the row of one raw acquisition (with its mold, wafer and cartridge
    // class rows made on demand; sets the record's "wafer"). Failures propagate.
    void add_acquisition(VantorelData& datad, const std::string& fname,
                         std::int64_t acquisition_number);
    // Saving: takes today's next acquisition number, names the file with
    // `path_for_number` and adds the row, number and row in one IMMEDIATE
    // transaction, so that two programs never get the same number. Returns the
    // number, or none (with an "AA Error: " line) when anything failed; the
    // caller then must not save. Nothing of the row stays after a failure
    // (`path_for_number` throwing included). Every step runs on `session`
    // when given (a worker thread's own connection), else on the
    // controller's.
    std::optional<std::int64_t> add_next_acquisition(VantorelData& datad,
                                                     const PathForNumber& path_for_number,
                                                     SQLite::Database* session = nullptr);

    // ---- statistics files ----
    std::vector<std::int64_t> get_stats_files_ids_from_routine(std::int64_t routine_id);
    std::vector<std::string> get_stats_files_from_acquisition_id(std::int64_t acquisition_id);
    std::string get_stats_name_from_id(std::int64_t id);
    // The id of the first row of the statistics file of that short name.
    std::optional<std::int64_t> get_stats_file_id(const std::string& short_fname);
    // A statistics record loaded from its file whose row is missing (its
    // program ended between writing the file and adding the row) gets the row
    // now, with an "AA: " line; returns whether it was added. Rows are known
    // by the file's short name, so a copy of a file elsewhere adds none.
    // Failures propagate.
    bool add_missing_stats_file_row(const VantorelData& data);
    // Adds the row of one statistics file; `sync` is called afterwards, also
    // when the row could not be added (the failure then propagates).
    void add_stats_file(const VantorelData& data, const std::string& short_fname,
                        const std::string& fname, const std::optional<std::string>& raw_fname,
                        const SyncRelease& sync = {});

    // ---- combined files ----
    // For display only; 0 on any failure. `session` replaces the controller's own.
    std::int64_t get_next_daily_combined_number(SQLite::Database* session = nullptr);
    // The size-distribution builder used by the combined-file operations.
    void set_csd_builder(CsdBuilder builder) { csd_builder_ = std::move(builder); }
    // Adds the row of one combined file and its CSD rows (committed together);
    // without a number, today's next one. `sync` as in add_stats_file.
    void save_combined_file(const VantorelData& datads, const std::string& fname,
                            std::optional<std::int64_t> daily_number = std::nullopt,
                            const SyncRelease& sync = {});
    // Saving: number, name and rows in one IMMEDIATE transaction, as
    // add_next_acquisition; the rows are committed only after
    // `path_for_number` has returned, so a namer that writes the file and
    // throws when it cannot leaves no row. Returns the row's number, or none
    // after an "AA Error: " line; `sync` is called in either case.
    std::optional<std::int64_t> save_next_combined_file(
        VantorelData& datads, const CombinedPathForNumber& path_for_number,
        const SyncRelease& sync = {});

    // ---- refine states, spill matrices, filters ----
    std::vector<models::MoldRefineState> get_calibration_refine_states(
        const std::string& cartridgeClass);
    std::vector<models::MoldRefineState> get_matching_mold_refine_states(
        const std::string& moldID, double ds_refine, double cs_refine, double lin_refine,
        const std::optional<std::vector<double>>& mesf_refine_values,
        const std::optional<std::string>& name = std::nullopt);
    std::vector<models::SpillMatrix> get_all_spill_matrices();
    std::vector<models::SpillMatrix> get_matching_spill_matrices(
        const std::optional<Matrix3>& s_matrix,
        const std::optional<std::string>& name = std::nullopt);
    std::vector<models::PeakFilter> get_peak_filters_from_mold_id(const std::string& moldID);
    std::vector<vantorel::PeakFilter> get_old_style_peak_filters_from_mold_id(
        const std::string& moldID);
    // The in-memory filter of a stored one (vertices from its vertex rows).
    vantorel::PeakFilter convert_to_old_type(const models::PeakFilter& f, SQLite::Database& db);

    // ---- generic ----
    // The first row whose columns equal all values given, or a new row with
    // those values (added and committed). Model is a row struct of models.h
    // with a text key (Mold, Wafer, CartridgeClass) or an integer one.
    template <class Model>
    Model get_or_create(const models::ColumnValues& values) {
        return get_or_create_on<Model>(session(), values);
    }
    template <class Model>
    Model get_or_create_on(SQLite::Database& db, const models::ColumnValues& values);
    // Deletes the first row whose columns equal all values given; nothing when
    // none does.
    template <class Model>
    void delete_row(const models::ColumnValues& values);

    // ---- audit trail ----
    void init_audit_db();
    // Stores one entry; returns whether it was stored. Not stored: a "create"
    // (or other file) entry whose file does not exist (console line "File not
    // found, no audit log entry created for <path>"), or a database failure
    // ("AA Error: " line). An unknown reason stores the entry without one and
    // prints an "AA Warning: " line besides the look-up's own line.
    bool add_audit_log_entry(const std::string& activity_type,
                             const std::optional<std::string>& file_path = std::nullopt,
                             const std::optional<std::string>& file_name = std::nullopt,
                             const std::optional<std::string>& file_type = std::nullopt,
                             const std::optional<std::string>& e_sign_name = std::nullopt,
                             std::optional<models::Clock::time_point> e_sign_time = std::nullopt,
                             const std::optional<std::string>& e_sign_reason = std::nullopt);
    // Posts add_audit_log_entry to the host's task queue; `done` (may be empty)
    // receives its result there.
    void post_audit_log_entry(std::string activity_type, std::optional<std::string> file_path,
                              std::optional<std::string> file_name,
                              std::optional<std::string> file_type,
                              std::optional<std::string> e_sign_name,
                              std::optional<models::Clock::time_point> e_sign_time,
                              std::optional<std::string> e_sign_reason,
                              std::function<void(bool)> done);

    using Day = std::array<int, 3>;  // (year, month, day)
    std::vector<models::audit_log_db::AuditLogEntry> get_audit_log_records(
        std::optional<Day> t0_int_tuple_utc = std::nullopt,
        std::optional<Day> t1_int_tuple_utc = std::nullopt,
        std::optional<Day> t0_int_tuple_loc = std::nullopt,
        std::optional<Day> t1_int_tuple_loc = std::nullopt,
        const std::optional<std::string>& activity_type = std::nullopt,
        const std::optional<std::string>& file_type = std::nullopt,
        const std::optional<std::string>& e_sign_name = std::nullopt);
    std::vector<std::string> get_audit_entry_headers() const;
    void print_audit_log_entry_records(
        const std::vector<models::audit_log_db::AuditLogEntry>& entries,
        const std::string& separator = "\t");

  private:
    void _update_peak_filter_table(const std::vector<vantorel::PeakFilter>& filters);
    void _setup_predefined_peak_filters();
    std::int64_t insert_filter(SQLite::Database& db, const vantorel::PeakFilter& f);
    std::string today() const;
    std::string prepare_acquisition(SQLite::Database& db, VantorelData& datad);
    void insert_acquisition(SQLite::Database& db, const VantorelData& datad,
                            const std::string& fname, std::int64_t number,
                            const std::optional<std::int64_t>& routine_id,
                            const std::string& mold_id);
    void insert_combined(SQLite::Database& db, const VantorelData& datads, const std::string& fname,
                         std::int64_t number, const CsdRows& csd, const std::string& mold_id);

    DbHost* controller_;
    std::optional<std::vector<vantorel::PeakFilter>> peak_filters_;
    Paths paths_;
    std::unique_ptr<SQLite::Database> session_;
    std::unique_ptr<SQLite::Database> audit_session_;
    std::function<models::Clock::time_point()> clock_;
    CsdBuilder csd_builder_;
};

namespace vt_db_detail {

// Checks that every column belongs to the model's table (names only from our
// code) and builds "c1 = ? AND c2 IS ? ..." (IS for empty values).
std::string where_clause(std::string_view table, const models::ColumnValues& values);
std::string quoted(const std::string& column);
template <class Model>
Model read_row(const SQLite::Statement& st);
template <>
models::Mold read_row<models::Mold>(const SQLite::Statement& st);
template <>
models::Wafer read_row<models::Wafer>(const SQLite::Statement& st);
template <>
models::CartridgeClass read_row<models::CartridgeClass>(const SQLite::Statement& st);
template <>
models::SpillMatrix read_row<models::SpillMatrix>(const SQLite::Statement& st);
template <>
models::MoldRefineState read_row<models::MoldRefineState>(const SQLite::Statement& st);
template <>
models::Routine read_row<models::Routine>(const SQLite::Statement& st);
template <>
models::PeakFilter read_row<models::PeakFilter>(const SQLite::Statement& st);

}  // namespace vt_db_detail

template <class Model>
Model VtDBController::get_or_create_on(SQLite::Database& db, const models::ColumnValues& values) {
    const std::string where = vt_db_detail::where_clause(Model::table, values);
    const std::string select = models::select_all_sql(Model::table) + where + " LIMIT 1";
    auto find = [&]() -> std::optional<Model> {
        SQLite::Statement st(db, select);
        for (std::size_t i = 0; i < values.size(); ++i)
            models::bind(st, static_cast<int>(i) + 1, values[i].value);
        if (st.executeStep()) return vt_db_detail::read_row<Model>(st);
        return std::nullopt;
    };
    if (auto found = find()) return *found;
    std::string cols, marks;
    for (std::size_t i = 0; i < values.size(); ++i) {
        cols += (i ? ", " : "") + vt_db_detail::quoted(values[i].column);
        marks += i ? ", ?" : "?";
    }
    // OR IGNORE: another program may add the same key between look-up and insert.
    SQLite::Statement ins(db, "INSERT OR IGNORE INTO " + std::string(Model::table) + " (" + cols +
                                  ") VALUES (" + marks + ")");
    for (std::size_t i = 0; i < values.size(); ++i)
        models::bind(ins, static_cast<int>(i) + 1, values[i].value);
    ins.exec();
    if (auto made = find()) return *made;
    throw std::runtime_error("row could not be made in " + std::string(Model::table));
}

template <class Model>
void VtDBController::delete_row(const models::ColumnValues& values) {
    const std::string where = vt_db_detail::where_clause(Model::table, values);
    const std::string table(Model::table);
    SQLite::Statement st(session(), "DELETE FROM " + table + " WHERE rowid IN (SELECT rowid FROM " +
                                        table + where + " LIMIT 1)");
    for (std::size_t i = 0; i < values.size(); ++i)
        models::bind(st, static_cast<int>(i) + 1, values[i].value);
    st.exec();
}

}  // namespace vantorel
