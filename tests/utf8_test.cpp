// UTF-8 output mode and external-character maps: every JIS X 0208 code
// against the C library's converter, ISO 8859-1 books, titles, messages,
// labels and alternation text, UTF-8 search words, the map file parser,
// mapped output and searches through a map.
#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "appendix_writer.h"
#include "book_writer.h"
#include "index_writer.h"
#include "multi_writer.h"
#include "records.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

// iconv of a whole string; false when it fails anywhere.
bool iconv_convert(const char *to, const char *from, const std::string &in, std::string *out) {
    // iconv_open reports failure as the value -1 cast to iconv_t, so there is no descriptor to
    // close on this early return.
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return false;
    // UTF-8 needs at most 4 bytes for a character, and a character takes at least one input byte,
    // so this size cannot run out. The extra 16 keep the buffer non-empty for an empty input.
    std::string buffer(in.size() * 4 + 16, '\0');
    char *src = const_cast<char *>(in.data());
    std::size_t left = in.size(), room = buffer.size();
    char *dst = buffer.data();
    // The call moves src and dst forward and counts left and room down, so room afterwards is the
    // unused part of buffer. The descriptor is closed before the result is looked at, so both
    // outcomes release it.
    const std::size_t r = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    // An invalid or incomplete sequence gives -1, and *out then keeps its old value. On success
    // the written length is size minus room: the 2 EUC-JP bytes of "あ" get a 24-byte buffer, 21
    // stay free, and 3 are kept.
    if (r == std::size_t(-1)) return false;
    *out = buffer.substr(0, buffer.size() - room);
    return true;
}

// Switches the global kanji_mode for one scope. The initializer of saved runs before the
// constructor body, so it catches the old mode. The destructor also runs when an ASSERT leaves the
// test early, and it undoes later direct assignments to kanji_mode too.
struct ModeGuard {
    int saved = kanji_mode;
    explicit ModeGuard(int mode) { kanji_mode = mode; }
    ~ModeGuard() { kanji_mode = saved; }
};

// Seeks to the position, then joins the pieces that repeated calls return until one gives 0.
// Because of the seek, one book can be read again and again with other chunk sizes or modes. An
// error fails the test, ends the loop and returns what was gathered so far.
std::string read_all(Book *book, const Position &position, int chunk, Hookset *hooks = nullptr,
                     Appendix *appendix = nullptr, bool heading = false) {
    EXPECT_EQ(vorn_seek(book, &position), 0);
    std::string out;
    // One byte more than chunk, for the terminating NUL: with chunk 4 a full piece fills indexes 0
    // to 3 and the NUL lands at 4.
    std::vector<char> buffer(std::size_t(chunk) + 1);
    // The bound turns a reader that never reports the end into a finished loop instead of a
    // hanging test.
    for (int calls = 0; calls < 1000000; ++calls) {
        const int n = heading ? vorn_heading(book, appendix, hooks, buffer.data(), chunk)
                              : vorn_text(book, appendix, hooks, buffer.data(), chunk);
        EXPECT_GE(n, 0) << vorn_error_message();
        if (n <= 0) break;
        EXPECT_LE(n, chunk);
        // Holds only if the piece is terminated right after n bytes and has no NUL inside it.
        EXPECT_EQ(std::strlen(buffer.data()), std::size_t(n));
        out.append(buffer.data(), std::size_t(n));
    }
    return out;
}

// A one-subbook text book with the given entries.
struct TextBook {
    // Members are destroyed in reverse order, so book goes before the directory it was bound to.
    TempDir dir;
    BookGuard book;
    std::vector<Position> positions;
    // The checks here are EXPECT and not ASSERT, because a fatal assertion returns from the
    // function and cannot be used in a constructor. After a failure the test therefore runs on
    // with a book that may be unusable.
    TextBook(const std::vector<std::string> &entries, int character_code = VORN_CHARCODE_JISX0208) {
        positions = write_text_book(dir.path, VORN_DISC_EB, entries);
        EXPECT_EQ(vorn_bind(book.get(), dir.path.c_str()), 1);
        // Overrides the code after binding and before the subbook is chosen, so the wanted value
        // is already in place when vorn_set_subbook runs.
        book->character_code = character_code;
        EXPECT_EQ(vorn_set_subbook(book.get(), 0), 0);
    }
};


}  // namespace

