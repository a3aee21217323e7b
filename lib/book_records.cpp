// Decoders of the fixed-size records of book data; the layouts are in
// book_records.h.
#include "book_records.h"
#include "reader.h"
#include "search.h"

#include <cstring>

namespace vorn {

// Most decoders here set a bounds-checked reader on one record and walk its fields in stored
// order, returning a plain struct without an error sign, so the caller must pass a whole record.
// Word index pages carry state: read_index_page loads a page and its header, next_index_entry
// decodes at the saved offset and moves it on, and next_leaf_page carries a cursor across pages.
// The multi-search readers advance the caller's reader, which keeps any failure for the caller to
// test.
int read_catalog_header(int descriptor) {
    unsigned char header[catalog_header_size];
    if (vorn_read_all(descriptor, header, catalog_header_size) != catalog_header_size) return -1;
    const int count = decode_catalog_header(header);
    return count > VORN_SUBBOOK_LIMIT ? VORN_SUBBOOK_LIMIT : count;
}

namespace {

// Copies up to width bytes, stopping at a NUL, or also at a blank when asked.
void copy_field(char *out, const unsigned char *in, int width, bool stop_at_blank) {
    // out needs width + 1 bytes, as the NUL lands at out[width] when the field is full. The width
    // test comes first, so in[width] is not read.
    int i = 0;
    for (; i < width && in[i] != '\0' && !(stop_at_blank && in[i] == ' '); ++i) out[i] = char(in[i]);
    out[i] = '\0';
}

}  // namespace

CatalogRecord decode_catalog_record(const unsigned char *record, bool epwing) {
    CatalogRecord r{};
    ByteReader in(record, std::size_t(catalog_record_size(epwing)));
    in.skip(2);
    // The widths add up to the record size: 2 + 30 + 8 = 40 for EB; for EPWING 2 + 80 + 8 = 90,
    // then 4 + 2 + 4 = 10 and 64 bytes of font names make 164.
    const int title_width = epwing ? 80 : 30;
    copy_field(r.title, in.take(std::size_t(title_width)), title_width, false);
    copy_field(r.directory, in.take(catalog_directory_width), catalog_directory_width, true);
    r.index_page = 1;
    if (epwing) {
        in.skip(4);
        r.index_page = int(in.be16());
        in.skip(4);
        for (int slot = 0; slot < 8; ++slot) {
            // Taken before the test, so that a slot passed over still moves the reader 8 bytes on.
            const unsigned char *name = in.take(catalog_directory_width);
            if (name[0] < 0x01 || name[0] > 0x7F) continue;
            // Packs the names: with only slots 0 and 3 in use they become names 0 and 1, and the
            // slot number is lost.
            copy_field(r.font_names[r.font_count++], name, catalog_directory_width, true);
        }
    }
    return r;
}

IndexTableHeader decode_index_table_header(const unsigned char *page) {
    ByteReader in(page, index_table_header_size);
    in.skip(1);
    IndexTableHeader h{};
    // Passed on unchecked: one byte can announce 255 entries, while a 2048-byte page has room for
    // (2048 - 16) / 16 = 127.
    h.count = int(in.u8());
    in.skip(2);
    h.rule_switch = int(in.u8());
    if (h.rule_switch > 2) h.rule_switch = 0;
    return h;
}

IndexEntry decode_index_entry(const unsigned char *entry) {
    ByteReader in(entry, index_entry_size);
    IndexEntry e{};
    e.kind = int(in.u8());
    in.skip(1);
    e.first_page = in.be32();
    e.page_count = in.be32();
    e.rule_flag = int(in.u8());
    std::memcpy(e.rules, in.take(3), 3);
    return e;
}

AppendixArea decode_appendix_area(const unsigned char *record) {
    ByteReader in(record, appendix_record_size);
    AppendixArea a{};
    a.page = in.be32();
    in.skip(6);
    a.start = int(in.be16());
    a.count = int(in.be16());
    return a;
}

AppendixStopCodes decode_appendix_stop_codes(const unsigned char *record) {
    ByteReader in(record, appendix_record_size);
    AppendixStopCodes s{};
    s.present = in.be16() != 0;
    // Both codes are filled in even when the flag is 0, so present has to be looked at first.
    s.first = int(in.be16());
    s.second = int(in.be16());
    return s;
}

LanguageHeader decode_language_header(const unsigned char *header) {
    ByteReader in(header, language_header_size);
    LanguageHeader h{};
    h.character_code = int(in.be16());
    h.count = int(in.be16());
    return h;
}

LanguageEntry decode_language_entry(const unsigned char *entry) {
    ByteReader in(entry, language_entry_size);
    LanguageEntry e{};
    e.code = int(in.u8());
    std::memcpy(e.name, in.take(language_entry_size - 1), language_entry_size - 1);
    e.name[language_entry_size - 1] = '\0';
    return e;
}

IndexPageHeader decode_index_page_header(const unsigned char *page) {
    ByteReader in(page, index_page_header_size);
    IndexPageHeader h{};
    h.id = int(in.u8());
    h.entry_length = int(in.u8());
    h.entry_count = int(in.be16());
    return h;
}

namespace {

// A failed reader stays failed, so a block cut short leaves zeros from the first missing field on;
// the caller learns of it from ok().
Hit read_position_block(ByteReader &in) {
    Hit hit{};
    hit.text.page = int(in.be32());
    hit.text.offset = int(in.be16());
    hit.heading.page = int(in.be32());
    hit.heading.offset = int(in.be16());
    return hit;
}

}  // namespace

// Sets only the fields that this kind of entry has; the others keep what *e held before, and after
// false *e may be partly filled. The key points into the page's bytes, so it lasts only until that
// page is overwritten.
bool read_index_page_entry(ByteReader &in, int page_id, int entry_length, IndexPageEntry *e) {
    if (is_intermediate_page(page_id)) {
        e->key_length = entry_length;
        e->key = in.take(std::size_t(entry_length));
        e->child = int(in.be32());
    } else if (is_plain_leaf_page(page_id)) {
        // With entry length 0 and a length byte of 5, the entry takes 1 + 5 + 12 = 18 bytes; with
        // a fixed length of 5 it takes 17.
        e->key_length = entry_length != 0 ? entry_length : int(in.u8());
        e->key = in.take(std::size_t(e->key_length));
        e->hit = read_position_block(in);
    } else if (is_group_leaf_page(page_id)) {
        e->type = int(in.u8());
        e->key_length = int(in.u8());
        switch (e->type) {
        case 0x00:  // single entry
        case 0xC0:  // group member
            e->key = in.take(std::size_t(e->key_length));
            e->hit = read_position_block(in);
            break;
        case 0x80:  // group start: two unused bytes, then the key
            in.skip(2);
            e->key = in.take(std::size_t(e->key_length));
            break;
        // The layout of an unknown type is not known, so neither is the start of the entry after
        // it.
        default: in.fail(); break;
        }
    } else {
        in.fail();
    }
    return in.ok();
}

int read_index_page(Subbook *subbook, long long page, IndexPage *p) {
    if (read_text_page(subbook, page, p->bytes) < 0) return -1;
    ++index_pages_read;
    const IndexPageHeader header = decode_index_page_header(p->bytes);
    p->id = header.id;
    p->entry_length = header.entry_length;
    p->entry_count = header.entry_count;
    // Entries follow the header directly; without this reset the new page would be read from the
    // old page's offset.
    p->offset = index_page_header_size;
    return 0;
}

bool next_index_entry(IndexPage *p, IndexPageEntry *entry) {
    ByteReader in(p->bytes, sizeof p->bytes);
    in.seek(std::size_t(p->offset));
    // The offset is saved only on success, so a repeated call meets the same entry. The bound here
    // is the page's bytes; keeping to entry_count is left to the caller.
    if (!read_index_page_entry(in, p->id, p->entry_length, entry)) return false;
    p->offset = int(in.position());
    return true;
}

int next_leaf_page(Subbook *subbook, IndexCursor *cursor) {
    for (;;) {
        IndexPage &p = cursor->page;
        // Tested before the count, so a page of another kind fails even with entries left, as does
        // a cursor that has no page yet (id 0).
        if (!is_leaf_page(p.id)) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);
        // Looping back to this test passes over leaf pages without entries.
        if (cursor->entry_index < p.entry_count) return 1;
        if (is_last_leaf_page(p.id)) return 0;
        // The header of p changes only once the next page has been read: a
        // failed read leaves the cursor at the end of the page it held.
        if (read_index_page(subbook, cursor->page_number + 1LL, &p) < 0) return -1;
        ++cursor->page_number;
        cursor->entry_index = 0;
    }
}

MultiEntryHead read_multi_entry_head(ByteReader &page) {
    MultiEntryHead h{};
    const unsigned char *bytes = page.take(multi_entry_head_size);
    // The zeroed head has no sub-records, so a loop over them does not run.
    if (bytes == nullptr) return h;
    ByteReader head(bytes, multi_entry_head_size);
    h.sub_records = int(head.u8());
    head.skip(1);
    const unsigned char *label = head.take(30);
    int n = 0;
    while (n < 30 && label[n] != 0) ++n;
    std::memcpy(h.label, label, std::size_t(n));
    h.label[n] = '\0';
    return h;
}

MultiSubRecord read_multi_sub_record(ByteReader &page) {
    MultiSubRecord s{};
    const unsigned char *bytes = page.take(multi_sub_record_size);
    // Zeros could also be stored data; only the reader's ok() tells a failure apart.
    if (bytes == nullptr) return s;
    ByteReader sub(bytes, multi_sub_record_size);
    s.kind = int(sub.u8());
    sub.skip(1);
    s.page = int(sub.be32());
    return s;
}

}  // namespace vorn
