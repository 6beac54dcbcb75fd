/*
 * Computes SHA-1 and SHA-256 through OpenSSL's one-shot digest call; a failure comes back as empty
 * bytes, which Sha1Digester turns into a message.
 */
#include "digest.h"

#include <openssl/evp.h>

#include <memory>

namespace kasse {

namespace {

Bytes DigestOf(const EVP_MD* md, const Bytes& data)
{
    // Sized for the longest digest OpenSSL can give, then cut to the length it reports.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr) != 1)
        return {};
    digest.resize(length);
    return digest;
}

} // namespace

Bytes Sha1(const Bytes& data)
{
    return DigestOf(EVP_sha1(), data);
}

Bytes Sha256(const Bytes& data)
{
    return DigestOf(EVP_sha256(), data);
}

Result<Bytes> Sha1Digester::Digest(const Bytes& itemList)
{
    Bytes digest = Sha1(itemList);
    if (digest.size() != kDigestLength)
        return Result<Bytes>::Failure("SHA-1 of the item list could not be computed");
    return digest;
}

} // namespace kasse
