#include "qr_payload.h"

#include "core/base_codec.h"
#include "protocol/element_order.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"

#include <optional>

namespace kasse {

namespace {

// These elements are stepped over by their full size, so value bytes that look like a tag are not
// acted on.
bool Kept(std::uint8_t t)
{
    switch (t) {
    case tag::kDebugHash: // the module's debug digest: stepped over whole, its bytes are no elements
    case tag::kSignature:
    case tag::kTpId:
    case tag::kTpIdNo:
    case tag::kOperator:
    case tag::kDigest:
    case tag::kVatAddon:
    case tag::kTraining:
    case tag::kSeqNo:
    case tag::kDate:
    case tag::kTime:
    case tag::kTurnover:
    case tag::kVatRate:
        return true;
    default:
        return false;
    }
}

} // namespace

Status QrPayload::QrPayloadAppend(const Bytes& bytes)
{
    if (m_bytes.size() + bytes.size() > kCapacity)
        return Status::Failure("The receipt's code holds " + std::to_string(kCapacity) +
                               " bytes of the sale, not " + std::to_string(m_bytes.size() + bytes.size()) +
                               ".");
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return {};
}

Bytes QrPayload::Compact(Bytes bytes)
{
    std::size_t offset = 0;
    std::optional<std::size_t> containerLength;
    while (offset < bytes.size()) {
        // The bytes change under the walk, so each element is read afresh; one cut short by
        // the end of the buffer reaches only to the end.
        const TlvHead e = *TlvReader(bytes, TlvMode::Padded, offset).NextHead();
        const std::uint8_t t = e.tag;
        const std::size_t size = std::min(e.size, bytes.size() - offset);
        if (Kept(t)) {
            offset += size;
        } else if (LeftOutOfSignedData(t, false) || LeftOutOfSignedData(t, true)) {
            bytes.erase(bytes.begin() + static_cast<long>(offset),
                        bytes.begin() + static_cast<long>(offset + size));
            if (LeftOutOfSignedData(t, true) && containerLength) {
                std::uint8_t& shrunk = bytes[*containerLength];
                shrunk = static_cast<std::uint8_t>(shrunk >= size ? shrunk - size : 0);
            }
        } else if (tag::IsVatContainer(t) && offset + 1 < bytes.size()) {
            containerLength = offset + 1;
            offset += 2;
        } else {
            ++offset;
        }
    }
    return bytes;
}

std::string UrlSafeBase64(const Bytes& bytes)
{
    std::string text = Base64Encode(bytes);
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

std::string QrPayload::BuildVerifyUrl(std::string_view verifyAddress)
{
    const Bytes compacted = Compact(std::move(m_bytes));
    m_lastUrl =
        compacted.empty() ? std::string() : std::string(verifyAddress) + "?t1=" + UrlSafeBase64(compacted);
    m_bytes.clear();
    return m_lastUrl;
}

} // namespace kasse
