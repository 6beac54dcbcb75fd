// Requests and answers read strictly: each element in its place and with a value of its
// form, every refusal naming the element and where it stands.

#include "protocol/hex.h"
#include "protocol/record_readers.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

Bytes H(std::string_view hex)
{
    return ParseHexText(hex);
}

// Each byte is followed by a blank, so the result can be joined to further hex text directly. The
// constants below end in a blank for the same reason.
std::string Repeat(const char* byte, int times)
{
    std::string hex;
    for (int i = 0; i < times; ++i)
        hex += std::string(byte) + " ";
    return hex;
}

// These constants are built at start-up in the order they stand here, so a constant must follow
// those it is made of. An element is a tag byte, a length byte and the value; 14 is hex for the 20
// bytes of the digest.
const std::string kDigest = "C7 14 " + Repeat("11", 20);
const std::string kWhen = "CD 04 20 26 12 14 CE 02 09 05 ";
// Exactly 32 bytes long: 6 for the date, 4 for the time and 22 for the digest. The messages
// expected below name byte 32 for whatever follows, so a change of length here moves all of those
// places.
const std::string kHead = kWhen + kDigest;
const std::string kSale = kHead + "C8 02 03 D2 ";
// The length 0C covers three inner elements of four bytes each: turnover 119, VAT 19 and the rate
// 19 00.
const std::string kE1 = "E1 0C D8 02 11 9C DA 02 01 9C DB 02 19 00 ";
const std::string kSignature = "9E 30 " + Repeat("5A", 48);
const std::string kIdentity = "C4 03 5A 45 4D C5 04 00 00 03 E9 ";

TEST(RecordReaders, ARequestReadsIntoItsFields)
{
    // A sale with optional elements filled in. The container's length 13 is hex for 19 bytes: four
    // elements of four bytes and D6 with three. C9 and D7 are markers of length zero, which count
    // by being present; CA is left out, so training stays false.
    const auto sale = DecodeTransactionRequest(
        H(kWhen + "C6 03 69 63 68 " + kDigest +
          "C8 02 03 D2 C9 00 D7 00 E1 13 D8 02 06 9C D9 02 05 0C DA 02 01 1C DB 02 19 00 D6 01 5C"),
        2, RecordForm::Sent);
    ASSERT_TRUE(sale) << sale.error();
    EXPECT_EQ(sale->date, "20261214");
    EXPECT_EQ(sale->time, "0905");
    EXPECT_EQ(sale->operatorId, "ich");
    EXPECT_EQ(sale->digest, Bytes(20, 0x11));
    EXPECT_EQ(sale->currency, H("03 D2"));
    EXPECT_TRUE(sale->vatAddon);
    EXPECT_FALSE(sale->training);
    EXPECT_TRUE(sale->deliveryNote);
    ASSERT_EQ(sale->containers.size(), 1u);
    // Amounts of a request arrive as integers, 06 9C as 69, while the rate stays in its packed
    // bytes.
    const VatContainerFields& c = sale->containers[0];
    EXPECT_EQ(c.number, 1);
    EXPECT_EQ(c.turnover, 69);
    EXPECT_EQ(c.turnoverNeg, 50);
    EXPECT_EQ(c.vat, 11);
    EXPECT_EQ(c.rate, H("19 00"));
    EXPECT_EQ(c.thirdParty, 5);

    // Both totals follow the containers and wrap a D8 of their own. The turnover in a total may be
    // negative, 5D being -5, whereas D9 in a container may not.
    const auto totals = DecodeTransactionRequest(H(kSale + kE1 + "E7 04 D8 02 01 0C E8 03 D8 01 5D"), 1);
    ASSERT_TRUE(totals) << totals.error();
    EXPECT_EQ(totals->agencyTotal, 10);
    EXPECT_EQ(totals->deliveryNoteTotal, -5);
}

