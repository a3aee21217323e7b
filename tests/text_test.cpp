// The text interpreter: vorn_seek, vorn_text, vorn_heading, vorn_rawtext.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "appendix_writer.h"
#include "book_writer.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

using Reader = int (*)(Book *, Appendix *, Hookset *, char *, int);

// ------------------------------------------------------------ recording hooks

std::vector<std::string> events;
// What a hook writes into the workspace for a slot, or nullptr to leave it.
const char *replacement[VORN_HOOK_COUNT];
// Slots whose next call fails.
int fail_once[VORN_HOOK_COUNT];
// Slots whose next call fills the whole workspace, leaving no NUL.
int fill_once[VORN_HOOK_COUNT];
Book *seen_book;
Appendix *seen_appendix;

// The cast to unsigned means a negative value would print as its two's complement digits instead
// of with a minus sign. There is no 0x prefix and no padding, so 0x1f09 reads 1f09 and a line feed
// reads a.
std::string hex(int v) {
    char s[16];
    std::snprintf(s, sizeof s, "%x", unsigned(v));
    return s;
}

// The hook slot's name without VORN_HOOK_ (its number for a code no slot
// has), so that event strings read as the events they record.
std::string hook_name(int code) {
    // Indexed by slot code, so the order here must follow the order of the VORN_HOOK_ constants.
    // The assertion below checks only the count: two names swapped would still compile and would
    // mislabel events.
    static const char *const names[] = {
        "NARROW_START", "RESERVED_1", "NARROW_END", "SUBSCRIPT_START", "SUBSCRIPT_CHARACTER",
        "SUBSCRIPT_END", "INDENT", "NEWLINE", "SUPERSCRIPT_START", "SUPERSCRIPT_CHARACTER",
        "SUPERSCRIPT_END", "RESERVED_11", "RESERVED_12", "NO_BREAK_START", "RESERVED_14",
        "NO_BREAK_END", "EMPHASIS_START", "EMPHASIS_CHARACTER", "EMPHASIS_END", "PICTURE_START",
        "PICTURE_CHARACTER", "PICTURE_END", "LINK_START", "LINK_CHARACTER", "LINK_END",
        "SOUND_START", "SOUND_CHARACTER", "SOUND_END", "REFERENCE_START", "REFERENCE_CHARACTER",
        "REFERENCE_END", "KEYWORD_START", "KEYWORD_CHARACTER", "KEYWORD_END", "ISO8859_1",
        "NARROW_JISX0208", "WIDE_JISX0208", "NARROW_FONT", "WIDE_FONT", "INITIALIZE",
        "STOPCODE", "MIXED_CHARACTER", "COLOR_PICTURE_START", "COLOR_PICTURE_END",
        "SOUND_FILE_START", "SOUND_FILE_END",
    };
    static_assert(std::size(names) == VORN_HOOK_COUNT, "one name per slot");
    // A code outside the table comes out as its decimal number.
    // HooksGetTheSlotCodeOrTheLiteralEventCode relies on this when it gives slots codes such as
    // 1007.
    return code >= 0 && code < VORN_HOOK_COUNT ? names[code] : std::to_string(code);
}

// Turns one hook call into one string: name, argc, the operands in hex, then the workspace bytes
// in hex between brackets, or an exclamation mark for a null workspace. A newline escape gives
// NEWLINE(1;1f0a)[a]. After recording, the call acts as fail_once, fill_once and replacement ask
// for its slot, in that order.
int recorder(Book *book, Appendix *appendix, char *workspace, HookCode code, int argc, const int *argv) {
    // Overwritten at every call, so after a read these hold the arguments of the last hook call,
    // not of the first.
    seen_book = book;
    seen_appendix = appendix;
    std::string e = hook_name(code) + "(" + std::to_string(argc);
    if (argv != nullptr) {
        // A region's character hook is called with argc 0 although argv still holds the character
        // code, so one value is shown for it, as in KEYWORD_CHARACTER(0;2422). For a stop code
        // both the escape and its operand are shown, whatever argc says.
        const int shown = code == VORN_HOOK_STOPCODE ? 2 : argc == 0 ? 1 : argc;
        for (int i = 0; i < shown; ++i) e += (i == 0 ? ";" : ",") + hex(argv[i]);
    }
    e += ")";
    // The initialise hook is called with a null workspace, which is why its event reads
    // INITIALIZE(0)! and why the later steps test the pointer before they write.
    if (workspace == nullptr) e += "!";
    else if (workspace[0] != '\0') {
        e += "[";
        // The bytes run together without separators, and the cast keeps bytes from 0x80 up from
        // being sign-extended: the EUC bytes B0 A1 read b0a1, not ffffffb0ffffffa1.
        for (const char *p = workspace; *p; ++p) e += hex(static_cast<unsigned char>(*p));
        e += "]";
    }
    events.push_back(e);
    // The arrays below have one element per slot, so a code such as 1007 must leave here, before
    // it is used as an index. The event is already recorded by then.
    if (code < 0 || code >= VORN_HOOK_COUNT) return 0;
    // The counter is looked at after the event was pushed, so a call that fails is recorded too,
    // and a retry shows up as a second, equal event.
    if (fail_once[code] > 0) {
        --fail_once[code];
        return -1;
    }
    if (fill_once[code] > 0 && workspace != nullptr) {
        --fill_once[code];
        // Covers the workspace to its last byte, so the library finds no terminator within it. The
        // tests expect VORN_ERR_HOOK_WORKSPACE although the hook itself returns 0.
        std::memset(workspace, 'x', VORN_WORKSPACE_SIZE);
        return 0;
    }
    // Zero from the stop code hook lets the text go on: TheStopCodeHookGetsTheEscapeAndItsOperand
    // sees the hook asked again at a second escape after the first answer.
    if (code == VORN_HOOK_STOPCODE) return 0;
    // The replacement with its NUL must fit into VORN_WORKSPACE_SIZE, as strcpy checks nothing.
    // Where there is none, the library's own output stays in the workspace and becomes the text.
    if (workspace != nullptr && replacement[code] != nullptr) std::strcpy(workspace, replacement[code]);
    return 0;
}

// A hookset that records every event (no stop codes unless asked).
Hookset recording_hookset() {
    Hookset set;
    vorn_initialize_hookset(&set);
    // Writing the function field directly leaves the code that vorn_initialize_hookset gave the
    // slot. The stop code slot gets the recorder as well; it stays silent in tests whose indents
    // and keywords come before the first character.
    for (int i = 0; i < VORN_HOOK_COUNT; ++i) set.hooks[i].function = recorder;
    return set;
}

// The recording state is global, because a hook is a plain function pointer with nowhere to keep
// data of its own. Tests that run several cases call this between them, and set fail_once or
// fill_once afterwards, since it clears both.
void reset_recording() {
    events.clear();
    for (auto &r : replacement) r = nullptr;
    for (auto &f : fail_once) f = 0;
    for (auto &f : fill_once) f = 0;
    seen_book = nullptr;
    seen_appendix = nullptr;
}

