// Searches inside the library: word preparation (word.cpp), the search
// context that combined lookups share (search.cpp).
#ifndef VORN_SEARCH_H
#define VORN_SEARCH_H

#include <vector>

#include "internal.h"

namespace vorn {

// The index (word.cpp) that a word of the class is looked up in: the
// subbook's alphabet or kana index when the word is of that class and the
// index is there, else its general one; the end-word indexes when endword.
// Null when the chosen index is missing.
const SearchMethod *class_index(const Subbook *subbook, int word_class, bool endword);

// Word preparation (word.cpp) with the rule codes of the given index, or,
// when rules is null, of the word index the word's class selects; with
// raw_pairs as set_word.
int prepare_word(Book *book, const SearchMethod *rules, char *word, char *canonical, const char *input,
                 bool raw_pairs);

// The search context (search.cpp), for searches that combine lookups.
// A typed word as the library takes it: converted from UTF-8 or Shift JIS
// when the kanji mode says so (into the book's word copy or the calling
// thread's inputword_sjis: valid until the next call); *raw_pairs tells whether it may hold raw_pair_mark pairs for
// prepare_word.  Null with vorn_error set.
const char *search_input(Book *book, const char *input, bool *raw_pairs);
// Ends the current search (vorn_hit_list then fails as after a failed one)
// and records the book and its current subbook, if any, as the next one's.
void begin_search(Book *book);
// Appends every hit of an exact-word lookup of the prepared forms in the
// index whose first page is given, reading each of its pages once; 0 or -1.
// The current subbook must be set; leaves no usable search.
int collect_exact_hits(Book *book, int first_page, const char *word, const char *canonical,
                       std::vector<Hit> &hits);
// Makes hits the current search's: vorn_hit_list hands them out in order.
void serve_hits(Book *book, std::vector<Hit> &&hits);
// Index pages read by the calling thread since it started, for
// measurements.
extern thread_local long index_pages_read;

// Word preparation that also takes raw_pair_mark pairs (word.cpp).
int set_word(Book *book, char *word, char *canonical, const char *input, bool raw_pairs);
int set_endword(Book *book, char *word, char *canonical, const char *input, bool raw_pairs);

}  // namespace vorn

#endif
