// Multi searches with their entries and labels, the menu and copyright
// positions, and the presence tests of the further search methods.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book_writer.h"
#include "multi_writer.h"
#include "text_file_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

// Pairs vorn_initialize with vorn_clear, so a test that leaves early through a fatal assertion
// still clears its book. The tests declare it after their TempDir: locals are destroyed in reverse
// order, so the book is cleared before the directory object goes away.
struct BookGuard {
    Book book;
    BookGuard() { vorn_initialize(&book); }
    ~BookGuard() { vorn_clear(&book); }
    Book *operator->() { return &book; }
    Book *get() { return &book; }
};

// EUC-JP labels and their stored (JIS X 0208) form.
const std::string surname = "\xC0\xAB";       // 姓
const std::string given_name = "\xCC\xBE";    // 名
const std::string thirty(30, '\0');

// One subbook whose text file holds the given multi-search pages (one 0xFF
// entry each) after extra index entries.
void write_multi_book(const std::string &dir, int disc, const std::vector<std::string> &pages,
                      std::vector<IndexEntry> extra = {}) {
    // Extra entries enter the index ahead of the pages' own entries, so an extra 0xFF entry comes
    // before the multi searches made from pages.
    TextFileBuilder text;
    for (const IndexEntry &e : extra) text.add_index_entry(e);
    // The value append returns becomes the page number of the 0xFF entry. Multi-search ids follow
    // the order of the pages: pages[0] is multi 0, pages[1] is multi 1.
    for (const std::string &page : pages) text.add_index_entry({0xFF, unsigned(text.append(page))});
    write_catalog(dir, disc, {CatalogSubbook{"MULTI", "MULTI", 1, {}}});
    // The directory in this path has to match the MULTI named in the catalog; the rest of the path
    // depends on the disc type.
    write_book_file(dir, disc == VORN_DISC_EB ? "MULTI/START" : "MULTI/DATA/HONMON", text.build());
}

// Has to return void because ASSERT_EQ leaves the function with a plain return. A failure here
// ends this helper and not the calling test. Tests that expect the selection to fail call
// vorn_bind and vorn_set_subbook themselves.
void open_book(Book *book, const std::string &dir) {
    ASSERT_EQ(vorn_bind(book, dir.c_str()), 1) << vorn_error_message();
    ASSERT_EQ(vorn_set_subbook(book, 0), 0) << vorn_error_message();
}

// The parameter is the disc type, which the tests pass on to write_multi_book, so the same
// expectations hold for both file layouts.
class MultiDiscs : public ::testing::TestWithParam<int> {};