std::string joined(const std::vector<std::string> &v) {
    std::string out;
    // The separator depends on whether anything has been written yet, so there is no leading
    // blank. This works because an event string is never empty.
    for (const std::string &s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

// ------------------------------------------------------------------ fixture

struct TextFixture : testing::Test {
    TempDir dir;
    Book book;
    // One position per entry, in the order the entries were given to open, so that seek(i) goes to
    // entry i.
    std::vector<Position> positions;
    int saved_kanji_mode = 0;

    void SetUp() override {
        // kanji_mode is a global of the library that outlives the test. It is saved here and put
        // back in TearDown, so that a test that switches to Shift JIS does not change the ones run
        // after it.
        saved_kanji_mode = kanji_mode;
        // Set outright, because a value that is not a mode makes the library choose one from the
        // VORN_SJIS environment variable, and the expected strings would then depend on who runs
        // the tests.
        kanji_mode = VORN_KANJI_EUC;
        vorn_initialize(&book);
        reset_recording();
    }
    void TearDown() override {
        vorn_clear(&book);
        kanji_mode = saved_kanji_mode;
    }

    // Writes a book with one subbook, binds it and selects that subbook. An ASSERT in a helper
    // leaves only the helper: after a failure here the calling test is marked failed but still
    // runs on.
    void open(const std::vector<std::string> &entries, int disc = VORN_DISC_EB) {
        positions = write_text_book(dir.path, disc, entries);
        // vorn_bind returns the number of subbooks, hence 1 here and 2 in ChecksBeforeReading.
        ASSERT_EQ(vorn_bind(&book, dir.path.c_str()), 1);
        ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    }
    void open(const EntryText &entry, int disc = VORN_DISC_EB) { open(std::vector<std::string>{entry.bytes()}, disc); }

    // Only sets where reading starts; the file is not touched, so a bad position would show at the
    // first read and not here. The index must be below positions.size().
    void seek(int entry = 0) { ASSERT_EQ(vorn_seek(&book, &positions[entry]), 0); }

    // Reads the whole entry in chunks; fails the test on a -1.
    std::string read_all(Reader reader, int chunk, Hookset *hooks = nullptr, Appendix *appendix = nullptr) {
        std::string out;
        // The length given to a reader does not count the NUL. A call that fills the whole chunk
        // puts the NUL at buffer[chunk], one byte beyond it.
        std::vector<char> buffer(std::size_t(chunk) + 1);
        // The bound turns a reader that never reports the end into a failed test instead of one
        // that hangs.
        for (int calls = 0; calls < 100000; ++calls) {
            const int n = reader(&book, appendix, hooks, buffer.data(), chunk);
            EXPECT_GE(n, 0) << "error " << vorn_error;
            // Zero means the end, but also that the next piece of output is larger than the chunk.
            // Callers therefore need chunks of at least 2 for a double-byte character, or the text
            // comes back short. On an error the text gathered so far is returned.
            if (n <= 0) return out;
            EXPECT_EQ(buffer[std::size_t(n)], '\0');
            // Together with the check before it, this shows that the result is the true string
            // length: a NUL in the middle of the text would make strlen smaller than n.
            EXPECT_EQ(std::strlen(buffer.data()), std::size_t(n));
            out.append(buffer.data(), std::size_t(n));
        }
        ADD_FAILURE() << "no end";
        return out;
    }
    std::string text(int chunk = 2047, Hookset *hooks = nullptr, Appendix *appendix = nullptr) {
        return read_all(vorn_text, chunk, hooks, appendix);
    }
};

// ------------------------------------------------------------- round trips

EntryText sample_heading() { return EntryText().text("見出し語").emphasis_start().text("ＡＢ").emphasis_end(); }

EntryText sample_body() {
    EntryText body;
    // The operands 2 and 3 used for indents and keywords are deliberate choices for this body: 0
    // or 1 after a character would be a stop code, and vorn_text would end there instead of
    // reading all 120 rounds.
    body.text("見出し語").newline().indent(2).text("【名】辞書の本文です。").newline();
    for (int i = 0; i < 120; ++i) {
        body.indent(3).keyword_start(2).text("キーワード").keyword_end().text("は、かなと漢字を含む");
        // Each round has its own target, from page 100 offset 0 up to page 219 offset 238. The
        // targets leave no trace in the expected text.
        body.reference_start().text("参照先").reference_end(unsigned(100 + i), unsigned(2 * i));
        body.text("。").no_break_start().text("改行なし").no_break_end().newline();
        body.subscript_start().text("下").subscript_end().superscript_start().text("上").superscript_end();
        // Here the stored bytes and the expected text differ: full-width letters, digits and colon
        // between the narrow escapes come back as seven ASCII characters, while the kana after
        // them has no ASCII form and stays as it is.
        body.narrow_start().raw(jis(euc("ＡＢＣ１２３："))).expect("ABC123:").text("あ").narrow_end();
    }
    return body.end();
}

TEST_F(TextFixture, HeadingsAndBodiesComeBackAsWrittenInEucAndShiftJis) {
    for (int disc : {VORN_DISC_EB, VORN_DISC_EPWING}) {
        SCOPED_TRACE(testing::Message() << "disc " << disc);
        TempDir book_dir;
        EntryText heading = sample_heading();
        EntryText heading_entry = sample_heading();
        // The entry goes on after the heading's line break. vorn_heading must stop at the break,
        // so the wanted text is taken from the shorter copy, which has neither the break nor the
        // second line.
        heading_entry.newline().text("続き").end();
        EntryText body = sample_body();
        ASSERT_GT(body.bytes().size(), 3 * 2048u);  // runs over several cache fills
        positions = write_text_book(book_dir.path, disc, {heading_entry.bytes(), body.bytes()});
        // On the second pass the book is still bound to the first pass's directory, which went
        // away with that pass's book_dir. Clearing it first gives the new binding a fresh start.
        vorn_clear(&book);
        ASSERT_EQ(vorn_bind(&book, book_dir.path.c_str()), 1);
        ASSERT_EQ(vorn_set_subbook(&book, 0), 0);

        for (int mode : {VORN_KANJI_EUC, VORN_KANJI_SJIS}) {
            kanji_mode = mode;
            const std::string want_heading =
                mode == VORN_KANJI_SJIS ? euc_to_sjis(heading.expected()) : heading.expected();
            const std::string want_body = mode == VORN_KANJI_SJIS ? euc_to_sjis(body.expected()) : body.expected();
            // Hooks that change nothing send every event through the hook
            // calls: the same text must come.
            Hookset transparent;
            vorn_initialize_hookset(&transparent);
            for (int slot : {VORN_HOOK_NARROW_START, VORN_HOOK_NARROW_END, VORN_HOOK_NEWLINE,
                             VORN_HOOK_NO_BREAK_START, VORN_HOOK_NO_BREAK_END, VORN_HOOK_REFERENCE_START,
                             VORN_HOOK_REFERENCE_END, VORN_HOOK_WIDE_JISX0208, VORN_HOOK_EMPHASIS_CHARACTER})
                transparent.hooks[slot].function = [](Book *, Appendix *, char *, HookCode, int, const int *) {
                    return 0;
                };
            // The cast is needed for the list to have a single element type: a bare nullptr beside
            // a Hookset pointer would not let the loop deduce one.
            for (Hookset *hooks : {static_cast<Hookset *>(nullptr), &transparent}) {
                // With 3 bytes of room, one double-byte character fits and a single byte is left
                // over, so nearly every call ends with output held back for the next one. 100000
                // takes the whole body in one call.
                for (int chunk : {3, 4, 7, 100, 2047, 100000}) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " chunk " << chunk << " hooks " << hooks);
                    // Each read needs its own seek, both to get back to the start and because a
                    // position being read with one operation cannot be continued with another.
                    seek(0);
                    EXPECT_EQ(read_all(vorn_heading, chunk, hooks), want_heading);
                    seek(1);
                    EXPECT_EQ(text(chunk, hooks), want_body);
                }
            }
        }
    }
}

TEST_F(TextFixture, EntriesStartAnywhereInAPage) {
    EntryText body = sample_body();
    TextFileBuilder builder;
    // The entry begins 5 bytes before the end of page 2.
    const int first = builder.append(std::string(2043, '\0') + body.bytes());
    write_catalog(dir.path, VORN_DISC_EB, {CatalogSubbook{"", "DICT", 1, {}}});
    write_file(dir.path + "/DICT/START", builder.build());
    ASSERT_EQ(vorn_bind(&book, dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    const Position at{first, 2043};
    for (int chunk : {5, 2047}) {
        ASSERT_EQ(vorn_seek(&book, &at), 0);
        EXPECT_EQ(text(chunk), body.expected());
    }
}

TEST_F(TextFixture, EntriesBackToBackReadInAnyOrder) {
    // Entries of varying length laid one after the other, so that seeks land
    // inside bytes already read, behind them and ahead of them.
    std::vector<EntryText> entries;
    std::string bytes;
    std::vector<Position> at;
    for (int i = 0; i < 40; ++i) {
        EntryText e;
        e.text("項目").indent(2);
        // Spreads the lengths unevenly: entry 0 has no lines, entry 3 has 21 and entry 4 has 28 %
        // 23 = 5. Neighbours thus differ a lot in size, and some entries cross a page border.
        for (int j = 0; j < i * 7 % 23; ++j) e.text("あいうえお").newline();
        e.end();
        // The index table takes page 1, so the entries start on page 2. A running offset of 2100
        // gives page 3, offset 52. The position must be taken before this entry's bytes are added.
        at.push_back(Position{2 + int(bytes.size() / 2048), int(bytes.size() % 2048)});
        bytes += e.bytes();
        entries.push_back(e);
    }
    TextFileBuilder builder;
    builder.append(bytes);
    write_catalog(dir.path, VORN_DISC_EB, {CatalogSubbook{"", "DICT", 1, {}}});
    write_file(dir.path + "/DICT/START", builder.build());
    ASSERT_EQ(vorn_bind(&book, dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    // Three passes over the entries: forward, backward and jumbled. As 17 and 40 have no common
    // factor, i * 17 % 40 meets each entry once, in the order 0, 17, 34, 11 and so on.
    std::vector<int> order;
    for (int i = 0; i < 40; ++i) order.push_back(i);
    for (int i = 39; i >= 0; --i) order.push_back(i);
    for (int i = 0; i < 40; ++i) order.push_back(i * 17 % 40);
    for (int i : order) {
        ASSERT_EQ(vorn_seek(&book, &at[std::size_t(i)]), 0);
        EXPECT_EQ(text(i % 2 ? 7 : 2047), entries[std::size_t(i)].expected()) << i;
    }
    // Bound again after the file changed, the new bytes are read.
    write_file(dir.path + "/DICT/START", index_table_page({}) + pad_to_page(EntryText().text("新").end().bytes()));
    ASSERT_EQ(vorn_bind(&book, dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    // at[0] is page 2, offset 0, which is also where the new file's only entry begins. Text left
    // over from the old file would show here as the old first entry.
    ASSERT_EQ(vorn_seek(&book, &at[0]), 0);
    EXPECT_EQ(text(), euc("新"));
}

TEST_F(TextFixture, TwoCharactersThenEndAndNothingMore) {
    open(EntryText().text("漢字").end());
    seek();
    char buffer[64];
    EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 63), 4);
    EXPECT_EQ(std::string(buffer), euc("漢字"));
    for (int i = 0; i < 3; ++i) {
        // The filler shows that the call itself writes the NUL. Without it, an empty string left
        // by an earlier call could pass for a fresh one.
        std::memset(buffer, 'Q', sizeof buffer);
        EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 63), 0);
        EXPECT_EQ(buffer[0], '\0');
    }
    // Shift JIS after a new seek.
    kanji_mode = VORN_KANJI_SJIS;
    seek();
    EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 63), 4);
    EXPECT_EQ(std::string(buffer), sjis("漢字"));
}

