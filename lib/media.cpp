// Colour pictures and sounds stored in a subbook's text file.
//
// Layout (all in the uncompressed text file, read through the book file
// reader):
//   colour-picture area (index kind D2): objects back to back, each
//     "data", N (32-bit little-endian), N bytes of a BMP or JPEG file;
//     zero bytes up to the end of the area's last page.
//   sound area (index kind D8): sounds back to back without headers; a
//     WAVE file is stored from its byte 12 on (the RIFF header dropped), a
//     MIDI file whole.  Only the escapes give a sound's first and last byte.
// The escapes of the text carry absolute positions, so reading an object
// needs no area; the areas serve the listing.  Every position and length
// is book data: each is checked against the file (or the area) before use,
// in 64-bit arithmetic.
#include "book_state.h"
#include "byte_reader.h"
#include "internal.h"
#include "reader.h"
#include "slice_cache.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int header_size = 8;      // "data" + 32-bit length
constexpr int riff_header_size = 12;  // "RIFF" + 32-bit size + "WAVE"

// The current subbook with an open text file, or null with vorn_error set.
Subbook *text_subbook(Book *book) {
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail_null<Subbook>(VORN_ERR_NO_CURRENT_SUBBOOK);
    if (subbook->text_descriptor < 0) return vorn::fail_null<Subbook>(VORN_ERR_NO_START_FILE);
    return subbook;
}

// The byte location of a position from book data; -1 when it names no byte
// of any page (page before 1, offset outside 0..2047).
long long location_of(const Position *position) {
    if (position == nullptr || position->page < 1 || position->offset < 0 || position->offset >= VORN_PAGE_SIZE)
        return -1;
    return vorn::page_location(position->page, position->offset);
}

Position position_of(long long location) {
    return Position{int(location / VORN_PAGE_SIZE) + 1, int(location % VORN_PAGE_SIZE)};
}

using vorn::TextFile;

TextFile text_file_of(const Subbook *s) { return TextFile{s->code, s->text_descriptor}; }

vorn::MediaMemos &memos_of(const Book *book) { return vorn::state_of(book)->media; }

// Size of the uncompressed text file; -1 with VORN_ERR_SEEK_TEXT.
long long file_size(const Book *book, Subbook *s, bool fresh = true) {
    vorn::MediaMemos &memo = memos_of(book);
    if (!fresh && memo.size_file == text_file_of(s)) return memo.size;
    memo.size_file = TextFile{};
    const int size = vorn_zlseek(&s->text_file, s->text_descriptor, 0, SEEK_END);
    if (size < 0) {
        vorn_error = VORN_ERR_SEEK_TEXT;
        return -1;
    }
    memo.size_file = text_file_of(s);
    memo.size = size;
    return size;
}

// Reads exactly count bytes at location; false with vorn_error set.  A
// plain file is read with one positioned read; a compressed one is
// positioned (which reads nothing) and read through its slice cache.
bool read_at(Subbook *s, long long location, void *buffer, int count) {
    if (location < 0 || location > INT_MAX) {
        vorn_error = VORN_ERR_SEEK_TEXT;
        return false;
    }
    int got;
    if (s->text_file.kind == VORN_KIND_PLAIN) {
        got = vorn::read_at(s->text_descriptor, buffer, count, location);
    } else {
        if (vorn_zlseek(&s->text_file, s->text_descriptor, int(location), SEEK_SET) != location) {
            vorn_error = VORN_ERR_SEEK_TEXT;
            return false;
        }
        got = vorn_zread(&s->text_file, s->text_descriptor, buffer, count);
    }
    if (got != count) {
        vorn_error = got < 0 ? VORN_ERR_READ_TEXT : VORN_FORMAT_ERROR(VORN_ERR_FORMAT_TEXT);
        return false;
    }
    return true;
}

// Copies the bytes [from + offset, from + offset + count) of an object of
// length bytes that starts at location from; returns the count copied.
int read_span(Subbook *s, long long from, long long length, long long offset, void *buffer, int count) {
    if (offset >= length || count <= 0) return 0;
    if (count > length - offset) count = int(length - offset);
    if (!read_at(s, from + offset, buffer, count)) return -1;
    return count;
}

