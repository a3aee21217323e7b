// Full-text search in a database that vexport --format sqlite wrote: its
// trigram index over headings and text, answered as entries of the served
// subbooks.
//
// The database is outside input like a book: it is opened read-only, with
// views, triggers and untrusted schema functions off, its tables checked to
// be the tables vexport writes, every query has a deadline and every string
// it returns a size limit.  Queries run one at a time on the one handle,
// under the database's own lock, never under the books' lock.
#ifndef VSERVE_FULLTEXT_H
#define VSERVE_FULLTEXT_H

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "library.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vserve {

// The open database: one handle, one prepared query.
class Fulltext {
public:
    ~Fulltext();
    sqlite3 *database = nullptr;
    sqlite3_stmt *query = nullptr;
    // Database subbook id -> (served book, served subbook).
    std::map<long long, std::pair<int, int>> subbooks;
    std::mutex mutex;  // one query at a time on the handle
    std::atomic<bool> interrupted{false};
    std::atomic<long long> limit_ms{2000};
    std::chrono::steady_clock::time_point deadline;  // of the running query, under mutex
    bool timed_out = false;
};

struct FulltextHit {
    int book, subbook;  // served numbers
    Position position;
    std::string heading;
};

// Opens the database into library.fulltext and matches its subbooks to the
// served ones by directory name; false with *message when it cannot be used.
bool open_fulltext(Library &library, const std::string &path, std::string *message);
void close_fulltext(Library &library);
bool have_fulltext(const Library &library);

// The time a query may take (2 s unless set).
void set_fulltext_deadline(Library &library, std::chrono::milliseconds deadline);
// Ends the running query, and every later one, at once (from any thread).
void interrupt_fulltext(Library &library);

enum class FulltextStatus { ok, failed, too_long };

// The entries whose heading or text holds the words (as one phrase), at
// most count of them after skipping first, in the index's order of
// relevance.
FulltextStatus search_fulltext(Library &library, const std::string &words, int first, int count,
                               std::vector<FulltextHit> *hits, bool *more);

}  // namespace vserve

#endif
