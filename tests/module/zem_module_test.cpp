#include "module/records.h"
#include "module/zem_module.h"
#include "module_test_support.h"
#include "protocol/big_endian.h"
#include "protocol/element_order.h"
#include "protocol/packed_decimal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <random>
#include <set>

namespace kasse {
namespace {

using test::Cat;
using test::Command;
using test::Container;
using test::Data;
using test::Elements;
using test::H;
using test::Hex;
using test::ReportDateTime;
using test::SaleRequest;
using test::Sw;
using test::Tag;

// SELECT by name: the length byte 08 covers the eight name bytes after it. Make sends this for
// every module it creates; tests that create or reopen a module themselves must send it too.
const Bytes kSelect = H("00 A4 04 00 08 D2 76 00 01 48 5A 45 4D");
// Rates are two bytes of packed digits, so 19 00 and 07 00 appear unchanged as the value of DB in
// containers and reports.
const Bytes kRate19 = H("19 00");
const Bytes kRate7 = H("07 00");

// The buffer starts at the largest digest size OpenSSL can produce and is cut to the length
// EVP_Digest reports, so one helper serves both the 20-byte SHA-1 and the 32-byte SHA-256.
Bytes Sha(const EVP_MD* md, const Bytes& data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
    out.resize(length);
    return out;
}

Bytes Transaction(const Bytes& request)
{
    return Command(0x80, 0x40, 0x00, 0x00, request);
}

// P1 picks the report: 01 closes and signs the period, 02 reports it unsigned, 03 covers a span of
// months, 04 activates with a PIN and 05 deactivates. Date and time go first because the module
// refuses them missing or out of order; extra elements follow.
Bytes Report(std::uint8_t p1, const Bytes& extra = {})
{
    return Command(0x80, 0x42, p1, 0x00, Cat({ReportDateTime(), extra}));
}

// The PIN travels as characters, not packed digits, so a test can also send something that is no
// PIN, such as 12a456.
Bytes Activation(const std::string& pin)
{
    return Report(0x04, Tag(0xC3, ToBytes(pin)));
}

// Returns a pointer into the vector, or null when the tag is absent. Passing a temporary vector
// works only while the pointer is used in the same full expression; keep the vector in a variable
// to use the result later. Only the given level is searched, so elements nested inside a container
// are not found.
const Tlv* Find(const std::vector<Tlv>& elements, std::uint8_t tag)
{
    for (const Tlv& e : elements) {
        if (e.tag == tag)
            return &e;
    }
    return nullptr;
}

// Reads big-endian: 00 00 03 E9 gives 1001. An empty value gives 0, and with more than four bytes
// the leading ones are shifted out.
std::uint32_t Number(const Bytes& value)
{
    std::uint32_t n = 0;
    for (const std::uint8_t b : value)
        n = n << 8 | b;
    return n;
}

class ModuleTest : public ::testing::Test
{
protected:
    std::unique_ptr<ZemModule> Make(ModuleCreateOptions options = {}, const std::string& name = "module.db")
    {
        if (!options.tpIdNo)
            options.tpIdNo = 1001; // the number the expected answers name
        auto module = ZemModule::Create(m_dir.File(name), options);
        EXPECT_TRUE(module.ok()) << module.error();
        if (!module.ok())
            return nullptr;
        EXPECT_EQ(Sw((*module)->Process(kSelect)), sw::kOk);
        return std::move(module).value();
    }

    // Skips the PIN step by creating the module already activated. It uses the default file name,
    // so a test needing a second active module has to place that one elsewhere.
    std::unique_ptr<ZemModule> MakeActive(int generation = 2, bool debugHash = false)
    {
        ModuleCreateOptions options;
        options.generation = generation;
        options.activated = true;
        options.debugHash = debugHash;
        return Make(options);
    }

    // Reads the count from the status object, as a register would. If C2 is missing the result is
    // 0xFFFFFFFF, so a failed read cannot pass for a count of zero. The application must be
    // selected.
    static std::uint32_t SignedCount(ZemModule& module)
    {
        const std::vector<Tlv> status = Elements(Data(module.Process(H("00 CA 01 F1 00"))));
        const Tlv* c2 = Find(status, 0xC2);
        return c2 ? Number(c2->value) : 0xFFFFFFFF;
    }

    // Answered sale: checks the status and returns the response data.
    static Bytes Sell(ZemModule& module, const Bytes& request)
    {
        const Bytes response = module.Process(Transaction(request));
        EXPECT_EQ(Sw(response), sw::kOk) << Hex(request);
        return Data(response);
    }

