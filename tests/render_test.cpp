// The HTML renderer: events recorded from real entry text, the fragments
// and plain text made of them, escaping of hostile text, and balanced
// elements for any order of events.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "book_writer.h"
#include "records.h"
#include "render.h"
#include "text_writer.h"
#include "vorn.h"

using namespace vorn_test;
using vorn_render::Entry;
using vorn_render::Event;
using vorn_render::EventKind;
using vorn_render::Links;

namespace {

// A bound one-subbook EB book holding the given entries.
struct RenderBook {
    // Members are destroyed in reverse order, so the book guard goes before the directory its book
    // was bound to. Keep the directory declared first.
    TempDir dir;
    BookGuard book;
    // Filled by write_text_book; the tests read an entry by passing its position from here, such
    // as positions[0] for the first.
    std::vector<Position> positions;
    // The checks are EXPECT because GoogleTest's ASSERT macros return from the enclosing function
    // and cannot be used in a constructor. A failed setup therefore still reaches the test body.
    RenderBook(const std::vector<std::string> &entries, int character_code) {
        positions = write_text_book(dir.path, VORN_DISC_EB, entries);
        EXPECT_EQ(vorn_bind(book.get(), dir.path.c_str()), 1);
        // Set after binding and before the subbook is selected, so the test's value is the one in
        // place when the selection runs.
        book->character_code = character_code;
        EXPECT_EQ(vorn_set_subbook(book.get(), 0), 0);
        // The mode is a global, not part of the book, so it is set again for every fixture. A test
        // that wants another mode has to change it after building its RenderBook.
        kanji_mode = VORN_KANJI_UTF8;
    }
};

// Built on first use and then shared by the tests that want the default options. What is read goes
// into the caller's Entry, so the tests share no result through it.
vorn_render::Recorder &recorder() {
    static vorn_render::Recorder r;
    return r;
}

Links test_links() {
    Links links;
    // Page and offset are written in decimal here while data-target is hexadecimal, so the two
    // cannot be confused: page 12, offset 0x40 gives "#e12-64" beside "c:40".
    links.reference_url = [](const Position &p) { return "#e" + std::to_string(p.page) + "-" + std::to_string(p.offset); };
    // Code A121 alone has an image. Its URL holds a raw ampersand, which the expected HTML shows
    // as &amp;amp; inside the src attribute. The empty string for other codes means there is no
    // image.
    links.external_url = [](int wide, int code) {
        return code == 0xA121 ? std::string(wide ? "z" : "h") + "/A121.gif?a=1&b=2" : std::string();
    };
    // A122 has text but no image, and A123 and B030 have neither, so the three outcomes are
    // covered: an img element, mapped text, and the placeholder marked as missing.
    links.external_text = [](int, int code) { return code == 0xA122 ? std::string("\xC3\xA9") : std::string(); };
    links.picture_url = [](int kind, const Position &p) {
        return "pic-" + std::to_string(kind) + "-" + std::to_string(p.page) + "-" + std::to_string(p.offset);
    };
    // sound_url stays unset, so a sound region comes out as a plain span. The balance test sets it
    // itself.
    return links;
}

struct Rendered {
    std::string html, plain, heading;
};

// Takes one entry through the whole path: write a book, read the text, make HTML and plain text,
// then read the heading at the same position. The book is gone on return; the result holds plain
// strings.
Rendered render(const std::string &entry_bytes, int character_code = VORN_CHARCODE_JISX0208,
                const Links &links = test_links()) {
    RenderBook book({entry_bytes}, character_code);
    Rendered r;
    Entry entry;
    EXPECT_EQ(vorn_render::read_text(book.book.get(), nullptr, recorder(), book.positions[0], entry), 0)
        << vorn_error;
    vorn_render::to_html(entry, links, r.html);
    vorn_render::to_plain(entry, links, r.plain);
    // The same Entry is used again, which relies on read_heading replacing the earlier text and
    // events. Otherwise the heading would begin with the whole entry.
    EXPECT_EQ(vorn_render::read_heading(book.book.get(), nullptr, recorder(), book.positions[0], entry), 0);
    vorn_render::to_plain(entry, links, r.heading);
    return r;
}

struct Case {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char *name;
    EntryText text;
    const char *html;
    const char *plain;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages; without
// it the parameter would be shown as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// In unbalanced_marks, ending the emphasis while a keyword is open closes both elements and opens
// the keyword again, so ｃ is still a keyword. The subscript end has no start and leaves no trace,
// and the superscript still open at the end of the text is closed there. In
// reference_inside_a_reference the inner one becomes a span, since HTML forbids an a element
// inside another; each end event pairs with the innermost open start, giving 1:2 inside and 3:4
// outside.
std::vector<Case> cases() {
    // The target of a reference or picture is given by its end event, yet the HTML needs it in the
    // start tag, so the renderer has to look ahead. Indent level 3 is expected as 2em of padding
    // and adds nothing to the plain text. External characters appear in plain text as mapped text
    // or as a placeholder, where z marks a wide and h a narrow one; an image alone does not
    // replace the placeholder.
    return {
        {"characters", EntryText().text("見出し").end(), "見出し", "見出し"},
        {"newline_and_indent", EntryText().text("見").newline().indent(3).text("本文").newline().end(),
         "見<br><span class=\"indent\" data-level=\"3\" style=\"padding-left:2em\"></span>本文<br>", "見\n本文\n"},
        {"marks",
         EntryText()
             .text("ａ")
             .emphasis_start().text("強").emphasis_end()
             .subscript_start().text("下").subscript_end()
             .superscript_start().text("上").superscript_end()
             .no_break_start().text("続").no_break_end()
             .keyword_start(2).text("鍵").keyword_end()
             .end(),
         "ａ<span class=\"emphasis\">強</span><sub class=\"subscript\">下</sub><sup class=\"superscript\">上</sup>"
         "<span class=\"nobreak\">続</span><span class=\"keyword\">鍵</span>",
         "ａ強下上続鍵"},
        {"reference",
         EntryText().text("見").reference_start().text("参照").reference_end(12, 0x40).end(),
         "見<a class=\"reference\" href=\"#e12-64\" data-target=\"c:40\">参照</a>", "見参照"},
        {"link", EntryText().link_start().text("先").link_end(3, 5).end(),
         "<a class=\"link\" href=\"#e3-5\" data-target=\"3:5\">先</a>", "先"},
        {"external_characters",
         EntryText().external(0xA121).narrow_start().external(0xA121).external(0xA122).external(0xA123)
             .narrow_end().external(0xB030).end(),
         "<img class=\"gaiji wide\" src=\"z/A121.gif?a=1&amp;b=2\" alt=\"{z:A121}\" height=\"16\">"
         "<span class=\"narrow\"><img class=\"gaiji narrow\" src=\"h/A121.gif?a=1&amp;b=2\" alt=\"{h:A121}\" "
         "height=\"16\"><span class=\"gaiji\" title=\"{h:A122}\">\xC3\xA9</span>"
         "<span class=\"gaiji missing\">{h:A123}</span></span><span class=\"gaiji missing\">{z:B030}</span>",
         "{z:A121}{h:A121}\xC3\xA9{h:A123}{z:B030}"},
        {"monochrome_picture", EntryText().picture_start().text("図").picture_end(7, 9).end(),
         "<span class=\"picture\" data-position=\"7:9\"><img class=\"picture\" src=\"pic-0-7-9\" alt=\"\">図</span>",
         "図"},
        {"sound_region_without_positions", EntryText().sound_start().text("音").sound_end().end(),
         "<span class=\"sound\">音</span>", "音"},
        {"unbalanced_marks",
         EntryText().emphasis_start().text("ａ").keyword_start(2).text("ｂ").emphasis_end().text("ｃ")
             .keyword_end().subscript_end().text("ｄ").superscript_start().text("ｅ").end(),
         "<span class=\"emphasis\">ａ<span class=\"keyword\">ｂ</span></span><span class=\"keyword\">ｃ</span>ｄ"
         "<sup class=\"superscript\">ｅ</sup>",
         "ａｂｃｄｅ"},
        {"reference_inside_a_reference",
         EntryText().reference_start().text("外").reference_start().text("内").reference_end(1, 2)
             .reference_end(3, 4).end(),
         "<a class=\"reference\" href=\"#e3-4\" data-target=\"3:4\">外<span class=\"reference\" "
         "data-target=\"1:2\">内</span></a>",
         "外内"},
    };
}

// The fixture has no state of its own; each case builds its own book inside render.
class Fragments : public testing::TestWithParam<Case> {};

TEST_P(Fragments, HtmlAndPlainText) {
    const Case &c = GetParam();
    const Rendered r = render(c.text.bytes());
    EXPECT_EQ(r.html, c.html);
    EXPECT_EQ(r.plain, c.plain);
}

// The lambda names the tests after their cases, as in
// Entries/Fragments.HtmlAndPlainText/newline_and_indent, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Entries, Fragments, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The plain text equals the library's own output (default hooks, no
// appendix) wherever they can agree: characters and line breaks.
TEST(Render, PlainTextIsTheLibrarysText) {
    const EntryText text = EntryText().text("見出し").newline().indent(2).text("本文です。").keyword_start(2)
                               .text("鍵").keyword_end().newline().reference_start().text("参照")
                               .reference_end(12, 0x40).end();
    const Rendered r = render(text.bytes());
    // The fixture's constructor sets the mode to UTF-8, so the switch to EUC-JP has to come after
    // it.
    RenderBook book({text.bytes()}, VORN_CHARCODE_JISX0208);
    // The library's EUC-JP output, converted by the library.
    kanji_mode = VORN_KANJI_EUC;
    // vorn_text takes no position and reads on from where the book stands, so the seek must come
    // first.
    ASSERT_EQ(vorn_seek(book.book.get(), &book.positions[0]), 0);
    char buffer[4096];
    // One byte of the buffer is kept back for the terminator; the conversion below gets no length
    // and depends on it.
    const int n = vorn_text(book.book.get(), nullptr, nullptr, buffer, sizeof buffer - 1);
    // Restored before the ASSERT that follows, which would leave the function on failure with the
    // global still in EUC-JP.
    kanji_mode = VORN_KANJI_UTF8;
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, std::size_t(n)), text.expected());
    char utf8[8192];
    vorn_text_to_utf8(book.book.get(), buffer, utf8, int(sizeof utf8));
    EXPECT_EQ(r.plain, utf8);
    // The literal keeps the comparison above from passing when both sides are wrong in the same
    // way. Keyword and reference marks leave no characters behind.
    EXPECT_EQ(r.plain, "見出し\n本文です。鍵\n参照");
    EXPECT_EQ(r.heading, "見出し");
}