// A picture header: N, checked to lie within the file (and within limit,
// the area's end, when limit >= 0); -1 with vorn_error set.  The header
// read also yields the picture's first two bytes when they lie in the file.
// With no_mark, bytes that do not start with "data" are no error: they set
// *no_mark and give 0 (the end of a listing).
long long picture_length(Subbook *s, long long location, long long size, long long limit, int *kind,
                         bool *no_mark = nullptr) {
    if (location < 0 || location + header_size > size) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);
    unsigned char bytes[header_size + 2] = {};
    const int wanted = location + header_size + 2 <= size ? header_size + 2 : header_size;
    if (!read_at(s, location, bytes, wanted)) return -1;
    vorn::ByteReader header(bytes, std::size_t(wanted));
    const unsigned char *mark = header.take(4);
    const long long n = header.le32();
    if (mark == nullptr || std::memcmp(mark, "data", 4) != 0) {
        if (no_mark == nullptr) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);
        *no_mark = true;
        return 0;
    }
    const long long end = location + header_size + n;
    if (n > INT_MAX || end > size || (limit >= 0 && end > limit)) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);
    if (kind != nullptr) {
        // The picture file's first two bytes, when it has them.
        const int b0 = n >= 2 ? header.peek(0) : -1, b1 = n >= 2 ? header.peek(1) : -1;
        *kind = b0 == 'B' && b1 == 'M' ? VORN_MEDIA_BMP : b0 == 0xFF && b1 == 0xD8 ? VORN_MEDIA_JPEG : 0;
    }
    return n;
}

long long checked_picture(Book *book, Subbook *s, const Position *position, bool fresh) {
    const long long location = location_of(position);
    if (location < 0) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);
    vorn::MediaMemos &memo = memos_of(book);
    if (!fresh && memo.picture_file == text_file_of(s) && memo.picture_location == location)
        return memo.picture_length;
    memo.picture_file = TextFile{};
    const long long size = file_size(book, s);
    if (size < 0) return -1;
    const long long n = picture_length(s, location, size, -1, nullptr);
    if (n < 0) return -1;
    memo.picture_file = text_file_of(s);
    memo.picture_location = location;
    memo.picture_length = n;
    return n;
}

// A sound's stored extent: its first byte's location and its length, both
// checked against the file; false with vorn_error set.
bool sound_extent(const Book *book, Subbook *s, int kind, const Position *first, const Position *last,
                  bool fresh, long long *from, long long *stored) {
    if ((kind != VORN_MEDIA_WAVE && kind != VORN_MEDIA_MIDI) || first == nullptr || last == nullptr) {
        vorn_error = VORN_ERR_BAD_ARGUMENT;
        return false;
    }
    const long long a = location_of(first), b = location_of(last);
    if (a < 0 || b < a) {
        vorn_error = VORN_FORMAT_ERROR(VORN_ERR_FORMAT_TEXT);
        return false;
    }
    const long long length = b - a + 1;
    if (length > INT_MAX - riff_header_size) {
        vorn_error = VORN_FORMAT_ERROR(VORN_ERR_FORMAT_TEXT);
        return false;
    }
    const long long size = file_size(book, s, fresh);
    if (size < 0) return false;
    if (b >= size) {
        vorn_error = VORN_FORMAT_ERROR(VORN_ERR_FORMAT_TEXT);
        return false;
    }
    *from = a;
    *stored = length;
    return true;
}

void put_le32(unsigned char *p, unsigned long v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// An area's byte range [start, end); false when the subbook has none.
bool area_range(int first_page, int page_count, long long *start, long long *end) {
    if (first_page == 0) return false;
    const long long pages = static_cast<unsigned>(page_count);
    *start = (static_cast<long long>(static_cast<unsigned>(first_page)) - 1) * VORN_PAGE_SIZE;
    *end = *start + pages * VORN_PAGE_SIZE;
    return true;
}

int have_area(Book *book, int Subbook::*page) {
    const Subbook *s = book->current_subbook;
    if (s == nullptr) return vorn::fail_absent(VORN_ERR_NO_CURRENT_SUBBOOK);
    if (s->*page == 0) return vorn::fail_absent(VORN_ERR_NO_SUCH_SEARCH);
    return 1;
}

}  // namespace

int vorn_color_picture_length(Book *book, const Position *position) {
    Subbook *s = text_subbook(book);
    if (s == nullptr) return -1;
    if (position == nullptr) return vorn::fail(VORN_ERR_BAD_ARGUMENT);
    const long long n = checked_picture(book, s, position, true);
    return n < 0 ? -1 : int(n);
}

