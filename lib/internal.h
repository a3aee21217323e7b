// Declarations shared inside the library only.  Nothing here is exported.
#ifndef VORN_INTERNAL_H
#define VORN_INTERNAL_H

#include "vorn.h"

#include <cstddef>
#include <cstdint>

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

// The byte location of a place that book data gives as a 1-based page of
// 2048 bytes (page p begins at (p - 1) * 2048) and a byte offset from that
// page's start, or -1 when it lies before the file or beyond what the
// reader's int offsets can hold.  Every page number goes through here, so a
// bad page fails alike whether the file is plain, vpack or EPWING
// compressed (the compressed readers would clamp a negative offset to 0).
inline long long page_location(long long page, long long offset = 0) {
    constexpr long long limit = 1LL << 40;  // far beyond any int offset, far from overflow
    if (page < -limit || page > limit || offset < -limit || offset > limit) return -1;
    const long long location = (page - 1) * VORN_PAGE_SIZE + offset;
    return location < 0 || location > 0x7FFFFFFF ? -1 : location;
}

// A name taken from book data (catalogue directory, font file name) that is
// joined into a path: it must name one component below its parent, so the
// empty name (an all-blank field), ".", ".." and any name holding '/' are
// never opened.  The library, the appendix and vpack all ask this.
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

// Opens a book file read-only and closed on exec, and only when it is a
// regular file: a FIFO, a directory or a device in its place is refused
// (-1, errno EISDIR or EINVAL) without blocking, so that no book can hang a
// program in open() or read().  Every open of book data goes through here.
int open_book_file(const char *name);

// EPWING-compressed files (HONMON2); the reader dispatches to these.
int epwing_open(BookFile *file, const char *name);
int epwing_read(BookFile *file, int descriptor, void *buffer, int count);
void epwing_release(BookFile *file);

// UTF-8 output mode (unicode.cpp).  The kanji mode, determined first when
// it is not yet known.
int current_kanji_mode();
// A JIS X 0208 code (bit 7 of either byte ignored) as UTF-8 into out (3
// bytes of room); returns its length.  A code without a character gives
// U+FFFD.
int jis_to_utf8(unsigned row, unsigned cell, char *out);
// The same for row and cell already known to lie in 0x21..0x7E, inline for
// the interpreter: the UTF-8 bytes packed first byte lowest, the length in
// the top byte.  Writes 3 bytes whatever the length.
extern const uint32_t *const jis_utf8_packed;
inline int put_jis_utf8(unsigned row, unsigned cell, char *out) {
    const uint32_t p = jis_utf8_packed[(row - 0x21) * 94 + (cell - 0x21)];
    out[0] = char(p & 0xFF);
    out[1] = char(p >> 8 & 0xFF);
    out[2] = char(p >> 16 & 0xFF);
    return int(p >> 24);
}
// The code point of a JIS X 0208 code, 0 when it has none.
uint32_t jis_unicode(unsigned row, unsigned cell);
// The JIS X 0208 code (row << 8 | cell, 7-bit) of a code point, 0 for none.
int unicode_to_jis(uint32_t cp);
int encode_utf8(uint32_t cp, char *out);
// One code point of well-formed UTF-8: its length, or 0 (invalid or NUL).
int decode_utf8(const unsigned char *s, uint32_t *cp);
// Text in a book's code (ISO 8859-1, else EUC-JP) as UTF-8 into out of
// size bytes, cut before a character that does not fit; returns the length.
int text_to_utf8(bool iso, const char *text, char *out, int size);
// In UTF-8 mode the book's text converted into copy, else text itself.
const char *book_text_for_output(const Book *book, const char *text, char *copy, int size);
// A UTF-8 search word in the book's code: ISO 8859-1, or EUC-JP in which
// raw_pair_mark and two bytes stand for an external character found
// through the subbook's map.  0, or -1 with VORN_ERR_BAD_WORD_CHAR or
// VORN_ERR_LONG_WORD.
constexpr unsigned char raw_pair_mark = 0x80;
int utf8_word_to_book(Book *book, const char *input, char *out, int size);
// Word preparation that also takes raw_pair_mark pairs (word.cpp).
int set_word(Book *book, char *word, char *canonical, const char *input, bool raw_pairs);
int set_endword(Book *book, char *word, char *canonical, const char *input, bool raw_pairs);

// External-character maps (gaiji_map.cpp).  The mapped UTF-8 text of a
// code of the current subbook, or null; never sets vorn_error.
const char *gaiji_text(Book *book, bool wide, int code);
// The mapped text that begins s (only texts of two or more code points
// when several_only): its length in bytes with *code set, or 0.
int gaiji_reverse(Book *book, const char *s, bool several_only, int *code);
// Drops every map of the book (it is cleared or bound again).
void gaiji_forget(const Book *book);

}  // namespace vorn

#endif
