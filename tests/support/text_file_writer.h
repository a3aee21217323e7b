// Subbook text files (START / HONMON): page 1 is the index table, the rest
// are pages that other writer units fill (entry text, word indexes, fonts,
// multi-search pages, menus).
#ifndef VORN_TEST_TEXT_FILE_WRITER_H
#define VORN_TEST_TEXT_FILE_WRITER_H

#include <string>
#include <vector>

namespace vorn_test {

struct IndexEntry {
    int kind = 0;              // 0x01 menu, 0x91 general word index, 0xF1 font, 0xFF multi ...
    unsigned page = 0;         // first page
    int rule_flag = 0;         // byte 10
    unsigned char rules[3] = {0, 0, 0};  // bytes 11-13
    unsigned pages = 0;        // bytes 6-9: the number of pages of a media area (D2, D8)
};

// The 2048-byte index table.  announced < 0 announces entries.size().
std::string index_table_page(const std::vector<IndexEntry> &entries, int rule_switch = 0,
                             int announced = -1);

// Lays out a text file: blocks are appended on page boundaries after page 1.
class TextFileBuilder {
public:
    // The page number the next appended block starts at.
    int next_page() const { return 2 + int(body_.size() / 2048); }
    // Appends bytes padded to whole pages (at least one); returns the first page.
    int append(const std::string &bytes);
    void add_index_entry(const IndexEntry &entry) { entries_.push_back(entry); }
    // Index table followed by every appended page.
    std::string build(int rule_switch = 0) const;

private:
    std::vector<IndexEntry> entries_;
    std::string body_;
};

}  // namespace vorn_test

#endif
