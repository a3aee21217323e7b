// Asks the library directly what the Python tests ask the module, and
// prints the answers one a line, for the tests to compare.
//
//   vorn_python_reference search BOOK SUBBOOK METHOD WORD
//       each hit: "TEXT HEADING<TAB>heading", positions as page:offset
//       (hexadecimal), the heading as the library's default hooks give it
//   vorn_python_reference error CODE
//       the library's message of an error code
// A failure prints "error CODE" and exits with status 2.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render.h"
#include "vorn.h"

namespace {

int failed() {
    std::printf("error %d\n", vorn_error);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    kanji_mode = VORN_KANJI_UTF8;
    if (argc == 3 && std::strcmp(argv[1], "error") == 0) {
        std::printf("%s\n", vorn_error_message2(std::atoi(argv[2])));
        return 0;
    }
    if (argc != 6 || std::strcmp(argv[1], "search") != 0) {
        std::fprintf(stderr, "usage: %s search BOOK SUBBOOK METHOD WORD | error CODE\n", argv[0]);
        return 1;
    }
    static Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, argv[2]) < 0 || vorn_set_subbook(&book, std::atoi(argv[3])) < 0) return failed();
    const std::string method = argv[4];
    const char *word = argv[5];
    int r;
    if (method == "exact") {
        r = vorn_search_exactword(&book, word);
    } else if (method == "word") {
        r = vorn_search_word(&book, word);
    } else if (method == "endword") {
        r = vorn_search_endword(&book, word);
    } else if (method == "keyword") {
        const char *words[] = {word, nullptr};
        r = vorn_search_keyword(&book, words);
    } else {
        std::fprintf(stderr, "unknown method %s\n", method.c_str());
        return 1;
    }
    if (r < 0) return failed();
    Hit hits[50];
    std::string out;
    for (;;) {
        const int n = vorn_hit_list(&book, hits, 50);
        if (n < 0) return failed();
        if (n == 0) break;
        for (int i = 0; i < n; ++i) {
            out += vorn_render::position_text(hits[i].text) + " " + vorn_render::position_text(hits[i].heading) + "\t";
            // The heading, through the library's default hooks.
            const Position at = hits[i].heading;
            char text[1024];
            if (vorn_seek(&book, &at) < 0) return failed();
            std::string heading;
            for (;;) {
                const int got = vorn_heading(&book, nullptr, nullptr, text, int(sizeof text) - 1);
                if (got < 0) return failed();
                if (got == 0) break;
                heading.append(text, std::size_t(got));
            }
            out += heading + "\n";
        }
    }
    std::fputs(out.c_str(), stdout);
    vorn_clear(&book);
    return 0;
}
