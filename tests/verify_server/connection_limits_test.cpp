// Who gets a connection to the verification server when the limits are reached, and
// for how long it may hold it.

#include "verify_server/connection_limits.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

TEST(MakeRoom, TheLongestWaitingConnectionMakesWayForANewcomer)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0{};
    const auto at = [&](int seconds) { return t0 + std::chrono::seconds(seconds); };
    const std::string a = "A";
    const std::string b = "B";
    const ConnectionLimits limits{4, 2}; // 4 in all, 2 per client
    using Ids = std::vector<std::uint64_t>;
    const struct
    {
        const char* name;
        std::vector<HeldConnection> held;
        std::string newcomer;
        std::optional<Ids> room;
    } cases[] = {
        {"room for all", {{1, a, true, at(1)}}, a, Ids{}},
        {"the client's own longest waiting goes", {{1, a, true, at(2)}, {2, a, true, at(1)}}, a, Ids{2}},
        {"another client's connection stays",
         {{1, a, true, at(2)}, {2, a, true, at(3)}, {3, b, true, at(0)}},
         a,
         Ids{1}},
        {"a connection being answered stays", {{1, a, false, at(0)}, {2, a, true, at(5)}}, a, Ids{2}},
        {"one answered for the last time goes first",
         {{1, a, true, at(0)}, {2, a, true, at(5), true}},
         a,
         Ids{2}},
        {"the client has nothing waiting", {{1, a, false, at(0)}, {2, a, false, at(1)}}, a, std::nullopt},
        {"full: anyone's longest waiting goes",
         {{1, a, true, at(3)}, {2, b, true, at(2)}, {3, b, false, at(0)}, {4, "C", true, at(4)}},
         "D",
         Ids{2}},
        {"full and over the client's limit: one of its own is enough",
         {{1, a, true, at(3)}, {2, a, true, at(2)}, {3, b, true, at(0)}, {4, b, true, at(1)}},
         a,
         Ids{2}},
        {"full and nothing waiting",
         {{1, a, false, at(0)}, {2, b, false, at(0)}, {3, "C", false, at(0)}, {4, "D", false, at(0)}},
         "E",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MakeRoom(c.held, c.newcomer, limits), c.room);
    }
}

TEST(ConnectionBook, ClosesWhatOutstaysItsDeadlineAndMakesRoomForNewcomers)
{
    using Clock = ConnectionBook::Clock;
    using Phase = ConnectionBook::Phase;
    using namespace std::chrono_literals;
    const Clock::time_point t0{};
    ConnectionDeadlines deadlines;
    deadlines.head = 5s;
    deadlines.body = 30s;
    deadlines.answer = 5s;
    deadlines.grace = 100ms;
    ConnectionBook book({3, 2}, deadlines);
    using Ids = std::vector<std::uint64_t>;

    EXPECT_EQ(book.Admit(1, "A", t0), Ids{});
    EXPECT_EQ(book.Admit(2, "A", t0 + 1s), Ids{});
    // Over the address's limit: its longest waiting one goes.
    EXPECT_EQ(book.Admit(3, "A", t0 + 2s), Ids{1});
    book.Remove(1);
    // One being answered or just accepted never makes way: the newcomer is turned away.
    EXPECT_EQ(book.BeginRequest(2, t0 + 2s), 1);
    EXPECT_EQ(book.Admit(4, "A", t0 + 2s + 50ms), Ids{4});
    book.Remove(4);
    EXPECT_TRUE(book.Busy());

    // Deadlines by phase: a head within 5 s, a body within 30 s, an answer within 5 s.
    book.Enter(2, Phase::Body, t0 + 3s);
    EXPECT_EQ(book.Admit(5, "B", t0 + 3s), Ids{});
    book.Enter(5, Phase::Writing, t0 + 3s);
    EXPECT_EQ(book.Expired(t0 + 7s), Ids{});
    EXPECT_EQ(book.Expired(t0 + 7s + 1ms), Ids{3}); // waiting since 2 s
    book.Remove(3);
    EXPECT_EQ(book.Expired(t0 + 8s + 1ms), Ids{5});
    book.Remove(5);
    EXPECT_EQ(book.Expired(t0 + 33s + 1ms), Ids{2});
    EXPECT_EQ(book.Expired(t0 + 60s), Ids{}); // told once
    book.Remove(2);
    EXPECT_EQ(book.Size(), 0u);

    // On stop, those waiting go at once; those being answered stay.
    EXPECT_EQ(book.Admit(6, "A", t0), Ids{});
    EXPECT_EQ(book.Admit(7, "A", t0), Ids{});
    EXPECT_EQ(book.BeginRequest(7, t0), 1);
    EXPECT_EQ(book.CloseWaiting(), Ids{6});
    EXPECT_EQ(book.BeginRequest(7, t0 + 1s), 2);
}

} // namespace
} // namespace kasse
