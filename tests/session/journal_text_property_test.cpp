// Every text that reaches a journal comes from outside: names and units of special items
// and product lists, operator names, the module's identity. Random bytes in all of them,
// with a fixed seed: whatever the register takes, the journals it writes stay well formed
// for xmllint and pass kasse-verify; what it refuses leaves nothing behind.

#include "card/embedded_provider.h"
#include "core/journal_text.h"
#include "core/numbers.h"
#include "module/zem_module.h"
#include "session/register_session.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace kasse {
namespace {

namespace fs = std::filesystem;

class RandomTexts
{
public:
    explicit RandomTexts(unsigned seed) : m_random(seed) {}

    // Up to 20 bytes; one in eight a control character, the rest anything from the blank
    // up, markup and Windows-1252 letters included.
    std::string Text()
    {
        const int length = Between(0, 20);
        std::string text;
        for (int i = 0; i < length; ++i) {
            if (Between(0, 7) == 0) {
                const int control = Between(0, 32);
                text.push_back(static_cast<char>(control == 32 ? 0x7F : control));
            } else {
                text.push_back(static_cast<char>(Between(0x20, 0xFF)));
            }
        }
        return text;
    }
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

private:
    std::mt19937 m_random;
};

struct Tally
{
    int taken = 0;
    int refused = 0;
    void Count(bool ok) { ++(ok ? taken : refused); }
};

SessionOptions Options(const fs::path& data)
{
    SessionOptions options;
    options.data.root = data;
    options.shippedDefaults = KASSE_SHIPPED_DATA;
    options.usePcsc = false;
    options.transportPin = "123456";
    options.notice = [](const std::string&) {};
    return options;
}

int Shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Both files of every pair well formed, and the verifier finds no error.
void ExpectJournalsAccepted(const fs::path& journal)
{
    int files = 0;
    for (const auto& entry : fs::directory_iterator(journal)) {
        ++files;
        EXPECT_EQ(Shell("xmllint --noout '" + entry.path().string() + "'"), 0) << entry.path();
    }
    ASSERT_GT(files, 0);
    EXPECT_EQ(Shell(std::string(KASSE_VERIFY_PATH) + " journal '" + journal.string() + "'"), 0)
        << "kasse-verify journal " << journal;
}

// Five products of random names and units, as a product-list file holds them; the text
// goes in with the markup the reader understands, so much of it does not read at all.
std::string RandomProductList(RandomTexts& random)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><orkesa><itemList>";
    for (int i = 0; i < 5; ++i) {
        text += "<item><name>" + XmlEscape(random.Text()) + "</name>";
        if (random.Between(0, 1) == 0)
            text += "<unit>" + XmlEscape(random.Text()) + "</unit>";
        text += "<price2>" + std::to_string(random.Between(-500, 5000)) + "</price2></item>";
    }
    return text + "</itemList></orkesa>";
}

TEST(JournalTexts, RandomBytesInEveryTextKeepTheJournalsWellFormed)
{
    const test::TempDir dir;
    RandomTexts random(20261215);
    Tally names, units, operators, products;

    auto session = RegisterSession::Open(Options(dir.Path() / "data"));
    ASSERT_TRUE(session) << session.error();
    RegisterSession& s = **session;
    ASSERT_TRUE(s.Start().ok());

    for (int sale = 0; sale < 150; ++sale) {
        const int number = random.Between(1, 2);
        operators.Count(SetOperatorName(s.GetSettings(), number, random.Text()).ok());
        s.SelectOperator(number);
        if (sale % 10 == 0) {
            const fs::path list = dir.Path() / "list.xml";
            std::ofstream(list, std::ios::binary) << RandomProductList(random);
            products.Count(s.Products().Load(list).ok());
        }
        for (int line = 0; line < 20; ++line) {
            if (line % 4 == 0 && s.Products().Size() > 0) {
                (void)s.BookProduct(
                    static_cast<std::size_t>(random.Between(0, static_cast<int>(s.Products().Size()) - 1)),
                    "1");
                continue;
            }
            SpecialItemInput input;
            input.name = random.Text();
            input.unit = random.Text();
            input.prices[0] = std::to_string(random.Between(1, 10000));
            const bool nameOk = !FindControlChar(input.name);
            const bool unitOk = !FindControlChar(input.unit);
            const Status booked = s.BookSpecialItem(input, "1");
            EXPECT_EQ(booked.ok(), nameOk && unitOk) << booked.error();
            names.Count(nameOk);
            units.Count(unitOk);
        }
        if (s.Sale().ReceiptClosed())
            continue;
        ASSERT_TRUE(s.Summe().ok());
        const auto cashed = s.CashOut();
        ASSERT_TRUE(cashed) << cashed.error();
        EXPECT_EQ(cashed->outcome, SigningOutcome::Signed);
        EXPECT_TRUE(cashed->journalError.empty()) << cashed->journalError;
    }
    ASSERT_TRUE(s.Close().ok());
    session.value().reset();

    // Both outcomes were met often enough to mean something.
    const struct
    {
        const Tally& tally;
        int atLeast;
    } met[] = {{names, 300}, {units, 300}, {operators, 30}};
    for (const auto& m : met)
        EXPECT_GT(std::min(m.tally.taken, m.tally.refused), m.atLeast)
            << m.tally.taken << " taken, " << m.tally.refused << " refused";
    EXPECT_GT(products.refused, 0);
    ExpectJournalsAccepted(dir.Path() / "data" / "Journal");
}

