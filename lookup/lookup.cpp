// The look-up: the query's forms searched in every source, stage by stage,
// the hits merged, ranked and given a heading, a preview and a reason.
#include "lookup.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <tuple>
#include <unordered_map>

#include "folding.h"
#include "morphology.h"
#include "query.h"
#include "render.h"

namespace vorn_lookup {

const char *match_name(Match match) {
    switch (match) {
    case Match::exact: return "exact";
    case Match::folded: return "folded";
    case Match::inflected: return "inflected";
    case Match::romaji: return "romaji";
    case Match::prefix: return "prefix";
    case Match::keyword: return "keyword";
    case Match::endword: return "endword";
    }
    return "exact";
}

struct Lookup::State {
    vorn_render::Recorder recorder;
    std::unordered_map<std::string, long> frequency;
};

namespace {

// Hits taken from one search of one source at most: the index gives prefix
// and end-word hits in key order and keyword hits in text order, and the
// ones past this many are not read for ranking.
constexpr int prefix_hits_per_search = 64;
constexpr int keyword_hits_per_search = 256;
constexpr int exact_hits_per_search = 256;
// Bytes of text read to place a keyword in an entry.
constexpr std::size_t keyword_text_bytes = 2048;
constexpr long not_found = 1L << 40;

enum class Method { exact, prefix, endword, keyword };

struct Raw {
    std::size_t source = 0;
    Position heading{};
    Position text{};
    Match match = Match::exact;
    std::string reason;
    int sequence = 0;  // order found in: the stage, then the index
    // Ranking, filled for the hits that may reach the list.
    long gloss = 0;
    long length = 0;
    long frequency = LONG_MAX;
    long cost = LONG_MAX;
    std::string heading_text;
};

bool select(const Source &s) {
    if (!s.book) return false;
    if (vorn_subbook(s.book) == s.subbook) return true;
    return vorn_set_subbook(s.book, s.subbook) == 0;
}

vorn_render::Links links_of(Book *book) {
    vorn_render::Links links;
    links.external_text = [book](int wide, int code) {
        const char *t = vorn_gaiji_map_text(book, wide, code);
        return std::string(t ? t : "");
    };
    return links;
}

std::string plain(Book *book, const vorn_render::Entry &entry) {
    std::string out;
    vorn_render::to_plain(entry, links_of(book), out);
    std::string clean;
    vorn_render::clean_utf8(out, clean);
    return clean;
}

// The parts of a heading that name the word: "いぬ【犬】" gives いぬ and 犬,
// "犬 [いぬ]" gives 犬 and いぬ.
std::vector<std::string> heading_words(const std::string &heading) {
    static const char *const separators[] = {"【", "】", "[", "]", "［", "］", "(", ")", "（", "）", "〔", "〕",
                                             "《", "》", "・", "、", ",", " ", "　", "/", "／", "〈", "〉"};
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < heading.size();) {
        std::size_t match = 0;
        for (const char *s : separators) {
            const std::size_t n = std::char_traits<char>::length(s);
            if (heading.compare(i, n, s) == 0) {
                match = n;
                break;
            }
        }
        if (match) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            i += match;
        } else {
            word += heading[i++];
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

bool is_word_byte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80; }

// Where words stand in an entry's body (lower case, NFKC): 0 when they are
// the whole first gloss, else 1 + the byte offset of their first whole-word
// occurrence, not_found without one.
long gloss_score(const std::string &body, const std::string &words) {
    if (words.empty()) return not_found;
    static const char *const openers[][2] = {{"(", ")"}, {"[", "]"}, {"【", "】"}, {"〔", "〕"},
                                             {"《", "》"}, {"<", ">"}, {"〈", "〉"}, {"{", "}"}};
    std::size_t at = 0;
    for (bool again = true; again && at < body.size();) {
        again = false;
        while (at < body.size()) {
            const unsigned char c = static_cast<unsigned char>(body[at]);
            if ((c >= 'a' && c <= 'z') || c >= 0x80) break;
            ++at;
        }
        for (const auto &o : openers) {
            const std::size_t n = std::char_traits<char>::length(o[0]);
            if (body.compare(at, n, o[0]) != 0) continue;
            const std::size_t close = body.find(o[1], at + n);
            if (close == std::string::npos) break;
            at = close + std::char_traits<char>::length(o[1]);
            again = true;
            break;
        }
        // Circled numbers and other marks before the first sense.
        if (!again && at + 3 <= body.size() && static_cast<unsigned char>(body[at]) == 0xE2 &&
            static_cast<unsigned char>(body[at + 1]) >= 0x91 && static_cast<unsigned char>(body[at + 1]) <= 0x93) {
            at += 3;
            again = true;
        }
    }
    std::size_t end = body.size();
    for (const char *stop : {",", ";", ".", "\n", "(", "/", "、", "；", "。", "，"}) {
        const std::size_t found = body.find(stop, at);
        if (found != std::string::npos && found < end) end = found;
    }
    std::string first = body.substr(at, end - at);
    while (!first.empty() && first.back() == ' ') first.pop_back();
    if (first == words) return 0;
    for (std::size_t found = body.find(words); found != std::string::npos; found = body.find(words, found + 1)) {
        const bool left = found == 0 || !is_word_byte(static_cast<unsigned char>(body[found - 1]));
        const std::size_t after = found + words.size();
        const bool right = after >= body.size() || !is_word_byte(static_cast<unsigned char>(body[after]));
        if (left && right) return 1 + long(found);
    }
    return not_found;
}

// The text on one line: line breaks and runs of blanks as one blank, cut
// after that many characters with "…".
std::string one_line(const std::string &text, std::size_t characters) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto *p = reinterpret_cast<const unsigned char *>(text.data()) + i;
        int n = vorn_render::utf8_length(p, text.size() - i);
        if (n == 0) n = 1;
        const bool blank = text[i] == '\n' || text[i] == ' ' || text[i] == '\t';
        if (blank && (out.empty() || out.back() == ' ')) {
            ++i;
            continue;
        }
        if (count == characters) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += "…";
            return out;
        }
        if (blank) out += ' ';
        else out.append(text, i, std::size_t(n));
        ++count;
        i += std::size_t(n);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

Lookup::Lookup(Options options) : options_(std::move(options)), state_(std::make_unique<State>()) {}
Lookup::~Lookup() = default;

int Lookup::load_frequency_list(const std::string &path, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = path + ": cannot read the frequency list";
        return -1;
    }
    int taken = 0;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) continue;
        char *end = nullptr;
        const long rank = std::strtol(line.c_str() + tab + 1, &end, 10);
        if (end == line.c_str() + tab + 1 || rank < 0) continue;
        const std::string word = line.substr(0, tab);
        auto [it, inserted] = state_->frequency.emplace(word, rank);
        if (!inserted && rank < it->second) it->second = rank;
        ++taken;
    }
    return taken;
}

