// A receipt's verification URL (or its bare t1 value) as kasse-verify and its web page
// take it. The store holds the certificate of the module that signed the seed receipts,
// so a well-formed payload goes on to the signature check.

#include "core/base_codec.h"
#include "verify/receipt_check.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// The module certificate of the seed receipts, as its journal's zemParams hold it.
constexpr const char* kSeedCertificate =
    "MIIBrzCCAWWgAwIBAgIIObus2wL9MRwwCgYIKoZIzj0EAwIwTTEpMCcGA1UECgwgS2Fzc2Ugc2VjdXJpdHkgbW9kdWxlIHNp"
    "bXVsYXRpb24xETAPBgNVBAMMCEtBU1NFU0lNMQ0wCwYDVQQFEwQxMDAxMB4XDTI2MTIxNTEwNDE0NVoXDTQ2MTIzMDEwNDE0"
    "NVowTTEpMCcGA1UECgwgS2Fzc2Ugc2VjdXJpdHkgbW9kdWxlIHNpbXVsYXRpb24xETAPBgNVBAMMCEtBU1NFU0lNMQ0wCwYD"
    "VQQFEwQxMDAxMEkwEwYHKoZIzj0CAQYIKoZIzj0DAQEDMgAEbFZwJumNbPzAuJ6Uy2iB2durJ/GIgP61IgN+i6ftdlKxS+/t"
    "HxAiCyWbc3yERSQIoz8wPTAMBgNVHRMBAf8EAjAAMA4GA1UdDwEB/wQEAwIHgDAdBgNVHQ4EFgQUgrVSvaI+Oq6SIQ0QFIa1"
    "7hsb6C8wCgYIKoZIzj0EAwIDOAAwNQIZAPpK/pIepYjqdmjqT7GP7G0zzS84ZRwfDwIYN2Hu8li86BQvoPBVg4+bcs/E1Nj0"
    "uzLC";

const kasse::CertificateStore& Store()
{
    static const kasse::CertificateStore store = [] {
        kasse::CertificateStore s;
        auto der = kasse::Base64DecodeStrict(kSeedCertificate);
        if (!der)
            std::abort();
        auto certificate = kasse::ModuleCertificate::FromDer(der.value());
        if (!certificate)
            std::abort();
        s.Add(certificate.value(), "seed journal");
        return s;
    }();
    return store;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto payload = kasse::ReceiptPayloadOf(url);
    const auto check = kasse::CheckVerifyUrl(url, Store());
    // The check reads the same t1 value, so it never accepts what the reading refused.
    if (check.ok() && !payload.ok())
        std::abort();
    return 0;
}
