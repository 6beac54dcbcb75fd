#pragma once

// Helpers shared by the module tests: hex literals, command building, a temporary
// folder, and signature checks done with OpenSSL outside the module.

#include "core/bytes.h"
#include "module/zem_module.h"
#include "protocol/apdu.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"
#include "temp_dir.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kasse::test {

// "00 A4 04 00" style, blanks ignored.
Bytes H(const std::string& hex);
std::string Hex(const Bytes& bytes);
Bytes Cat(const std::vector<Bytes>& parts);
Bytes Tag(std::uint8_t tag, const Bytes& value);

// Header, Lc and data when there is any, Le 00.
Bytes Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data = {});

std::uint16_t Sw(const Bytes& response);
Bytes Data(const Bytes& response);

// One VAT container element E1..E6 as the register writes it.
Bytes Container(int k, std::int64_t turnover, std::int64_t turnoverNeg, const Bytes& rate,
                std::optional<std::int64_t> thirdParty = std::nullopt);
// A transaction request: date, time, operator "ich", a digest, currency, then `rest`.
Bytes SaleRequest(const std::vector<Bytes>& rest, const std::string& date = "20261214");
// Date and time elements of a report request.
Bytes ReportDateTime();

// The receipt payload compaction, written out from its description rather than shared
// with the module, so a change on either side shows.
Bytes QrCompact(Bytes payload);

// ECDSA-SHA256 raw r || s checked with the certificate's public key.
bool VerifyWithCertificate(const Bytes& certificateDer, const Bytes& data, const Bytes& rawSignature);

// Reads the certificate file as the register does: blocks of Le 00, then the remainder.
Bytes ReadCertificate(ZemModule& module);

// Top-level elements by position; fails the test on a broken layout.
std::vector<Tlv> Elements(const Bytes& data);

} // namespace kasse::test
