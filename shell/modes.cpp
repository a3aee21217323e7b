// How text reaches the terminal: the pager, colours, the kanji mode (Shift
// JIS, EUC-JP, or the library's UTF-8 for today's terminals) and the
// external-character map that turns a subbook's external characters into
// Unicode in UTF-8 mode.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wordexp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vquery.h"

namespace vquery {

int color_mode = 0;

namespace {

// The environment refers to these texts; they must outlive their use.
char pager_on[] = "VORN_PAGER=1";
char pager_off[] = "VORN_PAGER=0";
char sjis_on[] = "VORN_SJIS=1";
char sjis_off[] = "VORN_SJIS=0";
char utf8_on[] = "VORN_UTF8=1";
char utf8_off[] = "VORN_UTF8=0";
char pager_storage[1024];

char foreground_part[16] = "";
char background_part[8] = "";

pid_t pager_pid = -1;
struct sigaction saved_sigpipe;
struct sigaction saved_sigint;

// Colour sequences go only to a terminal, and not when the user asked for
// no colour (NO_COLOR set to a non-empty value).
bool colour_allowed() {
    const char *no_colour = std::getenv("NO_COLOR");
    return isatty(STDOUT_FILENO) && (no_colour == nullptr || no_colour[0] == '\0');
}

// Starts argv with the read end of the pipe data as its standard input,
// and closes that end here.  Returns the child, or -1 when it could not be
// started: an exec failure comes back through a status pipe, which a
// successful exec closes.
pid_t spawn_reader(char **argv, const int data[2]) {
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        close(data[0]);
        return -1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(data[1]);
        close(status[0]);
        if (data[0] != STDIN_FILENO) {
            dup2(data[0], STDIN_FILENO);
            close(data[0]);
        }
        execvp(argv[0], argv);
        int error = errno;
        ssize_t ignored = write(status[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(data[0]);
    close(status[1]);
    if (pid < 0) {
        close(status[0]);
        return -1;
    }
    int error;
    ssize_t got;
    do got = read(status[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(status[0]);
    if (got > 0) {
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Starts a pager command (split into words as a shell would, without
// command substitution) reading from a pipe; null when it cannot be run.
std::FILE *start_pager(const char *command) {
    wordexp_t words;
    if (wordexp(command, &words, WRDE_NOCMD) != 0) return nullptr;
    int data[2];
    pid_t pid = -1;
    if (words.we_wordc > 0 && pipe(data) == 0) {
        pid = spawn_reader(words.we_wordv, data);
        if (pid < 0) close(data[1]);
    }
    wordfree(&words);
    if (pid < 0) return nullptr;
    std::FILE *stream = fdopen(data[1], "w");
    if (stream == nullptr) {
        close(data[1]);
        waitpid(pid, nullptr, 0);
        return nullptr;
    }
    pager_pid = pid;
    return stream;
}

bool put_environment(char *text) { return putenv(text) == 0; }

// The map given by -g, and what the current map was chosen for.
std::string map_option;
struct MapChoice {
    int book_code = -1;
    int subbook = -1;
    std::string option;
    std::string variable;
    bool variable_set = false;
    bool operator==(const MapChoice &) const = default;
} applied;

void report_map_line(const char *file, int line, const char *why) {
    std::fflush(stdout);
    std::fprintf(stderr, "Warning: %s: line %d skipped: %s\n", file, line, why);
}

}  // namespace

// The library writes text in the kanji mode, UTF-8 included: it goes out
// as it is.
void output_text(const char *text, std::FILE *stream) { std::fputs(text, stream); }

bool input_word(const char *word, char *out, std::size_t size) {
    const std::size_t length = std::strlen(word);
    if (length >= size) return false;
    std::memcpy(out, word, length + 1);
    return true;
}

void set_gaiji_map_option(const char *path) { map_option = path != nullptr ? path : ""; }

void apply_gaiji_map() {
    if (vorn_subbook(&current_book) < 0) return;
    MapChoice wanted;
    wanted.book_code = current_book.code;
    wanted.subbook = vorn_subbook(&current_book);
    wanted.option = map_option;
    const char *variable = get_variable(variables, "gaiji-map");
    wanted.variable_set = variable != nullptr;
    wanted.variable = variable != nullptr ? variable : "";
    if (wanted == applied) return;
    applied = wanted;
    // An explicit file (-g, then the variable), else the subbook's default
    // map; the variable set to the empty text means no map.
    std::string path = !wanted.option.empty() ? wanted.option : wanted.variable;
    if (wanted.option.empty() && !wanted.variable_set) {
        char found[VORN_PATH_LIMIT];
        if (vorn_find_gaiji_map(&current_book, found, sizeof found) == 0) path = found;
    }
    vorn_set_gaiji_map_warning(report_map_line);
    const int loaded = path.empty() ? vorn_load_gaiji_map(&current_book, nullptr)
                                    : vorn_load_gaiji_map(&current_book, path.c_str());
    vorn_set_gaiji_map_warning(nullptr);
    if (loaded < 0) {
        vorn_load_gaiji_map(&current_book, nullptr);
        std::fflush(stdout);
        std::fprintf(stderr, "Warning: cannot open the map file: %s\n", path.c_str());
    }
}

bool pager_mode() {
    const char *value = std::getenv("VORN_PAGER");
    return value != nullptr && std::strcmp(value, "0") != 0;
}

std::FILE *open_pager() {
    std::FILE *stream = nullptr;
    const char *pager = std::getenv("PAGER");
    if (pager != nullptr) {
        stream = start_pager(pager);
        if (stream == nullptr) {
            std::fprintf(stderr, "Error: PAGER %s is unavailable.\n", pager);
            std::fprintf(stderr, "\t Now try to use default pager \n");
        }
    }
    if (stream == nullptr) stream = start_pager("more");
    if (stream == nullptr) {
        std::fprintf(stderr, "\t Fatal Error: default pager failed!\n");
        std::exit(1);
    }
    // A pager that ends before reading everything must not end the shell,
    // and an interrupt while it runs is the pager's alone (it was started
    // with the default action, since exec resets caught signals).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved_sigpipe);
    sigaction(SIGINT, &ignore, &saved_sigint);
    return stream;
}

void close_pager(std::FILE *pager) {
    std::fflush(pager);
    std::fclose(pager);
    if (pager_pid > 0) {
        int status = 0;
        while (waitpid(pager_pid, &status, 0) < 0 && errno == EINTR) {
        }
        pager_pid = -1;
        // A pager ended by Ctrl-C leaves the cursor after the "^C".
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) std::printf("\n");
    }
    sigaction(SIGPIPE, &saved_sigpipe, nullptr);
    sigaction(SIGINT, &saved_sigint, nullptr);
}

void command_pager(int argc, char **argv) {
    if (argc > 2) {
        too_many_arguments(argv[0]);
        return;
    }
    if (argc == 1) {
        std::printf("Usage: pager PAGER_NAME\n");
        const char *mode = std::getenv("VORN_PAGER");
        const char *pager = std::getenv("PAGER");
        if (mode == nullptr)
            std::printf("Not in PAGER mode now\n");
        else if (std::strcmp(mode, "0") == 0)
            std::printf("\tNot in PAGER mode now\n");
        else if (pager == nullptr)
            std::printf("\tPAGER is more (default).\n");
        else
            std::printf("\tPAGER is %s\n", pager);
        return;
    }
    if (std::strcmp(argv[1], "on") == 0 || std::strcmp(argv[1], "off") == 0) {
        bool on = argv[1][1] == 'n';
        if (!put_environment(on ? pager_on : pager_off)) {
            std::fprintf(stderr, "Failed to set PAGER mode\n");
            return;
        }
        std::printf(on ? "Now PAGER mode is on\n" : "Now PAGER mode is off\n");
        return;
    }
    // A name too long for the storage is refused before anything changes.
    if (std::strlen(argv[1]) + std::strlen("PAGER=") >= sizeof pager_storage) {
        std::fprintf(stderr, "Failed to set PAGER\n");
        return;
    }
    std::snprintf(pager_storage, sizeof pager_storage, "PAGER=%s", argv[1]);
    if (!put_environment(pager_storage) || !put_environment(pager_on)) {
        std::fprintf(stderr, "Failed to set PAGER\n");
        return;
    }
    std::printf("Now PAGER is set as %s\n", argv[1]);
}

void set_color(const char *foreground, const char *background) {
    static const char *const names[] = {"bla", "red", "gre", "yel", "blu", "pur", "cya", "whi"};
    for (int i = 0; i < 8; ++i) {
        if (std::strncmp(foreground, names[i], 3) == 0)
            std::snprintf(foreground_part, sizeof foreground_part, "\033[1;3%d;", i);
    }
    bool matched = false;
    for (int i = 0; i < 8; ++i) {
        if (std::strncmp(background, names[i], 3) == 0) {
            std::snprintf(background_part, sizeof background_part, "4%dm", i);
            matched = true;
        }
    }
    if (!matched && std::strcmp(background, "default") == 0)
        std::snprintf(background_part, sizeof background_part, "45m");
    if (colour_allowed()) std::printf("%s%s", foreground_part, background_part);
}

void reset_colour() {
    if (color_mode && colour_allowed()) {
        std::printf("\033[0m");
        std::fflush(stdout);
    }
}

void command_color(int argc, char **argv) {
    if (argc > 3) {
        too_many_arguments(argv[0]);
        return;
    }
    if (argc == 1) {
        if (color_mode) {
            std::printf("Color mode is on.\n");
            set_color("reset", "reset");
        } else {
            std::printf("Color mode is off.\n");
        }
        return;
    }
    if (argc == 3) {
        color_mode = 1;
        set_color(argv[1], argv[2]);
        return;
    }
    if (std::strcmp(argv[1], "on") == 0) {
        if (color_mode) {
            std::printf("Already color mode is on.\n");
        } else {
            color_mode = 1;
            set_color("whi", "pur");
            std::printf("Default color mode initiated.\n");
        }
    } else if (std::strcmp(argv[1], "off") == 0) {
        if (!color_mode) {
            std::printf("Already color mode is off.\n");
        } else {
            reset_colour();
            std::printf("Now color mode is off.\n");
            color_mode = 0;
        }
    } else if (!color_mode) {
        color_mode = 1;
        set_color(argv[1], "default");
    } else {
        set_color(argv[1], "reuse");
    }
}

const char *kanji_mode_name(int mode) {
    return mode == VORN_KANJI_UTF8 ? "UTF-8" : mode == VORN_KANJI_SJIS ? "SJIS" : "EUC";
}

void command_kmode(int argc, char **argv) {
    if (argc > 2) {
        too_many_arguments(argv[0]);
        return;
    }
    if (argc == 1) {
        std::printf("Usage: kmode [sjis|euc|utf8]\n");
        std::printf("\tNow in %s mode\n", kanji_mode_name(set_kanji_mode()));
        return;
    }
    bool euc = std::strcmp(argv[1], "euc") == 0;
    bool utf8 = std::strcmp(argv[1], "utf8") == 0;
    // VORN_UTF8 decides before VORN_SJIS in the library: both are set so
    // that the mode derived from the environment is the one chosen here.
    if (!put_environment(utf8 ? utf8_on : utf8_off) || (!utf8 && !put_environment(euc ? sjis_off : sjis_on))) {
        std::fprintf(stderr, "Failed to set Kanji mode.\n");
        return;
    }
    kanji_mode = utf8 ? VORN_KANJI_UTF8 : euc ? VORN_KANJI_EUC : VORN_KANJI_SJIS;
    std::printf("\tNow in %s mode\n", kanji_mode_name(kanji_mode));
}

}  // namespace vquery
