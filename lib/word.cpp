// Search words: the form a typed word takes before it is compared with the
// keys of a word index.
//
// Two forms come out of one input.  `word` is only trimmed and converted to
// the book's character set (ISO 8859-1 bytes, or 7-bit JIS X 0208 pairs for
// every other book); it is compared with the keys of leaf entries.
// `canonical` is folded further by the rule codes of the index that the
// word's class selects (katakana to hiragana, long vowels, small and voiced
// kana ...); it is compared with intermediate keys and group keys.
#include "internal.h"
#include "search.h"
#include "utf8.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

using Pair = std::array<unsigned char, 2>;

constexpr int iso_word_limit = 255;   // bytes of an ISO 8859-1 word
constexpr int jis_word_limit = 254;   // bytes of a JIS word: 127 characters

// ASCII 0x20..0x7E to JIS X 0208.  Digits and letters sit in row 0x23 at
// their own cell; everything else is a symbol of row 0x21.
constexpr std::array<Pair, 95> ascii_table = [] {
    std::array<Pair, 95> t{};
    constexpr unsigned char symbols[][3] = {
        {0x20, 0x21, 0x21}, {0x21, 0x21, 0x2A}, {0x22, 0x21, 0x49}, {0x23, 0x21, 0x74},
        {0x24, 0x21, 0x70}, {0x25, 0x21, 0x73}, {0x26, 0x21, 0x75}, {0x27, 0x21, 0x47},
        {0x28, 0x21, 0x4A}, {0x29, 0x21, 0x4B}, {0x2A, 0x21, 0x76}, {0x2B, 0x21, 0x5C},
        {0x2C, 0x21, 0x24}, {0x2D, 0x21, 0x5D}, {0x2E, 0x21, 0x25}, {0x2F, 0x21, 0x3F},
        {0x3A, 0x21, 0x27}, {0x3B, 0x21, 0x28}, {0x3C, 0x21, 0x63}, {0x3D, 0x21, 0x61},
        {0x3E, 0x21, 0x64}, {0x3F, 0x21, 0x29}, {0x40, 0x21, 0x77}, {0x5B, 0x21, 0x4E},
        {0x5C, 0x21, 0x40}, {0x5D, 0x21, 0x4F}, {0x5E, 0x21, 0x30}, {0x5F, 0x21, 0x32},
        {0x60, 0x21, 0x46}, {0x7B, 0x21, 0x50}, {0x7C, 0x21, 0x43}, {0x7D, 0x21, 0x51},
        {0x7E, 0x21, 0x41},
    };
    for (const auto &s : symbols) t[s[0] - 0x20] = Pair{s[1], s[2]};
    for (int c = 0x20; c <= 0x7E; ++c) {
        const bool alnum = (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A);
        if (alnum) t[c - 0x20] = Pair{0x23, static_cast<unsigned char>(c)};
    }
    return t;
}();

// Half-width katakana (the byte after 0x8E, 0xA1..0xDF) to JIS X 0208.
constexpr std::array<Pair, 63> half_width_table = {{
    {0x21, 0x23}, {0x21, 0x56}, {0x21, 0x57}, {0x21, 0x22}, {0x21, 0x26}, {0x25, 0x72}, {0x25, 0x21},
    {0x25, 0x23}, {0x25, 0x25}, {0x25, 0x27}, {0x25, 0x29}, {0x25, 0x63}, {0x25, 0x65}, {0x25, 0x67},
    {0x25, 0x43}, {0x21, 0x3C}, {0x25, 0x22}, {0x25, 0x24}, {0x25, 0x26}, {0x25, 0x28}, {0x25, 0x2A},
    {0x25, 0x2B}, {0x25, 0x2D}, {0x25, 0x2F}, {0x25, 0x31}, {0x25, 0x33}, {0x25, 0x35}, {0x25, 0x37},
    {0x25, 0x39}, {0x25, 0x3B}, {0x25, 0x3D}, {0x25, 0x3F}, {0x25, 0x41}, {0x25, 0x44}, {0x25, 0x46},
    {0x25, 0x48}, {0x25, 0x4A}, {0x25, 0x4B}, {0x25, 0x4C}, {0x25, 0x4D}, {0x25, 0x4E}, {0x25, 0x4F},
    {0x25, 0x52}, {0x25, 0x55}, {0x25, 0x58}, {0x25, 0x5B}, {0x25, 0x5E}, {0x25, 0x5F}, {0x25, 0x60},
    {0x25, 0x61}, {0x25, 0x62}, {0x25, 0x64}, {0x25, 0x66}, {0x25, 0x68}, {0x25, 0x69}, {0x25, 0x6A},
    {0x25, 0x6B}, {0x25, 0x6C}, {0x25, 0x6D}, {0x25, 0x6F}, {0x25, 0x73}, {0x21, 0x2B}, {0x21, 0x2C},
}};

