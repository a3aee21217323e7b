// vexport: exports the entries of a book as JSON Lines or an SQLite
// database (or any format of the table in formats.cpp).
//
// main reads the options; Exporter::run binds the book, picks the
// subbooks and opens the output, then exports the subbooks one by one
// (pipeline.cpp).
#include <getopt.h>
#include <sched.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "exporter.h"
#include "yomitan_heading.h"

namespace vexport {

const char *const program = "vexport";

// The library's text comes out in UTF-8: set in this one place.
static void set_output_mode() { kanji_mode = VORN_KANJI_UTF8; }

// A text the library gave (title, directory, alternation text), checked.
std::string library_text(const char *text) {
    std::string clean;
    vorn_render::clean_utf8(text ? text : "", clean);
    return clean;
}

// What -o names, checked before anything is read: a directory only for a
// format that writes one, standard output and other files that are not
// regular only for a format that can be written as it is made.
int Exporter::check_output() {
    const Format &f = *options.format;
    const std::string &out = options.output;
    const OutputKind kind = out == "-" ? OutputKind::other : output_kind(out);
    streamed = kind == OutputKind::other;
    if (out == "-" && !f.streams) {
        std::fprintf(stderr, "%s: the %s format needs an output file (-o FILE)\n", program, f.name);
        return -1;
    }
    if (kind == OutputKind::other && !f.streams) {
        std::fprintf(stderr, "%s: %s: not a regular file; the %s format is written to a regular file only\n",
                     program, out.c_str(), f.name);
        return -1;
    }
    if (kind == OutputKind::directory && !f.directory) {
        std::fprintf(stderr, "%s: %s: is a directory\n", program, out.c_str());
        return -1;
    }
    return 0;
}

// The CPUs this process may run on (taskset, cgroups' cpusets), not the
// machine's.
static unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

int Exporter::run() {
    if (check_output() < 0) return 1;
    set_output_mode();
    vorn_initialize(&book);
    vorn_initialize_appendix(&appendix);
    if (vorn_bind(&book, options.book.c_str()) < 0) {
        std::fprintf(stderr, "%s: cannot bind %s: %s\n", program, options.book.c_str(), vorn_error_message());
        return 1;
    }
    if (!options.appendix.empty()) {
        if (vorn_bind_appendix(&appendix, options.appendix.c_str()) < 0) {
            std::fprintf(stderr, "%s: cannot bind the appendix %s: %s\n", program, options.appendix.c_str(),
                         vorn_error_message());
            return 1;
        }
        have_appendix = true;
    }
    if (!options.map.empty()) {
        // A map belongs to a subbook: it is loaded as each one is
        // selected; here only whether it can be read at all.
        if (FILE *probe = std::fopen(options.map.c_str(), "r")) {
            std::fclose(probe);
        } else {
            std::fprintf(stderr, "%s: cannot load the map %s: %s\n", program, options.map.c_str(),
                         vorn_error_message2(VORN_ERR_OPEN_MAP));
            return 1;
        }
    }

    // The subbooks to export, in the order asked for.
    std::vector<int> codes;
    const int count = vorn_subbook_count(&book);
    if (options.subbooks.empty()) {
        for (int i = 0; i < count; ++i) codes.push_back(i);
    }
    for (const std::string &name : options.subbooks) {
        int found = -1;
        for (int i = 0; i < count && found < 0; ++i)
            if (strcasecmp(vorn_subbook_directory2(&book, i), name.c_str()) == 0) found = i;
        if (found < 0) {
            char *end = nullptr;
            const long n = std::strtol(name.c_str(), &end, 10);
            if (!name.empty() && *end == '\0' && n >= 1 && n <= count) found = int(n - 1);
        }
        if (found < 0) {
            std::fprintf(stderr, "%s: no such subbook: %s\n", program, name.c_str());
            return 1;
        }
        codes.push_back(found);
    }

    threads = options.jobs != 0 ? options.jobs : std::clamp(usable_cpus(), 1u, 12u);
    sink = options.format->make();
    sink->threads = threads;
    if (sink->open(options.output) < 0) {
        std::fprintf(stderr, "%s: %s\n", program, sink->error.c_str());
        return 1;
    }
    if (!options.media.empty() && media.open(options.media) < 0) {
        sink->abandon();
        return 1;
    }
    progress = !options.quiet && ::isatty(STDERR_FILENO);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (export_subbook(codes[i], int(i), i + 1 == codes.size()) < 0) {
            if (progress) std::fputc('\n', stderr);
            std::fprintf(stderr, "%s: %s\n", program, sink->error.c_str());
            sink->abandon();
            return 1;
        }
    }
    // An export that failed leaves a file already there as it was: one
    // with a subbook that could not be read, or with no entry at all.
    // What was streamed is out already and is ended as it is.
    if (!streamed && (incomplete || entries == 0)) {
        std::fprintf(stderr, "%s: nothing written to %s\n", program, options.output.c_str());
        sink->abandon();
        return 1;
    }
    if (sink->finish() < 0) {
        std::fprintf(stderr, "%s: %s\n", program, sink->error.c_str());
        sink->abandon();
        return 1;
    }
    media.close();
    vorn_clear_appendix(&appendix);
    vorn_clear(&book);
    return status;
}

}  // namespace vexport

