// vserve: the books in a web browser.  Options, start-up and the HTTP
// server; the requests themselves are answered in routes.cpp.
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// The HTTP library limits a request line and each header line to 8 KiB;
// no request may carry a body.
#include <httplib.h>

#include "connections.h"
#include "fulltext.h"
#include "library.h"
#include "routes.h"
#include "text.h"

namespace {

const char *const usage_text =
    "Usage: vserve [option...] book-directory[=appendix-directory]...\n"
    "Serve the books to a web browser.\n"
    "\n"
    "  --listen ADDR:PORT   listen there (default 127.0.0.1:8237; port 0 picks a free one)\n"
    "  -g, --gaiji-map FILE external-character map for the subbook of FILE's name\n"
    "  --database FILE      full-text search in a database written by vexport --format sqlite\n"
    "  -q, --quiet          print nothing but errors\n"
    "  -h, --help           print this help and exit\n"
    "  -v, --version        print the version and exit\n";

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

bool loopback(const std::string &host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

void add_security_headers(httplib::Response &res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self'; media-src 'self'; style-src 'self'; style-src-attr 'unsafe-inline'; "
                   "script-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
                   "frame-ancestors 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
}

// Opens the books named by the operands, each "BOOK" or "BOOK=APPENDIX";
// false after the message of the first that fails.
bool open_books(vserve::Library &library, int count, char **operands) {
    for (int i = 0; i < count; ++i) {
        std::string operand = operands[i], appendix;
        if (std::size_t equals = operand.find('='); equals != std::string::npos) {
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

// The connection handling: workers, timeouts, keep-alive.
// Time-outs and limits of the HTTP library (the workers and the waiting
// of connections are the guard's: connections.h).
void configure_server(httplib::Server &server) {
    server.set_read_timeout(5, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_timeout(2);
    server.set_keep_alive_max_count(100);
    server.set_payload_max_length(0);
    server.set_tcp_nodelay(true);  // small answers must not wait for a delayed ACK
}

// Every GET (and HEAD) is answered by the request handler; other methods
// are refused.
void add_routes(httplib::Server &server, vserve::Library &library) {
    auto answer = [&library](const httplib::Request &req, httplib::Response &res) {
        // The raw target is decoded by the same code the fuzz target drives.
        vserve::Request request = vserve::parse_request(req.method, req.target);
        vserve::Response response = vserve::handle_request(library, request);
        add_security_headers(res);
        res.status = response.status;
        if (!response.file_name.empty())
            res.set_header("Content-Disposition", "attachment; filename=\"" + response.file_name + "\"");
        if (response.stream) {
            auto reader = response.stream;
            res.set_content_provider(std::size_t(response.stream_length), response.content_type,
                                     [reader](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                         char piece[65536];
                                         long count = long(std::min(length, sizeof piece));
                                         long got = reader(long(offset), piece, count);
                                         if (got <= 0) return false;
                                         return sink.write(piece, std::size_t(got));
                                     });
        } else {
            res.set_content(response.body, response.content_type);
        }
    };
    server.Get(".*", answer);
    auto refuse = [](const httplib::Request &, httplib::Response &res) {
        add_security_headers(res);
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        res.set_content("only GET and HEAD\n", "text/plain; charset=utf-8");
    };
    server.Post(".*", refuse);
    server.Put(".*", refuse);
    server.Delete(".*", refuse);
    server.Patch(".*", refuse);
    server.Options(".*", refuse);
}

}  // namespace

int main(int argc, char **argv) {
    static const option long_options[] = {
        {"listen", required_argument, nullptr, 'l'},  {"gaiji-map", required_argument, nullptr, 'g'},
        {"database", required_argument, nullptr, 'd'}, {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},           {"version", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0}};
    std::string listen = "127.0.0.1:8237";
    bool quiet = false;
    vserve::Library library;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "g:qhv", long_options, nullptr)) != -1) {
        switch (c) {
        case 'l': listen = optarg; break;
        case 'g': library.map_files.push_back(optarg); break;
        case 'd': library.database = optarg; break;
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
    std::string host;
    int port;
    if (!split_listen(listen, &host, &port)) {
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

    // Interrupts are taken by one thread that stops the server; every other
    // thread, the connection pool included, has them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Workers answer requests whose head has arrived whole, one at a time
    // each; the library work itself runs one request at a time under the
    // library's lock.  Up to 8192 connections are open at once (fewer when
    // the descriptor limit, raised to its hard limit, is lower), and a
    // request must arrive whole within 10 s (connections.h).  A kept-alive
    // connection is closed after 100 requests.
    std::size_t max_connections = 8192;
    if (rlimit files; getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
            setrlimit(RLIMIT_NOFILE, &files);
            getrlimit(RLIMIT_NOFILE, &files);
        }
        if (files.rlim_cur != RLIM_INFINITY)
            max_connections = std::min<std::size_t>(max_connections, files.rlim_cur > 256 ? files.rlim_cur - 128 : 128);
    }
    vserve::GuardedServer server(128, max_connections, std::chrono::seconds(10));
    configure_server(server);
    add_routes(server, library);

    int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound < 0) {
        std::fprintf(stderr, "vserve: cannot listen on %s\n", listen.c_str());
        return 1;
    }
    server.raise_backlog();
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!quiet) {
        std::printf("vserve: listening on http://%s:%d/\n", shown.c_str(), bound);
        std::printf(loopback(host) ? "vserve: loopback only: reachable from this machine alone\n"
                                   : "vserve: NOT loopback: reachable from other machines\n");
        std::fflush(stdout);
    }

    std::thread stopper([&server, stop_signals] {
        int signal_number;
        sigwait(&stop_signals, &signal_number);
        server.stop_all();
    });
    server.listen_after_bind();
    server.join();
    // Stopped by a signal, or the listener failed: wake the stopper either way.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    vserve::close_fulltext();
    vserve::close_books(library);
    return 0;
}
