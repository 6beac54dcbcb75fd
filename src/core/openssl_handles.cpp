/*
 * Checks a raw ECDSA signature by rebuilding it in DER, the form EVP_DigestVerify expects. In a
 * 64-byte signature, r is the first 32 bytes and s the rest.
 */
#include "openssl_handles.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

namespace kasse {

bool VerifiesRawSignature(EVP_PKEY* key, const Bytes& data, const Bytes& rawSignature)
{
    if (key == nullptr || rawSignature.empty() || rawSignature.size() % 2 != 0 || rawSignature.size() > 264)
        return false;
    const int half = static_cast<int>(rawSignature.size() / 2);
    EcdsaSigPtr sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(rawSignature.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(rawSignature.data() + half, half, nullptr);
    // Only a successful ECDSA_SIG_set0 hands r and s over to sig; on any other path they are freed
    // here, and BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    if (length <= 0)
        return false;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    const bool ok =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(length), data.data(), data.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

} // namespace kasse
