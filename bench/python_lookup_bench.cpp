// The look-up layer called from C++, for bench/python_bench.py to set the
// module's Subbook.lookup against: each query run ROUNDS times after one
// warm-up round, on subbook 0 of BOOK; prints one line per query, its
// median time in microseconds and its number of hits.
//
//   python_lookup_bench BOOK ROUNDS QUERY...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lookup.h"
#include "vorn.h"

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s BOOK ROUNDS QUERY...\n", argv[0]);
        return 1;
    }
    static Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, argv[1]) < 0 || vorn_set_subbook(&book, 0) < 0) {
        std::fprintf(stderr, "cannot bind %s: %s\n", argv[1], vorn_error_message());
        return 1;
    }
    const int rounds = std::max(1, std::atoi(argv[2]));
    vorn_lookup::Lookup lookup;
    const std::vector<vorn_lookup::Source> sources = {{&book, 0, "book"}};
    std::vector<vorn_lookup::Hit> hits;
    std::string error;
    for (int q = 3; q < argc; ++q) lookup.run(argv[q], sources, hits, &error);  // warm-up
    for (int q = 3; q < argc; ++q) {
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            const auto a = std::chrono::steady_clock::now();
            lookup.run(argv[q], sources, hits, &error);
            const auto b = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::micro>(b - a).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("%.2f %zu\n", times[times.size() / 2], hits.size());
    }
    vorn_clear(&book);
    return 0;
}
