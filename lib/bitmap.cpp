// Character bitmaps of the selected fonts: geometry, file names, reading one
// bitmap, and stepping through the codes of a font.
//
// The bitmaps of a font begin at the page after its header page and lie in
// 1024-byte blocks; a block holds as many whole bitmaps as fit, and the
// bytes left over at its end are spare.  Every operation comes as a narrow
// and a wide twin that differ only in the font and the width they use.
#include "codes.h"
#include "internal.h"
#include "reader.h"


namespace {

constexpr int block_size = 1024;

enum class Kind { narrow, wide };

// Widths of the four font heights; -1 for anything else.
int width_of(Kind kind, int height) {
    switch (height) {
    case VORN_FONT_16: return kind == Kind::narrow ? 8 : 16;
    case VORN_FONT_24: return kind == Kind::narrow ? 16 : 24;
    case VORN_FONT_30: return kind == Kind::narrow ? 16 : 32;
    case VORN_FONT_48: return kind == Kind::narrow ? 24 : 48;
    default: return -1;
    }
}

int width2(Kind kind, FontCode code) {
    const int width = width_of(kind, code);
    return width < 0 ? vorn::fail(VORN_ERR_NO_SUCH_FONT) : width;
}

int size2(Kind kind, FontCode code) {
    const int width = width2(kind, code);
    return width < 0 ? -1 : width / 8 * code;
}

using vorn::is_iso;

Font *current_font(const Subbook *subbook, Kind kind) {
    return kind == Kind::narrow ? subbook->current_narrow_font : subbook->current_wide_font;
}

// The current font of the kind, or none with vorn_error set.
Font *selected(Book *book, Kind kind) {
    if (book->current_subbook == nullptr) return vorn::fail_null<Font>(VORN_ERR_NO_CURRENT_SUBBOOK);
    Font *font = current_font(book->current_subbook, kind);
    if (font == nullptr) return vorn::fail_null<Font>(VORN_ERR_NO_CURRENT_FONT);
    return font;
}

bool belongs(const Book *book, const Font *font, int code) {
    return code >= font->start && code <= font->end && vorn::cell_valid(code, is_iso(book));
}

// The subbook's first font of the kind (narrow or wide by its width), of
// the given height or, for 0, of any; NULL when it has none.
const Font *font_of_kind(const Subbook *subbook, Kind kind, int height) {
    for (int i = 0; i < subbook->font_count; ++i) {
        const Font &font = subbook->fonts[i];
        if ((height == 0 || font.height == height) && font.width == width_of(kind, font.height)) return &font;
    }
    return nullptr;
}

int have_font(Book *book, Kind kind) {
    const Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail_absent(VORN_ERR_NO_CURRENT_SUBBOOK);
    if (current_font(subbook, kind) != nullptr || font_of_kind(subbook, kind, 0) != nullptr) return 1;
    return vorn::fail_absent(VORN_ERR_NO_SUCH_FONT);
}

int font_width(Book *book, Kind kind) {
    const Font *font = selected(book, kind);
    return font == nullptr ? -1 : font->width;
}

int font_size(Book *book, Kind kind) {
    const Font *font = selected(book, kind);
    return font == nullptr ? -1 : font->width / 8 * font->height;
}

const char *font_filename(Book *book, Kind kind) {
    const Font *font = selected(book, kind);
    if (font == nullptr) return nullptr;
    return book->disc_code == VORN_DISC_EPWING ? font->file_name : nullptr;
}

const char *font_filename2(Book *book, Kind kind, FontCode code) {
    const Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail_null(VORN_ERR_NO_CURRENT_SUBBOOK);
    if (width2(kind, code) < 0) return nullptr;
    const Font *font = font_of_kind(subbook, kind, code);
    if (font == nullptr) return vorn::fail_null(VORN_ERR_NO_SUCH_FONT);
    return book->disc_code == VORN_DISC_EPWING ? font->file_name : nullptr;
}

int font_start(Book *book, Kind kind) {
    const Font *font = selected(book, kind);
    return font == nullptr ? -1 : font->start;
}

int font_end(Book *book, Kind kind) {
    const Font *font = selected(book, kind);
    return font == nullptr ? -1 : font->end;
}

int character_bitmap(Book *book, Kind kind, int code, char *bitmap) {
    Font *font = selected(book, kind);
    if (font == nullptr) return -1;
    if (!belongs(book, font, code)) return vorn::fail(VORN_ERR_NO_SUCH_BITMAP);
    const int index = vorn::code_index(code, font->start, is_iso(book));
    // A start code with a cell outside the row puts some codes before it.
    if (index < 0) return vorn::fail(VORN_ERR_NO_SUCH_BITMAP);

    // A selected font always has one of the table's geometries, so size is
    // between 16 and 288 and a block holds at least one bitmap.
    const int size = font->width / 8 * font->height;
    const int per_block = block_size / size;
    // The bitmaps begin on the page after the font's header page.
    const long long offset =
        vorn::page_location(static_cast<long long>(font->page) + 1,
                            static_cast<long long>(index / per_block) * block_size +
                                static_cast<long long>(index % per_block) * size);

    Subbook *subbook = book->current_subbook;
    BookFile *file = &subbook->text_file;
    int descriptor = subbook->text_descriptor;
    if (book->disc_code == VORN_DISC_EPWING) {
        file = &font->file;
        descriptor = font->descriptor;
    }
    if (!vorn::seek_location(file, descriptor, offset)) return vorn::fail(VORN_ERR_SEEK_FONT);
    if (vorn_zread(file, descriptor, bitmap, size) != size) return vorn::fail(VORN_ERR_READ_FONT);
    return 0;
}

int step(Book *book, Kind kind, int code, long long steps) {
    const Font *font = selected(book, kind);
    if (font == nullptr) return -1;
    if (!belongs(book, font, code)) return vorn::fail(VORN_ERR_NO_SUCH_BITMAP);
    const int next = vorn::step_code(code, steps, font->start, font->end, is_iso(book));
    return next < 0 ? vorn::fail(VORN_ERR_NO_SUCH_BITMAP) : next;
}

}  // namespace

