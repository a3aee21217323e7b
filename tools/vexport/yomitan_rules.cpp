// vexport: how a term inflects, for Yomitan's deinflection, from the
// look-up layer's morphology (MeCab's part of speech and word cost).
#include <algorithm>
#include <climits>

#include "lookup.h"
#include "yomitan_heading.h"

namespace vexport {

// The word cost (lower: more common) becomes a score (higher: more
// common); a term MeCab does not know as one word scores 0.  A term of
// no kana and no kanji (a Latin word, a number) is no Japanese word to
// inflect and is not analysed: MeCab is one at a time behind the look-up
// layer's lock, and most of an export's time when it is asked of every key.
TermRules term_rules(std::string_view term) {
    if (!has_kanji(term) && !has_kana(term)) return {};
    const vorn_lookup::TermClass c = vorn_lookup::classify_term(term);
    TermRules out;
    out.rules = c.rules;
    if (c.cost != INT_MAX) out.score = std::clamp(20000 - c.cost, 1, 40000);
    return out;
}

}  // namespace vexport
