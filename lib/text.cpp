// The text interpreter: vorn_seek, then vorn_text / vorn_heading /
// vorn_rawtext.
//
// Entry text is a byte stream of characters (one byte in ISO 8859-1 books,
// two bytes otherwise) and escape sequences 1F xx with operands.  The stream
// is read through a 2048-byte cache that is refilled whenever 19 or fewer
// unread bytes remain, so that every escape (at most 20 bytes: the colour
// picture's 1F 4D) lies whole in the cache unless the file ends.  Each event's output is built in the
// 256-byte workspace, handed to the caller's hook, and appended to the
// caller's buffer; output that does not fit waits for the next call.
#include "book_state.h"
#include "byte_reader.h"
#include "hooks.h"
#include "internal.h"
#include "reader.h"
#include "utf8.h"

#include <cstring>

namespace {

constexpr int cache_margin = 19;

using vorn::TextContext;
constexpr int cache_size = vorn::text_cache_size;

// What one event did.
enum class Step {
    go_on,   // consumed `consumed` bytes; the workspace holds its output
    finish,  // the call ends here; the event is not consumed
    failed,  // vorn_error is set; the event is not consumed
};

// An event that the stream ends inside: a format error, recorded where it
// was found.
#define text_cut_short() (vorn_error = VORN_FORMAT_ERROR(VORN_ERR_FORMAT_TEXT), Step::failed)

// The unread bytes of the cache through the checked reader: the span from
// the cursor, cut to the cache's own end whatever the counts say.
vorn::ByteReader unread_bytes(const TextContext &c) {
    vorn::ByteReader cache(c.cache, sizeof c.cache);
    cache.seek(std::size_t(c.cache_cursor));
    return cache.span(std::size_t(c.cache_length));
}

struct Event {
    int consumed = 0;
    int length = -1;  // output length when no hook touched the workspace; -1: count it
    int argc = 1;
    int argv[5] = {0, 0, 0, 0, 0};
};

struct Call {
    TextContext &context;  // the book's
    Book *book;
    Appendix *appendix;
    Hookset *hookset;
    int content_type;
    // UTF-8 mode: characters reach the hooks and the output in UTF-8, and
    // mapped external characters as their mapped text.
    bool utf8 = false;
};

using vorn::is_iso;

// Calls a hook slot (or nothing when it has no function) with the given
// code: the slot's own code field for escape and region hooks, the event's
// literal code for character hooks.  A negative result is the workspace
// failure.
bool call_hook(const Call &call, const Hook &hook, HookCode code, int argc, const int *argv) {
    if (hook.function == nullptr) return true;
    call.context.workspace_touched = true;
    if (hook.function(call.book, call.appendix, call.context.workspace, code, argc, argv) < 0) {
        vorn_error = VORN_ERR_HOOK_WORKSPACE;
        return false;
    }
    return true;
}

// After the hooks of an event: a workspace that a hook left without a NUL
// holds no string.  That is a failure of the event, found before the event
// is consumed or its effects applied, so that a retry meets it again.
bool workspace_holds_string(TextContext &context) {
    if (!context.workspace_touched || strnlen(context.workspace, VORN_WORKSPACE_SIZE) < VORN_WORKSPACE_SIZE)
        return true;
    context.workspace[0] = '\0';
    vorn_error = VORN_ERR_HOOK_WORKSPACE;
    return false;
}

// Keeps at least cache_margin + 1 unread bytes in the cache unless the file
// has ended.
bool fill_cache(TextContext &c, Subbook *subbook) {
    if (c.cache_length > cache_margin || c.end_of_file) return true;
    const int book = c.cache_book;
    c.cache_book = -1;
    if (c.cache_length > 0 && c.cache_cursor > 0)
        std::memmove(c.cache, c.cache + c.cache_cursor, std::size_t(c.cache_length));
    c.cache_cursor = 0;
    // A position from book data may name a byte outside any file.
    if (!vorn::seek_location(&subbook->text_file, subbook->text_descriptor, c.location)) {
        vorn_error = VORN_ERR_SEEK_TEXT;
        return false;
    }
    const int wanted = cache_size - c.cache_length;
    const int got = vorn_zread(&subbook->text_file, subbook->text_descriptor, c.cache + c.cache_length, wanted);
    if (got < 0) {
        vorn_error = VORN_ERR_READ_TEXT;
        return false;
    }
    if (got < wanted) c.end_of_file = 1;
    c.location += got;
    c.cache_length += got;
    c.cache_book = book;
    return true;
}

// One row of the escape table: bytes taken from the stream, bytes that must
// be there, the hook slot and its argument count.  The other effects (mode,
// region and skip changes) are applied once the hook has succeeded, so that
// a failed event can be met again unchanged.
struct EscapeRow {
    int consumed;
    int needs;
    int hook;             // slot, or VORN_HOOK_NONE
    int argc;
    bool stop_point;      // 09 and 41
    bool position;        // argv[1], argv[2] = page and offset
};

// The operands of escape 1F b into argv[1] on, read from the escape's
// bytes (the reader spans exactly the row's `needs`; a read outside them
// gives 0).  The media regions' start escapes put the kind and the
// object's position(s) from argv[0] on, in place of the escape code.
void escape_operands(int b, const EscapeRow &row, vorn::ByteReader in, Event &e) {
    if (row.argc == 2) {  // a 16-bit operand
        in.seek(2);
        e.argv[1] = int(in.be16());
    }
    if (row.position) {  // bcd page, bcd offset
        in.seek(2);
        e.argv[1] = in.bcd4();
        e.argv[2] = in.bcd2();
    }
    if (b == 0x4D) {  // 1F 4D, type word, 00 01, 8 zero bytes, bcd page, bcd offset
        in.seek(2);
        e.argv[0] = in.u8() == 0x12 ? VORN_MEDIA_JPEG : VORN_MEDIA_BMP;
        in.seek(14);
        e.argv[1] = in.bcd4();
        e.argv[2] = in.bcd2();
    } else if (b == 0x4A) {  // 1F 4A, 00, type, format word, first page and offset, last page and offset
        in.seek(3);
        e.argv[0] = in.u8() == 0x02 ? VORN_MEDIA_MIDI : VORN_MEDIA_WAVE;
        in.seek(6);
        e.argv[1] = in.bcd4();
        e.argv[2] = in.bcd2();
        e.argv[3] = in.bcd4();
        e.argv[4] = in.bcd2();
    }
}

// What one escape does: its row and the changes of mode, region and skip
// that follow a successful hook.
struct EscapePlan {
    EscapeRow row{2, 2, VORN_HOOK_NONE, 1, false, false};
    const Hook *new_style = nullptr;
    const Hook *new_link = nullptr;
    int new_narrow = -1;
    int new_skip = -2;  // -2: unchanged
};

// The plan of the escape 1F b at the start of `in`, which spans the bytes
// in the cache (at least 2).  False when the escape ends the text (1F 03,
// and the newline that ends a heading).
bool plan_escape(const Call &call, const vorn::ByteReader &in, EscapePlan *plan) {
    TextContext &c = call.context;
    const int b = in.peek(1);
    const int third = in.peek(2);  // -1 when the cache ends before it
    EscapeRow &row = plan->row;
    const Hook *&new_style = plan->new_style;
    const Hook *&new_link = plan->new_link;
    int &new_narrow = plan->new_narrow;
    int &new_skip = plan->new_skip;
    Hook *slots = call.hookset->hooks;

    switch (b) {
    case 0x03:
        return false;
    case 0x04: row.hook = VORN_HOOK_NARROW_START; new_narrow = 1; break;
    case 0x05: row.hook = VORN_HOOK_NARROW_END; new_narrow = 0; break;
    case 0x06: row.hook = VORN_HOOK_SUBSCRIPT_START; new_style = &slots[VORN_HOOK_SUBSCRIPT_CHARACTER]; break;
    case 0x07: row.hook = VORN_HOOK_SUBSCRIPT_END; new_style = &vorn::no_hook; break;
    case 0x09:
        row = {4, 4, VORN_HOOK_INDENT, 2, true, false};
        break;
    case 0x0A:
        if (call.content_type == VORN_CONTENT_HEADING) {
            c.heading_done = 1;
            return false;
        }
        row.hook = VORN_HOOK_NEWLINE;
        break;
    case 0x0E: row.hook = VORN_HOOK_SUPERSCRIPT_START; new_style = &slots[VORN_HOOK_SUPERSCRIPT_CHARACTER]; break;
    case 0x0F: row.hook = VORN_HOOK_SUPERSCRIPT_END; new_style = &vorn::no_hook; break;
    case 0x10: row.hook = VORN_HOOK_NO_BREAK_START; break;
    case 0x11: row.hook = VORN_HOOK_NO_BREAK_END; break;
    case 0x12: row.hook = VORN_HOOK_EMPHASIS_START; new_style = &slots[VORN_HOOK_EMPHASIS_CHARACTER]; break;
    case 0x13: row.hook = VORN_HOOK_EMPHASIS_END; new_style = &vorn::no_hook; break;
    case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0xE0:
        row.needs = 4;
        if (!in.has(4)) break;
        row.consumed = call.book->disc_code == VORN_DISC_EPWING || third <= 0x1E ? 4 : 2;
        break;
    case 0x32: row.hook = VORN_HOOK_PICTURE_START; new_link = &slots[VORN_HOOK_PICTURE_CHARACTER]; break;
    case 0x33: row.hook = VORN_HOOK_SOUND_START; new_link = &slots[VORN_HOOK_SOUND_CHARACTER]; break;
    case 0x41:
        row = {4, 4, VORN_HOOK_KEYWORD_START, 2, true, false};
        new_link = &slots[VORN_HOOK_KEYWORD_CHARACTER];
        break;
    case 0x42:
        row.needs = 4;
        row.hook = VORN_HOOK_REFERENCE_START;
        new_link = &slots[VORN_HOOK_REFERENCE_CHARACTER];
        if (in.has(4)) row.consumed = third == 0x00 ? 4 : 2;
        break;
    case 0x43: row.hook = VORN_HOOK_LINK_START; new_link = &slots[VORN_HOOK_LINK_CHARACTER]; break;
    case 0x44:
        row = {12, 12, VORN_HOOK_PICTURE_START, 1, false, false};
        new_link = &slots[VORN_HOOK_PICTURE_CHARACTER];
        break;
    case 0x45:
        row.needs = 4;
        if (in.has(4)) row.consumed = third == 0x1F ? 2 : 4;
        break;
    case 0x4A:
        row = {18, 18, VORN_HOOK_SOUND_FILE_START, 5, false, false};
        break;
    case 0x4D:
        row = {20, 20, VORN_HOOK_COLOR_PICTURE_START, 3, false, false};
        break;
    case 0x6A: row = {2, 2, VORN_HOOK_SOUND_FILE_END, 0, false, false}; break;
    case 0x6D: row = {2, 2, VORN_HOOK_COLOR_PICTURE_END, 0, false, false}; break;
    case 0x52: case 0x64:
        row = {8, 8, VORN_HOOK_PICTURE_END, 3, false, true};
        new_link = &vorn::no_hook;
        break;
    case 0x53:
        row = {10, 10, VORN_HOOK_SOUND_END, 1, false, false};
        new_link = &vorn::no_hook;
        break;
    case 0x61: row.hook = VORN_HOOK_KEYWORD_END; new_link = &vorn::no_hook; break;
    case 0x62:
        row = {8, 8, VORN_HOOK_REFERENCE_END, 3, false, true};
        new_link = &vorn::no_hook;
        break;
    case 0x63:
        row = {8, 8, VORN_HOOK_LINK_END, 3, false, true};
        new_link = &vorn::no_hook;
        break;
    default:
        // 4A and 4D, members of this group, are the media regions above.
        if ((b >= 0x35 && b <= 0x3F) || (b >= 0x49 && b <= 0x4F) || (b >= 0x70 && b <= 0x8F))
            new_skip = b + 0x20;
        else if (b >= 0xE4 && b % 2 == 0)
            new_skip = b + 1;
        else if (c.skip_code == b)
            new_skip = -1;
        break;
    }
    return true;
}

Step escape(const Call &call, Event &e) {
    TextContext &c = call.context;
    const vorn::ByteReader in = unread_bytes(c);
    if (!in.has(2)) return text_cut_short();
    const int b = in.peek(1);
    e.argv[0] = 0x1F00 + b;

    EscapePlan plan;
    if (!plan_escape(call, in, &plan)) return Step::finish;
    const EscapeRow &row = plan.row;
    Hook *slots = call.hookset->hooks;
    if (!in.has(std::size_t(row.needs))) return text_cut_short();

    e.consumed = row.consumed;
    e.argc = row.argc;
    escape_operands(b, row, in.span(std::size_t(row.needs)), e);

    if (row.stop_point && c.printable_seen && call.content_type == VORN_CONTENT_TEXT) {
        const Hook &stop = slots[VORN_HOOK_STOPCODE];
        if (stop.function != nullptr) {
            c.workspace_touched = true;
            if (stop.function(call.book, call.appendix, c.workspace, VORN_HOOK_STOPCODE, 2, e.argv) < 0)
                return Step::finish;
        }
    }

    const bool skipping = c.skip_code != -1;
    e.length = 0;
    if (!skipping && row.hook != VORN_HOOK_NONE) {
        if (row.hook == VORN_HOOK_NEWLINE) {
            std::strcpy(c.workspace, "\n");
            e.length = 1;
        }
        const Hook &hook = slots[row.hook];
        if (!call_hook(call, hook, hook.code, e.argc, e.argv)) return Step::failed;
    }
    if (!workspace_holds_string(call.context)) return Step::failed;

    if (plan.new_narrow >= 0) c.narrow = plan.new_narrow;
    if (plan.new_style != nullptr) c.style_hook = plan.new_style;
    if (plan.new_link != nullptr) c.link_hook = plan.new_link;
    if (plan.new_skip != -2) c.skip_code = plan.new_skip;
    return Step::go_on;
}

// In UTF-8 mode an external character with a mapping becomes its mapped
// text, in place of the font hook; the region hooks still see it.
bool mapped_character(const Call &call, bool wide, Event &e) {
    if (!call.utf8) return false;
    const char *text = vorn::gaiji_text(call.book, wide, e.argv[0]);
    if (text == nullptr) return false;
    const std::size_t n = std::strlen(text);  // maps hold at most 127 bytes a text
    std::memcpy(call.context.workspace, text, n + 1);
    e.length = int(n);
    return true;
}

Step character(const Call &call, Event &e) {
    TextContext &c = call.context;
    const vorn::ByteReader in = unread_bytes(c);
    if (!in.has(1)) return text_cut_short();
    Hook *slots = call.hookset->hooks;
    const bool skipping = c.skip_code != -1;
    const unsigned ch = unsigned(in.peek(0));
    int slot;
    c.printable_seen = 1;

    if (is_iso(call.book)) {
        if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFE)) {
            e.argv[0] = int(ch);
            e.consumed = 1;
            e.length = 0;
            if (skipping) return Step::go_on;
            c.workspace[0] = char(ch);
            e.length = call.utf8 ? vorn::encode_utf8(ch, c.workspace) : 1;
            c.workspace[e.length] = '\0';
            slot = VORN_HOOK_ISO8859_1;
        } else {
            if (!in.has(2)) return text_cut_short();
            const unsigned d = unsigned(in.peek(1));
            e.argv[0] = int(ch << 8 | d);
            e.consumed = 2;
            e.length = 0;
            if (skipping) return Step::go_on;
            e.length = -1;  // the stored bytes may hold a NUL
            c.workspace[0] = char(ch);
            c.workspace[1] = char(d);
            c.workspace[2] = '\0';
            slot = mapped_character(call, false, e) ? VORN_HOOK_NONE : VORN_HOOK_NARROW_FONT;
        }
    } else {
        if (!in.has(2)) return text_cut_short();
        const unsigned d = unsigned(in.peek(1));
        e.argv[0] = int(ch << 8 | d);
        e.consumed = 2;
        e.length = 0;
        if (skipping) return Step::go_on;
        e.length = 2;
        const bool first_jis = ch >= 0x21 && ch <= 0x7E;
        if (first_jis && d >= 0x21 && d <= 0x7E) {
            if (call.utf8) {
                e.length = vorn::put_jis_utf8(ch, d, c.workspace);
            } else {
                c.workspace[0] = char(ch | 0x80);
                c.workspace[1] = char(d | 0x80);
            }
            if (c.narrow) {
                slot = VORN_HOOK_NARROW_JISX0208;
                e.argc = 0;
            } else {
                slot = VORN_HOOK_WIDE_JISX0208;
            }
        } else if (first_jis && d >= 0xA1 && d <= 0xFE) {
            if (call.utf8) {
                e.length = vorn::put_jis_utf8(ch, d & 0x7F, c.workspace);
            } else {
                c.workspace[0] = char(ch | 0x80);
                c.workspace[1] = char(d);
            }
            slot = VORN_HOOK_MIXED_CHARACTER;
            e.argc = 0;
        } else {
            c.workspace[0] = char(ch);
            c.workspace[1] = char(d);
            slot = c.narrow ? VORN_HOOK_NARROW_FONT : VORN_HOOK_WIDE_FONT;
            e.length = -1;  // the stored bytes may hold a NUL
        }
        c.workspace[e.length > 2 ? e.length : 2] = '\0';
        if (e.length < 0 && mapped_character(call, !c.narrow, e)) slot = VORN_HOOK_NONE;
    }

    if (slot != VORN_HOOK_NONE && !call_hook(call, slots[slot], slot, e.argc, e.argv)) return Step::failed;
    if (!call_hook(call, *c.style_hook, c.style_hook->code, 0, e.argv)) return Step::failed;
    if (!call_hook(call, *c.link_hook, c.link_hook->code, 0, e.argv)) return Step::failed;
    if (!workspace_holds_string(call.context)) return Step::failed;
    return Step::go_on;
}

