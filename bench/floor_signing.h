#pragma once

// The floor's signature in the benchmarks that set the module's signing or the verifier
// against the least work: ECDSA with SHA-256, DER as OpenSSL makes it, on a key of the
// module's curve.

#include "core/bytes.h"
#include "core/openssl_handles.h"

namespace kasse::bench {

// Empty when OpenSSL cannot make the key.
inline PkeyPtr FloorKey()
{
    return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime192v1"));
}

// Empty when OpenSSL refuses to sign.
inline Bytes FloorSign(EVP_PKEY* key, const Bytes& data)
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        return {};
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1)
        return {};
    signature.resize(length);
    return signature;
}

} // namespace kasse::bench