TEST(Utf8, KanjiModeFromTheEnvironment) {
    // A nullptr means that the variable is not set at all, which is a different case from "" or
    // "0".
    struct Case {
        const char *utf8;
        const char *sjis;
        int mode;
    };
    // VORN_UTF8 wins when it holds something other than "" or "0", whatever VORN_SJIS says.
    // Otherwise VORN_SJIS decides: "0" gives EUC, and unset gives Shift JIS. So {"", "0"} ends in
    // EUC and {"0", nullptr} in Shift JIS.
    const Case cases[] = {
        {nullptr, nullptr, VORN_KANJI_SJIS}, {"1", nullptr, VORN_KANJI_UTF8}, {"yes", "0", VORN_KANJI_UTF8},
        {"1", "1", VORN_KANJI_UTF8},         {"0", "0", VORN_KANJI_EUC},      {"", "0", VORN_KANJI_EUC},
        {"0", nullptr, VORN_KANJI_SJIS},
    };
    ModeGuard guard(0);
    for (const Case &c : cases) {
        // The environment outlives each round, so a variable the case leaves out has to be
        // removed, or the previous case's value would still count.
        if (c.utf8) setenv("VORN_UTF8", c.utf8, 1); else unsetenv("VORN_UTF8");
        if (c.sjis) setenv("VORN_SJIS", c.sjis, 1); else unsetenv("VORN_SJIS");
        EXPECT_EQ(set_kanji_mode(), c.mode) << (c.utf8 ? c.utf8 : "-") << " " << (c.sjis ? c.sjis : "-");
        EXPECT_EQ(kanji_mode, c.mode);
    }
    // With both variables gone the environment alone would give Shift JIS, as in the last case
    // above. UTF-8 output below therefore shows that the mode was not determined anew.
    unsetenv("VORN_UTF8");
    unsetenv("VORN_SJIS");
    // Mode 3 counts as determined: the environment is not read again.
    kanji_mode = VORN_KANJI_UTF8;
    TextBook b({EntryText().text("あ").end().bytes()});
    EXPECT_EQ(read_all(b.book.get(), b.positions[0], 100), "あ");
    EXPECT_EQ(kanji_mode, VORN_KANJI_UTF8);
}

// Every code of rows and cells 0x21..0x7E, read as text in UTF-8 mode, is
// what iconv makes of its EUC-JP form; a code iconv has no character for
// gives U+FFFD.  Read whole and in chunks of 7 bytes, where a character
// never gets cut.
TEST(Utf8, EveryJisX0208CodeAsTheCLibraryConvertsIt) {
    // Both strings grow in step, one character of expected for each two-byte code of stored. The
    // loops make 94 x 94 = 8836 codes, so stored ends with 17672 bytes.
    std::string stored, expected;
    int mapped = 0;
    for (int row = 0x21; row <= 0x7E; ++row) {
        for (int cell = 0x21; cell <= 0x7E; ++cell) {
            stored += char(row);
            stored += char(cell);
            // EUC-JP is the JIS code with bit 7 set in both bytes: 0x24 0x22 becomes 0xA4 0xA2,
            // "あ". The braces build a string of exactly these two characters.
            const std::string euc_code{char(row | 0x80), char(cell | 0x80)};
            std::string utf8;
            if (iconv_convert("UTF-8", "EUC-JP", euc_code, &utf8)) {
                expected += utf8;
                ++mapped;
            } else {
                // U+FFFD in UTF-8. Adding it for a code without a character keeps the later
                // characters aligned with their codes.
                expected += "\xEF\xBF\xBD";
            }
        }
    }
    // Guards the test itself: if the C library had no EUC-JP converter, each conversion would fail
    // and expected would be nothing but U+FFFD.
    EXPECT_GT(mapped, 6800);  // JIS X 0208 has 6879 characters
    TextBook b({EntryText().raw(stored).end().bytes()});
    ModeGuard guard(VORN_KANJI_UTF8);
    EXPECT_EQ(read_all(b.book.get(), b.positions[0], 2047), expected);
    // These characters take up to 3 bytes, so a 7-byte piece can hold two of them with one byte
    // left over, which must stay unused and not receive part of the next character.
    EXPECT_EQ(read_all(b.book.get(), b.positions[0], 7), expected);
    // Through a hook on every character the same output comes (the event
    // path, not only the plain-text one), and mixed codes (second byte with
    // bit 7) are the same characters.
    Hookset hooks;
    vorn_initialize_hookset(&hooks);
    // Returns 0 without touching the workspace, so the character should come out unchanged. The
    // lambda captures nothing, which is what lets it convert to a plain function pointer.
    const HookFunction keep = [](Book *, Appendix *, char *, HookCode, int, const int *) { return 0; };
    hooks.hooks[VORN_HOOK_WIDE_JISX0208].function = keep;
    hooks.hooks[VORN_HOOK_MIXED_CHARACTER].function = keep;
    std::string mixed;
    for (std::size_t i = 0; i < stored.size(); i += 2) {
        mixed += stored[i];
        // Only the second byte gets bit 7: 0x24 0x22 becomes 0x24 0xA2. The first byte stays as in
        // the plain code.
        mixed += char(stored[i + 1] | 0x80);
    }
    TextBook m({EntryText().raw(stored).raw(mixed).end().bytes()});
    EXPECT_EQ(read_all(m.book.get(), m.positions[0], 2047, &hooks), expected + expected);
}

