// Binding the served books and selecting their subbooks.
#include "library.h"

#include <strings.h>

#include <algorithm>

#include "exporter.h"
#include "fulltext.h"
#include "lookup.h"

namespace vserve {

namespace {

// A -g file whose name without its ending is the subbook's directory, in
// any case, else the map found where vquery looks for one.
void load_map(Library &library, Book &book, ServedSubbook *subbook) {
    std::string chosen;
    // No break here: when several -g files match the directory, the last one given wins.
    for (const std::string &file : library.map_files) {
        // The name is what lies between the last slash and the last dot: "maps/abc.v2.map" gives
        // "abc.v2", which matches a directory "ABC.V2" but not "abc".
        std::string name = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
        if (std::size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
        if (strcasecmp(name.c_str(), subbook->directory.c_str()) == 0) chosen = file;
    }
    if (chosen.empty()) {
        char found[VORN_PATH_LIMIT + 1];
        if (vorn_find_gaiji_map(&book, found, sizeof found) >= 0) chosen = found;
    }
    if (chosen.empty()) return;
    // The map is loaded for the subbook selected on book, so the caller selects it first. A map
    // that fails to load leaves map_path empty, and worker copies then skip it too.
    int entries = vorn_load_gaiji_map(&book, chosen.c_str());
    if (entries < 0) return;
    subbook->map_path = chosen;
    subbook->map_entries = entries;
}

// Binds a book and its appendix into served (initialised); false with
// *message when either cannot be bound, with nothing left bound.
bool bind_book(ServedBook &served, std::string *message) {
    // Both are initialised before anything is bound, so clear_book can clear the appendix of a
    // book that was given none.
    vorn_initialize(&served.book);
    vorn_initialize_appendix(&served.appendix);
    if (vorn_bind(&served.book, served.path.c_str()) < 0) {
        *message = "cannot open the book " + served.path + ": " + vorn_error_message();
        vorn_clear(&served.book);
        return false;
    }
    if (!served.appendix_path.empty()) {
        if (vorn_bind_appendix(&served.appendix, served.appendix_path.c_str()) < 0) {
            *message = "cannot open the appendix " + served.appendix_path + ": " + vorn_error_message();
            vorn_clear_appendix(&served.appendix);
            vorn_clear(&served.book);
            return false;
        }
        served.has_appendix = true;
    }
    return true;
}

void clear_book(ServedBook &served) {
    vorn_clear_appendix(&served.appendix);
    vorn_clear(&served.book);
}

// A worker copy of origin: every book bound again, with the maps the
// origin's subbooks use (its database connection is opened at its first
// full-text query).  Null when a book does not bind again.
std::unique_ptr<Library> make_copy(Library &origin) {
    auto copy = std::make_unique<Library>();
    copy->origin = &origin;
    std::string message;
    for (const auto &from : origin.books) {
        auto served = std::make_unique<ServedBook>();
        served->path = from->path;
        served->appendix_path = from->appendix_path;
        served->name = from->name;
        // Copying the records shares each subbook's text_order pointer, so an order of entries
        // made through one worker serves them all.
        served->subbooks = from->subbooks;
        // Returning here destroys the half-made copy, whose destructor closes the books already
        // added to it; bind_book has cleared the failing one itself.
        if (!bind_book(*served, &message)) return nullptr;
        for (const ServedSubbook &subbook : served->subbooks) {
            // Maps belong to the newly bound book, not to the copied record, so each is loaded
            // again with its subbook selected. A subbook that cannot be selected is passed over
            // and the copy is still used.
            if (subbook.map_path.empty() || vorn_set_subbook(&served->book, subbook.code) < 0) continue;
            vorn_load_gaiji_map(&served->book, subbook.map_path.c_str());
        }
        vorn_unset_subbook(&served->book);
        copy->books.push_back(std::move(served));
    }
    return copy;
}

}  // namespace

// Defined here rather than in the header because the unique_ptr members need the full types of
// Fulltext and Lookup, which the header only declares.
Library::Library() = default;
Library::~Library() { close_books(*this); }

Worker::~Worker() {
    // Null after a move, or when no copy could be made: there is nothing to give back.
    if (worker_ == nullptr) return;
    std::lock_guard<std::mutex> lock(origin_->pool_mutex);
    // The program's own library is marked by its lent flag and never enters idle; only copies do.
    if (worker_ == origin_)
        origin_->lent = false;
    else
        origin_->idle.push_back(worker_);
}

// Copies are made from the program's own library alone, so one step up always reaches the pool,
// whichever worker the caller holds.
Library &origin_of(Library &library) { return library.origin != nullptr ? *library.origin : library; }
const Library &origin_of(const Library &library) {
    return library.origin != nullptr ? *library.origin : library;
}

Worker take_worker(Library &library) {
    Library &origin = origin_of(library);
    {
        std::lock_guard<std::mutex> lock(origin.pool_mutex);
        if (!origin.lent) {
            origin.lent = true;
            return Worker(&origin, &origin);
        }
        if (!origin.idle.empty()) {
            Library *worker = origin.idle.back();
            origin.idle.pop_back();
            return Worker(&origin, worker);
        }
    }
    // Made outside the lock: the others keep taking and giving back
    // meanwhile.  Only the served records are read, which do not change.
    std::unique_ptr<Library> copy = make_copy(origin);
    // The caller gets a Worker whose get() is null and must check it before use.
    if (!copy) return Worker(&origin, nullptr);
    std::lock_guard<std::mutex> lock(origin.pool_mutex);
    origin.copies.push_back(std::move(copy));
    // The new copy goes straight to the caller, so it is not put in idle; the Worker's destructor
    // puts it there. Growing copies moves only the pointers, so the addresses held by idle and by
    // workers stay valid.
    return Worker(&origin, origin.copies.back().get());
}

void prepare_workers(Library &library, std::size_t count) {
    Library &origin = origin_of(library);
    std::lock_guard<std::mutex> lock(origin.pool_mutex);
    // The library itself counts as one worker: a count of 4 makes 3 copies, and 0 or 1 makes none.
    // The lock is held while binding, which works because make_copy does not take it.
    while (origin.copies.size() + 1 < count) {
        std::unique_ptr<Library> copy = make_copy(origin);
        if (!copy) return;
        origin.idle.push_back(copy.get());
        origin.copies.push_back(std::move(copy));
    }
}

std::size_t worker_copies(Library &library) {
    Library &origin = origin_of(library);
    std::lock_guard<std::mutex> lock(origin.pool_mutex);
    return origin.copies.size();
}

bool open_book(Library &library, const std::string &path, const std::string &appendix,
               std::string *message) {
    auto served = std::make_unique<ServedBook>();
    served->path = path;
    // Trailing slashes would leave the last component empty: "/books/abc/" is trimmed to
    // "/books/abc" and named "abc".
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::size_t slash = trimmed.rfind('/');
    served->name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    served->appendix_path = appendix;
    if (!bind_book(*served, message)) return false;
    SubbookCode codes[VORN_SUBBOOK_LIMIT];
    int count = vorn_subbook_list(&served->book, codes);
    for (int i = 0; i < count; ++i) {
        ServedSubbook subbook;
        subbook.code = codes[i];
        const char *directory = vorn_subbook_directory2(&served->book, codes[i]);
        subbook.directory = directory != nullptr ? directory : "";
        // The title, search and map calls below ask about the selected subbook. One that cannot be
        // selected is left out, so an index into subbooks need not equal the index into codes.
        if (vorn_set_subbook(&served->book, codes[i]) < 0) continue;
        const char *title = vorn_subbook_title(&served->book);
        subbook.title = title != nullptr ? title : "";
        subbook.word = vorn_have_word_search(&served->book) != 0;
        subbook.endword = vorn_have_endword_search(&served->book) != 0;
        subbook.keyword = vorn_have_keyword_search(&served->book) != 0;
        subbook.menu = vorn_have_menu(&served->book) != 0;
        subbook.copyright = vorn_have_copyright(&served->book) != 0;
        load_map(library, served->book, &subbook);
        served->subbooks.push_back(subbook);
    }
    vorn_unset_subbook(&served->book);
    // Books are opened before workers are made: a copy made earlier would not gain this one, and
    // make_copy reads the list without the lock.
    library.books.push_back(std::move(served));
    return true;
}

bool select_subbook(ServedBook &book, const ServedSubbook &subbook) {
    // Selects only on a change, so repeated requests for one subbook skip the call.
    if (vorn_subbook(&book.book) != subbook.code && vorn_set_subbook(&book.book, subbook.code) < 0)
        return false;
    if (book.has_appendix) {
        // The appendix subbook of the same directory, when it has one.
        int code = vorn_appendix_subbook2(&book.appendix, subbook.directory.c_str());
        // Without the unset, the appendix subbook of an earlier selection would stay in force for
        // this one.
        if (code < 0)
            vorn_unset_appendix_subbook(&book.appendix);
        else if (vorn_appendix_subbook(&book.appendix) != code)
            vorn_set_appendix_subbook(&book.appendix, code);
    }
    return true;
}

static_assert(sizeof(Position) == 8, "an entry's start is kept in 8 bytes");

TextNeighbours text_neighbours(ServedBook &book, const ServedSubbook &subbook, const Position &at) {
    TextOrder &order = *subbook.text_order;
    // Threads arriving during the walk wait for it, then share the result. The caller must have
    // selected the subbook, since the order is made only once for all copies.
    std::call_once(order.made, [&] {
        // vexport's catalogue walks every index (multi-search ones too);
        // of it only the entries' starts are kept.  A damaged index gives
        // the entries it still lists.
        vexport::KeyCatalogue catalogue;
        if (vorn_subbook(&book.book) == subbook.code) {
            catalogue.collect(&book.book, [](int) {});
            catalogue.number(1);
        }
        order.starts = std::move(catalogue.entry_positions);
        order.starts.shrink_to_fit();
    });
    const std::vector<Position> &starts = order.starts;
    TextNeighbours around;
    // With starts 10, 20, 30: at 20, from is 20 and after is 30, giving 10 and 30; at 25 both are
    // 30, giving 20 and 30; at 35 both are the end, giving 30 and no next. An empty list gives
    // neither.
    auto from = std::lower_bound(starts.begin(), starts.end(), at, vexport::before);
    auto after = from != starts.end() && vexport::same(*from, at) ? from + 1 : from;
    if (from != starts.begin()) {
        around.has_previous = true;
        around.previous = *(from - 1);
    }
    if (after != starts.end()) {
        around.has_next = true;
        around.next = *after;
    }
    return around;
}

void close_books(Library &library) {
    // Copies are taken out under the lock and destroyed after it is released. Every Worker must be
    // gone by then, or its destructor would put a dangling pointer back in idle. A second call
    // finds both lists empty and does nothing, so the destructor may follow an explicit close.
    std::vector<std::unique_ptr<Library>> copies;
    {
        std::lock_guard<std::mutex> lock(library.pool_mutex);
        copies.swap(library.copies);
        library.idle.clear();
    }
    copies.clear();  // each closes its own books
    for (auto &served : library.books) clear_book(*served);
    library.books.clear();
}

}  // namespace vserve
