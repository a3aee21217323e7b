// One-shot look-ups, vquery -w WORD: every hit's whole entry, as text (a
// heading line, then the text) or as JSON Lines, with grep's exit status.
//
// The JSON text is the entry's plain text in UTF-8.  Its own hooks leave
// markers (ASCII control codes) where a reference starts and ends and where
// an external character without mapping stands; they are taken out again
// afterwards, giving the reference texts and the character positions.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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

std::string position_text(const Position &p) {
    char text[32];
    std::snprintf(text, sizeof text, "%x:%x", unsigned(p.page), unsigned(p.offset));
    return text;
}

// ---------------------------------------------------------------------------
// JSON hooks and markers

constexpr char marker_open = '\x01';
constexpr char marker_close = '\x02';

struct Marks {
    std::vector<std::string> gaiji;       // "ha121" for each unmapped character met
    std::vector<Position> references;     // target of each reference end met
};
Marks marks;

int json_font_character(Book *, Appendix *appendix, char *workspace, HookCode code, int, const int *argv) {
    if (alt_character_text(appendix, code, argv[0], workspace)) return 0;
    char id[16];
    std::snprintf(id, sizeof id, code == VORN_HOOK_NARROW_FONT ? "h%04x" : "z%04x", unsigned(argv[0]));
    marks.gaiji.push_back(id);
    std::snprintf(workspace, VORN_WORKSPACE_SIZE, "%cG%zu%c", marker_open, marks.gaiji.size() - 1, marker_close);
    return 0;
}

int json_tag(Book *, Appendix *, char *workspace, HookCode code, int argc, const int *argv) {
    switch (code) {
    case VORN_HOOK_LINK_START:
    case VORN_HOOK_REFERENCE_START:
        std::snprintf(workspace, VORN_WORKSPACE_SIZE, "%cR%c", marker_open, marker_close);
        break;
    case VORN_HOOK_LINK_END:
    case VORN_HOOK_REFERENCE_END:
        marks.references.push_back(argc >= 3 ? Position{argv[1], argv[2]} : Position{0, 0});
        std::snprintf(workspace, VORN_WORKSPACE_SIZE, "%cE%zu%c", marker_open, marks.references.size() - 1,
                      marker_close);
        break;
    default:
        // Pictures and sounds, colour ones too: their tags are not text.
        workspace[0] = '\0';
        break;
    }
    return 0;
}

Hookset &json_hookset() {
    static Hookset hooks;
    static bool ready = false;
    if (!ready) {
        static const Hook table[] = {
            {VORN_HOOK_NARROW_FONT, json_font_character}, {VORN_HOOK_WIDE_FONT, json_font_character},
            {VORN_HOOK_PICTURE_START, json_tag},          {VORN_HOOK_PICTURE_END, json_tag},
            {VORN_HOOK_LINK_START, json_tag},             {VORN_HOOK_LINK_END, json_tag},
            {VORN_HOOK_SOUND_START, json_tag},            {VORN_HOOK_SOUND_END, json_tag},
            {VORN_HOOK_REFERENCE_START, json_tag},        {VORN_HOOK_REFERENCE_END, json_tag},
            {VORN_HOOK_COLOR_PICTURE_START, json_tag},    {VORN_HOOK_COLOR_PICTURE_END, json_tag},
            {VORN_HOOK_SOUND_FILE_START, json_tag},       {VORN_HOOK_SOUND_FILE_END, json_tag},
            {VORN_HOOK_NONE, nullptr},
        };
        vorn_initialize_hookset(&hooks);
        vorn_set_hooks(&hooks, hook_table);
        vorn_set_hooks(&hooks, table);
        ready = true;
    }
    return hooks;
}

