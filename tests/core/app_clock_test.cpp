// The application clock: one signed offset on the PC clock, date and time of day taken
// from the same shifted instant.

#include "core/app_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace kasse {
namespace {

using namespace std::chrono_literals;

// A PC clock the test moves by hand.
struct FakePcClock
{
    AppClock::Clock::time_point now;
    AppClock::NowSource Source()
    {
        return [this] { return now; };
    }
};

TEST(AppClock, FollowsThePcClockUntilShifted)
{
    FakePcClock pc{AppClock::LocalInstant({2026, 5, 12, 14, 30, 20})};
    AppClock clock(pc.Source());
    EXPECT_EQ(clock.Offset(), AppClock::Duration::zero());
    EXPECT_EQ(clock.AppDateText(), "20260512");
    EXPECT_EQ(clock.AppTimeText(), "1430");

    clock.SetOffset(-2h);
    EXPECT_EQ(clock.AppDateText(), "20260512");
    EXPECT_EQ(clock.AppTimeText(), "1230");
    EXPECT_EQ(clock.SystemNow(), pc.now);

    // A negative offset larger than the time of day reaches the day before.
    clock.SetOffset(-15h);
    EXPECT_EQ(clock.AppDateText(), "20260511");
    EXPECT_EQ(clock.AppTimeText(), "2330");

    clock.Reset();
    EXPECT_EQ(clock.AppTimeText(), "1430");
}

// The entered date and time become the application time at once and then run on with
// the PC clock, over midnight and the turn of the year into the next date.
TEST(AppClock, SetTimeRunsOnAcrossMidnight)
{
    struct Case
    {
        LocalDateTime pc;
        LocalDateTime entered;
        const char* dateAtOnce;
        const char* timeAtOnce;
        std::chrono::seconds later;
        const char* dateLater;
        const char* timeLater;
    };
    const Case cases[] = {
        // Entered in the future, just before the year ends.
        {{2026, 5, 12, 14, 30, 20}, {2026, 12, 31, 23, 59, 30}, "20261231", "2359", 60s, "20270101", "0000"},
        // Entered in the past, later in the day than the PC clock.
        {{2026, 5, 12, 9, 0, 0}, {2026, 3, 1, 22, 15, 0}, "20260301", "2215", 2h, "20260302", "0015"},
        // Entered earlier on the same day: only the time of day runs behind.
        {{2026, 5, 12, 14, 30, 20}, {2026, 5, 12, 12, 30, 20}, "20260512", "1230", 40min, "20260512", "1310"},
    };
    for (const Case& c : cases) {
        FakePcClock pc{AppClock::LocalInstant(c.pc)};
        AppClock clock(pc.Source());
        ASSERT_TRUE(clock.MakeApplicationTime(c.entered).ok());
        SCOPED_TRACE(std::string(c.dateAtOnce) + " " + c.timeAtOnce);
        EXPECT_EQ(clock.Now(), AppClock::LocalInstant(c.entered));
        EXPECT_EQ(clock.AppDateText(), c.dateAtOnce);
        EXPECT_EQ(clock.AppTimeText(), c.timeAtOnce);

        pc.now += c.later;
        EXPECT_EQ(clock.AppDateText(), c.dateLater);
        EXPECT_EQ(clock.AppTimeText(), c.timeLater);
    }
}

// A sale's or report's date and time are read at one instant: a PC clock that moves on
// between two readings at midnight must not give the old day with the new day's time.
TEST(AppClock, AStampReadsDateAndTimeAtOneInstant)
{
    AppClock::Clock::time_point now = AppClock::LocalInstant({2026, 12, 31, 23, 59, 59}) + 999ms;
    AppClock clock([&now] {
        const auto read = now;
        now += 1ms;
        return read;
    });
    const AppClock::Stamp stamp = clock.AppStamp();
    EXPECT_EQ(stamp.date, "20261231");
    EXPECT_EQ(stamp.time, "2359");
    const AppClock::Stamp next = clock.AppStamp();
    EXPECT_EQ(next.date + " " + next.time, "20270101 0000");
}

// The command line sets the minute only; the seconds and their fraction keep running
// with the PC clock.
TEST(AppClock, SetToTheMinuteKeepsThePcSeconds)
{
    FakePcClock pc{AppClock::LocalInstant({2026, 5, 12, 14, 30, 42}) + 250ms};
    AppClock clock(pc.Source());
    ASSERT_TRUE(clock.SetApplicationTime(2025, 1, 31, 23, 59).ok());
    EXPECT_EQ(clock.Now(), AppClock::LocalInstant({2025, 1, 31, 23, 59, 42}) + 250ms);
    pc.now += 18s;
    EXPECT_EQ(clock.AppDateText(), "20250201");
    EXPECT_EQ(clock.AppTimeText(), "0000");

    const LocalDateTime local = AppClock::ToLocal(clock.Now());
    EXPECT_EQ(local.year, 2025);
    EXPECT_EQ(local.month, 2);
    EXPECT_EQ(local.day, 1);
    EXPECT_EQ(local.second, 0);
}

// A date that does not exist was taken as the days after it (31 February signed as
// 3 March), and a far year overflowed the nanosecond clock (9999 sent as 1816). Both
// are refused and leave the clock as it was; the edges of the range are taken.
TEST(AppClock, RefusesDatesThatDoNotExistOrOutrunTheClock)
{
    struct Case
    {
        LocalDateTime entered;
        bool taken;
    };
    const Case cases[] = {
        {{2026, 2, 31, 10, 0, 0}, false},  {{2026, 2, 29, 10, 0, 0}, false},
        {{2028, 2, 29, 10, 0, 0}, true},   {{2100, 2, 29, 10, 0, 0}, false},
        {{2000, 2, 29, 10, 0, 0}, true},   {{2026, 4, 31, 10, 0, 0}, false},
        {{2026, 13, 1, 10, 0, 0}, false},  {{2026, 0, 1, 10, 0, 0}, false},
        {{2026, 1, 0, 10, 0, 0}, false},   {{9999, 12, 31, 23, 59, 0}, false},
        {{2201, 1, 1, 0, 0, 0}, false},    {{1899, 12, 31, 23, 59, 0}, false},
        {{2200, 12, 31, 23, 59, 0}, true}, {{1900, 1, 1, 0, 0, 0}, true},
        {{2026, 5, 12, 24, 0, 0}, false},  {{2026, 5, 12, 23, 60, 0}, false},
        {{2026, 5, 12, -1, 0, 0}, false},
    };
    for (const Case& c : cases) {
        const LocalDateTime& e = c.entered;
        SCOPED_TRACE(std::to_string(e.year) + "-" + std::to_string(e.month) + "-" + std::to_string(e.day) +
                     " " + std::to_string(e.hour) + ":" + std::to_string(e.minute));
        FakePcClock pc{AppClock::LocalInstant({2026, 5, 12, 14, 30, 20})};
        AppClock clock(pc.Source());
        const Status set = clock.SetApplicationTime(e.year, e.month, e.day, e.hour, e.minute);
        EXPECT_EQ(set.ok(), c.taken) << set.error();
        if (!c.taken) {
            EXPECT_FALSE(set.error().empty());
            EXPECT_EQ(clock.Offset(), AppClock::Duration::zero());
            EXPECT_FALSE(clock.MakeApplicationTime(e).ok());
            continue;
        }
        char date[16];
        std::snprintf(date, sizeof date, "%04d%02d%02d", e.year, e.month, e.day);
        EXPECT_EQ(clock.AppDateText(), date);
    }
}

} // namespace
} // namespace kasse
