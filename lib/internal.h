// Declarations shared inside the library only.  Nothing here is exported.
#ifndef VORN_INTERNAL_H
#define VORN_INTERNAL_H

#include "vorn.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// Set vorn_error and return the failure value of an int operation.
inline int fail(int code) {
    vorn_error = code;
    return -1;
}

// Set vorn_error and return NULL for a pointer operation.
template <typename T = const char>
inline T *fail_null(int code) {
    vorn_error = code;
    return nullptr;
}

// Big-endian loads on raw bytes; the only byte-order code besides the
// exported field readers (which call these).
inline uint32_t load_be16(const unsigned char *p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t load_be24(const unsigned char *p) {
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}
inline uint32_t load_be32(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A name taken from book data (catalogue directory, font file name) that is
// joined into a path: it must stay one component below its parent.
bool safe_component(const char *name);

// External-character codes: cells 0x01..0xFE (ISO 8859-1) or 0x21..0x7E.
inline int first_cell(bool iso) { return iso ? 0x01 : 0x21; }
inline int last_cell(bool iso) { return iso ? 0xFE : 0x7E; }
inline int row_length(bool iso) { return iso ? 254 : 94; }
// Code of the count-th character from start in row-and-cell order.
inline int end_code(int start, int count, bool iso) {
    int k = ((start & 0xFF) - first_cell(iso)) + count - 1;
    int row = (start >> 8) + k / row_length(iso);
    int cell = first_cell(iso) + k % row_length(iso);
    return (row << 8) | cell;
}
inline bool cell_valid(int code, bool iso) {
    int cell = code & 0xFF;
    return cell >= first_cell(iso) && cell <= last_cell(iso);
}

// The ASCII byte that vorn_hook_euc_to_ascii puts for the EUC-JP character
// b0 b1, or 0 when it has none.
char ascii_equivalent(unsigned char b0, unsigned char b1);

// Word preparation (word.cpp) with the rule codes of the given index, or,
// when rules is null, of the word index the word's class selects.
int prepare_word(Book *book, const SearchMethod *rules, char *word, char *canonical, const char *input);

// The search context (search.cpp), for searches that combine lookups.
// A typed word as the library takes it: converted from Shift JIS into
// inputword_sjis when the kanji mode says so; null with vorn_error set.
const char *search_input(Book *book, const char *input);
// Ends the current search (vorn_hit_list then fails as after a failed one)
// and records the book and its current subbook, if any, as the next one's.
void begin_search(Book *book);
// Appends every hit of an exact-word lookup of the prepared forms in the
// index whose first page is given, reading each of its pages once; 0 or -1.
// The current subbook must be set; leaves no usable search.
int collect_exact_hits(Book *book, int first_page, const char *word, const char *canonical,
                       std::vector<Hit> &hits);
// Makes hits the current search's: vorn_hit_list hands them out in order.
void serve_hits(Book *book, std::vector<Hit> &&hits);
// Index pages read since load, for measurements.
extern long index_pages_read;

// EPWING-compressed files (HONMON2); the reader dispatches to these.
int epwing_open(BookFile *file, const char *name);
int epwing_read(BookFile *file, int descriptor, void *buffer, int count);
void epwing_release(BookFile *file);

}  // namespace vorn

#endif
