// The reader's slice cache, shared by the vpack and the EPWING readers: one
// expanded slice or page at a time, keyed by the descriptor it came from and
// the uncompressed offset where it begins.  Each thread has its own, part of
// the reader's state in zio.cpp; the other readers look it up and fill it
// through the functions below, always after slice_cache_ready.
#ifndef VORN_SLICE_CACHE_H
#define VORN_SLICE_CACHE_H

#include <cstdint>
#include <cstring>

#include "vorn.h"

namespace vorn {

struct SliceCache {
    unsigned char *buffer = nullptr;  // VORN_SLICE_CACHE_SIZE bytes once allocated
    int descriptor = -1;              // -1: holds nothing
    int start = 0;                    // uncompressed offset of the held data
};

// The calling thread's cache as it stands, for lookups; only the fill below
// changes it.
const SliceCache &slice_cache();

// Begins a fill of the cache with the unit that starts at uncompressed
// offset start: the cache holds nothing until the fill is committed (a
// failed fill leaves it empty).  Returns the buffer to fill.
unsigned char *slice_cache_begin_fill(int start);
// The fill is complete: the cache holds descriptor's unit.
void slice_cache_commit(int descriptor);

// Allocates the calling thread's buffer at its first compressed read, and
// empties the cache when a descriptor was closed since (on any thread);
// false without memory.
bool slice_cache_ready();

inline bool slice_cache_holds(int descriptor, int cursor, int unit) {
    const SliceCache &c = slice_cache();
    return c.descriptor == descriptor && descriptor >= 0 && c.start <= cursor &&
           int64_t(cursor) < int64_t(c.start) + unit;
}

// Copies from the held slice at the file's cursor: the smallest of the bytes
// left in the unit, the bytes wanted and the bytes left in the data.
// Advances the cursor and returns the count.
inline int slice_cache_copy(BookFile *file, int unit, unsigned char *out, int wanted) {
    const SliceCache &c = slice_cache();
    const int at = file->cursor - c.start;
    int n = unit - at;
    if (n > wanted) n = wanted;
    if (n > file->data_size - file->cursor) n = file->data_size - file->cursor;
    std::memcpy(out, c.buffer + at, std::size_t(n));
    file->cursor += n;
    return n;
}

// Reads count bytes at offset in one positioned read, repeating after an
// interrupted call or a partial read.  Returns the bytes read (fewer only at
// the end of the file) or -1.
int read_at(int descriptor, void *buffer, int count, int64_t offset);

}  // namespace vorn

#endif
