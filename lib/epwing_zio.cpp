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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "epwing_tree.h"
#include "internal.h"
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

// ---------------------------------------------------------------------------
// Tree construction.

// Max-segment tree over the unsorted positions: the root names the first
// position holding the greatest frequency.
struct SortTree {
    int size = 1;
    int *slot = nullptr;  // 2 * size; -1 for an excluded position
    const TreeNode *nodes = nullptr;

    bool better(int a, int b) const {  // a wins over b
        if (b < 0) return a >= 0;
        if (a < 0) return false;
        if (nodes[a].frequency != nodes[b].frequency) return nodes[a].frequency > nodes[b].frequency;
        return a < b;
    }
    void set(int position, bool present) {
        int i = size + position;
        slot[i] = present ? position : -1;
        for (i >>= 1; i >= 1; i >>= 1)
            slot[i] = better(slot[2 * i], slot[2 * i + 1]) ? slot[2 * i] : slot[2 * i + 1];
    }
};

// Min-heap of node indexes by (frequency, later index first).
struct MergeHeap {
    int *item = nullptr;
    int count = 0;
    const unsigned long long *weight = nullptr;

    bool before(int a, int b) const {
        if (weight[a] != weight[b]) return weight[a] < weight[b];
        return a > b;
    }
    void push(int v) {
        int i = count++;
        item[i] = v;
        while (i > 0) {
            int parent = (i - 1) / 2;
            if (!before(item[i], item[parent])) break;
            int t = item[i]; item[i] = item[parent]; item[parent] = t;
            i = parent;
        }
    }
    int pop() {
        int top = item[0];
        item[0] = item[--count];
        int i = 0;
        for (;;) {
            int l = 2 * i + 1, r = l + 1, m = i;
            if (l < count && before(item[l], item[m])) m = l;
            if (r < count && before(item[r], item[m])) m = r;
            if (m == i) break;
            int t = item[i]; item[i] = item[m]; item[m] = t;
            i = m;
        }
        return top;
    }
};

void swap_leaf(TreeNode &a, TreeNode &b) {
    TreeNode t = a;
    a.node_kind = b.node_kind; a.value = b.value; a.frequency = b.frequency;
    b.node_kind = t.node_kind; b.value = t.value; b.frequency = t.frequency;
}

}  // namespace

TreeNode *epwing::build_tree(TreeNode *nodes, int leaf_count) {
    if (nodes == nullptr || leaf_count < 2 || leaf_count > INT_MAX / 4) return nullptr;
    const int N = leaf_count;

    // Step 1: the selection sort, each pass exchanging position i with the
    // first greatest of i..N-1, reproduced with a segment tree.
    SortTree sort;
    while (sort.size < N) sort.size <<= 1;
    sort.slot = static_cast<int *>(std::malloc(sizeof(int) * 2 * std::size_t(sort.size)));
    if (sort.slot == nullptr) return nullptr;
    sort.nodes = nodes;
    for (int i = 0; i < 2 * sort.size; ++i) sort.slot[i] = -1;
    for (int i = 0; i < N; ++i) sort.slot[sort.size + i] = i;
    for (int i = sort.size - 1; i >= 1; --i)
        sort.slot[i] = sort.better(sort.slot[2 * i], sort.slot[2 * i + 1]) ? sort.slot[2 * i]
                                                                         : sort.slot[2 * i + 1];
    for (int i = 0; i + 1 < N; ++i) {
        int j = sort.slot[1];
        sort.set(i, false);
        if (j != i) {
            swap_leaf(nodes[i], nodes[j]);
            sort.set(j, true);
        }
    }
    std::free(sort.slot);

    // Step 2: merges.  Sums are kept wide; the int field holds a node's
    // frequency only until it is taken (then 0), and the root's, capped.
    unsigned long long *weight =
        static_cast<unsigned long long *>(std::malloc(sizeof(unsigned long long) * 2 * std::size_t(N)));
    MergeHeap heap;
    heap.item = static_cast<int *>(std::malloc(sizeof(int) * 2 * std::size_t(N)));
    if (weight == nullptr || heap.item == nullptr) {
        std::free(weight);
        std::free(heap.item);
        return nullptr;
    }
    heap.weight = weight;
    for (int i = 0; i < N; ++i) {
        nodes[i].child_one = nodes[i].child_zero = nullptr;
        weight[i] = nodes[i].frequency > 0 ? (unsigned long long)nodes[i].frequency : 0;
        if (weight[i] > 0) heap.push(i);
    }
    TreeNode *root = nullptr;
    int next = N;
    while (heap.count >= 2) {
        int one = heap.pop();
        int zero = heap.pop();
        TreeNode &node = nodes[next];
        node.node_kind = VORN_NODE_INTERNAL;
        node.value = 0;
        node.child_one = &nodes[one];
        node.child_zero = &nodes[zero];
        weight[next] = weight[one] + weight[zero];
        node.frequency = weight[next] > INT_MAX ? INT_MAX : int(weight[next]);
        nodes[one].frequency = 0;
        nodes[zero].frequency = 0;
        heap.push(next);
        root = &node;
        ++next;
    }
    std::free(weight);
    std::free(heap.item);
    return root;
}

