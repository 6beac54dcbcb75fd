// The session's commands as the window runs them, on a session without a module: what
// they leave on the receipt and in the quantity field, and what printing does to the
// empty lines under the code.

#include "core/message_texts.h"
#include "output/cups_printer.h"
#include "session/register_session.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kasse {
namespace {

class SessionCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SessionOptions options;
        options.data.root = m_dir.Path() / "data";
        options.shippedDefaults = KASSE_SHIPPED_DATA;
        options.usePcsc = false;
        options.useEmbedded = false;
        options.notice = [](const std::string&) {};
        auto opened = RegisterSession::Open(std::move(options));
        ASSERT_TRUE(opened) << opened.error();
        m_session = std::move(opened).value();
    }
    std::size_t Lines() const { return m_session->Sale().ReceiptLines().size(); }

    test::TempDir m_dir;
    std::unique_ptr<RegisterSession> m_session;
};

TEST_F(SessionCommandsTest, BookingTakesTheQuantityFieldAndARefusalLeavesItAsTyped)
{
    // Nothing selected: nothing booked, nothing refused.
    EXPECT_TRUE(m_session->BookProduct(std::nullopt, "2").ok());
    EXPECT_TRUE(m_session->Sale().ReceiptClosed());

    const Status refused = m_session->BookProduct(0, "2x");
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(m_session->Sale().QuantityText(), "2x");
    EXPECT_TRUE(m_session->Sale().ReceiptClosed());

    ASSERT_TRUE(m_session->BookProduct(0, "2").ok());
    EXPECT_FALSE(m_session->Sale().ReceiptClosed());
    EXPECT_TRUE(m_session->Sale().HasCurrentLine());
    const std::size_t booked = Lines();
    ASSERT_TRUE(m_session->StornoLastLine().ok());
    EXPECT_GT(Lines(), booked);
}

// Five empty lines at the least, else as many as the code's height needs, rounded up.
TEST_F(SessionCommandsTest, TheCodeGetsItsRoomUnderTheReceipt)
{
    const struct
    {
        int codePixels;
        int linePixels;
        std::size_t lines;
    } cases[] = {
        {0, 14, 5}, {70, 14, 5}, {71, 14, 6}, {260, 14, 19}, {12, 0, 12}, // no line height: one pixel
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePixels) + "/" + std::to_string(c.linePixels));
        const std::size_t before = Lines();
        m_session->LeaveRoomForCode(c.codePixels, c.linePixels);
        ASSERT_EQ(Lines(), before + c.lines);
        for (std::size_t i = before; i < Lines(); ++i)
            EXPECT_TRUE(m_session->Sale().ReceiptLines()[i].empty());
    }
}

class AnsweringPrinter final : public RawPrinter
{
public:
    explicit AnsweringPrinter(Status answer) : m_answer(std::move(answer)) {}
    Status PrintRaw(const std::string&, const std::string&, const Bytes& data) override
    {
        printed = data;
        return m_answer;
    }
    Bytes printed;

private:
    Status m_answer;
};

// A printer that is not installed leaves the receipt alone; once one was reached, even
// if it failed, the empty lines under the code are gone.
TEST_F(SessionCommandsTest, PrintingDropsTheEmptyLinesOnceThePrinterWasReached)
{
    const std::string queue = m_session->GetSettings().receiptPrinter;
    const struct
    {
        const char* what;
        Status answer;
        bool changed;
    } cases[] = {
        {"printed", Status(), true},
        {"not installed", Status::Failure(PrinterOpenFailure(queue)), false},
        {"failed", Status::Failure("out of paper"), true},
    };
    ASSERT_TRUE(m_session->BookProduct(0, "1").ok());
    const std::size_t sale = Lines();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_session->LeaveRoomForCode(0, 14);
        AnsweringPrinter printer(c.answer);
        const RawPrintOutcome outcome = m_session->PrintRaw(printer);
        EXPECT_FALSE(printer.printed.empty());
        EXPECT_EQ(outcome.printed.ok(), c.answer.ok());
        EXPECT_EQ(outcome.receiptChanged, c.changed);
        EXPECT_EQ(Lines(), c.changed ? sale : sale + 5);
    }
}

// The cash-out a second Summe starts kept the English message only: the window showed a
// refused sale in English whatever the operator's language.
TEST_F(SessionCommandsTest, ASaleTheJournalCannotTakeIsRefusedWithItsLanguageText)
{
    const std::filesystem::path journal = m_session->Data().Journal();
    std::filesystem::remove_all(journal);
    std::ofstream(journal) << "no folder";
    ASSERT_TRUE(m_session->BookProduct(0, "1").ok());
    ASSERT_TRUE(m_session->Summe());
    const auto cashed = m_session->Summe();
    ASSERT_FALSE(cashed);
    EXPECT_EQ(cashed.local().number, msg::kNotJournalled) << cashed.error();
    ASSERT_EQ(cashed.local().args.size(), 1u);
    EXPECT_NE(cashed.error().find(cashed.local().args[0]), std::string::npos) << cashed.error();
    EXPECT_FALSE(m_session->Sale().ReceiptClosed()) << "the sale stays open for another try";
}

} // namespace
} // namespace kasse
