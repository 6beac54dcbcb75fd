#pragma once

// Who may hold a connection to the verification server and for how long. At most
// `perClient` connections per client address and `total` in all: a newcomer over a limit
// takes the place of the connection that has waited longest for its request (idle, or
// still sending its head), so that slow clients cannot keep a quick one out; when none
// may make way (all being answered, or just accepted), the newcomer is turned away. A
// request head must be in whole within a deadline, a body and an answer likewise.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

struct ConnectionLimits
{
    std::size_t total = 512;
    std::size_t perClient = 128; // all of a machine's browsers and scripts, on loopback everyone
};

struct HeldConnection
{
    std::uint64_t id = 0;
    std::string client;   // the peer's address, without its port
    bool waiting = false; // for a request head, so it may make way; not while being answered
    std::chrono::steady_clock::time_point waitingSince;
    bool finished = false; // answered for the last time, only waiting to close: the first to go
};

// The connections to close so that a newcomer from `client` fits: empty when it fits as
// it is; none when it must be turned away.
std::optional<std::vector<std::uint64_t>> MakeRoom(const std::vector<HeldConnection>& held,
                                                   const std::string& client, const ConnectionLimits& limits);

struct ConnectionDeadlines
{
    // From the start of the wait for a request (connecting, or the last answer) to its
    // whole head being in.
    std::chrono::milliseconds head{5000};
    // From the end of a head to its whole body being in.
    std::chrono::milliseconds body{30000};
    // For the whole answer to leave.
    std::chrono::milliseconds answer{5000};
    // A connection younger than this has not had its chance to be read: it never makes way.
    std::chrono::milliseconds grace{100};
};

// The book of the connections a server holds, by an id of the server's choosing. Not
// thread-safe: the server keeps it under its own lock.
class ConnectionBook
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Phase
    {
        Waiting,   // for a request head
        Body,      // for the body of a request
        Answering, // the request is with the handler
        Writing,   // the answer is on its way
        Closing,   // told to close; gone once the server says so
    };

    ConnectionBook(ConnectionLimits limits, ConnectionDeadlines deadlines)
        : m_limits(limits), m_deadlines(deadlines)
    {
    }

    // A new connection: the ids to close now, the newcomer's own among them when none may
    // make way for it. Those are in Phase::Closing from then on.
    std::vector<std::uint64_t> Admit(std::uint64_t id, std::string client, Clock::time_point now);
    // Counts a request on the connection; gives how many it carried so far.
    int BeginRequest(std::uint64_t id, Clock::time_point now);
    void Enter(std::uint64_t id, Phase phase, Clock::time_point now);
    // The connection is closed.
    void Remove(std::uint64_t id) { m_held.erase(id); }
    // Those past their deadline, now in Phase::Closing.
    std::vector<std::uint64_t> Expired(Clock::time_point now);
    // Those waiting for a request or its body, now in Phase::Closing: the server stops.
    std::vector<std::uint64_t> CloseWaiting();
    // Whether any connection has a request with the handler or an answer on its way.
    bool Busy() const;
    std::size_t Size() const { return m_held.size(); }

private:
    struct Entry
    {
        std::string client;
        Phase phase = Phase::Waiting;
        Clock::time_point since;
        Clock::time_point opened;
        int requests = 0;
    };

    const ConnectionLimits m_limits;
    const ConnectionDeadlines m_deadlines;
    std::map<std::uint64_t, Entry> m_held;
};

} // namespace kasse
