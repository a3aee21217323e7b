// Keyword search and multi search: the combination of several exact-word
// lookups, checked against the entries the book writer was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "book_writer.h"
#include "hit_list.h"
#include "index_writer.h"
#include "internal.h"
#include "multi_writer.h"
#include "search.h"
#include "text_file_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

// Positions derived from an entry id, so that a hit tells its entry and
// that heading and text are not mixed up.  Text order is id order.
Position heading_of(int id) { return Position{1000 + id, id % 2000}; }
Position text_of(int id) { return Position{700000 + id / 100, (id % 100) * 20}; }
int id_of(const Hit &hit) {
    const int id = (hit.text.page - 700000) * 100 + hit.text.offset / 20;
    EXPECT_EQ(hit.heading.page, heading_of(id).page) << "entry " << id;
    EXPECT_EQ(hit.heading.offset, heading_of(id).offset) << "entry " << id;
    return id;
}

using Ids = std::vector<int>;

// A typed word and the key the index stores for it (upper case, full width).
std::string key_of(const std::string &typed) {
    std::string upper;
    for (char c : typed) upper += char(std::toupper(static_cast<unsigned char>(c)));
    return full_width(upper);
}

// A bound EB book with one subbook made of the given text file.
struct TestBook {
    TempDir dir;
    Book book;
    explicit TestBook(const TextFileBuilder &file, int character_code = VORN_CHARCODE_JISX0208) {
        write_catalog(dir.path, VORN_DISC_EB, {{"Keywords", "DICT", 1, {}}});
        write_book_file(dir.path, "DICT/START", file.build());
        vorn_initialize(&book);
        EXPECT_EQ(vorn_bind(&book, dir.path.c_str()), 1);
        book.character_code = character_code;  // no LANGUAGE file
        EXPECT_EQ(vorn_set_subbook(&book, 0), 0) << vorn_error_message();
        kanji_mode = VORN_KANJI_EUC;
    }
    ~TestBook() { vorn_clear(&book); }
};

// The whole hit list, in batches of the given size; each hit's id.
Ids all_hits(Book &book, int batch = 256) { return all_hit_ids(book, batch, id_of); }

int keyword_search(Book &book, std::vector<const char *> words) {
    words.push_back(nullptr);
    return vorn_search_keyword(&book, words.data());
}

// ---------------------------------------------------------------------------
// The keyword book: 120 entries, keywords by divisibility of the id.

std::vector<std::string> keywords_of(int id) {
    std::vector<std::string> k;
    if (id % 2 == 0) k.push_back("dog");
    if (id % 3 == 0) k.push_back("cat");
    if (id % 3 == 1) k.push_back("fish");  // never with cat
    if (id % 4 == 0) k.push_back("red");
    if (id % 5 == 0) k.push_back("big");
    if (id % 6 == 0) k.push_back("old");
    if (id % 10 == 0) k.push_back("fast");  // all five of dog red big old fast: 0, 60
    if (id == 7) k = {"dog", "wolf", "dog"};  // a keyword listed twice for one entry
    return k;
}
constexpr int keyword_book_entries = 120;

// The entries that hold every one of the typed words, by the writer's lists.
Ids expected_ids(const std::vector<const char *> &words) {
    Ids ids;
    for (int id = 0; id < keyword_book_entries; ++id) {
        const std::vector<std::string> k = keywords_of(id);
        bool all = true;
        for (const char *w : words) {
            std::string lower;
            for (const char *c = w; *c != 0; ++c) lower += char(std::tolower(static_cast<unsigned char>(*c)));
            all = all && std::find(k.begin(), k.end(), lower) != k.end();
        }
        if (all) ids.push_back(id);
    }
    return ids;
}

// The entries handed to the writer in a shuffled order, so that hits come
// out of the index out of text order; in group layouts every keyword held
// by more than one entry is a group.
std::vector<WordEntry> keyword_book_index(bool grouped) {
    std::vector<KeywordedEntry> entries;
    std::map<std::string, int> uses;
    for (int id = 0; id < keyword_book_entries; ++id) {
        KeywordedEntry e{heading_of(id), text_of(id), {}};
        for (const std::string &k : keywords_of(id)) {
            e.keywords.push_back(key_of(k));
            ++uses[k];
        }
        entries.push_back(e);
    }
    std::shuffle(entries.begin(), entries.end(), std::mt19937(5));
    std::vector<WordEntry> index = keyword_entries(entries);
    if (grouped)
        for (WordEntry &w : index)
            for (const auto &[k, n] : uses)
                if (w.key == key_of(k) && n > 1) w.group = w.key;
    return index;
}