// Hostile text in an ISO 8859-1 book: markup characters, quotes, and bytes
// that are no text come out escaped or replaced; the output is valid UTF-8.
// The first line of a text read equals the heading read at the same place,
// events included; a text without a line break gives none.
TEST(Render, FirstLineOfTheTextIsTheHeading) {
    // The three texts have a break after plain characters, a break while emphasis is still open,
    // and a break at the very start, which makes an empty first line.
    const EntryText texts[] = {
        EntryText().text("見出し").newline().text("本文").end(),
        EntryText().narrow_start().text("ａ").external(0xA121).narrow_end().reference_start().text("参")
            .reference_end(3, 4).emphasis_start().text("強").newline().emphasis_end().text("本文").end(),
        EntryText().newline().text("本文").end(),
    };
    for (const EntryText &t : texts) {
        RenderBook book({t.bytes()}, VORN_CHARCODE_JISX0208);
        Entry text, heading, line;
        ASSERT_EQ(vorn_render::read_text(book.book.get(), nullptr, recorder(), book.positions[0], text), 0);
        ASSERT_EQ(vorn_render::read_heading(book.book.get(), nullptr, recorder(), book.positions[0], heading), 0);
        ASSERT_TRUE(vorn_render::first_line(text, line));
        EXPECT_EQ(line.text, heading.text);
        std::string a, b;
        vorn_render::to_html(line, test_links(), a);
        vorn_render::to_html(heading, test_links(), b);
        EXPECT_EQ(a, b);
        // Equal HTML does not prove equal events, since an event may produce no markup, so the
        // counts are compared as well.
        EXPECT_EQ(line.events.size(), heading.events.size());
    }
    // A stop code ends the text before its first line does.
    RenderBook book({EntryText().text("見").keyword_start(1).text("鍵").keyword_end().newline().end().bytes()},
                    VORN_CHARCODE_JISX0208);
    Entry text, line;
    ASSERT_EQ(vorn_render::read_text(book.book.get(), nullptr, recorder(), book.positions[0], text), 0);
    // The newline lies behind the stop code and never gets into the text, although the read itself
    // succeeds. The false result tells the caller that the heading cannot be taken from this text.
    EXPECT_FALSE(vorn_render::first_line(text, line));
}

