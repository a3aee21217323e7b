// Full-text search in a database that vexport --format sqlite wrote: its
// trigram index over headings and text, answered as entries of the served
// subbooks.
//
// The database is outside input like a book: it is opened read-only, with
// views, triggers and untrusted schema functions off, its tables checked to
// be the tables vexport writes, every query has a deadline and every string
// it returns a size limit.  Each worker (library.h) has a connection of its
// own, so queries run side by side, each on its worker's thread.
#ifndef VSERVE_FULLTEXT_H
#define VSERVE_FULLTEXT_H

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "library.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vserve {

// One connection to the database: one handle, one prepared query, used by
// its worker's thread alone.
class Fulltext {
public:
    ~Fulltext();
    sqlite3 *database = nullptr;
    sqlite3_stmt *query = nullptr;
    // Database subbook id -> (served book, served subbook).
    std::map<long long, std::pair<int, int>> subbooks;
    // The program's own connection, whose interrupted and limit_ms rule
    // every worker's (null in that one).
    const Fulltext *origin = nullptr;
    std::atomic<bool> interrupted{false};
    std::atomic<long long> limit_ms{2000};
    std::chrono::steady_clock::time_point deadline;  // of the running query
    bool timed_out = false;
};

struct FulltextHit {
    int book, subbook;  // served numbers
    Position position;
    std::string heading;
};

// Opens the database into library.fulltext and matches its subbooks to the
// served ones by directory name; false with *message when it cannot be used.
// A worker opens its own connection at its first query.  Opening and
// closing happen while no request runs (start-up, shutdown).
bool open_fulltext(Library &library, const std::string &path, std::string *message);
// Closes the connections of the library and of every worker.
void close_fulltext(Library &library);
bool have_fulltext(const Library &library);

// The time a query may take (2 s unless set).
void set_fulltext_deadline(Library &library, std::chrono::milliseconds deadline);
// Ends the running queries of every worker, and every later one, at once
// (from any thread).
void interrupt_fulltext(Library &library);

enum class FulltextStatus { ok, failed, too_long };

// The entries whose heading or text holds the words (as one phrase), at
// most count of them after skipping first, in the index's order of
// relevance.
FulltextStatus search_fulltext(Library &library, const std::string &words, int first, int count,
                               std::vector<FulltextHit> *hits, bool *more);

}  // namespace vserve

#endif
