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

// Big-endian loads on raw bytes, under the checked reader (byte_reader.h)
// and the exported field readers; decoders of book data read through
// ByteReader.
inline uint32_t load_be16(const unsigned char *p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t load_be32(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

class ByteReader {
public:
    ByteReader(const void *bytes, std::size_t length)
        : data_(static_cast<const unsigned char *>(bytes)), size_(length) {}

    bool ok() const { return !failed_; }
    // The cursor, as an offset from the span's start.
    std::size_t position() const { return at_; }
    std::size_t left() const { return failed_ ? 0 : size_ - at_; }
    // True when n more bytes lie in the span (and nothing failed yet).
    bool has(std::size_t n) const { return !failed_ && n <= size_ - at_; }
    // Marks the reader failed: what was read is not what the decoder takes.
    void fail() { failed_ = true; }

    // The next n bytes, or NULL; the cursor moves past them.
    const unsigned char *take(std::size_t n) {
        if (!has(n)) {
            failed_ = true;
            return nullptr;
        }
        const unsigned char *p = data_ + at_;
        at_ += n;
        return p;
    }
    bool skip(std::size_t n) { return take(n) != nullptr; }
    // The next n bytes without moving, or NULL when they do not fit: for a
    // loop that checks its own index against n once.
    const unsigned char *view(std::size_t n) const { return has(n) ? data_ + at_ : nullptr; }
    // A reader of the next n bytes, without moving; failed (and empty) when
    // they do not fit.
    ByteReader span(std::size_t n) const {
        const unsigned char *p = view(n);
        ByteReader r(p, p == nullptr ? 0 : n);
        if (p == nullptr) r.fail();
        return r;
    }
    // Moves the cursor to offset from the span's start.
    bool seek(std::size_t offset) {
        if (failed_ || offset > size_) return failed_ = true, false;
        at_ = offset;
        return true;
    }
    // The byte n places after the cursor, without moving, or -1 when it
    // lies outside the span.
    int peek(std::size_t n = 0) const { return has(n + 1) ? data_[at_ + n] : -1; }

    uint32_t u8() { return field<1>([](const unsigned char *p) { return uint32_t(p[0]); }); }
    uint32_t be16() { return field<2>(load_be16); }
    uint32_t be32() { return field<4>(load_be32); }
    // Little-endian, as the media headers store their lengths.
    uint32_t le32() {
        return field<4>([](const unsigned char *p) {
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        });
    }
    int bcd2() { return field<2>(vorn_bcd2); }
    int bcd4() { return field<4>(vorn_bcd4); }

private:
    // The next n bytes read by load, or 0 when they do not fit.
    template <std::size_t n, typename Load>
    auto field(Load load) -> decltype(load(static_cast<const unsigned char *>(nullptr))) {
        const unsigned char *p = take(n);
        return p == nullptr ? 0 : load(p);
    }

    const unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace vorn

#endif
