/*
 * Builds index pages bottom up: sorted leaf pages first, then intermediate pages whose entries
 * carry the last key and the page number of each page below, until one root remains. leaf_records
 * turns entries into records, pack cuts records into pages, and write_word_index repeats pack for
 * each level. Page numbers are computed from file.next_page() before the pages are appended, so
 * nothing else may be added to the file in between. The index can be registered only once the
 * root's page number is known.
 */
#include "index_writer.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "book_writer.h"

namespace vorn_test {

namespace {

constexpr std::size_t page_size = 2048;
constexpr std::size_t header_size = 4;

// One entry of a leaf page, ready to be placed, and the key it is bounded by
// in the intermediate pages above.
struct Record {
    std::string bytes;
    std::string bound;
};

std::string padded(const std::string &key, std::size_t length, char padding) {
    if (key.size() > length) throw std::invalid_argument("key longer than the index's key length");
    return key + std::string(length - key.size(), padding);
}

// Starts at 1 because a length of 0 would make plain_entry write variable-length entries.
std::size_t longest(const std::vector<std::string> &keys) {
    std::size_t n = 1;
    for (const std::string &k : keys) n = std::max(n, k.size());
    return n;
}

void check_key(const std::string &key) {
    if (key.size() > 255) throw std::invalid_argument("key longer than 255 bytes");
}

// Orders entries by a key computed once per entry; equal keys keep their order.
template <typename KeyOf>
void sort_by(std::vector<WordEntry> &entries, KeyOf key_of) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries.size());
    // The position is the second half of the pair, which breaks ties and so keeps equal keys in
    // order under a plain std::sort.
    for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(key_of(entries[i]), i);
    std::sort(keys.begin(), keys.end());
    std::vector<WordEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto &k : keys) sorted.push_back(std::move(entries[k.second]));
    entries = std::move(sorted);
}

std::vector<Record> leaf_records(std::vector<WordEntry> &entries, const WordIndexLayout &layout,
                                 std::size_t fixed_length) {
    std::vector<Record> records;
    records.reserve(entries.size());
    if (layout.leaf != LeafKind::group) {
        // Plain leaves: by the key as stored, padding included.
        sort_by(entries, [&](const WordEntry &e) {
            // Padding can change the order: filled up with 0x20, the key 41 sorts after 41 01,
            // while the bare key sorts before it.
            return layout.leaf == LeafKind::fixed ? padded(e.key, fixed_length, layout.padding) : e.key;
        });
        for (const WordEntry &e : entries) {
            const int length = layout.leaf == LeafKind::fixed ? int(fixed_length) : 0;
            records.push_back({plain_entry(e.key, length, e.heading, e.text, layout.padding), e.key});
        }
        return records;
    }

    // Group leaves: ordered by the group's key (a single entry's own key),
    // single entries before a group of the same key, the members of a group
    // together and by their own keys.
    sort_by(entries, [](const WordEntry &e) {
        // A byte 0 or 1 after the key decides ties: AB as a single entry sorts as AB 00, and
        // member X of group AB as AB 01 X.
        return e.group.empty() ? e.key + std::string(1, '\0') : e.group + std::string(1, '\1') + e.key;
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const WordEntry &e = entries[i];
        if (e.group.empty()) {
            records.push_back({group_single(e.key, e.heading, e.text), e.key});
            continue;
        }
        // Sorting has put equal groups side by side, so a change of group marks where a start
        // entry is due.
        if (i == 0 || entries[i - 1].group != e.group) records.push_back({group_start(e.group), e.group});
        records.push_back({group_member(e.key, e.heading, e.text), e.group});
    }
    return records;
}

struct Page {
    std::string bytes;
    std::string bound;  // the key of its last entry
};

// Packs records into pages of at most limit entries (0: as many as fit).
std::vector<Page> pack(const std::vector<Record> &records, int limit, int id, int last_id, int entry_length) {
    std::vector<Page> pages;
    std::string body;
    std::string bound;
    int count = 0;
    auto flush = [&](bool last) {
        pages.push_back({index_page(last ? last_id : id, entry_length, count, body), bound});
        body.clear();
        count = 0;
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record &r = records[i];
        // A page is closed here only when another record is waiting, which is how the final page
        // is known to be the last. Seven small records with a limit of 3 give pages of 3, 3 and 1.
        if (count > 0 && (header_size + body.size() + r.bytes.size() > page_size || (limit > 0 && count == limit)))
            flush(false);
        body += r.bytes;
        bound = r.bound;
        ++count;
    }
    // Runs for an empty list too, so there is at least one page, if need be with a count of 0.
    flush(true);
    return pages;
}

}  // namespace

std::string full_width(const std::string &ascii) {
    std::string out;
    for (unsigned char c : ascii) {
        if (!std::isalnum(c)) throw std::invalid_argument("full_width takes letters and digits");
        out += char(0x23);
        out += char(c);
    }
    return out;
}

std::string reversed_pairs(const std::string &jis_key) {
    std::string out;
    // Counts pairs down from the end: 24 22 24 24 becomes 24 24 24 22, and an odd last byte is
    // dropped.
    for (std::size_t i = jis_key.size() / 2; i > 0; --i) out += jis_key.substr(2 * (i - 1), 2);
    return out;
}

