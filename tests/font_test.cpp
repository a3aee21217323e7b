// Font tables, selection of a height, character bitmaps and stepping through
// the codes of a font, in EB books (fonts inside the text file) and EPWING
// books (font files under GAIJI).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book_writer.h"
#include "font_writer.h"
#include "text_file_writer.h"
#include "records.h"
#include "vorn.h"

using namespace vorn_test;

namespace {


CatalogSubbook dict() { return CatalogSubbook{"DICT", "DICT", 1, {}}; }

std::string font_file_name(std::size_t i) { return "FONT" + std::to_string(i); }

// A one-subbook book in directory DICT whose fonts are given in table order.
// EB: the font areas follow the index table in START.  EPWING: GAIJI/FONTn.
void write_font_book(const std::string &dir, int disc, const std::vector<FontData> &fonts,
                     const NameForm &form = {}) {
    CatalogSubbook subbook{jis("\xBC\xAD\xBD\xF1"), "DICT", 1, {}};
    TextFileBuilder text;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        if (disc == VORN_DISC_EB) {
            int page = text.append(font_area(fonts[i]));
            text.add_index_entry({0xF1 + int(i % 4), unsigned(page)});
        } else {
            subbook.font_files.push_back(font_file_name(i));
            write_gaiji_font(dir, "DICT", font_file_name(i), fonts[i], form);
        }
    }
    write_catalog(dir, disc, {subbook}, form);
    write_book_file(dir, disc == VORN_DISC_EB ? "DICT/START" : "DICT/DATA/HONMON", text.build(), form);
}

// Binds dir (as an ISO 8859-1 book when asked) and selects subbook 0.
void open_book(Book *book, const std::string &dir, bool iso = false) {
    ASSERT_GE(vorn_bind(book, dir.c_str()), 1) << vorn_error_message();
    // The character code normally comes from the LANGUAGE file; set it here
    // so that the font tests do not depend on that file's reader.
    if (iso) book->character_code = VORN_CHARCODE_ISO8859_1;
    ASSERT_EQ(vorn_set_subbook(book, 0), 0) << vorn_error_message();
}

std::string narrow_bitmap(Book *book, int code) {
    std::string out(std::size_t(vorn_narrow_font_size(book)), '\0');
    if (vorn_narrow_font_character_bitmap(book, code, out.data()) < 0) return "error " + std::to_string(vorn_error);
    return out;
}

std::string wide_bitmap(Book *book, int code) {
    std::string out(std::size_t(vorn_wide_font_size(book)), '\0');
    if (vorn_wide_font_character_bitmap(book, code, out.data()) < 0) return "error " + std::to_string(vorn_error);
    return out;
}

// The n-th code from start in row-and-cell order.
int nth_code(int start, int n, bool iso) {
    const int first = iso ? 0x01 : 0x21, length = iso ? 254 : 94;
    int k = (start & 0xFF) - first + n;
    return ((start >> 8) + k / length) << 8 | (first + k % length);
}

struct Format {
    int disc;
    bool iso;
    NameForm form;
    const char *name;
};

void PrintTo(const Format &f, std::ostream *os) { *os << f.name; }

class FontFormats : public ::testing::TestWithParam<Format> {};

