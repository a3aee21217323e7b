// LANGUAGE files: the character code at binding, the language table, the
// message area walk and the messages of the selected language.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "book_writer.h"
#include "vorn.h"
#include "vpack_writer.h"

using namespace vorn_test;

namespace {

// Gives each test an unbound book and a temporary directory with a one-subbook catalog. The
// catalog has to be there before bind_with(), which adds the LANGUAGE file and binds; the tests
// then look at the book through the library's calls and its public fields.
class Languages : public ::testing::Test {
protected:
    TempDir dir;
    Book book;
    void SetUp() override {
        vorn_initialize(&book);
        write_catalog(dir.path, VORN_DISC_EB, {{"T", "DICT"}});
    }
    void TearDown() override { vorn_clear(&book); }
    // Returns what vorn_bind() returns, 1 for this catalog. With an empty language_file nothing is
    // written or removed, so a LANGUAGE file from an earlier call in the same test stays in place.
    // Tests call this repeatedly on one book to bind it anew.
    int bind_with(const std::string &language_file, const NameForm &form = {}) {
        if (!language_file.empty()) write_book_file(dir.path, "LANGUAGE", language_file, form);
        return vorn_bind(&book, dir.path.c_str());
    }
    // A failed call comes back as {-1}, which keeps it distinct from a list that is merely empty.
    std::vector<int> languages() {
        int codes[VORN_MAX_LANGUAGES];
        int n = vorn_language_list(&book, codes);
        return n < 0 ? std::vector<int>{-1} : std::vector<int>(codes, codes + n);
    }
    std::vector<int> messages() {
        int codes[VORN_MAX_MESSAGES];
        int n = vorn_message_list(&book, codes);
        return n < 0 ? std::vector<int>{-1} : std::vector<int>(codes, codes + n);
    }
};

// Message code 2 appears twice in the first language on purpose, to show which record a lookup
// picks. The byte offsets in the tests below rest on this shape: two languages, with three
// messages and one.
const std::vector<LanguageSpec> two_languages = {
    {1, "English", {{1, "Hello"}, {2, "Not found"}, {2, "Second two"}}},
    {2, "Francais", {{1, "Bonjour"}}},
};

// Codes run from 1 to n and each text names its code, so a lookup shows which record it hit.
std::vector<std::pair<int, std::string>> numbered(int n) {
    std::vector<std::pair<int, std::string>> out;
    for (int i = 1; i <= n; ++i) out.push_back({i, "message " + std::to_string(i)});
    return out;
}

}  // namespace

TEST_F(Languages, TableMessagesAndTheCharacterCode) {
    ASSERT_EQ(bind_with(language_bytes(VORN_CHARCODE_ISO8859_1, two_languages)), 1);
    EXPECT_EQ(book.character_code, VORN_CHARCODE_ISO8859_1);
    EXPECT_EQ(vorn_language_count(&book), 2);
    EXPECT_EQ(languages(), (std::vector<int>{1, 2}));
    EXPECT_EQ(vorn_have_language(&book, 2), 1);
    EXPECT_STREQ(vorn_language_name2(&book, 2), "Francais");

    // Success returns the number of messages loaded, not 0.
    EXPECT_EQ(vorn_set_language(&book, 1), 3);
    EXPECT_EQ(vorn_language(&book), 1);
    EXPECT_STREQ(vorn_language_name(&book), "English");
    EXPECT_EQ(vorn_message_count(&book), 3);
    EXPECT_EQ(messages(), (std::vector<int>{1, 2, 2}));
    EXPECT_STREQ(vorn_message(&book, 2), "Not found");  // the first of that code
    EXPECT_EQ(vorn_have_message(&book, 1), 1);

    EXPECT_EQ(vorn_set_language(&book, 2), 1);
    EXPECT_STREQ(vorn_message(&book, 1), "Bonjour");
    // Code 2 exists in English but not here, so this also shows that the messages of the language
    // selected before are gone.
    EXPECT_EQ(vorn_have_message(&book, 2), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_MESSAGE);
    EXPECT_EQ(vorn_message(&book, 2), nullptr);

    vorn_unset_language(&book);
    EXPECT_EQ(vorn_language(&book), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_LANGUAGE);
    // A suspended book has no language either.
    EXPECT_EQ(vorn_set_language(&book, 1), 3);
    vorn_suspend(&book);
    EXPECT_EQ(vorn_message_count(&book), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_LANGUAGE);
}

