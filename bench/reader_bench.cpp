// Book file reader throughput: one book-like text of 64 MB stored plain, as
// vpack at levels 0 and 3 and as HONMON2, read sequentially through
// vorn_zread; zlib's own inflate of the same vpack slices (in memory, one
// reused stream) as the mark the library's vpack reading is held against;
// HONMON2 open time for 4 000 and 40 000 two-byte leaves.
//
//   reader_bench [megabytes]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "book_writer.h"
#include "honmon2_writer.h"
#include "vorn.h"
#include "vpack_format.h"
#include "vpack_writer.h"

using namespace vorn_test;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Entry text: JIS X 0208 characters with a Zipf-like spread over a few
// thousand kanji and kana, ASCII words, escape sequences and newlines.
std::string book_text(std::size_t size) {
    std::mt19937 rng(2026);
    std::vector<double> weight(6000);
    for (std::size_t k = 0; k < weight.size(); ++k) weight[k] = 1.0 / double(k + 1);
    std::discrete_distribution<int> pick(weight.begin(), weight.end());
    std::string out;
    out.reserve(size + 64);
    while (out.size() < size) {
        unsigned r = rng() % 100;
        if (r < 3) {
            out += "\x1f\x09\x00\x02";  // indent
        } else if (r < 5) {
            out += "\x1f\x0a";  // newline
        } else if (r < 9) {
            static const char *const words[] = {"see ", "noun ", "verb ", "(n) ", "1. ", "e.g. "};
            out += words[rng() % 6];
        } else {
            int k = pick(rng);
            out += char(0x21 + 0x10 + k / 94 % 0x4e);
            out += char(0x21 + k % 94);
        }
    }
    out.resize(size);
    return out;
}

// Best of a few runs of a sequential read of the whole file, in MB/s of
// uncompressed data.
double read_speed(const std::string &name, std::size_t expected, int chunk) {
    std::vector<char> buffer(static_cast<std::size_t>(chunk));
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        BookFile file{};
        int fd = vorn_zopen(&file, name.c_str());
        if (fd < 0) {
            std::fprintf(stderr, "cannot open %s\n", name.c_str());
            std::exit(1);
        }
        std::size_t total = 0;
        auto t = Clock::now();
        for (;;) {
            int n = vorn_zread(&file, fd, buffer.data(), chunk);
            if (n < 0) {
                std::fprintf(stderr, "read failed in %s\n", name.c_str());
                std::exit(1);
            }
            if (n == 0) break;
            total += std::size_t(n);
        }
        best = std::min(best, seconds_since(t));
        vorn_zclose(&file, fd);
        if (total < expected) {
            std::fprintf(stderr, "short read of %s\n", name.c_str());
            std::exit(1);
        }
    }
    return double(expected) / 1e6 / best;
}

// Best of runs passes over the slices of an in-memory vpack file, in MB/s
// of uncompressed data: expand(in, length, out, S) takes each slice and
// returns false when it fails.
template <typename Expand>
double slice_speed(const std::string &file, std::size_t size, int level, int runs, Expand expand) {
    const int S = vorn::vpack::slice_size(level);
    const std::size_t K = (size + std::size_t(S) - 1) / std::size_t(S);
    std::vector<unsigned char> out(static_cast<std::size_t>(S));
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        auto t = Clock::now();
        for (std::size_t i = 0; i < K; ++i) {
            uint32_t start = vpack_entry(file, size, i), end = vpack_entry(file, size, i + 1);
            const unsigned char *in = reinterpret_cast<const unsigned char *>(file.data()) + start;
            if (!expand(in, end - start, out.data(), S)) {
                std::fprintf(stderr, "expansion failed\n");
                std::exit(1);
            }
        }
        best = std::min(best, seconds_since(t));
    }
    return double(size) / 1e6 / best;
}

// zlib's inflate alone on the slices (one stream, reset between slices;
// raw slices copied).
double zlib_inflate(const std::string &file, std::size_t size, int level) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) std::exit(1);
    const double speed =
        slice_speed(file, size, level, 3, [&](const unsigned char *in, uint32_t length, unsigned char *out, int S) {
            if (length == uint32_t(S)) {
                std::copy(in, in + S, out);
                return true;
            }
            inflateReset(&z);
            z.next_in = const_cast<Bytef *>(in);
            z.avail_in = uInt(length);
            z.next_out = out;
            z.avail_out = uInt(S);
            return inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == uLong(S);
        });
    inflateEnd(&z);
    return speed;
}

// The library's slice expander alone on the same slices (one decompressor,
// made once): what the reader could reach without reading any file.
double expander_alone(const std::string &file, std::size_t size, int level) {
    vorn::vpack::SliceExpander x;
    return slice_speed(file, size, level, 3, [&](const unsigned char *in, uint32_t length, unsigned char *out, int S) {
        return x.expand(in, int(length), out, S) == 0;
    });
}