TEST_F(TextFixture, TheKanjiModeIsTakenFromTheEnvironmentOnFirstUse) {
    open(EntryText().text("あ").end());
    struct Case {
        const char *value;  // nullptr: unset
        int mode;
    };
    // Only the exact string 0 chooses EUC. 00 and the empty string count as set to something else
    // and give Shift JIS, and so does an unset variable.
    const std::vector<Case> cases = {{nullptr, VORN_KANJI_SJIS}, {"0", VORN_KANJI_EUC}, {"1", VORN_KANJI_SJIS},
                                     {"00", VORN_KANJI_SJIS},    {"", VORN_KANJI_SJIS}};
    const char *old = std::getenv("VORN_SJIS");
    // Copied at once, since the pointer from getenv may no longer be valid after setenv or
    // unsetenv. The pointer itself is used later only to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    for (const Case &c : cases) {
        if (c.value) setenv("VORN_SJIS", c.value, 1);
        else unsetenv("VORN_SJIS");
        kanji_mode = 7;  // not a mode: decided anew
        seek();
        EXPECT_EQ(text(), c.mode == VORN_KANJI_SJIS ? sjis("あ") : euc("あ")) << (c.value ? c.value : "unset");
        EXPECT_EQ(kanji_mode, c.mode);
    }
    if (old) setenv("VORN_SJIS", saved.c_str(), 1);
    else unsetenv("VORN_SJIS");
}

// ------------------------------------------------------------- characters

TEST_F(TextFixture, JisBookCharactersReachTheirSlots) {
    // The high bits of the two bytes choose the slot: 3021 has none set and is a JIS character,
    // 30a1 has the second set and is a mixed one, a121 has the first set and is an external one.
    // Narrow mode then picks the narrow slot for the same kinds of code.
    open(EntryText().raw("\x30\x21").raw("\x30\xA1").raw("\xA1\x21").narrow_start().raw("\x30\x21").raw("\xA1\x22")
             .narrow_end().end());
    Hookset hooks = recording_hookset();
    seek();
    text(2047, &hooks);
    // For JIS and mixed characters the workspace holds the EUC form, both bytes with the high bit
    // set, so 3021 and 30a1 both arrive as b0a1. An external character's own code is passed on
    // unchanged.
    EXPECT_EQ(joined(events), "INITIALIZE(0)! WIDE_JISX0208(1;3021)[b0a1] MIXED_CHARACTER(0;30a1)[b0a1] "
                              "WIDE_FONT(1;a121)[a121] NARROW_START(1;1f04) "
                              "NARROW_JISX0208(0;3021)[b0a1] NARROW_FONT(1;a122)[a122] NARROW_END(1;1f05)");
    EXPECT_EQ(seen_book, &book);
}

