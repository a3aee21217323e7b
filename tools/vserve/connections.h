// vserve's guard over its connections, around the HTTP library's server.
// A worker never waits for a client to send: every connection waits in one
// waiting room (a poll loop) until its request's head has arrived whole,
// and only then goes to a worker, which answers that one request and hands
// the connection back for the next.  So:
//
// - a client that sends its request a byte at a time, or nothing at all,
//   holds no worker, and is closed when its request has not arrived whole
//   within the deadline;
// - at most max_connections are open at once (waiting or being served);
//   one past the cap is answered 503 at once and closed, so descriptors
//   and memory stay bounded however many clients come;
// - on stop, the waiting connections are closed and the ones being served
//   shut down, so the server ends at once;
// - the listen backlog is the system's, so that a burst of connections is
//   neither refused nor delayed at connect time.
#ifndef VSERVE_CONNECTIONS_H
#define VSERVE_CONNECTIONS_H

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vserve {

class GuardedServer : public httplib::Server {
public:
    GuardedServer(std::size_t workers, std::size_t max_connections, std::chrono::milliseconds request_deadline);
    ~GuardedServer() override;

    // Raises the listen backlog; call after binding.
    bool raise_backlog();
    // Stops the server and ends every connection (from any thread).
    void stop_all();
    // After the listener has returned: stops, and waits for the workers.
    void join();

private:
    class Admission;
    class SocketStream;
    struct Waiting {
        int sock;
        std::size_t served;  // requests answered on it so far
        std::chrono::steady_clock::time_point deadline;
        std::size_t head = 0;  // bytes of the request head that has arrived
    };

    // Called by the HTTP library for each accepted socket: the socket
    // joins the waiting room (or is turned away past the cap).
    bool process_and_close_socket(socket_t sock) override;
    void wait_loop();
    void serve(Waiting connection);  // on a worker: one request
    void close_connection(int sock);  // with mutex_ held

    const std::size_t max_connections_;
    const std::chrono::milliseconds deadline_;
    std::unique_ptr<httplib::ThreadPool> workers_;
    std::mutex mutex_;
    std::size_t open_ = 0;          // waiting, queued for a worker or served
    std::vector<Waiting> waiting_;  // in the waiting room
    std::set<int> serving_;         // on a worker
    bool stopping_ = false;
    int wake_[2] = {-1, -1};        // a pipe that wakes the waiting room
    std::thread waiter_;
};

}  // namespace vserve

#endif
