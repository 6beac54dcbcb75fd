/*
 * Builds commands for the module tests and takes the answers apart again. Tag and Cat assemble
 * nested elements, Container and SaleRequest use them for a sale, and Command puts header and
 * length around the data. On the way back Sw and Data split an answer into status and content, and
 * Elements parses the content. ReadCertificate fetches the DER certificate that
 * VerifyWithCertificate needs to check a signature. The helpers keep no state of their own, but
 * ReadCertificate changes the file selected in the module.
 */
#include "module_test_support.h"

#include "core/numbers.h"
#include "protocol/packed_decimal.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>

namespace kasse::test {

// Spaces are dropped before pairing, so they may stand anywhere. An odd last digit is ignored, and
// a pair such as "zz" makes std::stoul throw.
Bytes H(const std::string& hex)
{
    Bytes out;
    std::string digits;
    for (const char c : hex) {
        if (c != ' ')
            digits.push_back(c);
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string Hex(const Bytes& bytes)
{
    return BytesToHexText(bytes);
}

Bytes Cat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Tag(std::uint8_t tag, const Bytes& value)
{
    Bytes out;
    AppendTlv(out, tag, value);
    return out;
}

// The length is a single byte, so data may hold at most 255 bytes. Empty data leaves the length
// byte out, which gives four header bytes and the closing 00.
Bytes Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data)
{
    Bytes out = {cla, ins, p1, p2};
    if (!data.empty()) {
        out.push_back(static_cast<std::uint8_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0x00);
    return out;
}

// The status is the last two bytes, high byte first: 90 00 gives 0x9000. Anything shorter gives 0.
std::uint16_t Sw(const Bytes& response)
{
    if (response.size() < 2)
        return 0;
    return static_cast<std::uint16_t>(response[response.size() - 2] << 8 | response.back());
}

Bytes Data(const Bytes& response)
{
    return response.size() < 2 ? Bytes() : Bytes(response.begin(), response.end() - 2);
}

// The tag follows from k, so k = 1 gives E1. D9 is present only for a non-zero turnoverNeg, and D6
// only when thirdParty is set. DA is a tenth of the turnover, cut to a whole number: 1234 gives
// 123.
Bytes Container(int k, std::int64_t turnover, std::int64_t turnoverNeg, const Bytes& rate,
                std::optional<std::int64_t> thirdParty)
{
    Bytes inner = Tag(0xD8, EncodeSignedBcd(turnover));
    if (turnoverNeg != 0)
        inner = Cat({inner, Tag(0xD9, EncodeSignedBcd(turnoverNeg))});
    inner = Cat({inner, Tag(0xDA, EncodeSignedBcd(turnover / 10)), Tag(0xDB, rate)});
    if (thirdParty)
        inner = Cat({inner, Tag(0xD6, EncodeSignedBcd(*thirdParty))});
    return Tag(static_cast<std::uint8_t>(0xE0 + k), inner);
}

Bytes SaleRequest(const std::vector<Bytes>& rest, const std::string& date)
{
    Bytes out = Cat({Tag(0xCD, DigitsToBcd(date)), H("CE 02 09 05"), Tag(0xC6, ToBytes("ich")),
                     Tag(0xC7, Bytes(20, 0x11)), H("C8 02 03 D2")});
    for (const Bytes& r : rest)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

Bytes ReportDateTime()
{
    return H("CD 04 20 26 12 14 CE 02 09 05");
}

// Walks the elements and removes some, correcting container lengths on the way. E1 08 D8 01 05 DA
// 01 01 DB 00 becomes E1 05 D8 01 05 DB 00: DA takes three bytes with it, so 8 becomes 5. It works
// on its own copy of the bytes.
Bytes QrCompact(Bytes b)
{
    std::size_t offset = 0;
    std::size_t lengthAt = 0;
    auto kept = [](std::uint8_t t) {
        for (const int k : {0x9E, 0xC4, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xD8, 0xDB}) {
            if (t == k)
                return true;
        }
        return false;
    };
    while (offset < b.size()) {
        const std::uint8_t tag = b[offset];
        // Tag, one length byte and the value; a tag at the very end counts as one byte.
        const std::size_t size = offset + 1 < b.size() ? 2u + b[offset + 1] : 1u;
        if (kept(tag)) {
            offset += size;
        } else if (tag == 0xC8 || tag == 0xE7 || tag == 0xE8 || tag == 0xD9 || tag == 0xDA) {
            if (offset + size > b.size())
                break;
            // The offset stays put, because the next element has moved into this place.
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(offset),
                    b.begin() + static_cast<std::ptrdiff_t>(offset + size));
            // lengthAt belongs to the container entered last, so D9 and DA are expected inside
            // one.
            if (tag == 0xD9 || tag == 0xDA)
                b[lengthAt] = static_cast<std::uint8_t>(b[lengthAt] - size);
        } else if (tag >= 0xE1 && tag <= 0xE6) {
            // Steps over tag and length only, so that the elements inside are visited too.
            lengthAt = offset + 1;
            offset += 2;
        } else {
            offset += 1;
        }
    }
    return b;
}

bool VerifyWithCertificate(const Bytes& certificateDer, const Bytes& data, const Bytes& rawSignature)
{
    // The raw signature is r and s, 24 bytes each. OpenSSL expects them as a DER structure, hence
    // the conversion below.
    if (rawSignature.size() != 48)
        return false;
    const unsigned char* p = certificateDer.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size()));
    if (cert == nullptr)
        return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature object takes over both numbers, so ECDSA_SIG_free releases them as well.
    ECDSA_SIG_set0(sig, BN_bin2bn(rawSignature.data(), 24, nullptr),
                   BN_bin2bn(rawSignature.data() + 24, 24, nullptr));
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Hashes the data itself, so callers pass the message and not its digest. The public key is
    // borrowed from cert, which must live until this is done.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1 &&
                    EVP_DigestVerify(ctx, der, static_cast<size_t>(length), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    X509_free(cert);
    return ok;
}

Bytes ReadCertificate(ZemModule& module)
{
    EXPECT_EQ(Sw(module.Process(H("00 A4 00 0C 02 11 10"))), sw::kOk);
    Bytes collected;
    std::size_t total = 0;
    std::uint8_t le = 0;
    do {
        const std::size_t offset = collected.size();
        const Bytes response = module.Process(Bytes{0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8),
                                                    static_cast<std::uint8_t>(offset & 0xFF), le});
        EXPECT_EQ(Sw(response), sw::kOk) << "offset " << offset;
        const Bytes block = Data(response);
        // An empty block ends the loop, which would otherwise ask for the same offset forever.
        if (block.empty())
            break;
        collected.insert(collected.end(), block.begin(), block.end());
        // Bytes 2 and 3 are the DER length and 4 is the size of that header: 01 F4 gives 500 + 4 =
        // 504.
        if (offset == 0)
            total = (static_cast<std::size_t>(block[2]) << 8 | block[3]) + 4;
        // Asks for just the rest in the last read: after 256 of 504 bytes, le becomes 248.
        // Otherwise it stays 0.
        if (total > collected.size() && total - collected.size() < 256)
            le = static_cast<std::uint8_t>(total - collected.size());
    } while (collected.size() < total);
    return collected;
}

// Data that cannot be split is recorded as a failure and gives an empty list.
std::vector<Tlv> Elements(const Bytes& data)
{
    auto elements = SplitElements(data);
    EXPECT_TRUE(elements) << Hex(data);
    return elements ? std::move(elements).value() : std::vector<Tlv>{};
}

} // namespace kasse::test
