// vquery: start-up, the command loop, splitting of command lines, the
// command table with help and completion of command names.
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <readline/history.h>
#include <readline/readline.h>

#include "vquery.h"

// Readline exports these without declaring them any more: its allocator,
// with which the strings handed to completion are made, and its matcher.
extern "C" void *xmalloc(size_t size);
extern "C" char **completion_matches(char *text, rl_compentry_func_t *generator);
// Non-zero: Readline takes every byte as one character whatever the locale.
extern "C" int rl_byte_oriented;

namespace vquery {

Book current_book;
Appendix current_appendix;
Hookset hookset;

namespace {

struct Command {
    const char *name;
    const char *synopsis;
    void (*handler)(int argc, char **argv);
    const char *description;
};

const Command command_table[] = {
    {"book", "[directory [appendix]]", command_book, "Set a book directory.\n"},
    {"info", "", command_info, "Show information of the selected book.\n"},
    {"list", "", command_list, "List all dictionaries in the selected book.\n"},
    {"select", "subbook", command_select, "Select a subbook.\n"},
    {"subinfo", "", command_subinfo, "Show information of the selected subbook.\n"},
    {"copyright", "", command_copyright, "Show copyright of the selected subbook.\n"},
    {"menu", "", command_menu, "Show the menu of the selected subbook.\n"},
    {"search", "pattern [offset]", command_search, "Search for a word\n"},
    {"content", "entry [offset]", command_content, "Display contents of entry.\n"},
    {"keyword", "word...", command_keyword, "Search for entries with all the keywords.\n"},
    {"lookup", "query...", command_lookup, "Look up a word as typed: ranked entries, with reasons.\n"},
    {"multiinfo", "", command_multiinfo, "Show the multi searches of the selected subbook.\n"},
    {"multi", "id word...", command_multi, "Search by a multi search, a word per entry.\n"},
    {"font", "[id]", command_font, "Display the bitmap of gaiji.\n"},
    {"show", "[variable]", command_show, "Show the value of variables.\n"},
    {"set", "variable value", command_set, "Set a variable to the value.\n"},
    {"unset", "varialbe...", command_unset, "Unset variables.\n"},
    {"help", "", command_help, "Show this message.\n"},
    {"kmode", "[sjis|euc|utf8]", command_kmode, "Set or show kanji mode.\n"},
    {"pager", "[pager_name|on|off]", command_pager, "Set or show pager mode.\n"},
    {"color", "[foreColor [backColor]] or [on|off] \n", command_color,
     "\tSet or show color mode : bla blu gre red yel pur cya whi.\n"},
    {"quit", "", nullptr, "Quit program.\n"},
    {"follow", "reference", command_follow, "Show the entry of a reference of the last content.\n"},
    {"media", "", command_media, "List colour pictures and sounds of the selected subbook.\n"},
    {"save", "[-f] object file", command_save, "Save a colour picture or sound to a file.\n"},
    {nullptr, nullptr, nullptr, nullptr},
};

const char *invoked_name = program_name;
char command_buffer[command_buffer_size];
// "~/.vorn_hist" until start-up expands it.
std::string history_file = "~/.vorn_hist";
char *previous_line = nullptr;
// Standard input is a terminal: lines are read with Readline and its prompt.
bool interactive = false;
// False in one-shot use: the history file is neither read nor written.
bool keep_history = true;

// "~/" at the start of a name becomes $HOME "/"; without HOME the name stays.
std::string expand_home(const char *name) {
    const char *home = std::getenv("HOME");
    if (std::strncmp(name, "~/", 2) != 0 || home == nullptr) return name;
    return std::string(home) + (name + 1);
}

void print_usage() {
    std::fprintf(stderr, "Usage: %s [option...] [book-directory [appendix-directory]]\n", program_name);
    std::fprintf(stderr, "Options:\n");
    std::fprintf(stderr, "  -q, --no-init-file    ignore user init file\n");
    std::fprintf(stderr, "  -h, --help            show this message\n");
    std::fprintf(stderr, "  -v, --version         show version number\n");
    std::fprintf(stderr, "  -w, --word=WORD       print the entries of WORD and exit (repeatable)\n");
    std::fprintf(stderr, "  -s, --subbook=SUBBOOK select SUBBOOK (number or directory name)\n");
    std::fprintf(stderr, "  -m, --method=METHOD   lookup (default), exact, word, endword, glob or keyword search\n");
    std::fprintf(stderr, "  -a, --appendix=DIR    appendix directory\n");
    std::fprintf(stderr, "  -e, --execute=COMMAND run COMMAND and exit (repeatable)\n");
    std::fprintf(stderr, "      --json            print the entries of -w as JSON Lines\n");
    std::fprintf(stderr, "  -g, --gaiji-map FILE  map external characters to Unicode by FILE\n");
    std::fflush(stderr);
}

void print_version() {
    std::printf("%s %s (with Vorn %d.%d)\n", program_name, program_version, library_major, library_minor);
    std::printf("Copyright (c) 2026 the Vorn developers.\n");
    std::printf("This is free software; see the source for copying conditions.  There is NO\n"
                "warranty; not even for MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n");
}

void print_try() { std::fprintf(stderr, "Try `%s --help' for more information.\n", invoked_name); }

// Splits line in place into words; returns their number.  Quotes group
// blanks into a word, a backslash takes the next character literally.
int split_arguments(char *line, char **words, int limit) {
    int count = 0;
    bool in_word = false;
    bool in_quotes = false;
    char *out = line;
    auto open_word = [&]() {
        if (!in_word) {
            if (count < limit) words[count++] = out;
            in_word = true;
        }
    };
    for (char *in = line; *in != '\0';) {
        char c = *in;
        if ((c == ' ' || c == '\t') && !in_quotes) {
            if (in_word) {
                *out++ = '\0';
                in_word = false;
            }
            ++in;
        } else if (c == '"') {
            open_word();
            in_quotes = !in_quotes;
            ++in;
        } else if (c == '\\') {
            ++in;
            open_word();
            if (*in == '\0') break;
            *out++ = *in++;
        } else {
            open_word();
            *out++ = *in++;
        }
    }
    // The words were compacted to the left; end the last one.
    *out = '\0';
    return count;
}

void save_history() {
    if (!keep_history) return;
    stifle_history(128);
    if (write_history(history_file.c_str()) != 0)
        std::fprintf(stderr, "\nVQUERY: History saving was unsuccessfull. (-_-;)\n");
}

bool is_mode_command(void (*handler)(int, char **)) {
    return handler == command_kmode || handler == command_pager || handler == command_color;
}

// Runs one command line; returns 0 for quit, 1 otherwise.  With quiet_modes
// (the init file) the mode commands print nothing but their errors; colours
// they choose still reach the terminal.
int execute_command(char *line, bool quiet_modes = false) {
    static char *words[command_buffer_size / 2 + 1];
    int count = split_arguments(line, words, command_buffer_size / 2);
    if (count == 0) return 1;
    if (std::strcmp(words[0], "quit") == 0) {
        save_history();
        return 0;
    }
    for (const Command *c = command_table; c->name != nullptr; ++c) {
        if (std::strcmp(c->name, words[0]) == 0) {
            if (c->handler == nullptr) return 1;
            if (quiet_modes && is_mode_command(c->handler)) {
                run_quietly(c->handler, count, words);
                if (c->handler == command_color && color_mode) set_color("reuse", "reuse");
            } else {
                c->handler(count, words);
            }
            return 1;
        }
    }
    std::printf("Unkown command: %s\n", words[0]);
    return 1;
}

// Reads one line of the init file into the command buffer; false at its end.
bool read_init_line(std::FILE *file) {
    if (std::fgets(command_buffer, command_buffer_size, file) == nullptr) return false;
    std::size_t length = std::strlen(command_buffer);
    if (length > 0 && command_buffer[length - 1] == '\n') {
        command_buffer[length - 1] = '\0';
        return true;
    }
    std::printf("Input is too long\n");
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
    command_buffer[0] = '\0';
    return true;
}

void run_init_file() {
    std::string name = expand_home("~/.vqueryrc");
    std::FILE *file = std::fopen(name.c_str(), "r");
    if (file == nullptr) return;
    while (read_init_line(file)) {
        if (execute_command(command_buffer, true) == 0) break;
    }
    std::fclose(file);
}

volatile sig_atomic_t interrupted = 0;

void note_interrupt(int) { interrupted = 1; }

char *completed_line = nullptr;
bool line_complete = false;

void take_line(char *line) {
    completed_line = line;
    line_complete = true;
    rl_callback_handler_remove();
}

// Ctrl-C at the prompt: the line typed so far is dropped and a fresh
// prompt is shown on the next line.
void cancel_line(const char *prompt) {
    interrupted = 0;
    rl_free_line_state();
    rl_callback_sigcleanup();
    rl_cleanup_after_signal();
    rl_callback_handler_remove();
    std::fputs("\n", rl_outstream != nullptr ? rl_outstream : stdout);
    rl_callback_handler_install(prompt, take_line);
}

// A line from the terminal through Readline's callback interface, so that
// an interrupt can end the wait for input; null at the end of input.
char *read_terminal_line(const char *prompt) {
    // Only UTF-8 text is taken as multibyte characters; EUC-JP and Shift JIS
    // bytes pass through one by one whatever the locale says.
    rl_byte_oriented = utf8_mode() ? 0 : 1;
    completed_line = nullptr;
    line_complete = false;
    interrupted = 0;
    rl_callback_handler_install(prompt, take_line);
    while (!line_complete) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(STDIN_FILENO, &ready);
        if (select(STDIN_FILENO + 1, &ready, nullptr, nullptr, nullptr) < 0) {
            if (errno != EINTR) {
                rl_callback_handler_remove();
                return nullptr;
            }
        } else {
            rl_callback_read_char();
        }
        if (interrupted && !line_complete) cancel_line(prompt);
    }
    return completed_line;
}

// A line from a file or pipe: no prompt and no echo.
char *read_plain_line() {
    static char *buffer = nullptr;
    static std::size_t size = 0;
    ssize_t length = getline(&buffer, &size, stdin);
    if (length < 0) return nullptr;
    if (length > 0 && buffer[length - 1] == '\n') buffer[length - 1] = '\0';
    return buffer;
}

char *read_command(const char *prompt) {
    char *line;
    if (interactive) {
        line = read_terminal_line(prompt);
        std::free(previous_line);
        previous_line = line;
    } else {
        line = read_plain_line();
    }
    if (line == nullptr) return nullptr;
    char *start = line;
    while (*start == ' ' || *start == '\t') ++start;
    char *end = start + std::strlen(start);
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    *end = '\0';
    if (*start != '\0' && std::strcmp(start, "quit") != 0) add_history(start);
    return start;
}

// Runs a line typed or given with -e as execute_command does; a line too
// long for the command buffer is refused.
int run_line(const char *line) {
    if (std::strlen(line) > std::size_t(line_limit)) {
        std::printf("Input is too long\n");
        return 1;
    }
    std::strcpy(command_buffer, line);
    return execute_command(command_buffer);
}

void command_loop() {
    for (;;) {
        const char *code = get_variable(variables, "kanji-code");
        if (code != nullptr && std::strcmp(code, "JIS") != 0 && std::strcmp(code, "SJIS") != 0 &&
            std::strcmp(code, "EUC") != 0) {
            std::printf("Invalid kanji code: %s\n", code);
            variables = set_variable(variables, "kanji-code", nullptr);
        }
        const char *prompt_variable = get_variable(variables, "prompt");
        // The prompt is copied: a command may replace the variable.
        std::string prompt = prompt_variable != nullptr ? prompt_variable : default_prompt;
        clear_error_variables();
        std::fflush(stdout);
        char *line = read_command(prompt.c_str());
        if (line == nullptr) {
            // Ctrl-D leaves the shell as quit does; the end of a script
            // leaves the history file alone.
            if (interactive) {
                std::fputs("\n", stdout);
                save_history();
            }
            std::exit(0);
        }
        if (run_line(line) == 0) std::exit(0);
    }
}

int completion_index;
std::size_t completion_length;

char *command_generator(const char *text, int state) {
    if (state == 0) {
        completion_index = 0;
        completion_length = std::strlen(text);
    }
    while (command_table[completion_index].name != nullptr) {
        const char *name = command_table[completion_index++].name;
        if (std::strncmp(name, text, completion_length) == 0) {
            char *copy = static_cast<char *>(xmalloc(std::strlen(name) + 1));
            std::strcpy(copy, name);
            return copy;
        }
    }
    return nullptr;
}

char **complete_command(const char *text, int start, int) {
    if (start != 0) return nullptr;
    return completion_matches(const_cast<char *>(text), command_generator);
}

}  // namespace

