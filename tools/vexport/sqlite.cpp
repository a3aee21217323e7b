// SQLite output: one database written in one transaction under a temporary
// name beside the final one, then renamed into place.  The schema is in
// vexport(1); keep the two in step.
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "search_text.h"
#include "vexport.h"

namespace vexport {

namespace {

const char schema[] = R"(
CREATE TABLE subbooks (
  id INTEGER PRIMARY KEY,
  directory TEXT NOT NULL,
  title TEXT NOT NULL,
  entries INTEGER NOT NULL
);
CREATE TABLE entries (
  id INTEGER PRIMARY KEY,
  subbook INTEGER NOT NULL REFERENCES subbooks(id),
  type TEXT NOT NULL,
  position TEXT NOT NULL,
  heading_position TEXT,
  heading TEXT NOT NULL,
  text TEXT NOT NULL,
  html TEXT NOT NULL,
  gaiji TEXT NOT NULL,
  media TEXT NOT NULL
);
CREATE TABLE keys (
  entry INTEGER NOT NULL REFERENCES entries(id),
  key TEXT NOT NULL,
  folded TEXT NOT NULL,
  kind TEXT NOT NULL,
  multi INTEGER,
  multi_entry INTEGER
);
CREATE TABLE refs (
  entry INTEGER NOT NULL REFERENCES entries(id),
  text TEXT NOT NULL,
  target TEXT NOT NULL,
  target_entry INTEGER REFERENCES entries(id),
  link INTEGER NOT NULL
);
CREATE VIRTUAL TABLE entries_fts USING fts5(
  heading, text, content='', tokenize='unicode61 remove_diacritics 2'
);
)";

// Full-text rows go in with their entries, in their search form (see
// search_text.h); the table holds no copy of the text, only the index.
// Merging segments while building costs more than the building itself:
// merges are held back while writing (open) and set to their defaults
// again here for later writers of the database.
const char finish_sql[] = R"(
INSERT INTO entries_fts(entries_fts, rank) VALUES('automerge', 4);
INSERT INTO entries_fts(entries_fts, rank) VALUES('crisismerge', 16);
CREATE INDEX keys_by_key ON keys(key);
CREATE INDEX keys_by_folded ON keys(folded);
CREATE INDEX keys_by_entry ON keys(entry);
CREATE INDEX refs_by_entry ON refs(entry);
CREATE INDEX entries_by_position ON entries(subbook, position);
COMMIT;
)";

class SqliteSink : public Sink {
public:
    ~SqliteSink() override { abandon(); }

