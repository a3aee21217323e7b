// XBM, XPM and GIF images of character bitmaps, and the size table.  The
// images are decoded by ImageMagick, an independent decoder, and compared
// dot by dot with the bitmap.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book_writer.h"
#include "font_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

enum class Format { xbm, xpm, gif };

const char *extension(Format f) { return f == Format::xbm ? "xbm" : f == Format::xpm ? "xpm" : "gif"; }

int write_image(Format f, char *out, const std::string &bitmap, int width, int height) {
    switch (f) {
    case Format::xbm: return vorn_bitmap_to_xbm(out, bitmap.data(), width, height);
    case Format::xpm: return vorn_bitmap_to_xpm(out, bitmap.data(), width, height);
    case Format::gif: return vorn_bitmap_to_gif(out, bitmap.data(), width, height);
    }
    return -1;
}

// The image of the bitmap; fails the test if the writer touches a byte past
// the length it returns.
std::string image(Format f, const std::string &bitmap, int width, int height) {
    std::vector<char> buffer(std::size_t(width * height * 16 + 4096), char(0xCD));
    const int length = write_image(f, buffer.data(), bitmap, width, height);
    EXPECT_GT(length, 0);
    for (std::size_t i = std::size_t(length); i < buffer.size(); ++i)
        if (buffer[i] != char(0xCD)) {
            ADD_FAILURE() << "byte " << i << " written past the returned length " << length;
            break;
        }
    return std::string(buffer.data(), std::size_t(length));
}

bool dot(const std::string &bitmap, int width, int x, int y) {
    const int stride = (width + 7) / 8;
    return (static_cast<unsigned char>(bitmap[std::size_t(y * stride + x / 8)]) >> (7 - x % 8)) & 1;
}

std::string converter() {
    // The distribution's program, when installed, before anything on PATH.
    return file_exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

struct Decoded {
    int width = -1, height = -1;
    std::string rgba;  // 4 bytes a pixel
};

// Decodes an image file with ImageMagick into RGBA pixels (a PAM file).
Decoded decode(const std::string &bytes, Format f) {
    Decoded d;
    TempDir dir;
    const std::string in = dir.path + "/image." + extension(f), out = dir.path + "/image.pam";
    write_file(in, bytes);
    const std::string command =
        converter() + " '" + in + "' -depth 8 -type TrueColorAlpha 'pam:" + out + "' 2>&1";
    if (std::system(command.c_str()) != 0 || !file_exists(out)) return d;
    const std::string pam = read_file(out);
    const std::size_t end = pam.find("ENDHDR\n");
    if (end == std::string::npos) return d;
    std::istringstream header(pam.substr(0, end));
    std::string key;
    int depth = 0;
    while (header >> key) {
        if (key == "WIDTH") header >> d.width;
        else if (key == "HEIGHT") header >> d.height;
        else if (key == "DEPTH") header >> depth;
    }
    if (depth != 4) return Decoded{};
    d.rgba = pam.substr(end + 7);
    return d;
}

bool have_converter() { return std::system((converter() + " -version >/dev/null 2>&1").c_str()) == 0; }

// Checks the decoded image against the bitmap: set dots black and opaque;
// clear dots white in XBM, transparent in XPM and GIF.
void expect_pixels(const std::string &bitmap, int width, int height, Format f) {
    SCOPED_TRACE(::testing::Message() << extension(f) << " " << width << "x" << height);
    const Decoded d = decode(image(f, bitmap, width, height), f);
    ASSERT_EQ(d.width, width);
    ASSERT_EQ(d.height, height);
    ASSERT_EQ(d.rgba.size(), std::size_t(width * height * 4));
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char *p =
                reinterpret_cast<const unsigned char *>(d.rgba.data()) + 4 * std::size_t(y * width + x);
            bool ok;
            if (dot(bitmap, width, x, y))
                ok = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255;
            else if (f == Format::xbm)
                ok = p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
            else
                ok = p[3] == 0;
            if (!ok && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(p[0]) << " " << int(p[1]) << " "
                              << int(p[2]) << " " << int(p[3]);
        }
    }
    EXPECT_EQ(wrong, 0);
}

