// Multi searches, menu and copyright of the current subbook.
//
// A multi-search page (the 2048-byte page a 0xFF index entry points to)
// starts with the number of its entries (bytes 0-1, at most 7); entries
// follow from byte 16.  An entry is 32 bytes (byte 0 the number n of its
// sub-records, bytes 2-31 the label in JIS X 0208) followed by n sub-records
// of 16 bytes: kind (byte 0) and page (bytes 2-5).  Kinds 0x91, 0x71 and
// 0xA1 give the entry's word, end-word and keyword index.
//
// A record has room for 5 entries: of a page announcing 6 or 7 the first 5
// are kept.  An entry or sub-record that would reach past the page ends the
// walk; what was read before it is kept.
#include "book_records.h"
#include "book_state.h"
#include "internal.h"
#include "reader.h"
#include "utf8.h"

#include <cstring>

namespace {

constexpr int page_entry_limit = 7;

// Fills one multi search from its page.
void decode_multi_page(const unsigned char *page, int announced, SearchMethod *method) {
    method->multi_entry_count = 0;
    vorn::ByteReader in(page, VORN_PAGE_SIZE);
    in.seek(vorn::multi_entries_offset);
    for (int e = 0; e < announced && e < VORN_MAX_MULTI_ENTRIES; ++e) {
        const vorn::MultiEntryHead head = vorn::read_multi_entry_head(in);
        if (!in.ok()) return;
        MultiEntry *entry = &method->multi_entries[e];
        std::memcpy(entry->label, head.label, sizeof head.label);
        vorn_jisx0208_to_euc(entry->label, entry->label);
        entry->word_page = 0;
        entry->endword_page = 0;
        entry->keyword_page = 0;
        method->multi_entry_count = e + 1;

        for (int s = 0; s < head.sub_records; ++s) {
            const vorn::MultiSubRecord sub = vorn::read_multi_sub_record(in);
            if (!in.ok()) return;
            switch (sub.kind) {
            case 0x91: entry->word_page = sub.page; break;
            case 0x71: entry->endword_page = sub.page; break;
            case 0xA1: entry->keyword_page = sub.page; break;
            default: break;
            }
        }
    }
}

// The current subbook for the multi-search queries, which test the binding
// first; none with vorn_error set.
Subbook *bound_subbook(Book *book) {
    if (book->path == nullptr) return vorn::fail_null<Subbook>(VORN_ERR_BOOK_UNBOUND);
    if (book->current_subbook == nullptr) return vorn::fail_null<Subbook>(VORN_ERR_NO_CURRENT_SUBBOOK);
    return book->current_subbook;
}

SearchMethod *multi_search(Book *book, int multi_id) {
    Subbook *subbook = bound_subbook(book);
    if (subbook == nullptr) return nullptr;
    if (multi_id < 0 || multi_id >= subbook->multi_search_count)
        return vorn::fail_null<SearchMethod>(VORN_ERR_NO_SUCH_MULTI_ID);
    return &subbook->multi_searches[multi_id];
}

MultiEntry *multi_entry(Book *book, int multi_id, int entry_id) {
    SearchMethod *method = multi_search(book, multi_id);
    if (method == nullptr) return nullptr;
    if (entry_id < 0 || entry_id >= method->multi_entry_count)
        return vorn::fail_null<MultiEntry>(VORN_ERR_NO_SUCH_ENTRY_ID);
    return &method->multi_entries[entry_id];
}

// Presence of a method of the current subbook.
int have_method(Book *book, const SearchMethod Subbook::*method) {
    const Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail_absent(VORN_ERR_NO_CURRENT_SUBBOOK);
    if ((subbook->*method).first_page == 0) return vorn::fail_absent(VORN_ERR_NO_SUCH_SEARCH);
    return 1;
}

int method_position(Book *book, const SearchMethod Subbook::*method, Position *position) {
    if (!have_method(book, method)) return -1;
    position->page = (book->current_subbook->*method).first_page;
    position->offset = 0;
    return 0;
}

int entry_has(Book *book, int multi_id, int entry_id, int MultiEntry::*page) {
    const MultiEntry *entry = multi_entry(book, multi_id, entry_id);
    if (entry == nullptr) return 0;
    if (entry->*page == 0) return vorn::fail_absent(VORN_ERR_NO_SUCH_SEARCH);
    return 1;
}

}  // namespace