TEST(Render, TheStartOfATextIsAPrefixOfTheWholeText) {
    EntryText long_text;
    long_text.text("見出し").newline();
    // Each round adds six bytes of UTF-8 for 本文 besides its marks and break, so the text is at
    // least 4800 bytes, far beyond the 100 asked for below.
    for (int i = 0; i < 800; ++i) long_text.emphasis_start().text("本文").emphasis_end().newline();
    RenderBook book({long_text.end().bytes()}, VORN_CHARCODE_JISX0208);
    Entry whole, start;
    ASSERT_EQ(vorn_render::read_text(book.book.get(), nullptr, recorder(), book.positions[0], whole), 0);
    // A result of 1 means the read stopped before the end of the text, and 0 that it reached the
    // end. The size is a minimum, not a cap: the start may be longer than 100 bytes.
    ASSERT_EQ(vorn_render::read_text_start(book.book.get(), nullptr, recorder(), book.positions[0], 100, start), 1);
    EXPECT_GE(start.text.size(), 100u);
    EXPECT_LT(start.text.size(), whole.text.size());
    EXPECT_EQ(whole.text.compare(0, start.text.size(), start.text), 0);
    // This has to be an ASSERT: std::equal is given no end for the second range and would run past
    // the whole text's events if the start had more.
    ASSERT_LE(start.events.size(), whole.events.size());
    EXPECT_TRUE(std::equal(start.events.begin(), start.events.end(), whole.events.begin(),
                           [](const vorn_render::Event &a, const vorn_render::Event &b) { return a.kind == b.kind; }));
    // Asked for more than there is: the whole text, and its end.
    ASSERT_EQ(vorn_render::read_text_start(book.book.get(), nullptr, recorder(), book.positions[0], 1 << 20, start), 0);
    EXPECT_EQ(start.text, whole.text);
}