namespace {

// The hits of the searches a query's plan runs, in the order found, with
// the first damage met (a failed search on a book's data, a failed hit
// list).
struct Gathering {
    explicit Gathering(const std::vector<Source> &all) : sources(all) {}

    const std::vector<Source> &sources;
    std::vector<Raw> raw;
    int sequence = 0;
    int searches = 0;
    std::string damage;
    int damage_code = 0;
    std::vector<::Hit> batch = std::vector<::Hit>(256);

    void note_damage(const Source &source) {
        if (!damage.empty()) return;
        damage = source.name + ": " + vorn_error_message();
        damage_code = vorn_error;
    }

    // Runs one search in every source and keeps up to cap hits of each;
    // returns how many it kept.
    std::size_t search(const std::vector<std::string> &words, Method method, Match match,
                       const std::string &reason, int cap) {
        std::size_t found = 0;
        std::vector<const char *> pointers;
        for (const auto &w : words) pointers.push_back(w.c_str());
        pointers.push_back(nullptr);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            Book *book = sources[i].book;
            if (!select(sources[i])) continue;
            int result = -1;
            switch (method) {
            case Method::exact: result = vorn_search_exactword(book, pointers[0]); break;
            case Method::prefix: result = vorn_search_word(book, pointers[0]); break;
            case Method::endword:
                if (!vorn_have_endword_search(book)) continue;
                result = vorn_search_endword(book, pointers[0]);
                break;
            case Method::keyword:
                if (!vorn_have_keyword_search(book)) continue;
                result = vorn_search_keyword(book, pointers.data());
                break;
            }
            ++searches;
            // A word the subbook cannot hold fails its search too: only a
            // failure on the book's data is damage.
            if (result < 0) {
                if (vorn_error >= VORN_ERR_READ_CATALOG && vorn_error <= VORN_ERR_FORMAT_APPENDIX)
                    note_damage(sources[i]);
                continue;
            }
            int taken = 0;
            while (taken < cap) {
                const int n = vorn_hit_list(book, batch.data(), std::min(256, cap - taken));
                if (n < 0) note_damage(sources[i]);
                if (n <= 0) break;
                for (int k = 0; k < n; ++k) {
                    Raw r;
                    r.source = i;
                    r.heading = batch[k].heading;
                    r.text = batch[k].text;
                    r.match = match;
                    r.reason = reason;
                    r.sequence = sequence++;
                    raw.push_back(std::move(r));
                }
                taken += n;
            }
            found += std::size_t(taken);
        }
        return found;
    }
};

