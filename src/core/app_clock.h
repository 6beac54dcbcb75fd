#pragma once

// The register's own clock: the PC clock shifted by one signed offset, so sales can be
// dated in the past or the future without touching the computer's clock. Date and time
// of day come from the same shifted instant, so a set time runs on across midnight.

#include "result.h"

#include <chrono>
#include <functional>
#include <string>

namespace kasse {

// A wall-clock reading in the local time zone, as an operator enters it.
struct LocalDateTime
{
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class AppClock
{
public:
    // The years an application time may be set to: the clock counts nanoseconds in 64
    // bits, which end in April 2262, and a set time keeps running.
    static constexpr int kFirstYear = 1900;
    static constexpr int kLastYear = 2200;

    using Clock = std::chrono::system_clock;
    using Duration = Clock::duration;
    using NowSource = std::function<Clock::time_point()>;

    explicit AppClock(NowSource now = [] { return Clock::now(); });

    // The instant a local date and time names (daylight saving decided by the time zone).
    static Clock::time_point LocalInstant(const LocalDateTime& local);
    static LocalDateTime ToLocal(Clock::time_point instant);

    // Signed; zero follows the PC clock.
    Duration Offset() const { return m_offset; }
    void SetOffset(Duration offset) { m_offset = offset; }
    void Reset() { m_offset = Duration::zero(); }

    // Fails, saying why, for a date that does not exist (31 February), a time outside the
    // day or a year outside kFirstYear..kLastYear.
    static Status CheckLocal(const LocalDateTime& local);

    // Makes the given local date and time the application time from this moment on;
    // refused, with the clock unchanged, when CheckLocal refuses it.
    [[nodiscard]] Status MakeApplicationTime(const LocalDateTime& wanted);
    // The same to the minute; the seconds of the PC clock are kept, so the set minute
    // runs on like a real clock.
    [[nodiscard]] Status SetApplicationTime(int year, int month, int day, int hour, int minute);

    // The PC clock, unshifted.
    Clock::time_point SystemNow() const { return m_now(); }
    Clock::time_point Now() const { return m_now() + m_offset; }
    // "yyyyMMdd" and "hhmm" of the application time, local time zone.
    std::string AppDateText() const;
    std::string AppTimeText() const;
    // Both of one instant, for what carries a date and a time together: two readings
    // could straddle midnight.
    struct Stamp
    {
        std::string date;
        std::string time;
    };
    Stamp AppStamp() const;

private:
    NowSource m_now;
    Duration m_offset = Duration::zero();
};

} // namespace kasse
