// Recording the events of an entry and rendering them as HTML or plain text.
#include "render.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace vorn_render {

namespace {

// ---------------------------------------------------------------------------
// Recording

// The entry being read; the hooks record into it.  The hooks run on the
// thread that reads the text, and threads may read different books at
// once: each thread has its own.
thread_local Entry *recording = nullptr;
// Used as a stack, innermost start last. Indexes stay good while the event vector grows and
// reallocates, where pointers into it would dangle.
thread_local std::vector<std::size_t> open_references;  // indexes of open reference / link starts
thread_local int open_picture = -1;    // index of the open monochrome picture start

// Stores the event and leaves one marker byte as the hook's output. One marker per event, in the
// same order, is the rule walk() and first_line() depend on, so a hook must not write text or
// events past this function. With no entry being recorded it leaves the workspace alone.
int put(char *workspace, const Event &event) {
    if (recording == nullptr) return 0;
    recording->events.push_back(event);
    workspace[0] = marker;
    workspace[1] = '\0';
    return 0;
}

Event make(EventKind kind) {
    Event e;
    e.kind = kind;
    return e;
}
Event make_mark(EventKind kind, Mark mark) {
    Event e = make(kind);
    e.mark = mark;
    return e;
}

// One function serves both ends of each kind of mark. A code without a case records no event and
// leaves no marker, so the two stay in step.
int mark_hook(Book *, Appendix *, char *workspace, HookCode code, int, const int *) {
    switch (code) {
    case VORN_HOOK_NARROW_START: return put(workspace, make_mark(EventKind::mark_start, Mark::narrow));
    case VORN_HOOK_NARROW_END: return put(workspace, make_mark(EventKind::mark_end, Mark::narrow));
    case VORN_HOOK_SUBSCRIPT_START: return put(workspace, make_mark(EventKind::mark_start, Mark::subscript));
    case VORN_HOOK_SUBSCRIPT_END: return put(workspace, make_mark(EventKind::mark_end, Mark::subscript));
    case VORN_HOOK_SUPERSCRIPT_START: return put(workspace, make_mark(EventKind::mark_start, Mark::superscript));
    case VORN_HOOK_SUPERSCRIPT_END: return put(workspace, make_mark(EventKind::mark_end, Mark::superscript));
    case VORN_HOOK_NO_BREAK_START: return put(workspace, make_mark(EventKind::mark_start, Mark::no_break));
    case VORN_HOOK_NO_BREAK_END: return put(workspace, make_mark(EventKind::mark_end, Mark::no_break));
    case VORN_HOOK_EMPHASIS_START: return put(workspace, make_mark(EventKind::mark_start, Mark::emphasis));
    case VORN_HOOK_EMPHASIS_END: return put(workspace, make_mark(EventKind::mark_end, Mark::emphasis));
    case VORN_HOOK_KEYWORD_START: return put(workspace, make_mark(EventKind::mark_start, Mark::keyword));
    case VORN_HOOK_KEYWORD_END: return put(workspace, make_mark(EventKind::mark_end, Mark::keyword));
    default: return 0;
    }
}

int newline_hook(Book *, Appendix *, char *workspace, HookCode, int, const int *) {
    return put(workspace, make(EventKind::newline));
}

int indent_hook(Book *, Appendix *, char *workspace, HookCode, int argc, const int *argv) {
    Event e = make(EventKind::indent);
    // The level is the second argument; a call with fewer arguments counts as level 0.
    e.value = argc >= 2 ? argv[1] : 0;
    return put(workspace, e);
}

// The target arrives with the end code, but a renderer needs it at the start. So the start is
// recorded without one and its index kept, and the end writes the target into both events: if the
// start became event 4, the end code fills in events[4].position. An end with no open start is
// still recorded.
int reference_hook(Book *, Appendix *, char *workspace, HookCode code, int argc, const int *argv) {
    // Tested here as well as in put(), because the code below uses the event list before put() is
    // called.
    if (recording == nullptr) return 0;
    const bool link = code == VORN_HOOK_LINK_START || code == VORN_HOOK_LINK_END;
    if (code == VORN_HOOK_REFERENCE_START || code == VORN_HOOK_LINK_START) {
        Event e = make(EventKind::reference_start);
        e.value = link;
        // Pushed before put() adds the event, so the present size is the index the start is about
        // to take.
        open_references.push_back(recording->events.size());
        return put(workspace, e);
    }
    Event e = make(EventKind::reference_end);
    // The value of a reference event tells a link (1) from a plain reference (0); the renderers
    // choose the class and the link flag by it.
    e.value = link;
    if (argc >= 3) e.position = Position{argv[1], argv[2]};
    if (!open_references.empty()) {
        recording->events[open_references.back()].position = e.position;
        open_references.pop_back();
    }
    return put(workspace, e);
}

int external_hook(Book *, Appendix *, char *workspace, HookCode code, int, const int *argv) {
    Event e = make(EventKind::external);
    // Keeps the low 16 bits, which is what the four digits of append_hex4() can show.
    e.value = argv[0] & 0xFFFF;
    e.wide = code == VORN_HOOK_WIDE_FONT;
    return put(workspace, e);
}

// Monochrome pictures get their position with the end code, like references, and it is copied back
// to the start. One index is kept instead of a stack, so an end belongs to the latest start.
int picture_hook(Book *, Appendix *, char *workspace, HookCode code, int argc, const int *argv) {
    if (recording == nullptr) return 0;
    if (code == VORN_HOOK_PICTURE_START) {
        open_picture = int(recording->events.size());
        return put(workspace, make(EventKind::picture_start));
    }
    Event e = make(EventKind::picture_end);
    if (argc >= 3) e.position = Position{argv[1], argv[2]};
    if (open_picture >= 0 && std::size_t(open_picture) < recording->events.size())
        recording->events[std::size_t(open_picture)].position = e.position;
    // Forgets the start, so that a second end cannot overwrite its position.
    open_picture = -1;
    return put(workspace, e);
}

// These codes supply no media kind or position; the event keeps the defaults of Event, unlike the
// sound files handled in media_hook().
int sound_hook(Book *, Appendix *, char *workspace, HookCode code, int, const int *) {
    return put(workspace, make(code == VORN_HOOK_SOUND_START ? EventKind::sound_start : EventKind::sound_end));
}

// Here the kind and position come with the start code, so nothing has to be filled in later. If
// arguments are lacking, the start is recorded with its defaults all the same, which leaves the
// end a partner to close.
int media_hook(Book *, Appendix *, char *workspace, HookCode code, int argc, const int *argv) {
    switch (code) {
    case VORN_HOOK_COLOR_PICTURE_START: {
        Event e = make(EventKind::picture_start);
        if (argc >= 3) {
            e.value = argv[0];
            e.position = Position{argv[1], argv[2]};
        }
        return put(workspace, e);
    }
    case VORN_HOOK_SOUND_FILE_START: {
        Event e = make(EventKind::sound_start);
        if (argc >= 5) {
            e.value = argv[0];
            e.position = Position{argv[1], argv[2]};
            // A sound file has two positions, its first and its last; a colour picture has just
            // the first.
            e.last = Position{argv[3], argv[4]};
        }
        return put(workspace, e);
    }
    case VORN_HOOK_COLOR_PICTURE_END: return put(workspace, make(EventKind::picture_end));
    case VORN_HOOK_SOUND_FILE_END: return put(workspace, make(EventKind::sound_end));
    default: return 0;
    }
}


using Reader = int (*)(Book *, Appendix *, Hookset *, char *, int);

// Reads from the position until the text ends (0), at least `enough` bytes are there (1), or
// something fails (-1). Whole pieces are appended, so a result of 1 may hold more than was asked
// for. With the default for `enough` the size limit strikes first and 1 is not returned. After a
// failure inside the loop the entry keeps what was read so far.
int read(Reader reader, Book *book, Appendix *appendix, Recorder &recorder, const Position &position, Entry &entry,
         std::size_t enough = text_limit + 1) {
    entry.clear();
    // Done before the recording starts, so this early return has nothing to undo.
    if (vorn_seek(book, &position) < 0) return -1;
    // From here on the function must leave through the end of the loop, where the pointer is
    // cleared. A return in between would leave later hook calls writing to an entry that may be
    // gone.
    recording = &entry;
    // A text that was cut short or failed can leave starts open; their indexes would point into
    // the wrong entry now.
    open_references.clear();
    open_picture = -1;
    constexpr int chunk = 16384;
    thread_local char buffer[chunk + 1];
    int result = 0;
    for (;;) {
        // Checked before `enough`: a text of exactly text_limit bytes passes, one byte more is an
        // error.
        if (entry.text.size() > text_limit) {
            vorn_error = VORN_ERR_FORMAT_TEXT;
            result = -1;
            break;
        }
        if (entry.text.size() >= enough) {
            result = 1;
            break;
        }
        // A short preview is read 1024 bytes at a time, so that a request for 200 bytes does not
        // fetch and run hooks for 16384.
        const int n = reader(book, appendix, &recorder.hookset, buffer, enough < std::size_t(chunk) ? 1024 : chunk);
        // Zero is the normal end of the text, a negative count a failure.
        if (n <= 0) {
            result = n < 0 ? -1 : 0;
            break;
        }
        entry.text.append(buffer, std::size_t(n));
    }
    recording = nullptr;
    return result;
}

// ---------------------------------------------------------------------------
// Output

const char hex_digits[] = "0123456789ABCDEF";
const char lower_hex_digits[] = "0123456789abcdef";

// Four digits, high one first, leading zeros kept: 0x21 gives "0021". Bits above the lowest 16 are
// dropped.
void append_hex4(std::string &out, int code) {
    for (int shift = 12; shift >= 0; shift -= 4) out += hex_digits[(code >> shift) & 0xF];
}

// Appends page, separator and offset in lower-case hexadecimal.  Written
// often (every reference and record): no printf.
void append_position(std::string &out, const Position &position, char separator) {
    // Room for two 32-bit numbers of eight digits each and the separator, 17 characters. It is
    // filled from the back because the digits come out lowest first; page 500 and offset 58 with
    // ':' give "1f4:3a".
    char text[24];
    char *end = text + sizeof text;
    char *at = end;
    // Unsigned, so that shifting brings in zeros. A negative int would keep its sign bits and the
    // loops would not end.
    unsigned offset = unsigned(position.offset), page = unsigned(position.page);
    do {
        *--at = lower_hex_digits[offset & 0xF];
        offset >>= 4;
    } while (offset != 0);
    *--at = separator;
    // The test comes after the digit, so that zero is written as "0" and not as nothing.
    do {
        *--at = lower_hex_digits[page & 0xF];
        page >>= 4;
    } while (page != 0);
    out.append(at, std::size_t(end - at));
}

void append_int(std::string &out, int value) {
    // The longest int, -2147483648, takes 11 characters and the closing null.
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%d", value);
    out.append(buf, std::size_t(n));
}

// Written in place of control characters and of bytes that are not part of well-formed UTF-8.
constexpr const char *replacement = "\xEF\xBF\xBD";

// Appends text, cleaned; with html set, escaped for HTML text and attributes.
void append_text(std::string_view text, std::string &out, bool html, bool keep_newline) {
    // Read as unsigned bytes: with a signed char, bytes from 0x80 up would be negative and pass
    // the tests for ASCII and control characters.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // A run of printable text that needs no escape goes in one piece.
        std::size_t j = i;
        while (j < size) {
            const unsigned char b = p[j];
            if (b < 0x80) {
                if (b < 0x20 || b == 0x7F ||
                    (html && (b == '&' || b == '<' || b == '>' || b == '"' || b == '\'')))
                    break;
                ++j;
                continue;
            }
            // A length of 0 means that no well-formed sequence starts here. The run ends before
            // such a byte, and before a C1 control character, and both are dealt with below.
            const int n = utf8_length(p + j, size - j);
            if (n == 0 || (n == 2 && b == 0xC2 && p[j + 1] < 0xA0)) break;
            j += std::size_t(n);
        }
        // After copying a run, the loop starts over at the character that ended it. The next run
        // is then empty, and control reaches the code below, which consumes at least one byte.
        if (j > i) {
            out.append(text.data() + i, j - i);
            i = j;
            continue;
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            // The escapes are reached just with html set, since otherwise these characters are
            // part of a run. Other ASCII that gets here is a control character; a tab is replaced
            // too.
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // Falls through to the replacement when line breaks are not kept.
            case '\n':
                if (keep_newline) {
                    out += '\n';
                    break;
                }
                [[fallthrough]];
            default: out += replacement; break;  // control characters
            }
            ++i;
            continue;
        }
        const int n = utf8_length(p + i, size - i);
        // Steps over a single byte, so that good text right after a broken sequence is picked up
        // again. Each bad byte yields its own replacement.
        if (n == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // C1 control characters (U+0080..U+009F) are no text either.
        if (n == 2 && c == 0xC2 && p[i + 1] < 0xA0) {
            out += replacement;
        } else {
            out.append(text.data() + i, std::size_t(n));
        }
        i += std::size_t(n);
    }
}