// The ASCII equivalents of the default narrow hook, by 7-bit row (0x21 or
// 0x23) and cell, taken once from the hook's own table: run_plain gives the
// hook's output from here when it finds that hook in the narrow slot.
struct AsciiTable {
    char row1[94];
    char row3[94];
    AsciiTable() {
        for (int cell = 0; cell < 94; ++cell) {
            row1[cell] = vorn::ascii_equivalent(0xA1, static_cast<unsigned char>(0xA1 + cell));
            row3[cell] = vorn::ascii_equivalent(0xA3, static_cast<unsigned char>(0xA1 + cell));
        }
    }
    char lookup(unsigned row, unsigned cell) const {
        return row == 0x21 ? row1[cell - 0x21] : row == 0x23 ? row3[cell - 0x21] : 0;
    }
};
const AsciiTable ascii_table;

// run_plain in an ISO 8859-1 book: printable bytes, in UTF-8 mode as two
// bytes each above 0x7F.
int run_plain_iso(const Call &call, const unsigned char *p, int available, char *out, int room, int *written) {
    TextContext &c = call.context;
    const Hook *slots = call.hookset->hooks;
    if (slots[VORN_HOOK_ISO8859_1].function != nullptr || c.style_hook->function != nullptr ||
        c.link_hook->function != nullptr)
        return 0;
    int in = 0, o = 0;
    if (call.utf8) {
        while (in < available && o + 2 <= room) {
            const unsigned ch = p[in];
            if (ch >= 0x20 && ch <= 0x7E) {
                out[o++] = char(ch);
            } else if (ch >= 0xA0 && ch <= 0xFE) {
                out[o++] = char(0xC0 | ch >> 6);
                out[o++] = char(0x80 | (ch & 0x3F));
            } else {
                break;
            }
            ++in;
        }
    } else {
        const int limit = available < room ? available : room;
        while (in < limit && ((p[in] >= 0x20 && p[in] <= 0x7E) || (p[in] >= 0xA0 && p[in] <= 0xFE))) {
            out[in] = char(p[in]);
            ++in;
        }
        o = in;
    }
    if (in > 0) c.printable_seen = 1;
    c.cache_cursor += in;
    c.cache_length -= in;
    *written = o;
    return in;
}

