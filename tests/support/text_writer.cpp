/*
 * Builds entry text in memory and lays it out as a small one-subbook book. Each EntryText call
 * appends to up to two strings: the bytes as stored, and the EUC-JP text a reader should hand back
 * for them. Both grow in call order and nothing is reordered or checked later, so the order of the
 * chained calls is the order of the text. Finished bytes go through text_file_bytes(), which also
 * yields the entry positions, and write_text_book() puts a catalog beside the result.
 */
#include "text_writer.h"

#include "text_file_writer.h"

#include <iconv.h>

#include <cstdio>
#include <stdexcept>

namespace vorn_test {

namespace {

std::string esc(int code) { return {char(0x1F), char(code)}; }

// Converts the whole string in a single iconv call and throws rather than return a partial result.
std::string convert(const std::string &utf8, const char *to, const char *from = "UTF-8") {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) throw std::runtime_error(std::string("no conversion to ") + to);
    // Twice the input is ample for the conversions used here: a kana takes three bytes in UTF-8
    // and two in EUC-JP or Shift JIS.
    std::string out(utf8.size() * 2 + 4, '\0');
    char *in = const_cast<char *>(utf8.data());
    std::size_t in_left = utf8.size();
    char *o = out.data();
    std::size_t out_left = out.size();
    const std::size_t r = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    // Checked after iconv_close, so the throw leaves no descriptor open. -1 covers characters the
    // target lacks as well as a full output buffer.
    if (r == std::size_t(-1) || in_left != 0) throw std::runtime_error("cannot convert " + utf8);
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace

std::string euc(const std::string &utf8) { return convert(utf8, "EUC-JP"); }
std::string sjis(const std::string &utf8) { return convert(utf8, "SHIFT_JIS"); }
std::string euc_to_sjis(const std::string &e) { return convert(e, "SHIFT_JIS", "EUC-JP"); }

std::string full_width_utf8(const std::string &ascii) {
    std::string out;
    for (unsigned char c : ascii) {
        // 'A' (0x41) becomes U+FF21, stored as EF BC A1. Only '!' to '~' have such a form; a space
        // would give U+FF00.
        const unsigned cp = 0xFEE0u + c;
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

EntryText &EntryText::text(const std::string &utf8) {
    const std::string e = euc(utf8);
    // Walks the EUC-JP in pairs. A lead byte below 0xA1 is ASCII or the prefix of another
    // character set (0x8E, 0x8F). The throw comes before either string is touched.
    for (std::size_t i = 0; i < e.size(); i += 2)
        if (static_cast<unsigned char>(e[i]) < 0xA1 || i + 1 >= e.size())
            throw std::invalid_argument("not JIS X 0208 text: " + utf8);
    bytes_ += jis(e);
    expected_ += e;
    return *this;
}

EntryText &EntryText::latin(const std::string &bytes) {
    bytes_ += bytes;
    expected_ += bytes;
    return *this;
}

EntryText &EntryText::external(unsigned code) {
    bytes_ += be16(code);
    expected_ += "<?>";
    return *this;
}

EntryText &EntryText::newline() {
    bytes_ += esc(0x0A);
    expected_ += "\n";
    return *this;
}

EntryText &EntryText::indent(unsigned level) { return escape(0x09, be16(level)); }
EntryText &EntryText::narrow_start() { return escape(0x04); }
EntryText &EntryText::narrow_end() { return escape(0x05); }
EntryText &EntryText::subscript_start() { return escape(0x06); }
EntryText &EntryText::subscript_end() { return escape(0x07); }
EntryText &EntryText::superscript_start() { return escape(0x0E); }
EntryText &EntryText::superscript_end() { return escape(0x0F); }
EntryText &EntryText::no_break_start() { return escape(0x10); }
EntryText &EntryText::no_break_end() { return escape(0x11); }
EntryText &EntryText::emphasis_start() { return escape(0x12); }
EntryText &EntryText::emphasis_end() { return escape(0x13); }
EntryText &EntryText::keyword_start(unsigned operand) { return escape(0x41, be16(operand)); }
EntryText &EntryText::keyword_end() { return escape(0x61); }
EntryText &EntryText::reference_start() { return escape(0x42); }
EntryText &EntryText::reference_end(unsigned page, unsigned offset) {
    return escape(0x62, bcd4(page) + bcd2(offset));
}
EntryText &EntryText::link_start() { return escape(0x43); }
EntryText &EntryText::link_end(unsigned page, unsigned offset) {
    return escape(0x63, bcd4(page) + bcd2(offset));
}
EntryText &EntryText::picture_start() { return escape(0x32); }
EntryText &EntryText::picture_end(unsigned page, unsigned offset) {
    return escape(0x52, bcd4(page) + bcd2(offset));
}
EntryText &EntryText::color_picture_start() { return escape(0x44, std::string(10, '\x01')); }
EntryText &EntryText::color_picture_end(unsigned page, unsigned offset) {
    return escape(0x64, bcd4(page) + bcd2(offset));
}
EntryText &EntryText::sound_start() { return escape(0x33); }
EntryText &EntryText::sound_end() { return escape(0x53, std::string(8, '\x01')); }

EntryText &EntryText::color_graphic_start(int kind, const Position &header) {
    // The explicit lengths matter: a literal starting with a zero byte would otherwise give an
    // empty string. Every kind but JPEG gets the BMP type.
    const std::string type = kind == VORN_MEDIA_JPEG ? std::string("\x12\x09", 2) : std::string("\x00\x09", 2);
    return escape(0x4D, type + std::string("\x00\x01", 2) + std::string(8, '\0') + bcd4(unsigned(header.page)) +
                            bcd2(unsigned(header.offset)));
}
EntryText &EntryText::color_graphic_end() { return escape(0x6D); }
EntryText &EntryText::sound_file_start(int kind, const Position &first, const Position &last, unsigned format) {
    const char type = kind == VORN_MEDIA_MIDI ? '\x02' : '\x01';
    // format is used only for sounds other than MIDI; MIDI stores two zero bytes in its place.
    const std::string word = kind == VORN_MEDIA_MIDI ? std::string(2, '\0') : be16(format);
    return escape(0x4A, std::string(1, '\0') + type + word + bcd4(unsigned(first.page)) +
                            bcd2(unsigned(first.offset)) + bcd4(unsigned(last.page)) + bcd2(unsigned(last.offset)));
}
EntryText &EntryText::sound_file_end() { return escape(0x6A); }

// 0x35 closes with 0x55, 0x8F with 0xAF, and 0xE4 with 0xE5.
int skip_end_code(int code) { return code >= 0xE4 ? code + 1 : code + 0x20; }

EntryText &EntryText::skip(int code, const EntryText &inner) {
    // Only the stored bytes of inner are taken; its expected text is dropped because readers hand
    // out nothing for the region.
    bytes_ += esc(code) + inner.bytes() + esc(skip_end_code(code));
    return *this;
}

// The operands are not checked against the code, so the caller must pass as many bytes as the
// escape takes.
EntryText &EntryText::escape(int code, const std::string &operands) {
    bytes_ += esc(code) + operands;
    return *this;
}

EntryText &EntryText::raw(const std::string &bytes) {
    bytes_ += bytes;
    return *this;
}

EntryText &EntryText::expect(const std::string &euc) {
    expected_ += euc;
    return *this;
}

EntryText &EntryText::end() { return escape(0x03); }

std::string text_file_bytes(const std::vector<std::string> &entries, std::vector<Position> *positions) {
    TextFileBuilder builder;
    for (const std::string &entry : entries) {
        // Each entry starts on a fresh page, hence offset 0. With a first entry of 2049 bytes, it
        // gets page 2 and the second entry page 4.
        int page = builder.append(entry);
        if (positions) positions->push_back(Position{page, 0});
    }
    return builder.build();
}

std::vector<Position> write_text_book(const std::string &dir, int disc, const std::vector<std::string> &entries,
                                      const NameForm &form) {
    std::vector<Position> positions;
    CatalogSubbook subbook;
    subbook.title = jis(euc("辞書"));
    subbook.directory = "DICT";
    write_catalog(dir, disc, {subbook}, form);
    // Building the file is also what fills positions. The path must begin with the directory named
    // in the catalog.
    write_book_file(dir, disc == VORN_DISC_EPWING ? "DICT/DATA/HONMON" : "DICT/START",
                    text_file_bytes(entries, &positions), form);
    return positions;
}

std::string hex_position(const Position &p) {
    char text[32];
    // Page 18, offset 64 gives "12:40", without prefix or leading zeros.
    std::snprintf(text, sizeof text, "%x:%x", unsigned(p.page), unsigned(p.offset));
    return text;
}

}  // namespace vorn_test