TEST(RecordReaders, MalformedRequestsAreRefusedWithTheirPlace)
{
    const struct
    {
        const char* name;
        std::string hex;
        // Only a part of the message is compared, so a row can pin the place or just the wording.
        // Places count from 0 at the start of the request, also inside containers: with E1 at byte
        // 32 its first inner element stands at 34, and after the four bytes of D8 the next one at
        // 38.
        const char* message;
    } requests[] = {
        {"element past the end", kHead + "E1 0C D8 02 11", "element E1 at byte 32 needs 12 bytes"},
        {"element past its container's end", kHead + "E1 07 D8 02 11 9C DB 03 19",
         "inside element E1 at byte 32: element DB at byte 38 needs 3 bytes"},
        {"unknown element", kHead + "F5 00", "unknown element F5 at byte 32"},
        {"out of order", "CE 02 09 05 CD 04 20 26 12 14 " + kDigest, "element CD at byte 4 is out of order"},
        {"no calendar date", "CD 04 20 26 02 30 CE 02 09 05 " + kDigest,
         "element CD at byte 0 is no calendar date"},
        {"year 0000", "CD 04 00 00 01 01 CE 02 09 05 " + kDigest, "no calendar date"},
        {"no time", "CD 04 20 26 12 14 CE 02 24 00 " + kDigest, "element CE at byte 6 is no time of day"},
        {"short digest", kWhen + "C7 01 00", "20-byte digest"},
        {"currency of one byte", kHead + "C8 01 03", "no currency"},
        {"marker with a value", kHead + "CA 01 00", "element CA at byte 32 is a marker and carries no value"},
        {"bad amount", kHead + "E1 06 D8 02 1A 9C DB 00", "element D8 at byte 34 is no packed amount"},
        {"negative turnoverNeg", kHead + "E1 0A D8 01 5C D9 01 5D DB 02 19 00",
         "element D9 at byte 37 is below zero"},
        {"rate of three bytes", kHead + "E1 08 D8 01 5C DB 03 00 19 00",
         "element DB at byte 37 is no packed rate"},
        {"rate not packed", kHead + "E1 07 D8 01 5C DB 02 19 0A", "is no packed rate"},
        {"container without rate", kHead + "E1 04 D8 02 11 9C",
         "element DB is missing in element E1 at byte 32"},
        {"inner element out of order", kHead + "E1 0C D8 02 11 9C DB 02 19 00 DA 02 01 9C",
         "element DA at byte 42 is out of order or repeated in element E1 at byte 32"},
        {"containers descending", kHead + "E2 05 D8 01 0C DB 00 E1 05 D8 01 0C DB 00", "out of order"},
        {"total of two elements", kHead + "E7 07 D8 02 01 0C DA 01 1C",
         "unknown element DA at byte 38 in element E7 at byte 32"},
        {"total without turnover", kHead + "E7 00", "element D8 is missing in element E7"},
        {"no digest", kWhen, "element C7 is missing"},
    };
    for (const auto& c : requests) {
        const auto decoded = DecodeTransactionRequest(H(c.hex));
        // Ends the test at once if a request is accepted, since the checks after it read the error
        // text.
        ASSERT_FALSE(decoded.ok()) << c.name;
        EXPECT_NE(decoded.error().find(c.message), std::string::npos) << c.name << ": " << decoded.error();
        // Searching backwards from position 0 can only match at the start, so this asks for the
        // prefix, not for the word somewhere in the message.
        EXPECT_EQ(decoded.error().rfind("request: ", 0), 0u) << c.name << ": " << decoded.error();
    }
}

