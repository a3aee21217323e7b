// MeCab: one model and one lattice per dictionary, behind a lock (a parse
// takes microseconds), made lazily so that a program that never analyses
// never loads a dictionary.
#include "morphology.h"

#include <mecab.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "lookup.h"

namespace vorn_lookup {

namespace {

constexpr const char *debian_dicdir = "/var/lib/mecab/dic/ipadic-utf8";

// False when the path cannot be examined or names something other than a directory, so a plain
// file counts as missing.
bool is_directory(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Splits MeCab's comma-separated feature string (IPADIC's fields hold no
// commas of their own).
std::vector<std::string_view> fields(const char *feature) {
    // The pieces are views into feature, valid only while the node's string lives. A null feature
    // gives no fields, an empty string one empty field, and "a,b" gives "a" and then, with no
    // comma left, "b".
    std::vector<std::string_view> out;
    if (!feature) return out;
    std::string_view rest(feature);
    for (;;) {
        const std::size_t comma = rest.find(',');
        out.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

// Stands in "*" for a field past the end of a short feature list, so callers can index without
// checking the count.
std::string field(const std::vector<std::string_view> &f, std::size_t i) {
    return i < f.size() ? std::string(f[i]) : std::string("*");
}

Morpheme morpheme(const mecab_node_t *node) {
    Morpheme m;
    // The surface is a stretch of the input sentence with no terminator of its own, so the length
    // must be given. All strings are copied here because the node is gone once the lattice is
    // reused.
    m.surface.assign(node->surface, node->length);
    const auto f = fields(node->feature);
    m.pos = field(f, 0);
    m.pos1 = field(f, 1);
    m.conj_type = field(f, 4);
    m.conj_form = field(f, 5);
    m.base = field(f, 6);
    m.cost = node->stat == MECAB_UNK_NODE ? INT_MAX : node->wcost;
    return m;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The deinflection class of a dictionary word in its base form, or "".
std::string_view rule_of(const Morpheme &m) {
    // Nouns that take する are decided first, since they do not inflect and would fail the base-form
    // test below.
    if (m.pos == "名詞" && m.pos1 == "サ変接続") return "vs";
    if (m.pos != "動詞" && m.pos != "形容詞") return "";
    // An inflected form gets no class: 食べ has the base 食べる, which differs from its surface.
    if (m.conj_form != "基本形" || m.base != m.surface) return "";
    // Only the front of the conjugation type is compared, because IPADIC appends detail to it, as
    // in 五段・ラ行.
    if (starts_with(m.conj_type, "一段")) return "v1";
    if (starts_with(m.conj_type, "五段")) return "v5";
    if (starts_with(m.conj_type, "サ変")) return "vs";
    if (starts_with(m.conj_type, "カ変")) return "vk";
    if (starts_with(m.conj_type, "形容詞")) return "adj-i";
    return "";
}

}  // namespace

// Owns one model with its tagger and lattice. Construction either yields all three or leaves
// lattice_ null and the cause in why_; it does not throw on a MeCab failure, so callers test
// available() or the result of parse().
class Analyser {
public:
    explicit Analyser(const std::string &dicdir) {
        std::string dir = dicdir;
        // An explicit directory wins, then the environment variable, then Debian's path if
        // present. If dir is still empty no -d is passed and MeCab uses its own configuration. A
        // chosen directory that does not exist ends the attempt without trying the next.
        if (dir.empty()) {
            const char *env = std::getenv("VORN_MECAB_DICDIR");
            if (env && *env) dir = env;
            else if (is_directory(debian_dicdir)) dir = debian_dicdir;
        }
        std::vector<std::string> args = {"vorn"};
        if (!dir.empty()) {
            if (!is_directory(dir)) {
                why_ = "MeCab dictionary " + dir + " is missing; looking up without analysis";
                return;
            }
            args.push_back("-d");
            args.push_back(dir);
        }
        std::vector<char *> argv;
        // argv points into the strings of args, so args must not change from here until the model
        // is made.
        for (auto &a : args) argv.push_back(a.data());
        model_ = mecab_model_new(int(argv.size()), argv.data());
        if (!model_) {
            const char *e = mecab_strerror(nullptr);
            why_ = std::string("MeCab cannot start (") + (e && *e ? e : "no dictionary") +
                   "); looking up without analysis";
            return;
        }
        tagger_ = mecab_model_new_tagger(model_);
        lattice_ = mecab_model_new_lattice(model_);
        if (!tagger_ || !lattice_) {
            why_ = "MeCab cannot start; looking up without analysis";
            release();
        }
    }
    ~Analyser() { release(); }
    Analyser(const Analyser &) = delete;
    Analyser &operator=(const Analyser &) = delete;

    bool available() const { return lattice_ != nullptr; }
    const std::string &why() const { return why_; }

    void tell(const std::function<void(const std::string &)> &warn) {
        // Without a receiver told_ stays false, so the notice is kept for a later caller that
        // passes one.
        if (available() || told_ || !warn) return;
        told_ = true;
        warn(why_);
    }

    // Runs f(lattice) with the lattice set to text, under the lock.
    template <typename F>
    bool parse(std::string_view text, F f) {
        if (!available() || text.empty()) return false;
        // The lock covers f as well, since the nodes it walks belong to the shared lattice. f must
        // copy what it keeps and must not call parse() on the same Analyser, which would lock the
        // mutex twice.
        std::lock_guard<std::mutex> lock(mutex_);
        mecab_lattice_clear(lattice_);
        mecab_lattice_set_sentence2(lattice_, text.data(), text.size());
        if (!mecab_parse_lattice(tagger_, lattice_)) return false;
        f(lattice_);
        return true;
    }

private:
    // Frees in reverse order of creation. The nulls make available() false and let the destructor
    // call this again after a failed construction.
    void release() {
        if (lattice_) mecab_lattice_destroy(lattice_);
        if (tagger_) mecab_destroy(tagger_);
        if (model_) mecab_model_destroy(model_);
        lattice_ = nullptr;
        tagger_ = nullptr;
        model_ = nullptr;
    }

    mecab_model_t *model_ = nullptr;
    mecab_t *tagger_ = nullptr;
    mecab_lattice_t *lattice_ = nullptr;
    std::mutex mutex_;
    std::string why_;
    bool told_ = false;
};

// Keeps one Analyser per dicdir string for the life of the process, including one that failed, so
// a failure is not retried. Entries are never erased, which keeps the returned reference valid.
Analyser &analyser(const std::string &dicdir, const std::function<void(const std::string &)> &warn) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Analyser>> analysers;
    Analyser *a;
    {
        // Held through construction so that two first callers cannot load the same dictionary
        // twice, and during tell() because it guards told_. Parsing takes the Analyser's own lock
        // instead.
        std::lock_guard<std::mutex> lock(mutex);
        auto &slot = analysers[dicdir];
        if (!slot) slot = std::make_unique<Analyser>(dicdir);
        a = slot.get();
        a->tell(warn);
    }
    return *a;
}

bool available(Analyser &a) { return a.available(); }
const std::string &why(Analyser &a) { return a.why(); }

// Follows the best path from node to node, leaving out the sentence markers. out is empty whenever
// the result is false.
bool analyse(Analyser &a, std::string_view text, std::vector<Morpheme> &out) {
    out.clear();
    return a.parse(text, [&](mecab_lattice_t *lattice) {
        for (const mecab_node_t *n = mecab_lattice_get_bos_node(lattice); n; n = n->next) {
            if (n->stat == MECAB_BOS_NODE || n->stat == MECAB_EOS_NODE) continue;
            out.push_back(morpheme(n));
        }
    });
}

void classify(Analyser &a, std::string_view text, std::string &rules, int &cost) {
    // These defaults stand when the parse fails or no dictionary word spans the text.
    rules.clear();
    cost = INT_MAX;
    a.parse(text, [&](mecab_lattice_t *lattice) {
        // Every dictionary word that starts at the beginning and spans the
        // whole term: its homographs, of every part of speech.
        for (const mecab_node_t *n = mecab_lattice_get_begin_nodes(lattice, 0); n; n = n->bnext) {
            if (n->stat == MECAB_UNK_NODE || n->length != text.size()) continue;
            const Morpheme m = morpheme(n);
            // The cheapest homograph sets the cost, even one that has no deinflection class.
            if (m.cost < cost) cost = m.cost;
            const std::string_view rule = rule_of(m);
            if (rule.empty()) continue;
            bool seen = false;
            // Compares whole space-separated names. With rules "v5 vs", at goes from 0 to 3 and
            // then to 6, past the end, which stops the loop.
            for (std::size_t at = 0; at < rules.size();) {
                std::size_t end = rules.find(' ', at);
                if (end == std::string::npos) end = rules.size();
                if (std::string_view(rules).substr(at, end - at) == rule) seen = true;
                at = end + 1;
            }
            if (seen) continue;
            if (!rules.empty()) rules += ' ';
            rules += rule;
        }
    });
}

TermClass classify_term(std::string_view term_utf8) {
    TermClass result{"", INT_MAX};
    // The limit is in bytes, not characters; a longer term is reported like an unknown one.
    if (term_utf8.empty() || term_utf8.size() > 1024) return result;
    classify(analyser({}), term_utf8, result.rules, result.cost);
    return result;
}

}  // namespace vorn_lookup
