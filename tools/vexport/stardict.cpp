// StarDict output: one dictionary per subbook, in a directory of its own
// under the output directory (DIR/NAME/, NAME the subbook's directory):
//
//   NAME.ifo       what the dictionary is, with the counts that check the rest
//   NAME.idx       headword, offset, size (big-endian), sorted as readers search it
//   NAME.syn       the entry's other words (written forms, reading, keys) -> .idx position
//   NAME.dict.dz   the articles, HTML (sametypesequence=h), dictzip (stardict_dictzip.cpp)
//   res/           images of external characters and colour pictures
//
// A reference becomes a bword:// link to its target's headword; targets
// come later as often as earlier, so links are written with a placeholder
// and filled in when the dictionary is complete.  Everything is made in a
// staging directory and moved into place by finish, a whole dictionary
// directory in one step.
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <thread>
#include <cerrno>
#include <cstring>
#include <set>

#include "exporter.h"
#include "stardict_format.h"
#include "dictionary_lines.h"
#include "staging.h"
#include "vexport.h"
#include "yomitan_heading.h"

namespace vexport {

namespace {

// A link to an exported entry as the renderer writes it for vexport
// (href="#eID"); book text has its '"' escaped, so only a link is this.
constexpr std::string_view target_mark = "href=\"#e";

// A word as the index holds it: one line, at most 255 bytes, cut at a
// character's start.
std::string index_word(std::string_view text) {
    std::string clean;
    vorn_render::clean_utf8(text, clean);
    std::replace(clean.begin(), clean.end(), '\n', ' ');
    const std::size_t first = clean.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    clean.erase(0, first);
    clean.erase(clean.find_last_not_of(' ') + 1);
    if (clean.size() > stardict_word_limit) {
        std::size_t cut = stardict_word_limit;
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
        clean.resize(cut);
    }
    return clean;
}

struct Article {
    long long id = 0;
    std::string_view html;
    std::size_t first_word = 0, words = 0;  // in StardictDictionary::words: the headword, then the synonyms
    std::size_t at = 0;                     // of the article in all the articles, before links are filled in
};
struct StardictDictionary : SubbookLines {
    std::string name, title;
    // Read from the lines by finish, in the order of the ids:
    std::vector<Article> articles;
    std::vector<std::string_view> words;
    std::string_view headword(std::size_t article) const { return words[articles[article].first_word]; }
    // The article of an entry, or -1.
    long long find(long long id) const {
        const auto it = std::lower_bound(articles.begin(), articles.end(), id,
                                         [](const Article &a, long long i) { return a.id < i; });
        return it != articles.end() && it->id == id ? it - articles.begin() : -1;
    }
};

// The articles and their words, from the lines.
void read_lines(StardictDictionary &d) {
    std::size_t at = 0;
    for (const auto &[id, text] : d.lines) {
        Article a;
        a.id = id;
        a.first_word = d.words.size();
        std::string_view line = text;
        for (;;) {
            const std::size_t cut = line.find('\0');
            if (cut == std::string_view::npos) break;
            d.words.push_back(line.substr(0, cut));
            line.remove_prefix(cut + 1);
        }
        a.words = d.words.size() - a.first_word;
        a.html = line;
        a.at = at;
        at += line.size();
        d.articles.push_back(a);
    }
}

class StardictSink : public DictionarySink<StardictDictionary> {
public:
    ~StardictSink() override { abandon(); }

    // A failed export takes back the directory it made, too.
    void abandon() override {
        DictionarySink::abandon();
        if (!made_.empty()) ::rmdir(made_.c_str());
        made_.clear();
    }

    int open(const std::string &path) override {
        if (path == "-") return fail("the stardict format needs an output directory (-o DIR)");
        struct stat st {};
        if (::stat(path.c_str(), &st) < 0) {
            if (::mkdir(path.c_str(), 0777) < 0) return fail("cannot make " + path + ": " + std::strerror(errno));
            made_ = path;
        } else if (!S_ISDIR(st.st_mode)) {
            return fail("cannot write into " + path + ": " + std::strerror(ENOTDIR));
        }
        path_ = path;
        if (path_.back() != '/') path_ += '/';
        return staging_.create(path, error);
    }