namespace {

using namespace vexport;

void usage(FILE *out) {
    std::fprintf(out,
                 "Usage: vexport [options] BOOK\n"
                 "Export the entries of a book as JSON Lines or an SQLite database.\n"
                 "\n"
                 "  -a, --appendix APPENDIX   use the appendix for alternation text and stop codes\n"
                 "  -s, --subbook SUBBOOK     export this subbook (directory or number from 1);\n"
                 "                            repeatable; default: every subbook\n"
                 "  -o, --output FILE         write to FILE (default: standard output, JSON Lines only)\n"
                 "      --format FORMAT       %s\n"
                 "      --media DIR           write external-character images, pictures and sounds\n"
                 "                            into DIR\n"
                 "  -g, --gaiji-map MAP       map external characters to text with the map file MAP\n"
                 "      --heading-rule REGEX  split headings into term and reading (yomitan, stardict)\n"
                 "                            by REGEX with the named groups term and reading\n"
                 "  -j, --jobs N              read and render on N threads (default: one per CPU it may use)\n"
                 "  -q, --quiet               no progress line\n"
                 "  -h, --help                show this help and exit\n"
                 "  -v, --version             show the version and exit\n",
                 [] {
                     std::string names = format_names();
                     return names.insert(std::strlen(formats[0].name), " (default)");
                 }()
                     .c_str());
}
}  // namespace

int main(int argc, char **argv) {
    enum { format_option = 256, media_option, heading_rule_option };
    constexpr int max_jobs = 256;
    static const option long_options[] = {
        {"appendix", required_argument, nullptr, 'a'},
        {"subbook", required_argument, nullptr, 's'},
        {"output", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, format_option},
        {"media", required_argument, nullptr, media_option},
        {"heading-rule", required_argument, nullptr, heading_rule_option},
        {"gaiji-map", required_argument, nullptr, 'g'},
        {"jobs", required_argument, nullptr, 'j'},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    static Exporter exporter;  // large: the recorder's hookset and the book
    Options &o = exporter.options;
    int c;
    while ((c = getopt_long(argc, argv, "a:s:o:g:j:qhv", long_options, nullptr)) != -1) {
        switch (c) {
        case 'a': o.appendix = optarg; break;
        case 's': o.subbooks.push_back(optarg); break;
        case 'o': o.output = optarg; break;
        case 'g': o.map = optarg; break;
        case 'q': o.quiet = true; break;
        case 'j': {
            char *end = nullptr;
            errno = 0;
            const long n = std::strtol(optarg, &end, 10);
            if (end == optarg || *end != '\0' || errno != 0 || n < 1 || n > max_jobs) {
                std::fprintf(stderr, "%s: bad number of jobs: %s (1 to %d)\n", program, optarg, max_jobs);
                return 1;
            }
            o.jobs = unsigned(n);
            break;
        }
        case format_option:
            o.format = find_format(optarg);
            if (o.format == nullptr) {
                std::fprintf(stderr, "%s: unknown format: %s (%s)\n", program, optarg, format_names().c_str());
                return 1;
            }
            break;
        case media_option: o.media = optarg; break;
        case heading_rule_option:
            if (std::string error; set_heading_rule(optarg, error) < 0) {
                std::fprintf(stderr, "%s: %s\n", program, error.c_str());
                return 1;
            }
            break;
        case 'h': usage(stdout); return 0;
        case 'v': std::printf("vexport (Vorn) %s\n", VORN_VERSION); return 0;
        default:
            std::fprintf(stderr, "Try `%s --help' for more information.\n", program);
            return 1;
        }
    }
    if (optind + 1 != argc) {
        usage(stderr);
        return 1;
    }
    o.book = argv[optind];
    if (o.media.empty() == false && o.media.size() > VORN_PATH_LIMIT) {
        std::fprintf(stderr, "%s: too long a media directory name\n", program);
        return 1;
    }
    install_cleanup();
    return exporter.run();
}
