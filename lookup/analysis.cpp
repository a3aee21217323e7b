// What a query may mean: the forms it is looked up in, each with the match
// kind it gives and the reason shown beside its hits.
#include <cstring>

#include "folding.h"
#include "lookup.h"
#include "morphology.h"
#include "query.h"
#include "render.h"

namespace vorn_lookup {

namespace {

// The size test must come first: it keeps the start position given to substr from wrapping below
// zero when the suffix is longer than s.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The label of one word that follows a verb or adjective, or "".
std::string label_of(const Morpheme &m) {
    if (m.pos == "助動詞") {
        if (m.conj_type == "特殊・タ") return "past";
        if (m.conj_type == "特殊・マス") return "polite";
        if (m.conj_type == "特殊・ナイ" || m.conj_type == "特殊・ヌ" || m.base == "ん") return "negative";
        if (m.conj_type == "特殊・タイ") return "-tai";
        if (m.base == "う" || m.base == "よう") return "volitional";
        // Any other auxiliary adds nothing to the reason shown, so です after an adjective leaves no
        // label.
        return "";
    }
    if (m.pos == "助詞") {
        if (m.base == "て" || m.base == "で") return "te-form";
        if (m.base == "ば") return "conditional";
        return "";
    }
    // Only verbs leaning on the word before them are labelled. Beyond the voices named here the
    // label is the verb itself: 食べている gives "te-form" for て, then "いる".
    if (m.pos == "動詞" && (m.pos1 == "接尾" || m.pos1 == "非自立")) {
        if (m.base == "れる") return "passive";
        if (m.base == "られる") return "passive or potential";
        if (m.base == "せる" || m.base == "させる") return "causative";
        return m.base != "*" ? m.base : m.surface;
    }
    if (m.pos == "形容詞" && m.pos1 == "非自立") return m.base != "*" ? m.base : m.surface;
    return "";
}

bool is_conjugating_head(const Morpheme &m) {
    // A base of "*" means MeCab has no dictionary form for the word, so there would be nothing to
    // look up.
    return (m.pos == "動詞" || m.pos == "形容詞") && m.pos1 == "自立" && m.base != "*";
}

bool is_content(const Morpheme &m) {
    // Bound nouns, suffixes, pronouns and numbers are left out, as they would take up places in
    // the short word list of inflected_forms.
    if (m.pos == "名詞") return m.pos1 != "非自立" && m.pos1 != "接尾" && m.pos1 != "代名詞" && m.pos1 != "数";
    if (m.pos == "動詞" || m.pos == "形容詞") return m.pos1 == "自立";
    return m.pos == "副詞" || m.pos == "連体詞" || m.pos == "感動詞";
}

// The godan verb whose potential form is the ichidan verb base ("書ける" ->
// "書く"), when MeCab knows it as a godan verb; "" otherwise.
std::string godan_of_potential(Analyser &a, const std::string &base) {
    static const char *const pairs[][2] = {{"け", "く"}, {"げ", "ぐ"}, {"せ", "す"}, {"て", "つ"}, {"ね", "ぬ"},
                                           {"べ", "ぶ"}, {"め", "む"}, {"れ", "る"}, {"え", "う"}};
    // Six bytes are two kana, the least that can hold an e-row kana and る.
    if (!ends_with(base, "る") || base.size() < 6) return "";
    const std::string stem = base.substr(0, base.size() - 3);
    // The endings differ from each other, so one pair at most fits. 書ける leaves the stem 書け, け
    // becomes く, and 書く is returned if its rules contain "v5". An ordinary ichidan verb goes the
    // same way: 食べる makes 食ぶ, which is dropped unless classify reports it as godan.
    for (const auto &p : pairs) {
        if (!ends_with(stem, p[0])) continue;
        std::string godan = stem.substr(0, stem.size() - std::strlen(p[0])) + p[1];
        std::string rules;
        int cost;
        classify(a, godan, rules, cost);
        if (rules.find("v5") != std::string::npos) return godan;
    }
    return "";
}

void add(std::vector<Candidate> &out, const std::string &word, Match match, std::string reason,
         std::string_view query) {
    // The first reason given for a word stays and later ones are dropped, so callers add the
    // plainest explanation first. The query itself is never a candidate here; analyse_query lists
    // it separately.
    if (word.empty() || word == query) return;
    for (const Candidate &c : out)
        if (c.word == word) return;
    out.push_back({word, match, std::move(reason)});
}

}  // namespace

std::vector<Candidate> folded_forms(std::string_view query) {
    std::vector<Candidate> out;
    const std::string q(query);
    const std::string wide = nfkc(q);
    // Every later fold starts from this width-folded text, not from the query: "ＣＡＦＥ" gives "CAFE"
    // (width), then "cafe" (case), and its upper case is dropped as already listed.
    add(out, wide, Match::folded, q + " → " + wide + " (width)", q);
    const std::string lower = lower_case(wide);
    add(out, lower, Match::folded, q + " → " + lower + " (case)", q);
    const std::string upper = upper_case(wide);
    add(out, upper, Match::folded, q + " → " + upper + " (case)", q);
    // Kana folds serve Japanese text and accent folds the rest; a query mixing both scripts takes
    // the kana branch.
    if (has_japanese(wide)) {
        const std::string hira = to_hiragana(wide);
        add(out, hira, Match::folded, q + " → " + hira + " (kana)", q);
        const std::string kata = to_katakana(wide);
        add(out, kata, Match::folded, q + " → " + kata + " (kana)", q);
    } else {
        const std::string plain = strip_accents(wide);
        add(out, plain, Match::folded, q + " → " + plain + " (accents)", q);
        // Lower case is applied again because the accent-free form keeps its capitals: "Café"
        // gives "café", "CAFÉ", "Cafe" and, from here, "cafe".
        const std::string plain_lower = lower_case(plain);
        add(out, plain_lower, Match::folded, q + " → " + plain_lower + " (accents)", q);
    }
    return out;
}

std::vector<Candidate> inflected_forms(std::string_view query, Analyser &a) {
    std::vector<Candidate> out;
    const std::string q(query);
    std::vector<Morpheme> ms;
    // The has_japanese test stands first so that text without kana or kanji is never given to
    // analyse. A failed analysis gives an empty list, not an error.
    if (!has_japanese(q) || !analyse(a, q, ms) || ms.empty()) return out;
    // The dictionary form of a leading verb or adjective (or a suru noun),
    // with the forms of the words that follow it.
    const Morpheme &first = ms[0];
    // Index of the first word to be labelled; it moves past する when that verb is taken as part of
    // a suru noun.
    std::size_t next = 1;
    std::string head;
    std::vector<std::string> labels;
    if (is_conjugating_head(first)) {
        head = first.base;
    } else if (first.pos == "名詞" && first.pos1 == "サ変接続" && ms.size() > 1 && ms[1].pos == "動詞" &&
               ms[1].base == "する") {
        head = first.surface;
        // Pushed by hand, since label_of gives nothing for an independent する. 勉強しました thus has the
        // head 勉強 with "する polite past".
        labels.push_back("する");
        next = 2;
    }
    if (!head.empty()) {
        for (std::size_t i = next; i < ms.size(); ++i) {
            const std::string l = label_of(ms[i]);
            // Only neighbouring repeats are merged; a label that returns after a different one is
            // kept, so the reason follows the order of the words.
            if (!l.empty() && (labels.empty() || labels.back() != l)) labels.push_back(l);
        }
        std::string joined;
        for (const auto &l : labels) joined += (joined.empty() ? "" : " ") + l;
        // A single word already in its dictionary form has no inflection to explain. 食べました splits
        // into 食べ, まし and た, and gives 食べる with "(polite past)".
        if (ms.size() > 1 || first.surface != head)
            add(out, head, Match::inflected, q + " → " + head + (joined.empty() ? "" : " (" + joined + ")"), q);
        // A potential verb is itself ichidan in MeCab's eyes, so 書けます has the head 書ける; the verb
        // it comes from, 書く, is added after it as "(potential polite)".
        if (first.pos == "動詞" && first.conj_type.rfind("一段", 0) == 0) {
            const std::string godan = godan_of_potential(a, head);
            if (!godan.empty())
                add(out, godan, Match::inflected,
                    q + " → " + godan + " (potential" + (joined.empty() ? "" : " " + joined) + ")", q);
        }
    }
    // A query of several words also tries each of them.
    if (ms.size() > 1) {
        for (const Morpheme &m : ms) {
            // The limit counts the head and the godan verb added above as well, so a long sentence
            // yields eight candidates at most.
            if (out.size() >= 8) break;
            if (!is_content(m)) continue;
            // Words MeCab does not know have no base and are tried as written. A word equal to the
            // head is dropped by add, which keeps the more telling reason with its labels.
            const std::string word = m.base != "*" && !m.base.empty() ? m.base : m.surface;
            add(out, word, Match::inflected, q + " → " + word + " (word)", q);
        }
    }
    return out;
}

std::vector<Candidate> romaji_forms(std::string_view query) {
    std::vector<Candidate> out;
    const std::string q(query);
    // Each reading is followed at once by its katakana, so "inu" gives いぬ, then イヌ, and the order
    // of preference among the readings is kept.
    for (const std::string &reading : romaji_readings(q)) {
        add(out, reading, Match::romaji, q + " → " + reading, q);
        const std::string kata = to_katakana(reading);
        add(out, kata, Match::romaji, q + " → " + kata, q);
    }
    return out;
}

int clean_query(std::string_view query, std::string &clean, std::string *error) {
    const auto fail = [&](const char *why) {
        if (error) *error = why;
        return -1;
    };
    // Tested before clean is touched, so a query that is too long leaves the caller's string as it
    // was.
    if (query.size() > max_query_bytes) return fail("query too long (at most 1024 bytes)");
    clean.clear();
    // Control characters count as blanks, runs of blanks as one.
    for (std::size_t i = 0; i < query.size();) {
        const auto *p = reinterpret_cast<const unsigned char *>(query.data()) + i;
        // A length of 0 marks a malformed sequence, and refusing it here also keeps the loop from
        // standing still.
        const int n = vorn_render::utf8_length(p, query.size() - i);
        if (n == 0) return fail("query is not valid UTF-8");
        // The length is tested before the bytes, so p[1] and p[2] are read only when the character
        // has them. The C1 range ends below 0xA0: a no-break space (C2 A0) is not a blank here and
        // stays in the query.
        const bool blank = (n == 1 && (p[0] < 0x20 || p[0] == 0x7F || p[0] == ' ')) ||
                           (n == 2 && p[0] == 0xC2 && p[1] < 0xA0) ||         // C1 controls
                           (n == 3 && p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80);  // ideographic space
        if (blank) {
            // Nothing is written while clean is empty, which drops leading blanks; the one blank
            // that may remain at the end is removed after the loop. "  a \t b " becomes "a b".
            if (!clean.empty() && clean.back() != ' ') clean += ' ';
        } else {
            clean.append(query.data() + i, std::size_t(n));
        }
        i += std::size_t(n);
    }
    while (!clean.empty() && clean.back() == ' ') clean.pop_back();
    if (clean.empty()) return fail("empty query");
    return 0;
}

int analyse_query(std::string_view query, Analysis &analysis, std::string *error, const std::string &dicdir,
                  const std::function<void(const std::string &)> &warn) {
    // Reset first, so that a refused query does not leave the result of an earlier one behind.
    analysis = Analysis{};
    std::string q;
    if (clean_query(query, q, error) < 0) return -1;
    analysis.pattern = q.find('*') != std::string::npos;
    analysis.latin = is_latin(q);
    analysis.words = vorn_render::split_words(q, " ");
    // The cleaned query always comes first, ahead of its weaker forms.
    analysis.candidates.push_back({q, analysis.pattern ? Match::prefix : Match::exact, "exact: " + q});
    // A pattern is matched as typed: folding or analysing text with "*" in it would give forms of
    // no word.
    if (analysis.pattern) return 0;
    // The lists are joined from the closest kind of match to the loosest. Repeats are removed
    // within each list, not between them.
    for (auto &c : folded_forms(q)) analysis.candidates.push_back(std::move(c));
    for (auto &c : inflected_forms(q, analyser(dicdir, warn))) analysis.candidates.push_back(std::move(c));
    if (analysis.latin)
        for (auto &c : romaji_forms(q)) analysis.candidates.push_back(std::move(c));
    return 0;
}

}  // namespace vorn_lookup