TEST(Render, HostileTextIsEscaped) {
    struct Hostile {
        // Bytes are ISO 8859-1, where every byte above 0x9F is a character: E9 becomes C3 A9 in
        // UTF-8, and the no-break space A0 becomes C2 A0, not an ordinary space.
        const char *bytes;
        const char *html;
    };
    const Hostile hostile[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b", "a &amp; b"},
        {"\"q\" 'p'", "&quot;q&quot; &#39;p&#39;"},
        {"caf\xE9", "caf\xC3\xA9"},
        {"x\xA0y", "x\xC2\xA0y"},
    };
    for (const Hostile &h : hostile) {
        const Rendered r = render(EntryText().latin(h.bytes).end().bytes(), VORN_CHARCODE_ISO8859_1);
        EXPECT_EQ(r.html, h.html) << h.bytes;
    }
}

TEST(Render, ControlBytesAndInvalidSequencesAreReplaced) {
    struct Raw {
        // A std::string and not a char pointer, because the first row has a zero byte inside; its
        // length of 3 is given explicitly for the same reason.
        std::string text;
        std::string html;
        std::string plain;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // A well-formed sequence for a control character gives one replacement, as C2 85 does, while a
    // malformed one gives one for each byte: the surrogate ED A0 80 gives three. A valid four-byte
    // character passes unchanged. Plain text gets the same replacements but keeps "<" as it is.
    const Raw raw[] = {
        {std::string("a\0b", 3), "a" + fffd + "b", "a" + fffd + "b"},
        {"tab\there\x7F", "tab" + fffd + "here" + fffd, "tab" + fffd + "here" + fffd},
        {"\xC2\x85", fffd, fffd},                              // C1 control
        {"\xFF\xFEok", fffd + fffd + "ok", fffd + fffd + "ok"},  // no UTF-8
        {"\xE6\x97", fffd + fffd, fffd + fffd},                  // cut sequence
        {"\xC0\xAF", fffd + fffd, fffd + fffd},                  // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd, fffd + fffd + fffd},  // surrogate
        {"\xF0\x9F\x98\x80<", "\xF0\x9F\x98\x80&lt;", "\xF0\x9F\x98\x80<"},
    };
    for (const Raw &r : raw) {
        Entry entry;
        // The text is put into the Entry directly, without a book, so these bytes reach the
        // renderer whatever a reader would do with them. There are no events, so the empty Links
        // are enough.
        entry.text = r.text;
        std::string html, plain;
        vorn_render::to_html(entry, {}, html);
        vorn_render::to_plain(entry, {}, plain);
        EXPECT_EQ(html, r.html);
        EXPECT_EQ(plain, r.plain);
    }
}

// Any sequence of events gives balanced elements: every start tag has its
// end tag, and ends come in the reverse order of starts.
TEST(Render, ElementsAreBalancedForAnyEventOrder) {
    // The index below is taken modulo 9, the length of this array; change both together.
    const EventKind kinds[] = {EventKind::mark_start,      EventKind::mark_end,      EventKind::reference_start,
                               EventKind::reference_end,   EventKind::picture_start, EventKind::picture_end,
                               EventKind::sound_start,     EventKind::sound_end,     EventKind::newline};
    Links links = test_links();
    // With a URL for sounds, the sound regions in this test can produce a link and not just a
    // span, which puts them under the check for nested a elements too.
    links.sound_url = [](int, const Position &, const Position &) { return std::string("s.mid"); };
    // A fixed seed makes every run use the same sequences, so a failure can be repeated. Unsigned
    // arithmetic wraps, which the generator needs.
    unsigned seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        Entry entry;
        // Zero to eleven events; the first round has 12345 % 12 = 9.
        const int n = int(seed % 12);
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            Event e;
            // The low bits of such a generator repeat after short periods, so the choices use bits
            // from 8 and from 16 upwards.
            e.kind = kinds[(seed >> 8) % 9];
            e.mark = vorn_render::Mark((seed >> 16) % 6);
            e.value = e.kind == EventKind::sound_start ? vorn_render::media_midi : 0;
            entry.events.push_back(e);
            entry.text += 'x';
            // The text gets one marker for each event, in the same order, so the two stay in step.
            // The x before it puts text between the events.
            entry.text += vorn_render::marker;
        }
        // Steps the seed once more outside the loop. Without this, a round with no events would
        // leave it unchanged and every later round would be empty as well.
        seed = seed * 1103515245u + 12345u;
        std::string html;
        vorn_render::to_html(entry, links, html);
        // Check nesting with a stack of tag names.
        std::vector<std::string> stack;
        // Searching for a bare "<" is enough, because the text is made of x and markers, and the
        // link strings hold no such character.
        for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
            // The name ends at a space or at ">". For "&lt;span class=..." it is "span", and an
            // end tag keeps its slash, as in "/span".
            const std::size_t end = html.find_first_of(" >", at);
            std::string name = html.substr(at + 1, end - at - 1);
            // These elements have no end tag in HTML, so they must not go on the stack.
            if (name == "br" || name == "img") continue;
            if (name[0] == '/') {
                // Must stop the test here, since back() and pop_back() on an empty vector are
                // undefined.
                ASSERT_FALSE(stack.empty()) << html;
                EXPECT_EQ(stack.back(), name.substr(1)) << html;
                stack.pop_back();
            } else {
                // Looks through the whole stack, not just the parent, because an a element is
                // forbidden at any depth inside another.
                if (name == "a") {
                    for (const std::string &s : stack) EXPECT_NE(s, "a") << "an <a> inside an <a>: " << html;
                }
                stack.push_back(name);
            }
        }
        EXPECT_TRUE(stack.empty()) << html;
    }
}

