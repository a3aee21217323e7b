// State and routines shared by the units of the vquery shell.
#ifndef VQUERY_H
#define VQUERY_H

#include <cstdio>
#include <string>
#include <vector>

#include "vorn.h"

namespace vquery {

constexpr const char *program_name = "vquery";
constexpr const char *program_version = "1.3";
constexpr int library_major = 2;
constexpr int library_minor = 3;
constexpr const char *default_prompt = "vquery> ";
constexpr const char *default_search_method = "glob";

// A command line holds at most line_limit characters.
constexpr int command_buffer_size = 5120;
constexpr int line_limit = command_buffer_size - 1;

// The one book, appendix and hookset that every command works on.
extern Book current_book;
extern Appendix current_appendix;
extern Hookset hookset;

// Named string variables, newest first.
struct Variable {
    char *name;
    char *value;
    Variable *next;
};
extern Variable *variables;

Variable *set_variable(Variable *list, const char *name, const char *value);
const char *get_variable(Variable *list, const char *name);

// Shared by the command handlers.
// The number of a text's leading decimal digits (after blanks and a sign),
// 0 without digits, clamped to the range of int.
int leading_number(const char *text);
void too_many_arguments(const char *command);
void too_few_arguments(const char *command);
// Runs a handler with its standard output discarded; what it writes to
// standard error still shows.
void run_quietly(void (*handler)(int, char **), int argc, char **argv);
// Selects a kanji mode as the kmode command does, without its message.
void select_kanji_mode(const char *name);
bool check_book();
bool check_subbook();
void set_error_variables();
void clear_error_variables();
// The single place where book text leaves the shell.
void output_text(const char *text, std::FILE *stream);

// Command handlers (argv[0] is the command word).
void command_book(int argc, char **argv);
void command_info(int argc, char **argv);
void command_list(int argc, char **argv);
void command_select(int argc, char **argv);
void command_subinfo(int argc, char **argv);
void command_copyright(int argc, char **argv);
void command_menu(int argc, char **argv);
void command_search(int argc, char **argv);
void command_content(int argc, char **argv);
void command_keyword(int argc, char **argv);
void command_multiinfo(int argc, char **argv);
void command_multi(int argc, char **argv);
void command_font(int argc, char **argv);
void command_show(int argc, char **argv);
void command_set(int argc, char **argv);
void command_unset(int argc, char **argv);
void command_help(int argc, char **argv);
void command_kmode(int argc, char **argv);
void command_pager(int argc, char **argv);
void command_color(int argc, char **argv);
void command_follow(int argc, char **argv);

// Colour pictures and sounds (media_commands.cpp): their tags in entry
// text, the list of those met since the last insert_content began, and the
// media and save commands.
void command_media(int argc, char **argv);
void command_save(int argc, char **argv);
int hook_media(Book *book, Appendix *appendix, char *workspace, HookCode code, int argc, const int *argv);
void media_content_started();

// Searches and entries, shared by the search commands and -w.
using SearchFunction = int (*)(Book *, const char *);
constexpr int hit_batch = 256;
constexpr int chunk_limit = 2047;
// The search function of a method name (exact, word, endword, glob), null
// for another name.  glob takes the wildcards off the word: word* begins
// with word, *word ends with it, anything else is the exact word.
SearchFunction choose_search(const char *method, std::string *word);
// The appendix's alternation text of an external character (code is
// VORN_HOOK_NARROW_FONT or VORN_HOOK_WIDE_FONT) written to workspace; false
// without an appendix or without a text for the character.
bool alt_character_text(Appendix *appendix, HookCode code, int character, char *workspace);
// Reads the heading at a position into heading (command_buffer_size bytes)
// and returns heading; empty when the heading cannot be read.
char *read_heading(Book *book, Appendix *appendix, Hookset *hooks, const Position &at, char *heading);

// A subbook named by its number in the subbook list or its directory name:
// 1 found, 0 no such subbook, -1 the library failed (vorn_error says why).
int find_subbook(Book *book, const char *name, SubbookCode *code);
// Selects the subbook as the select command does, with its messages.
bool parse_dict_id(const char *name, Book *book);
// After the current subbook changed: the appendix follows it, and its
// external-character map is loaded.
void subbook_selected();
void insert_content(Book *book, Appendix *appendix, const Position *position, int first, int limit);
// The shell's hooks, installed at start-up.
extern const Hook hook_table[];
// The stop code: the variable stop-code names it (a number, 0x for
// hexadecimal: argv[0] * 65536 + argv[1]); without it the library decides.
int hook_stopcode(Book *book, Appendix *appendix, char *workspace, HookCode code, int argc, const int *argv);

// Pager, colour and kanji modes.
bool pager_mode();
std::FILE *open_pager();
void close_pager(std::FILE *pager);
void set_color(const char *foreground, const char *background);
extern int color_mode;
// Leaves the terminal's attributes as they were before the shell coloured it.
void reset_colour();
// UTF-8 terminal mode: the library's kanji mode 3, in which it writes text
// in UTF-8 and takes search words in UTF-8.
inline bool utf8_mode() { return kanji_mode == VORN_KANJI_UTF8; }
// "UTF-8", "SJIS" or "EUC", as kmode and show name a kanji mode.
const char *kanji_mode_name(int mode);
// Copies a word for the library; returns false when it does not fit.
bool input_word(const char *word, char *out, std::size_t size);
// The external-character map: -g FILE, else the variable gaiji-map (empty:
// none), else the subbook's default map.  apply_gaiji_map loads it for the
// current subbook when the choice has changed since the last call.
void set_gaiji_map_option(const char *path);
void apply_gaiji_map();

// One-shot look-ups (vquery -w): prints the whole entry of every hit of each
// word, in the selected subbook only or in every subbook, as text or as JSON
// Lines; messages are prefixed with the program name.  Returns the exit
// status: 0 something found, 1 nothing found, 2 an error.
int look_up(const std::vector<const char *> &words, bool selected_only, const char *method, bool json,
            const char *program);
// exact, word, endword, glob, lookup (and keyword where the library has it).
bool valid_look_up_method(const char *method);

// Look-up as people type (lookup_command.cpp), through the look-up layer.
void command_lookup(int argc, char **argv);
// Whether -w looks word up through the layer: -m lookup, or no -m and no
// wildcard in the word.
bool is_lookup_method(const char *method, const char *word);
// vquery -w through the layer: prints the entries of the best kind of match
// in the subbooks, as print_found_entry does.  The query is taken in
// input_mode ("euc", "sjis") when given, else in the kanji mode.  Returns
// 0 something found, 1 nothing, 2 an error (said on standard error).
int look_up_ranked(const char *word, const std::vector<SubbookCode> &subbooks, bool json, const char *input_mode,
                   bool *printed, const char *program);
// What the layer adds to an entry of -w --json.
struct RankedFields {
    int rank;
    const char *match;
    std::string reason;
    std::string preview;
};
// Prints one entry of the current subbook as -w does (a heading line and
// the text, or a JSON line, with ranked's fields when given).
void print_found_entry(const char *word, const Position &text, const Position &heading, bool json, bool first,
                       const RankedFields *ranked);
// content N after a lookup command: the listed entry's position.  handled
// is false when the last search was not a lookup (then nothing is done).
bool lookup_entry_position(const char *entry, Position *position, bool *handled);
// A search other than lookup has run: content N follows it.
void forget_lookup();

}  // namespace vquery

#endif
