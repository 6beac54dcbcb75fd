/*
 * Keeps an application time by storing only its distance from the PC clock. Setting a time checks
 * the wanted local date, turns it into an instant through the C library's time zone rules and
 * keeps the difference. Reading adds that difference to a fresh PC reading and splits the sum into
 * local calendar fields or digit strings. A date that fails the check leaves the stored offset as
 * it was.
 */
#include "app_clock.h"

#include <charconv>
#include <ctime>
#include <iterator>
#include <string>

namespace kasse {

namespace {

std::tm LocalParts(AppClock::Clock::time_point instant)
{
    const std::time_t t = AppClock::Clock::to_time_t(instant);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts;
}

// At least `width` digits, zeros in front, as "%0*d" writes a number that is not negative.
void AppendDigits(std::string& out, int value, int width)
{
    // An int has at most ten digits and a sign, so 16 characters hold any value and to_chars
    // cannot run out of room.
    char digits[16];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    const auto length = static_cast<int>(written - digits);
    // 7 with width 2 becomes "07"; a number already wider than the width is written whole, never
    // cut.
    if (length < width)
        out.append(static_cast<std::size_t>(width - length), '0');
    out.append(digits, written);
}

} // namespace

AppClock::AppClock(NowSource now) : m_now(std::move(now)) {}

AppClock::Clock::time_point AppClock::LocalInstant(const LocalDateTime& local)
{
    std::tm wanted{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    wanted.tm_year = local.year - 1900;
    wanted.tm_mon = local.month - 1;
    wanted.tm_mday = local.day;
    wanted.tm_hour = local.hour;
    wanted.tm_min = local.minute;
    wanted.tm_sec = local.second;
    // A negative value makes mktime work out daylight saving for that date; 0 would claim standard
    // time and put summer times off by the daylight saving shift.
    wanted.tm_isdst = -1;
    // mktime carries excess fields over instead of refusing them: 31 February 2023 would come out
    // as 3 March. That is why the setters run CheckLocal first.
    return Clock::from_time_t(std::mktime(&wanted));
}

LocalDateTime AppClock::ToLocal(Clock::time_point instant)
{
    const std::tm t = LocalParts(instant);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

Status AppClock::CheckLocal(const LocalDateTime& local)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (local.year < kFirstYear || local.year > kLastYear)
        return Status::Failure("The application time can be set to the years " + std::to_string(kFirstYear) +
                               " to " + std::to_string(kLastYear) + ", not " + std::to_string(local.year) +
                               ".");
    if (local.month < 1 || local.month > 12)
        return Status::Failure("There is no month " + std::to_string(local.month) + ".");
    // 2000 is a leap year, 1900 and 2100 are not.
    const bool leap = (local.year % 4 == 0 && local.year % 100 != 0) || local.year % 400 == 0;
    // The month check above keeps the index within 0..11, so the order of these checks matters.
    const int days = local.month == 2 && leap ? 29 : kDays[local.month - 1];
    if (local.day < 1 || local.day > days)
        return Status::Failure("The month " + std::to_string(local.month) + "/" + std::to_string(local.year) +
                               " has no day " + std::to_string(local.day) + ".");
    if (local.hour < 0 || local.hour > 23 || local.minute < 0 || local.minute > 59 || local.second < 0 ||
        local.second > 59)
        return Status::Failure("There is no time of day " + std::to_string(local.hour) + ":" +
                               std::to_string(local.minute) + ".");
    return {};
}

Status AppClock::MakeApplicationTime(const LocalDateTime& wanted)
{
    if (Status valid = CheckLocal(wanted); !valid)
        return valid;
    m_offset = LocalInstant(wanted) - m_now();
    return {};
}

Status AppClock::SetApplicationTime(int year, int month, int day, int hour, int minute)
{
    if (Status valid = CheckLocal({year, month, day, hour, minute, 0}); !valid)
        return valid;
    // One reading serves both the seconds into the minute and the offset. Two readings would leave
    // the time between them in the offset.
    const auto now = m_now();
    // to_time_t truncates, so this is the time into the current minute including its
    // fraction of a second.
    const auto intoMinute = now - Clock::from_time_t(Clock::to_time_t(now) - LocalParts(now).tm_sec);
    // With the PC at 10:15:42.5 and 14:30 wanted on the same day, this is 14:30:00 + 42.5 s -
    // 10:15:42.5, an offset of exactly 4 h 15 min.
    m_offset = LocalInstant({year, month, day, hour, minute, 0}) + intoMinute - now;
    return {};
}

std::string AppClock::AppDateText() const
{
    return AppStamp().date;
}

std::string AppClock::AppTimeText() const
{
    return AppStamp().time;
}

AppClock::Stamp AppClock::AppStamp() const
{
    const std::tm t = LocalParts(Now());
    Stamp stamp;
    stamp.date.reserve(8);
    AppendDigits(stamp.date, t.tm_year + 1900, 4);
    AppendDigits(stamp.date, t.tm_mon + 1, 2);
    AppendDigits(stamp.date, t.tm_mday, 2);
    stamp.time.reserve(4);
    AppendDigits(stamp.time, t.tm_hour, 2);
    AppendDigits(stamp.time, t.tm_min, 2);
    return stamp;
}

} // namespace kasse
