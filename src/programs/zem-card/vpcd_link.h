#pragma once

// Serves a module to the vpcd reader driver of pcsc-lite over TCP. Every message is a
// two-byte big-endian length and its payload: one byte is a control message (00 power
// off, 01 power on, 02 reset, 04 ATR wanted), anything longer a command APDU.

#include "core/result.h"
#include "module/zem_module.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kasse {

inline constexpr std::uint16_t kVpcdPort = 35963;

struct ServeOptions
{
    std::string host = "127.0.0.1";
    std::uint16_t port = kVpcdPort;
    int latencyMs = 0;
    long long failAfter = -1; // answer this many command APDUs, then drop the link; -1: never
};

enum class ServeEnd
{
    Stopped,     // asked to stop
    FailedAfter, // --fail-after reached
};

// Connects (retrying while the driver is not there), answers until the link drops, and
// connects again; a dropped link is a pulled card. Returns when `stopRequested` says so;
// fails when the driver's host name does not resolve.
Result<ServeEnd> ServeModule(ZemModule& module, const ServeOptions& options,
                             const std::function<bool()>& stopRequested);

} // namespace kasse
