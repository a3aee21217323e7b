// Writes the book and the word list that bench/vquery_bench.sh times:
// a subbook of 200 000 entries with a word index over their headwords, and
// the same words, sorted, one a line, for look(1).
//
//   vquery_bench book-directory words-file [count]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "book_writer.h"
#include "index_writer.h"
#include "text_file_writer.h"

using namespace vorn_test;

namespace {

std::string upper(std::string s) {
    for (char &c : s) c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s book-directory words-file [count]\n", argv[0]);
        return 1;
    }
    const std::size_t count = argc == 4 ? std::size_t(std::atol(argv[3])) : 200000;
    std::mt19937 random(2371);
    std::uniform_int_distribution<int> letter(0, 25), length(5, 10);
    std::set<std::string> unique;
    while (unique.size() < count) {
        std::string word;
        for (int i = length(random); i > 0; --i) word += char('a' + letter(random));
        unique.insert(word);
    }
    std::vector<std::string> words(unique.begin(), unique.end());
    // Entries in a shuffled order, as a book's body is not sorted by headword.
    std::vector<std::string> order = words;
    std::shuffle(order.begin(), order.end(), random);

    TextFileBuilder file;
    const int first_page = file.next_page();
    std::string body;
    std::vector<WordEntry> index;
    index.reserve(order.size());
    for (const std::string &word : order) {
        const Position at{first_page + int(body.size() / 2048), int(body.size() % 2048)};
        const std::string key = full_width(upper(word));
        // The heading (a narrow line), then a short body.
        const std::string shown = full_width(word);
        std::string entry = "\x1F\x04" + shown + "\x1F\x05\x1F\x0A";
        for (int i = 0; i < 40; ++i) entry += shown.substr(std::size_t(i % 4) * 2, 2);
        entry += "\x1F\x0A\x1F\x03";
        body += entry;
        index.push_back(WordEntry{key, at, at, {}});
    }
    file.append(body);
    IndexEntry word_index;
    word_index.kind = 0x91;
    add_word_index(file, word_index, index);

    const std::string dir = argv[1];
    make_directories(dir);
    write_catalog(dir, VORN_DISC_EB, {{jis("\xA5\xD9\xA5\xF3\xA5\xC1"), "BENCH"}});
    write_book_file(dir, "BENCH/START", file.build());

    std::ofstream list(argv[2]);
    for (const std::string &word : words) list << word << '\n';
    std::printf("%s\n", words[words.size() / 3].c_str());
    return list ? 0 : 1;
}
