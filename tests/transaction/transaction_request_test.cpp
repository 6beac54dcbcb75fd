/*
 * Compares the request bytes sent for signing, and the journal and receipt texts drawn from the
 * same record, with values written out in full. Book encodes a line into items and adds its
 * amounts to containers; Build then forms a TransactionRecord from both, sets the digest and
 * copies out the request and its views. Book reads the exclusive flag as it runs, so a test that
 * compares amounts sets it before booking. The module generation must be the same in settings and
 * items. The test of an overlong request skips Build and makes the request straight from the
 * containers.
 */
#include "core/numbers.h"
#include "protocol/element_order.h"
#include "sale/containers.h"
#include "transaction/item_list.h"
#include "transaction/request_length.h"
#include "transaction/transaction_record.h"
#include "transaction/transaction_request.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

// There is no range check: from + count must not exceed the size. The casts are there because
// iterator offsets are signed.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count)
{
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

class RequestTest : public ::testing::Test
{
protected:
    RequestTest()
    {
        lang.Set(25, "Datum");
        lang.Set(26, "Uhrzeit");
        lang.Set(27, "Bediener");
        lang.Set(29, "zzgl. USt");
        lang.Set(30, "Training");
        containers.Reset(rates);
        settings.dateText = "20261214";
        settings.timeText = "0905";
        settings.operatorName = "ich";
        settings.moduleGeneration = 2;
        items.SetModuleGeneration(2);
    }

    // Containers count from 1 and the amounts array from 0. An agency or delivery note line enters
    // its amount twice, under its VAT container and under the special one. Negative cents book a
    // cancellation.
    void Book(int k, std::int64_t cents, bool agency = false, bool deliveryNote = false)
    {
        ItemData item;
        item.quantity = 1;
        item.name = "X";
        item.amounts[static_cast<std::size_t>(k - 1)] = cents;
        if (agency)
            item.amounts[kAgencyContainer - 1] = cents;
        if (deliveryNote)
            item.amounts[kDeliveryNoteContainer - 1] = cents;
        item.exclusive = settings.exclusive;
        ASSERT_TRUE(items.EncodeItem(item, containers));
    }

    // The sale's request with the digest of its item list, as the cash-out builds it, and
    // its views.
    void Build()
    {
        // The record is local, so what the tests need is copied into members. The digest must be
        // set before the views are made, since they print it.
        TransactionRecord record(items, containers, settings, lang);
        record.SetDigest(Sha1(items.Encoded()));
        request = record.request;
        digestSeen = record.digest;
        plain = PlainRequestPart(record);
        security = SecurityBlock(record);
    }

    // The data field with the 20 digest bytes replaced by zeros, as hex text.
    std::string DataWithoutDigest() const
    {
        Bytes data = request.Data();
        // Writing the bound as i + 1 < size avoids an underflow on empty data. Stopping at the
        // first C7 14 keeps the same pair of bytes inside a later value from being overwritten.
        for (std::size_t i = 0; i + 1 < data.size(); ++i) {
            if (data[i] == 0xC7 && data[i + 1] == 0x14) {
                std::fill(data.begin() + static_cast<long>(i + 2), data.begin() + static_cast<long>(i + 22),
                          0);
                break;
            }
        }
        return BytesToHexText(data);
    }

    LangTable lang;
    FunkMonLog monitor;
    VatRates rates;
    ContainerAccumulators containers;
    ItemList items{monitor, lang};
    SaleSettings settings;
    TransactionRequest request;
    Bytes digestSeen;
    std::string plain; // the request's part of the L record
    std::string security;
};

// Three characters for each byte, the form in which BytesToHexText prints.
std::string Zeros(std::size_t n)
{
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += "00 ";
    return text;
}

TEST_F(RequestTest, OneEuroNineteenInclusive)
{
    Book(1, 119);
    Build();
    // 119 cents with 19% included hold 19 cents of VAT. Amounts are packed digits with C as the
    // closing sign, so 119 is 11 9C. Turnover, VAT and rate take 4 bytes each, hence the container
    // length 0C.
    EXPECT_EQ(DataWithoutDigest(), "CD 04 20 26 12 14 CE 02 09 05 C6 03 69 63 68 C7 14 " + Zeros(20) +
                                       "C8 02 03 D2 E1 0C D8 02 11 9C DA 02 01 9C DB 02 19 00 ");
    const Bytes command = request.Command();
    // The command adds 6 bytes to the data: four of header, the length byte and the closing 00.
    EXPECT_EQ(Slice(command, 0, 5),
              (Bytes{0x80, 0x40, 0x00, 0x00, static_cast<std::uint8_t>(command.size() - 6)}));
    EXPECT_EQ(command.back(), 0x00);
    EXPECT_EQ(digestSeen, Sha1(items.Encoded()));
    EXPECT_EQ(Slice(request.Data(), 17, 20), digestSeen);

    EXPECT_EQ(plain, "<transaction><date>20261214</date><time>0905</time><operatorId>ich</operatorId>"
                     "<itemList><item><qnt>1</qnt><name>X</name><price1>119</price1></item></itemList>"
                     "<hashTransactionItems>" +
                         BytesToHex(digestSeen) +
                         "</hashTransactionItems><currency>0978</currency><containerVat1><turnover>119"
                         "</turnover><vat>19</vat><vatRate>1900</vatRate></containerVat1>");
    EXPECT_EQ(security, "\nDatum: \t\t2026-12-14\nUhrzeit: \t\t09:05\nBediener: \tich");
}

TEST_F(RequestTest, ExclusiveModeAddsTheMarkerAndVatOnTop)
{
    settings.exclusive = true;
    Book(1, 119);
    Build();
    // VAT now comes on top of the 119 cents: 22.61 rounds to 23, written 02 3C. The marker C9 has
    // no content and stands between currency and containers.
    EXPECT_NE(DataWithoutDigest().find("C8 02 03 D2 C9 00 E1 0C D8 02 11 9C DA 02 02 3C DB 02 19 00 "),
              std::string::npos);
    EXPECT_NE(plain.find("<currency>0978</currency><vatAddon/>"), std::string::npos);
}

TEST_F(RequestTest, ContainersMarkersAndGenerations)
{
    ASSERT_TRUE(rates.SetText(4, "0000").ok());
    // Reset is called again so that the containers work with the changed rate, and before any
    // booking adds to them.
    containers.Reset(rates);
    Book(1, 119);
    Book(1, -119);      // all cancelled: still written, D8 01 0C
    Book(4, 500);       // rate 0
    Book(2, 300, true); // agency line
    Book(3, 200, false, true);
    settings.training = true;
    Build();
    const std::string data = DataWithoutDigest();
    // Sales and cancellations are summed apart: D8 is back at zero while D9 keeps the 119 taken
    // back, without a minus sign.
    EXPECT_NE(data.find("CA 00 D7 00 E1 0E D8 01 0C D9 02 11 9C DA 01 0C DB 02 19 00 "), std::string::npos)
        << data;
    // 300 cents with 7% included hold 19.63 of VAT, rounded to 20. In generation 2 the agency
    // share is an element D6 inside the VAT container, so no E7 follows.
    EXPECT_NE(data.find("E2 10 D8 02 30 0C DA 02 02 0C DB 02 07 00 D6 02 30 0C "), std::string::npos) << data;
    // Zero amounts and a zero rate shrink to one byte each, which gives 4 + 3 + 3 = 10 bytes, or
    // 0A.
    EXPECT_NE(data.find("E4 0A D8 02 50 0C DA 01 0C DB 01 00 "), std::string::npos) << data;
    EXPECT_EQ(data.find("E7"), std::string::npos);
    EXPECT_EQ(data.find("E8 "), std::string::npos);
    EXPECT_NE(plain.find("<vatRate>0000</vatRate>"), std::string::npos);
    EXPECT_TRUE(CheckLayout(request.Data(), layout::kTransactionRequest, 2));

    // The verification buffer: everything but the currency, from containerStart on the containers.
    const Bytes verifyBytes = request.Verification();
    EXPECT_EQ(Slice(verifyBytes, 0, 4), (Bytes{0x80, 0x44, 0x00, 0x00}));
    const std::string verifyText = BytesToHexText(verifyBytes);
    EXPECT_EQ(verifyText.find("C8 02 03 D2"), std::string::npos);
    // ContainerStart counts from the start of the verification command, header included, and not
    // from the start of the data field.
    EXPECT_EQ(verifyBytes[request.ContainerStart()], 0xE1);
}

TEST_F(RequestTest, GenerationOneCarriesAgencyAndDeliveryNoteContainers)
{
    settings.moduleGeneration = 1;
    items.SetModuleGeneration(1);
    Book(2, 300, true);
    Book(3, 200, false, true);
    Build();
    const std::string data = DataWithoutDigest();
    EXPECT_EQ(data.find("D7 00"), std::string::npos);
    EXPECT_EQ(data.find("D6 "), std::string::npos);
    // Generation 1 has no D6 or D7 and gives agency and delivery note containers of their own,
    // which hold the turnover alone. They are signed data's extras that the verification command
    // leaves out.
    EXPECT_NE(data.find("E7 04 D8 02 30 0C E8 04 D8 02 20 0C "), std::string::npos) << data;
    EXPECT_TRUE(CheckLayout(request.Data(), layout::kTransactionRequest, 1));
    EXPECT_NE(plain.find("<containerThirdparty><turnover>300</turnover></containerThirdparty>"
                         "<containerDeliverynote><turnover>200</turnover></containerDeliverynote>"),
              std::string::npos);
    const std::string verifyText = BytesToHexText(request.Verification());
    EXPECT_EQ(verifyText.find("E7 "), std::string::npos);
    EXPECT_EQ(verifyText.find("E8 "), std::string::npos);
}

TEST_F(RequestTest, EmptyOperatorLeavesOutItsElement)
{
    settings.operatorName = "  ";
    Book(1, 100);
    Build();
    // A name of blanks counts as empty. 33 characters are 11 bytes: after the date's 6 and the
    // time's 4, the digest's tag follows at once.
    EXPECT_EQ(DataWithoutDigest().substr(0, 33), "CD 04 20 26 12 14 CE 02 09 05 C7 ");
    EXPECT_EQ(plain.find("<operatorId>"), std::string::npos);
    EXPECT_EQ(security.find("Bediener"), std::string::npos);
}

TEST_F(RequestTest, OperatorNameIsEscapedInTheJournal)
{
    settings.operatorName = "A&B <1>";
    Book(1, 100);
    Build();
    EXPECT_NE(plain.find("<operatorId>A&amp;B &lt;1&gt;</operatorId>"), std::string::npos);
}

TEST_F(RequestTest, ARequestTooLongForItsCommandIsRefused)
{
    // Six containers with 18-digit amounts in both directions.
    for (int k = 1; k <= 6; ++k) {
        // Each amount has 18 digits, which with the sign fill 10 bytes. Booking both directions
        // keeps turnover and cancellation from offsetting each other, so each container carries
        // two long elements.
        Book(k, 400000000000000000);
        Book(k, -300000000000000000);
    }
    settings.exclusive = true;
    settings.training = true;
    settings.operatorName = "ABCDEFGHIJKLMNOP";
    const TransactionRequest tooLong(containers, settings, lang);
    ASSERT_GT(tooLong.CommandLength(), TransactionRequest::kBufferSize);
    // The length worked out from the containers and settings alone must match the request actually
    // built, otherwise a check made beforehand would let through or refuse the wrong sales.
    EXPECT_EQ(RequestLength(containers, ShapeOf(settings)), tooLong.CommandLength());
    const Status refused = tooLong.CheckLength();
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find(std::to_string(tooLong.CommandLength())), std::string::npos)
        << refused.error();
}

} // namespace
} // namespace kasse
