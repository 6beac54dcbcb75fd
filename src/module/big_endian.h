#pragma once

// The four-byte numbers the module's answers carry.

#include "core/bytes.h"

#include <cstdint>

namespace kasse {

// Four bytes, big-endian: sequence numbers, counts, the module number.
Bytes BigEndian32(std::uint32_t value);

} // namespace kasse
