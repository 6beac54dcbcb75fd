/*
 * Works out which held connections give way to a new one, from a snapshot and without closing
 * anything itself. The newcomer's own client is brought within its limit first, then the total,
 * with those already chosen counted as gone.
 */
#include "connection_limits.h"

#include <algorithm>

namespace kasse {

namespace {

// The connection that has waited longest, of `client` when one is given, not chosen yet;
// a finished one before any other.
const HeldConnection* LongestWaiting(const std::vector<HeldConnection>& held,
                                     const std::vector<std::uint64_t>& chosen, const std::string* client)
{
    const HeldConnection* best = nullptr;
    for (const HeldConnection& c : held) {
        if (!c.waiting || (client && c.client != *client) ||
            std::find(chosen.begin(), chosen.end(), c.id) != chosen.end())
            continue;
        if (!best || (c.finished && !best->finished) ||
            (c.finished == best->finished && c.waitingSince < best->waitingSince))
            best = &c;
    }
    return best;
}

} // namespace

std::optional<std::vector<std::uint64_t>> MakeRoom(const std::vector<HeldConnection>& held,
                                                   const std::string& client, const ConnectionLimits& limits)
{
    std::vector<std::uint64_t> chosen;
    const auto sameClient = static_cast<std::size_t>(
        std::count_if(held.begin(), held.end(), [&](const HeldConnection& c) { return c.client == client; }));
    // With perClient 128 and 128 held by this client, 129 - 128 = 1 must go. Comparing before
    // subtracting keeps the unsigned value from wrapping.
    for (std::size_t over = sameClient + 1 > limits.perClient ? sameClient + 1 - limits.perClient : 0;
         over > 0; --over) {
        const HeldConnection* victim = LongestWaiting(held, chosen, &client);
        // The partial choice is discarded, so nobody is closed for a newcomer that is turned away.
        if (!victim)
            return std::nullopt;
        chosen.push_back(victim->id);
    }
    // The newcomer is included: 512 held and one chosen above give 512 - 1 + 1 = 512, which a
    // total of 512 still allows.
    const std::size_t after = held.size() - chosen.size() + 1;
    for (std::size_t over = after > limits.total ? after - limits.total : 0; over > 0; --over) {
        const HeldConnection* victim = LongestWaiting(held, chosen, nullptr);
        if (!victim)
            return std::nullopt;
        chosen.push_back(victim->id);
    }
    return chosen;
}

} // namespace kasse