// The operator's characters: the class of protocol/identifier.h at both of its edges.
TEST(RecordReaders, TheOperatorIsAnIdentifier)
{
    const struct
    {
        const char* name;
        // The bytes of the operator element alone; its tag and length are put in front in the
        // loop. The empty value is refused, though a request may leave the whole element out.
        std::string value;
        bool accepted;
    } cases[] = {
        {"0x1F", "61 1F", false},
        {"0x20 (a blank)", "61 20 62", false},
        {"0x21", "61 21", true},
        {"0x7E", "61 7E", true},
        {"0x7F", "61 7F", false},
        {"0x80", "61 80", false},
        {"16 characters", Repeat("61", 16), true},
        {"17 characters", Repeat("61", 17), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const Bytes value = H(c.value);
        Bytes request = H(kWhen + "C6 00");
        // Overwrites the zero length that closes the hex text above with the real one. A single
        // byte is enough, as the longest value here has 17 bytes.
        request.back() = static_cast<std::uint8_t>(value.size());
        request.insert(request.end(), value.begin(), value.end());
        // The digest has to come after the operator, because elements out of their order are
        // refused and every row would then fail for that reason.
        const Bytes rest = H(kDigest);
        request.insert(request.end(), rest.begin(), rest.end());
        const auto decoded = DecodeTransactionRequest(request);
        EXPECT_EQ(decoded.ok(), c.accepted) << c.name << ": " << decoded.error();
    }
}

TEST(RecordReaders, GenerationAndFormDecideWhatMayStand)
{
    const struct
    {
        const char* name;
        std::string hex;
        // D7 belongs to generation 2 and the total E7 to generation 1; each is refused by the
        // other, and kAnyGeneration takes both in one request.
        int generation;
        // Sent demands the currency C8 and, in the container, the VAT amount DA. SentOrSigned also
        // takes the compacted request, which has neither.
        RecordForm form;
        bool accepted;
    } cases[] = {
        {"generation 2's marker to generation 1", kSale + "D7 00 " + kE1, 1, RecordForm::Sent, false},
        {"generation 1's total to generation 2", kSale + kE1 + "E7 04 D8 02 01 0C", 2, RecordForm::Sent,
         false},
        {"either to a reader of both", kSale + "D7 00 " + kE1 + "E7 04 D8 02 01 0C", kAnyGeneration,
         RecordForm::Sent, true},
        {"sent without currency", kHead + kE1, 2, RecordForm::Sent, false},
        {"compacted for the receipt", kHead + "E1 08 D8 02 11 9C DB 02 19 00", 2, RecordForm::SentOrSigned,
         true},
        {"compacted, but sent is wanted", kHead + "E1 08 D8 02 11 9C DB 02 19 00", 2, RecordForm::Sent,
         false},
    };
    for (const auto& c : cases) {
        const auto decoded = DecodeTransactionRequest(H(c.hex), c.generation, c.form);
        EXPECT_EQ(decoded.ok(), c.accepted) << c.name << ": " << decoded.error();
    }
}

TEST(RecordReaders, AnswersOfTheSale)
{
    // Numbers are read with the high byte first: 00 00 03 E9 is 1001 and 00 2A is 42.
    const auto answer = DecodeTransactionResponse(H(kIdentity + "CB 02 00 2A " + kSignature + "9A 01 07"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->tpId, "ZEM");
    EXPECT_EQ(answer->tpIdNo, 1001u);
    EXPECT_EQ(answer->seqNo, 42u);
    EXPECT_EQ(answer->signature, Bytes(48, 0x5A));
    // The offset points at the tag 9E, not at the signature's value: 5 bytes for the name, 6 for
    // its number and 4 for CB come before it.
    EXPECT_EQ(answer->signatureOffset, 15u);
    EXPECT_EQ(answer->debugHash, H("07"));

    // The number of five bytes would be 1001 again, so its width alone is refused. In the row with
    // the trailing element, 9A is empty and complete, and the 01 after it is therefore taken for a
    // new tag.
    const struct
    {
        const char* name;
        std::string hex;
        const char* message;
    } refused[] = {
        {"no signature", kIdentity + "CB 01 01", "element 9E is missing"},
        {"short signature", kIdentity + "CB 01 01 9E 2F " + Repeat("01", 47), "holds 47 bytes"},
        {"order", "C5 04 00 00 03 E9 C4 01 41 CB 01 01 " + kSignature, "out of order"},
        {"trailing element", kIdentity + "CB 01 01 " + kSignature + "9A 00 01 00", "unknown element 01"},
        {"number of five bytes", "C4 01 41 C5 05 00 00 00 03 E9 CB 01 01 " + kSignature,
         "element C5 at byte 3 is no number"},
        {"no module name", "C4 00 C5 01 01 CB 01 01 " + kSignature, "names no module"},
    };
    for (const auto& c : refused) {
        const auto decoded = DecodeTransactionResponse(H(c.hex));
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_NE(decoded.error().find(c.message), std::string::npos) << c.name << ": " << decoded.error();
    }
}

TEST(RecordReaders, ReportRequests)
{
    // Without D0 and D1 the request is valid and names no months.
    const auto daily = DecodeReportRequest(H(kWhen));
    ASSERT_TRUE(daily) << daily.error();
    EXPECT_EQ(daily->date, "20261214");
    EXPECT_FALSE(daily->firstMonth);

    const auto span = DecodeReportRequest(H(kWhen + "D0 03 20 13 05 D1 03 20 14 02"));
    ASSERT_TRUE(span) << span.error();
    EXPECT_EQ(span->firstMonth, "201305");
    EXPECT_EQ(span->lastMonth, "201402");

    // The PIN element is taken only under the activation layout. The same bytes read with the
    // default layout are among the refused requests below.
    const auto activation =
        DecodeReportRequest(H(kWhen + "C3 06 31 32 33 34 35 36"), layout::kActivationRequest);
    ASSERT_TRUE(activation) << activation.error();
    EXPECT_EQ(activation->pin, H("31 32 33 34 35 36"));

    // In turn: a month 13, a month of two bytes, a first month without the last, a PIN outside an
    // activation, and the time before the date.
    for (const std::string& hex :
         {kWhen + "D0 03 20 13 13 D1 03 20 14 02", kWhen + "D0 02 20 13 D1 03 20 14 02",
          kWhen + "D0 03 20 13 05", kWhen + "C3 06 31 32 33 34 35 36",
          std::string("CE 02 09 05 CD 04 20 26 12 14")})
        EXPECT_FALSE(DecodeReportRequest(H(hex))) << hex;
}

TEST(RecordReaders, ReportAnswers)
{
    // The elements every answer below begins with: the lifecycle state, the module's identity and
    // report number 7.
    const std::string head = "F1 01 03 " + kIdentity + "D5 01 07 ";
    const auto report = DecodeReportResponse(
        H(head +
          "D2 01 01 D3 01 05 CB 01 05 E1 0D D8 02 11 9C D9 01 5C DB 02 19 00 DE 00 E8 06 D8 01 5C DC 01 02 " +
          kSignature));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->lifecycle, 0x03);
    EXPECT_EQ(report->tpId, "ZEM");
    EXPECT_EQ(report->reportNo, 7u);
    EXPECT_EQ(report->first, 1u);
    EXPECT_EQ(report->last, 5u);
    EXPECT_EQ(report->current, 5u);
    // The delivery-note total E8 is listed as a container beside E1, so two are counted.
    ASSERT_EQ(report->containers.size(), 2u);
    // Unlike in a request, amounts and counts of a report stay as the bytes received: 5C here, not
    // 5.
    EXPECT_EQ(report->containers[0].turnoverNeg, H("5C"));
    // The flag DE has length zero and counts by being present; DD is not in the container, so
    // overflow stays false.
    EXPECT_TRUE(report->containers[0].vatChange);
    EXPECT_FALSE(report->containers[0].overflow);
    EXPECT_EQ(report->containers[1].count, H("02"));
    EXPECT_TRUE(report->signature);

    // D2 and D3 must come together. DD is known inside E1 but unknown inside E8, so what may stand
    // depends on the container. The count of five bytes holds just 1 and is refused for its width.
    const struct
    {
        const char* name;
        std::string hex;
        const char* message;
    } refused[] = {
        {"lifecycle of two bytes", "F1 02 03 00 " + kIdentity + "D5 01 07", "no lifecycle state"},
        {"no report number", "F1 01 03 " + kIdentity, "element D5 is missing"},
        {"only the first covered sale", head + "D2 01 01 CB 01 05", "only one of the covered"},
        {"flag with a value", head + "E1 0B D8 02 11 9C DB 02 19 00 DD 01 00",
         "is a flag and carries no value"},
        {"count of five bytes", head + "E9 0A D8 01 5C DC 05 00 00 00 00 01", "is no count"},
        {"overflow of the delivery-note total", head + "E8 08 D8 01 5C DC 01 01 DD 00", "unknown element DD"},
        {"short signature", head + "9E 01 00", "holds 1 bytes"},
    };
    for (const auto& c : refused) {
        const auto decoded = DecodeReportResponse(H(c.hex));
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_NE(decoded.error().find(c.message), std::string::npos) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded.error().rfind("report response: ", 0), 0u) << c.name << ": " << decoded.error();
    }
}

} // namespace
} // namespace kasse