TEST_F(Languages, ErrorsWithoutTableSelectionOrEntry) {
    EXPECT_EQ(vorn_language_count(&book), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_BOOK_UNBOUND);

    // A stale error is planted so that the check after binding proves it was reset, even though
    // there is no LANGUAGE file to read.
    vorn_error = VORN_ERR_READ_TEXT;
    ASSERT_EQ(bind_with(""), 1);  // no LANGUAGE file
    EXPECT_EQ(vorn_error, VORN_ERR_NONE);
    EXPECT_EQ(book.character_code, VORN_CHARCODE_JISX0208);
    EXPECT_EQ(vorn_language_count(&book), 0);
    EXPECT_EQ(languages(), std::vector<int>{-1});
    EXPECT_EQ(vorn_error, VORN_ERR_NO_LANGUAGE);
    EXPECT_EQ(vorn_have_language(&book, 1), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_LANGUAGE);
    EXPECT_EQ(vorn_language_name2(&book, 1), nullptr);
    EXPECT_EQ(vorn_set_language(&book, 1), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_LANGUAGE);
    // Binding succeeds without the file; the direct call is what reports that it could not be
    // opened.
    EXPECT_EQ(vorn_initialize_languages(&book), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_OPEN_LANGUAGE);

    ASSERT_EQ(bind_with(language_bytes(VORN_CHARCODE_JISX0208, two_languages)), 1);
    EXPECT_EQ(vorn_have_language(&book, 9), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_LANGUAGE);
    EXPECT_EQ(vorn_language_name2(&book, 9), nullptr);
    EXPECT_EQ(vorn_set_language(&book, 9), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_LANGUAGE);
    EXPECT_EQ(vorn_language_name(&book), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_LANGUAGE);
    EXPECT_EQ(vorn_message(&book, 1), nullptr);
    EXPECT_EQ(messages(), std::vector<int>{-1});
    EXPECT_EQ(vorn_have_message(&book, 1), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_LANGUAGE);
}

TEST_F(Languages, UnusableFilesLeaveAJisBookWithoutLanguages) {
    // The file starts with a 16-byte header and 16 bytes of table per language, so this table ends
    // at byte 48. A cut at 15 leaves the header one byte short, and a cut at 40 ends inside the
    // second table entry.
    const std::string good = language_bytes(VORN_CHARCODE_ISO8859_1, two_languages);
    struct Case {
        const char *what;
        std::string bytes;
        int error;
    } cases[] = {
        {"character code 0", language_bytes(0, two_languages), VORN_ERR_FORMAT_LANGUAGE},
        {"character code 4", language_bytes(4, two_languages), VORN_ERR_FORMAT_LANGUAGE},
        {"no languages", language_bytes(1, two_languages, 0), VORN_ERR_FORMAT_LANGUAGE},
        {"short header", good.substr(0, 15), VORN_ERR_READ_LANGUAGE},
        {"short table", good.substr(0, 40), VORN_ERR_READ_LANGUAGE},
    };
    // Binding still returns 1 for each bad file and falls back to JIS X 0208 with no languages.
    // The particular error only shows when vorn_initialize_languages() is called directly.
    for (const Case &c : cases) {
        ASSERT_EQ(bind_with(c.bytes), 1) << c.what;
        EXPECT_EQ(book.character_code, VORN_CHARCODE_JISX0208) << c.what;
        EXPECT_EQ(vorn_language_count(&book), 0) << c.what;
        EXPECT_EQ(vorn_initialize_languages(&book), -1) << c.what;
        EXPECT_EQ(vorn_error, c.error) << c.what;
        EXPECT_EQ(book.languages, nullptr);
    }
    ASSERT_EQ(bind_with(language_bytes(VORN_CHARCODE_JISX0208_VARIANT, two_languages)), 1);
    EXPECT_EQ(book.character_code, VORN_CHARCODE_JISX0208_VARIANT);
}

TEST_F(Languages, AreaWalkLimits) {
    // 40 records: 32 are kept, the rest skipped; the second language is still
    // found behind them.
    std::vector<LanguageSpec> many = {{1, "Long", numbered(40)}, {2, "Next", numbered(2)}};
    ASSERT_EQ(bind_with(language_bytes(1, many)), 1);
    // The result is the number of messages kept, not the number of records in the file.
    EXPECT_EQ(vorn_set_language(&book, 1), 32);
    EXPECT_EQ(messages().size(), 32u);
    EXPECT_STREQ(vorn_message(&book, 32), "message 32");
    EXPECT_EQ(vorn_message(&book, 33), nullptr);
    EXPECT_EQ(vorn_set_language(&book, 2), 2);
    EXPECT_STREQ(vorn_message(&book, 2), "message 2");

    // A code byte of 0 with text after it is a message; two zero bytes end
    // the area.
    ASSERT_EQ(bind_with(language_bytes(1, {{1, "Zero", {{0, "zero coded"}, {3, "three"}}}})), 1);
    EXPECT_EQ(vorn_set_language(&book, 1), 2);
    EXPECT_STREQ(vorn_message(&book, 0), "zero coded");

    // A 15-byte name fills its header; a 31-byte text fills its record.
    const std::string name15 = "ABCDEFGHIJKLMNO", text31(31, 't');
    // A header is a code byte and 15 bytes of name, a record a code byte and 31 bytes of text.
    // Full fields leave no room for a terminator in the file, yet the strings returned must end
    // correctly. Language 8 behind them shows that the walk stays aligned.
    ASSERT_EQ(bind_with(language_bytes(1, {{7, name15, {{1, text31}}}, {8, "x", {{1, "y"}}}})), 1);
    EXPECT_STREQ(vorn_language_name2(&book, 7), name15.c_str());
    EXPECT_EQ(vorn_set_language(&book, 7), 1);
    EXPECT_EQ(vorn_message(&book, 1), text31);
    EXPECT_EQ(vorn_set_language(&book, 8), 1);
}

