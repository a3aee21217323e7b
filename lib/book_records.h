// The fixed-size records of book data, one decoder each, on top of the
// checked byte reader.  Each decoder takes the record's bytes and returns a
// plain record with named fields; what a field means to the library is the
// caller's business.  All numbers are big-endian.
//
// Catalogue (CATALOG / CATALOGS of a book or an appendix):
//   header, 16 bytes:   0  2  number of subbooks     2 14  not read
//   record, 40 bytes (EB) or 164 bytes (EPWING):
//     0    2  not read
//     2   30  title (EB), or 80 (EPWING): up to the first NUL or the width
//     32 / 82  8  directory name: up to the first NUL or blank
//     EPWING only:
//     90   4  not read              94  2  index page
//     96   4  not read              100 64 eight font file names of 8 bytes;
//                                          a slot counts when its first byte
//                                          is 0x01..0x7F, up to a NUL or blank
//
// Index table (page 1 of a subbook's text file):
//   0  1  not read      1  1  number of entries     2  2  not read
//   4  1  rule switch   5 11  not read              16 16n entries
//   entry, 16 bytes:
//     0  1  kind        1  1  not read      2  4  first page
//     6  4  number of pages (colour-picture and sound areas), else not read
//     10 1  rule flag   11 3  rule bits     14 2  not read
//
// Appendix data file (APPENDIX / FUROKU), four records of 16 bytes:
//   header:       2  2  character code
//   narrow, wide: 0  4  page (0: none)   10 2  start code   12 2  count
//   stop codes:   0  4  page of the stop-code record
//   stop-code record, 16 bytes: 0 2 flag (0: none), 2 2 first code,
//   4 2 second code
//
// LANGUAGE:
//   header, 16 bytes:  0  2  character code     2  2  number of languages
//   entry, 16 bytes:   0  1  code               1 15  name (not terminated)
//
// Word index page (2048 bytes):
//   header, 4 bytes: 0 1 page id, 1 1 entry length (0: each entry gives its
//   own), 2 2 number of entries; entries follow.
//   intermediate page (id 0x00/0x20/0x40/0x60) entry: key (entry length),
//     child page (4).
//   plain leaf page (0x80/0xA0/0xC0/0xE0) entry: [key length (1), when the
//     entry length is 0], key, position block (12).
//   group leaf page (0x90/0xB0/0xD0/0xF0) entry: type (1), key length (1),
//     then by type: 0x00 single entry: key, position block; 0x80 group
//     start: 2 not read, key; 0xC0 group member: key, position block.
//   position block: 0 4 text page, 4 2 text offset, 6 4 heading page,
//   10 2 heading offset.
//   Bit 0x20 of a leaf page id marks the last leaf page.
//
// Multi-search page (the page of a 0xFF index entry):
//   0  2  number of entries    16  entries
//   entry head, 32 bytes: 0 1 number n of sub-records, 2 30 label in
//   JIS X 0208 up to the first NUL; then n sub-records of 16 bytes:
//   0 1 kind, 2 4 page.
#ifndef VORN_BOOK_RECORDS_H
#define VORN_BOOK_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "byte_reader.h"

