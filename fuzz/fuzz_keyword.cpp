// Keyword and multi searches on index pages from the fuzzer's bytes, with
// word arrays from them too (1 to 6 words, blanks, long words, JIS X 0208
// and ISO 8859-1 books, EUC-JP and UTF-8 words).  The index table names
// the keyword, word and multi-search indexes at pages the input gives; the
// pages are raw from the input.  Hits are handed out to the end and each is
// checked to be in text-position order, once.
//
// Input: a flags byte (1 EPWING, 2 ISO 8859-1, 4 UTF-8 words), the number
// of words (0 to 7: 7 gives a NULL array), the words as parts, the
// index-table entries (count, then kind and 16-bit page each), then the
// pages 2, 3, ... of the text file.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vorn.h"

namespace {

void hand_out(Book *book) {
    Hit hits[7];
    long long previous = -1;
    for (int call = 0; call < 1000; ++call) {
        int n = vorn_hit_list(book, hits, 7);
        if (n <= 0) return;
        if (n > 7) __builtin_trap();
        for (int i = 0; i < n; ++i) {
            const long long at = (long long)hits[i].text.page * 2048 + hits[i].text.offset;
            if (at <= previous) __builtin_trap();  // in text-position order, once each
            previous = at;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vorn_fuzz::InputCutter in{data, size};
    const int flags = in.byte();
    const int disc = flags & 1 ? VORN_DISC_EPWING : VORN_DISC_EB;
    const int word_count = in.byte() % 8;
    std::vector<std::string> words;
    for (int i = 0; i < word_count && i < 6; ++i) words.push_back(in.part());
    const std::string dir = vorn_fuzz::index_pages_book(in, "keyword", disc);

    Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, dir.c_str()) == 1 && vorn_set_subbook(&book, 0) == 0) {
        if (flags & 2) book.character_code = VORN_CHARCODE_ISO8859_1;
        kanji_mode = flags & 4 ? VORN_KANJI_UTF8 : VORN_KANJI_EUC;
        std::vector<const char *> array;
        for (const std::string &w : words) array.push_back(w.c_str());
        array.push_back(nullptr);
        if (vorn_search_keyword(&book, word_count == 7 ? nullptr : array.data()) == 0) hand_out(&book);
        const int multis = vorn_multi_search_count(&book);
        for (int m = 0; m < multis && m < 4; ++m) {
            const int count = vorn_multi_entry_count(&book, m);
            if (count < 0) continue;
            // One word per entry, taken in turn from the input's (NULL past them).
            std::vector<const char *> per_entry(std::size_t(count) + 1, nullptr);
            for (int e = 0; e < count && !words.empty(); ++e)
                per_entry[std::size_t(e)] = e < int(words.size()) ? words[std::size_t(e)].c_str() : nullptr;
            if (vorn_search_multi(&book, m, per_entry.data()) == 0) hand_out(&book);
        }
        vorn_search_multi(&book, multis, array.data());
        vorn_search_multi(&book, -1, array.data());
        kanji_mode = VORN_KANJI_EUC;
    }
    vorn_clear(&book);
    return 0;
}
