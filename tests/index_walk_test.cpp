// Index walk: every leaf entry of an index in index order, for every leaf
// layout and index kind, continued across calls and pages; the walk's
// checks; damaged pages that fail or end the walk, never loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "book_writer.h"
#include "index_writer.h"
#include "multi_writer.h"
#include "records.h"
#include "text_file_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

Position heading_of(int id) { return Position{1000 + id, id % 2000}; }
Position text_of(int id) { return Position{700000 + id, (id * 7 + 3) % 2000}; }

// A key of the given number, spelt so that keys sort by number.
std::string key_of(int id) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "K%05d", id);
    return full_width(digits);
}

struct Walked {
    std::string key;
    Hit hit;
    int group;
};

// A bound EB book of one subbook with the given START file.
struct WalkBook {
    TempDir dir;
    BookGuard book;
    explicit WalkBook(const std::string &start, int subbooks = 1) {
        std::vector<CatalogSubbook> list;
        for (int i = 0; i < subbooks; ++i) {
            list.push_back({"Dictionary", "DICT" + std::to_string(i), 1, {}});
            write_book_file(dir.path, "DICT" + std::to_string(i) + "/START", start);
        }
        write_catalog(dir.path, VORN_DISC_EB, list);
        EXPECT_EQ(vorn_bind(book.get(), dir.path.c_str()), subbooks);
        book->character_code = VORN_CHARCODE_JISX0208;
        EXPECT_EQ(vorn_set_subbook(book.get(), 0), 0);
        kanji_mode = VORN_KANJI_EUC;
    }
};

// The whole walk in batches; fails the test on an error or a walk that
// does not end.
std::vector<Walked> walk_all(Book *book, int batch) {
    std::vector<Walked> out;
    std::vector<IndexKey> keys(std::size_t(batch) + 1);
    for (int calls = 0; calls < 1000000; ++calls) {
        keys[std::size_t(batch)].length = -7;
        const int n = vorn_index_key_list(book, keys.data(), batch);
        EXPECT_GE(n, 0) << "error " << vorn_error;
        EXPECT_LE(n, batch);
        EXPECT_EQ(keys[std::size_t(batch)].length, -7);  // nothing beyond max_keys
        if (n <= 0) return out;
        for (int i = 0; i < n; ++i) {
            const IndexKey &k = keys[std::size_t(i)];
            EXPECT_EQ(k.key[k.length], '\0');
            out.push_back({std::string(k.key, std::size_t(k.length)), k.hit, k.group});
        }
    }
    ADD_FAILURE() << "the walk never ends";
    return out;
}

bool same(const Position &a, const Position &b) { return a.page == b.page && a.offset == b.offset; }

// ---------------------------------------------------------------------------

struct LayoutCase {
    const char *name;
    WordIndexLayout layout;
    int entries;
    int batch;
};