// Calling an empty std::function throws, so a callback that is not set is treated like one that
// knows no answer: both give an empty string.
std::string call_text(const std::function<std::string(int, int)> &f, int wide, int code) {
    return f ? f(wide, code) : std::string();
}

// The plain text of an external character: its mapped text, else the
// placeholder (or nothing).  False when it has no mapped text.
bool append_plain_external(const Links &links, const Event &e, std::string &out, bool placeholders = true) {
    const std::string text = call_text(links.external_text, e.wide, e.value);
    if (text.empty()) {
        if (placeholders) out += placeholder(e.wide, e.value);
        return false;
    }
    // Mapped text is cleaned like the text of the book; a line break in it becomes the replacement
    // character, not a new line.
    append_text(text, out, false, false);
    return true;
}

// Characters (code points) of well-formed UTF-8 text.
std::size_t count_characters(std::string_view text) {
    std::size_t n = 0;
    // Counts the bytes that are not continuation bytes (10xxxxxx). A two-byte letter followed by
    // "!" is three bytes and counts as 2.
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The open elements of a fragment being written.
enum class Element : unsigned char { mark, reference, picture, sound };

// Holds what pop() needs to close an element and open it again unchanged. The mark tells elements
// apart when the element is a mark; the other kinds pass Mark::link as a filler. The end tag is a
// borrowed pointer, and the callers pass string literals.
struct Open {
    Element element;
    Mark mark;
    std::string tag;        // the start tag, to reopen it
    const char *close;      // the end tag
    bool anchor;            // an <a> element
};

// Turns events into tags while to_html() appends the text between them to the same string. The
// stack lists the open elements, outermost first; what goes on it through push() has its start tag
// in the output and its end tag still to come. Links and output are held by reference and must
// outlive the writer.
struct HtmlWriter {
    const Links &links;
    std::string &out;
    std::vector<Open> stack;

    // HTML does not allow an <a> inside another, at whatever depth, so the whole stack is
    // searched. Callers fall back to a <span>.
    bool anchor_open() const {
        for (const Open &o : stack)
            if (o.anchor) return true;
        return false;
    }

    void push(Element element, Mark mark, std::string tag, const char *close) {
        // Must come before the tag is moved into the stack, which leaves the string unspecified.
        out += tag;
        const bool anchor = std::strcmp(close, "</a>") == 0;
        stack.push_back({element, mark, std::move(tag), close, anchor});
    }

    // Closes the innermost open element of the kind; elements above it are
    // closed and opened again, so the fragment stays balanced.
    void pop(Element element, Mark mark) {
        // Searches from the innermost element outwards, with j one more than the index looked at,
        // so that 0 can mean not found. With emphasis, reference and subscript open, the end of
        // the reference stops at j = 2; the code then writes the ends of subscript and reference
        // and starts subscript anew.
        std::size_t j = stack.size();
        while (j > 0) {
            const Open &o = stack[j - 1];
            // Marks must match in kind as well, or the end of emphasis would close a subscript.
            if (o.element == element && (element != Element::mark || o.mark == mark)) break;
            --j;
        }
        if (j == 0) return;  // nothing of that kind is open
        // Closes from the top down to the found element itself, stack[j - 1].
        for (std::size_t k = stack.size(); k > j - 1; --k) out += stack[k - 1].close;
        stack.erase(stack.begin() + std::ptrdiff_t(j - 1));
        // After the erase, index j - 1 is the element that stood just above the removed one. These
        // stay on the stack, so their own ends still find them.
        for (std::size_t k = j - 1; k < stack.size(); ++k) out += stack[k].tag;
    }

    // For elements whose end did not come, as in an entry read by read_text_start() and cut in the
    // middle.
    void close_all() {
        while (!stack.empty()) {
            out += stack.back().close;
            stack.pop_back();
        }
    }

    // The value is escaped, quotes included, so it cannot end the attribute early. The name is
    // written as it is.
    void attribute(std::string &tag, const char *name, std::string_view value) {
        tag += ' ';
        tag += name;
        tag += "=\"";
        append_text(value, tag, true, false);
        tag += '"';
    }

    void mark_start(Mark mark) {
        switch (mark) {
        case Mark::subscript: push(Element::mark, mark, "<sub class=\"subscript\">", "</sub>"); break;
        case Mark::superscript: push(Element::mark, mark, "<sup class=\"superscript\">", "</sup>"); break;
        case Mark::emphasis: push(Element::mark, mark, "<span class=\"emphasis\">", "</span>"); break;
        case Mark::keyword: push(Element::mark, mark, "<span class=\"keyword\">", "</span>"); break;
        case Mark::no_break: push(Element::mark, mark, "<span class=\"nobreak\">", "</span>"); break;
        case Mark::narrow: push(Element::mark, mark, "<span class=\"narrow\">", "</span>"); break;
        // Links are drawn by the reference events. Nothing is pushed here, so an end of this mark
        // finds nothing to close.
        case Mark::link: break;
        }
    }

    // Relies on the target that reference_hook() filled in from the end code. Without a URL, or
    // inside another anchor, the element is a <span>; the target remains readable in data-target
    // either way.
    void reference_start(const Event &e) {
        const char *cls = e.value ? "link" : "reference";
        const std::string url = links.reference_url ? links.reference_url(e.position) : std::string();
        const bool anchor = !url.empty() && !anchor_open();
        std::string tag = anchor ? "<a class=\"" : "<span class=\"";
        tag += cls;
        tag += '"';
        if (anchor) attribute(tag, "href", url);
        attribute(tag, "data-target", position_text(e.position));
        tag += '>';
        push(Element::reference, Mark::link, std::move(tag), anchor ? "</a>" : "</span>");
    }

    // Tries an image first, then mapped text, then the placeholder. Each form is complete when
    // written, so nothing goes on the stack.
    void external(const Event &e) {
        const std::string name = placeholder(e.wide, e.value);
        const std::string url = call_text(links.external_url, e.wide, e.value);
        if (!url.empty()) {
            out += e.wide ? "<img class=\"gaiji wide\"" : "<img class=\"gaiji narrow\"";
            attribute(out, "src", url);
            attribute(out, "alt", name);
            out += " height=\"";
            append_int(out, links.external_height);
            out += "\">";
            return;
        }
        const std::string text = call_text(links.external_text, e.wide, e.value);
        if (!text.empty()) {
            out += "<span class=\"gaiji\"";
            attribute(out, "title", name);
            out += '>';
            append_text(text, out, true, false);
            out += "</span>";
            return;
        }
        out += "<span class=\"gaiji missing\">";
        // Needs no escape: a placeholder is made of braces, a letter, a colon and hexadecimal
        // digits.
        out += name;
        out += "</span>";
    }

    void picture_start(const Event &e) {
        std::string tag = "<span class=\"picture\"";
        attribute(tag, "data-position", position_text(e.position));
        tag += '>';
        push(Element::picture, Mark::link, std::move(tag), "</span>");
        // The image goes inside the span just pushed. What follows up to the picture's end, such
        // as a caption, lands in the same span.
        const std::string url = links.picture_url ? links.picture_url(e.value, e.position) : std::string();
        if (!url.empty()) {
            out += "<img class=\"picture\"";
            attribute(out, "src", url);
            out += " alt=\"\">";
        }
    }

    // A MIDI file with a URL becomes a link whose label is the text up to the sound's end. Other
    // sounds become a span, with a player inside if it is a WAV file with a URL. A MIDI file
    // inside an anchor gets the span without a player.
    void sound_start(const Event &e) {
        const std::string url =
            links.sound_url && e.value != media_none ? links.sound_url(e.value, e.position, e.last) : std::string();
        if (!url.empty() && e.value == media_midi && !anchor_open()) {
            std::string tag = "<a class=\"sound\"";
            attribute(tag, "href", url);
            tag += " type=\"audio/midi\">";
            push(Element::sound, Mark::link, std::move(tag), "</a>");
            return;
        }
        std::string tag = "<span class=\"sound\"";
        if (e.value != media_none) attribute(tag, "data-position", position_text(e.position));
        tag += '>';
        push(Element::sound, Mark::link, std::move(tag), "</span>");
        if (!url.empty() && e.value == media_wave) {
            out += "<audio class=\"sound\" controls";
            attribute(out, "src", url);
            out += "></audio>";
        }
    }

    void event(const Event &e) {
        switch (e.kind) {
        case EventKind::newline: out += "<br>"; break;
        // An empty element, closed at once and kept off the stack. Level 1 is the left edge: level
        // 3 pads by 2em, levels 1 and below by 0. The data attribute carries the level unchanged.
        case EventKind::indent: {
            const int level = e.value;
            out += "<span class=\"indent\" data-level=\"";
            append_int(out, level);
            out += "\" style=\"padding-left:";
            append_int(out, level > 1 ? level - 1 : 0);
            out += "em\"></span>";
            break;
        }
        case EventKind::mark_start: mark_start(e.mark); break;
        case EventKind::mark_end: pop(Element::mark, e.mark); break;
        case EventKind::reference_start: reference_start(e); break;
        case EventKind::reference_end: pop(Element::reference, Mark::link); break;
        case EventKind::external: external(e); break;
        case EventKind::picture_start: picture_start(e); break;
        case EventKind::picture_end: pop(Element::picture, Mark::link); break;
        case EventKind::sound_start: sound_start(e); break;
        case EventKind::sound_end: pop(Element::sound, Mark::link); break;
        }
    }
};

// Calls text(segment) for each run of text and event(e) for each event,
// in order.
template <typename Text, typename Ev>
void walk(const Entry &entry, Text text, Ev event) {
    // Pairs the n-th marker with the n-th event. For "ab", a marker and "c", the calls are
    // text("ab"), event(events[0]) and text("c"). Empty runs are not reported.
    const std::string &s = entry.text;
    std::size_t at = 0, next_event = 0;
    while (at < s.size()) {
        const void *found = std::memchr(s.data() + at, marker, s.size() - at);
        const std::size_t end = found ? std::size_t(static_cast<const char *>(found) - s.data()) : s.size();
        if (end > at) text(std::string_view(s.data() + at, end - at));
        if (!found) break;
        // A marker for which no event is left is dropped from the output.
        if (next_event < entry.events.size()) event(entry.events[next_event++]);
        at = end + 1;
    }
}

}  // namespace

