// Search word preparation: trimming, conversion to the index's character
// set, word classes, folding by rule codes, reversal and errors.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>

#include "text_writer.h"
#include "vorn.h"

using vorn_test::euc;

namespace {

// "25 2B 21 3C" -> the four bytes.
std::string hex(const std::string &text) {
    std::istringstream in(text);
    std::string out;
    unsigned value;
    while (in >> std::hex >> value) out += char(value);
    return out;
}

std::string as_hex(const std::string &bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, out.empty() ? "%02X" : " %02X", c);
        out += buffer;
    }
    return out;
}

SearchMethod method(int first_page, int all_rules, int space_rule) {
    SearchMethod m{};
    m.first_page = first_page;
    m.katakana_rule = m.case_rule = m.mark_rule = m.long_vowel_rule = m.small_tsu_rule = all_rules;
    m.small_kana_rule = m.voiced_rule = m.small_vowel_rule = m.semivoiced_rule = all_rules;
    m.space_rule = space_rule;
    return m;
}

// A book record with a current subbook whose index table is set directly;
// word preparation reads nothing else.
struct WordBook {
    Book book{};
    Subbook subbook{};

    explicit WordBook(int character_code = VORN_CHARCODE_JISX0208) {
        book.character_code = character_code;
        book.current_subbook = &subbook;
        // Rule codes 1 change nothing: a test switches on what it looks at.
        subbook.general_word_search = method(10, 1, character_code == VORN_CHARCODE_ISO8859_1 ? 1 : 2);
    }
    SearchMethod &general() { return subbook.general_word_search; }
};

struct Prepared {
    int result;
    std::string word;
    std::string canonical;
};

Prepared prepare(Book &book, const std::string &input, bool endword = false) {
    char word[VORN_WORD_BUFFER_SIZE];
    char canonical[VORN_WORD_BUFFER_SIZE];
    const int result = endword ? vorn_set_endword(&book, word, canonical, input.c_str())
                               : vorn_set_word(&book, word, canonical, input.c_str());
    if (result < 0) return {result, {}, {}};
    return {result, word, canonical};
}

TEST(SetWordIso, TrimsCollapsesBlanksAndFoldsCase) {
    WordBook b(VORN_CHARCODE_ISO8859_1);
    b.general().case_rule = 0;
    Prepared p = prepare(b.book, "  new   york\t");
    EXPECT_EQ(p.result, VORN_WORD_ALPHABET);
    EXPECT_EQ(p.word, "NEW YORK");
    EXPECT_EQ(p.canonical, "NEW YORK");

    // Tabs count as blanks inside too; 0xF7 (division sign) and 0xFF keep
    // their case, the accented letters are raised.
    p = prepare(b.book, "a\t \tb\xE0\xF6\xF7\xF8\xFE\xFF");
    EXPECT_EQ(p.word, "A B\xC0\xD6\xF7\xD8\xDE\xFF");

    b.general().case_rule = 1;
    EXPECT_EQ(prepare(b.book, "\tCaf\xE9 ").word, "Caf\xE9");
    // No byte is rejected.
    EXPECT_EQ(prepare(b.book, "\x01\x7F\x80").word, "\x01\x7F\x80");
}

TEST(SetWordIso, Limits) {
    WordBook b(VORN_CHARCODE_ISO8859_1);
    EXPECT_EQ(prepare(b.book, std::string(255, 'a')).word, std::string(255, 'a'));
    // Blanks at the ends do not count; a collapsed run counts once.
    EXPECT_EQ(prepare(b.book, "  " + std::string(254, 'a') + "    b  ").result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_LONG_WORD);
    EXPECT_EQ(prepare(b.book, "  " + std::string(253, 'a') + "    b  ").word.size(), 255u);

    vorn_error = 0;
    EXPECT_EQ(prepare(b.book, std::string(256, 'a')).result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_LONG_WORD);
    EXPECT_EQ(prepare(b.book, " \t  ").result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_EMPTY_WORD);
    EXPECT_EQ(prepare(b.book, "").result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_EMPTY_WORD);
}