// Full-width letters, digits and signs inside the narrow section come out as ASCII, while kana
// there stay as they are. The full-width yen sign becomes a backslash.
TEST(Utf8, NarrowDefaultHookAndHeadings) {
    TextBook b({EntryText().text("見出し").narrow_start().text("ＡＢ１：かな￥").narrow_end().newline()
                    .text("本文").end().bytes()});
    ModeGuard guard(VORN_KANJI_UTF8);
    EXPECT_EQ(read_all(b.book.get(), b.positions[0], 2047), "見出しAB1:かな\\\n本文");
    // Reading as a heading stops at the newline, so "本文" does not appear. A 4-byte piece holds
    // just one 3-byte character, or one plus an ASCII letter.
    EXPECT_EQ(read_all(b.book.get(), b.positions[0], 4, nullptr, nullptr, true), "見出しAB1:かな\\");
    // The book is neither bound nor selected again, so the next read shows that the mode in force
    // at the time of reading decides the output.
    kanji_mode = VORN_KANJI_EUC;
    EXPECT_EQ(read_all(b.book.get(), b.positions[0], 2047), euc("見出し") + "AB1:" + euc("かな") + "\\\n" + euc("本文"));
}

// An ISO 8859-1 book: every one-byte character becomes its code point,
// as iconv has it.
TEST(Utf8, Iso8859BookText) {
    // Takes 0x20 to 0x7E and 0xA0 to 0xFE, 95 characters each and 190 in all. The control codes
    // 0x7F to 0x9F are skipped.
    std::string stored;
    for (int c = 0x20; c <= 0xFE; ++c)
        if (c <= 0x7E || c >= 0xA0) stored += char(c);
    std::string expected;
    ASSERT_TRUE(iconv_convert("UTF-8", "ISO-8859-1", stored, &expected));
    // The literal is split after \xE9 because a hex escape swallows all following hex digits, and
    // the "c" of "cole" is one.
    TextBook b({EntryText().latin(stored).newline().latin("Commentaire \xE9" "cole").end().bytes()},
               VORN_CHARCODE_ISO8859_1);
    ModeGuard guard(VORN_KANJI_UTF8);
    const std::string want = expected + "\nCommentaire école";
    EXPECT_EQ(read_all(b.book.get(), b.positions[0], 2047), want);
    // Characters above 0x7F take two bytes in UTF-8, so pieces of 3 must sometimes end a byte
    // early.
    EXPECT_EQ(read_all(b.book.get(), b.positions[0], 3), want);
    Hookset hooks;
    vorn_initialize_hookset(&hooks);
    int seen = 0;
    // The hook has to convert to a plain function pointer and so cannot capture seen. It reaches
    // the local through this static pointer, which must be set again on each run of the test
    // because seen is a new variable each time.
    static int *counter;
    counter = &seen;
    hooks.hooks[VORN_HOOK_ISO8859_1].function = [](Book *, Appendix *, char *, HookCode, int, const int *) {
        ++*counter;
        return 0;
    };
    EXPECT_EQ(read_all(b.book.get(), b.positions[0], 2047, &hooks), want);
    // The hook runs once per character: 190 from stored plus the 17 of "Commentaire école". The
    // newline between them is not counted.
    EXPECT_EQ(seen, int(stored.size()) + 17);
}

