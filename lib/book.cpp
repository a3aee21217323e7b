// Binding a Book to a book directory and reading its catalogue.
//
// CATALOG (EB family) and CATALOGS (EPWING) share one layout (see
// book_records.h): a 16-byte header whose first two bytes count the
// subbooks, then one record per subbook (40 or 164 bytes) with the title,
// the directory name and, in EPWING, the index page and eight font file
// names.
#include "book_records.h"
#include "book_state.h"
#include "internal.h"
#include "reader.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <cstdlib>
#include <cstring>

namespace {

// Numbers Book records; the one process-wide counter of the library, taken
// atomically so that books on different threads get different codes.
std::atomic<int> code_counter{0};

// Bytes kept below the path limit for the names joined to the book path.
constexpr int path_room = 33;

// Titles of JIS X 0208 books that some discs mislabel as ISO 8859-1.
constexpr const char *jis_titles[] = {
    "%;%s%A%e%j!\\%S%8%M%9!\\%/%i%&%s",
    "8&5f<R!!?71QOBCf<-E5",
    "#E#B2J3X5;=QMQ8lBg<-E5",
};

void fill_subbook(Book *book, Subbook *subbook, int code, const unsigned char *record) {
    const bool epwing = book->disc_code == VORN_DISC_EPWING;
    const vorn::CatalogRecord r = vorn::decode_catalog_record(record, epwing);
    std::memset(subbook, 0, sizeof *subbook);
    subbook->code = code;
    subbook->text_descriptor = -1;
    std::memcpy(subbook->title, r.title, sizeof subbook->title);
    if (!vorn::is_iso(book)) vorn_jisx0208_to_euc(subbook->title, subbook->title);
    std::memcpy(subbook->directory, r.directory, sizeof subbook->directory);
    subbook->index_page = r.index_page;
    for (int i = 0; i < r.font_count; ++i) {
        Font *font = &subbook->fonts[subbook->font_count++];
        std::memcpy(font->file_name, r.font_names[i], sizeof font->file_name);
    }
}

int read_catalog(Book *book) {
    const int record_size = vorn::catalog_record_size(book->disc_code == VORN_DISC_EPWING);
    char name[VORN_PATH_LIMIT + 4];
    std::snprintf(name, sizeof name, "%s/%s", book->path,
                  book->disc_code == VORN_DISC_EPWING ? "CATALOGS" : "CATALOG");
    vorn_fix_filename(book, name);
    int fd = vorn::open_book_file(name);
    if (fd < 0) return vorn::fail(VORN_ERR_OPEN_CATALOG);

    auto fail = [&](int code) {
        ::close(fd);
        std::free(book->subbooks);
        book->subbooks = nullptr;
        book->subbook_count = 0;
        return vorn::fail(code);
    };

    const int count = vorn::read_catalog_header(fd);
    if (count < 0) return fail(VORN_ERR_READ_CATALOG);
    if (count > 0) {
        book->subbooks = static_cast<Subbook *>(std::calloc(std::size_t(count), sizeof(Subbook)));
        if (book->subbooks == nullptr) return fail(VORN_ERR_NO_MEMORY);
    }
    book->subbook_count = count;

    unsigned char record[vorn::catalog_record_size(true)];
    for (int i = 0; i < count; ++i) {
        if (vorn_read_all(fd, record, record_size) != record_size) return fail(VORN_ERR_READ_CATALOG);
        fill_subbook(book, &book->subbooks[i], i, record);
    }
    ::close(fd);

    // A first title in 7-bit JIS marks a JIS X 0208 book whatever LANGUAGE said;
    // titles already converted have their high bits set and never match.
    if (count > 0) {
        for (const char *title : jis_titles) {
            if (std::strcmp(book->subbooks[0].title, title) != 0) continue;
            book->character_code = VORN_CHARCODE_JISX0208;
            for (int i = 0; i < count; ++i) vorn_jisx0208_to_euc(book->subbooks[i].title, book->subbooks[i].title);
            break;
        }
    }
    return count;
}

}  // namespace

void vorn_initialize(Book *book) {
    book->code = code_counter.fetch_add(1, std::memory_order_relaxed);
    book->path = nullptr;
    book->path_length = 0;
    book->subbook_count = 0;
    book->subbooks = nullptr;
    book->current_subbook = nullptr;
    book->language_count = 0;
    book->languages = nullptr;
    book->current_language = nullptr;
    book->messages = nullptr;
    book->state = nullptr;
}

int vorn_bind(Book *book, const char *path) {
    vorn_clear(book);
    auto fail = [book]() {
        int code = vorn_error;
        vorn_clear(book);
        vorn_error = code;
        return -1;
    };

    book->state = new (std::nothrow) BookState;
    if (book->state == nullptr) {
        vorn_error = VORN_ERR_NO_MEMORY;
        return fail();
    }

    // Room for every name the library builds below the book directory.
    book->path = vorn::bound_path(path, path_room, &book->path_length);
    if (book->path == nullptr) return fail();

    if (vorn_catalog_filename(book) < 0) return fail();
    if (vorn_initialize_languages(book) < 0) {
        // Memory running out is not a LANGUAGE file to do without.
        if (vorn_error == VORN_ERR_NO_MEMORY) return fail();
        // No usable LANGUAGE file: a JIS X 0208 book, and no error.
        book->character_code = VORN_CHARCODE_JISX0208;
        vorn_error = VORN_ERR_NONE;
    }
    int count = read_catalog(book);
    if (count < 0) return fail();
    return count;
}

void vorn_suspend(Book *book) {
    vorn_unset_subbook(book);
    vorn_unset_language(book);
}

void vorn_clear(Book *book) {
    vorn_unset_subbook(book);
    vorn_unset_language(book);
    std::free(book->languages);
    std::free(book->subbooks);
    std::free(book->messages);
    std::free(book->path);
    delete book->state;
    vorn_initialize(book);
    vorn_zclear();
}

int vorn_is_bound(Book *book) {
    if (book->path == nullptr) return vorn::fail_absent(VORN_ERR_BOOK_UNBOUND);
    return 1;
}

const char *vorn_path(Book *book) {
    if (book->path == nullptr) return vorn::fail_null(VORN_ERR_BOOK_UNBOUND);
    return book->path;
}

DiscCode vorn_disc_type(Book *book) {
    if (book->path == nullptr) return vorn::fail(VORN_ERR_BOOK_UNBOUND);
    return book->disc_code;
}

CharacterCode vorn_character_code(Book *book) {
    if (book->path == nullptr) return vorn::fail(VORN_ERR_BOOK_UNBOUND);
    return book->character_code;
}
