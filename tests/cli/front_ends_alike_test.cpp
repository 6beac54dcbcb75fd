// The terminal and the window run the same session commands: a table of kasse-cli lines,
// each beside the calls the window's handlers make for the same thing, run on two
// registers with the same module and clock. After every step both show the same sale;
// at the end both leave the same settings file and journals.

#include "card/embedded_provider.h"
#include "cli/command_interpreter.h"
#include "module/zem_module.h"
#include "session/register_session.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace kasse {
namespace {

namespace fs = std::filesystem;

// The module as the program has it, its signatures zeroed: ECDSA signs differently each
// time, everything else of the two runs must match byte for byte.
class ZeroedSignatures final : public CardProcessor
{
public:
    // Takes ownership of the module, so the wrapper is the only way left to reach it and no answer
    // gets past the zeroing in Process.
    explicit ZeroedSignatures(std::unique_ptr<ZemModule> module) : m_module(std::move(module)) {}
    Bytes Process(const Bytes& command) override
    {
        // A signature (9E, 48 bytes) closes every answer that carries one.
        Bytes answer = m_module->Process(command);
        // Counted from the end: tag and length (2), the 48 signature bytes, and the two status
        // bytes that close a card answer.
        constexpr std::size_t kSigned = 2 + 48 + 2;
        // The size test comes first because the index is unsigned and would wrap on a short
        // answer. In a 60-byte answer the tag is at 8, the length at 9, bytes 10 to 57 are zeroed,
        // and the status at 58 and 59 stays. An answer without this ending passes through
        // unchanged.
        if (answer.size() >= kSigned && answer[answer.size() - kSigned] == 0x9E &&
            answer[answer.size() - kSigned + 1] == 48)
            std::fill(answer.end() - 50, answer.end() - 2, std::uint8_t{0});
        return answer;
    }
    void Reset() override { m_module->Reset(); }
    Bytes Atr() const override { return ZemModule::Atr(); }

private:
    std::unique_ptr<ZemModule> m_module;
};

// Reads in binary so that line endings and single-byte characters are compared as stored. A file
// that cannot be opened gives an empty string, not an error, so two missing files compare equal;
// callers need a second check on the content.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the window shows of the sale.
std::string Shown(const RegisterSession& session)
{
    const SaleView sale = session.Sale();
    std::ostringstream shown;
    for (const Cp1252& line : sale.ReceiptLines())
        shown << line << '\n';
    const ControlState& c = sale.Controls();
    shown << "colour " << static_cast<std::uint32_t>(sale.ReceiptColour()) << ", closed "
          << sale.ReceiptClosed() << ", buttons " << c.sumEnabled << c.abortEnabled << c.cashEnabled
          << c.discountBoxVisible << c.stornoVisible << ", quantity '" << sale.QuantityText()
          << "', training " << sale.Training() << ", exclusive " << sale.Exclusive() << ", rates";
    // RateText counts the containers from 1, while the kRates array starts at 0.
    for (int k = 1; k <= kVatContainers; ++k)
        shown << ' ' << sale.RateText(k);
    shown << ", operator " << session.SelectedOperator() << ", text " << session.ReceiptSettings().secText
          << ", code " << session.ReceiptSettings().secQrCode << '\n';
    return shown.str();
}

// One register with its own data root and its own module state file, so two of them share nothing
// on disk. The session stays null when opening fails, and the test has to check it before use.
class Till
{
public:
    Till(const fs::path& root, const fs::path& moduleState)
    {
        SessionOptions options;
        options.data.root = root;
        options.shippedDefaults = KASSE_SHIPPED_DATA;
        options.usePcsc = false;
        options.notice = [](const std::string&) {};
        // Copied into the lambda as a string, since the factory is handed over with the options
        // and must not refer to the constructor's parameters.
        const std::string state = moduleState.string();
        options.builtInCard = [state]() -> Result<std::unique_ptr<CardProcessor>> {
            auto module = ZemModule::Open(state);
            // The two Result types differ, so the failure is carried over into the one the factory
            // returns.
            if (!module)
                return Result<std::unique_ptr<CardProcessor>>::FailureOf(module);
            return std::unique_ptr<CardProcessor>(
                std::make_unique<ZeroedSignatures>(std::move(module).value()));
        };
        auto opened = RegisterSession::Open(std::move(options));
        // A constructor cannot use the ASSERT macros, which return from the function. The failure
        // is recorded here and the test itself stops on the null session.
        if (!opened) {
            ADD_FAILURE() << opened.error();
            return;
        }
        session = std::move(opened).value();
        // One fixed instant, returned on every call: time stands still, and both registers stamp
        // the same time however long a step takes.
        const auto instant = AppClock::LocalInstant({2026, 12, 14, 10, 30, 0});
        // Set before Start, so that nothing Start does can pick up the real time.
        session->Clock() = AppClock([instant] { return instant; });
        const Status started = session->Start();
        EXPECT_TRUE(started) << started.error();
    }

