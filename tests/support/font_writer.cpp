/*
 * Builds font areas filled with recognisable bitmaps, so a test can tell which character a reader
 * fetched. A FontData, made by pattern_font or by hand, goes through font_area, which turns it
 * into bytes. write_gaiji_font stores those bytes as a file of their own.
 */
#include "font_writer.h"

namespace vorn_test {

std::string pattern_bitmap(int width, int height, int index) {
    const int size = width / 8 * height;
    std::string bytes(std::size_t(size), '\0');
    // A counter mixed with the geometry; the first byte tells the index, so
    // a bitmap read from the wrong slot never matches.
    unsigned state = unsigned(index) * 2654435761u ^ unsigned(width * 131 + height);
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[std::size_t(i)] = char((state >> 16) & 0xFF);
    }
    bytes[0] = char(index & 0xFF);
    // Bit 7 is set here, so 15 bits of the index survive: index 300 gives the bytes 2C 81.
    if (size > 1) bytes[1] = char(0x80 | ((index >> 8) & 0x7F));
    return bytes;
}

FontData pattern_font(int width, int height, int start, int count) {
    FontData font;
    font.width = width;
    font.height = height;
    font.start = start;
    for (int i = 0; i < count; ++i) font.bitmaps.push_back(pattern_bitmap(width, height, i));
    return font;
}

std::string font_area(const FontData &font) {
    // A count set by hand lets the header disagree with the bitmaps that follow.
    const unsigned count = font.announced < 0 ? unsigned(font.bitmaps.size()) : unsigned(font.announced);
    std::string header = std::string(8, '\0') + char(font.width) + char(font.height) +
                         be16(unsigned(font.start)) + be16(count) + std::string(2, '\0');
    std::string out = pad_to_page(header);

    const std::size_t size = std::size_t(font.width / 8 * font.height);
    // A 24x24 bitmap takes 72 bytes, so 14 fit in a block and 16 bytes stay spare; a size of 0 or
    // above 1024 gives 0 here and no blocks at all.
    const std::size_t per_block = size == 0 ? 0 : 1024 / size;
    std::string blocks;
    for (std::size_t i = 0; i < font.bitmaps.size(); ++i) {
        if (per_block == 0) break;
        if (i % per_block == 0) blocks.resize((blocks.size() + 1023) / 1024 * 1024, font_spare_byte);
        blocks += pad(font.bitmaps[i], size);
    }
    blocks.resize((blocks.size() + 1023) / 1024 * 1024, font_spare_byte);
    if (!blocks.empty()) out += pad_to_page(blocks);
    return out;
}

std::string write_gaiji_font(const std::string &book_dir, const std::string &subbook_dir,
                             const std::string &file_name, const FontData &font, const NameForm &form) {
    return write_book_file(book_dir, subbook_dir + "/GAIJI/" + file_name, font_area(font), form);
}

}  // namespace vorn_test