// Every character of narrow and wide fonts of two heights is read back from
// its place, walking the codes with the stepping operations.
TEST_P(FontFormats, ReadsEveryCharacterOfTheSelectedFonts) {
    const Format f = GetParam();
    const int start = f.iso ? 0x0101 : 0xA121;
    const int count = f.iso ? 300 : 100;  // crosses a row either way
    TempDir dir;
    write_font_book(dir.path, f.disc,
                    {pattern_font(8, 16, start, count), pattern_font(16, 16, start + 0x10, 40),
                     pattern_font(16, 24, start, 30)},
                    f.form);
    BookGuard book;
    open_book(book.get(), dir.path, f.iso);

    EXPECT_EQ(vorn_font_count(book.get()), 2);
    FontCode heights[8] = {};
    ASSERT_EQ(vorn_font_list(book.get(), heights), 2);
    EXPECT_EQ(heights[0], 16);
    EXPECT_EQ(heights[1], 24);
    EXPECT_EQ(vorn_have_font(book.get(), 24), 1);

    ASSERT_EQ(vorn_set_font(book.get(), 16), 0) << vorn_error_message();
    EXPECT_EQ(vorn_font(book.get()), 16);
    EXPECT_EQ(vorn_narrow_font_width(book.get()), 8);
    EXPECT_EQ(vorn_narrow_font_size(book.get()), 16);
    EXPECT_EQ(vorn_wide_font_width(book.get()), 16);
    EXPECT_EQ(vorn_wide_font_size(book.get()), 32);
    EXPECT_EQ(vorn_narrow_font_start(book.get()), start);
    EXPECT_EQ(vorn_narrow_font_end(book.get()), nth_code(start, count - 1, f.iso));
    EXPECT_EQ(vorn_wide_font_start(book.get()), start + 0x10);
    EXPECT_EQ(vorn_wide_font_end(book.get()), nth_code(start + 0x10, 39, f.iso));

    int code = start;
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(code, nth_code(start, i, f.iso));
        ASSERT_EQ(narrow_bitmap(book.get(), code), pattern_bitmap(8, 16, i)) << "character " << i;
        int next = vorn_forward_narrow_font_character(book.get(), code, 1);
        if (i + 1 < count) {
            ASSERT_EQ(vorn_backward_narrow_font_character(book.get(), next, 1), code);
            code = next;
        } else {
            EXPECT_EQ(next, -1);
            EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_BITMAP);
        }
    }
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(wide_bitmap(book.get(), nth_code(start + 0x10, i, f.iso)), pattern_bitmap(16, 16, i));

    ASSERT_EQ(vorn_set_font(book.get(), 24), 0) << vorn_error_message();
    EXPECT_EQ(vorn_font(book.get()), 24);
    EXPECT_EQ(vorn_narrow_font_size(book.get()), 48);
    EXPECT_EQ(vorn_wide_font_width(book.get()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_FONT);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(narrow_bitmap(book.get(), nth_code(start, i, f.iso)), pattern_bitmap(16, 24, i));

    vorn_unset_font(book.get());
    EXPECT_EQ(vorn_font(book.get()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_FONT);
}

NameForm lower_versioned() {
    NameForm form;
    form.name_case = VORN_NAMES_LOWER;
    form.ending = VORN_ENDING_PERIOD_VERSION;
    return form;
}

INSTANTIATE_TEST_SUITE_P(
    Books, FontFormats,
    ::testing::Values(Format{VORN_DISC_EB, false, {}, "eb_jis"}, Format{VORN_DISC_EB, true, {}, "eb_iso"},
                      Format{VORN_DISC_EPWING, false, lower_versioned(), "epwing_jis_lower"},
                      Format{VORN_DISC_EPWING, true, {}, "epwing_iso"}),
    [](const auto &info) { return std::string(info.param.name); });

class FontDiscs : public ::testing::TestWithParam<int> {};

// One font of each of the eight geometries, each running into a third block,
// so that every block layout (with its spare bytes) is exercised.
TEST_P(FontDiscs, BlocksOfEveryGeometry) {
    struct Geometry {
        int height, narrow, wide;
    };
    const Geometry geometries[] = {{16, 8, 16}, {24, 16, 24}, {30, 16, 32}, {48, 24, 48}};
    std::vector<FontData> fonts;
    for (const Geometry &g : geometries) {
        for (int width : {g.narrow, g.wide}) {
            const int per_block = 1024 / (width / 8 * g.height);
            fonts.push_back(pattern_font(width, g.height, 0x2121, 2 * per_block + 1));
        }
    }
    TempDir dir;
    write_font_book(dir.path, GetParam(), fonts);
    BookGuard book;
    open_book(book.get(), dir.path);
    EXPECT_EQ(vorn_font_count(book.get()), 4);

    for (const Geometry &g : geometries) {
        ASSERT_EQ(vorn_set_font(book.get(), g.height), 0) << g.height;
        const int narrow_count = 2 * (1024 / (g.narrow / 8 * g.height)) + 1;
        const int wide_count = 2 * (1024 / (g.wide / 8 * g.height)) + 1;
        for (int i = 0; i < narrow_count; ++i)
            ASSERT_EQ(narrow_bitmap(book.get(), nth_code(0x2121, i, false)), pattern_bitmap(g.narrow, g.height, i))
                << g.narrow << "x" << g.height << " character " << i;
        for (int i = 0; i < wide_count; ++i)
            ASSERT_EQ(wide_bitmap(book.get(), nth_code(0x2121, i, false)), pattern_bitmap(g.wide, g.height, i))
                << g.wide << "x" << g.height << " character " << i;
        EXPECT_EQ(vorn_narrow_font_end(book.get()), nth_code(0x2121, narrow_count - 1, false));
    }
}

// A header with no characters removes the font; the ones behind move up.
TEST_P(FontDiscs, FontWithoutCharactersIsDropped) {
    FontData empty = pattern_font(16, 24, 0x2121, 0);
    TempDir dir;
    write_font_book(dir.path, GetParam(),
                    {pattern_font(8, 16, 0x2121, 3), empty, pattern_font(32, 30, 0x2121, 3)});
    BookGuard book;
    open_book(book.get(), dir.path);
    EXPECT_EQ(book->current_subbook->font_count, 2);
    FontCode heights[8] = {};
    ASSERT_EQ(vorn_font_list(book.get(), heights), 2);
    EXPECT_EQ(heights[0], 16);
    EXPECT_EQ(heights[1], 30);
    EXPECT_EQ(vorn_have_font(book.get(), 24), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_FONT);
    EXPECT_EQ(vorn_set_font(book.get(), 24), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_FONT);

    ASSERT_EQ(vorn_set_font(book.get(), 30), 0);
    EXPECT_EQ(wide_bitmap(book.get(), 0x2123), pattern_bitmap(32, 30, 2));
    if (GetParam() == VORN_DISC_EPWING) {
        EXPECT_STREQ(vorn_wide_font_filename(book.get()), "FONT2");
        EXPECT_STREQ(vorn_wide_font_filename2(book.get(), 30), "FONT2");
    }
}

// Heights 16, 16, 24, 16: two distinct heights; of two fonts of one height
// and width the first is selected; a width that fits neither column counts
// for the height but is never selected.
TEST_P(FontDiscs, DistinctHeightsAndFirstMatchingFont) {
    TempDir dir;
    write_font_book(dir.path, GetParam(),
                    {pattern_font(8, 16, 0x2121, 2), pattern_font(8, 16, 0x3021, 2), pattern_font(16, 24, 0x2121, 2),
                     pattern_font(16, 16, 0x2121, 2), pattern_font(24, 30, 0x2121, 2)});
    BookGuard book;
    open_book(book.get(), dir.path);
    FontCode heights[8] = {};
    ASSERT_EQ(vorn_font_list(book.get(), heights), 3);
    EXPECT_EQ(heights[0], 16);
    EXPECT_EQ(heights[1], 24);
    EXPECT_EQ(heights[2], 30);
    EXPECT_EQ(vorn_font_count(book.get()), 3);

    ASSERT_EQ(vorn_set_font(book.get(), 16), 0);
    EXPECT_EQ(vorn_narrow_font_start(book.get()), 0x2121);
    if (GetParam() == VORN_DISC_EPWING) {
        EXPECT_STREQ(vorn_narrow_font_filename2(book.get(), 16), "FONT0");
        EXPECT_STREQ(vorn_wide_font_filename2(book.get(), 16), "FONT3");
    }

    // 24 x 30 is neither the narrow (16) nor the wide (32) width of 30.
    EXPECT_EQ(vorn_have_font(book.get(), 30), 1);
    EXPECT_EQ(vorn_set_font(book.get(), 30), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_FONT);
    EXPECT_EQ(vorn_font(book.get()), -1);
}

// A height offered only as a wide font.
TEST_P(FontDiscs, WideOnlyHeight) {
    TempDir dir;
    write_font_book(dir.path, GetParam(), {pattern_font(32, 30, 0x2121, 5)});
    BookGuard book;
    open_book(book.get(), dir.path);
    EXPECT_EQ(vorn_have_narrow_font(book.get()), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_FONT);
    EXPECT_EQ(vorn_have_wide_font(book.get()), 1);
    ASSERT_EQ(vorn_set_font(book.get(), 30), 0);
    EXPECT_EQ(vorn_font(book.get()), 30);
    EXPECT_EQ(vorn_narrow_font_width(book.get()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_FONT);
    char buffer[300];
    EXPECT_EQ(vorn_narrow_font_character_bitmap(book.get(), 0x2121, buffer), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_FONT);
    EXPECT_EQ(vorn_forward_narrow_font_character(book.get(), 0x2121, 1), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_FONT);
    EXPECT_EQ(wide_bitmap(book.get(), 0x2125), pattern_bitmap(32, 30, 4));
    // Selecting the same height again keeps it.
    EXPECT_EQ(vorn_set_font(book.get(), 30), 0);
    EXPECT_EQ(vorn_font(book.get()), 30);
}

// A failed selection leaves no font selected, whatever was selected before.
TEST_P(FontDiscs, FailedSelectionDropsTheSelectedFont) {
    TempDir dir;
    write_font_book(dir.path, GetParam(), {pattern_font(8, 16, 0x2121, 2), pattern_font(16, 16, 0x2121, 2)});
    BookGuard book;
    open_book(book.get(), dir.path);
    const int before = open_descriptors();
    for (int code : {20, 24, 0, -1}) {
        ASSERT_EQ(vorn_set_font(book.get(), 16), 0);
        EXPECT_EQ(vorn_set_font(book.get(), code), -1) << code;
        EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_FONT);
        EXPECT_EQ(vorn_font(book.get()), -1);
        EXPECT_EQ(book->current_subbook->current_narrow_font, nullptr);
        EXPECT_EQ(book->current_subbook->current_wide_font, nullptr);
        EXPECT_EQ(open_descriptors(), before);
    }
}

// Stepping and the codes that belong to a font, both character sets.
TEST_P(FontDiscs, SteppingThroughCodes) {
    struct Case {
        bool iso;
        int from, steps, forward, backward;  // -1: NO_SUCH_BITMAP
    };
    const Case cases[] = {
        {false, 0x217E, 1, 0x2221, 0x217D}, {false, 0x2221, 1, 0x2222, 0x217E},
        {false, 0x2221, 0, 0x2221, 0x2221}, {false, 0x217F, 0, -1, -1},
        {false, 0x2220, 0, -1, -1},         {false, 0x2121, 1, 0x2122, -1},
        {false, 0x2125, 94, 0x2225, -1},    {false, 0x2229, 1, -1, 0x2228},  // 0x2229 is the last
        {false, 0x2226, 4, -1, 0x2222},     // only the last step leaves the font
        {false, 0x222A, 0, -1, -1},         {true, 0x01FE, 1, 0x0201, 0x01FD},
        {true, 0x0201, 1, 0x0202, 0x01FE},  {true, 0x01FF, 0, -1, -1},
        {true, 0x0200, 0, -1, -1},          {true, 0x0101, 254, 0x0201, -1},
    };
    // JIS: 0x2121 to 0x2229 (103 characters); ISO: 0x0101 to 0x0264.
    for (bool iso : {false, true}) {
        TempDir dir;
        write_font_book(dir.path, GetParam(), {pattern_font(8, 16, iso ? 0x0101 : 0x2121, iso ? 354 : 103)});
        BookGuard book;
        open_book(book.get(), dir.path, iso);
        ASSERT_EQ(vorn_set_font(book.get(), 16), 0);
        for (const Case &c : cases) {
            if (c.iso != iso) continue;
            SCOPED_TRACE(::testing::Message() << std::hex << c.from << " by " << std::dec << c.steps);
            vorn_error = VORN_ERR_NONE;
            EXPECT_EQ(vorn_forward_narrow_font_character(book.get(), c.from, c.steps), c.forward);
            if (c.forward < 0) {
                EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_BITMAP);
            }
            EXPECT_EQ(vorn_backward_narrow_font_character(book.get(), c.from, -c.steps), c.forward);
            vorn_error = VORN_ERR_NONE;
            EXPECT_EQ(vorn_backward_narrow_font_character(book.get(), c.from, c.steps), c.backward);
            if (c.backward < 0) {
                EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_BITMAP);
            }
            EXPECT_EQ(vorn_forward_narrow_font_character(book.get(), c.from, -c.steps), c.backward);
            char buffer[16];
            const int read = vorn_narrow_font_character_bitmap(book.get(), c.from, buffer);
            EXPECT_EQ(read, c.steps == 0 && c.forward < 0 ? -1 : 0);
        }
    }
}

