// Bitmap export: one character bitmap as an XBM, XPM or GIF89a image in the
// caller's buffer, and the length of such an image for every font height.
//
// A bitmap is stored row by row from the top, (width + 7) / 8 bytes a row,
// the most significant bit the leftmost dot.  The GIF is written without
// compression: with a minimum code size of 3 every data byte holds one dot's
// colour code followed by a clear code, so the code table never grows.
#include "internal.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *image_name = "default";
constexpr int gif_block_limit = 255;  // bytes of data in one GIF sub-block

int row_bytes(int width) { return width > 0 ? (width + 7) / 8 : 0; }
int rows(int height) { return height > 0 ? height : 0; }

// Appends text to out; returns the number of bytes written.
int put(char *out, const char *text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return int(n);
}

bool dot(const unsigned char *row, int x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

unsigned char reverse_bits(unsigned char b) {
    b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

// Data sub-blocks a GIF row needs: one for every 255 dots or part of them.
int gif_row_blocks(int width) { return width > 0 ? (width + gif_block_limit - 1) / gif_block_limit : 0; }

// The fixed lines of the two text formats; the writers and the lengths
// below both use them.
constexpr const char *xbm_width_line = "#define %s_width %4d\n";
constexpr const char *xbm_height_line = "#define %s_height %4d\n";
constexpr const char *xbm_bits_line = "static unsigned char %s_bits[] = {\n";
constexpr const char *xbm_first_value = "   0x%02x";
constexpr const char *xbm_line_value = ",\n   0x%02x";  // every twelfth value starts a line
constexpr const char *xbm_value = ", 0x%02x";
constexpr const char *xbm_end = "};\n";
constexpr const char *xpm_comment = "/* XPM */\n";
constexpr const char *xpm_array_line = "static char * %s[] = {\n";
constexpr const char *xpm_values_line = "\"%d %d 2 1\",\n";
constexpr const char *xpm_clear_line = "\" \tc %s\",\n";
constexpr const char *xpm_set_line = "\". \tc %s\",\n";
constexpr const char *xpm_first_row = "\"";
constexpr const char *xpm_next_row = "\",\n\"";
constexpr const char *xpm_end = "\"};\n";

template <typename... Args>
int text_length(const char *format, Args... args) {
    return std::snprintf(nullptr, 0, format, args...);
}

int xbm_length(int width, int height) {
    const int values = row_bytes(width) * rows(height);
    int length = text_length(xbm_width_line, image_name, width) + text_length(xbm_height_line, image_name, height) +
                 text_length(xbm_bits_line, image_name);
    if (values > 0) {
        const int line_starts = (values - 1) / 12;
        length += text_length(xbm_first_value, 0) + line_starts * text_length(xbm_line_value, 0) +
                  (values - 1 - line_starts) * text_length(xbm_value, 0);
    }
    return length + int(std::strlen(xbm_end));
}

int xpm_length(int width, int height) {
    const int h = rows(height), w = width > 0 ? width : 0;
    int length = int(std::strlen(xpm_comment)) + text_length(xpm_array_line, image_name) +
                 text_length(xpm_values_line, width, height) + text_length(xpm_clear_line, "None") +
                 text_length(xpm_set_line, "Black");
    if (h > 0) length += int(std::strlen(xpm_first_row)) + (h - 1) * int(std::strlen(xpm_next_row)) + h * w;
    return length + int(std::strlen(xpm_end));
}

int gif_length(int width, int height) {
    const int w = width > 0 ? width : 0;
    return 38 + rows(height) * (gif_row_blocks(w) + w) + 4;
}

enum class Kind { narrow, wide };
enum class Format { xbm, xpm, gif };

int image_size(Kind kind, Format format, FontCode code) {
    const int width = kind == Kind::narrow ? vorn_narrow_font_width2(code) : vorn_wide_font_width2(code);
    if (width < 0) return -1;  // vorn_error is set: not a font code
    switch (format) {
    case Format::xbm: return xbm_length(width, code);
    case Format::xpm: return xpm_length(width, code);
    case Format::gif: return gif_length(width, code);
    }
    return -1;
}

void put_le16(unsigned char *out, int value) {
    out[0] = static_cast<unsigned char>(value & 0xFF);
    out[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

}  // namespace

int vorn_narrow_font_xbm_size(FontCode font) { return image_size(Kind::narrow, Format::xbm, font); }
int vorn_narrow_font_xpm_size(FontCode font) { return image_size(Kind::narrow, Format::xpm, font); }
int vorn_narrow_font_gif_size(FontCode font) { return image_size(Kind::narrow, Format::gif, font); }
int vorn_wide_font_xbm_size(FontCode font) { return image_size(Kind::wide, Format::xbm, font); }
int vorn_wide_font_xpm_size(FontCode font) { return image_size(Kind::wide, Format::xpm, font); }
int vorn_wide_font_gif_size(FontCode font) { return image_size(Kind::wide, Format::gif, font); }

int vorn_bitmap_to_xbm(char *out, const char *bitmap, int width, int height) {
    const unsigned char *in = reinterpret_cast<const unsigned char *>(bitmap);
    char line[64];
    int at = 0;
    std::snprintf(line, sizeof line, xbm_width_line, image_name, width);
    at += put(out + at, line);
    std::snprintf(line, sizeof line, xbm_height_line, image_name, height);
    at += put(out + at, line);
    std::snprintf(line, sizeof line, xbm_bits_line, image_name);
    at += put(out + at, line);

    const int values = row_bytes(width) * rows(height);
    for (int i = 0; i < values; ++i) {
        // XBM keeps the leftmost dot in the least significant bit.
        const char *format = i == 0 ? xbm_first_value : i % 12 == 0 ? xbm_line_value : xbm_value;
        std::snprintf(line, sizeof line, format, reverse_bits(in[i]));
        at += put(out + at, line);
    }
    at += put(out + at, xbm_end);
    return at;
}

int vorn_bitmap_to_xpm(char *out, const char *bitmap, int width, int height) {
    const unsigned char *in = reinterpret_cast<const unsigned char *>(bitmap);
    char line[64];
    int at = 0;
    at += put(out + at, xpm_comment);
    std::snprintf(line, sizeof line, xpm_array_line, image_name);
    at += put(out + at, line);
    std::snprintf(line, sizeof line, xpm_values_line, width, height);
    at += put(out + at, line);
    std::snprintf(line, sizeof line, xpm_clear_line, "None");
    at += put(out + at, line);
    std::snprintf(line, sizeof line, xpm_set_line, "Black");
    at += put(out + at, line);

    const int stride = row_bytes(width);
    for (int y = 0; y < rows(height); ++y) {
        at += put(out + at, y == 0 ? xpm_first_row : xpm_next_row);
        const unsigned char *row = in + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < width; ++x) out[at++] = dot(row, x) ? '.' : ' ';
    }
    at += put(out + at, xpm_end);
    return at;
}

int vorn_bitmap_to_gif(char *out, const char *bitmap, int width, int height) {
    const unsigned char *in = reinterpret_cast<const unsigned char *>(bitmap);
    unsigned char *o = reinterpret_cast<unsigned char *>(out);
    static constexpr unsigned char signature[6] = {'G', 'I', 'F', '8', '9', 'a'};
    std::memcpy(o, signature, 6);
    put_le16(o + 6, width);                       // logical screen
    put_le16(o + 8, height);
    o[10] = 0x80;                                 // global colour table of 2 entries
    o[11] = 0;                                    // background colour index
    o[12] = 0;                                    // no aspect ratio
    static constexpr unsigned char colours[6] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};
    std::memcpy(o + 13, colours, 6);              // 0 white, 1 black
    static constexpr unsigned char control[8] = {0x21, 0xF9, 4, 0x01, 0, 0, 0, 0};
    std::memcpy(o + 19, control, 8);              // white (index 0) is transparent
    o[27] = 0x2C;                                 // image descriptor
    put_le16(o + 28, 0);
    put_le16(o + 30, 0);
    put_le16(o + 32, width);
    put_le16(o + 34, height);
    o[36] = 0;                                    // no local table, not interlaced
    o[37] = 3;                                    // LZW minimum code size

    int at = 38;
    const int stride = row_bytes(width);
    for (int y = 0; y < rows(height); ++y) {
        const unsigned char *row = in + std::size_t(y) * std::size_t(stride);
        // One sub-block per row; rows wider than a sub-block holds go on in
        // further sub-blocks.
        for (int x = 0; x < width; ++x) {
            if (x % gif_block_limit == 0) {
                const int left = width - x;
                o[at++] = static_cast<unsigned char>(left < gif_block_limit ? left : gif_block_limit);
            }
            o[at++] = dot(row, x) ? 0x81 : 0x80;  // colour code, then the clear code
        }
    }
    static constexpr unsigned char trailer[4] = {0x01, 0x09, 0x00, 0x3B};
    std::memcpy(o + at, trailer, 4);              // end of information, terminator, trailer
    return at + 4;
}