TEST_P(MultiDiscs, EntriesLabelsAndIndexes) {
    // Fifteen kanji of two bytes each fill the 30 bytes of a label completely, which leaves no
    // room for a terminating zero inside the stored field.
    const std::string long_label = "\xB0\xA1\xB0\xA2\xB0\xA3\xB0\xA4\xB0\xA5\xB0\xA6\xB0\xA7\xB0\xA8"
                                   "\xB0\xA9\xB0\xAA\xB0\xAB\xB0\xAC\xB0\xAD\xB0\xAE\xB0\xAF";  // 15 kanji
    ASSERT_EQ(long_label.size(), 30u);
    // Each pair is an index kind and a page. The checks below tie 0x91 to the word search, 0x71 to
    // the endword search and 0xA1 to the keyword search; 0x80 and 0x42 must change nothing.
    const std::vector<MultiEntryData> first = {
        {jis(surname), {{0x91, 10}, {0x71, 11}, {0xA1, 12}}},
        {jis(given_name), {{0x91, 20}, {0x91, 21}, {0x80, 22}}},  // 0x80 is no entry kind
        {jis(long_label), {{0x71, 30}, {0x42, 31}}},
    };
    TempDir dir;
    // The second page holds no entries. It still counts as a multi search, so the book has two.
    write_multi_book(dir.path, GetParam(), {multi_search_page(first), multi_search_page({})});
    BookGuard book;
    open_book(book.get(), dir.path);

    EXPECT_EQ(vorn_have_multi_search(book.get()), 1);
    EXPECT_EQ(vorn_multi_search_count(book.get()), 2);
    // Filling the first slots with -1 tells a written id 0 from a slot that was left alone.
    int list[8] = {-1, -1, -1};
    ASSERT_EQ(vorn_multi_search_list(book.get(), list), 2);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 1);
    EXPECT_EQ(vorn_multi_entry_count(book.get(), 0), 3);
    ASSERT_EQ(vorn_multi_entry_list(book.get(), 0, list), 3);
    EXPECT_EQ(list[2], 2);
    // An empty multi search is a valid one: both calls give 0 here, whereas an unknown multi id
    // gives -1.
    EXPECT_EQ(vorn_multi_entry_count(book.get(), 1), 0);
    EXPECT_EQ(vorn_multi_entry_list(book.get(), 1, list), 0);

    EXPECT_EQ(std::string(vorn_multi_entry_label(book.get(), 0, 0)), surname);
    EXPECT_EQ(std::string(vorn_multi_entry_label(book.get(), 0, 1)), given_name);
    EXPECT_EQ(std::string(vorn_multi_entry_label(book.get(), 0, 2)), long_label);

    struct Expect {
        int word, endword, keyword;
    };
    // One row per entry of the first page. The word column also serves the exactword check, since
    // both searches are present or absent together.
    const Expect expected[] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}};
    for (int e = 0; e < 3; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(vorn_multi_entry_have_word_search(book.get(), 0, e), expected[e].word);
        EXPECT_EQ(vorn_multi_entry_have_exactword_search(book.get(), 0, e), expected[e].word);
        EXPECT_EQ(vorn_multi_entry_have_endword_search(book.get(), 0, e), expected[e].endword);
        EXPECT_EQ(vorn_multi_entry_have_keyword_search(book.get(), 0, e), expected[e].keyword);
    }
    // The public calls tell only whether an index is there, so the page numbers are read from the
    // book's own structures.
    const MultiEntry &second = book->current_subbook->multi_searches[0].multi_entries[1];
    EXPECT_EQ(second.word_page, 21);  // the last of two 0x91 records
    EXPECT_EQ(book->current_subbook->multi_searches[0].multi_entries[0].keyword_page, 12);
}

// Pages announcing 6 or 7 entries keep 5; more than 7 is a format error.
TEST_P(MultiDiscs, EntryCountLimits) {
    // The entries get the word pages 100 to 106, so a page number shows which entry was read:
    // entry 4 must have page 104.
    std::vector<MultiEntryData> seven;
    for (int i = 0; i < 7; ++i) seven.push_back({jis(surname), {{0x91, unsigned(100 + i)}}});
    // An error of 0 means that the selection succeeds. In the failing cases entries is a mere
    // filler, as the loop goes on before it is compared.
    struct Case {
        int announced, entries, error;
    };
    for (const Case c : {Case{5, 5, 0}, Case{6, 5, 0}, Case{7, 5, 0}, Case{8, -1, VORN_ERR_FORMAT_TEXT},
                         Case{0xFFFF, -1, VORN_ERR_FORMAT_TEXT}}) {
        SCOPED_TRACE(c.announced);
        TempDir dir;
        // The page holds seven entries in all five cases; just the announced count varies. With 6
        // or 7 announced, the entries after the fifth are present on the page and still dropped.
        write_multi_book(dir.path, GetParam(), {multi_search_page(seven, c.announced)});
        BookGuard book;
        ASSERT_EQ(vorn_bind(book.get(), dir.path.c_str()), 1);
        if (c.error != 0) {
            EXPECT_EQ(vorn_set_subbook(book.get(), 0), -1);
            EXPECT_EQ(vorn_error, c.error);
            // A failed selection must leave no current subbook behind, not a half-filled one.
            EXPECT_EQ(book->current_subbook, nullptr);
            continue;
        }
        ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
        EXPECT_EQ(vorn_multi_entry_count(book.get(), 0), c.entries);
        EXPECT_EQ(book->current_subbook->multi_searches[0].multi_entries[4].word_page, 104);
        // Id 5 is the first one past the five kept entries, so the label is null even where the
        // page announced more.
        EXPECT_EQ(vorn_multi_entry_label(book.get(), 0, 5), nullptr);
        EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_ENTRY_ID);
    }
}

