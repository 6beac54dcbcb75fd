/*
 * Decides which connections must close, and leaves the closing itself to the caller. MakeRoom
 * picks victims from a snapshot; ConnectionBook builds that snapshot from its entries, moves them
 * through their phases and measures deadlines from the start of each phase. Closing is final: such
 * an entry no longer counts against the limits and stays in the book until it is removed.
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
        // A finished connection beats an unfinished one whatever their times; between two alike
        // the earlier wait wins, and a tie keeps the one listed first.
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
    // The sizes are unsigned, so the subtraction is made only when the limit is exceeded. With 128
    // held and a limit of 128, the newcomer makes 129 and one must go.
    for (std::size_t over = sameClient + 1 > limits.perClient ? sameClient + 1 - limits.perClient : 0;
         over > 0; --over) {
        // `held` itself does not shrink, so the ids already chosen are passed along or the same
        // one would be picked twice.
        const HeldConnection* victim = LongestWaiting(held, chosen, &client);
        if (!victim)
            return std::nullopt;
        chosen.push_back(victim->id);
    }
    // Victims of the client's own limit already free places in the total: 512 held, 1 chosen and
    // the newcomer make 512, so nobody else has to go.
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

namespace kasse {

std::vector<std::uint64_t> ConnectionBook::Admit(std::uint64_t id, std::string client, Clock::time_point now)
{
    std::vector<HeldConnection> held;
    held.reserve(m_held.size());
    for (const auto& [heldId, e] : m_held) {
        if (e.phase == Phase::Closing)
            continue;
        // Grace runs from the opening, not from the current wait: at 99 ms a new connection is
        // still spared, while an old one may make way as soon as it waits again.
        const bool waiting = e.phase == Phase::Waiting && now - e.opened >= m_deadlines.grace;
        held.push_back({heldId, e.client, waiting, e.since, false});
    }
    auto victims = MakeRoom(held, client, m_limits);
    if (!victims)
        victims = std::vector<std::uint64_t>{id};
    // Entered before the victims are marked, because the newcomer's own id may be among them and
    // must end up as Closing.
    m_held[id] = Entry{std::move(client), Phase::Waiting, now, now, 0};
    for (const std::uint64_t victim : *victims)
        m_held[victim].phase = Phase::Closing;
    return std::move(victims).value();
}

int ConnectionBook::BeginRequest(std::uint64_t id, Clock::time_point now)
{
    const auto it = m_held.find(id);
    if (it == m_held.end())
        return 0;
    // A connection already told to close stays so, though its request is still counted; the first
    // request gives 1, an unknown id 0.
    if (it->second.phase != Phase::Closing)
        it->second.phase = Phase::Answering;
    it->second.since = now;
    return ++it->second.requests;
}

void ConnectionBook::Enter(std::uint64_t id, Phase phase, Clock::time_point now)
{
    const auto it = m_held.find(id);
    if (it == m_held.end() || it->second.phase == Phase::Closing)
        return;
    it->second.phase = phase;
    it->second.since = now;
}

std::vector<std::uint64_t> ConnectionBook::Expired(Clock::time_point now)
{
    std::vector<std::uint64_t> expired;
    for (auto& [id, e] : m_held) {
        // Answering has no deadline, and neither has Closing, so an expired id is reported only
        // once.
        const auto limit = e.phase == Phase::Waiting   ? m_deadlines.head
                           : e.phase == Phase::Body    ? m_deadlines.body
                           : e.phase == Phase::Writing ? m_deadlines.answer
                                                       : std::chrono::milliseconds::max();
        // The maximum is tested first, since converting it to the clock's finer ticks for the
        // comparison could overflow. A head wait of exactly 5000 ms is still in time.
        if (limit != std::chrono::milliseconds::max() && now - e.since > limit) {
            e.phase = Phase::Closing;
            expired.push_back(id);
        }
    }
    return expired;
}

// Connections being answered or written to are left alone so they can finish; Busy tells when none
// remain.
std::vector<std::uint64_t> ConnectionBook::CloseWaiting()
{
    std::vector<std::uint64_t> closed;
    for (auto& [id, e] : m_held) {
        if (e.phase == Phase::Waiting || e.phase == Phase::Body) {
            e.phase = Phase::Closing;
            closed.push_back(id);
        }
    }
    return closed;
}

bool ConnectionBook::Busy() const
{
    for (const auto& [id, e] : m_held) {
        if (e.phase == Phase::Answering || e.phase == Phase::Writing)
            return true;
    }
    return false;
}

} // namespace kasse