// Kana cells 0x21..0x76, indexed by cell - 0x21.
using KanaTable = std::array<unsigned char, 0x76 - 0x21 + 1>;

constexpr bool is_kana_cell(unsigned c) { return c >= 0x21 && c <= 0x76; }

// The vowel a kana ends in, as the cell of the plain vowel (0x73, n, stays).
constexpr KanaTable vowel_table = [] {
    KanaTable t{};
    constexpr unsigned char a[] = {0x21, 0x22, 0x2B, 0x2C, 0x35, 0x36, 0x3F, 0x40, 0x4A, 0x4F,
                                   0x50, 0x51, 0x5E, 0x63, 0x64, 0x69, 0x6E, 0x6F, 0x75};
    constexpr unsigned char i[] = {0x23, 0x24, 0x2D, 0x2E, 0x37, 0x38, 0x41, 0x42,
                                   0x4B, 0x52, 0x53, 0x54, 0x5F, 0x6A, 0x70};
    constexpr unsigned char u[] = {0x25, 0x26, 0x2F, 0x30, 0x39, 0x3A, 0x43, 0x44, 0x45,
                                   0x4C, 0x55, 0x56, 0x57, 0x60, 0x65, 0x66, 0x6B, 0x74};
    constexpr unsigned char e[] = {0x27, 0x28, 0x31, 0x32, 0x3B, 0x3C, 0x46, 0x47,
                                   0x4D, 0x58, 0x59, 0x5A, 0x61, 0x6C, 0x71, 0x76};
    constexpr unsigned char o[] = {0x29, 0x2A, 0x33, 0x34, 0x3D, 0x3E, 0x48, 0x49, 0x4E,
                                   0x5B, 0x5C, 0x5D, 0x62, 0x67, 0x68, 0x6D, 0x72};
    for (unsigned char c : a) t[c - 0x21] = 0x22;
    for (unsigned char c : i) t[c - 0x21] = 0x24;
    for (unsigned char c : u) t[c - 0x21] = 0x26;
    for (unsigned char c : e) t[c - 0x21] = 0x28;
    for (unsigned char c : o) t[c - 0x21] = 0x2A;
    t[0x73 - 0x21] = 0x73;
    return t;
}();

constexpr bool every_cell_has_a_vowel() {
    for (unsigned char v : vowel_table)
        if (v == 0) return false;
    return true;
}
static_assert(every_cell_has_a_vowel(), "the vowel table covers every kana cell");

// Voiced kana to unvoiced, small ya/yu/yo to full size, katakana vu to u.
constexpr KanaTable voiced_table = [] {
    KanaTable t{};
    for (unsigned c = 0x21; c <= 0x76; ++c) t[c - 0x21] = static_cast<unsigned char>(c);
    constexpr unsigned char changes[][2] = {
        {0x2C, 0x2B}, {0x2E, 0x2D}, {0x30, 0x2F}, {0x32, 0x31}, {0x34, 0x33}, {0x36, 0x35},
        {0x38, 0x37}, {0x3A, 0x39}, {0x3C, 0x3B}, {0x3E, 0x3D}, {0x40, 0x3F}, {0x42, 0x41},
        {0x45, 0x44}, {0x47, 0x46}, {0x49, 0x48}, {0x50, 0x4F}, {0x53, 0x52}, {0x56, 0x55},
        {0x59, 0x58}, {0x5C, 0x5B}, {0x63, 0x64}, {0x65, 0x66}, {0x67, 0x68}, {0x74, 0x26},
    };
    for (const auto &c : changes) t[c[0] - 0x21] = c[1];
    return t;
}();

// ---------------------------------------------------------------------------
// Step 1: input to `word`.

bool blank(unsigned char c) { return c == ' ' || c == '\t'; }

