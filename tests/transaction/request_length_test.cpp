// The booking check counts the sale's request by arithmetic. Over sales booked through the
// register it must give the length of the request built from the same containers, and
// refuse a booking exactly when the request built with the longest operator and the
// training marker would outgrow its command, as the check that built the request did.

#include "sale/register.h"
#include "transaction/item_list.h"
#include "transaction/request_length.h"
#include "transaction/transaction_request.h"

#include <gtest/gtest.h>

#include <random>

namespace kasse {
namespace {

constexpr std::size_t kLongestOperator = 16;

SaleSettings SettingsOf(const RequestShape& shape)
{
    SaleSettings settings;
    settings.dateText = "20261214";
    settings.timeText = "0905";
    settings.operatorName = std::string(shape.operatorIdent, 'x');
    settings.exclusive = shape.exclusive;
    settings.training = shape.training;
    settings.moduleGeneration = shape.moduleGeneration;
    return settings;
}

std::size_t BuiltLength(const ContainerAccumulators& containers, const RequestShape& shape,
                        const LangTable& lang)
{
    return TransactionRequest(containers, SettingsOf(shape), lang).CommandLength();
}

struct Line
{
    std::array<std::int32_t, kVatContainers> prices{};
    double quantity = 1.0;
    bool agency = false;
    bool deliveryNote = false;
};

class RequestLengthTest : public ::testing::Test
{
protected:
    void Start(int generation, bool exclusive)
    {
        m_generation = generation;
        items.SetModuleGeneration(generation);
        reg.SetExclusive(exclusive);
        // As the session asks: the longest operator, the training marker.
        items.SetRequestShape([this] { return Worst(); });
    }

    RequestShape Worst() const
    {
        RequestShape shape;
        shape.operatorIdent = kLongestOperator;
        shape.exclusive = reg.Exclusive();
        shape.training = true;
        shape.moduleGeneration = m_generation;
        return shape;
    }

    // The containers a booking of these amounts would leave.
    ContainerAccumulators After(const ContainerAmounts& amounts) const
    {
        ContainerAccumulators after;
        if (reg.ReceiptClosed())
            after.Reset(reg.Rates());
        else
            after = reg.Containers();
        after.AddLine(amounts, reg.Exclusive(), m_generation);
        return after;
    }

    // Refused exactly when the request built as the old check built it would not fit.
    void ExpectRefusedAsBefore(const Status& booked, const ContainerAccumulators& after,
                               const std::string& what)
    {
        const std::size_t built = BuiltLength(after, Worst(), lang);
        const bool limits = after.CheckLimits().ok();
        EXPECT_EQ(booked.ok(), limits && built <= TransactionRequest::kBufferSize)
            << what << ": built " << built << " bytes; " << booked.error();
        if (!booked && limits) {
            EXPECT_NE(booked.error().find(" " + std::to_string(built) + " bytes"), std::string::npos)
                << booked.error();
            ++refusedForLength;
        }
        if (booked && built == TransactionRequest::kBufferSize)
            ++acceptedAtTheEdge;
    }

    // For every shape the cash-out can have, counted and built alike.
    void ExpectLengthsAgree(const std::string& what)
    {
        for (const std::size_t op : {std::size_t{0}, std::size_t{3}, kLongestOperator}) {
            for (const bool training : {false, true}) {
                RequestShape shape = Worst();
                shape.operatorIdent = op;
                shape.training = training;
                ASSERT_EQ(RequestLength(reg.Containers(), shape), BuiltLength(reg.Containers(), shape, lang))
                    << what << ", operator " << op << ", training " << training;
            }
        }
    }

    Status Book(const Line& line, const std::string& what)
    {
        auto prod = std::make_unique<TProd>();
        prod->name = "X";
        for (int k = 1; k <= kVatContainers; ++k)
            prod->SetPrice(k, line.prices[static_cast<std::size_t>(k - 1)]);
        prod->quantity = line.quantity;
        prod->thirdParty = line.agency;
        prod->deliverynote = line.deliveryNote;
        const ContainerAccumulators after = After(prod->AmountsFor(line.quantity));
        const Status booked = reg.BookLine(std::move(prod));
        ExpectRefusedAsBefore(booked, after, what);
        ExpectLengthsAgree(what);
        return booked;
    }

    Status Storno(std::size_t caretLine, const std::string& what)
    {
        const auto target = reg.StornoTarget(caretLine);
        if (!target)
            return {};
        const TProd& record = *std::get<std::unique_ptr<TProd>>(reg.GetReceipt().ObjectAt(*target));
        const ContainerAccumulators after = After(record.AmountsFor(-record.quantity));
        const Status cancelled = reg.StornoLine(caretLine);
        ExpectRefusedAsBefore(cancelled, after, what);
        ExpectLengthsAgree(what);
        return cancelled;
    }