TEST_F(TextFixture, DefaultHooksTurnNarrowSymbolsToAsciiAndExternalCharactersToAlternationText) {
    TempDir app_dir;
    AppendixSubbookSpec spec;
    spec.directory = "DICT";
    // One alternation text for each width, both starting at code A121. A122 lies past the end of
    // the table, so with the appendix it still comes out as <?>, the same as characters read with
    // no appendix at all.
    spec.narrow = {0xA121, {"(n)"}};
    spec.wide = {0xA121, {"[w]"}};
    write_appendix(app_dir.path, VORN_DISC_EB, {spec});
    Appendix appendix;
    vorn_initialize_appendix(&appendix);
    ASSERT_EQ(vorn_bind_appendix(&appendix, app_dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_appendix_subbook(&appendix, 0), 0);

    open(EntryText().narrow_start().text("ＡＢＣ１２：かな").external(0xA121).narrow_end().external(0xA121)
             .external(0xA122).end());
    seek();
    EXPECT_EQ(text(2047, nullptr, &appendix), "ABC12:" + euc("かな") + "(n)[w]<?>");
    seek();
    EXPECT_EQ(text(), "ABC12:" + euc("かな") + "<?><?><?>");
    vorn_clear_appendix(&appendix);
}

TEST_F(TextFixture, IsoBookCharacters) {
    open(EntryText().latin("caf\xE9").raw("\x85\x41").narrow_start().latin("x").raw("\x1E\x22").end());
    // Set by hand after binding, and before the first read, so that the same kind of test file is
    // read as a Latin text book. Bytes such as 63 or e9 are then one character each.
    book.character_code = VORN_CHARCODE_ISO8859_1;
    Hookset hooks = recording_hookset();
    seek();
    text(2047, &hooks);
    // The pairs 8541 and 1e22 go to the narrow font slot both before and after the narrow escape:
    // the mode makes no difference to external characters in this book.
    EXPECT_EQ(joined(events), "INITIALIZE(0)! ISO8859_1(1;63)[63] ISO8859_1(1;61)[61] ISO8859_1(1;66)[66] "
                              "ISO8859_1(1;e9)[e9] NARROW_FONT(1;8541)[8541] "
                              "NARROW_START(1;1f04) ISO8859_1(1;78)[78] NARROW_FONT(1;1e22)[1e22]");
    seek();
    EXPECT_EQ(text(), "caf\xE9<?>x<?>");
    // Latin text is not EUC-JP: Shift JIS mode leaves it alone.
    kanji_mode = VORN_KANJI_SJIS;
    seek();
    EXPECT_EQ(text(), "caf\xE9<?>x<?>");
}

// ---------------------------------------------------------------- escapes

TEST_F(TextFixture, EscapesCallTheirHooksWithTheirOperands) {
    struct Case {
        const char *name;
        EntryText entry;
        const char *events;  // after the initialise hook
    };
    // The first value shown is the escape itself, and argc counts it: 1f62 with page 1234 and
    // offset 56 gives REFERENCE_END(3;1f62,4d2,38). Inside a region the character's own hook runs
    // first, then the region's. Colour pictures share the picture slots and can be told apart only
    // by the escape, 1f44 or 1f64.
    const std::vector<Case> cases = {
        {"indent", EntryText().indent(0x0203), "INDENT(2;1f09,203)"},
        {"newline", EntryText().newline(), "NEWLINE(1;1f0a)[a]"},
        {"narrow", EntryText().narrow_start().narrow_end(), "NARROW_START(1;1f04) NARROW_END(1;1f05)"},
        {"no break", EntryText().no_break_start().no_break_end(), "NO_BREAK_START(1;1f10) "
                                                                  "NO_BREAK_END(1;1f11)"},
        {"keyword", EntryText().keyword_start(0x0102).text("あ").keyword_end(),
         "KEYWORD_START(2;1f41,102) WIDE_JISX0208(1;2422)[a4a2] KEYWORD_CHARACTER(0;2422)[a4a2] "
         "KEYWORD_END(1;1f61)"},
        {"reference", EntryText().reference_start().text("あ").reference_end(1234, 56),
         "REFERENCE_START(1;1f42) WIDE_JISX0208(1;2422)[a4a2] REFERENCE_CHARACTER(0;2422)[a4a2] "
         "REFERENCE_END(3;1f62,4d2,38)"},
        {"link", EntryText().link_start().text("あ").link_end(99999999, 2047),
         "LINK_START(1;1f43) WIDE_JISX0208(1;2422)[a4a2] LINK_CHARACTER(0;2422)[a4a2] "
         "LINK_END(3;1f63,5f5e0ff,7ff)"},
        {"picture", EntryText().picture_start().text("あ").picture_end(7, 8),
         "PICTURE_START(1;1f32) WIDE_JISX0208(1;2422)[a4a2] PICTURE_CHARACTER(0;2422)[a4a2] "
         "PICTURE_END(3;1f52,7,8)"},
        {"colour picture", EntryText().color_picture_start().text("あ").color_picture_end(9, 10),
         "PICTURE_START(1;1f44) WIDE_JISX0208(1;2422)[a4a2] PICTURE_CHARACTER(0;2422)[a4a2] "
         "PICTURE_END(3;1f64,9,a)"},
        {"sound", EntryText().sound_start().text("あ").sound_end(),
         "SOUND_START(1;1f33) WIDE_JISX0208(1;2422)[a4a2] SOUND_CHARACTER(0;2422)[a4a2] SOUND_END(1;1f53)"},
        {"subscript", EntryText().subscript_start().text("あ").subscript_end(),
         "SUBSCRIPT_START(1;1f06) WIDE_JISX0208(1;2422)[a4a2] SUBSCRIPT_CHARACTER(0;2422)[a4a2] "
         "SUBSCRIPT_END(1;1f07)"},
        {"superscript", EntryText().superscript_start().text("あ").superscript_end(),
         "SUPERSCRIPT_START(1;1f0e) WIDE_JISX0208(1;2422)[a4a2] SUPERSCRIPT_CHARACTER(0;2422)[a4a2] "
         "SUPERSCRIPT_END(1;1f0f)"},
        {"emphasis", EntryText().emphasis_start().text("あ").emphasis_end(),
         "EMPHASIS_START(1;1f12) WIDE_JISX0208(1;2422)[a4a2] EMPHASIS_CHARACTER(0;2422)[a4a2] "
         "EMPHASIS_END(1;1f13)"},
        {"style and link together",
         EntryText().emphasis_start().reference_start().text("あ").reference_end(1, 2).text("い").emphasis_end()
             .text("う"),
         "EMPHASIS_START(1;1f12) REFERENCE_START(1;1f42) WIDE_JISX0208(1;2422)[a4a2] "
         "EMPHASIS_CHARACTER(0;2422)[a4a2] REFERENCE_CHARACTER(0;2422)[a4a2] REFERENCE_END(3;1f62,1,2) "
         "WIDE_JISX0208(1;2424)[a4a4] EMPHASIS_CHARACTER(0;2424)[a4a4] EMPHASIS_END(1;1f13) "
         "WIDE_JISX0208(1;2426)[a4a6]"},
        {"escapes without hooks", EntryText().escape(0x00).escape(0x1A, "\x05\x01").escape(0x45, "\x01\x01")
             .escape(0xE0, "\x01\x01").escape(0x99).text("あ"),
         "WIDE_JISX0208(1;2422)[a4a2]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_dir;
        vorn_clear(&book);
        // The case is const and end() changes the entry it is called on, so a copy gets the end
        // escape.
        positions = write_text_book(case_dir.path, VORN_DISC_EB, {EntryText(c.entry).end().bytes()});
        ASSERT_EQ(vorn_bind(&book, case_dir.path.c_str()), 1);
        ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
        Hookset hooks = recording_hookset();
        // Without this each expected string would have to begin with the initialise event, which
        // has nothing to do with the escape being tried.
        hooks.hooks[VORN_HOOK_INITIALIZE].function = nullptr;
        reset_recording();
        seek();
        text(2047, &hooks);
        EXPECT_EQ(joined(events), c.events);
    }
}

TEST_F(TextFixture, HooksGetTheSlotCodeOrTheLiteralEventCode) {
    // Slot codes changed behind the setters' back: escape and region hooks
    // report the slot's code field, character hooks the event's own code.
    open(EntryText().newline().emphasis_start().text("あ").end());
    Hookset hooks = recording_hookset();
    hooks.hooks[VORN_HOOK_INITIALIZE].function = nullptr;
    hooks.hooks[VORN_HOOK_NEWLINE].code = 1007;
    hooks.hooks[VORN_HOOK_EMPHASIS_CHARACTER].code = 1017;
    // The slot's code is changed here too, but the expected event still says WIDE_JISX0208,
    // because a character hook is told the code of its event. The emphasis slot, a region hook,
    // reports the changed 1017.
    hooks.hooks[VORN_HOOK_WIDE_JISX0208].code = 1036;
    seek();
    text(63, &hooks);
    EXPECT_EQ(joined(events), "1007(1;1f0a)[a] EMPHASIS_START(1;1f12) WIDE_JISX0208(1;2422)[a4a2] "
                              "1017(0;2422)[a4a2]");
}

TEST_F(TextFixture, RegionHooksSeeAndChangeTheCharacterOutput) {
    open(EntryText().text("あ").emphasis_start().text("い").emphasis_end().picture_start().text("う")
             .picture_end(1, 0).text("え").reference_start().text("お").reference_end(2, 0).text("か").end());
    Hookset hooks;
    vorn_initialize_hookset(&hooks);
    Hook wrap{VORN_HOOK_EMPHASIS_CHARACTER, [](Book *, Appendix *, char *ws, HookCode, int, const int *) {
                  // The workspace already holds the character's text when the region hook runs.
                  // The new text is built in a separate string, since copying from the workspace
                  // into itself one byte further on would overwrite the source.
                  std::string s = "*" + std::string(ws) + "*";
                  std::strcpy(ws, s.c_str());
                  return 0;
              }};
    Hook hide{VORN_HOOK_PICTURE_CHARACTER, vorn_hook_empty};
    Hook wrap_reference = wrap;
    // The code field names the slot that vorn_set_hook fills, so the same function can serve a
    // second region once the copy's code is changed.
    wrap_reference.code = VORN_HOOK_REFERENCE_CHARACTER;
    ASSERT_EQ(vorn_set_hook(&hooks, &wrap), 0);
    ASSERT_EQ(vorn_set_hook(&hooks, &hide), 0);
    ASSERT_EQ(vorn_set_hook(&hooks, &wrap_reference), 0);
    seek();
    // The picture's character is gone because its hook empties the workspace, while the text on
    // both sides of the picture is kept.
    EXPECT_EQ(text(2047, &hooks), euc("あ") + "*" + euc("い") + "*" + euc("え") + "*" + euc("お") + "*" + euc("か"));
}

TEST_F(TextFixture, OperandDependentLengths) {
    // After each escape: the character "亜" (30 21) when the escape took
    // only two bytes, then "あ".
    struct Case {
        const char *name;
        int disc;
        std::string escape;
        std::string output;
    };
    const std::string a = euc("あ"), both = euc("亜あ");
    std::vector<Case> cases;
    // On an EB disc the byte after these escapes decides their length: with 30 the escape is two
    // bytes and 30 21 is read as a character, with 1E it is four bytes and swallows the pair. On
    // an EPWING disc the pair 30 21 is swallowed too.
    for (int code : {0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0xE0}) {
        const std::string e = {char(0x1F), char(code)};
        cases.push_back({"EB, operand above 1E", VORN_DISC_EB, e + "\x30\x21", both});
        cases.push_back({"EB, operand 1E", VORN_DISC_EB, e + "\x1E\x21", a});
        cases.push_back({"EPWING", VORN_DISC_EPWING, e + "\x30\x21", a});
    }
    // The length is given because the operand contains a NUL byte, at which a plain literal would
    // be cut to two bytes.
    cases.push_back({"42 then 00", VORN_DISC_EB, std::string("\x1F\x42\x00\x21", 4), a});
    cases.push_back({"42 then other", VORN_DISC_EB, "\x1F\x42\x30\x21", both});
    // The 1F is the start of the next escape, not an operand. It must be left unread, so that 1F
    // 0A still gives its line break.
    cases.push_back({"45 then 1F", VORN_DISC_EB, "\x1F\x45\x1F\x0A", "\n" + a});
    cases.push_back({"45 then other", VORN_DISC_EPWING, "\x1F\x45\x30\x21", a});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << hex(static_cast<unsigned char>(c.escape[1])));
        TempDir case_dir;
        vorn_clear(&book);
        positions = write_text_book(case_dir.path, c.disc, {EntryText().raw(c.escape).text("あ").end().bytes()});
        ASSERT_EQ(vorn_bind(&book, case_dir.path.c_str()), 1);
        ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
        seek();
        EXPECT_EQ(text(), c.output);
    }
}

