/*
 * Serves a card module to the vpcd driver as a TCP client. ServeModule resolves the address,
 * connects, and then answers frames one at a time: a two-byte length, then either a one-byte
 * control message or a command that goes to the module, whose response is framed and sent back.
 * When the link drops, the module is reset and the outer loop connects again. The caller's stop
 * function is polled in reads and delays, so waiting does not hold up the end.
 */
#include "vpcd_link.h"
#include "core/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kasse {

namespace {

// The longest a read waits before ReadExact asks for a stop again.
constexpr int kPollMs = 100;
constexpr auto kRetryDelay = std::chrono::milliseconds(200);

// Closed and Stop are kept apart because ServeModule connects again after the first and returns
// after the second.
enum class Io
{
    Ok,
    Closed,
    Stop,
};

using AddressList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// The driver's addresses; a name that does not resolve ends the serving.
Result<AddressList> Resolve(const ServeOptions& options)
{
    addrinfo hints = {};
    // Takes IPv4 and IPv6 alike; Connect tries the addresses in the order of the list.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(options.port);
    if (const int rc = ::getaddrinfo(options.host.c_str(), port.c_str(), &hints, &list); rc != 0)
        return Result<AddressList>::Failure("cannot resolve " + options.host + ": " + ::gai_strerror(rc));
    // The list is freed through freeaddrinfo when the pointer goes, so it must outlive the Connect
    // call that walks it.
    return AddressList(list, ::freeaddrinfo);
}

// A link to the first address that takes one; none yet (the driver not there) is tried again.
Result<UniqueFd> Connect(const addrinfo* list)
{
    // Overwritten by each failed attempt, so the caller sees the reason of the last address tried.
    std::string why = "no address to connect to";
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) {
            why = std::strerror(errno);
            continue;
        }
        // On failure `fd` closes its socket as the loop moves on.
        if (::connect(fd.Get(), a->ai_addr, a->ai_addrlen) != 0) {
            why = std::strerror(errno);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    return Result<UniqueFd>::Failure(why);
}

// Fills `out` with exactly `count` bytes, however the stream splits them. A count of 0 returns Ok
// without a read or a stop check.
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
        // A timeout or an interrupted poll goes round again, and so back to the stop check.
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(fd, out + done, count - done, 0);
        // Zero bytes mean that the peer closed, even in the middle of a frame; what was read so
        // far is dropped with the link.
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
    // The length field has two bytes, so a longer payload cannot be framed.
    if (payload.size() > 0xFFFF)
        return false;
    // High byte first: a payload of 261 bytes gets the header 01 05.
    Bytes frame = {static_cast<std::uint8_t>(payload.size() >> 8),
                   static_cast<std::uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t done = 0;
    while (done < frame.size()) {
        // send may take just part of the frame, hence the loop. MSG_NOSIGNAL turns a closed link
        // into an error return where SIGPIPE would otherwise be raised.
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
        // The last step is cut to the time left, so the wait is not rounded up to a full 10 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
    }
    return true;
}

} // namespace

Result<ServeEnd> ServeModule(ZemModule& module, const ServeOptions& options,
                             const std::function<bool()>& stopRequested)
{
    // Counted across links, so a reconnect does not start failAfter afresh.
    long long commands = 0;
    // Limits the waiting message to one for each stretch without a driver; a connection clears it.
    bool waitingReported = false;
    while (!stopRequested()) {
        // Resolved anew for each attempt, so a changed address is picked up.
        const auto addresses = Resolve(options);
        if (!addresses)
            return Result<ServeEnd>::FailureOf(addresses);
        auto connected = Connect(addresses->get());
        if (!connected) {
            if (!waitingReported)
                std::fprintf(stderr, "zem-card: waiting for the vpcd driver at %s:%u (%s)\n",
                             options.host.c_str(), options.port, connected.error().c_str());
            waitingReported = true;
            if (!Delay(static_cast<int>(kRetryDelay.count()), stopRequested))
                break;
            continue;
        }
        const UniqueFd link = std::move(connected).value();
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
            // The inverse of SendFrame's header: 01 05 gives 1 * 256 + 5 = 261 bytes.
            Bytes payload(static_cast<std::size_t>(header[0]) << 8 | header[1]);
            io = ReadExact(link.Get(), payload.data(), payload.size(), stopRequested);
            if (io == Io::Stop)
                return ServeEnd::Stopped;
            if (io == Io::Closed)
                break;

            // One byte is a control message, not a command. Just the ATR request (0x04) is
            // answered; other values get no reply.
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
            // Tested before the count goes up: failAfter 2 answers two commands and ends at the
            // third, unanswered. A negative value turns this off.
            if (options.failAfter >= 0 && commands >= options.failAfter) {
                std::fprintf(stderr, "zem-card: pulled after %lld commands\n", commands);
                return ServeEnd::FailedAfter;
            }
            ++commands;
            const Bytes response = module.Process(payload);
            // The command has been processed by now; a stop during the latency withholds the
            // response only.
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
