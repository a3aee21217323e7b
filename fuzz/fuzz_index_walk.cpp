// The index walk on index pages from the fuzzer's bytes: a subbook text
// file whose index table names word, end-word, keyword and multi-search
// indexes at pages the input gives, the pages themselves raw from the
// input (cycles, bad page ids, counts past the page come for free).  Walks
// every index kind (every multi search and entry too) to its end in
// batches of the size the input gives, checks what each key claims, and
// runs a search between batches as the walk allows.
//
// Input: a flags byte (1 EPWING, 2 ISO 8859-1; the batch size is
// 1 + flags / 4), the number of index-table entries, each as kind and
// 16-bit page, then the pages 2, 3, ... of the text file.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "vorn.h"

namespace {

void walk(Book *book, int index, int multi_id, int entry_id, int batch) {
    if (vorn_walk_index(book, index, multi_id, entry_id) < 0) return;
    std::vector<IndexKey> keys(static_cast<std::size_t>(batch));
    for (int call = 0; call < 4096; ++call) {
        int n = vorn_index_key_list(book, keys.data(), batch);
        if (n <= 0) break;
        if (n > batch) __builtin_trap();
        for (int i = 0; i < n; ++i)
            if (keys[i].length < 0 || keys[i].length >= int(sizeof keys[i].key) || keys[i].key[keys[i].length] != '\0')
                __builtin_trap();
        // A search between batches uses its own context; the walk goes on.
        if (call == 1) vorn_search_word(book, "a");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vorn_fuzz::InputCutter in{data, size};
    const int flags = in.byte();
    const int disc = flags & 1 ? VORN_DISC_EPWING : VORN_DISC_EB;
    const int batch = 1 + flags / 4;
    const std::string dir = vorn_fuzz::index_pages_book(in, "walk", disc);

    Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, dir.c_str()) == 1 && vorn_set_subbook(&book, 0) == 0) {
        if (flags & 2) book.character_code = VORN_CHARCODE_ISO8859_1;
        for (int index = 0; index < VORN_INDEX_MULTI_WORD; ++index) walk(&book, index, 0, 0, batch);
        const int multis = vorn_multi_search_count(&book);
        for (int m = 0; m < multis && m < 4; ++m) {
            const int count = vorn_multi_entry_count(&book, m);
            for (int e = 0; e < count && e < 6; ++e)
                for (int index = VORN_INDEX_MULTI_WORD; index < VORN_INDEX_KIND_COUNT; ++index)
                    walk(&book, index, m, e, batch);
        }
        // Ids out of range are refused, not read.
        walk(&book, VORN_INDEX_MULTI_WORD, multis, 0, batch);
        walk(&book, VORN_INDEX_KIND_COUNT, 0, 0, batch);
        walk(&book, -1, 0, 0, batch);
    }
    vorn_clear(&book);
    return 0;
}
