#pragma once

// Money, rates and the packed-decimal forms the security module expects.
// Pure functions without state.

#include "bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kasse {

// Integral value nearest to x, halves away from zero. The only rounding rule for money.
long double RoundHalfAway(long double x);

// RoundHalfAway as whole cents; none when the value does not fit a signed 64-bit integer
// (or is not finite).
std::optional<std::int64_t> RoundToCents(long double x);

// The most any amount of a sale may reach, in cents, either sign: a line, a container's
// turnover, negative turnover, VAT and agency total, the sum. 15 digits is what the module's
// totals count before they overflow, and container sums held as doubles stay exact far above.
inline constexpr std::int64_t kAmountLimitCents = 999'999'999'999'999;

// Whether a rounded or unrounded amount in cents stays within kAmountLimitCents.
bool WithinAmountLimit(long double cents);
// The limit as messages name it: "9999999999999,99€".
Cp1252 AmountLimitText();

// Money text: sign position, at least one euro digit, "," and two cent digits, euro sign.
// 150 gives " 1,50\x80", -5 gives "-0,05\x80".
Cp1252 FormatCents(std::int64_t cents);

// Signed packed decimal: two digits a byte, sign nibble C (plus) or D (minus) last.
Bytes EncodeSignedBcd(std::string_view decimalText);
Bytes EncodeSignedBcd(std::int64_t value);
std::string DecodeSignedBcd(const Bytes& bcd);

// Rate text such as 19.00, 7 or 5.5 as one or two packed bytes (hundredths of a percent).
// Empty when the text cannot be placed.
Bytes EncodeRateBcd(std::string_view rateText);
std::string RateBcdToText(const Bytes& bcd);

std::string BcdToDigits(const Bytes& bcd);
Bytes DigitsToBcd(std::string_view digits);

// At most the first four bytes, big-endian, as a signed 32-bit decimal (the reports'
// and the status's numbers) or as an unsigned one (a sale's module and sequence numbers).
std::string BigEndianToDecimal(const Bytes& bytes);
std::string BigEndianToUnsignedDecimal(const Bytes& bytes);

// "01 2C " style: two upper-case hex digits and a blank per byte.
std::string BytesToHexText(const Bytes& bytes);
// "012C" style, without blanks.
std::string BytesToHex(const Bytes& bytes);
std::string BytesToChars(const Bytes& bytes);

// Identifier form of names, units and operators in module records: lower case a-z,
// digits and "#", no blanks, at most 16 characters.
std::string NormalizeIdent(std::string_view text);

} // namespace kasse