Recorder::Recorder(const RecorderOptions &options) {
    vorn_initialize_hookset(&hookset);
    // The two rules come from the caller's options, and like the table below this list ends with
    // VORN_HOOK_NONE.
    const Hook rules[] = {
        {VORN_HOOK_NARROW_JISX0208, options.narrow_character},
        {VORN_HOOK_STOPCODE, options.stop_code},
        {VORN_HOOK_NONE, nullptr},
    };
    vorn_set_hooks(&hookset, rules);
    // Starts and ends are listed in pairs that share a function. A code added here also needs a
    // case in mark_hook() or media_hook() if it goes there, or it is silently ignored.
    const Hook hooks[] = {
        {VORN_HOOK_NARROW_START, mark_hook},
        {VORN_HOOK_NARROW_END, mark_hook},
        {VORN_HOOK_SUBSCRIPT_START, mark_hook},
        {VORN_HOOK_SUBSCRIPT_END, mark_hook},
        {VORN_HOOK_INDENT, indent_hook},
        {VORN_HOOK_NEWLINE, newline_hook},
        {VORN_HOOK_SUPERSCRIPT_START, mark_hook},
        {VORN_HOOK_SUPERSCRIPT_END, mark_hook},
        {VORN_HOOK_NO_BREAK_START, mark_hook},
        {VORN_HOOK_NO_BREAK_END, mark_hook},
        {VORN_HOOK_EMPHASIS_START, mark_hook},
        {VORN_HOOK_EMPHASIS_END, mark_hook},
        {VORN_HOOK_PICTURE_START, picture_hook},
        {VORN_HOOK_PICTURE_END, picture_hook},
        {VORN_HOOK_LINK_START, reference_hook},
        {VORN_HOOK_LINK_END, reference_hook},
        {VORN_HOOK_SOUND_START, sound_hook},
        {VORN_HOOK_SOUND_END, sound_hook},
        {VORN_HOOK_REFERENCE_START, reference_hook},
        {VORN_HOOK_REFERENCE_END, reference_hook},
        {VORN_HOOK_KEYWORD_START, mark_hook},
        {VORN_HOOK_KEYWORD_END, mark_hook},
        {VORN_HOOK_NARROW_FONT, external_hook},
        {VORN_HOOK_WIDE_FONT, external_hook},
        {VORN_HOOK_COLOR_PICTURE_START, media_hook},
        {VORN_HOOK_COLOR_PICTURE_END, media_hook},
        {VORN_HOOK_SOUND_FILE_START, media_hook},
        {VORN_HOOK_SOUND_FILE_END, media_hook},
        {VORN_HOOK_NONE, nullptr},
    };
    vorn_set_hooks(&hookset, hooks);
}

