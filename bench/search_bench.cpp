// Word search speed on a book of 200 000 entries made by the book writer.
//
//   (a) exact-word search of a word drawn from the index, its whole hit
//       list and the heading of the first hit, 10 000 times;
//   (b) in the same run, 10 000 reads of 2048 bytes at random page offsets
//       of the same text file with pread: the reference;
//   (c) a prefix search that matches 50 000 keys, in hits per second;
//   (d) keyword searches of 2 and 3 words whose hit lists hold about 100,
//       5 000 and 50 000 entries each (the book's keyword index holds every
//       headword and these nine keywords): microseconds per whole search,
//       hit list included, index pages read per word, and the ratio to the
//       plain exact-word lookups (with their hit lists) of the same words.
//
// The goal is a lookup that costs no more than 8 random page reads, and no
// allocation in the library while searching (counted by the malloc family
// below, which this program puts in front of the C library's).
//
// Usage: search_bench [directory]   (default: a temporary directory)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "book_writer.h"
#include "index_writer.h"
#include "internal.h"
#include "search.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "vorn.h"

// ---------------------------------------------------------------------------
// Allocation counter: counts calls while `counting` is set.

#if defined(__SANITIZE_ADDRESS__)
#define VORN_BENCH_COUNTS_ALLOCATIONS 0  // the sanitizer owns malloc
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_BENCH_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef VORN_BENCH_COUNTS_ALLOCATIONS
#define VORN_BENCH_COUNTS_ALLOCATIONS 1
#endif

namespace {
bool counting = false;
long allocations = 0;
}  // namespace

#if VORN_BENCH_COUNTS_ALLOCATIONS
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

extern "C" void *malloc(size_t size) {
    if (counting) ++allocations;
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t n, size_t size) {
    if (counting) ++allocations;
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t size) {
    if (counting) ++allocations;
    return __libc_realloc(p, size);
}
extern "C" void free(void *p) { __libc_free(p); }
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorn_test;

constexpr int entry_count = 200000;
constexpr int prefix_matches = 50000;
constexpr int lookups = 10000;
constexpr int rounds = 5;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct BenchBook {
    std::string dir;
    std::string text_path;
    std::vector<std::string> words;  // as typed: ASCII letters
    long file_bytes = 0;
    int index_levels = 0;
    int keyword_levels = 0;
};

// Keywords held by random sets of entries: S1-S3 by about 100 each, M1-M3
// by about 5 000, L1-L3 by about 50 000.  Headwords are letters only, so
// these (with a digit) are no headword.
struct KeywordSet {
    const char *name;
    int entries;
};
constexpr KeywordSet keyword_sets[] = {{"S1", 100},   {"S2", 100},   {"S3", 100},   {"M1", 5000},  {"M2", 5000},
                                       {"M3", 5000},  {"L1", 50000}, {"L2", 50000}, {"L3", 50000}};

