#pragma once

// Everything the module keeps between commands and across power cuts.

#include "core/bytes.h"
#include "protocol/identifier.h"
#include "records.h"

#include <cstdint>
#include <map>
#include <string>

namespace kasse {

namespace lifecycle {
inline constexpr std::uint8_t kInitialised = 0x01;
inline constexpr std::uint8_t kPersonalised = 0x02;
inline constexpr std::uint8_t kActivated = 0x03;
inline constexpr std::uint8_t kDeactivated = 0x04;
} // namespace lifecycle

inline constexpr int kPinTries = 3;
inline constexpr std::size_t kChipSerialLength = 8;
inline constexpr std::size_t kMaxTpIdLength = kIdentifierLength;
inline constexpr std::size_t kMaxCertificateLength = 2050;

struct ModuleState
{
    int generation = 2;
    std::string tpId;
    std::uint32_t tpIdNo = 0;
    Bytes chipSerial;
    Bytes privateKey;  // DER
    Bytes certificate; // DER
    Bytes pinSalt;
    Bytes pinDigest;
    bool debugHash = false;

    std::uint8_t lifecycle = lifecycle::kPersonalised;
    int pinTriesLeft = kPinTries;
    std::uint32_t seqNo = 0;                // sequence number of the last signed transaction
    std::uint32_t reportNo = 0;             // number of the last report
    Totals period;                          // sales since the last signed daily closing
    std::map<std::uint32_t, Totals> months; // by yyyymm
};

} // namespace kasse
