// The order of the elements in requests and answers: which records each layout takes,
// for which module generation and in which form, and what the signed data keeps.

#include "protocol/element_order.h"
#include "protocol/hex.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

// Blanks between the bytes and at the end are accepted, so the pieces below can simply be joined.
Bytes H(std::string_view hex)
{
    return ParseHexText(hex);
}

// Date, time, operator and digest, the head every request has.
std::string Head()
{
    std::string digest;
    // Twenty bytes, matching the length 14 (hex) that follows C7. Each byte ends with a blank so
    // that the next piece can be appended directly.
    for (int i = 0; i < 20; ++i)
        digest += "11 ";
    return "CD 04 20 26 12 14 CE 02 09 05 C6 03 69 63 68 C7 14 " + digest;
}

constexpr const char* kCurrency = "C8 02 03 D2 ";
// Each element is a tag, a length and that many bytes. The container's length counts its inner
// tags and lengths too: three elements of 4 bytes give 0C. In the next constant the VAT has one
// byte less, which gives 0B.
constexpr const char* kE1 = "E1 0C D8 02 11 9C DA 02 01 9C DB 02 19 00 ";
constexpr const char* kE2 = "E2 0B D8 02 01 0C DA 01 1C DB 02 07 00 ";

// Rows that leave out the last two fields are checked without a fixed module generation and in the
// form as sent.
struct Case
{
    const char* name;
    std::string hex;
    bool accepted;
    int generation = kAnyGeneration;
    RecordForm form = RecordForm::Sent;
};

// Runs all rows even after a failure and names the failing one together with the reason the check
// gave.
void Check(Layout layout, std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        const Status checked = CheckLayout(H(c.hex), layout, c.generation, c.form);
        EXPECT_EQ(checked.ok(), c.accepted) << c.name << ": " << checked.error();
    }
}

TEST(ElementOrder, TransactionRequest)
{
    const std::string head = Head();
    // The refused rows change an accepted request by a missing, repeated, foreign or misplaced
    // element. The operator may be absent, but the digest must be there even if it is empty, as in
    // "C7 00". Containers must strictly ascend, so a repeated E1 is refused just like E2 before
    // E1.
    Check(layout::kTransactionRequest,
          {
              {"as the register sends it", head + kCurrency + kE1 + kE2, true},
              {"no operator", "CD 04 20 26 12 14 CE 02 09 05 C7 00 " + std::string(kCurrency), true},
              {"markers in order", head + kCurrency + "C9 00 CA 00 D7 00 " + kE1, true, 2},
              {"markers out of order", head + kCurrency + "CA 00 C9 00 " + kE1, false},
              {"time before date", "CE 02 09 05 CD 04 20 26 12 14 C7 00 " + std::string(kCurrency), false},
              {"currency after a container", head + kE1 + kCurrency, false},
              {"container twice", head + kCurrency + kE1 + kE1, false},
              {"containers descending", head + kCurrency + kE2 + kE1, false},
              {"unknown element", head + kCurrency + "F0 00 " + kE1, false},
              {"no date", "CE 02 09 05 C7 00 " + std::string(kCurrency), false},
              {"no digest", "CD 04 20 26 12 14 CE 02 09 05 " + std::string(kCurrency), false},
              {"an item's element", head + kCurrency + "A0 01 31", false},
          });
}

TEST(ElementOrder, GenerationsAndForms)
{
    const std::string head = Head();
    // Start of a request as sent. The compacted rows begin with the bare head, because the signed
    // form has no currency.
    const std::string sale = head + kCurrency;
    // The delivery-note marker D7 and the turnover D6 inside a container need generation 2, the
    // totals E7 and E8 generation 1. With no generation given, the elements of both are accepted
    // side by side. The compacted form is taken only where the caller allows it, and allowing it
    // does not shut out the form as sent.
    Check(layout::kTransactionRequest,
          {
              {"delivery-note marker, generation 2", sale + "D7 00 " + kE1, true, 2},
              {"delivery-note marker, generation 1", sale + "D7 00 " + kE1, false, 1},
              {"agency total, generation 1", sale + kE1 + "E7 04 D8 02 01 0C", true, 1},
              {"agency total, generation 2", sale + kE1 + "E7 04 D8 02 01 0C", false, 2},
              {"agency and delivery-note totals", sale + "E7 04 D8 02 01 0C E8 03 D8 01 5C", true, 1},
              {"totals swapped", sale + "E8 03 D8 01 5C E7 04 D8 02 01 0C", false, 1},
              {"a total of two elements", sale + "E7 07 D8 02 01 0C DA 01 1C", false, 1},
              {"agency turnover in a container, generation 2",
               sale + "E1 0F D8 02 11 9C DA 02 01 9C DB 02 19 00 D6 01 5C", true, 2},
              {"agency turnover in a container, generation 1",
               sale + "E1 0F D8 02 11 9C DA 02 01 9C DB 02 19 00 D6 01 5C", false, 1},
              {"either generation, unknown to the reader", sale + "D7 00 " + kE1 + "E7 04 D8 02 01 0C", true},
              // The receipt's compacted request: no currency, no D9 and DA.
              {"compacted, as sent only", head + "E1 08 D8 02 11 9C DB 02 19 00", false},
              {"compacted", head + "E1 08 D8 02 11 9C DB 02 19 00", true, 2, RecordForm::SentOrSigned},
              {"as sent, either form allowed", sale + kE1, true, 2, RecordForm::SentOrSigned},
              {"compacted lacking its rate", head + "E1 04 D8 02 11 9C", false, 2, RecordForm::SentOrSigned},
          });
}

