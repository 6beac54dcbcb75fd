#pragma once

// The verification server's front: one thread that accepts connections and reads and
// writes all of them without blocking (poll), and hands each complete request head to the
// handler's worker threads. A slow or idle client costs a connection slot, never a
// thread: each request head must be in whole within a deadline, connections are bounded
// per client and in total, and a newcomer over a limit takes the place of the connection
// that has waited longest. A request body is read only where the handler allows one
// (HttpHandler::BodyLimit), up to its limit and within its own deadline.

#include "connection_limits.h"
#include "core/result.h"
#include "http_handler.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace kasse {

struct FrontOptions
{
    ConnectionLimits limits;
    // From the start of the wait for a request to its whole head being in.
    std::chrono::milliseconds headDeadline{5000};
    // Without a byte of the next request for this long, a connection is closed.
    std::chrono::milliseconds idleTimeout{2000};
    // From the end of a head to its whole body being in.
    std::chrono::milliseconds bodyDeadline{30000};
    // For the whole answer to leave.
    std::chrono::milliseconds writeDeadline{5000};
    // After the last answer on a connection, for the client's unread bytes to be taken off
    // before closing, so that the answer is not lost to a reset.
    std::chrono::milliseconds lingerTime{1000};
    // On Stop(), for the answers in progress to be sent.
    std::chrono::milliseconds stopGrace{500};
    int maxRequestsPerConnection = 5;
    int workers = 2;
};

class HttpFront
{
public:
    HttpFront(HttpHandler& handler, FrontOptions options);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds host:port (port 0: any free port) and listens. Fails when the address cannot
    // be bound (in use, or no such address).
    [[nodiscard]] Status Listen(const std::string& host, int port);
    // The bound port once listening.
    int Port() const;
    // Serves on threads of its own until Stop().
    [[nodiscard]] Status Start();
    // Stops accepting, closes waiting connections at once and gives the answers in
    // progress up to stopGrace. Safe to call more than once.
    void Stop();

private:
    class Loop;
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
};

} // namespace kasse