// Returns 0 when the whole text was read and -1 on failure, a text over the limit included.
int read_text(Book *book, Appendix *appendix, Recorder &recorder, const Position &position, Entry &entry) {
    return read(vorn_text, book, appendix, recorder, position, entry);
}

int read_heading(Book *book, Appendix *appendix, Recorder &recorder, const Position &position, Entry &entry) {
    return read(vorn_heading, book, appendix, recorder, position, entry);
}

// Returns 1 when it stopped early. References still open at that point have no target yet, and
// marks may lack their end.
int read_text_start(Book *book, Appendix *appendix, Recorder &recorder, const Position &position, std::size_t bytes,
                    Entry &entry) {
    return read(vorn_text, book, appendix, recorder, position, entry, bytes);
}

// Copies what precedes the first line break. The heading must be another Entry than the text,
// since a vector cannot be assigned from its own range. It is left as it was when the result is
// false.
bool first_line(const Entry &text, Entry &heading) {
    std::size_t k = 0;
    while (k < text.events.size() && text.events[k].kind != EventKind::newline) ++k;
    // Without a line break there is no telling where the first line ends, so the caller gets false
    // and not the whole text.
    if (k == text.events.size()) return false;
    // The (k + 1)-th marker stands for the line break.
    std::size_t at = 0;
    // With the events mark_start, mark_end and newline, k is 2 and the third marker is wanted. The
    // step at the end of each round moves past the marker just found.
    for (std::size_t seen = 0;; ++at) {
        at = text.text.find(marker, at);
        if (at == std::string::npos) return false;
        if (seen++ == k) break;
    }
    heading.text.assign(text.text, 0, at);
    // Takes exactly the k events whose markers are in the copied text, so the heading can be
    // walked like any entry.
    heading.events.assign(text.events.begin(), text.events.begin() + std::ptrdiff_t(k));
    return true;
}