TEST(ElementOrder, InsideAVatContainer)
{
    const std::string sale = Head() + kCurrency;
    // The order is D8, D9, DA, DB, and only D9 may be missing. The container without VAT has the
    // shape of a compacted one and is refused here because the rows ask for the form as sent.
    Check(layout::kTransactionRequest,
          {
              {"turnover, negative turnover, VAT, rate",
               sale + "E1 10 D8 02 06 9C D9 02 05 0C DA 02 01 1C DB 02 19 00", true},
              {"rate before VAT", sale + "E1 0C D8 02 11 9C DB 02 19 00 DA 02 01 9C", false},
              {"turnover twice", sale + "E1 0E D8 02 11 9C D8 02 11 9C DA 02 01 9C DB 00", false},
              {"no turnover", sale + "E1 08 DA 02 01 9C DB 02 19 00", false},
              {"no VAT", sale + "E1 08 D8 02 11 9C DB 02 19 00", false},
              {"a report's flag", sale + "E1 0E D8 02 11 9C DA 02 01 9C DB 02 19 00 DD 00", false},
          });
}

TEST(ElementOrder, Answers)
{
    std::string signature = "9E 30 ";
    // The 48 bytes announced by the length 30 (hex). The content is arbitrary, since only order
    // and presence are checked.
    for (int i = 0; i < 48; ++i)
        signature += "5A ";
    const std::string identity = "C4 03 5A 45 4D C5 04 00 00 03 E9 ";
    // The signature is required here, and only the module's digest may follow it.
    Check(layout::kTransactionResponse,
          {
              {"identity, sequence number, signature", identity + "CB 01 01 " + signature, true},
              {"with the module's digest", identity + "CB 01 01 " + signature + "9A 01 00", true},
              {"no signature", identity + "CB 01 01", false},
              {"number before name", "C5 04 00 00 03 E9 C4 03 5A 45 4D CB 01 01 " + signature, false},
              {"digest before the signature", identity + "CB 01 01 9A 01 00 " + signature, false},
              {"an element after", identity + "CB 01 01 " + signature + "9A 01 00 01 00", false},
          });

    const std::string head = "F1 01 03 " + identity + "D5 04 00 00 00 07 ";
    // Unlike the transaction answer, a report may come unsigned. Sequence number, then containers
    // in ascending order, then the signature. Overflow flags keep the order DD, DE and are allowed
    // in the training total E9 but not in the delivery-note total E8.
    Check(layout::kReportResponse,
          {
              {"a closing without sales", head + "CB 04 00 00 00 00 " + signature, true},
              {"unsigned", head + "CB 04 00 00 00 00", true},
              {"covered sales and every container",
               head +
                   "D2 01 01 D3 01 05 CB 01 05 E1 08 D8 02 11 9C DB 02 19 00 E3 05 D8 01 5C DB 00 "
                   "E7 08 D8 01 5C DC 01 01 DD 00 E8 06 D8 01 5C DC 01 01 E9 06 D8 01 5C DC 01 01 " +
                   signature,
               true},
              {"flags in order", head + "CB 01 05 E1 0F D8 02 11 9C D9 01 5C DB 02 19 00 DD 00 DE 00", true},
              {"flags swapped", head + "CB 01 05 E1 0C D8 02 11 9C DB 02 19 00 DE 00 DD 00", false},
              {"the delivery-note total with an overflow flag",
               head + "CB 01 05 E8 08 D8 01 5C DC 01 01 DD 00", false},
              {"the training total with one", head + "CB 01 05 E9 08 D8 01 5C DC 01 01 DD 00", true},
              {"containers descending", head + "CB 01 05 E2 05 D8 01 5C DB 00 E1 05 D8 01 5C DB 00", false},
              {"special before VAT", head + "CB 01 05 E7 06 D8 01 5C DC 01 01 E1 05 D8 01 5C DB 00", false},
              {"no report number", "F1 01 03 " + identity + "CB 01 05", false},
              {"no lifecycle", identity + "D5 01 07", false},
              {"signature before the containers", head + signature + "E1 05 D8 01 5C DB 00", false},
          });
}