namespace {

// ---------------------------------------------------------------------------
// Table-driven page decoder.  The next table_bits bits index an entry that
// holds the bytes of every code complete within them (up to 8 bytes), so a
// lookup usually yields several bytes; a code longer than table_bits bits
// continues bit by bit from the node the entry names.

constexpr int table_bits = 12;
constexpr int entry_bytes = 8;
constexpr int input_size = 2048;

enum : unsigned char { entry_end = 1, entry_long = 2, entry_broken = 4 };

struct Entry {
    unsigned char bytes[entry_bytes];
    unsigned char count;  // bytes delivered
    unsigned char bits;   // bits consumed
    unsigned char flags;
    unsigned char unused;
    int node;             // entry_long: node reached after table_bits bits
};

struct Decoder {
    const TreeNode *nodes;
    const TreeNode *root;
    int group;                         // group of the record held, -1: none
    unsigned char record[record_size];
    unsigned char input[input_size + 8];
    Entry table[1 << table_bits];
};

void build_table(Decoder *d) {
    const TreeNode *root = d->root;
    for (int pattern = 0; pattern < (1 << table_bits); ++pattern) {
        Entry &e = d->table[pattern];
        std::memset(&e, 0, sizeof e);
        const TreeNode *node = root;
        int used = 0;
        bool first = true;
        for (;;) {
            while (node->node_kind == VORN_NODE_INTERNAL && used < table_bits) {
                int bit = (pattern >> (table_bits - 1 - used)) & 1;
                node = bit ? node->child_one : node->child_zero;
                ++used;
                if (node == nullptr) break;
            }
            if (node == nullptr) {  // only in a damaged tree
                if (first) e.flags = entry_broken;
                break;
            }
            if (node->node_kind == VORN_NODE_INTERNAL) {  // code runs past the window
                if (first) {
                    e.flags = entry_long;
                    e.node = int(node - d->nodes);
                }
                break;
            }
            if (node->node_kind == VORN_NODE_END) {
                e.flags |= entry_end;
                e.bits = static_cast<unsigned char>(used);
                break;
            }
            int n = node->node_kind == VORN_NODE_LEAF16 ? 2 : 1;
            if (e.count + n > entry_bytes) break;
            if (n == 2) e.bytes[e.count++] = static_cast<unsigned char>(node->value >> 8);
            e.bytes[e.count++] = static_cast<unsigned char>(node->value);
            e.bits = static_cast<unsigned char>(used);
            first = false;
            node = root;
            if (used == table_bits) break;
        }
    }
}

// Bits of one page's code stream, read with positioned reads.
struct BitInput {
    int descriptor;
    int64_t next;            // file offset of the next read
    unsigned char *buffer;   // input_size + 8 bytes
    int bytes = 0;           // valid bytes in buffer
    int64_t pos = 0;         // bit position in buffer
    bool end = false;        // the file has no more bytes