int vorn_have_narrow_font(Book *book) { return have_font(book, Kind::narrow); }
int vorn_have_wide_font(Book *book) { return have_font(book, Kind::wide); }

int vorn_narrow_font_width(Book *book) { return font_width(book, Kind::narrow); }
int vorn_wide_font_width(Book *book) { return font_width(book, Kind::wide); }

int vorn_narrow_font_width2(FontCode font) { return width2(Kind::narrow, font); }
int vorn_wide_font_width2(FontCode font) { return width2(Kind::wide, font); }

int vorn_narrow_font_size(Book *book) { return font_size(book, Kind::narrow); }
int vorn_wide_font_size(Book *book) { return font_size(book, Kind::wide); }

int vorn_narrow_font_size2(FontCode font) { return size2(Kind::narrow, font); }
int vorn_wide_font_size2(FontCode font) { return size2(Kind::wide, font); }

const char *vorn_narrow_font_filename(Book *book) { return font_filename(book, Kind::narrow); }
const char *vorn_wide_font_filename(Book *book) { return font_filename(book, Kind::wide); }

const char *vorn_narrow_font_filename2(Book *book, FontCode font) {
    return font_filename2(book, Kind::narrow, font);
}
const char *vorn_wide_font_filename2(Book *book, FontCode font) { return font_filename2(book, Kind::wide, font); }

int vorn_narrow_font_start(Book *book) { return font_start(book, Kind::narrow); }
int vorn_wide_font_start(Book *book) { return font_start(book, Kind::wide); }

int vorn_narrow_font_end(Book *book) { return font_end(book, Kind::narrow); }
int vorn_wide_font_end(Book *book) { return font_end(book, Kind::wide); }

int vorn_narrow_font_character_bitmap(Book *book, int character_number, char *bitmap) {
    return character_bitmap(book, Kind::narrow, character_number, bitmap);
}
int vorn_wide_font_character_bitmap(Book *book, int character_number, char *bitmap) {
    return character_bitmap(book, Kind::wide, character_number, bitmap);
}

int vorn_forward_narrow_font_character(Book *book, int character_number, int n) {
    return step(book, Kind::narrow, character_number, n);
}
int vorn_forward_wide_font_character(Book *book, int character_number, int n) {
    return step(book, Kind::wide, character_number, n);
}
int vorn_backward_narrow_font_character(Book *book, int character_number, int n) {
    return step(book, Kind::narrow, character_number, -static_cast<long long>(n));
}
int vorn_backward_wide_font_character(Book *book, int character_number, int n) {
    return step(book, Kind::wide, character_number, -static_cast<long long>(n));
}
