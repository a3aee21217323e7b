// Subbooks: selection and deselection, the index table with its rule bits,
// rule switch and entry kinds, initialising every subbook, titles in Shift
// JIS, and the failures of selection.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book_writer.h"
#include "font_writer.h"
#include "honmon2_writer.h"
#include "multi_writer.h"
#include "text_file_writer.h"
#include "records.h"
#include "vorn.h"
#include "vpack_writer.h"

using namespace vorn_test;

namespace {


CatalogSubbook subbook_named(const std::string &directory, const std::string &title = "", int index_page = 1) {
    return CatalogSubbook{title.empty() ? directory : title, directory, index_page, {}};
}

std::string text_name(int disc, const std::string &directory) {
    return directory + (disc == VORN_DISC_EB ? "/START" : "/DATA/HONMON");
}

// A book of one subbook "DICT" whose text file is the given bytes.
void write_one_subbook(const std::string &dir, int disc, const std::string &text, int index_page = 1) {
    write_catalog(dir, disc, {subbook_named("DICT", "", index_page)});
    write_book_file(dir, text_name(disc, "DICT"), text);
}

void bind_book(Book *book, const std::string &dir) {
    ASSERT_GE(vorn_bind(book, dir.c_str()), 1) << vorn_error_message();
}

SearchMethod Subbook::*const method_fields[] = {
    &Subbook::alphabet_word_search,   &Subbook::general_word_search,   &Subbook::kana_word_search,
    &Subbook::alphabet_endword_search, &Subbook::general_endword_search, &Subbook::kana_endword_search,
    &Subbook::keyword_search,          &Subbook::menu_method,           &Subbook::graphic_method,
    &Subbook::copyright_method};

std::vector<int> rules_of(const SearchMethod &m) {
    return {m.katakana_rule,   m.case_rule,        m.mark_rule,        m.long_vowel_rule, m.small_tsu_rule,
            m.small_kana_rule, m.voiced_rule,      m.small_vowel_rule, m.semivoiced_rule, m.space_rule};
}

class SubbookDiscs : public ::testing::TestWithParam<int> {};

// Each kind goes to its method; a later entry of a kind replaces the whole
// record of an earlier one; other kinds are ignored.
TEST_P(SubbookDiscs, EntryKinds) {
    const int disc = GetParam();
    std::vector<IndexEntry> entries = {
        {0x01, 101}, {0x02, 102}, {0x70, 103}, {0x71, 104}, {0x72, 105}, {0x80, 106}, {0x90, 107},
        {0x91, 108, 2, {0xFF, 0xFF, 0xFF}}, {0x92, 109}, {0x00, 110}, {0x10, 111}, {0xA1, 112}, {0xF0, 113},
        {0x91, 120, 0, {0x00, 0x00, 0x00}}};  // replaces the first 0x91, rules included
    TempDir dir;
    write_one_subbook(dir.path, disc, index_table_page(entries));
    BookGuard book;
    bind_book(book.get(), dir.path);
    ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0) << vorn_error_message();
    const Subbook *s = book->current_subbook;
    EXPECT_EQ(s->menu_method.first_page, 101);
    EXPECT_EQ(s->copyright_method.first_page, 102);
    EXPECT_EQ(s->kana_endword_search.first_page, 103);
    EXPECT_EQ(s->general_endword_search.first_page, 104);
    EXPECT_EQ(s->alphabet_endword_search.first_page, 105);
    EXPECT_EQ(s->keyword_search.first_page, 106);
    EXPECT_EQ(s->kana_word_search.first_page, 107);
    EXPECT_EQ(s->general_word_search.first_page, 120);
    EXPECT_EQ(rules_of(s->general_word_search), (std::vector<int>{0, 0, 2, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_EQ(s->alphabet_word_search.first_page, 109);
    EXPECT_EQ(s->graphic_method.first_page, 0);
    EXPECT_EQ(s->multi_search_count, 0);
    EXPECT_EQ(s->font_count, 0);
    EXPECT_EQ(s->alphabet_word_search.multi_entry_count, 0);

    // 0x21 is the copyright notice too; the later entry wins.
    TempDir other;
    write_one_subbook(other.path, disc, index_table_page({{0x02, 5}, {0x21, 6}}));
    BookGuard second;
    bind_book(second.get(), other.path);
    ASSERT_EQ(vorn_set_subbook(second.get(), 0), 0);
    EXPECT_EQ(second->current_subbook->copyright_method.first_page, 6);
}

// Rule bits count with rule switch 2, or with switch 0 and rule flag 2; a
// switch above 2 counts as 0.  space_rule follows the character code.
TEST_P(SubbookDiscs, RuleBits) {
    struct Case {
        int rule_switch, flag;
        unsigned char bits[3];
        std::vector<int> rules;  // katakana .. semivoiced, then space
    };
    const std::vector<int> defaults = {0, 0, 2, 0, 0, 0, 0, 0, 0, 2};
    const Case cases[] = {
        {0, 2, {0x55, 0x00, 0x00}, {1, 1, 1, 1, 0, 0, 0, 0, 0, 2}},
        {0, 0, {0x55, 0x00, 0x00}, defaults},
        {0, 1, {0xFF, 0xFF, 0xFF}, defaults},
        {1, 2, {0xFF, 0xFF, 0xFF}, defaults},
        {2, 0, {0x1B, 0xE4, 0x80}, {0, 1, 1, 3, 3, 2, 1, 0, 2, 2}},
        {2, 0, {0x08, 0x1B, 0x40}, {0, 0, 1, 0, 0, 1, 2, 3, 1, 2}},
        {2, 2, {0x00, 0x00, 0x3F}, {0, 0, 2, 0, 0, 0, 0, 0, 0, 2}},  // byte 13's low bits are unused
        {3, 2, {0x55, 0x00, 0x00}, {1, 1, 1, 1, 0, 0, 0, 0, 0, 2}},
        {255, 0, {0x55, 0x00, 0x00}, defaults},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "switch " << c.rule_switch << " flag " << c.flag);
        TempDir dir;
        IndexEntry entry{0x91, 40, c.flag, {c.bits[0], c.bits[1], c.bits[2]}};
        IndexEntry kana = entry;
        kana.kind = 0x90;
        write_one_subbook(dir.path, GetParam(), index_table_page({entry, kana}, c.rule_switch));
        BookGuard book;
        bind_book(book.get(), dir.path);
        ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
        EXPECT_EQ(rules_of(book->current_subbook->general_word_search), c.rules);
        EXPECT_EQ(rules_of(book->current_subbook->kana_word_search), c.rules);
    }

    // An ISO 8859-1 book compares spaces by rule 1.  (The character code
    // normally comes from the LANGUAGE file.)
    TempDir dir;
    write_one_subbook(dir.path, GetParam(), index_table_page({{0x92, 40}}));
    BookGuard book;
    bind_book(book.get(), dir.path);
    book->character_code = VORN_CHARCODE_ISO8859_1;
    ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
    EXPECT_EQ(book->current_subbook->alphabet_word_search.space_rule, 1);
}

// 126 entries are the most a table may announce; entries beyond the eighth
// multi search or font are ignored.
TEST_P(SubbookDiscs, EntryCounts) {
    const int disc = GetParam();
    TextFileBuilder text;
    const int multi_page = text.append(multi_search_page({{jis("\xC0\xAB"), {{0x91, 3}}}}));
    const int font_page = text.append(font_area(pattern_font(8, 16, 0x2121, 1)));
    std::vector<IndexEntry> entries;
    for (int i = 0; i < 10; ++i) entries.push_back({0xFF, unsigned(multi_page)});
    for (int i = 0; i < 9; ++i) entries.push_back({0xF1 + i % 4, unsigned(font_page)});
    while (entries.size() < 125) entries.push_back({0x00, 1});
    entries.push_back({0x91, 77});
    const std::string body = text.build().substr(2048);

    TempDir dir;
    CatalogSubbook subbook = subbook_named("DICT");
    if (disc == VORN_DISC_EPWING) {
        subbook.font_files = {"FONT0"};
        write_gaiji_font(dir.path, "DICT", "FONT0", pattern_font(16, 24, 0x2121, 1));
    }
    write_catalog(dir.path, disc, {subbook});
    write_book_file(dir.path, text_name(disc, "DICT"), index_table_page(entries) + body);
    BookGuard book;
    bind_book(book.get(), dir.path);
    ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0) << vorn_error_message();
    const Subbook *s = book->current_subbook;
    EXPECT_EQ(s->general_word_search.first_page, 77);  // the 126th entry
    EXPECT_EQ(s->multi_search_count, 8);
    EXPECT_EQ(vorn_multi_entry_count(book.get(), 7), 1);
    if (disc == VORN_DISC_EB) {
        EXPECT_EQ(s->font_count, 8);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(s->fonts[i].page, font_page);
    } else {
        // The font table comes from the catalogue; 0xF1..0xF4 are ignored.
        ASSERT_EQ(s->font_count, 1);
        EXPECT_EQ(s->fonts[0].height, 24);
        EXPECT_EQ(s->fonts[0].page, 1);
    }

    // 127 is a format error.
    entries.push_back({0x92, 78});
    write_book_file(dir.path, text_name(disc, "DICT"), index_table_page(entries) + body);
    BookGuard again;
    bind_book(again.get(), dir.path);
    EXPECT_EQ(vorn_set_subbook(again.get(), 0), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
    EXPECT_EQ(again->current_subbook, nullptr);
}

// Every row of the failure table: the code, and no current subbook after
// it (except for a missing text file, which is no failure).
TEST_P(SubbookDiscs, FailuresOfSelection) {
    const int disc = GetParam();
    struct Case {
        const char *name;
        std::string text;  // the text file; empty: none
        int index_page;
        int error;
    };
    TextFileBuilder bad_font;
    bad_font.add_index_entry({0xF1, 40});  // past the end of the file
    TextFileBuilder bad_multi;
    bad_multi.add_index_entry({0xFF, unsigned(bad_multi.append(multi_search_page({}, 8)))});
    std::vector<Case> cases = {
        {"short index table", index_table_page({}).substr(0, 2047), 1, VORN_ERR_READ_TEXT},
        {"127 entries", index_table_page({}, 0, 127), 1, VORN_ERR_FORMAT_TEXT},
        {"multi-search page", bad_multi.build(), 1, VORN_ERR_FORMAT_TEXT},
        {"empty text file", "", 1, VORN_ERR_READ_TEXT},
    };
    if (disc == VORN_DISC_EB) cases.push_back({"font header", bad_font.build(), 1, VORN_ERR_READ_TEXT});
    // EPWING books give the index page in the catalogue: the text file is
    // left there, and page 0 cannot be positioned.
    if (disc == VORN_DISC_EPWING) cases.push_back({"index page 0", index_table_page({}), 0, VORN_ERR_SEEK_TEXT});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_one_subbook(dir.path, disc, c.text, c.index_page);
        BookGuard book;
        bind_book(book.get(), dir.path);
        ASSERT_EQ(vorn_set_subbook(book.get(), 0), -1);
        EXPECT_EQ(vorn_error, c.error);
        EXPECT_EQ(book->current_subbook, nullptr);
        EXPECT_EQ(book->subbooks[0].initialized, 0);
        EXPECT_EQ(vorn_subbook(book.get()), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);

        // A subbook that failed is initialised again at its next selection.
        if (c.index_page == 0) continue;
        write_book_file(dir.path, text_name(disc, "DICT"), index_table_page({{0x91, 9}}));
        ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
        EXPECT_EQ(book->current_subbook->general_word_search.first_page, 9);
    }

    // EPWING: a font file that cannot be opened.
    if (disc == VORN_DISC_EPWING) {
        TempDir dir;
        CatalogSubbook subbook = subbook_named("DICT");
        subbook.font_files = {"NOFONT"};
        write_catalog(dir.path, disc, {subbook});
        write_book_file(dir.path, text_name(disc, "DICT"), index_table_page({}));
        BookGuard book;
        bind_book(book.get(), dir.path);
        EXPECT_EQ(vorn_set_subbook(book.get(), 0), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_OPEN_FONT);
        EXPECT_EQ(book->current_subbook, nullptr);
    }
}

// Where the text file is left after initialisation: at the index page.
TEST_P(SubbookDiscs, TextFileLeftAtTheIndexPage) {
    const int disc = GetParam();
    TextFileBuilder text;
    text.append("a");
    text.append("b");
    TempDir dir;
    write_one_subbook(dir.path, disc, text.build(), 3);
    BookGuard book;
    bind_book(book.get(), dir.path);
    ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
    const int fd = book->current_subbook->text_descriptor;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), disc == VORN_DISC_EB ? 0 : 2 * 2048);
}