std::string bitmap_of(int width, int height, int seed) {
    // pattern_bitmap wants whole bytes; pad widths that are not.
    const int stride = (width + 7) / 8;
    std::string bytes;
    for (int i = 0; bytes.size() < std::size_t(stride * height); ++i) bytes += pattern_bitmap(8, 16, seed + i);
    return bytes.substr(0, std::size_t(stride * height));
}

TEST(Images, DecodedPixelsEqualTheBitmap) {
    if (!have_converter()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    struct Shape {
        int width, height;
    };
    // Font geometries, a width that is not a multiple of 8 (the low bits of
    // each row's last byte are set and must not show), and a width that
    // needs more than one GIF sub-block per row.
    const Shape shapes[] = {{8, 16}, {16, 16}, {16, 24}, {32, 30}, {48, 48}, {12, 5}, {300, 3}};
    for (const Shape &s : shapes) {
        const std::string bitmap = bitmap_of(s.width, s.height, s.width + s.height);
        for (Format f : {Format::xbm, Format::xpm, Format::gif}) expect_pixels(bitmap, s.width, s.height, f);
    }
    // Extremes.
    for (Format f : {Format::xbm, Format::xpm, Format::gif}) {
        expect_pixels(std::string(16, '\0'), 8, 16, f);
        expect_pixels(std::string(16, '\xFF'), 8, 16, f);
    }
}

// The size table: its values, and the writers' lengths, for every
// height, narrow and wide.
TEST(Images, SizeTableEqualsWriterLengths) {
    struct Row {
        int code, xbm[2], xpm[2], gif[2];  // [0] narrow, [1] wide
    };
    const Row rows[] = {{16, {198, 297}, {269, 398}, {186, 314}},
                        {24, {396, 546}, {558, 750}, {450, 642}},
                        {30, {471, 846}, {678, 1158}, {552, 1032}},
                        {48, {996, 1896}, {1422, 2574}, {1242, 2394}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(vorn_narrow_font_xbm_size(r.code), r.xbm[0]);
        EXPECT_EQ(vorn_narrow_font_xpm_size(r.code), r.xpm[0]);
        EXPECT_EQ(vorn_narrow_font_gif_size(r.code), r.gif[0]);
        EXPECT_EQ(vorn_wide_font_xbm_size(r.code), r.xbm[1]);
        EXPECT_EQ(vorn_wide_font_xpm_size(r.code), r.xpm[1]);
        EXPECT_EQ(vorn_wide_font_gif_size(r.code), r.gif[1]);
        for (int wide = 0; wide < 2; ++wide) {
            const int width = wide ? vorn_wide_font_width2(r.code) : vorn_narrow_font_width2(r.code);
            for (const std::string &bitmap :
                 {bitmap_of(width, r.code, 3), std::string(std::size_t(width / 8 * r.code), '\xFF')}) {
                EXPECT_EQ(int(image(Format::xbm, bitmap, width, r.code).size()), r.xbm[wide]);
                EXPECT_EQ(int(image(Format::xpm, bitmap, width, r.code).size()), r.xpm[wide]);
                EXPECT_EQ(int(image(Format::gif, bitmap, width, r.code).size()), r.gif[wide]);
            }
        }
    }
    for (int code : {20, 0, 32, -1}) {
        int (*sizes[])(FontCode) = {vorn_narrow_font_xbm_size, vorn_narrow_font_xpm_size,
                                    vorn_narrow_font_gif_size, vorn_wide_font_xbm_size,
                                    vorn_wide_font_xpm_size,   vorn_wide_font_gif_size};
        for (auto size : sizes) {
            vorn_error = VORN_ERR_NONE;
            EXPECT_EQ(size(code), -1);
            EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_FONT);
        }
    }
}

TEST(Images, XbmText) {
    EXPECT_EQ(image(Format::xbm, "\x80\x01", 8, 2),
              "#define default_width    8\n"
              "#define default_height    2\n"
              "static unsigned char default_bits[] = {\n"
              "   0x01, 0x80};\n");

    // 32 values on lines of 12, 12 and 8.
    std::string bitmap;
    for (int i = 0; i < 32; ++i) bitmap += char(i);
    const std::string xbm = image(Format::xbm, bitmap, 16, 16);
    EXPECT_EQ(xbm.size(), 297u);
    std::vector<int> per_line;
    std::istringstream lines(xbm);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("   0x", 0) != 0) continue;
        int values = 0;
        for (std::size_t at = line.find("0x"); at != std::string::npos; at = line.find("0x", at + 1)) ++values;
        per_line.push_back(values);
    }
    EXPECT_EQ(per_line, (std::vector<int>{12, 12, 8}));
    EXPECT_NE(xbm.find("   0x00, 0x80, 0x40, 0xc0,"), std::string::npos);  // bit order reversed
    EXPECT_EQ(xbm.substr(xbm.size() - 9), ", 0xf8};\n");                 // 0x1F reversed

    // Width 12: both bytes of a row are written, only the bit order changes.
    EXPECT_EQ(image(Format::xbm, "\x80\x0F", 12, 1),
              "#define default_width   12\n"
              "#define default_height    1\n"
              "static unsigned char default_bits[] = {\n"
              "   0x01, 0xf0};\n");
}

