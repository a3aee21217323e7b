// Book text for the web.
#include "text.h"

#include <climits>

#include "render.h"

namespace vserve {

// The library writes UTF-8 and takes search words in UTF-8 itself.
void use_utf8_output() { kanji_mode = VORN_KANJI_UTF8; }

std::string html_escape(std::string_view text) {
    std::string out;
    vorn_render::escape_html(text, out);
    return out;
}

namespace {

// Built on the first call and kept until the program exits; headings and entries are both read
// through this one object.
vorn_render::Recorder &recorder() {
    static vorn_render::Recorder instance;
    return instance;
}

// The pointer is into the book itself, so it lives no longer than the book does; null tells the
// readers there is no appendix.
Appendix *appendix_of(ServedBook &book) { return book.has_appendix ? &book.appendix : nullptr; }

// External characters that the current subbook's map turns into text.
vorn_render::Links mapped_links(ServedBook &book) {
    vorn_render::Links links;
    Book *b = &book.book;
    // Holds a bare pointer to the book, so the links must not outlive it. A null result becomes an
    // empty string, since a std::string cannot be built from null.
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
    // Cleared only once the read has succeeded, so a failure leaves the caller's string as it was.
    heading->clear();
    vorn_render::to_plain(entry, mapped_links(book), *heading);
    // Keeps the heading on one line. Swapping byte for byte is sound in UTF-8, where a newline
    // byte is never part of a longer character.
    for (char &c : *heading)
        if (c == '\n') c = ' ';
    return true;
}

bool render_entry(ServedBook &book, const Position &position, const EntryLinks &where,
                  std::string *html) {
    vorn_render::Entry entry;
    if (vorn_render::read_text(&book.book, appendix_of(book), recorder(), position, entry) < 0) return false;
    // Book 2, subbook 0 gives "b=2&s=0". Each lambda below that builds a URL keeps its own copy.
    const std::string ids = "b=" + std::to_string(where.book) + "&s=" + std::to_string(where.subbook);
    vorn_render::Links links = mapped_links(book);
    links.external_url = [ids](int wide, int code) { return "/media/gaiji?" + ids + "&c=" + (wide ? "z" : "h") + vorn_render::code_text(code); };
    links.reference_url = [ids](const Position &target) {
        return "/entry?" + ids + "&p=" + vorn_render::position_text(target);
    };
    links.picture_url = [ids](int kind, const Position &at) -> std::string {
        // Any other kind of picture gets an empty URL.
        if (kind != vorn_render::media_bmp && kind != vorn_render::media_jpeg) return "";
        return "/media/picture?" + ids + "&p=" + vorn_render::position_text(at);
    };
    links.sound_url = [ids](int kind, const Position &first, const Position &last) -> std::string {
        // Past this check the kind is wave or midi, so the two-way choice below is enough.
        if (kind != vorn_render::media_wave && kind != vorn_render::media_midi) return "";
        return "/media/sound?" + ids + "&k=" + (kind == vorn_render::media_wave ? "wave" : "midi") +
               "&f=" + vorn_render::position_text(first) + "&l=" + vorn_render::position_text(last);
    };
    html->clear();
    vorn_render::to_html(entry, links, *html);
    return true;
}

}  // namespace vserve
