// Binding the served books and selecting their subbooks.
#include "library.h"

#include <strings.h>

#include <algorithm>

#include "exporter.h"
#include "fulltext.h"

namespace vserve {

namespace {

// A -g file whose name without its ending is the subbook's directory, in
// any case, else the map found where vquery looks for one.
void load_map(Library &library, Book &book, ServedSubbook *subbook) {
    std::string chosen;
    for (const std::string &file : library.map_files) {
        std::string name = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
        if (std::size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
        if (strcasecmp(name.c_str(), subbook->directory.c_str()) == 0) chosen = file;
    }
    if (chosen.empty()) {
        char found[VORN_PATH_LIMIT + 1];
        if (vorn_find_gaiji_map(&book, found, sizeof found) >= 0) chosen = found;
    }
    if (chosen.empty()) return;
    int entries = vorn_load_gaiji_map(&book, chosen.c_str());
    if (entries < 0) return;
    subbook->map_path = chosen;
    subbook->map_entries = entries;
}

}  // namespace

Library::Library() = default;
Library::~Library() { close_books(*this); }

std::unique_lock<std::mutex> use_book(Library &library, const ServedBook &) {
    return std::unique_lock<std::mutex>(library.mutex);
}

bool open_book(Library &library, const std::string &path, const std::string &appendix,
               std::string *message) {
    auto served = std::make_unique<ServedBook>();
    served->path = path;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::size_t slash = trimmed.rfind('/');
    served->name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    vorn_initialize(&served->book);
    vorn_initialize_appendix(&served->appendix);
    if (vorn_bind(&served->book, path.c_str()) < 0) {
        *message = "cannot open the book " + path + ": " + vorn_error_message();
        vorn_clear(&served->book);
        return false;
    }
    if (!appendix.empty()) {
        if (vorn_bind_appendix(&served->appendix, appendix.c_str()) < 0) {
            *message = "cannot open the appendix " + appendix + ": " + vorn_error_message();
            vorn_clear_appendix(&served->appendix);
            vorn_clear(&served->book);
            return false;
        }
        served->has_appendix = true;
    }
    SubbookCode codes[VORN_SUBBOOK_LIMIT];
    int count = vorn_subbook_list(&served->book, codes);
    for (int i = 0; i < count; ++i) {
        ServedSubbook subbook;
        subbook.code = codes[i];
        const char *directory = vorn_subbook_directory2(&served->book, codes[i]);
        subbook.directory = directory != nullptr ? directory : "";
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
    library.books.push_back(std::move(served));
    return true;
}

bool select_subbook(ServedBook &book, const ServedSubbook &subbook) {
    if (vorn_subbook(&book.book) != subbook.code && vorn_set_subbook(&book.book, subbook.code) < 0)
        return false;
    if (book.has_appendix) {
        // The appendix subbook of the same directory, when it has one.
        int code = vorn_appendix_subbook2(&book.appendix, subbook.directory.c_str());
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
    for (auto &served : library.books) {
        vorn_clear_appendix(&served->appendix);
        vorn_clear(&served->book);
    }
    library.books.clear();
}

}  // namespace vserve
