// The vpack compressed file format, in one place for writing and reading.
//
// Layout of a vpack file holding N uncompressed bytes at level L:
//   0   22 bytes          header (see Header)
//   22  (K + 1) * W bytes slice index, W = entry_width(N), K = ceil(N / S)
//   ... stored slices, back to back, in slice order
// S = slice_size(L) = 2048 << L.  Index entry i is the file offset where
// stored slice i begins and entry i + 1 where it ends.  A stored slice of
// exactly S bytes is raw; a shorter one is a zlib stream inflating to S
// bytes.  The last slice is padded with zeros to S bytes before it is
// stored; the header's Adler-32 covers only the N real bytes.  An empty
// file has K = 0 and a single zero entry.
#ifndef VORN_VPACK_FORMAT_H
#define VORN_VPACK_FORMAT_H

#include <cstdint>
#include <string>

namespace vorn::vpack {

constexpr int header_size = 22;
constexpr int max_level = 3;
constexpr int mode_zlib = 1;  // the only mode: slices compressed with zlib
constexpr int max_slice_size = 2048 << max_level;
inline int slice_size(int level) { return 2048 << level; }

// Index entry width, derived from N alone: 2 up to 65535, 3 up to 16777215,
// else 4.
int entry_width(uint64_t data_size);

// Number of slices K for N bytes at slice size S.
inline uint64_t slice_count(uint64_t data_size, int slice) {
    return (data_size + uint64_t(slice) - 1) / uint64_t(slice);
}

// Offset of the first stored slice (the end of the index).
inline uint64_t data_offset(uint64_t data_size, int level) {
    return header_size + (slice_count(data_size, slice_size(level)) + 1) *
                             uint64_t(entry_width(data_size));
}

struct Header {
    int mode = mode_zlib;
    int level = 0;
    uint32_t data_size = 0;
    uint32_t checksum = 1;  // Adler-32 of the real bytes
    uint32_t mtime = 0;     // source modification time, seconds since 1970
};

// Writes the header: magic "VPack", mode << 4 | level, four reserved zero
// bytes, then size, checksum and time, big-endian.
void encode_header(const Header &h, unsigned char out[header_size]);
// Reads a header.  True when the magic matches, the mode is 1 and the level
// is at most 3; h is filled in either case (as far as the bytes go).
bool decode_header(const unsigned char in[header_size], Header *h);

// True when value fits an index entry of width bytes.  The width comes
// from N alone, but the stored file can be longer than N (raw slices plus
// the header and index), so a writer checks every offset it stores.
inline bool entry_fits(uint64_t value, int width) {
    return width >= 4 ? value <= 0xFFFFFFFFu : value < (uint64_t(1) << (8 * width));
}

void encode_entry(uint32_t value, int width, unsigned char *out);
uint32_t decode_entry(const unsigned char *in, int width);

// Reusable deflate stream (reset between slices, zlib default level).
class SliceCompressor {
public:
    SliceCompressor();
    ~SliceCompressor();
    SliceCompressor(const SliceCompressor &) = delete;
    SliceCompressor &operator=(const SliceCompressor &) = delete;
    bool ok() const { return ok_; }
    // slice: exactly S bytes (the caller pads the last slice with zeros);
    // out has room for S + 1024 bytes.  Returns the stored length M; M == S
    // means the S raw bytes were copied to out (the stream did not finish in
    // the buffer or was not shorter than S).  -1 on a zlib failure.
    int compress(const unsigned char *slice, int S, unsigned char *out);

private:
    void *stream_;
    bool ok_;
};

// Reusable inflate stream (reset between slices).
class SliceExpander {
public:
    SliceExpander();
    ~SliceExpander();
    SliceExpander(const SliceExpander &) = delete;
    SliceExpander &operator=(const SliceExpander &) = delete;
    bool ok() const { return ok_; }
    // Expands a stored slice of M bytes into the S bytes at out.  M == S
    // copies.  0 on success; -1 unless 0 < M <= S and the stream inflates to
    // exactly S bytes and ends.
    int expand(const unsigned char *in, int M, unsigned char *out, int S);

private:
    void *stream_;
    bool ok_;
};

// The whole vpack file for data, in memory (for the book writer and small
// tools).  level 0..3.  Empty when the level is out of range or an offset
// does not fit the index entry width.
std::string encode_file(const std::string &data, int level, uint32_t mtime);

}  // namespace vorn::vpack

#endif
