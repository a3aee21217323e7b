// The vpack compressed file format, in one place for writing and reading.
//
// Layout of a vpack file holding N uncompressed bytes at level L:
//   0   22 bytes          header (see Header)
//   22  (K + 1) * W bytes slice index, W = entry_width(N), K = ceil(N / S)
//   ... stored slices, back to back, in slice order
// S = slice_size(L) = 2048 << L.  Index entry i is the file offset where
// stored slice i begins and entry i + 1 where it ends.  A stored slice of
// exactly S bytes is raw; a shorter one is a zlib stream (RFC 1950)
// inflating to S bytes.  Slices are coded with libdeflate, whose zlib
// streams any zlib reads; the library and vpack read streams written by
// zlib's deflate the same way.  The last slice is padded with zeros to S
// bytes before it is stored; the header's Adler-32 covers only the N real
// bytes.  An empty file has K = 0 and a single zero entry.
#ifndef VORN_VPACK_FORMAT_H
#define VORN_VPACK_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {
class ByteReader;
}

namespace vorn::vpack {

constexpr int header_size = 22;
constexpr int max_level = 3;
constexpr int mode_zlib = 1;  // the only mode: slices compressed as zlib streams
constexpr int max_slice_size = 2048 << max_level;
// The strength slices are compressed with: libdeflate's 6, the counterpart
// of zlib's default.  It sets the output bytes, not the format: a file
// compressed at any strength reads the same.
constexpr int deflate_strength = 6;
inline int slice_size(int level) { return 2048 << level; }

// Index entry width, derived from N alone: 2 up to 65535, 3 up to 16777215,
// else 4.
int entry_width(uint64_t data_size);

// Number of slices K for N bytes at slice size S.
inline uint64_t slice_count(uint64_t data_size, int slice) {
    return (data_size + uint64_t(slice) - 1) / uint64_t(slice);
}

// Stored length of the slice between index entries start and end, or -1
// when they run backwards, leave it empty or hold more than the slice size
// (a slice that does not shrink is stored as it is, never longer).
inline int64_t stored_length(uint64_t start, uint64_t end, int slice) {
    return end <= start || end - start > uint64_t(slice) ? -1 : int64_t(end - start);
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
// The entry of width bytes (2 to 4) at the reader's cursor, moving past it;
// 0 with the reader failed when it does not fit.
uint32_t read_entry(ByteReader &in, int width);

// Lays out a vpack file as its stored slices come, in slice order: where
// each slice begins and ends, and the index entries that say so, each
// checked against the entry width.  The one place that assembles a file;
// the caller puts the bytes where they belong (in memory, in a file).
class Layout {
public:
    Layout(uint64_t data_size, int level)
        : width_(entry_width(data_size)), slices_(slice_count(data_size, slice_size(level))),
          data_offset_(vorn::vpack::data_offset(data_size, level)), end_(data_offset_) {}
    int width() const { return width_; }
    uint64_t slices() const { return slices_; }
    // Bytes of the header and the index, before slice 0.
    uint64_t data_offset() const { return data_offset_; }
    // The end of the file so far: where the next slice begins.
    uint64_t end() const { return end_; }
    // Entry 0: where slice 0 begins, or 0 in the single entry of an empty file.
    void first_entry(unsigned char *out) const { encode_entry(slices_ == 0 ? 0 : uint32_t(end_), width_, out); }
    // Takes the next slice of M stored bytes and writes its end entry to
    // out.  False (nothing taken) when the end does not fit the width: raw
    // slices with the header and the index can make the file longer than
    // the data, and an offset cut short would lose the file.
    bool add(int M, unsigned char *out) {
        if (!entry_fits(end_ + uint64_t(M), width_)) return false;
        end_ += uint64_t(M);
        encode_entry(uint32_t(end_), width_, out);
        return true;
    }

private:
    int width_;
    uint64_t slices_;
    uint64_t data_offset_;
    uint64_t end_;
};

// Adler-32 as zlib computes it; start with 1 (the value of no bytes).
uint32_t adler32(uint32_t sum, const unsigned char *bytes, std::size_t count);

// A compressor at deflate_strength, allocated once and used for any number
// of slices (one per thread: it is not shared).
class SliceCompressor {
public:
    SliceCompressor();
    ~SliceCompressor();
    SliceCompressor(const SliceCompressor &) = delete;
    SliceCompressor &operator=(const SliceCompressor &) = delete;
    bool ok() const { return coder_ != nullptr; }
    // slice: exactly S bytes (the caller pads the last slice with zeros);
    // out has room for S bytes.  Returns the stored length M; M == S means
    // the S raw bytes were copied to out (compression would not make the
    // slice shorter).  -1 when the compressor could not be allocated.
    int compress(const unsigned char *slice, int S, unsigned char *out);

private:
    void *coder_;
};

// A decompressor, allocated once and used for any number of slices.
class SliceExpander {
public:
    SliceExpander();
    ~SliceExpander();
    SliceExpander(const SliceExpander &) = delete;
    SliceExpander &operator=(const SliceExpander &) = delete;
    bool ok() const { return coder_ != nullptr; }
    // Expands a stored slice of M bytes into the S bytes at out.  M == S
    // copies.  0 on success; -1 unless 0 < M <= S and the bytes are one
    // zlib stream, its checksum right, that inflates to exactly S bytes.
    int expand(const unsigned char *in, int M, unsigned char *out, int S);
    // The same for a stream of in_size bytes inflating to exactly out_size
    // bytes, of any size, without the raw case.
    int inflate(const void *in, std::size_t in_size, void *out, std::size_t out_size);

private:
    void *coder_;
};

// The whole vpack file for data, in memory (for the book writer and small
// tools).  level 0..3.  Empty when the level is out of range or an offset
// does not fit the index entry width.
std::string encode_file(const std::string &data, int level, uint32_t mtime);

}  // namespace vorn::vpack

#endif