    // Keeps at least 64 bits ahead unless the file ends; false on a read error.
    bool fill() {
        if (end || int64_t(bytes) * 8 - pos >= 64) return true;
        int keep_from = int(pos >> 3);
        int kept = bytes - keep_from;
        std::memmove(buffer, buffer + keep_from, std::size_t(kept));
        pos &= 7;
        int n = read_at(descriptor, buffer + kept, input_size - kept, next);
        if (n < 0) return false;
        if (n == 0) end = true;
        next += n;
        bytes = kept + n;
        std::memset(buffer + bytes, 0, 8);  // lookahead past the data reads zeros
        return true;
    }
    uint64_t peek() const {
        uint64_t v;
        std::memcpy(&v, buffer + (pos >> 3), 8);
        v = __builtin_bswap64(v);
        return v << (pos & 7);
    }
    int64_t left() const { return int64_t(bytes) * 8 - pos; }
};

// Follows single bits from node to a leaf; NULL when the bits run out or a
// child is missing.
const TreeNode *walk(BitInput &in, const TreeNode *node) {
    while (node != nullptr && node->node_kind == VORN_NODE_INTERNAL) {
        if (in.left() < 1) {
            if (!in.fill() || in.left() < 1) return nullptr;
        }
        int bit = int(in.peek() >> 63);
        ++in.pos;
        node = bit ? node->child_one : node->child_zero;
    }
    return node;
}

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

// Decodes the page coded from file offset `at` into out (page_size bytes,
// with room for entry_bytes more).  Returns the bytes decoded or -1.
int decode_page(Decoder *d, int descriptor, int64_t at, unsigned char *out) {
    BitInput in{descriptor, at, d->input};
    if (!in.fill()) return -1;
    int c = 0;
    while (c <= page_size - entry_bytes) {
        if (!in.fill()) return -1;
        const Entry &e = d->table[in.peek() >> (64 - table_bits)];
        if (e.flags & (entry_long | entry_broken)) {
            if (e.flags & entry_broken || in.left() < table_bits) return -1;
            in.pos += table_bits;
            const TreeNode *leaf = walk(in, &d->nodes[e.node]);
            if (leaf == nullptr) return -1;
            int r = put_leaf(leaf, out, &c);
            if (r != 0) return r < 0 ? -1 : c;
            continue;
        }
        if (e.bits > in.left()) return -1;  // the stream ends inside these codes
        std::memcpy(out + c, e.bytes, entry_bytes);
        c += e.count;
        in.pos += e.bits;
        if (e.flags & entry_end) {
            std::memset(out + c, 0, std::size_t(page_size - c));
            return c;
        }
    }
    // The last few bytes: one code at a time, by the exact end-of-page rules.
    for (;;) {
        const TreeNode *leaf = walk(in, d->root);
        if (leaf == nullptr) return -1;
        int r = put_leaf(leaf, out, &c);
        if (r != 0) return r < 0 ? -1 : c;
    }
}

void fail_open(BookFile *file, int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    epwing_release(file);
}

}  // namespace

void epwing_release(BookFile *file) {
    std::free(file->tree_nodes);
    std::free(file->decoder);
    file->tree_nodes = nullptr;
    file->tree_root = nullptr;
    file->decoder = nullptr;
}

