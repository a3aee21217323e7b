// vpack: compresses the data files of a whole book into the vpack format,
// uncompresses them again, copies the catalogue and lists how each file is
// stored.  This unit holds the command line, the walk over a book's files,
// the making of output directories and the helpers that every per-file
// operation shares (choice of the input, overwrite decision, same-file
// test, progress lines).  Creating, finishing and removing files, and the
// signal handling around them, are in output.cpp.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "vorn.h"
#include "vpack.h"

namespace vpack_tool {

// The state that the whole run shares. main sets the program name, the default action, the
// overwrite rule and the thread count, then parse_command_line overrides some of them. Both steps
// come before walk_book, because the per-file operations read their mode from here and not from
// parameters.
Settings settings;

namespace {

constexpr const char *program = "vpack";
constexpr const char *version = "2.3.7";
constexpr const char *bug_address = "<vorn-bugs@vorn.invalid>";
constexpr int max_subbook_names = VORN_SUBBOOK_LIMIT;
constexpr int max_subbook_name_length = 8;

}  // namespace

// ---------------------------------------------------------------------
// Helpers shared by the per-file operations.

void report_system(const char *what, int error, const std::string &name) {
    std::fprintf(stderr, "%s: %s, %s: %s\n", settings.program_name, what, std::strerror(error),
                 name.c_str());
}

// All or nothing: a failed seek, a read error and a short read all give false, so after true the
// buffer at `at` holds exactly `want` bytes from `position`.
bool read_span(BookFile &file, int in, uint64_t position, unsigned char *at, uint64_t want) {
    if (vorn_zlseek(&file, in, int(position), SEEK_SET) < 0) return false;
    int got = vorn_zread(&file, in, at, int(want));
    return got >= 0 && uint64_t(got) == want;
}

// Unlike read_span, this can accept a short count, since the last unit of a file may be smaller
// than `unit`. ended_early gets the count, the position and the total size to judge that case, and
// 0 is returned when it finds that the data stopped too soon. Seek and read failures have separate
// codes so that the caller can report which one happened.
int read_unit(BookFile &file, int in, uint64_t position, unsigned char *at, uint64_t unit, uint64_t size) {
    if (vorn_zlseek(&file, in, int(position), SEEK_SET) < 0) return unit_seek_failed;
    int n = vorn_zread(&file, in, at, int(unit));
    if (n < 0) return unit_read_failed;
    return ended_early(n, unit, position, size) ? 0 : n;
}

// Ends the messages about one file with a blank line and hands back the failed result, so an
// operation can report its error and leave with a single return statement.
Result fail_file() {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return failed;
}

Result fail_file_without_memory() {
    std::fprintf(stderr, "%s: memory exhausted\n", settings.program_name);
    return fail_file();
}

// Turns a decision not to go on into the result of the file. A skipped file counts as done, so
// keeping an existing output does not make the run exit with 1; any other decision passed here
// counts as a failure.
Result stopped_file(Decision decision) { return decision == Decision::skip ? done : fail_file(); }

namespace {
// stat follows symbolic links, so a link to a regular file passes. The caller's status is written
// just before true is returned, which leaves it untouched by candidates that were turned down.
bool is_regular(const std::string &name, struct stat *status = nullptr) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (status != nullptr) *status = st;
    return true;
}
}  // namespace

// Takes the first regular file in candidate order, so the order in which process_group lists the
// names is their priority. The second pass runs when no candidate is regular. Returns 0 with input
// set, and status too if it was given, or -1 after a message that names the first candidate.
int choose_input(const Candidates &candidates, std::string *input, struct stat *status) {
    for (const std::string &candidate : candidates) {
        if (is_regular(candidate, status)) {
            *input = candidate;
            return 0;
        }
    }
    // A FIFO, directory or device in a file's place is a file that fails
    // (the library refuses to open it), not a missing one.
    for (const std::string &candidate : candidates) {
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0) {
            *input = candidate;
            if (status != nullptr) *status = st;
            return 0;
        }
    }
    std::fprintf(stderr, "%s: no such file: %s\n", settings.program_name,
                 candidates.empty() ? "" : candidates.front().c_str());
    return -1;
}

