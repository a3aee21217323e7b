// Walking a whole word index: every leaf entry in index order, without a
// search word.
//
// The walk descends from the index's first page along the first entry of
// every intermediate page to the first leaf page, then reads the leaf pages
// one after another (they follow each other in page order) until the page
// with the last-leaf bit (0x20).  Page and entry layouts are those the word
// search reads (book_records.h): plain leaves of fixed or variable length,
// group leaves of single entries (0x00), group starts (0x80, no position)
// and group members (0xC0).  A group start yields nothing of its own; each
// member is handed out with its own key and position, flagged as a member.
//
// Damaged pages end the walk as they end a search: an intermediate page
// without entries, or whose first child is the page itself, is an index
// without entries; more than six levels (a cycle among intermediate pages
// included), an entry reaching past its page, an unknown page id or entry
// type are VORN_ERR_FORMAT_TEXT; an unreadable page is VORN_ERR_SEEK_TEXT
// or VORN_ERR_READ_TEXT.  The leaf pages only move forward, so no walk can
// loop.  Damage leaves the walk where it stopped: a retry meets it again.
#include "book_records.h"
#include "book_state.h"
#include "internal.h"

#include <cstring>

namespace {

using vorn::WalkContext;

// From the first page (the cursor's) down the first entries to the first
// leaf page.
int descend(Subbook *subbook, WalkContext &walk) {
    vorn::IndexCursor &cursor = walk.cursor;
    const int reached = vorn::descend_index(subbook, &cursor.page_number, &cursor.page,
                                            [](const vorn::IndexPageEntry &) { return true; });
    if (reached < 0) return -1;
    cursor.entry_index = 0;
    if (reached == 0) walk.done = 1;  // an index without entries
    return 0;
}

void store(IndexKey *out, const vorn::IndexPageEntry &e, int group) {
    std::memcpy(out->key, e.key, std::size_t(e.key_length));
    out->key[e.key_length] = '\0';
    out->length = e.key_length;
    out->group = group;
    out->hit = e.hit;
}

// The first page of the index named by kind, multi search and entry (0 when
// the index is absent) into *page; -1 with vorn_error set for a bad multi
// search or entry.
int first_page(const Subbook *s, int index, int multi_id, int entry_id, int *page) {
    *page = 0;
    switch (index) {
    case VORN_INDEX_ALPHABET_WORD: *page = s->alphabet_word_search.first_page; return 0;
    case VORN_INDEX_GENERAL_WORD: *page = s->general_word_search.first_page; return 0;
    case VORN_INDEX_KANA_WORD: *page = s->kana_word_search.first_page; return 0;
    case VORN_INDEX_ALPHABET_ENDWORD: *page = s->alphabet_endword_search.first_page; return 0;
    case VORN_INDEX_GENERAL_ENDWORD: *page = s->general_endword_search.first_page; return 0;
    case VORN_INDEX_KANA_ENDWORD: *page = s->kana_endword_search.first_page; return 0;
    case VORN_INDEX_KEYWORD: *page = s->keyword_search.first_page; return 0;
    case VORN_INDEX_MULTI_WORD:
    case VORN_INDEX_MULTI_ENDWORD:
    case VORN_INDEX_MULTI_KEYWORD: {
        if (multi_id < 0 || multi_id >= s->multi_search_count || multi_id >= VORN_MAX_MULTI_SEARCHES)
            return vorn::fail(VORN_ERR_NO_SUCH_MULTI_ID);
        const SearchMethod &m = s->multi_searches[multi_id];
        if (entry_id < 0 || entry_id >= m.multi_entry_count || entry_id >= VORN_MAX_MULTI_ENTRIES)
            return vorn::fail(VORN_ERR_NO_SUCH_ENTRY_ID);
        const MultiEntry &e = m.multi_entries[entry_id];
        *page = index == VORN_INDEX_MULTI_WORD      ? e.word_page
                : index == VORN_INDEX_MULTI_ENDWORD ? e.endword_page
                                                    : e.keyword_page;
        return 0;
    }
    default: return 0;
    }
}

}  // namespace

void vorn::reset_walk(Book *book) {
    BookState *state = vorn::state_of(book);
    if (state == nullptr) return;
    WalkContext &walk = state->walk;
    walk.book_code = -1;
    walk.subbook_code = -1;
    walk.cursor.page_number = 0;
}

int vorn_walk_index(Book *book, int index, int multi_id, int entry_id) {
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    WalkContext &walk = vorn::state_of(book)->walk;
    walk.cursor.page_number = 0;
    if (index < 0 || index >= VORN_INDEX_KIND_COUNT) return vorn::fail(VORN_ERR_BAD_ARGUMENT);
    int page = 0;
    if (first_page(subbook, index, multi_id, entry_id, &page) < 0) return -1;
    if (page == 0) return vorn::fail(VORN_ERR_NO_SUCH_SEARCH);
    walk.book_code = book->code;
    walk.subbook_code = subbook->code;
    walk.done = 0;
    walk.cursor.page_number = page;
    if (descend(subbook, walk) < 0) {
        walk.cursor.page_number = 0;
        return -1;
    }
    return 0;
}

// Keys stored before damage is met are handed out; the damage stays where
// it is, so the next call meets it and fails.
int vorn_index_key_list(Book *book, IndexKey *keys, int max_keys) {
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    WalkContext &walk = vorn::state_of(book)->walk;
    if (walk.book_code == -1) return vorn::fail(VORN_ERR_NO_PREVIOUS_SEARCH);
    if (walk.book_code != book->code) return vorn::fail(VORN_ERR_DIFFERENT_BOOK);
    if (walk.subbook_code != subbook->code) return vorn::fail(VORN_ERR_DIFFERENT_SUBBOOK);
    if (walk.cursor.page_number == 0) return vorn::fail(VORN_ERR_NO_PREVIOUS_SEARCH);
    if (walk.done || max_keys <= 0) return 0;
    if (keys == nullptr) return vorn::fail(VORN_ERR_BAD_ARGUMENT);

    int stored = 0;
    while (stored < max_keys) {
        vorn::IndexPageEntry e;
        const int step = vorn::next_leaf_entry(subbook, &walk.cursor, &e);
        if (step < 0) return stored > 0 ? stored : -1;
        if (step == 0) {
            walk.done = 1;
            break;
        }
        if (e.type == 0x80) continue;  // a group start: no position of its own
        store(&keys[stored++], e, e.type == 0xC0);
    }
    return stored;
}
