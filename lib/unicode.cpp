// UTF-8, the third kanji output mode: JIS X 0208 and ISO 8859-1 text to
// UTF-8, and UTF-8 search words back to the book's code.
//
// JIS X 0208 goes through a table made once from the C library's EUC-JP
// converter (tools/tables/make_jisx0208_table.cpp); nothing here needs a
// locale or iconv.  ISO 8859-1 is the identity on code points.
#include "internal.h"
#include "utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

#include "jisx0208_unicode.inc"

constexpr uint32_t replacement = 0xFFFD;

// A code point as UTF-8 into o (4 bytes of room); returns its length.
constexpr int utf8_bytes(uint32_t cp, unsigned char *o) {
    if (cp < 0x80) {
        o[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
        o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
        o[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    o[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
    o[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// Every JIS X 0208 code as its UTF-8 bytes, packed for the interpreter's
// inner loop: bytes 0..2 in the low 24 bits (first byte lowest), the
// length in the top byte.  A code without a character is U+FFFD.
constexpr uint32_t pack(uint32_t cp) {
    unsigned char b[4] = {};
    const int n = utf8_bytes(cp == 0 ? replacement : cp, b);
    return uint32_t(n) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

constexpr std::array<uint32_t, 94 * 94> packed = [] {
    std::array<uint32_t, 94 * 94> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = pack(jisx0208_unicode[i]);
    return t;
}();

// Unicode (BMP) to JIS X 0208 as (row << 8 | cell), 0 for none; made on
// first use from the forward table.
const uint16_t *reverse_table() {
    static uint16_t *table = [] {
        static uint16_t t[0x10000];
        for (int i = 0; i < 94 * 94; ++i) {
            const uint16_t cp = jisx0208_unicode[i];
            if (cp != 0 && t[cp] == 0) t[cp] = uint16_t((0x21 + i / 94) << 8 | (0x21 + i % 94));
        }
        return t;
    }();
    return table;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

namespace vorn {

const uint32_t *const jis_utf8_packed = packed.data();

int unicode_to_jis(uint32_t cp) { return cp < 0x10000 ? reverse_table()[cp] : 0; }

int encode_utf8(uint32_t cp, char *out) { return utf8_bytes(cp, reinterpret_cast<unsigned char *>(out)); }

int decode_utf8(const unsigned char *s, uint32_t *cp) {
    const unsigned b = s[0];
    if (b < 0x80) {
        *cp = b;
        return b == 0 ? 0 : 1;
    }
    int n;
    uint32_t value, least;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2, value = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, value = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, value = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < n; ++i) {
        if (!is_continuation(s[i])) return 0;  // also stops at the NUL
        value = value << 6 | (s[i] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return n;
}

int text_to_utf8(bool iso, const char *text, char *out, int size) {
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
    int o = 0;
    char bytes[4];
    for (std::size_t i = 0; in[i] != 0;) {
        int n;
        if (in[i] < 0x80) {
            bytes[0] = char(in[i]);
            n = 1;
            i += 1;
        } else if (iso) {
            n = encode_utf8(in[i], bytes);
            i += 1;
        } else if (in[i] >= 0xA1 && in[i] <= 0xFE && in[i + 1] >= 0xA1 && in[i + 1] <= 0xFE) {
            n = put_jis_utf8(in[i] & 0x7Fu, in[i + 1] & 0x7Fu, bytes);
            i += 2;
        } else if (in[i] == 0x8E && in[i + 1] >= 0xA1 && in[i + 1] <= 0xDF) {
            n = encode_utf8(0xFF61 + (in[i + 1] - 0xA1), bytes);  // half-width katakana
            i += 2;
        } else {
            n = encode_utf8(replacement, bytes);
            i += in[i + 1] != 0 ? 2 : 1;
        }
        if (o + n >= size) break;  // a character never gets cut
        std::memcpy(out + o, bytes, std::size_t(n));
        o += n;
    }
    out[o] = '\0';
    return o;
}

}  // namespace vorn

int vorn_text_to_utf8(Book *book, const char *text, char *utf8, int size) {
    if (size < 1) return 0;
    return vorn::text_to_utf8(vorn::is_iso(book), text, utf8, size);
}

namespace vorn {

const char *book_text_for_output(const Book *book, const char *text, char *copy, int size) {
    if (output_kanji_mode() != VORN_KANJI_UTF8) return text;
    text_to_utf8(is_iso(book), text, copy, size);
    return copy;
}

int utf8_word_to_book(Book *book, const char *input, char *out, int size) {
    const bool iso = is_iso(book);
    const unsigned char *in = reinterpret_cast<const unsigned char *>(input);
    int o = 0;
    for (std::size_t i = 0; in[i] != 0;) {
        unsigned char bytes[3];
        int n = 0;
        int code = 0;
        uint32_t cp = 0;
        // A mapped sequence of several code points goes first: its first
        // code point alone may be an ordinary letter.
        int matched = gaiji_reverse(book, input + i, true, &code);
        if (matched == 0) {
            const int length = decode_utf8(in + i, &cp);
            if (length == 0) return fail(VORN_ERR_BAD_WORD_CHAR);
            if (cp < 0x80) {
                bytes[n++] = static_cast<unsigned char>(cp);
            } else if (iso && cp <= 0xFF) {
                bytes[n++] = static_cast<unsigned char>(cp);
            } else if (!iso && cp >= 0xFF61 && cp <= 0xFF9F) {
                bytes[n++] = 0x8E;
                bytes[n++] = static_cast<unsigned char>(0xA1 + (cp - 0xFF61));
            } else if (const int jis = iso ? 0 : unicode_to_jis(cp); jis != 0) {
                bytes[n++] = static_cast<unsigned char>(jis >> 8 | 0x80);
                bytes[n++] = static_cast<unsigned char>((jis & 0xFF) | 0x80);
            } else {
                matched = gaiji_reverse(book, input + i, false, &code);
                if (matched == 0) return fail(VORN_ERR_BAD_WORD_CHAR);
            }
            if (matched == 0) i += std::size_t(length);
        }
        if (matched > 0) {
            // The book's own two bytes; in a JIS X 0208 book they are marked
            // for word preparation, which otherwise takes EUC-JP.
            const unsigned c = unsigned(code) >> 8 & 0xFF, d = unsigned(code) & 0xFF;
            if (c == 0 || d == 0) return fail(VORN_ERR_BAD_WORD_CHAR);
            if (!iso) bytes[n++] = raw_pair_mark;
            bytes[n++] = static_cast<unsigned char>(c);
            bytes[n++] = static_cast<unsigned char>(d);
            i += std::size_t(matched);
        }
        if (o + n >= size) return fail(VORN_ERR_LONG_WORD);
        std::memcpy(out + o, bytes, std::size_t(n));
        o += n;
    }
    out[o] = '\0';
    return 0;
}

}  // namespace vorn
