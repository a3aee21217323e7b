// The search forms of text, through ICU's NFKC and case mapping.
#include "search_text.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <string>

namespace vexport {

namespace {

// Kanji and kana (with 々 〆 〇 and the prolonged sound mark): the
// characters that are a token each.
bool own_token(UChar32 c) {
    return (c >= 0x3005 && c <= 0x3007) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

void append_utf8(UChar32 c, std::string &out) {
    char bytes[U8_MAX_LENGTH];
    int n = 0;
    U8_APPEND_UNSAFE(bytes, n, c);
    out.append(bytes, std::size_t(n));
}

// Text as NFKC in UTF-16, in buffers kept per thread.
const std::u16string &nfkc(std::string_view text) {
    thread_local std::u16string utf16, normal;
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = 0;
    utf16.resize(text.size() + 1);
    u_strFromUTF8WithSub(reinterpret_cast<UChar *>(utf16.data()), int32_t(utf16.size()), &length, text.data(),
                         int32_t(text.size()), 0xFFFD, nullptr, &error);
    if (U_FAILURE(error)) length = 0;
    utf16.resize(std::size_t(length));
    error = U_ZERO_ERROR;
    const UNormalizer2 *form = unorm2_getNFKCInstance(&error);
    if (U_FAILURE(error)) return utf16;
    const auto *source = reinterpret_cast<const UChar *>(utf16.data());
    // Most text is NFKC already: only what follows the normal part is
    // normalized.
    const int32_t normal_part = unorm2_spanQuickCheckYes(form, source, length, &error);
    if (U_FAILURE(error) || normal_part == length) return utf16;
    normal.assign(utf16, 0, std::size_t(normal_part));
    std::u16string rest;
    rest.resize(std::size_t(length - normal_part) * 3 + 16);
    for (;;) {
        error = U_ZERO_ERROR;
        const int32_t n = unorm2_normalize(form, source + normal_part, length - normal_part,
                                           reinterpret_cast<UChar *>(rest.data()), int32_t(rest.size()), &error);
        if (error == U_BUFFER_OVERFLOW_ERROR) {
            rest.resize(std::size_t(n));
            continue;
        }
        if (U_FAILURE(error)) return utf16;
        rest.resize(std::size_t(n));
        break;
    }
    normal += rest;
    return normal;
}

template <typename Each>
void each_code_point(const std::u16string &text, Each each) {
    const auto *s = reinterpret_cast<const UChar *>(text.data());
    const int32_t length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(s, i, length, c);
        if (U_IS_SURROGATE(c)) c = 0xFFFD;
        each(c);
    }
}

bool ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Most text and keys are ASCII, kana, kanji and Japanese punctuation,
// which NFKC leaves as they are and which compose with nothing, and
// full-width ASCII, which NFKC makes ASCII: these are folded here without
// ICU.  Any other character, or a byte that is no UTF-8, sends the whole
// text through ICU.
constexpr char32_t full_width_first = 0xFF01, full_width_last = 0xFF5E, full_width_offset = 0xFEE0;

// The NFKC form of c when it stands apart from its neighbours and is its
// own or full-width ASCII's; 0 for any other character.
char32_t plain_nfkc(char32_t c) {
    if (c < 0x80) return c;
    if ((c >= 0x3001 && c <= 0x3011) || (c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E ||
        (c >= 0x30A1 && c <= 0x30FE) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF))
        return c;
    if (c >= full_width_first && c <= full_width_last) return c - full_width_offset;
    return 0;
}

// Whether every character of text is one plain_nfkc knows (bytes that
// are no UTF-8 are none).
bool plain(std::string_view text) {
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    const int32_t length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || plain_nfkc(char32_t(c)) == 0) return false;
    }
    return true;
}

// Calls each(c) with the NFKC form of every character of plain text.
template <typename Each>
void each_plain(std::string_view text, Each each) {
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    const int32_t length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT_UNSAFE(s, i, c);
        each(plain_nfkc(char32_t(c)));
    }
}

}  // namespace

bool folded_without_icu(char32_t c) { return plain_nfkc(c) != 0; }

void append_search_text(std::string_view text, std::string &out) {
    if (ascii(text)) {
        out += text;
        return;
    }
    if (!plain(text)) {
        each_code_point(nfkc(text), [&out](UChar32 c) {
            if (own_token(c)) {
                if (!out.empty() && out.back() != ' ') out += ' ';
                append_utf8(c, out);
                out += ' ';
            } else {
                append_utf8(c, out);
            }
        });
        return;
    }
    // The same, written straight: at most five bytes for three, a
    // character between spaces.
    std::size_t n = out.size();
    out.resize(n + 2 * text.size());
    char *o = out.data();
    each_plain(text, [&](char32_t c) {
        const bool own = own_token(UChar32(c));
        if (own && n > 0 && o[n - 1] != ' ') o[n++] = ' ';
        U8_APPEND_UNSAFE(o, n, c);
        if (own) o[n++] = ' ';
    });
    out.resize(n);
}

void append_folded_key(std::string_view key, std::string &out) {
    // ASCII is its own NFKC: only its case is folded.
    if (ascii(key)) {
        for (char c : key) out += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        return;
    }
    const auto hiragana = [](UChar32 c) {
        return (c >= 0x30A1 && c <= 0x30F6) || c == 0x30FD || c == 0x30FE ? c - 0x60 : c;  // katakana as hiragana
    };
    if (!plain(key)) {
        each_code_point(nfkc(key), [&](UChar32 c) { append_utf8(u_tolower(hiragana(c)), out); });
        return;
    }
    // The same, written straight: of the plain characters only ASCII has
    // case, and none grows.
    std::size_t n = out.size();
    out.resize(n + key.size());
    char *o = out.data();
    each_plain(key, [&](char32_t c) {
        const UChar32 folded = c >= 'A' && c <= 'Z' ? UChar32(c - 'A' + 'a') : hiragana(UChar32(c));
        U8_APPEND_UNSAFE(o, n, folded);
    });
    out.resize(n);
}

std::string search_phrase(std::string_view words) {
    std::string form;
    append_search_text(words, form);
    std::string phrase = "\"";
    for (char c : form) {
        if (c == '"') phrase += '"';
        phrase += c;
    }
    phrase += '"';
    return phrase;
}

}  // namespace vexport