TEST(ElementOrder, VerifySignatureAndReportRequests)
{
    const std::string head = Head();
    std::string sig = "9E 30 ";
    for (int i = 0; i < 48; ++i)
        sig += "01 ";
    // The sequence number stands between the common elements and the containers, and the signature
    // closes the request. A currency is refused, as it is not part of the signed data.
    Check(layout::kVerifySignature,
          {
              {"common, sequence number, containers, signature", head + "C9 00 CB 01 07 " + kE1 + sig, true},
              {"container before the sequence number", head + kE1 + "CB 01 07 " + sig, false},
              {"currency", head + kCurrency + "CB 01 07 " + sig, false},
              {"no sequence number", head + kE1 + sig, false},
              {"element after the signature", head + "CB 01 07 " + sig + "C9 00", false},
          });

    // Date and time open all three requests below. They take no digest, and the daily report takes
    // nothing else at all.
    const std::string when = "CD 04 20 26 12 14 CE 02 09 05 ";
    Check(layout::kDailyReportRequest, {
                                           {"date and time", when, true},
                                           {"time and date", "CE 02 09 05 CD 04 20 26 12 14", false},
                                           {"a marker", when + "C9 00", false},
                                           {"no time", "CD 04 20 26 12 14", false},
                                       });
    // Both months are required, and it is their tags that fix the order: D0 has to come before D1.
    Check(layout::kSpanReportRequest, {
                                          {"two months", when + "D0 03 20 13 05 D1 03 20 14 02", true},
                                          {"months swapped", when + "D1 03 20 14 02 D0 03 20 13 05", false},
                                          {"one month", when + "D0 03 20 13 05", false},
                                      });
    Check(layout::kActivationRequest, {
                                          {"with the PIN", when + "C3 06 31 32 33 34 35 36", true},
                                          {"without", when, false},
                                      });
}

TEST(ElementOrder, ElementsWholeAlsoInsideContainers)
{
    const std::string sale = Head() + kCurrency;
    EXPECT_TRUE(ElementsWhole(H(sale + kE1), layout::kTransactionRequest));
    // A tag at the very end without its length byte.
    EXPECT_FALSE(ElementsWhole(H(sale + "C9"), layout::kTransactionRequest));
    // The container's length fits the request, the elements inside do not fit the container.
    const Status inner = ElementsWhole(H(sale + "E1 07 D8 02 11 9C DB 03 19"), layout::kTransactionRequest);
    // The container announces 7 bytes and has them: 4 for D8 and 3 for DB. DB in turn announces 3
    // bytes and only 1 is left. The message must name the container, since the outer level is
    // intact.
    ASSERT_FALSE(inner);
    EXPECT_NE(inner.error().find("inside element E1"), std::string::npos) << inner.error();
    // An element with no place in the layout is not looked into.
    EXPECT_TRUE(ElementsWhole(H(sale + "F0 02 DB 03"), layout::kTransactionRequest));
}

TEST(ElementOrder, SignedDataLeavesOutWhatTheLayoutSaysAndShrinksTheContainers)
{
    // Holds every kind of element that is left out, next to ones that stay. E1 loses D9 and DA, 4
    // bytes each, so its length falls from 10 to 08 (hex); E2 loses a DA of 3 bytes and goes from
    // 0E to 0B. The currency and the agency total E7 vanish whole, while the markers D7 and D6
    // remain.
    const Bytes request =
        H(Head() + kCurrency + "D7 00 E1 10 D8 02 06 9C D9 02 05 0C DA 02 01 1C DB 02 19 00 " +
          "E2 0E D8 02 01 0C DA 01 1C DB 02 07 00 D6 01 5C E7 04 D8 02 01 0C");
    const Bytes expected =
        H(Head() + "D7 00 E1 08 D8 02 06 9C DB 02 19 00 E2 0B D8 02 01 0C DB 02 07 00 D6 01 5C");
    EXPECT_EQ(CompactRequest(*SplitElements(request)), expected);
    EXPECT_EQ(CompactRequest(*SplitElements(expected)), expected) << "compacting twice changes nothing";

    // The second argument tells whether the element stands inside a container. It decides for the
    // negative turnover, which is kept outside and left out inside.
    for (const std::uint8_t t : {tag::kCurrency, tag::kAgency, tag::kDeliveryTotal})
        EXPECT_TRUE(LeftOutOfSignedData(t, false)) << TagText(t);
    for (const std::uint8_t t : {tag::kDate, tag::kOperator, tag::kDigest, tag::kDeliveryNote,
                                 tag::kContainer1, tag::kTpId, tag::kSignature, tag::kTurnoverNeg})
        EXPECT_FALSE(LeftOutOfSignedData(t, false)) << TagText(t);
    for (const std::uint8_t t : {tag::kTurnoverNeg, tag::kVat})
        EXPECT_TRUE(LeftOutOfSignedData(t, true)) << TagText(t);
    for (const std::uint8_t t : {tag::kTurnover, tag::kVatRate, tag::kThirdParty})
        EXPECT_FALSE(LeftOutOfSignedData(t, true)) << TagText(t);
}

} // namespace
} // namespace kasse
