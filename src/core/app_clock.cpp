#include "app_clock.h"

#include <cstdio>
#include <ctime>

namespace kasse {

namespace {

constexpr double kSecondsPerDay = 86400.0;

std::tm LocalTime(AppClock::Clock::time_point instant)
{
    const std::time_t t = AppClock::Clock::to_time_t(instant);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts;
}

} // namespace

AppClock::AppClock(NowSource now) : m_now(std::move(now)) {}

AppClock::Clock::time_point AppClock::Now() const
{
    const auto shift = std::chrono::duration<double>(m_offsetDays * kSecondsPerDay);
    return m_now() + std::chrono::duration_cast<Clock::duration>(shift);
}

void AppClock::SetApplicationTime(int year, int month, int day, int hour, int minute)
{
    std::tm wanted{};
    wanted.tm_year = year - 1900;
    wanted.tm_mon = month - 1;
    wanted.tm_mday = day;
    wanted.tm_hour = hour;
    wanted.tm_min = minute;
    wanted.tm_isdst = -1;
    const auto target = Clock::from_time_t(std::mktime(&wanted));
    // Keep the seconds of the PC clock, so the set minute runs on like a real clock.
    const auto now = m_now();
    const auto intoMinute = now - Clock::from_time_t(Clock::to_time_t(now) - LocalTime(now).tm_sec);
    m_offsetDays = std::chrono::duration<double>(target + intoMinute - now).count() / kSecondsPerDay;
}

std::string AppClock::AppDateText() const
{
    const std::tm t = LocalTime(Now());
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

std::string AppClock::AppTimeText() const
{
    const std::tm t = LocalTime(Now());
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d", t.tm_hour, t.tm_min);
    return text;
}

} // namespace kasse
