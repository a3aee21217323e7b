/*
 * Makes repeatable bytes from a linear congruential generator: the same size and seed give the
 * same contents.
 */
#include "test_data.h"

namespace vorn_test {

namespace {
// Unsigned overflow wraps, as the generator needs. Callers shift the result down because its low
// bits repeat in short cycles.
unsigned next(unsigned &state) { return state = state * 1103515245u + 12345u; }
}  // namespace

std::string book_text(std::size_t size, unsigned seed) {
    static const char *words[] = {"kana ", "kanji ", "\x1f\x09", "reading ", "entry\n", "headword ",
                                  "dictionary ", "\xb0\xa1\xb0\xa2", "see also ", "123 "};
    std::string out;
    unsigned state = seed;
    while (out.size() < size) out += words[(next(state) >> 16) % 10];
    // The last word may overshoot the size and is cut, even inside a two-byte character.
    out.resize(size);
    return out;
}

std::string noise(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned state = seed;
    for (char &c : out) c = char(next(state) >> 23);
    return out;
}

}  // namespace vorn_test