// A font that announces more characters than its area holds.
TEST_P(FontDiscs, BitmapPastTheEndOfTheData) {
    FontData font = pattern_font(8, 16, 0x2121, 64);  // exactly one block
    font.announced = 200;
    TempDir dir;
    write_font_book(dir.path, GetParam(), {font});
    BookGuard book;
    open_book(book.get(), dir.path);
    ASSERT_EQ(vorn_set_font(book.get(), 16), 0);
    EXPECT_EQ(narrow_bitmap(book.get(), nth_code(0x2121, 63, false)), pattern_bitmap(8, 16, 63));
    // The area ends with its page: 2048 bytes hold two blocks.
    EXPECT_EQ(narrow_bitmap(book.get(), nth_code(0x2121, 127, false)), std::string(16, '\0'));
    EXPECT_EQ(narrow_bitmap(book.get(), nth_code(0x2121, 128, false)), "error " + std::to_string(VORN_ERR_READ_FONT));
}

// The font data cut at many lengths: selection and every bitmap either
// succeed with the right bytes or fail with the reader's code.
TEST_P(FontDiscs, TruncatedFontData) {
    const int disc = GetParam();
    const FontData font = pattern_font(16, 24, 0x2121, 30);  // two blocks
    TempDir dir;
    write_font_book(dir.path, disc, {font});
    const std::string file = dir.path + (disc == VORN_DISC_EB ? "/DICT/START" : "/DICT/GAIJI/FONT0");
    const std::string whole = read_file(file);
    const std::size_t header_at = disc == VORN_DISC_EB ? 2048 : 0;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= whole.size(); n += 37) lengths.push_back(n);
    for (std::size_t edge : {header_at, header_at + 2048, header_at + 3072})
        for (std::size_t n = edge - (edge > 0 ? 17 : 0); n <= edge + 17 && n <= whole.size(); ++n) lengths.push_back(n);
    for (std::size_t n : lengths) {
        SCOPED_TRACE(n);
        write_file(file, whole.substr(0, n));
        BookGuard book;
        ASSERT_EQ(vorn_bind(book.get(), dir.path.c_str()), 1);
        if (vorn_set_subbook(book.get(), 0) < 0) {
            const int expected = disc == VORN_DISC_EB ? VORN_ERR_READ_TEXT : VORN_ERR_READ_FONT;
            EXPECT_EQ(vorn_error, expected);
            EXPECT_LT(n, header_at + 16);
            continue;
        }
        EXPECT_GE(n, header_at + 16);
        ASSERT_EQ(vorn_set_font(book.get(), 24), 0);
        for (int i = 0; i < 30; ++i) {
            const std::size_t end = header_at + 2048 + std::size_t(i / 21) * 1024 + std::size_t(i % 21 + 1) * 48;
            const std::string got = narrow_bitmap(book.get(), nth_code(0x2121, i, false));
            EXPECT_EQ(got, end <= n ? pattern_bitmap(16, 24, i) : "error " + std::to_string(VORN_ERR_READ_FONT)) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Books, FontDiscs, ::testing::Values(VORN_DISC_EB, VORN_DISC_EPWING),
                         [](const auto &info) { return info.param == VORN_DISC_EB ? "eb" : "epwing"; });

TEST(Fonts, GeometryByCode) {
    struct Row {
        int code, narrow_width, wide_width, narrow_size, wide_size;
    };
    const Row rows[] = {{16, 8, 16, 16, 32},    {24, 16, 24, 48, 72},  {30, 16, 32, 60, 120},
                        {48, 24, 48, 144, 288}, {32, -1, -1, -1, -1}, {20, -1, -1, -1, -1},
                        {0, -1, -1, -1, -1},    {-16, -1, -1, -1, -1}};
    for (const Row &r : rows) {
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_narrow_font_width2(r.code), r.narrow_width) << r.code;
        EXPECT_EQ(vorn_wide_font_width2(r.code), r.wide_width) << r.code;
        EXPECT_EQ(vorn_narrow_font_size2(r.code), r.narrow_size) << r.code;
        EXPECT_EQ(vorn_wide_font_size2(r.code), r.wide_size) << r.code;
        EXPECT_EQ(vorn_error, r.narrow_width < 0 ? VORN_ERR_NO_SUCH_FONT : VORN_ERR_NONE);
    }
}

