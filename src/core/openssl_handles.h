#pragma once

// Owners of the OpenSSL objects this program makes, one set for every file that
// talks to libcrypto (the module's keys, the verifier's certificates), and the one
// check of a signature in the module's raw form.

#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "bytes.h"

#include <memory>

namespace kasse {

template <auto Free>
struct OpenSslFree
{
    template <typename T>
    void operator()(T* p) const
    {
        Free(p);
    }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, OpenSslFree<ECDSA_SIG_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;

// ECDSA with SHA-256 over `data`; `rawSignature` is r and s, two halves of equal length
// (at most 132 bytes each), as the module answers them.
bool VerifiesRawSignature(EVP_PKEY* key, const Bytes& data, const Bytes& rawSignature);

} // namespace kasse
