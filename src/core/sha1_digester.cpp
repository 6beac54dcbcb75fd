#include "digest.h"

#include <openssl/evp.h>

#include <memory>

namespace kasse {

Bytes Sha1(const Bytes& data)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1)
        return {};
    digest.resize(length);
    return digest;
}

Result<Bytes> Sha1Digester::Digest(const Bytes& itemList)
{
    Bytes digest = Sha1(itemList);
    if (digest.size() != kDigestLength)
        return Result<Bytes>::Failure("SHA-1 of the item list could not be computed");
    return digest;
}

} // namespace kasse
