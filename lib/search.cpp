// Word index search and hit lists.
//
// A word index is a tree of 2048-byte pages in the subbook's text file
// (page and entry layouts in book_records.h, decoded there): intermediate
// pages whose keys are each the upper bound of their child, then leaf pages
// of plain entries or of groups, whose members belong to the last group
// start.  Bit 0x20 of a leaf page id marks the last leaf page; the leaf
// pages of an index follow each other in page order.
//
// Each book has its search context (book_state.h): a search descends from
// the index's first page to the leaf page where matches can start, and
// vorn_hit_list scans on from there with the index cursor, keeping its
// place between calls.
// Searches that combine several lookups (keyword.cpp) hand it their hits
// ready made instead; it then serves those.
#include "book_records.h"
#include "book_state.h"
#include "internal.h"
#include "search.h"
#include "utf8.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using vorn::IndexPageEntry;
using vorn::SearchContext;
using vorn::is_plain_leaf_page;

// Ends a search of ready-made hits and releases them.
void drop_ready_hits(SearchContext &context) {
    context.served = false;
    std::vector<Hit>().swap(context.ready);
    context.next_ready = 0;
}

const char *key_at(const unsigned char *p) { return reinterpret_cast<const char *>(p); }

// From the first page (the cursor's) down to the leaf page where matches
// can start.
int descend(Subbook *subbook, SearchContext &context) {
    vorn::IndexCursor &cursor = context.cursor;
    const int reached = vorn::descend_index(subbook, &cursor.page_number, &cursor.page, [&](const IndexPageEntry &e) {
        return context.compare(context.canonical, key_at(e.key), e.key_length) <= 0;
    });
    if (reached < 0) return -1;
    cursor.entry_index = 0;
    context.comparison = reached == 1 ? 1 : -1;  // -1: the word sorts after every key
    return 0;
}

// Compares a leaf entry of the cursor's page with the word; true when it
// matches.
bool examine_entry(SearchContext &context, const IndexPageEntry &e) {
    if (is_plain_leaf_page(context.cursor.page.id)) {
        context.comparison = context.compare(context.word, key_at(e.key), e.key_length);
        return context.comparison == 0;
    }
    if (e.type == 0x00) {
        context.comparison = context.compare(context.canonical, key_at(e.key), e.key_length);
        return context.comparison == 0 && context.compare(context.word, key_at(e.key), e.key_length) == 0;
    }
    if (e.type == 0x80) {  // a group start decides for its members
        context.comparison = context.compare(context.canonical, key_at(e.key), e.key_length);
        return false;
    }
    // a group member
    return context.comparison == 0 && context.compare(context.word, key_at(e.key), e.key_length) == 0;
}

enum class Method { word, exactword, endword };

int search(Book *book, const char *input, Method method) {
    vorn::begin_search(book);
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    SearchContext &context = vorn::state_of(book)->search;
    context.compare = method == Method::exactword ? vorn_match_exactword : vorn_match_word;

    bool utf8 = false;
    input = vorn::search_input(book, input, &utf8);
    if (input == nullptr) return -1;

    const int word_class = method == Method::endword
                               ? vorn::set_endword(book, context.word, context.canonical, input, utf8)
                               : vorn::set_word(book, context.word, context.canonical, input, utf8);
    if (word_class < 0) return -1;

    const SearchMethod *chosen = vorn::class_index(subbook, word_class, method == Method::endword);
    if (chosen == nullptr) return vorn::fail(VORN_ERR_NO_SUCH_SEARCH);

    context.cursor.page_number = chosen->first_page;
    if (descend(subbook, context) < 0) {
        context.cursor.page_number = 0;
        return -1;
    }
    return 0;
}

// Scans the leaf entries from where the context stands, storing up to
// max_hits hits; the number stored, or -1.
int scan(Subbook *subbook, SearchContext &context, Hit *hits, int max_hits) {
    int stored = 0;
    for (;;) {
        IndexPageEntry e;
        const int step = vorn::next_leaf_entry(subbook, &context.cursor, &e);
        if (step < 0) return -1;
        if (step == 0) {
            context.comparison = -1;
            return stored;
        }
        if (examine_entry(context, e)) hits[stored++] = e.hit;
        if (context.comparison < 0 || stored == max_hits) return stored;
    }
}

int have_search(Book *book, bool endword) {
    const Subbook *s = book->current_subbook;
    if (s == nullptr) return vorn::fail_absent(VORN_ERR_NO_CURRENT_SUBBOOK);
    const bool present = endword ? s->alphabet_endword_search.first_page != 0 ||
                                       s->general_endword_search.first_page != 0 ||
                                       s->kana_endword_search.first_page != 0
                                 : s->alphabet_word_search.first_page != 0 ||
                                       s->general_word_search.first_page != 0 ||
                                       s->kana_word_search.first_page != 0;
    if (!present) return vorn::fail_absent(VORN_ERR_NO_SUCH_SEARCH);
    return 1;
}

}  // namespace

thread_local long vorn::index_pages_read = 0;

