// Book text for the web: headings, entries and the escaping of both.
#ifndef VSERVE_TEXT_H
#define VSERVE_TEXT_H

#include <string>
#include <string_view>

#include "library.h"
#include "render.h"

namespace vserve {

// Puts the library in its UTF-8 output mode; called once at start-up.
void use_utf8_output();

// Escapes for HTML text and attribute values alike.
std::string html_escape(std::string_view text);

// The heading at a position of the current subbook, as plain UTF-8 text
// (external characters without a mapping as {h:A121}); false on failure.
bool read_heading(ServedBook &book, const Position &position, std::string *heading);

// Where the HTML of an entry points for its media and links.
struct EntryLinks {
    int book;
    int subbook;
};

// "page:offset" as vorn_render::position_text writes it (page 1 up to the
// last page whose locations fit an int, offset inside the page), and the
// hexadecimal numbers of requests: the renderer reads them.
using vorn_render::hex_value;
using vorn_render::parse_hex;
using vorn_render::parse_position;
using vorn_render::PositionCheck;

// The entry at a position of the current subbook as an HTML fragment;
// false when the library fails.
bool render_entry(ServedBook &book, const Position &position, const EntryLinks &links,
                  std::string *html);

}  // namespace vserve

#endif
