// Binding the served books and selecting their subbooks.
#include "library.h"

#include "text.h"

namespace vserve {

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
        subbook.title = book_text_to_utf8(served->book, title != nullptr ? title : "");
        subbook.word = vorn_have_word_search(&served->book) != 0;
        subbook.endword = vorn_have_endword_search(&served->book) != 0;
        subbook.keyword = vorn_have_keyword_search(&served->book) != 0;
        subbook.menu = vorn_have_menu(&served->book) != 0;
        subbook.copyright = vorn_have_copyright(&served->book) != 0;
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

void close_books(Library &library) {
    for (auto &served : library.books) {
        vorn_clear_appendix(&served->appendix);
        vorn_clear(&served->book);
    }
    library.books.clear();
}

}  // namespace vserve
