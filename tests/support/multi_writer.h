// Multi-search pages: the number of entries (bytes 0-1), then from byte 16
// one 32-byte entry head per entry (number of sub-records, label in JIS X
// 0208 at bytes 2-31) followed by its 16-byte sub-records (kind, page).
#ifndef VORN_TEST_MULTI_WRITER_H
#define VORN_TEST_MULTI_WRITER_H

#include <string>
#include <vector>

namespace vorn_test {

struct MultiSubRecord {
    int kind = 0x91;  // 0x91 word index, 0x71 end-word index, 0xA1 keyword index
    unsigned page = 0;
};

struct MultiEntryData {
    std::string label;  // raw bytes as stored (7-bit JIS, see jis()); cut to 30
    std::vector<MultiSubRecord> subs;
    int announced_subs = -1;  // < 0: subs.size()
};

// One 2048-byte multi-search page; whatever would lie past the page is cut
// off.  announced < 0 announces entries.size().
std::string multi_search_page(const std::vector<MultiEntryData> &entries, int announced = -1);

}  // namespace vorn_test

#endif