void too_many_arguments(const char *command) { std::printf("%s: too many arguments\n", command); }
void too_few_arguments(const char *command) { std::printf("%s: too few arguments\n", command); }

bool check_book() {
    if (!vorn_is_bound(&current_book)) {
        std::printf("You should specify a book directory first\n");
        return false;
    }
    return true;
}

bool check_subbook() {
    if (!check_book()) return false;
    if (vorn_subbook(&current_book) < 0) {
        std::printf("You should select a subbook first\n");
        return false;
    }
    return true;
}

void set_error_variables() {
    variables = set_variable(variables, "_error", std::strerror(errno));
    variables = set_variable(variables, "_vorn_error", vorn_error_message());
}

void clear_error_variables() {
    variables = set_variable(variables, "_error", nullptr);
    variables = set_variable(variables, "_vorn_error", nullptr);
}

void command_help(int argc, char **argv) {
    if (argc > 2) {
        too_many_arguments(argv[0]);
        return;
    }
    if (argc == 2) {
        for (const Command *c = command_table; c->name != nullptr; ++c) {
            if (std::strcmp(c->name, argv[1]) == 0) {
                std::printf("Usage: %s %s\n\n%s", c->name, c->synopsis, c->description);
                return;
            }
        }
        std::printf("No such command: %s\n", argv[1]);
        return;
    }
    for (const Command *c = command_table; c->name != nullptr; ++c) {
        std::string head = std::string(c->name) + " " + c->synopsis;
        std::printf(" %-22s - ", head.c_str());
        std::size_t length = std::strcspn(c->description, ".\n");
        std::printf("%.*s\n", int(length), c->description);
    }
}

