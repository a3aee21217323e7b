// EPWING-compressed text files (HONMON2).
//
// Layout, all numbers big-endian:
//   0   4  page index offset      4  4  page index length (>= 36)
//   8   4  frequency table offset 12 4  frequency table length F (>= 512)
//   16 16  not read
// Page index: one 36-byte record per group of 16 pages of 2048 bytes: a
// 4-byte base and sixteen 2-byte offsets; page k of the group is coded from
// base + offset k.  In the last record the pages run up to the first zero
// offset after offset 0.
// Frequency table: (F - 512) / 4 two-byte leaves (value, frequency), then
// 256 frequencies of the byte leaves 0..255.  An end-of-page leaf (value 256,
// frequency 1) is implied.  Each page is one Huffman code stream, most
// significant bit first, ending with the end-of-page code.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "byte_reader.h"
#include "epwing_tree.h"
#include "internal.h"
#include "reader.h"
#include "slice_cache.h"

namespace vorn {

namespace {

constexpr int header_size = 32;
constexpr int record_size = 36;
constexpr int pages_per_group = 16;
constexpr int page_size = VORN_PAGE_SIZE;
constexpr int byte_leaves = 256;
constexpr int byte_table_size = 512;
constexpr int end_value = 256;
// Two-byte leaves can take only 65536 values: no table needs more of them,
// so a longer one is damaged (and would cost memory by its length alone,
// which a sparse file provides for nothing).
constexpr uint32_t pair_leaf_limit = 65536;
constexpr uint32_t table_length_limit = byte_table_size + 4 * pair_leaf_limit;

// ---------------------------------------------------------------------------
// Table-driven page decoder.  The code bits wait in a 64-bit register.  The
// next 14 bits index a first-level entry that holds the bytes of the codes
// complete within them (up to 2 bytes: a character, or two single bytes),
// so one lookup usually yields a character.  A longer code continues in a
// second-level table (up to 8 bits) of the node reached after 14 bits, and
// a code longer than both bit by bit down the tree.  Entries are 32 bits, so
// the first-level table is 64 KB; wider entries holding more bytes measured
// slower, their table falling out of the cache.
//
// An entry is 32 bits:
//   bits 0..3   bits consumed
//   bits 4..5   bytes delivered (0..2)
//   bit  6      the codes end with the end-of-page code
//   bit  7      the first code is longer than the table: a link
//   bits 8..23  the bytes, first in 8..15
// A link holds in bits 8..11 the width of its second-level table and in bits
// 12..31 the table's place; a link in a second-level table holds in bits
// 8..31 the node to go on from.  The all-ones entry marks a missing child.

constexpr int table_bits = 14;
constexpr int max_sub_bits = 8;
constexpr uint32_t sub_limit = 1u << 20;   // second-level entries addressable
constexpr uint32_t node_limit = 1u << 24;  // nodes addressable from a link
constexpr int input_size = 4096;
static_assert(table_bits <= 15 && max_sub_bits <= 15, "widths fit their 4-bit fields");

constexpr uint32_t entry_end = 0x40;
constexpr uint32_t entry_link = 0x80;
constexpr uint32_t entry_broken = 0xFFFFFFFFu;

struct Decoder {
    const TreeNode *nodes;
    const TreeNode *root;
    bool built;                        // the tables below are usable
    bool in_use;                       // pages are decoded with them
    uint32_t *sub;                     // second-level tables, one block
    int group;                         // group of the record held, -1: none
    unsigned char record[record_size];
    unsigned char input[input_size];
    uint32_t table[1 << table_bits];
};

// The decoder is the library's own and not part of the BookFile: it shares
// one allocation with the tree's nodes, standing in front of the node array
// that tree_nodes points at.
constexpr std::size_t nodes_at =
    (sizeof(Decoder) + alignof(TreeNode) - 1) / alignof(TreeNode) * alignof(TreeNode);
static_assert(alignof(Decoder) <= alignof(std::max_align_t), "the block is malloc-aligned");

// Room for the decoder and node_count zeroed nodes; returns the nodes, or
// NULL without memory.
TreeNode *allocate_tree(int64_t node_count) {
    void *block = std::calloc(1, nodes_at + std::size_t(node_count) * sizeof(TreeNode));
    if (block == nullptr) return nullptr;
    return reinterpret_cast<TreeNode *>(static_cast<char *>(block) + nodes_at);
}

// The decoder of a file opened by epwing_open (tree_nodes not NULL).
Decoder *decoder_of(const BookFile *file) {
    return reinterpret_cast<Decoder *>(reinterpret_cast<char *>(file->tree_nodes) - nodes_at);
}

void free_tree(TreeNode *nodes) {
    if (nodes == nullptr) return;
    void *block = reinterpret_cast<char *>(nodes) - nodes_at;
    std::free(static_cast<Decoder *>(block)->sub);
    std::free(block);
}

// Follows `bits` bits of pattern (most significant first) from node; stops
// early at a leaf or a missing child.  Returns the node reached (NULL for a
// missing child) and the bits used.
const TreeNode *follow(const TreeNode *node, unsigned pattern, int bits, int *used) {
    *used = 0;
    while (node != nullptr && node->node_kind == VORN_NODE_INTERNAL && *used < bits) {
        int bit = (pattern >> (bits - 1 - *used)) & 1;
        node = bit ? node->child_one : node->child_zero;
        ++*used;
    }
    return node;
}

int leaf_bytes(const TreeNode *leaf) { return leaf->node_kind == VORN_NODE_LEAF16 ? 2 : 1; }

// Appends a leaf's bytes to an entry that has room for them.
uint32_t with_leaf(uint32_t e, const TreeNode *leaf) {
    uint32_t count = (e >> 4) & 3;
    if (leaf->node_kind == VORN_NODE_LEAF16) {
        e |= uint32_t((leaf->value >> 8) & 0xFF) << (8 + 8 * count);
        ++count;
    }
    e |= uint32_t(leaf->value & 0xFF) << (8 + 8 * count);
    ++count;
    return (e & ~uint32_t(0x30)) | (count << 4);
}

void fill_subtable(const Decoder *d, const TreeNode *from, int bits, uint32_t *out) {
    for (unsigned q = 0; q < (1u << bits); ++q) {
        int used;
        const TreeNode *node = follow(from, q, bits, &used);
        uint32_t e = uint32_t(used);
        if (node == nullptr) e = entry_broken;
        else if (node->node_kind == VORN_NODE_INTERNAL) e |= entry_link | (uint32_t(node - d->nodes) << 8);
        else if (node->node_kind == VORN_NODE_END) e |= entry_end;
        else e = with_leaf(e, node);
        out[q] = e;
    }
}

// The first-level table for a given second-level width; returns the
// second-level entries it needs.
uint32_t fill_table(Decoder *d, const unsigned char *height, int sub_cap) {
    uint32_t sub_total = 0;
    for (unsigned pattern = 0; pattern < (1u << table_bits); ++pattern) {
        uint32_t e = 0;
        unsigned left = pattern;
        int remaining = table_bits;
        for (bool first = true;; first = false) {
            int used;
            const TreeNode *node = follow(d->root, left, remaining, &used);
            if (node == nullptr) {  // only in a damaged tree
                if (first) e = entry_broken;
                break;
            }
            if (node->node_kind == VORN_NODE_INTERNAL) {  // runs past the window
                if (first) {
                    int h = height[node - d->nodes];
                    h = h > sub_cap ? sub_cap : h < 1 ? 1 : h;
                    e = entry_link | (uint32_t(h) << 8) | (sub_total << 12);
                    sub_total += 1u << h;
                }
                break;
            }
            if (node->node_kind == VORN_NODE_END) {
                e = (e + uint32_t(used)) | entry_end;
                break;
            }
            if (int((e >> 4) & 3) + leaf_bytes(node) > 2) break;
            e = with_leaf(e + uint32_t(used), node);
            remaining -= used;
            left &= (1u << remaining) - 1;
            if (remaining == 0) break;
        }
        d->table[pattern] = e;
    }
    return sub_total;
}

// false without memory.  node_count: the size of the node array (at most
// node_limit), in which children stand before their parents.
bool build_tables(Decoder *d, int node_count) {
    d->sub = nullptr;
    // Subtree heights, capped at the second-level width.
    unsigned char *height = static_cast<unsigned char *>(std::calloc(std::size_t(node_count), 1));
    if (height == nullptr) return false;
    for (int i = 0; i < node_count; ++i) {
        const TreeNode &n = d->nodes[i];
        if (n.node_kind != VORN_NODE_INTERNAL || n.child_one == nullptr || n.child_zero == nullptr)
            continue;
        int a = height[n.child_one - d->nodes], b = height[n.child_zero - d->nodes];
        int h = 1 + (a > b ? a : b);
        height[i] = static_cast<unsigned char>(h > max_sub_bits ? max_sub_bits : h);
    }
    uint32_t sub_total = fill_table(d, height, max_sub_bits);
    if (sub_total > sub_limit) sub_total = fill_table(d, height, 4);  // 2^14 * 16 fits
    std::free(height);
    if (sub_total == 0) return true;
    d->sub = static_cast<uint32_t *>(std::malloc(sub_total * sizeof(uint32_t)));
    if (d->sub == nullptr) return false;
    for (unsigned pattern = 0; pattern < (1u << table_bits); ++pattern) {
        uint32_t e = d->table[pattern];
        if (e == entry_broken || !(e & entry_link)) continue;
        int used;
        const TreeNode *node = follow(d->root, pattern, table_bits, &used);
        fill_subtable(d, node, int((e >> 8) & 15), d->sub + (e >> 12));
    }
    return true;
}

// The input of one page's code stream: positioned reads into the decoder's
// input buffer.
struct PageInput {
    int descriptor;
    int64_t next;               // file offset of the next read
    unsigned char *buffer;      // input_size bytes
    int want;                   // bytes the next read asks for, at most
    bool at_end = false;        // nothing more in the file (or a read failed)