TEST(Render, ReferencesWithTheirText) {
    RenderBook book({EntryText().text("見").reference_start().text("参照").external(0xA123).reference_end(12, 0x40)
                         .link_start().text("先").link_end(3, 5).end().bytes()},
                    VORN_CHARCODE_JISX0208);
    Entry entry;
    ASSERT_EQ(vorn_render::read_text(book.book.get(), nullptr, recorder(), book.positions[0], entry), 0);
    // Made from the recorded events alone, in text order. The target comes from the end event, and
    // the text runs from start to end, with placeholders for unmapped characters as no third
    // argument is given.
    const std::vector<vorn_render::Reference> refs = vorn_render::references(entry, test_links());
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].text, "参照{z:A123}");
    EXPECT_EQ(refs[0].target.page, 12);
    EXPECT_EQ(refs[0].target.offset, 0x40);
    // Tells the two kinds of region apart: false for a reference, true for a link.
    EXPECT_FALSE(refs[0].link);
    EXPECT_EQ(refs[1].text, "先");
    EXPECT_TRUE(refs[1].link);
}

// Plain text that lists the external characters without mapped text in
// place of their placeholders, at their places in characters.
TEST(Render, UnmappedCharactersListedWithTheirPlaces) {
    RenderBook book({EntryText().text("見").external(0xA123).text("出し").newline().reference_start().text("参")
                         .external(0xA122).external(0xB030).reference_end(12, 0x40).end().bytes()},
                    VORN_CHARCODE_JISX0208);
    Entry entry;
    ASSERT_EQ(vorn_render::read_text(book.book.get(), nullptr, recorder(), book.positions[0], entry), 0);
    std::string plain = "前";  // counted from what this call writes
    std::vector<vorn_render::Unmapped> unmapped;
    // Passing the list leaves the placeholders out of the text. The result is appended, so the 前
    // already there stays in front.
    vorn_render::to_plain(entry, test_links(), plain, &unmapped);
    EXPECT_EQ(plain, "前見出し\n参\xC3\xA9");
    ASSERT_EQ(unmapped.size(), 2u);
    EXPECT_EQ(unmapped[0].code, 0xA123);
    EXPECT_EQ(unmapped[0].wide, 1);
    EXPECT_EQ(unmapped[0].at, 1u);
    EXPECT_EQ(unmapped[1].code, 0xB030);
    // Places count characters written by this call, not bytes: 見, 出, し, the line break, 参 and é
    // make 6, though é is two bytes. The unmapped A123 at place 1 adds nothing to the count.
    EXPECT_EQ(unmapped[1].at, 6u);
    // The false argument leaves placeholders out of the reference's text as well, so B030 is
    // missing from it.
    const std::vector<vorn_render::Reference> refs = vorn_render::references(entry, test_links(), false);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].text, "参\xC3\xA9");
}

