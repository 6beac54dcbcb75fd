#include "module_crypto.h"

#include "core/digest.h"
#include "core/openssl_handles.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <limits>

namespace kasse {

namespace {

// OpenSSL's name for secp192r1. Its group order has 192 bits, so r and s fit in kSignatureHalf =
// 24 bytes; another curve would need another half length.
constexpr const char* kCurve = "prime192v1";
// 20 * 366 days = 7320 days = 632448000 seconds, slightly more than 20 calendar years and still
// within a 32-bit long.
constexpr long kValiditySeconds = 20L * 366 * 24 * 3600;

// The key type is tested before the group name, because the DER decoder in FromDer also accepts
// other kinds of key, such as RSA.
bool IsModuleCurve(EVP_PKEY* key)
{
    char name[64] = {};
    size_t length = 0;
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
           EVP_PKEY_get_utf8_string_param(key, "group", name, sizeof name, &length) == 1 &&
           std::string(name, length) == kCurve;
}

// The certificate is passed as issuer and subject alike because it is self-signed. The value
// "hash" is computed from the subject's public key, so that key must be set before this is called
// for the key identifier.
bool AddExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool AddName(X509_NAME* name, const char* field, const std::string& value)
{
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
}

} // namespace

struct ModuleKey::Impl
{
    PkeyPtr key;
};

ModuleKey::ModuleKey(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ModuleKey::~ModuleKey() = default;

Result<std::unique_ptr<ModuleKey>> ModuleKey::Generate()
{
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kCurve));
    if (!key)
        return Result<std::unique_ptr<ModuleKey>>::Failure("the module key pair could not be generated");
    auto impl = std::make_unique<Impl>();
    impl->key = std::move(key);
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<ModuleKey>(new ModuleKey(std::move(impl)));
}

Result<std::unique_ptr<ModuleKey>> ModuleKey::FromDer(const Bytes& privateKeyDer)
{
    if (privateKeyDer.size() > static_cast<std::size_t>(std::numeric_limits<long>::max()))
        return Result<std::unique_ptr<ModuleKey>>::Failure("the private key is unreadable");
    // The decoder advances the pointer it is given, hence a separate variable.
    const unsigned char* p = privateKeyDer.data();
    PkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(privateKeyDer.size())));
    if (!key || !IsModuleCurve(key.get()))
        return Result<std::unique_ptr<ModuleKey>>::Failure(
            "the private key is unreadable or not on secp192r1");
    auto impl = std::make_unique<Impl>();
    impl->key = std::move(key);
    return std::unique_ptr<ModuleKey>(new ModuleKey(std::move(impl)));
}

Result<Bytes> ModuleKey::PrivateKeyDer() const
{
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(m_impl->key.get(), &der);
    if (length <= 0)
        return Result<Bytes>::Failure("the private key could not be encoded");
    Bytes out(der, der + length);
    // The buffer was allocated by OpenSSL and holds the private key, so it is wiped as it is
    // freed. The returned copy still contains the key and is the caller's to protect.
    OPENSSL_clear_free(der, static_cast<size_t>(length));
    return out;
}

Result<Bytes> ModuleKey::MakeCertificate(const std::string& tpId, std::uint32_t tpIdNo,
                                         const Bytes& serial) const
{
    X509Ptr cert(X509_new());
    if (!cert)
        return Result<Bytes>::Failure("the certificate could not be made");
    // The serial is read as an unsigned big-endian number: bytes 01 00 give 256. The certificate
    // takes its own copy, so both temporaries are freed here whether or not setting it worked.
    BIGNUM* serialNumber = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    ASN1_INTEGER* asn1Serial = serialNumber ? BN_to_ASN1_INTEGER(serialNumber, nullptr) : nullptr;
    BN_free(serialNumber);
    const bool serialSet = asn1Serial && X509_set_serialNumber(cert.get(), asn1Serial) == 1;
    ASN1_INTEGER_free(asn1Serial);

    X509_NAME* name = X509_get_subject_name(cert.get());
    // The order matters: the subject must be complete before it is copied to the issuer, the
    // public key must be present before its hash is taken, and the signature comes last because it
    // covers the rest. Version 2 is the encoding of X.509 v3, which extensions require. The first
    // failing step stops the chain.
    const bool ok = serialSet && X509_set_version(cert.get(), 2) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) &&
                    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) &&
                    AddName(name, "O", "Kasse security module simulation") && AddName(name, "CN", tpId) &&
                    AddName(name, "serialNumber", std::to_string(tpIdNo)) &&
                    X509_set_issuer_name(cert.get(), name) == 1 &&
                    X509_set_pubkey(cert.get(), m_impl->key.get()) == 1 &&
                    AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
                    AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature") &&
                    AddExtension(cert.get(), NID_subject_key_identifier, "hash") &&
                    X509_sign(cert.get(), m_impl->key.get(), EVP_sha256()) > 0;
    if (!ok)
        return Result<Bytes>::Failure("the certificate could not be made");

    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    if (length <= 0)
        return Result<Bytes>::Failure("the certificate could not be encoded");
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

