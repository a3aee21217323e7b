// Book text for the web.
#include "text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render.h"

namespace vserve {

// The library writes UTF-8 and takes search words in UTF-8 itself.
void use_utf8_output() { kanji_mode = VORN_KANJI_UTF8; }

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

// External characters that the current subbook's map turns into text.
vorn_render::Links mapped_links(ServedBook &book) {
    vorn_render::Links links;
    Book *b = &book.book;
    links.external_text = [b](int wide, int code) -> std::string {
        const char *text = vorn_gaiji_map_text(b, wide, code);
        return text != nullptr ? text : "";
    };
    return links;
}

}  // namespace

bool read_heading(ServedBook &book, const Position &position, std::string *heading) {
    vorn_render::Entry entry;
    if (vorn_render::read_heading(&book.book, appendix_of(book), recorder(), position, entry) < 0) return false;
    heading->clear();
    vorn_render::to_plain(entry, mapped_links(book), *heading);
    for (char &c : *heading)
        if (c == '\n') c = ' ';
    return true;
}

bool render_entry(ServedBook &book, const Position &position, const EntryLinks &where,
                  std::string *html) {
    vorn_render::Entry entry;
    if (vorn_render::read_text(&book.book, appendix_of(book), recorder(), position, entry) < 0) return false;
    const std::string ids = "b=" + std::to_string(where.book) + "&s=" + std::to_string(where.subbook);
    vorn_render::Links links = mapped_links(book);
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