// Entries and sub-records that would reach past the page end the walk;
// what was read before stays.
TEST_P(MultiDiscs, WalkEndsAtThePageEnd) {
    // Entry 0 at byte 16 with 123 sub-records ends at 2016; entry 1's head
    // fills the page to 2048 and its sub-records lie past it.
    std::vector<MultiSubRecord> subs(123, MultiSubRecord{0x42, 1});
    // The last sub-record that belongs to the entry. With a head of 32 bytes and 16 bytes per
    // sub-record it lies at 16 + 32 + 122 * 16 = 2000 and ends at 2016, so it must still be read.
    subs[122] = {0x91, 77};
    const MultiEntryData full{jis(surname), subs};
    const MultiEntryData cut{jis(given_name), {{0x71, 88}}};
    // Entry 0 with 126 sub-records: 125 fit, the 126th would pass the end.
    std::vector<MultiSubRecord> many(126, MultiSubRecord{0x42, 1});
    // Sub-record 124 starts at 48 + 124 * 16 = 2032 and ends exactly at 2048, so it counts.
    // Sub-record 125 would start at 2048 and must be ignored. The two kinds differ so that the
    // checks can tell which one was read.
    many[124] = {0xA1, 55};
    many[125] = {0x91, 66};

    TempDir dir;
    // The second page adds a third entry that has no room left, so it must give the same result as
    // the first. The last page announces five entries, but the 255 sub-records of its first one
    // run past the end and nothing can follow.
    write_multi_book(dir.path, GetParam(),
                     {multi_search_page({full, cut}), multi_search_page({full, cut, cut}),
                      multi_search_page({{jis(surname), many}, cut}),
                      multi_search_page({{std::string(30, '\xFF'), std::vector<MultiSubRecord>(200, {0xFF, ~0u}), 255}},
                                        5)});
    BookGuard book;
    open_book(book.get(), dir.path);
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(vorn_multi_entry_count(book.get(), m), 2);
        EXPECT_EQ(vorn_multi_entry_have_word_search(book.get(), m, 0), 1);
        // The head of entry 1 ends exactly at 2048, so its label is kept, while its 0x71
        // sub-record lies past the end and gives no endword search.
        EXPECT_EQ(std::string(vorn_multi_entry_label(book.get(), m, 1)), given_name);
        EXPECT_EQ(vorn_multi_entry_have_endword_search(book.get(), m, 1), 0);
    }
    // Entry 0 uses up the page, so the entry after it is not counted.
    EXPECT_EQ(vorn_multi_entry_count(book.get(), 2), 1);
    EXPECT_EQ(vorn_multi_entry_have_keyword_search(book.get(), 2, 0), 1);
    EXPECT_EQ(vorn_multi_entry_have_word_search(book.get(), 2, 0), 0);
    // An entry announcing 255 sub-records of no known kind, with a label of
    // 30 bytes and no end.
    EXPECT_EQ(vorn_multi_entry_count(book.get(), 3), 1);
    // The result must stop after 30 bytes although the stored label contains no zero byte.
    EXPECT_EQ(std::string(vorn_multi_entry_label(book.get(), 3, 0)), std::string(30, '\xFF'));
    EXPECT_EQ(vorn_multi_entry_have_keyword_search(book.get(), 3, 0), 0);
}