    LangTable lang;
    FunkMonLog monitor;
    ItemList items{monitor, lang};
    Register reg{items, lang};
    int m_generation = 2;
    int refusedForLength = 0;
    int acceptedAtTheEdge = 0; // a request of exactly 256 bytes
};

TEST_F(RequestLengthTest, SalesOfEveryKindCountAsTheyAreBuilt)
{
    for (const int generation : {0, 1, 2}) {
        for (const bool exclusive : {false, true}) {
            SCOPED_TRACE("generation " + std::to_string(generation) + (exclusive ? ", exclusive" : ""));
            Start(generation, exclusive);
            reg.Abbruch();
            ASSERT_TRUE(Book({{119}}, "one line in A"));
            ASSERT_TRUE(Book({{0, 250, 0, 0, 0, 1070}, 2.5}, "B and F, a fractional quantity"));
            ASSERT_TRUE(Book({{0, 0, 999, 0, 0, 0}, 1234567.891}, "a long quantity"));
            ASSERT_TRUE(Book({{0, 0, 0, 500}, 1, true}, "an agency line"));
            ASSERT_TRUE(Book({{0, 0, 0, 0, 300}, 1, false, true}, "a delivery note"));
            ASSERT_TRUE(Book({{0, 0, 0, 0, 0, -1000}}, "a voucher"));
            ASSERT_TRUE(Storno(1, "the first line cancelled"));
            ASSERT_TRUE(reg.BookDiscount(-1, "10"));
            ExpectLengthsAgree("a discount");
            ASSERT_TRUE(reg.BookDiscount(+1, "5"));
            ExpectLengthsAgree("a surcharge");
            ASSERT_TRUE(Book({{0, 0, 0, 500}, 1, true}, "agency in a container that had none"));
            ASSERT_TRUE(Storno(reg.GetReceipt().LineCount(), "the agency line cancelled"));
            ASSERT_TRUE(Book({{0, 0, 0, 0, 300}, 1, false, true}, "the delivery note again"));
            ASSERT_TRUE(Storno(reg.GetReceipt().LineCount(), "the delivery note cancelled to zero"));
            reg.Abbruch();
            ExpectLengthsAgree("after the abort");
        }
    }
}

// Near the command's 256 bytes every byte counts: a random walk of bookings and stornos
// with amounts of every length, in every generation and tax mode, keeps asking there.
TEST_F(RequestLengthTest, TheRefusalAtTheEdgeStaysWhereItWas)
{
    std::mt19937 random(2031);
    std::uniform_int_distribution<int> container(0, kVatContainers - 1);
    std::uniform_int_distribution<int> digits(1, 9);
    std::uniform_int_distribution<int> percent(0, 99);
    const double quantities[] = {1, 1, 2, 3.5, 1234.5678, 100000};
    for (const int generation : {0, 1, 2}) {
        for (const bool exclusive : {false, true}) {
            SCOPED_TRACE("generation " + std::to_string(generation) + (exclusive ? ", exclusive" : ""));
            Start(generation, exclusive);
            refusedForLength = 0;
            acceptedAtTheEdge = 0;
            for (int sale = 0; sale < 12; ++sale) {
                reg.Abbruch();
                // Large sums in every container, in both directions (a line booked twice,
                // then once cancelled), bring the request near its edge; the walk then
                // probes around it.
                for (int k = 1; k <= kVatContainers; ++k) {
                    Line big;
                    big.prices[static_cast<std::size_t>(k - 1)] =
                        static_cast<std::int32_t>(1000 + random() % 99999000);
                    big.quantity = percent(random) < 50 ? 100000 : 1000000;
                    const std::string what =
                        "sale " + std::to_string(sale) + ", container " + std::to_string(k);
                    if (Book(big, what) && Book(big, what + " again") && percent(random) < 70)
                        static_cast<void>(Storno(reg.GetReceipt().LineCount(), what + " cancelled"));
                }
                for (int step = 0; step < 40; ++step) {
                    const std::string what =
                        "sale " + std::to_string(sale) + ", step " + std::to_string(step);
                    if (percent(random) < 20) {
                        static_cast<void>(Storno(static_cast<std::size_t>(random()) % 64 + 1, what));
                        continue;
                    }
                    // A discount or surcharge changes every container at once: the count
                    // kept per container must follow it for the bookings after it.
                    if (percent(random) < 6) {
                        static_cast<void>(reg.BookDiscount(percent(random) < 70 ? -1 : +1,
                                                           std::to_string(1 + percent(random) % 30)));
                        ExpectLengthsAgree(what + ", a discount");
                        continue;
                    }
                    Line line;
                    const int n = digits(random);
                    std::int32_t price = 1;
                    for (int d = 1; d < n; ++d)
                        price = price * 10 + d % 10;
                    if (percent(random) < 15)
                        price = -price;
                    line.prices[static_cast<std::size_t>(container(random))] = price;
                    if (percent(random) < 30)
                        line.prices[static_cast<std::size_t>(container(random))] = price / 7 + 1;
                    line.quantity = quantities[static_cast<std::size_t>(random()) % std::size(quantities)];
                    line.agency = percent(random) < 15;
                    line.deliveryNote = !line.agency && percent(random) < 10;
                    static_cast<void>(Book(line, what));
                }
            }
            EXPECT_GT(refusedForLength, 0) << "the walk went past the edge";
            EXPECT_GT(acceptedAtTheEdge, 0) << "and stood on it";
        }
    }
}

TEST(RequestLength, TheFixedPartCountsWhatTheSettingsAdd)
{
    LangTable lang;
    VatRates rates;
    ContainerAccumulators empty;
    empty.Reset(rates);
    RequestShape shape;
    // Header, Lc, CD, CE, C7, C8 and Le.
    EXPECT_EQ(FixedRequestLength(shape), 5u + 6 + 4 + 22 + 4 + 1);
    EXPECT_EQ(RequestLength(empty, shape), BuiltLength(empty, shape, lang));
    shape.operatorIdent = 20; // NormalizeIdent keeps 16
    shape.exclusive = true;
    shape.training = true;
    EXPECT_EQ(FixedRequestLength(shape), 42u + 18 + 2 + 2);
}

} // namespace
} // namespace kasse