    // Holds the database files; a module can be destroyed and opened again from here within the
    // same test.
    test::TempDir m_dir;
};

TEST_F(ModuleTest, AtrIsFixedAndCarriesAValidCheckByte)
{
    const Bytes& atr = ZemModule::Atr();
    EXPECT_EQ(atr, H("3B 8A 80 01 4B 41 53 53 45 2D 5A 45 4D 31 0A"));
    // The check byte makes the XOR of everything after the first byte come out as zero: the bytes
    // before it XOR to 0A, which is also the last byte. The loop starts at 1 because the initial
    // 3B is not part of the sum.
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < atr.size(); ++i)
        check = static_cast<std::uint8_t>(check ^ atr[i]);
    EXPECT_EQ(check, 0);
}

TEST_F(ModuleTest, CommandsAreRefusedUntilTheApplicationIsSelected)
{
    // Created directly, since Make would already have selected the application.
    auto created = ZemModule::Create(m_dir.File("m.db"), ModuleCreateOptions{});
    ASSERT_TRUE(created.ok()) << created.error();
    ZemModule& module = **created;
    EXPECT_EQ(Sw(module.Process(H("00 CA 01 F1 00"))), sw::kConditions);
    EXPECT_EQ(Sw(module.Process(H("00 A4 00 0C 02 11 10"))), sw::kConditions);
    // Differs from the right name in its last byte only, so a matching prefix is not enough to
    // select.
    EXPECT_EQ(Sw(module.Process(H("00 A4 04 00 08 D2 76 00 01 48 5A 45 00"))), sw::kNotFound);
    EXPECT_EQ(Sw(module.Process(kSelect)), sw::kOk);
    EXPECT_EQ(Sw(module.Process(H("00 CA 01 F1 00"))), sw::kOk);
    // A reset drops the selection, so the command that just succeeded is refused again.
    module.Reset();
    EXPECT_EQ(Sw(module.Process(H("00 CA 01 F1 00"))), sw::kConditions);
}

TEST_F(ModuleTest, MalformedAndUnknownCommandsGetTheirStatusWords)
{
    auto module = Make();
    // The rows run one after another on the same module, so none may leave state that a later one
    // trips over: READ BINARY expects that the two failed file selections before it selected
    // nothing. The class is checked before the length, since a lone A0 gives kClaUnknown while
    // three bytes of a known class give kWrongLength. In the extended row, 00 01 00 announces 256
    // data bytes and one follows.
    const struct
    {
        const char* name;
        Bytes command;
        std::uint16_t status;
    } cases[] = {
        {"empty", {}, sw::kWrongLength},
        {"three bytes", H("00 A4 04"), sw::kWrongLength},
        {"Lc beyond the data", H("00 A4 04 00 08 D2 76 00"), sw::kWrongLength},
        {"Lc short of the data", H("00 A4 04 00 01 D2 76 00 01"), sw::kWrongLength},
        {"extended Lc beyond the data", H("80 40 00 00 00 01 00 CD"), sw::kWrongLength},
        {"unknown class", H("A0 A4 04 00 08 D2 76 00 01 48 5A 45 4D"), sw::kClaUnknown},
        {"unknown class, short", H("A0"), sw::kClaUnknown},
        {"unknown instruction", H("00 12 00 00 00"), sw::kInsUnknown},
        {"proprietary class on SELECT", H("80 A4 04 00 08 D2 76 00 01 48 5A 45 4D"), sw::kClaUnknown},
        {"plain class on TRANSACTION", Command(0x00, 0x40, 0, 0, H("CD 00")), sw::kClaUnknown},
        {"unknown GET DATA object", H("00 CA 01 F9 00"), sw::kDataNotFound},
        {"GET DATA with data", H("00 CA 01 F1 01 00 00"), sw::kWrongLength},
        {"unknown file", H("00 A4 00 0C 02 22 22"), sw::kNotFound},
        {"file id of one byte", H("00 A4 00 0C 01 11"), sw::kWrongLength},
        {"READ BINARY before the file", H("00 B0 00 00 00"), sw::kConditions},
        {"HASH with other P1 P2", H("00 2A 9E 9A 01 00 00"), sw::kWrongP1P2},
        {"REPORT variant 06", Report(0x06), sw::kWrongP1P2},
        {"TRANSACTION with broken element", Transaction(H("CD 04 20 26")), sw::kWrongLength},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sw(module->Process(c.command)), c.status) << c.name;
    EXPECT_EQ(Sw(module->Process(H("00 CA 01 F1 00"))), sw::kOk) << "the selection survives bad commands";
}

TEST_F(ModuleTest, StatusLayoutNamesStateVersionIdentityAndCounters)
{
    // The layout is the same for both generations and only the version text differs. Each pass
    // needs its own file name because both modules live in the same directory.
    for (const int generation : {1, 2}) {
        ModuleCreateOptions options;
        options.generation = generation;
        // These values make the expected bytes easy to follow: AB12 becomes 41 42 31 32, and 256
        // becomes 00 00 01 00, which also shows the byte order of C5.
        options.tpId = "AB12";
        options.tpIdNo = 256;
        auto module = Make(options, "gen" + std::to_string(generation) + ".db");
        const Bytes status = Data(module->Process(H("00 CA 01 F1 00")));
        const Bytes version = ToBytes(generation == 1 ? "T.1.1-SIM" : "T.2.0-SIM");
        // The serial is taken from Info() rather than written out; the test fixes its length and
        // its place in the status.
        const Bytes serial = module->Info().chipSerial;
        ASSERT_EQ(serial.size(), 8u);
        // A new module reports state 02, zero signed sales and reports, an all-zero first month
        // and no months. D4 is the number of month slots left, 255 minus those in use, hence FF
        // here.
        EXPECT_EQ(status, Cat({H("F1 01 02"), Tag(0xC0, version), H("C4 04 41 42 31 32 C5 04 00 00 01 00"),
                               Tag(0xC1, serial),
                               H("C2 04 00 00 00 00 D5 04 00 00 00 00 CC 03 00 00 00 CF 01 00 D4 01 FF")}))
            << Hex(status);
    }
    auto module = Make({}, "third.db");
    // With nothing booked the month list is an empty CF, and CC is still present with zeros.
    EXPECT_EQ(module->Process(H("00 CA 01 F2 00")), H("CC 03 00 00 00 CF 00 90 00"));
    EXPECT_EQ(module->Process(H("00 CA 01 F3 00")), H("F3 01 14 90 00"));
    EXPECT_EQ(module->Process(H("00 CA 01 F4 00")), H("81 01 01 82 01 02 83 01 13 90 00"));
}

// Modules made on different machines must not share an identity: a module made without a
// number draws one of ten digits, the same in its answers and its certificate.
TEST_F(ModuleTest, AModuleMadeWithoutANumberDrawsOneOfTenDigits)
{
    std::set<std::uint32_t> drawn;
    bool below = false;
    bool above = false;
    for (int i = 0; i < 2000; ++i) {
        const Result<std::uint32_t> n = DrawTpIdNo();
        ASSERT_TRUE(n) << n.error();
        ASSERT_GE(*n, 1000000000u);
        drawn.insert(*n);
        below = below || *n < 0x80000000u;
        above = above || *n >= 0x80000000u;
    }
    EXPECT_GT(drawn.size(), 1990u);
    EXPECT_TRUE(below && above) << "the whole range is drawn from";

    std::vector<std::uint32_t> numbers;
    for (const char* name : {"one.db", "two.db"}) {
        auto created = ZemModule::Create(m_dir.File(name), ModuleCreateOptions{});
        ASSERT_TRUE(created) << created.error();
        const std::uint32_t number = (*created)->Info().tpIdNo;
        EXPECT_GE(number, 1000000000u);
        numbers.push_back(number);
        ASSERT_EQ(Sw((*created)->Process(kSelect)), sw::kOk);
        const std::vector<Tlv> status = Elements(Data((*created)->Process(H("00 CA 01 F1 00"))));
        ASSERT_GE(status.size(), 4u);
        EXPECT_EQ(status[3].value, BigEndian32(number));
        const Bytes certificate = test::ReadCertificate(**created);
        const unsigned char* p = certificate.data();
        X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
        ASSERT_NE(x509, nullptr);
        char subject[256] = {};
        X509_NAME_oneline(X509_get_subject_name(x509), subject, sizeof subject);
        EXPECT_NE(std::string(subject).find("serialNumber=" + std::to_string(number)), std::string::npos)
            << subject;
        X509_free(x509);
    }
    EXPECT_NE(numbers[0], numbers[1]);
}

TEST_F(ModuleTest, CertificateReadsInBlocksAndCarriesTheSigningKey)
{
    ModuleCreateOptions options;
    options.tpId = "TESTZEM";
    options.tpIdNo = 4711;
    options.activated = true;
    auto module = Make(options);
    const Bytes certificate = test::ReadCertificate(*module);
    ASSERT_GE(certificate.size(), 256u);
    EXPECT_LT(certificate.size(), 2051u);
    // 30 82 opens a DER sequence whose length takes two bytes, the form needed for contents of 256
    // bytes or more.
    EXPECT_EQ(certificate[0], 0x30);
    EXPECT_EQ(certificate[1], 0x82);
    EXPECT_EQ(certificate, module->Info().certificate);

    // d2i_X509 moves the pointer it is given past what it parsed, so it gets a copy. The X509 it
    // returns belongs to the caller and is freed below; the checks in between are EXPECTs, so they
    // cannot leave the function before that.
    const unsigned char* p = certificate.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    ASSERT_NE(x509, nullptr);
    char subject[256] = {};
    X509_NAME_oneline(X509_get_subject_name(x509), subject, sizeof subject);
    EXPECT_NE(std::string(subject).find("CN=TESTZEM"), std::string::npos) << subject;
    EXPECT_NE(std::string(subject).find("4711"), std::string::npos) << subject;
    X509_free(x509);

    // Past the end: wrong offset; a read asking for more than is left gets the rest.
    const std::size_t size = certificate.size();
    // P1 and P2 carry the offset, high byte first. No file is selected here: the reads depend on
    // the certificate file still being selected after ReadCertificate.
    EXPECT_EQ(Sw(module->Process(Bytes{0x00, 0xB0, static_cast<std::uint8_t>(size >> 8),
                                       static_cast<std::uint8_t>(size & 0xFF), 0x00})),
              sw::kWrongOffset);
    // Asks for 16 bytes where 3 are left and must get exactly those 3.
    const Bytes tail = module->Process(Bytes{0x00, 0xB0, static_cast<std::uint8_t>((size - 3) >> 8),
                                             static_cast<std::uint8_t>((size - 3) & 0xFF), 0x10});
    EXPECT_EQ(Data(tail), Bytes(certificate.end() - 3, certificate.end()));

    // The certificate's key checks what the module signs.
    const Bytes request = SaleRequest({Container(1, 119, 0, kRate19)});
    const Bytes response = Sell(*module, request);
    // The payload ends with the signature element: tag 9E, length 30 and 48 bytes, 50 in total.
    // The signature covers everything before that element, so the last 50 bytes are left out of
    // the signed part and the last 48 are the signature.
    const Bytes payload = test::QrCompact(Cat({request, response}));
    ASSERT_GT(payload.size(), 50u);
    EXPECT_TRUE(test::VerifyWithCertificate(certificate, Bytes(payload.begin(), payload.end() - 50),
                                            Bytes(payload.end() - 48, payload.end())));
}

TEST_F(ModuleTest, HashGivesSha1OfChainedAndLastBlocks)
{
    auto module = Make();
    ASSERT_EQ(Sw(module->Process(H("00 A4 00 0C 02 11 10"))), sw::kOk);
    // The lengths sit around the block size of 128: 0 sends an empty last block, 128 fits in one
    // command, 129 needs one chained block and a last byte, and 300 goes as 128, 128 and 44.
    for (const std::size_t length : {0u, 1u, 127u, 128u, 129u, 300u, 1000u}) {
        Bytes data(length);
        for (std::size_t i = 0; i < length; ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        std::size_t offset = 0;
        // Strictly greater, so data of exactly 128 bytes goes out as the last block and the final
        // command is empty only for empty input.
        while (length - offset > 128) {
            const Bytes block(data.begin() + static_cast<std::ptrdiff_t>(offset),
                              data.begin() + static_cast<std::ptrdiff_t>(offset + 128));
            // Class 10 marks a block with more to follow. It is answered with a status and the
            // digest comes with the class 00 command that ends the chain.
            ASSERT_EQ(Sw(module->Process(Command(0x10, 0x2A, 0x90, 0x80, block))), sw::kOk);
            offset += 128;
        }
        const Bytes last(data.begin() + static_cast<std::ptrdiff_t>(offset), data.end());
        // Built by hand so that the length byte is written even when it is zero; the closing 00
        // asks for the digest. The last block is at most 128 bytes, so its length fits in one
        // byte.
        Bytes command = {0x00, 0x2A, 0x90, 0x80, static_cast<std::uint8_t>(last.size())};
        command.insert(command.end(), last.begin(), last.end());
        command.push_back(0x00);
        const Bytes response = module->Process(command);
        EXPECT_EQ(Sw(response), sw::kOk) << length;
        EXPECT_EQ(Data(response), Sha(EVP_sha1(), data)) << length;
    }

    // Another command between the blocks ends the chain; the next digest starts afresh.
    ASSERT_EQ(Sw(module->Process(Command(0x10, 0x2A, 0x90, 0x80, Bytes(128, 0xAA)))), sw::kOk);
    module->Process(H("00 CA 01 F3 00"));
    EXPECT_EQ(Data(module->Process(Command(0x00, 0x2A, 0x90, 0x80, H("01 02")))),
              Sha(EVP_sha1(), H("01 02")));
}

TEST_F(ModuleTest, TransportPinActivatesOnceAndBlocksAfterThreeWrongTries)
{
    // Not activated, so both the sale and the closing are refused before any PIN is tried.
    auto module = Make();
    EXPECT_EQ(Sw(module->Process(Transaction(SaleRequest({Container(1, 119, 0, kRate19)})))),
              sw::kConditions);
    EXPECT_EQ(Sw(module->Process(Report(0x01))), sw::kConditions);
    EXPECT_EQ(Sw(module->Process(Activation("12a456"))), sw::kWrongData) << "not a PIN: no try used";
    // The low digit of 63Cx is the number of tries left: C2 after the first wrong PIN, C1 after
    // the second.
    EXPECT_EQ(Sw(module->Process(Activation("000000"))), 0x63C2);
    EXPECT_EQ(Sw(module->Process(Activation("999999"))), 0x63C1);
    EXPECT_EQ(module->Info().pinTriesLeft, 1);

    // The right PIN on the last try activates the module and, as checked below, puts the try
    // counter back to 3.
    const Bytes right = module->Process(Activation("123456"));
    ASSERT_EQ(Sw(right), sw::kOk);
    const Bytes report = Data(right);
    ASSERT_GT(report.size(), 50u);
    const Bytes body(report.begin(), report.end() - 50);
    // The state in the signed report is already 03, the one after activation. D5 is 1, so neither
    // the refused closing nor the wrong PINs used up a report number, and CB is 0 because nothing
    // has been sold.
    EXPECT_EQ(body, Cat({H("F1 01 03"), Tag(0xC4, ToBytes(kDefaultTpId)), H("C5 04 00 00 03 E9"),
                         H("D5 04 00 00 00 01 CB 04 00 00 00 00")}))
        << Hex(report);
    EXPECT_EQ(Bytes(report.end() - 50, report.end() - 48), H("9E 30"));
    EXPECT_TRUE(test::VerifyWithCertificate(module->Info().certificate, body,
                                            Bytes(report.end() - 48, report.end())));
    EXPECT_EQ(module->Info().lifecycle, 0x03);
    EXPECT_EQ(module->Info().pinTriesLeft, 3);
    EXPECT_EQ(Sw(module->Process(Activation("123456"))), sw::kConditions) << "already active";
}

TEST_F(ModuleTest, ABlockedPinStaysBlockedAcrossPowerCuts)
{
    {
        // The inner scope destroys the module before the file is opened again, so what the second
        // half sees must have come from the file.
        auto module = Make();
        EXPECT_EQ(Sw(module->Process(Activation("000001"))), 0x63C2);
        EXPECT_EQ(Sw(module->Process(Activation("000002"))), 0x63C1);
        EXPECT_EQ(Sw(module->Process(Activation("000003"))), 0x63C0);
        EXPECT_EQ(Sw(module->Process(Activation("123456"))), sw::kPinBlocked);
    }
    auto reopened = ZemModule::Open(m_dir.File("module.db"));
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    (*reopened)->Process(kSelect);
    // Even the right PIN is refused now: the block is stored and reopening gives no new tries. The
    // lifecycle stays at 02, not activated.
    EXPECT_EQ(Sw((*reopened)->Process(Activation("123456"))), sw::kPinBlocked);
    EXPECT_EQ((*reopened)->Info().lifecycle, 0x02);
}

TEST_F(ModuleTest, TransactionAnswersIdentitySequenceAndAVerifiableSignature)
{
    // The debug option adds a fifth element, 9A, with the SHA-256 of the signed data, which lets
    // the rebuilt data be compared directly as well as through the signature.
    auto module = MakeActive(2, true);
    const Bytes request =
        SaleRequest({H("C9 00"), Container(1, 69, 50, kRate19), Container(3, 500, 0, kRate7)});
    // Sending the same request twice shows that a repeat is a new sale: it gets the next sequence
    // number and its own signature.
    for (std::uint32_t expected = 1; expected <= 2; ++expected) {
        const Bytes response = Sell(*module, request);
        const std::vector<Tlv> e = Elements(response);
        ASSERT_EQ(e.size(), 5u) << Hex(response);
        EXPECT_EQ(e[0].tag, 0xC4);
        EXPECT_EQ(e[0].value, ToBytes(kDefaultTpId));
        EXPECT_EQ(e[1].tag, 0xC5);
        EXPECT_EQ(e[1].value, H("00 00 03 E9"));
        EXPECT_EQ(e[2].tag, 0xCB);
        EXPECT_EQ(Number(e[2].value), expected);
        EXPECT_EQ(e[3].tag, 0x9E);
        ASSERT_EQ(e[3].value.size(), 48u);
        EXPECT_EQ(e[4].tag, 0x9A);

        // Anybody holding the receipt's payload can rebuild the signed data. (The debug
        // digest is left out: the payload walk would step through it byte by byte.)
        const Bytes payload = test::QrCompact(Cat({request, Bytes(response.begin(), response.end() - 34)}));
        const Bytes signedData(payload.begin(), payload.end() - 50);
        // The sequence number comes last in the signed data, right before the signature element in
        // the payload.
        EXPECT_EQ(Bytes(signedData.end() - 6, signedData.end()), Cat({H("CB 04"), e[2].value}));
        // Without C8 (4 bytes), D9 (4) and the two DA (3 and 4); with C4, C5 and CB.
        EXPECT_EQ(signedData.size(), request.size() - 15 + (2 + 8) + 6 + 6);
        EXPECT_TRUE(test::VerifyWithCertificate(module->Info().certificate, signedData, e[3].value));
        EXPECT_EQ(e[4].value, Sha(EVP_sha256(), signedData));
    }
    EXPECT_EQ(SignedCount(*module), 2u);
}

TEST_F(ModuleTest, TransactionRefusesWhatTheRequestLayoutDoesNotAllowAndChangesNothing)
{
    auto module = MakeActive();
    const Bytes c1 = Container(1, 119, 0, kRate19);
    const Bytes head = Cat({H("CD 04 20 26 12 14 CE 02 09 05"), Tag(0xC7, Bytes(20, 1))});
    const struct
    {
        const char* name;
        Bytes request;
        std::uint16_t status;
    } cases[] = {
        {"month 13", SaleRequest({c1}, "20261314"), sw::kWrongData},
        {"30 February", SaleRequest({c1}, "20260230"), sw::kWrongData},
        {"not packed digits",
         Cat({H("CD 04 20 26 12 1A CE 02 09 05"), Tag(0xC7, Bytes(20, 1)), H("C8 02 03 D2"), c1}),
         sw::kWrongData},
        {"hour 24", Cat({H("CD 04 20 26 12 14 CE 02 24 00"), Tag(0xC7, Bytes(20, 1)), H("C8 02 03 D2"), c1}),
         sw::kWrongData},
        {"digest of 19 bytes",
         Cat({H("CD 04 20 26 12 14 CE 02 09 05"), Tag(0xC7, Bytes(19, 1)), H("C8 02 03 D2")}),
         sw::kWrongData},
        {"no digest", Cat({H("CD 04 20 26 12 14 CE 02 09 05 C8 02 03 D2"), c1}), sw::kWrongData},
        {"no currency", Cat({head, c1}), sw::kWrongData},
        {"time before date",
         Cat({H("CE 02 09 05 CD 04 20 26 12 14"), Tag(0xC7, Bytes(20, 1)), H("C8 02 03 D2")}),
         sw::kWrongData},
        {"unknown element", SaleRequest({H("F0 00"), c1}), sw::kWrongData},
        {"container twice", SaleRequest({c1, c1}), sw::kWrongData},
        {"containers out of order", SaleRequest({Container(2, 1, 0, kRate7), c1}), sw::kWrongData},
        {"marker with a value", SaleRequest({H("CA 01 00"), c1}), sw::kWrongData},
        {"agency total on generation 2", SaleRequest({c1, H("E7 04 D8 02 01 0C")}), sw::kWrongData},
        {"amount with a bad sign nibble", SaleRequest({H("E1 0C D8 02 11 9A DA 02 01 9C DB 02 19 00")}),
         sw::kWrongData},
        {"container without VAT", SaleRequest({H("E1 08 D8 02 11 9C DB 02 19 00")}), sw::kWrongData},
        {"negative turnoverNeg", SaleRequest({H("E1 10 D8 02 11 9C D9 02 01 0D DA 02 01 9C DB 02 19 00")}),
         sw::kWrongData},
        {"rate of three bytes", SaleRequest({H("E1 0D D8 02 11 9C DA 02 01 9C DB 03 00 19 00")}),
         sw::kWrongData},
        {"amount of 19 digits",
         SaleRequest({H("E1 14 D8 0A 12 34 56 78 90 12 34 56 78 9C DA 02 01 9C DB 02 19 00")}),
         sw::kWrongData},
        {"container length past its elements", SaleRequest({H("E1 0D D8 02 11 9C DA 02 01 9C DB 03 19 00")}),
         sw::kWrongLength},
        {"truncated element", Cat({SaleRequest({c1}), H("C9")}), sw::kWrongLength},
        // Whether every element lies whole in its bytes is asked first, also inside the containers.
        {"unknown element before a cut container",
         SaleRequest({H("F0 00"), H("E1 0D D8 02 11 9C DA 02 01 9C DB 03 19 00")}), sw::kWrongLength},
        {"operator with a blank",
         Cat({H("CD 04 20 26 12 14 CE 02 09 05"), Tag(0xC6, ToBytes("i h")), Tag(0xC7, Bytes(20, 1)),
              H("C8 02 03 D2"), c1}),
         sw::kWrongData},
        {"operator with DEL",
         Cat({H("CD 04 20 26 12 14 CE 02 09 05"), Tag(0xC6, ToBytes("i\x7F")), Tag(0xC7, Bytes(20, 1)),
              H("C8 02 03 D2"), c1}),
         sw::kWrongData},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sw(module->Process(Transaction(c.request))), c.status) << c.name;
    EXPECT_EQ(SignedCount(*module), 0u);
    EXPECT_TRUE(Find(Elements(Data(module->Process(Report(0x02)))), 0xE1) == nullptr);
}

TEST_F(ModuleTest, VerifySignatureAcceptsTheRegistersCommandAndRejectsAnyChange)
{
    auto module = MakeActive();
    // The run without containers shows that a sale can be signed and verified with its header
    // alone.
    for (const bool withContainers : {true, false}) {
        // This is the part the verify command shares with the sale. It has no currency, because
        // the signed data leaves C8 out.
        const Bytes common = Cat({H("CD 04 20 26 12 14 CE 02 09 05"), Tag(0xC6, ToBytes("ich")),
                                  Tag(0xC7, Bytes(20, 0x11)), H("CA 00")});
        const Bytes containers =
            withContainers ? Cat({Container(1, 69, 50, kRate19), Container(2, 7, 0, kRate7)}) : Bytes();
        // Takes the two bytes of CA 00 off the end, inserts C8 and puts CA 00 back, so the sale
        // has its elements in the required order.
        const Bytes request =
            Cat({Bytes(common.begin(), common.end() - 2), H("C8 02 03 D2 CA 00"), containers});
        const std::vector<Tlv> response = Elements(Sell(*module, request));
        // Without the debug digest the answer is C4, C5, CB and 9E, so index 2 is the sequence
        // number and index 3 the signature.
        ASSERT_EQ(response.size(), 4u);
        const Bytes seq = Tag(0xCB, response[2].value);
        const Bytes signature = Tag(0x9E, response[3].value);

        // In the verify command the sequence number stands before the containers, unlike in the
        // signed data, where it comes last. The module has to put the elements back into the
        // signed order itself.
        const Bytes good = Cat({common, seq, containers, signature});
        EXPECT_EQ(Sw(module->Process(Command(0x80, 0x44, 0, 0, good))), sw::kOk) << withContainers;

        Bytes otherSeq = Cat({common, Tag(0xCB, H("00 00 00 63")), containers, signature});
        EXPECT_EQ(Sw(module->Process(Command(0x80, 0x44, 0, 0, otherSeq))), sw::kWrongData);
        Bytes flipped = good;
        // The date element takes bytes 0 to 5 and the time header 6 and 7, so byte 8 is the hour.
        // 09 becomes 08, still a valid hour, so the refusal comes from the signature and not from
        // the time check.
        flipped[8] ^= 0x01; // the hour
        EXPECT_EQ(Sw(module->Process(Command(0x80, 0x44, 0, 0, flipped))), sw::kWrongData);
        EXPECT_EQ(Sw(module->Process(Command(0x80, 0x44, 0, 0, Cat({common, containers, signature})))),
                  sw::kWrongData)
            << "no sequence number";
    }
    EXPECT_EQ(Sw(module->Process(Command(0x80, 0x44, 0, 0, H("CD 04 20 26")))), sw::kWrongLength);
}

TEST_F(ModuleTest, UnsignedClosingReportsTheTotalsOfThePeriod)
{
    auto module = MakeActive();
    Sell(*module, SaleRequest({Container(1, 119, 0, kRate19), Container(2, 200, 0, kRate7)}));
    Sell(*module, SaleRequest({Container(1, -50, 50, kRate19)}));
    Sell(*module, SaleRequest({Container(1, 10, 0, H("16 00"))})); // another rate in E1
    const Bytes report = Data(module->Process(Report(0x02)));
    // D2 and D3 are the first and last sequence numbers of the period and CB the latest one. In E1
    // the turnover is 079 and D9 adds up to 50; DB is the last rate used, 16 00, and DE marks that
    // the rate changed. E2 had a single rate and no negative turnover, so it has neither DE nor
    // D9.
    EXPECT_EQ(report, Cat({H("F1 01 03"), Tag(0xC4, ToBytes(kDefaultTpId)), H("C5 04 00 00 03 E9"),
                           H("D5 04 00 00 00 01 D2 04 00 00 00 01 D3 04 00 00 00 03 CB 04 00 00 00 03"),
                           H("E1 0E D8 02 07 9C D9 02 05 0C DB 02 16 00 DE 00"), // 119 - 50 + 10
                           H("E2 08 D8 02 20 0C DB 02 07 00")}))
        << Hex(report);
    // Unsigned: a second one covers the same sales, with the next report number.
    const std::vector<Tlv> again = Elements(Data(module->Process(Report(0x02))));
    EXPECT_EQ(Number(Find(again, 0xD5)->value), 2u);
    EXPECT_EQ(Number(Find(again, 0xD2)->value), 1u);
    EXPECT_TRUE(Find(again, 0x9E) == nullptr);
}

TEST_F(ModuleTest, SignedClosingIsSignedAndStartsANewPeriod)
{
    auto module = MakeActive();
    Sell(*module, SaleRequest({Container(1, 119, 0, kRate19)}));
    const Bytes closing = Data(module->Process(Report(0x01)));
    ASSERT_GT(closing.size(), 50u);
    const std::vector<Tlv> e = Elements(closing);
    EXPECT_EQ(e.back().tag, 0x9E);
    EXPECT_TRUE(test::VerifyWithCertificate(module->Info().certificate,
                                            Bytes(closing.begin(), closing.end() - 50), e.back().value));
    EXPECT_TRUE(Find(e, 0xE1) != nullptr);

    const std::vector<Tlv> next = Elements(Data(module->Process(Report(0x02))));
    // An empty period has no D2 and no containers, while CB keeps the last sequence number:
    // numbering runs on across closings.
    EXPECT_TRUE(Find(next, 0xD2) == nullptr);
    EXPECT_TRUE(Find(next, 0xE1) == nullptr);
    EXPECT_EQ(Number(Find(next, 0xCB)->value), 1u);

    Sell(*module, SaleRequest({Container(1, 5, 0, kRate19)}));
    const std::vector<Tlv> after = Elements(Data(module->Process(Report(0x02))));
    // The new period starts at sale 2 and holds just its 5, written 5C; the 119 stayed in the
    // closed one.
    EXPECT_EQ(Number(Find(after, 0xD2)->value), 2u);
    EXPECT_EQ(Find(after, 0xE1)->value, H("D8 01 5C DB 02 19 00"));
}

TEST_F(ModuleTest, SpecialTotalsFollowTheGeneration)
{
    {
        auto module = MakeActive(1);
        Sell(*module, SaleRequest({Container(1, 119, 0, kRate19), H("E7 04 D8 02 03 0C E8 04 D8 02 04 0C")}));
        // CA marks a training sale. Its 1000 goes to E9 alone, and its E7 amount of 99 is left out
        // of the agency total, which stays at 30 from one sale. DC counts the sales behind each
        // total.
        Sell(*module, SaleRequest({H("CA 00"), Container(1, 1000, 0, kRate19), H("E7 04 D8 02 09 9C")}));
        EXPECT_EQ(Sw(module->Process(Transaction(SaleRequest({H("D7 00"), Container(1, 1, 0, kRate19)})))),
                  sw::kWrongData)
            << "D7 is for generation 2";
        const std::vector<Tlv> r = Elements(Data(module->Process(Report(0x02))));
        EXPECT_EQ(Find(r, 0xE1)->value, H("D8 02 11 9C DB 02 19 00")) << "training not in E1";
        EXPECT_EQ(Find(r, 0xE7)->value, H("D8 02 03 0C DC 04 00 00 00 01"));
        EXPECT_EQ(Find(r, 0xE8)->value, H("D8 02 04 0C DC 04 00 00 00 01"));
        EXPECT_EQ(Find(r, 0xE9)->value, H("D8 03 01 00 0C DC 04 00 00 00 01"));
    }
    {
        // A directory of its own, because the generation 1 module already used module.db in m_dir.
        // It is declared before the module so that it is destroyed after it.
        test::TempDir other;
        ModuleCreateOptions options;
        options.activated = true;
        auto created = ZemModule::Create(other.File("g2.db"), options);
        ASSERT_TRUE(created.ok());
        ZemModule& module = **created;
        module.Process(kSelect);
        Sell(module,
             SaleRequest({H("D7 00"), Container(1, 300, 0, kRate19, 100), Container(2, 50, 0, kRate7)}));
        Sell(module, SaleRequest({Container(1, 20, 0, kRate19, 20)}));
        EXPECT_EQ(Sw(module.Process(
                      Transaction(SaleRequest({Container(1, 1, 0, kRate19), H("E8 04 D8 02 04 0C")})))),
                  sw::kWrongData)
            << "E8 is for generation 1";
        const std::vector<Tlv> r = Elements(Data(module.Process(Report(0x02))));
        // On generation 2 these totals are derived from the containers. E7 sums the last argument
        // of Container, 100 + 20 = 120 from two sales. E8 sums the turnover of the sales marked
        // D7, 300 + 50 = 350 from one sale. With no training sale, E9 is missing.
        EXPECT_EQ(Find(r, 0xE7)->value, H("D8 02 12 0C DC 04 00 00 00 02"));
        EXPECT_EQ(Find(r, 0xE8)->value, H("D8 02 35 0C DC 04 00 00 00 01"));
        EXPECT_TRUE(Find(r, 0xE9) == nullptr);
    }
}

TEST_F(ModuleTest, TotalsBeyondFifteenDigitsAreFlagged)
{
    auto module = MakeActive();
    // The largest total that fits: fifteen digits and the sign fill eight bytes, and no flag is
    // set yet.
    Sell(*module, SaleRequest({Container(1, 999999999999999, 0, kRate19)}));
    std::vector<Tlv> r = Elements(Data(module->Process(Report(0x02))));
    EXPECT_EQ(Find(r, 0xE1)->value,
              Cat({Tag(0xD8, EncodeSignedBcd(std::int64_t{999999999999999})), H("DB 02 19 00")}));
    Sell(*module, SaleRequest({Container(1, 2, 0, kRate19)}));
    r = Elements(Data(module->Process(Report(0x02))));
    // 999999999999999 + 2 is 1000000000000001, sixteen digits. The leading 1 is dropped, leaving
    // 1, and DD tells the reader that the total has overflowed.
    EXPECT_EQ(Find(r, 0xE1)->value, H("D8 01 1C DB 02 19 00 DD 00")) << "low 15 digits and the overflow flag";
}

// The answers stand as protocol's layouts have them; the delivery-note total has no place
// for the overflow flag, so it overflows silently where the agency total is flagged.
TEST_F(ModuleTest, AnswersFollowTheLayoutsOfTheRulebook)
{
    auto module = MakeActive(1);
    const Bytes big = EncodeSignedBcd(std::int64_t{999999999999999});
    const Bytes sale = Sell(*module, SaleRequest({Container(1, 999999999999999, 5, kRate19),
                                                  Tag(0xE7, Tag(0xD8, big)), Tag(0xE8, Tag(0xD8, big))}));
    EXPECT_TRUE(CheckLayout(sale, layout::kTransactionResponse, 1)) << Hex(sale);
    Sell(*module, SaleRequest({H("CA 00"), Container(1, 2, 0, kRate19)}));
    Sell(*module, SaleRequest({Container(1, 2, 0, kRate19), H("E7 03 D8 01 1C E8 03 D8 01 1C")}));

    const Bytes report = Data(module->Process(Report(0x01)));
    const Status laidOut = CheckLayout(report, layout::kReportResponse, 1);
    EXPECT_TRUE(laidOut) << laidOut.error() << ": " << Hex(report);
    const std::vector<Tlv> r = Elements(report);
    EXPECT_EQ(Find(r, 0xE7)->value, Cat({H("D8 01 0C DC 04 00 00 00 02"), H("DD 00")}));
    EXPECT_EQ(Find(r, 0xE8)->value, H("D8 01 0C DC 04 00 00 00 02"));
}

TEST_F(ModuleTest, MonthStoreListsBookedMonthsAndReportsSpans)
{
    auto module = MakeActive();
    Sell(*module, SaleRequest({Container(1, 100, 0, kRate19)}, "20261130"));
    Sell(*module, SaleRequest({Container(1, 200, 0, kRate19)}, "20261201"));
    Sell(*module, SaleRequest({Container(1, 400, 0, kRate7)}, "20270201"));
    // CC is the first booked month and CF lists the others as offsets from it: November is 00,
    // December 01 and February 03. January had no sale, so 02 is missing.
    EXPECT_EQ(module->Process(H("00 CA 01 F2 00")), H("CC 03 20 26 11 CF 03 00 01 03 90 00"));
    const std::vector<Tlv> status = Elements(Data(module->Process(H("00 CA 01 F1 00"))));
    EXPECT_EQ(Find(status, 0xCC)->value, H("20 26 11"));
    // In the status object CF is the number of months, not the list, and D4 is the slots left: 255
    // - 3 = 252, or FC.
    EXPECT_EQ(Find(status, 0xCF)->value, H("03"));
    EXPECT_EQ(Find(status, 0xD4)->value, H("FC"));

    // November to January takes in the first two sales, 100 + 200 = 300. D2 and D3 are the
    // sequence numbers within the span, while CB stays the module's latest. A bound need not be a
    // booked month, as January shows.
    const Bytes span = Data(module->Process(Report(0x03, H("D0 03 20 26 11 D1 03 20 27 01"))));
    const std::vector<Tlv> e = Elements(span);
    EXPECT_EQ(Number(Find(e, 0xD2)->value), 1u);
    EXPECT_EQ(Number(Find(e, 0xD3)->value), 2u);
    EXPECT_EQ(Number(Find(e, 0xCB)->value), 3u);
    EXPECT_EQ(Find(e, 0xE1)->value, H("D8 02 30 0C DB 02 19 00"));
    EXPECT_TRUE(test::VerifyWithCertificate(module->Info().certificate, Bytes(span.begin(), span.end() - 50),
                                            e.back().value));

    const Bytes all = Data(module->Process(Report(0x03, H("D0 03 20 26 01 D1 03 20 27 12"))));
    EXPECT_EQ(Find(Elements(all), 0xE1)->value, H("D8 02 70 0C DB 02 07 00 DE 00"))
        << "rate changed in the span";
    const Bytes none = Data(module->Process(Report(0x03, H("D0 03 20 25 01 D1 03 20 25 12"))));
    EXPECT_TRUE(Find(Elements(none), 0xD2) == nullptr);

    // The three refusals are month 13, a span whose start lies after its end, and a span with no
    // end.
    for (const char* months :
         {"D0 03 20 26 13 D1 03 20 27 01", "D0 03 20 27 01 D1 03 20 26 11", "D0 03 20 26 11"})
        EXPECT_EQ(Sw(module->Process(Report(0x03, H(months)))), sw::kWrongData) << months;
}

TEST_F(ModuleTest, MonthStoreRefusesA256thMonthWithoutCountingTheSale)
{
    auto module = MakeActive();
    // Months 2000-01 .. 2021-03 are 255 months; a sale in 2021-04 would need offset 255
    // and a 256th slot.
    for (int i = 0; i < 255; ++i) {
        const int year = 2000 + i / 12;
        const int month = 1 + i % 12;
        // Eight digits and the terminator. The day is fixed at 01, so each pass opens a new month.
        char date[9];
        std::snprintf(date, sizeof date, "%04d%02d01", year, month);
        ASSERT_EQ(Sw(module->Process(Transaction(SaleRequest({Container(1, 1, 0, kRate19)}, date)))), sw::kOk)
            << date;
    }
    EXPECT_EQ(Sw(module->Process(Transaction(SaleRequest({Container(1, 1, 0, kRate19)}, "20210401")))),
              sw::kNoSpace);
    EXPECT_EQ(Sw(module->Process(Transaction(SaleRequest({Container(1, 1, 0, kRate19)}, "20210301")))),
              sw::kOk)
        << "a stored month still takes sales";
    // 255 sales, one per month, plus the second one in 2021-03; the refused sale took no sequence
    // number.
    EXPECT_EQ(SignedCount(*module), 256u);
    const Bytes months = Data(module->Process(H("00 CA 01 F2 00")));
    // Five bytes for CC, two for the header of CF and 255 offsets. The last offset is 254, for
    // 2021-03 counted from 2000-01.
    ASSERT_EQ(months.size(), 5u + 2 + 255);
    EXPECT_EQ(months.back(), 254);
}

TEST_F(ModuleTest, DeactivationClosesTheDayAndEndsSales)
{
    auto module = MakeActive();
    Sell(*module, SaleRequest({Container(1, 119, 0, kRate19)}));
    const Bytes report = Data(module->Process(Report(0x05)));
    const std::vector<Tlv> e = Elements(report);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0].tag, 0xF1);
    // The report shows the state after deactivation, 04, and also carries the totals of the open
    // period, so no separate closing is needed first.
    EXPECT_EQ(e[0].value, H("04"));
    EXPECT_TRUE(Find(e, 0xE1) != nullptr);
    EXPECT_TRUE(test::VerifyWithCertificate(module->Info().certificate,
                                            Bytes(report.begin(), report.end() - 50), e.back().value));