// Every operation on a book without a current subbook.
TEST(Fonts, NoCurrentSubbook) {
    TempDir dir;
    write_font_book(dir.path, VORN_DISC_EB, {pattern_font(8, 16, 0x2121, 2)});
    BookGuard unbound;
    BookGuard bound;
    ASSERT_EQ(vorn_bind(bound.get(), dir.path.c_str()), 1);
    char buffer[300];
    FontCode heights[8];
    for (Book *b : {unbound.get(), bound.get()}) {
        auto expect = [](int result, int wanted) {
            EXPECT_EQ(result, wanted);
            EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
            vorn_error = VORN_ERR_NONE;
        };
        expect(vorn_set_font(b, 16), -1);
        expect(vorn_font(b), -1);
        expect(vorn_font_count(b), 0);
        expect(vorn_font_list(b, heights), -1);
        expect(vorn_have_font(b, 16), 0);
        expect(vorn_have_narrow_font(b), 0);
        expect(vorn_have_wide_font(b), 0);
        expect(vorn_narrow_font_width(b), -1);
        expect(vorn_wide_font_size(b), -1);
        expect(vorn_narrow_font_start(b), -1);
        expect(vorn_wide_font_end(b), -1);
        expect(vorn_narrow_font_character_bitmap(b, 0x2121, buffer), -1);
        expect(vorn_wide_font_character_bitmap(b, 0x2121, buffer), -1);
        expect(vorn_forward_narrow_font_character(b, 0x2121, 1), -1);
        expect(vorn_backward_wide_font_character(b, 0x2121, 1), -1);
        expect(vorn_narrow_font_filename(b) == nullptr ? -1 : 0, -1);
        expect(vorn_wide_font_filename2(b, 16) == nullptr ? -1 : 0, -1);
        vorn_unset_font(b);  // nothing to do
    }
}

