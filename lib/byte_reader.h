// A bounds-checked reader of book data: a span of bytes and a cursor.
//
// Every read checks that its bytes lie in the span.  A read that does not
// fit takes nothing, returns 0 (or NULL), leaves the cursor where it was and
// marks the reader failed; later reads fail too.  A decoder therefore reads
// a whole record and tests ok() once, and no offset from book data can make
// it read outside the span.  Numbers are big-endian; packed decimals are
// read as the exported field readers read them.
#ifndef VORN_BYTE_READER_H
#define VORN_BYTE_READER_H

#include <cstddef>
#include <cstdint>

#include "internal.h"

namespace vorn {

struct ByteReader {
    const unsigned char *data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;  // the cursor
    bool failed = false;

    ByteReader(const void *bytes, std::size_t length) : data(static_cast<const unsigned char *>(bytes)), size(length) {}

    bool ok() const { return !failed; }
    std::size_t left() const { return failed ? 0 : size - at; }
    // True when n more bytes lie in the span (and nothing failed yet).
    bool has(std::size_t n) const { return !failed && n <= size - at; }

    // The next n bytes, or NULL; the cursor moves past them.
    const unsigned char *take(std::size_t n) {
        if (!has(n)) {
            failed = true;
            return nullptr;
        }
        const unsigned char *p = data + at;
        at += n;
        return p;
    }
    bool skip(std::size_t n) { return take(n) != nullptr; }
    // Moves the cursor to offset from the span's start.
    bool seek(std::size_t offset) {
        if (failed || offset > size) return failed = true, false;
        at = offset;
        return true;
    }

    uint32_t u8() { return field<1>([](const unsigned char *p) { return uint32_t(p[0]); }); }
    uint32_t be16() { return field<2>(load_be16); }
    uint32_t be32() { return field<4>(load_be32); }
    int bcd2() { return field<2>(vorn_bcd2); }
    int bcd4() { return field<4>(vorn_bcd4); }

private:
    // The next n bytes read by load, or 0 when they do not fit.
    template <std::size_t n, typename Load>
    auto field(Load load) -> decltype(load(data)) {
        const unsigned char *p = take(n);
        return p == nullptr ? 0 : load(p);
    }
};

}  // namespace vorn

#endif
