// Keyword search and multi search: several exact-word lookups combined.
//
// Every word is looked up on its own, as an exact word in its index (the
// keyword index, or the word or keyword index of a multi-search entry).
// Its hits are gathered into one array, sorted by text position unless the
// index gave them in that order already, and cut to one hit per entry (the
// first in index order).  The entries that every word found, each with the
// heading of the first word's hit, become the hits of the search, which
// vorn_hit_list then hands out.  Memory is the hits of the result and of
// one further word; it goes when the search ends.
#include "internal.h"
#include "search.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int word_limit = 5;

// One word to look up: its index and its two prepared forms.
struct Lookup {
    int first_page = 0;
    char word[VORN_WORD_BUFFER_SIZE];
    char canonical[VORN_WORD_BUFFER_SIZE];
};

// Function objects rather than functions, so that the algorithms inline them.
constexpr auto text_before = [](const Hit &a, const Hit &b) {
    return a.text.page < b.text.page || (a.text.page == b.text.page && a.text.offset < b.text.offset);
};

constexpr auto same_entry = [](const Hit &a, const Hit &b) {
    return a.text.page == b.text.page && a.text.offset == b.text.offset;
};

// In text order, one hit per entry: the first of its hits in index order.
void order_by_entry(std::vector<Hit> &hits) {
    if (!std::is_sorted(hits.begin(), hits.end(), text_before))
        std::stable_sort(hits.begin(), hits.end(), text_before);
    hits.erase(std::unique(hits.begin(), hits.end(), same_entry), hits.end());
}

// Keeps the hits of result whose entry other holds too; both in entry order.
void keep_common(std::vector<Hit> &result, const std::vector<Hit> &other) {
    std::size_t kept = 0;
    auto o = other.begin();
    for (const Hit &hit : result) {
        while (o != other.end() && text_before(*o, hit)) ++o;
        if (o == other.end()) break;
        if (same_entry(*o, hit)) result[kept++] = hit;
    }
    result.resize(kept);
}

int combine(Book *book, const Lookup *lookups, int count) {
    try {
        std::vector<Hit> result, other;
        for (int i = 0; i < count; ++i) {
            std::vector<Hit> &hits = i == 0 ? result : other;
            hits.clear();
            if (vorn::collect_exact_hits(book, lookups[i].first_page, lookups[i].word, lookups[i].canonical,
                                         hits) < 0) {
                vorn::begin_search(book);
                return -1;
            }
            order_by_entry(hits);
            if (i > 0) keep_common(result, other);
            if (result.empty()) break;  // no entry can hold every word
        }
        vorn::serve_hits(book, std::move(result));
        return 0;
    } catch (const std::bad_alloc &) {
        vorn::begin_search(book);
        return vorn::fail(VORN_ERR_NO_MEMORY);
    }
}

// Prepares a typed word for the index of lookup by the given rules.
int prepare(Book *book, const SearchMethod *rules, const char *input, Lookup *lookup) {
    bool raw_pairs = false;
    input = vorn::search_input(book, input, &raw_pairs);
    if (input == nullptr) return -1;
    return vorn::prepare_word(book, rules, lookup->word, lookup->canonical, input, raw_pairs) < 0 ? -1 : 0;
}

// A multi-search word that gives nothing: none, or blanks only (spaces,
// tabs and, in JIS X 0208 books, ideographic spaces).
bool left_out(Book *book, const char *input) {
    if (input == nullptr) return true;
    const int saved = vorn_error;
    bool raw_pairs = false;
    input = vorn::search_input(book, input, &raw_pairs);
    if (input == nullptr) {
        vorn_error = saved;  // not blank; its preparation reports the error
        return false;
    }
    const bool jis = !vorn::is_iso(book);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(input);
    while (*p != 0) {
        if (*p == ' ' || *p == '\t') {
            ++p;
        } else if (jis && p[0] == 0xA1 && p[1] == 0xA1) {
            p += 2;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int vorn_search_keyword(Book *book, const char *const words[]) {
    vorn::begin_search(book);
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    int count = 0;
    while (words != nullptr && words[count] != nullptr) {
        if (count == word_limit) return vorn::fail(VORN_ERR_TOO_MANY_WORDS);
        ++count;
    }
    if (count == 0) return vorn::fail(VORN_ERR_NO_WORDS);
    const SearchMethod *index = &subbook->keyword_search;
    if (index->first_page == 0) return vorn::fail(VORN_ERR_NO_SUCH_SEARCH);

    Lookup lookups[word_limit];
    for (int i = 0; i < count; ++i) {
        lookups[i].first_page = index->first_page;
        if (prepare(book, index, words[i], &lookups[i]) < 0) return -1;
    }
    return combine(book, lookups, count);
}

int vorn_search_multi(Book *book, int multi_id, const char *const words[]) {
    vorn::begin_search(book);
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    if (multi_id < 0 || multi_id >= subbook->multi_search_count) return vorn::fail(VORN_ERR_NO_SUCH_MULTI_ID);
    const SearchMethod *multi = &subbook->multi_searches[multi_id];
    const int entries = std::min(multi->multi_entry_count, int(VORN_MAX_MULTI_ENTRIES));

    int given[VORN_MAX_MULTI_ENTRIES];
    int count = 0;
    for (int e = 0; e < entries && words != nullptr; ++e)
        if (!left_out(book, words[e])) given[count++] = e;
    if (count == 0) return vorn::fail(VORN_ERR_NO_WORDS);

    Lookup lookups[VORN_MAX_MULTI_ENTRIES];
    for (int i = 0; i < count; ++i) {
        const MultiEntry &entry = multi->multi_entries[given[i]];
        lookups[i].first_page = entry.word_page != 0 ? entry.word_page : entry.keyword_page;
        if (lookups[i].first_page == 0) return vorn::fail(VORN_ERR_NO_SUCH_SEARCH);
    }
    for (int i = 0; i < count; ++i)
        if (prepare(book, multi, words[given[i]], &lookups[i]) < 0) return -1;
    return combine(book, lookups, count);
}
