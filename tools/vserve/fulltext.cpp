// Full-text search through SQLite.
#include "fulltext.h"

#include <sqlite3.h>

#include <map>

#include "search_text.h"
#include "text.h"

namespace vserve {

namespace {

sqlite3 *database = nullptr;
sqlite3_stmt *query = nullptr;
// Database subbook id -> (served book, served subbook).
std::map<long long, std::pair<int, int>> subbooks;

}  // namespace

bool open_fulltext(Library &library, const std::string &path, std::string *message) {
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        *message = "cannot open the database " + path + ": " + sqlite3_errmsg(database);
        close_fulltext();
        return false;
    }
    sqlite3_stmt *list = nullptr;
    if (sqlite3_prepare_v2(database, "SELECT id, directory FROM subbooks", -1, &list, nullptr) != SQLITE_OK) {
        *message = "not a database of vexport: " + path;
        close_fulltext();
        return false;
    }
    while (sqlite3_step(list) == SQLITE_ROW) {
        long long id = sqlite3_column_int64(list, 0);
        const char *directory = reinterpret_cast<const char *>(sqlite3_column_text(list, 1));
        if (directory == nullptr) continue;
        for (std::size_t b = 0; b < library.books.size() && !subbooks.count(id); ++b)
            for (std::size_t s = 0; s < library.books[b]->subbooks.size(); ++s)
                if (library.books[b]->subbooks[s].directory == directory) {
                    subbooks[id] = {int(b), int(s)};
                    break;
                }
    }
    sqlite3_finalize(list);
    // The words are bound as a parameter, never spliced into the SQL.
    const char *sql =
        "SELECT e.subbook, e.position, e.heading FROM entries_fts f JOIN entries e ON e.id = f.rowid "
        "WHERE entries_fts MATCH ?1 AND e.type = 'entry' ORDER BY rank LIMIT ?2 OFFSET ?3";
    if (sqlite3_prepare_v2(database, sql, -1, &query, nullptr) != SQLITE_OK) {
        *message = "not a database of vexport (" + std::string(sqlite3_errmsg(database)) + "): " + path;
        close_fulltext();
        return false;
    }
    if (subbooks.empty()) {
        *message = "the database " + path + " holds none of the served subbooks";
        close_fulltext();
        return false;
    }
    return true;
}

void close_fulltext() {
    if (query != nullptr) sqlite3_finalize(query);
    query = nullptr;
    if (database != nullptr) sqlite3_close(database);
    database = nullptr;
    subbooks.clear();
}

bool have_fulltext() { return query != nullptr; }

bool search_fulltext(const std::string &words, int first, int count, std::vector<FulltextHit> *hits,
                     bool *more) {
    if (query == nullptr) return false;
    // One phrase in the index's search form (kanji and kana a token
    // each), quotes inside doubled, so no query syntax gets through.
    const std::string phrase = vexport::search_phrase(words);
    sqlite3_reset(query);
    sqlite3_bind_text(query, 1, phrase.c_str(), int(phrase.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(query, 2, count + 1);
    sqlite3_bind_int(query, 3, first);
    *more = false;
    int status;
    while ((status = sqlite3_step(query)) == SQLITE_ROW) {
        auto where = subbooks.find(sqlite3_column_int64(query, 0));
        const char *stored = reinterpret_cast<const char *>(sqlite3_column_text(query, 1));
        Position position;
        if (where == subbooks.end() || stored == nullptr || parse_position(stored, &position) != PositionCheck::ok)
            continue;
        if (int(hits->size()) == count) {
            *more = true;
            break;
        }
        const char *heading = reinterpret_cast<const char *>(sqlite3_column_text(query, 2));
        hits->push_back(FulltextHit{where->second.first, where->second.second, position, heading ? heading : ""});
    }
    sqlite3_reset(query);
    return status == SQLITE_ROW || status == SQLITE_DONE;
}

}  // namespace vserve