    EXPECT_EQ(Sw(module->Process(Transaction(SaleRequest({Container(1, 1, 0, kRate19)})))), sw::kConditions);
    EXPECT_EQ(Sw(module->Process(Report(0x01))), sw::kConditions);
    EXPECT_EQ(Sw(module->Process(Report(0x05))), sw::kConditions);
    EXPECT_EQ(Sw(module->Process(Report(0x02))), sw::kOk) << "the history stays readable";
    EXPECT_EQ(module->Info().lifecycle, 0x04);
}

TEST_F(ModuleTest, ReportRequestsAreChecked)
{
    auto module = MakeActive();
    // In order: no time, day 32, time before date, an element this variant does not take, a P2
    // other than 00, and a date cut short.
    const struct
    {
        Bytes command;
        std::uint16_t status;
    } cases[] = {
        {Command(0x80, 0x42, 0x01, 0x00, H("CD 04 20 26 12 14")), sw::kWrongData},
        {Command(0x80, 0x42, 0x01, 0x00, H("CD 04 20 26 12 32 CE 02 09 05")), sw::kWrongData},
        {Command(0x80, 0x42, 0x01, 0x00, H("CE 02 09 05 CD 04 20 26 12 14")), sw::kWrongData},
        {Command(0x80, 0x42, 0x02, 0x00, Cat({ReportDateTime(), H("C9 00")})), sw::kWrongData},
        {Command(0x80, 0x42, 0x02, 0x01, ReportDateTime()), sw::kWrongP1P2},
        {Command(0x80, 0x42, 0x02, 0x00, H("CD 04 20 26 12")), sw::kWrongLength},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sw(module->Process(c.command)), c.status) << Hex(c.command);
    // Report numbers are given out only to reports that are answered, so refusals leave no gap.
    EXPECT_EQ(module->Info().reports, 0u);
}

