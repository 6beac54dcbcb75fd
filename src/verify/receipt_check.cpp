/*
 * Checks a receipt from its URL or bare t1 value in one pass. ReceiptPayloadOf cuts out the value,
 * undoes the percent escapes, restores lost padding and decodes the Base64; CheckVerifyUrl splits
 * the bytes into request and answer, decodes both, rebuilds the signed data and tries the
 * certificates stored for the module. Input that cannot be read ends in a failure at the first
 * step that refuses it, while a signature that does not verify is reported in the verdict.
 */
#include "receipt_check.h"
#include "core/digest.h"
#include "core/numbers.h"

#include "core/base_codec.h"
#include "protocol/record_readers.h"

namespace kasse {

namespace {

std::string_view Trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A copied URL may carry "=" (or "+", "/") as %3D (%2B, %2F).
Result<std::string> PercentDecoded(std::string_view text)
{
    // A "+" stays a "+" and does not become a blank as in form data, because it is a Base64
    // character. "%3D" gives 3 * 16 + 13 = 61, which is "=".
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || HexDigitValue(text[i + 1]) < 0 || HexDigitValue(text[i + 2]) < 0)
            return Result<std::string>::Failure("a broken %-escape in the t1 value");
        out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
        i += 2;
    }
    return out;
}

} // namespace

Result<Bytes> ReceiptPayloadOf(std::string_view urlOrT1)
{
    // Measured before trimming, so surrounding blanks count towards the limit.
    if (urlOrT1.size() > kMaxUrlLength)
        return Result<Bytes>::Failure("the input is longer than " + std::to_string(kMaxUrlLength) +
                                      " characters");
    std::string_view text = Trimmed(urlOrT1);
    std::string_view value = text;
    std::size_t key = std::string_view::npos;
    // Only a "t1=" right behind "?" or "&" is the parameter; in "?xt1=a&t1=b" the first hit is
    // passed over and the value is "b".
    for (std::size_t at = text.find("t1="); at != std::string_view::npos; at = text.find("t1=", at + 1)) {
        if (at > 0 && (text[at - 1] == '?' || text[at - 1] == '&')) {
            key = at;
            break;
        }
    }
    // The value ends at the next parameter or the fragment. Without a t1 parameter, text that
    // looks like a URL is refused; the rest is taken as the bare value.
    if (key != std::string_view::npos) {
        value = text.substr(key + 3);
        value = value.substr(0, value.find_first_of("&#"));
    } else if (text.find("://") != std::string_view::npos ||
               text.find_first_of("?&") != std::string_view::npos) {
        return Result<Bytes>::Failure("the URL carries no t1 value");
    }
    if (value.empty())
        return Result<Bytes>::Failure("the t1 value is empty");
    auto decoded = PercentDecoded(value);
    if (!decoded)
        return Result<Bytes>::FailureOf(decoded);
    // Scanners and chat programs drop the "=" at the end: what they leave is read as the
    // encoder wrote it. One character beyond whole groups is no such text.
    std::string text64 = std::move(decoded).value();
    // 22 characters leave a rest of 2 and get "==", 23 get one "=".
    if (const std::size_t rest = text64.size() % 4; rest >= 2)
        text64.append(4 - rest, '=');
    return Base64DecodeStrict(text64, Base64Alphabet::Either);
}

Result<ReceiptCheck> CheckVerifyUrl(std::string_view urlOrT1, const CertificateStore& certificates)
{
    auto payload = ReceiptPayloadOf(urlOrT1);
    if (!payload)
        return Result<ReceiptCheck>::FailureOf(payload);
    auto halves = SplitReceiptPayload(*payload);
    if (!halves)
        return Result<ReceiptCheck>::FailureOf(halves);
    // Both names refer into `halves`, which therefore has to live until the signed data is built.
    const auto& [request, response] = *halves;
    auto sale = DecodeTransactionRequest(request);
    if (!sale)
        return Result<ReceiptCheck>::FailureOf(sale);
    auto module = DecodeTransactionResponse(response);
    if (!module) {
        // Offsets in the message count from the start of the payload.
        return Result<ReceiptCheck>::Failure(module.error() + " (the answer starts at byte " +
                                                 std::to_string(request.size()) + ")",
                                             module.local());
    }

    ReceiptCheck check;
    check.sale = std::move(sale).value();
    check.module = std::move(module).value();
    // Reads check.module, since the local `module` has been moved from by now.
    check.signedData = TransactionSignedData(request, response, check.module);
    const auto candidates = certificates.ForModule(check.module.tpId, check.module.tpIdNo);
    // With candidates the verdict starts as invalid and only a signature that verifies lifts it.
    check.verdict = candidates.empty() ? ReceiptVerdict::NoCertificate : ReceiptVerdict::InvalidSignature;
    for (const StoredCertificate* c : candidates) {
        ++check.certificatesTried;
        const bool ok = c->certificate.Verifies(check.signedData, check.module.signature);
        // The first candidate is noted at once and replaced only by one that verifies, so a failed
        // check still names a certificate.
        if (ok || check.certificatesTried == 1) {
            check.certificateSource = c->source;
            check.certificateFingerprint = c->certificate.Fingerprint();
        }
        if (ok) {
            check.verdict = ReceiptVerdict::Valid;
            break;
        }
    }
    // Compared whatever the signature check gave. A mismatch lowers a valid verdict to invalid,
    // but leaves NoCertificate as it is, because no signature was checked then.
    if (check.module.debugHash && *check.module.debugHash != Sha256(check.signedData)) {
        check.debugHashMismatch = true;
        if (check.verdict == ReceiptVerdict::Valid)
            check.verdict = ReceiptVerdict::InvalidSignature;
    }
    return check;
}

} // namespace kasse