// Compares device and inode numbers rather than names, so two spellings of a path, a symbolic link
// or a hard link to the same file are all recognised. If either path cannot be examined the answer
// is false, which is the normal case for an output that does not exist yet.
bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

void strip_blanks(std::string &s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    std::size_t start = s.find_first_not_of(" \t");
    // A string of blanks alone is already empty here, so start is npos and nothing is left to
    // erase. Otherwise the leading blanks go: "  y" has start 2 and becomes "y".
    s.erase(0, start == std::string::npos ? s.size() : start);
}

// Asks until the answer is yes or no; end of input means no.
bool ask_yes_or_no(const char *prompt) {
    for (;;) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        char line[80];
        // The buffer takes a line of up to 78 characters with its newline and terminator. A final
        // line without a newline is not taken as an answer: the loop asks again, meets the end of
        // input and returns false, so the file is kept.
        if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
        std::size_t length = std::strlen(line);
        if (length == 0 || line[length - 1] != '\n') continue;  // too long: ask again
        std::string answer(line, length - 1);
        strip_blanks(answer);
        if (answer == "y" || answer == "Y") return true;
        if (answer == "n" || answer == "N") return false;
    }
}

}  // namespace

// To be called when the output is known to exist. Proceed means that the old file has been
// unlinked, so the output will be a new file: other hard links to the old one keep their contents.
// Under the force rule neither branch below applies and the unlink comes at once, without a
// question.
Decision overwrite_existing_output(const std::string &output) {
    if (settings.overwrite == Overwrite::never) {
        if (!settings.quiet) std::fputs("already exists, skip the file\n\n", stderr);
        return Decision::skip;
    }
    if (settings.overwrite == Overwrite::ask) {
        std::fprintf(stderr, "\nthe file already exists: %s\n", output.c_str());
        bool yes = ask_yes_or_no("do you wish to overwrite (y or n)? ");
        std::fputc('\n', stderr);
        if (!yes) return Decision::skip;
    }
    // By this point the input must be known to be a different file, since unlinking an output that
    // is also the input would remove the source. announce_file makes that test.
    if (::unlink(output.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot unlink the file: %s\n", settings.program_name, output.c_str());
        return Decision::fail;
    }
    return Decision::proceed;
}

// Returns false when the operation must stop because it would write over its own input. The test
// is made even under quiet, where just the lines are suppressed. Standard output is flushed so
// that these lines come before messages about the same file on the unbuffered standard error.
bool announce_file(const char *verb, const std::string &input, const std::string &output) {
    if (!settings.quiet) {
        std::printf("==> %s %s <==\n", verb, input.c_str());
        std::printf("output to %s\n", output.c_str());
        std::fflush(stdout);
    }
    if (same_file(input, output)) {
        if (!settings.quiet) std::printf("the input and output files are the same, skipped.\n\n");
        std::fflush(stdout);
        return false;
    }
    return true;
}

Decision decide_on_output(const std::string &output) {
    struct stat existing;
    // A test run writes nothing, so an existing output needs no question and must not be unlinked.
    // Something other than a regular file, such as a device or a directory, is not unlinked
    // either; it is left to the code that creates the output.
    if (settings.test || ::stat(output.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode))
        return Decision::proceed;
    return overwrite_existing_output(output);
}

// The percentage comes from the units and the byte counts are just shown beside it, so the two may
// be on different scales. With 3 of 8 units done the line starts with 37.5%. units must not be
// zero. The casts match the %lu conversions.
void print_progress(uint64_t done_units, uint64_t units, uint64_t position, uint64_t size) {
    std::printf("%4.1f%% done (%lu / %lu bytes)\n", double(done_units) * 100.0 / double(units),
                (unsigned long)position, (unsigned long)size);
    std::fflush(stdout);
}


namespace {

// ---------------------------------------------------------------------
// Usage and version texts.

void print_usage() {
    std::printf("Usage: %s [option...] [book-directory]\n", program);
    std::printf("Options:\n");
    std::printf("  -c CASE  --case CASE       output files which have filenames with CASE\n");
    std::printf("                             letters; upper or lower\n");
    std::printf("                             (default: depend on `catalog(s)(.vpk)')\n");
    std::printf("  -f  --force-overwrite      force overwrite of output files\n");
    std::printf("  -h  --help                 display this help, then exit\n");
    std::printf("  -i  --information          list information of compressed files\n");
    std::printf("  -k  --keep                 keep (don't delete) original files\n");
    std::printf("  -l INTEGER  --level INTEGER\n");
    std::printf("                             compression level; 0..%d\n", 3);
    std::printf("                             (default: %d)\n", 0);
    std::printf("  -n  --no-overwrite         don't overwrite output files\n");
    std::printf("  -o DIRECTORY  --output-directory DIRECTORY\n");
    std::printf("                             ouput compressed files under the directory\n");
    std::printf("                             (default: %s)\n", ".");
    std::printf("  -q  --quiet  --silence     suppress all warnings\n");
    std::printf("  -s SUFFIX  --suffix SUFFIX\n");
    std::printf("                             output files which have filenames with SUFFIX;\n");
    std::printf("                             none, dot, version or both\n");
    std::printf("                             (default: depend on `catalog(s)(.vpk)')\n");
    std::printf("  -S SUBBOOK[,SUBBOOK...]  --subbook SUBBOOK[,SUBBOOK...]\n");
    std::printf("                             specify target subbook\n");
    std::printf("                             (default: all subbooks)\n");
    std::printf("  -t  --test                 only check for input files\n");
    std::printf("  -u  --uncompress           uncompress files\n");
    std::printf("  -v  --version              display version number, then exit\n");
    std::printf("  -z  --compress             compress files\n");
    std::printf("\nArgument:\n");
    std::printf("  book-directory             top directory of a CD-ROM book\n");
    std::printf("                             (default: %s)\n", ".");
    std::printf("\nDefault action:\n");
    std::printf("  When invoked as `vunpack', uncompression is the default action.\n");
    std::printf("  When invoked as `vpackinfo', listing information is the default action.\n");
    std::printf("  Otherwise, compression is the default action.\n");
    std::printf("\nReport bugs to %s.\n", bug_address);
    std::fflush(stdout);
}

void print_version() {
    std::printf("%s (Vorn Library) version %s\n", program, version);
    std::printf("Copyright (c) 2026 the Vorn developers.\n");
    std::printf("This is free software; see the source for copying conditions.  There is NO\n"
                "warranty; not even for MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n");
    std::fflush(stdout);
}

// Ends the run with status 1 and does not return, which is why the default case of the option
// switch needs no break after it.
[[noreturn]] void try_help() {
    std::fprintf(stderr, "try `%s --help' for more information\n", settings.program_name);
    std::exit(1);
}

// ---------------------------------------------------------------------
// The command line.

struct CommandLine {
    // Here -1 stands for an option that was not given. main then falls back to the form of the
    // book's own names, which is not known until the book is bound, after the command line has
    // been parsed.
    int output_case = -1;    // unset
    int output_suffix = -1;  // unset
    std::string output_directory = ".";
    std::vector<std::string> subbook_names;
    std::string book_directory = ".";
};

// Folds the letters A to Z alone, so the result does not depend on the locale. The loop stops at
// the end of the shorter string and the last comparison then needs both to have ended: "vpack"
// against "vpackinfo" compares the terminator with 'i' and gives false.
bool equal_ignoring_case(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return *a == *b;
}

// Chooses the default action from the last path component, ignoring case, so "/usr/bin/VUNPACK"
// uncompresses. Any name not matched compresses. Options parsed later can replace the choice.
Action action_from_invocation(const char *argv0) {
    const char *slash = std::strrchr(argv0, '/');
    const char *base = slash != nullptr ? slash + 1 : argv0;
    if (equal_ignoring_case(base, "vunpack") || equal_ignoring_case(base, "vunpack.exe"))
        return Action::uncompress;
    if (equal_ignoring_case(base, "vpackinfo") || equal_ignoring_case(base, "vpackinf.exe"))
        return Action::information;
    return Action::compress;
}

void parse_level(const char *arg) {
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(arg, &end, 10);
    // The first character must be a digit because strtol would otherwise accept leading blanks, a
    // sign or an empty string as 0. The test of *end rejects trailing text such as "2x", and errno
    // catches a number too large for long.
    if (!(arg[0] >= '0' && arg[0] <= '9') || *end != '\0' || errno != 0 || value < 0 || value > 3) {
        std::fprintf(stderr, "%s: invalid compression level `%s'\n", settings.program_name, arg);
        std::exit(1);
    }
    settings.level = int(value);
}

// Appends to the list, so several -S options add up. Names are stored in upper case and a repeat
// is dropped, so "dict,DICT" gives one entry and the subbook is processed once.
void parse_subbook_names(const char *arg, std::vector<std::string> *names) {
    const char *p = arg;
    for (;;) {
        if (names->size() >= std::size_t(max_subbook_names)) {
            std::fprintf(stderr, "%s: too many subbooks\n", settings.program_name);
            std::exit(1);
        }
        const char *comma = std::strchr(p, ',');
        std::string name = comma != nullptr ? std::string(p, comma) : std::string(p);
        for (char &c : name)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        // Eight characters are accepted and nine are refused. The message shows just the first
        // eight, followed by dots.
        if (name.size() > std::size_t(max_subbook_name_length)) {
            std::fprintf(stderr, "%s: invalid subbook name `%s...'\n", settings.program_name,
                         name.substr(0, max_subbook_name_length).c_str());
            std::exit(1);
        }
        if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(name);
        if (comma == nullptr) break;
        p = comma + 1;
    }
}

void set_output_directory(const char *arg, CommandLine *line, Book *book) {
    // This test must come before the strcpy below: the buffer has room for VORN_PATH_LIMIT
    // characters and the terminator.
    if (std::strlen(arg) > VORN_PATH_LIMIT) {
        std::fprintf(stderr, "%s: too long output directory path\n", settings.program_name);
        std::exit(1);
    }
    char path[VORN_PATH_LIMIT + 1];
    std::strcpy(path, arg);
    // Rewrites the path in place, and the result may differ in length from the argument. That is
    // why the room for the names below it is measured afterwards, on the rewritten path.
    if (vorn_canonicalize_filename(path) < 0) {
        if (vorn_error == VORN_ERR_LONG_FILENAME)
            std::fprintf(stderr, "%s: too long output directory path\n", settings.program_name);
        else
            std::fprintf(stderr, "%s: %s\n", settings.program_name, vorn_error_message());
        vorn_clear(book);
        std::exit(1);
    }
    // Room for the longest name the walk puts below it.
    if (std::strlen(path) + 33 > VORN_PATH_LIMIT) {
        std::fprintf(stderr, "%s: too long output directory path\n", settings.program_name);
        vorn_clear(book);
        std::exit(1);
    }
    line->output_directory = path;
}

// Writes the general options into settings and returns those that need the book or the walk.
// Options take effect in the order given, so the later of -f and -n, or of -i, -u and -z, wins.
// Help and version exit as soon as they are met, so a bad option before them is reported first.
CommandLine parse_command_line(int argc, char **argv, Book *book) {
    static const struct option options[] = {
        {"case", required_argument, nullptr, 'c'},
        {"force-overwrite", no_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {"information", no_argument, nullptr, 'i'},
        {"keep", no_argument, nullptr, 'k'},
        {"level", required_argument, nullptr, 'l'},
        {"no-overwrite", no_argument, nullptr, 'n'},
        {"output-directory", required_argument, nullptr, 'o'},
        {"quiet", no_argument, nullptr, 'q'},
        {"silence", no_argument, nullptr, 'q'},
        {"suffix", required_argument, nullptr, 's'},
        {"subbook", required_argument, nullptr, 'S'},
        {"test", no_argument, nullptr, 't'},
        {"uncompress", no_argument, nullptr, 'u'},
        {"version", no_argument, nullptr, 'v'},
        {"compress", no_argument, nullptr, 'z'},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine line;
    opterr = 0;  // an unknown option gets the try-help line alone
    int c;
    // A colon in the short option string marks a letter that takes an argument. Each long option
    // returns the letter of its short form, so one switch serves both, and --quiet and --silence
    // share 'q'.
    while ((c = getopt_long(argc, argv, "c:fhikl:no:qs:S:tuvz", options, nullptr)) != -1) {
        switch (c) {
        case 'c':
            if (std::strcmp(optarg, "upper") == 0) {
                line.output_case = VORN_NAMES_UPPER;
            } else if (std::strcmp(optarg, "lower") == 0) {
                line.output_case = VORN_NAMES_LOWER;
            } else {
                std::fprintf(stderr, "%s: unknown filename case `%s'\n", settings.program_name, optarg);
                std::exit(1);
            }
            break;
        case 'f': settings.overwrite = Overwrite::force; break;
        case 'h': print_usage(); std::exit(0);
        case 'i': settings.action = Action::information; break;
        case 'k': settings.keep = true; break;
        case 'l': parse_level(optarg); break;
        case 'n': settings.overwrite = Overwrite::never; break;
        case 'o': set_output_directory(optarg, &line, book); break;
        case 'q': settings.quiet = true; break;
        case 's':
            if (std::strcmp(optarg, "none") == 0) {
                line.output_suffix = VORN_ENDING_NONE;
            } else if (std::strcmp(optarg, "dot") == 0) {
                line.output_suffix = VORN_ENDING_PERIOD;
            } else if (std::strcmp(optarg, "version") == 0) {
                line.output_suffix = VORN_ENDING_ISO_VERSION;
            } else if (std::strcmp(optarg, "both") == 0) {
                line.output_suffix = VORN_ENDING_PERIOD_VERSION;
            } else {
                std::fprintf(stderr, "%s: unknown filename suffix `%s'\n", settings.program_name, optarg);
                std::exit(1);
            }
            break;
        case 'S': parse_subbook_names(optarg, &line.subbook_names); break;
        case 't': settings.test = true; break;
        case 'u': settings.action = Action::uncompress; break;
        case 'v': print_version(); std::exit(0);
        case 'z': settings.action = Action::compress; break;
        default: try_help();
        }
    }
    if (argc - optind > 1) {
        std::fprintf(stderr, "%s: too many arguments\n", settings.program_name);
        try_help();
    }
    if (argc - optind == 1) line.book_directory = argv[optind];
    return line;
}

// Threads that compress or expand slices: VPACK_THREADS when set to a
// positive number, else one per core.  The output does not depend on it.
int thread_count() {
    constexpr int limit = 32;
    if (const char *env = std::getenv("VPACK_THREADS"); env != nullptr && *env != '\0') {
        char *end = nullptr;
        long value = std::strtol(env, &end, 10);
        // A value that is not entirely a number, or is below 1, falls through to the core count
        // instead of stopping the run. "100" gives 32, while "0" and "4x" are ignored.
        if (*end == '\0' && value >= 1) return int(std::min<long>(value, limit));
    }
    unsigned cores = std::thread::hardware_concurrency();
    // The library may return 0 when the number of cores cannot be found, and at least one thread
    // is needed.
    return cores == 0 ? 1 : int(std::min<unsigned>(cores, limit));
}

// ---------------------------------------------------------------------
// Names.  A path is a top (the book or output directory) joined with a
// tail; only the tail takes a name form.

std::string fix_tail(std::string tail, int name_case, int suffix, bool directory) {
    if (!directory) {
        // The dot is looked for in the last component alone, since one in a directory name says
        // nothing about the file. In upper case with the suffix form "both", "DICT/START" becomes
        // "DICT/START.;1", while "DICT/START.VPK" already has its dot and becomes
        // "DICT/START.VPK;1".
        std::size_t slash = tail.rfind('/');
        std::string last = slash == std::string::npos ? tail : tail.substr(slash + 1);
        if (last.find('.') == std::string::npos &&
            (suffix == VORN_ENDING_PERIOD || suffix == VORN_ENDING_PERIOD_VERSION))
            tail += '.';
        if (suffix == VORN_ENDING_ISO_VERSION || suffix == VORN_ENDING_PERIOD_VERSION) tail += ";1";
    }
    // Case is applied to the whole tail, directories included, so that a file's path agrees with
    // the directory made for it. With any value other than upper or lower the letters stay as they
    // are.
    for (char &c : tail) {
        if (name_case == VORN_NAMES_UPPER && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (name_case == VORN_NAMES_LOWER && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return tail;
}

// A name from the book's catalogue that becomes one path component: the
// library's own rule.
using vorn::safe_component;

// ---------------------------------------------------------------------
// The walk.

struct Walk {
    // What the walk carries from step to step. Inputs take the name form the book uses on disc and
    // outputs take the chosen form, so the same tail can give different names on the two sides.
    // file_failed is set and not cleared again, so main can tell at the end that some file failed
    // although the walk went on.
    Book *book;
    std::string book_path;
    std::string output_path;
    int output_case;
    int output_suffix;
    bool file_failed = false;

    std::string input_file(const std::string &tail) const {
        return book_path + "/" + fix_tail(tail, book->name_case, book->name_ending, false);
    }
    std::string output_file(const std::string &tail) const {
        return output_path + "/" + fix_tail(tail, output_case, output_suffix, false);
    }
    std::string output_directory(const std::string &tail) const {
        return output_path + "/" + fix_tail(tail, output_case, output_suffix, true);
    }
};

// Makes one directory (0777 under the umask).  exists_note: report a
// directory that is already there.  The "debug:" lines are progress notes
// and follow -q.
bool make_directory(const std::string &path, bool exists_note = true) {
    struct stat st;
    // stat follows links, so a symbolic link to a directory is accepted as one. The two error
    // messages are printed under -q as well, unlike the notes.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (exists_note && !settings.quiet)
                std::fprintf(stderr, "debug: the directory already exists: %s\n", path.c_str());
            return true;
        }
        std::fprintf(stderr, "already exists, but not a directory: %s\n", path.c_str());
        return false;
    }
    if (::mkdir(path.c_str(), 0777) == 0) {
        if (!settings.quiet) std::fprintf(stderr, "debug: make the directory: %s\n", path.c_str());
        return true;
    }
    std::fprintf(stderr, "cannot make the directory, %s: %s\n", std::strerror(errno), path.c_str());
    return false;
}

// Makes the output directory and the parents it lacks, like mkdir -p; one
// that is already there is not reported.
bool make_top_directory(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // Trailing slashes are passed over before the parent is looked for, or "a/b/" would give "a/b"
    // as its own parent. For "a/b/c" the recursion reaches "a" first, then makes "a/b" and "a/b/c"
    // on the way back. A slash at position 0 ends the recursion, since the root needs no making.
    std::size_t slash = path.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
    if (slash != std::string::npos && slash > 0 && !make_top_directory(path.substr(0, slash))) return false;
    return make_directory(path, false);
}

// Makes out/tail unless testing or listing.
bool make_output_directory(const Walk &walk, const std::string &tail) {
    // Makes one level only, so the parents must exist: walk_book makes the top first, and
    // walk_subbook asks for the subbook's directory before those inside it.
    if (settings.test || settings.action == Action::information) return true;
    return make_directory(walk.output_directory(tail));
}

// One file group, named by its tail in the book, e.g. "DICT/START": the
// candidates are the tail, tail.VPK when uncompressing or listing, then the
// further names given.
void process_group(Walk &walk, const std::string &tail, const std::vector<std::string> &more = {}) {
    // When uncompressing "DICT/START", the plain name comes before "DICT/START.VPK". The output is
    // named from the tail, whichever candidate serves as the input. A failure is recorded in the
    // walk and not returned, so the next group is still processed.
    Candidates candidates{walk.input_file(tail)};
    if (settings.action != Action::compress) candidates.push_back(walk.input_file(tail + ".VPK"));
    for (const std::string &other : more) candidates.push_back(walk.input_file(other));

    Result result = done;
    switch (settings.action) {
    case Action::compress: result = compress_file(walk.output_file(tail + ".VPK"), candidates); break;
    case Action::uncompress: result = uncompress_file(walk.output_file(tail), candidates); break;
    case Action::information: result = list_file(candidates); break;
    }
    if (result == failed) walk.file_failed = true;
}

// Reports a catalogue name that must not become part of a path and marks the run as failed. The
// walk goes on: the caller leaves out just the subbook or the font concerned. subbook is null when
// the refused name is that of the subbook itself.
void refuse_name(Walk &walk, const char *what, const char *name, const char *subbook) {
    if (subbook == nullptr)
        std::fprintf(stderr, "%s: refused the %s `%s': it leaves the book directory\n",
                     settings.program_name, what, name);
    else
        std::fprintf(stderr, "%s: refused the %s `%s' of the subbook `%s': it leaves the book directory\n",
                     settings.program_name, what, name, subbook);
    fail_file();
    walk.file_failed = true;
}

// Returns false when an output directory could not be made.
bool walk_subbook(Walk &walk, SubbookCode code) {
    Book *book = walk.book;
    const char *directory = vorn_subbook_directory2(book, code);
    if (directory == nullptr) return true;
    // This check must come before the name is joined to any path, because the same name is used
    // below both the book and the output directory.
    if (!safe_component(directory)) {
        refuse_name(walk, "subbook directory name", directory, nullptr);
        return true;
    }
    const bool epwing = book->disc_code == VORN_DISC_EPWING;
    const std::string d = directory;

    // The directories come before the files because the outputs are created inside them. An EPWING
    // subbook keeps its text in DATA and its fonts in GAIJI; other discs have a single START file
    // directly in the subbook's directory.
    if (!make_output_directory(walk, d)) return false;
    if (epwing && !make_output_directory(walk, d + "/DATA")) return false;

    if (epwing)
        process_group(walk, d + "/DATA/HONMON", {d + "/DATA/HONMON2"});
    else
        process_group(walk, d + "/START");

    if (!epwing) return true;
    if (!make_output_directory(walk, d + "/GAIJI")) return false;
    const Subbook &subbook = book->subbooks[code];
    // The second bound keeps the index inside the font table even if the book gives a larger
    // count. An empty name marks an entry without a file and is passed over.
    for (int i = 0; i < subbook.font_count && i < VORN_MAX_FONTS; ++i) {
        const char *name = subbook.fonts[i].file_name;
        if (name[0] == '\0') continue;
        if (!safe_component(name)) {
            refuse_name(walk, "font file name", name, directory);
            continue;
        }
        process_group(walk, d + "/GAIJI/" + name);
    }
    return true;
}

// Returns false when an output directory could not be made.
bool walk_book(Walk &walk, const std::vector<SubbookCode> &codes) {
    // The top directory may lack several parents, which make_output_directory would not create.
    // Testing and listing write nothing, so they skip this step. When a directory cannot be made
    // the walk ends at once, before the catalogue is reached.
    if (!settings.test && settings.action != Action::information && !make_top_directory(walk.output_path))
        return false;
    for (SubbookCode code : codes)
        if (!walk_subbook(walk, code)) return false;

    const bool epwing = walk.book->disc_code == VORN_DISC_EPWING;
    if (!epwing) process_group(walk, "LANGUAGE");

    // The catalogue is handled last and is copied, not compressed, whether the action is to
    // compress or to uncompress. This happens even when no subbook was selected.
    const char *catalog = epwing ? "CATALOGS" : "CATALOG";
    if (settings.action == Action::information) {
        Result result = list_file({walk.input_file(catalog)});
        if (result == failed) walk.file_failed = true;
    } else {
        Result result = copy_file(walk.output_file(catalog), walk.input_file(catalog));
        if (result == failed) walk.file_failed = true;
    }
    return true;
}

// Turns the names from -S into the library's codes, in the order they were given, or returns all
// subbooks if there are none. The book must be bound already. A library error clears the book and
// ends the run, while an unknown name is reported and left out.
std::vector<SubbookCode> select_subbooks(Book *book, const std::vector<std::string> &names) {
    SubbookCode all[VORN_SUBBOOK_LIMIT];
    int count = vorn_subbook_list(book, all);
    if (count < 0) {
        std::fprintf(stderr, "%s: %s\n", settings.program_name, vorn_error_message());
        vorn_clear(book);
        std::exit(1);
    }
    if (names.empty()) return std::vector<SubbookCode>(all, all + count);

    std::vector<SubbookCode> codes;
    for (const std::string &name : names) {
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            const char *directory = vorn_subbook_directory2(book, all[i]);
            // Case is ignored because the names from the command line were turned to upper case,
            // while the directory names keep whatever case the library returns.
            if (directory != nullptr && equal_ignoring_case(directory, name.c_str())) {
                codes.push_back(all[i]);
                found = true;
            }
        }
        if (!found)
            std::fprintf(stderr, "%s: unknown subbook `%s'\n", settings.program_name, name.c_str());
    }
    return codes;
}

}  // namespace
}  // namespace vpack_tool

int main(int argc, char **argv) {
    using namespace vpack_tool;
    // A standard descriptor that came closed is opened on /dev/null first:
    // else an input or output file would get its number, and the lines
    // meant for standard output or error would be written into the output.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open returns the lowest free number. As the loop goes upwards and the lower descriptors
        // are open by now, that number must be fd itself; anything else, including -1, means the
        // attempt failed.
        int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null != fd) return 1;  // nothing safe to write with
    }
    guard_outputs();
    settings.program_name = argv[0] != nullptr ? argv[0] : "vpack";
    settings.action = action_from_invocation(settings.program_name);
    // Without a terminal there is nobody to answer the question, so existing files are kept by
    // default. Both defaults must be set before the options are parsed, which may override them
    // with -f or -n.
    settings.overwrite = ::isatty(STDIN_FILENO) ? Overwrite::ask : Overwrite::never;
    settings.threads = thread_count();
    static Book book;
    vorn_initialize(&book);

    CommandLine line = parse_command_line(argc, argv, &book);

    // Binding comes before the steps below, which need the list of subbooks, the book's path and
    // the name forms found on the disc.
    if (vorn_bind(&book, line.book_directory.c_str()) < 0) {
        std::fprintf(stderr, "%s: %s\n", settings.program_name, vorn_error_message());
        vorn_clear(&book);
        return 1;
    }
    std::vector<SubbookCode> codes = select_subbooks(&book, line.subbook_names);

    Walk walk;
    walk.book = &book;
    walk.book_path = vorn_path(&book);
    walk.output_path = line.output_directory;
    walk.output_case = line.output_case >= 0 ? line.output_case : book.name_case;
    walk.output_suffix = line.output_suffix >= 0 ? line.output_suffix : book.name_ending;

    // False means that an output directory could not be made and the walk was cut short. Failures
    // of single files do not show here but in walk.file_failed; either one gives exit status 1.
    bool ok = walk_book(walk, codes);
    std::fflush(stdout);
    std::fflush(stderr);
    if (!ok) {
        vorn_clear(&book);
        return 1;
    }
    // A file of the walk that could not be read, written, checked or
    // removed makes the run fail, though the walk went on past it.
    return walk.file_failed ? 1 : 0;
}
