#pragma once

// A sale as the verifier rebuilds it from a receipt or a journal: the bytes the module
// signed, the receipt payload's request and answer, and the element texts as shown. The
// elements themselves are read by protocol's rulebook (protocol/record_readers.h).

#include "core/bytes.h"
#include "core/result.h"
#include "protocol/record_readers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

// The request compacted as the receipt's payload compacts it, followed by the response
// up to its signature (C4, C5, CB): the bytes the module signed.
Bytes TransactionSignedData(const Bytes& request, const Bytes& response,
                            const TransactionResponseFields& answer);
// Splits a receipt payload where the module's answer (C4) begins.
Result<std::pair<Bytes, Bytes>> SplitReceiptPayload(const Bytes& payload);

// "2026-12-15" and "09:05" from the element texts.
std::string DateDisplay(const std::string& yyyymmdd);
std::string TimeDisplay(const std::string& hhmm);
// Minutes since 1970 of a date and time element; none when they name no real moment.
std::optional<std::int64_t> MinuteOf(const std::string& yyyymmdd, const std::string& hhmm);

} // namespace kasse