    int subbook(int, const std::string &directory, const std::string &title, long long) override {
        StardictDictionary &d = dictionaries_.emplace_back();
        d.name = safe_name_part(directory);
        d.title = index_word(title.empty() ? directory : title);
        for (const StardictDictionary &other : dictionaries_)
            if (&other != &d && other.name == d.name) return fail("two subbooks named " + d.name);
        return 0;
    }

    // The line is the headword, each synonym, then the article, separated
    // by NUL bytes.
    void prepare(Record &r) const override {
        if (!SubbookLines::entry_to_prepare(r)) return;
        std::string &o = r.line;
        const HeadingTerms h = split_heading(r.heading, heading_rule());
        std::vector<std::string> words;
        words.push_back(index_word(r.heading));
        for (const std::string &t : h.terms) words.push_back(index_word(t));
        words.push_back(index_word(h.reading));
        for (const Key &k : r.keys)
            if (word_index(k.index)) words.push_back(index_word(k.key));
        if (words[0].empty()) {
            for (const std::string &w : words)
                if (!w.empty()) {
                    words[0] = w;
                    break;
                }
            if (words[0].empty()) words[0] = std::to_string(r.id);
        }
        std::set<std::string> seen;
        for (const std::string &w : words) {
            if (w.empty() || !seen.insert(w).second) continue;
            o += w;
            o += '\0';
        }

        // The renderer's article, its images by their names in res/, its
        // links to "#eID" made bword:// links by finish.
        o += r.html;
    }

    int finish() override {
        for (StardictDictionary &d : dictionaries_)
            if (write_dictionary(d) < 0) return -1;
        // A directory of the same name is replaced only when it is a
        // dictionary (of an earlier export): never anything else.
        for (const StardictDictionary &d : dictionaries_) {
            struct stat st {};
            const std::string final_path = path_ + d.name;
            if (::lstat(final_path.c_str(), &st) == 0 &&
                (!S_ISDIR(st.st_mode) || ::stat((final_path + "/" + d.name + ".ifo").c_str(), &st) < 0))
                return fail(final_path + " is there and is no dictionary; not replaced");
        }
        for (const StardictDictionary &d : dictionaries_)
            if (staging_.commit(d.name, path_ + d.name, error) < 0) return -1;
        staging_.remove();
        made_.clear();
        dictionaries_.clear();
        return 0;
    }

private:

    // The articles from first to last, their links filled in, appended to
    // out; places of each relative to the start of out.
    static void resolve_articles(const StardictDictionary &d, std::size_t first, std::size_t last, std::string &out,
                                 std::vector<std::pair<std::uint64_t, std::uint64_t>> &places) {
        for (std::size_t i = first; i < last; ++i) {
            const Article &a = d.articles[i];
            const std::size_t start = out.size();
            const std::string_view article = a.html;
            std::size_t at = 0;
            for (;;) {
                const std::size_t mark = article.find(target_mark, at);
                if (mark == std::string_view::npos) break;
                const std::size_t digits = mark + target_mark.size();
                const std::size_t quote = article.find('"', digits);
                if (quote == std::string_view::npos) break;
                const long long target = d.find(std::atoll(std::string(article.substr(digits, quote - digits)).c_str()));
                if (target < 0) {
                    out.append(article.substr(at, quote - at));
                } else {
                    out.append(article.substr(at, mark - at));
                    out += "href=\"bword://";
                    vorn_render::escape_html(d.headword(std::size_t(target)), out);
                }
                at = quote;
            }
            out.append(article.substr(at));
            places[i] = {start, out.size() - start};
        }
    }