// A multi-search page that cannot be read makes the selection fail.
TEST_P(MultiDiscs, UnreadablePages) {
    struct Case {
        unsigned page;
        int error;
    };
    // Page 50 gets through the seek and fails at the read; 0 and 0x80000000 already fail at the
    // seek.
    for (const Case c : {Case{0, VORN_ERR_SEEK_TEXT}, Case{50, VORN_ERR_READ_TEXT},
                         Case{0x80000000u, VORN_ERR_SEEK_TEXT}}) {
        SCOPED_TRACE(c.page);
        TempDir dir;
        // A readable page follows the bad one in the index. One unreadable page is enough to
        // refuse the whole subbook.
        write_multi_book(dir.path, GetParam(), {multi_search_page({})}, {{0xFF, c.page}});
        BookGuard book;
        ASSERT_EQ(vorn_bind(book.get(), dir.path.c_str()), 1);
        EXPECT_EQ(vorn_set_subbook(book.get(), 0), -1);
        EXPECT_EQ(vorn_error, c.error);
        EXPECT_EQ(book->current_subbook, nullptr);
    }
}

TEST_P(MultiDiscs, MenuCopyrightAndOtherMethods) {
    TempDir dir;
    // In the subbook's index 0x80 stands for the keyword search, unlike in a multi-search entry,
    // where it is ignored.
    write_multi_book(dir.path, GetParam(), {}, {{0x01, 7}, {0x21, 9}, {0x80, 11}});
    BookGuard book;
    open_book(book.get(), dir.path);
    Position position{-1, -1};
    EXPECT_EQ(vorn_have_menu(book.get()), 1);
    // Asking twice shows that the answer does not change with the first call.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(vorn_menu(book.get(), &position), 0);
        EXPECT_EQ(position.page, 7);
        EXPECT_EQ(position.offset, 0);
    }
    EXPECT_EQ(vorn_have_copyright(book.get()), 1);
    ASSERT_EQ(vorn_copyright(book.get(), &position), 0);
    EXPECT_EQ(position.page, 9);
    EXPECT_EQ(position.offset, 0);
    EXPECT_EQ(vorn_have_keyword_search(book.get()), 1);
    EXPECT_EQ(vorn_have_graphic_search(book.get()), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SEARCH);
    EXPECT_EQ(vorn_have_multi_search(book.get()), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SEARCH);
    // Without multi searches the count is a plain 0, while asking for the entries of multi 0 is an
    // error, because that id does not exist.
    EXPECT_EQ(vorn_multi_search_count(book.get()), 0);
    EXPECT_EQ(vorn_multi_entry_count(book.get(), 0), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_MULTI_ID);
}

TEST_P(MultiDiscs, AbsentMethods) {
    TempDir dir;
    write_multi_book(dir.path, GetParam(), {}, {{0x02, 4}});
    BookGuard book;
    open_book(book.get(), dir.path);
    Position position{-1, -1};
    EXPECT_EQ(vorn_copyright(book.get(), &position), 0);
    EXPECT_EQ(position.page, 4);
    // Captureless lambdas convert to this plain function pointer, which lets vorn_menu, with its
    // extra argument, stand beside the presence tests.
    struct Probe {
        const char *name;
        int (*call)(Book *);
    };
    const Probe probes[] = {
        {"have_menu", vorn_have_menu},
        {"menu", [](Book *b) { Position p; return vorn_menu(b, &p); }},
        {"have_graphic_search", vorn_have_graphic_search},
        {"have_keyword_search", vorn_have_keyword_search},
        {"have_multi_search", vorn_have_multi_search},
    };
    for (const Probe &p : probes) {
        // Reset before each probe; otherwise the error left by the one before would satisfy the
        // check.
        vorn_error = VORN_ERR_NONE;
        // vorn_menu reports failure with -1, the presence tests with 0.
        EXPECT_EQ(p.call(book.get()), std::string(p.name) == "menu" ? -1 : 0) << p.name;
        EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SEARCH) << p.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Books, MultiDiscs, ::testing::Values(VORN_DISC_EB, VORN_DISC_EPWING),
                         [](const auto &info) { return info.param == VORN_DISC_EB ? "eb" : "epwing"; });

