// Binding, selecting, searching, reading and clearing over and over leaks
// nothing (LeakSanitizer checks it in the sanitizer build) and does not grow.
#include <gtest/gtest.h>

#include <malloc.h>

#include <string>

#include "appendix_writer.h"
#include "font_writer.h"
#include "index_writer.h"
#include "text_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

// Bytes of heap in use.  Under AddressSanitizer freed memory sits in a
// quarantine, so there the leak checker does the counting instead.
long heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return 0;
#else
    return long(mallinfo2().uordblks);
#endif
}

// An EPWING book (fonts are files of their own then) and its appendix.
void write_books(const std::string &book_dir, const std::string &appendix_dir) {
    TextFileBuilder file;
    std::vector<WordEntry> words;
    for (const char *word : {"APPLE", "APRICOT", "BANANA"}) {
        EntryText entry;
        entry.raw(full_width(word)).newline().text("果物").external(0xA121).end();
        const int page = file.append(entry.bytes());
        words.push_back({full_width(word), {page, 0}, {page, 0}, {}});
    }
    add_word_index(file, IndexEntry{0x91}, words);
    write_catalog(book_dir, VORN_DISC_EPWING, {{jis(euc("辞書")), "DICT", 1, {"GAI16H", "GAI16F"}}});
    write_book_file(book_dir, "DICT/DATA/HONMON", file.build());
    write_gaiji_font(book_dir, "DICT", "GAI16H", pattern_font(8, 16, 0xA121, 10));
    write_gaiji_font(book_dir, "DICT", "GAI16F", pattern_font(16, 16, 0xA121, 10));
    AppendixSubbookSpec spec;
    spec.directory = "DICT";
    spec.wide = AltArea{0xA121, {"[fruit]"}};
    write_appendix(appendix_dir, VORN_DISC_EPWING, {spec});
}

void one_round(const std::string &book_dir, const std::string &appendix_dir) {
    Book book;
    Appendix appendix;
    vorn_initialize(&book);
    vorn_initialize_appendix(&appendix);
    ASSERT_EQ(vorn_bind(&book, book_dir.c_str()), 1);
    ASSERT_EQ(vorn_bind_appendix(&appendix, appendix_dir.c_str()), 1);
    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    ASSERT_EQ(vorn_set_appendix_subbook(&appendix, 0), 0);
    ASSERT_EQ(vorn_set_font(&book, VORN_FONT_16), 0);
    char bitmap[32];
    ASSERT_EQ(vorn_wide_font_character_bitmap(&book, 0xA121, bitmap), 0);
    ASSERT_EQ(vorn_search_word(&book, "AP"), 0);
    Hit hits[4];
    ASSERT_EQ(vorn_hit_list(&book, hits, 4), 2);
    char text[256];
    ASSERT_EQ(vorn_seek(&book, &hits[0].text), 0);
    ASSERT_GT(vorn_text(&book, &appendix, nullptr, text, 255), 0);
    vorn_clear_appendix(&appendix);
    vorn_clear(&book);
}

}  // namespace

TEST(Lifecycle, ThousandRoundsDoNotGrow) {
    TempDir book_dir, appendix_dir;
    write_books(book_dir.path, appendix_dir.path);
    setenv("VORN_SJIS", "0", 1);
    set_kanji_mode();
    for (int i = 0; i < 100; ++i) one_round(book_dir.path, appendix_dir.path);
    const long before = heap_in_use();
    for (int i = 0; i < 900; ++i) one_round(book_dir.path, appendix_dir.path);
    // Whatever a round kept would add up over 900 rounds.
    EXPECT_LE(heap_in_use() - before, 1024);
    unsetenv("VORN_SJIS");
}
