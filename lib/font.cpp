// Font tables of a subbook: reading each font's header and selecting a height.
//
// A font's area begins with a 2048-byte header page whose first 16 bytes are
// the header: width (byte 8), height (byte 9), start code (bytes 10-11) and
// number of characters (bytes 12-13); the bitmaps follow from the next page.
// EB books keep every font area inside the subbook's text file (the index
// table gives its page); EPWING books keep each font in a file of its own
// under GAIJI, whose first page is the header page.
#include "byte_reader.h"
#include "codes.h"
#include "internal.h"
#include "reader.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int font_header_size = 16;

struct FontHeader {
    int width;
    int height;
    int start;
    int count;
};

FontHeader decode_font_header(const unsigned char (&bytes)[font_header_size]) {
    vorn::ByteReader header(bytes, sizeof bytes);
    header.skip(8);
    FontHeader h{};
    h.width = int(header.u8());
    h.height = int(header.u8());
    h.start = int(header.be16());
    h.count = int(header.be16());
    return h;
}

using vorn::is_iso;

// Takes a header into its record; false when the font has no characters.
bool take_header(const Book *book, Font *font, const FontHeader &header) {
    if (header.count == 0) return false;
    font->width = header.width;
    font->height = header.height;
    font->start = header.start;
    font->end = vorn::end_code(header.start, header.count, is_iso(book));
    return true;
}

// Removes record at from the table; the records behind it move up.
void drop_font(Subbook *subbook, int at) {
    for (int i = at; i + 1 < subbook->font_count; ++i) subbook->fonts[i] = subbook->fonts[i + 1];
    --subbook->font_count;
    subbook->fonts[subbook->font_count] = Font{};
}

// The path of an EPWING font file.  Names from the catalogue that would
// leave their directory give no path: such a font cannot be opened.
bool epwing_font_path(Book *book, const Font *font, char *name, std::size_t size) {
    const Subbook *subbook = book->current_subbook;
    if (!vorn::safe_component(subbook->directory) || !vorn::safe_component(font->file_name)) return false;
    int n = std::snprintf(name, size, "%s/%s/%s/%s", book->path, subbook->directory, "GAIJI", font->file_name);
    if (n < 0 || std::size_t(n) >= size) return false;
    return vorn_fix_filename(book, name) >= 0;
}

int initialize_eb_fonts(Book *book, Subbook *subbook) {
    for (int i = 0; i < subbook->font_count;) {
        Font *font = &subbook->fonts[i];
        unsigned char header[font_header_size];
        if (vorn::read_text_page(subbook, font->page, header, font_header_size) < 0) return -1;
        if (take_header(book, font, decode_font_header(header)))
            ++i;
        else
            drop_font(subbook, i);
    }
    return 0;
}

int initialize_epwing_fonts(Book *book, Subbook *subbook) {
    auto fail = [subbook](int code) {
        subbook->font_count = 0;
        return vorn::fail(code);
    };
    for (int i = 0; i < subbook->font_count;) {
        Font *font = &subbook->fonts[i];
        char name[VORN_PATH_LIMIT + 4];
        if (!epwing_font_path(book, font, name, sizeof name)) return fail(VORN_ERR_OPEN_FONT);
        BookFile file{};
        const int descriptor = vorn_zopen(&file, name);
        if (descriptor < 0) return fail(VORN_ERR_OPEN_FONT);
        unsigned char header[font_header_size];
        const int got = vorn_zread(&file, descriptor, header, font_header_size);
        vorn_zclose(&file, descriptor);
        if (got != font_header_size) return fail(VORN_ERR_READ_FONT);
        if (take_header(book, font, decode_font_header(header))) {
            font->page = 1;
            ++i;
        } else {
            drop_font(subbook, i);
        }
    }
    return 0;
}

// The first record of the height and width, or none.
Font *find_font(Subbook *subbook, int height, int width) {
    for (int i = 0; i < subbook->font_count; ++i)
        if (subbook->fonts[i].height == height && subbook->fonts[i].width == width) return &subbook->fonts[i];
    return nullptr;
}