// The built-in module, with the identity in its answers to one kind of command replaced
// by random bytes holding at least one control character, as a foreign module might send.
class MangledCard final : public CardProcessor
{
public:
    MangledCard(std::unique_ptr<ZemModule> module, std::uint8_t ins, std::string identity)
        : m_module(std::move(module)), m_ins(ins), m_identity(std::move(identity))
    {
    }
    Bytes Process(const Bytes& command) override
    {
        Bytes answer = m_module->Process(command);
        if (command.size() < 2 || command[1] != m_ins)
            return answer;
        // C4 08 "KASSESIM" opens the identity of the status, transaction and report answers.
        const Bytes plain = {0xC4, 0x08, 'K', 'A', 'S', 'S', 'E', 'S', 'I', 'M'};
        const auto at = std::search(answer.begin(), answer.end(), plain.begin(), plain.end());
        if (at != answer.end())
            std::copy(m_identity.begin(), m_identity.end(), at + 2);
        return answer;
    }
    void Reset() override { m_module->Reset(); }
    Bytes Atr() const override { return ZemModule::Atr(); }

private:
    std::unique_ptr<ZemModule> m_module;
    std::uint8_t m_ins;
    std::string m_identity;
};

// A module answer that names the module with control characters is malformed: the
// module check refuses a status like that, a sale closes as failed, a report fails, and
// in each case the journal stays well formed and every record readable.
TEST(JournalTexts, ModuleIdentitiesWithControlCharactersKeepTheJournalsWellFormed)
{
    RandomTexts random(1215);
    const struct
    {
        const char* what;
        std::uint8_t ins;
    } kinds[] = {{"status", 0xCA}, {"transaction", 0x40}, {"report", 0x42}};
    for (int i = 0; i < 12; ++i) { // each start waits for the card's 500 ms debounce
        const auto& kind = kinds[i % 3];
        std::string identity = random.Text() + std::string(8, ' ');
        identity.resize(8);
        identity[static_cast<std::size_t>(random.Between(0, 7))] = static_cast<char>(random.Between(0, 0x1F));
        SCOPED_TRACE(std::string(kind.what) + " " + ShowControlChars(identity));

        const test::TempDir dir;
        const fs::path data = dir.Path() / "data";
        SessionOptions options = Options(data);
        const std::string state = (dir.Path() / "zem.db").string();
        options.builtInCard = [&]() -> Result<std::unique_ptr<CardProcessor>> {
            ModuleCreateOptions create;
            create.activated = true;
            auto module =
                std::filesystem::exists(state) ? ZemModule::Open(state) : ZemModule::Create(state, create);
            if (!module)
                return Result<std::unique_ptr<CardProcessor>>::Failure(module.error());
            return std::unique_ptr<CardProcessor>(
                std::make_unique<MangledCard>(std::move(module).value(), kind.ins, identity));
        };
        auto session = RegisterSession::Open(options);
        ASSERT_TRUE(session) << session.error();
        RegisterSession& s = **session;
        const Status started = s.Start(std::chrono::seconds(5));
        if (kind.ins == 0xCA) {
            EXPECT_FALSE(started.ok()) << "a status naming the module with control characters";
            continue;
        }
        ASSERT_TRUE(started.ok()) << started.error();
        if (kind.ins == 0x40) {
            SpecialItemInput bread;
            bread.name = "Brot";
            bread.prices[0] = "250";
            ASSERT_TRUE(s.BookSpecialItem(bread, "1").ok());
            ASSERT_TRUE(s.Summe().ok());
            const auto cashed = s.CashOut();
            ASSERT_TRUE(cashed) << cashed.error();
            EXPECT_EQ(cashed->outcome, SigningOutcome::Failed);
        } else {
            const Result<ReportOutcome> report = s.ReportDaily(true);
            ASSERT_FALSE(report);
            EXPECT_NE(report.error().find("control characters"), std::string::npos) << report.error();
        }
        ASSERT_TRUE(s.Close().ok());
        const fs::path journal = data / "Journal";
        for (const auto& entry : fs::directory_iterator(journal))
            EXPECT_EQ(Shell("xmllint --noout '" + entry.path().string() + "'"), 0) << entry.path();
        // The malformed answer is a finding of its own; no record may be unreadable or lost.
        const std::string out = (dir.Path() / "verify.txt").string();
        (void)std::system(
            (std::string(KASSE_VERIFY_PATH) + " journal '" + journal.string() + "' >'" + out + "' 2>&1")
                .c_str());
        std::ifstream in(out);
        const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* code : {"broken", "unpaired", "unreadable", "kind-mismatch"})
            EXPECT_EQ(report.find(code), std::string::npos) << report;
    }
}

} // namespace
} // namespace kasse
