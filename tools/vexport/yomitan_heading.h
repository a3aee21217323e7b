// vexport: the written forms and the reading of an entry, split from its
// heading, for the formats that file an entry under its words (Yomitan
// term rows, StarDict synonyms).
#ifndef VEXPORT_YOMITAN_HEADING_H
#define VEXPORT_YOMITAN_HEADING_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexport {

struct HeadingTerms {
    std::vector<std::string> terms;  // written forms, at least one when the heading has text
    std::string reading;             // kana; empty when the terms are their own reading
};

// A rule of the user's: a regular expression with the named groups term
// and reading, searched for in the heading.
class HeadingRule {
public:
    // Null, with a message in error, when the expression does not compile
    // or lacks one of the groups.
    static std::unique_ptr<HeadingRule> compile(const std::string &expression, std::string &error);
    ~HeadingRule();
    // False when the heading does not match.  Safe on any thread.
    bool apply(std::string_view heading, HeadingTerms &out) const;

private:
    HeadingRule() = default;
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

// The heading split by the rule given (when it matches), else by the
// built-in shapes tried in turn:
//   よみ【表記】, よみ〔表記〕   several forms inside split at '・'
//   表記 [よみ], 表記（よみ）    the part in brackets kana only
//   kana only, or anything else: the whole heading as the term.
// Readings lose the boundary marks ‐ - ・ ＝ that dictionaries write in
// them; forms lose the marks × ▽ ▼ that flag unusual characters.
HeadingTerms split_heading(std::string_view heading, const HeadingRule *rule = nullptr);

// The rule of --heading-rule: set once, before the export starts (-1
// with a message in error when it is no rule); null when none was given.
int set_heading_rule(const std::string &expression, std::string &error);
const HeadingRule *heading_rule();

// How a term inflects, for Yomitan's deinflection: rules "v1", "v5",
// "vs", "vk", "adj-i" or "" (no inflection known), and a score of how
// common it is (higher: more common; 0 when nothing is known).
struct TermRules {
    std::string rules;
    int score = 0;
};
TermRules term_rules(std::string_view term);

// True for the indexes whose keys name the entry itself: the word and
// end-word indexes (not the keyword index, nor multi-search fields).
bool word_index(const char *index);

// True when text holds kana (and the long-vowel and boundary marks) only.
bool kana_only(std::string_view text);
// True when text holds a kana.
bool has_kana(std::string_view text);
// True when text holds a kanji.
bool has_kanji(std::string_view text);

}  // namespace vexport

#endif
