// vquery: start-up, the command loop, splitting of command lines, the
// command table with help and completion of command names.
#include <getopt.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <readline/history.h>
#include <readline/readline.h>

#include "vquery.h"

// Readline exports these without declaring them any more: its allocator,
// with which the strings handed to completion are made, and its matcher.
extern "C" void *xmalloc(size_t size);
extern "C" char **completion_matches(char *text, rl_compentry_func_t *generator);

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
    {nullptr, nullptr, nullptr, nullptr},
};

const char *invoked_name = program_name;
char command_buffer[command_buffer_size];
// "~/.vorn_hist" until start-up expands it.
std::string history_file = "~/.vorn_hist";
char *previous_line = nullptr;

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
    stifle_history(128);
    if (write_history(history_file.c_str()) != 0)
        std::fprintf(stderr, "\nVQUERY: History saving was unsuccessfull. (-_-;)\n");
}

// Runs one command line; returns 0 for quit, 1 otherwise.
int execute_command(char *line) {
    static char *words[command_buffer_size / 2 + 1];
    int count = split_arguments(line, words, command_buffer_size / 2);
    if (count == 0) return 1;
    if (std::strcmp(words[0], "quit") == 0) {
        save_history();
        return 0;
    }
    for (const Command *c = command_table; c->name != nullptr; ++c) {
        if (std::strcmp(c->name, words[0]) == 0) {
            if (c->handler != nullptr) c->handler(count, words);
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
        if (execute_command(command_buffer) == 0) break;
    }
    std::fclose(file);
}

char *read_command(const char *prompt) {
    char *line = readline(prompt);
    std::free(previous_line);
    previous_line = line;
    if (line == nullptr) return nullptr;
    char *start = line;
    while (*start == ' ' || *start == '\t') ++start;
    char *end = start + std::strlen(start);
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    *end = '\0';
    if (*start != '\0' && std::strcmp(start, "quit") != 0) add_history(start);
    return start;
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
        if (line == nullptr) std::exit(0);
        if (std::strlen(line) > std::size_t(line_limit)) {
            std::printf("Input is too long\n");
            continue;
        }
        std::strcpy(command_buffer, line);
        if (execute_command(command_buffer) == 0) std::exit(0);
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

}  // namespace vquery

using namespace vquery;

int main(int argc, char **argv) {
    invoked_name = argv[0];
    std::setlocale(LC_CTYPE, "");
    rl_readline_name = "VQuery";
    rl_attempted_completion_function = complete_command;

    static const option long_options[] = {
        {"no-init-file", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    bool init_file = true;
    int option;
    while ((option = getopt_long(argc, argv, "hqv", long_options, nullptr)) != -1) {
        switch (option) {
        case 'q': init_file = false; break;
        case 'h': print_usage(); return 0;
        case 'v': print_version(); return 0;
        default: print_try(); return 1;
        }
    }
    int operands = argc - optind;
    if (operands > 2) {
        std::fprintf(stderr, "%s: too many arguments\n", invoked_name);
        print_try();
        return 1;
    }
    const char *book_directory = operands >= 1 ? argv[optind] : nullptr;
    const char *appendix_directory = operands >= 2 ? argv[optind + 1] : nullptr;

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

    if (init_file) run_init_file();

    if (book_directory != nullptr && vorn_bind(&current_book, book_directory) < 0) {
        std::printf("Warning: invalid book directory: %s\n", book_directory);
        set_error_variables();
    }
    if (appendix_directory != nullptr && vorn_bind_appendix(&current_appendix, appendix_directory) < 0) {
        std::printf("Warning: invalid appendix directory: %s\n", appendix_directory);
        set_error_variables();
    }

    history_file = expand_home("~/.vorn_hist");
    if (read_history(history_file.c_str()) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Warning: History file %s not found\b\n", history_file.c_str());
    }
    if (!vorn_is_bound(&current_book)) std::printf("Warning: you should specify a book directory first\n");

    // Book text and search words are 8-bit (EUC-JP, Shift JIS, UTF-8):
    // Readline must pass such bytes through instead of taking them as meta
    // keys.  Its own start-up (and the user's inputrc) runs first.
    std::fflush(stdout);
    rl_initialize();
    rl_variable_bind("input-meta", "on");
    rl_variable_bind("convert-meta", "off");
    rl_variable_bind("output-meta", "on");

    command_loop();
    return 0;
}
