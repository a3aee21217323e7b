// The font command: external characters of the selected subbook as XBM text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vquery.h"

namespace vquery {

namespace {

// The largest bitmap: wide, 48 dots.
constexpr int bitmap_size = 288;

// Holds the id letter and the library calls for one width of character, so insert_font and
// list_kind run the same code for both widths and differ only in the table they are given.
struct FontKind {
    char letter;
    int (*width)(Book *);
    int (*start)(Book *);
    int (*end)(Book *);
    int (*bitmap)(Book *, int, char *);
};

const FontKind narrow_kind = {'h', vorn_narrow_font_width, vorn_narrow_font_start, vorn_narrow_font_end,
                              vorn_narrow_font_character_bitmap};
const FontKind wide_kind = {'z', vorn_wide_font_width, vorn_wide_font_start, vorn_wide_font_end,
                            vorn_wide_font_character_bitmap};

// The buffer is sized once, on the first call, and reused for every character. The extra byte lets
// a text of exactly the reported size pass the strict length test in print_xbm; 8192 serves when
// the library reports no size.
std::vector<char> &xbm_buffer() {
    static std::vector<char> buffer(std::size_t(vorn_wide_font_xbm_size(VORN_FONT_48) > 0
                                                    ? vorn_wide_font_xbm_size(VORN_FONT_48) + 1
                                                    : 8192));
    return buffer;
}

// Writes the XBM text of a bitmap to standard output.
void print_xbm(const char *bitmap, int width, int height) {
    std::vector<char> &text = xbm_buffer();
    // A 48 by 48 bitmap gives 6 * 48 = 288 bytes and just passes; anything larger prints nothing.
    if (width <= 0 || height <= 0 || (width / 8) * height > bitmap_size) return;
    int length = vorn_bitmap_to_xbm(text.data(), bitmap, width, height);
    if (length < 0 || std::size_t(length) >= text.size()) return;
    std::fwrite(text.data(), 1, std::size_t(length), stdout);
}

// A null height falls back to the variable "font", then to 16. The font stays selected in the
// book, which the later width, range and bitmap calls depend on.
bool internal_set_font(Book *book, const char *height) {
    if (height == nullptr) height = get_variable(variables, "font");
    if (height == nullptr) height = "16";
    int font = leading_number(height);
    if (font != VORN_FONT_16 && font != VORN_FONT_24 && font != VORN_FONT_30 && font != VORN_FONT_48) {
        std::printf("Illegal font height: %s\n", height);
        return false;
    }
    // A legal height may still be absent from this subbook. Unlike a mistyped height, this also
    // sets the error variables.
    if (!vorn_have_font(book, font)) {
        const char *directory = vorn_subbook_directory(book);
        std::printf("Invalid font for %s: %s\n", directory != nullptr ? directory : "", height);
        set_error_variables();
        return false;
    }
    if (vorn_set_font(book, font) < 0) {
        std::printf("An error occurred in internal_set_font: %s\n", vorn_error_message());
        set_error_variables();
        return false;
    }
    return true;
}

bool insert_font(Book *book, const char *id) {
    const FontKind *kind = id[0] == 'h' ? &narrow_kind : id[0] == 'z' ? &wide_kind : nullptr;
    if (kind == nullptr) {
        std::printf("Invalid font id: %s\n", id);
        return false;
    }
    // The rest of the id is read as hexadecimal: "ha121" gives 0xa121, and "h" alone gives 0. The
    // code stays a long until the range test, so an oversized number is rejected there rather than
    // wrapped by the cast to int.
    long code = std::strtol(id + 1, nullptr, 16);
    int start = kind->start(book);
    int end = kind->end(book);
    if (start < 0 || end < 0 || code < start || code > end) {
        std::printf("No such character font: %s\n", id);
        return false;
    }
    int width = kind->width(book);
    char bitmap[bitmap_size];
    if (width < 0 || kind->bitmap(book, int(code), bitmap) < 0) {
        std::printf("An error occured in insert_font: %s\n", vorn_error_message());
        set_error_variables();
        return false;
    }
    print_xbm(bitmap, width, vorn_font(book));
    return true;
}

void list_kind(Book *book, const FontKind &kind, int height) {
    int width = kind.width(book);
    int start = kind.start(book);
    int end = kind.end(book);
    // A negative value skips this width silently, so the other can still be listed.
    if (width < 0 || start < 0 || end < 0) return;
    char bitmap[bitmap_size];
    for (int code = start; code <= end; ++code) {
        // Codes without a bitmap are passed over, since the range may have gaps.
        if (kind.bitmap(book, code, bitmap) < 0) continue;
        // The printed id, such as ha121, is in the form insert_font accepts.
        std::printf("\nid = %c%04x\n", kind.letter, unsigned(code));
        print_xbm(bitmap, width, height);
    }
}

void insert_font_list(Book *book) {
    int height = vorn_font(book);
    list_kind(book, narrow_kind, height);
    list_kind(book, wide_kind, height);
}

}  // namespace

void command_font(int argc, char **argv) {
    if (argc > 2) {
        too_many_arguments(argv[0]);
        return;
    }
    // The font is set again on every call, so a changed "font" variable takes effect at the next
    // command.
    if (!check_subbook() || !internal_set_font(&current_book, nullptr)) return;
    if (argc == 1)
        insert_font_list(&current_book);
    else
        insert_font(&current_book, argv[1]);
}

}  // namespace vquery
