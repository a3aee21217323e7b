// Text throughput: every entry of a large subbook text read through
// vorn_text with the default hookset in 2047-byte chunks, beside a plain
// sequential vorn_zread of the same file in the same run.
//
//   text_bench [megabytes]      (default 64)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "book_writer.h"
#include "text_file_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

// Linear congruential generator with a fixed seed, so the entries follow from the requested size
// alone and repeated runs of one build measure the same text.
struct Random {
    unsigned long long state = 0x2545F4914F6CDD1DULL;
    unsigned next(unsigned bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The state wraps modulo 2^64, which leaves the low bits with short periods, so the result
        // comes from the top 31 bits. The bound must not be zero.
        return unsigned(state >> 33) % bound;
    }
};

void jis_char(std::string &out, int row, int cell) {
    out += char(row);
    out += char(cell);
}

// One entry: a heading line, then paragraphs of kanji and kana with
// full-width alphanumerics in narrow mode, indents, keywords and
// references, ending with 1F 03.
std::string make_entry(Random &r) {
    std::string e;
    auto kanji = [&](int n) {
        // Rows 0x30 to 0x4F and cells 0x21 to 0x7E, so both bytes stay in the printable JIS range
        // and can't be taken for a 1F escape.
        for (int i = 0; i < n; ++i) jis_char(e, 0x30 + int(r.next(0x20)), 0x21 + int(r.next(94)));
    };
    auto kana = [&](int n) {
        // Row 0x24 is hiragana and 0x25 katakana; 83 cells end at 0x73, the last one filled in
        // hiragana.
        for (int i = 0; i < n; ++i) jis_char(e, 0x24 + int(r.next(2)), 0x21 + int(r.next(83)));
    };
    auto ascii = [&](int n) {
        e += "\x1F\x04";
        // Row 0x23 holds the full-width forms at their ASCII codes: about half the characters are
        // letters a to z, the rest digits.
        for (int i = 0; i < n; ++i) jis_char(e, 0x23, r.next(2) ? 0x61 + int(r.next(26)) : 0x30 + int(r.next(10)));
        e += "\x1F\x05";
    };
    kanji(2 + int(r.next(4)));
    kana(int(r.next(4)));
    e += "\x1F\x0A";
    const int paragraphs = 2 + int(r.next(6));
    for (int p = 0; p < paragraphs; ++p) {
        e += "\x1F\x09" + be16(2 + r.next(3));
        const int pieces = 3 + int(r.next(10));
        for (int i = 0; i < pieces; ++i) {
            // Of six equally likely draws, two give kanji, two kana, one alphanumerics and one a
            // reference.
            switch (r.next(6)) {
            case 0:
            case 1: kanji(2 + int(r.next(8))); break;
            case 2:
            case 3: kana(3 + int(r.next(12))); break;
            case 4: ascii(2 + int(r.next(10))); break;
            default:
                e += "\x1F\x42";
                kanji(2 + int(r.next(3)));
                // The target is only well-formed BCD, page 2 to 20001 and offset 0 to 2047. It
                // need not be the start of an entry, as the benchmark reads references without
                // following them.
                e += "\x1F\x62" + bcd4(2 + r.next(20000)) + bcd2(r.next(2048));
                break;
            }
        }
        e += "\x1F\x0A";
    }
    e += "\x1F\x03";
    return e;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 64.0;
    const std::size_t target = std::size_t(megabytes * 1024 * 1024);

    Random r;
    std::string body;
    std::vector<Position> positions;
    while (body.size() < target) {
        // Taken before the entry is appended, so it marks the entry's first byte. Pages count from
        // 1 and the text starts on page 2, after the index table page: at 5000 bytes the position
        // is page 4, offset 904.
        positions.push_back(Position{2 + int(body.size() / 2048), int(body.size() % 2048)});
        body += make_entry(r);
    }
    const double stored = double(body.size()) / (1024 * 1024);

    TempDir dir;
    CatalogSubbook subbook;
    subbook.directory = "DICT";
    write_catalog(dir.path, VORN_DISC_EB, {subbook});
    TextFileBuilder builder;
    builder.append(body);
    write_book_file(dir.path, "DICT/START", builder.build());
    // clear() alone keeps the capacity; shrink_to_fit() asks for the memory back before anything
    // is timed.
    body.clear();
    body.shrink_to_fit();

    Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, dir.path.c_str()) < 0 || vorn_set_subbook(&book, 0) < 0) {
        std::fprintf(stderr, "text_bench: cannot open the book: %s\n", vorn_error_message());
        return 1;
    }
    const std::string file_name = dir.path + "/DICT/START";

    // Opening the file and allocating the buffer stay outside the timed part. The rate counts the
    // bytes actually delivered, index table page included.
    auto plain_read = [&] {
        BookFile file{};
        const int fd = vorn_zopen(&file, file_name.c_str());
        std::vector<char> buffer(2048);
        long long total = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int n; (n = vorn_zread(&file, fd, buffer.data(), 2048)) > 0;) total += n;
        const double t = seconds_since(start);
        vorn_zclose(&file, fd);
        return double(total) / (1024 * 1024) / t;
    };

    auto text_read = [&](int mode) {
        // kanji_mode is a global that selects the output encoding, so it has to be set before the
        // first vorn_text call of the pass.
        kanji_mode = mode;
        std::vector<char> buffer(2048);
        long long output = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Position &p : positions) {
            if (vorn_seek(&book, &p) < 0) return -1.0;
            // Zero marks the end of the entry, after which the next one is reached by its own
            // seek; that seek is part of the measured time.
            for (int n; (n = vorn_text(&book, nullptr, nullptr, buffer.data(), 2047)) != 0;) {
                if (n < 0) return -1.0;
                output += n;
            }
        }
        const double t = seconds_since(start);
        if (output == 0) return -1.0;
        // The rate is in stored megabytes, not output bytes, so encodings that expand the text
        // differently can be compared with each other and with the plain read.
        return stored / t;
    };

    double plain = 0, euc = 0, sjis = 0, utf8 = 0;
    // The four reads alternate within each round, so a slow spell of the machine doesn't fall on
    // one of them alone, and the best of three rounds counts.
    for (int round = 0; round < 3; ++round) {
        plain = std::max(plain, plain_read());
        euc = std::max(euc, text_read(VORN_KANJI_EUC));
        sjis = std::max(sjis, text_read(VORN_KANJI_SJIS));
        utf8 = std::max(utf8, text_read(VORN_KANJI_UTF8));
    }
    if (euc < 0 || sjis < 0 || utf8 < 0) {
        std::fprintf(stderr, "text_bench: reading failed: %s\n", vorn_error_message());
        return 1;
    }
    std::printf("stored text: %.1f MB in %zu entries\n", stored, positions.size());
    std::printf("plain vorn_zread:        %8.1f MB/s\n", plain);
    std::printf("vorn_text, EUC-JP:       %8.1f MB/s  (%.3f of plain)\n", euc, euc / plain);
    std::printf("vorn_text, Shift JIS:    %8.1f MB/s  (%.3f of plain)\n", sjis, sjis / plain);
    std::printf("vorn_text, UTF-8:        %8.1f MB/s  (%.3f of plain, %.3f of EUC-JP)\n", utf8, utf8 / plain,
                utf8 / euc);
    vorn_clear(&book);
    return 0;
}
