// vserve's guard over its connections (see connections.h).
#include "connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace vserve {

namespace {

using Clock = std::chrono::steady_clock;

// A request head longer than this is handed on as it is, for the HTTP
// library to refuse (its limit per line is 8 KiB).
constexpr std::size_t head_room = 16384;

// The Content-Length of 17 counts the 16 characters of the body and its newline, so the text and
// the number must change together. The array also holds a closing NUL, which the sender leaves off
// with sizeof - 1.
const char turned_away[] =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 17\r\n"
    "Retry-After: 1\r\n"
    "Connection: close\r\n"
    "\r\n"
    "too many clients\n";

// Set by the logger once an answer has gone out: a refused request (its
// head may not even have been read through) ends its connection.
thread_local bool refused_request = false;

// Turns the HTTP library's pair of seconds and microseconds into the int that poll() takes: 5 s
// and 0 us give 5000. The sum is done in long long and capped at INT_MAX, so a huge timeout cannot
// wrap to a negative one, which poll() would take as endless.
int milliseconds(time_t sec, time_t usec) {
    const long long ms = (long long)sec * 1000 + usec / 1000;
    return int(std::min<long long>(ms, INT_MAX));
}

// True for an error or hang-up as well as for the event asked for; the recv or send that follows
// then reports it. False means the timeout passed or poll() failed. A signal restarts the wait
// with the full timeout.
bool wait_for(int sock, short events, int timeout) {
    pollfd p{sock, events, 0};
    int n;
    do n = ::poll(&p, 1, timeout);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

}  // namespace

// The HTTP library's task queue: each accepted socket is admitted on the
// accepting thread itself (process_and_close_socket returns at once).
class GuardedServer::Admission : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// A socket stream that first gives the request head already received.
class GuardedServer::SocketStream : public httplib::Stream {
public:
    SocketStream(int sock, int read_ms, int write_ms, std::string head)
        : sock_(sock), read_ms_(read_ms), write_ms_(write_ms), head_(std::move(head)) {}

