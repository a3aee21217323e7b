// Multi-search pages: the number of entries (bytes 0-1), then from byte 16
// one 32-byte entry head per entry (number of sub-records, label in JIS X
// 0208 at bytes 2-31) followed by its 16-byte sub-records (kind, page).
#ifndef VORN_TEST_MULTI_WRITER_H
#define VORN_TEST_MULTI_WRITER_H

#include <string>
#include <vector>

#include "index_writer.h"
#include "text_file_writer.h"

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

// A multi search whose entries have indexes of their own:
//
//   add_multi_search(file, IndexEntry{}, {{jis(surname), {{full_width("SATO"), h, t}}},
//                                         {jis(given), {}, {}, {{full_width("ICHIRO"), h, t}}}});
//
// An empty list means the entry has no such index.
struct MultiEntrySpec {
    std::string label;                // raw bytes as stored (7-bit JIS)
    std::vector<WordEntry> words;     // word index (sub-record 0x91)
    std::vector<WordEntry> endwords;  // end-word index (0x71), keys as stored (reversed)
    std::vector<WordEntry> keywords;  // keyword index (0xA1)
    WordIndexLayout layout{};         // of all three
};
// Writes the entries' indexes and the page after the pages already in file
// and registers the page under kind 0xFF with entry's rule bytes; returns
// the page.
int add_multi_search(TextFileBuilder &file, IndexEntry entry, const std::vector<MultiEntrySpec> &entries);

}  // namespace vorn_test

#endif
