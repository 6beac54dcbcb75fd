#pragma once

// A module's certificate and the check of its signatures: ECDSA with SHA-256, written
// as r || s (24 bytes each on secp192r1). The subject names the module: CN is its tpId,
// serialNumber its tpIdNo. The only file of the verifier that includes OpenSSL is
// signature_check.cpp.

#include "core/bytes.h"
#include "core/result.h"

#include <memory>
#include <string>
#include <vector>

namespace kasse {

class ModuleCertificate
{
public:
    // DER X.509 with an EC public key; fails on anything else or on trailing bytes.
    static Result<ModuleCertificate> FromDer(const Bytes& der);
    // A file's contents: one DER certificate, or one or more PEM blocks.
    static Result<std::vector<ModuleCertificate>> FromFileContents(const Bytes& contents);

    const Bytes& Der() const;
    const std::string& CommonName() const;
    const std::string& SerialNumber() const;
    // First eight bytes of the SHA-256 of the DER, as hex: enough to tell modules apart.
    const std::string& Fingerprint() const;

    bool Verifies(const Bytes& data, const Bytes& rawSignature) const;

private:
    struct Impl;
    explicit ModuleCertificate(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> m_impl;
};

// SHA-256 over data given in pieces, for files too long to hold whole.
class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Update(const void* data, std::size_t size);
    // The digest; the stream is done then.
    Bytes Final();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kasse
