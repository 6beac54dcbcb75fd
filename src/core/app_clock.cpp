#include "app_clock.h"

#include <cstdio>
#include <ctime>

namespace kasse {

namespace {

std::tm LocalParts(AppClock::Clock::time_point instant)
{
    const std::time_t t = AppClock::Clock::to_time_t(instant);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts;
}

} // namespace

AppClock::AppClock(NowSource now) : m_now(std::move(now)) {}

AppClock::Clock::time_point AppClock::LocalInstant(const LocalDateTime& local)
{
    std::tm wanted{};
    wanted.tm_year = local.year - 1900;
    wanted.tm_mon = local.month - 1;
    wanted.tm_mday = local.day;
    wanted.tm_hour = local.hour;
    wanted.tm_min = local.minute;
    wanted.tm_sec = local.second;
    wanted.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&wanted));
}

LocalDateTime AppClock::ToLocal(Clock::time_point instant)
{
    const std::tm t = LocalParts(instant);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

void AppClock::MakeApplicationTime(const LocalDateTime& wanted)
{
    m_offset = LocalInstant(wanted) - m_now();
}

void AppClock::SetApplicationTime(int year, int month, int day, int hour, int minute)
{
    const auto now = m_now();
    // to_time_t truncates, so this is the time into the current minute including its
    // fraction of a second.
    const auto intoMinute = now - Clock::from_time_t(Clock::to_time_t(now) - LocalParts(now).tm_sec);
    m_offset = LocalInstant({year, month, day, hour, minute, 0}) + intoMinute - now;
}

std::string AppClock::AppDateText() const
{
    const std::tm t = LocalParts(Now());
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

std::string AppClock::AppTimeText() const
{
    const std::tm t = LocalParts(Now());
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d", t.tm_hour, t.tm_min);
    return text;
}

} // namespace kasse