TEST(Utf8, TitlesMessagesLabelsAndAlternationText) {
    TempDir dir;
    // The first title is stored as JIS, the second as ISO 8859-1 bytes. Only the first is read
    // back here, since the language file below declares a JIS X 0208 book.
    write_catalog(dir.path, VORN_DISC_EB, {{jis(euc("辞書")), "DICT"}, {"Caf\xE9", "ISO"}});
    write_book_file(dir.path, "LANGUAGE",
                    language_bytes(VORN_CHARCODE_JISX0208, {{5, "Japanese", {{1, sjis("見つかりません")}}}}));
    TextFileBuilder text;
    text.add_index_entry({0xFF, unsigned(text.append(multi_search_page({{jis(euc("姓名")), {{0x91, 10}}}})))});
    write_book_file(dir.path, "DICT/START", text.build());
    BookGuard book;
    ASSERT_EQ(vorn_bind(book.get(), dir.path.c_str()), 2);
    ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
    // The message table belongs to language 5, so that language is chosen before message 1 is
    // asked for.
    ASSERT_EQ(vorn_set_language(book.get(), 5), 1);

    TempDir app_dir;
    AppendixSubbookSpec spec;
    spec.directory = "DICT";
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += "\xA4\xA2";
    // The texts belong to consecutive codes starting at 0xA121, so the second one, fifteen, is
    // reached below as 0xA122.
    spec.narrow = {0xA121, {euc("エー"), fifteen}};
    write_appendix(app_dir.path, VORN_DISC_EB, {spec});
    AppendixGuard appendix;
    ASSERT_EQ(vorn_bind_appendix(appendix.get(), app_dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_appendix_subbook(appendix.get(), 0), 0);

    // Set only after the book and the appendix are bound and selected, so the strings must come
    // out in the mode current when they are asked for.
    ModeGuard guard(VORN_KANJI_UTF8);
    EXPECT_STREQ(vorn_subbook_title(book.get()), "辞書");
    EXPECT_STREQ(vorn_subbook_title2(book.get(), 0), "辞書");
    EXPECT_STREQ(vorn_message(book.get(), 1), "見つかりません");
    EXPECT_STREQ(vorn_multi_entry_label(book.get(), 0, 0), "姓名");
    // Room for 31 bytes and the NUL. Ten kana of 3 bytes make 30, and an eleventh would need 33.
    char alt[32];
    ASSERT_EQ(vorn_narrow_alt_character_text(appendix.get(), 0xA121, alt), 0);
    EXPECT_STREQ(alt, "エー");
    // Asks for the same code again: a stored text that was converted a second time, or kept in the
    // book's encoding, would differ here.
    ASSERT_EQ(vorn_narrow_alt_character_text(appendix.get(), 0xA121, alt), 0);  // from the cache
    EXPECT_STREQ(alt, "エー");
    // 15 kana of 3 bytes each: 10 fit into 31 bytes, none is cut.
    ASSERT_EQ(vorn_narrow_alt_character_text(appendix.get(), 0xA122, alt), 0);
    EXPECT_EQ(std::string(alt), "ああああああああああ");
    // The same title and label must now come back in EUC-JP, so the UTF-8 strings given out above
    // must not stick.
    kanji_mode = VORN_KANJI_EUC;
    EXPECT_EQ(std::string(vorn_subbook_title(book.get())), euc("辞書"));
    EXPECT_EQ(std::string(vorn_multi_entry_label(book.get(), 0, 0)), euc("姓名"));
}

TEST(Utf8, IsoBookTitle) {
    TempDir dir;
    write_catalog(dir.path, VORN_DISC_EB, {{"Caf\xE9 Ol\xE9!", "DICT"}});
    write_book_file(dir.path, "LANGUAGE", language_bytes(VORN_CHARCODE_ISO8859_1, {{1, "English", {{1, "Hi"}}}}));
    BookGuard book;
    ASSERT_EQ(vorn_bind(book.get(), dir.path.c_str()), 1);
    // Here the character code comes from the LANGUAGE file, unlike in TextBook, which assigns it
    // by hand.
    ASSERT_EQ(book->character_code, VORN_CHARCODE_ISO8859_1);
    ModeGuard guard(VORN_KANJI_UTF8);
    // No subbook has been selected. The title is fetched by its number alone.
    EXPECT_STREQ(vorn_subbook_title2(book.get(), 0), "Café Olé!");
}

namespace {

// Packs the id into the position, so that search can tell from a hit which entry was found: id 3
// becomes page 1003, offset 3.
Position heading_of(int id) { return Position{1000 + id, id}; }

// Runs one search and returns the ids of the hits in the order delivered, so a missing, doubled or
// misplaced hit changes the result. A refused word gives a single negative number, the negated
// vorn_error, which cannot be mistaken for an id because the tests use ids from 1 up.
std::vector<int> search(Book *book, int (*method)(Book *, const char *), const std::string &word) {
    if (method(book, word.c_str()) < 0) return {-vorn_error};
    std::vector<int> ids;
    Hit hits[64];
    // Hits are fetched in batches of up to 64 until a call returns 0. A negative result ends the
    // loop as well, and the ids gathered so far are returned.
    for (int n; (n = vorn_hit_list(book, hits, 64)) > 0;)
        for (int i = 0; i < n; ++i) ids.push_back(hits[i].heading.page - 1000);
    return ids;
}

using Ids = std::vector<int>;

// A one-subbook book that holds just a word index over the given entries. The keys are the bytes
// as stored in the index, so a test has to write them in the form the book uses, such as JIS,
// full-width capitals or ISO 8859-1.
struct IndexBook {
    TempDir dir;
    BookGuard book;
    IndexBook(const std::vector<WordEntry> &entries, int character_code) {
        TextFileBuilder file;
        IndexEntry general;
        general.kind = 0x91;
        add_word_index(file, general, entries);
        write_catalog(dir.path, VORN_DISC_EB, {{"T", "DICT"}});
        write_book_file(dir.path, "DICT/START", file.build());
        EXPECT_EQ(vorn_bind(book.get(), dir.path.c_str()), 1);
        book->character_code = character_code;
        EXPECT_EQ(vorn_set_subbook(book.get(), 0), 0);
    }
};

// The text position is the same for each entry, because search looks only at the heading.
WordEntry entry(const std::string &key, int id) { return WordEntry{key, heading_of(id), Position{2, 0}, {}}; }

}  // namespace

TEST(Utf8, SearchWordsInUtf8) {
    IndexBook b({entry(jis(euc("かき")), 1), entry(full_width("APPLE"), 2), entry(jis(euc("カキ")), 3),
                 entry(jis(euc("柿")), 4)},
                VORN_CHARCODE_JISX0208);
    ModeGuard guard(VORN_KANJI_UTF8);
    // Ids{1} is a list with the one element 1, not a vector of size 1.
    EXPECT_EQ(search(b.book.get(), vorn_search_exactword, "かき"), (Ids{1}));
    EXPECT_EQ(search(b.book.get(), vorn_search_exactword, "柿"), (Ids{4}));
    // The key is stored as full-width capitals, so the lower-case ASCII word has to be widened and
    // raised to capitals before it can match.
    EXPECT_EQ(search(b.book.get(), vorn_search_word, "apple"), (Ids{2}));
    // Half-width katakana is turned into the full-width form and finds カキ, id 3. It must not fall
    // together with the hiragana entry, id 1.
    EXPECT_EQ(search(b.book.get(), vorn_search_exactword, "ｶｷ"), (Ids{3}));  // half-width katakana
    // An ideographic space in front and an ASCII space behind are both dropped, even in an exact
    // search.
    EXPECT_EQ(search(b.book.get(), vorn_search_exactword, "　かき "), (Ids{1}));
    // What JIS X 0208 cannot hold, and what is not UTF-8.
    for (const char *bad : {"café", "\xA4\xAB", "\xE3\x81", "\xC0\xAF", "\xED\xA0\x80", "鷗"})
        EXPECT_EQ(search(b.book.get(), vorn_search_word, bad), (Ids{-VORN_ERR_BAD_WORD_CHAR})) << bad;
    // Each character by itself is acceptable, so only the length can be the reason for the
    // refusal.
    EXPECT_EQ(search(b.book.get(), vorn_search_word, std::string(1100, 'a')), (Ids{-VORN_ERR_LONG_WORD}));
    // The same bytes in EUC-JP mode are EUC-JP.
    kanji_mode = VORN_KANJI_EUC;
    // Encoding decides, not the bytes: "\xA4\xAB", refused above as bad UTF-8, is the first
    // character of this word in EUC-JP.
    EXPECT_EQ(search(b.book.get(), vorn_search_exactword, euc("かき")), (Ids{1}));
}

TEST(Utf8, SearchWordsOfAnIsoBook) {
    // Keys are ISO 8859-1 capitals, with É as 0xC9. The searches below use small letters, so
    // accented letters have to be folded like the plain ones.
    IndexBook b({entry("CAF\xC9", 1), entry("\xC9" "COLE", 2), entry("NAIVE", 3)}, VORN_CHARCODE_ISO8859_1);
    ModeGuard guard(VORN_KANJI_UTF8);
    EXPECT_EQ(search(b.book.get(), vorn_search_exactword, "café"), (Ids{1}));
    EXPECT_EQ(search(b.book.get(), vorn_search_word, "école"), (Ids{2}));
    EXPECT_EQ(search(b.book.get(), vorn_search_word, "naive"), (Ids{3}));
    // U+0153 has no place in ISO 8859-1, so the word cannot be written in the book's code.
    EXPECT_EQ(search(b.book.get(), vorn_search_word, "œuvre"), (Ids{-VORN_ERR_BAD_WORD_CHAR}));
    // In ISO 8859-1 this would be "café", but in UTF-8 a 0xE9 must be followed by two more bytes.
    EXPECT_EQ(search(b.book.get(), vorn_search_word, "caf\xE9"), (Ids{-VORN_ERR_BAD_WORD_CHAR}));
}

// ------------------------------------------------------------------ maps

namespace {

struct Warning {
    std::string file;
    int line;
    std::string why;
};
// Global because the warning callback is a plain function without a user pointer. A test has to
// clear it before it loads a map.
std::vector<Warning> warnings;
// Copies both strings, so the records do not depend on how long the caller's pointers stay valid.
void collect(const char *file, int line, const char *why) { warnings.push_back({file, line, why}); }

// Turns a missing mapping into "(none)", since a std::string must not be built from a null
// pointer. vorn_error is left as the call set it, so a test can check it right afterwards.
std::string map_text(Book *book, int wide, int code) {
    const char *t = vorn_gaiji_map_text(book, wide, code);
    return t == nullptr ? "(none)" : t;
}

}  // namespace

TEST(GaijiMap, ParserTakesGoodLinesAndReportsBadOnes) {
    struct Line {
        const char *text;
        const char *why;  // nullptr: taken (or ignored)
    };
    // The order of the entries counts: an entry's place is its line number in the file, and the
    // second hA121 line is a duplicate only because a good one precedes it. Each hA126 line is
    // faulty, so that code must end up without a mapping.
    const Line lines[] = {
        {"# a comment line", nullptr},
        {"", nullptr},
        {"   \t ", nullptr},
        {"hA121\tu00E9\t\t# narrow A121", nullptr},
        {"zB24C\tu9DD7", nullptr},
        {"hA122\tu0065,u0301\t# a sequence", nullptr},
        {"hA123\t-\t(ae)\t# alternative text", nullptr},
        {"hA124\tU1F600+u20\r", nullptr},
        {"ha125 u00e6 ae", nullptr},
        {"zB24D\tu6F22\tC# sharp", nullptr},
        {"xA121\tu00E9", "the first field is not h or z and four hex digits"},
        {"hA12\tu00E9", "the first field is not h or z and four hex digits"},
        {"hA12G\tu00E9", "the first field is not h or z and four hex digits"},
        {"hA126", "no second field"},
        {"hA126\t00E9", "the second field is not u and hex digits, or -"},
        {"hA126\tu", "the second field is not u and hex digits, or -"},
        {"hA126\tu00E9,", "the second field is not u and hex digits, or -"},
        {"hA126\tu00E9;u0301", "the second field is not u and hex digits, or -"},
        {"hA126\tu110000", "a code point outside Unicode"},
        {"hA126\tuD800", "a code point outside Unicode"},
        {"hA126\tu0", "a code point outside Unicode"},
        {"hA126\tu0000041", "a code point has more than six hex digits"},
        {"hA126\t-", "no code point and no alternative text"},
        {"hA126\t-\t\xFF", "the alternative text is not printable UTF-8"},
        {"hA121\tu00EA", "a second mapping of the code (the first one is kept)"},
        {"hA126\tu41,u41,u41,u41,u41,u41,u41,u41,u41,u41,u41,u41,u41,u41,u41,u41,u41",
         "more than 16 code points"},
    };
    std::string file;
    for (const Line &l : lines) file += std::string(l.text) + "\n";
    // One byte more than the 127 that a mapped text may have.
    file += "hA127\t-\t" + std::string(128, 'x') + "\n";
    file += "hA128\tu0041";  // no newline at the end
    TempDir dir;
    const std::string path = dir.path + "/book.map";
    write_file(path, file);

    // A map belongs to the current subbook, so a selected one is needed. Its text is never read
    // and can be empty.
    TextBook b({EntryText().end().bytes()});
    warnings.clear();
    vorn_set_gaiji_map_warning(collect);
    // The 8 are seven good lines of the table, hA121 to hA125 and the two z codes, plus hA128 from
    // the unterminated last line.
    EXPECT_EQ(vorn_load_gaiji_map(b.book.get(), path.c_str()), 8);
    // Taken off again so that later loads do not add to warnings.
    vorn_set_gaiji_map_warning(nullptr);

    std::vector<Warning> want;
    int number = 0;
    for (const Line &l : lines) {
        // Comments and blank lines count too, as the parser's line numbers must match what an
        // editor shows.
        ++number;
        if (l.why != nullptr) want.push_back({path, number, l.why});
    }
    want.push_back({path, number + 1, "the mapped text is longer than 127 bytes"});
    // Fatal, because the loop below indexes both lists by the size of want.
    ASSERT_EQ(warnings.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(warnings[i].file, want[i].file);
        EXPECT_EQ(warnings[i].line, want[i].line) << want[i].why;
        EXPECT_EQ(warnings[i].why, want[i].why) << "line " << want[i].line;
    }

    Book *book = b.book.get();
    EXPECT_EQ(vorn_gaiji_map_count(book), 8);
    EXPECT_STREQ(vorn_gaiji_map_path(book), path.c_str());
    EXPECT_EQ(map_text(book, 0, 0xA121), "é");
    EXPECT_EQ(map_text(book, 1, 0xB24C), "鷗");
    // The two code points stay a sequence, "e" and U+0301, and are not composed into é.
    EXPECT_EQ(map_text(book, 0, 0xA122), "e\xCC\x81");
    EXPECT_EQ(map_text(book, 0, 0xA123), "(ae)");
    // Four bytes for U+1F600 and a space for u20. The carriage return at the end of that line is
    // not part of the text.
    EXPECT_EQ(map_text(book, 0, 0xA124), "\xF0\x9F\x98\x80 ");
    // This line has both a code point and an alternative text, "ae", and the code point wins.
    EXPECT_EQ(map_text(book, 0, 0xA125), "æ");
    EXPECT_EQ(map_text(book, 1, 0xB24D), "漢");
    EXPECT_EQ(map_text(book, 0, 0xA128), "A");
    EXPECT_EQ(map_text(book, 1, 0xA121), "(none)");  // narrow and wide are apart
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_CHAR_TEXT);
    EXPECT_EQ(map_text(book, 0, 0xA126), "(none)");
}

