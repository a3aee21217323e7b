// Full-text search through SQLite.
#include "fulltext.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "search_text.h"
#include "text.h"

namespace vserve {

Fulltext::~Fulltext() {
    if (query != nullptr) sqlite3_finalize(query);
    if (database != nullptr) sqlite3_close(database);
}

namespace {

using Clock = std::chrono::steady_clock;

// No string or blob a query makes may be larger than this, and a heading
// longer than heading_limit is not listed.
constexpr int value_limit = 1 << 20;
constexpr std::size_t heading_limit = 4096;

// Called every thousand steps of a running query: nonzero ends it.
const Fulltext &rules_of(const Fulltext &fulltext) { return fulltext.origin != nullptr ? *fulltext.origin : fulltext; }

int progress(void *context) {
    auto *fulltext = static_cast<Fulltext *>(context);
    if (rules_of(*fulltext).interrupted.load()) return 1;
    if (Clock::now() > fulltext->deadline) {
        fulltext->timed_out = true;
        return 1;
    }
    return 0;
}

// The columns a table of the database must have, as ordinary columns.
struct ExpectedTable {
    const char *name;
    bool fts;  // the full-text index (a virtual table) rather than a table
    std::vector<const char *> columns;
};

// Checks that the database's schema has each expected table as a table
// (not a view) with the expected columns; the reason when it does not.
std::string check_schema(sqlite3 *database) {
    static const ExpectedTable expected[] = {
        {"subbooks", false, {"id", "directory"}},
        {"entries", false, {"id", "subbook", "type", "position", "heading"}},
        {"entries_fts", true, {"heading", "text"}},
    };
    for (const ExpectedTable &table : expected) {
        sqlite3_stmt *kind = nullptr;
        sqlite3_prepare_v2(database, "SELECT type, sql FROM sqlite_schema WHERE name = ?1", -1, &kind, nullptr);
        sqlite3_bind_text(kind, 1, table.name, -1, SQLITE_STATIC);
        std::string type, sql;
        if (kind != nullptr && sqlite3_step(kind) == SQLITE_ROW) {
            const unsigned char *t = sqlite3_column_text(kind, 0), *s = sqlite3_column_text(kind, 1);
            type = t != nullptr ? reinterpret_cast<const char *>(t) : "";
            sql = s != nullptr ? reinterpret_cast<const char *>(s) : "";
        }
        sqlite3_finalize(kind);
        if (type != "table") return std::string("no table ") + table.name;
        const bool virtual_table = sql.rfind("CREATE VIRTUAL TABLE", 0) == 0;
        if (virtual_table != table.fts || (table.fts && sql.find("USING fts5(") == std::string::npos))
            return std::string("the table ") + table.name + " is not what vexport writes";
        sqlite3_stmt *info = nullptr;
        const std::string pragma = std::string("SELECT name, hidden FROM pragma_table_xinfo('") + table.name + "')";
        if (sqlite3_prepare_v2(database, pragma.c_str(), -1, &info, nullptr) != SQLITE_OK) {
            sqlite3_finalize(info);
            return std::string("cannot read the columns of ") + table.name;
        }
        std::vector<std::string> columns;
        bool generated = false;
        while (sqlite3_step(info) == SQLITE_ROW) {
            const unsigned char *name = sqlite3_column_text(info, 0);
            // Generated columns (hidden 2 and 3) compute values on every read.
            if (!table.fts && sqlite3_column_int(info, 1) != 0) generated = true;
            if (name != nullptr) columns.push_back(reinterpret_cast<const char *>(name));
        }
        sqlite3_finalize(info);
        if (generated) return std::string("the table ") + table.name + " has generated columns";
        for (const char *column : table.columns)
            if (std::find(columns.begin(), columns.end(), column) == columns.end())
                return std::string("the table ") + table.name + " has no column " + column;
    }
    return "";
}

// Opens the database read-only into fulltext, checks its tables and
// prepares the query; false with *message when it cannot be used.
bool open_connection(Fulltext &fulltext, const std::string &path, std::string *message) {
    sqlite3 *&database = fulltext.database;
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        *message = "cannot open the database " + path + ": " + sqlite3_errmsg(database);
        return false;
    }
    // Nothing stored in the database runs code of its own, nor writes.
    sqlite3_db_config(database, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(database, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(database, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(database, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(database, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(database, SQLITE_LIMIT_LENGTH, value_limit);
    sqlite3_limit(database, SQLITE_LIMIT_ATTACHED, 0);
    fulltext.deadline = Clock::now() + std::chrono::milliseconds(rules_of(fulltext).limit_ms.load());
    sqlite3_progress_handler(database, 1000, progress, &fulltext);
    if (std::string why = check_schema(database); !why.empty()) {
        *message = "not a database of vexport (" + why + "): " + path;
        return false;
    }
    // The words are bound as a parameter, never spliced into the SQL.
    const char *sql =
        "SELECT e.subbook, e.position, e.heading FROM entries_fts f JOIN entries e ON e.id = f.rowid "
        "WHERE entries_fts MATCH ?1 AND e.type = 'entry' ORDER BY rank LIMIT ?2 OFFSET ?3";
    if (sqlite3_prepare_v2(database, sql, -1, &fulltext.query, nullptr) != SQLITE_OK) {
        *message = "not a database of vexport (" + std::string(sqlite3_errmsg(database)) + "): " + path;
        return false;
    }
    return true;
}

}  // namespace

bool open_fulltext(Library &library, const std::string &path, std::string *message) {
    close_fulltext(library);  // the workers' connections with it
    auto fulltext = std::make_unique<Fulltext>();
    if (!open_connection(*fulltext, path, message)) return false;
    sqlite3 *database = fulltext->database;
    sqlite3_stmt *list = nullptr;
    if (sqlite3_prepare_v2(database, "SELECT id, directory FROM subbooks", -1, &list, nullptr) != SQLITE_OK) {
        *message = "not a database of vexport: " + path;
        return false;
    }
    int status;
    while ((status = sqlite3_step(list)) == SQLITE_ROW) {
        long long id = sqlite3_column_int64(list, 0);
        const char *directory = reinterpret_cast<const char *>(sqlite3_column_text(list, 1));
        if (directory == nullptr) continue;
        for (std::size_t b = 0; b < library.books.size() && !fulltext->subbooks.count(id); ++b)
            for (std::size_t s = 0; s < library.books[b]->subbooks.size(); ++s)
                if (library.books[b]->subbooks[s].directory == directory) {
                    fulltext->subbooks[id] = {int(b), int(s)};
                    break;
                }
    }
    sqlite3_finalize(list);
    if (status != SQLITE_DONE) {
        *message = "cannot read the database " + path + ": " + sqlite3_errmsg(database);
        return false;
    }
    if (fulltext->subbooks.empty()) {
        *message = "the database " + path + " holds none of the served subbooks";
        return false;
    }
    library.database = path;
    library.fulltext = std::move(fulltext);
    return true;
}

namespace {

// A worker's own connection to the database its origin has open, with the
// origin's subbooks; false when it cannot be opened.  Stored under the
// pool's lock, which interrupt_fulltext holds to reach it.
bool copy_fulltext(Library &origin, Library &copy) {
    auto fulltext = std::make_unique<Fulltext>();
    fulltext->origin = origin.fulltext.get();
    fulltext->subbooks = origin.fulltext->subbooks;
    std::string message;
    if (!open_connection(*fulltext, origin.database, &message)) return false;
    std::lock_guard<std::mutex> lock(origin.pool_mutex);
    copy.fulltext = std::move(fulltext);
    return true;
}

}  // namespace

void close_fulltext(Library &library) {
    Library &origin = origin_of(library);
    {
        std::lock_guard<std::mutex> lock(origin.pool_mutex);
        for (const auto &copy : origin.copies) copy->fulltext.reset();
    }
    origin.fulltext.reset();
}

bool have_fulltext(const Library &library) { return origin_of(library).fulltext != nullptr; }

void set_fulltext_deadline(Library &library, std::chrono::milliseconds deadline) {
    Library &origin = origin_of(library);
    if (origin.fulltext) origin.fulltext->limit_ms = deadline.count();
}

void interrupt_fulltext(Library &library) {
    Library &origin = origin_of(library);
    Fulltext *fulltext = origin.fulltext.get();
    if (fulltext == nullptr) return;
    fulltext->interrupted = true;
    sqlite3_interrupt(fulltext->database);
    // A copy made from now on sees the flag before its first step.
    std::lock_guard<std::mutex> lock(origin.pool_mutex);
    for (const auto &copy : origin.copies)
        if (copy->fulltext) sqlite3_interrupt(copy->fulltext->database);
}

FulltextStatus search_fulltext(Library &library, const std::string &words, int first, int count,
                               std::vector<FulltextHit> *hits, bool *more) {
    *more = false;
    Library &origin = origin_of(library);
    if (!origin.fulltext || (!library.fulltext && !copy_fulltext(origin, library))) return FulltextStatus::failed;
    Fulltext *fulltext = library.fulltext.get();
    // One phrase in the index's search form (kanji and kana a token
    // each), quotes inside doubled, so no query syntax gets through.
    const std::string phrase = vexport::search_phrase(words);
    const Fulltext &rules = rules_of(*fulltext);
    if (rules.interrupted) return FulltextStatus::failed;
    sqlite3_stmt *query = fulltext->query;
    fulltext->deadline = Clock::now() + std::chrono::milliseconds(rules.limit_ms.load());
    fulltext->timed_out = false;
    sqlite3_reset(query);
    sqlite3_bind_text(query, 1, phrase.c_str(), int(phrase.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(query, 2, count + 1);
    sqlite3_bind_int(query, 3, first);
    int status;
    while ((status = sqlite3_step(query)) == SQLITE_ROW) {
        auto where = fulltext->subbooks.find(sqlite3_column_int64(query, 0));
        const char *stored = reinterpret_cast<const char *>(sqlite3_column_text(query, 1));
        Position position;
        if (where == fulltext->subbooks.end() || stored == nullptr || sqlite3_column_bytes(query, 1) > 32 ||
            parse_position(stored, &position) != PositionCheck::ok)
            continue;
        if (int(hits->size()) == count) {
            *more = true;
            break;
        }
        const char *heading = reinterpret_cast<const char *>(sqlite3_column_text(query, 2));
        const std::size_t length = std::size_t(sqlite3_column_bytes(query, 2));
        if (heading == nullptr || length > heading_limit) heading = "";
        hits->push_back(FulltextHit{where->second.first, where->second.second, position, heading});
    }
    sqlite3_reset(query);
    if (status == SQLITE_ROW || status == SQLITE_DONE) return FulltextStatus::ok;
    hits->clear();
    *more = false;
    return fulltext->timed_out ? FulltextStatus::too_long : FulltextStatus::failed;
}

}  // namespace vserve
