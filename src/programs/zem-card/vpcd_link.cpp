#include "vpcd_link.h"
#include "core/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kasse {

namespace {

constexpr int kPollMs = 100;
constexpr auto kRetryDelay = std::chrono::milliseconds(200);

enum class Io
{
    Ok,
    Closed,
    Stop,
};

int Connect(const ServeOptions& options, std::string& error)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(options.port);
    if (const int rc = ::getaddrinfo(options.host.c_str(), port.c_str(), &hints, &list); rc != 0) {
        error = "cannot resolve " + options.host + ": " + ::gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

Io ReadExact(int fd, std::uint8_t* out, std::size_t count, const std::function<bool()>& stop)
{
    std::size_t done = 0;
    while (done < count) {
        if (stop())
            return Io::Stop;
        pollfd p = {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR)
            return Io::Closed;
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(fd, out + done, count - done, 0);
        if (n == 0)
            return Io::Closed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Io::Closed;
        }
        done += static_cast<std::size_t>(n);
        // The driver writes the length and the APDU separately; a delayed ACK of the
        // first would hold the second back by ~40 ms, so acknowledge at once.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    return Io::Ok;
}

bool SendFrame(int fd, const Bytes& payload)
{
    if (payload.size() > 0xFFFF)
        return false;
    Bytes frame = {static_cast<std::uint8_t>(payload.size() >> 8),
                   static_cast<std::uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Sleeps in short steps so that a stop request is not held up by the latency.
bool Delay(int ms, const std::function<bool()>& stop)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stop())
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
    }
    return true;
}

} // namespace

ServeEnd ServeModule(ZemModule& module, const ServeOptions& options,
                     const std::function<bool()>& stopRequested, std::string& error)
{
    long long commands = 0;
    bool waitingReported = false;
    while (!stopRequested()) {
        std::string why;
        UniqueFd link(Connect(options, why));
        if (link.Get() < 0) {
            if (why.rfind("cannot resolve", 0) == 0) {
                error = why;
                return ServeEnd::Error;
            }
            if (!waitingReported)
                std::fprintf(stderr, "zem-card: waiting for the vpcd driver at %s:%u (%s)\n",
                             options.host.c_str(), options.port, why.c_str());
            waitingReported = true;
            if (!Delay(static_cast<int>(kRetryDelay.count()), stopRequested))
                break;
            continue;
        }
        waitingReported = false;
        std::fprintf(stderr, "zem-card: card inserted at %s:%u\n", options.host.c_str(), options.port);
        module.Reset();

        for (;;) {
            std::uint8_t header[2];
            Io io = ReadExact(link.Get(), header, 2, stopRequested);
            if (io == Io::Stop)
                return ServeEnd::Stopped;
            if (io == Io::Closed)
                break;
            Bytes payload(static_cast<std::size_t>(header[0]) << 8 | header[1]);
            io = ReadExact(link.Get(), payload.data(), payload.size(), stopRequested);
            if (io == Io::Stop)
                return ServeEnd::Stopped;
            if (io == Io::Closed)
                break;

            if (payload.size() == 1) {
                if (payload[0] == 0x04) {
                    if (!SendFrame(link.Get(), ZemModule::Atr()))
                        break;
                } else if (payload[0] <= 0x02) {
                    module.Reset(); // power off, power on, reset
                }
                continue;
            }
            if (payload.empty())
                continue;
            if (options.failAfter >= 0 && commands >= options.failAfter) {
                std::fprintf(stderr, "zem-card: pulled after %lld commands\n", commands);
                return ServeEnd::FailedAfter;
            }
            ++commands;
            const Bytes response = module.Process(payload);
            if (options.latencyMs > 0 && !Delay(options.latencyMs, stopRequested))
                return ServeEnd::Stopped;
            if (!SendFrame(link.Get(), response))
                break;
        }
        std::fprintf(stderr, "zem-card: link to the vpcd driver closed\n");
        module.Reset();
        // A driver that drops every link at once must not make this loop spin.
        if (!Delay(50, stopRequested))
            break;
    }
    return ServeEnd::Stopped;
}

} // namespace kasse
