// Word index search: descent, the three kinds of leaf pages, hit lists
// continued across calls and pages, index choice, and every failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "book_writer.h"
#include "hit_list.h"
#include "index_writer.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

// Every entry gets its own id; the positions are derived from it so that a
// hit tells which entry it came from and that heading and text are not mixed up.
Position heading_of(int id) { return Position{1000 + id, id % 2000}; }
// The page carries the id unwrapped while the offset wraps below 2000, so the id can be read back
// from the page alone. Id 3 gives heading {1003, 3} and text {700003, 24}; ids here stay below
// 200000, so heading pages and text pages don't overlap.
Position text_of(int id) { return Position{700000 + id, (id * 7 + 3) % 2000}; }
// An empty group, the default, makes a single entry in a group layout; a non-empty one is the
// start key under which entries are gathered as members.
WordEntry entry(const std::string &key, int id, const std::string &group = {}) {
    return WordEntry{key, heading_of(id), text_of(id), group};
}
// Takes the id from the heading page and recomputes the other three numbers from it: heading page
// 1006 must come with offset 6 and text {700006, 45}. The checks are EXPECT because ASSERT can't
// be used in a function that returns a value.
int id_of(const Hit &hit) {
    const int id = hit.heading.page - 1000;
    EXPECT_EQ(hit.heading.offset, id % 2000);
    EXPECT_EQ(hit.text.page, 700000 + id);
    EXPECT_EQ(hit.text.offset, (id * 7 + 3) % 2000);
    return id;
}

// Leaves the other fields at their defaults. The tests that assemble pages by hand set the page
// themselves before adding the entry to the index table.
IndexEntry index_kind(int kind) {
    IndexEntry e;
    e.kind = kind;
    return e;
}

// A bound EB book with one or more subbooks whose START files are given.
struct SearchBook {
    // Declared before the book so that the directory outlives it. The destructor body runs before
    // either member is destroyed, so vorn_clear is called while the files are still there.
    TempDir dir;
    Book book;

    // The files and the catalogue must exist before vorn_bind reads them, and one START file per
    // subbook makes the bind result equal to the number of strings passed in.
    explicit SearchBook(const std::vector<std::string> &start_files,
                        int character_code = VORN_CHARCODE_JISX0208) {
        std::vector<CatalogSubbook> subbooks;
        for (std::size_t i = 0; i < start_files.size(); ++i) {
            const std::string directory = "DICT" + std::to_string(i);
            subbooks.push_back({"Dictionary", directory, 1, {}});
            write_book_file(dir.path, directory + "/START", start_files[i]);
        }
        write_catalog(dir.path, VORN_DISC_EB, subbooks);
        vorn_initialize(&book);
        EXPECT_EQ(vorn_bind(&book, dir.path.c_str()), int(start_files.size()));
        // The character code normally comes from the LANGUAGE file; set it
        // directly so that these books need none.
        book.character_code = character_code;
        // Selection comes after the character code is set, because the space rule of the index
        // records is derived from that code when a subbook is initialised.
        EXPECT_EQ(vorn_set_subbook(&book, 0), 0);
        // Words are passed in as EUC-JP unless a test says otherwise. The mode lives outside the
        // book, so a test that changes it puts it back, and each new SearchBook resets it too.
        kanji_mode = VORN_KANJI_EUC;
    }
    explicit SearchBook(const TextFileBuilder &file, int character_code = VORN_CHARCODE_JISX0208)
        : SearchBook(std::vector<std::string>{file.build()}, character_code) {}
    ~SearchBook() { vorn_clear(&book); }
};

// Collects the whole hit list in batches of the given size.
std::vector<int> all_hits(Book &book, int batch) { return all_hit_ids(book, batch, id_of); }

enum class Method { word, exactword, endword };

// Runs one search and drains its hit list in calls of at most batch hits. An error is recorded as
// a test failure and yields an empty list, so tests that expect an error call the vorn_search
// functions directly.
std::vector<int> search(Book &book, Method method, const std::string &word, int batch = 256) {
    const char *input = word.c_str();
    const int result = method == Method::word        ? vorn_search_word(&book, input)
                       : method == Method::exactword ? vorn_search_exactword(&book, input)
                                                     : vorn_search_endword(&book, input);
    EXPECT_EQ(result, 0) << input << ": error " << vorn_error;
    if (result != 0) return {};
    return all_hits(book, batch);
}

using Ids = std::vector<int>;

// ---------------------------------------------------------------------------

struct LayoutCase {
    // Doubles as the test's name suffix through the generator below, so it may hold only letters,
    // digits and underscores and must be unique in the table.
    const char *name;
    WordIndexLayout layout;
};