TEST(Fonts, PresenceWithoutSelection) {
    TempDir dir;
    write_font_book(dir.path, VORN_DISC_EB, {pattern_font(8, 16, 0x2121, 2)});
    BookGuard book;
    open_book(book.get(), dir.path);
    EXPECT_EQ(vorn_have_narrow_font(book.get()), 1);
    EXPECT_EQ(vorn_have_wide_font(book.get()), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_FONT);
    EXPECT_EQ(vorn_font(book.get()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_FONT);
}

// EB books keep no font file names: none, and no error.
TEST(Fonts, EbFileNamesAreNone) {
    TempDir dir;
    write_font_book(dir.path, VORN_DISC_EB, {pattern_font(8, 16, 0x2121, 2), pattern_font(16, 16, 0x2121, 2)});
    BookGuard book;
    open_book(book.get(), dir.path);
    ASSERT_EQ(vorn_set_font(book.get(), 16), 0);
    vorn_error = VORN_ERR_NO_MEMORY;
    EXPECT_EQ(vorn_narrow_font_filename(book.get()), nullptr);
    EXPECT_EQ(vorn_wide_font_filename(book.get()), nullptr);
    EXPECT_EQ(vorn_narrow_font_filename2(book.get(), 16), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_MEMORY);
    EXPECT_EQ(vorn_narrow_font_filename2(book.get(), 24), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_FONT);
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_narrow_font_filename2(book.get(), 20), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_FONT);
}

