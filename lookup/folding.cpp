// ICU's normalisers and transliterators, made at their first use and
// shared by the process: a transliterator is not made for concurrent use,
// so each runs under its own lock.
#include "folding.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>

namespace vorn_lookup {

namespace {

std::string utf8(const icu::UnicodeString &s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
}

// The keyboard forms that ICU's Latin-Hiragana does not read as people
// type them, rewritten to the Hepburn it reads: Kunrei syllables, "nn" for
// ん, vowels with a macron or circumflex for long vowels, and "-" after a
// vowel for the long-vowel mark of loanwords.
const char16_t *const keyboard_rules =
    u":: Lower ();"
    u":: NFD ();"
    u"o \u0302 > ou; o \u0304 > ou; u \u0302 > uu; u \u0304 > uu;"
    u"a \u0302 > aa; a \u0304 > aa; e \u0302 > ee; e \u0304 > ee; i \u0302 > ii; i \u0304 > ii;"
    u":: NFC ();"
    u"sh > sh; ch > ch; ts > ts;"
    u"si > shi; ti > chi; tu > tsu; hu > fu; zi > ji;"
    u"sy > sh; ty > ch; zy > j; jy > j;"
    u"nn } [aiueoy] > n \\' n; nn > n \\';"
    u"[aiueo] { '-' > \u30FC;";

// The once flag covers the making of t and the mutex its use; t stays null when ICU could not make
// it.
struct Translit {
    std::once_flag once;
    std::unique_ptr<icu::Transliterator> t;
    std::mutex mutex;
};

// kinds is no transliteration but the size of the table in translit, so it has to stay last.
enum Kind { hira_kata, kata_hira, accents, keyboard, latin_hira, kinds };

Translit &translit(Kind kind) {
    static Translit table[kinds];
    Translit &t = table[kind];
    // The lambda returns normally even when ICU fails, so the attempt counts as done: a kind that
    // could not be made stays null for the life of the process and is not tried again.
    std::call_once(t.once, [&] {
        UErrorCode e = U_ZERO_ERROR;
        switch (kind) {
        case hira_kata:
            t.t.reset(icu::Transliterator::createInstance("Hiragana-Katakana", UTRANS_FORWARD, e));
            break;
        case kata_hira:
            t.t.reset(icu::Transliterator::createInstance("Katakana-Hiragana", UTRANS_FORWARD, e));
            break;
        case accents:
            // NFD splits é into e and a combining mark, the mark is removed, and NFC joins again
            // whatever else was split.
            t.t.reset(icu::Transliterator::createInstance("NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, e));
            break;
        case keyboard: {
            UParseError pe;
            // Rules are tried in order at each position, so "sh > sh" and "ch > ch" take their
            // letters before "hu > fu" can see the h; without them "shu" would become "sfu".
            // "konna" becomes "kon'na" and "honn" becomes "hon'", where the apostrophe closes the
            // ん.
            t.t.reset(icu::Transliterator::createFromRules("vorn-keyboard-romaji", icu::UnicodeString(keyboard_rules),
                                                           UTRANS_FORWARD, pe, e));
            break;
        }
        case latin_hira:
            t.t.reset(icu::Transliterator::createInstance("Latin-Hiragana", UTRANS_FORWARD, e));
            break;
        default: break;
        }
        // Drops whatever came back with an error, so that run has only the pointer to test.
        if (U_FAILURE(e)) t.t.reset();
    });
    return t;
}

icu::UnicodeString run(Kind kind, icu::UnicodeString s) {
    Translit &t = translit(kind);
    // Without its transliterator a fold leaves the text unchanged, and add then drops it as equal
    // to a form already known. The pointer can be read outside the lock because it is set only
    // inside call_once.
    if (!t.t) return s;
    // The lock belongs to one kind, so different kinds can run at the same time on different
    // threads.
    std::lock_guard<std::mutex> lock(t.mutex);
    t.t->transliterate(s);
    return s;
}

std::string run(Kind kind, std::string_view text) { return utf8(run(kind, unicode(text))); }

// Calls f(code point) for each character; bad bytes give a negative value.
template <typename F>
void each(std::string_view text, F f) {
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    const int32_t n = int32_t(text.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        // U8_NEXT moves i on by at least one byte even over malformed input, so the loop always
        // ends.
        U8_NEXT(s, i, n, c);
        f(c);
    }
}

std::string strip_blanks(std::string text) {
    // Removes the ASCII blank only; romaji_readings applies nfkc beforehand, which turns the
    // ideographic space into that blank. Going byte by byte cannot split a character, as 0x20
    // never occurs inside a longer UTF-8 sequence.
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

bool latin_script(UChar32 c) {
    UErrorCode e = U_ZERO_ERROR;
    return uscript_getScript(c, &e) == USCRIPT_LATIN && U_SUCCESS(e);
}

bool hiragana_only(const icu::UnicodeString &s) {
    // Empty text is no reading; without this test the loop would let it pass.
    if (s.isEmpty()) return false;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        // The long-vowel mark U+30FC lies in the katakana block and is let in by itself, since the
        // keyboard rules write it for "-". One other character, such as a leftover letter or
        // digit, rejects the whole text.
        if (!((c >= 0x3041 && c <= 0x309F) || c == 0x30FC)) return false;
    }
    return true;
}

}  // namespace

std::string nfkc(std::string_view text) {
    UErrorCode e = U_ZERO_ERROR;
    const icu::Normalizer2 *n = icu::Normalizer2::getNFKCInstance(e);
    // On an ICU failure the text comes back as given, so callers need no error path.
    if (U_FAILURE(e)) return std::string(text);
    const icu::UnicodeString out = n->normalize(unicode(text), e);
    return U_FAILURE(e) ? std::string(text) : utf8(out);
}

// The root locale keeps the result independent of the machine's settings; under Turkish rules "I"
// would not become "i".
std::string lower_case(std::string_view text) { return utf8(unicode(text).toLower(icu::Locale::getRoot())); }
std::string upper_case(std::string_view text) { return utf8(unicode(text).toUpper(icu::Locale::getRoot())); }
std::string to_hiragana(std::string_view text) { return run(kata_hira, text); }
std::string to_katakana(std::string_view text) { return run(hira_kata, text); }
std::string strip_accents(std::string_view text) { return run(accents, text); }

std::vector<std::string> romaji_readings(std::string_view text) {
    std::vector<std::string> out;
    if (!is_latin(text)) return out;
    // The order matters: nfkc first makes full-width letters and blanks ASCII, then the blanks go,
    // since hiragana_only would refuse them, and only then can the keyboard rules match.
    const icu::UnicodeString typed = run(keyboard, unicode(strip_blanks(nfkc(text))));
    std::vector<icu::UnicodeString> spellings = {typed};
    icu::UnicodeString ou = typed, ei = typed;
    // "tookyoo" is tried as typed and as "toukyou"; its "ee" variant equals the typed spelling and
    // is not added. Each variant starts from the typed text, so no spelling has both replacements
    // made.
    ou.findAndReplace(u"oo", u"ou");
    ei.findAndReplace(u"ee", u"ei");
    for (const auto &s : {ou, ei})
        if (s != typed) spellings.push_back(s);
    for (const auto &s : spellings) {
        const icu::UnicodeString kana = run(latin_hira, s);
        if (!hiragana_only(kana)) continue;
        std::string reading = utf8(kana);
        bool seen = false;
        // Different spellings can end in the same kana; the first one keeps its place.
        for (const auto &r : out) seen = seen || r == reading;
        if (!seen) out.push_back(std::move(reading));
    }
    return out;
}

bool has_japanese(std::string_view text) {
    bool found = false;
    each(text, [&](UChar32 c) {
        // The first range runs through hiragana and katakana, and 0xFF66 to 0xFF9F is half-width
        // katakana. The ideographic space U+3000 and full-width Latin letters lie outside, so they
        // do not make a text Japanese. Bad bytes are negative and fall in no range.
        if ((c >= 0x3041 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0x20000 && c <= 0x2FFFF) || c == 0x3005)
            found = true;
    });
    return found;
}

bool has_kanji(std::string_view text) {
    bool found = false;
    each(text, [&](UChar32 c) {
        // The ranges of has_japanese without the kana; U+3005 (々) counts as kanji because it
        // stands for a repeated one.
        if ((c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF) ||
            c == 0x3005)
            found = true;
    });
    return found;
}

bool is_latin(std::string_view text) {
    // Two flags are needed because some characters set neither: blanks, digits, the permitted
    // marks and combining accents may accompany letters but do not make a text Latin.
    bool letter = false, other = false;
    each(text, [&](UChar32 c) {
        // Bad bytes are sorted out before the ICU property calls, which expect a real code point.
        if (c < 0) {
            other = true;
        } else if (u_isalpha(c) && latin_script(c)) {
            letter = true;
        } else if (c == ' ' || c == '-' || c == '\'' || c == '.' || (c >= '0' && c <= '9') || c == 0x3000 ||
                   (c >= 0xFF10 && c <= 0xFF19) || u_getCombiningClass(c) > 0) {
        } else {
            // One letter of another script or one sign not listed above is enough to refuse the
            // text.
            other = true;
        }
    });
    // "123" has no letter and fails, "route 66" passes, and "Tシャツ" fails through its katakana.
    return letter && !other;
}

}  // namespace vorn_lookup