    std::unique_ptr<RegisterSession> session;
};

// The window's product list quantity field shows what the register left in it.
using WindowCommand = std::function<Status(RegisterSession&, const std::string& quantityField)>;

// One row of the table: the typed line, the window's calls for it, and the outcome both must have.
// With ok false both must refuse, and their displays are still compared afterwards.
struct Step
{
    std::string line; // kasse-cli, UTF-8
    // Receives the window's quantity text as the previous step left it. Handlers that stand for a
    // typed quantity ignore it and pass their own text, such as "0,125" where the terminal line
    // has 0.125.
    WindowCommand window;
    bool ok = true;
};

// The first product with exactly this name, or nothing; the result goes straight to BookProduct,
// as a selected row would.
std::optional<std::size_t> RowOf(RegisterSession& s, const std::string& name)
{
    for (std::size_t i = 0; i < s.Products().Size(); ++i) {
        if (s.Products().Entries()[i]->name == name)
            return i;
    }
    return std::nullopt;
}

// Result for handlers whose session call reports no status; it counts as success.
Status Done()
{
    return {};
}

// Serves twice: as the rates the third step sets and as those expected in the saved file.
const std::array<std::string, kVatContainers> kRates = {"1900", "0700", "1070", "0550", "0000", "0000"};

// The order matters, since each step works on the sale the earlier ones left. Name, operator and
// rates come first, then a receipt in exclusive mode that is cashed out, a training receipt, an
// aborted one, and last the status and the daily report.
std::vector<Step> Steps()
{
    SpecialItemInput special;
    special.name = "Frei";
    special.unit = "Stk";
    special.quantity = "1.5";
    special.prices[0] = "100";
    special.prices[1] = "200";
    SpecialItemInput agency;
    agency.name = "Vermittelt";
    agency.quantity = "1";
    agency.prices[0] = "300";
    // The counterpart of the word agency in the terminal line. The unit stays unset here because
    // that line gives none either.
    agency.thirdParty = true;
    return {
        {"operator-name 2 \"Frau M\xC3\xBCller-L\xC3\xBC"
         "denscheidt\"",
         [](RegisterSession& s, const std::string&) {
             // The name field holds 16 characters.
             return s.SetOperatorName(2, "Frau M\xFCller-L\xFC"
                                         "de");
         }},
        {"operator 2",
         [](RegisterSession& s, const std::string&) {
             s.SelectOperator(2);
             return Done();
         }},
        {"rates 1900 0700 1070 0550 0000 0000",
         [](RegisterSession& s, const std::string&) { return s.SetRates(kRates); }},
        {"rates 19 7 19 0 10 5",
         [](RegisterSession& s, const std::string&) {
             return s.SetRates({"19", "7", "19", "0", "10", "5"});
         },
         false},
        {"exclusive on", [](RegisterSession& s, const std::string&) { return s.SetExclusive(true); }},
        {"book-index 0 2", [](RegisterSession& s, const std::string&) { return s.BookProduct(0, "2"); }},
        {"book Bananen 0.125",
         [](RegisterSession& s, const std::string&) { return s.BookProduct(RowOf(s, "Bananen"), "0,125"); }},
        {"book-index 2 2x", [](RegisterSession& s, const std::string&) { return s.BookProduct(2, "2x"); },
         false},
        {"discount 10",
         [](RegisterSession& s, const std::string& field) { return s.BookDiscount(-1, "10", field); }},
        {"exclusive off", [](RegisterSession& s, const std::string&) { return s.SetExclusive(false); },
         false},
        {"rates 1900 0700 1900 0000 1070 0550",
         [](RegisterSession& s, const std::string&) {
             // Four digits each like kRates, yet to be refused on both sides; kRates must still be
             // in force at the end.
             return s.SetRates({"1900", "0700", "1900", "0000", "1070", "0550"});
         },
         false},
        {"special name=Frei unit=Stk qty=1.5 p1=100 p2=200",
         [special](RegisterSession& s, const std::string& field) {
             // A capture is const inside the lambda, so the call gets a copy it may modify.
             SpecialItemInput input = special;
             return s.BookSpecialItem(input, field);
         }},
        {"surcharge 5",
         [](RegisterSession& s, const std::string& field) { return s.BookDiscount(1, "5", field); }},
        {"storno",
         [](RegisterSession& s, const std::string& field) {
             // The caret behind the last line.
             return s.StornoLine(s.Sale().LineCount(), field);
         }},
        {"storno 1", [](RegisterSession& s, const std::string& field) { return s.StornoLine(1, field); }},
        {"sum", [](RegisterSession& s, const std::string&) { return Status::FromResult(s.Summe()); }},
        {"text on",
         [](RegisterSession& s, const std::string&) {
             // Switched between Summe and cash-out, so both sides meet the change with the receipt
             // already summed.
             s.SetSecurityText(true);
             return Done();
         }},
        {"cashout", [](RegisterSession& s, const std::string&) { return Status::FromResult(s.CashOut()); }},
        {"training on",
         [](RegisterSession& s, const std::string&) {
             s.SetTraining(true);
             return Done();
         }},
        {"text off",
         [](RegisterSession& s, const std::string&) {
             s.SetSecurityText(false);
             return Done();
         }},
        {"hash-on-module on",
         [](RegisterSession& s, const std::string&) {
             // Shown does not print this switch, so a difference in it would have to surface in
             // the function monitor or the files compared at the end.
             s.SetHashOnModule(true);
             return Done();
         }},
        {"book-index 3",
         [](RegisterSession& s, const std::string& field) { return s.BookProduct(3, field); }},
        {"special name=Vermittelt qty=1 p1=300 agency",
         [agency](RegisterSession& s, const std::string& field) {
             SpecialItemInput input = agency;
             return s.BookSpecialItem(input, field);
         }},
        {"sum", [](RegisterSession& s, const std::string&) { return Status::FromResult(s.Summe()); }},
        // The second Summe cashes out.
        {"sum", [](RegisterSession& s, const std::string&) { return Status::FromResult(s.Summe()); }},
        {"training off",
         [](RegisterSession& s, const std::string&) {
             s.SetTraining(false);
             return Done();
         }},
        {"exclusive off", [](RegisterSession& s, const std::string&) { return s.SetExclusive(false); }},
        {"book-index 4",
         [](RegisterSession& s, const std::string& field) { return s.BookProduct(4, field); }},
        {"abort",
         [](RegisterSession& s, const std::string&) {
             s.Abort();
             return Done();
         }},
        {"status", [](RegisterSession& s, const std::string&) { return s.ShowStatus(); }},
        {"report daily",
         [](RegisterSession& s, const std::string&) {
             // Report mode first, which drops the receipt.
             s.ClearReceipt();
             // The terminal has a single command for both calls, so that command must leave the
             // same receipt behind.
             return Status::FromResult(s.ReportDaily(true));
         }},
    };
}

TEST(FrontEnds, TheTerminalAndTheWindowLeaveTheSameSaleSettingsAndJournals)
{
    // Declared first and so destroyed last, after both registers have let go of their files.
    const test::TempDir dir;
    const fs::path module = dir.Path() / "zem.db";
    {
        // The block ends the created module's life before its file is copied.
        ModuleCreateOptions create;
        create.activated = true;
        create.tpIdNo = 1001;
        auto made = ZemModule::Create(module.string(), create);
        ASSERT_TRUE(made) << made.error();
    }
    // Both registers start from copies of one module, so whatever creation put into it is the same
    // on both sides.
    fs::copy_file(module, dir.Path() / "terminal-zem.db");
    fs::copy_file(module, dir.Path() / "window-zem.db");
    Till terminal(dir.Path() / "terminal", dir.Path() / "terminal-zem.db");
    Till window(dir.Path() / "window", dir.Path() / "window-zem.db");
    ASSERT_TRUE(terminal.session && window.session);

    std::ostringstream out;
    std::ostringstream notices;
    CommandInterpreter interpreter(*terminal.session, out, notices);
    for (const Step& step : Steps()) {
        SCOPED_TRACE(step.line);
        const Status typed = interpreter.Run(step.line);
        // The field is read just before the call, from the window's own session, so it reflects
        // the step before.
        const Status clicked = step.window(*window.session, window.session->Sale().QuantityText());
        EXPECT_EQ(typed.ok(), step.ok) << typed.error();
        EXPECT_EQ(clicked.ok(), step.ok) << clicked.error();
        // Stops at the first difference, since every later step would build on it; the trace names
        // the line that caused it.
        ASSERT_EQ(Shown(*terminal.session), Shown(*window.session));
    }
    EXPECT_EQ(terminal.session->FunctionMonitor().Text(), window.session->FunctionMonitor().Text());

    // As kasse-cli ends and as the window closes.
    const std::vector<fs::path> journals = {terminal.session->Journal().SPath(),
                                            terminal.session->Journal().LPath()};
    // The journal paths were fetched above, while the session was still open. Settings are saved
    // before closing, on both sides in the same order.
    for (Till* side : {&terminal, &window}) {
        ASSERT_TRUE(side->session->SaveSettings());
        ASSERT_TRUE(side->session->Close());
    }
    const fs::path settings = dir.Path() / "terminal" / "cfg" / "start.ini";
    EXPECT_EQ(ReadFile(settings), ReadFile(dir.Path() / "window" / "cfg" / "start.ini"));
    // Equal files could still be equally wrong or both missing, so the terminal's is loaded and
    // its values checked.
    const auto saved = LoadSettings(settings);
    ASSERT_TRUE(saved) << saved.error();
    // The name is cut at 16 characters, not bytes: 16 bytes of the typed UTF-8 would end two
    // letters earlier, after the second umlaut. The literal is split because "de" would otherwise
    // be read as more hex digits of the escape.
    EXPECT_EQ(saved->operator2, "Frau M\xFCller-L\xFC"
                                "de");
    EXPECT_EQ(saved->rates, kRates);
    // The first attempt to switch this off was refused and the later one accepted, so off is what
    // must be saved.
    EXPECT_FALSE(saved->exclusive);

    for (const fs::path& file : journals) {
        SCOPED_TRACE(file.filename());
        const std::string typed = ReadFile(file);
        // Rules out two empty or missing journals passing as equal.
        EXPECT_NE(typed.find("<transaction"), std::string::npos);
        // Byte equality holds only because the signatures are zeroed, the clock stands still and
        // the modules began alike.
        EXPECT_EQ(typed, ReadFile(dir.Path() / "window" / "Journal" / file.filename()));
    }
}

} // namespace
} // namespace kasse