// The recorder's rules: full-width Latin letters in a narrow region become
// ASCII unless the option says otherwise; the stop-code hook can end text.
int stop_everywhere(Book *, Appendix *, char *, HookCode, int, const int *) { return -1; }

TEST(Render, RecorderOptions) {
    RenderBook book({EntryText().narrow_start().text("ＡＢ").narrow_end().keyword_start(0x0100).text("後")
                         .keyword_end().end().bytes()},
                    VORN_CHARCODE_JISX0208);
    // The first hook converts narrow letters and the second decides on stop codes. A null first
    // hook keeps the letters full-width, and a second hook returning -1 ends the text at the
    // keyword, before 後.
    static vorn_render::Recorder wide({nullptr, vorn_hook_stopcode});
    static vorn_render::Recorder stopping({vorn_hook_euc_to_ascii, stop_everywhere});
    const struct {
        vorn_render::Recorder *recorder;
        const char *plain;
    } cases[] = {{&recorder(), "AB後"}, {&wide, "ＡＢ後"}, {&stopping, "AB"}};
    for (const auto &c : cases) {
        Entry entry;
        // Ending the text through the hook is an ordinary end, so the read returns 0 for the
        // stopping recorder too.
        ASSERT_EQ(vorn_render::read_text(book.book.get(), nullptr, *c.recorder, book.positions[0], entry), 0);
        std::string plain;
        vorn_render::to_plain(entry, {}, plain);
        EXPECT_EQ(plain, c.plain);
    }
}

