// EPWING-compressed text files (HONMON2) for tests.  The code of every leaf
// comes from the library's tree construction, so a file written here is
// read back by the rules the reader follows.
#ifndef VORN_TEST_HONMON2_WRITER_H
#define VORN_TEST_HONMON2_WRITER_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorn_test {

// The frequency table: two-byte leaves in table order, then the 256
// one-byte leaves.  The end-of-page leaf (frequency 1) is implied.
struct Honmon2Table {
    std::vector<std::pair<unsigned, unsigned>> pairs;  // (value, frequency)
    std::array<unsigned, 256> bytes{};                 // frequency of byte value i
};

// One code of a page's stream.
struct Honmon2Symbol {
    enum Kind { pair, byte, end } kind;
    unsigned value = 0;
};

// The Huffman codes of a table, as bit strings ("0101...").
struct Honmon2Code {
    bool ok = false;  // false when the tree cannot be built
    std::map<unsigned, std::string> pair_code;
    std::map<unsigned, std::string> byte_code;
    std::string end_code;
    explicit Honmon2Code(const Honmon2Table &table);
    // Empty when the symbol has no code.
    const std::string &code(const Honmon2Symbol &s) const;
};

struct Honmon2File {
    std::string bytes;
    uint32_t index_offset = 0, index_length = 0;
    uint32_t table_offset = 0, table_length = 0;
    std::vector<uint32_t> page_offsets;  // file offset of each page's stream
};

// Lays out a file: header, frequency table, page index and one code stream
// per page (the symbols as given; an end code is not added).  Each page's
// stream is padded to a whole byte.
Honmon2File honmon2_file(const Honmon2Table &table,
                         const std::vector<std::vector<Honmon2Symbol>> &pages);

// The table a text is best coded with: up to max_pairs two-byte leaves for
// the most common byte pairs, frequencies scaled to 16 bits; unused leaves
// have frequency 0.
Honmon2Table honmon2_table_for(const std::string &text, std::size_t max_pairs = 4000);
// The symbols of one page of text (up to 2048 bytes): two-byte leaves where
// the table has the pair, byte leaves otherwise, trailing zero bytes left to
// the end code, which closes the list.
std::vector<Honmon2Symbol> honmon2_tokens(const Honmon2Table &table, const std::string &page);

// A whole HONMON2 file for text (padded with zeros to whole pages; an empty
// text is one page of zeros).
Honmon2File honmon2_bytes(const std::string &text, std::size_t max_pairs = 4000);

}  // namespace vorn_test

#endif
