#include "multi_writer.h"

#include "book_writer.h"

namespace vorn_test {

std::string multi_search_page(const std::vector<MultiEntryData> &entries, int announced) {
    std::string page = pad(be16(announced < 0 ? unsigned(entries.size()) : unsigned(announced)), 16);
    for (const MultiEntryData &e : entries) {
        const int subs = e.announced_subs < 0 ? int(e.subs.size()) : e.announced_subs;
        page += char(subs);
        page += '\0';
        page += pad(e.label, 30);
        for (const MultiSubRecord &s : e.subs)
            page += std::string(1, char(s.kind)) + '\0' + be32(s.page) + std::string(10, '\0');
    }
    return pad(page, 2048);
}

}  // namespace vorn_test
