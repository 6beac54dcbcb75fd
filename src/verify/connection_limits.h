#pragma once

// Who may hold a connection to the verification server: at most `perClient` connections
// per client address and `total` in all. A newcomer over a limit takes the place of the
// connection that has waited longest for its request (idle, or still sending its head),
// so that slow clients cannot keep a quick one out; when none may make way (all being
// answered, or not read yet), the newcomer is turned away.

#include <chrono>
#include <cstddef>
#include <cstdint>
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

} // namespace kasse
