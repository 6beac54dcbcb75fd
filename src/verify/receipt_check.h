#pragma once

// The check of one receipt from its verification URL (or the URL's t1 value alone): the
// URL-safe Base64 read back, the compacted request and the module's answer split, the
// signed data rebuilt as the module built it, and the signature checked against the
// certificates the store holds for the module the answer names.

#include "certificate_store.h"
#include "core/result.h"
#include "sale_elements.h"

#include <string>
#include <string_view>

namespace kasse {

// Longer input is refused as malformed: a receipt's URL is far shorter.
inline constexpr std::size_t kMaxUrlLength = 4096;

enum class ReceiptVerdict
{
    Valid,
    InvalidSignature,
    NoCertificate, // nothing in the store for the module: not checked
};

struct ReceiptCheck
{
    ReceiptVerdict verdict = ReceiptVerdict::NoCertificate;
    TransactionRequestFields sale;
    TransactionResponseFields module;
    Bytes signedData;
    std::size_t certificatesTried = 0;
    // A module made for debugging appends the SHA-256 of the signed data (9A); it is not
    // signed itself, so it must match.
    bool debugHashMismatch = false;
    // The certificate that verified; for an invalid signature the first one tried.
    std::string certificateSource;
    std::string certificateFingerprint;
};

// The bytes of the t1 value: from a URL with a "t1=" query value, or the bare value.
// Fails (malformed input) on overlong input, a URL without t1 or broken Base64.
Result<Bytes> ReceiptPayloadOf(std::string_view urlOrT1);

// Fails only on malformed input; a signature that does not verify is a result.
Result<ReceiptCheck> CheckVerifyUrl(std::string_view urlOrT1, const CertificateStore& certificates);

} // namespace kasse