// Keys of 5 to 10 letters; the first 50 000 start with "ZQ", no other does.
BenchBook write_bench_book(const std::string &dir) {
    BenchBook b;
    b.dir = dir;
    std::mt19937 random(20261222);
    std::set<std::string> seen;
    while (int(b.words.size()) < entry_count) {
        std::string word = int(b.words.size()) < prefix_matches ? "ZQ" : "";
        const int length = 5 + int(random() % 6);
        while (int(word.size()) < length) word += char('A' + random() % 26);
        if (int(b.words.size()) >= prefix_matches && word.compare(0, 2, "ZQ") == 0) continue;
        if (seen.insert(word).second) b.words.push_back(word);
    }

    // Headings packed one after another, then the entry bodies (about 250
    // bytes each, 50 MB in all), then the word index.
    TextFileBuilder file;
    std::string headings;
    std::vector<Position> heading_positions;
    const int heading_page = file.next_page();
    for (const std::string &word : b.words) {
        heading_positions.push_back({heading_page + int(headings.size() / 2048), int(headings.size() % 2048)});
        headings += EntryText().raw(full_width(word)).newline().bytes();
    }
    file.append(headings);

    std::string bodies;
    std::vector<Position> text_positions;
    const int body_page = file.next_page();
    const std::string filler = jis("\xA4\xB3\xA4\xEC\xA4\xCF\xCB\xDC\xCA\xB8\xA4\xC7\xA4\xB9\xA1\xA3");  // 8 characters
    for (const std::string &word : b.words) {
        text_positions.push_back({body_page + int(bodies.size() / 2048), int(bodies.size() % 2048)});
        EntryText entry;
        entry.raw(full_width(word)).newline();
        for (int i = 0; i < 14; ++i) entry.raw(filler);
        bodies += entry.end().bytes();
    }
    file.append(bodies);

    std::vector<WordEntry> entries;
    entries.reserve(b.words.size());
    for (std::size_t i = 0; i < b.words.size(); ++i)
        entries.push_back({full_width(b.words[i]), heading_positions[i], text_positions[i], {}});
    // The nine keywords of random entries, listed in text order, go into
    // the keyword index with every headword, and into the word index as
    // well, so that plain exact-word lookups of them read the same pages.
    for (const KeywordSet &set : keyword_sets) {
        std::vector<bool> chosen(b.words.size());
        for (int n = 0; n < set.entries;) {
            const std::size_t i = random() % b.words.size();
            if (!chosen[i]) {
                chosen[i] = true;
                ++n;
            }
        }
        for (std::size_t i = 0; i < b.words.size(); ++i)
            if (chosen[i]) entries.push_back({full_width(set.name), heading_positions[i], text_positions[i], {}});
    }
    IndexEntry general;
    general.kind = 0x91;
    b.keyword_levels = add_keyword_index(file, IndexEntry{}, entries).levels;
    b.index_levels = add_word_index(file, general, std::move(entries)).levels;

    write_catalog(dir, VORN_DISC_EB, {{"Bench", "DICT", 1, {}}});
    const std::string bytes = file.build();
    b.text_path = write_book_file(dir, "DICT/START", bytes);
    b.file_bytes = long(bytes.size());
    return b;
}

struct Timing {
    double best = 1e30;
    void add(double t) { best = std::min(best, t); }
};

}  // namespace

