// UTF-8 output mode (unicode.cpp) and the external-character maps
// (gaiji_map.cpp) that it reads.
#ifndef VORN_UTF8_H
#define VORN_UTF8_H

#include <cstdint>

#include "internal.h"

namespace vorn {

// A JIS X 0208 code, row and cell in 0x21..0x7E, as UTF-8 into out (3 bytes
// of room), inline for the interpreter: the UTF-8 bytes packed first byte
// lowest, the length in the top byte.  Writes 3 bytes whatever the length;
// a code without a character gives U+FFFD.
extern const uint32_t *const jis_utf8_packed;
inline int put_jis_utf8(unsigned row, unsigned cell, char *out) {
    const uint32_t p = jis_utf8_packed[(row - 0x21) * 94 + (cell - 0x21)];
    out[0] = char(p & 0xFF);
    out[1] = char(p >> 8 & 0xFF);
    out[2] = char(p >> 16 & 0xFF);
    return int(p >> 24);
}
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
// External-character maps (gaiji_map.cpp).  The mapped UTF-8 text of a
// code of the current subbook, or null; never sets vorn_error.
const char *gaiji_text(Book *book, bool wide, int code);
// The mapped text that begins s (only texts of two or more code points
// when several_only): its length in bytes with *code set, or 0.
int gaiji_reverse(Book *book, const char *s, bool several_only, int *code);

}  // namespace vorn

#endif