TEST(GaijiMap, LoadingFindingAndForgetting) {
    TextBook b({EntryText().end().bytes()});
    Book *book = b.book.get();
    EXPECT_EQ(vorn_gaiji_map_count(book), 0);
    EXPECT_EQ(vorn_gaiji_map_path(book), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_MAP);
    EXPECT_EQ(vorn_load_gaiji_map(book, (b.dir.path + "/missing.map").c_str()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_OPEN_MAP);
    EXPECT_STREQ(vorn_error_message(), "failed to open a map file");
    EXPECT_EQ(vorn_load_gaiji_map(book, b.dir.path.c_str()), -1);  // a directory
    EXPECT_EQ(vorn_error, VORN_ERR_OPEN_MAP);
    const std::string fifo = b.dir.path + "/fifo.map";
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
    // load below must refuse it without such a wait.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(vorn_load_gaiji_map(book, fifo.c_str()), -1);  // refused, not waited on
    EXPECT_STREQ(vorn_error_message2(VORN_ERR_NO_MAP), "no map file");

    // The default map: "<directory>.map" in any case in the book directory,
    // then under XDG_DATA_HOME, else under HOME.
    char path[VORN_PATH_LIMIT];
    // Empty directories stand in for the user's own ones, so a map installed on the machine cannot
    // change the result.
    TempDir data, home;
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("XDG_DATA_HOME", data.path.c_str(), 1);
    setenv("HOME", home.path.c_str(), 1);
    EXPECT_EQ(vorn_find_gaiji_map(book, path, sizeof path), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_MAP);
    // No room to write the path into is the caller's mistake.
    EXPECT_EQ(vorn_find_gaiji_map(book, nullptr, 10), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_BAD_ARGUMENT);
    EXPECT_EQ(vorn_find_gaiji_map(book, path, 0), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_BAD_ARGUMENT);
    make_directories(home.path + "/.local/share/vorn/gaiji");
    // The three maps in this test give hA121 a different letter each, A here, then B and C, so the
    // text found later tells which file was loaded.
    write_file(home.path + "/.local/share/vorn/gaiji/DICT.map", "hA121\tu0041\n");
    // While XDG_DATA_HOME is set the map under HOME is not considered, even though the XDG
    // directory has none.
    EXPECT_EQ(vorn_find_gaiji_map(book, path, sizeof path), -1);  // XDG_DATA_HOME is set
    unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(vorn_find_gaiji_map(book, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), home.path + "/.local/share/vorn/gaiji/DICT.map");
    setenv("XDG_DATA_HOME", data.path.c_str(), 1);
    make_directories(data.path + "/vorn/gaiji");
    write_file(data.path + "/vorn/gaiji/Dict.Map", "hA121\tu0042\n");
    ASSERT_EQ(vorn_find_gaiji_map(book, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), data.path + "/vorn/gaiji/Dict.Map");
    write_file(b.dir.path + "/dict.MAP", "hA121\tu0043\nhA122\tu0044\n");
    // All places checked now have a candidate or could have one, and the book directory comes
    // first.
    ASSERT_EQ(vorn_find_gaiji_map(book, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), b.dir.path + "/dict.MAP");
    EXPECT_EQ(vorn_find_gaiji_map(book, path, 5), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_LONG_FILENAME);
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", saved_home.c_str(), 1);

    // Fills path again after the failed call with 5 bytes. The book directory still supplies the
    // map, so the restored environment does not matter.
    ASSERT_EQ(vorn_find_gaiji_map(book, path, sizeof path), 0);
    EXPECT_EQ(vorn_load_gaiji_map(book, path), 2);
    EXPECT_EQ(vorn_gaiji_map_count(book), 2);
    // A failed load keeps the map; NULL removes it.
    EXPECT_EQ(vorn_load_gaiji_map(book, fifo.c_str()), -1);
    EXPECT_EQ(map_text(book, 0, 0xA121), "C");
    EXPECT_EQ(vorn_load_gaiji_map(book, nullptr), 0);
    EXPECT_EQ(vorn_gaiji_map_count(book), 0);
    EXPECT_EQ(vorn_load_gaiji_map(book, path), 2);
    // Another subbook has no map; the map stays with its subbook; binding
    // again forgets it.
    vorn_unset_subbook(book);
    // With no subbook selected the count is -1, not 0, which means a subbook without a map.
    EXPECT_EQ(vorn_gaiji_map_count(book), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
    EXPECT_EQ(vorn_load_gaiji_map(book, path), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
    ASSERT_EQ(vorn_set_subbook(book, 0), 0);
    EXPECT_EQ(vorn_gaiji_map_count(book), 2);
    ASSERT_EQ(vorn_bind(book, b.dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_subbook(book, 0), 0);
    EXPECT_EQ(vorn_gaiji_map_count(book), 0);
}

TEST(GaijiMap, MappedCharactersInTextAndHeadings) {
    TempDir mapdir;
    const std::string path = mapdir.path + "/m.map";
    write_file(path, "hA121\tu00E9\nzB24C\tu9DD7\nhA123\t-\t(ae)\n");
    // The narrow part holds two mapped codes and the unmapped 0xA124. After it, 0xA121 comes once
    // more as a wide character, for which the map has no z line.
    TextBook b({EntryText().text("鳥").external(0xB24C).narrow_start().external(0xA121).external(0xA123)
                    .external(0xA124).narrow_end().external(0xA121).newline().external(0xB24C).end().bytes()});
    Book *book = b.book.get();
    ASSERT_EQ(vorn_load_gaiji_map(book, path.c_str()), 3);
    ModeGuard guard(VORN_KANJI_UTF8);
    // Unmapped: the default hooks' "<?>" (no appendix); wide A121 is not the
    // narrow one.
    EXPECT_EQ(read_all(book, b.positions[0], 2047), "鳥鷗é(ae)<?><?>\n鷗");
    // The longest replacement, "(ae)", is exactly 4 bytes and fills a whole piece.
    EXPECT_EQ(read_all(book, b.positions[0], 4, nullptr, nullptr, true), "鳥鷗é(ae)<?><?>");
    // A caller's font hook sees only the unmapped characters; a region hook
    // sees the mapped text.
    static std::vector<int> fonts;
    // The vector is static so that the hook can reach it without a capture, and it would otherwise
    // keep the codes of an earlier run.
    fonts.clear();
    Hookset hooks;
    vorn_initialize_hookset(&hooks);
    auto font = [](Book *, Appendix *, char *workspace, HookCode, int, const int *argv) {
        fonts.push_back(argv[0]);
        std::strcpy(workspace, "<g>");
        return 0;
    };
    hooks.hooks[VORN_HOOK_NARROW_FONT].function = font;
    hooks.hooks[VORN_HOOK_WIDE_FONT].function = font;
    EXPECT_EQ(read_all(book, b.positions[0], 2047, &hooks), "鳥鷗é(ae)<g><g>\n鷗");
    EXPECT_EQ(fonts, (std::vector<int>{0xA124, 0xA121}));
    // Outside UTF-8 mode the map changes nothing.
    kanji_mode = VORN_KANJI_EUC;
    // Five external characters precede the newline, and in this mode each falls back to "<?>", the
    // mapped ones included.
    EXPECT_EQ(read_all(book, b.positions[0], 2047), euc("鳥") + "<?><?><?><?><?>\n<?>");
}

TEST(GaijiMap, SearchWordsThroughTheMap) {
    // The keys hold external characters as raw two-byte codes beside ordinary JIS text: 白 followed
    // by 0xB24C, and 0xA121 followed by a full-width T.
    IndexBook b({entry(jis(euc("白")) + "\xB2\x4C", 1), entry("\xA1\x21" + full_width("T"), 2),
                 entry("\xA1\x22", 3), entry(full_width("E"), 4)},
                VORN_CHARCODE_JISX0208);
    Book *book = b.book.get();
    TempDir mapdir;
    const std::string path = mapdir.path + "/m.map";
    write_file(path, "zB24C\tu9DD7\nhA121\tu00E9\nhA122\tu0065,u0301\nhA123\t-\tE\n");
    ModeGuard guard(VORN_KANJI_UTF8);
    // Before the map is loaded 鷗 has no code in JIS X 0208, so the word is refused. The same
    // search succeeds below once the map supplies 0xB24C.
    EXPECT_EQ(search(book, vorn_search_exactword, "白鷗"), (Ids{-VORN_ERR_BAD_WORD_CHAR}));
    ASSERT_EQ(vorn_load_gaiji_map(book, path.c_str()), 4);
    EXPECT_EQ(search(book, vorn_search_exactword, "白鷗"), (Ids{1}));
    // é becomes the code 0xA121 and "t" a full-width capital T, which together make the stored
    // key.
    EXPECT_EQ(search(book, vorn_search_word, "ét"), (Ids{2}));
    EXPECT_EQ(search(book, vorn_search_exactword, "e\xCC\x81"), (Ids{3}));  // the sequence first
    EXPECT_EQ(search(book, vorn_search_exactword, "e"), (Ids{4}));          // alternative text: not reversed
    // The plain word interface still refuses the bytes.
    char word[VORN_WORD_BUFFER_SIZE], canonical[VORN_WORD_BUFFER_SIZE];
    EXPECT_EQ(vorn_set_word(book, word, canonical, "\x80\xB2\x4C"), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_BAD_WORD_CHAR);
}

TEST(GaijiMap, MappedCharactersOfAnIsoBook) {
    TempDir mapdir;
    const std::string path = mapdir.path + "/m.map";
    write_file(path, "h8541\tu0153\n");
    // In this book the codes stand among the one-byte characters with no narrow section around
    // them. 0x8541 is mapped, 0x8542 is not and shows the default "<?>".
    TextBook b({EntryText().latin("c").raw("\x85\x41").latin("ur ").raw("\x85\x42").end().bytes()},
               VORN_CHARCODE_ISO8859_1);
    ASSERT_EQ(vorn_load_gaiji_map(b.book.get(), path.c_str()), 1);
    ModeGuard guard(VORN_KANJI_UTF8);
    EXPECT_EQ(read_all(b.book.get(), b.positions[0], 2047), "cœur <?>");
}

TEST(GaijiMap, SearchWordsOfAnIsoBookThroughTheMap) {
    IndexBook b({entry("C\x85\x41UR", 1), entry("CAF\xC9", 2)}, VORN_CHARCODE_ISO8859_1);
    Book *book = b.book.get();
    TempDir mapdir;
    const std::string path = mapdir.path + "/m.map";
    write_file(path, "h8541\tu0153\n");
    ASSERT_EQ(vorn_load_gaiji_map(book, path.c_str()), 1);
    ModeGuard guard(VORN_KANJI_UTF8);
    // Without a map œ is refused in an ISO 8859-1 book. Here it becomes the two bytes 0x85 0x41
    // between the folded letters C and UR.
    EXPECT_EQ(search(book, vorn_search_exactword, "cœur"), (Ids{1}));
    // An accented letter that ISO 8859-1 does have still goes the ordinary way while a map is
    // loaded.
    EXPECT_EQ(search(book, vorn_search_exactword, "café"), (Ids{2}));
}