TEST(SetWordJis, AsciiTable) {
    WordBook b;
    b.general().space_rule = 0;  // keep the space's pair in view
    // Every printable ASCII byte, between two letters so that no blank is trimmed.
    const char *symbols[][2] = {
        {" ", "21 21"}, {"!", "21 2A"}, {"\"", "21 49"}, {"#", "21 74"}, {"$", "21 70"}, {"%", "21 73"},
        {"&", "21 75"}, {"'", "21 47"}, {"(", "21 4A"}, {")", "21 4B"}, {"*", "21 76"}, {"+", "21 5C"},
        {",", "21 24"}, {"-", "21 5D"}, {".", "21 25"}, {"/", "21 3F"}, {":", "21 27"}, {";", "21 28"},
        {"<", "21 63"}, {"=", "21 61"}, {">", "21 64"}, {"?", "21 29"}, {"@", "21 77"}, {"[", "21 4E"},
        {"\\", "21 40"}, {"]", "21 4F"}, {"^", "21 30"}, {"_", "21 32"}, {"`", "21 46"}, {"{", "21 50"},
        {"|", "21 43"}, {"}", "21 51"}, {"~", "21 41"}, {"\t", "21 21"},
    };
    for (const auto &[in, pair] : symbols) {
        SCOPED_TRACE(in);
        EXPECT_EQ(as_hex(prepare(b.book, std::string("Z") + in + "Z").word), "23 5A " + std::string(pair) + " 23 5A");
    }
    for (int c = 0x21; c <= 0x7E; ++c) {
        if (!std::isalnum(c)) continue;
        EXPECT_EQ(prepare(b.book, std::string(1, char(c))).word, std::string("\x23") + char(c));
    }
}

TEST(SetWordJis, HalfWidthKatakanaTable) {
    WordBook b;
    // The pairs for 8E A1 .. 8E DF in order.
    const std::string expected = hex(
        "21 23 21 56 21 57 21 22 21 26 25 72 25 21 25 23 25 25 25 27 25 29 25 63 25 65 25 67 25 43 21 3C "
        "25 22 25 24 25 26 25 28 25 2A 25 2B 25 2D 25 2F 25 31 25 33 25 35 25 37 25 39 25 3B 25 3D 25 3F "
        "25 41 25 44 25 46 25 48 25 4A 25 4B 25 4C 25 4D 25 4E 25 4F 25 52 25 55 25 58 25 5B 25 5E 25 5F "
        "25 60 25 61 25 62 25 64 25 66 25 68 25 69 25 6A 25 6B 25 6C 25 6D 25 6F 25 73 21 2B 21 2C");
    ASSERT_EQ(expected.size(), 2u * 63);
    for (int c = 0xA1; c <= 0xDF; ++c) {
        SCOPED_TRACE(c);
        // Behind a kanji, so that the long vowel mark is not a word of its own.
        Prepared p = prepare(b.book, std::string("\xB0\xA1\x8E") + char(c));
        EXPECT_EQ(as_hex(p.word), "30 21 " + as_hex(expected.substr(2 * (c - 0xA1), 2)));
    }
    EXPECT_EQ(as_hex(prepare(b.book, euc("ｱ")).word), "25 22");
    EXPECT_EQ(prepare(b.book, euc("ｱ")).result, VORN_WORD_KANA);
}

TEST(SetWordJis, Classes) {
    WordBook b;
    const std::pair<std::string, int> cases[] = {
        {"ABC", VORN_WORD_ALPHABET},
        {"a1", VORN_WORD_ALPHABET},
        {euc("Ａ・Ｂ"), VORN_WORD_ALPHABET},  // A middle-dot B: symbols do not count
        {euc("カー"), VORN_WORD_KANA},  // katakana ka, long vowel mark
        {euc("あア"), VORN_WORD_KANA},  // hiragana and katakana
        {euc("亜"), VORN_WORD_OTHER},  // a kanji
        {euc("Aあ"), VORN_WORD_OTHER},  // letter and kana
        {"!?", VORN_WORD_OTHER},  // symbols only
        {euc("α"), VORN_WORD_OTHER},  // Greek
    };
    for (const auto &[input, word_class] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(prepare(b.book, input).result, word_class);
    }
}