    int write_dictionary(StardictDictionary &d) {
        read_lines(d);
        // The index and the synonyms are sorted and written on a thread of
        // their own while the articles are made and compressed: their
        // order needs only the words, and the index the articles' places
        // once they are known.
        const std::size_t count = d.articles.size();
        std::vector<std::pair<std::uint64_t, std::uint64_t>> places(count);
        std::promise<void> placed;
        std::string idx, syn;
        std::size_t synonym_count = 0;
        auto indexing = std::async(std::launch::async, [&, placed_yet = placed.get_future()]() mutable {
            // The synonyms are sorted beside the headwords, and pointed at
            // the headwords' places once those are known.
            std::vector<std::string_view> synonyms;
            std::vector<std::uint32_t> synonym_article;
            for (std::size_t i = 0; i < count; ++i)
                for (std::size_t w = 1; w < d.articles[i].words; ++w) {
                    synonyms.push_back(d.words[d.articles[i].first_word + w]);
                    synonym_article.push_back(std::uint32_t(i));
                }
            auto synonym_sorting = std::async(std::launch::async, [&synonyms] { return stardict_order(synonyms); });
            std::vector<std::string_view> headwords(count);
            for (std::size_t i = 0; i < count; ++i) headwords[i] = d.headword(i);
            const std::vector<std::uint32_t> order = stardict_order(headwords);
            std::vector<std::uint32_t> position(count);
            for (std::size_t p = 0; p < count; ++p) position[order[p]] = std::uint32_t(p);
            syn.reserve(synonyms.size() * 16);
            for (std::uint32_t s : synonym_sorting.get())
                append_synonym_entry(syn, synonyms[s], position[synonym_article[s]]);
            synonym_count = synonyms.size();
            placed_yet.get();
            idx.reserve(count * 24);
            for (std::uint32_t i : order)
                append_index_entry(idx, d.headword(i), std::uint32_t(places[i].first),
                                   std::uint32_t(places[i].second));
        });

        // The articles in ranges of about equal text, one a thread.
        const std::size_t text_size = count ? d.articles.back().at + d.articles.back().html.size() : 0;
        const std::size_t threads =
            count < 1024 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 12);
        std::vector<std::size_t> bounds{0};
        for (std::size_t t = 1; t < threads; ++t) {
            std::size_t b = bounds.back();
            while (b < count && d.articles[b].at < text_size / threads * t) ++b;
            bounds.push_back(b);
        }
        bounds.push_back(count);
        std::vector<std::string> parts(threads);
        {
            std::vector<std::thread> pool;
            for (std::size_t t = 0; t < threads; ++t)
                pool.emplace_back([&, t] { resolve_articles(d, bounds[t], bounds[t + 1], parts[t], places); });
            for (std::thread &th : pool) th.join();
        }
        std::string data;
        std::size_t total = 0;
        for (const std::string &p : parts) total += p.size();
        data.reserve(total);
        for (std::size_t t = 0; t < threads; ++t) {
            for (std::size_t i = bounds[t]; i < bounds[t + 1]; ++i) places[i].first += data.size();
            data += parts[t];
            std::string().swap(parts[t]);
        }
        placed.set_value();
        if (data.size() > UINT32_MAX) {
            indexing.get();
            return fail(d.name + ": too much text for a StarDict dictionary");
        }

        std::string dz;
        const int zipped = dictzip(data, dz, error);
        indexing.get();
        if (zipped < 0) return fail(d.name + ": " + error);

        std::string ifo = "StarDict's dict ifo file\nversion=2.4.2\n";
        ifo += "bookname=" + d.title + "\n";
        ifo += "wordcount=" + std::to_string(count) + "\n";
        if (synonym_count > 0) ifo += "synwordcount=" + std::to_string(synonym_count) + "\n";
        ifo += "idxfilesize=" + std::to_string(idx.size()) + "\n";
        ifo += "sametypesequence=h\n";
        if (!d.copyright.empty()) {
            ifo += "description=";
            // One line: the notice's line breaks as <br>.
            std::string_view text = d.copyright;
            while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            for (std::size_t at = 0;;) {
                const std::size_t line = text.find('\n', at);
                vorn_render::escape_html(text.substr(at, line == std::string_view::npos ? line : line - at), ifo);
                if (line == std::string_view::npos) break;
                ifo += "<br>";
                at = line + 1;
            }
            ifo += "\n";
        }

        const std::string base = d.name + "/" + d.name;
        if (staging_.make_directory(d.name, error) < 0 || staging_.write_file(base + ".dict.dz", dz, error) < 0 ||
            staging_.write_file(base + ".idx", idx, error) < 0 ||
            (synonym_count > 0 && staging_.write_file(base + ".syn", syn, error) < 0))
            return -1;
        if (!d.media.empty()) {
            if (staging_.make_directory(d.name + "/res", error) < 0) return -1;
            for (const auto &[name, bytes] : d.media)
                if (staging_.write_file(d.name + "/res/" + name, bytes, error) < 0) return -1;
        }
        return staging_.write_file(base + ".ifo", ifo, error);
    }

    std::string path_;  // with a final '/'
    std::string made_;  // the output directory, when this export made it
};

}  // namespace

std::unique_ptr<Sink> make_stardict_sink() { return std::make_unique<StardictSink>(); }

}  // namespace vexport
