// vserve's HTTP server, on GNU libmicrohttpd: a few event-loop threads (each
// its own epoll) take every connection, and a request reaches the handlers
// (routes.h) only once its head has arrived whole and passed the checks of
// request_head.h.  So:
//
// - a client that sends its head slowly, or nothing, holds no thread and
//   costs no CPU; its connection is closed when the head has not arrived
//   within the head deadline, counted from the accept (or from the end of
//   the previous answer on a kept-alive connection);
// - a head past 16 KiB is 431, a body or a method other than GET and HEAD is
//   refused from the head alone, and a request with a body ends its
//   connection, so nothing after the head is ever read as a request;
// - an answer is written by the event loop as the client reads it (media
//   in pieces, each read from the book when there is room for it), so a
//   client that does not read holds no thread either; an answer has a
//   total time (a minimum rate) and a connection that stalls is closed;
// - at most max_connections are open at once; one past the cap is answered
//   503 and closed;
// - stop ends every connection at once, a full-text query included.
//
// The head deadline, the total time of an answer and the 503 are enforced
// here (libmicrohttpd's own time-out is per read and write, and its own
// connection limit closes without an answer); the rest is libmicrohttpd's.
#ifndef VSERVE_SERVER_H
#define VSERVE_SERVER_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "library.h"

namespace vserve {

struct ServerOptions {
    std::string host = "127.0.0.1";  // the address to listen on
    int port = 8237;                 // 0: a free one
    bool listen = true;              // false: connections come by add_connection only
    std::vector<std::string> allowed_hosts;  // --allow-host names
    std::size_t threads = 4;
    std::size_t max_connections = 8192;
    std::chrono::milliseconds head_deadline{10000};
    // An answer must be through within answer_time and a second more for
    // every answer_rate bytes.
    std::chrono::milliseconds answer_time{30000};
    long long answer_rate = 64 * 1024;
};

class Server {
public:
    Server(Library &library, ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds and starts serving; false with *message ("cannot listen on
    // ADDR: reason") when it cannot.
    bool start(std::string *message);
    // The port bound (after start).
    int port() const;
    // Serves a connected socket as if it had been accepted (the server
    // owns it from then on); false when the server refused it.
    bool add_connection(int fd);
    // Ends every connection and the threads; from any thread but the
    // server's own.  Also called by the destructor.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// "host:port" as written in a URL: an IPv6 address in brackets.
std::string address_text(const std::string &host, int port);

}  // namespace vserve

#endif