struct LayoutCase {
    const char *name;
    WordIndexLayout layout;
};
void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

const LayoutCase layouts[] = {
    {"variable", {LeafKind::variable, 0, '\0', 0, 0, 0}},
    {"fixed_space_padding", {LeafKind::fixed, 10, ' ', 0, 0, 0}},
    {"group", {LeafKind::group, 0, '\0', 0, 0, 0}},
    // Three entries a leaf and three a node: hits over many leaf pages and
    // an index of several levels.
    {"small_pages", {LeafKind::variable, 0, '\0', 3, 3, 0}},
    {"small_group_pages", {LeafKind::group, 0, '\0', 4, 3, 0x40}},
};

class KeywordLayouts : public testing::TestWithParam<LayoutCase> {};

struct ComboCase {
    const char *name;
    std::vector<const char *> words;
    int error;  // 0: the hits are the entries holding every word
};

TEST_P(KeywordLayouts, CombinationsMatchTheWordLists) {
    const WordIndexLayout layout = GetParam().layout;
    TextFileBuilder file;
    const WordIndexInfo info =
        add_keyword_index(file, IndexEntry{}, keyword_book_index(layout.leaf == LeafKind::group), layout);
    TestBook b(file);
    if (layout.leaf_entries > 0) {
        ASSERT_GT(info.levels, 1);
    }

    const std::string long_word(128, 'a');
    const ComboCase cases[] = {
        {"one word", {"dog"}, 0},
        {"one word folded to upper case", {"Fast"}, 0},
        {"two words", {"dog", "cat"}, 0},
        {"two words sharing no entry", {"cat", "fish"}, 0},
        {"a word repeated", {"red", "red"}, 0},
        {"a word listed twice for an entry", {"dog", "wolf"}, 0},
        {"three words", {"old", "big", "dog"}, 0},
        {"five words", {"dog", "red", "big", "old", "fast"}, 0},
        {"five words, one repeated", {"dog", "dog", "dog", "dog", "cat"}, 0},
        {"a word no entry holds", {"dog", "horse"}, 0},
        {"six words", {"dog", "red", "big", "old", "fast", "cat"}, VORN_ERR_TOO_MANY_WORDS},
        {"an empty array", {}, VORN_ERR_NO_WORDS},
        {"a blank word after a good one", {"dog", " \t"}, VORN_ERR_EMPTY_WORD},
        {"the first failing word counts", {"dog", "\x80", ""}, VORN_ERR_BAD_WORD_CHAR},
        {"a word of 128 characters", {"dog", long_word.c_str()}, VORN_ERR_LONG_WORD},
    };
    for (const ComboCase &c : cases) {
        SCOPED_TRACE(c.name);
        vorn_error = VORN_ERR_NONE;
        const int result = keyword_search(b.book, c.words);
        if (c.error != 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(vorn_error, c.error);
            Hit hit;
            EXPECT_EQ(vorn_hit_list(&b.book, &hit, 1), -1);  // no half search left
            EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);
            continue;
        }
        ASSERT_EQ(result, 0) << vorn_error_message();
        const Ids expected = expected_ids(c.words);
        EXPECT_EQ(all_hits(b.book), expected);
        EXPECT_EQ(vorn_error, VORN_ERR_NONE);
        // The same hits handed out one and seven at a time.
        for (int batch : {1, 7}) {
            ASSERT_EQ(keyword_search(b.book, c.words), 0);
            EXPECT_EQ(all_hits(b.book, batch), expected) << "batch " << batch;
        }
    }
    // The plain case counts: the table's sets are not all empty.
    EXPECT_EQ(expected_ids({"dog", "red", "big", "old", "fast"}), (Ids{0, 60}));
    EXPECT_EQ(expected_ids({"dog", "wolf"}), (Ids{7}));
    EXPECT_TRUE(expected_ids({"cat", "fish"}).empty());
}