// Code 0xA121 gives "{z:A121}" when wide and "{h:A121}" when narrow.
std::string placeholder(int wide, int code) {
    std::string s = wide ? "{z:" : "{h:";
    append_hex4(s, code);
    s += '}';
    return s;
}

std::string code_text(int code) {
    std::string s;
    append_hex4(s, code);
    return s;
}

std::string position_text(const Position &position) {
    std::string text;
    append_position(text, position, ':');
    return text;
}

namespace {

// A number as strtol reads it in base 16 from text[at]: blanks, a sign, a
// "0x" prefix, digits.  Returns where it ends, or at itself when there are
// no digits (as strtol does); *value saturates beyond the range of int.
std::size_t read_typed_hex(std::string_view text, std::size_t at, long long *value) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t i = at;
    while (i < text.size() && blank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The prefix is skipped just when a digit follows it. In "0x" alone the number is the 0, and
    // reading stops at the x. The | 0x20 lets a capital X match as well.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] | 0x20) == 'x' && hex_value(text[i + 2]) >= 0) i += 2;
    const std::size_t digits = i;
    long long n = 0;
    for (; i < text.size() && hex_value(text[i]) >= 0; ++i)
        if (n <= 0x100000000LL) n = n * 16 + hex_value(text[i]);
    // Leaves *value untouched; the caller has set it to 0.
    if (i == digits) return at;
    *value = negative ? -n : n;
    return i;
}

// One number of a typed position, text[at] up to end (exclusive): false
// unless the number fills it and fits an int.
bool typed_number(std::string_view text, std::size_t at, std::size_t end, long long *value) {
    *value = 0;
    if (at == end) return true;  // no digits at all: 0
    // Cutting the text at the end hides the colon and what follows, while indexes keep their
    // meaning. Blanks after the digits make stop differ from end, so they are refused, unlike
    // those before.
    const std::size_t stop = read_typed_hex(text.substr(0, end), at, value);
    return stop == end && *value >= INT_MIN && *value <= INT_MAX;
}

}  // namespace

