// Foldings and transliteration of query text, through ICU.  Internal to the
// look-up layer.  Every function takes and gives UTF-8; text that is not
// UTF-8 comes back as ICU reads it (U+FFFD for bad bytes).
#ifndef VORN_LOOKUP_FOLDING_H
#define VORN_LOOKUP_FOLDING_H

#include <string>
#include <string_view>
#include <vector>

namespace vorn_lookup {

std::string nfkc(std::string_view text);
std::string lower_case(std::string_view text);
std::string upper_case(std::string_view text);
std::string to_hiragana(std::string_view text);
std::string to_katakana(std::string_view text);
// Accented Latin letters as their base letters ("café" -> "cafe").
std::string strip_accents(std::string_view text);
// The hiragana readings of Latin text taken as romaji: Hepburn and the
// common keyboard forms (si, tu, hu, zi, sya, nn, ō, ô, "-" for ー); the spelling as
// typed first, then "oo" read as "ou" and "ee" as "ei".  Empty when the
// text does not read as romaji.
std::vector<std::string> romaji_readings(std::string_view text);

// Character classes of UTF-8 text (bad bytes count as neither).
bool has_japanese(std::string_view text);  // hiragana, katakana or kanji
bool has_kanji(std::string_view text);
// Latin letters (any width, with accents), with blanks, digits, "-", "'"
// and "." between them; at least one letter.
bool is_latin(std::string_view text);

}  // namespace vorn_lookup

#endif