void run_quietly(void (*handler)(int, char **), int argc, char **argv) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        if (saved >= 0) close(saved);
        if (null >= 0) close(null);
        handler(argc, argv);
        return;
    }
    close(null);
    handler(argc, argv);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}

void select_kanji_mode(const char *name) {
    char command[] = "kmode";
    char *words[] = {command, const_cast<char *>(name), nullptr};
    run_quietly(command_kmode, 2, words);
}

namespace {

// A book of one subbook needs no select.
void select_only_subbook() {
    if (!vorn_is_bound(&current_book) || vorn_subbook_count(&current_book) != 1) return;
    char command[] = "select", first[] = "1";
    char *words[] = {command, first, nullptr};
    command_select(2, words);
}

bool locale_is_utf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    // select() is never restarted, so the wait for input still ends.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

// What the command line asks for.
struct CommandLine {
    bool init_file = true;
    bool json = false;
    std::vector<const char *> words;     // -w: one-shot look-ups
    std::vector<const char *> commands;  // -e: command lines run in place of the loop
    const char *subbook = nullptr;
    const char *method = nullptr;
    const char *gaiji_map = nullptr;
    const char *book_directory = nullptr;
    const char *appendix_directory = nullptr;
    // -w, -e or --json: no loop, no history, grep's exit status.
    bool one_shot = false;
};

// The usage errors of the command line: their message, the hint, status.
int usage_error(const char *message, const char *argument, int status) {
    if (message != nullptr) {
        std::fprintf(stderr, "%s: ", invoked_name);
        std::fprintf(stderr, message, argument);
        std::fputc('\n', stderr);
    }
    print_try();
    return status;
}

// Reads the options and operands into line.  Returns -1 to go on, or the
// exit status (after --help, --version or a usage error).
int parse_command_line(int argc, char **argv, CommandLine *line) {
    enum { json_option = 256 };
    static const option long_options[] = {
        {"no-init-file", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {"gaiji-map", required_argument, nullptr, 'g'},
        {"word", required_argument, nullptr, 'w'},
        {"subbook", required_argument, nullptr, 's'},
        {"method", required_argument, nullptr, 'm'},
        {"appendix", required_argument, nullptr, 'a'},
        {"execute", required_argument, nullptr, 'e'},
        {"json", no_argument, nullptr, json_option},
        {nullptr, 0, nullptr, 0},
    };
    bool bad_option = false;
    const char *appendix_option = nullptr;
    int option;
    while ((option = getopt_long(argc, argv, "hqvw:s:m:a:e:g:", long_options, nullptr)) != -1) {
        switch (option) {
        case 'q': line->init_file = false; break;
        case 'h':
            if (bad_option) break;
            print_usage();
            return 0;
        case 'v':
            if (bad_option) break;
            print_version();
            return 0;
        case 'w': line->words.push_back(optarg); break;
        case 's': line->subbook = optarg; break;
        case 'm': line->method = optarg; break;
        case 'a': appendix_option = optarg; break;
        case 'e': line->commands.push_back(optarg); break;
        case 'g': line->gaiji_map = optarg; break;
        case json_option: line->json = true; break;
        default:
            // The rest is parsed only to learn whether this is one-shot use,
            // which has grep's status for errors; one diagnostic is enough.
            bad_option = true;
            opterr = 0;
            break;
        }
    }
    line->one_shot = !line->words.empty() || !line->commands.empty() || line->json;
    const int usage_status = line->one_shot ? 2 : 1;
    if (bad_option) return usage_error(nullptr, nullptr, usage_status);
    const int operands = argc - optind;
    if (operands > 2 || (operands == 2 && appendix_option != nullptr))
        return usage_error("too many arguments", nullptr, usage_status);
    line->book_directory = operands >= 1 ? argv[optind] : nullptr;
    line->appendix_directory = operands >= 2 ? argv[optind + 1] : appendix_option;
    if (line->method != nullptr && !valid_look_up_method(line->method))
        return usage_error("invalid search method: %s", line->method, 2);
    if (line->json && line->words.empty())
        return usage_error("--json needs a word to look up (-w WORD)", nullptr, 2);
    if ((!line->words.empty() || line->subbook != nullptr) && line->book_directory == nullptr)
        return usage_error("no book directory", nullptr, 2);
    return -1;
}

// The library's records, the shell's hooks and variables, the kanji mode.
void start_up(const CommandLine &line) {
    if (line.one_shot) keep_history = false;
    std::atexit(reset_colour);
    if (line.gaiji_map != nullptr) set_gaiji_map_option(line.gaiji_map);

    vorn_initialize(&current_book);
    vorn_initialize_appendix(&current_appendix);
    vorn_initialize_hookset(&hookset);
    vorn_set_hooks(&hookset, hook_table);

    char version[64];
    std::snprintf(version, sizeof version, "%s %s (with Vorn %d.%d)", program_name, program_version,
                  library_major, library_minor);
    char number[16];
    variables = set_variable(variables, "prompt", default_prompt);
    variables = set_variable(variables, "search-method", default_search_method);
    std::snprintf(number, sizeof number, "%d", 256);
    variables = set_variable(variables, "max-hits", number);
    std::snprintf(number, sizeof number, "%d", 32768);
    variables = set_variable(variables, "max-text", number);
    variables = set_variable(variables, "version", version);
    if (line.method != nullptr && std::strcmp(line.method, "keyword") != 0 && std::strcmp(line.method, "lookup") != 0)
        variables = set_variable(variables, "search-method", line.method);

    // Today's terminals speak UTF-8: unless VORN_SJIS chooses a mode, the
    // locale's character set does.
    if (std::getenv("VORN_SJIS") == nullptr && std::getenv("VORN_UTF8") == nullptr && locale_is_utf8())
        select_kanji_mode("utf8");
    else if (set_kanji_mode() == VORN_KANJI_UTF8)
        select_kanji_mode("utf8");  // VORN_UTF8 chose it: the shell follows
}

// A directory of the command line that cannot be bound: an error in
// one-shot use (status 2), a warning otherwise (-1: go on).
int bind_failed(const CommandLine &line, const char *what, const char *directory) {
    if (line.one_shot) {
        std::fprintf(stderr, "%s: invalid %s directory: %s\n", invoked_name, what, directory);
        return 2;
    }
    std::printf("Warning: invalid %s directory: %s\n", what, directory);
    set_error_variables();
    return -1;
}

// Binds the book and appendix of the command line, before the init file
// runs, so that its select and kmode lines apply to them.  Returns -1 to go
// on, or the exit status.
int bind_books(const CommandLine &line) {
    if (line.book_directory != nullptr && vorn_bind(&current_book, line.book_directory) < 0) {
        if (const int status = bind_failed(line, "book", line.book_directory); status >= 0) return status;
    }
    if (line.appendix_directory != nullptr && vorn_bind_appendix(&current_appendix, line.appendix_directory) < 0) {
        if (const int status = bind_failed(line, "appendix", line.appendix_directory); status >= 0) return status;
    }
    select_only_subbook();
    return -1;
}

// Runs the init file; the book of the command line wins over one it bound.
void run_init_file_keeping_book(const CommandLine &line) {
    const std::string bound_path = vorn_is_bound(&current_book) ? vorn_path(&current_book) : "";
    run_init_file();
    if (bound_path.empty() || (vorn_is_bound(&current_book) && bound_path == vorn_path(&current_book))) return;
    if (vorn_bind(&current_book, line.book_directory) < 0) {
        std::printf("Warning: invalid book directory: %s\n", line.book_directory);
        set_error_variables();
    }
    select_only_subbook();
}

// The subbook of the command line wins over one the init file selected.
// Returns -1 to go on, or the exit status.
int select_subbook_option(const CommandLine &line) {
    if (line.subbook == nullptr) return -1;
    SubbookCode code;
    if (!vorn_is_bound(&current_book) || find_subbook(&current_book, line.subbook, &code) <= 0) {
        std::fprintf(stderr, "%s: no such subbook: %s\n", invoked_name, line.subbook);
        return 2;
    }
    if (vorn_set_subbook(&current_book, code) < 0) {
        std::fprintf(stderr, "%s: %s: %s\n", invoked_name, line.subbook, vorn_error_message());
        return 2;
    }
    subbook_selected();
    return -1;
}

// -e commands, then -w look-ups; the status is the look-ups'.
int run_one_shot(const CommandLine &line) {
    for (const char *command : line.commands)
        if (run_line(command) == 0) break;
    if (line.words.empty()) return 0;
    return look_up(line.words, line.subbook != nullptr, line.method, line.json, invoked_name);
}

// The history, the terminal, then the command loop, which exits itself.
int run_interactive() {
    history_file = expand_home("~/.vorn_hist");
    if (read_history(history_file.c_str()) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Warning: History file %s not found\b\n", history_file.c_str());
    }
    if (!vorn_is_bound(&current_book)) std::printf("Warning: you should specify a book directory first\n");

    interactive = isatty(STDIN_FILENO) != 0;
    if (interactive) {
        // Book text and search words are 8-bit (EUC-JP, Shift JIS, UTF-8):
        // Readline must pass such bytes through instead of taking them as
        // meta keys.  Its own start-up (and the user's inputrc) runs first.
        std::fflush(stdout);
        rl_initialize();
        rl_variable_bind("input-meta", "on");
        rl_variable_bind("convert-meta", "off");
        rl_variable_bind("output-meta", "on");
        install_interrupt_handler();
    }

    command_loop();
    return 0;
}

}  // namespace

}  // namespace vquery

using namespace vquery;

int main(int argc, char **argv) {
    invoked_name = argv[0];
    std::setlocale(LC_CTYPE, "");
    rl_readline_name = "VQuery";
    rl_attempted_completion_function = complete_command;

    CommandLine line;
    if (const int status = parse_command_line(argc, argv, &line); status >= 0) return status;
    start_up(line);
    if (const int status = bind_books(line); status >= 0) return status;
    if (line.init_file) run_init_file_keeping_book(line);
    if (const int status = select_subbook_option(line); status >= 0) return status;
    return line.one_shot ? run_one_shot(line) : run_interactive();
}
