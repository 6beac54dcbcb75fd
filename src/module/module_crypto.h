#pragma once

// The module's key pair (EC on secp192r1), its certificate, ECDSA with SHA-256 as raw
// r || s, and the digests the command set needs. The only file of the module that
// includes OpenSSL is module_crypto.cpp.

#include "core/bytes.h"
#include "core/result.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kasse {

inline constexpr std::size_t kSignatureHalf = 24;

class ModuleKey
{
public:
    ~ModuleKey();
    ModuleKey(const ModuleKey&) = delete;
    ModuleKey& operator=(const ModuleKey&) = delete;

    static Result<std::unique_ptr<ModuleKey>> Generate();
    static Result<std::unique_ptr<ModuleKey>> FromDer(const Bytes& privateKeyDer);

    Result<Bytes> PrivateKeyDer() const;
    // A self-signed X.509 certificate of the public key; the subject names the module.
    Result<Bytes> MakeCertificate(const std::string& tpId, std::uint32_t tpIdNo, const Bytes& serial) const;
    // True when the certificate parses and carries this key's public half.
    bool MatchesCertificate(const Bytes& certificateDer) const;

    // ECDSA with SHA-256 over the data, as r || s of 24 bytes each.
    Result<Bytes> Sign(const Bytes& data) const;
    bool Verify(const Bytes& data, const Bytes& rawSignature) const;

private:
    struct Impl;
    explicit ModuleKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// SHA-1 over data that arrives in pieces (chained HASH commands).
class Sha1Stream
{
public:
    Sha1Stream();
    ~Sha1Stream();
    Sha1Stream(const Sha1Stream&) = delete;
    Sha1Stream& operator=(const Sha1Stream&) = delete;

    // After a failure the stream takes nothing more and has no digest.
    Status Update(const Bytes& data);
    // The 20-byte digest.
    Result<Bytes> Finish();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Salted digest of the transport PIN, so the state file does not hold it in the clear.
Bytes PinDigest(const Bytes& salt, const std::string& pin);
bool ConstantTimeEqual(const Bytes& a, const Bytes& b);
Result<Bytes> RandomBytes(std::size_t count);

} // namespace kasse
