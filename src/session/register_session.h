#pragma once

// One register without a window: settings, language texts, product list, readers and
// module, journal, booking, cash-out and reports wired together as the main window
// wires them. kasse-cli drives it; the window will sit on the same wiring.

#include "card/apdu_channel.h"
#include "card/card_monitor.h"
#include "card/embedded_provider.h"
#include "card/event_loop.h"
#include "card/module_check.h"
#include "card/module_connection.h"
#include "card/module_digester.h"
#include "core/app_clock.h"
#include "core/funk_monitor.h"
#include "core/lang_table.h"
#include "data_folder.h"
#include "hand_in.h"
#include "journal/journal_pair.h"
#include "journal_counters.h"
#include "output/cups_printer.h"
#include "output/qr_payload.h"
#include "products/product_list.h"
#include "reports/report_commands.h"
#include "sale/register.h"
#include "settings.h"
#include "transaction/cash_out.h"
#include "transaction/item_list.h"
#include "transaction/signing_exchange.h"
#include "transaction/transaction_request.h"

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace kasse {

struct SessionOptions
{
    DataFolder data;
    std::filesystem::path shippedDefaults = ShippedDefaults();
    std::string readerName; // only this reader; empty: the first that holds a module
    bool usePcsc = true;
    bool useEmbedded = true; // also subject to the Module/Embedded setting
    // Answers the transport PIN question of a personalised module, as the operator
    // would in the PIN dialog; empty: the module stays personalised.
    std::string transportPin;
    // Things the operator should know that are no failure of the command at hand.
    std::function<void(const std::string&)> notice;
    // Stands in for the card in the built-in reader (tests give a module that answers as
    // they need); none: the program's own module in the data folder.
    EmbeddedReaderProvider::CardFactory builtInCard;
    // The window's loop and dialogs; none: a loop of the session's own, and the module
    // check answered as above.
    Loop* loop = nullptr;
    ModuleCheckUi* ui = nullptr;
};

// The booked months as the daily-closing panel lists them.
struct BookedMonthList
{
    std::string startMonth; // "MM/YYYY"
    std::vector<std::string> entries;
};

struct MassOptions
{
    int transactions = 1000;
    int maxLines = 100;
    int maxQuantity = 5;
    int cancelRate = 300;
    bool changeOperator = true;
    // Asked after every sale; true ends the run there (Ctrl-C in kasse-cli).
    std::function<bool()> stopRequested;
    // A booking or cancellation the register refused; the run goes on without it.
    std::function<void(const Status&)> refused;
};

// What the window shows of the sale, read only: the receipt, its colour and buttons, and
// the register's switches.
class SaleView
{
public:
    explicit SaleView(const Register& reg) : m_register(reg) {}
    const std::vector<Cp1252>& ReceiptLines() const { return m_register.GetReceipt().Lines(); }
    MemoColour ReceiptColour() const { return m_register.GetReceipt().Colour(); }
    // Changes whenever a new receipt starts.
    unsigned ReceiptSerial() const { return m_register.ReceiptSerial(); }
    bool ReceiptClosed() const { return m_register.ReceiptClosed(); }
    const ControlState& Controls() const { return m_register.Controls(); }
    // A line was booked that a discount or storno can go to.
    bool HasCurrentLine() const { return m_register.LastBooked() != nullptr; }
    bool Training() const { return m_register.Training(); }
    // The quantity field as the register left it after the last command.
    const std::string& QuantityText() const { return m_register.QuantityText(); }
    char DecimalSeparator() const { return m_register.DecimalSeparator(); }
    std::size_t LineCount() const { return m_register.GetReceipt().LineCount(); }
    // The line whose record a storno from this caret line cancels; none when it cancels
    // nothing (no sale open, the header, a sum, a cancellation or an abort line).
    std::optional<std::size_t> StornoTarget(std::size_t caretLine) const
    {
        return m_register.StornoTarget(caretLine);
    }
    // The names of the records booked on the receipt, top to bottom, and the sum so far.
    std::vector<Cp1252> BookedNames() const;
    std::int64_t TotalCents() const { return m_register.Containers().Total(); }
    bool Exclusive() const { return m_register.Exclusive(); }
    // Container 1 .. 6.
    const std::string& RateText(int container) const { return m_register.Rates().Text(container); }

private:
    const Register& m_register;
};

// The outcome of printing on the receipt printer.
struct RawPrintOutcome
{
    // The printer was reached, so the empty lines under the code were dropped.
    bool receiptChanged = false;
    Status printed;
};

// One booking of a mass run: the row of the product list and the quantity.
struct MassBooking
{
    std::size_t row = 0;
    int quantity = 1;
};

// What became of the run's sales and activations, for kasse-cli's exit status.
struct SessionTally
{
    int unsignedSales = 0;      // closed and journalled, but the module did not sign them
    int refusedActivations = 0; // the module did not take the transport PIN
};

// What the operator must hear when a signed sale's record did not reach the journal.
Status JournalFailure(std::string_view error);

class RegisterSession final : private ModuleCheckUi
{
    // Only Open constructs a session, yet through make_unique.
    struct Key
    {
    };

public:
    RegisterSession(Key, SessionOptions options, Settings settings);
    static Result<std::unique_ptr<RegisterSession>> Open(SessionOptions options);
    ~RegisterSession() override;
    RegisterSession(const RegisterSession&) = delete;
    RegisterSession& operator=(const RegisterSession&) = delete;

    // The reader scan and the module check, waited for in the session's own loop; fails
    // when no module can be reached or the module is refused for signing (its counters
    // behind its journal's).
    Status Start(std::chrono::milliseconds timeout = std::chrono::seconds(12));
    // The reader scan only; the check follows in the caller's loop (the window).
    void StartModuleCheck() { m_check.Start(); }
    // Handles card events that arrived meanwhile.
    void ProcessEvents() { m_loop.ProcessPending(); }

    // The sale's commands as the window's buttons and keys run them. `quantityText` is the
    // product list's quantity field, which the booking reads and may change.
    // Books the product in that row of the list (none: nothing happens).
    [[nodiscard]] Status BookProduct(std::optional<std::size_t> row, std::string quantityText);
    // Cancels the record on or above the caret line of the receipt.
    [[nodiscard]] Status StornoLine(std::size_t caretLine, std::string quantityText);
    // Cancels the record of the receipt's last line, as a mass run does.
    [[nodiscard]] Status StornoLastLine();
    // sign -1 discount, +1 surcharge, by the percentage text.
    [[nodiscard]] Status BookDiscount(int sign, std::string_view percentText, std::string quantityText);
    // The quantity field's first "." becomes the decimal separator in `input` itself.
    [[nodiscard]] Status BookSpecialItem(SpecialItemInput& input, std::string quantityText);
    void Abort() { m_register.Abbruch(); }
    // Drops the sale in progress: the reports write onto an empty, closed receipt.
    void ClearReceipt();
    // The booking line panel's fields for the product in that row; none when it has none.
    [[nodiscard]] std::optional<SpecialItemInput> BookingLineFor(std::size_t row) const;
    // Adds the booking line panel's product to the list.
    [[nodiscard]] Status AddProduct(const SpecialItemInput& input);
    // Empty lines under the receipt leave room for its code, drawn `codePixels` high
    // where a line is `linePixels` high: five, or as many as the code needs.
    void LeaveRoomForCode(int codePixels, int linePixels);
    // The receipt with its code to the receipt printer of the settings.
    [[nodiscard]] RawPrintOutcome PrintRaw(RawPrinter& printer);
    [[nodiscard]] Status SaveReceipt(const std::filesystem::path& file) const;
    // The closed journal pairs of the data folder to the archive of the settings, with
    // the token given; the lines say what became of each. `ok` false when one failed.
    [[nodiscard]] HandInReport HandInJournals(const std::string& token) const;

    void SetTraining(bool on) { m_register.SetTraining(on); }
    // The tax mode and the rates change between sales only, as in the rate editor; what
    // does not change is no change.
    [[nodiscard]] Status SetExclusive(bool exclusive);
    // The six rates ("1900" for 19 %), four digits each, taken together: one refused, the
    // rates stay as they were.
    [[nodiscard]] Status SetRates(const std::array<std::string, kVatContainers>& texts);
    // Operator 1 or 2, at most 16 characters kept, as the window's name field holds them; a
    // name with control characters is refused and the old name stays.
    [[nodiscard]] Status SetOperatorName(int number, std::string_view name);
    // The receipt's security block as text and its QR code: at least one of the two stays
    // on, so turning one off turns the other on.
    void SetSecurityText(bool on);
    void SetSecurityQrCode(bool on);
    void SetVerifyOnModule(bool on) { m_debug.verifyOnModule = on; }
    void SetHashOnModule(bool on) { m_hashOnModule = on; }
    void ResetAccumulators() { m_register.ResetAccumulators(); }
    [[nodiscard]] SaleView Sale() const { return SaleView(m_register); }

    // Cash-out as Kassieren does it; the failure means the sale was refused and stays open.
    Result<CashOutResult> CashOut();
    // Summe; cashes out when the sum was already shown (a record missing from the journal
    // is a failure).
    Result<SumOutcome> Summe();

    Result<ReportOutcome> ReportDaily(bool withSignature);
    Result<ReportOutcome> ReportSpan(std::string_view firstYyyymm, std::string_view lastYyyymm);
    // The booked months as list entries; none when the module gave none.
    std::optional<BookedMonthList> BookedMonths();
    // The span between two list entries ("+  8 | 01/2014").
    Result<ReportOutcome> ReportSpanEntries(std::string_view firstEntry, std::string_view lastEntry);
    PinAnswer Activate(std::string_view pin);
    // Cancelled when the operator says no to one of the two questions.
    Result<ReportOutcome> Deactivate();
    // Reads the status and shows it on the receipt (what is known of it when the module
    // did not answer).
    [[nodiscard]] Status ShowStatus();
    // The window's confirmation and message boxes for activation and deactivation.
    void SetReportDialogs(ReportDialogs dialogs) { m_reports.SetDialogs(std::move(dialogs)); }
    // After a confirmation: sets the built-in module's state file aside, makes a new
    // module (waiting for its transport PIN) and checks the readers again, so the PIN is
    // asked at once. Later records go to a new journal pair, whose header names the new
    // module. Nothing happens when the operator cancels.
    Status RenewBuiltInModule();

    // Random sales as the mass-transaction window makes them; the number of sales made.
    Result<int> RunMass(const MassOptions& options);
    // A random product and quantity: below 2 the maximum itself, else 1 .. maximum.
    [[nodiscard]] MassBooking DrawMassBooking(int maxQuantity);
    void Seed(unsigned seed) { m_random.seed(seed); }
    // A uniform integer in 0 .. bound - 1 from the generator seeded at start; 0 when
    // bound <= 0.
    int Random(int bound);

    Status Close();

    const SessionTally& Tally() const { return m_tally; }

    // Operator 1 or 2 is the one the next sale carries.
    void SelectOperator(int number) { m_operator = number == 2 ? 2 : 1; }
    int SelectedOperator() const { return m_operator; }
    // The settings as the register holds them now; the window sets its monitors' check
    // marks here before SaveSettings.
    Settings& GetSettings() { return m_settings; }
    // cfg/start.ini as a regular close writes it back: language, operators, rates, tax
    // mode and the monitors' check marks.
    [[nodiscard]] Status SaveSettings() const;
    // The numbered texts and the module's language follow `name` (empty: the current one).
    Status SetLanguage(const std::string& name);
    const DataFolder& Data() const { return m_options.data; }
    const ReceiptOptions& ReceiptSettings() const { return m_receiptOptions; }
    // The debug window's hooks into the signing exchange.
    DebugEditing& Debug() { return m_debug; }

    // The register below the commands, for kasse-bench-sales, which books past them; the
    // front ends run the commands above and read Sale().
    Register& GetRegister() { return m_register; }
    ProductListModel& Products() { return m_products; }
    AppClock& Clock() { return m_clock; }
    const FunkMonLog& FunctionMonitor() const { return m_funkMon; }
    FunkMonLog& FunctionMonitor() { return m_funkMon; }
    const CardMonitorLog& CardMonitorLines() const { return m_cardLog; }
    CardMonitorLog& CardMonitorLines() { return m_cardLog; }
    const std::string& LastVerifyUrl() const { return m_payload.LastVerifyUrl(); }
    const ModuleConnection& Connection() const { return m_connection; }
    const JournalPair& Journal() const { return m_journal; }
    EmbeddedReaderProvider* Embedded() { return m_embedded; }
    bool CardError() const { return m_cardError; }
    const LangTable& Lang() const { return m_lang; }

private:
    void ShowCardError() override;
    void AskTransportPin() override;
    void ModuleReady(const ZemStatus& status) override;

    SaleSettings CurrentSaleSettings() const;
    void Notice(const std::string& text) const;
    // The module's counters against its journal folder.
    CounterCheck CheckCounters(const ZemStatus& status) const;

    SessionOptions m_options;
    Settings m_settings;
    LangTable m_lang;
    FunkMonLog m_funkMon;
    ItemList m_items{m_funkMon, m_lang};
    Register m_register{m_items, m_lang};
    ProductListModel m_products;
    AppClock m_clock;

    std::unique_ptr<EventLoop> m_ownLoop;
    Loop& m_loop;
    CardMonitorLog m_cardLog;
    CardMonitor m_cardMonitor{m_cardLog, m_loop.MakeTimer()};
    ReaderService m_readers{m_loop};
    EmbeddedReaderProvider* m_embedded = nullptr; // owned by m_readers
    ApduChannel m_channel{m_readers, m_cardLog};
    ModuleConnection m_connection{m_channel, m_cardMonitor};
    ModuleCheck m_check{m_connection, *this, m_loop.MakeTimer()};
    ModuleDigester m_moduleDigester{m_connection, m_funkMon};
    Sha1Digester m_sha1;

    QrPayload m_payload;
    JournalPair m_journal;
    SigningExchange m_signing{m_channel, m_lang, m_funkMon};
    CashOutFlow m_cashOut{m_register, m_items, m_signing, m_journal, m_payload, m_funkMon, m_lang};
    ReportRunner m_reports{m_register, m_channel, m_journal, m_funkMon, m_lang};

    ReceiptOptions m_receiptOptions;
    DebugEditing m_debug;
    bool m_hashOnModule = false;
    int m_operator = 1;
    bool m_cardError = false;
    bool m_ready = false;
    bool m_starting = false;
    // Activations since the last module check, whose status does not count them yet.
    int m_activationsSinceCheck = 0;
    // Set when the module is refused for signing; every command that signs fails with it.
    Status m_refusal;
    // How the last try to open the built-in module ended.
    Status m_builtInOpening;
    SessionTally m_tally;
    std::mt19937 m_random{std::random_device{}()};
};

} // namespace kasse