TEST(SetWordJis, TrimsBlanksAndIdeographicSpaces) {
    WordBook b;
    b.general().space_rule = 0;
    // Spaces, tabs and ideographic spaces in any mix at both ends.
    EXPECT_EQ(as_hex(prepare(b.book, euc(" 　\tA B\t 　 　")).word), "23 41 21 21 23 42");
    // Inside a word they are removed by the space rule of these books,
    // in both forms.
    b.general().space_rule = 2;
    Prepared p = prepare(b.book, euc("A　 B\tC"));
    EXPECT_EQ(as_hex(p.word), "23 41 23 42 23 43");
    EXPECT_EQ(as_hex(p.canonical), "23 41 23 42 23 43");
}

TEST(SetWordJis, Errors) {
    WordBook b;
    const std::pair<std::string, int> cases[] = {
        {"", VORN_ERR_EMPTY_WORD},
        {" \t ", VORN_ERR_EMPTY_WORD},
        {euc("　　"), VORN_ERR_EMPTY_WORD},
        {euc("　"), VORN_ERR_EMPTY_WORD},
        {"\x8E\x41", VORN_ERR_BAD_WORD_CHAR},   // half-width lead without katakana
        {"\x8E\xE0", VORN_ERR_BAD_WORD_CHAR},
        {"A\x8E", VORN_ERR_BAD_WORD_CHAR},
        {"A\x01", VORN_ERR_BAD_WORD_CHAR},      // control byte
        {"A\x7F", VORN_ERR_BAD_WORD_CHAR},
        {"\x80\xA1", VORN_ERR_BAD_WORD_CHAR},
        {"\xA0\xA1", VORN_ERR_BAD_WORD_CHAR},
        {"\xFF\xA1", VORN_ERR_BAD_WORD_CHAR},
        {"\xB0\x41", VORN_ERR_BAD_WORD_CHAR},   // bad second byte
        {"\xB0\xFF", VORN_ERR_BAD_WORD_CHAR},
        {"\xB0", VORN_ERR_BAD_WORD_CHAR},       // cut-off character
        {"\xB0 ", VORN_ERR_BAD_WORD_CHAR},      // the trimmed blank leaves it cut off
    };
    for (const auto &[input, error] : cases) {
        SCOPED_TRACE(as_hex(input));
        vorn_error = 0;
        EXPECT_EQ(prepare(b.book, input).result, -1);
        EXPECT_EQ(vorn_error, error);
    }
}

TEST(SetWordJis, LengthLimitIn127Characters) {
    WordBook b;
    std::string kanji;
    for (int i = 0; i < 127; ++i) kanji += euc("亜");
    EXPECT_EQ(prepare(b.book, kanji).word.size(), 254u);
    EXPECT_EQ(prepare(b.book, std::string(127, 'A') + "   ").word.size(), 254u);
    EXPECT_EQ(prepare(b.book, kanji + euc("亜")).result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_LONG_WORD);
    vorn_error = 0;
    EXPECT_EQ(prepare(b.book, std::string(128, 'a')).result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_LONG_WORD);
    // The length is checked character by character, before a bad one further on.
    vorn_error = 0;
    EXPECT_EQ(prepare(b.book, std::string(130, 'a') + "\x01").result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_LONG_WORD);
}

struct Folding {
    const char *name;
    int SearchMethod::*rule;
    int value;
    std::string input;       // EUC-JP
    const char *word;        // expected pairs
    const char *canonical;
};

void PrintTo(const Folding &f, std::ostream *os) { *os << f.name; }

class SetWordFolding : public testing::TestWithParam<Folding> {};