namespace vorn {

// ---- catalogue

constexpr int catalog_header_size = 16;
constexpr int catalog_directory_width = 8;
constexpr int catalog_record_size(bool epwing) { return epwing ? 164 : 40; }

// The announced number of subbooks of a catalogue header.
inline int decode_catalog_header(const unsigned char *header) {
    return int(ByteReader(header, catalog_header_size).be16());
}
// Reads the header at the descriptor's offset: the subbooks that a book or
// an appendix takes from it (the announced number, at most
// VORN_SUBBOOK_LIMIT), or -1 when the header cannot be read.
int read_catalog_header(int descriptor);

struct CatalogRecord {
    char title[81];
    char directory[catalog_directory_width + 1];
    int index_page;  // EPWING only; 1 in EB catalogues
    int font_count;  // EPWING only: the slots that count, in order
    char font_names[8][catalog_directory_width + 1];
};

// record holds catalog_record_size(epwing) bytes.
CatalogRecord decode_catalog_record(const unsigned char *record, bool epwing);

// ---- index table

constexpr int index_table_header_size = 16;
constexpr int index_entry_size = 16;

struct IndexTableHeader {
    int count;        // as announced
    int rule_switch;  // 0, 1 or 2: a value above 2 counts as 0
};

struct IndexEntry {
    int kind;
    uint32_t first_page;
    uint32_t page_count;
    int rule_flag;
    unsigned char rules[3];  // bytes 11-13
};

// page holds at least the header; entry i lies at 16 + 16 i.
IndexTableHeader decode_index_table_header(const unsigned char *page);
IndexEntry decode_index_entry(const unsigned char *entry);

// ---- appendix data file

constexpr int appendix_record_size = 16;

struct AppendixArea {
    uint32_t page;  // 0: none
    int start;
    int count;
};

struct AppendixStopCodes {
    bool present;  // flag not 0
    int first;
    int second;
};

inline int decode_appendix_character_code(const unsigned char *header) {
    ByteReader in(header, appendix_record_size);
    in.skip(2);
    return int(in.be16());
}
AppendixArea decode_appendix_area(const unsigned char *record);
inline uint32_t decode_appendix_stop_page(const unsigned char *record) {
    return ByteReader(record, appendix_record_size).be32();
}
AppendixStopCodes decode_appendix_stop_codes(const unsigned char *record);

// ---- LANGUAGE

constexpr int language_header_size = 16;
constexpr int language_entry_size = 16;

struct LanguageHeader {
    int character_code;
    int count;  // as announced
};

struct LanguageEntry {
    int code;
    char name[language_entry_size];  // the 15 name bytes, then a NUL
};

LanguageHeader decode_language_header(const unsigned char *header);
LanguageEntry decode_language_entry(const unsigned char *entry);

// ---- word index pages

constexpr int index_page_header_size = 4;

inline bool is_intermediate_page(int id) { return id == 0x00 || id == 0x20 || id == 0x40 || id == 0x60; }
inline bool is_plain_leaf_page(int id) { return id == 0x80 || id == 0xA0 || id == 0xC0 || id == 0xE0; }
inline bool is_group_leaf_page(int id) { return id == 0x90 || id == 0xB0 || id == 0xD0 || id == 0xF0; }
inline bool is_last_leaf_page(int id) { return (id & 0x20) != 0; }
// Either kind of leaf page (ids are one byte).
inline bool is_leaf_page(int id) { return (id & ~0x70) == 0x80; }

struct IndexPageHeader {
    int id;
    int entry_length;
    int entry_count;
};

struct IndexPageEntry {
    int type = 0;  // group leaf pages: 0x00 single entry, 0x80 group start, 0xC0 group member
    const unsigned char *key = nullptr;  // in the page
    int key_length = 0;
    int child = 0;  // intermediate pages
    Hit hit{};      // the position block of a leaf entry that has one
};

IndexPageHeader decode_index_page_header(const unsigned char *page);
// Decodes the entry at the reader's cursor of a page with this id and entry
// length and moves past it; false (the reader failed) when the entry does
// not lie whole in the page, its type is unknown or the page id is none of
// the three kinds.
bool read_index_page_entry(ByteReader &page, int page_id, int entry_length, IndexPageEntry *entry);

// A word index page held for reading: its bytes, its header and where its
// next entry begins.  The search and the index walk each hold one.
struct IndexPage {
    unsigned char bytes[VORN_PAGE_SIZE] = {};
    int id = 0;
    int entry_length = 0;
    int entry_count = 0;
    int offset = 0;
};

// Reads page `page` of the subbook's text file into p and takes its header;
// -1 with VORN_ERR_SEEK_TEXT or VORN_ERR_READ_TEXT.
int read_index_page(Subbook *subbook, long long page, IndexPage *p);
// The entry at p's place, stepping over it; false (nothing moved) when the
// page cannot hold it.
bool next_index_entry(IndexPage *p, IndexPageEntry *entry);

// A place among the leaf pages of a word index: the page held, its number
// and the entry to read next.  The search and the index walk each hold one
// and step through the leaves with next_leaf_entry.
struct IndexCursor {
    int page_number = 0;  // the page held; 0: none
    int entry_index = 0;  // entries of the page already read
    IndexPage page;
};

// Moves the cursor on to a leaf page with an entry left to read, when the
// page held has none left: 1 when there is one, 0 past the last leaf page,
// -1 as next_leaf_entry fails.
int next_leaf_page(Subbook *subbook, IndexCursor *cursor);

// The leaf entry at the cursor, stepping past it: 1 with *entry set; 0 once
// the last leaf page has been read through; -1 with vorn_error set when the
// page held is not a leaf page or an entry does not lie in its page
// (VORN_ERR_FORMAT_TEXT), or the next page cannot be read
// (VORN_ERR_SEEK_TEXT, VORN_ERR_READ_TEXT).  A failure leaves the cursor
// where it stands, so that the next step meets the same damage.  Inline:
// the searches call it for every entry they look at.
inline int next_leaf_entry(Subbook *subbook, IndexCursor *cursor, IndexPageEntry *entry) {
    const IndexPage &p = cursor->page;
    if (cursor->entry_index >= p.entry_count || !is_leaf_page(p.id)) {
        const int more = next_leaf_page(subbook, cursor);
        if (more <= 0) return more;
    }
    if (!next_index_entry(&cursor->page, entry)) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);
    ++cursor->entry_index;
    return 1;
}

// Descends a word index from page *page into *p, down to a leaf page.  On
// each intermediate page, follow(entry) says for its entries in order
// whether to go down to that entry's child.  Returns 1 with *page and *p at
// the leaf page reached; 0 when the index holds nothing further (a page
// where no entry is followed, or whose chosen child is the page itself);
// -1 with vorn_error set for an unreadable page, an entry reaching past its
// page, or more than six pages read (a cycle among intermediate pages
// included).
template <typename Follow>
int descend_index(Subbook *subbook, int *page, IndexPage *p, Follow follow) {
    constexpr int descent_limit = 6;  // pages read by one descent
    for (int pages_read = 1;; ++pages_read) {
        if (read_index_page(subbook, *page, p) < 0) return -1;
        if (!is_intermediate_page(p->id)) return 1;
        int child = 0;
        bool found = false;
        for (int i = 0; i < p->entry_count && !found; ++i) {
            IndexPageEntry e;
            if (!next_index_entry(p, &e)) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);
            if (follow(e)) {
                child = e.child;
                found = true;
            }
        }
        if (!found || child == *page) return 0;
        if (pages_read == descent_limit) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);
        *page = child;
    }
}

// ---- multi-search page

constexpr int multi_entries_offset = 16;
constexpr int multi_entry_head_size = 32;
constexpr int multi_sub_record_size = 16;

inline int decode_multi_page_count(const unsigned char *page) { return int(ByteReader(page, 2).be16()); }

struct MultiEntryHead {
    int sub_records;
    char label[31];  // JIS X 0208 as stored, up to the first NUL
};

struct MultiSubRecord {
    int kind;
    int page;
};

// Read from the reader at its cursor; on failure the reader is failed.
MultiEntryHead read_multi_entry_head(ByteReader &page);
MultiSubRecord read_multi_sub_record(ByteReader &page);

}  // namespace vorn

#endif