// One escape 1F b at p[in] in run_plain when its slot has no function:
// its effect, the newline it writes at out[*o] in text mode; returns the
// bytes it takes, or 0 when the event loop must handle it.
inline int plain_escape(const Call &call, const unsigned char *p, int in, int available, char *out, int *o) {
    TextContext &c = call.context;
    const Hook *slots = call.hookset->hooks;
    const unsigned b = p[in + 1];
    switch (b) {
    case 0x04:
    case 0x05:
        if (slots[b == 0x04 ? VORN_HOOK_NARROW_START : VORN_HOOK_NARROW_END].function != nullptr) return 0;
        c.narrow = b == 0x04;
        return 2;
    case 0x0A:
        if (call.content_type != VORN_CONTENT_TEXT || slots[VORN_HOOK_NEWLINE].function != nullptr) return 0;
        out[(*o)++] = '\n';
        return 2;
    case 0x10:
    case 0x11:
        if (slots[b == 0x10 ? VORN_HOOK_NO_BREAK_START : VORN_HOOK_NO_BREAK_END].function != nullptr) return 0;
        return 2;
    case 0x42:
        if (slots[VORN_HOOK_REFERENCE_START].function != nullptr || in + 4 > available) return 0;
        c.link_hook = &slots[VORN_HOOK_REFERENCE_CHARACTER];
        return p[in + 2] == 0x00 ? 4 : 2;
    case 0x62:
        if (slots[VORN_HOOK_REFERENCE_END].function != nullptr || in + 8 > available) return 0;
        c.link_hook = &vorn::no_hook;
        return 8;
    case 0x4A:
    case 0x4D:
    case 0x6A:
    case 0x6D: {
        const int slot = b == 0x4A   ? VORN_HOOK_SOUND_FILE_START
                         : b == 0x4D ? VORN_HOOK_COLOR_PICTURE_START
                         : b == 0x6A ? VORN_HOOK_SOUND_FILE_END
                                     : VORN_HOOK_COLOR_PICTURE_END;
        const int length = b == 0x4A ? 18 : b == 0x4D ? 20 : 2;
        if (slots[slot].function != nullptr || in + length > available) return 0;
        return length;
    }
    default:
        return 0;
    }
}

