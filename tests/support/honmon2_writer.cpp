/*
 * Compresses text into Huffman-coded pages, each with a bit stream of its own. honmon2_bytes runs
 * the whole path: honmon2_table_for picks the leaves and their frequencies, honmon2_tokens splits
 * each 2048-byte page into symbols, and honmon2_file turns the symbols into bits through
 * Honmon2Code. The table must cover the symbols it is used with, because a symbol without a code
 * makes honmon2_file throw.
 */
#include "honmon2_writer.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "book_writer.h"
#include "epwing_tree.h"

namespace vorn_test {

namespace {

// Walks the tree depth first with one shared path: a step to child_one adds '1', a step to
// child_zero '0', and the digit is removed on the way back, so path is unchanged on return. Pairs
// and bytes go to separate maps because a pair such as 0x0041 has the same number as byte 0x41.
void assign_codes(const TreeNode *node, std::string &path, Honmon2Code &out) {
    if (node == nullptr) return;
    switch (node->node_kind) {
    case VORN_NODE_INTERNAL:
        path.push_back('1');
        assign_codes(node->child_one, path, out);
        path.back() = '0';
        assign_codes(node->child_zero, path, out);
        path.pop_back();
        return;
    case VORN_NODE_LEAF16: out.pair_code[unsigned(node->value)] = path; return;
    case VORN_NODE_LEAF8: out.byte_code[unsigned(node->value)] = path; return;
    case VORN_NODE_END: out.end_code = path; return;
    }
}

// code() returns a reference, so the answer for a missing symbol needs an object that outlives the
// call.
const std::string no_code;

}  // namespace

Honmon2Code::Honmon2Code(const Honmon2Table &table) {
    // There are pairs + 257 leaves, and a binary tree has fewer internal nodes than leaves, so
    // twice that number is room for both.
    std::vector<TreeNode> nodes(2 * (table.pairs.size() + 257));
    std::size_t n = 0;
    for (const auto &[value, frequency] : table.pairs)
        nodes[n++] = TreeNode{VORN_NODE_LEAF16, int(value), int(frequency), nullptr, nullptr};
    for (int v = 0; v < 256; ++v)
        nodes[n++] = TreeNode{VORN_NODE_LEAF8, v, int(table.bytes[std::size_t(v)]), nullptr, nullptr};
    nodes[n++] = TreeNode{VORN_NODE_END, 256, 1, nullptr, nullptr};
    const TreeNode *root = vorn::epwing::build_tree(nodes.data(), int(n));
    if (root == nullptr) return;
    std::string path;
    assign_codes(root, path, *this);
    ok = true;
}

const std::string &Honmon2Code::code(const Honmon2Symbol &s) const {
    const std::map<unsigned, std::string> *m = nullptr;
    switch (s.kind) {
    case Honmon2Symbol::end: return end_code;
    case Honmon2Symbol::pair: m = &pair_code; break;
    case Honmon2Symbol::byte: m = &byte_code; break;
    }
    auto it = m->find(s.value);
    return it == m->end() ? no_code : it->second;
}

Honmon2File honmon2_file(const Honmon2Table &table,
                         const std::vector<std::vector<Honmon2Symbol>> &pages) {
    Honmon2Code code(table);
    if (!code.ok) throw std::runtime_error("honmon2_file: no tree for this table");
    Honmon2File f;
    std::string freq;
    for (const auto &[value, frequency] : table.pairs) freq += be16(value) + be16(frequency);
    for (unsigned v : table.bytes) freq += be16(v);
    std::size_t groups = std::max<std::size_t>(1, (pages.size() + 15) / 16);
    // The header is four 32-bit fields and 16 zero bytes, hence 32. Ten pairs make a table of 10 *
    // 4 + 512 = 552 bytes, so the index then starts at 584.
    f.table_offset = 32;
    f.table_length = uint32_t(freq.size());
    f.index_offset = f.table_offset + f.table_length;
    f.index_length = uint32_t(36 * groups);

    std::string streams;
    const std::size_t data_start = f.index_offset + f.index_length;
    for (const auto &page : pages) {
        f.page_offsets.push_back(uint32_t(data_start + streams.size()));
        unsigned char byte = 0;
        int bits = 0;
        for (const Honmon2Symbol &s : page) {
            const std::string &c = code.code(s);
            if (c.empty()) throw std::runtime_error("honmon2_file: symbol without a code");
            for (char b : c) {
                byte = static_cast<unsigned char>((byte << 1) | (b == '1'));
                if (++bits == 8) {
                    streams.push_back(char(byte));
                    bits = 0;
                    byte = 0;
                }
            }
        }
        // Bits fill a byte from the top, so a leftover 101 is stored as A0, and the next page
        // starts on a fresh byte.
        if (bits > 0) streams.push_back(char(byte << (8 - bits)));
    }

    std::string index;
    for (std::size_t g = 0; g < groups; ++g) {
        // A record is 36 bytes: the file offset of the group's first page, then 16 distances from
        // it, which must fit in 16 bits. Slots past the last page hold 0.
        uint32_t base = g * 16 < f.page_offsets.size() ? f.page_offsets[g * 16] : uint32_t(data_start);
        std::string record = be32(base);
        for (std::size_t k = 0; k < 16; ++k) {
            std::size_t p = g * 16 + k;
            uint32_t offset = p < f.page_offsets.size() ? f.page_offsets[p] - base : 0;
            if (offset > 0xFFFF) throw std::runtime_error("honmon2_file: group too large");
            record += be16(offset);
        }
        index += record;
    }
    f.bytes = be32(f.index_offset) + be32(f.index_length) + be32(f.table_offset) +
              be32(f.table_length) + std::string(16, '\0') + freq + index + streams;
    return f;
}

Honmon2Table honmon2_table_for(const std::string &text, std::size_t max_pairs) {
    // Pairs at even offsets of each page are the candidates.
    std::map<unsigned, std::size_t> pair_count;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        ++pair_count[(unsigned(uint8_t(text[i])) << 8) | uint8_t(text[i + 1])];
    std::vector<std::pair<std::size_t, unsigned>> ranked;
    for (const auto &[value, count] : pair_count) ranked.push_back({count, value});
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    if (ranked.size() > max_pairs) ranked.resize(max_pairs);

    Honmon2Table candidates;
    for (const auto &r : ranked) candidates.pairs.push_back({r.second, 1});
    // Count what the tokenizer really uses, then scale to 16 bits.
    std::map<unsigned, std::size_t> used_pairs;
    std::array<std::size_t, 256> used_bytes{};
    for (std::size_t at = 0; at < text.size(); at += 2048) {
        // Counts are taken again because the tokenizer moves on by one byte after a miss: with AB
        // as a candidate and xA not, xAB becomes byte x and pair AB at an odd offset.
        for (const Honmon2Symbol &s : honmon2_tokens(candidates, text.substr(at, 2048))) {
            if (s.kind == Honmon2Symbol::pair) ++used_pairs[s.value];
            if (s.kind == Honmon2Symbol::byte) ++used_bytes[s.value];
        }
    }
    std::size_t top = 1;
    for (const auto &[v, c] : used_pairs) top = std::max(top, c);
    for (std::size_t c : used_bytes) top = std::max(top, c);
    auto scale = [top](std::size_t c) -> unsigned {
        if (c == 0) return 0;
        // The largest count maps to 65535. A rare symbol is kept at 1 or more: 1 * 65535 / 131070
        // would round down to 0, the mark of an unused leaf.
        return unsigned(std::max<std::size_t>(1, c * 65535 / top));
    };
    Honmon2Table table;
    for (const auto &r : ranked) {
        auto it = used_pairs.find(r.second);
        // A pair dropped here was never matched, so tokenizing with the smaller table gives the
        // same symbols.
        if (it != used_pairs.end()) table.pairs.push_back({r.second, scale(it->second)});
    }
    for (std::size_t v = 0; v < 256; ++v) table.bytes[v] = scale(used_bytes[v]);
    // A text of zeros only needs one more leaf beside the end code.
    if (table.pairs.empty() && std::all_of(table.bytes.begin(), table.bytes.end(),
                                           [](unsigned f) { return f == 0; }))
        table.bytes[0] = 1;
    return table;
}

std::vector<Honmon2Symbol> honmon2_tokens(const Honmon2Table &table, const std::string &page) {
    std::vector<bool> pairs(65536);
    for (const auto &p : table.pairs) pairs[p.first & 0xFFFF] = true;
    // Only trailing zeros are cut; a zero followed by other data is still coded. A page 24 00 00
    // becomes byte 24 and the end code, even if the table has the pair 2400.
    std::size_t length = std::min<std::size_t>(page.size(), 2048);
    while (length > 0 && page[length - 1] == '\0') --length;
    std::vector<Honmon2Symbol> out;
    for (std::size_t i = 0; i < length;) {
        if (i + 1 < length) {
            unsigned v = (unsigned(uint8_t(page[i])) << 8) | uint8_t(page[i + 1]);
            if (pairs[v]) {
                out.push_back({Honmon2Symbol::pair, v});
                i += 2;
                continue;
            }
        }
        out.push_back({Honmon2Symbol::byte, uint8_t(page[i])});
        ++i;
    }
    out.push_back({Honmon2Symbol::end, 0});
    return out;
}

Honmon2File honmon2_bytes(const std::string &text, std::size_t max_pairs) {
    Honmon2Table table = honmon2_table_for(text, max_pairs);
    std::vector<std::vector<Honmon2Symbol>> pages;
    for (std::size_t at = 0; at < text.size(); at += 2048)
        pages.push_back(honmon2_tokens(table, text.substr(at, 2048)));
    if (pages.empty()) pages.push_back({{Honmon2Symbol::end, 0}});
    return honmon2_file(table, pages);
}

}  // namespace vorn_test
