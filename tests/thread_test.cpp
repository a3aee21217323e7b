// Books used from many threads at once.  Eight threads, each with its own
// Books on the same three book directories (text stored plain, in vpack
// slices and EPWING-compressed), run searches, text reads, keyword
// searches, media reads, map look-ups and index walks over and over, and
// every round must give what one thread alone gives.  Each round binds one
// of a thread's books again, so descriptors are closed and reused across
// threads while other threads read.  Built with ThreadSanitizer too, where
// it must run without a report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "book_writer.h"
#include "index_writer.h"
#include "media_writer.h"
#include "process.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "vorn.h"
#include "vpack_writer.h"

using namespace vorn_test;

namespace {

constexpr int thread_count = 8;
constexpr auto run_time = std::chrono::seconds(2);

const char *const words[] = {"A", "AP", "APPLE", "B", "BANANA", "C", "CHERRY", "Z"};

struct Library {
    TempDir dirs[3];
    std::string map_path;
    std::vector<Position> entries;
    std::vector<Position> pictures;
    std::vector<SoundSpan> sounds;
};

// Twelve entries with an index of their names, keywords, two pictures and a
// sound; one directory per storage, and one map file for all.
void make_library(Library *l) {
    {
        TextFileBuilder file;
        l->pictures = add_color_picture_area(file, {bmp_file(12, 9, 3), jpeg_file(16, 16, 4)});
        l->sounds = add_sound_area(file, {{VORN_MEDIA_WAVE, wave_file(8000, 1, 8, 700)}});
        const char *const names[] = {"APPLE",  "APRICOT", "AVOCADO", "BANANA", "BLUEBERRY", "CHERRY",
                                     "COCONUT", "DATE",    "FIG",     "GRAPE",  "LEMON",     "MANGO"};
        std::vector<WordEntry> index;
        std::vector<KeywordedEntry> keyworded;
        for (int i = 0; i < 12; ++i) {
            EntryText text;
            text.text("見出し" + full_width_utf8(names[i])).newline();
            text.text("本文の" + full_width_utf8(std::to_string(i)) + "番目").external(0xA121 + i);
            if (i % 4 == 0) text.color_graphic_start(VORN_MEDIA_BMP, l->pictures[0]).text("図").color_graphic_end();
            text.end();
            const Position at{file.append(text.bytes()), 0};
            l->entries.push_back(at);
            index.push_back({full_width(names[i]), at, at, ""});
            std::vector<std::string> keys = {full_width(i % 2 == 0 ? "EVEN" : "ODD")};
            if (i % 3 == 0) keys.push_back(full_width("THREE"));
            keyworded.push_back({at, at, keys});
        }
        add_word_index(file, IndexEntry{0x91}, index, WordIndexLayout{.leaf_entries = 5});
        add_keyword_index(file, IndexEntry{}, keyword_entries(keyworded), WordIndexLayout{.leaf_entries = 4});
        const std::string bytes = file.build();
        write_stored_text_book(l->dirs[0].path, bytes, TextStorage::plain);
        write_stored_text_book(l->dirs[1].path, bytes, TextStorage::vpack, 2);
        write_stored_text_book(l->dirs[2].path, bytes, TextStorage::honmon2);
        l->map_path = l->dirs[0].path + "/fruit.map";
        // The entries' external characters are wide: the first two are mapped.
        write_file(l->map_path, "hA121\tu00E9\nhA122\tu0065,u0301\nhA123\t-\t(ae)\n"
                                "zA121\tu00FC\nzA122\tu9DD7\nzB24C\tu9DD7\n");
    }
}

void put(std::string &out, const char *what, long value) {
    out += std::string(what) + "=" + std::to_string(value) + ";";
}

std::string position(const Position &p) { return std::to_string(p.page) + ":" + std::to_string(p.offset) + " "; }

// The hits of the latest search, in batches of the given size, then the
// result that ended the list.
void hit_list(std::string &out, Book *book, int batch) {
    std::vector<Hit> hits(static_cast<std::size_t>(batch));
    int n;
    while ((n = vorn_hit_list(book, hits.data(), batch)) > 0)
        for (int i = 0; i < n; ++i) out += position(hits[std::size_t(i)].text);
    put(out, " end", n);
}

// Everything a round asks of a bound book with its subbook selected, as
// one transcript.
std::string round_of(Book *book, const Library &l) {
    std::string out;
    // The map first: in UTF-8 mode the text shows mapped characters.
    put(out, "map", vorn_load_gaiji_map(book, l.map_path.c_str()));
    for (int code : {0xA121, 0xA122, 0xA123, 0xA124}) {
        const char *narrow = vorn_gaiji_map_text(book, 0, code);
        out += narrow != nullptr ? narrow : "-";
        out += " ";
    }
    const char *wide = vorn_gaiji_map_text(book, 1, 0xB24C);
    out += wide != nullptr ? wide : "-";

    const char *title = vorn_subbook_title(book);
    out += "\ntitle ";
    out += title != nullptr ? title : "(no title)";

    for (const char *word : words) {
        out += "\nword ";
        out += word;
        put(out, " start", vorn_search_word(book, word));
        hit_list(out, book, 3);
    }

    const char *const even[] = {"even", nullptr}, *const both[] = {"even", "three", nullptr};
    for (const char *const *keywords : {even, both}) {
        put(out, "\nkeyword", vorn_search_keyword(book, keywords));
        hit_list(out, book, 4);
    }

    for (const Position &at : l.entries) {
        out += "\ntext ";
        put(out, "seek", vorn_seek(book, &at));
        char buffer[40];
        int n;
        while ((n = vorn_text(book, nullptr, nullptr, buffer, sizeof buffer - 1)) > 0)
            out.append(buffer, std::size_t(n));
        put(out, " end", n);
    }

    for (const Position &at : l.pictures) {
        put(out, "\npicture", vorn_color_picture_length(book, &at));
        char buffer[333];
        int offset = 0, n;
        while ((n = vorn_read_color_picture(book, &at, offset, buffer, sizeof buffer)) > 0) {
            out.append(buffer, std::size_t(n));
            offset += n;
        }
        put(out, " end", n);
    }
    for (const SoundSpan &s : l.sounds) {
        put(out, "\nsound", vorn_sound_length(book, s.kind, &s.first, &s.last));
        char buffer[500];
        int offset = 0, n;
        while ((n = vorn_read_sound(book, s.kind, &s.first, &s.last, offset, buffer, sizeof buffer)) > 0) {
            out.append(buffer, std::size_t(n));
            offset += n;
        }
        put(out, " end", n);
    }

    for (int batch : {1, 5, 100}) {
        put(out, "\nwalk", vorn_walk_index(book, VORN_INDEX_GENERAL_WORD, 0, 0));
        std::vector<IndexKey> keys(static_cast<std::size_t>(batch));
        int n;
        while ((n = vorn_index_key_list(book, keys.data(), batch)) > 0)
            for (int i = 0; i < n; ++i) {
                const IndexKey &k = keys[std::size_t(i)];
                out += std::string(k.key, std::size_t(k.length)) + position(k.hit.text);
            }
        put(out, " end", n);
    }
    return out;
}

bool open_book(Book *book, const std::string &dir) {
    return vorn_bind(book, dir.c_str()) == 1 && vorn_set_subbook(book, 0) == 0;
}

// What one thread alone gets from each directory.
std::vector<std::string> expected_rounds(const Library &l) {
    std::vector<std::string> expected;
    for (const TempDir &dir : l.dirs) {
        Book book;
        vorn_initialize(&book);
        EXPECT_TRUE(open_book(&book, dir.path)) << vorn_error_message();
        expected.push_back(round_of(&book, l));
        vorn_clear(&book);
    }
    return expected;
}

struct ThreadResult {
    int rounds = 0;
    int mismatches = 0;
    int failed_binds = 0;
    std::string first_mismatch;
};

}  // namespace