TEST_F(ModuleTest, RandomCommandsNeverCrashOrCountASale)
{
    auto module = MakeActive();
    // A fixed seed gives the same commands on every run, so a failure can be repeated.
    std::mt19937 random(20261214);
    const std::uint8_t classes[] = {0x00, 0x10, 0x80, 0xA0};
    const std::uint8_t instructions[] = {0xA4, 0xB0, 0xCA, 0x2A, 0x40, 0x44, 0x42, 0x12};
    for (int i = 0; i < 20000; ++i) {
        Bytes command(random() % 40);
        for (std::uint8_t& b : command)
            b = static_cast<std::uint8_t>(random());
        // Purely random headers would mostly be refused at the class or instruction. Choosing from
        // these lists gets more commands through to the handlers.
        if (command.size() >= 2) {
            command[0] = classes[random() % 4];
            command[1] = instructions[random() % 8];
        }
        // About half the longer commands get a length byte that is right or one too small, so many
        // pass the length check and others just miss it. For a command of exactly five bytes, one
        // too small wraps to FF.
        if (command.size() >= 5 && random() % 2 == 0)
            command[4] = static_cast<std::uint8_t>(command.size() - 5 - random() % 2);
        const Bytes response = module->Process(command);
        // Whatever comes in, the answer must hold at least the two bytes of the status word.
        ASSERT_GE(response.size(), 2u);
        // A random command may have dropped the selection, after which little but refusals would
        // be exercised.
        if (i % 1000 == 0)
            module->Process(kSelect);
    }
    // SignedCount reads the status object, which is refused without a selection.
    module->Process(kSelect);
    EXPECT_EQ(SignedCount(*module), 0u);
}

} // namespace
} // namespace kasse
