// SQLite output: one database written in one transaction under a temporary
// name beside the final one, then renamed into place.  The schema is in
// vexport(1); keep the two in step.
//
// Only the entries are written into the database as they come.  The
// full-text index (in shares), the keys and the references are written
// beside them, on threads and in databases of their own (anonymous ones,
// which SQLite removes itself), and their tables are copied into the
// database at the end, indexes and all: building the full-text index is
// most of the work, and the keys, known before the first entry is read,
// are indexed by the time the entries are written.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

#include "search_text.h"
#include "search_tokens.h"
#include "vexport.h"

namespace vexport {

namespace {

// The keys and the references are written into databases of their own
// first (KeysWriter, RefsWriter), with the same tables and indexes.
#define KEYS_TABLE \
    "CREATE TABLE keys (\n" \
    "  entry INTEGER NOT NULL REFERENCES entries(id),\n" \
    "  key TEXT NOT NULL,\n" \
    "  folded TEXT NOT NULL,\n" \
    "  kind TEXT NOT NULL,\n" \
    "  multi INTEGER,\n" \
    "  multi_entry INTEGER\n" \
    ");\n"
#define REFS_TABLE \
    "CREATE TABLE refs (\n" \
    "  entry INTEGER NOT NULL REFERENCES entries(id),\n" \
    "  text TEXT NOT NULL,\n" \
    "  target TEXT NOT NULL,\n" \
    "  target_entry INTEGER REFERENCES entries(id),\n" \
    "  link INTEGER NOT NULL\n" \
    ");\n"
#define KEYS_BY_ENTRY "CREATE INDEX keys_by_entry ON keys(entry);\n"
#define REFS_BY_ENTRY "CREATE INDEX refs_by_entry ON refs(entry);\n"
#define KEYS_TEXT_INDEXES \
    "CREATE INDEX keys_by_key ON keys(key);\n" \
    "CREATE INDEX keys_by_folded ON keys(folded);\n"

const char keys_schema[] = KEYS_TABLE KEYS_BY_ENTRY;
const char refs_schema[] = REFS_TABLE REFS_BY_ENTRY;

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
)" KEYS_TABLE REFS_TABLE KEYS_BY_ENTRY REFS_BY_ENTRY;

// Merging segments while building costs more than the building itself:
// merges are held back while writing and set to their defaults again
// before the index is copied, for later writers of the database.
#define FULLTEXT_SCHEMA(TOKENIZER) \
    "CREATE VIRTUAL TABLE entries_fts USING fts5(\n" \
    "  heading, text, content='', tokenize='" TOKENIZER "'\n" \
    ");\n" \
    "INSERT INTO entries_fts(entries_fts, rank) VALUES('automerge', 0);\n" \
    "INSERT INTO entries_fts(entries_fts, rank) VALUES('crisismerge', 512);\n"
const char fulltext_schema[] = FULLTEXT_SCHEMA("unicode61 remove_diacritics 2");
// The builders' tokenizer makes the same tokens, faster (search_tokens.h).
const char builder_schema[] = FULLTEXT_SCHEMA("vexport_search");

// Building the full-text index is most of the work: it is shared among
// this many threads at most (each holds a cache of its own).
constexpr unsigned max_fulltext_builders = 6;

// Positions are texts, whose order is not the entries': the index is
// made in one go once they are all written, not entry by entry.
const char finish_sql[] = "CREATE INDEX entries_by_position ON entries(subbook, position); COMMIT;";

// The tables an FTS5 table keeps its index in (contentless: no content).
const char *const fulltext_tables[] = {"entries_fts_data", "entries_fts_idx", "entries_fts_docsize",
                                       "entries_fts_config"};

// Attaches the database at path as "output".
int attach(sqlite3 *db, const std::string &path, std::string &error);

int exec_on(sqlite3 *db, const char *sql, std::string &error) {
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        error = std::string("cannot write the database: ") + (message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        return -1;
    }
    return 0;
}

// Inserts rows many to a statement: stepping a statement costs about as
// much as writing a short row.
class RowInserter {
public:
    explicit RowInserter(int rows_per_statement = 16) : rows_per_statement_(rows_per_statement) {}

    RowInserter(const RowInserter &) = delete;
    RowInserter &operator=(const RowInserter &) = delete;
    ~RowInserter() { finalize(); }

