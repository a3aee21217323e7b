// Look-up speed on a Japanese-English book of 200 000 entries made by the
// book writer: a mix of every query form (headwords in kana and kanji,
// folded forms, inflected Japanese, romaji, English keywords, patterns),
// each run many times after one warm-up round that makes MeCab's tagger and
// ICU's transliterators.  Prints the median and the 99th percentile per
// query (goal: at most 0.5 ms and 5 ms), the slowest forms, and the reads
// of the book's text file per query.
//
// Usage: lookup_bench [rounds]   (default 200)
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "book_writer.h"
#include "dictionary_writer.h"
#include "lookup.h"
#include "vorn.h"

// Reads of book files, counted in front of the C library's.
namespace {
// Counts calls, not bytes, on whatever descriptor they are made. It is a plain long without
// locking, so the figure holds only while one thread reads. It is never reset: main takes the
// difference around each look-up, which leaves binding and the warm-up out.
long reads = 0;
}
// Goes to the kernel through syscall, because calling read here would call this function again.
// syscall returns -1 and sets errno on failure, so callers see the usual results.
extern "C" ssize_t read(int fd, void *buffer, size_t count) {
    ++reads;
    return syscall(SYS_read, fd, buffer, count);
}
// The kernel's name for this call is pread64. Passing the offset as one argument relies on a
// 64-bit ABI.
extern "C" ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
    ++reads;
    return syscall(SYS_pread64, fd, buffer, count, offset);
}

namespace {

using vorn_test::DictionaryEntry;

const char *const kana[] = {"か", "き", "く", "け", "こ", "さ", "し", "す", "せ", "そ", "た", "ち", "つ", "て",
                            "と", "な", "に", "ぬ", "ね", "の", "は", "ひ", "ふ", "へ", "ほ", "ま", "み", "む",
                            "め", "も", "や", "ゆ", "よ", "ら", "り", "る", "れ", "ろ", "わ", "が", "ぎ", "ぐ",
                            "げ", "ご", "ざ", "じ", "ず", "ぜ", "ぞ", "だ", "で", "ど", "ば", "び", "ぶ", "べ", "ぼ"};
const char *const kanji[] = {"山", "川", "田", "木", "本", "火", "水", "金", "土", "日", "月", "人", "口", "手",
                             "目", "耳", "足", "石", "花", "草", "森", "林", "空", "雨", "雪", "風", "海", "池",
                             "町", "村", "国", "語", "文", "字", "学", "校", "先", "生", "年", "時", "間", "分",
                             "上", "下", "中", "外", "右", "左", "前", "後", "東", "西", "南", "北", "春", "夏"};

// Makes a word of 3 to 8 letters: a remainder of 5 gives 3 + 5 = 8. The "- 1" keeps the array's
// closing NUL from being drawn as a letter.
std::string english(std::mt19937 &random) {
    static const char letters[] = "abcdefghijklmnoprstuvw";
    std::string w;
    const int n = 3 + int(random() % 6);
    for (int i = 0; i < n; ++i) w += letters[random() % (sizeof letters - 1)];
    return w;
}

// Starts from fixed entries that many of main's queries aim at, then adds random ones until there
// are count; a count below the fixed number still returns all the fixed ones. The constant seed
// makes the same book on each run, so timings can be compared.
std::vector<DictionaryEntry> book_entries(std::size_t count) {
    std::vector<DictionaryEntry> entries = {
        {"いぬ【犬】", "(名) dog; hound", {"いぬ", "犬"}, {"dog", "hound"}},
        {"たべる【食べる】", "(動一) eat; have a meal", {"たべる", "食べる"}, {"eat", "meal"}},
        {"いく【行く】", "(動五) go", {"いく", "行く"}, {"go"}},
        {"たかい【高い】", "(形) high; tall; expensive", {"たかい", "高い"}, {"high", "tall", "expensive"}},
        {"りんご【林檎】", "(名) apple", {"りんご", "林檎"}, {"apple"}},
        {"とうきょう【東京】", "(固) Tokyo", {"とうきょう", "東京"}, {"tokyo"}},
        {"コンピューター", "(名) computer", {"コンピューター"}, {"computer"}},
        {"べんきょう【勉強】", "(名・スル) study", {"べんきょう", "勉強"}, {"study"}},
    };
    std::mt19937 random(26);
    while (entries.size() < count) {
        std::string reading, word;
        const int syllables = 2 + int(random() % 4);
        for (int i = 0; i < syllables; ++i) reading += kana[random() % (sizeof kana / sizeof *kana)];
        // Duplicates are kept. A third of the random entries get a one-character word out of 56
        // kanji, so in a book of 200 000 each such word heads about 1 190 entries, and a given
        // pair such as 山田 about 21.
        const int characters = 1 + int(random() % 3);
        for (int i = 0; i < characters; ++i) word += kanji[random() % (sizeof kanji / sizeof *kanji)];
        const std::string gloss = english(random), other = english(random);
        std::string body = "(名) " + gloss + "; " + other;
        // Up to five further words lengthen the body only; they are not among the entry's search
        // words.
        for (int i = int(random() % 6); i > 0; --i) body += ", " + english(random);
        entries.push_back({reading + "【" + word + "】", body, {reading, word}, {gloss, other}});
    }
    return entries;
}

}  // namespace