INSTANTIATE_TEST_SUITE_P(Books, SubbookDiscs, ::testing::Values(VORN_DISC_EB, VORN_DISC_EPWING),
                         [](const auto &info) { return info.param == VORN_DISC_EB ? "eb" : "epwing"; });

// Pages from the catalogue and the index table give the same result
// whether the text file is stored plain, in vpack or EPWING compressed: a
// page before the file cannot be positioned in any of them.
TEST(Subbooks, PagesGiveTheSameResultInEveryStorage) {
    struct Case {
        const char *name;
        int index_page;
        std::vector<IndexEntry> entries;
        int result;
        int error;
    };
    const std::vector<Case> cases = {
        {"index page 0", 0, {}, -1, VORN_ERR_SEEK_TEXT},
        {"multi-search page 0", 1, {{0xFF, 0}}, -1, VORN_ERR_SEEK_TEXT},
        {"index page 2", 2, {}, 0, VORN_ERR_NONE},
        {"index page past the end", 70000, {}, 0, VORN_ERR_NONE},
    };
    struct Storage {
        const char *name;
        const char *file;
        std::string (*bytes)(const std::string &);
    };
    const Storage storages[] = {
        {"plain", "DICT/DATA/HONMON", [](const std::string &text) { return text; }},
        {"vpack", "DICT/DATA/HONMON.VPK", [](const std::string &text) { return vpack_bytes(text, 1); }},
        {"HONMON2", "DICT/DATA/HONMON2", [](const std::string &text) { return honmon2_bytes(text).bytes; }},
    };
    for (const Case &c : cases) {
        for (const Storage &storage : storages) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << storage.name);
            TempDir dir;
            write_catalog(dir.path, VORN_DISC_EPWING, {subbook_named("DICT", "", c.index_page)});
            write_book_file(dir.path, storage.file, storage.bytes(pad_to_page(index_table_page(c.entries)) +
                                                                  std::string(2048, 'x')));
            BookGuard book;
            bind_book(book.get(), dir.path);
            vorn_error = VORN_ERR_NONE;
            EXPECT_EQ(vorn_set_subbook(book.get(), 0), c.result);
            EXPECT_EQ(vorn_error, c.error);
            EXPECT_EQ(book->current_subbook != nullptr, c.result == 0);
        }
    }
}