    // Prepares the statements for a table of this many columns.
    int prepare(sqlite3 *db, const char *table, int columns, std::string &error) {
        db_ = db;
        columns_ = columns;
        std::string row = "(?";
        for (int i = 1; i < columns; ++i) row += ",?";
        row += ')';
        std::string sql = std::string("INSERT INTO ") + table + " VALUES " + row;
        if (prepare_one(sql, &one_, error) < 0) return -1;
        if (rows_per_statement_ == 1) return 0;
        for (int i = 1; i < rows_per_statement_; ++i) sql += "," + row;
        return prepare_one(sql, &many_, error);
    }

    // Inserts rows 0 to count - 1: bind(statement, first, i) binds the
    // columns of row i to the parameters from first on.  Bound texts are
    // to stay alive until insert returns.
    template <typename Bind>
    int insert(std::size_t count, Bind &&bind, std::string &error) {
        std::size_t i = 0;
        for (; many_ != nullptr && i + rows_per_statement_ <= count; i += rows_per_statement_) {
            for (int r = 0; r < rows_per_statement_; ++r) bind(many_, r * columns_ + 1, i + std::size_t(r));
            if (step(many_, error) < 0) return -1;
        }
        for (; i < count; ++i) {
            bind(one_, 1, i);
            if (step(one_, error) < 0) return -1;
        }
        return 0;
    }

    void finalize() {
        for (sqlite3_stmt **s : {&one_, &many_}) {
            if (*s != nullptr) sqlite3_finalize(*s);
            *s = nullptr;
        }
    }

private:
    int prepare_one(const std::string &sql, sqlite3_stmt **statement, std::string &error) {
        if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), statement, nullptr) == SQLITE_OK) return 0;
        error = std::string("cannot prepare: ") + sqlite3_errmsg(db_);
        return -1;
    }
    int step(sqlite3_stmt *statement, std::string &error) {
        const int result = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (result == SQLITE_DONE) return 0;
        error = std::string("cannot write the database: ") + sqlite3_errmsg(db_);
        return -1;
    }

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *one_ = nullptr, *many_ = nullptr;
    int columns_ = 0;
    const int rows_per_statement_;
};

void bind_text(sqlite3_stmt *statement, int column, std::string_view value) {
    // Every statement is stepped while what it was given is alive.
    sqlite3_bind_text(statement, column, value.data(), int(value.size()), SQLITE_STATIC);
}

// A database of its own (an anonymous one, which SQLite removes itself)
// written on a thread of its own from the chunks of rows handed to it, in
// order.
template <typename Chunk>
class Worker {
public:
    // Derived classes call stop() in their destructors: it finalizes
    // their statements.
    virtual ~Worker() = default;

    // Opens the database with a page cache of this many KiB and runs sql.
    int start(const char *sql, int cache_kib, std::string &error) {
        if (sqlite3_open_v2("", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            error = "cannot open a temporary database";
            return -1;
        }
        const std::string settings = "PRAGMA page_size=16384; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                                     "PRAGMA cache_size=-" + std::to_string(cache_kib) + "; BEGIN;";
        if (exec_on(db_, settings.c_str(), error) < 0 ||
            exec_on(db_, sql, error) < 0 || prepare(error) < 0)
            return -1;
        thread_ = std::thread([this] { run(); });
        return 0;
    }

    // Hands rows to the thread; waits while it is a few chunks behind, so
    // that memory stays bounded.  -1 once it failed.
    int give(Chunk &&chunk, std::string &error) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return queue_.size() < 2 || failed_; });
        if (failed_) {
            error = error_;
            return -1;
        }
        queue_.push_back(std::move(chunk));
        ready_.notify_one();
        return 0;
    }

    // Lets the thread end once it has written what it was given, and
    // then run finish_sql.
    void close_input() {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        ready_.notify_one();
    }

    // Waits for the thread's end.
    int end(std::string &error) {
        close_input();
        if (thread_.joinable()) thread_.join();
        if (failed_) {
            error = error_;
            return -1;
        }
        return 0;
    }

    sqlite3 *db() const { return db_; }

    // Ends the writing and copies the table, indexes and all, into the
    // database at path, whose own table is empty and which no other
    // connection is writing.
    int copy_table_into(const std::string &path, const char *table, std::string &error) {
        if (end(error) < 0 || attach(db_, path, error) < 0) return -1;
        const std::string sql = std::string("PRAGMA output.journal_mode=OFF; PRAGMA output.synchronous=OFF; BEGIN;") +
                                "INSERT INTO output." + table + " SELECT * FROM main." + table + ";" +
                                "COMMIT; DETACH output;";
        return exec_on(db_, sql.c_str(), error);
    }

    void stop() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                done_ = true;
                failed_ = true;  // what is queued is not written
                ready_.notify_one();
                room_.notify_all();
            }
            thread_.join();
        }
        finalize();
        if (db_ != nullptr) sqlite3_close(db_);
        db_ = nullptr;
    }

