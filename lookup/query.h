// The query forms of the look-up layer, each made only when asked for.
// Internal to the layer.
#ifndef VORN_LOOKUP_QUERY_H
#define VORN_LOOKUP_QUERY_H

#include <string>
#include <string_view>
#include <vector>

#include "lookup.h"

namespace vorn_lookup {

class Analyser;

// Longer queries are refused: no index key is that long.
constexpr std::size_t max_query_bytes = 1024;

// The query with control characters as blanks, blanks collapsed and
// trimmed; -1 with *error for a query that is too long, not UTF-8 or blank.
int clean_query(std::string_view query, std::string &clean, std::string *error);

// Folded forms (width, case, kana, accents), different from the query.
std::vector<Candidate> folded_forms(std::string_view query);
// Dictionary forms by analysis, and the words of a query of several words.
std::vector<Candidate> inflected_forms(std::string_view query, Analyser &analyser);
// Hiragana (and katakana) readings of romaji.
std::vector<Candidate> romaji_forms(std::string_view query);

}  // namespace vorn_lookup

#endif
