// The books that vserve serves, the full-text database beside them, and the
// lock that keeps the library to one thread at a time.
//
// Every piece of work on a book runs with use_book() held, from selecting
// the subbook to the last byte read.  A request that streams a large object
// takes it once per piece, so a slow client never holds it while the
// network waits; full-text search (SQLite) runs without it.
#ifndef VSERVE_LIBRARY_H
#define VSERVE_LIBRARY_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vorn.h"

namespace vserve {

// Where every entry of a subbook starts, in the order of the text: made
// from the subbook's indexes by the first request that needs it, then only
// read, by every thread alike.  The copies of a ServedSubbook share it.
struct TextOrder {
    std::once_flag made;
    std::vector<Position> starts;  // sorted, each once: 8 bytes an entry
};

struct ServedSubbook {
    SubbookCode code;
    std::string directory;
    std::string title;  // UTF-8
    bool word = false, endword = false, keyword = false;
    bool menu = false, copyright = false;
    std::string map_path;  // the external-character map in use, if any
    int map_entries = 0;
    std::shared_ptr<TextOrder> text_order = std::make_shared<TextOrder>();
};

struct ServedBook {
    std::string path;
    std::string name;  // the book directory's last component
    Book book;
    Appendix appendix;
    bool has_appendix = false;
    std::vector<ServedSubbook> subbooks;
};

class Fulltext;  // fulltext.h

struct Library {
    Library();
    ~Library();  // closes the books
    std::vector<std::unique_ptr<ServedBook>> books;
    std::vector<std::string> map_files;  // -g files, matched to subbooks by name
    std::string database;                // --database file, or empty
    std::unique_ptr<Fulltext> fulltext;  // open_fulltext, or none
    // The lock of use_book, for every book alike.
    std::mutex mutex;
};

// Held around the library's calls on a served book (its Book and Appendix
// handles, selected subbook and all).  The library keeps process-wide
// state (the text context, the search context, the slice cache), so this
// is one lock for every book today; once each Book keeps its own state it
// becomes a lock per book, or a bound copy of each book per thread, here
// and nowhere else.
[[nodiscard]] std::unique_lock<std::mutex> use_book(Library &library, const ServedBook &book);

// Binds a book (and its appendix when given); on failure returns false
// and sets *message.
bool open_book(Library &library, const std::string &path, const std::string &appendix,
               std::string *message);

// Selects a subbook of a served book for the work that follows.
bool select_subbook(ServedBook &book, const ServedSubbook &subbook);

void close_books(Library &library);

// The entries before and after `at` in the text of a subbook: for an
// entry's start the entries either side of it, for any other position the
// last entry starting before it and the first starting after it.  The
// first call on a subbook walks its indexes, with the subbook selected on
// book, under the same rule as any other library call on it.
struct TextNeighbours {
    bool has_previous = false, has_next = false;
    Position previous{}, next{};
};
TextNeighbours text_neighbours(ServedBook &book, const ServedSubbook &subbook, const Position &at);

}  // namespace vserve

#endif