protected:
    virtual int prepare(std::string &error) = 0;
    // Writes the rows; -1 with a message in error.
    virtual int write(const Chunk &chunk, std::string &error) = 0;
    // What is run once every row is written.
    virtual const char *finish_sql() const = 0;
    virtual void finalize() = 0;

    sqlite3 *db_ = nullptr;

private:
    void run() {
        std::string error;
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return !queue_.empty() || done_; });
                if (failed_) return;
                if (queue_.empty()) break;
                chunk = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_all();
            }
            if (write(chunk, error) < 0) break;
        }
        if (error.empty()) {
            finalize();
            exec_on(db_, finish_sql(), error);
        }
        if (!error.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = error;
            failed_ = true;
            room_.notify_all();
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Chunk> queue_;
    bool done_ = false, failed_ = false;
    std::string error_;
};

// The search forms of a batch of records, taken from them.
struct FulltextChunk {
    struct Row {
        long long id;
        std::string heading, text;
    };
    std::vector<Row> rows;
};

// Builds a share of the full-text index from the search forms handed to
// it, in rowid order.
class FulltextBuilder : public Worker<FulltextChunk> {
public:
    ~FulltextBuilder() override { stop(); }
    // The index is written a segment at a time, appended: a small cache
    // does.
    int start(std::string &error) { return Worker::start("", 4096, error); }

private:
    int prepare(std::string &error) override {
        const char *schema = register_search_tokenizer(db_) ? builder_schema : fulltext_schema;
        if (exec_on(db_, schema, error) < 0) return -1;
        return insert_.prepare(db_, "entries_fts(rowid, heading, text)", 3, error);
    }
    int write(const FulltextChunk &chunk, std::string &error) override {
        return insert_.insert(
            chunk.rows.size(),
            [&chunk](sqlite3_stmt *s, int first, std::size_t i) {
                const FulltextChunk::Row &r = chunk.rows[i];
                sqlite3_bind_int64(s, first, r.id);
                bind_text(s, first + 1, r.heading);
                bind_text(s, first + 2, r.text);
            },
            error);
    }
    // What was given is written out (COMMIT) before merges are let back
    // on, else that write would start merging every segment.
    const char *finish_sql() const override {
        return "COMMIT; BEGIN;"
               "INSERT INTO entries_fts(entries_fts, rank) VALUES('automerge', 4);"
               "INSERT INTO entries_fts(entries_fts, rank) VALUES('crisismerge', 16);"
               "COMMIT;";
    }
    void finalize() override { insert_.finalize(); }

    // A virtual table takes rows many to a statement slowly.
    RowInserter insert_{1};
};

// The keys of a subbook's entries.
struct KeysChunk {
    SubbookKeys keys;
    bool last = false;  // no keys follow
};

// Writes the keys, folding them, and then makes their indexes, beside the
// rest: the keys of every subbook are known before its entries are read,
// so this is mostly done by the time the entries are.  They are copied
// into the database at the end, indexes and all, as they are.
class KeysWriter : public Worker<KeysChunk> {
    static constexpr int rows_per_statement = 16;

public:
    ~KeysWriter() override { stop(); }
    int start(unsigned threads, std::string &error) {
        // Sorting the keys for their indexes is most of the work: with a
        // small cache the sorter sorts runs of them on helper threads and
        // merges them.
        index_sql_ = "PRAGMA cache_size=-2048; PRAGMA threads=" + std::to_string(std::clamp(threads, 1u, 4u)) +
                     ";" KEYS_TEXT_INDEXES;
        finish_sql_ = index_sql_ + "COMMIT;";
        return Worker::start(keys_schema, 16384, error);
    }

