// The HTML rendering of entry text, shared by the exporter and the web
// reader.
//
// Reading an entry records its events: a hookset of this unit turns every
// escape the renderer cares about (line breaks, indentation, marks,
// references, external characters, pictures, sounds) into one marker byte
// in the text and one Event beside it, in order; characters stay text.
// Rendering then walks text and events together and writes a self-contained
// HTML fragment or plain text.  The renderer knows HTML, not book layouts:
// it calls only the library's public interface, and the caller decides how
// the URLs of external characters, pictures, sounds and reference targets
// are formed (files under a media directory, routes of a web server).
//
//   vorn_render::Recorder recorder;              // one per program
//   vorn_render::Entry entry;
//   if (vorn_render::read_text(book, nullptr, recorder, position, entry) == 0) {
//       std::string html;
//       vorn_render::to_html(entry, links, html);
//   }
//
// Text is expected in UTF-8 (the library's UTF-8 output mode); every byte
// that is not valid UTF-8, and every control character, is replaced by
// U+FFFD in the output, so that the output is always valid UTF-8.
#ifndef VORN_RENDER_H
#define VORN_RENDER_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn.h"

namespace vorn_render {

// The byte that stands for an event in Entry::text.  The interpreter never
// produces it from book text (characters come out as printable bytes).
constexpr char marker = '\x01';

enum class EventKind : unsigned char {
    newline,
    indent,           // level
    mark_start,       // mark
    mark_end,         // mark
    reference_start,  // position: the target (known once the end is read)
    reference_end,    // position: the target
    external,         // code, wide
    picture_start,    // media kind, position (0: monochrome, target at the end)
    picture_end,      // position (monochrome pictures)
    sound_start,      // media kind, position .. last (kind 0: a sound region without positions)
    sound_end,
};

enum class Mark : unsigned char { emphasis, subscript, superscript, keyword, no_break, narrow, link };

// Media kinds as the library names them; 0 for the monochrome picture and
// the sound region without positions that every book may carry.
constexpr int media_none = 0;
constexpr int media_bmp = VORN_MEDIA_BMP;
constexpr int media_jpeg = VORN_MEDIA_JPEG;
constexpr int media_wave = VORN_MEDIA_WAVE;
constexpr int media_midi = VORN_MEDIA_MIDI;

struct Event {
    EventKind kind = EventKind::newline;
    Mark mark = Mark::emphasis;
    int value = 0;       // indent level, external code, media kind
    int wide = 0;        // external characters: 1 wide, 0 narrow
    Position position{};  // reference target, picture or first byte of a sound
    Position last{};      // last byte of a sound
};

struct Entry {
    std::string text;           // UTF-8 text with one marker per event
    std::vector<Event> events;
    void clear() {
        text.clear();
        events.clear();
    }
};

// The library's rules a recorder keeps beside the events: by default the
// library's own hooks.
struct RecorderOptions {
    // A full-width symbol, digit or Latin letter inside a narrow region
    // (vorn_hook_euc_to_ascii: its ASCII byte); null keeps it full-width.
    HookFunction narrow_character = vorn_hook_euc_to_ascii;
    // Whether a stop code ends the text, with vorn_hook_stopcode's contract.
    HookFunction stop_code = vorn_hook_stopcode;
};

// The hookset that records events, filled once.  The library's text context
// points into it while a region is open, so it must stay where it is: one
// per program (or per set of options), kept alive while text is read.
struct Recorder {
    Hookset hookset;
    explicit Recorder(const RecorderOptions &options = {});
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
};

// Seeks to position and reads the entry's text (vorn_text) or heading
// (vorn_heading) to its end into entry (cleared first).  Returns 0, or -1
// with vorn_error set by the library; entry then holds what was read.
// Text longer than text_limit bytes fails with VORN_ERR_FORMAT_TEXT.
constexpr std::size_t text_limit = 16 * 1024 * 1024;
int read_text(Book *book, Appendix *appendix, Recorder &recorder, const Position &position, Entry &entry);
int read_heading(Book *book, Appendix *appendix, Recorder &recorder, const Position &position, Entry &entry);
// The start of an entry's text: reads as read_text does until at least
// bytes bytes are read (or the entry ends).  Returns 0 at the entry's end, 1
// when it stopped before, -1 as read_text.
int read_text_start(Book *book, Appendix *appendix, Recorder &recorder, const Position &position, std::size_t bytes,
                    Entry &entry);

// The heading of an entry from its text read at the same position: the
// text before its first line break, which is what read_heading gives (the
// interpreter runs the same hooks up to there).  False, with heading left
// alone, when the text has no line break (it may then have ended at a stop
// code, which a heading does not know): read the heading itself then.
bool first_line(const Entry &text, Entry &heading);

// How the caller forms what the fragment refers to.  Any function may be
// empty, and any may return an empty string: the renderer then falls back
// (mapped text, then the placeholder, for external characters; no link or
// image for the rest).
struct Links {
    // Mapped UTF-8 text of an external character.
    std::function<std::string(int wide, int code)> external_text;
    // URL of the GIF image of an external character.
    std::function<std::string(int wide, int code)> external_url;
    // URL of a reference target.
    std::function<std::string(const Position &target)> reference_url;
    // URL of a picture (kind media_bmp, media_jpeg; media_none: monochrome).
    std::function<std::string(int kind, const Position &position)> picture_url;
    // URL of a sound (media_wave, media_midi).
    std::function<std::string(int kind, const Position &first, const Position &last)> sound_url;
    // Size the image of an external character is shown at (the text size).
    int external_height = 16;
};

// "{h:A121}" for a narrow, "{z:A121}" for a wide external character.
std::string placeholder(int wide, int code);
// "A121": the code of an external character in four upper-case
// hexadecimal digits, as the placeholder shows it.
std::string code_text(int code);
// "page:offset" in lower-case hexadecimal, as vquery shows and takes positions.
std::string position_text(const Position &position);
// Reading "page:offset" back.  ok: a position of a book; bad: not a position
// in the syntax; out_of_range: page 0 or a page whose locations do not fit
// an int, or an offset outside the page.  *position is set on ok, and on
// out_of_range when both numbers fit an int.
enum class PositionCheck { ok, bad, out_of_range };
enum class PositionSyntax {
    // As position_text writes it: one to eight hexadecimal digits on each
    // side of the colon and nothing else (what programs hand each other).
    exact,
    // As a user types it to the shell: each number as strtol reads it in
    // base 16 (leading blanks, a sign, a "0x" prefix), an empty number as 0
    // ("1a:" is 1a:0); a number outside the range of int is bad.
    typed,
};
PositionCheck parse_position(std::string_view text, Position *position,
                             PositionSyntax syntax = PositionSyntax::exact);
// A hexadecimal digit's value, or -1.
int hex_value(char c);
// One to max_digits hexadecimal digits and nothing else.
bool parse_hex(std::string_view digits, std::size_t max_digits, long long *value);

// The kind of a picture file from its first bytes: media_bmp ("BM"),
// media_jpeg (FF D8), else media_none.
int picture_kind(const void *bytes, std::size_t size);

// "picture-5b-23e.jpg", "sound-5c-0.wav": the name a picture (media_bmp,
// media_jpeg) or sound (media_wave, media_midi) is saved under, its
// position as position_text writes it with '-' for ':'; empty for other
// kinds.
std::string media_file_name(int kind, const Position &position);

// Appends the HTML fragment of the entry to out.
//   text               escaped (& < > " '), invalid bytes as U+FFFD
//   line break         <br>
//   indentation        <span class="indent" data-level="N" style="padding-left:Mem"></span>, M = N - 1
//   marks              <span class="emphasis|keyword|nobreak|narrow">, <sub class="subscript">,
//                      <sup class="superscript">; closed at their end or the entry's end
//   reference, link    <a class="reference|link" href="URL" data-target="page:offset">...</a>
//   external character <img class="gaiji narrow|wide" src="URL" alt="{h:A121}" height="16">,
//                      or <span class="gaiji" title="{h:A121}">mapped text</span>,
//                      or <span class="gaiji missing">{h:A121}</span>
//   picture            <img class="picture" src="URL" alt="caption"> (caption follows in
//                      <span class="caption">); without a URL only the caption
//   sound              WAVE: <audio class="sound" controls src="URL"></audio> and the caption;
//                      MIDI: <a class="sound" href="URL">caption</a>
// Elements are always balanced: an end that closes an element below others
// closes and reopens those; a start of a link inside a link gives a span.
void to_html(const Entry &entry, const Links &links, std::string &out);

// An external character without mapped text, left out of a plain text.
struct Unmapped {
    int wide = 0;
    int code = 0;
    std::size_t at = 0;  // where it stood, in characters of the text written
};

// Appends the plain text of the entry: text, "\n" for line breaks, mapped
// text or the placeholder for external characters, nothing for the rest.
// With unmapped, a character without mapped text is not written but listed
// there (appended), its place counted from the start of this call's text.
void to_plain(const Entry &entry, const Links &links, std::string &out, std::vector<Unmapped> *unmapped = nullptr);

// A reference of the entry: its text (plain, as to_plain writes it, with
// or without the placeholders of unmapped characters) and its target.
struct Reference {
    std::string text;
    Position target{};
    bool link = false;  // a link region (1F 43) rather than a reference
};
std::vector<Reference> references(const Entry &entry, const Links &links, bool placeholders = true);

// Length of the well-formed UTF-8 sequence at p, of at most left bytes
// (shortest form, no surrogates, at most U+10FFFF): 1 for ASCII, 2 to 4,
// or 0 when the bytes there are no character.  Inline: the HTML and JSON
// writers call it for every character they copy.
inline int utf8_length(const unsigned char *p, std::size_t left) {
    const unsigned c = p[0];
    const auto tail = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    if (c < 0xC2) return 0;
    if (c < 0xE0) return left >= 2 && tail(p[1]) ? 2 : 0;
    if (c < 0xF0) {
        if (left < 3) return 0;
        const unsigned low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high && tail(p[2]) ? 3 : 0;
    }
    if (c < 0xF5) {
        if (left < 4) return 0;
        const unsigned low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high && tail(p[2]) && tail(p[3]) ? 4 : 0;
    }
    return 0;
}

// Appends text to out with HTML escapes and U+FFFD for invalid bytes and
// control characters.
void escape_html(std::string_view text, std::string &out);
// True when text is well-formed UTF-8 throughout.
bool valid_utf8(std::string_view text);

// The words of text, split at runs of any of the blank bytes.
std::vector<std::string> split_words(std::string_view text, std::string_view blanks);

// Appends text to out, replacing invalid UTF-8 and control characters
// (other than the line break) by U+FFFD.
void clean_utf8(std::string_view text, std::string &out);

}  // namespace vorn_render

#endif