// Interprets the bulk of most entries without the general event loop:
// characters and the simple escapes (narrow mode, newline, no-break,
// reference start and end, the media regions' escapes) whose hook slots have
// no function, with exactly the output and effects the event loop would give
// them.  Wide JIS X 0208 characters go out in EUC-JP (or UTF-8); narrow ones
// under the default narrow hook go through its table.  Stops at anything else, when the buffer may be full,
// and where a cache fill would be due.  Returns the bytes consumed and
// stores the bytes written in *written.
int run_plain(const Call &call, char *out, int room, int *written) {
    TextContext &c = call.context;
    *written = 0;
    if (c.skip_code != -1 || room < 2) return 0;
    const int available = c.end_of_file ? c.cache_length : c.cache_length - cache_margin - 1;
    if (available <= 0) return 0;
    // One check of the span; the loops below keep their indexes below
    // `available`.
    const unsigned char *p = unread_bytes(c).view(std::size_t(available));
    if (p == nullptr) return 0;
    if (is_iso(call.book)) return run_plain_iso(call, p, available, out, room, written);

    // The default narrow hook is recognised by its address: instead of being
    // called it is replayed from ascii_table, built from that hook's own
    // table.  text_test's FastPathMatchesTheHookPath reads random entries
    // both ways and must get the same result at every call.
    const Hook *slots = call.hookset->hooks;
    const HookFunction narrow_hook = slots[VORN_HOOK_NARROW_JISX0208].function;
    const bool narrow_plain = narrow_hook == nullptr || narrow_hook == vorn_hook_euc_to_ascii;
    const bool narrow_ascii = narrow_hook == vorn_hook_euc_to_ascii;
    const bool wide_plain = slots[VORN_HOOK_WIDE_JISX0208].function == nullptr;
    const bool utf8 = call.utf8;
    int in = 0, o = 0;
    while (in + 2 <= available && o + 2 <= room) {
        const unsigned a = p[in], b = p[in + 1];
        if (a == 0x1F) {
            const int taken = plain_escape(call, p, in, available, out, &o);
            if (taken == 0) break;
            in += taken;
            continue;
        }
        if (a - 0x21 > 0x7E - 0x21 || b - 0x21 > 0x7E - 0x21) break;
        if (!(c.narrow ? narrow_plain : wide_plain)) break;
        if (c.style_hook->function != nullptr || c.link_hook->function != nullptr) break;
        const char ascii = c.narrow && narrow_ascii ? ascii_table.lookup(a, b) : 0;
        if (ascii != 0) {
            out[o++] = ascii;
        } else if (utf8) {
            if (o + 3 > room) break;
            o += vorn::put_jis_utf8(a, b, out + o);
        } else {
            out[o] = char(a | 0x80);
            out[o + 1] = char(b | 0x80);
            o += 2;
        }
        c.printable_seen = 1;
        in += 2;
    }
    c.cache_cursor += in;
    c.cache_length -= in;
    *written = o;
    return in;
}

