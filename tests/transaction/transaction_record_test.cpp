// The views of a transaction record that the cash-out's tests through the module do not
// reach: an answer too long for the receipt's code, and a record without an answer.

#include "core/base_codec.h"
#include "test_journal.h"
#include "transaction/item_list.h"
#include "transaction/transaction_record.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

class RecordViewsTest : public ::testing::Test
{
protected:
    RecordViewsTest()
    {
        containers.Reset(rates);
        ItemData item;
        item.name = "Brot";
        item.amounts[0] = 250;
        EXPECT_TRUE(items.EncodeItem(item, containers));
        settings.dateText = "20261214";
        settings.timeText = "0905";
    }

    TransactionRecord Record(std::optional<Bytes> answer)
    {
        TransactionRecord record(items, containers, settings, lang);
        record.SetDigest(Bytes(20, 0xAB));
        if (answer)
            record.SetAnswer(*answer, ParseTransactionResponse(*answer), lang);
        return record;
    }

    LangTable lang;
    FunkMonLog monitor;
    VatRates rates;
    ContainerAccumulators containers;
    ItemList items{monitor, lang};
    SaleSettings settings;
    QrPayload payload;
    test::MemoryRecordJournal journal;
    TransactionRecordWriter writer{journal, monitor, lang};
};

TEST_F(RecordViewsTest, WithoutAnAnswerTheRecordEndsAfterTheRequestAndHasNoUrl)
{
    const TransactionRecord record = Record(std::nullopt);
    EXPECT_EQ(EncodedAnswerPart(record), "</transactionEncoded>");
    EXPECT_EQ(PlainAnswerPart(record), "</transaction>");
    EXPECT_EQ(SecurityBlock(record), SecurityLines(record.request.Fields()));
    ASSERT_TRUE(payload.QrPayloadAppend({0xCD, 0x00}));
    const auto url = writer.VerifyUrl(record, payload, "http://host/verify.php");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(*url, "");
    EXPECT_EQ(payload.LastVerifyUrl(), "") << "the last URL is this sale's";
}

// An answer that leaves the code's buffer no room for itself gave a URL of the request
// alone, which could never be checked; now the receipt carries no URL and says why.
TEST_F(RecordViewsTest, AnAnswerTooLongForTheCodeGivesNoUrl)
{
    Bytes answer = {0xC4, 0x01, 'K', 0xC5, 0x01, 0x01, 0xCB, 0x01, 0x01, 0x9E, 0x30};
    answer.resize(answer.size() + 48, 0x11);
    const TransactionRecord fits = Record(answer);
    const auto url = writer.VerifyUrl(fits, payload, "http://host/verify.php");
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(*url, "http://host/verify.php?t1=" + UrlSafeBase64(QrPayload::Compact(UrlPayload(fits))));

    answer.resize(QrPayload::kCapacity, 0x00);
    const TransactionRecord tooLong = Record(answer);
    const auto refused = writer.VerifyUrl(tooLong, payload, "http://host/verify.php");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("1024 bytes"), std::string::npos) << refused.error();
    EXPECT_EQ(payload.LastVerifyUrl(), "");
}

} // namespace
} // namespace kasse