bool ModuleKey::MatchesCertificate(const Bytes& certificateDer) const
{
    if (certificateDer.size() > static_cast<std::size_t>(std::numeric_limits<long>::max()))
        return false;
    const unsigned char* p = certificateDer.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())));
    // After decoding, p stands just behind the certificate, so this comparison rejects input with
    // trailing bytes.
    if (!cert || p != certificateDer.data() + certificateDer.size())
        return false;
    EVP_PKEY* publicKey = X509_get0_pubkey(cert.get());
    return publicKey && EVP_PKEY_eq(publicKey, m_impl->key.get()) == 1;
}

Result<Bytes> ModuleKey::Sign(const Bytes& data) const
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t length = 0;
    // The first EVP_DigestSign call, without a buffer, yields the maximum DER size; the second
    // writes the signature and sets length to the real size, which may be smaller. Parsing below
    // therefore uses length and not der.size().
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, m_impl->key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        return Result<Bytes>::Failure("signing failed");
    Bytes der(length);
    if (EVP_DigestSign(ctx.get(), der.data(), &length, data.data(), data.size()) != 1)
        return Result<Bytes>::Failure("signing failed");
    const unsigned char* p = der.data();
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)));
    if (!sig)
        return Result<Bytes>::Failure("signing failed");
    Bytes raw(2 * kSignatureHalf);
    // DER integers vary in length, so the numbers are padded on the left: an r of 23 bytes gets
    // one leading zero byte. A number that needs more than 24 bytes makes the call fail.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), kSignatureHalf) != kSignatureHalf ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + kSignatureHalf, kSignatureHalf) !=
            kSignatureHalf)
        return Result<Bytes>::Failure("signing failed");
    return raw;
}

bool ModuleKey::Verify(const Bytes& data, const Bytes& rawSignature) const
{
    return rawSignature.size() == 2 * kSignatureHalf &&
           VerifiesRawSignature(m_impl->key.get(), data, rawSignature);
}

struct Sha1Stream::Impl
{
    MdCtxPtr ctx;
    // True while the context can take data: false before a successful start, after a failed update
    // and after Finish.
    bool ok = false;
};

Sha1Stream::Sha1Stream() : m_impl(std::make_unique<Impl>())
{
    m_impl->ctx.reset(EVP_MD_CTX_new());
    m_impl->ok = m_impl->ctx && EVP_DigestInit_ex(m_impl->ctx.get(), EVP_sha1(), nullptr) == 1;
}

Sha1Stream::~Sha1Stream() = default;

Status Sha1Stream::Update(const Bytes& data)
{
    m_impl->ok = m_impl->ok && EVP_DigestUpdate(m_impl->ctx.get(), data.data(), data.size()) == 1;
    if (!m_impl->ok)
        return Status::Failure("SHA-1 over the data could not be computed (OpenSSL)");
    return {};
}

Result<Bytes> Sha1Stream::Finish()
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    const bool done = m_impl->ok && EVP_DigestFinal_ex(m_impl->ctx.get(), digest.data(), &length) == 1;
    m_impl->ok = false;
    if (!done)
        return Result<Bytes>::Failure("the SHA-1 digest could not be computed (OpenSSL)");
    digest.resize(length);
    return digest;
}

Bytes PinDigest(const Bytes& salt, const std::string& pin)
{
    Bytes input = salt;
    input.insert(input.end(), pin.begin(), pin.end());
    return Sha256(input);
}

bool ConstantTimeEqual(const Bytes& a, const Bytes& b)
{
    // The sizes must match first, since CRYPTO_memcmp reads a.size() bytes from both sides. Its
    // running time does not depend on where the contents differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<Bytes> RandomBytes(std::size_t count)
{
    Bytes out(count);
    // RAND_bytes takes an int, so a larger count is refused before the cast could change it.
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        return Result<Bytes>::Failure("no random bytes available");
    return out;
}

} // namespace kasse