TEST_F(TextFixture, SkipRegionsHideTheirContentButKeepTheirEffects) {
    // One region is entered with each of these codes. The escape placed inside must not be the
    // closing one: 55 closes a region opened by 35, so that case uses 56.
    for (int code : {0x35, 0x3F, 0x49, 0x4F, 0x70, 0x8F, 0xE4, 0xFE}) {
        SCOPED_TRACE(hex(code));
        TempDir case_dir;
        vorn_clear(&book);
        // Inside: a newline, characters, a reference, narrow mode on, and an
        // escape that does not close this region.
        EntryText inner = EntryText().text("隠").newline().reference_start().text("れ").reference_end(1, 1)
                              .escape(code == 0x35 ? 0x56 : 0x55).narrow_start();
        EntryText entry = EntryText().text("前").skip(code, inner).text("Ａ").end();
        positions = write_text_book(case_dir.path, VORN_DISC_EB, {entry.bytes()});
        ASSERT_EQ(vorn_bind(&book, case_dir.path.c_str()), 1);
        ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
        seek();
        // Narrow mode set inside the region turns the full-width A to ASCII.
        EXPECT_EQ(text(), euc("前") + "A");
        Hookset hooks = recording_hookset();
        hooks.hooks[VORN_HOOK_INITIALIZE].function = nullptr;
        reset_recording();
        seek();
        text(2047, &hooks);
        // Two events are left, one for the character before the region and one for the character
        // after it. No NARROW_START is reported, yet the second character arrives in the narrow
        // slot: inside a region the mode changes although the hook is not called.
        EXPECT_EQ(joined(events), "WIDE_JISX0208(1;4130)[c1b0] NARROW_JISX0208(0;2341)[a3c1]");
    }
}

// ------------------------------------------------------------- stop codes

TEST_F(TextFixture, StopCodesEndTheTextOnceACharacterHasBeenRead) {
    struct Case {
        const char *name;
        EntryText entry;
        std::string first;  // the text up to the stop
    };
    // An indent or keyword with operand 0 or 1 ends the text, but only after at least one
    // character was read. Otherwise an entry that opens with its own keyword would end before it
    // began. Operand 2 passes, and a stop counts even where the output is hidden.
    const std::vector<Case> cases = {
        {"keyword at the start does not stop", EntryText().keyword_start(1).text("あ").keyword_end().end(), euc("あ")},
        {"keyword after a character stops", EntryText().text("あ").keyword_start(1).text("い").end(), euc("あ")},
        {"indent 0 stops", EntryText().text("あ").indent(0).text("い").end(), euc("あ")},
        {"operand 2 does not stop", EntryText().text("あ").indent(2).keyword_start(2).text("い").end(), euc("あい")},
        {"stops inside a skip region", EntryText().text("あ").skip(0x35, EntryText().indent(1)).text("い").end(),
         euc("あ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_dir;
        vorn_clear(&book);
        positions = write_text_book(case_dir.path, VORN_DISC_EB, {c.entry.bytes()});
        ASSERT_EQ(vorn_bind(&book, case_dir.path.c_str()), 1);
        ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
        seek();
        char buffer[256];
        EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 255), int(c.first.size()));
        EXPECT_EQ(std::string(buffer), c.first);
        std::memset(buffer, 'Q', sizeof buffer);
        // The stop is lasting: another call does not step over the escape and read on. Only a new
        // seek starts again.
        EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 255), 0);
        EXPECT_EQ(buffer[0], '\0');
        // Headings know no stop codes.
        seek();
        // None of these entries has a line break, so the heading runs through to the end escape
        // and can be compared with the whole expected text.
        EXPECT_EQ(read_all(vorn_heading, 255), c.entry.expected());
    }
}

TEST_F(TextFixture, AnAppendixStopCodeDecidesInstead) {
    TempDir app_dir;
    AppendixSubbookSpec spec;
    spec.directory = "DICT";
    // The first value is the escape and the second its operand, so the text ends at 1f41 with
    // operand 0100 and at nothing else.
    spec.stop_code1 = 0x1F41;
    spec.stop_code2 = 0x0100;
    write_appendix(app_dir.path, VORN_DISC_EB, {spec});
    Appendix appendix;
    vorn_initialize_appendix(&appendix);
    ASSERT_EQ(vorn_bind_appendix(&appendix, app_dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_appendix_subbook(&appendix, 0), 0);
    // Indent 0 and keyword 1 would each end the text under the default rule. With the appendix
    // both are passed and the text ends at keyword 0100; without it, the same entry ends at the
    // indent.
    open(EntryText().text("あ").indent(0).keyword_start(1).text("い").keyword_start(0x100).text("う").end());
    seek();
    EXPECT_EQ(text(2047, nullptr, &appendix), euc("あい"));
    seek();
    EXPECT_EQ(text(2047, nullptr, nullptr), euc("あ"));
    vorn_clear_appendix(&appendix);
}

TEST_F(TextFixture, TheStopCodeHookGetsTheEscapeAndItsOperand) {
    open(EntryText().indent(5).text("あ").indent(6).keyword_start(7).end());
    Hookset hooks;
    vorn_initialize_hookset(&hooks);
    hooks.hooks[VORN_HOOK_STOPCODE].function = recorder;
    seek();
    EXPECT_EQ(text(2047, &hooks), euc("あ"));
    // The first indent, operand 5, is not reported, since no character had been read when it was
    // met. From then on the hook is asked at each indent or keyword.
    EXPECT_EQ(joined(events), "STOPCODE(2;1f09,6) STOPCODE(2;1f41,7)");
}

// ------------------------------------------------------ buffers and pending

TEST_F(TextFixture, OutputThatDoesNotFitWaitsForTheNextCall) {
    open(EntryText().text("あい").newline().text("う").end());
    Hookset hooks;
    vorn_initialize_hookset(&hooks);
    hooks.hooks[VORN_HOOK_NEWLINE].function = recorder;
    replacement[VORN_HOOK_NEWLINE] = "<br>";
    seek();
    char buffer[8];
    // The characters take 4 of the 5 bytes and the replacement needs 4 more. It is held back whole
    // rather than cut, and the call returns what did fit.
    EXPECT_EQ(vorn_text(&book, nullptr, &hooks, buffer, 5), 4);
    EXPECT_EQ(std::string(buffer), euc("あい"));
    EXPECT_EQ(vorn_text(&book, nullptr, &hooks, buffer, 5), 4);  // "<br>" then no room for "う"
    EXPECT_EQ(std::string(buffer), "<br>");
    EXPECT_EQ(vorn_text(&book, nullptr, &hooks, buffer, 5), 2);
    EXPECT_EQ(std::string(buffer), euc("う"));
    EXPECT_EQ(vorn_text(&book, nullptr, &hooks, buffer, 5), 0);
    EXPECT_EQ(events.size(), 1u);  // the pending output was not made again
}

TEST_F(TextFixture, OutputLargerThanTheBufferNeverComes) {
    open(EntryText().newline().text("あ").end());
    Hookset hooks;
    vorn_initialize_hookset(&hooks);
    hooks.hooks[VORN_HOOK_NEWLINE].function = recorder;
    // Ten bytes cannot go into the 5 allowed, and output is not split. Each call therefore returns
    // 0 with an empty string, and the character after it is never reached.
    replacement[VORN_HOOK_NEWLINE] = "0123456789";
    seek();
    char buffer[8];
    for (int i = 0; i < 3; ++i) {
        std::memset(buffer, 'Q', sizeof buffer);
        EXPECT_EQ(vorn_text(&book, nullptr, &hooks, buffer, 5), 0);
        EXPECT_EQ(buffer[0], '\0');
    }
}

TEST_F(TextFixture, AnExactlyFittingBufferGetsItsNulAtMaxLength) {
    EntryText entry = EntryText().text("あいう").newline().text("え").end();
    open(entry);
    const int length = int(entry.expected().size());
    // Three characters, a line break and one more character make 6 + 1 + 2 = 9 bytes. The spare
    // bytes hold a filler, so that a write beyond the NUL can be seen.
    std::vector<char> buffer(std::size_t(length) + 8, 'Q');
    seek();
    EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer.data(), length), length);
    EXPECT_EQ(std::string(buffer.data()), entry.expected());
    EXPECT_EQ(buffer[std::size_t(length)], '\0');
    EXPECT_EQ(buffer[std::size_t(length) + 1], 'Q');
    EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer.data(), length), 0);
}

TEST_F(TextFixture, HookStringsAreAppendedWhole) {
    open(EntryText().text("あ").external(0xA121).text("い").end());
    Hookset hooks;
    vorn_initialize_hookset(&hooks);
    hooks.hooks[VORN_HOOK_WIDE_FONT].function = recorder;
    const std::string big(255, 'g');
    // The array keeps just the pointer, so the string has to live until the read is over. The next
    // test's SetUp drops the pointer. The whole text is 2 + 255 + 2 = 259 bytes, within the 300
    // allowed.
    replacement[VORN_HOOK_WIDE_FONT] = big.c_str();
    seek();
    EXPECT_EQ(text(300, &hooks), euc("あ") + big + euc("い"));
}

