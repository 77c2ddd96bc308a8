/*
 * Creates and fills the audit tables and turns their rows into text for reports. create_all() must
 * run before seed_parent_category_tables(), which fills the look-up tables that entries refer to
 * by id; the get_... functions then translate between those ids and their texts. For reading,
 * select_entries_sql() and read_entry() form a pair tied together by column position, and the
 * entry they yield goes through the display function and value_text() to become a printed cell. No
 * connection is kept here: the caller passes in the database each time.
 */
#include "models/audit_log_db.h"

#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <stdexcept>

namespace vantorel::models::audit_log_db {

// Entries store these ids, so renumbering a seed would change the meaning of rows already written.
// Seeding goes by id alone, so an edited text does not reach a database that already has that id.
const Seeds FILE_TYPES_SEEDS = {
    {1, "raw"}, {2, "stats"}, {3, "comb"}, {4, "report"}, {5, "data_export"}};
const Seeds ACTIVITY_TYPE_SEEDS = {
    {1, "login"}, {2, "failed_auth"}, {3, "create"}, {4, "modify"}, {5, "delete"}};
const Seeds E_SIGN_REASON_SEEDS = {
    {1, "authorship"}, {2, "review"}, {3, "approval"}, {4, "responsibility"}};

// Pairs of heading and column key. Each key is a name that
// get_display_value_for_audit_log_entry_column() accepts. The order is that of the display, with
// the file columns before the eSign ones, and differs from entry_columns().
const DisplayPairs AUDIT_ENTRY_DISPLAY_KEY_PAIRS = {
    {"ID", "id"},
    {"Time Stamp (UTC)", "time_stamp_utc"},
    {"Time Stamp (Local)", "time_stamp_loc"},
    {"Activity Type", "activity_type_id"},
    {"File Path", "file_path"},
    {"File Name", "file_name"},
    {"File Type", "file_type_id"},
    {"eSign Name", "e_sign_name"},
    {"eSign Time", "e_sign_time"},
    {"eSign Reason", "e_sign_reason_id"},
};
// The second halves are the seed texts, so a chosen label leads to an id: "Failed Login" gives
// "failed_auth", which the look-up turns into 2. A seed text changed on one side only would break
// that chain.
const DisplayPairs ACTIVITY_TYPE_DISPLAY_KEY_PAIRS = {{"Login", "login"},
                                                      {"Failed Login", "failed_auth"},
                                                      {"Create", "create"},
                                                      {"Modify", "modify"},
                                                      {"Delete", "delete"}};
const DisplayPairs FILE_TYPE_DISPLAY_KEY_PAIRS = {{"Raw", "raw"},
                                                  {"Stats", "stats"},
                                                  {"Comb", "comb"},
                                                  {"Report", "report"},
                                                  {"Data Export", "data_export"}};
const DisplayPairs E_SIGN_REASON_DISPLAY_KEY_PAIRS = {{"Authorship", "authorship"},
                                                      {"Review", "review"},
                                                      {"Approval", "approval"},
                                                      {"Responsibility", "responsibility"}};

// The order also matches the first ten columns of select_entries_sql(). The list is built on the
// first call and lives until the program ends, so the reference may be kept.
const std::vector<std::string>& entry_columns() {
    static const std::vector<std::string> cols = {
        "id",          "time_stamp_utc",   "time_stamp_loc", "activity_type_id", "e_sign_name",
        "e_sign_time", "e_sign_reason_id", "file_path",      "file_name",        "file_type_id"};
    return cols;
}

// The look-up tables come before audit_log_entries, whose foreign keys refer to them.
const std::vector<std::string>& audit_tables() {
    static const std::vector<std::string> t = {"audit_log_activity_types", "audit_log_file_types",
                                               "audit_log_e_sign_reasons", "audit_log_entries"};
    return t;
}

// Can be run again on a filled database, because each statement skips what exists. For the same
// reason it does not alter a table that exists with other columns.
void create_all(SQLite::Database& db) {
    // In audit_log_entries only the id, the two time stamps and the activity are required; an
    // entry without an activity id is refused by NOT NULL. The sign and file columns may be null,
    // as for a login that concerns no file. An INTEGER primary key is SQLite's row id, so an
    // insert that omits the id gets one assigned.
    static const char* const ddl[] = {
        "CREATE TABLE IF NOT EXISTS audit_log_activity_types (\n"
        "  id INTEGER NOT NULL,\n"
        "  activity_type TEXT NOT NULL,\n"
        "  PRIMARY KEY (id))",
        "CREATE INDEX IF NOT EXISTS ix_audit_log_activity_types_activity_type "
        "ON audit_log_activity_types (activity_type)",
        "CREATE TABLE IF NOT EXISTS audit_log_file_types (\n"
        "  id INTEGER NOT NULL,\n"
        "  file_type TEXT NOT NULL,\n"
        "  PRIMARY KEY (id))",
        "CREATE INDEX IF NOT EXISTS ix_audit_log_file_types_file_type "
        "ON audit_log_file_types (file_type)",
        "CREATE TABLE IF NOT EXISTS audit_log_e_sign_reasons (\n"
        "  id INTEGER NOT NULL,\n"
        "  e_sign_reason TEXT NOT NULL,\n"
        "  PRIMARY KEY (id))",
        "CREATE INDEX IF NOT EXISTS ix_audit_log_e_sign_reasons_e_sign_reason "
        "ON audit_log_e_sign_reasons (e_sign_reason)",
        "CREATE TABLE IF NOT EXISTS audit_log_entries (\n"
        "  id INTEGER NOT NULL,\n"
        "  time_stamp_utc DATETIME NOT NULL,\n"
        "  time_stamp_loc DATETIME NOT NULL,\n"
        "  activity_type_id INTEGER NOT NULL,\n"
        "  e_sign_name TEXT,\n"
        "  e_sign_time DATETIME,\n"
        "  e_sign_reason_id INTEGER,\n"
        "  file_path TEXT,\n"
        "  file_name TEXT,\n"
        "  file_type_id INTEGER,\n"
        "  PRIMARY KEY (id),\n"
        "  FOREIGN KEY(activity_type_id) REFERENCES audit_log_activity_types (id),\n"
        "  FOREIGN KEY(e_sign_reason_id) REFERENCES audit_log_e_sign_reasons (id),\n"
        "  FOREIGN KEY(file_type_id) REFERENCES audit_log_file_types (id))",
        "CREATE INDEX IF NOT EXISTS ix_audit_log_entries_time_stamp_utc "
        "ON audit_log_entries (time_stamp_utc)",
        "CREATE INDEX IF NOT EXISTS ix_audit_log_entries_time_stamp_loc "
        "ON audit_log_entries (time_stamp_loc)",
        "CREATE INDEX IF NOT EXISTS ix_audit_log_entries_e_sign_name "
        "ON audit_log_entries (e_sign_name)",
        "CREATE INDEX IF NOT EXISTS ix_audit_log_entries_e_sign_time "
        "ON audit_log_entries (e_sign_time)",
        "CREATE INDEX IF NOT EXISTS ix_audit_log_entries_file_path "
        "ON audit_log_entries (file_path)",
        "CREATE INDEX IF NOT EXISTS ix_audit_log_entries_file_name "
        "ON audit_log_entries (file_name)",
    };
    // SQLite can roll back table creation too. If a statement throws, the transaction's destructor
    // undoes the earlier ones, so no half-made schema stays behind.
    SQLite::Transaction tr(db);
    for (const char* s : ddl)
        db.exec(s);
    tr.commit();
}

// Needs the look-up tables to exist. Running it again adds only what is gone: with activity row 2
// deleted, it puts back {2, "failed_auth"} and leaves the other rows as they are.
void seed_parent_category_tables(SQLite::Database& db) {
    struct Group {
        const char* table;
        const char* column;
        const Seeds* seeds;
    };
    // Table and column names are ours; the seed values are bound.
    const Group groups[] = {{"audit_log_file_types", "file_type", &FILE_TYPES_SEEDS},
                            {"audit_log_activity_types", "activity_type", &ACTIVITY_TYPE_SEEDS},
                            {"audit_log_e_sign_reasons", "e_sign_reason", &E_SIGN_REASON_SEEDS}};
    // One transaction covers all three tables, so a failure in the last one also takes back the
    // rows added to the first two.
    SQLite::Transaction tr(db);
    for (const auto& g : groups) {
        // SQL cannot bind table or column names, so these are formatted in. The id is bound twice,
        // as placeholder 1 for the new row and as placeholder 3 for the check that no such row
        // exists.
        SQLite::Statement ins(db,
                              fmt::format("INSERT INTO {} (id, {}) SELECT ?, ? WHERE NOT EXISTS "
                                          "(SELECT 1 FROM {} WHERE id = ?)",
                                          g.table, g.column, g.table));
        for (const auto& [id, text] : *g.seeds) {
            ins.bind(1, id);
            ins.bind(2, text);
            ins.bind(3, id);
            ins.exec();
            // SQLite refuses new bindings on a statement that has run until it is reset, so the
            // next seed depends on this.
            ins.reset();
        }
    }
    tr.commit();
}

namespace {

// Shared by the text-to-id look-ups. The match is exact, including case: "raw" finds a row and
// "Raw" does not. The text columns are not unique, so ORDER BY id makes the lowest id win if a
// text occurs twice.
std::optional<std::int64_t> id_from_text(SQLite::Database& db, const char* table,
                                         const char* column, const std::optional<std::string>& s,
                                         const char* message) {
    if (!s) return std::nullopt;
    SQLite::Statement st(db,
                         fmt::format("SELECT id FROM {} WHERE {} = ? ORDER BY id", table, column));
    st.bind(1, *s);
    if (st.executeStep()) return st.getColumn(0).getInt64();
    console::print(std::string(message) + *s);
    return std::nullopt;
}

// The reverse of id_from_text(). The id is the primary key, so at most one row can match and no
// order is needed.
std::optional<std::string> text_from_id(SQLite::Database& db, const char* table, const char* column,
                                        const std::optional<std::int64_t>& id,
                                        const char* message) {
    if (!id) return std::nullopt;
    SQLite::Statement st(db, fmt::format("SELECT {} FROM {} WHERE id = ?", column, table));
    st.bind(1, *id);
    if (st.executeStep()) return st.getColumn(0).getString();
    // The id is appended directly, so the caller's message has to end with its own separator, as
    // in "Invalid file_type_id: ".
    console::print(fmt::format("{}{}", message, *id));
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> get_activity_type_id_from_str(SQLite::Database& db,
                                                          const std::optional<std::string>& s) {
    return id_from_text(db, "audit_log_activity_types", "activity_type", s,
                        "Invalid activity type: ");
}
std::optional<std::string> get_activity_type_str_from_id(SQLite::Database& db,
                                                         const std::optional<std::int64_t>& id) {
    return text_from_id(db, "audit_log_activity_types", "activity_type", id,
                        "Invalid activity_type_id: ");
}
std::optional<std::int64_t> get_file_type_id_from_str(SQLite::Database& db,
                                                      const std::optional<std::string>& s) {
    return id_from_text(db, "audit_log_file_types", "file_type", s, "Invalid file type: ");
}
std::optional<std::string> get_file_type_str_from_id(SQLite::Database& db,
                                                     const std::optional<std::int64_t>& id) {
    return text_from_id(db, "audit_log_file_types", "file_type", id, "Invalid file_type_id: ");
}
// Has no id-to-text partner, unlike the other two: a reason's text reaches an entry through the
// join in select_entries_sql().
std::optional<std::int64_t> get_e_sign_reason_id_from_str(SQLite::Database& db,
                                                          const std::optional<std::string>& s) {
    return id_from_text(db, "audit_log_e_sign_reasons", "e_sign_reason", s,
                        "Invalid e_sign_reason: ");
}

// LEFT JOIN keeps entries whose reason or file type is null; an inner join would drop each login
// without a file. Clauses appended by a caller should use the alias e, since a bare id is
// ambiguous among the four tables.
std::string select_entries_sql() {
    return "SELECT e.id, e.time_stamp_utc, e.time_stamp_loc, e.activity_type_id, e.e_sign_name, "
           "e.e_sign_time, e.e_sign_reason_id, e.file_path, e.file_name, e.file_type_id, "
           "a.activity_type, r.e_sign_reason, f.file_type "
           "FROM audit_log_entries e "
           "LEFT JOIN audit_log_activity_types a ON a.id = e.activity_type_id "
           "LEFT JOIN audit_log_e_sign_reasons r ON r.id = e.e_sign_reason_id "
           "LEFT JOIN audit_log_file_types f ON f.id = e.file_type_id";
}

// Reads by position, so the SELECT list and these numbers must change together: 0 to 9 are the
// entry's own columns, 10 to 12 the joined texts. The statement must stand on a row. Columns that
// may be null go through the opt_ readers.
AuditLogEntry read_entry(const SQLite::Statement& st) {
    AuditLogEntry e;
    e.id = st.getColumn(0).getInt64();
    e.time_stamp_utc = st.getColumn(1).getString();
    e.time_stamp_loc = st.getColumn(2).getString();
    e.activity_type_id = st.getColumn(3).getInt64();
    e.e_sign_name = opt_text(st, 4);
    e.e_sign_time = opt_text(st, 5);
    e.e_sign_reason_id = opt_int(st, 6);
    e.file_path = opt_text(st, 7);
    e.file_name = opt_text(st, 8);
    e.file_type_id = opt_int(st, 9);
    e.activity_type = opt_text(st, 10);
    e.e_sign_reason = opt_text(st, 11);
    e.file_type = opt_text(st, 12);
    return e;
}

namespace {

// Time stamps are written with six digits of microseconds; a stamp written
// without them by another tool still shows in the same form.
Value time_display(const std::optional<std::string>& t) {
    if (!t) return std::monostate{};
    // A stamp such as "2025-01-21 14:03:07" has 19 characters and gains ".000000"; one with
    // microseconds has 26 and passes unchanged.
    if (t->size() == 19) return *t + ".000000";
    return *t;
}

}  // namespace

Value get_display_value_for_audit_log_entry_column(const AuditLogEntry& e,
                                                   const std::string& column) {
    // The id columns answer with the joined text, so an id that matches no look-up row shows as
    // empty and not as a number.
    if (column == "activity_type_id") return to_value(e.activity_type);
    if (column == "file_type_id") return to_value(e.file_type);
    if (column == "e_sign_reason_id") return to_value(e.e_sign_reason);
    if (column == "id") return e.id;
    if (column == "time_stamp_utc") return time_display(e.time_stamp_utc);
    if (column == "time_stamp_loc") return time_display(e.time_stamp_loc);
    if (column == "e_sign_time") return time_display(e.e_sign_time);
    if (column == "e_sign_name") return to_value(e.e_sign_name);
    if (column == "file_path") return to_value(e.file_path);
    if (column == "file_name") return to_value(e.file_name);
    // Throwing keeps a misspelt column name from looking like an empty cell.
    throw std::invalid_argument("no audit entry column " + column);
}

// Picks the conversion by the type held. A type added to Value falls into the last branch, so it
// must suit std::to_string or get a branch of its own.
std::string value_text(const Value& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            // The branches are chosen at compile time, because std::to_string would not compile
            // for the string or the empty state. Doubles go through fmt for the shortest exact
            // form: 0.5 gives "0.5", where std::to_string gives "0.500000".
            if constexpr (std::is_same_v<T, std::monostate>)
                return {};
            else if constexpr (std::is_same_v<T, std::string>)
                return x;
            else if constexpr (std::is_same_v<T, double>)
                return fmt::format("{}", x);
            else
                return std::to_string(x);
        },
        v);
}

}  // namespace vantorel::models::audit_log_db