// Ends the call's text and puts it into the kanji mode's code.  Text of an
// ISO 8859-1 book is not EUC-JP: converting it would pair an accented
// letter with the byte after it and destroy both, so it stays as it is.
int finish(const Call &call, char *text, int written) {
    text[written] = '\0';
    if (vorn::output_kanji_mode() == VORN_KANJI_SJIS && !is_iso(call.book)) euc2sjis(text);
    return written;
}

int interpret(const Call &call, char *text, int max_length) {
    TextContext &c = call.context;
    Subbook *subbook = call.book->current_subbook;
    int room = max_length;
    int written = 0;

    if (c.pending_length > 0) {
        if (room < c.pending_length) {
            text[0] = '\0';
            return 0;
        }
        std::memcpy(text, c.workspace, std::size_t(c.pending_length));
        written = c.pending_length;
        room -= c.pending_length;
        c.pending_length = 0;
    }

    for (;;) {
        c.workspace[0] = '\0';
        if (!fill_cache(c, subbook)) return -1;
        if (c.cache_length == 0) return VORN_FAIL_FORMAT(VORN_ERR_FORMAT_TEXT);

        int out = 0;
        if (run_plain(call, text + written, room, &out) > 0) {
            written += out;
            room -= out;
            continue;
        }

        Event e;
        c.workspace_touched = false;
        const Step step = c.cache[c.cache_cursor] == 0x1F ? escape(call, e) : character(call, e);
        if (step == Step::failed) return -1;
        if (step == Step::finish) return finish(call, text, written);
        c.cache_cursor += e.consumed;
        c.cache_length -= e.consumed;

        // A hook may have written anything (but a string: the event checked).
        const int n = !c.workspace_touched && e.length >= 0 ? e.length : int(std::strlen(c.workspace));
        if (n > room) {
            c.pending_length = n;
            return finish(call, text, written);
        }
        std::memcpy(text + written, c.workspace, std::size_t(n));
        written += n;
        room -= n;
    }
}

