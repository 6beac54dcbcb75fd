#pragma once

// Packed decimals as the module's elements carry them: amounts with a sign nibble, VAT
// rates, and digit pairs (date, time, months). Each form has its encoder, the register's
// reader of answers (nibbles taken as they stand, the way the receipt has always shown
// them) and the strict reader the module and the verifier apply to what they are given.

#include "core/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kasse {

// Signed packed decimal: two digits a byte, the last digit in the high nibble of the last
// byte and the sign nibble C (plus) or D (minus) in its low one; as many bytes as the
// digits need. "-500" gives 50 0D, "12" gives 01 2C.
Bytes EncodeSignedBcd(std::string_view decimalText);
Bytes EncodeSignedBcd(std::int64_t value);
// Digits as they stand, leading zeros kept ("012" for 01 2C), "-" in front for D.
std::string DecodeSignedBcd(const Bytes& bcd);

// The most bytes a strictly read amount may have: 17 digits and the sign fit 64 bits.
inline constexpr std::size_t kMaxAmountBytes = 9;
// None when it is empty or longer, a digit nibble is no digit or the sign neither C nor D.
std::optional<std::int64_t> ParseSignedBcd(const Bytes& bcd);

// Rate text such as 19.00, 7 or 5.5 as one or two packed bytes (hundredths of a percent).
// Empty when the text cannot be placed.
Bytes EncodeRateBcd(std::string_view rateText);
// At least four digits: 19 00 gives "1900", 50 gives "0050".
std::string RateBcdToText(const Bytes& bcd);
// At most two bytes of digits; none at all stands for a rate that could not be placed.
bool IsPackedRate(const Bytes& bcd);

// Two characters a byte, nibble value + "0", not checked.
std::string BcdToDigits(const Bytes& bcd);
// Pairs of digits a byte; an odd last character has no partner and is left out.
Bytes DigitsToBcd(std::string_view digits);
// The digits; none when a nibble is no digit.
std::optional<std::string> ParseBcdDigits(const Bytes& bcd);

// A day of the calendar as yyyyMMdd, from year 1 on; a time of day as hhmm.
bool IsCalendarDate(std::string_view yyyymmdd);
bool IsTimeOfDay(std::string_view hhmm);
// The date (four bytes) and time (two bytes) elements: their digits, when they name a
// real day and time.
std::optional<std::string> ParsePackedDate(const Bytes& date);
std::optional<std::string> ParsePackedTime(const Bytes& time);
// yyyymm packed into three bytes, as the span report and the month list carry it.
std::optional<std::uint32_t> ParsePackedMonth(const Bytes& month);
Bytes PackMonth(std::uint32_t yyyymm);

} // namespace kasse
