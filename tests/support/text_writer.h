// Entry text: characters and escape sequences as a subbook's text file
// stores them.  A test spells an entry the way it reads:
//
//   EntryText().text("見出し").newline().keyword_start(2).text("本文")
//              .keyword_end().reference_start().text("参照")
//              .reference_end(12, 0x40).end()
//
// bytes() is what the writer lays out; expected() is what vorn_text with the
// default hookset and no appendix hands out for it in EUC-JP (characters in
// wide mode as EUC-JP, "\n" for each newline, "<?>" for each external
// character, nothing for the other escapes or inside skip regions).  Narrow
// mode changes what some characters become; tests of it check the output
// themselves.
#ifndef VORN_TEST_TEXT_WRITER_H
#define VORN_TEST_TEXT_WRITER_H

#include <string>
#include <vector>

#include "book_writer.h"
#include "vorn.h"

namespace vorn_test {

// UTF-8 text (as tests spell it) in EUC-JP and in Shift JIS; throws when
// the text has no such form.
std::string euc(const std::string &utf8);
std::string sjis(const std::string &utf8);
// EUC-JP text (as expected() holds it) in Shift JIS.
std::string euc_to_sjis(const std::string &euc);
// ASCII letters, digits and signs as their full-width forms
// (U+FF01..U+FF5E), in UTF-8.
std::string full_width_utf8(const std::string &ascii);

class EntryText {
public:
    // Characters of a JIS X 0208 book, spelt in UTF-8, stored as 7-bit JIS
    // (expected() gets their EUC-JP form).  Only JIS X 0208 characters.
    EntryText &text(const std::string &utf8);
    // One-byte characters of an ISO 8859-1 book, stored as given.
    EntryText &latin(const std::string &bytes);
    // An external character: its two bytes as stored (e.g. 0xA121).
    EntryText &external(unsigned code);

    EntryText &newline();                      // 1F 0A
    EntryText &indent(unsigned level);         // 1F 09 + 16-bit level
    EntryText &narrow_start();                 // 1F 04
    EntryText &narrow_end();                   // 1F 05
    EntryText &subscript_start();              // 1F 06
    EntryText &subscript_end();                // 1F 07
    EntryText &superscript_start();            // 1F 0E
    EntryText &superscript_end();              // 1F 0F
    EntryText &no_break_start();               // 1F 10
    EntryText &no_break_end();                 // 1F 11
    EntryText &emphasis_start();               // 1F 12
    EntryText &emphasis_end();                 // 1F 13
    EntryText &keyword_start(unsigned operand);  // 1F 41 + 16-bit operand
    EntryText &keyword_end();                  // 1F 61
    EntryText &reference_start();              // 1F 42
    EntryText &reference_end(unsigned page, unsigned offset);  // 1F 62 + bcd page, offset
    EntryText &link_start();                   // 1F 43
    EntryText &link_end(unsigned page, unsigned offset);       // 1F 63 + bcd page, offset
    EntryText &picture_start();                // 1F 32 (monochrome)
    EntryText &picture_end(unsigned page, unsigned offset);    // 1F 52 + bcd page, offset
    EntryText &color_picture_start();          // 1F 44 + 10 operand bytes
    EntryText &color_picture_end(unsigned page, unsigned offset);  // 1F 64 + bcd page, offset
    EntryText &sound_start();                  // 1F 33
    EntryText &sound_end();                    // 1F 53 + 8 operand bytes
    // Colour-picture and sound regions (1F 4D ... 1F 6D, 1F 4A ... 1F 6A),
    // as today's EPWING books store them: the start escape with the
    // object's position(s) in packed decimal, then a caption written by the
    // caller, then the end escape.  kind: VORN_MEDIA_BMP / _JPEG, _WAVE /
    // _MIDI.  Nothing of the escapes reaches expected().
    EntryText &color_graphic_start(int kind, const Position &header);
    EntryText &color_graphic_end();            // 1F 6D
    EntryText &sound_file_start(int kind, const Position &first, const Position &last,
                                unsigned format = 0x1002);
    EntryText &sound_file_end();               // 1F 6A
    // A skip region: opener 1F code (0x35-0x3F, 0x49-0x4F, 0x70-0x8F or an
    // even 0xE4-0xFE), the inner text, and the escape that closes it.
    EntryText &skip(int code, const EntryText &inner);
    // Any escape with its operand bytes; adds nothing to expected().
    EntryText &escape(int code, const std::string &operands = {});
    // Bytes as they are, adding nothing to expected().
    EntryText &raw(const std::string &bytes);
    // What vorn_text adds for these bytes, when raw() or escape() made them.
    EntryText &expect(const std::string &euc);
    EntryText &end();                          // 1F 03

    const std::string &bytes() const { return bytes_; }
    const std::string &expected() const { return expected_; }

private:
    std::string bytes_;
    std::string expected_;
};

// The closing code of a skip region opened by 1F code.
int skip_end_code(int code);

// A one-subbook book (directory "DICT", text file START for EB or
// DATA/HONMON for EPWING) whose text file holds each entry on pages of its
// own after the index table.  Returns the position of each entry.
std::vector<Position> write_text_book(const std::string &dir, int disc,
                                      const std::vector<std::string> &entries,
                                      const NameForm &form = {});

// The text file of such a book (index table page, then the entries).
std::string text_file_bytes(const std::vector<std::string> &entries, std::vector<Position> *positions);

// "page:offset" in lower-case hexadecimal, as vquery shows and takes positions.
std::string hex_position(const Position &p);

}  // namespace vorn_test

#endif
