// The reader's one process-wide slice cache, shared by the vpack and the
// EPWING readers: one expanded slice or page at a time, keyed by the
// descriptor it came from and the uncompressed offset where it begins.
#ifndef VORN_SLICE_CACHE_H
#define VORN_SLICE_CACHE_H

#include <cstdint>

#include "vorn.h"

namespace vorn {

struct SliceCache {
    unsigned char *buffer = nullptr;  // VORN_SLICE_CACHE_SIZE bytes once allocated
    int descriptor = -1;              // -1: holds nothing
    int start = 0;                    // uncompressed offset of the held data
};

SliceCache &slice_cache();

// Allocates the buffer at the first compressed read; false without memory.
bool slice_cache_ready();

inline bool slice_cache_holds(int descriptor, int cursor, int unit) {
    const SliceCache &c = slice_cache();
    return c.descriptor == descriptor && descriptor >= 0 && c.start <= cursor &&
           int64_t(cursor) < int64_t(c.start) + unit;
}

// Reads count bytes at offset in one positioned read, repeating after an
// interrupted call or a partial read.  Returns the bytes read (fewer only at
// the end of the file) or -1.
int read_at(int descriptor, void *buffer, int count, int64_t offset);

}  // namespace vorn

#endif