// "page:offset" read back: exactly as written, or as a user types it.
TEST(Render, PositionsReadBack) {
    using vorn_render::PositionCheck;
    using vorn_render::PositionSyntax;
    // Both syntaxes read hexadecimal. The exact one wants bare digits on both sides, at most
    // eight, with leading zeros and capitals allowed. The typed one also takes leading white
    // space, a sign, a 0x prefix and an empty part, which counts as 0. Page 0, page 0x100000 and
    // offset 0x800 are expected to be out of range.
    const struct {
        const char *text;
        PositionSyntax syntax;
        PositionCheck check;
        Position position;  // when not bad
    } cases[] = {
        {"5b:23e", PositionSyntax::exact, PositionCheck::ok, {0x5b, 0x23e}},
        {"0005B:7FF", PositionSyntax::exact, PositionCheck::ok, {0x5b, 0x7ff}},
        {"fffff:0", PositionSyntax::exact, PositionCheck::ok, {0xfffff, 0}},
        {"100000:0", PositionSyntax::exact, PositionCheck::out_of_range, {0x100000, 0}},
        {"0:0", PositionSyntax::exact, PositionCheck::out_of_range, {0, 0}},
        {"1:800", PositionSyntax::exact, PositionCheck::out_of_range, {1, 0x800}},
        {"ffffffff:0", PositionSyntax::exact, PositionCheck::out_of_range, {}},
        {"1:", PositionSyntax::exact, PositionCheck::bad, {}},
        {" 1:2", PositionSyntax::exact, PositionCheck::bad, {}},
        {"0x1:2", PositionSyntax::exact, PositionCheck::bad, {}},
        {"123456789:0", PositionSyntax::exact, PositionCheck::bad, {}},
        {"1:2:3", PositionSyntax::exact, PositionCheck::bad, {}},
        {"12", PositionSyntax::exact, PositionCheck::bad, {}},
        {"1a:2f0", PositionSyntax::typed, PositionCheck::ok, {0x1a, 0x2f0}},
        {"1a:", PositionSyntax::typed, PositionCheck::ok, {0x1a, 0}},
        {" +0x1A:\t0X2f", PositionSyntax::typed, PositionCheck::ok, {0x1a, 0x2f}},
        {":5", PositionSyntax::typed, PositionCheck::out_of_range, {0, 5}},
        {"-1:-5", PositionSyntax::typed, PositionCheck::out_of_range, {-1, -5}},
        {"7fffffff:0", PositionSyntax::typed, PositionCheck::out_of_range, {0x7fffffff, 0}},
        {"80000000:0", PositionSyntax::typed, PositionCheck::bad, {}},
        {"1a:2g", PositionSyntax::typed, PositionCheck::bad, {}},
        {"1a :2", PositionSyntax::typed, PositionCheck::bad, {}},
        {"1a: ", PositionSyntax::typed, PositionCheck::bad, {}},
        {"+:2", PositionSyntax::typed, PositionCheck::bad, {}},
        {"0x:2", PositionSyntax::typed, PositionCheck::bad, {}},
        {"1:2:3", PositionSyntax::typed, PositionCheck::bad, {}},
    };
    for (const auto &c : cases) {
        // No row has -7 as a page or offset, so finding it afterwards shows that nothing was
        // written.
        Position read{-7, -7};
        EXPECT_EQ(vorn_render::parse_position(c.text, &read, c.syntax), c.check) << c.text;
        // An out-of-range position is still stored, so a caller can show it. The exception is
        // ffffffff, which does not fit a signed int and leaves the output alone, as bad input
        // does.
        if (c.check == PositionCheck::bad || std::string(c.text) == "ffffffff:0") {
            EXPECT_EQ(read.page, -7) << c.text;
        } else {
            EXPECT_EQ(read.page, c.position.page) << c.text;
            EXPECT_EQ(read.offset, c.position.offset) << c.text;
        }
    }
}

