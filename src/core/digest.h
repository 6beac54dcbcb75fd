#pragma once

// Who computes the 20-byte digest of the item list: the workstation (SHA-1) or,
// with the debug option, the security module.

#include "bytes.h"
#include "result.h"

namespace kasse {

inline constexpr std::size_t kDigestLength = 20;

class ItemListDigester
{
public:
    virtual ~ItemListDigester() = default;
    virtual Result<Bytes> Digest(const Bytes& itemList) = 0;
};

// SHA-1 on the workstation.
class Sha1Digester final : public ItemListDigester
{
public:
    Result<Bytes> Digest(const Bytes& itemList) override;
};

// Empty when libcrypto fails.
Bytes Sha1(const Bytes& data);
Bytes Sha256(const Bytes& data);

} // namespace kasse