// ----------------------------------------------------------------- headings

TEST_F(TextFixture, AHeadingEndsAtItsLineBreak) {
    open(EntryText().text("見出し").newline().text("本文").end());
    seek();
    char buffer[64];
    EXPECT_EQ(vorn_heading(&book, nullptr, nullptr, buffer, 63), 6);
    EXPECT_EQ(std::string(buffer), euc("見出し"));
    for (int i = 0; i < 2; ++i) {
        std::memset(buffer, 'Q', sizeof buffer);
        EXPECT_EQ(vorn_heading(&book, nullptr, nullptr, buffer, 63), 0);
        // Once a heading has ended, vorn_heading returns 0 and writes nothing, whereas vorn_text
        // writes an empty string at its end. Callers must go by the count and not by the buffer.
        EXPECT_EQ(buffer[0], 'Q');  // untouched
    }
    vorn_error = VORN_ERR_NONE;
    // The heading left its mark on the position: text cannot take over where a heading stopped,
    // even though the entry has more to give.
    EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 63), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_DIFFERENT_CONTENT);
    // A new seek starts over with any operation.
    seek();
    EXPECT_EQ(text(), euc("見出し") + "\n" + euc("本文"));
}

// ---------------------------------------------------------------- raw text

TEST_F(TextFixture, RawTextReturnsTheStoredBytesWithoutMoving) {
    EntryText entry = EntryText().text("あ").newline().end();
    open(entry);
    seek();
    char buffer[16];
    for (int i = 0; i < 2; ++i) {
        std::memset(buffer, 'Q', sizeof buffer);
        EXPECT_EQ(vorn_rawtext(&book, buffer, 6), 6);
        EXPECT_EQ(std::string(buffer, 6), entry.bytes());
        // Raw text is bytes and not a string: no NUL is added, so the byte after the requested six
        // keeps its filler.
        EXPECT_EQ(buffer[6], 'Q');
    }
    vorn_error = VORN_ERR_NONE;
    // Reading raw bytes does not move the position, but it does count as an operation, so
    // vorn_text is refused until the next seek.
    EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 15), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_DIFFERENT_CONTENT);
    // After the text was read, the bytes from the seek location again.
    seek();
    EXPECT_EQ(text(), entry.expected());
    // Offset 2 skips the one double-byte character, which leaves the line break and the end
    // escape, two bytes each.
    const Position second{positions[0].page, 2};
    ASSERT_EQ(vorn_seek(&book, &second), 0);
    EXPECT_EQ(vorn_rawtext(&book, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), entry.bytes().substr(2, 4));

    // Near the end of the file the count is smaller.
    const Position last{positions[0].page, 2040};
    ASSERT_EQ(vorn_seek(&book, &last), 0);
    vorn_error = VORN_ERR_NONE;
    // The file ends with this page, so from offset 2040 there are 2048 - 2040 = 8 bytes. The short
    // count is returned, and vorn_error is set as well although the result is not -1.
    EXPECT_EQ(vorn_rawtext(&book, buffer, 16), 8);
    EXPECT_EQ(vorn_error, VORN_ERR_READ_TEXT);
}

// ---------------------------------------------------------------- failures

TEST_F(TextFixture, ChecksBeforeReading) {
    // Two subbooks; the second has no text file.
    write_catalog(dir.path, VORN_DISC_EB, {CatalogSubbook{"", "DICT", 1, {}}, CatalogSubbook{"", "NOFILE", 1, {}}});
    positions.clear();
    write_file(dir.path + "/DICT/START", text_file_bytes({EntryText().text("あ").end().bytes()}, &positions));
    // Binding counts both subbooks and succeeds even though one has no text file. That shows only
    // when the subbook is selected and then read.
    ASSERT_EQ(vorn_bind(&book, dir.path.c_str()), 2);
    char buffer[16];
    const std::vector<std::pair<const char *, std::function<int()>>> readers = {
        {"text", [&] { return vorn_text(&book, nullptr, nullptr, buffer, 15); }},
        {"heading", [&] { return vorn_heading(&book, nullptr, nullptr, buffer, 15); }},
        {"raw", [&] { return vorn_rawtext(&book, buffer, 4); }},
    };
    auto expect_all = [&](int error) {
        for (const auto &[name, read] : readers) {
            // Cleared before every call, so that a code left by the previous reader cannot satisfy
            // the check.
            vorn_error = VORN_ERR_NONE;
            EXPECT_EQ(read(), -1) << name;
            EXPECT_EQ(vorn_error, error) << name;
        }
    };
    // The stages follow the order in which the library checks: a current subbook, then its text
    // file, then an earlier seek. Each stage removes one obstacle so that the next one is
    // reported.
    expect_all(VORN_ERR_NO_CURRENT_SUBBOOK);
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_seek(&book, &positions[0]), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);

    ASSERT_EQ(vorn_set_subbook(&book, 1), 0);
    expect_all(VORN_ERR_NO_START_FILE);
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_seek(&book, &positions[0]), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_START_FILE);

    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    expect_all(VORN_ERR_NO_PREVIOUS_CONTENT);

    // Another book: each book has its own text context, and that one has
    // had no seek.
    TempDir other_dir;
    std::vector<Position> other_positions = write_text_book(other_dir.path, VORN_DISC_EB, {EntryText().end().bytes()});
    Book other;
    vorn_initialize(&other);
    ASSERT_EQ(vorn_bind(&other, other_dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_subbook(&other, 0), 0);
    seek();
    ASSERT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 1), 0);  // no room yet: a continuation follows
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_text(&other, nullptr, nullptr, buffer, 15), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_CONTENT);
    // The failed check changed nothing: the entry continues.
    EXPECT_EQ(text(), euc("あ"));
    vorn_clear(&other);

    // Another subbook of the same book, made current behind the library's
    // back (selection itself always asks for a new seek).
    seek();
    ASSERT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 1), 0);
    Subbook *current = book.current_subbook;
    Subbook &second = book.subbooks[1];
    // The second subbook has no text file of its own, and that would be reported first. With the
    // first one's descriptor and file lent to it, the check for a different subbook is reached.
    second.text_descriptor = current->text_descriptor;
    second.text_file = current->text_file;
    book.current_subbook = &second;
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 15), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_DIFFERENT_SUBBOOK);
    book.current_subbook = current;
    // Takes the borrowed descriptor back, so that from here on just the first subbook holds it
    // when the fixture clears the book.
    second.text_descriptor = -1;
    EXPECT_EQ(text(), euc("あ"));
}

// Each book has its own text context: a hook that reads another book's
// whole entry in the middle of this book's call changes nothing here.
Book *inner_book = nullptr;
Position inner_position{};
std::string inner_text;

// Reads the inner book from seek to end within one hook call, at most 7 bytes at a time, so that
// its context is used many times while the outer read is halfway. The globals carry the book and
// the position, as a hook has no argument for data of its own.
int read_inner_book(Book *, Appendix *, char *workspace, HookCode, int, const int *) {
    char buffer[8];
    int n;
    inner_text.clear();
    if (vorn_seek(inner_book, &inner_position) < 0) return -1;
    while ((n = vorn_text(inner_book, nullptr, nullptr, buffer, sizeof buffer - 1)) > 0) inner_text.append(buffer, n);
    // The loop ends with n at 0 or below. The marker tells the two apart in the outer text: a bar
    // for a proper end and an exclamation mark for an error.
    std::strcpy(workspace, n == 0 ? "|" : "!");
    return 0;
}

TEST_F(TextFixture, AHookMayReadAnotherBookMidCall) {
    open(EntryText().text("前の文").newline().text("後の文").end());
    TempDir other_dir;
    const std::vector<Position> other_positions =
        write_text_book(other_dir.path, VORN_DISC_EB, {EntryText().text("別の本の長い本文").end().bytes()});
    Book other;
    vorn_initialize(&other);
    ASSERT_EQ(vorn_bind(&other, other_dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_subbook(&other, 0), 0);
    inner_book = &other;
    inner_position = other_positions[0];

    Hookset hooks;
    vorn_initialize_hookset(&hooks);
    const Hook newline{VORN_HOOK_NEWLINE, read_inner_book};
    ASSERT_EQ(vorn_set_hook(&hooks, &newline), 0);
    seek();
    // With 5 bytes of room the first call takes two characters. The second takes the third
    // character, the marker and the next character, 2 + 1 + 2 bytes, so the hook runs with outer
    // output both before and after it.
    EXPECT_EQ(text(5, &hooks), euc("前の文") + "|" + euc("後の文"));
    EXPECT_EQ(inner_text, euc("別の本の長い本文"));
    vorn_clear(&other);
}

TEST_F(TextFixture, SelectingASubbookAsksForANewSeek) {
    open(EntryText().text("あ").end());
    seek();
    char buffer[16];
    ASSERT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 1), 0);
    vorn_unset_subbook(&book);
    // The very same subbook is chosen again, and still the continuation that was waiting is gone:
    // it is the act of selecting that drops it.
    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 15), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_CONTENT);
}