TEST(Render, PictureKindFromTheFirstBytes) {
    EXPECT_EQ(vorn_render::picture_kind("BM\x36\x12", 4), vorn_render::media_bmp);
    EXPECT_EQ(vorn_render::picture_kind("\xFF\xD8\xFF", 3), vorn_render::media_jpeg);
    // The string has both letters but the length says 1, so the length given must decide and not
    // the terminator.
    EXPECT_EQ(vorn_render::picture_kind("BM", 1), vorn_render::media_none);
    EXPECT_EQ(vorn_render::picture_kind("GIF8", 4), vorn_render::media_none);
    // A null pointer is accepted together with length 0 and gives no kind.
    EXPECT_EQ(vorn_render::picture_kind(nullptr, 0), vorn_render::media_none);
}

// Positions as vquery writes them, external-character codes as the
// placeholder shows them, and the names of media saved by position.
TEST(Render, PositionsCodesAndMediaFileNames) {
    // Lower-case hexadecimal without padding, the form that the exact syntax of parse_position
    // reads back.
    EXPECT_EQ(vorn_render::position_text(Position{0x5b, 0x23e}), "5b:23e");
    EXPECT_EQ(vorn_render::position_text(Position{1, 0}), "1:0");
    EXPECT_EQ(vorn_render::code_text(0xA121), "A121");
    // Codes, unlike positions, are upper case and padded to four digits.
    EXPECT_EQ(vorn_render::code_text(0x2f), "002F");
    EXPECT_EQ(vorn_render::placeholder(1, 0xB12C), "{z:B12C}");
    // The kind gives both the prefix and the extension. The position is written as in
    // position_text, with a hyphen in place of the colon, and media_none gives an empty name.
    const struct {
        int kind;
        Position position;
        const char *name;
    } cases[] = {
        {vorn_render::media_bmp, {0x59, 0}, "picture-59-0.bmp"},
        {vorn_render::media_jpeg, {0x5b, 0x23e}, "picture-5b-23e.jpg"},
        {vorn_render::media_wave, {0x5c, 0}, "sound-5c-0.wav"},
        {vorn_render::media_midi, {0x7fffff, 0x7ff}, "sound-7fffff-7ff.mid"},
        {vorn_render::media_none, {0x5c, 0}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vorn_render::media_file_name(c.kind, c.position), c.name) << c.kind;
}

TEST(Render, DamagedTextFails) {
    // Text read from near the end of the file runs into it without an end.
    RenderBook book({EntryText().text("見").end().bytes()}, VORN_CHARCODE_JISX0208);
    Entry entry;
    // Offset 2045 is three bytes short of 0x800, the first offset that the position check refuses,
    // so the read starts behind the entry's end mark and finds no other.
    const int r = vorn_render::read_text(book.book.get(), nullptr, recorder(), Position{book.positions[0].page, 2045},
                                         entry);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
}

}  // namespace
