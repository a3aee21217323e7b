// Reading a sound through vorn_read_sound against the book file reader's
// own sequential read (vorn_zread) of the same stored bytes, with the text
// file stored plain, as vpack (levels 0 and 3) and as HONMON2.  Prints the
// ratio of the two speeds for each form (goal: at least 0.9).
//
//   media_bench [megabytes]      (default 20)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "book_writer.h"
#include "media_writer.h"
#include "records.h"
#include "text_writer.h"
#include "vorn.h"

using namespace vorn_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int chunk = 65536;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A WAVE file of the given size: a tone with some noise, 16-bit stereo.
std::string big_wave(std::size_t bytes) {
    std::string w = wave_file(44100, 2, 16, bytes / 4);
    std::mt19937 rng(7);
    for (std::size_t i = 44; i < w.size(); i += 2) w[i] = char(w[i] ^ (rng() & 0x0F));
    return w;
}

[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "media_bench: %s (error %d)\n", what, vorn_error);
    std::exit(1);
}

// Seconds for one read of the sound through the media operation.
double through_media(Book *book, const SoundSpan &s, std::vector<char> &buffer, long long *total) {
    auto t = Clock::now();
    long long got = 0;
    for (;;) {
        int n = vorn_read_sound(book, s.kind, &s.first, &s.last, int(got), buffer.data(), chunk);
        if (n < 0) die("vorn_read_sound failed");
        if (n == 0) break;
        got += n;
    }
    *total = got;
    return seconds_since(t);
}

// Seconds for one sequential read of the same stored bytes with vorn_zread.
double through_zread(const std::string &name, long long from, long long length, std::vector<char> &buffer) {
    BookFile file{};
    int fd = vorn_zopen(&file, name.c_str());
    if (fd < 0) die("cannot open the text file");
    auto t = Clock::now();
    if (vorn_zlseek(&file, fd, int(from), SEEK_SET) != from) die("seek failed");
    long long got = 0;
    while (got < length) {
        int want = int(std::min<long long>(chunk, length - got));
        int n = vorn_zread(&file, fd, buffer.data(), want);
        if (n <= 0) die("vorn_zread failed");
        got += n;
    }
    const double s = seconds_since(t);
    vorn_zclose(&file, fd);
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 20;
    const std::string wave = big_wave(std::size_t(megabytes * 1024 * 1024));
    TextFileBuilder file;
    const Position entry{file.append(EntryText().text("音").end().bytes()), 0};
    (void)entry;
    const SoundSpan sound = add_sound_area(file, {{VORN_MEDIA_WAVE, wave}})[0];
    const std::string text_file = file.build();
    const long long from = (long long)(sound.first.page - 1) * 2048 + sound.first.offset;
    const long long stored = (long long)(sound.last.page - 1) * 2048 + sound.last.offset - from + 1;

    struct Form {
        TextStorage storage;
        int level;
        const char *name;
    };
    const Form forms[] = {{TextStorage::plain, 0, "plain"},
                          {TextStorage::vpack, 0, "vpack -l 0"},
                          {TextStorage::vpack, 3, "vpack -l 3"},
                          {TextStorage::honmon2, 0, "HONMON2"}};
    std::printf("sound of %.1f MB read in %d-byte pieces; best of 5, interleaved\n", double(wave.size()) / 1048576,
                chunk);
    std::printf("%-12s %12s %12s %8s\n", "storage", "media MB/s", "zread MB/s", "ratio");
    std::vector<char> buffer(chunk);
    for (const Form &f : forms) {
        TempDir dir;
        write_stored_text_book(dir.path, text_file, f.storage, f.level);
        const std::string name = dir.path + "/DICT/DATA/HONMON";
        BookGuard book;
        if (vorn_bind(book.get(), dir.path.c_str()) < 0 || vorn_set_subbook(book.get(), 0) < 0) die("cannot bind");
        double best_media = 1e30, best_zread = 1e30;
        for (int run = 0; run < 5; ++run) {
            long long total = 0;
            best_media = std::min(best_media, through_media(book.get(), sound, buffer, &total));
            if (total != (long long)wave.size()) die("the sound came back with another length");
            best_zread = std::min(best_zread, through_zread(name, from, stored, buffer));
        }
        const double mb = double(wave.size()) / 1048576;
        std::printf("%-12s %12.0f %12.0f %8.2f\n", f.name, mb / best_media, double(stored) / 1048576 / best_zread,
                    (mb / best_media) / (double(stored) / 1048576 / best_zread));
    }
    return 0;
}