// ISO 8859-1: trim blanks at both ends, collapse inner runs to one space.
int convert_iso(unsigned char *out, const unsigned char *in) {
    std::size_t end = std::strlen(reinterpret_cast<const char *>(in));
    while (end > 0 && blank(in[end - 1])) --end;
    std::size_t start = 0;
    while (start < end && blank(in[start])) ++start;

    int length = 0;
    for (std::size_t i = start; i < end;) {
        if (length >= iso_word_limit) return vorn::fail(VORN_ERR_LONG_WORD);
        if (blank(in[i])) {
            out[length++] = ' ';
            while (i < end && blank(in[i])) ++i;
        } else {
            out[length++] = in[i++];
        }
    }
    out[length] = 0;
    if (length == 0) return vorn::fail(VORN_ERR_EMPTY_WORD);
    return VORN_WORD_ALPHABET;
}

// EUC-JP to 7-bit JIS X 0208; returns the word's class.
// With raw_pairs, the mark byte and two bytes are an external character's
// own code, taken as it is (of the class "other").
int convert_jis(unsigned char *out, const unsigned char *in, bool raw_pairs) {
    std::size_t end = std::strlen(reinterpret_cast<const char *>(in));
    // From the end: blanks and ideographic spaces, never the first byte.
    for (;;) {
        if (end > 1 && blank(in[end - 1])) {
            --end;
        } else if (end > 2 && in[end - 1] == 0xA1 && in[end - 2] == 0xA1) {
            end -= 2;
        } else {
            break;
        }
    }
    std::size_t start = 0;
    for (;;) {
        if (start < end && blank(in[start])) {
            ++start;
        } else if (start + 1 < end && in[start] == 0xA1 && in[start + 1] == 0xA1) {
            start += 2;
        } else {
            break;
        }
    }

    int length = 0;
    int alphabetic = 0, kana = 0, other = 0;
    for (std::size_t i = start; i < end;) {
        if (length + 2 > jis_word_limit) return vorn::fail(VORN_ERR_LONG_WORD);
        unsigned c = in[i] == '\t' ? ' ' : in[i];
        Pair pair;
        if (c >= 0x20 && c <= 0x7E) {
            pair = ascii_table[c - 0x20];
            i += 1;
        } else if (c >= 0xA1 && c <= 0xFE) {
            if (i + 1 >= end || in[i + 1] < 0xA1 || in[i + 1] == 0xFF) return vorn::fail(VORN_ERR_BAD_WORD_CHAR);
            pair = Pair{static_cast<unsigned char>(c & 0x7F), static_cast<unsigned char>(in[i + 1] & 0x7F)};
            i += 2;
        } else if (raw_pairs && c == vorn::raw_pair_mark && i + 2 < end) {
            pair = Pair{in[i + 1], in[i + 2]};
            i += 3;
        } else if (c == 0x8E) {
            if (i + 1 >= end || in[i + 1] < 0xA1 || in[i + 1] > 0xDF) return vorn::fail(VORN_ERR_BAD_WORD_CHAR);
            pair = half_width_table[in[i + 1] - 0xA1];
            i += 2;
        } else {
            return vorn::fail(VORN_ERR_BAD_WORD_CHAR);
        }
        out[length++] = pair[0];
        out[length++] = pair[1];
        if (pair[0] == 0x23)
            ++alphabetic;
        else if (pair[0] == 0x24 || pair[0] == 0x25)
            ++kana;
        else if (pair[0] != 0x21)
            ++other;
    }
    out[length] = 0;
    if (length == 0) return vorn::fail(VORN_ERR_EMPTY_WORD);
    if (other == 0 && kana == 0 && alphabetic > 0) return VORN_WORD_ALPHABET;
    if (other == 0 && alphabetic == 0 && kana > 0) return VORN_WORD_KANA;
    return VORN_WORD_OTHER;
}

// ---------------------------------------------------------------------------
// Step 4: folding by the rule codes.

void fold_iso_case(unsigned char *s) {
    for (; *s != 0; ++s) {
        const unsigned c = *s;
        if ((c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFE))
            *s = static_cast<unsigned char>(c - 0x20);
    }
}

// Calls change(c1, c2) for every pair up to a NUL in either byte.
template <typename Change>
void each_pair(unsigned char *s, Change change) {
    for (; s[0] != 0 && s[1] != 0; s += 2) change(s[0], s[1]);
}