// Each word's index pages are read once: no more than the exact-word
// search of the same word reads with its whole hit list.
TEST_P(KeywordLayouts, EveryPageReadOncePerWord) {
    const WordIndexLayout layout = GetParam().layout;
    TextFileBuilder file;
    add_keyword_index(file, IndexEntry{0x80}, keyword_book_index(layout.leaf == LeafKind::group), layout);
    IndexEntry general;
    general.kind = 0x91;
    // The same pages as a word index, for the exact-word search to compare.
    add_word_index(file, general, keyword_book_index(layout.leaf == LeafKind::group), layout);
    TestBook b(file);

    long plain = 0;
    for (const char *w : {"dog", "red", "old"}) {
        const long before = vorn::index_pages_read;
        ASSERT_EQ(vorn_search_exactword(&b.book, w), 0);
        all_hits(b.book);
        plain += vorn::index_pages_read - before;
    }
    const long before = vorn::index_pages_read;
    ASSERT_EQ(keyword_search(b.book, {"dog", "red", "old"}), 0);
    EXPECT_EQ(vorn::index_pages_read - before, plain);
    all_hits(b.book);  // handing out the hits reads nothing
    EXPECT_EQ(vorn::index_pages_read - before, plain);
    if (layout.leaf_entries > 0) {
        EXPECT_GT(plain, 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeywordLayouts, testing::ValuesIn(layouts),
                         [](const auto &info) { return std::string(info.param.name); });

// A hit's heading is the one of the first word's hit for the entry.
TEST(Keyword, HeadingOfTheFirstWord) {
    const Position cat_heading{55, 66};
    TextFileBuilder file;
    add_keyword_index(file, IndexEntry{},
                      {{key_of("dog"), heading_of(3), text_of(3), {}},
                       {key_of("cat"), cat_heading, text_of(3), {}},
                       {key_of("dog"), heading_of(4), text_of(4), {}}});
    TestBook b(file);
    Hit hits[4];
    ASSERT_EQ(keyword_search(b.book, {"dog", "cat"}), 0);
    ASSERT_EQ(vorn_hit_list(&b.book, hits, 4), 1);
    EXPECT_EQ(hits[0].heading.page, heading_of(3).page);
    EXPECT_EQ(hits[0].heading.offset, heading_of(3).offset);
    ASSERT_EQ(keyword_search(b.book, {"cat", "dog"}), 0);
    ASSERT_EQ(vorn_hit_list(&b.book, hits, 4), 1);
    EXPECT_EQ(hits[0].heading.page, cat_heading.page);
    EXPECT_EQ(hits[0].heading.offset, cat_heading.offset);
    EXPECT_EQ(hits[0].text.page, text_of(3).page);
    EXPECT_EQ(vorn_hit_list(&b.book, hits, 4), 0);
    EXPECT_EQ(vorn_hit_list(&b.book, hits, 4), 0);  // exhausted stays exhausted
}

// The keyword index's own rule codes fold the words, not the word indexes'.
TEST(Keyword, RulesOfTheKeywordIndex) {
    TextFileBuilder file;
    // case_rule 1 (rule bits 0x10): lower case stays, and the key is stored so.
    IndexEntry keyword;
    keyword.rule_flag = 2;
    keyword.rules[0] = 0x10;
    add_keyword_index(file, keyword, {{full_width("ab"), heading_of(1), text_of(1), {}}});
    TestBook b(file);
    ASSERT_EQ(keyword_search(b.book, {"ab"}), 0);
    EXPECT_EQ(all_hits(b.book), (Ids{1}));
    ASSERT_EQ(keyword_search(b.book, {"AB"}), 0);
    EXPECT_EQ(all_hits(b.book), Ids{});
    // No word index at all: the keyword search does not need one.
    EXPECT_EQ(vorn_search_exactword(&b.book, "ab"), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SEARCH);
}

// ISO 8859-1 books: one byte a character, blanks collapsed, case folded;
// and no Shift JIS conversion of Latin-1 words.
TEST(Keyword, Latin1Book) {
    TextFileBuilder file;
    add_keyword_index(file, IndexEntry{},
                      {{"NEW YORK", heading_of(1), text_of(1), {}}, {"CAF\xC9", heading_of(1), text_of(1), {}},
                       {"CAF\xC9", heading_of(2), text_of(2), {}}});
    TestBook b(file, VORN_CHARCODE_ISO8859_1);
    ASSERT_EQ(keyword_search(b.book, {" new \t york ", "caf\xE9"}), 0);
    EXPECT_EQ(all_hits(b.book), (Ids{1}));
    kanji_mode = VORN_KANJI_SJIS;
    const int result = keyword_search(b.book, {"caf\xE9"});
    kanji_mode = VORN_KANJI_EUC;
    ASSERT_EQ(result, 0);
    EXPECT_EQ(all_hits(b.book), (Ids{1, 2}));
}

TEST(Keyword, ShiftJisAndUtf8Words) {
    TextFileBuilder file;
    add_keyword_index(file, IndexEntry{}, {{jis("\xA4\xA2"), heading_of(2), text_of(2), {}}});  // あ
    TestBook b(file);
    kanji_mode = VORN_KANJI_SJIS;
    const int result = keyword_search(b.book, {"\x82\xA0"});  // あ in Shift JIS
    kanji_mode = VORN_KANJI_EUC;
    ASSERT_EQ(result, 0);
    EXPECT_EQ(all_hits(b.book), (Ids{2}));
    kanji_mode = VORN_KANJI_UTF8;
    const int found = keyword_search(b.book, {"\xE3\x81\x82"});  // あ in UTF-8
    kanji_mode = VORN_KANJI_EUC;
    ASSERT_EQ(found, 0);
    EXPECT_EQ(all_hits(b.book), (Ids{2}));
}

// Without a subbook or a keyword index; a new search, a failed search and
// another subbook end the old one.
TEST(Keyword, StateAndFailures) {
    TextFileBuilder file;
    add_keyword_index(file, IndexEntry{}, {{key_of("dog"), heading_of(1), text_of(1), {}}});
    IndexEntry general;
    general.kind = 0x91;
    add_word_index(file, general, {{key_of("cat"), heading_of(2), text_of(2), {}}});
    TextFileBuilder bare;
    add_word_index(bare, general, {{key_of("dog"), heading_of(3), text_of(3), {}}});

    TempDir dir;
    write_catalog(dir.path, VORN_DISC_EB, {{"One", "ONE", 1, {}}, {"Two", "TWO", 1, {}}});
    write_book_file(dir.path, "ONE/START", file.build());
    write_book_file(dir.path, "TWO/START", bare.build());
    Book book;
    vorn_initialize(&book);
    ASSERT_EQ(vorn_bind(&book, dir.path.c_str()), 2);
    book.character_code = VORN_CHARCODE_JISX0208;
    kanji_mode = VORN_KANJI_EUC;
    const char *dog[] = {"dog", nullptr};

    EXPECT_EQ(vorn_search_keyword(&book, dog), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    EXPECT_EQ(vorn_search_keyword(&book, nullptr), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_WORDS);

    Hit hit;
    ASSERT_EQ(vorn_search_keyword(&book, dog), 0);
    ASSERT_EQ(vorn_search_exactword(&book, "cat"), 0);  // a new search takes over
    EXPECT_EQ(all_hits(book), (Ids{2}));
    ASSERT_EQ(vorn_search_keyword(&book, dog), 0);
    EXPECT_EQ(all_hits(book), (Ids{1}));
    ASSERT_EQ(vorn_search_keyword(&book, dog), 0);
    const char *six[] = {"a", "b", "c", "d", "e", "f", nullptr};
    EXPECT_EQ(vorn_search_keyword(&book, six), -1);
    EXPECT_EQ(vorn_hit_list(&book, &hit, 1), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);

    ASSERT_EQ(vorn_search_keyword(&book, dog), 0);
    ASSERT_EQ(vorn_set_subbook(&book, 1), 0);
    EXPECT_EQ(vorn_hit_list(&book, &hit, 1), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);
    EXPECT_EQ(vorn_search_keyword(&book, dog), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SEARCH);
    vorn_clear(&book);
}

// A keyword index page that is not a leaf where one is due.
TEST(Keyword, FormatErrorsOfTheIndex) {
    TextFileBuilder file;
    const int page = file.append(index_page(0x50, 0, 0, ""));
    IndexEntry keyword;
    keyword.kind = 0x80;
    keyword.page = unsigned(page);
    file.add_index_entry(keyword);
    TestBook b(file);
    EXPECT_EQ(keyword_search(b.book, {"dog"}), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
    Hit hit;
    EXPECT_EQ(vorn_hit_list(&b.book, &hit, 1), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);
}

// Thousands of entries with random keyword sets: every pair of some
// entry's keywords finds exactly the entries that hold both.
TEST(Keyword, RandomKeywordSets) {
    constexpr int entries = 4000;
    std::mt19937 random(20261222);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 300; ++i) {
        std::string w;
        for (int n = 3 + int(random() % 5); n > 0; --n) w += char('a' + random() % 26);
        vocabulary.push_back(w + char('a' + i % 26));
    }
    std::sort(vocabulary.begin(), vocabulary.end());
    vocabulary.erase(std::unique(vocabulary.begin(), vocabulary.end()), vocabulary.end());
    std::vector<std::set<std::string>> sets(entries);
    std::vector<KeywordedEntry> written;
    for (int id = 0; id < entries; ++id) {
        // A skewed choice: a few keywords are held by many entries.
        for (int n = 1 + int(random() % 6); n > 0; --n) {
            const std::size_t r = random() % vocabulary.size();
            sets[id].insert(vocabulary[(r * r) / vocabulary.size()]);
        }
        KeywordedEntry e{heading_of(id), text_of(id), {}};
        for (const std::string &k : sets[id]) e.keywords.push_back(key_of(k));
        written.push_back(e);
    }
    TextFileBuilder file;
    add_keyword_index(file, IndexEntry{}, keyword_entries(written));
    TestBook b(file);

    int queries = 0;
    long hits = 0;
    for (int id = 0; id < entries; id += 37) {
        const std::vector<std::string> own(sets[id].begin(), sets[id].end());
        for (std::size_t i = 0; i < own.size(); ++i)
            for (std::size_t j = i + 1; j < own.size(); ++j) {
                Ids expected;
                for (int e = 0; e < entries; ++e)
                    if (sets[e].count(own[i]) != 0 && sets[e].count(own[j]) != 0) expected.push_back(e);
                ASSERT_EQ(keyword_search(b.book, {own[j].c_str(), own[i].c_str()}), 0);
                const Ids found = all_hits(b.book);
                ASSERT_EQ(found, expected) << own[i] << " " << own[j];
                ++queries;
                hits += long(found.size());
            }
    }
    EXPECT_GT(queries, 100);
    EXPECT_GT(hits, 1000);
}

// ---------------------------------------------------------------------------
// Multi searches

// People with a surname (entry 0, word index), a given name (entry 1,
// keyword index only: several names each) and a town (entry 2, end-word
// index only, which the multi search cannot use).
struct Person {
    const char *surname;
    std::vector<const char *> given;
};
const Person people[] = {
    {"sato", {"ichiro"}},         {"sato", {"jiro", "ken"}},   {"suzuki", {"ichiro"}},
    {"tanaka", {"ken"}},          {"sato", {"ken", "ichiro"}}, {"suzuki", {"hanako"}},
    {"tanaka", {"ichiro", "ken"}}, {"ito", {"jiro"}},
};
constexpr int people_count = int(sizeof people / sizeof people[0]);

Ids expected_people(const char *surname, const char *given) {
    Ids ids;
    for (int id = 0; id < people_count; ++id) {
        const Person &p = people[id];
        if (surname != nullptr && std::string(p.surname) != surname) continue;
        if (given != nullptr &&
            std::find_if(p.given.begin(), p.given.end(), [&](const char *g) { return std::string(g) == given; }) ==
                p.given.end())
            continue;
        ids.push_back(id);
    }
    return ids;
}

struct MultiCase {
    const char *name;
    int multi_id;
    std::vector<const char *> words;  // one per entry
    int error;
    const char *surname;  // expected: the people with this surname and
    const char *given;    // this given name (null: any)
};

TEST(Multi, CombinationsMatchTheWordLists) {
    TextFileBuilder file;
    std::vector<WordEntry> surnames, given, towns;
    for (int id = 0; id < people_count; ++id) {
        surnames.push_back({key_of(people[id].surname), heading_of(id), text_of(id), {}});
        for (const char *g : people[id].given) given.push_back({key_of(g), heading_of(id), text_of(id), {}});
        towns.push_back({reversed_pairs(key_of("edo")), heading_of(id), text_of(id), {}});
    }
    std::reverse(given.begin(), given.end());
    WordIndexLayout small;
    small.leaf_entries = 2;
    small.node_entries = 2;
    add_multi_search(file, IndexEntry{},
                     {{jis("\xC0\xAB"), surnames, {}, {}, small},
                      {jis("\xCC\xBE"), {}, {}, given, small},
                      {jis("\xC4\xAE"), {}, towns, {}, {}}});
    add_multi_search(file, IndexEntry{}, {});  // no entries
    TestBook b(file);
    ASSERT_EQ(vorn_multi_search_count(&b.book), 2);
    ASSERT_EQ(vorn_multi_entry_count(&b.book, 0), 3);

    const MultiCase cases[] = {
        {"surname only", 0, {"sato", nullptr, nullptr}, 0, "sato", nullptr},
        {"given name only, by the keyword index", 0, {nullptr, "ichiro", nullptr}, 0, nullptr, "ichiro"},
        {"both", 0, {"sato", "ken", nullptr}, 0, "sato", "ken"},
        {"both, upper case", 0, {"TANAKA", "Ichiro", nullptr}, 0, "tanaka", "ichiro"},
        {"sharing no entry", 0, {"ito", "hanako", nullptr}, 0, "ito", "hanako"},
        {"a blank word leaves its entry out", 0, {" \t", "jiro", nullptr}, 0, nullptr, "jiro"},
        {"an ideographic space is blank", 0, {"suzuki", "\xA1\xA1 ", nullptr}, 0, "suzuki", nullptr},
        {"an empty word is left out too", 0, {"ito", "", ""}, 0, "ito", nullptr},
        {"no word given", 0, {nullptr, " ", nullptr}, VORN_ERR_NO_WORDS, nullptr, nullptr},
        {"an entry with neither index", 0, {"sato", nullptr, "edo"}, VORN_ERR_NO_SUCH_SEARCH, nullptr, nullptr},
        {"a bad word", 0, {"sato", "\x80", nullptr}, VORN_ERR_BAD_WORD_CHAR, nullptr, nullptr},
        {"a multi search with no entries", 1, {"sato"}, VORN_ERR_NO_WORDS, nullptr, nullptr},
        {"a multi id beyond the count", 2, {"sato", nullptr, nullptr}, VORN_ERR_NO_SUCH_MULTI_ID, nullptr,
         nullptr},
        {"a negative multi id", -1, {"sato", nullptr, nullptr}, VORN_ERR_NO_SUCH_MULTI_ID, nullptr, nullptr},
    };
    for (const MultiCase &c : cases) {
        SCOPED_TRACE(c.name);
        vorn_error = VORN_ERR_NONE;
        const int result = vorn_search_multi(&b.book, c.multi_id, c.words.data());
        if (c.error != 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(vorn_error, c.error);
            Hit hit;
            EXPECT_EQ(vorn_hit_list(&b.book, &hit, 1), -1);
            EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);
            continue;
        }
        ASSERT_EQ(result, 0) << vorn_error_message();
        EXPECT_EQ(all_hits(b.book, 2), expected_people(c.surname, c.given));
        EXPECT_EQ(vorn_error, VORN_ERR_NONE);
    }
    EXPECT_EQ(expected_people("sato", "ken"), (Ids{1, 4}));
    EXPECT_EQ(expected_people(nullptr, "ichiro"), (Ids{0, 2, 4, 6}));

    Book unselected;
    vorn_initialize(&unselected);
    const char *words[] = {"sato", nullptr, nullptr};
    EXPECT_EQ(vorn_search_multi(&unselected, 0, words), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
}

// Words are folded by the multi search's rule codes.
TEST(Multi, RulesOfTheMultiSearch) {
    TextFileBuilder file;
    IndexEntry rules;
    rules.rule_flag = 2;
    rules.rules[0] = 0x10;  // case_rule 1: lower case kept
    add_multi_search(file, rules, {{jis("\xC0\xAB"), {{full_width("ab"), heading_of(1), text_of(1), {}}}, {}, {}, {}}});
    TestBook b(file);
    const char *lower[] = {"ab"};
    ASSERT_EQ(vorn_search_multi(&b.book, 0, lower), 0);
    EXPECT_EQ(all_hits(b.book), (Ids{1}));
    const char *upper[] = {"AB"};
    ASSERT_EQ(vorn_search_multi(&b.book, 0, upper), 0);
    EXPECT_EQ(all_hits(b.book), Ids{});
}

}  // namespace