// The checks shared by the three reading operations, and the first-call
// set-up.  Returns 1 to go on, 0 for "ended heading: return 0 untouched",
// -1 on failure.
int begin_call(Book *book, Appendix *appendix, Hookset **hookset, int content_type) {
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    if (subbook->text_descriptor < 0) return vorn::fail(VORN_ERR_NO_START_FILE);
    TextContext &c = vorn::state_of(book)->text;
    if (hookset != nullptr && *hookset == nullptr) {
        *hookset = vorn::default_hookset();
    }
    if (c.book_code == -1) return vorn::fail(VORN_ERR_NO_PREVIOUS_CONTENT);
    if (c.call_count > 0) {
        if (book->code != c.book_code) return vorn::fail(VORN_ERR_DIFFERENT_BOOK);
        if (subbook->code != c.subbook_code) return vorn::fail(VORN_ERR_DIFFERENT_SUBBOOK);
        if (c.content_type != content_type) return vorn::fail(VORN_ERR_DIFFERENT_CONTENT);
        if (content_type != VORN_CONTENT_RAWTEXT && c.heading_done) return 0;
    } else {
        c.content_type = content_type;
        if (hookset != nullptr) {
            const Hook &init = (*hookset)->hooks[VORN_HOOK_INITIALIZE];
            if (init.function != nullptr &&
                init.function(book, appendix, nullptr, VORN_HOOK_INITIALIZE, 0, nullptr) < 0)
                return vorn::fail(VORN_ERR_HOOK_WORKSPACE);
        }
    }
    ++c.call_count;
    return 1;
}

