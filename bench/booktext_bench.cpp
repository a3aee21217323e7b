// Writes an EB book whose one subbook has a START file of about the given
// size, for the vpack benchmark: an index table page, then entries of
// JIS X 0208 text with the escape codes of real books (indent, newline,
// keyword and reference marks), words drawn from a Zipf-like vocabulary so
// that the text compresses as a dictionary's does.
//
//   booktext_bench BOOK-DIRECTORY [MEGABYTES]   (default 100)
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "book_writer.h"
#include "text_file_writer.h"

using namespace vorn_test;

namespace {

std::string jis_char(int row, int cell) { return {char(row), char(cell)}; }

std::vector<std::string> vocabulary(std::mt19937 &rng, int count) {
    std::uniform_int_distribution<int> length(1, 4), kana(0x21, 0x73), kanji_row(0x30, 0x4f),
        cell(0x21, 0x7e), pick(0, 9);
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
        std::string w;
        for (int n = length(rng); n > 0; --n) {
            int p = pick(rng);
            if (p < 4) w += jis_char(0x24, kana(rng));            // hiragana
            else if (p < 5) w += jis_char(0x25, kana(rng));       // katakana
            else w += jis_char(kanji_row(rng), cell(rng));        // kanji
        }
        words.push_back(w);
    }
    return words;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BOOK-DIRECTORY [MEGABYTES]\n", argv[0]);
        return 2;
    }
    const std::string book = argv[1];
    const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    const std::size_t target = megabytes * 1000 * 1000;

    std::mt19937 rng(20261222);
    const std::vector<std::string> words = vocabulary(rng, 20000);
    // Zipf-like: word k with weight 1 / (k + 10).
    std::vector<double> weights(words.size());
    for (std::size_t k = 0; k < words.size(); ++k) weights[k] = 1.0 / double(k + 10);
    std::discrete_distribution<std::size_t> word(weights.begin(), weights.end());
    std::uniform_int_distribution<int> sentence(4, 14), lines(1, 5), coin(0, 9);

    const std::string period = jis_char(0x21, 0x23), comma = jis_char(0x21, 0x22);
    const std::string indent = std::string("\x1f\x09\x00\x01", 4), newline = "\x1f\x0a";
    std::string text;
    text.reserve(target + 4096);
    while (text.size() < target) {
        // Heading in a keyword mark, then a few lines of explanation.
        text += "\x1f\x41\x01\x00";
        text += words[word(rng)] + words[word(rng)];
        text += "\x1f\x61";
        text += newline + indent;
        for (int l = lines(rng); l > 0; --l) {
            for (int w = sentence(rng); w > 0; --w) {
                text += words[word(rng)];
                if (coin(rng) == 0) text += comma;
            }
            text += period;
            if (coin(rng) == 0) {
                // A reference with its target position (BCD page and offset).
                text += "\x1f\x42" + words[word(rng)] + "\x1f\x62" + bcd4(unsigned(rng() % 99999999)) +
                        bcd2(unsigned(rng() % 2048));
            }
            text += newline;
        }
        text += "\x1f\x0a";
    }
    text.resize(target);

    TextFileBuilder builder;
    builder.append(text);
    write_catalog(book, VORN_DISC_EB, {{"benchmark", "DICT", 1, {}}});
    write_book_file(book, "DICT/START", builder.build());
    return 0;
}