const LayoutCase layouts[] = {
    {"fixed_nul_padding", {LeafKind::fixed, 0, '\0', 0, 0, 0}, 600, 256},
    {"fixed_space_padding_key_length_16", {LeafKind::fixed, 16, ' ', 0, 0, 0}, 300, 1},
    {"variable_many_pages", {LeafKind::variable, 0, '\0', 0, 0, 0}, 2000, 7},
    {"variable_deep_tree", {LeafKind::variable, 0, '\0', 3, 4, 0}, 500, 13},
    {"group", {LeafKind::group, 0, '\0', 0, 0, 0}, 900, 100},
    {"group_small_pages", {LeafKind::group, 0, '\0', 5, 3, 0}, 120, 3},
    {"variable_meaningless_id_bit", {LeafKind::variable, 0, '\0', 0, 0, 0x40}, 100, 1000},
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

class WalkLayouts : public testing::TestWithParam<LayoutCase> {};

// Every key the writer put in comes out exactly once, in index order, with
// its own positions; group starts give nothing, members are flagged.
TEST_P(WalkLayouts, EveryKeyOnceInOrder) {
    const LayoutCase &c = GetParam();
    std::vector<WordEntry> entries;
    for (int id = c.entries - 1; id >= 0; --id) {
        // In group layouts every third entry is single, the others come in
        // groups of two named after the first.
        std::string group;
        if (c.layout.leaf == LeafKind::group && id % 3 != 0) group = key_of(id - id % 3);
        entries.push_back({key_of(id), heading_of(id), text_of(id), group});
    }
    TextFileBuilder file;
    const WordIndexInfo info = add_word_index(file, IndexEntry{0x91}, entries, c.layout);
    ASSERT_GT(info.leaf_pages, 1);
    WalkBook book(file.build());

    ASSERT_EQ(vorn_walk_index(book.book.get(), VORN_INDEX_GENERAL_WORD, 0, 0), 0) << vorn_error;
    const std::vector<Walked> walked = walk_all(book.book.get(), c.batch);
    ASSERT_EQ(int(walked.size()), c.entries);
    for (int id = 0; id < c.entries; ++id) {
        const Walked &w = walked[std::size_t(id)];
        std::string expected = key_of(id);
        if (c.layout.leaf == LeafKind::fixed) {
            const std::size_t length = c.layout.key_length ? std::size_t(c.layout.key_length) : expected.size();
            expected.resize(length, c.layout.padding);
        }
        EXPECT_EQ(w.key, expected) << id;
        EXPECT_TRUE(same(w.hit.heading, heading_of(id))) << id;
        EXPECT_TRUE(same(w.hit.text, text_of(id))) << id;
        EXPECT_EQ(w.group, c.layout.leaf == LeafKind::group && id % 3 != 0 ? 1 : 0) << id;
    }
    // Exhausted: every further call returns 0.
    IndexKey key;
    EXPECT_EQ(vorn_index_key_list(book.book.get(), &key, 1), 0);
    EXPECT_EQ(vorn_index_key_list(book.book.get(), &key, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WalkLayouts, testing::ValuesIn(layouts),
                         [](const testing::TestParamInfo<LayoutCase> &i) { return std::string(i.param.name); });

// Each kind of index is walked on its own: word, end-word and keyword
// indexes, and the three indexes of a multi-search entry.
TEST(IndexWalk, EveryIndexKind) {
    struct Kind {
        int index;
        int table_kind;  // 0: reached through the multi-search page
        int first_id;
    };
    const Kind kinds[] = {
        {VORN_INDEX_ALPHABET_WORD, 0x92, 0},    {VORN_INDEX_GENERAL_WORD, 0x91, 100},
        {VORN_INDEX_KANA_WORD, 0x90, 200},      {VORN_INDEX_ALPHABET_ENDWORD, 0x72, 300},
        {VORN_INDEX_GENERAL_ENDWORD, 0x71, 400}, {VORN_INDEX_KANA_ENDWORD, 0x70, 500},
        {VORN_INDEX_KEYWORD, 0x80, 600},        {VORN_INDEX_MULTI_WORD, 0, 700},
        {VORN_INDEX_MULTI_ENDWORD, 0, 800},     {VORN_INDEX_MULTI_KEYWORD, 0, 900},
    };
    TextFileBuilder file;
    std::vector<MultiSubRecord> subs;
    for (const Kind &k : kinds) {
        std::vector<WordEntry> entries;
        for (int id = k.first_id; id < k.first_id + 5 + k.first_id / 100; ++id)
            entries.push_back({key_of(id), heading_of(id), text_of(id), {}});
        const WordIndexInfo info = add_word_index(file, IndexEntry{k.table_kind}, entries);
        if (k.table_kind == 0) {
            const int sub_kind = k.index == VORN_INDEX_MULTI_WORD ? 0x91 : k.index == VORN_INDEX_MULTI_ENDWORD ? 0x71 : 0xA1;
            subs.push_back({sub_kind, unsigned(info.root)});
        }
    }
    const int multi_page = file.append(multi_search_page({{jis("Name"), {}}, {jis("Full"), subs}}));
    file.add_index_entry({0xFF, unsigned(multi_page)});
    WalkBook book(file.build());
    ASSERT_EQ(vorn_multi_search_count(book.book.get()), 1);

    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.index);
        ASSERT_EQ(vorn_walk_index(book.book.get(), k.index, 0, 1), 0) << vorn_error;
        const std::vector<Walked> walked = walk_all(book.book.get(), 4);
        ASSERT_EQ(int(walked.size()), 5 + k.first_id / 100);
        for (std::size_t i = 0; i < walked.size(); ++i) {
            EXPECT_EQ(walked[i].key, key_of(k.first_id + int(i)));
            EXPECT_TRUE(same(walked[i].hit.text, text_of(k.first_id + int(i))));
        }
    }
    // The first entry of the multi search has no indexes.
    vorn_error = 0;
    EXPECT_EQ(vorn_walk_index(book.book.get(), VORN_INDEX_MULTI_WORD, 0, 0), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SEARCH);
}

TEST(IndexWalk, Checks) {
    TextFileBuilder file;
    add_word_index(file, IndexEntry{0x91}, {{key_of(1), heading_of(1), text_of(1), {}}});
    WalkBook book(file.build(), 2);
    Book *b = book.book.get();
    IndexKey key;

    struct Case {
        const char *what;
        int index, multi_id, entry_id;
        int error;
    };
    const Case bad[] = {
        {"absent index", VORN_INDEX_KEYWORD, 0, 0, VORN_ERR_NO_SUCH_SEARCH},
        {"unknown kind", VORN_INDEX_KIND_COUNT, 0, 0, VORN_ERR_BAD_ARGUMENT},
        {"negative kind", -1, 0, 0, VORN_ERR_BAD_ARGUMENT},
        {"no multi search", VORN_INDEX_MULTI_WORD, 0, 0, VORN_ERR_NO_SUCH_MULTI_ID},
        {"negative multi search", VORN_INDEX_MULTI_KEYWORD, -1, 0, VORN_ERR_NO_SUCH_MULTI_ID},
    };
    EXPECT_EQ(vorn_index_key_list(b, &key, 1), -1);  // nothing walked yet
    EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);
    for (const Case &c : bad) {
        ASSERT_EQ(vorn_walk_index(b, VORN_INDEX_GENERAL_WORD, 0, 0), 0);
        vorn_error = 0;
        EXPECT_EQ(vorn_walk_index(b, c.index, c.multi_id, c.entry_id), -1) << c.what;
        EXPECT_EQ(vorn_error, c.error) << c.what;
        // A failed set-up leaves no usable walk behind.
        EXPECT_EQ(vorn_index_key_list(b, &key, 1), -1) << c.what;
        EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH) << c.what;
    }

    // A search and text reads between the calls do not disturb the walk.
    ASSERT_EQ(vorn_walk_index(b, VORN_INDEX_GENERAL_WORD, 0, 0), 0);
    ASSERT_EQ(vorn_search_word(b, "\xA3\xCB"), 0);
    EXPECT_EQ(vorn_index_key_list(b, &key, 0), 0);
    EXPECT_EQ(vorn_index_key_list(b, nullptr, 0), 0);
    EXPECT_EQ(vorn_index_key_list(b, nullptr, 1), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_BAD_ARGUMENT);
    ASSERT_EQ(vorn_index_key_list(b, &key, 1), 1);
    EXPECT_TRUE(same(key.hit.text, text_of(1)));
    Hit hit;
    EXPECT_EQ(vorn_hit_list(b, &hit, 1), 1);

    // Another subbook discards the walk; so does setting the same one up again.
    ASSERT_EQ(vorn_walk_index(b, VORN_INDEX_GENERAL_WORD, 0, 0), 0);
    ASSERT_EQ(vorn_set_subbook(b, 1), 0);
    EXPECT_EQ(vorn_index_key_list(b, &key, 1), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);

    // Each book has its own walk: another book has none to continue, and
    // asking it leaves this one's walk where it was.
    WalkBook other(file.build());
    ASSERT_EQ(vorn_set_subbook(b, 0), 0);
    ASSERT_EQ(vorn_walk_index(b, VORN_INDEX_GENERAL_WORD, 0, 0), 0);
    EXPECT_EQ(vorn_index_key_list(other.book.get(), &key, 1), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_PREVIOUS_SEARCH);
    ASSERT_EQ(vorn_index_key_list(b, &key, 1), 1);
    EXPECT_TRUE(same(key.hit.text, text_of(1)));

    vorn_unset_subbook(b);
    EXPECT_EQ(vorn_walk_index(b, VORN_INDEX_GENERAL_WORD, 0, 0), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
    EXPECT_EQ(vorn_index_key_list(b, &key, 1), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
}

// Damaged indexes, assembled page by page: pages 2, 3, ... of the text
// file; the index starts at page 2.
struct DamageCase {
    const char *name;
    std::vector<std::string> pages;
    int walk_error;        // 0: the set-up succeeds
    int keys;              // keys handed out before the end or the damage
    int list_error;        // 0: the walk ends normally
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

std::string leaf(int id, int first, int count) {
    std::string body;
    for (int i = first; i < first + count; ++i) body += plain_entry(key_of(i), 0, heading_of(i), text_of(i));
    return index_page(id, 0, count, body);
}
std::string node(unsigned child) { return index_page(0x00, 12, 1, intermediate_entry(key_of(99), 12, child)); }

// A fixed-length leaf page (entry length 200) holding 9 whole entries and
// announcing count: a count above 9 reaches past the page.
std::string full_fixed_page(int count) {
    std::string body;
    for (int i = 0; i < 9; ++i) body += plain_entry(key_of(i), 200, heading_of(i), text_of(i));
    return index_page(0xA0, 200, count, body);
}

std::vector<DamageCase> damage_cases() {
    return {
        {"node_is_its_own_child", {node(2)}, 0, 0, 0},
        {"node_without_entries", {index_page(0x00, 12, 0, "")}, 0, 0, 0},
        {"two_nodes_in_a_cycle", {node(3), node(2)}, VORN_ERR_FORMAT_TEXT, 0, 0},
        {"seven_levels", {node(3), node(4), node(5), node(6), node(7), node(8), leaf(0xA0, 0, 1)},
         VORN_ERR_FORMAT_TEXT, 0, 0},
        {"six_levels_are_read", {node(3), node(4), node(5), node(6), node(7), leaf(0xA0, 0, 2)}, 0, 2, 0},
        {"child_page_zero", {node(0)}, VORN_ERR_SEEK_TEXT, 0, 0},
        {"child_past_the_file", {node(4000)}, VORN_ERR_READ_TEXT, 0, 0},
        {"leaf_id_0x50", {leaf(0x50, 0, 2)}, 0, 0, VORN_ERR_FORMAT_TEXT},
        {"full_page_read_to_its_end", {full_fixed_page(9)}, 0, 9, 0},
        {"count_one_past_the_page", {full_fixed_page(10)}, 0, 9, VORN_ERR_FORMAT_TEXT},
        {"count_far_past_the_page", {full_fixed_page(0xFFFF)}, 0, 9, VORN_ERR_FORMAT_TEXT},
        {"no_last_leaf_before_the_file_ends", {leaf(0x80, 0, 2), leaf(0x80, 2, 2)}, 0, 4, VORN_ERR_READ_TEXT},
        {"intermediate_page_among_leaves", {leaf(0x80, 0, 2), node(2)}, 0, 2, VORN_ERR_FORMAT_TEXT},
        {"unknown_group_entry_type",
         {index_page(0xB0, 0, 2, group_single(key_of(0), heading_of(0), text_of(0)) + "\x40\x02\x23\x41")}, 0, 1,
         VORN_ERR_FORMAT_TEXT},
    };
}

// The entry count that the first leaf page of a case announces.
int first_leaf_count(const DamageCase &c) {
    for (const std::string &p : c.pages)
        if (static_cast<unsigned char>(p[0]) & 0x80)
            return static_cast<unsigned char>(p[2]) << 8 | static_cast<unsigned char>(p[3]);
    return 1;
}

// Each case at several batch sizes: one key per call (the damage is met in
// a call of its own), a few, the first leaf page's count (-1 here) and more
// than the index holds.  Keys stored in a call before the damage are handed
// out, and the next call fails.
constexpr int page_count_batch = -1;

class WalkDamage : public testing::TestWithParam<std::tuple<DamageCase, int>> {};

TEST_P(WalkDamage, FailsOrEnds) {
    const DamageCase &c = std::get<0>(GetParam());
    const int batch = std::get<1>(GetParam()) == page_count_batch ? first_leaf_count(c) : std::get<1>(GetParam());
    TextFileBuilder file;
    for (const std::string &p : c.pages) file.append(p);
    file.add_index_entry({0x91, 2});
    WalkBook book(file.build());
    Book *b = book.book.get();

    vorn_error = 0;
    const int set_up = vorn_walk_index(b, VORN_INDEX_GENERAL_WORD, 0, 0);
    if (c.walk_error != 0) {
        EXPECT_EQ(set_up, -1);
        EXPECT_EQ(vorn_error, c.walk_error);
        IndexKey key;
        EXPECT_EQ(vorn_index_key_list(b, &key, 1), -1);
        return;
    }
    ASSERT_EQ(set_up, 0) << vorn_error;
    std::vector<IndexKey> keys(static_cast<std::size_t>(batch));
    int got = 0, result = 0;
    for (int calls = 0; calls < 100; ++calls) {
        result = vorn_index_key_list(b, keys.data(), batch);
        if (result <= 0) break;
        EXPECT_LE(result, batch);
        for (int i = 0; i < result; ++i) EXPECT_TRUE(same(keys[std::size_t(i)].hit.text, text_of(got + i)));
        got += result;
    }
    EXPECT_EQ(got, c.keys);
    if (c.list_error == 0) {
        EXPECT_EQ(result, 0);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(vorn_error, c.list_error);
        // The walk stays at the damage.
        vorn_error = 0;
        EXPECT_EQ(vorn_index_key_list(b, keys.data(), batch), -1);
        EXPECT_EQ(vorn_error, c.list_error);
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, WalkDamage,
                         testing::Combine(testing::ValuesIn(damage_cases()),
                                          testing::Values(1, 2, 7, page_count_batch, 1000)),
                         [](const testing::TestParamInfo<std::tuple<DamageCase, int>> &i) {
                             const int batch = std::get<1>(i.param);
                             return std::string(std::get<0>(i.param).name) + "_batch_" +
                                    (batch == page_count_batch ? std::string("page_count") : std::to_string(batch));
                         });

// Keys stored before damage in the same call are handed out; the damage
// comes with the next call.  Among the damages: a leaf page of two keys,
// then an intermediate page where the next leaf should be.
TEST(IndexWalk, KeysBeforeDamageInOneCall) {
    struct Case {
        const char *name;
        std::vector<std::string> pages;
        int keys;
    };
    const Case cases[] = {
        {"entries past the page", {full_fixed_page(12)}, 9},
        {"an intermediate page after a leaf", {leaf(0x80, 0, 2), node(2)}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextFileBuilder file;
        for (const std::string &page : c.pages) file.append(page);
        file.add_index_entry({0x91, 2});
        WalkBook book(file.build());
        ASSERT_EQ(vorn_walk_index(book.book.get(), VORN_INDEX_GENERAL_WORD, 0, 0), 0);
        IndexKey keys[20];
        ASSERT_EQ(vorn_index_key_list(book.book.get(), keys, 20), c.keys);
        for (int i = 0; i < c.keys; ++i) EXPECT_TRUE(same(keys[i].hit.text, text_of(i)));
        EXPECT_EQ(vorn_index_key_list(book.book.get(), keys, 20), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
    }
}

}  // namespace
