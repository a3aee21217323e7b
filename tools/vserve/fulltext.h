// Full-text search in a database that vexport --format sqlite wrote: its
// trigram index over headings and text, answered as entries of the served
// subbooks.
#ifndef VSERVE_FULLTEXT_H
#define VSERVE_FULLTEXT_H

#include <string>
#include <vector>

#include "library.h"

namespace vserve {

struct FulltextHit {
    int book, subbook;  // served numbers
    Position position;
    std::string heading;
};

// Opens the database read-only and matches its subbooks to the served ones
// by directory name; false with *message when it cannot be used.
bool open_fulltext(Library &library, const std::string &path, std::string *message);
void close_fulltext();
bool have_fulltext();

// The entries whose heading or text holds the words (as one phrase), at
// most count of them after skipping first, in the index's order of
// relevance.  False when the query fails.
bool search_fulltext(const std::string &words, int first, int count, std::vector<FulltextHit> *hits,
                     bool *more);

}  // namespace vserve

#endif
