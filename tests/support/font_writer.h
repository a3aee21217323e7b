// External-character fonts: a font area is a header page (width, height,
// start code and number of characters in its first 16 bytes) followed by
// the bitmaps in 1024-byte blocks, each holding as many whole bitmaps as fit
// and spare bytes after them.  EB books keep font areas inside the text file
// (TextFileBuilder::append plus an index entry of kind 0xF1..0xF4); EPWING
// books keep each in a file of its own under <subbook>/GAIJI.
#ifndef VORN_TEST_FONT_WRITER_H
#define VORN_TEST_FONT_WRITER_H

#include <string>
#include <vector>

#include "book_writer.h"

namespace vorn_test {

struct FontData {
    int width = 8;
    int height = 16;
    int start = 0xA121;
    // The bitmaps, (width / 8) * height bytes each, in code order.
    std::vector<std::string> bitmaps;
    int announced = -1;  // number of characters in the header; < 0: bitmaps.size()
};

// A distinctive bitmap of character number index: its first two bytes
// carry the index (up to 32767), the rest is a pseudo-random pattern seeded
// with the index and the geometry.
std::string pattern_bitmap(int width, int height, int index);
// A font of count characters with pattern bitmaps.
FontData pattern_font(int width, int height, int start, int count);

// Filler of the spare bytes of every block, so that a read from the wrong
// place is noticed.
constexpr char font_spare_byte = char(0xEE);

// The whole font area: header page, then the blocks padded to whole pages.
std::string font_area(const FontData &font);

// Writes an EPWING font file <subbook_dir>/GAIJI/<file_name> in the name form.
std::string write_gaiji_font(const std::string &book_dir, const std::string &subbook_dir,
                             const std::string &file_name, const FontData &font,
                             const NameForm &form = {});

}  // namespace vorn_test

#endif
