/*
 * Applies ordered SQL scripts to a SQLite database and keeps the id of the last one applied in a
 * one-row table. load_config supplies the folder and the table name, list_revisions orders the
 * scripts, and upgrade finds the recorded and the target positions in that order and runs what
 * lies between. A script shares its transaction with its mark, so the two can't drift apart. The
 * connection is held by reference and must outlive the migrator.
 */
#include "vantorel/db_migration.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <toml++/toml.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace vantorel::db_migration {

namespace fs = std::filesystem;

namespace {

bool is_identifier(const std::string& s) {
    // The version table's name is formatted into SQL text, where a bound parameter can't stand, so
    // it is limited to letters, digits and underscores with no leading digit.
    static const std::regex re("[A-Za-z_][A-Za-z0-9_]*");
    return std::regex_match(s, re);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool has_column(SQLite::Database& db, const std::string& table, const std::string& column) {
    // A missing table yields no row and so false, which lets the ALTER TABLE run and report the
    // error itself. NOCASE follows SQLite, which ignores case in column names.
    SQLite::Statement st(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE");
    st.bind(1, table);
    st.bind(2, column);
    return st.executeStep();
}

std::string unquote(std::string s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '`' || s.front() == '[')) {
        s = s.substr(1, s.size() - 2);
    }
    return s;
}

}  // namespace

Config load_config(const fs::path& file) {
    if (!fs::exists(file))
        throw std::runtime_error("migration configuration missing: " + file.string());
    toml::table t;
    try {
        t = toml::parse_file(file.string());
    } catch (const toml::parse_error& e) {
        throw std::runtime_error(fmt::format("migration configuration {}: {}", file.string(),
                                             std::string(e.description())));
    }
    Config c;
    const auto loc = t["migration"]["script_location"].value<std::string>();
    // Without the key the path stays empty, and the caller must set it before listing. An absolute
    // value replaces the folder instead of being appended.
    if (loc) c.script_location = file.parent_path() / *loc;
    if (const auto vt = t["migration"]["version_table"].value<std::string>()) c.version_table = *vt;
    if (!is_identifier(c.version_table))
        throw std::runtime_error("migration configuration: bad version_table " + c.version_table);
    return c;
}

Migrator::Migrator(SQLite::Database& db, Config config) : db_(db), config_(std::move(config)) {
    // Checked again because a Config can be filled without load_config.
    if (!is_identifier(config_.version_table))
        throw std::invalid_argument("bad version table name " + config_.version_table);
}

std::vector<Revision> Migrator::list_revisions() const {
    if (!fs::is_directory(config_.script_location))
        throw std::runtime_error("migration scripts folder missing: " +
                                 config_.script_location.string());
    std::vector<Revision> out;
    for (const auto& e : fs::directory_iterator(config_.script_location)) {
        if (!e.is_regular_file() || e.path().extension() != ".sql") continue;
        out.push_back({e.path().stem().string(), e.path()});
    }
    // Directory order is unspecified. Ids compare as text, so their numbers need equal width: 10_b
    // would sort before 2_a.
    std::sort(out.begin(), out.end(),
              [](const Revision& a, const Revision& b) { return a.id < b.id; });
    return out;
}