int vorn_read_color_picture(Book *book, const Position *position, int offset, void *buffer, int count) {
    Subbook *s = text_subbook(book);
    if (s == nullptr) return -1;
    if (position == nullptr || offset < 0 || (buffer == nullptr && count > 0)) return vorn::fail(VORN_ERR_BAD_ARGUMENT);
    const long long n = checked_picture(book, s, position, offset == 0);
    if (n < 0) return -1;
    return read_span(s, location_of(position) + header_size, n, offset, buffer, count);
}

int vorn_sound_length(Book *book, int kind, const Position *first, const Position *last) {
    Subbook *s = text_subbook(book);
    if (s == nullptr) return -1;
    long long from, stored;
    if (!sound_extent(book, s, kind, first, last, true, &from, &stored)) return -1;
    return int(kind == VORN_MEDIA_WAVE ? stored + riff_header_size : stored);
}

int vorn_read_sound(Book *book, int kind, const Position *first, const Position *last, int offset, void *buffer,
                    int count) {
    Subbook *s = text_subbook(book);
    if (s == nullptr) return -1;
    if (offset < 0 || (buffer == nullptr && count > 0)) return vorn::fail(VORN_ERR_BAD_ARGUMENT);
    long long from, stored;
    if (!sound_extent(book, s, kind, first, last, offset == 0, &from, &stored)) return -1;
    if (kind == VORN_MEDIA_MIDI) return read_span(s, from, stored, offset, buffer, count);

    // WAVE: the rebuilt RIFF header, then the stored bytes.
    if (count <= 0) return 0;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    int copied = 0;
    if (offset < riff_header_size) {
        unsigned char header[riff_header_size];
        std::memcpy(header, "RIFF", 4);
        put_le32(header + 4, static_cast<unsigned long>(stored + 4));
        std::memcpy(header + 8, "WAVE", 4);
        copied = riff_header_size - offset < count ? riff_header_size - offset : count;
        std::memcpy(out, header + offset, std::size_t(copied));
        if (copied == count) return copied;
    }
    const long long inner = static_cast<long long>(offset) + copied - riff_header_size;
    const int more = read_span(s, from, stored, inner, out + copied, count - copied);
    if (more < 0) return -1;
    return copied + more;
}

int vorn_have_color_picture_area(Book *book) { return have_area(book, &Subbook::color_picture_page); }
int vorn_have_sound_area(Book *book) { return have_area(book, &Subbook::sound_page); }

int vorn_color_picture_list(Book *book, const Position *after, MediaObject *list, int max_count) {
    Subbook *s = text_subbook(book);
    if (s == nullptr) return -1;
    if (list == nullptr && max_count > 0) return vorn::fail(VORN_ERR_BAD_ARGUMENT);
    long long start, end;
    if (!area_range(s->color_picture_page, s->color_picture_page_count, &start, &end)) return 0;
    const long long size = file_size(book, s);
    if (size < 0) return -1;
    if (end > size) end = size;  // an area that claims more pages than the file has ends with it

    long long at = start;
    if (after != nullptr) {
        const long long location = location_of(after);
        if (location < start || location >= end) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);
        const long long n = picture_length(s, location, size, end, nullptr);
        if (n < 0) return -1;
        at = location + header_size + n;
    }
    int count = 0;
    // Each object takes at least its header: the walk ends within the area.
    while (count < max_count && at + header_size <= end) {
        int kind = 0;
        bool no_mark = false;
        const long long n = picture_length(s, at, size, end, &kind, &no_mark);
        if (n < 0) return -1;
        if (no_mark) break;
        list[count++] = MediaObject{position_of(at), kind, int(n)};
        at += header_size + n;
    }
    return count;
}

int vorn_sound_area(Book *book, Position *first, Position *last) {
    if (!vorn_have_sound_area(book)) return -1;
    if (first == nullptr || last == nullptr) return vorn::fail(VORN_ERR_BAD_ARGUMENT);
    const Subbook *s = book->current_subbook;
    long long start = 0, end = 0;
    area_range(s->sound_page, s->sound_page_count, &start, &end);
    // No pages, or pages beyond what a Position can name.
    if (end <= start || (end - 1) / VORN_PAGE_SIZE >= INT_MAX) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);
    *first = position_of(start);
    *last = position_of(end - 1);
    return 0;
}