// A three-subbook EB book: A and C have text files, B none.
struct ThreeSubbooks {
    TempDir dir;
    ThreeSubbooks() {
        write_catalog(dir.path, VORN_DISC_EB,
                      {subbook_named("A", jis("\xBC\xAD\xBD\xF1")), subbook_named("B", jis("\xCA\xB8\xB8\xA5")),
                       subbook_named("C", jis("\xA3\xC3"))});
        write_book_file(dir.path, "A/START", index_table_page({{0x91, 11}}));
        write_book_file(dir.path, "C/START", index_table_page({{0x91, 33}}));
    }
};

TEST(Subbooks, ListsTitlesAndDirectories) {
    ThreeSubbooks fixture;
    BookGuard book;
    bind_book(book.get(), fixture.dir.path);
    EXPECT_EQ(vorn_subbook_count(book.get()), 3);
    SubbookCode codes[50];
    std::memset(codes, 0xFF, sizeof codes);
    ASSERT_EQ(vorn_subbook_list(book.get(), codes), 3);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 1);
    EXPECT_EQ(codes[2], 2);
    EXPECT_EQ(codes[3], -1);
    EXPECT_STREQ(vorn_subbook_directory2(book.get(), 2), "C");
    EXPECT_EQ(vorn_subbook_directory2(book.get(), 3), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SUBBOOK);
    EXPECT_EQ(vorn_subbook_title2(book.get(), -1), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SUBBOOK);
    EXPECT_EQ(vorn_subbook_title(book.get()), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
    EXPECT_EQ(vorn_subbook_directory(book.get()), nullptr);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
    ASSERT_EQ(vorn_set_subbook(book.get(), 2), 0);
    EXPECT_EQ(vorn_subbook(book.get()), 2);
    EXPECT_STREQ(vorn_subbook_directory(book.get()), "C");

    BookGuard unbound;
    auto expect_unbound = [](bool failed) {
        EXPECT_TRUE(failed);
        EXPECT_EQ(vorn_error, VORN_ERR_BOOK_UNBOUND);
        vorn_error = VORN_ERR_NONE;
    };
    expect_unbound(vorn_subbook_count(unbound.get()) == -1);
    expect_unbound(vorn_subbook_list(unbound.get(), codes) == -1);
    expect_unbound(vorn_subbook_title2(unbound.get(), 0) == nullptr);
    expect_unbound(vorn_subbook_directory2(unbound.get(), 0) == nullptr);
    expect_unbound(vorn_set_subbook(unbound.get(), 0) == -1);
    expect_unbound(vorn_initialize_all_subbooks(unbound.get()) == -1);
    EXPECT_EQ(vorn_initialize_subbook(unbound.get()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
}

TEST(Subbooks, TitlesInShiftJis) {
    ThreeSubbooks fixture;
    BookGuard book;
    bind_book(book.get(), fixture.dir.path);
    const int saved = kanji_mode;
    kanji_mode = VORN_KANJI_EUC;
    EXPECT_EQ(std::string(vorn_subbook_title2(book.get(), 0)), "\xBC\xAD\xBD\xF1");  // 辞書 in EUC-JP
    EXPECT_EQ(vorn_subbook_title2(book.get(), 0), book->subbooks[0].title);

    kanji_mode = VORN_KANJI_SJIS;
    const char *first = vorn_subbook_title2(book.get(), 0);
    EXPECT_EQ(std::string(first), "\x8E\xAB\x8F\x91");  // 辞書 in Shift JIS
    const char *second = vorn_subbook_title2(book.get(), 1);
    EXPECT_EQ(first, second);
    // The book's copy is handed out; the thread's title_sjis holds it too.
    EXPECT_STREQ(second, title_sjis);
    EXPECT_EQ(std::string(first), "\x95\xB6\x8C\xA3");  // 文献 in Shift JIS
    ASSERT_EQ(vorn_set_subbook(book.get(), 2), 0);
    EXPECT_STREQ(vorn_subbook_title(book.get()), "\x82\x62");  // full-width C in Shift JIS
    EXPECT_EQ(std::string(book->subbooks[0].title), "\xBC\xAD\xBD\xF1");  // the record keeps EUC-JP

    // Titles of an ISO 8859-1 book are not EUC-JP: they stay as stored.
    TempDir latin;
    const std::string cafe = "Caf\xE9 Ol\xE9!";
    write_catalog(latin.path, VORN_DISC_EB, {subbook_named("DICT", cafe)});
    write_book_file(latin.path, "LANGUAGE", language_bytes(VORN_CHARCODE_ISO8859_1, {{1, "English", {}}}));
    write_book_file(latin.path, "DICT/START", index_table_page({}));
    BookGuard iso;
    bind_book(iso.get(), latin.path);
    ASSERT_EQ(iso->character_code, VORN_CHARCODE_ISO8859_1);
    EXPECT_EQ(std::string(vorn_subbook_title2(iso.get(), 0)), cafe);
    ASSERT_EQ(vorn_set_subbook(iso.get(), 0), 0);
    EXPECT_EQ(std::string(vorn_subbook_title(iso.get())), cafe);
    kanji_mode = saved;
}

// Selecting the current subbook again does nothing; another one is opened
// afresh; an invalid code drops the selection.
TEST(Subbooks, Selection) {
    ThreeSubbooks fixture;
    BookGuard book;
    bind_book(book.get(), fixture.dir.path);
    ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
    const int fd = book->current_subbook->text_descriptor;
    ASSERT_GE(fd, 0);
    std::filesystem::remove(fixture.dir.path + "/A/START");
    EXPECT_EQ(vorn_set_subbook(book.get(), 0), 0);
    EXPECT_EQ(book->current_subbook->text_descriptor, fd);
    EXPECT_EQ(vorn_subbook(book.get()), 0);

    // Subbook B has no text file: no failure, and no methods.
    ASSERT_EQ(vorn_set_subbook(book.get(), 1), 0);
    EXPECT_EQ(vorn_subbook(book.get()), 1);
    EXPECT_EQ(book->current_subbook->text_descriptor, -1);
    EXPECT_EQ(book->current_subbook->initialized, 1);
    for (auto field : method_fields) EXPECT_EQ((book->current_subbook->*field).first_page, 0);

    // A's file is gone now, but its index stays parsed in the record.
    ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
    EXPECT_EQ(book->current_subbook->text_descriptor, -1);
    EXPECT_EQ(book->current_subbook->general_word_search.first_page, 11);

    // B stays without methods even with a text file, until bound again.
    write_book_file(fixture.dir.path, "B/START", index_table_page({{0x91, 22}}));
    ASSERT_EQ(vorn_set_subbook(book.get(), 1), 0);
    EXPECT_EQ(book->current_subbook->general_word_search.first_page, 0);
    bind_book(book.get(), fixture.dir.path);
    ASSERT_EQ(vorn_set_subbook(book.get(), 1), 0);
    EXPECT_EQ(book->current_subbook->general_word_search.first_page, 22);

    for (int code : {3, -1, 50}) {
        ASSERT_EQ(vorn_set_subbook(book.get(), 2), 0);
        EXPECT_EQ(vorn_set_subbook(book.get(), code), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SUBBOOK);
        EXPECT_EQ(book->current_subbook, nullptr);
    }
    vorn_unset_subbook(book.get());
    EXPECT_EQ(book->current_subbook, nullptr);
}

// The index table is read once per binding.
TEST(Subbooks, IndexTableReadOnce) {
    ThreeSubbooks fixture;
    BookGuard book;
    bind_book(book.get(), fixture.dir.path);
    ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
    write_book_file(fixture.dir.path, "A/START", index_table_page({{0x91, 99}}));
    vorn_unset_subbook(book.get());
    ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
    EXPECT_EQ(book->current_subbook->general_word_search.first_page, 11);
    EXPECT_EQ(vorn_initialize_subbook(book.get()), 0);
    EXPECT_EQ(book->current_subbook->general_word_search.first_page, 11);
    bind_book(book.get(), fixture.dir.path);
    ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
    EXPECT_EQ(book->current_subbook->general_word_search.first_page, 99);
}

TEST(Subbooks, InitializeAll) {
    ThreeSubbooks fixture;
    BookGuard book;
    bind_book(book.get(), fixture.dir.path);
    ASSERT_EQ(vorn_initialize_all_subbooks(book.get()), 0);
    EXPECT_EQ(book->current_subbook, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(book->subbooks[i].initialized, 1) << i;
    EXPECT_EQ(book->subbooks[2].general_word_search.first_page, 33);

    bind_book(book.get(), fixture.dir.path);
    ASSERT_EQ(vorn_set_subbook(book.get(), 1), 0);
    ASSERT_EQ(vorn_initialize_all_subbooks(book.get()), 0);
    EXPECT_EQ(vorn_subbook(book.get()), 1);
    EXPECT_EQ(book->subbooks[0].initialized, 1);

    // A failing subbook stops the walk with no subbook current.
    write_book_file(fixture.dir.path, "B/START", index_table_page({}, 0, 127));
    bind_book(book.get(), fixture.dir.path);
    ASSERT_EQ(vorn_set_subbook(book.get(), 2), 0);
    EXPECT_EQ(vorn_initialize_all_subbooks(book.get()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
    EXPECT_EQ(book->current_subbook, nullptr);
    EXPECT_EQ(book->subbooks[0].initialized, 1);
    EXPECT_EQ(book->subbooks[1].initialized, 0);
}

// Directory names from the catalogue that would leave the book directory,
// or name the book directory itself (the empty name of an all-blank field),
// are never opened: the subbook has no text file and no fonts, even where
// the path they name holds good ones.
TEST(Subbooks, UnsafeDirectoryNames) {
    for (int disc : {VORN_DISC_EB, VORN_DISC_EPWING}) {
        for (const char *name : {"..", ".", "../DICT", "A/B", "", "        "}) {
            SCOPED_TRACE(::testing::Message() << disc << " '" << name << "'");
            TempDir top;
            const std::string dir = top.path + "/BOOK";
            const std::string good = index_table_page({{0x91, 5}});
            // What "..", "." (and the empty name), "../DICT" and "A/B" name.
            for (const std::string &place : {top.path, dir, top.path + "/DICT", dir + "/A/B"}) {
                write_file(place + "/" + text_name(disc, "."), good);
                write_file(place + "/GAIJI/FONT0", font_area(pattern_font(8, 16, 0x2121, 2)));
            }
            CatalogSubbook subbook = subbook_named(name, "title");
            if (disc == VORN_DISC_EPWING) subbook.font_files = {"FONT0"};
            write_catalog(dir, disc, {subbook});
            BookGuard book;
            bind_book(book.get(), dir);
            ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
            EXPECT_EQ(book->current_subbook->text_descriptor, -1);
            EXPECT_EQ(book->current_subbook->general_word_search.first_page, 0);
            EXPECT_EQ(vorn_set_font(book.get(), 16), -1);
        }
    }
}

// Text files in every name form are found.
TEST(Subbooks, NameForms) {
    for (int name_case : {VORN_NAMES_UPPER, VORN_NAMES_LOWER}) {
        for (int ending : {VORN_ENDING_NONE, VORN_ENDING_PERIOD, VORN_ENDING_ISO_VERSION, VORN_ENDING_PERIOD_VERSION}) {
            for (int disc : {VORN_DISC_EB, VORN_DISC_EPWING}) {
                SCOPED_TRACE(::testing::Message() << name_case << " " << ending << " " << disc);
                NameForm form;
                form.name_case = name_case;
                form.ending = ending;
                TempDir dir;
                write_catalog(dir.path, disc, {subbook_named("DICT")}, form);
                write_book_file(dir.path, text_name(disc, "DICT"), index_table_page({{0x91, 5}}), form);
                BookGuard book;
                bind_book(book.get(), dir.path);
                ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
                EXPECT_EQ(book->current_subbook->general_word_search.first_page, 5);
            }
        }
    }
}

}  // namespace
