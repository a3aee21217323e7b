// Binding, selecting, searching, reading and clearing over and over leaks
// nothing (LeakSanitizer checks it in the sanitizer build) and does not grow:
// neither the heap nor the open descriptors.
#include <gtest/gtest.h>

#include <malloc.h>

#include <filesystem>
#include <string>

#include "appendix_writer.h"
#include "font_writer.h"
#include "index_writer.h"
#include "media_writer.h"
#include "multi_writer.h"
#include "text_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

// Bytes of heap in use.  Under AddressSanitizer freed memory sits in a
// quarantine, so there the leak checker does the counting instead.
long heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    // A constant makes every difference the tests take zero, so their limit of 1024 bytes cannot
    // fail in this build.
    return 0;
#else
    // The field is unsigned; as a long, a smaller second reading gives a negative difference
    // instead of a huge one.
    return long(mallinfo2().uordblks);
#endif
}

// An EPWING book (fonts are files of their own then) and its appendix.
void write_books(const std::string &book_dir, const std::string &appendix_dir) {
    TextFileBuilder file;
    std::vector<WordEntry> words;
    for (const char *word : {"APPLE", "APRICOT", "BANANA"}) {
        // Every entry starts a page, so the page append returns, with offset 0, is its position.
        // Each one contains external character 0xA121, the code at which both fonts and the
        // appendix's list of alternatives start.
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

// Takes a book and its appendix through a whole life. The order matters: bind, choose a subbook,
// choose a font, then ask for a bitmap; search before listing hits. The clears at the end must
// give back all that the round took.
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
    // A 16 by 16 character at one bit a pixel takes 16 * 16 / 8 = 32 bytes.
    char bitmap[32];
    ASSERT_EQ(vorn_wide_font_character_bitmap(&book, 0xA121, bitmap), 0);
    // The prefix matches APPLE and APRICOT but not BANANA, hence two hits below.
    ASSERT_EQ(vorn_search_word(&book, "AP"), 0);
    Hit hits[4];
    ASSERT_EQ(vorn_hit_list(&book, hits, 4), 2);
    char text[256];
    ASSERT_EQ(vorn_seek(&book, &hits[0].text), 0);
    ASSERT_GT(vorn_text(&book, &appendix, nullptr, text, 255), 0);
    vorn_clear_appendix(&appendix);
    vorn_clear(&book);
}

// The iterator's own descriptor on the directory is counted too. Every reading includes it, so it
// cancels out when two are compared.
long open_descriptors() {
    long n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
}

// A book with a keyword index, a multi search, colour pictures, a sound and
// an external-character map, stored as asked.
struct MediaBook {
    std::vector<Position> pictures;
    std::vector<SoundSpan> sounds;
    // Must run before media_round, which takes its positions from the two vectors filled here.
    void write(const std::string &dir, TextStorage storage) {
        TextFileBuilder file;
        std::vector<WordEntry> words, keys;
        for (const char *word : {"APPLE", "APRICOT", "BANANA"}) {
            const int page = file.append(EntryText().raw(full_width(word)).newline().text("果物").external(0xA121).end().bytes());
            words.push_back({full_width(word), {page, 0}, {page, 0}, {}});
            // All three entries share the keyword FRUIT and each also has its own word, so FRUIT
            // alone finds three entries and FRUIT with APPLE finds one.
            keys.push_back({full_width("FRUIT"), {page, 0}, {page, 0}, {}});
            keys.push_back({full_width(word), {page, 0}, {page, 0}, {}});
        }
        const WordIndexInfo word_index = add_word_index(file, IndexEntry{0x91}, words);
        const WordIndexInfo key_index = add_word_index(file, IndexEntry{0x80}, keys);
        // The page names the roots of both indexes, so they have to be in the file already.
        file.add_index_entry(IndexEntry{0xFF, unsigned(file.append(multi_search_page(
            {MultiEntryData{jis(euc("名")), {{0x91, unsigned(word_index.root)}}},
             MultiEntryData{jis(euc("類")), {{0xA1, unsigned(key_index.root)}}}})))});
        pictures = add_color_picture_area(file, {bmp_file(20, 10), jpeg_file(16, 16)});
        sounds = add_sound_area(file, {{VORN_MEDIA_WAVE, wave_file(8000, 1, 16, 2000)}});
        write_stored_text_book(dir, file.build(), storage);
        write_file(dir + "/DICT.map", "zA121\tu00E9\nhA121\tu00E8\n");
    }
};

void media_round(const std::string &dir, const MediaBook &media) {
    Book book;
    vorn_initialize(&book);
    ASSERT_EQ(vorn_bind(&book, dir.c_str()), 1);
    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    char piece[4096];
    ASSERT_GT(vorn_color_picture_length(&book, &media.pictures[0]), 0);
    ASSERT_GT(vorn_read_color_picture(&book, &media.pictures[1], 0, piece, sizeof piece), 0);
    ASSERT_GT(vorn_read_sound(&book, VORN_MEDIA_WAVE, &media.sounds[0].first, &media.sounds[0].last, 100, piece,
                              sizeof piece), 0);
    MediaObject list[4];
    ASSERT_EQ(vorn_color_picture_list(&book, nullptr, list, 4), 2);
    ASSERT_EQ(vorn_walk_index(&book, VORN_INDEX_GENERAL_WORD, 0, 0), 0);
    // Three words are indexed but there is room for two keys, so the walk is dropped before its
    // end.
    IndexKey keys[2];
    ASSERT_EQ(vorn_index_key_list(&book, keys, 2), 2);
    const char *words[] = {"fruit", "apple", nullptr};
    ASSERT_EQ(vorn_search_keyword(&book, words), 0);
    Hit hits[4];
    ASSERT_EQ(vorn_hit_list(&book, hits, 4), 1);
    // Strings go to the search's fields by place: the first field stays empty and "fruit" goes to
    // the second, which uses the keyword index. Three entries match and one is fetched.
    const char *multi[] = {nullptr, "fruit", nullptr};
    ASSERT_EQ(vorn_search_multi(&book, 0, multi), 0);
    ASSERT_EQ(vorn_hit_list(&book, hits, 1), 1);  // a search left with hits not handed out
    char path[512];
    ASSERT_EQ(vorn_find_gaiji_map(&book, path, sizeof path), 0);
    ASSERT_EQ(vorn_load_gaiji_map(&book, path), 2);
    // The mode is global, so it is set back after the read; otherwise the next round would start
    // in UTF-8.
    kanji_mode = VORN_KANJI_UTF8;
    ASSERT_EQ(vorn_seek(&book, &hits[0].text), 0);
    ASSERT_GT(vorn_text(&book, nullptr, nullptr, piece, 255), 0);
    set_kanji_mode();
    vorn_clear(&book);
}

}  // namespace

TEST(Lifecycle, ThousandRoundsOfMediaWalksKeywordsAndMapsDoNotGrow) {
    for (TextStorage storage : {TextStorage::plain, TextStorage::vpack, TextStorage::honmon2}) {
        SCOPED_TRACE(storage_name(storage));
        TempDir dir;
        MediaBook media;
        media.write(dir.path, storage);
        setenv("VORN_SJIS", "0", 1);
        set_kanji_mode();
        // Rounds before the first reading let allocations that are made once and then kept settle,
        // so that they do not count as growth.
        for (int i = 0; i < 50; ++i) media_round(dir.path, media);
        const long heap = heap_in_use(), descriptors = open_descriptors();
        for (int i = 0; i < 1000; ++i) {
            media_round(dir.path, media);
            // A failed ASSERT in media_round leaves only that function, so the loop has to look
            // for it and stop.
            if (HasFatalFailure()) return;
        }
        // Even two bytes kept in each round would come to 2000 and break the limit.
        EXPECT_LE(heap_in_use() - heap, 1024);
        EXPECT_EQ(open_descriptors(), descriptors);
        unsetenv("VORN_SJIS");
    }
}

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
