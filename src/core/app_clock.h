#pragma once

// The register's own clock: the PC clock shifted by one offset, so sales can be dated
// in the past or the future without touching the computer's clock. Date and time of
// day come from the same shifted instant, so a set time runs on across midnight.

#include <chrono>
#include <functional>
#include <string>

namespace kasse {

class AppClock
{
public:
    using Clock = std::chrono::system_clock;
    using NowSource = std::function<Clock::time_point()>;

    explicit AppClock(NowSource now = [] { return Clock::now(); });

    // The offset in days (fractions shift the time of day); 0 follows the PC clock.
    double OffsetDays() const { return m_offsetDays; }
    void SetOffsetDays(double days) { m_offsetDays = days; }
    // Makes the given local date and time the application time from now on.
    void SetApplicationTime(int year, int month, int day, int hour, int minute);

    Clock::time_point Now() const;
    // "yyyyMMdd" and "hhmm" of the application time, local time zone.
    std::string AppDateText() const;
    std::string AppTimeText() const;

private:
    NowSource m_now;
    double m_offsetDays = 0.0;
};

} // namespace kasse
