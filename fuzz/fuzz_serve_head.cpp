// vserve's HTTP server as it runs, fed raw bytes on a connection: request
// heads (whole, cut short, too large, with bodies, pipelined) parsed by
// libmicrohttpd and checked by request_head.cpp, then answered on the
// sample book.  The client end is shut for writing after the input, and
// read until the server closes it or falls silent (a head left incomplete
// waits for its deadline, which the process tests check); every answer must
// begin with a status line, no
// answer may be a server error (500), and there may be no more answers than
// there are heads in the input (nothing inside a body is ever answered).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server.h"
#include "text.h"

namespace {

vserve::Server &server() {
    static vserve::Server *served = [] {
        auto *library = new vserve::Library;
        vserve::use_utf8_output();
        std::string message;
        if (!vserve::open_book(*library, VORN_SAMPLE_BOOK, std::string(VORN_SAMPLE_BOOK) + "-appendix", &message))
            std::abort();
        vserve::ServerOptions options;
        options.listen = false;
        options.port = 8237;
        options.threads = 1;
        options.head_deadline = std::chrono::milliseconds(2000);
        auto *s = new vserve::Server(*library, options);
        if (!s->start(&message)) std::abort();
        return s;
    }();
    return *served;
}

std::size_t count(const std::string &text, const char *what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    if (!server().add_connection(ends[1])) {
        ::close(ends[0]);
        return 0;
    }
    const int client = ends[0];
    std::size_t sent = 0;
    std::string answers;
    bool closed = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!closed) {
        if (std::chrono::steady_clock::now() > give_up) __builtin_trap();  // an answer that never ends
        pollfd p{client, short(POLLIN | (sent < size ? POLLOUT : 0)), 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready == 0 && sent >= size) break;  // silent: nothing more is coming
        if (ready <= 0) continue;
        if ((p.revents & POLLOUT) && sent < size) {
            const ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += std::size_t(n);
            if (n < 0 && errno != EAGAIN) sent = size;
            if (sent == size) ::shutdown(client, SHUT_WR);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[65536];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0 && answers.size() < (1u << 24)) answers.append(buffer, std::size_t(n));
            if (n == 0 || (n < 0 && errno != EAGAIN)) closed = true;
        }
        if (size == 0 && sent == 0) {
            ::shutdown(client, SHUT_WR);
            sent = 1;
        }
    }
    ::close(client);
    if (!answers.empty() && answers.rfind("HTTP/1.", 0) != 0) __builtin_trap();
    const std::string input(reinterpret_cast<const char *>(data), size);
    // Every answered request had a request line with its version.
    const std::size_t request_lines = count(input, "HTTP/");
    // A first head with a body announced is the only one answered.
    std::string first = input.substr(0, std::min(input.find("\n\r\n"), input.find("\n\n")));
    for (char &c : first) c = char(std::tolower(static_cast<unsigned char>(c)));
    const bool body = first.find("\ntransfer-encoding:") != std::string::npos ||
                      (first.find("\ncontent-length:") != std::string::npos &&
                       first.find("\ncontent-length: 0\r") == std::string::npos);
    // No server error: a 503 is only for a connection turned away, a 505
    // is libmicrohttpd's answer to a version it does not speak.
    for (std::size_t at = answers.find("HTTP/1."); at != std::string::npos; at = answers.find("HTTP/1.", at + 1))
        if (answers.compare(at + 8, 2, " 5") == 0 && answers.compare(at + 8, 4, " 503") != 0 &&
            answers.compare(at + 8, 4, " 505") != 0)
            __builtin_trap();
    // The server's own answers (libmicrohttpd's refusals of what it cannot
    // parse lack its headers): never more than the requests sent, and after
    // a body none, or a body that held a request would show as one more.
    const std::size_t answered = count(answers, "\r\nCross-Origin-Resource-Policy: ");
    if (answered > request_lines || (body && answered > 1)) __builtin_trap();
    return 0;
}