// The LeafPages tests run once per row, so the leaf kinds must all give the same answers for the
// same entries. The last two numbers before the id bits are the entries per leaf page and per
// intermediate page. The last row differs from the plain variable one only in bit 0x40 of the page
// id, which must change nothing.
const LayoutCase leaf_layouts[] = {
    {"fixed_nul_padding", {LeafKind::fixed, 0, '\0', 0, 0, 0}},
    {"fixed_space_padding", {LeafKind::fixed, 12, ' ', 0, 0, 0}},
    {"variable", {LeafKind::variable, 0, '\0', 0, 0, 0}},
    {"group", {LeafKind::group, 0, '\0', 0, 0, 0}},
    {"variable_with_meaningless_id_bit", {LeafKind::variable, 0, '\0', 0, 0, 0x40}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LayoutCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

class LeafPages : public testing::TestWithParam<LayoutCase> {};

// The entries are handed over unsorted, with a second AB after B. Hits come back in key order, and
// equal keys keep the order in which they were added, which is why 6 follows 2 and precedes 3.
TEST_P(LeafPages, PrefixAndExactMatches) {
    TextFileBuilder file;
    add_word_index(file, index_kind(0x91),
                   {entry(full_width("A"), 1), entry(full_width("AB"), 2), entry(full_width("ABC"), 3),
                    entry(full_width("AC"), 4), entry(full_width("B"), 5), entry(full_width("AB"), 6)},
                   GetParam().layout);
    SearchBook b(file);

    EXPECT_EQ(search(b.book, Method::word, "AB"), (Ids{2, 6, 3}));
    EXPECT_EQ(search(b.book, Method::word, "ab"), (Ids{2, 6, 3}));  // folded to upper case
    EXPECT_EQ(search(b.book, Method::exactword, "AB"), (Ids{2, 6}));
    EXPECT_EQ(search(b.book, Method::word, "A"), (Ids{1, 2, 6, 3, 4}));
    EXPECT_EQ(search(b.book, Method::exactword, "A"), (Ids{1}));
    // ABC is a prefix of the word here, not the other way round. A key has to contain the whole
    // word, so a shorter key is no match.
    EXPECT_EQ(search(b.book, Method::exactword, "ABCD"), Ids{});
    EXPECT_EQ(search(b.book, Method::word, "B"), (Ids{5}));
    // AA sorts between the stored keys A and AB, so the scan has to stop at the first greater key
    // instead of reporting a neighbour.
    EXPECT_EQ(search(b.book, Method::word, "AA"), Ids{});
    EXPECT_EQ(search(b.book, Method::word, "Z"), Ids{});  // after every key
    EXPECT_EQ(search(b.book, Method::word, "0"), Ids{});  // before every key
}

TEST_P(LeafPages, LongHitListsSplitAcrossCallsAndPages) {
    // 40 keys with the prefix K between others; a few entries per page, so
    // that the matches run over many pages.
    std::vector<WordEntry> entries;
    // Can be filled in the order of insertion because the K keys are generated in sorted order,
    // from KA0 for i = 0 to KD9 for i = 39.
    std::vector<int> expected;
    int id = 0;
    for (char c : std::string("ABCDEFGH")) entries.push_back(entry(full_width(std::string("J") + c), id++));
    for (int i = 0; i < 40; ++i) {
        const std::string key = full_width(std::string("K") + char('A' + i / 10) + char('0' + i % 10));
        WordIndexLayout layout = GetParam().layout;
        if (layout.leaf == LeafKind::group) {
            // Two members per group: a group runs over page ends too.
            entries.push_back(entry(key, id, key));
            // The first member's id is recorded and advanced here, the second's by the shared push
            // after the branch. Starting from id 8, the first group holds 8 and 9 and the next
            // starts at 10.
            expected.push_back(id++);
            entries.push_back(entry(key, id, key));
        } else {
            entries.push_back(entry(key, id));
        }
        expected.push_back(id++);
    }
    for (char c : std::string("ABCDEFGH")) entries.push_back(entry(full_width(std::string("L") + c), id++));

    WordIndexLayout layout = GetParam().layout;
    // The 56 entries of the layouts without groups then need 14 leaf pages, and the K matches
    // cover ten of them.
    layout.leaf_entries = 4;
    TextFileBuilder file;
    const WordIndexInfo info = add_word_index(file, index_kind(0x92), entries, layout);
    // Guards the test itself: if the writer packed the entries into fewer pages, the checks below
    // could pass without crossing enough page ends.
    EXPECT_GT(info.leaf_pages, 10);
    SearchBook b(file);

    // Size 1 suspends the list after each hit, 4 equals the entries of a leaf page so that a call
    // can stop exactly at a page end, 3 and 7 stop in the middle of pages, and 256 takes the whole
    // list across all pages in one call.
    for (int batch : {1, 2, 3, 4, 7, 256}) {
        SCOPED_TRACE(batch);
        EXPECT_EQ(search(b.book, Method::word, "K", batch), expected);
    }
    // The matches at the very end of the index: the last leaf page ends the list.
    Ids last;
    // By now id is one past the last entry, so these are the eight L entries: 48 to 55 without
    // groups, 88 to 95 with them.
    for (int i = 0; i < 8; ++i) last.push_back(id - 8 + i);
    EXPECT_EQ(search(b.book, Method::word, "L", 3), last);
}

TEST_P(LeafPages, EveryKeyFindsItsEntry) {
    std::vector<WordEntry> entries;
    const int count = 3000;
    for (int i = 0; i < count; ++i) {
        // Keys of 2 to 6 characters that share prefixes with each other.
        std::string key = std::string(1, char('A' + (i * 7) % 26));
        for (int n = i; n > 0; n /= 10) key += char('0' + n % 10);
        // In the group layout each entry forms a group of one whose start equals the member, so an
        // exact search has to match both.
        entries.push_back(entry(full_width(key), i, GetParam().layout.leaf == LeafKind::group ? full_width(key) : ""));
    }
    TextFileBuilder file;
    const WordIndexInfo info = add_word_index(file, index_kind(0x91), entries, GetParam().layout);
    EXPECT_GE(info.levels, 1);
    SearchBook b(file);
    for (const WordEntry &e : entries) {
        std::string euc;
        // A full-width letter or digit in JIS X 0208 is 0x23 followed by its ASCII code, so the
        // second byte of each pair gives back the plain word: 23 41 23 31 becomes A1.
        for (std::size_t i = 1; i < e.key.size(); i += 2) euc += e.key[i];
        const Ids ids = search(b.book, Method::exactword, euc.c_str());
        // Must be ASSERT, since the next check reads ids[0].
        ASSERT_EQ(ids.size(), 1u) << euc;
        EXPECT_EQ(ids[0], e.heading.page - 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LeafPages, testing::ValuesIn(leaf_layouts),
                         [](const testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

TEST(Search, ExactWordSkipsOnlyPadding) {
    // Keys stored with their own trailing spaces or NULs match exactly.
    TextFileBuilder file;
    // NUL sorts before space, so entry 2 precedes entry 1 in the results. Entry 3 has a space
    // followed by a further character: that is content and not padding, so it answers the prefix
    // search but not the exact one.
    add_word_index(file, index_kind(0x91),
                   {entry(full_width("AB") + "  ", 1), entry(full_width("AB") + std::string(2, '\0'), 2),
                    entry(full_width("AB") + " " + full_width("C"), 3), entry(full_width("ABC"), 4)});
    SearchBook b(file);
    EXPECT_EQ(search(b.book, Method::exactword, "AB"), (Ids{2, 1}));
    EXPECT_EQ(search(b.book, Method::word, "AB"), (Ids{2, 1, 3, 4}));
}

TEST(Search, MatchFunctions) {
    // The sign tells where the word stands relative to the key: negative before it, positive after
    // it. For the prefix match 0 means that the key begins with the word; the exact match also
    // demands that whatever follows in the key is spaces or NULs.
    EXPECT_EQ(vorn_match_word("AB", "ABC", 3), 0);
    EXPECT_EQ(vorn_match_word("AB", "AB", 2), 0);
    EXPECT_GT(vorn_match_word("ABC", "AB", 2), 0);
    EXPECT_LT(vorn_match_word("AA", "AB", 2), 0);
    EXPECT_GT(vorn_match_word("\xE0", "\x41", 1), 0);  // bytes compare unsigned
    EXPECT_EQ(vorn_match_exactword("AB", "AB", 2), 0);
    // The length is passed explicitly because the key holds a NUL among its padding; AB, space,
    // NUL, space make 5 bytes.
    EXPECT_EQ(vorn_match_exactword("AB", "AB \0 ", 5), 0);
    EXPECT_LT(vorn_match_exactword("AB", "ABC", 3), 0);
    // The space is skipped as possible padding, but the C after it makes the key longer than the
    // word, so the word sorts before it.
    EXPECT_LT(vorn_match_exactword("AB", "AB C", 4), 0);
    EXPECT_GT(vorn_match_exactword("ABC", "AB", 2), 0);
    EXPECT_LT(vorn_match_exactword("AB", "AC", 2), 0);
}

TEST(Search, GroupStartDecidesForItsMembers) {
    const std::string ka_ki = jis(euc("カキ"));       // katakana
    const std::string hira_ka_ki = jis(euc("かき"));  // hiragana: the folded form
    const std::string hira_ka_a = jis(euc("かあ"));
    TextFileBuilder file;
    // Group starts are compared with the folded hiragana form of the word, members with the form
    // that was typed. Both comparisons have to succeed before a member becomes a hit.
    add_word_index(file, index_kind(0x90),
                   {// A group sorted before the word: its member equals the word but the start does not match.
                    entry(ka_ki, 1, hira_ka_a),
                    entry(ka_ki, 2, hira_ka_ki), entry(hira_ka_ki, 3, hira_ka_ki),
                    entry(jis(euc("かく")), 4)},  // a single entry
                   {LeafKind::group});
    SearchBook b(file);
    // Entry 1 equals the word, but its group starts with かあ and not かき, so the group is passed
    // over. In the second group the start matches and only the katakana member 2 equals the input;
    // member 3 is hiragana.
    EXPECT_EQ(search(b.book, Method::word, euc("カキ")), (Ids{2}));
    EXPECT_EQ(search(b.book, Method::exactword, euc("かき")), (Ids{3}));
    // Half-width katakana ka ki.
    EXPECT_EQ(search(b.book, Method::word, euc("ｶｷ")), (Ids{2}));
    // Katakana ka: the first group's start matches as a prefix now.
    EXPECT_EQ(search(b.book, Method::word, euc("カ")), (Ids{1, 2}));
    // Both group starts match か, yet members 1 and 2 are katakana and drop out. The single entry
    // かく answers here but not to カ above, so it isn't matched through the folded form.
    EXPECT_EQ(search(b.book, Method::word, euc("か")), (Ids{3, 4}));
}

TEST(Search, IndexFollowsTheWordClass) {
    TextFileBuilder file;
    const std::string kana = jis(euc("か"));
    const std::string kanji = jis(euc("亜"));
    const std::string latin = full_width("A");
    // The same word has a different id in each index, so the id of the hit shows which one was
    // used: A is 1 in the alphabet index, 4 in the general one and 11 in the alphabet end-word
    // index.
    add_word_index(file, index_kind(0x92), {entry(latin, 1)});
    add_word_index(file, index_kind(0x90), {entry(kana, 2)});
    add_word_index(file, index_kind(0x91), {entry(kanji, 3), entry(latin, 4), entry(kana, 5)});
    add_word_index(file, index_kind(0x72), {entry(latin, 11)});
    add_word_index(file, index_kind(0x70), {entry(kana, 12)});
    add_word_index(file, index_kind(0x71), {entry(kanji, 13), entry(latin, 14), entry(kana, 15)});
    TextFileBuilder general_only;
    // This subbook has neither an alphabet nor a kana index, so Latin and kana words must fall
    // back to the general one, which holds all three words.
    add_word_index(general_only, index_kind(0x91), {entry(kanji, 3), entry(latin, 4), entry(kana, 5)});
    add_word_index(general_only, index_kind(0x71), {entry(kanji, 13), entry(latin, 14), entry(kana, 15)});
    SearchBook b(std::vector<std::string>{file.build(), general_only.build()});

    EXPECT_EQ(search(b.book, Method::word, "A"), (Ids{1}));
    EXPECT_EQ(search(b.book, Method::word, euc("か")), (Ids{2}));
    EXPECT_EQ(search(b.book, Method::word, euc("亜")), (Ids{3}));
    EXPECT_EQ(search(b.book, Method::endword, "A"), (Ids{11}));
    EXPECT_EQ(search(b.book, Method::endword, euc("か")), (Ids{12}));
    EXPECT_EQ(search(b.book, Method::endword, euc("亜")), (Ids{13}));

    ASSERT_EQ(vorn_set_subbook(&b.book, 1), 0);
    EXPECT_EQ(search(b.book, Method::exactword, "A"), (Ids{4}));
    EXPECT_EQ(search(b.book, Method::exactword, euc("か")), (Ids{5}));
    EXPECT_EQ(search(b.book, Method::endword, "A"), (Ids{14}));
    EXPECT_EQ(search(b.book, Method::endword, euc("か")), (Ids{15}));
}

TEST(Search, EndWordSearchesReversedKeys) {
    TextFileBuilder file;
    add_word_index(file, index_kind(0x91), {entry(full_width("WORD"), 1)});
    std::vector<WordEntry> reversed;
    int id = 1;
    for (const char *word : {"WORD", "BIRD", "WORDS", "RD", "D"})
        reversed.push_back(entry(reversed_pairs(full_width(word)), id++));
    add_word_index(file, index_kind(0x71), reversed);
    SearchBook b(file);
    // The word is reversed to DR and then searched as a prefix. The stored keys are D, DR, DRIB,
    // DROW and SDROW with ids 5, 4, 2, 1 and 3, so DR, DRIB and DROW match in that order and SDROW
    // doesn't.
    EXPECT_EQ(search(b.book, Method::endword, "rd"), (Ids{4, 2, 1}));
    EXPECT_EQ(search(b.book, Method::endword, "WORDS"), (Ids{3}));
    EXPECT_EQ(search(b.book, Method::endword, "D"), (Ids{5, 4, 2, 1}));
}

TEST(Search, Iso8859Book) {
    TextFileBuilder file;
    IndexEntry general = index_kind(0x91);
    add_word_index(file, general,
                   {entry("NEW", 1), entry("NEW YORK", 2), entry("NEWARK", 3), entry("CAF\xC9", 4)},
                   {LeafKind::fixed, 16, ' '});
    // Keys here have one byte per character and are reversed byte by byte. The last literal is
    // split because a hex escape takes every hex digit that follows, and F, A and C are hex
    // digits.
    add_word_index(file, index_kind(0x71), {entry("KROY WEN", 5), entry("KRAWEN", 6), entry("\xC9" "FAC", 7)});
    SearchBook b(file, VORN_CHARCODE_ISO8859_1);
    EXPECT_EQ(search(b.book, Method::endword, "york"), (Ids{5}));
    EXPECT_EQ(search(b.book, Method::endword, "k"), (Ids{6, 5}));
    // The lower-case é (0xE9) has to be folded to É (0xC9) as well as moved to the front to meet
    // the stored key.
    EXPECT_EQ(search(b.book, Method::endword, "caf\xE9"), (Ids{7}));
    // Blanks at both ends are dropped and the tab and space between the words count as one space,
    // which gives the key NEW YORK.
    EXPECT_EQ(search(b.book, Method::word, "  new\t york "), (Ids{2}));
    EXPECT_EQ(search(b.book, Method::word, "new"), (Ids{1, 2, 3}));
    EXPECT_EQ(search(b.book, Method::exactword, "new"), (Ids{1}));
    EXPECT_EQ(search(b.book, Method::exactword, "caf\xE9"), (Ids{4}));
    // Shift JIS mode leaves Latin-1 words alone.
    kanji_mode = VORN_KANJI_SJIS;
    EXPECT_EQ(search(b.book, Method::exactword, "caf\xE9"), (Ids{4}));
    EXPECT_EQ(search(b.book, Method::word, "caf\xE9 "), (Ids{4}));
    kanji_mode = VORN_KANJI_EUC;
}

TEST(Search, DescentDepth) {
    // One entry per leaf and two per intermediate page: 32 keys take five
    // intermediate levels (six pages per descent), 64 keys take six.
    for (int count : {32, 64}) {
        SCOPED_TRACE(count);
        std::vector<WordEntry> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back(entry(full_width(std::string("K") + char('A' + i / 10) + char('0' + i % 10)), i));
        TextFileBuilder file;
        // With a fan-out of two the levels follow the power of two: 32 leaves give 5 levels and 64
        // give 6.
        const WordIndexInfo info = add_word_index(file, index_kind(0x91), entries,
                                                  {LeafKind::variable, 0, '\0', 1, 2, 0});
        SearchBook b(file);
        if (count == 32) {
            EXPECT_EQ(info.levels, 5);
            EXPECT_EQ(search(b.book, Method::exactword, "KC1"), (Ids{21}));
            EXPECT_EQ(search(b.book, Method::word, "K", 5).size(), 32u);
        } else {
            EXPECT_EQ(info.levels, 6);
            vorn_error = 0;
            // Six intermediate levels put the leaf on the seventh page of the descent, beyond the
            // six that a search reads, so the search fails with a format error even though the key
            // is stored.
            EXPECT_EQ(vorn_search_word(&b.book, "KC1"), -1);
            EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
            Hit hit;
            EXPECT_EQ(vorn_hit_list(&b.book, &hit, 1), -1);
            EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);
        }
    }
}

// ---------------------------------------------------------------------------
// Hand-assembled indexes: a root page (page 2) over the given pages.

struct Damage {
    const char *name;
    std::vector<std::string> pages;  // pages 3, 4, ...: the root points at page 3
    int search_error;                // 0: the search succeeds
    int list_error;                  // 0: the hit list ends normally
    // Page 3 is the first of the pages above. The rows with no pages set this instead, to send the
    // descent to a page that can't be positioned or read.
    unsigned root_child = 3;
};

const Position h{5, 6};
const Position t{7, 8};
// Has to be defined above the table: objects at namespace scope in one file are initialised in the
// order of their definitions, and the table's rows use this string.
const std::string ab = full_width("AB");

// Faults met during the descent are reported by the search, faults in leaf pages only by the hit
// list. In a 2048-byte page, 150 entries of 13 bytes take 1950, so a length of 0xFF must overrun;
// 145 entries of 14 bytes take 2030, so a key of 0x14 (20) bytes can't fit in the rest.
const Damage damages[] = {
    {"intermediate_entry_past_page", {index_page(0x00, 200, 20, "")}, VORN_ERR_FORMAT_TEXT, 0},
    {"child_page_zero", {}, VORN_ERR_SEEK_TEXT, 0, 0},
    {"child_page_beyond_any_offset", {}, VORN_ERR_SEEK_TEXT, 0, 0x7FFFFFFF},
    {"child_page_past_the_file", {}, VORN_ERR_READ_TEXT, 0, 40},
    {"fixed_entry_past_page", {index_page(0xA0, 200, 20, "")}, 0, VORN_ERR_FORMAT_TEXT},
    {"variable_entry_past_page", {index_page(0xA0, 0, 1000, "")}, 0, VORN_ERR_FORMAT_TEXT},
    // 150 entries with empty keys, then one whose length runs past the page.
    {"variable_length_past_page", {index_page(0xA0, 0, 151, std::string(150 * 13, '\0') + "\xFF")}, 0,
     VORN_ERR_FORMAT_TEXT},
    {"unknown_leaf_page_id", {index_page(0x50, 0, 1, plain_entry(ab, 0, h, t))}, 0, VORN_ERR_FORMAT_TEXT},
    {"unknown_empty_leaf_page_id", {index_page(0x50, 0, 0, "")}, 0, VORN_ERR_FORMAT_TEXT},
    {"unknown_group_entry_type", {index_page(0xB0, 0, 1, "\x40\x04" + ab + position_block(h, t))}, 0,
     VORN_ERR_FORMAT_TEXT},
    {"group_entry_past_page", {index_page(0xB0, 0, 500, "")}, 0, VORN_ERR_FORMAT_TEXT},
    // 145 single entries with empty keys, then one whose key runs past the page.
    {"group_start_past_page", {index_page(0xB0, 0, 146, std::string(145 * 14, '\0') + "\x80\x14")}, 0,
     VORN_ERR_FORMAT_TEXT},
    {"group_member_past_page", {index_page(0xB0, 0, 146, std::string(145 * 14, '\0') + "\xC0\x14")}, 0,
     VORN_ERR_FORMAT_TEXT},
    {"group_single_past_page", {index_page(0xB0, 0, 146, std::string(145 * 14 + 1, '\0') + "\x14")}, 0,
     VORN_ERR_FORMAT_TEXT},
    {"leaf_without_last_bit_at_end_of_file", {index_page(0x80, 0, 1, plain_entry(full_width("A"), 0, h, t))}, 0,
     VORN_ERR_READ_TEXT},
    {"intermediate_page_met_while_scanning",
     {index_page(0x80, 0, 1, plain_entry(full_width("A"), 0, h, t)), index_page(0x00, 0, 0, "")}, 0,
     VORN_ERR_FORMAT_TEXT},
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

class DamagedIndex : public testing::TestWithParam<Damage> {};

TEST_P(DamagedIndex, FailsWithTheFormatError) {
    const Damage &d = GetParam();
    TextFileBuilder file;
    IndexEntry general = index_kind(0x91);
    // The index table takes page 1, so the root lands on page 2. Its only key ZZ is not below the
    // word AB, so the descent follows it to the child given by the row.
    general.page = unsigned(file.append(index_page(0x00, 4, 1, intermediate_entry(full_width("ZZ"), 4, d.root_child))));
    file.add_index_entry(general);
    // Appended straight after the root so that the pages get the numbers 3, 4 and so on that the
    // rows rely on.
    for (const std::string &page : d.pages) file.append(page);
    SearchBook b(file);

    vorn_error = 0;
    const int result = vorn_search_word(&b.book, "AB");
    Hit hits[4];
    if (d.search_error != 0) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(vorn_error, d.search_error);
        EXPECT_EQ(vorn_hit_list(&b.book, hits, 4), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);
        return;
    }
    ASSERT_EQ(result, 0) << vorn_error;
    int n = 0;
    // Reads until the list ends or fails. The limit of ten calls turns a list that never ends into
    // a failed check instead of a hang.
    for (int calls = 0; calls < 10 && (n = vorn_hit_list(&b.book, hits, 4)) > 0; ++calls) {}
    EXPECT_EQ(n, -1);
    EXPECT_EQ(vorn_error, d.list_error);
}

INSTANTIATE_TEST_SUITE_P(Pages, DamagedIndex, testing::ValuesIn(damages),
                         [](const testing::TestParamInfo<Damage> &info) { return std::string(info.param.name); });

TEST(Search, DescentEndsWithoutHits) {
    // A root whose only child is itself, and an index without entries.
    TextFileBuilder file;
    IndexEntry general = index_kind(0x91);
    // The page number is asked for before the page is appended because the page's own entry has to
    // contain it.
    general.page = unsigned(file.next_page());
    // The key of four 0x7E bytes is greater than the JIS code of 亜, so the entry is followed and
    // leads back to the same page. The search has to end there with success and no hits.
    file.append(index_page(0x20, 4, 1, intermediate_entry(std::string(4, '\x7E'), 4, general.page)));
    file.add_index_entry(general);
    add_word_index(file, index_kind(0x92), {});
    SearchBook b(file);
    EXPECT_EQ(search(b.book, Method::word, euc("亜")), Ids{});
    EXPECT_EQ(search(b.book, Method::word, "A"), Ids{});
    Hit hit;
    // A search that found nothing still counts as a search: the list returns 0, not -1 with
    // VORN_ERR_NO_PREVIOUS_SEARCH.
    EXPECT_EQ(vorn_hit_list(&b.book, &hit, 1), 0);
}

TEST(Search, HitListRefusesWithoutAMatchingSearch) {
    TextFileBuilder file;
    add_word_index(file, index_kind(0x91), {entry(full_width("A"), 1), entry(full_width("AB"), 2)});
    SearchBook b(std::vector<std::string>{file.build(), file.build()});
    SearchBook other(file);
    Hit hits[2];

    // No search yet.
    EXPECT_EQ(vorn_hit_list(&b.book, hits, 2), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);

    // A failed search leaves none behind.
    ASSERT_EQ(vorn_search_word(&b.book, "A"), 0);
    // Only blanks are left, so the word is empty. The successful search just before it makes sure
    // that there is something for the failure to discard.
    EXPECT_EQ(vorn_search_word(&b.book, " \t"), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_EMPTY_WORD);
    EXPECT_EQ(vorn_hit_list(&b.book, hits, 2), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);

    // Success never clears an error; max_hits of 0 takes nothing away.
    ASSERT_EQ(vorn_search_word(&b.book, "A"), 0);
    // Plants an unrelated code so that the check after the next calls can show that none of them
    // touched it.
    vorn_error = VORN_ERR_READ_FONT;
    EXPECT_EQ(vorn_hit_list(&b.book, hits, 0), 0);
    EXPECT_EQ(vorn_hit_list(&b.book, hits, -3), 0);
    // Takes only the first of two hits. The second has to survive the refused calls below, where
    // it is read as id 2.
    EXPECT_EQ(vorn_hit_list(&b.book, hits, 1), 1);
    EXPECT_EQ(id_of(hits[0]), 1);
    EXPECT_EQ(vorn_error, VORN_ERR_READ_FONT);

    // Another book, whose subbook was selected before the search: each book
    // has its own search, and that one has none.
    EXPECT_EQ(vorn_hit_list(&other.book, hits, 2), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);
    // The same book record seen with another current subbook.
    Book alias = b.book;
    // The copy carries the search along, so the refusal is about the subbook and not about a
    // missing search. The pointer leads into the original's array, and only the original is passed
    // to vorn_clear.
    alias.current_subbook = &b.book.subbooks[1];
    EXPECT_EQ(vorn_hit_list(&alias, hits, 2), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_DIFFERENT_SUBBOOK);
    // Those refusals did not disturb the search.
    EXPECT_EQ(vorn_hit_list(&b.book, hits, 2), 1);
    EXPECT_EQ(id_of(hits[0]), 2);
    EXPECT_EQ(vorn_hit_list(&b.book, hits, 2), 0);
    // Asking again after the end keeps returning 0; an exhausted list doesn't turn into an error.
    EXPECT_EQ(vorn_hit_list(&b.book, hits, 2), 0);

    // Changing the subbook discards the search.
    ASSERT_EQ(vorn_search_word(&b.book, "A"), 0);
    ASSERT_EQ(vorn_set_subbook(&b.book, 1), 0);
    EXPECT_EQ(vorn_hit_list(&b.book, hits, 2), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);

    vorn_unset_subbook(&b.book);
    EXPECT_EQ(vorn_hit_list(&b.book, hits, 2), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
    // The error is reset in each round, since otherwise the code left by the previous function
    // would satisfy the check.
    for (auto search_fn : {vorn_search_word, vorn_search_exactword, vorn_search_endword}) {
        vorn_error = 0;
        EXPECT_EQ(search_fn(&b.book, "A"), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
    }
}

TEST(Search, NoSuchSearch) {
    TextFileBuilder file;
    add_word_index(file, index_kind(0x92), {entry(full_width("A"), 1)});
    add_word_index(file, index_kind(0x90), {entry(jis(euc("か")), 2)});
    SearchBook b(file);
    vorn_error = 0;
    EXPECT_EQ(vorn_search_word(&b.book, euc("亜").c_str()), -1);  // kanji need the general index
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SEARCH);
    vorn_error = 0;
    EXPECT_EQ(vorn_search_endword(&b.book, "A"), -1);  // no end-word index
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SEARCH);
    vorn_error = 0;
    EXPECT_EQ(vorn_search_exactword(&b.book, "A\x01"), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_BAD_WORD_CHAR);
    // The refused searches leave the book usable, and the Latin word still finds its own index.
    EXPECT_EQ(search(b.book, Method::exactword, "a"), (Ids{1}));
}

TEST(Search, HaveTests) {
    TextFileBuilder words, endwords, none;
    add_word_index(words, index_kind(0x90), {entry(jis(euc("か")), 1)});
    add_word_index(endwords, index_kind(0x72), {entry(full_width("A"), 1)});
    SearchBook b(std::vector<std::string>{words.build(), endwords.build(), none.build()});
    // One index of any word class is enough: the first subbook has just a kana index, which serves
    // word and exact-word search, the second just an alphabet end-word index, and the third none.
    const struct {
        int subbook, word, endword;
    } cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subbook);
        ASSERT_EQ(vorn_set_subbook(&b.book, c.subbook), 0);
        vorn_error = 0;
        EXPECT_EQ(vorn_have_word_search(&b.book), c.word);
        // A negative answer also sets the error code, while a positive one leaves it as it was.
        EXPECT_EQ(vorn_error, c.word ? 0 : VORN_ERR_NO_SUCH_SEARCH);
        vorn_error = 0;
        EXPECT_EQ(vorn_have_exactword_search(&b.book), c.word);
        EXPECT_EQ(vorn_error, c.word ? 0 : VORN_ERR_NO_SUCH_SEARCH);
        vorn_error = 0;
        EXPECT_EQ(vorn_have_endword_search(&b.book), c.endword);
        EXPECT_EQ(vorn_error, c.endword ? 0 : VORN_ERR_NO_SUCH_SEARCH);
    }
    vorn_unset_subbook(&b.book);
    for (auto have : {vorn_have_word_search, vorn_have_exactword_search, vorn_have_endword_search}) {
        vorn_error = 0;
        // The answer without a subbook is 0 and not -1, so only the error code separates this case
        // from a subbook that lacks the search.
        EXPECT_EQ(have(&b.book), 0);
        EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
    }
}

TEST(Search, ShiftJisInput) {
    TextFileBuilder file;
    add_word_index(file, index_kind(0x91), {entry(jis(euc("カキ")), 1), entry(full_width("A"), 2)});
    SearchBook b(file);

    kanji_mode = VORN_KANJI_SJIS;
    EXPECT_EQ(search(b.book, Method::word, sjis("カキ")), (Ids{1}));  // katakana ka ki
    // The buffer holds the converted word, so after a Shift JIS search it contains EUC-JP.
    EXPECT_EQ(std::string(inputword_sjis), euc("カキ"));
    const std::string long_input(1024, 'A');
    EXPECT_EQ(vorn_search_word(&b.book, long_input.c_str()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_LONG_WORD);
    // Both lengths end in the same code, so without this reset the second check could pass on the
    // error left by the first.
    vorn_error = 0;
    EXPECT_EQ(vorn_search_word(&b.book, long_input.substr(1).c_str()), -1);  // fits the copy, not a word
    EXPECT_EQ(vorn_error, VORN_ERR_LONG_WORD);

    // An undetermined mode is taken from the environment at the search.
    ASSERT_EQ(setenv("VORN_SJIS", "0", 1), 0);
    // Neither 7 nor the 0 used below is a valid mode, so each makes the search settle it:
    // VORN_SJIS set to 0 gives EUC-JP, and with the variable unset the result is Shift JIS.
    kanji_mode = 7;
    EXPECT_EQ(search(b.book, Method::word, euc("カ")), (Ids{1}));
    EXPECT_EQ(kanji_mode, VORN_KANJI_EUC);
    unsetenv("VORN_SJIS");
    kanji_mode = 0;
    EXPECT_EQ(search(b.book, Method::word, sjis("カ")), (Ids{1}));
    EXPECT_EQ(kanji_mode, VORN_KANJI_SJIS);
    kanji_mode = VORN_KANJI_EUC;
}

TEST(Search, LargeIndexFindsEveryKey) {
    // 200 000 keys of letters and digits: several intermediate levels.
    const int count = 200000;
    std::vector<WordEntry> entries;
    std::vector<std::string> inputs;
    entries.reserve(count);
    inputs.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Spreads the keys over the alphabet while staying the same on each run. The arithmetic is
        // unsigned because it is meant to wrap; signed overflow would be undefined.
        unsigned mix = unsigned(i) * 2654435761u;
        std::string word;
        // The top two bits choose one to four letters, and each letter comes from the upper half
        // because the low bits of such a generator repeat quickly. For i = 1 the top bits are 2,
        // so three letters follow, the first being V (40503 % 26 = 21).
        for (int n = 1 + int(mix >> 30); n > 0; --n, mix = mix * 1103515245u + 12345u) word += char('A' + (mix >> 16) % 26);
        // Letters, then the number in digits: no two keys are equal.
        for (int n = i; n > 0; n /= 10) word += char('0' + n % 10);
        entries.push_back(WordEntry{full_width(word), {1000 + i, i % 2000}, {700000 + i, (i * 7 + 3) % 2000}, {}});
        // Kept apart from the entries, which are moved into the index writer below and can't be
        // read afterwards.
        inputs.push_back(word);
    }
    TextFileBuilder file;
    const WordIndexInfo info = add_word_index(file, index_kind(0x91), std::move(entries));
    EXPECT_GE(info.levels, 2);
    SearchBook b(file);
    Hit hits[4];
    int failures = 0;
    // Stops after five failures, so that a broken index doesn't print hundreds of thousands of
    // messages.
    for (int i = 0; i < count && failures < 5; ++i) {
        if (vorn_search_exactword(&b.book, inputs[std::size_t(i)].c_str()) != 0) {
            ADD_FAILURE() << inputs[std::size_t(i)] << ": error " << vorn_error;
            ++failures;
            continue;
        }
        const int n = vorn_hit_list(&b.book, hits, 4);
        // Compares directly instead of through id_of to keep 200000 rounds cheap in checks. The
        // second call must return 0, which proves that the single hit was the whole list; it is
        // skipped when the first comparisons already failed.
        if (n != 1 || hits[0].heading.page != 1000 + i || hits[0].text.page != 700000 + i ||
            vorn_hit_list(&b.book, hits, 4) != 0) {
            ADD_FAILURE() << inputs[std::size_t(i)] << ": " << n << " hits";
            ++failures;
        }
    }
}

}  // namespace
