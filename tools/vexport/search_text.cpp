// The search forms of text, through ICU's NFKC and case mapping.
#include "search_text.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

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
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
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

}  // namespace

void append_search_text(std::string_view text, std::string &out) {
    if (ascii(text)) {
        out += text;
        return;
    }
    each_code_point(nfkc(text), [&out](UChar32 c) {
        if (own_token(c)) {
            if (!out.empty() && out.back() != ' ') out += ' ';
            append_utf8(c, out);
            out += ' ';
        } else {
            append_utf8(c, out);
        }
    });
}

void append_folded_key(std::string_view key, std::string &out) {
    // ASCII is its own NFKC: only its case is folded.
    if (ascii(key)) {
        for (char c : key) out += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        return;
    }
    each_code_point(nfkc(key), [&out](UChar32 c) {
        if ((c >= 0x30A1 && c <= 0x30F6) || c == 0x30FD || c == 0x30FE) c -= 0x60;  // katakana as hiragana
        append_utf8(u_tolower(c), out);
    });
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
