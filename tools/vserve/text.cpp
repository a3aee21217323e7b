// Book text for the web.
#include "text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

void use_utf8_output() { kanji_mode = VORN_KANJI_EUC; }

std::string book_text_to_utf8(const Book &book, const char *text) {
    return convert("UTF-8", book_charset(book), text);
}

bool word_for_library(const Book &book, const std::string &utf8, std::string *word) {
    *word = convert(book_charset(book), "UTF-8", utf8);
    return !word->empty() || utf8.empty();
}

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
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Control characters have no place in a page.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') break;
            out += c;
        }
    }
    return out;
}

namespace {

// The events of the text being read, in order; hooks put a marker in the
// text for each, so that the text between them can be escaped on its own.
struct Event {
    HookCode code;
    int argv[6];
};
std::vector<Event> *events = nullptr;

constexpr char marker_start = '\x01';
constexpr char marker_end = '\x02';

int hook_event(Book *, Appendix *, char *workspace, HookCode code, int argc, const int *argv) {
    if (events == nullptr) return 0;
    Event event{code, {0, 0, 0, 0, 0, 0}};
    for (int i = 0; i < argc && i < 6; ++i) event.argv[i] = argv[i];
    std::snprintf(workspace, VORN_WORKSPACE_SIZE, "%c%zu%c", marker_start, events->size(), marker_end);
    events->push_back(event);
    return 0;
}

int hook_font(Book *book, Appendix *appendix, char *workspace, HookCode code, int argc,
              const int *argv) {
    if (appendix != nullptr && appendix->current_subbook != nullptr) {
        int result = code == VORN_HOOK_NARROW_FONT
                         ? vorn_narrow_alt_character_text(appendix, argv[0], workspace)
                         : vorn_wide_alt_character_text(appendix, argv[0], workspace);
        if (result >= 0) return 0;
    }
    return hook_event(book, appendix, workspace, code, argc, argv);
}

Hookset make_hookset() {
    Hookset hookset;
    vorn_initialize_hookset(&hookset);
    const HookCode codes[] = {VORN_HOOK_NEWLINE,         VORN_HOOK_INDENT,
                              VORN_HOOK_REFERENCE_START, VORN_HOOK_REFERENCE_END,
                              VORN_HOOK_LINK_START,      VORN_HOOK_LINK_END,
                              VORN_HOOK_EMPHASIS_START,  VORN_HOOK_EMPHASIS_END,
                              VORN_HOOK_KEYWORD_START,   VORN_HOOK_KEYWORD_END};
    for (HookCode code : codes) {
        Hook hook{code, hook_event};
        vorn_set_hook(&hookset, &hook);
    }
    Hook narrow{VORN_HOOK_NARROW_FONT, hook_font}, wide{VORN_HOOK_WIDE_FONT, hook_font};
    vorn_set_hook(&hookset, &narrow);
    vorn_set_hook(&hookset, &wide);
    return hookset;
}

bool read_all(ServedBook &book, const Position &position, bool heading, std::string *raw) {
    static Hookset hookset = make_hookset();
    if (vorn_seek(&book.book, &position) < 0) return false;
    Appendix *appendix = book.has_appendix ? &book.appendix : nullptr;
    char chunk[2048];
    raw->clear();
    for (int pieces = 0; pieces < 4096; ++pieces) {
        int length = heading ? vorn_heading(&book.book, appendix, &hookset, chunk, sizeof chunk - 1)
                             : vorn_text(&book.book, appendix, &hookset, chunk, sizeof chunk - 1);
        if (length < 0) return false;
        if (length == 0) break;
        raw->append(chunk, std::size_t(length));
    }
    return true;
}

std::string gaiji_name(const Event &event) {
    char name[16];
    std::snprintf(name, sizeof name, "%c%04X", event.code == VORN_HOOK_NARROW_FONT ? 'h' : 'z',
                  unsigned(event.argv[0]) & 0xFFFF);
    return name;
}

}  // namespace

bool read_heading(ServedBook &book, const Position &position, std::string *heading) {
    std::vector<Event> list;
    events = &list;
    std::string raw;
    bool ok = read_all(book, position, true, &raw);
    events = nullptr;
    if (!ok) return false;
    raw = book_text_to_utf8(book.book, raw.c_str());
    heading->clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != marker_start) {
            heading->push_back(raw[i] == '\n' ? ' ' : raw[i]);
            continue;
        }
        std::size_t end = raw.find(marker_end, i);
        if (end == std::string::npos) break;
        std::size_t k = std::strtoul(raw.c_str() + i + 1, nullptr, 10);
        if (k < list.size() && (list[k].code == VORN_HOOK_NARROW_FONT || list[k].code == VORN_HOOK_WIDE_FONT))
            *heading += "{" + gaiji_name(list[k]).insert(1, ":") + "}";
        i = end;
    }
    return true;
}

bool render_entry(ServedBook &book, const Position &position, const EntryLinks &links,
                  std::string *html) {
    std::vector<Event> list;
    events = &list;
    std::string raw;
    bool ok = read_all(book, position, false, &raw);
    events = nullptr;
    if (!ok) return false;
    raw = book_text_to_utf8(book.book, raw.c_str());
    html->clear();
    std::size_t from = 0;
    char buffer[160];
    for (std::size_t i = 0; i <= raw.size(); ++i) {
        if (i < raw.size() && raw[i] != marker_start) continue;
        *html += html_escape(std::string_view(raw).substr(from, i - from));
        if (i == raw.size()) break;
        std::size_t end = raw.find(marker_end, i);
        if (end == std::string::npos) break;
        std::size_t k = std::strtoul(raw.c_str() + i + 1, nullptr, 10);
        i = end;
        from = end + 1;
        if (k >= list.size()) continue;
        const Event &e = list[k];
        switch (e.code) {
        case VORN_HOOK_NEWLINE: *html += "<br>\n"; break;
        case VORN_HOOK_INDENT: break;
        case VORN_HOOK_REFERENCE_START:
        case VORN_HOOK_LINK_START: *html += "<span class=\"ref\">"; break;
        case VORN_HOOK_REFERENCE_END:
        case VORN_HOOK_LINK_END:
            std::snprintf(buffer, sizeof buffer, "</span><a class=\"ref\" href=\"/entry?b=%d&amp;s=%d&amp;p=%x:%x\">&#x2192;</a>",
                          links.book, links.subbook, unsigned(e.argv[1]), unsigned(e.argv[2]));
            *html += buffer;
            break;
        case VORN_HOOK_EMPHASIS_START: *html += "<em>"; break;
        case VORN_HOOK_EMPHASIS_END: *html += "</em>"; break;
        case VORN_HOOK_KEYWORD_START: *html += "<span class=\"keyword\">"; break;
        case VORN_HOOK_KEYWORD_END: *html += "</span>"; break;
        case VORN_HOOK_NARROW_FONT:
        case VORN_HOOK_WIDE_FONT: {
            std::string name = gaiji_name(e);
            std::snprintf(buffer, sizeof buffer,
                          "<img class=\"gaiji\" src=\"/media/gaiji?b=%d&amp;s=%d&amp;c=%s\" alt=\"%s\">",
                          links.book, links.subbook, name.c_str(), name.c_str());
            *html += buffer;
            break;
        }
        default: break;
        }
    }
    return true;
}

}  // namespace vserve