// EB fonts whose header cannot be read make the subbook's selection fail.
TEST(Fonts, EbHeaderFailures) {
    struct Case {
        unsigned page;
        int error;
    };
    for (const Case c : {Case{0, VORN_ERR_SEEK_TEXT}, Case{9, VORN_ERR_READ_TEXT},
                         Case{0x7FFFFFFF, VORN_ERR_SEEK_TEXT}, Case{0xFFFFFFFF, VORN_ERR_SEEK_TEXT}}) {
        TempDir dir;
        TextFileBuilder text;
        text.add_index_entry({0xF1, unsigned(text.append(font_area(pattern_font(8, 16, 0x2121, 2))))});
        text.add_index_entry({0xF2, c.page});
        write_catalog(dir.path, VORN_DISC_EB, {dict()});
        write_book_file(dir.path, "DICT/START", text.build());
        BookGuard book;
        ASSERT_EQ(vorn_bind(book.get(), dir.path.c_str()), 1);
        EXPECT_EQ(vorn_set_subbook(book.get(), 0), -1) << c.page;
        EXPECT_EQ(vorn_error, c.error) << c.page;
        EXPECT_EQ(book->current_subbook, nullptr);
    }
}

// The offset of a bitmap beyond what a file position holds is a seek
// failure, not a wrapped offset: the header page of this font is the last
// page that an int can address (in a sparse file).
TEST(Fonts, EbBitmapOffsetBeyondTheFileLimit) {
    TempDir dir;
    const unsigned page = 1048576;
    write_catalog(dir.path, VORN_DISC_EB, {dict()});
    const std::string start = write_book_file(dir.path, "DICT/START", index_table_page({{0xF1, page}}));
    const std::string area = font_area(pattern_font(8, 16, 0x2121, 2)).substr(0, 2048);
    int fd = ::open(start.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, area.data(), area.size(), off_t(page - 1) * 2048), ssize_t(area.size()));
    ::close(fd);
    BookGuard book;
    open_book(book.get(), dir.path);
    ASSERT_EQ(vorn_set_font(book.get(), 16), 0);
    char buffer[16];
    EXPECT_EQ(vorn_narrow_font_character_bitmap(book.get(), 0x2121, buffer), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_SEEK_FONT);
}