const char *vorn::search_input(Book *book, const char *input, bool *raw_pairs) {
    char (&inputword_utf8)[sizeof BookState::word_copy] = vorn::state_of(book)->word_copy;
    *raw_pairs = vorn::output_kanji_mode() == VORN_KANJI_UTF8;
    // UTF-8 words are put into the book's code first; a character the book
    // has only as an external character is found through the subbook's map.
    if (*raw_pairs) {
        if (vorn::utf8_word_to_book(book, input, inputword_utf8, sizeof inputword_utf8) < 0) return nullptr;
        input = inputword_utf8;
    }
    // Words of ISO 8859-1 books are Latin-1 in either mode: converting them
    // would pair an accented letter with the byte after it.
    if (vorn::output_kanji_mode() == VORN_KANJI_SJIS && !vorn::is_iso(book)) {
        const std::size_t length = std::strlen(input);
        if (length >= sizeof inputword_sjis) return vorn::fail_null(VORN_ERR_LONG_WORD);
        std::memcpy(inputword_sjis, input, length + 1);
        input = sjis_to_euc(inputword_sjis);
    }
    return input;
}

void vorn::begin_search(Book *book) {
    BookState *state = vorn::state_of(book);
    if (state == nullptr) return;
    SearchContext &context = state->search;
    context.cursor.page_number = 0;
    drop_ready_hits(context);
    if (book->current_subbook == nullptr) return;
    context.book_code = book->code;
    context.subbook_code = book->current_subbook->code;
}

int vorn::collect_exact_hits(Book *book, int first_page, const char *word, const char *canonical,
                             std::vector<Hit> &hits) {
    constexpr int batch = 256;
    Subbook *subbook = book->current_subbook;
    SearchContext &context = vorn::state_of(book)->search;
    std::strcpy(context.word, word);
    std::strcpy(context.canonical, canonical);
    context.compare = vorn_match_exactword;
    context.cursor.page_number = first_page;
    int result = descend(subbook, context);
    while (result == 0 && context.comparison >= 0) {
        const std::size_t had = hits.size();
        hits.resize(had + batch);
        const int n = scan(subbook, context, hits.data() + had, batch);
        hits.resize(had + std::size_t(n < 0 ? 0 : n));
        if (n < 0) result = -1;
    }
    context.cursor.page_number = 0;
    return result;
}

void vorn::serve_hits(Book *book, std::vector<Hit> &&hits) {
    vorn::begin_search(book);
    SearchContext &context = vorn::state_of(book)->search;
    context.ready = std::move(hits);
    context.served = true;
}

void vorn::reset_search(Book *book) {
    BookState *state = vorn::state_of(book);
    if (state == nullptr) return;
    SearchContext &context = state->search;
    context.book_code = -1;
    context.subbook_code = -1;
    context.cursor.page_number = 0;
    drop_ready_hits(context);
    vorn::reset_walk(book);
}

// Each book has its own search context now, which selecting or deselecting
// a subbook resets; there is no process-wide one left to reset.
void vorn_initialize_search(void) {}

int vorn_have_word_search(Book *book) { return have_search(book, false); }
int vorn_have_exactword_search(Book *book) { return have_search(book, false); }
int vorn_have_endword_search(Book *book) { return have_search(book, true); }

int vorn_search_word(Book *book, const char *input) { return search(book, input, Method::word); }
int vorn_search_exactword(Book *book, const char *input) { return search(book, input, Method::exactword); }
int vorn_search_endword(Book *book, const char *input) { return search(book, input, Method::endword); }

int vorn_hit_list(Book *book, Hit *hits, int max_hits) {
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    SearchContext &context = vorn::state_of(book)->search;
    if (context.book_code == -1) return vorn::fail(VORN_ERR_NO_PREVIOUS_SEARCH);
    if (context.book_code != book->code) return vorn::fail(VORN_ERR_DIFFERENT_BOOK);
    if (context.subbook_code != subbook->code) return vorn::fail(VORN_ERR_DIFFERENT_SUBBOOK);
    if (context.served) {
        if (max_hits <= 0) return 0;
        const std::size_t left = context.ready.size() - context.next_ready;
        const int n = left < std::size_t(max_hits) ? int(left) : max_hits;
        std::copy_n(context.ready.data() + context.next_ready, n, hits);
        context.next_ready += std::size_t(n);
        // All handed out: the memory goes now, the (exhausted) search stays.
        if (context.next_ready == context.ready.size()) {
            std::vector<Hit>().swap(context.ready);
            context.next_ready = 0;
        }
        return n;
    }
    if (context.cursor.page_number == 0) return vorn::fail(VORN_ERR_NO_PREVIOUS_SEARCH);
    if (context.comparison < 0 || max_hits <= 0) return 0;
    return scan(subbook, context, hits, max_hits);
}

int vorn_match_word(const char *word, const char *key, int length) {
    const unsigned char *w = reinterpret_cast<const unsigned char *>(word);
    const unsigned char *k = reinterpret_cast<const unsigned char *>(key);
    for (int i = 0;; ++i) {
        if (i == length) return w[i];
        if (w[i] == 0) return 0;
        if (w[i] != k[i]) return int(w[i]) - int(k[i]);
    }
}

int vorn_match_exactword(const char *word, const char *key, int length) {
    const unsigned char *w = reinterpret_cast<const unsigned char *>(word);
    const unsigned char *k = reinterpret_cast<const unsigned char *>(key);
    for (int i = 0;; ++i) {
        if (i == length) return w[i];
        if (w[i] == 0) {
            while (i < length && (k[i] == 0x20 || k[i] == 0x00)) ++i;
            return i - length;
        }
        if (w[i] != k[i]) return int(w[i]) - int(k[i]);
    }
}
