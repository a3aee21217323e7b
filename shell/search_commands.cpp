// Searching and showing entries: the search and content commands, the
// chunked text printer and the hooks that render escapes as the shell's
// tags.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "render.h"
#include "vquery.h"

namespace vquery {

namespace {

// Runs searches on the current subbook, lists their hits by number and prints an entry's text
// chunk by chunk, with escapes turned into tags. The search commands all end in run_and_list,
// which records the search here and in underscore variables, so that a later call can continue the
// listing or turn a hit number back into a position by running the search again. The content
// command resolves its argument with parse_entry_id and passes the position to insert_content.
// While that reads, the hooks collect the reference targets that the follow command opens by
// number.
int more_point = 0;
// The limit of the last listing. Continuing a listing reuses it, so a change of max-hits in
// between counts only from the next new search.
int last_hit_limit = 0;
// Null until the first search. Users of it also check the variable _last_search_pattern, because
// the unset command can remove that one on its own.
SearchFunction last_search_method = nullptr;

// Keyword and multi searches take several words: the last one's words (as
// typed) and multi search are kept here, and its method is one of these two
// markers, which run_search recognises.
std::vector<std::string> last_words;
// Counted from 0, as vorn_search_multi takes it; a keyword search stores 0 here and does not read
// it.
int last_multi_id = 0;
// The markers are recognised by address: run_search compares the method with both before it would
// call it. They must stay two separate functions although their bodies are alike.
int keyword_marker(Book *, const char *) { return -1; }
int multi_marker(Book *, const char *) { return -1; }

// The targets of the references in the last content shown; the listing
// numbers them from 1 after their end tags, and follow takes the number.
std::vector<Position> shown_references;
// On only while insert_content reads an entry, so that end tags rendered at other times, as in the
// headings of a hit list, get no number and add no target.
bool numbering_references = false;
// The subbook those references belong to.
SubbookCode references_subbook = -1;

// The limits the variables set: hits listed by a search, and chunks of
// 2048 bytes shown by content (0: no limit).
int hit_limit() {
    // An unset variable gives 0, which beyond_limit takes as no limit.
    const char *max_hits = get_variable(variables, "max-hits");
    return max_hits != nullptr ? leading_number(max_hits) : 0;
}

int text_limit() {
    const char *max_text = get_variable(variables, "max-text");
    // The division rounds down: a max-text of 10000 gives 4 chunks.
    return max_text != nullptr ? leading_number(max_text) / 2048 : 0;
}

// Whether the count has passed the limit that starts at first; no overflow
// for limits near INT_MAX.
bool beyond_limit(int count, int first, int limit) {
    // With first 11 and limit 10, counts 11 to 20 pass and 21 is the first one beyond. A limit of
    // 0 or less is never passed.
    return limit > 0 && (long long)count >= (long long)first + limit;
}

// Uses the appendix's text for the character if there is one, else a tag with its code in
// hexadecimal: a narrow character 0xA121 becomes <gaiji=ha121>, a wide one <gaiji=za121>.
int hook_font_character(Book *, Appendix *appendix, char *workspace, HookCode code, int,
                        const int *argv) {
    if (!alt_character_text(appendix, code, argv[0], workspace))
        std::snprintf(workspace, VORN_WORKSPACE_SIZE,
                      code == VORN_HOOK_NARROW_FONT ? "<gaiji=h%04x>" : "<gaiji=z%04x>", unsigned(argv[0]));
    return 0;
}

int hook_newline(Book *, Appendix *, char *workspace, HookCode, int, const int *) {
    std::strcpy(workspace, "\n");
    return 0;
}

int hook_tag(Book *, Appendix *, char *workspace, HookCode code, int argc, const int *argv) {
    // End escapes carry the target's page and offset; the end of a sound
    // carries none, so its tag shows 0:0.
    const Position target = argc >= 3 ? Position{argv[1], argv[2]} : Position{0, 0};
    switch (code) {
    case VORN_HOOK_PICTURE_START: std::strcpy(workspace, "<picture>"); break;
    case VORN_HOOK_PICTURE_END:
        std::snprintf(workspace, VORN_WORKSPACE_SIZE, "</picture=%s>", vorn_render::position_text(target).c_str());
        break;
    case VORN_HOOK_LINK_START:
    case VORN_HOOK_REFERENCE_START: std::strcpy(workspace, "<reference>"); break;
    case VORN_HOOK_LINK_END:
    case VORN_HOOK_REFERENCE_END:
        if (numbering_references) {
            shown_references.push_back(target);
            std::snprintf(workspace, VORN_WORKSPACE_SIZE, "</reference=%s>[%zu]",
                          vorn_render::position_text(target).c_str(), shown_references.size());
        } else {
            std::snprintf(workspace, VORN_WORKSPACE_SIZE, "</reference=%s>", vorn_render::position_text(target).c_str());
        }
        break;
    case VORN_HOOK_SOUND_START: std::strcpy(workspace, "<sound>"); break;
    case VORN_HOOK_SOUND_END: std::strcpy(workspace, "</sound=0:0>"); break;
    default: break;
    }
    return 0;
}

// Runs a search with the word as the library wants it: 0 on success, -1
// when the library fails, -2 (reported here) when the word has no EUC-JP form.
int run_search(SearchFunction method, const char *pattern) {
    // For the markers the words come from last_words, and pattern, which holds them joined by
    // spaces, is ignored.
    if (method == keyword_marker || method == multi_marker) {
        std::vector<std::string> converted;
        for (const std::string &typed : last_words) {
            char word[command_buffer_size];
            if (!input_word(typed.c_str(), word, sizeof word)) {
                std::printf("Cannot convert the word to EUC-JP: %s\n", typed.c_str());
                return -2;
            }
            converted.push_back(word);
        }
        // The pointers are taken only once converted is complete: a push_back that moves the
        // strings would leave earlier pointers dangling.
        std::vector<const char *> words;
        for (const std::string &w : converted) words.push_back(w.c_str());
        if (method == keyword_marker) {
            // The keyword list carries no count, so a null pointer ends it.
            words.push_back(nullptr);
            return vorn_search_keyword(&current_book, words.data()) < 0 ? -1 : 0;
        }
        // One word per entry; the entries after the typed words are left out.
        words.resize(VORN_MAX_MULTI_ENTRIES, nullptr);
        return vorn_search_multi(&current_book, last_multi_id, words.data()) < 0 ? -1 : 0;
    }
    char word[command_buffer_size];
    if (!input_word(pattern, word, sizeof word)) {
        std::printf("Cannot convert the word to EUC-JP: %s\n", pattern);
        return -2;
    }
    return method(&current_book, word) < 0 ? -1 : 0;
}

bool run_and_list(Book *book, Appendix *appendix, SearchFunction method, const char *word, int first,
                  int limit);

// A null pattern continues the last listing where it stopped, and first and limit are then
// replaced by the remembered ones. If hits 1 to 10 were listed and more_point is 11, the next call
// lists 11 to 20.
bool search_pattern(Book *book, Appendix *appendix, const char *pattern, int first, int limit) {
    apply_gaiji_map();
    SearchFunction method;
    char word[command_buffer_size];
    if (pattern == nullptr) {
        const char *last = get_variable(variables, "_last_search_pattern");
        if (last == nullptr || last_search_method == nullptr) {
            std::printf("No search has been executed yet.\n");
            return false;
        }
        // Zero means that the last listing reached its end or that its search failed.
        if (more_point == 0) {
            std::printf("Last search had finished\n");
            return false;
        }
        first = more_point;
        limit = last_hit_limit;
        method = last_search_method;
        // A copy is needed because last points into the variable's own storage, which run_and_list
        // replaces before it runs the search with this word.
        std::snprintf(word, sizeof word, "%s", last);
    } else {
        const char *name = get_variable(variables, "search-method");
        if (name == nullptr) name = default_search_method;
        std::string typed = pattern;
        // For glob this also takes the wildcards off typed. The stripped word and the function
        // chosen are what gets recorded, so continuing does not interpret the wildcards a second
        // time.
        method = choose_search(name, &typed);
        if (method == nullptr) {
            std::printf("Invalid search method: %s\n", name);
            return false;
        }
        std::snprintf(word, sizeof word, "%s", typed.c_str());
    }

    return run_and_list(book, appendix, method, word, first, limit);
}

// The failure of a search or of its hit list, as the search command says it.
bool search_failed() {
    std::printf("An error occured in search_pattern: %s\n", vorn_error_message());
    set_error_variables();
    return false;
}

// Lists the hits of the search just run from number first on, up to the
// limit (then "<more point=N>" and more_point).  A hit whose text position
// and heading repeat the one listed before it is left out.  False when the
// hit list fails (a damaged index): the hits listed so far stay.
bool list_hits(Book *book, Appendix *appendix, int first, int limit) {
    static Hit hits[hit_batch];
    static char headings[2][command_buffer_size];
    char *current = headings[0];
    char *previous = headings[1];
    bool listed = false;
    Position previous_text{0, 0};
    int n = 0;
    for (;;) {
        int count = vorn_hit_list(book, hits, hit_batch);
        if (count == 0) return true;
        if (count < 0) return search_failed();
        for (int i = 0; i < count; ++i) {
            ++n;
            if (beyond_limit(n, first, limit)) {
                std::printf("<more point=%d>\n", n);
                more_point = n;
                return true;
            }
            if (n < first) continue;
            read_heading(book, appendix, &hookset, hits[i].heading, current);
            if (listed && previous_text.page == hits[i].text.page &&
                previous_text.offset == hits[i].text.offset && std::strcmp(previous, current) == 0)
                continue;
            std::printf("%2d. %s\t", n, vorn_render::position_text(hits[i].text).c_str());
            output_text(current, stdout);
            std::printf("\n");
            listed = true;
            previous_text = hits[i].text;
            std::swap(previous, current);
        }
    }
}

// Records the search, runs it and lists its hits from number first on.
bool run_and_list(Book *book, Appendix *appendix, SearchFunction method, const char *word, int first,
                  int limit) {
    variables = set_variable(variables, "_last_search_book", vorn_path(book));
    const char *directory = vorn_subbook_directory(book);
    variables = set_variable(variables, "_last_search_dict", directory != nullptr ? directory : "");
    variables = set_variable(variables, "_last_search_pattern", word);
    more_point = 0;
    last_hit_limit = limit;
    last_search_method = method;
    forget_lookup();

    if (int result = run_search(method, word); result < 0) return result == -2 ? false : search_failed();
    return list_hits(book, appendix, first, limit);
}

bool parse_entry_id(const char *entry, Position *position) {
    // A position as typed: outside the book, it is the library's to refuse.
    if (std::strchr(entry, ':') != nullptr) {
        if (vorn_render::parse_position(entry, position, vorn_render::PositionSyntax::typed) !=
            vorn_render::PositionCheck::bad)
            return true;
        std::printf("Illegal position: %s\n", entry);
        return false;
    }
    bool handled;
    // After a lookup command, N is the number it listed.
    const bool found = lookup_entry_position(entry, position, &handled);
    if (handled) return found;
    const char *pattern = get_variable(variables, "_last_search_pattern");
    if (pattern == nullptr || last_search_method == nullptr) {
        std::printf("No search has been executed yet.\n");
        return false;
    }
    long long k = (long long)leading_number(entry) - 1;
    if (k < 0) {
        std::printf("Invalid entry number: %s\n", entry);
        return false;
    }
    if (!check_subbook()) return false;
    if (int result = run_search(last_search_method, pattern); result < 0) {
        if (result == -2) return false;
        std::printf("An error occured in parse_entry_id: %s\n", vorn_error_message());
        set_error_variables();
        return false;
    }
    static Hit hits[hit_batch];
    for (;;) {
        int count = vorn_hit_list(&current_book, hits, hit_batch);
        if (count < 0) return false;
        if (count == 0) {
            std::printf("Too big: %s\n", entry);
            return false;
        }
        if (k < count) {
            *position = hits[k].text;
            return true;
        }
        k -= count;
    }
}

}  // namespace

// Any code other than VORN_HOOK_NARROW_FONT is looked up as a wide character.
bool alt_character_text(Appendix *appendix, HookCode code, int character, char *workspace) {
    if (appendix == nullptr) return false;
    return (code == VORN_HOOK_NARROW_FONT ? vorn_narrow_alt_character_text(appendix, character, workspace)
                                          : vorn_wide_alt_character_text(appendix, character, workspace)) >= 0;
}

SearchFunction choose_search(const char *method, std::string *word) {
    if (std::strcmp(method, "exact") == 0) return vorn_search_exactword;
    if (std::strcmp(method, "word") == 0) return vorn_search_word;
    if (std::strcmp(method, "endword") == 0) return vorn_search_endword;
    if (std::strcmp(method, "glob") != 0) return nullptr;
    SearchFunction function = vorn_search_exactword;
    // The trailing star is taken off first, and a leading one then overrides the choice: *ab*
    // becomes an endword search for ab. The checks for an empty word matter for a lone star, which
    // leaves nothing after this step.
    if (!word->empty() && word->back() == '*') {
        word->pop_back();
        function = vorn_search_word;
    }
    if (!word->empty() && word->front() == '*') {
        word->erase(0, 1);
        function = vorn_search_endword;
    }
    return function;
}

// The heading is emptied first, so a failed seek returns an empty string and not the text left
// from an earlier call.
char *read_heading(Book *book, Appendix *appendix, Hookset *hooks, const Position &at, char *heading) {
    heading[0] = '\0';
    if (vorn_seek(book, &at) == 0) vorn_heading(book, appendix, hooks, heading, line_limit);
    return heading;
}

int hook_stopcode(Book *book, Appendix *appendix, char *workspace, HookCode code, int argc, const int *argv) {
    const char *stop = get_variable(variables, "stop-code");
    if (stop == nullptr) return vorn_hook_stopcode_mixed(book, appendix, workspace, code, argc, argv);
    long long wanted = std::strncmp(stop, "0x", 2) == 0 ? std::strtoll(stop + 2, nullptr, 16)
                                                        : std::strtoll(stop, nullptr, 10);
    long long here = (long long)argv[0] * 65536 + argv[1];
    return wanted == here ? -1 : 0;
}

// Declared elsewhere without a length, so the entry with VORN_HOOK_NONE marks the end; new hooks
// must go before it.
const Hook hook_table[] = {
    {VORN_HOOK_NARROW_JISX0208, vorn_hook_euc_to_ascii},
    {VORN_HOOK_NARROW_FONT, hook_font_character},
    {VORN_HOOK_WIDE_FONT, hook_font_character},
    {VORN_HOOK_NEWLINE, hook_newline},
    {VORN_HOOK_STOPCODE, hook_stopcode},
    {VORN_HOOK_PICTURE_START, hook_tag},
    {VORN_HOOK_PICTURE_END, hook_tag},
    {VORN_HOOK_LINK_START, hook_tag},
    {VORN_HOOK_LINK_END, hook_tag},
    {VORN_HOOK_SOUND_START, hook_tag},
    {VORN_HOOK_SOUND_END, hook_tag},
    {VORN_HOOK_REFERENCE_START, hook_tag},
    {VORN_HOOK_REFERENCE_END, hook_tag},
    {VORN_HOOK_COLOR_PICTURE_START, hook_media},
    {VORN_HOOK_COLOR_PICTURE_END, hook_media},
    {VORN_HOOK_SOUND_FILE_START, hook_media},
    {VORN_HOOK_SOUND_FILE_END, hook_media},
    {VORN_HOOK_NONE, nullptr},
};

// Without arguments it continues the last listing. A second argument is the number of the hit to
// start from, 1 by default.
void command_search(int argc, char **argv) {
    if (argc > 3) {
        too_many_arguments(argv[0]);
        return;
    }
    const char *pattern = argc >= 2 ? argv[1] : nullptr;
    int first = argc == 3 ? leading_number(argv[2]) : 1;
    if (!check_subbook()) return;
    search_pattern(&current_book, &current_appendix, pattern, first, hit_limit());
}

namespace {

// Starts a search of several words; the pattern recorded is the words
// joined by spaces.
void search_words(SearchFunction method, int multi_id, int count, char **words) {
    // Must be set before run_and_list, whose run_search reads the words from here. They stay for
    // later calls that continue the listing or look up a hit by number.
    last_words.assign(words, words + count);
    last_multi_id = multi_id;
    std::string pattern;
    for (int i = 0; i < count; ++i) pattern += (i > 0 ? " " : "") + std::string(words[i]);
    run_and_list(&current_book, &current_appendix, method, pattern.c_str(), 1, hit_limit());
}

// A book text (EUC-JP) in the current kanji mode.
void output_book_text(const char *text) {
    if (kanji_mode != VORN_KANJI_EUC && kanji_mode != VORN_KANJI_SJIS) set_kanji_mode();
    if (kanji_mode == VORN_KANJI_SJIS && vorn_character_code(&current_book) != VORN_CHARCODE_ISO8859_1) {
        // euc2sjis converts in place, so it works on a copy of the caller's constant text. Text of
        // an ISO 8859-1 book is not EUC-JP and goes out unconverted.
        std::string copy = text;
        euc2sjis(copy.data());
        output_text(copy.c_str(), stdout);
        return;
    }
    output_text(text, stdout);
}

}  // namespace

void command_keyword(int argc, char **argv) {
    if (argc < 2) {
        too_few_arguments(argv[0]);
        return;
    }
    if (!check_subbook()) return;
    search_words(keyword_marker, 0, argc - 1, argv + 1);
}

// Takes the number of a multi search, then one word for each of its entries in order; trailing
// entries may be left out.
void command_multi(int argc, char **argv) {
    if (argc < 3) {
        too_few_arguments(argv[0]);
        return;
    }
    if (!check_subbook()) return;
    // Multi searches are numbered from 1, as multiinfo lists them.
    const char *id = argv[1];
    // The whole argument must be digits: 2x gives 0 and is rejected below, where leading_number
    // alone would read 2.
    int number = id[std::strspn(id, "0123456789")] == '\0' ? leading_number(id) : 0;
    int count = vorn_multi_search_count(&current_book);
    if (number < 1 || number > count) {
        std::printf("No such multi search: %s\n", id);
        return;
    }
    // The library counts multi searches from 0, hence the number less one here and below.
    if (argc - 2 > vorn_multi_entry_count(&current_book, number - 1)) {
        too_many_arguments(argv[0]);
        return;
    }
    search_words(multi_marker, number - 1, argc - 2, argv + 2);
}

void command_multiinfo(int argc, char **argv) {
    if (argc > 1) {
        too_many_arguments(argv[0]);
        return;
    }
    if (!check_subbook()) return;
    int count = vorn_multi_search_count(&current_book);
    if (count <= 0) {
        std::printf("Current dictionry has no multi search.\n");
        return;
    }
    // Each entry with the index its word is looked up in, if any.
    for (int m = 0; m < count; ++m) {
        std::printf(" multi search %d:\n", m + 1);
        int entries = vorn_multi_entry_count(&current_book, m);
        for (int e = 0; e < entries; ++e) {
            std::printf("  %d. ", e + 1);
            if (const char *label = vorn_multi_entry_label(&current_book, m, e); label != nullptr)
                output_book_text(label);
            bool word = vorn_multi_entry_have_word_search(&current_book, m, e);
            bool keyword = vorn_multi_entry_have_keyword_search(&current_book, m, e);
            // An entry that has both kinds of search is shown as word.
            std::printf("\t%s\n", word ? "word" : keyword ? "keyword" : "none");
        }
    }
}

// Takes an entry, the first chunk to show and the number of chunks. An explicit number takes the
// place of max-text, and 0 shows everything.
void command_content(int argc, char **argv) {
    if (argc < 2) {
        too_few_arguments(argv[0]);
        return;
    }
    if (argc > 4) {
        too_many_arguments(argv[0]);
        return;
    }
    int first = argc >= 3 ? leading_number(argv[2]) : 1;
    int limit = argc == 4 ? leading_number(argv[3]) : text_limit();
    if (!check_subbook()) return;
    Position position;
    if (parse_entry_id(argv[1], &position))
        insert_content(&current_book, &current_appendix, &position, first, limit);
}

// Shows the text from position on, in chunks numbered from 1. Chunks before first are read as
// well, since the text is only reached in sequence, and their references take numbers too: a
// reference keeps its number whichever chunk the display starts from.
void insert_content(Book *book, Appendix *appendix, const Position *position, int first, int limit) {
    apply_gaiji_map();
    // One byte more than vorn_text is allowed to fill, for the terminator added below.
    static char chunk[chunk_limit + 1];
    char last = '\n';
    int c = 0;
    // The media and reference lists are emptied before the first read, because the hooks fill them
    // during vorn_text.
    media_content_started();
    shown_references.clear();
    numbering_references = true;
    references_subbook = vorn_subbook(book);
    vorn_seek(book, position);
    for (;;) {
        int length = vorn_text(book, appendix, &hookset, chunk, chunk_limit);
        if (length <= 0) break;
        chunk[length] = '\0';
        ++c;
        if (beyond_limit(c, first, limit)) {
            std::printf("<more point=%d>\n", c);
            // Both ways out of the loop must switch numbering off, or later headings would add
            // targets to the list.
            numbering_references = false;
            return;
        }
        if (c < first) continue;
        if (pager_mode()) {
            std::FILE *pager = open_pager();
            output_text(chunk, pager);
            close_pager(pager);
        } else {
            output_text(chunk, stdout);
        }
        if (color_mode) set_color("reuse", "reuse");
        last = chunk[length - 1];
    }
    numbering_references = false;
    // Ends the output with a newline unless the last chunk shown had one. The initial value of
    // last keeps this silent when nothing was shown.
    if (last != '\n') std::printf("\n");
}

// Opens a reference by the number shown in brackets after its end tag, so [3] is element 2 of
// shown_references.
void command_follow(int argc, char **argv) {
    if (argc < 2) {
        too_few_arguments(argv[0]);
        return;
    }
    if (argc > 2) {
        too_many_arguments(argv[0]);
        return;
    }
    if (!check_subbook()) return;
    const int number = leading_number(argv[1]);
    // The stored positions belong to the subbook they were read from, so after a change of subbook
    // they are refused.
    if (shown_references.empty() || references_subbook != vorn_subbook(&current_book)) {
        std::printf("No reference has been shown yet.\n");
        return;
    }
    if (number < 1 || std::size_t(number) > shown_references.size()) {
        std::printf("No such reference: %s\n", argv[1]);
        return;
    }
    // Showing the target numbers its own references afresh.
    const Position target = shown_references[std::size_t(number) - 1];
    // The target is passed as a copy because insert_content clears shown_references before it
    // seeks; a pointer into the vector would no longer be valid.
    insert_content(&current_book, &current_appendix, &target, 1, text_limit());
}

}  // namespace vquery