// EPWING font files are open exactly while their font is selected; a
// selection of the current height opens nothing again.
TEST(Fonts, EpwingFontFilesOpenOnlyWhileSelected) {
    TempDir dir;
    write_font_book(dir.path, VORN_DISC_EPWING,
                    {pattern_font(8, 16, 0x2121, 2), pattern_font(16, 16, 0x2121, 2), pattern_font(16, 24, 0x2121, 2)});
    BookGuard book;
    open_book(book.get(), dir.path);
    const int idle = open_descriptors();
    ASSERT_EQ(vorn_set_font(book.get(), 16), 0);
    EXPECT_EQ(open_descriptors(), idle + 2);
    EXPECT_STREQ(vorn_narrow_font_filename(book.get()), "FONT0");
    EXPECT_STREQ(vorn_wide_font_filename(book.get()), "FONT1");

    // With the files gone, selecting 16 again keeps the open ones.
    std::filesystem::remove_all(dir.path + "/DICT/GAIJI");
    EXPECT_EQ(vorn_set_font(book.get(), 16), 0);
    EXPECT_EQ(open_descriptors(), idle + 2);
    EXPECT_EQ(narrow_bitmap(book.get(), 0x2122), pattern_bitmap(8, 16, 1));
    EXPECT_EQ(wide_bitmap(book.get(), 0x2121), pattern_bitmap(16, 16, 0));

    // Another height now cannot be opened: nothing stays selected or open.
    EXPECT_EQ(vorn_set_font(book.get(), 24), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_OPEN_FONT);
    EXPECT_EQ(vorn_font(book.get()), -1);
    EXPECT_EQ(open_descriptors(), idle);

    write_font_book(dir.path, VORN_DISC_EPWING,
                    {pattern_font(8, 16, 0x2121, 2), pattern_font(16, 16, 0x2121, 2), pattern_font(16, 24, 0x2121, 2)});
    ASSERT_EQ(vorn_set_font(book.get(), 16), 0);
    // Initialising the fonts again releases the selected ones first.
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_EQ(vorn_initialize_fonts(book.get()), 0);
        EXPECT_EQ(vorn_font(book.get()), -1);
        EXPECT_EQ(open_descriptors(), idle);
        ASSERT_EQ(vorn_set_font(book.get(), 16), 0);
        EXPECT_EQ(open_descriptors(), idle + 2);
    }
    vorn_unset_subbook(book.get());
    EXPECT_EQ(open_descriptors(), idle - 1);  // the text file is closed too
}