// The library's one-slice expander (a fresh decompressor per call).
double inflate_fresh(const std::string &file, std::size_t size, int level) {
    return slice_speed(file, size, level, 1, [](const unsigned char *in, uint32_t length, unsigned char *out, int S) {
        if (length != uint32_t(S))
            vorn_vunpack1_slice(out, S, reinterpret_cast<const char *>(in), int(length));
        return true;
    });
}

// Median time of opening (and closing) a HONMON2 file with `leaves`
// two-byte leaves of random frequencies, in microseconds.
double open_time(const std::string &dir, int leaves) {
    std::mt19937 rng(static_cast<unsigned>(leaves));
    Honmon2Table table;
    for (int i = 0; i < leaves; ++i) table.pairs.push_back({unsigned(i), 1 + rng() % 3000});
    for (unsigned &f : table.bytes) f = rng() % 100;
    std::vector<Honmon2Symbol> page = {{Honmon2Symbol::pair, 5}, {Honmon2Symbol::end, 0}};
    const std::string name = dir + "/OPEN" + std::to_string(leaves) + "/DATA/HONMON2";
    make_directories(dir + "/OPEN" + std::to_string(leaves) + "/DATA");
    write_file(name, honmon2_file(table, {page}).bytes);
    std::vector<double> times;
    for (int run = 0; run < 31; ++run) {
        BookFile file{};
        auto t = Clock::now();
        int fd = vorn_zopen2(&file, name.c_str());
        double s = seconds_since(t);
        if (fd < 0) {
            std::fprintf(stderr, "open failed\n");
            std::exit(1);
        }
        vorn_zclose(&file, fd);
        times.push_back(s);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2] * 1e6;
}

}  // namespace

int main(int argc, char **argv) {
    const std::size_t megabytes = argc > 1 ? std::size_t(std::atoi(argv[1])) : 64;
    const std::size_t size = megabytes << 20;
    TempDir dir;
    auto t = Clock::now();
    const std::string text = book_text(size);
    write_file(dir.path + "/PLAIN", text);
    const std::string v0 = vpack_bytes(text, 0), v3 = vpack_bytes(text, 3);
    write_file(dir.path + "/V0.VPK", v0);
    write_file(dir.path + "/V3.VPK", v3);
    Honmon2File h = honmon2_bytes(text, 8000);
    make_directories(dir.path + "/SUB/DATA");
    write_file(dir.path + "/SUB/DATA/HONMON2", h.bytes);
    std::printf("book-like text: %zu MB (built in %.1f s); stored sizes: vpack 0 %.1f%%, "
                "vpack 3 %.1f%%, HONMON2 %.1f%% (%zu two-byte leaves)\n",
                megabytes, seconds_since(t), 100.0 * double(v0.size()) / double(size),
                100.0 * double(v3.size()) / double(size), 100.0 * double(h.bytes.size()) / double(size),
                std::size_t(h.table_length - 512) / 4);

    const int chunk = 2048;
    double plain = read_speed(dir.path + "/PLAIN", size, chunk);
    double vpack0 = read_speed(dir.path + "/V0", size, chunk);
    double vpack3 = read_speed(dir.path + "/V3", size, chunk);
    double honmon2 = read_speed(dir.path + "/SUB/DATA/HONMON", size, chunk);
    double zlib0 = zlib_inflate(v0, size, 0), zlib3 = zlib_inflate(v3, size, 3);
    double fresh0 = inflate_fresh(v0, size, 0), fresh3 = inflate_fresh(v3, size, 3);
    double alone0 = expander_alone(v0, size, 0), alone3 = expander_alone(v3, size, 3);

    std::printf("\nsequential vorn_zread of %d bytes at a time (MB/s of text)\n", chunk);
    std::printf("  plain            %8.0f\n", plain);
    std::printf("  vpack level 0    %8.0f   zlib inflate %6.0f  ratio %.2f  (goal >= 1.60); expander alone %6.0f"
                " (%.2f of zlib), vorn_vunpack1_slice %6.0f\n",
                vpack0, zlib0, vpack0 / zlib0, alone0, alone0 / zlib0, fresh0);
    std::printf("  vpack level 3    %8.0f   zlib inflate %6.0f  ratio %.2f  (goal >= 1.60); expander alone %6.0f"
                " (%.2f of zlib), vorn_vunpack1_slice %6.0f\n",
                vpack3, zlib3, vpack3 / zlib3, alone3, alone3 / zlib3, fresh3);
    std::printf("  HONMON2          %8.0f   against vpack level 0: %.2f\n", honmon2, honmon2 / vpack0);

    double small = open_time(dir.path, 4000), large = open_time(dir.path, 40000);
    std::printf("\nHONMON2 open (median of 31)\n");
    std::printf("  4 000 leaves   %8.0f us\n  40 000 leaves  %8.0f us   ratio %.1f  (goal < 15)\n", small,
                large, large / small);
    return 0;
}
