// vexport: StarDict's index order and entries, and dictzip.
#include "stardict_format.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vexport {

namespace {

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Fast rather than small: dictionaries are large, and the text is
// compressed once per export (level 1 gives about a tenth more bytes than
// the default and takes a third of its time).
constexpr int dictzip_level = 1;

void append_be32(std::string &out, std::uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

void append_le16(std::string &out, unsigned v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

void append_le32(std::string &out, std::uint32_t v) {
    append_le16(out, v & 0xFFFF);
    append_le16(out, v >> 16);
}

// One chunk as raw deflate ending on a byte boundary with a full flush.
// A fresh stream per chunk refers to nothing before it, which is what lets
// a reader start there.  Readers inflate a chunk expecting more to come:
// the stream's final block is none of them (see dictzip).
bool deflate_chunk(std::string_view chunk, std::string &out) {
    z_stream z{};
    if (deflateInit2(&z, dictzip_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&z, uLong(chunk.size())) + 16);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.data()));
    z.avail_in = uInt(chunk.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const bool ok = deflate(&z, Z_FULL_FLUSH) == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return ok;
}

}  // namespace

int stardict_compare(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = fold(static_cast<unsigned char>(a[i])), y = fold(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::vector<std::uint32_t> stardict_order(const std::vector<std::string_view> &words) {
    // Sorted by the first sixteen folded bytes as two numbers, which
    // settles most comparisons without touching the words.
    struct Item {
        std::uint64_t high, low;
        std::uint32_t index;
        bool whole;  // the word is in the numbers, and has no capital to tell it from its folded form
    };
    std::vector<Item> items(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        std::uint64_t part[2] = {0, 0};
        for (std::size_t b = 0; b < 16; ++b)
            part[b / 8] = part[b / 8] << 8 | (b < w.size() ? fold(static_cast<unsigned char>(w[b])) : 0);
        bool capital = false;
        for (std::size_t b = 0; b < w.size() && b < 16; ++b) capital = capital || (w[b] >= 'A' && w[b] <= 'Z');
        items[i] = {part[0], part[1], std::uint32_t(i), w.size() <= 16 && !capital};
    }
    std::sort(items.begin(), items.end(), [&words](const Item &a, const Item &b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        const int c = a.whole && b.whole ? 0 : stardict_compare(words[a.index], words[b.index]);
        return c != 0 ? c < 0 : a.index < b.index;
    });
    std::vector<std::uint32_t> order(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) order[i] = items[i].index;
    return order;
}

void append_index_entry(std::string &out, std::string_view word, std::uint32_t offset, std::uint32_t size) {
    out += word;
    out += '\0';
    append_be32(out, offset);
    append_be32(out, size);
}

void append_synonym_entry(std::string &out, std::string_view word, std::uint32_t target) {
    out += word;
    out += '\0';
    append_be32(out, target);
}

int dictzip(std::string_view data, std::string &out, std::string &error) {
    const std::size_t count = std::max<std::size_t>(1, (data.size() + dictzip_chunk - 1) / dictzip_chunk);
    // The extra field's length is 16 bits: 10 bytes and 2 a chunk.
    if (10 + 2 * count > 0xFFFF) {
        error = "too much text for one dictzip file";
        return -1;
    }
    std::vector<std::string> chunks(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (std::size_t i; (i = next++) < count;) {
            const std::string_view chunk = data.substr(std::min(data.size(), i * dictzip_chunk), dictzip_chunk);
            if (!deflate_chunk(chunk, chunks[i]) || chunks[i].size() > 0xFFFF) failed = true;
        }
    };
    const unsigned threads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 12);
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads && t < count; ++t) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
    if (failed) {
        error = "cannot compress the articles";
        return -1;
    }

    out.clear();
    // gzip, deflate, an extra field; no time, no flags, Unix.
    static const unsigned char header[10] = {0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 3};
    out.append(reinterpret_cast<const char *>(header), sizeof header);
    append_le16(out, unsigned(10 + 2 * count));  // XLEN
    out += "RA";
    append_le16(out, unsigned(6 + 2 * count));   // the subfield's length
    append_le16(out, 1);                         // version
    append_le16(out, unsigned(dictzip_chunk));
    append_le16(out, unsigned(count));
    for (const std::string &c : chunks) append_le16(out, unsigned(c.size()));
    for (const std::string &c : chunks) out += c;
    out += std::string("\x03\x00", 2);  // an empty final block: the stream's end, after the last chunk
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min<std::size_t>(data.size() - at, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data.data() + at), uInt(n));
        at += n;
    }
    append_le32(out, std::uint32_t(crc));
    append_le32(out, std::uint32_t(data.size()));
    return 0;
}

}  // namespace vexport
