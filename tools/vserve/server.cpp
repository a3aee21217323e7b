// vserve's HTTP server on libmicrohttpd (see server.h).
#include "server.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "fulltext.h"
#include "request_head.h"
#include "routes.h"

namespace vserve {

namespace {

using Clock = std::chrono::steady_clock;

// No field line (name and value) and no request target may be longer.
constexpr std::size_t line_limit = 8192;
// The memory of a connection: its head (up to head_limit, and a little
// more so that a head past the limit is still read whole and refused by
// us with a message) and the piece of an answer being written.
constexpr std::size_t connection_memory = 48 * 1024;
// Media go out in pieces of this size.
constexpr std::size_t piece_size = 16 * 1024;

const char turned_away[] =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 17\r\n"
    "Retry-After: 1\r\n"
    "Connection: close\r\n"
    "\r\n"
    "too many clients\n";

// One TCP connection: the deadline by which its head (or its answer) must
// be through, and the raw target of the request being read.
struct Connection {
    int fd = -1;
    Clock::time_point deadline;
    bool turned_away = false;
    bool reaped = false;  // shut down for its deadline
    std::string target;
    // The request's head has been checked (the first call for it); a
    // refusal to give once the request is read.
    bool checked = false;
    std::optional<Refusal> refusal;
};

// A streamed answer: the part of the object it sends.
struct Stream {
    PieceReader read;
    long long first = 0, length = 0;
    const std::atomic<bool> *stopping = nullptr;
};

}  // namespace

struct Server::Impl {
    Impl(Library &l, ServerOptions o)
        : library(l), options(std::move(o)), policy(options.host, options.port, options.allowed_hosts) {}

    Library &library;
    ServerOptions options;
    HostPolicy policy;
    int listen_fd = -1;
    int bound_port = 0;
    MHD_Daemon *daemon = nullptr;

    std::mutex mutex;  // over the fields below
    std::condition_variable wake;
    std::set<Connection *> connections;
    std::size_t admitted = 0;  // connections not turned away
    std::atomic<bool> stopping{false};
    std::thread reaper;

    bool bind_socket(std::string *message);
    void reap();
    void set_deadline(Connection *connection, Clock::time_point deadline) {
        std::lock_guard<std::mutex> lock(mutex);
        connection->deadline = deadline;
        wake.notify_one();
    }

    static void notify(void *cls, MHD_Connection *c, void **socket_context, MHD_ConnectionNotificationCode code);
    static void *uri_log(void *cls, const char *uri, MHD_Connection *c);
    static MHD_Result answer(void *cls, MHD_Connection *c, const char *url, const char *method, const char *version,
                             const char *upload, size_t *upload_size, void **request_context);
    static void completed(void *cls, MHD_Connection *c, void **request_context, MHD_RequestTerminationCode code);
    static ssize_t read_piece(void *cls, uint64_t position, char *buffer, size_t max);
    static void free_stream(void *cls) { delete static_cast<Stream *>(cls); }

