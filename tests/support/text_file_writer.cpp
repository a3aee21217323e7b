/*
 * Assembles a text file from blocks and index entries that are collected separately. The index
 * table is made only in build(), so an entry may be registered before or after the block it points
 * to.
 */
#include "text_file_writer.h"

#include "book_writer.h"

namespace vorn_test {

std::string index_table_page(const std::vector<IndexEntry> &entries, int rule_switch, int announced) {
    std::string page(2048, '\0');
    page[1] = char(announced < 0 ? int(entries.size()) : announced);
    page[4] = char(rule_switch);
    std::size_t at = 16;
    for (const IndexEntry &e : entries) {
        // After the 16-byte head there is room for 127 entries; later ones are left out, though
        // the default count still includes them.
        if (at + 16 > page.size()) break;
        std::string entry = std::string(1, char(e.kind)) + '\0' + be32(e.page) + be32(e.pages) +
                            char(e.rule_flag) + char(e.rules[0]) + char(e.rules[1]) + char(e.rules[2]) +
                            std::string(2, '\0');
        page.replace(at, 16, entry);
        at += 16;
    }
    return page;
}

int TextFileBuilder::append(const std::string &bytes) {
    // Taken before the body grows; with an empty body this is page 2.
    int first = next_page();
    body_ += pad_to_page(bytes);
    return first;
}

std::string TextFileBuilder::build(int rule_switch) const {
    return index_table_page(entries_, rule_switch) + body_;
}

}  // namespace vorn_test