// The wide file of a height is missing: the narrow one is closed again.
TEST(Fonts, EpwingSecondFileMissingAtSelection) {
    TempDir dir;
    write_font_book(dir.path, VORN_DISC_EPWING, {pattern_font(8, 16, 0x2121, 2), pattern_font(16, 16, 0x2121, 2)});
    BookGuard book;
    open_book(book.get(), dir.path);
    const int idle = open_descriptors();
    std::filesystem::remove(dir.path + "/DICT/GAIJI/FONT1");
    EXPECT_EQ(vorn_set_font(book.get(), 16), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_OPEN_FONT);
    EXPECT_EQ(book->current_subbook->current_narrow_font, nullptr);
    EXPECT_EQ(book->current_subbook->current_wide_font, nullptr);
    EXPECT_EQ(open_descriptors(), idle);
}

// EPWING font files that cannot be opened or read at initialisation: the
// selection fails, and the subbook has no fonts until the book is bound
// again.  Names that would leave GAIJI are never opened, even where the
// path they name holds a good font.
TEST(Fonts, EpwingInitialisationFailures) {
    struct Case {
        const char *name;
        int error;
    };
    const Case cases[] = {{"MISSING", VORN_ERR_OPEN_FONT}, {"SHORT", VORN_ERR_READ_FONT},
                          {"..", VORN_ERR_OPEN_FONT},      {".", VORN_ERR_OPEN_FONT},
                          {"../FONT", VORN_ERR_OPEN_FONT}, {"A/FONT", VORN_ERR_OPEN_FONT},
                          {"", VORN_ERR_OPEN_FONT},        {"        ", VORN_ERR_OPEN_FONT}};
    const std::string good = font_area(pattern_font(8, 16, 0x2121, 2));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CatalogSubbook subbook = dict();
        subbook.font_files = {"FONT0", c.name};
        write_catalog(dir.path, VORN_DISC_EPWING, {subbook});
        write_book_file(dir.path, "DICT/DATA/HONMON", index_table_page({}));
        write_book_file(dir.path, "DICT/GAIJI/FONT0", good);
        write_book_file(dir.path, "DICT/GAIJI/SHORT", good.substr(0, 15));
        write_book_file(dir.path, "DICT/FONT", good);           // what "../FONT" names
        write_book_file(dir.path, "DICT/GAIJI/A/FONT", good);   // what "A/FONT" names
        BookGuard book;
        ASSERT_EQ(vorn_bind(book.get(), dir.path.c_str()), 1);
        const int idle = open_descriptors();
        EXPECT_EQ(vorn_set_subbook(book.get(), 0), -1);
        EXPECT_EQ(vorn_error, c.error);
        EXPECT_EQ(book->current_subbook, nullptr);
        EXPECT_EQ(open_descriptors(), idle);

        ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
        EXPECT_EQ(vorn_font_count(book.get()), 0);
        EXPECT_EQ(vorn_set_font(book.get(), 16), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_FONT);
    }
}

// An EPWING subbook whose text file is missing never read its font headers:
// it lists no font heights.
TEST(Fonts, EpwingFontsOfASubbookWithoutText) {
    TempDir dir;
    CatalogSubbook subbook = dict();
    subbook.font_files = {"FONT0"};
    write_catalog(dir.path, VORN_DISC_EPWING, {subbook});
    write_gaiji_font(dir.path, "DICT", "FONT0", pattern_font(8, 16, 0x2121, 2));
    BookGuard book;
    open_book(book.get(), dir.path);
    EXPECT_EQ(book->current_subbook->text_descriptor, -1);
    EXPECT_EQ(vorn_font_count(book.get()), 0);
    EXPECT_EQ(vorn_have_font(book.get(), 0), 0);
    EXPECT_EQ(vorn_have_narrow_font(book.get()), 0);
    EXPECT_EQ(vorn_set_font(book.get(), 16), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_FONT);
}

}  // namespace
