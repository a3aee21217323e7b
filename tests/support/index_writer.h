// Word indexes (word and end-word search): leaf pages of fixed-length,
// variable-length or group entries, with intermediate pages above them up to
// one root page.  Keys are given as the index stores them: 7-bit JIS X 0208
// pairs, or ISO 8859-1 bytes.
//
//   TextFileBuilder file;
//   add_word_index(file, IndexEntry{0x91},
//                  {{full_width("APPLE"), heading, text}, {jis("\xA4\xA2"), heading2, text2}});
//   write_book_file(dir, "DICT/START", file.build());
#ifndef VORN_TEST_INDEX_WRITER_H
#define VORN_TEST_INDEX_WRITER_H

#include <string>
#include <vector>

#include "text_file_writer.h"
#include "vorn.h"

namespace vorn_test {

struct WordEntry {
    std::string key;       // the leaf key, as stored
    Position heading{};
    Position text{};
    // Group leaves only: the folded key of the group the entry belongs to.
    // Entries with the same group form one group (a start entry with this
    // key, then the entries as members); empty: a single entry.
    std::string group;
};

enum class LeafKind { fixed, variable, group };

struct WordIndexLayout {
    LeafKind leaf = LeafKind::variable;
    int key_length = 0;    // fixed leaves and intermediate keys; 0: the longest key
    char padding = '\0';   // fills fixed-length leaf keys
    int leaf_entries = 0;  // entries per leaf page; 0: as many as fit
    int node_entries = 0;  // entries per intermediate page; 0: as many as fit
    int id_bits = 0;       // ORed into every page id (0x40 means nothing to readers)
};

struct WordIndexInfo {
    int root = 0;          // the index's first page
    int first_leaf = 0;    // leaf pages are first_leaf .. first_leaf + leaf_pages - 1
    int leaf_pages = 0;
    int levels = 0;        // intermediate levels above the leaves
};

// Sorts the entries as the index requires, lays out the leaf pages (the last
// with the last-leaf bit) and the intermediate levels after the pages already
// in file, and registers the index under entry.kind (0x90/0x91/0x92 word,
// 0x70/0x71/0x72 end-word) with entry's rule bytes and the root as its page.
WordIndexInfo add_word_index(TextFileBuilder &file, IndexEntry entry, std::vector<WordEntry> entries,
                             const WordIndexLayout &layout = {});
// The same pages, registered nowhere (the indexes of multi-search entries).
WordIndexInfo write_word_index(TextFileBuilder &file, std::vector<WordEntry> entries,
                               const WordIndexLayout &layout = {});

// Keyword indexes (kind 0x80) have the pages of word indexes; a keyword
// names every entry that holds it, so one key has many entries:
//
//   add_keyword_index(file, IndexEntry{},
//                     keyword_entries({{heading, text, {full_width("DOG"), full_width("CAT")}}}));
struct KeywordedEntry {
    Position heading{};
    Position text{};
    std::vector<std::string> keywords;  // keys as stored
};
// One index entry per keyword of each entry, in the given order.
std::vector<WordEntry> keyword_entries(const std::vector<KeywordedEntry> &entries);
// Registers under kind 0x80, with entry's rule bytes.
WordIndexInfo add_keyword_index(TextFileBuilder &file, IndexEntry entry, std::vector<WordEntry> entries,
                                const WordIndexLayout &layout = {});

// Keys: ASCII letters and digits as full-width JIS X 0208 pairs ("AB1" ->
// 23 41 23 42 23 31); the order of the pairs of a JIS key reversed, for
// end-word indexes.
std::string full_width(const std::string &ascii);
std::string reversed_pairs(const std::string &jis_key);

// Single pages and entries, for indexes a test assembles itself.
std::string position_block(const Position &heading, const Position &text);
std::string index_page(int id, int entry_length, int count, const std::string &entries);
std::string intermediate_entry(const std::string &key, int key_length, unsigned child);
// entry_length 0: a variable-length entry with its own length byte.
std::string plain_entry(const std::string &key, int entry_length, const Position &heading,
                        const Position &text, char padding = '\0');
std::string group_single(const std::string &key, const Position &heading, const Position &text);
std::string group_start(const std::string &key);
std::string group_member(const std::string &key, const Position &heading, const Position &text);

}  // namespace vorn_test

#endif