    // Head bytes not yet handed out count as readable without asking the socket, which may have
    // nothing more to give.
    bool is_readable() const override { return at_ < head_.size() || wait_for(sock_, POLLIN, read_ms_); }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_ms_); }

    // One call gives bytes either from the head or from the socket, never both: a head of 300
    // bytes read 128 at a time comes as 128, 128 and 44. After that, 0 means the client has closed
    // its side and -1 a timeout or an error.
    ssize_t read(char *ptr, size_t size) override {
        if (at_ < head_.size()) {
            const std::size_t n = std::min(size, head_.size() - at_);
            std::memcpy(ptr, head_.data() + at_, n);
            at_ += n;
            return ssize_t(n);
        }
        if (!is_readable()) return -1;
        ssize_t n;
        do n = ::recv(sock_, ptr, size, 0);
        while (n < 0 && errno == EINTR);
        return n;
    }
    ssize_t write(const char *ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        // May send less than size, and returns how much went out. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return instead of SIGPIPE.
        do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // Leaves ip empty and port 0 when the socket has no such address or is neither IPv4 nor IPv6.
    void address(bool local, std::string &ip, int &port) const {
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        ip.clear();
        port = 0;
        if ((local ? ::getsockname(sock_, reinterpret_cast<sockaddr *>(&a), &length)
                   : ::getpeername(sock_, reinterpret_cast<sockaddr *>(&a), &length)) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = "";
        if (a.ss_family == AF_INET) {
            const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int sock_;
    int read_ms_, write_ms_;
    std::string head_;
    std::size_t at_ = 0;
};

GuardedServer::GuardedServer(std::size_t workers, std::size_t max_connections,
                             std::chrono::milliseconds request_deadline)
    : max_connections_(max_connections), deadline_(request_deadline),
      workers_(std::make_unique<httplib::ThreadPool>(workers)) {
    new_task_queue = [] { return new Admission; };
    set_logger([](const httplib::Request &, const httplib::Response &res) { refused_request = res.status >= 400; });
    // Non-blocking at both ends: the reader can drain the pipe until it is empty, and a writer
    // holding the mutex never stalls on a full one, which wakes the loop anyway. If no pipe can be
    // made, both ends stay -1 and every connection is turned away on arrival.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    waiter_ = std::thread([this] { wait_loop(); });
}

// The pipe is closed last, because the waiting thread polls it and the workers write to it until
// join() has ended them.
GuardedServer::~GuardedServer() {
    join();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
}

bool GuardedServer::raise_backlog() {
    const int sock = svr_sock_;
    return sock >= 0 && ::listen(sock, SOMAXCONN) == 0;
}

// The flag is set and serving_ walked under one lock, so a worker in serve() either sees the flag
// or has its socket shut down here. The sockets are only shut down, not closed: the worker still
// owns the descriptor, and closing it would let its number be reused under it.
void GuardedServer::stop_all() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (int sock : serving_) ::shutdown(sock, SHUT_RDWR);
    }
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    stop();
}

// The waiting thread is joined before the pool goes, since it is the one that queues jobs there. A
// second call, as from the destructor, finds no thread to join and no pool.
void GuardedServer::join() {
    stop_all();
    if (waiter_.joinable()) waiter_.join();
    if (workers_) {
        workers_->shutdown();  // the jobs still queued close their sockets
        workers_.reset();
    }
}

// Only for sockets that were counted in open_ on admission; each must come here exactly once or
// the count drifts from the cap.
void GuardedServer::close_connection(int sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    --open_;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A refused socket was never counted, so it is closed directly and not through
    // close_connection(). The send must not block, as this is the accepting thread and it holds
    // the mutex.
    if (stopping_ || open_ >= max_connections_ || wake_[1] < 0) {
        if (!stopping_) (void)!::send(sock, turned_away, sizeof turned_away - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }
    ++open_;
    // The deadline runs from admission, not from the first byte. The write to the pipe makes the
    // loop poll again with this socket included.
    waiting_.push_back(Waiting{sock, 0, Clock::now() + deadline_});
    (void)!::write(wake_[1], "x", 1);
    return true;
}

void GuardedServer::wait_loop() {
    std::vector<Waiting> room;
    std::vector<pollfd> fds;
    std::vector<char> peek(head_room);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                for (const Waiting &w : waiting_) close_connection(w.sock);
                waiting_.clear();
                return;
            }
            // Polling works on a copy, so the mutex is free meanwhile. Other threads only append
            // to waiting_; removal happens on this thread alone, so the sockets in the copy stay
            // open while they are polled.
            room = waiting_;
        }
        // Entry 0 is the pipe, so connection i of room is at fds[i + 1].
        fds.assign(1, pollfd{wake_[0], POLLIN, 0});
        auto next = Clock::now() + std::chrono::seconds(1);
        for (const Waiting &w : room) {
            fds.push_back(pollfd{w.sock, POLLIN, 0});
            next = std::min(next, w.deadline);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        // The cast to milliseconds cuts off fractions: with 0.4 ms left it gives 0, and the added
        // 1 carries the poll past the deadline. A deadline already passed is raised from negative
        // to 0, since a negative timeout would wait forever.
        if (::poll(fds.data(), nfds_t(fds.size()), int(std::max<long long>(0, wait) + 1)) < 0 && errno != EINTR) continue;
        if (fds[0].revents) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        // Decide each connection: to a worker (its head is whole), closed
        // (the client left, or the deadline passed) or left waiting.
        const auto now = Clock::now();
        std::vector<Waiting> ready, done;
        for (std::size_t i = 0; i < room.size(); ++i) {
            Waiting w = room[i];
            if (fds[i + 1].revents) {
                // Peeking leaves the bytes in the socket, so each look starts at the first byte of
                // the request and finds an end that arrived in pieces. serve() later takes out
                // exactly the head.
                const ssize_t n = ::recv(w.sock, peek.data(), peek.size(), MSG_PEEK | MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    done.push_back(w);
                    continue;
                }
                if (n > 0) {
                    const char *end = static_cast<const char *>(memmem(peek.data(), std::size_t(n), "\r\n\r\n", 4));
                    if (end != nullptr || std::size_t(n) == peek.size()) {
                        // For "GET / HTTP/1.1" and an empty line the end is found at 14, so the
                        // head is 18 bytes; what follows stays in the socket. A full buffer
                        // without an end goes on whole.
                        w.head = end != nullptr ? std::size_t(end - peek.data()) + 4 : std::size_t(n);
                        ready.push_back(w);
                        continue;
                    }
                }
            }
            // Reached only when the head is not whole, so a request completed just as its deadline
            // passes is still served.
            if (now >= w.deadline) done.push_back(w);
        }
        if (ready.empty() && done.empty()) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        auto gone = [&](const Waiting &w) {
            auto same = [&w](const Waiting &x) { return x.sock == w.sock; };
            return std::any_of(ready.begin(), ready.end(), same) || std::any_of(done.begin(), done.end(), same);
        };
        // Removed by socket rather than by replacing the list, which may have grown during the
        // poll. This comes before the hand-over, because serve() may put the same socket back.
        waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), gone), waiting_.end());
        for (const Waiting &w : done) close_connection(w.sock);
        for (const Waiting &w : ready) workers_->enqueue([this, w] { serve(w); });
    }
}

void GuardedServer::serve(Waiting connection) {
    const int sock = connection.sock;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            close_connection(sock);
            return;
        }
        serving_.insert(sock);
    }
    std::string head(connection.head, '\0');
    ssize_t got;
    // The loop has seen these bytes in the socket already, so waiting for all of them does not
    // hold up the worker. A short count leaves ok false and the connection is closed.
    do got = ::recv(sock, head.data(), head.size(), MSG_WAITALL);
    while (got < 0 && errno == EINTR);
    bool ok = got == ssize_t(head.size());
    bool closed = false;
    // served counts earlier requests: with a limit of 100, a connection that has had 99 is on its
    // last.
    const bool last = connection.served + 1 >= keep_alive_max_count_;
    // The flag belongs to the thread, which serves many connections, so the answer to an earlier
    // one must not end this one.
    refused_request = false;
    if (ok) {
        SocketStream stream(sock, milliseconds(read_timeout_sec_, read_timeout_usec_),
                            milliseconds(write_timeout_sec_, write_timeout_usec_), std::move(head));
        ok = process_request(stream, last, closed, [&stream](httplib::Request &req) {
            stream.get_remote_ip_and_port(req.remote_addr, req.remote_port);
        });
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken out of serving_ under the same lock as the close, so stop_all() never shuts down a
    // number that has passed to another connection.
    serving_.erase(sock);
    if (!ok || closed || last || stopping_ || refused_request) {
        close_connection(sock);
        return;
    }
    // Kept alive: back to the waiting room for the next request.
    waiting_.push_back(Waiting{sock, connection.served + 1, Clock::now() + deadline_});
    (void)!::write(wake_[1], "x", 1);
}

}  // namespace vserve