PositionCheck parse_position(std::string_view text, Position *position, PositionSyntax syntax) {
    // The first colon divides the text. A second one falls into the offset, where it is no digit
    // and makes the number fail.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return PositionCheck::bad;
    long long page, offset;
    // The exact form takes one to eight bare digits on each side. The typed form also takes
    // blanks, a sign and a prefix, and reads an empty side as 0.
    const bool read = syntax == PositionSyntax::exact
                          ? parse_hex(text.substr(0, colon), 8, &page) && parse_hex(text.substr(colon + 1), 8, &offset)
                          : typed_number(text, 0, colon, &page) && typed_number(text, colon + 1, text.size(), &offset);
    if (!read) return PositionCheck::bad;
    // Eight digits can exceed an int, as in "ffffffff". The position is then left alone, and the
    // range test below reports the text as out of range.
    const bool fits = page <= INT_MAX && offset <= INT_MAX;
    // Set even if the range test fails, so a caller can still see which position was meant.
    if (fits) *position = Position{int(page), int(offset)};
    // The highest page whose number times the page size fits an int.
    constexpr long long last_page = INT_MAX / VORN_PAGE_SIZE;
    // Pages count from 1, so ":10", which the typed form reads as page 0, is out of range; offsets
    // run from 0 to one less than the page size.
    if (page < 1 || page > last_page || offset < 0 || offset >= VORN_PAGE_SIZE) return PositionCheck::out_of_range;
    return PositionCheck::ok;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes digits alone: no sign, blank or prefix. "1f4" runs through 1, 31 and 500. There is no
// overflow test, so max_digits has to keep the number within a long long; 15 digits fit. *value is
// written on success only.
bool parse_hex(std::string_view digits, std::size_t max_digits, long long *value) {
    if (digits.empty() || digits.size() > max_digits) return false;
    long long n = 0;
    for (char c : digits) {
        const int d = hex_value(c);
        if (d < 0) return false;
        n = n * 16 + d;
    }
    *value = n;
    return true;
}

// Goes by the first two bytes, "BM" for a bitmap and FF D8 for JPEG, not by a declared kind. The
// size is tested first, so shorter data is not read.
int picture_kind(const void *bytes, std::size_t size) {
    const auto *b = static_cast<const unsigned char *>(bytes);
    if (size >= 2 && b[0] == 'B' && b[1] == 'M') return media_bmp;
    if (size >= 2 && b[0] == 0xFF && b[1] == 0xD8) return media_jpeg;
    return media_none;
}

std::string media_file_name(int kind, const Position &position) {
    const char *stem = kind == media_bmp || kind == media_jpeg ? "picture-" : "sound-";
    const char *suffix = kind == media_bmp    ? ".bmp"
                         : kind == media_jpeg ? ".jpg"
                         : kind == media_wave ? ".wav"
                         : kind == media_midi ? ".mid"
                                              : nullptr;
    // An unknown kind gives an empty name, whatever stem was picked above.
    if (suffix == nullptr) return {};
    std::string name = stem;
    // A hyphen, because Windows does not allow a colon in file names. A JPEG at page 500, offset
    // 58 is "picture-1f4-3a.jpg".
    append_position(name, position, '-');
    name += suffix;
    return name;
}

// Line breaks are not kept: each becomes a replacement character.
void escape_html(std::string_view text, std::string &out) { append_text(text, out, true, false); }

// Runs of blanks count as one separator, and blanks at either end yield no empty words.
std::vector<std::string> split_words(std::string_view text, std::string_view blanks) {
    std::vector<std::string> words;
    for (std::size_t at = text.find_first_not_of(blanks); at != std::string_view::npos;) {
        const std::size_t end = text.find_first_of(blanks, at);
        // For the last word end is npos; substr cuts the length to what is there, and the next
        // search, starting at npos, ends the loop.
        words.emplace_back(text.substr(at, end - at));
        at = text.find_first_not_of(blanks, end);
    }
    return words;
}

// Tests the encoding alone: control characters pass here, though clean_utf8() replaces them. Empty
// text is valid.
bool valid_utf8(std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const int n = utf8_length(p + i, text.size() - i);
        if (n == 0) return false;
        i += std::size_t(n);
    }
    return true;
}