TEST_P(SetWordFolding, OneConversion) {
    const Folding &f = GetParam();
    WordBook b;
    b.general().*f.rule = f.value;
    Prepared p = prepare(b.book, f.input);
    ASSERT_GE(p.result, 0);
    EXPECT_EQ(as_hex(p.word), f.word);
    EXPECT_EQ(as_hex(p.canonical), f.canonical);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SetWordFolding,
    testing::Values(
        Folding{"katakana_to_hiragana", &SearchMethod::katakana_rule, 0, euc("カヶン"),
                "25 2B 25 76 25 73", "24 2B 24 76 24 73"},
        Folding{"katakana_kept", &SearchMethod::katakana_rule, 1, euc("カ"), "25 2B", "25 2B"},
        Folding{"full_width_upper_case", &SearchMethod::case_rule, 0, euc("aｚＡz"), "23 41 23 5A 23 41 23 5A",
                "23 41 23 5A 23 41 23 5A"},
        Folding{"marks_removed", &SearchMethod::mark_rule, 2, euc("A・-‐'B："),
                "23 41 23 42 21 27", "23 41 23 42 21 27"},
        Folding{"marks_kept", &SearchMethod::mark_rule, 1, "A-B", "23 41 21 5D 23 42", "23 41 21 5D 23 42"},
        // ka, mark -> ka a; a leading mark stays; a second mark stays.
        Folding{"long_vowel_replaced", &SearchMethod::long_vowel_rule, 0,
                euc("ーカーーんーポー"),
                "21 3C 25 2B 21 3C 21 3C 24 73 21 3C 25 5D 21 3C",
                "21 3C 25 2B 25 22 21 3C 24 73 24 73 25 5D 25 2A"},
        Folding{"long_vowel_after_kanji_kept", &SearchMethod::long_vowel_rule, 0, euc("亜ー"), "30 21 21 3C",
                "30 21 21 3C"},
        Folding{"long_vowel_removed", &SearchMethod::long_vowel_rule, 2, euc("ーカー"),
                "21 3C 25 2B 21 3C", "25 2B"},
        Folding{"small_tsu", &SearchMethod::small_tsu_rule, 0, euc("っッ"), "24 43 25 43", "24 44 25 44"},
        Folding{"small_kana", &SearchMethod::small_kana_rule, 0, euc("ゃゅょゎヵヶ"),
                "24 63 24 65 24 67 24 6E 25 75 25 76", "24 64 24 66 24 68 24 6F 25 2B 25 31"},
        Folding{"small_vowels", &SearchMethod::small_vowel_rule, 0, euc("ぁぃぅェォ"),
                "24 21 24 23 24 25 25 27 25 29", "24 22 24 24 24 26 25 28 25 2A"},
        // ga -> ka, zu -> tsu, bo -> ho, small yo -> yo, vu -> u; pa stays.
        Folding{"voiced", &SearchMethod::voiced_rule, 0, euc("がづボょヴぱ"),
                "24 2C 24 45 25 5C 24 67 25 74 24 51", "24 2B 24 44 25 5B 24 68 25 26 24 51"},
        Folding{"semivoiced", &SearchMethod::semivoiced_rule, 0, euc("ぱぴプペポ"),
                "24 51 24 54 25 57 25 5A 25 5D", "24 4F 24 52 25 55 25 58 25 5B"}),
    [](const testing::TestParamInfo<Folding> &info) { return std::string(info.param.name); });

TEST(SetWordJis, ConversionsApplyInOrder) {
    WordBook b;
    b.general() = method(10, 0, 2);
    b.general().mark_rule = 2;
    // Katakana ka and the mark: hiragana first, then the mark takes the vowel.
    Prepared p = prepare(b.book, euc("カー"));
    EXPECT_EQ(p.result, VORN_WORD_KANA);
    EXPECT_EQ(as_hex(p.word), "25 2B 21 3C");
    EXPECT_EQ(as_hex(p.canonical), "24 2B 24 22");
    // Spaces and marks go before the long vowel pass: the mark follows ka then.
    p = prepare(b.book, euc("カ ・ー"));
    EXPECT_EQ(as_hex(p.word), "25 2B 21 3C");
    EXPECT_EQ(as_hex(p.canonical), "24 2B 24 22");
    // The vowel is taken before voicing is removed; small tsu becomes tsu,
    // and the voiced table then leaves tsu alone.
    p = prepare(b.book, euc("ガーッ"));
    EXPECT_EQ(as_hex(p.canonical), "24 2B 24 22 24 44");
    // Small ka becomes ka before voicing is looked at.
    p = prepare(b.book, euc("ヵぱ"));
    EXPECT_EQ(as_hex(p.canonical), "24 2B 24 4F");
}