void release_font(Book *book, Font **current) {
    if (*current == nullptr) return;
    if (book->disc_code == VORN_DISC_EPWING && (*current)->descriptor >= 0) {
        vorn_zclose(&(*current)->file, (*current)->descriptor);
        (*current)->descriptor = -1;
    }
    *current = nullptr;
}

// Makes font current: EPWING fonts open their own file, EB fonts read
// through the text file.
int open_font(Book *book, Font *font) {
    Subbook *subbook = book->current_subbook;
    if (book->disc_code != VORN_DISC_EPWING) {
        font->descriptor = subbook->text_descriptor;
        return 0;
    }
    char name[VORN_PATH_LIMIT + 4];
    font->descriptor = -1;
    if (!epwing_font_path(book, font, name, sizeof name)) return -1;
    font->file = BookFile{};
    font->descriptor = vorn_zopen(&font->file, name);
    return font->descriptor < 0 ? -1 : 0;
}

// Only records whose header has been read carry a height.
bool counts(const Font &font) { return font.height != 0; }

}  // namespace

int vorn_initialize_fonts(Book *book) {
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    // Selected EPWING fonts hold files of their own: close them first.
    vorn_unset_font(book);
    if (book->disc_code == VORN_DISC_EPWING) return initialize_epwing_fonts(book, subbook);
    return initialize_eb_fonts(book, subbook);
}

int vorn_set_font(Book *book, FontCode code) {
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    auto fail = [book](int error) {
        vorn_unset_font(book);
        return vorn::fail(error);
    };
    const int narrow_width = vorn_narrow_font_width2(code);
    const int wide_width = vorn_wide_font_width2(code);
    if (narrow_width < 0 || wide_width < 0) return fail(VORN_ERR_NO_SUCH_FONT);

    if (subbook->current_narrow_font != nullptr && subbook->current_narrow_font->height == code) return 0;
    release_font(book, &subbook->current_narrow_font);
    if (subbook->current_wide_font != nullptr && subbook->current_wide_font->height == code) return 0;
    release_font(book, &subbook->current_wide_font);

    Font *narrow = find_font(subbook, code, narrow_width);
    Font *wide = find_font(subbook, code, wide_width);
    if (narrow == nullptr && wide == nullptr) return fail(VORN_ERR_NO_SUCH_FONT);
    if (narrow != nullptr) {
        if (open_font(book, narrow) < 0) return fail(VORN_ERR_OPEN_FONT);
        subbook->current_narrow_font = narrow;
    }
    if (wide != nullptr) {
        if (open_font(book, wide) < 0) return fail(VORN_ERR_OPEN_FONT);
        subbook->current_wide_font = wide;
    }
    return 0;
}

void vorn_unset_font(Book *book) {
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return;
    release_font(book, &subbook->current_narrow_font);
    release_font(book, &subbook->current_wide_font);
}

FontCode vorn_font(Book *book) {
    const Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    if (subbook->current_narrow_font != nullptr) return subbook->current_narrow_font->height;
    if (subbook->current_wide_font != nullptr) return subbook->current_wide_font->height;
    return vorn::fail(VORN_ERR_NO_CURRENT_FONT);
}

int vorn_font_list(Book *book, FontCode *fonts) {
    const Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    int listed = 0;
    for (int i = 0; i < subbook->font_count; ++i) {
        const Font &font = subbook->fonts[i];
        if (!counts(font)) continue;
        bool seen = false;
        for (int j = 0; j < i && !seen; ++j) seen = counts(subbook->fonts[j]) && subbook->fonts[j].height == font.height;
        if (!seen) fonts[listed++] = font.height;
    }
    return listed;
}

int vorn_font_count(Book *book) {
    if (book->current_subbook == nullptr) return vorn::fail_absent(VORN_ERR_NO_CURRENT_SUBBOOK);
    FontCode heights[VORN_MAX_FONTS];
    return vorn_font_list(book, heights);
}

int vorn_have_font(Book *book, FontCode code) {
    const Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail_absent(VORN_ERR_NO_CURRENT_SUBBOOK);
    for (int i = 0; i < subbook->font_count; ++i)
        if (counts(subbook->fonts[i]) && subbook->fonts[i].height == code) return 1;
    return vorn::fail_absent(VORN_ERR_NO_SUCH_FONT);
}
