// The look-up layer: what a person types, turned into the entries they
// mean, ranked.  A static library on the public interface (vorn.h) and the
// shared renderer, used by vquery and vserve.
//
//   vorn_lookup::Lookup lookup;                  // one per program (or thread)
//   std::vector<vorn_lookup::Source> sources = {{&book, 0, "dict"}};
//   std::vector<vorn_lookup::Hit> hits;
//   std::string error;
//   if (lookup.run("食べた", sources, hits, &error) == 0) ...
//
// A query may be a headword or reading (kanji, kana or mixed), a folded
// form of one (full-width or half-width, either case, hiragana for
// katakana, accented letters for plain ones), an inflected Japanese verb
// or adjective, romaji, English (or any Latin) words, or a pattern "ca*"
// (words that begin with "ca") or "*ness" (words that end with "ness").
// Each form is tried in turn, from the closest reading down, and the hits
// of every subbook are merged into one ranking:
//   1. the match kind (the order of Match below);
//   2. for keyword and Latin hits, where the word stands in the entry (the
//      whole first gloss beats a word inside a later sentence), then the
//      entry's length;
//   3. commonness: the frequency list's rank when one is given and names
//      the headword, else MeCab's word cost of a Japanese headword;
//   4. the sources' order and the text position, for stability.
// An entry reached by several keys appears once, with its best reason.
//
// The MeCab tagger and the ICU transliterators are made at the first query
// that needs them, once per process.  Without MeCab's dictionary the layer
// still answers, without analysis, and says once why (Options::warn).
#ifndef VORN_LOOKUP_H
#define VORN_LOOKUP_H

#include <climits>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorn.h"

namespace vorn_lookup {

struct TermClass {
    std::string rules;
    int cost;
};

// Yomitan-style deinflection classes of a Japanese term from MeCab's part of
// speech: "v1", "v5", "vs", "vk", "adj-i" (space-separated if several), ""
// for none; cost is MeCab's word cost for the term (lower is more common),
// or INT_MAX when MeCab does not know it as one word or is unavailable.
// Safe to call from several threads.
TermClass classify_term(std::string_view term_utf8);

// How a hit was reached, best first.
enum class Match {
    exact,      // the headword or key is the query itself
    folded,     // ... a folded form of the query (width, case, kana, accents)
    inflected,  // ... a dictionary form found by analysis
    romaji,     // ... the query read as romaji
    prefix,     // the key begins with the query
    keyword,    // the entry holds the query's words (keyword index)
    endword,    // the key ends with the query
};

// "exact", "folded", "inflected", "romaji", "prefix", "keyword", "endword".
const char *match_name(Match match);

// A bound book and one of its subbooks to look in.  name is how hits name
// the book (a directory name, a label of the program's choice).
struct Source {
    Book *book = nullptr;
    SubbookCode subbook = 0;
    std::string name;
};

struct Hit {
    int rank = 0;            // 1 for the first hit
    std::size_t source = 0;  // index into the sources given
    Book *book = nullptr;
    SubbookCode subbook = 0;
    Position heading{};
    Position text{};
    std::string heading_text;  // plain UTF-8
    std::string preview;       // the entry's first lines after the heading, plain, on one line
    Match match = Match::exact;
    std::string reason;        // "食べた → 食べる (past)", "inu → いぬ", "keyword: apple"
};

struct Options {
    std::size_t limit = 20;           // hits at most
    std::size_t preview_length = 80;  // characters of a preview at most (0: none)
    // MeCab's dictionary directory; empty: $VORN_MECAB_DICDIR, else Debian's
    // mecab-ipadic-utf8, else MeCab's own configuration.
    std::string mecab_dicdir;
    // Receives each notice once (analysis unavailable, a bad frequency
    // list line); empty: notices go to standard error as "vorn: ...".
    std::function<void(const std::string &)> warn;
};

class Lookup {
public:
    explicit Lookup(Options options = {});
    ~Lookup();
    Lookup(const Lookup &) = delete;
    Lookup &operator=(const Lookup &) = delete;

    Options &options() { return options_; }

    // Loads a frequency list: one "word<TAB>rank" a line, a lower rank more
    // common; lines that do not parse are skipped.  Returns the number of
    // words taken, or -1 with *error set when the file cannot be read.
    int load_frequency_list(const std::string &path, std::string *error);

    // Looks query up in every source and fills hits (cleared first), ranked.
    // Returns 0, also when nothing matches, or -1 with *error set for a query
    // that cannot be looked up (empty, blank, not UTF-8, too long).  Runs
    // the library in UTF-8 mode and restores the kanji mode it found; the
    // sources' current subbooks may change.
    int run(std::string_view query, const std::vector<Source> &sources, std::vector<Hit> &hits,
            std::string *error);

    // Number of library calls that start a search, over the last run (for
    // the benchmark and the tests).
    int searches() const { return searches_; }

    // What the last run met of a damaged book, or "" when nothing: the
    // first search or hit list that failed on a book's data, with the
    // source's name and the library's message ("BOOK: MESSAGE").  The hits
    // found before and elsewhere are still in the run's list; a caller says
    // the damage as an error, as it says a failed search of its own.
    const std::string &damage() const { return damage_; }
    // The library's error code of that failure (0 when none).
    int damage_code() const { return damage_code_; }

    struct State;

private:
    Options options_;
    std::unique_ptr<State> state_;
    int searches_ = 0;
    std::string damage_;
    int damage_code_ = 0;
};

// The forms a query is tried in, as the layer reads it, without any book:
// the words the searches are given, each with its match kind and reason.
// For the fuzz target and the tests.
struct Candidate {
    std::string word;
    Match match = Match::exact;
    std::string reason;
};
struct Analysis {
    bool pattern = false;               // "ca*" or "*ness"
    bool latin = false;                 // Latin letters only (with blanks, digits, marks)
    std::vector<std::string> words;     // blank-separated words (for the keyword index)
    std::vector<Candidate> candidates;  // exact, folded, inflected, romaji forms
};
// Fills analysis from query; -1 with *error for a query that cannot be
// looked up.  dicdir as Options::mecab_dicdir; warn receives notices.
int analyse_query(std::string_view query, Analysis &analysis, std::string *error,
                  const std::string &dicdir = {},
                  const std::function<void(const std::string &)> &warn = {});

// A text cut into words for reading: every byte of the text belongs to one
// piece, in order.  A word is a content word with the endings that inflect
// it (食べられなかった is one word, 食べる its dictionary form); blanks,
// line breaks and marks are pieces that are no word.
struct Segment {
    std::size_t begin = 0;  // byte offset into the text
    std::string surface;    // the bytes of the text
    std::string base;       // dictionary form; empty for a piece that is no word
    std::string pos;        // the content word's part of speech (動詞, 名詞 ...)
};
// Fills segments from UTF-8 text; -1 with *error when the text is not
// UTF-8 or Japanese analysis is unavailable.  dicdir as
// Options::mecab_dicdir.
int segment_text(std::string_view text, std::vector<Segment> &segments, std::string *error,
                 const std::string &dicdir = {});

}  // namespace vorn_lookup

#endif