// A pattern, as the glob method: "ca*" begins with ca, "*ness" ends with
// ness.  -1 with *error for a pattern of no word.
int gather_pattern(Gathering &g, std::string pattern, std::string *error) {
    Method method = Method::exact;
    if (pattern.back() == '*') {
        pattern.pop_back();
        method = Method::prefix;
    }
    if (!pattern.empty() && pattern.front() == '*') {
        pattern.erase(0, 1);
        method = Method::endword;
    }
    if (pattern.empty()) {
        if (error) *error = "pattern without a word";
        return -1;
    }
    const Match match = method == Method::prefix ? Match::prefix
                        : method == Method::endword ? Match::endword
                                                    : Match::exact;
    const std::string reason = method == Method::prefix ? "begins with " + pattern
                               : method == Method::endword ? "ends with " + pattern
                                                           : "exact: " + pattern;
    g.search({pattern}, method, match, reason, method == Method::exact ? exact_hits_per_search : 1 << 20);
    return 0;
}

// A word or words, in the order of the match kinds: the query itself, its
// folded forms, its dictionary forms, its romaji readings (each tried only
// where the ones before found nothing), then words that begin with it,
// keywords and words that end with it.
void gather_words(Gathering &g, const std::string &q, const std::function<Analyser &()> &analysis) {
    const bool latin = is_latin(q);
    const bool japanese = has_japanese(q);
    std::size_t exact = g.search({q}, Method::exact, Match::exact, "exact: " + q, exact_hits_per_search);
    if (exact == 0)
        for (const Candidate &c : folded_forms(q))
            exact += g.search({c.word}, Method::exact, c.match, c.reason, exact_hits_per_search);
    if (exact == 0 && japanese)
        for (const Candidate &c : inflected_forms(q, analysis()))
            exact += g.search({c.word}, Method::exact, c.match, c.reason, exact_hits_per_search);
    std::string reading;
    if (exact == 0 && latin) {
        const std::vector<Candidate> romaji = romaji_forms(q);
        for (const Candidate &c : romaji) {
            const std::size_t n = g.search({c.word}, Method::exact, c.match, c.reason, exact_hits_per_search);
            if (n > 0 && reading.empty()) reading = c.word;
            exact += n;
        }
        // Inflected romaji: "tabemasu" is たべます, whose dictionary form is たべる.
        if (exact == 0)
            for (const Candidate &c : romaji) {
                if (exact > 0) break;
                for (const Candidate &d : inflected_forms(c.word, analysis()))
                    exact += g.search({d.word}, Method::exact, Match::romaji, q + " → " + d.reason,
                                      exact_hits_per_search);
            }
    }
    g.search({q}, Method::prefix, Match::prefix, "begins with " + q, prefix_hits_per_search);
    if (!reading.empty())
        g.search({reading}, Method::prefix, Match::prefix, "begins with " + reading + " (" + q + ")",
                 prefix_hits_per_search);
    if (latin) {
        // q is cleaned: its words stand one blank apart, as the reason lists them.
        const std::vector<std::string> words = vorn_render::split_words(q, " ");
        if (words.size() <= 5)
            g.search(words, Method::keyword, Match::keyword, "keyword: " + q, keyword_hits_per_search);
    }
    g.search({q}, Method::endword, Match::endword, "ends with " + q, prefix_hits_per_search);
}

// One entry once, with its best reason, in the order of the match kinds;
// only the kinds that reach into a list of limit hits are kept.
std::vector<Raw> best_of_each(std::vector<Raw> &raw, std::size_t limit) {
    std::map<std::tuple<std::size_t, int, int>, std::size_t> best;
    std::vector<Raw> unique;
    for (Raw &r : raw) {
        const auto key = std::make_tuple(r.source, r.text.page, r.text.offset);
        const auto it = best.find(key);
        if (it == best.end()) {
            best.emplace(key, unique.size());
            unique.push_back(std::move(r));
        } else if (std::tie(r.match, r.sequence) < std::tie(unique[it->second].match, unique[it->second].sequence)) {
            unique[it->second] = std::move(r);
        }
    }
    std::sort(unique.begin(), unique.end(),
              [](const Raw &a, const Raw &b) { return std::tie(a.match, a.sequence) < std::tie(b.match, b.sequence); });
    std::size_t ranked = 0;
    while (ranked < unique.size() && ranked < limit) {
        const Match kind = unique[ranked].match;
        while (ranked < unique.size() && unique[ranked].match == kind) ++ranked;
    }
    unique.resize(ranked);
    return unique;
}

