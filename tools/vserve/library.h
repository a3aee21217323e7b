// The books that vserve serves, the full-text database beside them, and the
// copies of both that requests work on.
//
// A Book is used by one thread at a time, so no request shares one: the
// Library the program opens is the first worker, and a request takes a
// worker of its own (take_worker) for its library calls, from selecting
// the subbook to the last byte read, then gives it back.  A worker is a
// Library too: a bound copy of every served book (same directory, appendix
// and maps), its own full-text connection and its own look-up state.
// Copies are made when every worker is taken, so there are as many as
// requests ever ran at once (the server's threads); none waits for
// another's library calls.  A request that streams a large object takes a
// worker once per piece, so a slow client holds none while the network
// waits.
#ifndef VSERVE_LIBRARY_H
#define VSERVE_LIBRARY_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vorn.h"

namespace vorn_lookup {
class Lookup;
}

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
    std::string appendix_path;  // empty without an appendix
    std::string name;  // the book directory's last component
    Book book;
    Appendix appendix;
    bool has_appendix = false;
    std::vector<ServedSubbook> subbooks;
};

class Fulltext;  // fulltext.h

struct Library {
    Library();
    ~Library();  // closes the books and the workers
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    std::vector<std::unique_ptr<ServedBook>> books;
    std::vector<std::string> map_files;  // -g files, matched to subbooks by name
    std::string database;                // --database file, or empty
    std::unique_ptr<Fulltext> fulltext;  // open_fulltext, or none
    std::unique_ptr<vorn_lookup::Lookup> lookup;  // made at the first look-up

    // The library a worker copies (null for the program's own), and, in
    // the program's own, the workers it made and those not taken.
    Library *origin = nullptr;
    std::mutex pool_mutex;  // held to take or give back a worker, never for the work
    std::vector<std::unique_ptr<Library>> copies;
    std::vector<Library *> idle;
    bool lent = false;  // this one is taken
};

// A taken worker, given back when it goes.
class Worker {
public:
    Worker(Library *origin, Library *worker) : origin_(origin), worker_(worker) {}
    Worker(Worker &&other) noexcept : origin_(other.origin_), worker_(other.worker_) { other.worker_ = nullptr; }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;
    ~Worker();
    // Null when no copy could be made (the books no longer bind).
    Library *get() const { return worker_; }

private:
    Library *origin_;
    Library *worker_;
};

// A worker of library's own for one thread's library calls: the library
// itself when it is free, else an idle copy, else a new one.
[[nodiscard]] Worker take_worker(Library &library);

// Makes copies until library has count workers (itself among them), so
// that a server answering count requests at once binds every copy it will
// use before it serves; a copy that cannot be made now is tried again
// when a request needs it.
void prepare_workers(Library &library, std::size_t count);

// The program's own library of a worker (the library itself when it is).
Library &origin_of(Library &library);
const Library &origin_of(const Library &library);

// The copies made so far, not counting the program's own library.
std::size_t worker_copies(Library &library);

// Binds a book (and its appendix when given); on failure returns false
// and sets *message.
bool open_book(Library &library, const std::string &path, const std::string &appendix,
               std::string *message);

// Selects a subbook of a served book for the work that follows.
bool select_subbook(ServedBook &book, const ServedSubbook &subbook);

// Closes the books of the library and of every worker copy.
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
