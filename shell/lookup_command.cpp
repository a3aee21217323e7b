// Look-up as people type: the lookup command (ranked hits of the selected
// subbook, numbered for content N) and the lookup method of vquery -w (the
// entries of every subbook that the query means, through the look-up
// layer).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lookup.h"
#include "vquery.h"

namespace vquery {

namespace {

// The positions the last lookup command listed, for content N; empty
// when the last search was not a lookup.
std::vector<Position> listed;
bool lookup_was_last = false;

// The name the layer's notices begin with: the program as invoked, once -w
// has said it.
const char *notice_name = program_name;

vorn_lookup::Lookup &layer() {
    static vorn_lookup::Lookup lookup([] {
        vorn_lookup::Options options;
        options.warn = [](const std::string &why) { std::fprintf(stderr, "%s: %s\n", notice_name, why.c_str()); };
        return options;
    }());
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        const char *list = get_variable(variables, "frequency-list");
        std::string error;
        if (list != nullptr && *list && lookup.load_frequency_list(list, &error) < 0)
            std::fprintf(stderr, "%s: %s\n", program_name, error.c_str());
    }
    return lookup;
}

// The query in UTF-8, whatever the kanji mode it was typed in.
std::string utf8_query(const std::string &typed) {
    if (utf8_mode() || vorn_character_code(&current_book) == VORN_CHARCODE_ISO8859_1) return typed;
    std::string euc = typed;
    if (kanji_mode == VORN_KANJI_SJIS) vorn_sjis_to_euc(euc.data(), euc.c_str());
    std::vector<char> out(euc.size() * 3 / 2 + 8);
    vorn_text_to_utf8(&current_book, euc.c_str(), out.data(), int(out.size()));
    return out.data();
}

int run_layer(const std::string &query, const std::vector<SubbookCode> &subbooks, std::size_t limit,
              std::vector<vorn_lookup::Hit> &hits, std::string *error) {
    std::vector<vorn_lookup::Source> sources;
    for (SubbookCode code : subbooks) {
        // Each subbook's external-character map is loaded as it is selected.
        if (vorn_subbook(&current_book) != code && vorn_set_subbook(&current_book, code) < 0) continue;
        subbook_selected();
        const char *directory = vorn_subbook_directory(&current_book);
        sources.push_back({&current_book, code, directory != nullptr ? directory : ""});
    }
    const SubbookCode current = vorn_subbook(&current_book);
    vorn_lookup::Lookup &lookup = layer();
    lookup.options().limit = limit;
    lookup.options().preview_length = 60;
    const int result = lookup.run(query, sources, hits, error);
    if (current >= 0 && vorn_subbook(&current_book) != current) vorn_set_subbook(&current_book, current);
    return result;
}

}  // namespace

void forget_lookup() {
    lookup_was_last = false;
    listed.clear();
}

bool lookup_entry_position(const char *entry, Position *position, bool *handled) {
    *handled = lookup_was_last;
    if (!lookup_was_last) return false;
    const long long k = (long long)leading_number(entry) - 1;
    if (k < 0 || std::size_t(k) >= listed.size()) {
        std::printf("Invalid entry number: %s\n", entry);
        return false;
    }
    *position = listed[std::size_t(k)];
    return true;
}

void command_lookup(int argc, char **argv) {
    if (argc < 2) {
        too_few_arguments(argv[0]);
        return;
    }
    if (!check_subbook()) return;
    std::string typed;
    for (int i = 1; i < argc; ++i) typed += (i > 1 ? " " : "") + std::string(argv[i]);
    const std::string query = utf8_query(typed);
    std::vector<vorn_lookup::Hit> hits;
    std::string error;
    const int limit = [] {
        const char *max_hits = get_variable(variables, "max-hits");
        const int n = max_hits != nullptr ? leading_number(max_hits) : 0;
        return n > 0 ? n : 256;
    }();
    forget_lookup();
    if (run_layer(query, {vorn_subbook(&current_book)}, std::size_t(limit), hits, &error) < 0) {
        std::printf("Cannot look up: %s\n", error.c_str());
        return;
    }
    variables = set_variable(variables, "_last_search_pattern", typed.c_str());
    lookup_was_last = true;
    static char heading[command_buffer_size];
    for (const vorn_lookup::Hit &hit : hits) {
        listed.push_back(hit.text);
        std::printf("%2d. %x:%x\t", hit.rank, unsigned(hit.text.page), unsigned(hit.text.offset));
        output_text(read_heading(&current_book, &current_appendix, &hookset, hit.heading, heading), stdout);
        if (utf8_mode()) {
            std::printf("\t(%s)\n", hit.reason.c_str());
            if (!hit.preview.empty()) std::printf("    %s\n", hit.preview.c_str());
        } else {
            std::printf("\t(%s)\n", vorn_lookup::match_name(hit.match));
        }
    }
    // A damaged index: the hits listed stand, and the failure is said as
    // the search command says its own.
    if (!layer().damage().empty()) {
        std::printf("An error occured in lookup: %s\n", layer().damage().c_str());
        set_error_variables();
        return;
    }
    if (hits.empty()) std::printf("No entry found for %s\n", typed.c_str());
}

bool is_lookup_method(const char *method, const char *word) {
    if (method != nullptr) return std::strcmp(method, "lookup") == 0;
    return std::strchr(word, '*') == nullptr;
}

int look_up_ranked(const char *word, const std::vector<SubbookCode> &subbooks, bool json, const char *input_mode,
                   bool *printed, const char *program) {
    std::vector<vorn_lookup::Hit> hits;
    std::string error;
    notice_name = program;
    if (input_mode != nullptr) select_kanji_mode(input_mode);
    const std::string query = utf8_query(word);
    if (input_mode != nullptr) select_kanji_mode("utf8");
    if (run_layer(query, subbooks, 256, hits, &error) < 0) {
        // An empty word is said as the other methods say it.
        if (error == "empty query") error = vorn_error_message2(VORN_ERR_EMPTY_WORD);
        std::fprintf(stderr, "%s: %s: %s\n", program, word, error.c_str());
        return 2;
    }
    // The entries of the best kind of match: the exact ones when there are.
    const SubbookCode current = vorn_subbook(&current_book);
    int shown = 0;
    for (const vorn_lookup::Hit &hit : hits) {
        if (hit.match != hits.front().match) break;
        if (vorn_subbook(&current_book) != hit.subbook) {
            if (vorn_set_subbook(&current_book, hit.subbook) < 0) continue;
            subbook_selected();
        }
        const RankedFields ranked{hit.rank, vorn_lookup::match_name(hit.match), hit.reason, hit.preview};
        print_found_entry(word, hit.text, hit.heading, json, !*printed, &ranked);
        *printed = true;
        ++shown;
    }
    if (current >= 0 && vorn_subbook(&current_book) != current) {
        vorn_set_subbook(&current_book, current);
        subbook_selected();
    }
    // A damaged index is an error, after the entries found.
    if (!layer().damage().empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", program, word, layer().damage().c_str());
        return 2;
    }
    return shown > 0 ? 0 : 1;
}

}  // namespace vquery
