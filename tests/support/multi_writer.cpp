/*
 * Builds multi-search pages in memory and adds whole searches to a text file. For a whole search,
 * the indexes of every entry are appended first, because the page stores their root pages; the
 * page itself follows, and last its index-table entry.
 */
#include "multi_writer.h"

#include "book_writer.h"

#include <utility>

namespace vorn_test {

std::string multi_search_page(const std::vector<MultiEntryData> &entries, int announced) {
    std::string page = pad(be16(announced < 0 ? unsigned(entries.size()) : unsigned(announced)), 16);
    for (const MultiEntryData &e : entries) {
        // The head takes the announced number while the loop below writes the sub-records that
        // exist, so a test can make the two disagree.
        const int subs = e.announced_subs < 0 ? int(e.subs.size()) : e.announced_subs;
        page += char(subs);
        page += '\0';
        page += pad(e.label, 30);
        for (const MultiSubRecord &s : e.subs)
            page += std::string(1, char(s.kind)) + '\0' + be32(s.page) + std::string(10, '\0');
    }
    return pad(page, 2048);
}

int add_multi_search(TextFileBuilder &file, IndexEntry entry, const std::vector<MultiEntrySpec> &entries) {
    std::vector<MultiEntryData> data;
    for (const MultiEntrySpec &e : entries) {
        MultiEntryData d{e.label, {}};
        const std::pair<int, const std::vector<WordEntry> *> indexes[] = {
            {0x91, &e.words}, {0x71, &e.endwords}, {0xA1, &e.keywords}};
        // Sub-records come out in the order 0x91, 0x71, 0xA1; an entry with only words and
        // keywords gets two.
        for (const auto &[kind, list] : indexes)
            if (!list->empty()) d.subs.push_back({kind, unsigned(write_word_index(file, *list, e.layout).root)});
        data.push_back(d);
    }
    entry.kind = 0xFF;
    entry.page = unsigned(file.append(multi_search_page(data)));
    file.add_index_entry(entry);
    return int(entry.page);
}

}  // namespace vorn_test
