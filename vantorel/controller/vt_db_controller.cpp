/*
 * Stores the program's records in a main SQLite database and its audit trail in a second one.
 * Construction can migrate the schema, then opens the main session, rebuilds the filter tables if
 * filters are given and opens the audit database if asked. Incoming records are turned into column
 * values, with the mold rows they refer to made first. Methods that pick the next daily number do
 * so under the write lock, so that programs sharing the database do not get the same one. Some
 * lookups turn a failure into an empty result and others throw, which callers have to know.
 */
#include "vantorel/controller/vt_db_controller.h"

#include "vantorel/RefFiles.h"
#include "vantorel/db.h"
#include "vantorel/db_migration.h"
#include "vantorel/peak_filters.h"
#include "vantorel/util/console.h"
#include "vantorel/vt_peak.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <tuple>

namespace vantorel {

namespace fs = std::filesystem;
using namespace models;
namespace audit = models::audit_log_db;

// ---- helpers of the generic operations ---------------------------------

namespace vt_db_detail {

std::string quoted(const std::string& column) {
    return '"' + column + '"';
}

std::string where_clause(std::string_view table, const ColumnValues& values) {
    // Column names cannot be bound as parameters, so they are checked against the table's known
    // columns before they go into the SQL text. The values are left as placeholders, to be bound
    // in the same order.
    const auto& cols = columns_of(table);
    std::string where;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::find(cols.begin(), cols.end(), values[i].column) == cols.end())
            throw std::invalid_argument(
                fmt::format("table {} has no column {}", table, values[i].column));
        where += i ? " AND " : " WHERE ";
        where += quoted(values[i].column) + " IS ?";
    }
    return where;
}

// These specializations let generic code such as get_or_create_on<Mold> pick the reader that
// belongs to its row type. A new row type used there needs one as well.
template <>
Mold read_row<Mold>(const SQLite::Statement& st) {
    return read_mold(st);
}
template <>
Wafer read_row<Wafer>(const SQLite::Statement& st) {
    return read_wafer(st);
}
template <>
CartridgeClass read_row<CartridgeClass>(const SQLite::Statement& st) {
    return read_cartridge_class(st);
}
template <>
SpillMatrix read_row<SpillMatrix>(const SQLite::Statement& st) {
    return read_spill_matrix(st);
}
template <>
MoldRefineState read_row<MoldRefineState>(const SQLite::Statement& st) {
    return read_mold_refine_state(st);
}
template <>
Routine read_row<Routine>(const SQLite::Statement& st) {
    return read_routine(st);
}
template <>
models::PeakFilter read_row<models::PeakFilter>(const SQLite::Statement& st) {
    return read_peak_filter(st);
}

}  // namespace vt_db_detail

// ---- construction ------------------------------------------------------

VtDBController::Paths VtDBController::Paths::from_ref_files() {
    return Paths{RefFiles::DVFiles().at("database"), RefFiles::DVFiles().at("audit_database"),
                 RefFiles::DVFiles().at("migration_config"),
                 RefFiles::Paths().at("MigrationFileDir")};
}

VtDBController::VtDBController(DbHost* controller,
                               std::optional<std::vector<vantorel::PeakFilter>> peak_filters,
                               bool init_audit, bool do_migration, Paths paths)
    : controller_(controller),
      peak_filters_(std::move(peak_filters)),
      paths_(std::move(paths)),
      clock_([] { return Clock::now(); }) {
    // A host running the back end turns the migration off, whatever the caller passed.
    if (controller_ && controller_->run_back_end()) do_migration = false;
    // The migration comes before init_db, so the session is opened on a schema that is already up
    // to date.
    if (do_migration)
        db::run_schema_migration(paths_.migration_config, paths_.migration_dir,
                                 "sqlite:///" + paths_.db_path);
    init_db();
    // Does nothing when no filters were given; the filter tables then keep their content.
    init_peak_filters_and_update_table(peak_filters_);
    if (init_audit) init_audit_db();
}

VtDBController::~VtDBController() = default;

SQLite::Database& VtDBController::session() {
    // Turns a use before the session is open into a clear exception instead of a null dereference.
    if (!session_) throw std::logic_error("main database session is not open");
    return *session_;
}

SQLite::Database& VtDBController::audit_session() {
    if (!audit_session_) throw std::logic_error("audit database is not open");
    return *audit_session_;
}

std::unique_ptr<SQLite::Database> VtDBController::get_new_session() const {
    return open_database(paths_.db_path);
}

std::unique_ptr<SQLite::Database> VtDBController::get_new_audit_session() const {
    // A new connection is given out only after init_audit_db has run, because that is where the
    // audit tables are created and seeded.
    if (!audit_session_) throw std::logic_error("audit database is not open");
    return open_database(paths_.audit_db_path);
}

void VtDBController::set_clock(std::function<Clock::time_point()> clock) {
    clock_ = std::move(clock);
}

std::string VtDBController::today() const {
    return local_date(now());
}

void VtDBController::init_db() {
    session_ = open_database(paths_.db_path);
    const bool was_empty = create_all(*session_);
    // A database that already had content is left to the migration. Stamping it here would mark
    // changes as done that were never applied.
    if (!was_empty) return;
    // A database made here has the newest schema: record it, so that the next
    // start-up migration has nothing to do.
    try {
        auto config = db_migration::load_config(paths_.migration_config);
        config.script_location = paths_.migration_dir;
        db_migration::Migrator m(*session_, config);
        const auto revisions = m.list_revisions();
        // Takes the last revision in the list as the newest. With no revisions there is nothing to
        // record.
        if (!revisions.empty()) m.stamp(revisions.back().id);
    } catch (const std::exception& e) {
        // A failure here is only reported, since the new tables themselves are usable.
        console::aa_warning(
            fmt::format("New database not recorded at a schema revision: {}", e.what()));
    }
}

// ---- filter tables -----------------------------------------------------

void VtDBController::init_peak_filters_and_update_table(
    const std::optional<std::vector<vantorel::PeakFilter>>& filters) {
    // No list means that the stored filters stay as they are. An empty list still resets the
    // tables to the predefined filters.
    if (!filters) return;
    peak_filters_ = filters;
    _update_peak_filter_table(*filters);
}