// Keeps line breaks but not other control characters, tabs included.
void clean_utf8(std::string_view text, std::string &out) { append_text(text, out, false, true); }

// Appends to the output without clearing it.
void to_html(const Entry &entry, const Links &links, std::string &out) {
    HtmlWriter writer{links, out, {}};
    walk(
        entry, [&](std::string_view s) { append_text(s, out, true, false); },
        [&](const Event &e) { writer.event(e); });
    writer.close_all();
}

// With no list given, an external character without mapped text appears as its placeholder. With a
// list, nothing is written for it; its place is noted as the number of characters this call has
// put out before it. Events other than line breaks and external characters leave no trace.
void to_plain(const Entry &entry, const Links &links, std::string &out, std::vector<Unmapped> *unmapped) {
    std::size_t counted = out.size();  // out is counted up to here
    std::size_t characters = 0;
    walk(
        entry, [&](std::string_view s) { append_text(s, out, false, false); },
        [&](const Event &e) {
            if (e.kind == EventKind::newline) {
                out += '\n';
            } else if (e.kind == EventKind::external) {
                if (append_plain_external(links, e, out, unmapped == nullptr) || unmapped == nullptr) return;
                // Counts just what was added since the last entry of the list, so long texts are
                // not recounted. For "ab", an unmapped character, "c" and another one, the places
                // are 2 and 3.
                characters += count_characters(std::string_view(out).substr(counted));
                counted = out.size();
                unmapped->push_back({e.wide, e.value, characters});
            }
        });
}