TEST(Threads, BooksOnManyThreadsGiveWhatOneThreadGives) {
    Library l;
    make_library(&l);
    const int saved = kanji_mode;
    // UTF-8: titles and texts are converted into copies of each Book's, and
    // the interpreter looks mapped characters up.  Chosen once, before the
    // threads start.
    kanji_mode = VORN_KANJI_UTF8;
    const std::vector<std::string> expected = expected_rounds(l);
    ASSERT_EQ(expected.size(), 3u);
    // The transcripts hold what each part found (hits, text, media, keys).
    for (const std::string &e : expected) {
        EXPECT_NE(e.find("word APPLE start=0;" + position(l.entries[0])), std::string::npos) << e.substr(0, 400);
        EXPECT_NE(e.find("本文の０番目ü"), std::string::npos);  // with the mapped external characters
        EXPECT_NE(e.find("本文の１番目鷗"), std::string::npos);
        EXPECT_NE(e.find("RIFF"), std::string::npos);
        EXPECT_NE(e.find("map=6;é e\u0301 (ae) - 鷗"), std::string::npos);
    }
    // The storage of the text file changes nothing.
    EXPECT_EQ(expected[0], expected[1]);
    EXPECT_EQ(expected[0], expected[2]);

    std::vector<ThreadResult> results(thread_count);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            ThreadResult &r = results[std::size_t(t)];
            Book books[3];
            for (int k = 0; k < 3; ++k) {
                vorn_initialize(&books[k]);
                if (!open_book(&books[k], l.dirs[k].path)) ++r.failed_binds;
            }
            while (!go.load()) std::this_thread::yield();
            const auto until = std::chrono::steady_clock::now() + run_time;
            do {
                for (int k = 0; k < 3; ++k) {
                    const int which = (k + t) % 3;
                    const std::string got = round_of(&books[which], l);
                    if (got != expected[std::size_t(which)] && r.mismatches++ == 0)
                        r.first_mismatch = "storage " + std::to_string(which) + ": " + got.substr(0, 300);
                }
                // One book bound again each round: its descriptors are closed
                // and come back, maybe on files another thread opens.
                const int again = (r.rounds + t) % 3;
                if (!open_book(&books[again], l.dirs[again].path)) ++r.failed_binds;
                ++r.rounds;
            } while (std::chrono::steady_clock::now() < until);
            for (Book &book : books) vorn_clear(&book);
        });
    }
    go.store(true);
    for (std::thread &thread : threads) thread.join();
    kanji_mode = saved;

    for (int t = 0; t < thread_count; ++t) {
        const ThreadResult &r = results[std::size_t(t)];
        EXPECT_GT(r.rounds, 0) << "thread " << t;
        EXPECT_EQ(r.failed_binds, 0) << "thread " << t;
        EXPECT_EQ(r.mismatches, 0) << "thread " << t << " of " << r.rounds << " rounds; " << r.first_mismatch;
    }
}