std::int64_t VtDBController::insert_filter(SQLite::Database& db, const vantorel::PeakFilter& f) {
    SQLite::Statement ins(
        db, "INSERT INTO peak_filters (name, type, par_1, par_2) VALUES (?, ?, ?, ?)");
    ins.bind(1, f.name);
    models::bind(ins, 2, to_value(f.type));
    ins.bind(3, f.par_1);
    ins.bind(4, f.par_2);
    ins.exec();
    // Read before the vertices are added, because each further insert changes the last row id. The
    // vertices need the filter's own id as their reference.
    const std::int64_t id = db.getLastInsertRowid();
    if (f.vertices) {
        SQLite::Statement v(db,
                            "INSERT INTO peak_filter_vertices (vertex_1, vertex_2, peak_filter_id) "
                            "VALUES (?, ?, ?)");
        for (const auto& vx : *f.vertices) {
            // Either coordinate of a vertex can be missing, so both go through to_value;
            // convert_to_old_type reads them back as optional numbers.
            models::bind(v, 1, to_value(vx.first));
            models::bind(v, 2, to_value(vx.second));
            v.bind(3, id);
            v.exec();
            // A statement has to be reset before it can run again for the next vertex.
            v.reset();
        }
    }
    return id;
}

void VtDBController::_update_peak_filter_table(const std::vector<vantorel::PeakFilter>& filters) {
    // Goes first, because it empties the filter tables; filters added before it would be lost.
    _setup_predefined_peak_filters();
    auto& db = session();
    for (const auto& f : filters) {
        // Looked up and added in one write transaction, so a program starting
        // at the same moment cannot add the same name in between.
        SQLite::Transaction tr(db, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement q(db, "SELECT 1 FROM peak_filters WHERE name = ?");
        q.bind(1, f.name);
        // A name that is already stored wins. A given filter with the name of a predefined one
        // does not replace its parameters, and of two given filters with the same name the first
        // is kept.
        if (!q.executeStep()) insert_filter(db, f);
        tr.commit();
    }
}

void VtDBController::_setup_predefined_peak_filters() {
    auto& db = session();
    // One write transaction: two programs starting together cannot interleave
    // their resets and seeds.
    SQLite::Transaction tr(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Rows that refer to filters go before the filters themselves, so no step leaves a link or
    // vertex pointing to a missing filter. Filters added by earlier runs are removed too, not just
    // the predefined ones.
    db.exec("DELETE FROM mold_peak_filters");
    db.exec("DELETE FROM wafer_peak_filters");
    db.exec("DELETE FROM peak_filter_vertices");
    db.exec("DELETE FROM peak_filters");

    auto seed = [&](const std::vector<vantorel::peak_filters::FilterBinding>& bindings,
                    bool molds) {
        for (const auto& [filter, ids] : bindings) {
            // An id listed twice in one binding is handled once, with the order of first
            // appearance kept.
            std::vector<std::string> distinct;
            for (const auto& id : ids)
                if (std::find(distinct.begin(), distinct.end(), id) == distinct.end())
                    distinct.push_back(id);
            // The mold or wafer rows are made before the links, which refer to them by id.
            for (const auto& id : distinct) {
                if (molds)
                    get_or_create_on<Mold>(db, {{"id", id}});
                else
                    get_or_create_on<Wafer>(db, {{"id", id}});
            }
            std::int64_t fid = 0;
            // The same filter name may occur in several bindings, and in both the mold and the
            // wafer lists. It is stored once and the later bindings link to that row; their own
            // parameters are not written.
            SQLite::Statement q(db, "SELECT id FROM peak_filters WHERE name = ?");
            q.bind(1, filter.name);
            if (q.executeStep())
                fid = q.getColumn(0).getInt64();
            else
                fid = insert_filter(db, filter);
            // Two bindings of the same filter may name the same mold or wafer. OR IGNORE lets a
            // repeated link pass where a plain insert would fail on a uniqueness rule and undo the
            // whole reset.
            SQLite::Statement link(db, molds ? "INSERT OR IGNORE INTO mold_peak_filters "
                                               "(mold_id, peak_filter_id) VALUES (?, ?)"
                                             : "INSERT OR IGNORE INTO wafer_peak_filters "
                                               "(wafer_id, peak_filter_id) VALUES (?, ?)");
            for (const auto& id : distinct) {
                link.bind(1, id);
                link.bind(2, fid);
                link.exec();
                link.reset();
            }
        }
    };
    seed(vantorel::peak_filters::pre_defined_mold_filters(), true);
    seed(vantorel::peak_filters::pre_defined_wafer_filters(), false);
    // Until this commit other connections still see the old filters. An exception before it rolls
    // back the deletes together with the seeds.
    tr.commit();
}

vantorel::PeakFilter VtDBController::convert_to_old_type(const models::PeakFilter& f,
                                                         SQLite::Database& db) {
    std::vector<vantorel::Vertex> vertices;
    // Ordered by id, so the vertices come back in the order insert_filter wrote them. A filter
    // without vertices yields an empty list.
    SQLite::Statement st(db,
                         "SELECT vertex_1, vertex_2 FROM peak_filter_vertices "
                         "WHERE peak_filter_id = ? ORDER BY id");
    st.bind(1, f.id);
    while (st.executeStep())
        vertices.emplace_back(opt_real(st, 0), opt_real(st, 1));
    std::string type = f.type;
    for (std::size_t i = 0; i < type.size(); ++i) {
        // Converted to unsigned char first, since toupper and tolower are undefined for negative
        // values. The first letter becomes upper case and the rest lower case: "ABC" turns into
        // "Abc".
        const auto c = static_cast<unsigned char>(type[i]);
        type[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return vantorel::PeakFilter(f.name, f.par_1, f.par_2, std::move(vertices), type, false, false);
}

// ---- routines ----------------------------------------------------------

std::int64_t VtDBController::get_number_of_fill_routines_today() {
    // date() cuts the stored time down to its day, so that it can be compared with today's date.
    SQLite::Statement st(
        session(), "SELECT COUNT(*) FROM routines WHERE type = 'fill' AND date(started_at) = ?");
    st.bind(1, today());
    // COUNT gives one row even when nothing matches, so the step needs no check.
    st.executeStep();
    return st.getColumn(0).getInt64();
}

std::int64_t VtDBController::add_routine(const std::string& type) {
    auto& db = session();
    // The write lock is taken before counting. Otherwise two programs could count the same fills
    // and give two fill routines the same number.
    SQLite::Transaction tr(db, SQLite::TransactionBehavior::IMMEDIATE);
    // A fill opens a new run and other types join the latest one. After two fills today the next
    // fill gets 3, and an end_run after it also gets 3, because the count already includes that
    // fill.
    std::int64_t run = get_number_of_fill_routines_today() + (type == "fill" ? 1 : 0);
    SQLite::Statement ins(db,
                          "INSERT INTO routines (started_at, run_number, type) VALUES (?, ?, ?)");
    ins.bind(1, format_local(now()));
    // 0 means a routine other than a fill on a day without fills; it belongs to no run and is
    // stored with a NULL number.
    if (run == 0)
        ins.bind(2);
    else
        ins.bind(2, run);
    ins.bind(3, type);
    ins.exec();
    const auto id = db.getLastInsertRowid();
    tr.commit();
    return id;
}

void VtDBController::update_routine_complete(std::int64_t id) {
    SQLite::Statement st(session(), "UPDATE routines SET completed_at = ? WHERE id = ?");
    st.bind(1, format_local(now()));
    st.bind(2, id);
    // An unknown id changes no row, which is reported here rather than passed over.
    if (st.exec() != 1) throw std::runtime_error(fmt::format("no routine with id {}", id));
}

namespace {

// The fill routine a run belongs to: today's newest, else yesterday's newest
// when it is still running or ended today (a run over midnight).
constexpr const char* kLastFillWhere =
    " WHERE id = COALESCE("
    "(SELECT id FROM routines WHERE type = 'fill' AND date(started_at) = ?1 "
    "ORDER BY id DESC LIMIT 1), "
    "(SELECT id FROM (SELECT id, completed_at FROM routines WHERE type = 'fill' AND "
    "date(started_at) = date(?1, '-1 day') ORDER BY id DESC LIMIT 1) "
    "WHERE completed_at IS NULL OR completed_at = '' OR date(completed_at) = ?1))";

}  // namespace

std::optional<std::int64_t> VtDBController::get_last_fill_routine_id(SQLite::Database* s) {
    try {
        // Uses the caller's connection when one is given, else the main session. An empty result
        // can mean either no such routine or a failed query.
        SQLite::Statement st(s ? *s : session(),
                             std::string("SELECT id FROM routines") + kLastFillWhere);
        st.bind(1, today());
        if (st.executeStep()) return st.getColumn(0).getInt64();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<Routine> VtDBController::get_last_fill_routine() {
    try {
        // Differs from read_last_fill_routine only in its errors: here a failure looks like "no
        // routine", there it throws.
        return read_last_fill_routine();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<Routine> VtDBController::read_last_fill_routine() {
    SQLite::Statement st(session(), select_all_sql("routines") + kLastFillWhere);
    st.bind(1, today());
    if (st.executeStep()) return read_routine(st);
    return std::nullopt;
}

std::optional<Routine> VtDBController::get_end_run_routine(std::optional<std::int64_t> run_number) {
    try {
        // IS also matches NULL, so a call without a run number finds the end_run routines that
        // add_routine stored without one. The newest of today's matches is returned.
        SQLite::Statement st(session(), select_all_sql("routines") +
                                            " WHERE type = 'end_run' AND date(started_at) = ? "
                                            "AND run_number IS ? ORDER BY id DESC LIMIT 1");
        st.bind(1, today());
        models::bind(st, 2, to_value(run_number));
        if (st.executeStep()) return read_routine(st);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// ---- acquisitions ------------------------------------------------------

namespace {

// Highest daily number of today's rows plus 1; 0 when there is none.
std::int64_t next_daily_number(SQLite::Database& db, const char* table, const char* column,
                               const std::string& today) {
    // Table and column names cannot be bound, so they are put into the text; the callers pass
    // fixed names. In date(date) the first is the SQL function and the second the column.
    SQLite::Statement st(db,
                         fmt::format("SELECT MAX({}) FROM {} WHERE date(date) = ?", column, table));
    st.bind(1, today);
    // MAX over no rows still returns one row, holding NULL. The first number of a day is therefore
    // 0, and with 0, 1 and 4 stored the next is 5: gaps are not filled.
    if (!st.executeStep() || st.isColumnNull(0)) return 0;
    return st.getColumn(0).getInt64() + 1;
}

}  // namespace

std::int64_t VtDBController::get_next_daily_acquisition_number(SQLite::Database* s) {
    try {
        // Only a preview, since no lock is held between reading the number and using it.
        // add_next_acquisition picks and stores the number in one step. A failed query gives 0,
        // like a day without rows.
        return next_daily_number(s ? *s : session(), "acquisitions", "acquisition_number", today());
    } catch (const std::exception&) {
        return 0;
    }
}

std::optional<std::int64_t> VtDBController::get_acquisition_id_from_fname(
    const std::string& fname) {
    try {
        // Searches the file_name column, which insert_acquisition fills from the record's own
        // filename key. Of several rows with the same name the oldest is taken.
        SQLite::Statement st(session(),
                             "SELECT id FROM acquisitions WHERE file_name = ? ORDER BY id LIMIT 1");
        st.bind(1, fname);
        if (st.executeStep()) return st.getColumn(0).getInt64();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<std::int64_t> VtDBController::get_acquisition_id_from_file(const std::string& file) {
    try {
        // Searches the file column instead, which holds the name passed to add_acquisition or
        // built by the path callback.
        SQLite::Statement st(session(),
                             "SELECT id FROM acquisitions WHERE file = ? ORDER BY id LIMIT 1");
        st.bind(1, file);
        if (st.executeStep()) return st.getColumn(0).getInt64();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void VtDBController::update_acquisition_marked_as_good(std::int64_t acquisition_id, bool value) {
    try {
        // An unknown id or a database error leaves the mark unchanged, and the caller is not told.
        SQLite::Statement st(session(),
                             "UPDATE acquisitions SET user_marked_good_data = ? WHERE id = ?");
        st.bind(1, value ? 1 : 0);
        st.bind(2, acquisition_id);
        st.exec();
    } catch (const std::exception&) {
    }
}

// ---- statistics files --------------------------------------------------

std::vector<std::int64_t> VtDBController::get_stats_files_ids_from_routine(
    std::int64_t routine_id) {
    std::vector<std::int64_t> out;
    // fill_routine_id is stored as text.
    SQLite::Statement st(session(),
                         "SELECT s.id FROM stats_files s JOIN acquisitions a "
                         "ON a.id = s.acquisition_id WHERE a.fill_routine_id = ? ORDER BY s.id");
    st.bind(1, std::to_string(routine_id));
    while (st.executeStep())
        out.push_back(st.getColumn(0).getInt64());
    return out;
}

std::vector<std::string> VtDBController::get_stats_files_from_acquisition_id(
    std::int64_t acquisition_id) {
    std::vector<std::string> out;
    SQLite::Statement st(session(),
                         "SELECT file FROM stats_files WHERE acquisition_id = ? ORDER BY id");
    st.bind(1, acquisition_id);
    while (st.executeStep())
        out.push_back(st.isColumnNull(0) ? "" : st.getColumn(0).getString());
    return out;
}

std::optional<std::int64_t> VtDBController::get_stats_file_id(const std::string& short_fname) {
    // Does not catch database errors, unlike the acquisition lookups, so an empty result here
    // means that there is no such row.
    SQLite::Statement st(
        session(), "SELECT id FROM stats_files WHERE stats_file_name = ? ORDER BY id LIMIT 1");
    st.bind(1, short_fname);
    if (!st.executeStep()) return std::nullopt;
    return st.getColumn(0).getInt64();
}

bool VtDBController::add_missing_stats_file_row(const VantorelData& data) {
    // Returns true only when a row was really added. Records that are not statistics, and those
    // already stored under their short name, give false.
    if (!data.is_stats()) return false;
    const std::string short_fname = data.text(keys::statsfname);
    if (get_stats_file_id(short_fname)) return false;
    std::optional<std::string> raw_fname;
    // The raw file name is used only when it is present and a text. Without it the new row is
    // stored without a link to an acquisition.
    if (const auto* v = data.find(keys::filename))
        if (const auto* name = std::get_if<std::string>(v)) raw_fname = *name;
    add_stats_file(data, short_fname, data.absPath, raw_fname);
    console::aa(fmt::format("{} had no row in the database; its row was added.", short_fname));
    return true;
}

std::string VtDBController::get_stats_name_from_id(std::int64_t id) {
    // Returns the file column, not stats_file_name. An unknown id throws, while a row whose file
    // is NULL gives an empty text.
    SQLite::Statement st(session(), "SELECT file FROM stats_files WHERE id = ?");
    st.bind(1, id);
    if (!st.executeStep())
        throw std::runtime_error(fmt::format("no statistics file with id {}", id));
    return st.isColumnNull(0) ? "" : st.getColumn(0).getString();
}

// ---- combined files ----------------------------------------------------

std::int64_t VtDBController::get_next_daily_combined_number(SQLite::Database* s) {
    try {
        // Like its counterpart for acquisitions it reserves nothing; save_next_combined_file does
        // that under a lock.
        return next_daily_number(s ? *s : session(), "combined_files", "daily_combined_number",
                                 today());
    } catch (const std::exception&) {
        return 0;
    }
}

// ---- rows made from records ---------------------------------------------

namespace {

// A record value as a column value; a missing key throws.
Value key_value(const VantorelData& d, std::string_view key) {
    const DataValue& v = d.at(key);
    // Maps the record's type to one that a column can hold: none becomes NULL, a bool becomes 1 or
    // 0, and numbers and text pass through. Lists and other compound values throw, so they have to
    // go through key_element or last_or_value.
    return std::visit(
        [&](const auto& x) -> Value {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return std::monostate{};
            else if constexpr (std::is_same_v<T, bool>)
                return static_cast<std::int64_t>(x ? 1 : 0);
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                               std::is_same_v<T, std::string>)
                return x;
            else
                throw MissingKeyError(fmt::format("record key {} holds no single value", key));
        },
        v);
}

// Element `i` of a numeric list key.
Value key_element(const VantorelData& d, std::string_view key, std::size_t i) {
    const auto values = d.reals(key);
    // `i` counts from 0 but the message counts from 1: a missing index 2 is reported as element 3.
    if (i >= values.size())
        throw MissingKeyError(fmt::format("record key {} has no element {}", key, i + 1));
    return values[i];
}

// The last element of a list, or the value itself.
Value last_or_value(const VantorelData& d, std::string_view key) {
    const DataValue* v = d.find(key);
    // Missing, none, empty and non-numeric values all become NULL here instead of throwing. A list
    // such as 1.5, 2.0 gives 2.0, and a plain number gives itself.
    if (!v || is_none(*v)) return std::monostate{};
    if (is_number(*v)) return key_value(d, key);
    const auto values = as_reals(*v);
    if (!values || values->empty()) return std::monostate{};
    return values->back();
}

Value optional_key(const VantorelData& d, std::string_view key) {
    // Only the absence of the key is tolerated; a key that holds a list still throws in key_value.
    return d.contains(key) ? key_value(d, key) : Value{std::monostate{}};
}

void release(const SyncRelease& sync) {
    // Called on the success path and inside catch blocks. An exception leaving it there would
    // replace the error being passed on, so none gets out.
    if (!sync) return;
    try {
        sync();
    } catch (...) {
        // Releasing a lock that is not held is harmless.
    }
}

}  // namespace

std::string VtDBController::prepare_acquisition(SQLite::Database& db, VantorelData& datad) {
    // Makes sure that the chain of mold, wafer and cartridge class exists before an acquisition
    // refers to it. It also writes the wafer id into the caller's record.
    const std::string mold_id = datad.text(keys::moldID);
    auto mold = get_or_create_on<Mold>(db, {{"id", mold_id}});
    if (!mold.wafer_id) {
        // The wafer id is the part before the first dot: "W12.3" gives "W12". An id without a dot
        // is used whole.
        const std::string wafer_id = mold_id.substr(0, mold_id.find('.'));
        get_or_create_on<Wafer>(db, {{"id", wafer_id}});
        // The wafer row is made first so that the reference has something to point to. The extra
        // IS NULL condition keeps a wafer that another program has set in the meantime.
        SQLite::Statement up(db, "UPDATE molds SET wafer_id = ? WHERE id = ? AND wafer_id IS NULL");
        up.bind(1, wafer_id);
        up.bind(2, mold_id);
        up.exec();
        // The copy read earlier is brought in line, as the code below reads the wafer id from it.
        mold.wafer_id = wafer_id;
    }
    auto wafer = get_or_create_on<Wafer>(db, {{"id", *mold.wafer_id}});
    datad.set(keys::wafer, wafer.id);
    if (!wafer.cartridge_class_pk) {
        // A wafer without a class is given the default one. As above, the class row comes before
        // the reference, and the update changes only a value that is still NULL.
        get_or_create_on<CartridgeClass>(db, {{"cartridge_class", std::string()}});
        SQLite::Statement up(db,
                             "UPDATE wafers SET cartridge_class_pk = ? WHERE id = ? "
                             "AND cartridge_class_pk IS NULL");
        up.bind(1, std::string());
        up.bind(2, wafer.id);
        up.exec();
        wafer.cartridge_class_pk = std::string();
    }
    // Also covers a wafer that already names a class for which no row exists yet.
    get_or_create_on<CartridgeClass>(db, {{"cartridge_class", *wafer.cartridge_class_pk}});
    return mold_id;
}

void VtDBController::insert_acquisition(SQLite::Database& db, const VantorelData& d,
                                        const std::string& fname, std::int64_t number,
                                        const std::optional<std::int64_t>& routine_id,
                                        const std::string& mold_id) {
    // The values are matched to the 25 columns below by position alone, so a change has to be made
    // in both lists at the same place. A missing record key throws while this list is built,
    // before anything is written.
    const std::vector<Value> values = {
        std::int64_t{0},
        key_value(d, keys::user_marked_good_data),
        key_value(d, keys::sampleDescription),
        format_local(now()),
        key_value(d, keys::filename),
        fname,
        key_element(d, keys::autott, 0),
        key_element(d, keys::autott, 1),
        key_element(d, keys::autott, 2),
        key_value(d, keys::i_high),
        key_value(d, keys::i_low),
        key_element(d, keys::noisemeasure, 0),
        key_element(d, keys::noisemeasure, 1),
        key_value(d, keys::v_sense),
        key_value(d, keys::heldP),
        key_value(d, keys::n_samp),
        key_value(d, keys::opampgain),
        key_value(d, keys::samprate),
        key_value(d, keys::acqtime),
        key_value(d, keys::v_high),
        key_value(d, keys::v_low),
        number,
        mold_id,
        key_value(d, keys::software_version),
        routine_id ? Value{std::to_string(*routine_id)} : Value{std::monostate{}},
    };
    SQLite::Statement ins(
        db,
        "INSERT INTO acquisitions (auto_stats_gen_complete, user_marked_good_data, "
        "sample_description, date, file_name, file, auto_tt_length, auto_tt_mean, "
        "auto_tt_std_dev, i_high, i_low, noise_measure_mean, noise_measure_sigma, v_sense, "
        "held_port_number, n_samples, op_amp_gain, samprate, acquisition_time, v_high, v_low, "
        "acquisition_number, \"mold_ID\", software_version, fill_routine_id) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bind_all(ins, values);
    ins.exec();
}

void VtDBController::add_acquisition(VantorelData& datad, const std::string& fname,
                                     std::int64_t acquisition_number) {
    // Stores the given number as it is and lets errors throw. The mold and wafer rows are made in
    // steps of their own, so they remain if the insert fails. Use add_next_acquisition when the
    // number has to be chosen as well.
    const auto routine_id = get_last_fill_routine_id();
    const std::string mold_id = prepare_acquisition(session(), datad);
    insert_acquisition(session(), datad, fname, acquisition_number, routine_id, mold_id);
}

std::optional<std::int64_t> VtDBController::add_next_acquisition(
    VantorelData& datad, const PathForNumber& path_for_number, SQLite::Database* s) {
    try {
        auto& db = s ? *s : session();
        const auto routine_id = get_last_fill_routine_id(&db);
        // Done before the transaction, so these rows stay even if the acquisition is rolled back.
        // The callback below therefore sees a record whose wafer is already set.
        const std::string mold_id = prepare_acquisition(db, datad);
        // Takes the write lock before the highest number is read. Without it two programs could
        // read the same maximum and both store the same number.
        SQLite::Transaction tr(db, SQLite::TransactionBehavior::IMMEDIATE);
        const std::int64_t number =
            next_daily_number(db, "acquisitions", "acquisition_number", today());
        // The file name depends on the number, so it is built while the lock is held; a slow
        // callback holds up other writers. If it throws, the transaction is rolled back and the
        // number stays free.
        const std::string fname = path_for_number(number, datad);
        insert_acquisition(db, datad, fname, number, routine_id, mold_id);
        tr.commit();
        return number;
    } catch (const std::exception& e) {
        console::aa_error(std::string("Could not add the acquisition to the database: ") +
                          e.what());
        // Empty means that no acquisition was stored. A result of 0 is a valid number, the first
        // of the day, so test for a value and not for zero.
        return std::nullopt;
    }
}

void VtDBController::add_stats_file(const VantorelData& d, const std::string& short_fname,
                                    const std::string& fname,
                                    const std::optional<std::string>& raw_fname,
                                    const SyncRelease& sync) {
    try {
        std::optional<std::int64_t> acquisition;
        // Links the statistics to their acquisition by raw file name. An unknown name does not
        // fail: the link is stored as NULL.
        if (raw_fname) acquisition = get_acquisition_id_from_fname(*raw_fname);
        // Matched by position to the columns below. Every record key here is required, and a
        // missing one throws to the caller after the lock is released.
        const std::vector<Value> values = {
            short_fname,
            fname,
            key_value(d, keys::csMeanTT),
            key_value(d, keys::csStdTT),
            key_value(d, keys::csN),
            key_value(d, keys::csA),
            key_value(d, keys::diameterScalingFactor),
            key_value(d, keys::dsRefine),
            key_value(d, keys::cartridgeCalVers),
            key_value(d, keys::concScalingFactor),
            key_value(d, keys::csRefine),
            format_local(now()),
            key_value(d, keys::hpCut),
            key_value(d, keys::lpCut),
            key_value(d, keys::minsigma),
            key_value(d, keys::absPkThreshold),
            key_value(d, keys::absNegPkThreshold),
            key_value(d, keys::fitwidth),
            key_value(d, keys::npeaks),
            key_value(d, keys::statsgentime),
            to_value(acquisition),
        };
        SQLite::Statement ins(
            session(),
            "INSERT INTO stats_files (stats_file_name, file, cs_mean_tt, cs_std_tt, cs_n, csa, "
            "diameter_scaling_factor, ds_refine, cartridge_cal_vers, conc_scaling_factor, "
            "cs_refine, date, hp_cut, lp_cut, minsigma, abs_pk_threshold, abs_neg_pk_threshold, "
            "fit_width, n_peaks, stats_gen_time, acquisition_id) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        bind_all(ins, values);
        ins.exec();
    } catch (...) {
        // The lock is released before the error is passed on, so a failed save does not leave it
        // held. The line after the block does the same for success.
        release(sync);
        throw;
    }
    release(sync);
}

void VtDBController::insert_combined(SQLite::Database& db, const VantorelData& d,
                                     const std::string& fname, std::int64_t number,
                                     const CsdRows& csd, const std::string& mold_id) {
    // The components' common acquisition date, or "various".
    const auto& comps = d.components();
    std::string date;
    // Keeps the first date until one differs. With dates A, B, A the second step sets "various",
    // and the third stays there because A differs from "various" too. A component without a date
    // counts as an empty text.
    for (std::size_t i = 0; i < comps.size(); ++i) {
        const DataValue* v = comps[i]->find(keys::date);
        const std::string c =
            v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "";
        if (i == 0)
            date = c;
        else if (c != date)
            date = "various";
    }
    double lin_s = 0.0;
    if (!comps.empty()) {
        const auto pks = comps.front()->peaks(keys::pks);
        // Read from the first channel of the first peak of the first component. It stays 0 when
        // there are no components or no peaks.
        if (pks && !pks->empty()) lin_s = pks->front().ch[0].linearizing_s;
    }
    // Matched by position to the 15 columns below. The optional_key and last_or_value entries may
    // be absent from the record and become NULL; the key_value ones are required.
    const std::vector<Value> values = {
        fname,
        date,
        mold_id,
        key_value(d, keys::sampleDescription),
        key_value(d, keys::comp_dsRefine),
        key_value(d, keys::comp_csRefine),
        key_value(d, keys::dsRefine),
        key_value(d, keys::csRefine),
        lin_s,
        last_or_value(d, keys::calPs),
        last_or_value(d, keys::calPsConc),
        optional_key(d, keys::minsigma),
        format_local(now()),
        number,
        optional_key(d, keys::acqtime),
    };
    SQLite::Statement ins(
        db,
        "INSERT INTO combined_files (combined_file_name, raw_data_collection_date, \"mold_ID\", "
        "sample_description, \"comp_dsRefine\", \"comp_csRefine\", \"dsRefine\", \"csRefine\", "
        "linearizing_s, \"calPs\", \"calPsConc\", minsigma, date, daily_combined_number, "
        "acquisition_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bind_all(ins, values);
    ins.exec();
    // Taken before the bins are inserted, since each of those changes the last row id.
    const std::int64_t id = db.getLastInsertRowid();
    SQLite::Statement bin(db,
                          "INSERT INTO csds (diameter, bin_width, csd_value, neg_err, pos_err, "
                          "combined_file_id) VALUES (?, ?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < csd.diameter.size(); ++i) {
        bin.bind(1, csd.diameter[i]);
        // `diameter` sets the number of bins. If another list is shorter, at() throws, and the
        // caller's transaction removes the file row together with the bins already written.
        bin.bind(2, csd.bin_width.at(i));
        bin.bind(3, csd.csd_value.at(i));
        bin.bind(4, csd.neg_err.at(i));
        bin.bind(5, csd.pos_err.at(i));
        bin.bind(6, id);
        bin.exec();
        bin.reset();
    }
}

void VtDBController::save_combined_file(const VantorelData& datads, const std::string& fname,
                                        std::optional<std::int64_t> daily_number,
                                        const SyncRelease& sync) {
    try {
        // A given number is used as it is, including 0; only a missing one is looked up.
        const std::int64_t number = daily_number ? *daily_number : get_next_daily_combined_number();
        if (!csd_builder_) throw std::logic_error("no size-distribution builder set");
        // The distribution is computed before the transaction opens, so a long computation does
        // not keep other writers waiting.
        const CsdRows csd = csd_builder_(datads);
        const std::string mold_id = datads.text(keys::moldID);
        get_or_create<Mold>({{"id", mold_id}});
        auto& db = session();
        // Joins the file row and its bins, so a failure halfway leaves neither.
        SQLite::Transaction tr(db);
        insert_combined(db, datads, fname, number, csd, mold_id);
        tr.commit();
    } catch (...) {
        release(sync);
        throw;
    }
    release(sync);
}

std::optional<std::int64_t> VtDBController::save_next_combined_file(
    VantorelData& datads, const CombinedPathForNumber& path_for_number, const SyncRelease& sync) {
    std::optional<std::int64_t> result;
    try {
        // Both this check and the computation come before the lock. Unlike in save_combined_file,
        // an exception of a standard type ends in a message and an empty result instead of
        // reaching the caller.
        if (!csd_builder_) throw std::logic_error("no size-distribution builder set");
        const CsdRows csd = csd_builder_(datads);
        const std::string mold_id = datads.text(keys::moldID);
        get_or_create<Mold>({{"id", mold_id}});
        auto& db = session();
        // Number, file name and rows belong to one locked step, as in add_next_acquisition, so the
        // stored number and the name built from it agree.
        SQLite::Transaction tr(db, SQLite::TransactionBehavior::IMMEDIATE);
        std::int64_t number =
            next_daily_number(db, "combined_files", "daily_combined_number", today());
        const std::string fname = path_for_number(number, datads);
        insert_combined(db, datads, fname, number, csd, mold_id);
        tr.commit();
        // Set only after the commit, so a returned number stands for a row that is really stored.
        result = number;
    } catch (const std::exception& e) {
        console::aa_error(std::string("Could not add the combined file to the database: ") +
                          e.what());
    }
    // Reached after success and after a reported failure alike, so one release serves both.
    release(sync);
    return result;
}

// ---- refine states, spill matrices, filters ---------------------------

std::vector<MoldRefineState> VtDBController::get_calibration_refine_states(const std::string&) {
    std::vector<MoldRefineState> out;
    try {
        using Key = std::tuple<std::optional<double>, std::optional<double>, std::optional<double>,
                               std::optional<double>, std::optional<double>, std::optional<double>,
                               std::optional<std::string>>;
        // Two states count as the same when all six factors and the name are equal, with missing
        // values equal to each other. The numbers are compared exactly, without a tolerance.
        std::set<Key> seen;
        SQLite::Statement st(session(), select_all_sql("mold_refine_states") + " ORDER BY id");
        while (st.executeStep()) {
            auto r = read_mold_refine_state(st);
            // The key copies the fields before `r` is moved into the result. As rows come in id
            // order, the oldest of equal states is the one kept, whatever mold it belongs to.
            Key k{r.cs_refine,       r.ds_refine,       r.lin_refine, r.fl1_mesf_refine,
                  r.fl2_mesf_refine, r.fl3_mesf_refine, r.name};
            if (seen.insert(k).second) out.push_back(std::move(r));
        }
    } catch (const std::exception&) {
        console::aa_error(" Failed to load refine states");
        // A failure partway drops the states already read, so the caller gets the full list or an
        // empty one.
        out.clear();
    }
    return out;
}

std::vector<MoldRefineState> VtDBController::get_matching_mold_refine_states(
    const std::string& moldID, double ds_refine, double cs_refine, double lin_refine,
    const std::optional<std::vector<double>>& mesf, const std::optional<std::string>& name) {
    std::vector<MoldRefineState> out;
    try {
        std::unique_ptr<SQLite::Statement> st;
        // A given name decides alone, together with the mold; the factors are then ignored.
        // Without a name all six factors must match, and fewer than three MESF values give an
        // empty result.
        if (name) {
            st = std::make_unique<SQLite::Statement>(
                session(), select_all_sql("mold_refine_states") +
                               " WHERE mold_id = ? AND name = ? ORDER BY id");
            st->bind(1, moldID);
            st->bind(2, *name);
        } else {
            if (!mesf || mesf->size() < 3) return {};
            st = std::make_unique<SQLite::Statement>(
                session(), select_all_sql("mold_refine_states") +
                               " WHERE mold_id = ? AND cs_refine = ? AND ds_refine = ? AND "
                               "lin_refine = ? AND fl1_mesf_refine = ? AND fl2_mesf_refine = ? "
                               "AND fl3_mesf_refine = ? ORDER BY id");
            st->bind(1, moldID);
            // cs comes before ds here, following the SQL text, while the parameters of this method
            // are in the opposite order. The = comparisons are exact and do not match rows in
            // which one of these columns is NULL.
            st->bind(2, cs_refine);
            st->bind(3, ds_refine);
            st->bind(4, lin_refine);
            st->bind(5, (*mesf)[0]);
            st->bind(6, (*mesf)[1]);
            st->bind(7, (*mesf)[2]);
        }
        while (st->executeStep())
            out.push_back(read_mold_refine_state(*st));
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

std::vector<SpillMatrix> VtDBController::get_all_spill_matrices() {
    std::vector<SpillMatrix> out;
    // Errors are not caught here, in contrast to get_matching_spill_matrices, which returns an
    // empty list.
    SQLite::Statement st(session(), select_all_sql("spill_matrices") + " ORDER BY id");
    while (st.executeStep())
        out.push_back(read_spill_matrix(st));
    return out;
}

std::vector<SpillMatrix> VtDBController::get_matching_spill_matrices(
    const std::optional<Matrix3>& m, const std::optional<std::string>& name) {
    std::vector<SpillMatrix> out;
    try {
        std::unique_ptr<SQLite::Statement> st;
        // As with the refine states, a name takes precedence and the matrix is then not compared.
        // With neither a name nor a matrix the result is empty.
        if (name) {
            st = std::make_unique<SQLite::Statement>(
                session(), select_all_sql("spill_matrices") + " WHERE name = ? ORDER BY id");
            st->bind(1, *name);
        } else {
            if (!m) return {};
            st = std::make_unique<SQLite::Statement>(
                session(), select_all_sql("spill_matrices") +
                               " WHERE s11 = ? AND s12 = ? AND s13 = ? AND s21 = ? AND s22 = ? "
                               "AND s23 = ? AND s31 = ? AND s32 = ? AND s33 = ? ORDER BY id");
            // Runs through the matrix row by row, in the order of s11 to s33 above. Row 1, column
            // 2, counted from 0, is bound as parameter 6, which is s23.
            int k = 1;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    st->bind(k++, (*m)(i, j));
        }
        while (st->executeStep())
            out.push_back(read_spill_matrix(*st));
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

std::vector<models::PeakFilter> VtDBController::get_peak_filters_from_mold_id(
    const std::string& moldID) {
    // Works on a connection of its own instead of the main session, and closes it on return.
    auto db = get_new_session();
    std::vector<models::PeakFilter> out;
    // The wafer is derived from the id as in prepare_acquisition: the part before the first dot,
    // or the whole id. The wafer_id stored with the mold is not consulted.
    const std::string wafer = moldID.substr(0, moldID.find('.'));
    SQLite::Statement m(*db,
                        "SELECT f.id, f.name, f.type, f.par_1, f.par_2 FROM peak_filters f JOIN "
                        "mold_peak_filters l ON l.peak_filter_id = f.id WHERE l.mold_id = ? "
                        "ORDER BY f.id");
    m.bind(1, moldID);
    while (m.executeStep())
        out.push_back(read_peak_filter(m));
    // Wafer filters follow the mold's own. A filter linked to both appears twice in the result.
    SQLite::Statement w(*db,
                        "SELECT f.id, f.name, f.type, f.par_1, f.par_2 FROM peak_filters f JOIN "
                        "wafer_peak_filters l ON l.peak_filter_id = f.id WHERE l.wafer_id = ? "
                        "ORDER BY f.id");
    w.bind(1, wafer);
    while (w.executeStep())
        out.push_back(read_peak_filter(w));
    return out;
}

std::vector<vantorel::PeakFilter> VtDBController::get_old_style_peak_filters_from_mold_id(
    const std::string& moldID) {
    const auto stored = get_peak_filters_from_mold_id(moldID);
    // The stored rows carry no vertices, so each conversion runs a query for them on this second
    // connection.
    auto db = get_new_session();
    std::vector<vantorel::PeakFilter> out;
    for (const auto& f : stored)
        out.push_back(convert_to_old_type(f, *db));
    return out;
}

// ---- audit trail -------------------------------------------------------

void VtDBController::init_audit_db() {
    // The tables must exist before their categories are seeded. Until this has run,
    // audit_session() throws.
    audit_session_ = open_database(paths_.audit_db_path);
    audit::create_all(*audit_session_);
    audit::seed_parent_category_tables(*audit_session_);
}

bool VtDBController::add_audit_log_entry(const std::string& activity_type,
                                         const std::optional<std::string>& file_path,
                                         const std::optional<std::string>& file_name,
                                         const std::optional<std::string>& file_type,
                                         const std::optional<std::string>& e_sign_name,
                                         std::optional<Clock::time_point> e_sign_time,
                                         const std::optional<std::string>& e_sign_reason) {
    // Sign-in events concern no file, so they are stored without one. Any other activity must name
    // an existing regular file, or no entry is made.
    const bool sign_in = activity_type == "login" || activity_type == "failed_auth";
    if (!sign_in) {
        const std::string joined = file_path
                                       ? (fs::path(*file_path) / file_name.value_or("")).string()
                                       : file_name.value_or("");
        std::error_code ec;
        // Path and name are joined for the check: "/data" and "run.txt" must exist as
        // "/data/run.txt". Without a path the entry is refused even if a name is given.
        if (!file_path || !fs::is_regular_file(joined, ec)) {
            console::print("File not found, no audit log entry created for " + joined);
            return false;
        }
    }
    try {
        auto& db = audit_session();
        const auto activity_id = audit::get_activity_type_id_from_str(db, activity_type);
        const auto file_type_id = audit::get_file_type_id_from_str(db, file_type);
        const auto reason_id = audit::get_e_sign_reason_id_from_str(db, e_sign_reason);
        // A reason that was given but is not known does not block the entry; it is stored with
        // NULL in its place.
        if (e_sign_reason && !reason_id)
            console::aa_warning("Audit log entry stored without an eSign reason");
        SQLite::Statement ins(
            db,
            "INSERT INTO audit_log_entries (time_stamp_utc, time_stamp_loc, "
            "activity_type_id, e_sign_name, e_sign_time, e_sign_reason_id, "
            "file_path, file_name, file_type_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Read once, so the UTC and local stamps describe the same moment.
        const auto t = now();
        ins.bind(1, format_utc(t));
        ins.bind(2, format_local(t));
        models::bind(ins, 3, to_value(activity_id));
        models::bind(ins, 4, to_value(e_sign_name));
        if (e_sign_time)
            ins.bind(5, format_local(*e_sign_time));
        else
            ins.bind(5);
        models::bind(ins, 6, to_value(reason_id));
        models::bind(ins, 7, to_value(file_path));
        models::bind(ins, 8, to_value(file_name));
        models::bind(ins, 9, to_value(file_type_id));
        ins.exec();
        return true;
    } catch (const std::exception& e) {
        console::aa_error(std::string("Audit log entry not stored: ") + e.what());
        // A database error is printed and returned as false, so the caller has to check the result
        // to know whether the entry exists.
        return false;
    }
}

void VtDBController::post_audit_log_entry(
    std::string activity_type, std::optional<std::string> file_path,
    std::optional<std::string> file_name, std::optional<std::string> file_type,
    std::optional<std::string> e_sign_name, std::optional<Clock::time_point> e_sign_time,
    std::optional<std::string> e_sign_reason, std::function<void(bool)> done) {
    if (!controller_) throw std::logic_error("no host to post the audit entry to");
    // The parameters are taken by value and moved into the task, because it may run after the
    // caller has returned. The task also holds `this`, so the controller must outlive it.
    controller_->post([this, activity_type = std::move(activity_type),
                       file_path = std::move(file_path), file_name = std::move(file_name),
                       file_type = std::move(file_type), e_sign_name = std::move(e_sign_name),
                       e_sign_time, e_sign_reason = std::move(e_sign_reason),
                       done = std::move(done)] {
        const bool ok = add_audit_log_entry(activity_type, file_path, file_name, file_type,
                                            e_sign_name, e_sign_time, e_sign_reason);
        // The callback runs where the host runs the task, and also gets false when the entry was
        // refused.
        if (done) done(ok);
    });
}

namespace {

std::string day_start(const VtDBController::Day& d, int plus_days) {
    using namespace std::chrono;
    // Going through sys_days lets the calendar carry over: 31 January plus one day gives 1
    // February.
    const sys_days sd = year_month_day{year{d[0]}, month{static_cast<unsigned>(d[1])},
                                       day{static_cast<unsigned>(d[2])}};
    const year_month_day r{sd + days{plus_days}};
    // Padding every field to a fixed width makes text order equal to time order, which the range
    // comparisons in get_audit_log_records rely on.
    return fmt::format("{:04d}-{:02d}-{:02d} 00:00:00.000000", static_cast<int>(r.year()),
                       static_cast<unsigned>(r.month()), static_cast<unsigned>(r.day()));
}

}  // namespace

std::vector<audit::AuditLogEntry> VtDBController::get_audit_log_records(
    std::optional<Day> t0_utc, std::optional<Day> t1_utc, std::optional<Day> t0_loc,
    std::optional<Day> t1_loc, const std::optional<std::string>& activity_type,
    const std::optional<std::string>& file_type, const std::optional<std::string>& e_sign_name) {
    // The condition that is always true lets each filter below simply add its own AND.
    std::string sql = audit::select_entries_sql() + " WHERE 1 = 1";
    std::vector<Value> args;
    // A range needs both ends; a single one is ignored. If both kinds are complete, the UTC range
    // is used and the local one is not.
    if (t0_utc && t1_utc) {
        sql += " AND e.time_stamp_utc >= ? AND e.time_stamp_utc <= ?";
        args.push_back(day_start(*t0_utc, 0));
        // The upper bound is the start of the following day, so entries made during the last day
        // are included.
        args.push_back(day_start(*t1_utc, 1));
    } else if (t0_loc && t1_loc) {
        sql += " AND e.time_stamp_loc >= ? AND e.time_stamp_loc <= ?";
        args.push_back(day_start(*t0_loc, 0));
        args.push_back(day_start(*t1_loc, 1));
    }
    if (activity_type) {
        sql += " AND a.activity_type = ?";
        // Each value is added together with its placeholder, because bind_all assigns them in that
        // order.
        args.push_back(*activity_type);
    }
    if (file_type) {
        sql += " AND f.file_type = ?";
        args.push_back(*file_type);
    }
    if (e_sign_name) {
        sql += " AND e.e_sign_name = ?";
        args.push_back(*e_sign_name);
    }
    // The id settles the order of entries with the same time stamp.
    sql += " ORDER BY e.time_stamp_utc ASC, e.id ASC";
    SQLite::Statement st(audit_session(), sql);
    bind_all(st, args);
    std::vector<audit::AuditLogEntry> out;
    while (st.executeStep())
        out.push_back(audit::read_entry(st));
    console::print(fmt::format("{} entries matching query", out.size()));
    return out;
}

std::vector<std::string> VtDBController::get_audit_entry_headers() const {
    // Keeps the order of entry_columns() and only renames, so a heading stays above its values
    // when print_audit_log_entry_records goes through the same list.
    std::vector<std::string> h = audit::entry_columns();
    for (auto& c : h) {
        if (c == "activity_type_id") c = "activity_type";
        if (c == "file_type_id") c = "file_type";
    }
    return h;
}

void VtDBController::print_audit_log_entry_records(const std::vector<audit::AuditLogEntry>& entries,
                                                   const std::string& separator) {
    std::string header;
    for (const auto& c : get_audit_entry_headers())
        header += c + separator;
    console::print(header);
    for (const auto& e : entries) {
        std::string line;
        // Goes by the original column names, since the value lookup is made with those and not
        // with the renamed headings. Each value, like each heading, is followed by the separator,
        // the last one included.
        for (const auto& c : audit::entry_columns())
            line += audit::value_text(audit::get_display_value_for_audit_log_entry_column(e, c)) +
                    separator;
        console::print(line);
    }
}

}  // namespace vantorel
