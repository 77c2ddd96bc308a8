// Tables of the audit database (audit_db.sqlite3): the three look-up tables
// with their fixed rows, the entries table, and the display tables that the
// audit report and the dialogs use.
#pragma once

#include "models/models.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::models::audit_log_db {

struct AuditLogActivityType {
    std::int64_t id = 0;
    std::string activity_type;
};
struct AuditLogFileType {
    std::int64_t id = 0;
    std::string file_type;
};
struct AuditLogESignReason {
    std::int64_t id = 0;
    std::string e_sign_reason;
};

// One entry, columns in table order. The texts of the referenced activity,
// file type and reason come with it (empty when the entry has none).
struct AuditLogEntry {
    std::int64_t id = 0;
    std::string time_stamp_utc;
    std::string time_stamp_loc;
    std::int64_t activity_type_id = 0;
    std::optional<std::string> e_sign_name;
    std::optional<std::string> e_sign_time;
    std::optional<std::int64_t> e_sign_reason_id;
    std::optional<std::string> file_path;
    std::optional<std::string> file_name;
    std::optional<std::int64_t> file_type_id;

    std::optional<std::string> activity_type;
    std::optional<std::string> e_sign_reason;
    std::optional<std::string> file_type;
};

using Seeds = std::vector<std::pair<std::int64_t, std::string>>;
extern const Seeds FILE_TYPES_SEEDS;
extern const Seeds ACTIVITY_TYPE_SEEDS;
extern const Seeds E_SIGN_REASON_SEEDS;

using DisplayPairs = std::vector<std::pair<std::string, std::string>>;
extern const DisplayPairs AUDIT_ENTRY_DISPLAY_KEY_PAIRS;
extern const DisplayPairs ACTIVITY_TYPE_DISPLAY_KEY_PAIRS;
extern const DisplayPairs FILE_TYPE_DISPLAY_KEY_PAIRS;
extern const DisplayPairs E_SIGN_REASON_DISPLAY_KEY_PAIRS;

// Column names of audit_log_entries in table order.
const std::vector<std::string>& entry_columns();
// The four audit tables, in creation order.
const std::vector<std::string>& audit_tables();

// Creates every audit table (and its indexes) that the file lacks.
void create_all(SQLite::Database& db);

// Inserts every seed row whose id is missing (file types, then activity
// types, then reasons) and commits once.
void seed_parent_category_tables(SQLite::Database& db);

// Look-ups: none for a none argument; for a text or id without a row, the
// console line "Invalid ...: " + the argument, and none.
std::optional<std::int64_t> get_activity_type_id_from_str(SQLite::Database& db,
                                                          const std::optional<std::string>& s);
std::optional<std::string> get_activity_type_str_from_id(SQLite::Database& db,
                                                         const std::optional<std::int64_t>& id);
std::optional<std::int64_t> get_file_type_id_from_str(SQLite::Database& db,
                                                      const std::optional<std::string>& s);
std::optional<std::string> get_file_type_str_from_id(SQLite::Database& db,
                                                     const std::optional<std::int64_t>& id);
std::optional<std::int64_t> get_e_sign_reason_id_from_str(SQLite::Database& db,
                                                          const std::optional<std::string>& s);

// SELECT of the entries with their look-up texts; append WHERE/ORDER clauses.
std::string select_entries_sql();
AuditLogEntry read_entry(const SQLite::Statement& st);

// The value of one column of an entry as reports show it: the referenced text
// for the three id columns, time columns as "%Y-%m-%d %H:%M:%S.%f", any other
// column its value. Empty when the entry has none.
Value get_display_value_for_audit_log_entry_column(const AuditLogEntry& e,
                                                   const std::string& column);

// Text form of a value for the console and reports ("" for none).
std::string value_text(const Value& v);

}  // namespace vantorel::models::audit_log_db