// Removes the pairs for which drop(c1, c2) holds, closing the gaps.
template <typename Drop>
void remove_pairs(unsigned char *s, Drop drop) {
    unsigned char *out = s;
    for (; s[0] != 0 && s[1] != 0; s += 2) {
        if (drop(s[0], s[1])) continue;
        out[0] = s[0];
        out[1] = s[1];
        out += 2;
    }
    // An odd byte left over (never produced by the conversion) goes with it.
    *out = 0;
}

bool is_kana_row(unsigned c1) { return c1 == 0x24 || c1 == 0x25; }

void fold_jis(const SearchMethod &m, unsigned char *word, unsigned char *canonical) {
    unsigned char *both[] = {word, canonical};

    // 1: ideographic spaces (ASCII spaces became them too).
    if (m.space_rule == 2)
        for (unsigned char *s : both) remove_pairs(s, [](unsigned c1, unsigned c2) { return c1 == 0x21 && c2 == 0x21; });
    // 2: katakana to hiragana.
    if (m.katakana_rule == 0)
        each_pair(canonical, [](unsigned char &c1, unsigned char &c2) {
            if (c1 == 0x25 && c2 >= 0x21 && c2 <= 0x76) c1 = 0x24;
        });
    // 3: full-width lower case to upper case.
    if (m.case_rule == 0)
        for (unsigned char *s : both)
            each_pair(s, [](unsigned char &c1, unsigned char &c2) {
                if (c1 == 0x23 && c2 >= 0x61 && c2 <= 0x7A) c2 = static_cast<unsigned char>(c2 - 0x20);
            });
    // 4: middle dot, hyphen, apostrophe and minus.
    if (m.mark_rule == 2)
        for (unsigned char *s : both)
            remove_pairs(s, [](unsigned c1, unsigned c2) {
                return c1 == 0x21 && (c2 == 0x26 || c2 == 0x3E || c2 == 0x47 || c2 == 0x5D);
            });
    // 5: a long vowel mark becomes the vowel of the kana before it, judged
    // by that kana as it stood before this pass (so of two marks in a row
    // only the first is replaced); 5': or it is dropped.
    if (m.long_vowel_rule == 0) {
        unsigned char before[2] = {0, 0};
        each_pair(canonical, [&before](unsigned char &c1, unsigned char &c2) {
            const unsigned char original[2] = {c1, c2};
            if (c1 == 0x21 && c2 == 0x3C && is_kana_row(before[0]) && is_kana_cell(before[1])) {
                c1 = before[0];
                c2 = vowel_table[before[1] - 0x21];
            }
            before[0] = original[0];
            before[1] = original[1];
        });
    } else if (m.long_vowel_rule == 2) {
        remove_pairs(canonical, [](unsigned c1, unsigned c2) { return c1 == 0x21 && c2 == 0x3C; });
    }
    // 6: small tsu.
    if (m.small_tsu_rule == 0)
        each_pair(canonical, [](unsigned char &c1, unsigned char &c2) {
            if (is_kana_row(c1) && c2 == 0x43) c2 = 0x44;
        });
    // 7: small ya, yu, yo, wa, ka, ke.
    if (m.small_kana_rule == 0)
        each_pair(canonical, [](unsigned char &c1, unsigned char &c2) {
            if (!is_kana_row(c1)) return;
            switch (c2) {
            case 0x63: c2 = 0x64; break;
            case 0x65: c2 = 0x66; break;
            case 0x67: c2 = 0x68; break;
            case 0x6E: c2 = 0x6F; break;
            case 0x75: c2 = 0x2B; break;
            case 0x76: c2 = 0x31; break;
            default: break;
            }
        });
    // 8: small vowels.
    if (m.small_vowel_rule == 0)
        each_pair(canonical, [](unsigned char &c1, unsigned char &c2) {
            if (is_kana_row(c1) && (c2 == 0x21 || c2 == 0x23 || c2 == 0x25 || c2 == 0x27 || c2 == 0x29)) ++c2;
        });
    // 9: voiced kana.
    if (m.voiced_rule == 0)
        each_pair(canonical, [](unsigned char &c1, unsigned char &c2) {
            if (is_kana_row(c1) && is_kana_cell(c2)) c2 = voiced_table[c2 - 0x21];
        });
    // 10: semi-voiced kana (the pa row).
    if (m.semivoiced_rule == 0)
        each_pair(canonical, [](unsigned char &c1, unsigned char &c2) {
            if (!is_kana_row(c1)) return;
            if (c2 == 0x51 || c2 == 0x54 || c2 == 0x57 || c2 == 0x5A || c2 == 0x5D) c2 = static_cast<unsigned char>(c2 - 2);
        });
}

