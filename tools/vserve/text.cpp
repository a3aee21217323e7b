// Book text for the web.
#include "text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render.h"

namespace vserve {

namespace {

// TEMPORARY until the library's UTF-8 output mode: EUC-JP through iconv.
std::string convert(const char *to, const char *from, std::string_view text) {
    iconv_t converter = iconv_open(to, from);
    if (converter == iconv_t(-1)) return std::string(text);
    std::string out(text.size() * 3 + 8, '\0');
    char *in = const_cast<char *>(text.data());
    std::size_t left = text.size(), room = out.size();
    char *put = out.data();
    while (left > 0) {
        if (iconv(converter, &in, &left, &put, &room) == std::size_t(-1)) {
            if (errno == E2BIG) break;
            ++in;
            --left;
        }
    }
    iconv_close(converter);
    out.resize(out.size() - room);
    return out;
}

const char *book_charset(const Book &book) {
    return book.character_code == VORN_CHARCODE_ISO8859_1 ? "ISO-8859-1" : "EUC-JP";
}

}  // namespace

#ifdef VORN_KANJI_UTF8
// The library writes UTF-8 and takes words in UTF-8 itself.
void use_utf8_output() { kanji_mode = VORN_KANJI_UTF8; }

std::string book_text_to_utf8(const Book &, const char *text) { return text; }

bool word_for_library(const Book &, const std::string &utf8, std::string *word) {
    *word = utf8;
    return true;
}
#else
void use_utf8_output() { kanji_mode = VORN_KANJI_EUC; }

std::string book_text_to_utf8(const Book &book, const char *text) {
    return convert("UTF-8", book_charset(book), text);
}

bool word_for_library(const Book &book, const std::string &utf8, std::string *word) {
    *word = convert(book_charset(book), "UTF-8", utf8);
    return !word->empty() || utf8.empty();
}
#endif

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = text[i];
        int extra;
        unsigned minimum;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, minimum = 0x10000;
        } else {
            return false;
        }
        unsigned value = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= text.size()) return false;
            unsigned char d = text[i + k];
            if ((d & 0xC0) != 0x80) return false;
            value = (value << 6) | (d & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string html_escape(std::string_view text) {
    std::string out;
    vorn_render::escape_html(text, out);
    return out;
}

namespace {

vorn_render::Recorder &recorder() {
    static vorn_render::Recorder instance;
    return instance;
}

std::string gaiji_code(int wide, int code) {
    char name[8];
    std::snprintf(name, sizeof name, "%c%04X", wide ? 'z' : 'h', unsigned(code) & 0xFFFF);
    return name;
}

Appendix *appendix_of(ServedBook &book) { return book.has_appendix ? &book.appendix : nullptr; }

}  // namespace

bool read_heading(ServedBook &book, const Position &position, std::string *heading) {
    vorn_render::Entry entry;
    if (vorn_render::read_heading(&book.book, appendix_of(book), recorder(), position, entry) < 0) return false;
    heading->clear();
    vorn_render::to_plain(entry, vorn_render::Links{}, *heading);
    for (char &c : *heading)
        if (c == '\n') c = ' ';
    return true;
}

bool render_entry(ServedBook &book, const Position &position, const EntryLinks &where,
                  std::string *html) {
    vorn_render::Entry entry;
    if (vorn_render::read_text(&book.book, appendix_of(book), recorder(), position, entry) < 0) return false;
    const std::string ids = "b=" + std::to_string(where.book) + "&s=" + std::to_string(where.subbook);
    vorn_render::Links links;
    links.external_url = [ids](int wide, int code) { return "/media/gaiji?" + ids + "&c=" + gaiji_code(wide, code); };
    links.reference_url = [ids](const Position &target) {
        return "/entry?" + ids + "&p=" + position_text(target);
    };
    links.picture_url = [ids](int kind, const Position &at) -> std::string {
        if (kind != vorn_render::media_bmp && kind != vorn_render::media_jpeg) return "";
        return "/media/picture?" + ids + "&p=" + position_text(at);
    };
    links.sound_url = [ids](int kind, const Position &first, const Position &last) -> std::string {
        if (kind != vorn_render::media_wave && kind != vorn_render::media_midi) return "";
        return "/media/sound?" + ids + "&k=" + (kind == vorn_render::media_wave ? "wave" : "midi") +
               "&f=" + position_text(first) + "&l=" + position_text(last);
    };
    html->clear();
    vorn_render::to_html(entry, links, *html);
    return true;
}

std::string position_text(const Position &position) {
    char text[24];
    std::snprintf(text, sizeof text, "%x:%x", unsigned(position.page), unsigned(position.offset));
    return text;
}

}  // namespace vserve