std::optional<std::string> Migrator::current_revision() const {
    // Looked up first because preparing a SELECT on a table that doesn't exist throws.
    SQLite::Statement t(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    t.bind(1, config_.version_table);
    if (!t.executeStep()) return std::nullopt;
    SQLite::Statement st(db_,
                         fmt::format("SELECT revision FROM {} LIMIT 1", config_.version_table));
    if (!st.executeStep() || st.isColumnNull(0)) return std::nullopt;
    return st.getColumn(0).getString();
}

void Migrator::ensure_version_table() {
    db_.exec(
        fmt::format("CREATE TABLE IF NOT EXISTS {} (revision TEXT NOT NULL, "
                    "CONSTRAINT {}_pkc PRIMARY KEY (revision))",
                    config_.version_table, config_.version_table));
}

void Migrator::stamp(const std::string& revision) {
    // Delete and insert share a transaction, so a failure in between keeps the old mark.
    SQLite::Transaction tr(db_, SQLite::TransactionBehavior::IMMEDIATE);
    ensure_version_table();
    db_.exec(fmt::format("DELETE FROM {}", config_.version_table));
    SQLite::Statement ins(
        db_, fmt::format("INSERT INTO {} (revision) VALUES (?)", config_.version_table));
    ins.bind(1, revision);
    ins.exec();
    tr.commit();
}

// Runs the statements of a script one by one, skipping a column addition whose
// column exists already.
void Migrator::run_script(const Revision& r) {
    static const std::regex add_column(
        R"(^\s*ALTER\s+TABLE\s+("[^"]+"|`[^`]+`|\[[^\]]+\]|\w+)\s+ADD\s+(?:COLUMN\s+)?("[^"]+"|`[^`]+`|\[[^\]]+\]|\w+))",
        std::regex::icase);
    const std::string sql = read_file(r.script);
    std::string stmt;
    for (char ch : sql) {
        stmt += ch;
        // A semicolon inside a string, a comment or a trigger body doesn't end the statement.
        // sqlite3_complete tells these apart, and the text keeps growing until it does end.
        if (ch != ';' || !sqlite3_complete(stmt.c_str())) continue;
        // Comment lines are not part of the statement's form.
        const std::string body =
            std::regex_replace(stmt, std::regex(R"((^|\n)[ \t]*--[^\n]*)"), "\n");
        std::smatch m;
        bool skip = false;
        if (std::regex_search(body, m, add_column))
            skip = has_column(db_, unquote(m[1].str()), unquote(m[2].str()));
        if (!skip) db_.exec(stmt);
        stmt.clear();
    }
    if (sqlite3_complete((stmt + ";").c_str()) &&
        stmt.find_first_not_of(" \t\r\n") != std::string::npos) {
        // Text after the last statement must be comments only.
        const std::string rest = std::regex_replace(stmt, std::regex(R"(--[^\n]*)"), "");
        if (rest.find_first_not_of(" \t\r\n") != std::string::npos) db_.exec(stmt);
    }
}

void Migrator::upgrade(const std::string& target) {
    const auto revisions = list_revisions();
    const auto pos = [&](const std::string& id) -> long {
        for (std::size_t i = 0; i < revisions.size(); ++i)
            if (revisions[i].id == id) return static_cast<long>(i);
        return -1;
    };
    const long to = pos(target);
    if (to < 0) throw std::invalid_argument("unknown revision " + target);
    const auto cur = current_revision();
    // Without a recorded revision this stays -1 and the run starts at index 0. Recorded at 0 with
    // a target at 2, it runs 1 and 2; a target at or before the recorded index runs nothing.
    long from = -1;
    if (cur) {
        from = pos(*cur);
        if (from < 0) throw std::invalid_argument("database at unknown revision " + *cur);
    }
    for (long i = from + 1; i <= to; ++i) {
        const auto& r = revisions[static_cast<std::size_t>(i)];
        try {
            // An exception destroys tr uncommitted, which rolls back the script and the mark
            // before the handler runs. Scripts must not hold a BEGIN or COMMIT of their own, as
            // SQLite doesn't nest transactions.
            SQLite::Transaction tr(db_, SQLite::TransactionBehavior::IMMEDIATE);
            run_script(r);
            ensure_version_table();
            db_.exec(fmt::format("DELETE FROM {}", config_.version_table));
            SQLite::Statement ins(
                db_, fmt::format("INSERT INTO {} (revision) VALUES (?)", config_.version_table));
            ins.bind(1, r.id);
            ins.exec();
            tr.commit();
        } catch (const std::exception& e) {
            throw MigrationError(r.id, e.what());
        }
    }
}

}  // namespace vantorel::db_migration
