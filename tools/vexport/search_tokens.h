// A full-text tokenizer for the search forms (search_text.h) that gives
// what SQLite's own unicode61 tokenizer with remove_diacritics 2 gives,
// token for token, only faster: most tokens of a search form are single
// kana and kanji between spaces, and ASCII words, and those it makes
// itself from what unicode61 was seen to make of each character alone;
// whatever else there is between two spaces it hands to unicode61.
//
// The database vexport writes names unicode61, which any sqlite3 has; the
// index is built with this one, on connections of vexport's own.
#ifndef VEXPORT_SEARCH_TOKENS_H
#define VEXPORT_SEARCH_TOKENS_H

#include <sqlite3.h>

namespace vexport {

// The tokenizer's name for the tokenize option: "vexport_search".
extern const char search_tokenizer[];

// Registers the tokenizer on db; false when this SQLite has no FTS5, or
// unicode61 cannot be found there.
bool register_search_tokenizer(sqlite3 *db);

}  // namespace vexport

#endif
