// The vpack format: header, index entries and slice coding.
#include "vpack_format.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "byte_reader.h"
#include "internal.h"

namespace vorn::vpack {

namespace {
// Five characters with no terminating NUL, so sizeof magic is 5 for both the copy in encode_header
// and the comparison in decode_header.
constexpr unsigned char magic[5] = {'V', 'P', 'a', 'c', 'k'};

void store_be32(uint32_t v, unsigned char *out) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

libdeflate_compressor *as_compressor(void *p) { return static_cast<libdeflate_compressor *>(p); }
libdeflate_decompressor *as_decompressor(void *p) { return static_cast<libdeflate_decompressor *>(p); }
}  // namespace

// The width is the smallest of 2, 3 or 4 bytes that can hold data_size: 65535 still gives 2, while
// 65536 gives 3.
int entry_width(uint64_t data_size) {
    if (data_size <= 0xFFFF) return 2;
    if (data_size <= 0xFFFFFF) return 3;
    return 4;
}

void encode_header(const Header &h, unsigned char out[header_size]) {
    std::memcpy(out, magic, sizeof magic);
    // Mode goes in the high four bits and level in the low four, so mode 1 with level 2 would
    // become 0x12. The masks keep one from spilling into the other.
    out[5] = static_cast<unsigned char>(((h.mode & 0x0F) << 4) | (h.level & 0x0F));
    std::memset(out + 6, 0, 4);  // reserved
    store_be32(h.data_size, out + 10);
    store_be32(h.checksum, out + 14);
    store_be32(h.mtime, out + 18);
}

// Fields of h are filled in before anything is checked, so they mean nothing when the result is
// false. ok() is tested first so that memcmp never runs on a mark from a read that failed.
bool decode_header(const unsigned char in[header_size], Header *h) {
    ByteReader header(in, header_size);
    const unsigned char *mark = header.take(sizeof magic);
    const uint32_t mode_level = header.u8();
    h->mode = int(mode_level >> 4);
    h->level = int(mode_level & 0x0F);
    header.skip(4);  // reserved
    h->data_size = header.be32();
    h->checksum = header.be32();
    h->mtime = header.be32();
    return header.ok() && std::memcmp(mark, magic, sizeof magic) == 0  // "VPack"
           && h->mode == mode_zlib                                      // zlib slices
           && h->level <= max_level;                                    // S <= 16384
}

// Fills from the last byte back, giving big-endian order: 0x012345 at width 3 becomes 01 23 45.
// Bits above width bytes are dropped.
void encode_entry(uint32_t value, int width, unsigned char *out) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

// A width outside 1 to 4 puts the reader in its failed state and yields 0. Since 0 can also be a
// stored value, callers must ask the reader whether the read worked.
uint32_t read_entry(ByteReader &in, int width) {
    const unsigned char *p = width >= 1 && width <= 4 ? in.take(std::size_t(width)) : (in.fail(), nullptr);
    if (p == nullptr) return 0;
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// A negative width becomes an empty range here, as casting it to size_t would give a huge one. The
// reader is local, so a bad width shows only as 0.
uint32_t decode_entry(const unsigned char *in, int width) {
    ByteReader entry(in, width > 0 ? std::size_t(width) : 0);
    return read_entry(entry, width);
}

// An empty run leaves the sum unchanged. libdeflate returns the initial value 1 for a null buffer,
// which would otherwise discard a running sum.
uint32_t adler32(uint32_t sum, const unsigned char *bytes, std::size_t count) {
    return count == 0 ? sum : libdeflate_adler32(sum, bytes, count);
}

// Allocation can fail and leave coder_ null; compress then returns -1.
SliceCompressor::SliceCompressor() : coder_(libdeflate_alloc_compressor(deflate_strength)) {}

SliceCompressor::~SliceCompressor() {
    if (coder_ != nullptr) libdeflate_free_compressor(as_compressor(coder_));
}

// Returns the stored length: below S for a zlib stream, exactly S for a raw copy, -1 on failure.
// out needs room for S bytes because of the raw case.
int SliceCompressor::compress(const unsigned char *slice, int S, unsigned char *out) {
    if (coder_ == nullptr || S <= 0) return -1;
    // Room for S - 1 bytes: a stream that would not be shorter than the
    // slice is not finished, and the slice is stored raw.
    std::size_t M = libdeflate_zlib_compress(as_compressor(coder_), slice, std::size_t(S), out,
                                             std::size_t(S) - 1);
    // libdeflate reports 0 when the stream does not fit the space given.
    if (M == 0) {
        std::memcpy(out, slice, std::size_t(S));
        return S;
    }
    return int(M);
}

SliceExpander::SliceExpander() : coder_(libdeflate_alloc_decompressor()) {}

SliceExpander::~SliceExpander() {
    if (coder_ != nullptr) libdeflate_free_decompressor(as_decompressor(coder_));
}

int SliceExpander::expand(const unsigned char *in, int M, unsigned char *out, int S) {
    if (M <= 0 || S <= 0 || M > S) return -1;
    // Compressed streams are at most S - 1 bytes long, so a length equal to S can only mean a raw
    // slice.
    if (M == S) {
        std::memcpy(out, in, std::size_t(S));
        return 0;
    }
    return inflate(in, std::size_t(M), out, std::size_t(S));
}

int SliceExpander::inflate(const void *in, std::size_t in_size, void *out, std::size_t out_size) {
    if (coder_ == nullptr || in_size == 0 || out_size == 0) return -1;
    // Without a length to return, anything but exactly out_size bytes (and
    // a stream that ends with a right checksum) is a failure.
    return libdeflate_zlib_decompress(as_decompressor(coder_), in, in_size, out, out_size, nullptr) ==
                   LIBDEFLATE_SUCCESS
               ? 0
               : -1;
}

// An empty string signals failure; even empty input otherwise yields a header and the first index
// entry.
std::string encode_file(const std::string &data, int level, uint32_t mtime) {
    if (level < 0 || level > max_level) return {};
    const int S = slice_size(level);
    const uint64_t N = data.size();
    Layout layout(N, level);
    const int W = layout.width();

    Header h;
    h.level = level;
    h.data_size = uint32_t(N);
    // The checksum starts from 1, Adler-32's initial value, and covers the data without the zero
    // padding of the last slice.
    h.checksum = adler32(1, reinterpret_cast<const unsigned char *>(data.data()), std::size_t(N));
    h.mtime = mtime;

    // Reserves the header and whole index up front, so slices can be appended while their entries
    // are filled in behind them.
    std::string out(std::size_t(layout.data_offset()), '\0');
    unsigned char *index = reinterpret_cast<unsigned char *>(out.data()) + header_size;
    encode_header(h, reinterpret_cast<unsigned char *>(out.data()));
    layout.first_entry(index);
    if (layout.slices() == 0) return out;

    SliceCompressor compressor;
    if (!compressor.ok()) return {};
    std::vector<unsigned char> slice(static_cast<std::size_t>(S)), stored(static_cast<std::size_t>(S));
    for (uint64_t i = 0; i < layout.slices(); ++i) {
        uint64_t begin = i * uint64_t(S);
        uint64_t take = std::min<uint64_t>(uint64_t(S), N - begin);
        std::memcpy(slice.data(), data.data() + begin, std::size_t(take));
        // Pads a short last slice to S and clears bytes left from the previous one. If S were 4096
        // and N 5000, the second slice would hold 904 data bytes and 3192 zeros.
        std::memset(slice.data() + take, 0, std::size_t(uint64_t(S) - take));
        int M = compressor.compress(slice.data(), S, stored.data());
        if (M < 0) return {};
        unsigned char entry[4];
        if (!layout.add(M, entry)) return {};
        // Entry 0 is already written, so slice i fills entry i + 1. The address is taken from out
        // again on each pass because append may move the buffer, leaving index dangling.
        std::memcpy(reinterpret_cast<unsigned char *>(out.data()) + header_size + (i + 1) * uint64_t(W), entry,
                    std::size_t(W));
        out.append(reinterpret_cast<const char *>(stored.data()), std::size_t(M));
    }
    return out;
}

}  // namespace vorn::vpack