std::vector<Reference> references(const Entry &entry, const Links &links, bool placeholders) {
    std::vector<Reference> result;
    // Indexes and not pointers, because the result grows while references are open.
    std::vector<std::size_t> open;  // indexes into result of open references
    walk(
        entry,
        [&](std::string_view s) {
            // Text goes to each open reference, so an outer one also contains the text of those
            // nested in it.
            for (std::size_t i : open) append_text(s, result[i].text, false, false);
        },
        [&](const Event &e) {
            switch (e.kind) {
            case EventKind::reference_start:
                open.push_back(result.size());
                result.push_back({{}, e.position, e.value != 0});
                break;
            case EventKind::reference_end:
                // An end closes the innermost open reference; one with nothing open is ignored.
                if (!open.empty()) {
                    result[open.back()].target = e.position;
                    open.pop_back();
                }
                break;
            case EventKind::newline:
                for (std::size_t i : open) result[i].text += '\n';
                break;
            case EventKind::external:
                if (!open.empty()) {
                    // Built once and then copied, so the callback is asked a single time however
                    // many references are open.
                    std::string text;
                    append_plain_external(links, e, text, placeholders);
                    for (std::size_t i : open) result[i].text += text;
                }
                break;
            default: break;
            }
        });
    // References that were not closed are returned too, with the position of their start event.
    return result;
}

}  // namespace vorn_render