int epwing_open(BookFile *file, const char *name) {
    file->tree_nodes = nullptr;
    file->tree_root = nullptr;
    file->decoder = nullptr;
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;

    unsigned char header[header_size];
    if (vorn_read_all(fd, header, header_size) != header_size) return fail_open(file, fd), -1;
    uint32_t index_offset = load_be32(header + 0);
    uint32_t index_length = load_be32(header + 4);
    uint32_t table_offset = load_be32(header + 8);
    uint32_t table_length = load_be32(header + 12);
    if (index_length < record_size || table_length < byte_table_size) return fail_open(file, fd), -1;
    // Every offset and length must fit the int fields that hold them.
    if (index_offset > INT_MAX || index_length > INT_MAX || table_offset > INT_MAX ||
        table_length > INT_MAX)
        return fail_open(file, fd), -1;

    // Uncompressed size from the last group's record.
    int64_t groups = index_length / record_size;
    unsigned char record[record_size];
    if (read_at(fd, record, record_size, int64_t(index_offset) + record_size * (groups - 1)) !=
        record_size)
        return fail_open(file, fd), -1;
    int64_t pages = 1;
    while (pages < pages_per_group && load_be16(record + 4 + 2 * pages) != 0) ++pages;
    int64_t data_size = ((groups - 1) * pages_per_group + pages) * page_size;
    if (data_size > INT_MAX) return fail_open(file, fd), -1;

    // The frequency table must lie inside the file before its leaves are
    // allocated: its length decides the allocation.
    struct stat st;
    if (::fstat(fd, &st) != 0 || int64_t(table_offset) + table_length > int64_t(st.st_size))
        return fail_open(file, fd), -1;
    int64_t pair_leaves = (int64_t(table_length) - byte_table_size) / 4;
    int64_t leaves = pair_leaves + byte_leaves + 1;
    if (leaves > INT_MAX / 4) return fail_open(file, fd), -1;

    unsigned char *table = static_cast<unsigned char *>(std::malloc(table_length));
    file->tree_nodes = static_cast<TreeNode *>(std::calloc(std::size_t(2 * leaves), sizeof(TreeNode)));
    if (table == nullptr || file->tree_nodes == nullptr ||
        read_at(fd, table, int(table_length), table_offset) != int(table_length)) {
        std::free(table);
        return fail_open(file, fd), -1;
    }
    TreeNode *node = file->tree_nodes;
    for (int64_t i = 0; i < pair_leaves; ++i, ++node) {
        node->node_kind = VORN_NODE_LEAF16;
        node->value = int(load_be16(table + 4 * i));
        node->frequency = int(load_be16(table + 4 * i + 2));
    }
    const unsigned char *bytes = table + table_length - byte_table_size;
    for (int v = 0; v < byte_leaves; ++v, ++node) {
        node->node_kind = VORN_NODE_LEAF8;
        node->value = v;
        node->frequency = int(load_be16(bytes + 2 * v));
    }
    node->node_kind = VORN_NODE_END;
    node->value = end_value;
    node->frequency = 1;
    std::free(table);

    file->tree_root = epwing::build_tree(file->tree_nodes, int(leaves));
    if (file->tree_root == nullptr) return fail_open(file, fd), -1;

    Decoder *d = static_cast<Decoder *>(std::malloc(sizeof(Decoder)));
    if (d == nullptr) return fail_open(file, fd), -1;
    d->nodes = file->tree_nodes;
    d->root = file->tree_root;
    d->group = -1;
    build_table(d);
    file->decoder = d;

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
    SliceCache &cache = slice_cache();
    unsigned char *out = static_cast<unsigned char *>(buffer);
    Decoder *d = static_cast<Decoder *>(file->decoder);
    int done = 0;
    while (done < count && file->cursor < file->data_size) {
        if (!slice_cache_holds(descriptor, file->cursor, page_size)) {
            cache.descriptor = -1;
            cache.start = file->cursor & ~(page_size - 1);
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
            int64_t page_at = int64_t(load_be32(record)) + load_be16(record + 4 + 2 * k);
            int decoded;
            if (d != nullptr) {
                decoded = decode_page(d, descriptor, page_at, cache.buffer);
            } else {  // a tree without a fast decoder
                decoded = ::lseek(descriptor, off_t(page_at), SEEK_SET) < 0
                              ? -1
                              : vorn_epwunzip_slice(cache.buffer, descriptor, file->tree_root);
            }
            if (decoded < 0) return -1;
            cache.descriptor = descriptor;
        }
        int at = file->cursor - cache.start;
        int n = page_size - at;
        if (n > count - done) n = count - done;
        if (n > file->data_size - file->cursor) n = file->data_size - file->cursor;
        std::memcpy(out + done, cache.buffer + at, std::size_t(n));
        done += n;
        file->cursor += n;
    }
    return done;
}

}  // namespace vorn

// The page decoder as the format states it: one bit at a time down the tree,
// from the descriptor's current position through a 2048-byte input buffer.
int vorn_epwunzip_slice(void *out_buffer, int descriptor, TreeNode *root) {
    if (out_buffer == nullptr || root == nullptr) return -1;
    unsigned char *out = static_cast<unsigned char *>(out_buffer);
    unsigned char input[vorn::input_size];
    int have = 0, at = 0, bit = 0;
    int c = 0;
    for (;;) {
        const TreeNode *node = root;
        while (node->node_kind == VORN_NODE_INTERNAL) {
            if (at >= have) {
                have = vorn_read_all(descriptor, input, vorn::input_size);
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