// Step 3: the index whose rule codes fold the word.
const SearchMethod *rule_source(Book *book, int word_class) {
    const Subbook *s = book->current_subbook;
    if (s == nullptr) return vorn::fail_null<const SearchMethod>(VORN_ERR_NO_CURRENT_SUBBOOK);
    const SearchMethod *method = vorn::class_index(s, word_class, false);
    if (method == nullptr) return vorn::fail_null<const SearchMethod>(VORN_ERR_NO_SUCH_SEARCH);
    return method;
}

void reverse_bytes(unsigned char *s) {
    std::size_t n = std::strlen(reinterpret_cast<char *>(s));
    for (std::size_t i = 0, j = n; i + 1 < j; ++i, --j) std::swap(s[i], s[j - 1]);
}

void reverse_pairs(unsigned char *s) {
    std::size_t n = std::strlen(reinterpret_cast<char *>(s));
    if (n % 2 != 0) s[--n] = 0;
    for (std::size_t i = 0, j = n; i + 2 < j; i += 2, j -= 2) {
        std::swap(s[i], s[j - 2]);
        std::swap(s[i + 1], s[j - 1]);
    }
}

}  // namespace

const SearchMethod *vorn::class_index(const Subbook *s, int word_class, bool endword) {
    const SearchMethod &alphabet = endword ? s->alphabet_endword_search : s->alphabet_word_search;
    const SearchMethod &kana = endword ? s->kana_endword_search : s->kana_word_search;
    const SearchMethod &general = endword ? s->general_endword_search : s->general_word_search;
    if (word_class == VORN_WORD_ALPHABET && alphabet.first_page != 0) return &alphabet;
    if (word_class == VORN_WORD_KANA && kana.first_page != 0) return &kana;
    return general.first_page != 0 ? &general : nullptr;
}

// Rules given: the word is folded by them, whatever its class (keyword and
// multi-search indexes carry their own); none: by the word index the class
// selects.
int vorn::prepare_word(Book *book, const SearchMethod *rules, char *word, char *canonical, const char *input,
                       bool raw_pairs) {
    unsigned char *w = reinterpret_cast<unsigned char *>(word);
    unsigned char *c = reinterpret_cast<unsigned char *>(canonical);
    const unsigned char *in = reinterpret_cast<const unsigned char *>(input);
    const bool iso = vorn::is_iso(book);

    const int word_class = iso ? convert_iso(w, in) : convert_jis(w, in, raw_pairs);
    if (word_class < 0) return -1;
    std::strcpy(canonical, word);

    const SearchMethod *method = rules != nullptr ? rules : rule_source(book, word_class);
    if (method == nullptr) return -1;
    if (iso) {
        if (method->case_rule == 0) {
            fold_iso_case(w);
            fold_iso_case(c);
        }
    } else {
        fold_jis(*method, w, c);
    }
    return word_class;
}

int vorn_set_word(Book *book, char *word, char *canonical, const char *input) {
    return vorn::set_word(book, word, canonical, input, false);
}

int vorn_set_endword(Book *book, char *word, char *canonical, const char *input) {
    return vorn::set_endword(book, word, canonical, input, false);
}

int vorn::set_word(Book *book, char *word, char *canonical, const char *input, bool raw_pairs) {
    return vorn::prepare_word(book, nullptr, word, canonical, input, raw_pairs);
}

int vorn::set_endword(Book *book, char *word, char *canonical, const char *input, bool raw_pairs) {
    const int word_class = vorn::set_word(book, word, canonical, input, raw_pairs);
    if (word_class < 0) return -1;
    unsigned char *w = reinterpret_cast<unsigned char *>(word);
    unsigned char *c = reinterpret_cast<unsigned char *>(canonical);
    if (vorn::is_iso(book)) {
        reverse_bytes(w);
        reverse_bytes(c);
    } else {
        reverse_pairs(w);
        reverse_pairs(c);
    }
    return word_class;
}
