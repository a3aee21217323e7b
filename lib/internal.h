// Declarations shared by the whole library: failures, the book's character
// code and kanji mode, and the names and paths of book files.  What serves
// one part lives beside it: the book file reader (reader.h), the checked
// reader of book bytes (byte_reader.h), searches (search.h), UTF-8 and the
// external-character maps (utf8.h), character-code arithmetic (codes.h),
// hooks (hooks.h), a book's own state (book_state.h).  Nothing here is
// exported.
#ifndef VORN_INTERNAL_H
#define VORN_INTERNAL_H

#include "vorn.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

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

}  // namespace vorn

#endif
