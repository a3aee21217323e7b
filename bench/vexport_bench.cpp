// vexport against the bare text interpreter, in one run.
//
// Writes a book of COUNT entries (entries of a few lines of text drawn from
// a Zipf-like vocabulary, with narrow runs, keyword marks, indentation and
// references to other entries, each reached by a word and an end-word key),
// then measures:
//   - the bare interpreter: vorn_seek + vorn_text with the default hooks
//     over every entry, in bytes of entry text per second;
//   - vexport --format jsonl of the whole book (the fastest of three
//     runs, as for sqlite), the same bytes over its wall time, and the
//     ratio (goal: at least 1/4);
//   - vexport --format sqlite, its time against JSON Lines (goal: at most 3x);
//   - the peak resident memory of each export (goal: under 256 MB).
//
//   vexport_bench VEXPORT [COUNT...]     (default counts: 200000 750000)
//   vexport_bench --write DIR COUNT      (only writes the book, for profiling)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "book_writer.h"
#include "index_writer.h"
#include "text_file_writer.h"

using namespace vorn_test;

namespace {

std::string word_of(std::mt19937 &random) {
    static std::uniform_int_distribution<int> letter(0, 25), length(5, 10);
    std::string w;
    for (int i = length(random); i > 0; --i) w += char('A' + letter(random));
    return w;
}

// Text as a dictionary's reads: words of one to four kana or kanji from a
// vocabulary of 20 000, drawn with Zipf-like weights (word k with weight
// 1 / (k + 10)), so that words and their substrings repeat as they do in
// real books.
struct Vocabulary {
    std::vector<std::string> words;
    std::discrete_distribution<std::size_t> pick;
    explicit Vocabulary(std::mt19937 &random) {
        std::uniform_int_distribution<int> length(1, 4), kana(0x22, 0x73), kanji_row(0x30, 0x4F), cell(0x21, 0x7E),
            kind(0, 9);
        std::vector<double> weights;
        for (int k = 0; k < 20000; ++k) {
            std::string w;
            for (int n = length(random); n > 0; --n) {
                const int t = kind(random);
                if (t < 4) {
                    w += '\x24';
                    w += char(kana(random));
                } else if (t < 5) {
                    w += '\x25';
                    w += char(kana(random));
                } else {
                    w += char(kanji_row(random));
                    w += char(cell(random));
                }
            }
            words.push_back(w);
            weights.push_back(1.0 / double(k + 10));
        }
        pick = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }
};

// About `pairs` characters of running text.
std::string kana_run(std::mt19937 &random, int pairs) {
    static Vocabulary vocabulary(random);
    std::string s;
    while (int(s.size()) < 2 * pairs) s += vocabulary.words[vocabulary.pick(random)];
    return s;
}

// The book: entries back to back from page 2 on, then the two indexes.
std::vector<Position> write_book(const std::string &dir, int count) {
    std::mt19937 random(2026);
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) words.push_back(word_of(random) + std::to_string(i % 10));
    TextFileBuilder file;
    const int first_page = file.next_page();
    std::string body;
    std::vector<Position> positions;
    positions.reserve(std::size_t(count));
    // Positions first (references point forward too): entries have a fixed
    // length, so each one's position is known before it is written.
    std::vector<std::string> entries;
    entries.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const std::string shown = full_width(words[std::size_t(i)]);
        std::string e = "\x1F\x04" + shown + "\x1F\x05\x1F\x0A";
        e += std::string("\x1F\x09\x00\x02", 4) + kana_run(random, 30) + "\x1F\x0A";
        e += std::string("\x1F\x41\x01\x00", 4) + kana_run(random, 4) + "\x1F\x61" + kana_run(random, 40);
        e += "\x1F\x0A\x1F\x42" + kana_run(random, 3) + "\x1F\x62";
        entries.push_back(e);  // the reference target follows once positions are known
    }
    std::uniform_int_distribution<int> target(0, count - 1);
    for (int i = 0; i < count; ++i) {
        positions.push_back({first_page + int(body.size() / 2048), int(body.size() % 2048)});
        body += entries[std::size_t(i)];
        body += std::string(6, '\0');  // target, filled below
        body += "\x1F\x0A\x1F\x03";
    }
    // Fill the reference targets.
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        at += entries[std::size_t(i)].size();
        const Position t = positions[std::size_t(target(random))];
        body.replace(at, 6, bcd4(unsigned(t.page)) + bcd2(unsigned(t.offset)));
        at += 6 + 4;
    }
    entries.clear();
    entries.shrink_to_fit();
    file.append(body);
    body.clear();
    body.shrink_to_fit();
    std::vector<WordEntry> index, endindex;
    for (int i = 0; i < count; ++i) {
        const std::string key = full_width(words[std::size_t(i)]);
        index.push_back({key, positions[std::size_t(i)], positions[std::size_t(i)], {}});
        endindex.push_back({reversed_pairs(key), positions[std::size_t(i)], positions[std::size_t(i)], {}});
    }
    add_word_index(file, IndexEntry{0x91}, std::move(index));
    add_word_index(file, IndexEntry{0x71}, std::move(endindex));
    make_directories(dir);
    write_catalog(dir, VORN_DISC_EB, {{jis("\xA5\xD9\xA5\xF3\xA5\xC1"), "BENCH"}});
    write_book_file(dir, "BENCH/START", file.build());
    return positions;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bytes of entry text and seconds for the bare interpreter over every entry.