TEST_F(Languages, MissingHeaderCountsForTheLanguageBefore) {
    // The area lacks the second language's header: its messages count for the
    // first, and the second has none.
    std::string bytes = language_bytes(1, two_languages);
    // File header 16, table 32, first language's header 16 and its three 32-byte records: the
    // second header starts at byte 160.
    std::size_t second_header = 16 + 32 + 16 + 3 * 32;
    bytes.erase(second_header, 16);
    ASSERT_EQ(bind_with(bytes), 1);
    // Three messages of its own and the one that followed the erased header.
    EXPECT_EQ(vorn_set_language(&book, 1), 4);
    // Code 1 now occurs twice, as "Hello" and "Bonjour"; the earlier record wins.
    EXPECT_STREQ(vorn_message(&book, 1), "Hello");
    // The language is still in the table, so selecting it succeeds with 0 messages rather than
    // failing with -1.
    EXPECT_EQ(vorn_set_language(&book, 2), 0);
    EXPECT_EQ(vorn_message(&book, 1), nullptr);
}

TEST_F(Languages, TwentyFiveLanguagesKeepTwenty) {
    std::vector<LanguageSpec> table;
    for (int i = 1; i <= 25; ++i) table.push_back({i, "L" + std::to_string(i), {{1, "m"}}});
    ASSERT_EQ(bind_with(language_bytes(1, table)), 1);
    EXPECT_EQ(vorn_language_count(&book), 20);
    EXPECT_EQ(languages().back(), 20);
    // The area is looked for where the 21st table entry stands.
    EXPECT_EQ(vorn_set_language(&book, 1), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_LANGUAGE);
    EXPECT_EQ(vorn_language(&book), -1);
}

TEST_F(Languages, BadMessageAreas) {
    // The table is whole in each case and the damage lies behind byte 48. The last case joins this
    // table to an area written in the opposite order, so the area opens with language 2 where the
    // table lists language 1 first.
    std::string bytes = language_bytes(1, two_languages);
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"area shorter than 32 bytes", bytes.substr(0, 16 + 32 + 31)},
        {"area missing", bytes.substr(0, 16 + 32)},
        {"first header names another language",
         bytes.substr(0, 48) + language_bytes(1, {two_languages[1], two_languages[0]}).substr(48)},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(bind_with(c.bytes), 1) << c.what;
        // Binding does not notice a bad area: both languages are listed, and the error comes when
        // one is selected.
        ASSERT_EQ(vorn_language_count(&book), 2) << c.what;
        EXPECT_EQ(vorn_set_language(&book, 2), -1) << c.what;
        EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_LANGUAGE) << c.what;
        // A failed selection must not leave a message array behind.
        EXPECT_EQ(book.messages, nullptr) << c.what;
    }
}

TEST_F(Languages, ShiftJisMessagesComeOutInEucJp) {
    // "亜" is 0x889F in Shift JIS and 0xB0A1 in EUC-JP.
    ASSERT_EQ(bind_with(language_bytes(2, {{5, "Japanese", {{1, "\x88\x9f" "A"}}}, {1, "E", {{1, "\x88\x9f"}}}})), 1);
    EXPECT_EQ(vorn_set_language(&book, 5), 1);
    EXPECT_STREQ(vorn_message(&book, 1), "\xb0\xa1" "A");
    EXPECT_EQ(vorn_set_language(&book, 1), 1);
    EXPECT_STREQ(vorn_message(&book, 1), "\x88\x9f");  // other languages as stored
}

TEST_F(Languages, SelectingTheCurrentLanguageReadsNothing) {
    ASSERT_EQ(bind_with(language_bytes(1, two_languages)), 1);
    ASSERT_EQ(vorn_set_language(&book, 2), 1);
    // With the file gone, selecting language 2 again can succeed only from what is already in
    // memory.
    std::remove((dir.path + "/LANGUAGE").c_str());
    EXPECT_EQ(vorn_set_language(&book, 2), 1);
    EXPECT_STREQ(vorn_message(&book, 1), "Bonjour");
    // Another language needs the file.
    EXPECT_EQ(vorn_set_language(&book, 1), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_OPEN_LANGUAGE);
    // The failed switch also drops the old selection; the book does not fall back to language 2.
    EXPECT_EQ(vorn_language(&book), -1);
}

TEST_F(Languages, CompressedAndRenamedFilesAreFound) {
    const std::string bytes = language_bytes(1, two_languages);
    ASSERT_EQ(bind_with("", {}), 1);
    // The first bind ran with no LANGUAGE file. Now just the packed one is there, so the character
    // code and messages after binding again must come from LANGUAGE.VPK.
    write_file(dir.path + "/LANGUAGE.VPK", vpack_bytes(bytes, 0));
    ASSERT_EQ(vorn_bind(&book, dir.path.c_str()), 1);
    EXPECT_EQ(book.character_code, VORN_CHARCODE_ISO8859_1);
    EXPECT_EQ(vorn_set_language(&book, 1), 3);
    EXPECT_STREQ(vorn_message(&book, 2), "Not found");
}