TEST(SetWordJis, LongVowelTakesTheVowelOfEveryKana) {
    WordBook b;
    b.general().long_vowel_rule = 0;
    // The vowel of the kana cells 21..76 in order (n keeps its own cell).
    const std::string vowels = "aaiiuueeoo" "aaiiuueeoo" "aaiiuueeoo" "aaiiuuueeoo" "aiueo" "aaaiiiuuueeeooo"
                               "aiueo" "aauuoo" "aiueo" "aaieon" "uae";
    ASSERT_EQ(vowels.size(), 0x76u - 0x21 + 1);
    const std::string cells = "aiueo";
    for (int row : {0x24, 0x25}) {
        for (int cell = 0x21; cell <= 0x76; ++cell) {
            SCOPED_TRACE(cell);
            const char v = vowels[std::size_t(cell - 0x21)];
            const int expected = v == 'n' ? 0x73 : 0x22 + 2 * int(cells.find(v));
            Prepared p = prepare(b.book, std::string{char(row | 0x80), char(cell | 0x80), '\xA1', '\xBC'});
            EXPECT_EQ(p.canonical, (std::string{char(row), char(cell), char(row), char(expected)}));
        }
    }
}

TEST(SetWord, RuleSourceByClass) {
    WordBook b;
    b.general().case_rule = 0;
    // Without an alphabet index the general index's rules apply.
    EXPECT_EQ(as_hex(prepare(b.book, "ab").word), "23 41 23 42");
    b.subbook.alphabet_word_search = method(20, 1, 2);
    EXPECT_EQ(as_hex(prepare(b.book, "ab").word), "23 61 23 62");

    b.general().katakana_rule = 0;
    EXPECT_EQ(as_hex(prepare(b.book, euc("カ")).canonical), "24 2B");
    b.subbook.kana_word_search = method(30, 1, 2);
    EXPECT_EQ(as_hex(prepare(b.book, euc("カ")).canonical), "25 2B");

    // A kanji word needs the general index even when the others exist.
    b.general().first_page = 0;
    EXPECT_EQ(prepare(b.book, "ab").result, VORN_WORD_ALPHABET);
    EXPECT_EQ(prepare(b.book, euc("カ")).result, VORN_WORD_KANA);
    vorn_error = 0;
    EXPECT_EQ(prepare(b.book, euc("亜")).result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SEARCH);
}

TEST(SetWord, ConversionErrorsComeBeforeIndexChecks) {
    WordBook b;
    b.book.current_subbook = nullptr;
    EXPECT_EQ(prepare(b.book, "  ").result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_EMPTY_WORD);
    EXPECT_EQ(prepare(b.book, "A\x01").result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_BAD_WORD_CHAR);
    EXPECT_EQ(prepare(b.book, "A").result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);

    b.book.current_subbook = &b.subbook;
    b.general().first_page = 0;
    EXPECT_EQ(prepare(b.book, "A\x01").result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_BAD_WORD_CHAR);
    EXPECT_EQ(prepare(b.book, "A").result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SEARCH);
}

TEST(SetEndword, ReversesBothForms) {
    WordBook b;
    b.general().katakana_rule = 0;
    Prepared p = prepare(b.book, euc("あいウ"), true);
    EXPECT_EQ(p.result, VORN_WORD_KANA);
    EXPECT_EQ(as_hex(p.word), "25 26 24 24 24 22");
    EXPECT_EQ(as_hex(p.canonical), "24 26 24 24 24 22");
    EXPECT_EQ(as_hex(prepare(b.book, euc("亜"), true).word), "30 21");

    WordBook iso(VORN_CHARCODE_ISO8859_1);
    iso.general().case_rule = 0;
    p = prepare(iso.book, " new york ", true);
    EXPECT_EQ(p.word, "KROY WEN");
    EXPECT_EQ(p.canonical, "KROY WEN");

    vorn_error = 0;
    EXPECT_EQ(prepare(iso.book, "   ", true).result, -1);
    EXPECT_EQ(vorn_error, VORN_ERR_EMPTY_WORD);
}

}  // namespace