int vorn_initialize_multi_search(Book *book) {
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    unsigned char page[VORN_PAGE_SIZE];
    for (int i = 0; i < subbook->multi_search_count; ++i) {
        SearchMethod *method = &subbook->multi_searches[i];
        method->multi_entry_count = 0;
        if (vorn::read_text_page(subbook, method->first_page, page) < 0) return -1;
        const int announced = vorn::decode_multi_page_count(page);
        if (announced > page_entry_limit) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);
        decode_multi_page(page, announced, method);
    }
    return subbook->multi_search_count;
}

int vorn_have_menu(Book *book) { return have_method(book, &Subbook::menu_method); }
int vorn_menu(Book *book, Position *position) { return method_position(book, &Subbook::menu_method, position); }
int vorn_have_copyright(Book *book) { return have_method(book, &Subbook::copyright_method); }
int vorn_copyright(Book *book, Position *position) {
    return method_position(book, &Subbook::copyright_method, position);
}
int vorn_have_graphic_search(Book *book) { return have_method(book, &Subbook::graphic_method); }
int vorn_have_keyword_search(Book *book) { return have_method(book, &Subbook::keyword_search); }

int vorn_have_multi_search(Book *book) {
    const Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail_absent(VORN_ERR_NO_CURRENT_SUBBOOK);
    if (subbook->multi_search_count == 0) return vorn::fail_absent(VORN_ERR_NO_SUCH_SEARCH);
    return 1;
}

int vorn_multi_search_count(Book *book) {
    const Subbook *subbook = bound_subbook(book);
    return subbook == nullptr ? -1 : subbook->multi_search_count;
}

int vorn_multi_search_list(Book *book, int *list) {
    const Subbook *subbook = bound_subbook(book);
    if (subbook == nullptr) return -1;
    for (int i = 0; i < subbook->multi_search_count; ++i) list[i] = i;
    return subbook->multi_search_count;
}

int vorn_multi_entry_count(Book *book, int multi_id) {
    const SearchMethod *method = multi_search(book, multi_id);
    return method == nullptr ? -1 : method->multi_entry_count;
}

int vorn_multi_entry_list(Book *book, int multi_id, int *list) {
    const SearchMethod *method = multi_search(book, multi_id);
    if (method == nullptr) return -1;
    for (int i = 0; i < method->multi_entry_count; ++i) list[i] = i;
    return method->multi_entry_count;
}

const char *vorn_multi_entry_label(Book *book, int multi_id, int entry_id) {
    const MultiEntry *entry = multi_entry(book, multi_id, entry_id);
    if (entry == nullptr) return nullptr;
    // Labels are JIS X 0208 in every book; in UTF-8 mode a converted copy,
    // overwritten by the next call.
    char (&label_utf8)[sizeof BookState::label_copy] = vorn::state_of(book)->label_copy;
    if (vorn::output_kanji_mode() != VORN_KANJI_UTF8) return entry->label;
    vorn::text_to_utf8(false, entry->label, label_utf8, sizeof label_utf8);
    return label_utf8;
}

int vorn_multi_entry_have_word_search(Book *book, int multi_id, int entry_id) {
    return entry_has(book, multi_id, entry_id, &MultiEntry::word_page);
}
int vorn_multi_entry_have_exactword_search(Book *book, int multi_id, int entry_id) {
    return vorn_multi_entry_have_word_search(book, multi_id, entry_id);
}
int vorn_multi_entry_have_endword_search(Book *book, int multi_id, int entry_id) {
    return entry_has(book, multi_id, entry_id, &MultiEntry::endword_page);
}
int vorn_multi_entry_have_keyword_search(Book *book, int multi_id, int entry_id) {
    return entry_has(book, multi_id, entry_id, &MultiEntry::keyword_page);
}