TEST_F(TextFixture, FailingHooksLeaveTheEventForTheRetry) {
    open(EntryText().text("あ").newline().text("い").end());
    Hookset hooks = recording_hookset();
    // Emptied so that the recorded events are only those of the initialise and newline hooks,
    // whose repeats are counted below.
    hooks.hooks[VORN_HOOK_WIDE_JISX0208].function = nullptr;
    char buffer[64];

    // The initialise hook runs again until it succeeds.
    fail_once[VORN_HOOK_INITIALIZE] = 1;
    seek();
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_text(&book, nullptr, &hooks, buffer, 63), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_HOOK_WORKSPACE);
    fail_once[VORN_HOOK_NEWLINE] = 1;
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_text(&book, nullptr, &hooks, buffer, 63), -1);  // initialise ran, newline failed
    EXPECT_EQ(vorn_error, VORN_ERR_HOOK_WORKSPACE);
    // Three bytes: the line break and the second character. The first character was read during
    // the call that failed and is not given again; only the event whose hook failed is repeated.
    EXPECT_EQ(vorn_text(&book, nullptr, &hooks, buffer, 63), 3);
    EXPECT_EQ(std::string(buffer), "\n" + euc("い"));
    EXPECT_EQ(joined(events), "INITIALIZE(0)! INITIALIZE(0)! NEWLINE(1;1f0a)[a] NEWLINE(1;1f0a)[a]");

    // A region hook that fails: the character is met again.
    reset_recording();
    TempDir region_dir;
    vorn_clear(&book);
    positions = write_text_book(region_dir.path, VORN_DISC_EB,
                                {EntryText().keyword_start(2).text("あい").keyword_end().end().bytes()});
    ASSERT_EQ(vorn_bind(&book, region_dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    Hookset region;
    vorn_initialize_hookset(&region);
    region.hooks[VORN_HOOK_KEYWORD_CHARACTER].function = recorder;
    fail_once[VORN_HOOK_KEYWORD_CHARACTER] = 1;
    seek();
    EXPECT_EQ(vorn_text(&book, nullptr, &region, buffer, 63), -1);
    EXPECT_EQ(text(63, &region), euc("あい"));
    // The first character twice, once failed and once on the retry, and then the second character.
    EXPECT_EQ(events.size(), 3u);

    // A hook that leaves no NUL in the workspace fails the same way: the
    // character is met again, and an escape's hook runs again before its
    // effect (here the narrow mode) is applied.
    auto calls_of = [](int code) {
        const std::string prefix = hook_name(code) + "(";
        int n = 0;
        // Compares the start of the event only. The parenthesis in the prefix ends the name, so a
        // slot whose name merely begins with another's is not counted.
        for (const std::string &e : events) n += e.compare(0, prefix.size(), prefix) == 0;
        return n;
    };
    for (bool escape_first : {false, true}) {
        SCOPED_TRACE(escape_first ? "narrow start" : "character");
        reset_recording();
        TempDir fill_dir;
        vorn_clear(&book);
        EntryText entry;
        if (escape_first) entry.narrow_start();
        positions = write_text_book(fill_dir.path, VORN_DISC_EB, {entry.text("あい").end().bytes()});
        ASSERT_EQ(vorn_bind(&book, fill_dir.path.c_str()), 1);
        ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
        Hookset all = recording_hookset();
        const int character = escape_first ? VORN_HOOK_NARROW_JISX0208 : VORN_HOOK_WIDE_JISX0208;
        fill_once[escape_first ? VORN_HOOK_NARROW_START : character] = 1;
        seek();
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_text(&book, nullptr, &all, buffer, 63), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_HOOK_WORKSPACE);
        EXPECT_EQ(text(63, &all), euc("あい"));
        EXPECT_EQ(calls_of(VORN_HOOK_NARROW_START), escape_first ? 2 : 0);
        // When the character hook fills the workspace it runs three times for two characters. When
        // the narrow start hook does, the characters have not been reached yet and come to two
        // calls, in the narrow slot, which shows that the mode was applied on the retry.
        EXPECT_EQ(calls_of(character), escape_first ? 2 : 3);
    }
}

TEST_F(TextFixture, AHookThatFillsTheWholeWorkspaceIsAnError) {
    open(EntryText().newline().end());
    Hookset hooks;
    vorn_initialize_hookset(&hooks);
    hooks.hooks[VORN_HOOK_NEWLINE].function = [](Book *, Appendix *, char *ws, HookCode, int, const int *) {
        std::memset(ws, 'x', VORN_WORKSPACE_SIZE);  // no NUL left
        return 0;
    };
    seek();
    char buffer[512];
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_text(&book, nullptr, &hooks, buffer, 511), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_HOOK_WORKSPACE);
}

TEST_F(TextFixture, StreamsCutShortAreFormatErrors) {
    // The cuts fall before an end escape, within an escape, within operands and within a
    // character. Lengths are passed where the bytes include a NUL, which would otherwise end the
    // string early.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"no end escape", EntryText().text("あ").bytes()},
        {"lone 1F", EntryText().text("あ").raw("\x1F").bytes()},
        {"cut reference end", EntryText().text("あ").raw(std::string("\x1F\x62\x00\x00\x01", 5)).bytes()},
        {"cut indent", EntryText().text("あ").raw(std::string("\x1F\x09\x00", 3)).bytes()},
        {"cut 1A", EntryText().text("あ").raw("\x1F\x1A\x30").bytes()},
        {"cut colour picture", EntryText().text("あ").raw("\x1F\x44\x01\x01\x01").bytes()},
        {"cut character", EntryText().text("あ").raw("\x24").bytes()},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        TempDir case_dir;
        vorn_clear(&book);
        write_catalog(case_dir.path, VORN_DISC_EB, {CatalogSubbook{"", "DICT", 1, {}}});
        // The bytes follow the index page without padding, so the file ends exactly where the
        // stream is cut.
        write_file(case_dir.path + "/DICT/START", index_table_page({}) + bytes);
        ASSERT_EQ(vorn_bind(&book, case_dir.path.c_str()), 1);
        ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
        const Position at{2, 0};
        ASSERT_EQ(vorn_seek(&book, &at), 0);
        char buffer[64];
        // The second try, without a new seek, must fail in the same way: the position does not
        // slip past the broken place, and the error does not turn into an ordinary end.
        for (int retry = 0; retry < 2; ++retry) {
            vorn_error = VORN_ERR_NONE;
            EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 63), -1);
            EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
        }
    }
}

TEST_F(TextFixture, AnEntryCutAtEveryLengthReadsOrFailsAsAFormatError) {
    // The operands of the indent and the keyword are 2, since a stop code would let vorn_text
    // return 0 early and hide the cuts behind it.
    EntryText entry = EntryText().text("あ").indent(2).keyword_start(2).text("い").keyword_end().reference_start()
                          .text("う").reference_end(3, 4).color_picture_start().color_picture_end(5, 6)
                          .sound_start().sound_end().escape(0x1A, "\x01\x02").newline().end();
    const std::string bytes = entry.bytes();
    // Runs up to and including the full length, so the last round is the uncut entry, which both
    // readers must finish with 0.
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE(length);
        TempDir case_dir;
        vorn_clear(&book);
        write_catalog(case_dir.path, VORN_DISC_EB, {CatalogSubbook{"", "DICT", 1, {}}});
        write_file(case_dir.path + "/DICT/START", index_table_page({}) + bytes.substr(0, length));
        ASSERT_EQ(vorn_bind(&book, case_dir.path.c_str()), 1);
        ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
        const Position at{2, 0};
        for (Reader reader : {vorn_text, vorn_heading}) {
            ASSERT_EQ(vorn_seek(&book, &at), 0);
            char buffer[8];
            int n;
            // The text itself does not matter here, only the value that ends the loop: 0 for an
            // end, -1 for an error.
            while ((n = reader(&book, nullptr, nullptr, buffer, 7)) > 0) {
            }
            if (length == bytes.size()) EXPECT_EQ(n, 0);
            else if (n < 0) EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
            else EXPECT_EQ(reader, vorn_heading);  // the heading may end before the cut
        }
    }
}