    // Copies the table as copy_table_into does, leaving out the keys of
    // the entries given.
    int copy_into(const std::string &path, const std::vector<long long> &left_out, std::string &error) {
        if (end(error) < 0 || remove(left_out, error) < 0) return -1;
        return copy_table_into(path, "keys", error);
    }

private:
    int prepare(std::string &error) override { return insert_.prepare(db_, "keys", 6, error); }
    int write(const KeysChunk &chunk, std::string &error) override {
        const SubbookKeys &keys = chunk.keys;
        const int written = insert_.insert(
            keys.keys.size(),
            [&](sqlite3_stmt *s, int first, std::size_t i) {
                const SubbookKeys::Entry &k = keys.keys[i];
                // Each row of a statement has a folded key of its own,
                // alive until the statement is stepped.
                std::string &folded = folded_[i % folded_.size()];
                folded.clear();
                append_folded_key(keys.text(k), folded);
                sqlite3_bind_int64(s, first, k.entry);
                bind_text(s, first + 1, keys.text(k));
                bind_text(s, first + 2, folded);
                sqlite3_bind_text(s, first + 3, k.index, -1, SQLITE_STATIC);
                if (k.multi >= 0) {
                    sqlite3_bind_int(s, first + 4, k.multi);
                    sqlite3_bind_int(s, first + 5, k.multi_entry);
                } else {
                    sqlite3_bind_null(s, first + 4);
                    sqlite3_bind_null(s, first + 5);
                }
            },
            error);
        if (written < 0 || !chunk.last) return written;
        indexed_ = true;
        return exec_on(db_, index_sql_.c_str(), error);
    }
    // The indexes, unless the last keys made them.
    const char *finish_sql() const override { return indexed_ ? "COMMIT;" : finish_sql_.c_str(); }
    void finalize() override { insert_.finalize(); }

    // Deletes the keys of these entries.
    int remove(const std::vector<long long> &entries, std::string &error) {
        if (entries.empty()) return 0;
        sqlite3_stmt *statement = nullptr;
        if (exec_on(db_, "BEGIN;", error) < 0) return -1;
        if (sqlite3_prepare_v2(db_, "DELETE FROM keys WHERE entry = ?", -1, &statement, nullptr) != SQLITE_OK) {
            error = std::string("cannot prepare: ") + sqlite3_errmsg(db_);
            return -1;
        }
        int result = SQLITE_DONE;
        for (std::size_t i = 0; i < entries.size() && result == SQLITE_DONE; ++i) {
            sqlite3_bind_int64(statement, 1, entries[i]);
            result = sqlite3_step(statement);
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        if (result == SQLITE_DONE) return exec_on(db_, "COMMIT;", error);
        error = std::string("cannot write the database: ") + sqlite3_errmsg(db_);
        return -1;
    }

    RowInserter insert_{rows_per_statement};
    std::array<std::string, rows_per_statement> folded_;
    std::string index_sql_, finish_sql_;
    bool indexed_ = false;  // set and read on the writing thread only
};

// The references of a batch of records.
struct RefsChunk {
    struct Row {
        long long entry;
        std::string text;
        Position target;
        long long target_id;
        bool link;
    };
    std::vector<Row> rows;
};

class RefsWriter : public Worker<RefsChunk> {
public:
    ~RefsWriter() override { stop(); }
    int start(std::string &error) { return Worker::start(refs_schema, 2048, error); }

private:
    int prepare(std::string &error) override { return insert_.prepare(db_, "refs", 5, error); }
    int write(const RefsChunk &chunk, std::string &error) override {
        targets_.resize(chunk.rows.size());
        for (std::size_t i = 0; i < chunk.rows.size(); ++i) targets_[i] = position_text(chunk.rows[i].target);
        return insert_.insert(
            chunk.rows.size(),
            [&](sqlite3_stmt *s, int first, std::size_t i) {
                const RefsChunk::Row &r = chunk.rows[i];
                sqlite3_bind_int64(s, first, r.entry);
                bind_text(s, first + 1, r.text);
                bind_text(s, first + 2, targets_[i]);
                if (r.target_id) {
                    sqlite3_bind_int64(s, first + 3, r.target_id);
                } else {
                    sqlite3_bind_null(s, first + 3);
                }
                sqlite3_bind_int(s, first + 4, r.link ? 1 : 0);
            },
            error);
    }
    const char *finish_sql() const override { return "COMMIT;"; }
    void finalize() override { insert_.finalize(); }

