// Asks the library directly what the Python tests ask the module, and
// prints the answers one a line, for the tests to compare.
//
//   vorn_python_reference search BOOK SUBBOOK METHOD WORD
//       each hit: "TEXT HEADING<TAB>heading", positions as page:offset
//       (hexadecimal), the heading as the library's default hooks give it
//   vorn_python_reference lookup BOOK SUBBOOK LIMIT QUERY
//       each hit of the look-up layer: "RANK TEXT HEADING MATCH<TAB>reason<TAB>heading"
//   vorn_python_reference error CODE
//       the library's message of an error code
//   vorn_python_reference damaged-entries DIR
//       writes a book (subbook DICT) whose word index leads to the entries
//       ONE to FOUR on pages 2 to 5, and to GHOST and PHANTOM on pages 500
//       and 600, past the end of its text file
// A failure prints "error CODE" and exits with status 2.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "book_writer.h"
#include "index_writer.h"
#include "lookup.h"
#include "render.h"
#include "text_file_writer.h"
#include "text_writer.h"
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
    if (argc == 3 && std::strcmp(argv[1], "damaged-entries") == 0) {
        using namespace vorn_test;
        const std::string dir = argv[2];
        make_directories(dir);
        TextFileBuilder file;
        std::vector<WordEntry> words;
        const std::pair<const char *, const char *> entries[] = {
            {"ONE", "ＯＮＥ"}, {"TWO", "ＴＷＯ"}, {"THREE", "ＴＨＲＥＥ"}, {"FOUR", "ＦＯＵＲ"}};
        for (const auto &[word, shown] : entries) {
            EntryText text;
            text.text(shown).newline().text("見出し").text(shown).newline().end();
            const Position at{file.append(text.bytes()), 0};
            words.push_back({full_width(word), at, at, {}});
        }
        words.push_back({full_width("GHOST"), {500, 0}, {500, 0}, {}});
        words.push_back({full_width("PHANTOM"), {600, 0}, {600, 0}, {}});
        add_word_index(file, IndexEntry{0x91}, words);
        write_catalog(dir, VORN_DISC_EB, {{jis("\xBC\xAD\xBD\xF1"), "DICT"}});
        write_book_file(dir, "DICT/START", file.build());
        return 0;
    }
    const bool lookup = argc == 6 && std::strcmp(argv[1], "lookup") == 0;
    if (argc != 6 || (!lookup && std::strcmp(argv[1], "search") != 0)) {
        std::fprintf(stderr, "usage: %s search BOOK SUBBOOK METHOD WORD | lookup BOOK SUBBOOK LIMIT QUERY | error CODE\n",
                     argv[0]);
        return 1;
    }
    static Book book;
    vorn_initialize(&book);
    if (vorn_bind(&book, argv[2]) < 0 || vorn_set_subbook(&book, std::atoi(argv[3])) < 0) return failed();
    if (lookup) {
        vorn_lookup::Options options;
        options.limit = std::size_t(std::atoi(argv[4]));
        options.warn = [](const std::string &) {};
        vorn_lookup::Lookup layer(options);
        std::vector<vorn_lookup::Hit> hits;
        std::string error;
        if (layer.run(argv[5], {{&book, std::atoi(argv[3]), "book"}}, hits, &error) < 0) {
            std::printf("refused %s\n", error.c_str());
            return 2;
        }
        for (const vorn_lookup::Hit &h : hits)
            std::printf("%d %s %s %s\t%s\t%s\n", h.rank, vorn_render::position_text(h.text).c_str(),
                        vorn_render::position_text(h.heading).c_str(), vorn_lookup::match_name(h.match),
                        h.reason.c_str(), h.heading_text.c_str());
        vorn_clear(&book);
        return 0;
    }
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
