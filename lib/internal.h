// Declarations shared inside the library only.  Nothing here is exported.
#ifndef VORN_INTERNAL_H
#define VORN_INTERNAL_H

#include "vorn.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// Where the latest format error of book data was detected.  Debug builds
// record it (and a breakpoint on vorn::format_error stops at every such
// check), so that a "bad ... format" can be traced to the check that found
// it; release builds record nothing.  Every VORN_ERR_FORMAT_ code is set
// through VORN_FORMAT_ERROR.
struct FormatErrorSite {
    const char *file = nullptr;
    int line = 0;
};
extern thread_local FormatErrorSite format_error_site;  // of the calling thread
int format_error(int code, const char *file, int line);
#ifndef NDEBUG
#define VORN_FORMAT_ERROR(code) ::vorn::format_error((code), __FILE__, __LINE__)
#else
#define VORN_FORMAT_ERROR(code) (code)
#endif
// vorn::fail with a format code, recording where it was found.
#define VORN_FAIL_FORMAT(code) ::vorn::fail(VORN_FORMAT_ERROR(code))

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

// Big-endian loads on raw bytes, under the checked reader (byte_reader.h)
// and the exported field readers; decoders of book data read through
// ByteReader.
inline uint32_t load_be16(const unsigned char *p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t load_be32(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Positions a book file at a byte location computed in 64 bits from book
// data: false when the location lies outside what the reader's int offsets
// hold, or the seek fails.
inline bool seek_location(BookFile *file, int descriptor, long long location) {
    return location >= 0 && location <= 0x7FFFFFFF && vorn_zlseek(file, descriptor, int(location), 0) >= 0;
}

// Reads count bytes (a whole page unless asked for fewer) from the start of
// page `page` of the subbook's text file: 0, or -1 with VORN_ERR_SEEK_TEXT
// (a page outside any file, or positioning failed) or VORN_ERR_READ_TEXT
// (fewer bytes).
int read_text_page(Subbook *subbook, long long page, void *buffer, int count = VORN_PAGE_SIZE);

// A book or appendix subbook whose character code is ISO 8859-1: one byte
// per character, cells 0x01..0xFE; every other code counts as JIS X 0208.
inline bool is_iso8859_1(int character_code) { return character_code == VORN_CHARCODE_ISO8859_1; }
inline bool is_iso(const Book *book) { return is_iso8859_1(book->character_code); }

// The current output kanji mode (VORN_KANJI_EUC, VORN_KANJI_SJIS or
// VORN_KANJI_UTF8), settled from the environment at its first use or
// whenever a program left it at a value that is none of them.
inline int output_kanji_mode() {
    const int mode = std::atomic_ref<int>(kanji_mode).load(std::memory_order_relaxed);
    if (mode != VORN_KANJI_EUC && mode != VORN_KANJI_SJIS && mode != VORN_KANJI_UTF8) return set_kanji_mode();
    return mode;
}

// Failure of a presence test (vorn_have_...): sets vorn_error and returns 0.
inline int fail_absent(int code) {
    vorn_error = code;
    return 0;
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

// The name of a subbook's data file, cut to fit size bytes:
// path/directory/DATA/epwing_name in an EPWING book (disc_code),
// path/directory/eb_name in any other.
void subbook_file_name(char *out, std::size_t size, const char *path, const char *directory, int disc_code,
                       const char *epwing_name, const char *eb_name);

// The path part of binding a book or an appendix: the canonical form of
// path, which must leave room bytes below the path limit for the names the
// library joins to it, in a new allocation; its length in *length.  NULL
// with vorn_error set (VORN_ERR_LONG_FILENAME, VORN_ERR_NO_CWD,
// VORN_ERR_NO_MEMORY) on failure.
char *bound_path(const char *path, int room, int *length);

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
// The place of code among the codes from start in row-and-cell order (0 for
// start itself), the inverse of end_code.  A start whose cell lies outside
// the row can put a later code at a negative place.
inline int code_index(int code, int start, bool iso) {
    return ((code & 0xFF) - (start & 0xFF)) + ((code >> 8) - (start >> 8)) * row_length(iso);
}
inline bool cell_valid(int code, bool iso) {
    int cell = code & 0xFF;
    return cell >= first_cell(iso) && cell <= last_cell(iso);
}
// The code steps codes after code (before it when steps is negative) in
// row-and-cell order, or -1 when a step leaves start..end.  Moving from the
// last cell of a row to the first of the next skips the cells outside the
// row: 0xFF, 0x00 (ISO 8859-1) or 0x7F..0xA0 (JIS).
inline int step_code(int code, long long steps, int start, int end, bool iso) {
    const int row_jump = iso ? 3 : 0xA3;
    for (; steps > 0; --steps) {
        code += (code & 0xFF) == last_cell(iso) ? row_jump : 1;
        if (code > end) return -1;
    }
    for (; steps < 0; ++steps) {
        code -= (code & 0xFF) == first_cell(iso) ? row_jump : 1;
        if (code < start) return -1;
    }
    return code;
}

// The hookset the text operations use when they are given none: a fresh
// vorn_initialize_hookset, made at its first use.
Hookset *default_hookset();

// The ASCII byte that vorn_hook_euc_to_ascii puts for the EUC-JP character
// b0 b1, or 0 when it has none.
char ascii_equivalent(unsigned char b0, unsigned char b1);

// Opens a book file read-only and closed on exec, and only when it is a
// regular file: a FIFO, a directory or a device in its place is refused
// (-1, errno EISDIR or EINVAL) without blocking, so that no book can hang a
// program in open() or read().  Every open of book data goes through here.
int open_book_file(const char *name);

// The index (word.cpp) that a word of the class is looked up in: the
// subbook's alphabet or kana index when the word is of that class and the
// index is there, else its general one; the end-word indexes when endword.
// Null when the chosen index is missing.
const SearchMethod *class_index(const Subbook *subbook, int word_class, bool endword);

// Word preparation (word.cpp) with the rule codes of the given index, or,
// when rules is null, of the word index the word's class selects; with
// raw_pairs as set_word.
int prepare_word(Book *book, const SearchMethod *rules, char *word, char *canonical, const char *input,
                 bool raw_pairs);

// The search context (search.cpp), for searches that combine lookups.
// A typed word as the library takes it: converted from UTF-8 or Shift JIS
// when the kanji mode says so (into the book's word copy or the calling
// thread's inputword_sjis: valid until the next call); *raw_pairs tells whether it may hold raw_pair_mark pairs for
// prepare_word.  Null with vorn_error set.
const char *search_input(Book *book, const char *input, bool *raw_pairs);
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
// Index pages read by the calling thread since it started, for
// measurements.
extern thread_local long index_pages_read;

// EPWING-compressed files (HONMON2); the reader dispatches to these.
int epwing_open(BookFile *file, const char *name);
int epwing_read(BookFile *file, int descriptor, void *buffer, int count);
void epwing_release(BookFile *file);
// For tests: whether an opened EPWING file's pages are decoded with the
// fast table decoder (the default) or bit by bit down the tree.  Returns
// whether the file has a fast decoder at all.  Not exported.
bool epwing_use_fast_decoder(BookFile *file, bool use);

// UTF-8 output mode (unicode.cpp).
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
// Word preparation that also takes raw_pair_mark pairs (word.cpp).
int set_word(Book *book, char *word, char *canonical, const char *input, bool raw_pairs);
int set_endword(Book *book, char *word, char *canonical, const char *input, bool raw_pairs);

// External-character maps (gaiji_map.cpp).  The mapped UTF-8 text of a
// code of the current subbook, or null; never sets vorn_error.
const char *gaiji_text(Book *book, bool wide, int code);
// The mapped text that begins s (only texts of two or more code points
// when several_only): its length in bytes with *code set, or 0.
int gaiji_reverse(Book *book, const char *s, bool several_only, int *code);

}  // namespace vorn

#endif
