// The book file reader inside the library: opening book data, locating
// pages, positioning and reading them, and the EPWING-compressed reader the
// reader dispatches to.  (zio.cpp, epwing_zio.cpp, subbook.cpp)
#ifndef VORN_READER_H
#define VORN_READER_H

#include "internal.h"

namespace vorn {

// Opens a book file read-only and closed on exec, and only when it is a
// regular file: a FIFO, a directory or a device in its place is refused
// (-1, errno EISDIR or EINVAL) without blocking, so that no book can hang a
// program in open() or read().  Every open of book data goes through here.
int open_book_file(const char *name);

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

// EPWING-compressed files (HONMON2); the reader dispatches to these.
int epwing_open(BookFile *file, const char *name);
int epwing_read(BookFile *file, int descriptor, void *buffer, int count);
void epwing_release(BookFile *file);
// For tests: whether an opened EPWING file's pages are decoded with the
// fast table decoder (the default) or bit by bit down the tree.  Returns
// whether the file has a fast decoder at all.  Not exported.
bool epwing_use_fast_decoder(BookFile *file, bool use);

}  // namespace vorn

#endif