// A marker at text[at]: its letter and number; false when the bytes there
// are not one of ours (a control code of the book itself).
bool read_marker(const std::string &text, std::size_t at, char *letter, std::size_t *number, std::size_t *end) {
    if (text[at] != marker_open || at + 2 >= text.size()) return false;
    *letter = text[at + 1];
    std::size_t i = at + 2;
    std::size_t value = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000) {
        value = value * 10 + std::size_t(text[i] - '0');
        digits = true;
        ++i;
    }
    if (i >= text.size() || text[i] != marker_close) return false;
    if (*letter == 'R' ? digits : !digits) return false;
    if (*letter == 'G' && value >= marks.gaiji.size()) return false;
    if (*letter == 'E' && value >= marks.references.size()) return false;
    if (*letter != 'G' && *letter != 'E' && *letter != 'R') return false;
    *number = value;
    *end = i + 1;
    return true;
}

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Takes the markers out of a marked text; fills the references and the
// positions (in characters of the plain text) of unmapped characters.
std::string plain_text(const std::string &marked, Json *references, Json *gaiji) {
    std::string out;
    std::size_t characters = 0;
    std::size_t reference_start = std::string::npos;
    for (std::size_t i = 0; i < marked.size();) {
        char letter;
        std::size_t number, end;
        if (read_marker(marked, i, &letter, &number, &end)) {
            if (letter == 'R') {
                reference_start = out.size();
            } else if (letter == 'E') {
                const std::string text =
                    reference_start == std::string::npos ? std::string() : out.substr(reference_start);
                if (references != nullptr)
                    references->push_back({{"text", text}, {"position", position_text(marks.references[number])}});
                reference_start = std::string::npos;
            } else if (gaiji != nullptr) {
                gaiji->push_back({{"code", marks.gaiji[number]}, {"position", characters}});
            }
            i = end;
            continue;
        }
        if (!continuation_byte(marked[i])) ++characters;
        out += marked[i++];
    }
    return out;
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

void print_json_entry(Book *book, const char *word, const Hit &hit, const RankedFields *ranked = nullptr) {
    Hookset *hooks = &json_hookset();
    marks = Marks{};
    Json heading_gaiji = Json::array();
    read_heading(book, &current_appendix, hooks, hit.heading, heading_buffer);
    const std::string heading = plain_text(heading_buffer, nullptr, &heading_gaiji);
    marks = Marks{};
    Json references = Json::array();
    Json gaiji = Json::array();
    const std::string text = plain_text(read_text(book, hooks, hit.text), &references, &gaiji);
    const char *directory = vorn_subbook_directory(book);
    const char *title = vorn_subbook_title(book);
    Json entry = {
        {"word", word},
        {"subbook", directory != nullptr ? directory : ""},
        {"title", title != nullptr ? title : ""},
        {"position", position_text(hit.text)},
        {"heading", heading},
        {"heading_gaiji", heading_gaiji},
        {"text", text},
        {"references", references},
        {"gaiji", gaiji},
    };
    if (ranked != nullptr) {
        entry["rank"] = ranked->rank;
        entry["match"] = ranked->match;
        entry["reason"] = ranked->reason;
        entry["preview"] = ranked->preview;
    }
    // Bytes that are not UTF-8 (a conversion that could not be made) become
    // U+FFFD rather than an exception.
    std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

enum class Found { nothing, something, error };

// With JSON, the kanji mode the words are typed in when it is not UTF-8:
// the search runs in it, the text is read in UTF-8.
const char *input_mode = nullptr;

// Looks one word up in the selected subbook.  Subbooks without the method
// are passed over in silence.
Found look_up_here(const char *word, const char *method, bool json, bool *printed, const char *program) {
    const Search search = choose_look_up(method, word);
    if (json && input_mode != nullptr) select_kanji_mode(input_mode);
    // The keyword search takes the blank-separated words of one -w.
    std::vector<std::string> keywords;
    if (search.function == nullptr) {
        for (std::size_t at = search.word.find_first_not_of(" \t"); at != std::string::npos;) {
            const std::size_t end = search.word.find_first_of(" \t", at);
            keywords.push_back(search.word.substr(at, end - at));
            at = search.word.find_first_not_of(" \t", end);
        }
    } else {
        keywords.push_back(search.word);
    }
    std::vector<std::string> converted_words;
    for (const std::string &k : keywords) {
        char converted_word[command_buffer_size];
        if (!input_word(k.c_str(), converted_word, sizeof converted_word)) {
            std::fprintf(stderr, "%s: %s: cannot convert the word for the book\n", program, word);
            return Found::error;
        }
        converted_words.push_back(converted_word);
    }
    std::vector<const char *> pointers;
    for (const std::string &k : converted_words) pointers.push_back(k.c_str());
    pointers.push_back(nullptr);
    const int searched = search.function != nullptr ? search.function(&current_book, pointers[0])
                                                    : vorn_search_keyword(&current_book, pointers.data());
    if (searched < 0) {
        if (vorn_error == VORN_ERR_NO_SUCH_SEARCH) return Found::nothing;
        std::fprintf(stderr, "%s: %s: %s\n", program, word, vorn_error_message());
        return Found::error;
    }
    std::vector<Hit> hits;
    static Hit batch[hit_batch];
    for (;;) {
        const int count = vorn_hit_list(&current_book, batch, hit_batch);
        if (count <= 0) break;
        hits.insert(hits.end(), batch, batch + count);
    }
    if (json && input_mode != nullptr) select_kanji_mode("utf8");
    // One entry is shown once, however many of its words matched.
    std::set<std::pair<int, int>> shown;
    Found found = Found::nothing;
    for (const Hit &hit : hits) {
        if (!shown.insert({hit.text.page, hit.text.offset}).second) continue;
        if (json)
            print_json_entry(&current_book, word, hit);
        else
            print_entry(&current_book, hit, !*printed);
        *printed = true;
        found = Found::something;
    }
    return found;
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

int look_up(const std::vector<const char *> &words, bool selected_only, const char *method, bool json,
            const char *program) {
    // JSON is UTF-8 whatever the terminal.
    if (json && !utf8_mode()) {
        input_mode = set_kanji_mode() == VORN_KANJI_SJIS ? "sjis" : "euc";
        select_kanji_mode("utf8");
    }
    std::vector<SubbookCode> subbooks;
    if (selected_only) {
        subbooks.push_back(vorn_subbook(&current_book));
    } else {
        SubbookCode codes[VORN_SUBBOOK_LIMIT];
        const int count = vorn_subbook_list(&current_book, codes);
        if (count < 0) {
            std::fprintf(stderr, "%s: %s\n", program, vorn_error_message());
            return 2;
        }
        subbooks.assign(codes, codes + count);
    }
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
