// The vpack format: header, index entries and slice coding.
#include "vpack_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "internal.h"

namespace vorn::vpack {

namespace {
constexpr unsigned char magic[5] = {'V', 'P', 'a', 'c', 'k'};

void store_be32(uint32_t v, unsigned char *out) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

z_stream *as_stream(void *p) { return static_cast<z_stream *>(p); }
}  // namespace

int entry_width(uint64_t data_size) {
    if (data_size <= 0xFFFF) return 2;
    if (data_size <= 0xFFFFFF) return 3;
    return 4;
}

void encode_header(const Header &h, unsigned char out[header_size]) {
    std::memcpy(out, magic, sizeof magic);
    out[5] = static_cast<unsigned char>(((h.mode & 0x0F) << 4) | (h.level & 0x0F));
    std::memset(out + 6, 0, 4);  // reserved
    store_be32(h.data_size, out + 10);
    store_be32(h.checksum, out + 14);
    store_be32(h.mtime, out + 18);
}

bool decode_header(const unsigned char in[header_size], Header *h) {
    h->mode = in[5] >> 4;
    h->level = in[5] & 0x0F;
    h->data_size = load_be32(in + 10);
    h->checksum = load_be32(in + 14);
    h->mtime = load_be32(in + 18);
    return std::memcmp(in, magic, sizeof magic) == 0  // "VPack"
           && h->mode == mode_zlib                     // zlib slices
           && h->level <= max_level;                   // S <= 16384
}

void encode_entry(uint32_t value, int width, unsigned char *out) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

uint32_t decode_entry(const unsigned char *in, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | in[i];
    return v;
}

SliceCompressor::SliceCompressor() : stream_(new (std::nothrow) z_stream{}), ok_(false) {
    if (stream_ == nullptr) return;
    ok_ = deflateInit(as_stream(stream_), Z_DEFAULT_COMPRESSION) == Z_OK;
}

SliceCompressor::~SliceCompressor() {
    if (stream_ == nullptr) return;
    if (ok_) deflateEnd(as_stream(stream_));
    delete as_stream(stream_);
}

int SliceCompressor::compress(const unsigned char *slice, int S, unsigned char *out) {
    if (!ok_ || S <= 0) return -1;
    z_stream *z = as_stream(stream_);
    if (deflateReset(z) != Z_OK) return -1;
    z->next_in = const_cast<Bytef *>(slice);
    z->avail_in = uInt(S);
    z->next_out = out;
    z->avail_out = uInt(S + 1024);
    int rc = deflate(z, Z_FINISH);
    if (rc == Z_STREAM_ERROR) return -1;
    if (rc != Z_STREAM_END || z->total_out >= uLong(S)) {
        // Did not finish, or no gain: the slice is stored raw.
        std::memcpy(out, slice, std::size_t(S));
        return S;
    }
    return int(z->total_out);
}

SliceExpander::SliceExpander() : stream_(new (std::nothrow) z_stream{}), ok_(false) {
    if (stream_ == nullptr) return;
    ok_ = inflateInit(as_stream(stream_)) == Z_OK;
}

SliceExpander::~SliceExpander() {
    if (stream_ == nullptr) return;
    if (ok_) inflateEnd(as_stream(stream_));
    delete as_stream(stream_);
}

int SliceExpander::expand(const unsigned char *in, int M, unsigned char *out, int S) {
    if (M <= 0 || S <= 0 || M > S) return -1;
    if (M == S) {
        std::memcpy(out, in, std::size_t(S));
        return 0;
    }
    if (!ok_) return -1;
    z_stream *z = as_stream(stream_);
    if (inflateReset(z) != Z_OK) return -1;
    z->next_in = const_cast<Bytef *>(in);
    z->avail_in = uInt(M);
    z->next_out = out;
    z->avail_out = uInt(S);
    int rc = inflate(z, Z_FINISH);
    return rc == Z_STREAM_END && z->total_out == uLong(S) ? 0 : -1;
}

std::string encode_file(const std::string &data, int level, uint32_t mtime) {
    if (level < 0 || level > max_level) return {};
    const int S = slice_size(level);
    const uint64_t N = data.size();
    const uint64_t K = slice_count(N, S);
    const int W = entry_width(N);

    Header h;
    h.level = level;
    h.data_size = uint32_t(N);
    h.checksum = uint32_t(adler32(adler32(0L, Z_NULL, 0),
                                  reinterpret_cast<const Bytef *>(data.data()), uInt(N)));
    h.mtime = mtime;

    std::string out(std::size_t(header_size + (K + 1) * W), '\0');
    encode_header(h, reinterpret_cast<unsigned char *>(out.data()));
    if (K == 0) return out;  // the single entry stays zero

    SliceCompressor compressor;
    if (!compressor.ok()) return {};
    std::vector<unsigned char> slice(static_cast<std::size_t>(S)), stored(static_cast<std::size_t>(S) + 1024);
    uint64_t offset = out.size();
    encode_entry(uint32_t(offset), W, reinterpret_cast<unsigned char *>(out.data()) + header_size);
    for (uint64_t i = 0; i < K; ++i) {
        uint64_t begin = i * uint64_t(S);
        uint64_t take = std::min<uint64_t>(uint64_t(S), N - begin);
        std::memcpy(slice.data(), data.data() + begin, std::size_t(take));
        std::memset(slice.data() + take, 0, std::size_t(uint64_t(S) - take));
        int M = compressor.compress(slice.data(), S, stored.data());
        if (M < 0) return {};
        out.append(reinterpret_cast<const char *>(stored.data()), std::size_t(M));
        offset += uint64_t(M);
        if (!entry_fits(offset, W)) return {};
        encode_entry(uint32_t(offset), W,
                     reinterpret_cast<unsigned char *>(out.data()) + header_size + (i + 1) * W);
    }
    return out;
}

}  // namespace vorn::vpack