    MHD_Result refuse(MHD_Connection *c, const Refusal &refusal, bool close);
    MHD_Result respond(MHD_Connection *c, Connection *connection, const std::string &method);
};

namespace {

Connection *connection_of(MHD_Connection *c) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<Connection *>(info->socket_context) : nullptr;
}

void add_common_headers(MHD_Response *response) {
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'self'; img-src 'self'; media-src 'self'; style-src 'self'; "
                            "style-src-attr 'unsafe-inline'; script-src 'self'; object-src 'none'; "
                            "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "Cross-Origin-Resource-Policy", "same-origin");
}

MHD_Response *text_answer(const std::string &text) {
    MHD_Response *response =
        MHD_create_response_from_buffer(text.size(), const_cast<char *>(text.data()), MHD_RESPMEM_MUST_COPY);
    if (response != nullptr) MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
    return response;
}

std::optional<std::string> field(MHD_Connection *c, const char *name) {
    const char *value = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// What the head's fields say beyond the few looked up by name: a field
// line too long, and fields that may appear once only appearing again.
struct FieldScan {
    std::size_t longest = 0;
    int hosts = 0, lengths = 0;
};

MHD_Result scan_field(void *cls, MHD_ValueKind, const char *key, const char *value) {
    auto *scan = static_cast<FieldScan *>(cls);
    const std::size_t length = std::strlen(key) + (value != nullptr ? std::strlen(value) : 0) + 2;
    scan->longest = std::max(scan->longest, length);
    if (strcasecmp(key, "Host") == 0) ++scan->hosts;
    if (strcasecmp(key, "Content-Length") == 0) ++scan->lengths;
    return MHD_YES;
}

}  // namespace

void Server::Impl::notify(void *cls, MHD_Connection *c, void **socket_context, MHD_ConnectionNotificationCode code) {
    auto *self = static_cast<Impl *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *connection = new Connection;
        const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        connection->fd = info != nullptr ? info->connect_fd : -1;
        connection->deadline = Clock::now() + self->options.head_deadline;
        // Small answers must not wait for a delayed acknowledgement.
        const int on = 1;
        if (connection->fd >= 0) setsockopt(connection->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->stopping || self->admitted >= self->options.max_connections) {
            // Told why at once, and closed: it never reaches a handler.
            connection->turned_away = true;
            if (connection->fd >= 0) {
                if (!self->stopping)
                    (void)!::send(connection->fd, turned_away, sizeof turned_away - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
                ::shutdown(connection->fd, SHUT_RDWR);
            }
        } else {
            ++self->admitted;
        }
        self->connections.insert(connection);
        *socket_context = connection;
        self->wake.notify_one();
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto *connection = static_cast<Connection *>(*socket_context);
        if (connection == nullptr) return;
        {
            // Taken out before libmicrohttpd closes the descriptor, so the
            // reaper never shuts down a descriptor number used again.
            std::lock_guard<std::mutex> lock(self->mutex);
            self->connections.erase(connection);
            if (!connection->turned_away) --self->admitted;
        }
        delete connection;
        *socket_context = nullptr;
    }
}

void *Server::Impl::uri_log(void *, const char *uri, MHD_Connection *c) {
    // The raw target, for routes.cpp to decode as the fuzz target does.
    Connection *connection = connection_of(c);
    if (connection == nullptr) return nullptr;
    connection->target = uri != nullptr ? uri : "";
    return connection;
}

void Server::Impl::completed(void *cls, MHD_Connection *c, void **, MHD_RequestTerminationCode) {
    auto *self = static_cast<Impl *>(cls);
    // A kept-alive connection's next head has its own deadline from here.
    if (Connection *connection = connection_of(c)) {
        connection->target.clear();
        connection->checked = false;
        connection->refusal.reset();
        self->set_deadline(connection, Clock::now() + self->options.head_deadline);
    }
}

MHD_Result Server::Impl::refuse(MHD_Connection *c, const Refusal &refusal, bool close) {
    MHD_Response *response = text_answer(refusal.message + "\n");
    if (response == nullptr) return MHD_NO;
    add_common_headers(response);
    if (refusal.allow != nullptr) MHD_add_response_header(response, "Allow", refusal.allow);
    // After a body that is not read, nothing more on the connection can be
    // told apart from the body: it ends with this answer.
    if (close) MHD_add_response_header(response, "Connection", "close");
    const MHD_Result queued = MHD_queue_response(c, unsigned(refusal.status), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result Server::Impl::answer(void *cls, MHD_Connection *c, const char *, const char *method, const char *version,
                                const char *, size_t *upload_size, void **) {
    auto *self = static_cast<Impl *>(cls);
    Connection *connection = connection_of(c);
    if (connection == nullptr || connection->turned_away || *upload_size != 0) return MHD_NO;
    if (connection->checked) {
        // The second call, the request read through (it has no body): an
        // answer queued now keeps the connection open for the next one.
        if (connection->refusal) return self->refuse(c, *connection->refusal, false);
        return self->respond(c, connection, method != nullptr ? method : "");
    }
    connection->checked = true;
    // The head has arrived whole: from here the answer's own time runs.
    self->set_deadline(connection, Clock::now() + self->options.answer_time);

    HeadFacts head;
    head.method = method != nullptr ? method : "";
    head.version = version != nullptr ? version : "";
    if (const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE))
        head.head_bytes = info->header_size;
    head.host = field(c, "Host");
    head.origin = field(c, "Origin");
    head.sec_fetch_site = field(c, "Sec-Fetch-Site");
    head.content_length = field(c, "Content-Length");
    head.transfer_encoding = field(c, "Transfer-Encoding");
    FieldScan scan;
    MHD_get_connection_values(c, MHD_HEADER_KIND, scan_field, &scan);
    if (connection->target.size() > line_limit)
        connection->refusal = Refusal{414, "the request target is longer than 8 KiB"};
    else if (scan.longest > line_limit)
        connection->refusal = Refusal{431, "a header field is longer than 8 KiB"};
    else if (scan.hosts > 1)
        connection->refusal = Refusal{400, "more than one Host field"};
    else
        connection->refusal = check_head(head, self->policy);
    // A request with a body is answered now, from its head, and the
    // connection closed: the body is never read, so nothing in it is ever
    // taken for a request.
    if (request_has_body(head) || scan.lengths > 1)
        return self->refuse(c, connection->refusal.value_or(Refusal{400, "a request may not have a body"}), true);
    return MHD_YES;
}

MHD_Result Server::Impl::respond(MHD_Connection *c, Connection *connection, const std::string &method) {
    Response answer;
    try {
        answer = handle_request(library, parse_request(method, connection->target));
    } catch (...) {
        answer = Response{};
        answer.status = 500;
        answer.content_type = "text/plain; charset=utf-8";
        answer.body = "the answer could not be made\n";
    }
    unsigned status = unsigned(answer.status);
    MHD_Response *response = nullptr;
    long long sent = 0;
    if (answer.stream) {
        // Media: a single satisfiable range is a part; several ranges, or
        // one that cannot be read, the whole.
        const long long length = std::max(0L, answer.stream_length);
        RangeAnswer range;
        const std::optional<std::string> range_field = field(c, "Range");
        if (range_field && !field(c, "If-Range")) range = parse_range(*range_field, length);
        if (range.kind == RangeAnswer::unsatisfiable) {
            response = text_answer("the range is not in the object\n");
            if (response == nullptr) return MHD_NO;
            const std::string all = "bytes */" + std::to_string(length);
            MHD_add_response_header(response, "Content-Range", all.c_str());
            status = 416;
        } else {
            auto *stream = new Stream{answer.stream, 0, length, &stopping};
            if (range.kind == RangeAnswer::part) {
                stream->first = range.first;
                stream->length = range.last - range.first + 1;
                status = 206;
            }
            sent = stream->length;
            response = MHD_create_response_from_callback(uint64_t(stream->length), piece_size, read_piece, stream,
                                                         free_stream);
            if (response == nullptr) {
                delete stream;
                return MHD_NO;
            }
            MHD_add_response_header(response, "Content-Type", answer.content_type.c_str());
            if (range.kind == RangeAnswer::part) {
                const std::string part = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                         "/" + std::to_string(length);
                MHD_add_response_header(response, "Content-Range", part.c_str());
            }
        }
        MHD_add_response_header(response, "Accept-Ranges", "bytes");
    } else {
        sent = (long long)answer.body.size();
        response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, "Content-Type", answer.content_type.c_str());
    }
    add_common_headers(response);
    if (!answer.file_name.empty()) {
        const std::string disposition = "attachment; filename=\"" + answer.file_name + "\"";
        MHD_add_response_header(response, "Content-Disposition", disposition.c_str());
    }
    // The whole answer within its time: a client reading slower than the
    // minimum rate is closed.
    const long long rate = std::max(1LL, options.answer_rate);
    set_deadline(connection, Clock::now() + options.answer_time + std::chrono::milliseconds(sent * 1000 / rate));
    const MHD_Result queued = MHD_queue_response(c, status, response);
    MHD_destroy_response(response);
    return queued;
}

ssize_t Server::Impl::read_piece(void *cls, uint64_t position, char *buffer, size_t max) {
    auto *stream = static_cast<Stream *>(cls);
    if (stream->stopping->load() || (long long)position >= stream->length) return MHD_CONTENT_READER_END_WITH_ERROR;
    const long count = long(std::min<unsigned long long>(max, (unsigned long long)(stream->length - (long long)position)));
    const long got = stream->read(long(stream->first + (long long)position), buffer, count);
    if (got <= 0 || got > count) return MHD_CONTENT_READER_END_WITH_ERROR;
    return ssize_t(got);
}

void Server::Impl::reap() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        const auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        for (Connection *connection : connections) {
            if (connection->reaped) continue;
            if (connection->deadline <= now) {
                // libmicrohttpd sees the end of the connection and closes it.
                if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
                connection->reaped = true;
            } else {
                next = std::min(next, connection->deadline);
            }
        }
        wake.wait_until(lock, next);
    }
}