    RowInserter insert_;
    std::vector<std::string> targets_;
};

int attach(sqlite3 *db, const std::string &path, std::string &error) {
    sqlite3_stmt *attach = nullptr;
    sqlite3_prepare_v2(db, "ATTACH ?1 AS output", -1, &attach, nullptr);
    sqlite3_bind_text(attach, 1, path.c_str(), -1, SQLITE_STATIC);
    const int attached = sqlite3_step(attach);
    sqlite3_finalize(attach);
    if (attached == SQLITE_DONE) return 0;
    error = std::string("cannot write the database: ") + sqlite3_errmsg(db);
    return -1;
}

// The index's own records, read and written as the index keeps them: the
// averages (rows, then tokens per column) and the structure (levels of
// segments), in SQLite's variable-length integers.
constexpr long long averages_id = 1, structure_id = 10;
constexpr int segment_shift = 37;  // a page's id: segment << 37, then height and page

bool get_varint(const unsigned char *&p, const unsigned char *end, unsigned long long &value) {
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (p == end) return false;
        const unsigned char b = *p++;
        if (i == 8) {
            value = value << 8 | b;
            return true;
        }
        value = value << 7 | (b & 0x7F);
        if ((b & 0x80) == 0) return true;
    }
    return true;
}

void put_varint(unsigned long long value, std::string &out) {
    unsigned char bytes[10];
    if (value >> 56 != 0) {
        out += char(0);  // not reached: no count here is that large
        return;
    }
    int n = 0;
    do {
        bytes[n++] = (unsigned char)(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out += char(bytes[--n] | 0x80);
    out += char(bytes[0]);
}

struct Segment {
    unsigned long long id, first, last;
};
struct Structure {
    std::string cookie = std::string(4, '\0');
    unsigned long long writes = 0;
    std::vector<std::vector<Segment>> levels;
};

bool parse_structure(const std::string &block, Structure &s) {
    const auto *p = reinterpret_cast<const unsigned char *>(block.data());
    const unsigned char *end = p + block.size();
    if (block.size() < 4) return false;
    p += 4;  // the cookie
    unsigned long long levels = 0, segments = 0, total = 0;
    if (!get_varint(p, end, levels) || !get_varint(p, end, segments) || !get_varint(p, end, s.writes)) return false;
    if (levels > 64 || segments > 65535) return false;
    s.levels.resize(levels);
    for (std::vector<Segment> &level : s.levels) {
        unsigned long long merging = 0, count = 0;
        if (!get_varint(p, end, merging) || !get_varint(p, end, count) || merging != 0 || count > segments) return false;
        for (unsigned long long i = 0; i < count; ++i) {
            Segment g;
            if (!get_varint(p, end, g.id) || !get_varint(p, end, g.first) || !get_varint(p, end, g.last)) return false;
            level.push_back(g);
        }
        total += count;
    }
    return total == segments && p == end;
}

std::string structure_block(const Structure &s) {
    std::string out = s.cookie;
    std::size_t segments = 0;
    for (const std::vector<Segment> &level : s.levels) segments += level.size();
    put_varint(s.levels.size(), out);
    put_varint(segments, out);
    put_varint(s.writes, out);
    for (const std::vector<Segment> &level : s.levels) {
        put_varint(0, out);
        put_varint(level.size(), out);
        for (const Segment &g : level) {
            put_varint(g.id, out);
            put_varint(g.first, out);
            put_varint(g.last, out);
        }
    }
    return out;
}

int read_block(sqlite3 *db, long long id, std::string &block) {
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "SELECT block FROM main.entries_fts_data WHERE id = ?", -1, &select, nullptr);
    sqlite3_bind_int64(select, 1, id);
    const int found = sqlite3_step(select);
    if (found == SQLITE_ROW)
        block.assign(static_cast<const char *>(sqlite3_column_blob(select, 0)), std::size_t(sqlite3_column_bytes(select, 0)));
    sqlite3_finalize(select);
    return found == SQLITE_ROW ? 0 : -1;
}

// The full-text index, built in shares on several threads: the rows go
// to the builders a chunk at a time, in turn, and each builds an index of
// its own.  At the end their segments are copied into the database under
// new numbers and listed in one structure, as if one builder had written
// them all: segments may hold any rows, the index reads them together.
class Fulltext {
public:
    int start(unsigned count, std::string &error) {
        // Shares are merged only when this SQLite keeps the index's
        // records as they are read here; else one builder does it all.
        if (count > 1 && !structure_understood()) count = 1;
        builders_.resize(std::max(1u, count));
        for (std::unique_ptr<FulltextBuilder> &b : builders_) {
            b = std::make_unique<FulltextBuilder>();
            if (b->start(error) < 0) return -1;
        }
        return 0;
    }

    // Takes the search forms.
    void add(long long id, std::string &heading, std::string &text) {
        chunk_.rows.push_back({id, std::move(heading), std::move(text)});
    }

    int flush(std::string &error) {
        if (chunk_.rows.empty()) return 0;
        FulltextBuilder &b = *builders_[next_++ % builders_.size()];
        const int given = b.give(std::move(chunk_), error);
        chunk_ = {};
        return given;
    }

    // Ends the building and copies the index into the database at path,
    // which no other connection is writing.
    int copy_into(const std::string &path, std::string &error) {
        if (flush(error) < 0) return -1;
        for (std::unique_ptr<FulltextBuilder> &b : builders_) b->close_input();
        for (std::unique_ptr<FulltextBuilder> &b : builders_)
            if (b->end(error) < 0) return -1;
        const bool merge = builders_.size() > 1;
        Structure all;
        bool have_structure = false, have_averages = false, counted = false;
        unsigned long long rows = 0, tokens[2] = {0, 0};
        unsigned long long offset = 0;  // added to the segment numbers of the builder being copied
        for (std::size_t i = 0; i < builders_.size(); ++i) {
            sqlite3 *db = builders_[i]->db();
            std::string block;
            Structure s;  // none: nothing was written
            if (merge && read_block(db, structure_id, block) == 0) {
                if (!parse_structure(block, s)) return fail("cannot merge the full-text index", error);
                if (!have_structure) all.cookie = block.substr(0, 4);
                have_structure = true;
            }
            unsigned long long most = 0;
            for (std::size_t l = 0; l < s.levels.size(); ++l) {
                if (all.levels.size() <= l) all.levels.emplace_back();
                for (Segment g : s.levels[l]) {
                    most = std::max(most, g.id);
                    g.id += offset;
                    all.levels[l].push_back(g);
                }
            }
            all.writes += s.writes;
            block.clear();
            if (merge && read_block(db, averages_id, block) == 0) have_averages = true;
            if (!block.empty()) {  // empty: no row counted yet
                counted = true;
                const auto *p = reinterpret_cast<const unsigned char *>(block.data());
                const unsigned char *end = p + block.size();
                unsigned long long n = 0, h = 0, t = 0;
                if (!get_varint(p, end, n) || !get_varint(p, end, h) || !get_varint(p, end, t))
                    return fail("cannot merge the full-text index", error);
                rows += n;
                tokens[0] += h;
                tokens[1] += t;
            }
            if (attach(db, path, error) < 0) return -1;
            const std::string shift = std::to_string(offset << segment_shift);
            std::string sql = "PRAGMA output.journal_mode=OFF; PRAGMA output.synchronous=OFF; BEGIN;";
            if (i == 0) {
                for (const char *table : fulltext_tables) sql += std::string("DELETE FROM output.") + table + ";";
                sql += "INSERT INTO output.entries_fts_config SELECT * FROM main.entries_fts_config;";
            }
            sql += "INSERT INTO output.entries_fts_data SELECT id + " + shift + ", block FROM main.entries_fts_data";
            sql += merge ? " WHERE id >= " + std::to_string(1LL << segment_shift) + ";" : std::string(";");
            sql += "INSERT INTO output.entries_fts_idx SELECT segid + " + std::to_string(offset) +
                   ", term, pgno FROM main.entries_fts_idx;";
            sql += "INSERT INTO output.entries_fts_docsize SELECT * FROM main.entries_fts_docsize;";
            sql += "COMMIT; DETACH output;";
            if (exec_on(db, sql.c_str(), error) < 0) return -1;
            offset += most;
        }
        if (!merge) return 0;
        if (offset > 65535) return fail("cannot merge the full-text index: too many segments", error);
        std::string averages;
        if (counted) {
            put_varint(rows, averages);
            put_varint(tokens[0], averages);
            put_varint(tokens[1], averages);
        }
        sqlite3 *db = builders_[0]->db();
        if (attach(db, path, error) < 0 ||
            exec_on(db, "PRAGMA output.journal_mode=OFF; PRAGMA output.synchronous=OFF; BEGIN;", error) < 0)
            return -1;
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO output.entries_fts_data VALUES (?, ?)", -1, &insert, nullptr);
        int result = SQLITE_DONE;
        const std::string structure = structure_block(all);
        for (const auto &[id, block] : {std::pair<long long, const std::string *>{averages_id, &averages},
                                        std::pair<long long, const std::string *>{structure_id, &structure}}) {
            if (!(id == averages_id ? have_averages : have_structure)) continue;
            sqlite3_bind_int64(insert, 1, id);
            sqlite3_bind_blob(insert, 2, block->data(), int(block->size()), SQLITE_STATIC);
            if (result == SQLITE_DONE) result = sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        if (result != SQLITE_DONE) return fail(std::string("cannot write the database: ") + sqlite3_errmsg(db), error);
        return exec_on(db, "COMMIT; DETACH output;", error);
    }

    void stop() {
        for (std::unique_ptr<FulltextBuilder> &b : builders_)
            if (b) b->stop();
    }

private:
    static int fail(const std::string &what, std::string &error) {
        error = what;
        return -1;
    }

    // Whether the structure of a small index reads as expected.
    static bool structure_understood() {
        sqlite3 *db = nullptr;
        std::string error, block;
        Structure s;
        const bool ok = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                        exec_on(db, fulltext_schema, error) == 0 &&
                        exec_on(db, "INSERT INTO entries_fts(rowid, heading, text) VALUES (7, 'a', 'b c');", error) == 0 &&
                        read_block(db, structure_id, block) == 0 && parse_structure(block, s) && s.levels.size() == 1 &&
                        s.levels[0].size() == 1 && s.levels[0][0].id == 1;
        sqlite3_close(db);
        return ok;
    }

    std::vector<std::unique_ptr<FulltextBuilder>> builders_;
    FulltextChunk chunk_;  // being filled by the writer
    std::size_t next_ = 0;
};

class SqliteSink : public Sink {
public:
    ~SqliteSink() override { abandon(); }

    int open(const std::string &path) override {
        if (path == "-") {
            error = "the sqlite format needs an output file (-o FILE)";
            return -1;
        }
        static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) + sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
        (void)configured;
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
            exec(schema) < 0 || exec(fulltext_schema) < 0 || exec(KEYS_TEXT_INDEXES) < 0 ||
            exec("PRAGMA cache_size=-16384;") < 0)
            return -1;
        if (fulltext_.start(std::min(threads, max_fulltext_builders), error) < 0 || keys_.start(threads, error) < 0 ||
            refs_.start(error) < 0)
            return -1;
        if (subbooks_.prepare(db_, "subbooks", 4, error) < 0 || entries_.prepare(db_, "entries", 10, error) < 0)
            return -1;
        return 0;
    }

    int subbook(int index, const std::string &directory, const std::string &title, long long entries) override {
        return subbooks_.insert(
            1,
            [&](sqlite3_stmt *s, int first, std::size_t) {
                sqlite3_bind_int(s, first, index);
                bind_text(s, first + 1, directory);
                bind_text(s, first + 2, title);
                sqlite3_bind_int64(s, first + 3, entries);
            },
            error);
    }

    bool takes_keys() const override { return true; }
    int keys(SubbookKeys &&keys, bool last) override { return keys_.give({std::move(keys), last}, error); }
    void skipped(long long id) override { skipped_.push_back(id); }

    void prepare(Record &r) const override {
        r.gaiji_json.clear();
        append_gaiji_json(r, r.gaiji_json);
        r.media_json.clear();
        append_media_json(r, r.media_json);
        // The heading is indexed once: when it is the text's first line,
        // the text column holds the rest.
        append_search_text(r.heading, r.search_heading);
        std::string_view text = r.text;
        if (!r.heading.empty() && text.size() > r.heading.size() && text.compare(0, r.heading.size(), r.heading) == 0 &&
            text[r.heading.size()] == '\n')
            text.remove_prefix(r.heading.size() + 1);
        append_search_text(text, r.search_text);
    }

    // The records of a batch are written together at its end; their
    // search forms and references are taken for the other writers.
    int record(Record &r) override {
        batch_.push_back(&r);
        fulltext_.add(r.id, r.search_heading, r.search_text);
        for (Reference &ref : r.references)
            references_.rows.push_back({r.id, std::move(ref.text), ref.target, ref.target_id, ref.link});
        return 0;
    }

    int end_batch() override {
        if (write_entries() < 0) return -1;
        batch_.clear();
        if (!references_.rows.empty()) {
            const int given = refs_.give(std::move(references_), error);
            references_ = {};
            if (given < 0) return -1;
        }
        return fulltext_.flush(error);
    }

    int finish() override {
        if (end_batch() < 0) return -1;
        finalize();
        keys_.close_input();  // its indexes are made while the rest is copied
        refs_.close_input();
        if (exec(finish_sql) < 0) return -1;
        const int closed = sqlite3_close(db_);
        db_ = nullptr;
        if (closed != SQLITE_OK) {
            error = "cannot close the database";
            return -1;
        }
        if (fulltext_.copy_into(temporary_.path, error) < 0) return -1;
        // The keys last: their indexes may still be in the making.
        if (refs_.copy_table_into(temporary_.path, "refs", error) < 0 ||
            keys_.copy_into(temporary_.path, skipped_, error) < 0)
            return -1;
        stop_writers();
        if (temporary_.commit() < 0) {
            error = "cannot rename into " + temporary_.final_path + ": " + create_error(errno);
            return -1;
        }
        return 0;
    }
    void abandon() override {
        stop_writers();
        finalize();
        if (db_ != nullptr) sqlite3_close(db_);
        db_ = nullptr;
        temporary_.remove();
    }

private:
    void stop_writers() {
        fulltext_.stop();
        keys_.stop();
        refs_.stop();
    }

    int write_entries() {
        positions_.resize(2 * batch_.size());
        for (std::size_t i = 0; i < batch_.size(); ++i) {
            positions_[2 * i] = position_text(batch_[i]->position);
            positions_[2 * i + 1] = position_text(batch_[i]->heading_position);
        }
        return entries_.insert(
            batch_.size(),
            [this](sqlite3_stmt *s, int first, std::size_t i) {
                const Record &r = *batch_[i];
                sqlite3_bind_int64(s, first, r.id);
                sqlite3_bind_int(s, first + 1, r.subbook);
                sqlite3_bind_text(s, first + 2, r.type, -1, SQLITE_STATIC);
                bind_text(s, first + 3, positions_[2 * i]);
                if (std::strcmp(r.type, "entry") == 0) {
                    bind_text(s, first + 4, positions_[2 * i + 1]);
                } else {
                    sqlite3_bind_null(s, first + 4);
                }
                bind_text(s, first + 5, r.heading);
                bind_text(s, first + 6, r.text);
                bind_text(s, first + 7, r.html);
                bind_text(s, first + 8, r.gaiji_json);
                bind_text(s, first + 9, r.media_json);
            },
            error);
    }

    int fail(const std::string &what) {
        error = what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
        return -1;
    }
    int exec(const char *sql) { return exec_on(db_, sql, error); }
    void finalize() {
        subbooks_.finalize();
        entries_.finalize();
    }

    sqlite3 *db_ = nullptr;
    RowInserter subbooks_{1}, entries_;
    Fulltext fulltext_;
    KeysWriter keys_;
    RefsWriter refs_;
    // The records of the batch being written and the texts of their
    // positions (two a record); their references.
    std::vector<const Record *> batch_;
    std::vector<std::string> positions_;
    RefsChunk references_;
    std::vector<long long> skipped_;  // entries whose keys are left out
    TemporaryFile temporary_;
};

}  // namespace

std::unique_ptr<Sink> make_sqlite_sink() { return std::make_unique<SqliteSink>(); }

}  // namespace vexport
