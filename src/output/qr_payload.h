#pragma once

// The bytes of the current transaction that the receipt's QR code carries, compacted to
// what a check needs, and the verification URL built from them.

#include "core/bytes.h"
#include "core/result.h"

#include <string>
#include <string_view>

namespace kasse {

inline constexpr const char* kDefaultVerifyAddress = "http://127.0.0.1:8470/verify.php";

class QrPayload
{
public:
    static constexpr std::size_t kCapacity = 1024;

    QrPayload() = default;

    void QrPayloadReset() { m_bytes.clear(); }
    // Refused, with nothing appended, when the bytes would not fit the buffer.
    [[nodiscard]] Status QrPayloadAppend(const Bytes& bytes);
    const Bytes& Contents() const { return m_bytes; }

    // The URL for the current contents (empty when there are none); remembers it as the
    // last verification URL and empties the buffer.
    std::string BuildVerifyUrl(std::string_view verifyAddress);
    const std::string& LastVerifyUrl() const { return m_lastUrl; }

    // Drops currency, agency and delivery-note containers, and inside the VAT containers
    // the negative turnover and the VAT, shrinking each container's length to match.
    static Bytes Compact(Bytes bytes);

private:
    Bytes m_bytes;
    std::string m_lastUrl;
};

// URL-safe form of Base64 as the verification URL carries it: "-" for "+", "_" for "/".
std::string UrlSafeBase64(const Bytes& bytes);

} // namespace kasse