// The text position is stored first, the reverse of the parameter order; the block takes 12 bytes.
std::string position_block(const Position &heading, const Position &text) {
    return be32(unsigned(text.page)) + be16(unsigned(text.offset)) + be32(unsigned(heading.page)) +
           be16(unsigned(heading.offset));
}

std::string index_page(int id, int entry_length, int count, const std::string &entries) {
    if (header_size + entries.size() > page_size) throw std::invalid_argument("index page overflows");
    std::string page = std::string(1, char(id)) + char(entry_length) + be16(unsigned(count)) + entries;
    return pad(page, page_size);
}

std::string intermediate_entry(const std::string &key, int key_length, unsigned child) {
    return padded(key, std::size_t(key_length), '\0') + be32(child);
}

// With entry_length 0 a 4-byte key takes 1 + 4 + 12 = 17 bytes; with entry_length 8 it takes 8 +
// 12 = 20 and has no length byte.
std::string plain_entry(const std::string &key, int entry_length, const Position &heading, const Position &text,
                        char padding) {
    check_key(key);
    if (entry_length == 0) return std::string(1, char(key.size())) + key + position_block(heading, text);
    return padded(key, std::size_t(entry_length), padding) + position_block(heading, text);
}

std::string group_single(const std::string &key, const Position &heading, const Position &text) {
    check_key(key);
    return std::string(1, '\x00') + char(key.size()) + key + position_block(heading, text);
}

// A start entry has no positions: two zero bytes stand between the length and the key.
std::string group_start(const std::string &key) {
    check_key(key);
    return std::string(1, '\x80') + char(key.size()) + std::string(2, '\0') + key;
}

std::string group_member(const std::string &key, const Position &heading, const Position &text) {
    check_key(key);
    return std::string(1, '\xC0') + char(key.size()) + key + position_block(heading, text);
}

WordIndexInfo write_word_index(TextFileBuilder &file, std::vector<WordEntry> entries,
                               const WordIndexLayout &layout) {
    std::vector<std::string> keys, bounds;
    for (const WordEntry &e : entries) {
        keys.push_back(e.key);
        bounds.push_back(e.group.empty() ? e.key : e.group);
    }
    const std::size_t fixed_length = layout.key_length > 0 ? std::size_t(layout.key_length) : longest(keys);
    // Intermediate pages hold group keys where there are groups, so their key width is measured on
    // bounds and can differ from the leaf width.
    const std::size_t node_length = layout.key_length > 0 ? std::size_t(layout.key_length) : longest(bounds);
    if (fixed_length > 255 || node_length > 255) throw std::invalid_argument("key length above 255");

    const std::vector<Record> records = leaf_records(entries, layout, fixed_length);
    const int leaf_id = (layout.leaf == LeafKind::group ? 0x90 : 0x80) | layout.id_bits;
    const int leaf_length = layout.leaf == LeafKind::fixed ? int(fixed_length) : 0;
    std::vector<Page> level = pack(records, layout.leaf_entries, leaf_id, leaf_id | 0x20, leaf_length);

    WordIndexInfo info;
    info.first_leaf = file.next_page();
    info.leaf_pages = int(level.size());
    std::string bytes;
    int next = info.first_leaf;
    // Intermediate levels up to a single root; there is always one above the leaves.
    do {
        // Each round writes one level and packs the entries that point to it. With 300 leaves from
        // page 5 on and 4-byte keys, 255 entries of 8 bytes fit a page, so the nodes are pages 305
        // and 306, the root is 307 and levels is 2. With several leaf pages, node_entries must be
        // 0 or at least 2, since a level shrinks only when a page holds more than one entry.
        std::vector<Record> nodes;
        for (const Page &p : level) {
            bytes += p.bytes;
            nodes.push_back({intermediate_entry(p.bound, int(node_length), unsigned(next++)), p.bound});
        }
        level = pack(nodes, layout.node_entries, layout.id_bits, layout.id_bits, int(node_length));
        ++info.levels;
    } while (level.size() > 1);
    bytes += level.front().bytes;
    info.root = next;

    file.append(bytes);
    return info;
}

WordIndexInfo add_word_index(TextFileBuilder &file, IndexEntry entry, std::vector<WordEntry> entries,
                             const WordIndexLayout &layout) {
    const WordIndexInfo info = write_word_index(file, std::move(entries), layout);
    entry.page = unsigned(info.root);
    file.add_index_entry(entry);
    return info;
}

std::vector<WordEntry> keyword_entries(const std::vector<KeywordedEntry> &entries) {
    std::vector<WordEntry> out;
    for (const KeywordedEntry &e : entries)
        for (const std::string &k : e.keywords) out.push_back({k, e.heading, e.text, {}});
    return out;
}

WordIndexInfo add_keyword_index(TextFileBuilder &file, IndexEntry entry, std::vector<WordEntry> entries,
                                const WordIndexLayout &layout) {
    // Replaces whatever kind the caller's entry has.
    entry.kind = 0x80;
    return add_word_index(file, entry, std::move(entries), layout);
}

}  // namespace vorn_test
