#pragma once

// The verification server's HTTP and HTTPS, on libmicrohttpd (only http_server.cpp
// includes it): one thread reads and writes every connection without blocking, complete
// requests go to worker threads (receipt checks and uploads on threads of their own, so
// that a long upload never holds up a check). A slow or idle client costs a connection
// slot, never a thread: the limits and deadlines of connection_limits.h hold, and a
// request body is read only where the handler allows one (HttpHandler::BodyLimit), up
// to its limit.

#include "connection_limits.h"
#include "core/result.h"
#include "http_handler.h"

#include <chrono>
#include <memory>
#include <string>

namespace kasse {

struct ServerOptions
{
    ConnectionLimits limits;
    ConnectionDeadlines deadlines;
    // Without a byte in either direction for this long, a connection is closed.
    std::chrono::seconds idleTimeout{2};
    // On Stop(), for the answers in progress to be sent.
    std::chrono::milliseconds stopGrace{500};
    int maxRequestsPerConnection = 5;
    int checkWorkers = 2;
    int uploadWorkers = 2;
    // PEM texts; both empty: plain HTTP.
    std::string tlsCertificate;
    std::string tlsKey;
};

class HttpServer
{
public:
    HttpServer(HttpHandler& handler, ServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds host:port (port 0: any free port) and listens. Fails when the address cannot
    // be bound (in use, or no such address).
    [[nodiscard]] Status Listen(const std::string& host, int port);
    // The bound port once listening.
    int Port() const;
    // Serves on threads of its own until Stop(). Fails on a certificate or key that
    // cannot be used.
    [[nodiscard]] Status Start();
    // Stops accepting, closes waiting connections at once, lets the requests being
    // answered finish and gives their answers up to stopGrace. Safe to call more than once.
    void Stop();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// Whether every address `host` names is a loopback one (127.0.0.0/8, ::1).
bool IsLoopbackHost(const std::string& host);

} // namespace kasse