int main(int argc, char **argv) {
    std::unique_ptr<TempDir> temp;
    std::string dir;
    if (argc > 1) {
        dir = argv[1];
        make_directories(dir);
    } else {
        temp = std::make_unique<TempDir>();
        dir = temp->path;
    }

    auto start = Clock::now();
    BenchBook b = write_bench_book(dir);
    std::printf("book: %d entries, text file %.1f MB, %d intermediate levels (keyword index %d), written in %.2f s\n",
                int(b.words.size()), double(b.file_bytes) / 1e6, b.index_levels, b.keyword_levels,
                seconds_since(start));

    Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, dir.c_str()) < 0 || vorn_set_subbook(&book, 0) < 0) {
        std::fprintf(stderr, "cannot open the book: %s\n", vorn_error_message());
        return 1;
    }
    kanji_mode = VORN_KANJI_EUC;
    const int fd = ::open(b.text_path.c_str(), O_RDONLY);
    if (fd < 0) return 1;
    const int pages = int(b.file_bytes / 2048);

    std::mt19937 random(7);
    std::vector<const char *> inputs;
    std::vector<off_t> offsets;
    for (int i = 0; i < lookups; ++i) {
        inputs.push_back(b.words[random() % b.words.size()].c_str());
        offsets.push_back(off_t(random() % unsigned(pages)) * 2048);
    }

    Hit hits[256];
    char heading[1024];
    char page[2048];
    Timing lookup_time, read_time, prefix_time;
    long failures = 0, headings_bytes = 0, prefix_hits = 0;
    long read_bytes = 0;

    for (int round = 0; round < rounds; ++round) {
        counting = true;
        start = Clock::now();
        for (const char *input : inputs) {
            if (vorn_search_exactword(&book, input) < 0) {
                ++failures;
                continue;
            }
            int total = 0, n;
            Position first{};
            while ((n = vorn_hit_list(&book, hits, 256)) > 0) {
                if (total == 0) first = hits[0].heading;
                total += n;
            }
            if (n < 0 || total != 1 || vorn_seek(&book, &first) < 0) {
                ++failures;
                continue;
            }
            while ((n = vorn_heading(&book, nullptr, nullptr, heading, sizeof heading)) > 0) headings_bytes += n;
            if (n < 0) ++failures;
        }
        lookup_time.add(seconds_since(start));
        counting = false;

        start = Clock::now();
        for (off_t offset : offsets) read_bytes += ::pread(fd, page, sizeof page, offset);
        read_time.add(seconds_since(start));

        counting = true;
        start = Clock::now();
        long found = 0;
        if (vorn_search_word(&book, "zq") == 0) {
            int n;
            while ((n = vorn_hit_list(&book, hits, 256)) > 0) found += n;
        }
        prefix_time.add(seconds_since(start));
        counting = false;
        prefix_hits = found;
    }

    const double lookup_us = lookup_time.best / lookups * 1e6;
    const double read_us = read_time.best / lookups * 1e6;
    std::printf("(a) exact lookup + hit list + first heading: %.2f us per lookup (best of %d rounds of %d)\n",
                lookup_us, rounds, lookups);
    std::printf("(b) pread of 2048 bytes at a random page:     %.2f us per read\n", read_us);
    std::printf("    lookup / page read = %.2f (goal: at most 8)\n", lookup_us / read_us);
    std::printf("(c) prefix search \"zq\": %ld hits in %.2f ms, %.2f million hits/s\n", prefix_hits,
                prefix_time.best * 1e3, double(prefix_hits) / prefix_time.best / 1e6);
    if (VORN_BENCH_COUNTS_ALLOCATIONS)
        std::printf("allocations while searching: %ld; failed lookups: %ld\n", allocations, failures);
    else
        std::printf("allocations not counted under the sanitizer; failed lookups: %ld\n", failures);

    // (d) Keyword searches against the plain lookups of the same words.
    struct KeywordCase {
        const char *label;
        std::vector<const char *> words;
        int repeats;
    };
    const KeywordCase keyword_cases[] = {
        {"2 words of    100 hits", {"s1", "s2"}, 2000},      {"3 words of    100 hits", {"s1", "s2", "s3"}, 2000},
        {"2 words of  5 000 hits", {"m1", "m2"}, 200},       {"3 words of  5 000 hits", {"m1", "m2", "m3"}, 200},
        {"2 words of 50 000 hits", {"l1", "l2"}, 20},        {"3 words of 50 000 hits", {"l1", "l2", "l3"}, 20},
    };
    double goal_us = 0;
    for (const KeywordCase &c : keyword_cases) {
        std::vector<const char *> words = c.words;
        words.push_back(nullptr);
        // Drains the hit list of the search just made; the number of hits.
        auto drain = [&]() {
            long total = 0;
            int n;
            while ((n = vorn_hit_list(&book, hits, 256)) > 0) total += n;
            if (n < 0) ++failures;
            return total;
        };
        const long pages_before = vorn::index_pages_read;
        if (vorn_search_keyword(&book, words.data()) < 0) ++failures;
        const long found = drain();
        const double pages_per_word = double(vorn::index_pages_read - pages_before) / double(c.words.size());
        long plain_hits = 0;
        const long plain_before = vorn::index_pages_read;
        for (const char *w : c.words) {
            if (vorn_search_exactword(&book, w) < 0) ++failures;
            plain_hits += drain();
        }
        const double plain_pages = double(vorn::index_pages_read - plain_before) / double(c.words.size());

        Timing keyword_time, plain_time;
        for (int round = 0; round < rounds; ++round) {
            start = Clock::now();
            for (int r = 0; r < c.repeats; ++r) {
                if (vorn_search_keyword(&book, words.data()) < 0) ++failures;
                drain();
            }
            keyword_time.add(seconds_since(start) / c.repeats);
            start = Clock::now();
            for (int r = 0; r < c.repeats; ++r)
                for (const char *w : c.words) {
                    if (vorn_search_exactword(&book, w) < 0) ++failures;
                    drain();
                }
            plain_time.add(seconds_since(start) / c.repeats);
        }
        const double keyword_us = keyword_time.best * 1e6, plain_us = plain_time.best * 1e6;
        std::printf("(d) keyword, %s: %6ld hits, %8.1f us per search, %6.1f index pages per word "
                    "(plain: %6.1f); plain lookups of the words (%ld hits) %8.1f us, ratio %.2f\n",
                    c.label, found, keyword_us, pages_per_word, plain_pages, plain_hits, plain_us,
                    keyword_us / plain_us);
        if (pages_per_word > plain_pages) ++failures;
        if (std::string(c.label) == "3 words of  5 000 hits") goal_us = keyword_us;
    }
    std::printf("    goal: 3 words of 5 000 hits under 1000 us: %.1f us, %s\n", goal_us,
                goal_us < 1000 ? "met" : "NOT met");

    ::close(fd);
    vorn_clear(&book);
    return failures == 0 && prefix_hits == prefix_matches && allocations == 0 && read_bytes > 0 ? 0 : 1;
}