// Which operations test the binding first, and the error of each case.
TEST(Multi, FailureCodes) {
    TempDir dir;
    // The subbook has one multi search with one entry, and that entry has no sub-records. The
    // valid ids are therefore just multi 0 and entry 0.
    write_multi_book(dir.path, VORN_DISC_EB, {multi_search_page({{jis(surname), {}}})}, {{0x01, 3}});
    // Three stages of setup: never bound, bound without a subbook, and ready for use.
    BookGuard unbound, unselected, selected;
    ASSERT_EQ(vorn_bind(unselected.get(), dir.path.c_str()), 1);
    open_book(selected.get(), dir.path);

    // The multi-search queries: result on failure, and the call.
    struct Query {
        const char *name;
        int failed;
        int (*call)(Book *, int multi, int entry);
        bool takes_entry;
    };
    // Static, because the lambdas below may then use it without a capture; with a capture they
    // would no longer convert to the function pointer in Query.
    static int list[8];
    const Query queries[] = {
        {"count", -1, [](Book *b, int, int) { return vorn_multi_search_count(b); }, false},
        {"list", -1, [](Book *b, int, int) { return vorn_multi_search_list(b, list); }, false},
        {"entry_count", -1, [](Book *b, int m, int) { return vorn_multi_entry_count(b, m); }, false},
        {"entry_list", -1, [](Book *b, int m, int) { return vorn_multi_entry_list(b, m, list); }, false},
        {"label", -1,
         [](Book *b, int m, int e) { return vorn_multi_entry_label(b, m, e) == nullptr ? -1 : 1; }, true},
        {"word", 0, vorn_multi_entry_have_word_search, true},
        {"exactword", 0, vorn_multi_entry_have_exactword_search, true},
        {"endword", 0, vorn_multi_entry_have_endword_search, true},
        {"keyword", 0, vorn_multi_entry_have_keyword_search, true},
    };
    for (const Query &q : queries) {
        SCOPED_TRACE(q.name);
        // Clears vorn_error before the call, so the code compared is the one this call set.
        auto expect = [&](Book *b, int multi, int entry, int error) {
            vorn_error = VORN_ERR_NONE;
            EXPECT_EQ(q.call(b, multi, entry), q.failed) << multi << " " << entry;
            EXPECT_EQ(vorn_error, error) << multi << " " << entry;
        };
        expect(unbound.get(), 0, 0, VORN_ERR_BOOK_UNBOUND);
        expect(unselected.get(), 0, 0, VORN_ERR_NO_CURRENT_SUBBOOK);
        // Derived from the name, so a new query that takes no multi id has to be added to this
        // condition too.
        const bool takes_multi = std::string(q.name) != "count" && std::string(q.name) != "list";
        if (takes_multi) {
            // -1 and 1 are the neighbours of the single valid id 0 on either side.
            expect(selected.get(), -1, 0, VORN_ERR_NO_SUCH_MULTI_ID);
            expect(selected.get(), 1, 0, VORN_ERR_NO_SUCH_MULTI_ID);
        }
        if (q.takes_entry) {
            expect(selected.get(), 0, -1, VORN_ERR_NO_SUCH_ENTRY_ID);
            expect(selected.get(), 0, 1, VORN_ERR_NO_SUCH_ENTRY_ID);
        }
    }
    // The entry has no indexes at all.
    EXPECT_EQ(vorn_multi_entry_have_word_search(selected.get(), 0, 0), 0);
    // The presence test gives 0 for a bad id as well as for a missing index; vorn_error is what
    // tells them apart.
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SEARCH);

    // The presence tests, menu and copyright need a current subbook only.
    for (Book *b : {unbound.get(), unselected.get()}) {
        Position position;
        int (*presence[])(Book *) = {vorn_have_menu, vorn_have_copyright, vorn_have_graphic_search,
                                     vorn_have_keyword_search, vorn_have_multi_search};
        for (auto have : presence) {
            vorn_error = VORN_ERR_NONE;
            EXPECT_EQ(have(b), 0);
            EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
        }
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_menu(b, &position), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_copyright(b, &position), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
    }
    EXPECT_EQ(vorn_initialize_multi_search(unselected.get()), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
    // Selecting the subbook has already read the multi-search pages, so this is a repeated call,
    // and it has to succeed as well.
    EXPECT_EQ(vorn_initialize_multi_search(selected.get()), 1);
}

}  // namespace