TEST_F(TextFixture, SeekAndReadFailuresOfTheTextFile) {
    open(EntryText().text("あ").end());
    char buffer[64];
    // Page 0 lies before the file.
    const Position before{0, 0};
    for (Reader reader : {vorn_text, vorn_heading}) {
        // The seek succeeds even for an impossible position; the error comes from the reader, when
        // it first goes to the file.
        ASSERT_EQ(vorn_seek(&book, &before), 0);
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(reader(&book, nullptr, nullptr, buffer, 63), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_SEEK_TEXT);
    }
    ASSERT_EQ(vorn_seek(&book, &before), 0);
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_rawtext(&book, buffer, 4), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_SEEK_TEXT);
    // Beyond the end: nothing to read, so no end escape.
    const Position after{1000, 0};
    ASSERT_EQ(vorn_seek(&book, &after), 0);
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 63), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);

    // A descriptor that cannot be read (a directory in its place).
    const int directory = ::open(dir.path.c_str(), O_RDONLY);
    ASSERT_GE(directory, 0);
    // dup2 puts the directory under the number the book already uses, so the book goes on with its
    // descriptor unaware of the change. Read calls on a directory fail, while the number stays
    // open for the book.
    ASSERT_GE(dup2(directory, book.current_subbook->text_descriptor), 0);
    ::close(directory);
    seek();
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_text(&book, nullptr, nullptr, buffer, 63), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_READ_TEXT);
    seek();
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_rawtext(&book, buffer, 4), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_READ_TEXT);
}

TEST_F(TextFixture, SeekDoesNotTouchTheFileAndHooksGetTheAppendix) {
    open(EntryText().text("あ").end());
    Appendix appendix;
    vorn_initialize_appendix(&appendix);
    // Neither a negative page nor an offset far beyond a page is refused, since the position is
    // only noted.
    const Position nowhere{-5, 99999};
    EXPECT_EQ(vorn_seek(&book, &nowhere), 0);
    seek();
    Hookset hooks = recording_hookset();
    text(63, &hooks, &appendix);
    EXPECT_EQ(seen_appendix, &appendix);
    EXPECT_EQ(seen_book, &book);
}

}  // namespace

// ------------------------------------------- the fast path and the hook path

// What the hooks outside the fast path do at each call, drawn in the same
// order in both runs: write a tag, fail, or fill the whole workspace.
std::mt19937 outside_rng;
int outside_hook(Book *, Appendix *, char *workspace, HookCode code, int, const int *) {
    // Takes exactly one number per call, which keeps two runs in step as long as they call these
    // hooks in the same order. One call in five fails, one fills the workspace, and three write a
    // tag such as <6> for an indent.
    switch (outside_rng() % 5) {
    case 0: return -1;
    case 1: std::memset(workspace, 'x', VORN_WORKSPACE_SIZE); return 0;
    default: std::snprintf(workspace, VORN_WORKSPACE_SIZE, "<%d>", int(code)); return 0;
    }
}
// Hooks that do just what an empty slot does, so that the fast path stands
// aside and the event loop interprets the same events.
int leave_workspace(Book *, Appendix *, char *, HookCode, int, const int *) { return 0; }
int narrow_like_the_default(Book *book, Appendix *appendix, char *workspace, HookCode code, int argc,
                            const int *argv) {
    // The result is that of the default hook, but the address is another one. The fast path knows
    // the default by its address, so this wrapper sends narrow characters through the event loop.
    return vorn_hook_euc_to_ascii(book, appendix, workspace, code, argc, argv);
}

// The interpreter's fast path (characters and simple escapes whose slots
// have no hook; the default narrow hook, recognised by its address, by its
// own table) gives exactly what the event loop gives: random entries read
// with empty slots and with hooks that act as empty slots, around random
// hooks that fail or fill the workspace, in random chunks, give the same
// result at every call.
TEST_F(TextFixture, FastPathMatchesTheHookPath) {
    // The fixed seed makes a build draw the same entries and run seeds each time, so a failing
    // entry can be met again.
    std::mt19937 rng(20261222);
    // The draws below use the table sizes as numbers, 10 here and 9 for the next one. A string
    // added or removed needs those changed too: too large a number would read past the end, too
    // small a one would never draw the last string.
    const char *const wide[] = {"あ", "漢字", "Ａ", "ｚ", "１", "！", "ー", "、", "（", "」"};
    const char *const narrow[] = {"Ａ", "ｚ", "０", "９", "！", "＃", "＋", "・", "あ"};
    auto random_entry = [&]() {
        EntryText e;
        bool in_narrow = false;
        const int events = 1 + int(rng() % 60);
        for (int i = 0; i < events; ++i) {
            switch (rng() % 12) {
            // The flag makes starts and ends alternate, and it also steers the default case
            // towards characters that narrow mode can turn into ASCII.
            case 0: in_narrow ? e.narrow_end() : e.narrow_start(); in_narrow = !in_narrow; break;
            case 1: e.newline(); break;
            case 2: e.no_break_start().text(wide[rng() % 10]).no_break_end(); break;
            case 3: e.reference_start().text(wide[rng() % 10]).reference_end(rng() % 99 + 1, rng() % 2048); break;
            case 4: e.emphasis_start().text(wide[rng() % 10]).emphasis_end(); break;
            // Operands run from 2 to 6, as do the keyword's below. With 0 or 1 the default stop
            // rule would cut most entries short and little would be compared.
            case 5: e.indent(2 + rng() % 5); break;
            case 6: e.keyword_start(2 + rng() % 5).text(wide[rng() % 10]).keyword_end(); break;
            case 7: e.text(narrow[rng() % 9]); break;
            default: e.text(in_narrow ? narrow[rng() % 9] : wide[rng() % 10]); break;
            }
        }
        return e.end();
    };
    std::vector<std::string> entries;
    for (int i = 0; i < 2000; ++i) entries.push_back(random_entry().bytes());
    // The entries go into one file, so the runs also start at many different offsets within a
    // page.
    open(entries);

    Hookset fast;
    vorn_initialize_hookset(&fast);
    for (int slot : {VORN_HOOK_EMPHASIS_START, VORN_HOOK_EMPHASIS_END, VORN_HOOK_INDENT, VORN_HOOK_KEYWORD_START,
                     VORN_HOOK_KEYWORD_END, VORN_HOOK_REFERENCE_CHARACTER})
        fast.hooks[slot].function = outside_hook;
    // Copied after the outside hooks are in place, so both sets share them and differ only in the
    // slots changed below.
    Hookset slow = fast;
    for (int slot : {VORN_HOOK_WIDE_JISX0208, VORN_HOOK_NARROW_START, VORN_HOOK_NARROW_END, VORN_HOOK_NEWLINE,
                     VORN_HOOK_NO_BREAK_START, VORN_HOOK_NO_BREAK_END, VORN_HOOK_REFERENCE_START,
                     VORN_HOOK_REFERENCE_END})
        slow.hooks[slot].function = leave_workspace;
    // This slot cannot take leave_workspace: the initialised set has a default hook here that
    // turns symbols into ASCII, and the slow set has to give the same characters.
    slow.hooks[VORN_HOOK_NARROW_JISX0208].function = narrow_like_the_default;

    // Every call's result, text and error, until the entry ends.
    auto run = [&](Hookset *hooks, std::size_t entry, unsigned seed) {
        outside_rng.seed(seed);
        // Chunk sizes have a generator of their own, so they do not depend on how many numbers the
        // hooks draw. If the paths call the hooks differently, the chunks still match and the
        // first difference stays visible.
        std::mt19937 chunks(seed);
        std::vector<std::string> calls;
        EXPECT_EQ(vorn_seek(&book, &positions[entry]), 0);
        char buffer[80];
        for (int i = 0; i < 10000; ++i) {
            const int chunk = 1 + int(chunks() % 40);
            // Cleared for each call, as the code is part of what is compared. After a -1 the loop
            // goes on without a new seek, so what both paths do on a retry is compared as well.
            vorn_error = VORN_ERR_NONE;
            const int n = vorn_text(&book, nullptr, hooks, buffer, chunk);
            calls.push_back(std::to_string(n) + ":" + std::to_string(vorn_error) + ":" +
                            (n > 0 ? std::string(buffer, std::size_t(n)) : std::string()));
            // Zero may also mean that the next output did not fit, for instance a double-byte
            // character with a chunk of 1. A run can therefore stop before the entry ends, but
            // both runs have to stop at the same call.
            if (n == 0) return calls;
        }
        ADD_FAILURE() << "no end";
        return calls;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (int round = 0; round < 4; ++round) {
            const unsigned seed = unsigned(rng());
            // Both runs get the same seed, and with it the same chunks and the same hook
            // behaviour. The message names the entry and the seed, which together are enough to
            // repeat the pair.
            ASSERT_EQ(run(&fast, i, seed), run(&slow, i, seed)) << "entry " << i << ", seed " << seed;
        }
    }
}
