// The forms of text the SQLite database is searched by, shared by vexport,
// which writes them, and vserve, which queries them.
//
// Full text: an FTS5 table with SQLite's own unicode61 tokenizer over a
// search form of each heading and text, in which every kanji and kana is
// a token of its own (spaces around it) and the rest is NFKC (full-width
// letters and digits as ASCII, half-width kana as full-width); the
// tokenizer folds case and accents itself.  A Japanese word of any length
// is then found as a phrase of its characters ("林 檎"), a Latin word as a
// whole word, and word* as a prefix, with nothing but the stock sqlite3.
//
// Keys: a folded form beside each key, NFKC, lower case, katakana as
// hiragana, so that apple finds ＡＰＰＬＥ and りんご finds リンゴ.
#ifndef VEXPORT_SEARCH_TEXT_H
#define VEXPORT_SEARCH_TEXT_H

#include <string>
#include <string_view>

namespace vexport {

// Appends the search form of UTF-8 text (invalid bytes as U+FFFD).
void append_search_text(std::string_view text, std::string &out);

// Appends the folded form of a key.
void append_folded_key(std::string_view key, std::string &out);

// Whether c is a character the two above fold without ICU (they give
// what ICU gives): those are to be NFKC as they stand, whatever their
// neighbours, or full-width ASCII.
bool folded_without_icu(char32_t c);

// The full-text query that finds words as they stand: one phrase of the
// words' search form, quotes in it doubled, so that no query syntax gets
// through.
std::string search_phrase(std::string_view words);

}  // namespace vexport

#endif