bool Server::Impl::bind_socket(std::string *message) {
    const std::string shown = address_text(options.host, options.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(options.port);
    if (const int status = getaddrinfo(options.host.c_str(), port.c_str(), &hints, &found); status != 0) {
        *message = "cannot listen on " + shown + ": " + gai_strerror(status);
        return false;
    }
    int error = 0;
    for (addrinfo *a = found; a != nullptr && listen_fd < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // Only for a quick restart past old connections in TIME_WAIT; never
        // SO_REUSEPORT, so that a port in use is an error.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            error = errno;
            ::close(fd);
            continue;
        }
        listen_fd = fd;
    }
    freeaddrinfo(found);
    if (listen_fd < 0) {
        *message = "cannot listen on " + shown + ": " + std::strerror(error != 0 ? error : EADDRNOTAVAIL);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listen_fd, reinterpret_cast<sockaddr *>(&bound), &length);
    bound_port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    return true;
}

std::string address_text(const std::string &host, int port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Server::Server(Library &library, ServerOptions options) : impl_(std::make_unique<Impl>(library, std::move(options))) {}

Server::~Server() { stop(); }

bool Server::start(std::string *message) {
    Impl &s = *impl_;
    if (s.options.listen && !s.bind_socket(message)) return false;
    if (s.options.listen) s.policy = HostPolicy(s.options.host, s.bound_port, s.options.allowed_hosts);
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC;
    if (!s.options.listen) flags |= MHD_USE_NO_LISTEN_SOCKET;
    // libmicrohttpd's own cap is a backstop past ours, which answers 503.
    const unsigned backstop = unsigned(s.options.max_connections + 64);
    const bool loopback = loopback_address(s.options.host);
    std::vector<MHD_OptionItem> items = {
        {MHD_OPTION_THREAD_POOL_SIZE, long(std::max<std::size_t>(1, s.options.threads)), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, long(backstop), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, long(std::max<long long>(1, (s.options.head_deadline.count() + 999) / 1000)),
         nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, long(connection_memory), nullptr},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, long(reinterpret_cast<intptr_t>(&Impl::notify)), &s},
        {MHD_OPTION_URI_LOG_CALLBACK, long(reinterpret_cast<intptr_t>(&Impl::uri_log)), &s},
        {MHD_OPTION_NOTIFY_COMPLETED, long(reinterpret_cast<intptr_t>(&Impl::completed)), &s},
    };
    if (s.options.listen) items.push_back({MHD_OPTION_LISTEN_SOCKET, long(s.listen_fd), nullptr});
    // Off loopback, one address may not take every connection.
    if (!loopback)
        items.push_back({MHD_OPTION_PER_IP_CONNECTION_LIMIT, long(std::max<std::size_t>(64, s.options.max_connections / 8)),
                         nullptr});
    items.push_back({MHD_OPTION_END, 0, nullptr});
    s.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::answer, &s, MHD_OPTION_ARRAY, items.data(),
                                MHD_OPTION_END);
    if (s.daemon == nullptr) {
        *message = "cannot start the server";
        if (s.listen_fd >= 0) ::close(s.listen_fd);
        s.listen_fd = -1;
        return false;
    }
    s.reaper = std::thread([&s] { s.reap(); });
    return true;
}

int Server::port() const { return impl_->bound_port; }

bool Server::add_connection(int fd) {
    Impl &s = *impl_;
    if (s.daemon == nullptr) {
        ::close(fd);
        return false;
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0) {
        // A socket pair has no peer address: it is this machine.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::memcpy(&peer, &local, sizeof local);
        length = sizeof local;
    }
    return MHD_add_connection(s.daemon, fd, reinterpret_cast<sockaddr *>(&peer), length) == MHD_YES;
}

void Server::stop() {
    Impl &s = *impl_;
    if (s.stopping.exchange(true)) return;
    // A running full-text query ends now, not at its deadline.
    interrupt_fulltext(s.library);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.wake.notify_all();
    }
    if (s.reaper.joinable()) s.reaper.join();
    if (s.daemon != nullptr) MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
    if (s.listen_fd >= 0) ::close(s.listen_fd);
    s.listen_fd = -1;
}

}  // namespace vserve