    // Moves the unread bytes [p, end) to the front and reads more after
    // them; returns the new end (the unread bytes start at buffer).
    const unsigned char *more(const unsigned char *p, const unsigned char *end) {
        std::size_t kept = std::size_t(end - p);
        if (kept > 0) std::memmove(buffer, p, kept);
        int room = input_size - int(kept);
        int n = read_at(descriptor, buffer + kept, want < room ? want : room, next);
        want = input_size;
        if (n <= 0) {
            at_end = true;
            n = 0;
        }
        next += n;
        return buffer + kept + n;
    }
};

// Puts one leaf into the page at c by the end-of-page rules: 1 page done,
// 0 go on, -1 failure.
int put_leaf(const TreeNode *leaf, unsigned char *out, int *c) {
    switch (leaf->node_kind) {
    case VORN_NODE_END:
        std::memset(out + *c, 0, std::size_t(page_size - *c));
        return 1;
    case VORN_NODE_LEAF16:
        if (*c >= page_size) return -1;
        out[(*c)++] = static_cast<unsigned char>(leaf->value >> 8);
        if (*c < page_size) out[(*c)++] = static_cast<unsigned char>(leaf->value);
        return 0;
    case VORN_NODE_LEAF8:
        if (*c >= page_size) return -1;
        out[(*c)++] = static_cast<unsigned char>(leaf->value);
        return 0;
    default:
        return -1;
    }
}

// Decodes the page coded from file offset `at` into the page_size bytes at
// out; length, when not 0, is the size the page's stream is expected to have
// (the first read takes that much, later reads what the buffer holds).
// Returns the bytes decoded or -1.  The bit register and the input
// pointers are locals, so that they stay in registers.
int decode_page(Decoder *d, int descriptor, int64_t at, int length, unsigned char *out) {
    PageInput in{descriptor, at, d->input, length > 0 ? length + 8 : page_size};
    const unsigned char *p = d->input, *end = d->input;
    uint64_t bits = 0;  // valid bits first; after them zeros or the next stream bits
    int count = 0;      // valid bits

    // At least 57 valid bits afterwards unless the stream ends.
    auto refill = [&]() __attribute__((always_inline)) {
        if (__builtin_expect(end - p < 8, 0)) {
            if (!in.at_end) {
                end = in.more(p, end);
                p = in.buffer;
            }
            if (end - p < 8) {
                while (count <= 56 && p < end) {
                    bits |= uint64_t(*p++) << (56 - count);
                    count += 8;
                }
                return;
            }
        }
        uint64_t v;
        std::memcpy(&v, p, 8);
        bits |= __builtin_bswap64(v) >> count;
        p += (63 - count) >> 3;
        count |= 56;
    };
    // Single bits from node to a leaf; NULL when the bits run out or a child
    // is missing.
    auto walk = [&](const TreeNode *node) __attribute__((always_inline)) -> const TreeNode * {
        while (node != nullptr && node->node_kind == VORN_NODE_INTERNAL) {
            if (count <= 0) {
                refill();
                if (count <= 0) return nullptr;
            }
            int bit = int(bits >> 63);
            bits <<= 1;
            --count;
            node = bit ? node->child_one : node->child_zero;
        }
        return node;
    };

    int c = 0;
    // One entry (a first-level lookup, perhaps a second-level one, and
    // rarely a walk): 0 go on, 1 page done, -1 failure.  At most
    // table_bits + max_sub_bits bits come from the register.
    auto step = [&]() __attribute__((always_inline)) -> int {
        uint32_t e = d->table[bits >> (64 - table_bits)];
        if (__builtin_expect(e & entry_link, 0)) {
            if (e == entry_broken || count < table_bits) return -1;
            bits <<= table_bits;
            count -= table_bits;
            e = d->sub[(e >> 12) + uint32_t(bits >> 1 >> (63 - ((e >> 8) & 15)))];
            if (e == entry_broken) return -1;
            if (e & entry_link) {
                int n = int(e & 15);
                if (n > count) return -1;
                bits <<= n;
                count -= n;
                const TreeNode *leaf = walk(&d->nodes[e >> 8]);
                if (leaf == nullptr) return -1;
                return put_leaf(leaf, out, &c);
            }
        }
        int n = int(e & 15);
        if (n > count) return -1;  // the stream ends inside these codes
        out[c] = static_cast<unsigned char>(e >> 8);
        out[c + 1] = static_cast<unsigned char>(e >> 16);
        c += int((e >> 4) & 3);
        bits <<= n;
        count -= n;
        if (e & entry_end) {
            std::memset(out + c, 0, std::size_t(page_size - c));
            return 1;
        }
        return 0;
    };
    static_assert(2 * (table_bits + max_sub_bits) <= 57, "two entries per refill");
    // While two bytes fit, entries go in whole: no end-of-page rule can
    // apply to them.  Two entries per refill.
    while (c <= page_size - 2) {
        refill();
        int r = step();
        if (r != 0) return r < 0 ? -1 : c;
        if (c > page_size - 2) break;
        r = step();
        if (r != 0) return r < 0 ? -1 : c;
    }
    // The last byte: one code at a time, by the exact end-of-page rules.
    for (;;) {
        const TreeNode *leaf = walk(d->root);
        if (leaf == nullptr) return -1;
        int r = put_leaf(leaf, out, &c);
        if (r != 0) return r < 0 ? -1 : c;
    }
}

// The file header (layout at the top of this file).
struct Honmon2Header {
    uint32_t index_offset, index_length;
    uint32_t table_offset, table_length;
};

Honmon2Header decode_header(const unsigned char *bytes) {
    ByteReader in(bytes, header_size);
    Honmon2Header h{};
    h.index_offset = in.be32();
    h.index_length = in.be32();
    h.table_offset = in.be32();
    h.table_length = in.be32();
    return h;
}

// A record of the page index: its group's base and page offsets.
struct GroupRecord {
    uint32_t base;
    uint32_t offsets[pages_per_group];
};

GroupRecord decode_group_record(const unsigned char *bytes) {
    ByteReader in(bytes, record_size);
    GroupRecord r{};
    r.base = in.be32();
    for (uint32_t &offset : r.offsets) offset = in.be16();
    return r;
}

// The uncompressed size, from the page index's last record; -1 when it
// cannot be read.
int64_t uncompressed_size(int fd, uint32_t index_offset, uint32_t index_length) {
    const int64_t groups = index_length / record_size;
    unsigned char record[record_size];
    if (read_at(fd, record, record_size, int64_t(index_offset) + record_size * (groups - 1)) != record_size)
        return -1;
    const GroupRecord last = decode_group_record(record);
    int64_t pages = 1;
    while (pages < pages_per_group && last.offsets[pages] != 0) ++pages;
    return ((groups - 1) * pages_per_group + pages) * page_size;
}

// Reads the frequency table of table_length bytes at table_offset into the
// leaves at nodes, in file order: the two-byte leaves, the byte leaves 0..255
// and the end-of-page leaf.  Returns 0, or ENOMEM or EINVAL.
int read_leaves(int fd, uint32_t table_offset, uint32_t table_length, TreeNode *nodes) {
    unsigned char *table = static_cast<unsigned char *>(std::malloc(table_length));
    if (table == nullptr) return ENOMEM;
    if (read_at(fd, table, int(table_length), table_offset) != int(table_length)) {
        std::free(table);
        return EINVAL;
    }
    const int64_t pair_leaves = (int64_t(table_length) - byte_table_size) / 4;
    ByteReader in(table, table_length);
    TreeNode *node = nodes;
    for (int64_t i = 0; i < pair_leaves; ++i, ++node) {
        node->node_kind = VORN_NODE_LEAF16;
        node->value = int(in.be16());
        node->frequency = int(in.be16());
    }
    in.seek(table_length - byte_table_size);
    for (int v = 0; v < byte_leaves; ++v, ++node) {
        node->node_kind = VORN_NODE_LEAF8;
        node->value = v;
        node->frequency = int(in.be16());
    }
    if (!in.ok()) {
        std::free(table);
        return EINVAL;
    }
    node->node_kind = VORN_NODE_END;
    node->value = end_value;
    node->frequency = 1;
    std::free(table);
    return 0;
}

// Releases what an open took.  errno tells the reader why: ENOMEM when
// memory ran out, EINVAL for a file that is not a usable HONMON2.
void fail_open(BookFile *file, int descriptor, int error = EINVAL) {
    if (descriptor >= 0) ::close(descriptor);
    epwing_release(file);
    errno = error;
}

}  // namespace

void epwing_release(BookFile *file) {
    free_tree(file->tree_nodes);
    file->tree_nodes = nullptr;
    file->tree_root = nullptr;
}

bool epwing_use_fast_decoder(BookFile *file, bool use) {
    if (file->kind != VORN_KIND_EPWING || file->tree_nodes == nullptr) return false;
    Decoder *d = decoder_of(file);
    d->in_use = use && d->built;
    d->group = -1;
    return d->built;
}

int epwing_open(BookFile *file, const char *name) {
    file->tree_nodes = nullptr;
    file->tree_root = nullptr;
    int fd = open_book_file(name);
    if (fd < 0) return -1;

    unsigned char header_bytes[header_size];
    if (vorn_read_all(fd, header_bytes, header_size) != header_size) return fail_open(file, fd), -1;
    const Honmon2Header header = decode_header(header_bytes);
    const uint32_t index_offset = header.index_offset, index_length = header.index_length;
    const uint32_t table_offset = header.table_offset, table_length = header.table_length;
    if (index_length < record_size || table_length < byte_table_size || table_length > table_length_limit)
        return fail_open(file, fd), -1;
    // Every offset and length must fit the int fields that hold them.
    if (index_offset > INT_MAX || index_length > INT_MAX || table_offset > INT_MAX ||
        table_length > INT_MAX)
        return fail_open(file, fd), -1;

    const int64_t data_size = uncompressed_size(fd, index_offset, index_length);
    if (data_size < 0 || data_size > INT_MAX) return fail_open(file, fd), -1;

    // The frequency table must lie inside the file before its leaves are
    // allocated: its length decides the allocation.
    struct stat st;
    if (::fstat(fd, &st) != 0 || int64_t(table_offset) + table_length > int64_t(st.st_size))
        return fail_open(file, fd), -1;
    int64_t pair_leaves = (int64_t(table_length) - byte_table_size) / 4;
    int64_t leaves = pair_leaves + byte_leaves + 1;
    if (leaves > INT_MAX / 4) return fail_open(file, fd), -1;

    file->tree_nodes = allocate_tree(2 * leaves);
    if (file->tree_nodes == nullptr) return fail_open(file, fd, ENOMEM), -1;
    if (int error = read_leaves(fd, table_offset, table_length, file->tree_nodes); error != 0)
        return fail_open(file, fd, error), -1;

    errno = 0;
    file->tree_root = epwing::build_tree(file->tree_nodes, int(leaves));
    if (file->tree_root == nullptr) return fail_open(file, fd, errno == ENOMEM ? ENOMEM : EINVAL), -1;

    // The fast decoder; a tree too large for its links is decoded bit by bit.
    Decoder *d = decoder_of(file);
    d->nodes = file->tree_nodes;
    d->root = file->tree_root;
    d->group = -1;
    if (2 * leaves <= int64_t(node_limit)) {
        if (!build_tables(d, int(2 * leaves))) return fail_open(file, fd, ENOMEM), -1;
        d->built = d->in_use = true;
    }

    file->cursor = 0;
    file->slice_bytes = page_size;
    file->data_size = int(data_size);
    file->page_index_offset = int(index_offset);
    file->page_index_length = int(index_length);
    file->frequency_table_offset = int(table_offset);
    file->frequency_table_length = int(table_length);
    file->kind = VORN_KIND_EPWING;
    return fd;
}

int epwing_read(BookFile *file, int descriptor, void *buffer, int count) {
    if (!slice_cache_ready()) return -1;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    Decoder *d = file->tree_nodes != nullptr && decoder_of(file)->in_use ? decoder_of(file) : nullptr;
    int done = 0;
    while (done < count && file->cursor < file->data_size) {
        if (!slice_cache_holds(descriptor, file->cursor, page_size)) {
            unsigned char *page = slice_cache_begin_fill(file->cursor & ~(page_size - 1));
            int group = file->cursor / (page_size * pages_per_group);
            int k = (file->cursor / page_size) % pages_per_group;
            unsigned char own[record_size];
            unsigned char *record = d != nullptr ? d->record : own;
            if (d == nullptr || d->group != group) {
                if (d != nullptr) d->group = -1;
                int64_t at = int64_t(file->page_index_offset) + int64_t(group) * record_size;
                if (read_at(descriptor, record, record_size, at) != record_size) return -1;
                if (d != nullptr) d->group = group;
            }
            const GroupRecord r = decode_group_record(record);
            const uint32_t from = r.offsets[k];
            int64_t page_at = int64_t(r.base) + from;
            // The next page's offset, when it follows, bounds the first read.
            int length = 0;
            if (k + 1 < pages_per_group) {
                const uint32_t to = r.offsets[k + 1];
                if (to > from) length = int(to - from);
            }
            int decoded;
            if (d != nullptr) {
                decoded = decode_page(d, descriptor, page_at, length, page);
            } else {  // a tree without a fast decoder
                decoded = ::lseek(descriptor, off_t(page_at), SEEK_SET) < 0
                              ? -1
                              : vorn_epwunzip_slice(page, descriptor, file->tree_root);
            }
            if (decoded < 0) return -1;
            slice_cache_commit(descriptor);
        }
        done += slice_cache_copy(file, page_size, out + done, count - done);
    }
    return done;
}

}  // namespace vorn

// The page decoder as the format states it: one bit at a time down the tree,
// from the descriptor's current position through a 2048-byte input buffer.
int vorn_epwunzip_slice(void *out_buffer, int descriptor, TreeNode *root) {
    if (out_buffer == nullptr || root == nullptr) return -1;
    unsigned char *out = static_cast<unsigned char *>(out_buffer);
    unsigned char input[VORN_PAGE_SIZE];
    int have = 0, at = 0, bit = 0;
    int c = 0;
    for (;;) {
        const TreeNode *node = root;
        while (node->node_kind == VORN_NODE_INTERNAL) {
            if (at >= have) {
                have = vorn_read_all(descriptor, input, VORN_PAGE_SIZE);
                if (have <= 0) return -1;
                at = 0;
                bit = 0;
            }
            int b = (input[at] >> (7 - bit)) & 1;
            if (++bit == 8) {
                bit = 0;
                ++at;
            }
            node = b ? node->child_one : node->child_zero;
            if (node == nullptr) return -1;
        }
        int r = vorn::put_leaf(node, out, &c);
        if (r < 0) return -1;
        if (r > 0) return c;
    }
}