int read_text(Book *book, Appendix *appendix, Hookset *hookset, char *text, int max_length, int content_type) {
    const int go_on = begin_call(book, appendix, &hookset, content_type);
    if (go_on <= 0) return go_on;
    if (max_length < 0) max_length = 0;
    Call call{vorn::state_of(book)->text, book, appendix, hookset, content_type};
    call.utf8 = vorn::output_kanji_mode() == VORN_KANJI_UTF8;
    return interpret(call, text, max_length);
}

}  // namespace

void vorn::reset_text(Book *book) {
    BookState *state = vorn::state_of(book);
    if (state == nullptr) return;
    TextContext &context = state->text;
    context.book_code = -1;
    context.subbook_code = -1;
    context.content_type = VORN_CONTENT_NONE;
    context.call_count = 0;
    context.cache_book = -1;
}

// Each book has its own text context now, which selecting or deselecting a
// subbook resets; there is no process-wide one left to reset.
void vorn_initialize_text(void) {}

int vorn_seek(Book *book, const Position *position) {
    Subbook *subbook = book->current_subbook;
    if (subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_SUBBOOK);
    if (subbook->text_descriptor < 0) return vorn::fail(VORN_ERR_NO_START_FILE);
    TextContext &c = vorn::state_of(book)->text;
    c.call_count = 0;
    c.book_code = book->code;
    c.subbook_code = subbook->code;
    // -1 for a position outside any file: reading from it fails.
    const long long location = vorn::page_location(position->page, position->offset);
    c.seek_location = location;
    const int cached = c.cache_cursor + c.cache_length;
    const long long origin = c.location - cached;
    if (c.cache_book == book->code && c.cache_subbook == subbook->code && location >= origin &&
        location < c.location) {
        c.cache_cursor = int(location - origin);
        c.cache_length = cached - c.cache_cursor;
    } else {
        c.location = location;
        c.cache_cursor = 0;
        c.cache_length = 0;
        c.end_of_file = 0;
        c.cache_book = book->code;
        c.cache_subbook = subbook->code;
    }
    c.pending_length = 0;
    c.style_hook = &vorn::no_hook;
    c.link_hook = &vorn::no_hook;
    c.narrow = 0;
    c.printable_seen = 0;
    c.heading_done = 0;
    c.skip_code = -1;
    return 0;
}

int vorn_text(Book *book, Appendix *appendix, Hookset *hookset, char *text, int max_length) {
    return read_text(book, appendix, hookset, text, max_length, VORN_CONTENT_TEXT);
}

int vorn_heading(Book *book, Appendix *appendix, Hookset *hookset, char *text, int max_length) {
    return read_text(book, appendix, hookset, text, max_length, VORN_CONTENT_HEADING);
}

int vorn_rawtext(Book *book, char *buffer, int length) {
    const int go_on = begin_call(book, nullptr, nullptr, VORN_CONTENT_RAWTEXT);
    if (go_on <= 0) return go_on;
    Subbook *subbook = book->current_subbook;
    const long long location = vorn::state_of(book)->text.seek_location;
    if (!vorn::seek_location(&subbook->text_file, subbook->text_descriptor, location))
        return vorn::fail(VORN_ERR_SEEK_TEXT);
    if (length <= 0) return 0;
    const int got = vorn_zread(&subbook->text_file, subbook->text_descriptor, buffer, length);
    if (got < 0) return vorn::fail(VORN_ERR_READ_TEXT);
    if (got < length) vorn_error = VORN_ERR_READ_TEXT;
    return got;
}