std::pair<long long, double> interpret(const std::string &dir, const std::vector<Position> &positions) {
    Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, dir.c_str()) < 0 || vorn_set_subbook(&book, 0) < 0) {
        std::fprintf(stderr, "cannot bind %s\n", dir.c_str());
        std::exit(1);
    }
    kanji_mode = VORN_KANJI_EUC;
    static char buffer[65536];
    long long bytes = 0;
    const double start = now();
    for (const Position &p : positions) {
        vorn_seek(&book, &p);
        for (;;) {
            const int n = vorn_text(&book, nullptr, nullptr, buffer, sizeof buffer - 1);
            if (n <= 0) break;
            bytes += n;
        }
    }
    const double seconds = now() - start;
    vorn_clear(&book);
    return {bytes, seconds};
}

struct Run {
    double seconds;
    long peak_kb;
    int status;
};

Run run_once(const std::vector<std::string> &args) {
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {now() - start, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128};
}

// The fastest of three runs, with its peak memory.
Run run(const std::vector<std::string> &args) {
    Run best{};
    for (int i = 0; i < 3; ++i) {
        const Run r = run_once(args);
        if (r.status != 0) return r;
        if (i == 0 || r.seconds < best.seconds) best = r;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VEXPORT [COUNT...]\n", argv[0]);
        return 2;
    }
    if (std::string(argv[1]) == "--write" && argc == 4) {
        write_book(argv[2], std::atoi(argv[3]));
        return 0;
    }
    const std::string vexport = argv[1];
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {200000, 750000};

    for (int count : counts) {
        TempDir work;
        const std::string book = work.path + "/book";
        // The book is written and the interpreter timed in a child, so that
        // this process stays small: a child's peak memory counts what it
        // shared with its parent before exec.
        int pipe_fds[2];
        if (pipe(pipe_fds) < 0) return 1;
        const pid_t writer = fork();
        if (writer == 0) {
            const std::vector<Position> positions = write_book(book, count);
            const auto [bytes, seconds] = interpret(book, positions);
            const std::string line = std::to_string(bytes) + " " + std::to_string(seconds);
            if (write(pipe_fds[1], line.data(), line.size()) < 0) _exit(1);
            _exit(0);
        }
        close(pipe_fds[1]);
        char line[128] = {};
        const ssize_t got = read(pipe_fds[0], line, sizeof line - 1);
        close(pipe_fds[0]);
        int writer_status = 0;
        waitpid(writer, &writer_status, 0);
        long long bytes = 0;
        double bare = 0;
        if (got <= 0 || std::sscanf(line, "%lld %lf", &bytes, &bare) != 2) return 1;
        const Run jsonl = run({vexport, "-q", "-o", work.path + "/out.jsonl", book});
        const Run sqlite = run({vexport, "-q", "--format", "sqlite", "-o", work.path + "/out.db", book});
        if (jsonl.status != 0 || sqlite.status != 0) {
            std::fprintf(stderr, "vexport failed (%d, %d)\n", jsonl.status, sqlite.status);
            return 1;
        }
        const double mb = double(bytes) / 1e6;
        std::printf("%d entries, %.1f MB of entry text\n", count, mb);
        std::printf("  bare interpreter      %7.2f s  %7.1f MB/s\n", bare, mb / bare);
        std::printf("  vexport jsonl         %7.2f s  %7.1f MB/s  ratio %.2f (goal >= 0.25)  peak %ld MB\n",
                    jsonl.seconds, mb / jsonl.seconds, bare / jsonl.seconds, jsonl.peak_kb / 1024);
        std::printf("  vexport sqlite        %7.2f s  %.2f x jsonl (goal <= 3)  peak %ld MB (goal < 256)\n",
                    sqlite.seconds, sqlite.seconds / jsonl.seconds, sqlite.peak_kb / 1024);
        std::fflush(stdout);
    }
    return 0;
}
