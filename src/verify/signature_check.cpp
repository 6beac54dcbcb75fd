/*
 * Reads X.509 certificates through OpenSSL, checks raw signatures against their public keys, and
 * hashes data piece by piece. Both file forms end in FromDer, so a PEM block meets the same
 * conditions as a DER file. Copies of a certificate share one Impl that is const once built. The
 * hash stream keeps its first failure in a flag, which the caller sees only as an empty result
 * from Final.
 */
#include "signature_check.h"

#include "core/numbers.h"
#include "core/openssl_handles.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>

namespace kasse {

namespace {

// Takes the first entry of that kind, since -1 starts the search before the first one. The
// string's bytes are copied as stored, without converting their ASN.1 encoding; a missing or empty
// entry gives an empty string.
std::string NameEntry(const X509_NAME* name, int nid)
{
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    if (!data)
        return {};
    const unsigned char* bytes = ASN1_STRING_get0_data(data);
    const int length = ASN1_STRING_length(data);
    return length > 0 ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))
                      : std::string();
}

} // namespace

struct ModuleCertificate::Impl
{
    Bytes der;
    std::string commonName;
    std::string serialNumber;
    std::string fingerprint;
    PkeyPtr key;
};

ModuleCertificate::ModuleCertificate(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}

Result<ModuleCertificate> ModuleCertificate::FromDer(const Bytes& der)
{
    // The upper bound keeps the size within the long that d2i_X509 takes, even where long has 32
    // bits.
    if (der.empty() || der.size() > INT_MAX / 2)
        return Result<ModuleCertificate>::Failure("no certificate bytes");
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert)
        return Result<ModuleCertificate>::Failure("not a DER X.509 certificate");
    // d2i_X509 moved p just past what it parsed, so any other position than the end means extra
    // bytes.
    if (p != der.data() + der.size())
        return Result<ModuleCertificate>::Failure("bytes follow the certificate");
    PkeyPtr key(X509_get_pubkey(cert.get()));
    if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC)
        return Result<ModuleCertificate>::Failure("the certificate carries no EC public key");

    auto impl = std::make_shared<Impl>();
    impl->der = der;
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    impl->commonName = NameEntry(subject, NID_commonName);
    impl->serialNumber = NameEntry(subject, NID_serialNumber);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest leaves the fingerprint empty but does not reject the certificate.
    if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) == 1 && length >= 8)
        impl->fingerprint = BytesToHex(Bytes(digest, digest + 8));
    impl->key = std::move(key);
    return ModuleCertificate(std::move(impl));
}

Result<std::vector<ModuleCertificate>> ModuleCertificate::FromFileContents(const Bytes& contents)
{
    using R = std::vector<ModuleCertificate>;
    // 0x30 is the ASN.1 SEQUENCE tag that opens a DER certificate, while a PEM block opens with
    // dashes (0x2D).
    if (!contents.empty() && contents[0] == 0x30) {
        auto one = FromDer(contents);
        if (!one)
            return Result<R>::FailureOf(one);
        return R{std::move(one).value()};
    }
    if (contents.size() > INT_MAX / 2)
        return Result<R>::Failure("the file is too large for certificates");
    // The BIO reads straight from contents without a copy, so contents must outlive it; its length
    // parameter is an int, hence the limit above.
    BioPtr bio(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
    if (!bio)
        return Result<R>::Failure("out of memory");
    R certificates;
    while (true) {
        // Null is also how the end of the input shows, so the loop just stops and the check for an
        // empty list decides whether that was an error.
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert)
            break;
        // Given a null pointer, i2d_X509 allocates the buffer itself, and it has to be released
        // with OPENSSL_free once copied.
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert.get(), &der);
        if (length <= 0)
            continue;
        Bytes bytes(der, der + length);
        OPENSSL_free(der);
        auto one = FromDer(bytes);
        // One certificate that FromDer refuses, such as one with an RSA key, fails the whole file,
        // even after good ones.
        if (!one)
            return Result<R>::FailureOf(one);
        certificates.push_back(std::move(one).value());
    }
    if (certificates.empty())
        return Result<R>::Failure("neither a DER certificate nor PEM certificate blocks");
    return certificates;
}

const Bytes& ModuleCertificate::Der() const
{
    return m_impl->der;
}

const std::string& ModuleCertificate::CommonName() const
{
    return m_impl->commonName;
}

const std::string& ModuleCertificate::SerialNumber() const
{
    return m_impl->serialNumber;
}

const std::string& ModuleCertificate::Fingerprint() const
{
    return m_impl->fingerprint;
}

bool ModuleCertificate::Verifies(const Bytes& data, const Bytes& rawSignature) const
{
    return VerifiesRawSignature(m_impl->key.get(), data, rawSignature);
}

struct Sha256Stream::Impl
{
    MdCtxPtr context{EVP_MD_CTX_new()};
    bool failed = false;
};

Sha256Stream::Sha256Stream() : m_impl(std::make_unique<Impl>())
{
    m_impl->failed = !m_impl->context || EVP_DigestInit_ex(m_impl->context.get(), EVP_sha256(), nullptr) != 1;
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(const void* data, std::size_t size)
{
    if (!m_impl->failed && EVP_DigestUpdate(m_impl->context.get(), data, size) != 1)
        m_impl->failed = true;
}

Bytes Sha256Stream::Final()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_impl->failed || EVP_DigestFinal_ex(m_impl->context.get(), digest, &length) != 1)
        return {};
    // Finalizing ends the context, so the flag is set on success too: later updates do nothing and
    // a second call returns empty bytes.
    m_impl->failed = true;
    return Bytes(digest, digest + length);
}

} // namespace kasse