    int open(const std::string &path) override {
        if (path == "-") {
            error = "the sqlite format needs an output file (-o FILE)";
            return -1;
        }
        const int fd = temporary_.create(path);
        if (fd < 0) {
            error = "cannot create " + path + ": " + create_error(errno);
            return -1;
        }
        ::close(fd);
        if (sqlite3_open_v2(temporary_.path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return fail("cannot open the database");
        // No journal: the file is renamed into place only once committed.
        if (exec("PRAGMA page_size=16384; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "PRAGMA foreign_keys=OFF; BEGIN;") < 0 ||
            exec(schema) < 0)
            return -1;
        if (exec("PRAGMA cache_size=-65536;"
                 "INSERT INTO entries_fts(entries_fts, rank) VALUES('automerge', 0);"
                 "INSERT INTO entries_fts(entries_fts, rank) VALUES('crisismerge', 512);") < 0)
            return -1;
        if (prepare(&subbook_, "INSERT INTO subbooks VALUES (?,?,?,?)") < 0 ||
            prepare(&entry_, "INSERT INTO entries VALUES (?,?,?,?,?,?,?,?,?,?)") < 0 ||
            prepare(&key_, "INSERT INTO keys VALUES (?,?,?,?,?,?)") < 0 ||
            prepare(&ref_, "INSERT INTO refs VALUES (?,?,?,?,?)") < 0 ||
            prepare(&fts_, "INSERT INTO entries_fts(rowid, heading, text) VALUES (?,?,?)") < 0)
            return -1;
        return 0;
    }

    int subbook(int index, const std::string &directory, const std::string &title, long long entries) override {
        sqlite3_bind_int(subbook_, 1, index);
        text(subbook_, 2, directory);
        text(subbook_, 3, title);
        sqlite3_bind_int64(subbook_, 4, entries);
        return step(subbook_);
    }

    void prepare(Record &r) const override {
        r.gaiji_json.clear();
        append_gaiji_json(r, r.gaiji_json);
        r.media_json.clear();
        append_media_json(r, r.media_json);
        append_search_text(r.heading, r.search_heading);
        append_search_text(r.text, r.search_text);
        for (const Key &k : r.keys) {
            append_folded_key(k.key, r.folded_keys);
            r.folded_keys += '\0';
        }
    }

    int record(const Record &r) override {
        const bool entry = std::strcmp(r.type, "entry") == 0;
        sqlite3_bind_int64(entry_, 1, r.id);
        sqlite3_bind_int(entry_, 2, r.subbook);
        sqlite3_bind_text(entry_, 3, r.type, -1, SQLITE_STATIC);
        const std::string position = position_text(r.position);
        text(entry_, 4, position);
        const std::string heading_position = position_text(r.heading_position);
        if (entry) {
            text(entry_, 5, heading_position);
        } else {
            sqlite3_bind_null(entry_, 5);
        }
        text(entry_, 6, r.heading);
        text(entry_, 7, r.text);
        text(entry_, 8, r.html);
        text(entry_, 9, r.gaiji_json);
        text(entry_, 10, r.media_json);
        if (step(entry_) < 0) return -1;
        sqlite3_bind_int64(fts_, 1, r.id);
        text(fts_, 2, r.search_heading);
        text(fts_, 3, r.search_text);
        if (step(fts_) < 0) return -1;
        std::size_t folded = 0;  // in r.folded_keys
        for (const Key &k : r.keys) {
            const std::size_t end = r.folded_keys.find('\0', folded);
            sqlite3_bind_int64(key_, 1, r.id);
            sqlite3_bind_text(key_, 2, k.key.data(), int(k.key.size()), SQLITE_STATIC);
            sqlite3_bind_text(key_, 3, r.folded_keys.data() + folded, int(end - folded), SQLITE_STATIC);
            folded = end + 1;
            sqlite3_bind_text(key_, 4, k.index, -1, SQLITE_STATIC);
            if (k.multi >= 0) {
                sqlite3_bind_int(key_, 5, k.multi);
                sqlite3_bind_int(key_, 6, k.multi_entry);
            } else {
                sqlite3_bind_null(key_, 5);
                sqlite3_bind_null(key_, 6);
            }
            if (step(key_) < 0) return -1;
        }
        for (const Reference &ref : r.references) {
            sqlite3_bind_int64(ref_, 1, r.id);
            text(ref_, 2, ref.text);
            const std::string target = position_text(ref.target);
            text(ref_, 3, target);
            if (ref.target_id) {
                sqlite3_bind_int64(ref_, 4, ref.target_id);
            } else {
                sqlite3_bind_null(ref_, 4);
            }
            sqlite3_bind_int(ref_, 5, ref.link ? 1 : 0);
            if (step(ref_) < 0) return -1;
        }
        return 0;
    }

    int finish() override {
        finalize();
        if (exec(finish_sql) < 0) return -1;
        const int closed = sqlite3_close(db_);
        db_ = nullptr;
        if (closed != SQLITE_OK) {
            error = "cannot close the database";
            return -1;
        }
        if (temporary_.commit() < 0) {
            error = "cannot rename into " + temporary_.final_path + ": " + create_error(errno);
            return -1;
        }
        return 0;
    }

    void abandon() override {
        finalize();
        if (db_ != nullptr) sqlite3_close(db_);
        db_ = nullptr;
        temporary_.remove();
    }

private:
    int fail(const std::string &what) {
        error = what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
        return -1;
    }
    int exec(const char *sql) {
        char *message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            error = std::string("cannot write the database: ") + (message ? message : sqlite3_errmsg(db_));
            sqlite3_free(message);
            return -1;
        }
        return 0;
    }
    int prepare(sqlite3_stmt **statement, const char *sql) {
        if (sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) != SQLITE_OK) return fail("cannot prepare");
        return 0;
    }
    static void text(sqlite3_stmt *statement, int column, const std::string &value) {
        // Every statement is stepped while what it was given is alive.
        sqlite3_bind_text(statement, column, value.data(), int(value.size()), SQLITE_STATIC);
    }
    int step(sqlite3_stmt *statement) {
        const int result = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (result != SQLITE_DONE) return fail("cannot write the database");
        return 0;
    }
    void finalize() {
        for (sqlite3_stmt **s : {&subbook_, &entry_, &key_, &ref_, &fts_}) {
            if (*s != nullptr) sqlite3_finalize(*s);
            *s = nullptr;
        }
    }

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *subbook_ = nullptr, *entry_ = nullptr, *key_ = nullptr, *ref_ = nullptr, *fts_ = nullptr;
    TemporaryFile temporary_;
};

}  // namespace

std::unique_ptr<Sink> make_sqlite_sink() { return std::make_unique<SqliteSink>(); }

}  // namespace vexport
