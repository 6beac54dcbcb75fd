#pragma once

// Command and response APDUs as values, and the status words the module answers with.

#include "core/bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kasse {

namespace sw {
inline constexpr std::uint16_t kOk = 0x9000;
inline constexpr std::uint16_t kWrongLength = 0x6700;
inline constexpr std::uint16_t kWrongData = 0x6A80;
inline constexpr std::uint16_t kNotFound = 0x6A82;
inline constexpr std::uint16_t kNoSpace = 0x6A84;
inline constexpr std::uint16_t kWrongP1P2 = 0x6A86;
inline constexpr std::uint16_t kDataNotFound = 0x6A88;
inline constexpr std::uint16_t kWrongOffset = 0x6B00;
inline constexpr std::uint16_t kConditions = 0x6985;
inline constexpr std::uint16_t kPinBlocked = 0x6983;
inline constexpr std::uint16_t kPinWrong = 0x63C0; // | tries left
inline constexpr std::uint16_t kMemoryFailure = 0x6581;
inline constexpr std::uint16_t kInsUnknown = 0x6D00;
inline constexpr std::uint16_t kClaUnknown = 0x6E00;
inline constexpr std::uint16_t kNoDiagnosis = 0x6F00;
} // namespace sw

// The module's application, selected by name, and its certificate file, selected by id.
inline const Bytes kZemApplicationId = {0xD2, 0x76, 0x00, 0x01, 0x48, 0x5A, 0x45, 0x4D};
inline const Bytes kCertificateFileId = {0x11, 0x10};

struct CommandApdu
{
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    Bytes data;
    bool hasLe = false;
    std::size_t le = 0; // already expanded: Le 00 means 256 (65536 extended)
};

// Short and extended forms; none when the length fields do not match the bytes.
std::optional<CommandApdu> ParseCommandApdu(const Bytes& raw);

// Response data followed by the status word.
Bytes WithStatus(Bytes data, std::uint16_t status);

// A card's answer: its data and the status word that closes it.
class ResponseApdu
{
public:
    // None for fewer than the two status bytes.
    static std::optional<ResponseApdu> FromBytes(const Bytes& raw);

    const Bytes& Data() const { return m_data; }
    std::uint16_t StatusWord() const { return m_statusWord; }
    bool Ok() const { return m_statusWord == sw::kOk; }

private:
    ResponseApdu(Bytes data, std::uint16_t statusWord) : m_data(std::move(data)), m_statusWord(statusWord) {}

    Bytes m_data;
    std::uint16_t m_statusWord;
};

} // namespace kasse
