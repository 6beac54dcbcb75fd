#pragma once

// Numbers of at most four bytes, most significant first: the module's number (tpIdNo),
// sequence numbers and counts. Written as four bytes; read strictly by the module and the
// verifier, and by the register as its records have always shown them.

#include "core/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kasse {

Bytes BigEndian32(std::uint32_t value);
// One to four bytes, unsigned; none for anything else.
std::optional<std::uint32_t> ParseBigEndian(const Bytes& bytes);

// At most the first four bytes as a signed 32-bit decimal (the reports' and the status's
// numbers) or as an unsigned one (the module's number and a sale's sequence number).
std::string BigEndianToDecimal(const Bytes& bytes);
std::string BigEndianToUnsignedDecimal(const Bytes& bytes);

// The module's number as a journal writes it: up to 4294967295. Versions before the
// number was read unsigned everywhere wrote numbers from 2^31 up in the signed form ("-1"
// for 4294967295) in reports and zemParams; those read as the number they stand for.
std::optional<std::uint32_t> ModuleNumber(std::string_view text);
std::optional<std::uint32_t> ModuleNumber(const std::string& text);
std::optional<std::uint32_t> ModuleNumber(const std::optional<std::string>& text);

} // namespace kasse