// Reads each hit's heading, and for a hit that shares its match kind with
// others the signals that order them: where the query's words stand in a
// keyword hit's entry and its length, the frequency list's rank, MeCab's
// word cost of a Japanese heading.
void measure(std::vector<Raw> &unique, const std::vector<Source> &sources, const std::string &q,
             Lookup::State &state, const std::function<Analyser &()> &analysis) {
    std::string latin_words;  // the query as keyword hits are matched, made at the first
    vorn_render::Entry entry;
    for (std::size_t k = 0; k < unique.size(); ++k) {
        Raw &r = unique[k];
        const Source &s = sources[r.source];
        if (!select(s)) continue;
        if (vorn_render::read_heading(s.book, nullptr, state.recorder, r.heading, entry) == 0 || !entry.text.empty())
            r.heading_text = one_line(plain(s.book, entry), 1024);
        const bool alone = (k == 0 || unique[k - 1].match != r.match) &&
                           (k + 1 == unique.size() || unique[k + 1].match != r.match);
        if (alone) continue;
        if (r.match == Match::keyword) {
            const int read =
                vorn_render::read_text_start(s.book, nullptr, state.recorder, r.text, keyword_text_bytes, entry);
            std::string body = plain(s.book, entry);
            r.length = read == 0 ? long(body.size()) : not_found;
            const std::size_t line = body.find('\n');
            body = line == std::string::npos ? body : body.substr(line + 1);
            if (latin_words.empty()) latin_words = lower_case(nfkc(q));
            r.gloss = gloss_score(lower_case(nfkc(body)), latin_words);
        }
        const std::vector<std::string> words = heading_words(r.heading_text);
        if (!state.frequency.empty())
            for (const auto &w : words) {
                const auto it = state.frequency.find(w);
                if (it != state.frequency.end()) r.frequency = std::min(r.frequency, it->second);
            }
        if (has_japanese(r.heading_text)) {
            const bool kanji = has_kanji(r.heading_text);
            Analyser &a = analysis();
            for (const auto &w : words) {
                if (!has_japanese(w) || (kanji && !has_kanji(w))) continue;
                std::string rules;
                int cost;
                classify(a, w, rules, cost);
                if (cost != INT_MAX) r.cost = std::min(r.cost, long(cost));
            }
        }
    }
}

}  // namespace

int Lookup::run(std::string_view query, const std::vector<Source> &sources, std::vector<Hit> &hits,
                std::string *error) {
    hits.clear();
    searches_ = 0;
    damage_.clear();
    damage_code_ = 0;
    std::string q;
    if (clean_query(query, q, error) < 0) return -1;
    const std::function<void(const std::string &)> warn =
        options_.warn ? options_.warn : [](const std::string &why) { std::fprintf(stderr, "vorn: %s\n", why.c_str()); };
    const std::function<Analyser &()> analysis = [&]() -> Analyser & { return analyser(options_.mecab_dicdir, warn); };

    // Set only when it differs: a program already in UTF-8 mode (vserve)
    // runs look-ups on many threads, and the mode is process-wide.
    const int saved_mode = kanji_mode;
    if (saved_mode != VORN_KANJI_UTF8) kanji_mode = VORN_KANJI_UTF8;
    struct Restore {
        int mode;
        ~Restore() {
            if (mode != VORN_KANJI_UTF8) kanji_mode = mode;
        }
    } restore{saved_mode};

    Gathering g{sources};
    const bool is_pattern = q.find('*') != std::string::npos;
    const int planned = is_pattern ? gather_pattern(g, q, error) : (gather_words(g, q, analysis), 0);
    searches_ = g.searches;
    damage_ = std::move(g.damage);
    damage_code_ = g.damage_code;
    if (planned < 0) return -1;

    std::vector<Raw> unique = best_of_each(g.raw, options_.limit);
    measure(unique, sources, q, *state_, analysis);
    std::stable_sort(unique.begin(), unique.end(), [](const Raw &a, const Raw &b) {
        return std::tie(a.match, a.gloss, a.length, a.frequency, a.cost, a.source, a.text.page, a.text.offset) <
               std::tie(b.match, b.gloss, b.length, b.frequency, b.cost, b.source, b.text.page, b.text.offset);
    });
    if (unique.size() > options_.limit) unique.resize(options_.limit);

    vorn_render::Entry entry;
    for (Raw &r : unique) {
        const Source &s = sources[r.source];
        Hit h;
        h.rank = int(hits.size()) + 1;
        h.source = r.source;
        h.book = s.book;
        h.subbook = s.subbook;
        h.heading = r.heading;
        h.text = r.text;
        h.heading_text = r.heading_text;
        h.match = r.match;
        h.reason = r.reason;
        if (options_.preview_length > 0 && select(s)) {
            vorn_render::read_text_start(s.book, nullptr, state_->recorder, r.text,
                                         options_.preview_length * 4 + r.heading_text.size() + 16, entry);
            std::string body = plain(s.book, entry);
            const std::size_t line = body.find('\n');
            if (line != std::string::npos && one_line(body.substr(0, line), 1024) == h.heading_text)
                body.erase(0, line + 1);
            h.preview = one_line(body, options_.preview_length);
        }
        hits.push_back(std::move(h));
    }
    return 0;
}

}  // namespace vorn_lookup
