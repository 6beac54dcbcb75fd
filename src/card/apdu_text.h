#pragma once

// The text form of command and response APDUs: hex digit pairs, blanks optional
// on input, one blank between bytes on output.

#include "core/bytes.h"

#include <string>
#include <string_view>

namespace kasse {

inline constexpr std::size_t kMaxApduLength = 260;
// Responses may be longer: a report over all containers does not fit 258 bytes.
inline constexpr std::size_t kMaxResponseLength = 4096;

// Digits are taken in pairs; a blank ends a pending single digit, which then makes a
// byte of its own. Characters that are not hex digits count as 0.
Bytes ApduTextToBytes(std::string_view text);
// "12 34 90 00": upper case, one blank between bytes, none at the end.
std::string ApduBytesToText(const Bytes& bytes);
std::string RemoveBlanks(std::string_view text);

} // namespace kasse
