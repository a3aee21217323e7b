// Dictionaries shaped like real ones, for the look-up layer: subbooks of
// entries with a heading line and a body, a word index of every entry's
// keys (readings, headwords, Latin words), an end-word index of the same
// keys and a keyword index, all in one EB book.
//
//   write_dictionary(dir.path, {{"JE", "和英", {{"いぬ【犬】", "(名) dog", {"いぬ", "犬"}, {"dog"}}}}});
#ifndef VORN_TEST_DICTIONARY_WRITER_H
#define VORN_TEST_DICTIONARY_WRITER_H

#include <string>
#include <vector>

#include "vorn.h"

namespace vorn_test {

struct DictionaryEntry {
    std::string heading;                // UTF-8, JIS X 0208 characters and ASCII
    std::string body;                   // lines after the heading, "\n" between them
    std::vector<std::string> keys;      // word and end-word index keys (UTF-8)
    std::vector<std::string> keywords;  // keyword index keys (UTF-8)
};

struct DictionarySubbook {
    std::string directory;  // up to 8 characters
    std::string title;      // UTF-8
    std::vector<DictionaryEntry> entries;
    bool endword_index = true;
    bool keyword_index = true;
};

// An index key as the book stores it: ASCII letters and digits full-width
// and in upper case, other ASCII left out, the rest in JIS X 0208.
std::string dictionary_key(const std::string &utf8);

// Writes the book into dir; returns each subbook's entry positions, in the
// order given.  Entries follow each other on the text pages.
std::vector<std::vector<Position>> write_dictionary(const std::string &dir,
                                                    const std::vector<DictionarySubbook> &subbooks);

}  // namespace vorn_test

#endif