TEST(Images, XpmText) {
    EXPECT_EQ(image(Format::xpm, std::string("\xA0\x40", 2), 3, 2),
              "/* XPM */\n"
              "static char * default[] = {\n"
              "\"3 2 2 1\",\n"
              "\" \tc None\",\n"
              "\". \tc Black\",\n"
              "\". .\",\n"
              "\" . \"};\n");
    // The leftmost dot, then seven clear ones; the low bits of a 12-wide
    // row's second byte are not dots.
    const std::string one = image(Format::xpm, "\x80", 8, 1);
    EXPECT_EQ(one.substr(one.size() - 13), "\".       \"};\n");
    const std::string twelve = image(Format::xpm, "\x80\x0F", 12, 1);
    EXPECT_EQ(twelve.substr(twelve.size() - 17), "\".           \"};\n");
}

TEST(Images, GifLayout) {
    const std::string clear = image(Format::gif, std::string(16, '\0'), 8, 16);
    ASSERT_EQ(clear.size(), 186u);
    const std::string head("GIF89a\x08\x00\x10\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00"
                           "\x21\xF9\x04\x01\x00\x00\x00\x00"
                           "\x2C\x00\x00\x00\x00\x08\x00\x10\x00\x00\x03",
                           38);
    EXPECT_EQ(clear.substr(0, 38), head);
    for (int row = 0; row < 16; ++row) {
        EXPECT_EQ(clear[std::size_t(38 + row * 9)], '\x08');
        EXPECT_EQ(clear.substr(std::size_t(39 + row * 9), 8), std::string(8, '\x80'));
    }
    EXPECT_EQ(clear.substr(182), std::string("\x01\x09\x00\x3B", 4));

    const std::string set = image(Format::gif, std::string(16, '\xFF'), 8, 16);
    for (int row = 0; row < 16; ++row) EXPECT_EQ(set.substr(std::size_t(39 + row * 9), 8), std::string(8, '\x81'));

    EXPECT_EQ(image(Format::gif, "\x80", 8, 1).substr(38, 9), "\x08\x81" + std::string(7, '\x80'));
    EXPECT_EQ(image(Format::gif, "\x80\x0F", 12, 1).substr(38, 13), "\x0C\x81" + std::string(11, '\x80'));

    // A row of 300 dots: sub-blocks of 255 and 45 dots.
    const std::string wide = image(Format::gif, std::string(38, '\xFF'), 300, 1);
    ASSERT_EQ(wide.size(), 38u + 302u + 4u);
    EXPECT_EQ(wide.substr(6, 2), std::string("\x2C\x01", 2));
    EXPECT_EQ(wide[38], '\xFF');
    EXPECT_EQ(wide[38 + 256], '\x2D');
}

}  // namespace