int main(int argc, char **argv) {
    // atoi gives 0 for text that is no number. Raising it to 1 keeps the time lists below from
    // being empty when they are indexed.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    vorn_test::TempDir dir;
    const auto t0 = std::chrono::steady_clock::now();
    vorn_test::write_dictionary(dir.path, {{"JE", "和英", book_entries(200000)}});
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("book of 200000 entries written in %.1f s\n", std::chrono::duration<double>(t1 - t0).count());

    Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, dir.path.c_str()) != 1) {
        std::fprintf(stderr, "cannot bind the book\n");
        return 1;
    }
    // Keeps a pointer to book, so book must stay bound until the last run.
    const std::vector<vorn_lookup::Source> sources = {{&book, 0, "JE"}};
    vorn_lookup::Options options;
    options.limit = 20;
    vorn_lookup::Lookup lookup(options);

    const std::vector<std::string> queries = {
        "犬",     "いぬ",     "食べる",   "イヌ",      "ｲﾇ",     "こんぴゅーたー", "食べた",    "食べませんでした",
        "行った", "高くない", "勉強した", "inu",       "tabemasu", "toukyou",      "tōkyō",     "apple",
        "dog",    "expensive", "eat meal", "たか*",    "*けい",    "山田",          "かわ",      "computer",
    };
    std::vector<double> all;
    std::vector<std::pair<double, std::string>> worst;
    long total_reads = 0, total_searches = 0;
    std::size_t hits_total = 0;
    std::vector<vorn_lookup::Hit> hits;
    std::string error;
    for (const auto &q : queries) lookup.run(q, sources, hits, &error);  // warm-up: tagger, transliterators
    for (const auto &q : queries) {
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            // Taken before the clock starts, and the difference after it stops, so the bookkeeping
            // stays out of the measured time.
            const long before = reads;
            const auto a = std::chrono::steady_clock::now();
            lookup.run(q, sources, hits, &error);
            const auto b = std::chrono::steady_clock::now();
            total_reads += reads - before;
            // Added without a difference, so the sum relies on searches() covering the latest run
            // alone.
            total_searches += lookup.searches();
            times.push_back(std::chrono::duration<double, std::milli>(b - a).count());
        }
        // Adds the last round's hits once per query, which is why the average below divides by the
        // queries and not by all samples.
        hits_total += hits.size();
        std::sort(times.begin(), times.end());
        // The time comes first in the pair so that sorting orders by it. With 200 rounds the
        // median is element 100, the upper of the two middle ones.
        worst.push_back({times[times.size() / 2], q});
        all.insert(all.end(), times.begin(), times.end());
    }
    std::sort(all.begin(), all.end());
    // With 24 queries and 200 rounds there are 4 800 samples and p99 is element 4 752, leaving 47
    // above it. The index stays below the size for any non-empty list.
    const double median = all[all.size() / 2], p99 = all[all.size() * 99 / 100];
    // Sorting through reverse iterators puts the slowest form first.
    std::sort(worst.rbegin(), worst.rend());
    std::printf("%zu query forms x %d rounds: median %.3f ms, p99 %.3f ms per query (goals 0.5 ms, 5 ms)\n",
                queries.size(), rounds, median, p99);
    // A ratio of 1 or less meets the goal. It is only printed: the exit status does not depend on
    // it.
    std::printf("ratios to the goals: median %.2f, p99 %.2f\n", median / 0.5, p99 / 5.0);
    std::printf("reads of the text file per query: %.1f; searches per query: %.1f; hits per query: %.1f\n",
                double(total_reads) / double(all.size()), double(total_searches) / double(all.size()),
                double(hits_total) / double(queries.size()));
    std::printf("slowest forms (median):");
    for (std::size_t i = 0; i < 5 && i < worst.size(); ++i) std::printf(" %s %.3f ms;", worst[i].second.c_str(), worst[i].first);
    std::printf("\n");
    vorn_clear(&book);
    return 0;
}
