// vserve: the books in a web browser.  Options and start-up; the server is
// server.cpp, the requests themselves are answered in routes.cpp.
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fulltext.h"
#include "library.h"
#include "request_head.h"
#include "routes.h"
#include "server.h"
#include "text.h"

namespace {

const char *const usage_text =
    "Usage: vserve [option...] book-directory[=appendix-directory]...\n"
    "Serve the books to a web browser.\n"
    "\n"
    "  --listen ADDR:PORT   listen there (default 127.0.0.1:8237; port 0 picks a free one)\n"
    "  --allow-host NAME    answer requests that call the server NAME too\n"
    "  -g, --gaiji-map FILE external-character map for the subbook of FILE's name\n"
    "  --database FILE      full-text search in a database written by vexport --format sqlite\n"
    "  --threads N          answer up to N requests at once (default: the cores, 2 to 8)\n"
    "  -q, --quiet          print nothing but errors and warnings\n"
    "  -h, --help           print this help and exit\n"
    "  -v, --version        print the version and exit\n";

// Each thread may hold a bound copy of every book: a bound on the memory.
constexpr int max_threads = 64;

bool split_listen(const std::string &value, std::string *host, int *port) {
    std::size_t colon = value.rfind(':');
    if (colon == std::string::npos || colon + 1 == value.size()) return false;
    *host = value.substr(0, colon);
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    if (host->empty()) return false;
    char *end;
    long n = std::strtol(value.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || n < 0 || n > 65535) return false;
    *port = int(n);
    return true;
}

bool is_directory(const std::string &path) {
    struct stat s;
    return !path.empty() && ::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Opens the books named by the operands, each "BOOK" or "BOOK=APPENDIX";
// false after the message of the first that fails.  An operand that is a
// directory is a book, '=' and all; else it splits at its last '=' when
// what follows is a directory.
bool open_books(vserve::Library &library, int count, char **operands) {
    for (int i = 0; i < count; ++i) {
        std::string operand = operands[i], appendix;
        if (std::size_t equals = operand.rfind('=');
            equals != std::string::npos && !is_directory(operand) && is_directory(operand.substr(equals + 1))) {
            appendix = operand.substr(equals + 1);
            operand.resize(equals);
        }
        std::string message;
        if (!vserve::open_book(library, operand, appendix, &message)) {
            std::fprintf(stderr, "vserve: %s\n", message.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    static const option long_options[] = {
        {"listen", required_argument, nullptr, 'l'},   {"gaiji-map", required_argument, nullptr, 'g'},
        {"database", required_argument, nullptr, 'd'}, {"allow-host", required_argument, nullptr, 'a'},
        {"threads", required_argument, nullptr, 't'},  {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},        {nullptr, 0, nullptr, 0}};
    std::string listen = "127.0.0.1:8237";
    bool quiet = false;
    vserve::Library library;
    vserve::ServerOptions options;
    options.threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "g:qhv", long_options, nullptr)) != -1) {
        switch (c) {
        case 'l': listen = optarg; break;
        case 'g': library.map_files.push_back(optarg); break;
        case 'd': library.database = optarg; break;
        case 'a': options.allowed_hosts.push_back(optarg); break;
        case 't': {
            char *end;
            long n = std::strtol(optarg, &end, 10);
            if (*end != '\0' || end == optarg || n < 1 || n > max_threads) {
                std::fprintf(stderr, "vserve: bad --threads count (1 to %d): %s\n", max_threads, optarg);
                return 2;
            }
            options.threads = std::size_t(n);
            break;
        }
        case 'q': quiet = true; break;
        case 'h': std::fputs(usage_text, stdout); return 0;
        case 'v': std::printf("vserve (Vorn) %s\n", VORN_VERSION_TEXT); return 0;
        default:
            std::fprintf(stderr, "vserve: unknown option or missing argument: %s\n", argv[optind - 1]);
            std::fputs("Try `vserve --help' for more information.\n", stderr);
            return 2;
        }
    }
    if (optind >= argc) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    if (!split_listen(listen, &options.host, &options.port)) {
        std::fprintf(stderr, "vserve: bad --listen address: %s\n", listen.c_str());
        return 2;
    }

    vserve::use_utf8_output();
    // Lines of a map file that do not parse are skipped, and said.
    vorn_set_gaiji_map_warning([](const char *file, int line, const char *why) {
        std::fprintf(stderr, "vserve: %s:%d: %s\n", file, line, why);
    });
    if (!open_books(library, argc - optind, argv + optind)) return 1;

    if (!library.database.empty()) {
        std::string message;
        if (!vserve::open_fulltext(library, library.database, &message)) {
            std::fprintf(stderr, "vserve: %s\n", message.c_str());
            return 1;
        }
    }

    // A copy of the books for each request thread, bound before serving.
    vserve::prepare_workers(library, options.threads);

    // Interrupts are taken by this thread, which stops the server; every
    // other thread, the server's included, has them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Up to 8192 connections are open at once (fewer when the descriptor
    // limit, raised to its hard limit, is lower), and a request's head must
    // arrive whole within 10 s (server.h).  The event-loop threads answer
    // the requests, each on a copy of the books of its own (library.h).
    if (rlimit files; getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
            setrlimit(RLIMIT_NOFILE, &files);
            getrlimit(RLIMIT_NOFILE, &files);
        }
        if (files.rlim_cur != RLIM_INFINITY)
            options.max_connections =
                std::min<std::size_t>(options.max_connections, files.rlim_cur > 256 ? files.rlim_cur - 128 : 128);
    }
    vserve::Server server(library, options);
    std::string message;
    if (!server.start(&message)) {
        std::fprintf(stderr, "vserve: %s\n", message.c_str());
        return 1;
    }
    if (!quiet) {
        const std::string shown = vserve::address_text(options.host, server.port());
        std::printf("vserve: listening on http://%s/\n", shown.c_str());
        if (vserve::loopback_address(options.host))
            std::printf("vserve: loopback only: reachable from this machine alone\n");
        std::fflush(stdout);
    }
    // Said whatever -q says: a server others can reach is not a default.
    if (!vserve::loopback_address(options.host))
        std::fprintf(stderr, "vserve: NOT loopback: reachable from other machines\n");

    int signal_number;
    sigwait(&stop_signals, &signal_number);
    server.stop();
    vserve::close_fulltext(library);
    vserve::close_books(library);
    return 0;
}
