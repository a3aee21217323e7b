// One-shot look-ups, vquery -w WORD: every hit's whole entry, as text (a
// heading line, then the text) or as JSON Lines, with grep's exit status.
//
// The JSON text is the entry's plain text in UTF-8, as the renderer writes
// it from the entry's events: the appendix's text for an external character
// that has one, nothing (and a place in "gaiji") for one without.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "render.h"
#include "vquery.h"

namespace vquery {

namespace {

// Keys in the order written.
using Json = nlohmann::ordered_json;

struct Search {
    SearchFunction function;  // none for the keyword search
    std::string word;
};

// The methods of the search command (glob by default), and keyword.
Search choose_look_up(const char *method, const char *word) {
    Search search{nullptr, word};
    if (method == nullptr) method = default_search_method;
    if (std::strcmp(method, "keyword") != 0) search.function = choose_search(method, &search.word);
    return search;
}

// ---------------------------------------------------------------------------
// Reading entries

char heading_buffer[command_buffer_size];

// The whole text at a position as the library hands it out.
std::string read_text(Book *book, Hookset *hooks, const Position &at) {
    static char chunk[chunk_limit + 1];
    std::string text;
    if (vorn_seek(book, &at) < 0) return text;
    for (;;) {
        const int length = vorn_text(book, &current_appendix, hooks, chunk, chunk_limit);
        if (length <= 0) break;
        chunk[length] = '\0';
        text += chunk;
    }
    return text;
}

void print_entry(Book *book, const Hit &hit, bool first) {
    if (!first) std::printf("\n");
    output_text(read_heading(book, &current_appendix, &hookset, hit.heading, heading_buffer), stdout);
    std::printf("\n");
    const std::string text = read_text(book, &hookset, hit.text);
    output_text(text.c_str(), stdout);
    if (text.empty() || text.back() != '\n') std::printf("\n");
}

// The JSON reader keeps the shell's rules: ASCII in narrow regions, and the
// stop code the variable stop-code names.
vorn_render::Recorder &json_recorder() {
    static vorn_render::Recorder recorder({vorn_hook_euc_to_ascii, hook_stopcode});
    return recorder;
}

// External characters: the appendix's alternation text, if any.
const vorn_render::Links &json_links() {
    static vorn_render::Links links;
    if (!links.external_text) {
        links.external_text = [](int wide, int code) {
            char text[VORN_WORKSPACE_SIZE];
            return alt_character_text(&current_appendix, wide ? VORN_HOOK_WIDE_FONT : VORN_HOOK_NARROW_FONT, code,
                                      text)
                       ? std::string(text)
                       : std::string();
        };
    }
    return links;
}

// "ha121", "zb121": an external character as the JSON names it.
Json unmapped_json(const std::vector<vorn_render::Unmapped> &unmapped) {
    Json list = Json::array();
    for (const vorn_render::Unmapped &u : unmapped) {
        char id[16];
        std::snprintf(id, sizeof id, u.wide ? "z%04x" : "h%04x", unsigned(u.code));
        list.push_back({{"code", id}, {"position", u.at}});
    }
    return list;
}

void print_json_entry(Book *book, const char *word, const Hit &hit, const RankedFields *ranked = nullptr) {
    const vorn_render::Links &links = json_links();
    vorn_render::Entry entry;
    std::vector<vorn_render::Unmapped> heading_unmapped, unmapped;
    std::string heading, text;
    vorn_render::read_heading(book, &current_appendix, json_recorder(), hit.heading, entry);
    vorn_render::to_plain(entry, links, heading, &heading_unmapped);
    vorn_render::read_text(book, &current_appendix, json_recorder(), hit.text, entry);
    vorn_render::to_plain(entry, links, text, &unmapped);
    Json references = Json::array();
    for (const vorn_render::Reference &r : vorn_render::references(entry, links, false))
        references.push_back({{"text", r.text}, {"position", vorn_render::position_text(r.target)}});
    const char *directory = vorn_subbook_directory(book);
    const char *title = vorn_subbook_title(book);
    Json line = {
        {"word", word},
        {"subbook", directory != nullptr ? directory : ""},
        {"title", title != nullptr ? title : ""},
        {"position", vorn_render::position_text(hit.text)},
        {"heading", heading},
        {"heading_gaiji", unmapped_json(heading_unmapped)},
        {"text", text},
        {"references", references},
        {"gaiji", unmapped_json(unmapped)},
    };
    if (ranked != nullptr) {
        line["rank"] = ranked->rank;
        line["match"] = ranked->match;
        line["reason"] = ranked->reason;
        line["preview"] = ranked->preview;
    }
    // Bytes that are not UTF-8 (a conversion that could not be made) become
    // U+FFFD rather than an exception.
    const std::string out = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
}

// error: the word's own fault or a failed search, said once for all the
// subbooks; broken_off: the subbook's hit list failed part-way (a damaged
// index), the other subbooks are still searched.
enum class Found { nothing, something, error, broken_off };

// With JSON, the kanji mode the words are typed in when it is not UTF-8:
// the search runs in it, the text is read in UTF-8.
const char *input_mode = nullptr;

// The hits of a search, and the library's message when their list broke off.
struct Hits {
    std::vector<Hit> list;
    std::string failure;
};

// Runs the search for one word in the selected subbook and takes its hits.
// nothing: the subbook has no such search; error: reported here (a word the
// book cannot hold, a failed search); something: the search ran.
Found search_word(const char *word, const char *method, const char *program, Hits *hits) {
    const Search search = choose_look_up(method, word);
    const std::vector<std::string> typed =
        search.function == nullptr ? vorn_render::split_words(search.word, " \t") : std::vector<std::string>{search.word};
    std::vector<std::string> converted;
    for (const std::string &t : typed) {
        char converted_word[command_buffer_size];
        if (!input_word(t.c_str(), converted_word, sizeof converted_word)) {
            std::fprintf(stderr, "%s: %s: cannot convert the word for the book\n", program, word);
            return Found::error;
        }
        converted.push_back(converted_word);
    }
    std::vector<const char *> pointers;
    for (const std::string &c : converted) pointers.push_back(c.c_str());
    pointers.push_back(nullptr);
    const int searched = search.function != nullptr ? search.function(&current_book, pointers[0])
                                                    : vorn_search_keyword(&current_book, pointers.data());
    if (searched < 0) {
        if (vorn_error == VORN_ERR_NO_SUCH_SEARCH) return Found::nothing;
        std::fprintf(stderr, "%s: %s: %s\n", program, word, vorn_error_message());
        return Found::error;
    }
    static Hit batch[hit_batch];
    for (;;) {
        const int count = vorn_hit_list(&current_book, batch, hit_batch);
        if (count < 0) hits->failure = vorn_error_message();
        if (count <= 0) return Found::something;
        hits->list.insert(hits->list.end(), batch, batch + count);
    }
}

// Prints the entry of each hit, each entry once however many of its words
// matched; false when there was none.
bool print_entries(const std::vector<Hit> &hits, const char *word, bool json, bool *printed) {
    std::set<std::pair<int, int>> shown;
    for (const Hit &hit : hits) {
        if (!shown.insert({hit.text.page, hit.text.offset}).second) continue;
        if (json)
            print_json_entry(&current_book, word, hit);
        else
            print_entry(&current_book, hit, !*printed);
        *printed = true;
    }
    return !shown.empty();
}

// Looks one word up in the selected subbook.  Subbooks without the method
// are passed over in silence.  A hit list that fails (a damaged index) is
// an error; the hits handed out before it are shown all the same.
Found look_up_here(const char *word, const char *method, bool json, bool *printed, const char *program) {
    if (json && input_mode != nullptr) select_kanji_mode(input_mode);
    Hits hits;
    const Found searched = search_word(word, method, program, &hits);
    if (json && input_mode != nullptr) select_kanji_mode("utf8");
    if (searched != Found::something) return searched;
    const bool found = print_entries(hits.list, word, json, printed);
    if (!hits.failure.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", program, word, hits.failure.c_str());
        return Found::broken_off;
    }
    return found ? Found::something : Found::nothing;
}

}  // namespace

void print_found_entry(const char *word, const Position &text, const Position &heading, bool json, bool first,
                       const RankedFields *ranked) {
    const Hit hit{heading, text};
    if (json)
        print_json_entry(&current_book, word, hit, ranked);
    else
        print_entry(&current_book, hit, first);
}

bool valid_look_up_method(const char *method) {
    for (const char *name : {"exact", "word", "endword", "glob", "keyword", "lookup"})
        if (std::strcmp(method, name) == 0) return true;
    return false;
}

namespace {

// The subbooks a look-up searches: the selected one, or every one; false
// (reported) when the library cannot list them.
bool subbooks_to_search(bool selected_only, const char *program, std::vector<SubbookCode> *subbooks) {
    if (selected_only) {
        subbooks->push_back(vorn_subbook(&current_book));
        return true;
    }
    SubbookCode codes[VORN_SUBBOOK_LIMIT];
    const int count = vorn_subbook_list(&current_book, codes);
    if (count < 0) {
        std::fprintf(stderr, "%s: %s\n", program, vorn_error_message());
        return false;
    }
    subbooks->assign(codes, codes + count);
    return true;
}

}  // namespace

int look_up(const std::vector<const char *> &words, bool selected_only, const char *method, bool json,
            const char *program) {
    // JSON is UTF-8 whatever the terminal.
    if (json && !utf8_mode()) {
        input_mode = set_kanji_mode() == VORN_KANJI_SJIS ? "sjis" : "euc";
        select_kanji_mode("utf8");
    }
    std::vector<SubbookCode> subbooks;
    if (!subbooks_to_search(selected_only, program, &subbooks)) return 2;
    bool error = false;
    bool any = false;
    bool printed = false;
    for (const char *word : words) {
        bool found = false;
        bool failed = false;
        const bool ranked = is_lookup_method(method, word);
        if (ranked) {
            const int result = look_up_ranked(word, subbooks, json, json ? input_mode : nullptr, &printed, program);
            found = result == 0;
            failed = result == 2;
        }
        // The layer looked in every subbook itself.
        for (SubbookCode code : ranked ? std::vector<SubbookCode>() : subbooks) {
            if (vorn_subbook(&current_book) != code && vorn_set_subbook(&current_book, code) < 0) {
                std::fprintf(stderr, "%s: %s\n", program, vorn_error_message());
                failed = true;
                continue;
            }
            subbook_selected();
            const Found result = look_up_here(word, method, json, &printed, program);
            if (result == Found::something) found = true;
            failed = failed || result == Found::broken_off;
            // Mostly the word's own fault (empty, a character the book
            // cannot hold): said once, not once per subbook.
            if (result == Found::error) {
                failed = true;
                break;
            }
        }
        if (!found && !failed) std::fprintf(stderr, "%s: %s: not found\n", program, word);
        error = error || failed;
        any = any || found;
    }
    std::fflush(stdout);
    if (error) return 2;
    return any ? 0 : 1;
}

}  // namespace vquery
