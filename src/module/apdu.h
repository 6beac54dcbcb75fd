#pragma once

// The module's side of the wire format: APDUs, status words and elements come from
// the protocol library; the four-byte numbers its answers carry are made here.

#include "core/bytes.h"
#include "protocol/apdu.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"

#include <cstdint>

namespace kasse {

// Four bytes, big-endian: sequence numbers, counts, the module number.
Bytes BigEndian32(std::uint32_t value);

} // namespace kasse