TEST(Threads, ErrorCodesArePerThread) {
    // A failure on one thread leaves another thread's vorn_error alone.
    vorn_error = VORN_ERR_NONE;
    int other = -1;
    std::thread([&] {
        Book book;
        vorn_initialize(&book);
        Hit hit;
        EXPECT_EQ(vorn_hit_list(&book, &hit, 1), -1);
        other = vorn_error;
    }).join();
    EXPECT_EQ(other, VORN_ERR_NO_CURRENT_SUBBOOK);
    EXPECT_EQ(vorn_error, VORN_ERR_NONE);
}

TEST(Threads, ADescriptorClosedOnAnotherThreadIsForgotten) {
    // This thread's slice cache holds a slice of one vpack file; another
    // thread closes it and opens another file, which gets the same
    // descriptor number back.  Read here again, the number must give the
    // new file's bytes, not the old slice.
    TempDir dir;
    const std::string first(5000, 'a'), second(5000, 'b');
    write_file(dir.path + "/first.vpk", vpack_bytes(first));
    write_file(dir.path + "/second.vpk", vpack_bytes(second));
    BookFile file{};
    const int descriptor = vorn_zopen2(&file, (dir.path + "/first.vpk").c_str());
    ASSERT_GE(descriptor, 0);
    char buffer[16] = {};
    ASSERT_EQ(vorn_zread(&file, descriptor, buffer, 8), 8);
    EXPECT_EQ(std::string(buffer, 8), first.substr(0, 8));

    int reopened = -1;
    std::thread([&] {
        vorn_zclose(&file, descriptor);
        reopened = vorn_zopen2(&file, (dir.path + "/second.vpk").c_str());
    }).join();
    ASSERT_EQ(reopened, descriptor);  // the number came back
    ASSERT_EQ(vorn_zread(&file, reopened, buffer, 8), 8);
    EXPECT_EQ(std::string(buffer, 8), second.substr(0, 8));
    vorn_zclose(&file, reopened);
    vorn_zclear();
}

// vexport reads and renders on several threads, writes the batches on one
// more, and its SQLite output on threads of their own: an export of many
// batches on four threads ends cleanly (the ThreadSanitizer build stops it
// at the first race) with every entry.
TEST(Threads, VexportExportsOnManyThreads) {
    constexpr int count = 9000;
    TextFileBuilder file;
    std::vector<WordEntry> index;
    for (int i = 0; i < count; ++i) {
        EntryText text;
        text.text("見出し" + full_width_utf8(std::to_string(i))).newline().text("本文の林檎とりんご" + full_width_utf8("APPLE"));
        text.end();
        const Position at{file.append(text.bytes()), 0};
        index.push_back({full_width("W" + std::to_string(i)), at, at, ""});
    }
    add_word_index(file, IndexEntry{0x91}, index);
    TempDir book, out;
    write_stored_text_book(book.path, file.build(), TextStorage::plain);
    for (const char *format : {"sqlite", "jsonl"}) {
        const std::string output = out.path + "/book." + format;
        const ProcessResult r =
            run_process({VORN_VEXPORT, "-q", "-j", "4", "--format", format, "-o", output, book.path});
        ASSERT_EQ(r.status, 0) << format << ": " << r.err;
        EXPECT_EQ(r.err, "") << format;
    }
    const ProcessResult q = run_process({"/usr/bin/sqlite3", out.path + "/book.sqlite",
                                         "select count(*) from entries where type = 'entry'; select count(*) from keys;"
                                         "select count(*) from entries_fts where entries_fts match 'apple'"});
    EXPECT_EQ(q.out, std::to_string(count) + "\n" + std::to_string(count) + "\n" + std::to_string(count) + "\n");
}
