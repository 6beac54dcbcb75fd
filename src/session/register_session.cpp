/*
 * Ties the register, products, journal, security module and reports into one session that a
 * command line or a window can drive. Open prepares the data folder and settings before it builds
 * the session; the constructor then connects the parts through callbacks, and Start waits in the
 * session's own loop until the module is ready or has failed. Commands that sign first let pending
 * events run and then look at m_refusal, which ModuleReady sets from the counter check. The mass
 * run goes through the same booking and cash-out methods as an operator's sale.
 */
#include "register_session.h"

#include "card/embedded_zem.h"
#include "card/pcsc_provider.h"
#include "core/journal_text.h"
#include "core/message_texts.h"
#include "core/numbers.h"
#include "hand_in.h"
#include "mass_run.h"
#include "output/escpos.h"
#include "output/receipt_file.h"
#include "protocol/packed_decimal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace kasse {

namespace {

// NormalizeIdent keeps at most 16 characters.
constexpr std::size_t kOperatorIdentLength = 16;

// A reader list narrowed to one named reader.
class NamedReaderProvider final : public ReaderProvider
{
public:
    NamedReaderProvider(std::unique_ptr<ReaderProvider> inner, std::string name)
        : m_inner(std::move(inner)), m_name(std::move(name))
    {
    }
    std::vector<std::unique_ptr<CardReader>> ListReaders() override
    {
        std::vector<std::unique_ptr<CardReader>> readers;
        for (auto& reader : m_inner->ListReaders()) {
            // The name must match exactly. Readers that do not match are destroyed with the inner
            // list, and no match gives an empty list, not an error.
            if (reader->Name() == m_name)
                readers.push_back(std::move(reader));
        }
        return readers;
    }

private:
    std::unique_ptr<ReaderProvider> m_inner;
    std::string m_name;
};

void Refused(const MassOptions& options, const Status& status)
{
    // The callback is optional; without it the refusal is dropped and the run goes on.
    if (options.refused)
        options.refused(status);
}

// A counter of the status, in decimal; the status reads four bytes as signed, so a
// negative text is the number from 2^31 up. None when the module gave none.
std::optional<std::uint64_t> CounterValue(const std::string& text)
{
    long long value = 0;
    // The whole text must be a number: "12x" stops before the end and gives none, as does an empty
    // text.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    // "-1" becomes 4294967295 and "-2147483648" becomes 2147483648; a text without a minus sign
    // keeps its value.
    return static_cast<std::uint64_t>(value < 0 ? value + (1LL << 32) : value);
}

} // namespace

Result<std::unique_ptr<RegisterSession>> RegisterSession::Open(SessionOptions options)
{
    using R = Result<std::unique_ptr<RegisterSession>>;
    // Has to come first, because the settings and the product list are read from this folder
    // below.
    if (const Status prepared = PrepareDataFolder(options.data, options.shippedDefaults); !prepared)
        return R::FailureOf(prepared);
    std::vector<std::string> warnings;
    auto settings = LoadSettings(options.data.StartIni(), &warnings);
    if (!settings)
        return R::FailureOf(settings);
    // The warnings are told before options is moved into the session; after that its callback
    // could no longer be relied on here.
    if (options.notice) {
        for (const auto& warning : warnings)
            options.notice(warning);
    }
    auto session = std::make_unique<RegisterSession>(Key{}, std::move(options), std::move(settings).value());
    // The path comes from the session's own options, since the local ones were moved from. On
    // failure the new session is destroyed on return, which also runs its Close.
    if (const Status loaded = session->m_products.Load(session->m_options.data.DefaultProducts()); !loaded)
        return R::FailureOf(loaded);
    return session;
}

// The callbacks set up here capture this, so the session must keep its address for life; Open
// therefore hands it out in a unique_ptr. A loop given in the options is only borrowed and must
// outlive the session; without one the session makes and owns its own.
RegisterSession::RegisterSession(Key, SessionOptions options, Settings settings)
    : m_options(std::move(options)), m_settings(std::move(settings)),
      m_ownLoop(m_options.loop ? nullptr : std::make_unique<EventLoop>()),
      m_loop(m_options.loop ? *m_options.loop : *m_ownLoop),
      m_journal(m_options.data.Journal().string(), [this] {
          // The values are taken from the connection when the journal asks for them, so they
          // describe the module connected at that moment and not the one at construction.
          ModuleParameters parameters;
          if (m_connection.CertificateText().empty()) {
              if (const Status loaded = m_connection.LoadCertificateText(); !loaded) {
                  // The parameters block then carries no certificate; the pair opens all the same.
              }
          }
          const ZemStatus& status = m_connection.Status();
          parameters.zemVersion = status.zemVersion;
          parameters.tpId = status.tpId;
          parameters.tpIdNo = status.tpIdNo;
          parameters.certificateText = m_connection.CertificateText();
          return parameters;
      })
{
    // Without the texts the register still runs, on its built-in ones; the operator hears why.
    if (const Status language = SetLanguage(m_settings.language); !language)
        Notice("The texts of language '" + m_settings.language + "' could not be read: " + language.error());
    // Containers count from 1 and the settings from 0, so container 1 takes rates[0]. A rate that
    // is refused gives a notice, and the loop goes on with the next one.
    for (int k = 1; k <= kVatContainers; ++k) {
        const std::string& rate = m_settings.rates[static_cast<std::size_t>(k - 1)];
        if (const Status set = m_register.Rates().SetText(k, rate); !set)
            Notice("VAT rate " + std::to_string(k) + " '" + rate + "': " + set.error());
    }
    m_register.SetExclusive(m_settings.exclusive);
    m_register.ResetAccumulators();
    // A booking is refused when the sale's request would no longer fit its command. The
    // operator and training mode may still change before the cash-out, so the longest
    // operator identifier and the training marker are counted; date and time have fixed
    // lengths, so the clock is not read at every booking.
    m_funkMon.ReserveRoom();
    // The shape is worked out at the time of asking, so a later change of the exclusive mode or of
    // the module generation is taken into account without setting it again.
    m_items.SetRequestShape([this] {
        RequestShape worst;
        worst.operatorIdent = kOperatorIdentLength;
        worst.exclusive = m_register.Exclusive();
        worst.training = true;
        worst.moduleGeneration = m_connection.ModuleGeneration();
        return worst;
    });
    m_cardLog.SetLogging(true);
    // Without a window the command itself was the operator's confirmation.
    m_reports.SetDialogs({[](const std::string&, const std::string&) { return true; },
                          [this](const std::string& text, const std::string&) { Notice(text); }});
    // Both callbacks only pass the card event on to the module check, which then decides whether
    // the session becomes ready or shows a card error.
    m_cardMonitor.SetEventTarget([this] { m_check.ModulePresent(); }, [this] { m_check.CardRemoved(); });
    // What the scan found reaches the check through the debounced insertion.
    m_cardMonitor.SetReaderScan(
        [this] { [[maybe_unused]] const CardStart found = m_connection.StartCard(); });
    m_connection.SetProcessEvents([this] { m_loop.ProcessPending(); });

    // The name filter covers both providers. With a reader name set, the built-in module is found
    // only if its reader carries that name too; without one the provider goes in unwrapped.
    auto wrap = [this](std::unique_ptr<ReaderProvider> provider) -> std::unique_ptr<ReaderProvider> {
        if (m_options.readerName.empty())
            return provider;
        return std::make_unique<NamedReaderProvider>(std::move(provider), m_options.readerName);
    };
    if (m_options.usePcsc)
        m_readers.AddProvider(wrap(MakePcscProvider(
            [this](const std::string& text, CardMonColour colour) { m_cardLog.CardMonLine(text, colour); })));
    // The built-in module needs both the caller's option and the setting. If either is off,
    // m_embedded is not set here and RenewBuiltInModule refuses.
    if (m_options.useEmbedded && m_settings.embeddedModule) {
        ModuleCreateOptions create;
        create.transportPin = m_settings.transportPin;
        // A factory from the caller takes precedence; otherwise the card is built on the module
        // state in the data folder, with the transport PIN from the settings.
        EmbeddedReaderProvider::CardFactory card =
            m_options.builtInCard ? m_options.builtInCard
                                  : EmbeddedZemCard(m_options.data.ModuleState().string(), create);
        // What opening the module said, for Start's reason when no module could be reached.
        auto embedded = std::make_unique<EmbeddedReaderProvider>(
            [this, card = std::move(card)]() -> Result<std::unique_ptr<CardProcessor>> {
                // The result is passed on unchanged; only a copy of its status stays behind,
                // overwritten at the next opening, so Start reports the latest attempt.
                auto opened = card();
                m_builtInOpening = Status::FromResult(opened);
                return opened;
            });
        // Taken before the provider is moved away. The pointer does not own it: the provider lives
        // in m_readers, directly or inside the name filter, and its address does not change with
        // the move.
        m_embedded = embedded.get();
        m_readers.AddProvider(wrap(std::move(embedded)));
    }
}

Status RegisterSession::SetLanguage(const std::string& name)
{
    // An empty name keeps the current language and reads its texts again. The name is stored
    // before loading, so it stays set even when the file cannot be read.
    if (!name.empty())
        m_settings.language = name;
    const std::string& language = m_settings.language;
    // State names follow the interface language; Polish shows the English ones.
    m_connection.SetZemLanguageCode(language == "Francais"                          ? "fr"
                                    : language == "English" || language == "Polish" ? "uk"
                                                                                    : "");
    m_lang.Clear();
    return LoadLangTexts(m_options.data.LangIni(), language, m_lang);
}

RegisterSession::~RegisterSession()
{
    // Nobody is left to answer: the failure goes to the log.
    if (const Status closed = Close(); !closed)
        std::fprintf(stderr, "kasse: the journal could not be closed: %s\n", closed.error().c_str());
}

void RegisterSession::Notice(const std::string& text) const
{
    if (m_options.notice)
        m_options.notice(text);
}

Status RegisterSession::Start(std::chrono::milliseconds timeout)
{
    // With a borrowed loop, waiting here would run the window's loop from inside one of its own
    // calls, so the call is refused before anything starts.
    if (!m_ownLoop)
        return Status::Failure("The module check runs in the window's loop");
    // While this is set and there is no window, ModuleReady leaves a refusal untold, because this
    // method returns it; otherwise the reason would appear twice.
    m_starting = true;
    m_check.Start();
    m_ownLoop->RunUntil([this] { return m_ready || m_cardError; }, timeout);
    m_starting = false;
    // A Status is false on failure, so this reads as "signing was refused". It comes before the
    // readiness test because ModuleReady clears m_ready on a refusal, and the general message
    // below would hide the real reason.
    if (!m_refusal)
        return m_refusal;
    // Reached on a card error as well as on a timeout. If the last opening of the built-in module
    // failed, its reason is added.
    if (!m_ready) {
        if (!m_builtInOpening)
            return Status::Failure("No security module could be reached: " + m_builtInOpening.error() + ".",
                                   m_builtInOpening.local());
        return Status::Failure("No security module could be reached.");
    }
    return {};
}

void RegisterSession::ShowCardError()
{
    // Setting this flag also ends the wait in Start, which stops on either flag.
    m_cardError = true;
    m_ready = false;
    if (m_options.ui) {
        m_options.ui->ShowCardError();
        return;
    }
    Notice("Card error: the security module cannot be reached or was removed.");
}

void RegisterSession::AskTransportPin()
{
    // A window asks for the PIN itself, and the PIN from the options is then not used. Without a
    // window that PIN is tried once per call; with none given, the notice names the command to
    // use.
    if (m_options.ui) {
        m_options.ui->AskTransportPin();
        return;
    }
    if (!m_options.transportPin.empty()) {
        // The module's refusal was told already, with the tries left; an activation that never
        // reached the module (no journal for its report) says why here.
        if (const PinAnswer answer = Activate(m_options.transportPin); !answer && answer.refused)
            Notice("The module stays personalised.");
        else if (!answer)
            Notice(
                (answer.message.empty() ? "The security module refused the transport PIN." : answer.message) +
                " The module stays personalised.");
        else if (!answer.message.empty())
            Notice(answer.message);
        return;
    }
    Notice("The security module is personalised and waits for its transport PIN: activate it with 'activate "
           "PIN'.");
}

CounterCheck RegisterSession::CheckCounters(const ZemStatus& status) const
{
    // As the journal's zemParams hold them.
    const JournalModule module{XmlEscape(status.tpId), XmlEscape(status.tpIdNo),
                               XmlEscape(m_connection.CertificateText())};
    ModuleCounters counters;
    // A missing sales counter counts as zero, but a missing report counter stays missing, so the
    // check can tell "no reports" from "no answer".
    counters.sales = CounterValue(status.element5).value_or(0);
    counters.reports = CounterValue(status.elementD5);
    // The check reads the status before it asks for the transport PIN; the activation's
    // report came after.
    if (counters.reports)
        *counters.reports += static_cast<std::uint64_t>(m_activationsSinceCheck);
    // Only the file name is passed, without its folder, so that the pair still being written can
    // be told apart from the finished ones; it is empty when no pair is open.
    const std::string current =
        m_journal.IsOpen() ? std::filesystem::path(m_journal.SPath()).filename().string() : std::string();
    return CheckModuleCounters(module, counters,
                               ReadJournalCounters(m_options.data.Journal(), module, current));
}

void RegisterSession::ModuleReady(const ZemStatus& status)
{
    // Before the module signs anything, it is held against its journals.
    const CounterCheck counters = CheckCounters(status);
    // Cleared only after CheckCounters has added it. The next status read already contains those
    // reports, so keeping the count would add them twice.
    m_activationsSinceCheck = 0;
    for (const std::string& notice : counters.notices)
        Notice(notice);
    // Holds until the next module passes through here. While it is a failure, cash-out, reports,
    // activation and deactivation return it instead of reaching the module.
    m_refusal = counters.signing;
    if (!m_refusal) {
        // A refused module is treated like a card error, which ends the wait in Start although the
        // card itself answers.
        m_ready = false;
        m_cardError = true;
        // Start() gives the reason itself; the window shows it with the card error.
        if (m_options.ui || !m_starting)
            Notice(m_refusal.error());
        if (m_options.ui)
            m_options.ui->ShowCardError();
        return;
    }
    m_ready = true;
    m_cardError = false;
    // The items need the new generation before the next booking, as the room left in a sale's
    // request is judged with it.
    m_items.SetModuleGeneration(m_connection.ModuleGeneration());
    if (m_options.ui)
        m_options.ui->ModuleReady(status);
}

SaleSettings RegisterSession::CurrentSaleSettings() const
{
    SaleSettings s;
    // Date and time come from a single stamp, so a sale around midnight cannot combine the old
    // date with the new time.
    AppClock::Stamp stamp = m_clock.AppStamp();
    s.dateText = std::move(stamp.date);
    s.timeText = std::move(stamp.time);
    // Operator 2 is the special case; with another number the name of operator 1 is used.
    s.operatorName = m_operator == 2 ? m_settings.operator2 : m_settings.operator1;
    s.exclusive = m_register.Exclusive();
    s.training = m_register.Training();
    s.moduleGeneration = m_connection.ModuleGeneration();
    return s;
}

Result<CashOutResult> RegisterSession::CashOut()
{
    // Pending events may report a removed card or finish a module check, which can change
    // m_refusal, so they run before it is tested.
    m_loop.ProcessPending();
    if (!m_refusal)
        return Result<CashOutResult>::FailureOf(m_refusal);
    // The cast gives both branches of the conditional one common type; without it the two digester
    // classes would not fit together.
    ItemListDigester& digester = m_hashOnModule ? static_cast<ItemListDigester&>(m_moduleDigester) : m_sha1;
    auto cashed =
        m_cashOut.CashOut(CurrentSaleSettings(), m_receiptOptions, digester, m_debug, m_settings.verifyUrl);
    // A sale that could not be signed still comes back as a result, not as a failure. It is
    // counted here, and the caller has to look at the outcome to notice it.
    if (cashed && cashed->outcome == SigningOutcome::Failed)
        ++m_tally.unsignedSales;
    return cashed;
}

// Kept apart from a refused cash-out: the signature exists and only the record is missing. Summe
// and the mass run share it, so both report the same text and message key.
Status JournalFailure(std::string_view error)
{
    return Status::Failure("The sale was signed but its journal record could not be written: " +
                               std::string(error),
                           {msg::kSignedNotJournalled, {std::string(error)}});
}

Result<SumOutcome> RegisterSession::Summe()
{
    const SumOutcome outcome = m_register.Summe();
    // Only this outcome leads to signing; with the others the register's answer is passed on. A
    // sale that stayed unsigned but was journalled does not fail here, as CashOut has already
    // counted it.
    if (outcome == SumOutcome::CashOutWanted) {
        auto cashed = CashOut();
        if (!cashed)
            return Result<SumOutcome>::FailureOf(cashed);
        if (!cashed->journalError.empty())
            return Result<SumOutcome>::FailureOf(JournalFailure(cashed->journalError));
    }
    return outcome;
}

Result<ReportOutcome> RegisterSession::ReportDaily(bool withSignature)
{
    m_loop.ProcessPending();
    if (!m_refusal)
        return Result<ReportOutcome>::FailureOf(m_refusal);
    const AppClock::Stamp stamp = m_clock.AppStamp();
    return m_reports.ReportDaily(withSignature, stamp.date, stamp.time);
}

Result<ReportOutcome> RegisterSession::ReportSpan(std::string_view firstYyyymm, std::string_view lastYyyymm)
{
    m_loop.ProcessPending();
    if (!m_refusal)
        return Result<ReportOutcome>::FailureOf(m_refusal);
    const AppClock::Stamp stamp = m_clock.AppStamp();
    // Takes the months as digits, year first, while ReportSpanEntries takes list entries; both
    // turn them into packed decimal for the same report call.
    return m_reports.ReportSpan(DigitsToBcd(firstYyyymm), DigitsToBcd(lastYyyymm), stamp.date, stamp.time);
}

std::optional<BookedMonthList> RegisterSession::BookedMonths()
{
    // m_refusal is not tested here: the list is only read, so it stays available with a module
    // that may not sign.
    m_loop.ProcessPending();
    const auto months = ReadBookedMonths(m_channel);
    if (!months)
        return std::nullopt;
    // The module's digits: anything but a month of a year is no answer to show.
    int year = 0;
    int month = 0;
    const std::string& start = months->startMonth;
    // The fixed positions below need at least six characters; a shorter text would be read past
    // its end.
    if (start.size() < 6)
        return std::nullopt;
    const auto yearEnd = std::from_chars(start.data(), start.data() + 4, year);
    const auto monthEnd = std::from_chars(start.data() + 4, start.data() + 6, month);
    // Comparing the end pointers demands that four and two characters were used up: "20241x" fails
    // because the month stops after one digit, and "202413" fails on the range.
    if (yearEnd.ptr != start.data() + 4 || monthEnd.ptr != start.data() + 6 || month < 1 || month > 12)
        return std::nullopt;
    BookedMonthList list;
    // "202403" is shown as "03/2024".
    list.startMonth = start.substr(4, 2) + "/" + start.substr(0, 4);
    for (const int offset : months->offsets)
        list.entries.push_back(FormatBookedMonth(offset, month, year));
    return list;
}

Result<ReportOutcome> RegisterSession::ReportSpanEntries(std::string_view firstEntry,
                                                         std::string_view lastEntry)
{
    m_loop.ProcessPending();
    if (!m_refusal)
        return Result<ReportOutcome>::FailureOf(m_refusal);
    const AppClock::Stamp stamp = m_clock.AppStamp();
    return m_reports.ReportSpan(EntryMonthBcd(firstEntry), EntryMonthBcd(lastEntry), stamp.date, stamp.time);
}

PinAnswer RegisterSession::Activate(std::string_view pin)
{
    // Refused before anything is sent: the element could not say its length.
    if (pin.size() > kMaxPinLength) {
        PinAnswer tooLong;
        tooLong.message = "The transport PIN has " + std::to_string(pin.size()) + " characters; at most " +
                          std::to_string(kMaxPinLength) + " can be sent to the module. Nothing was sent.";
        return tooLong;
    }
    m_loop.ProcessPending();
    // The refusal travels in the message alone. It does not count as a refused activation, because
    // the module was never asked.
    if (!m_refusal) {
        PinAnswer refused;
        refused.message = m_refusal.error();
        return refused;
    }
    const AppClock::Stamp stamp = m_clock.AppStamp();
    PinAnswer answer = m_reports.ActivateZem(BuildPinElement(pin), stamp.date, stamp.time);
    // The two flags are tested separately; an answer with neither set, such as an activation that
    // never reached the module, changes no counter.
    if (answer.refused)
        ++m_tally.refusedActivations;
    if (answer.activated)
        ++m_activationsSinceCheck;
    return answer;
}

Status RegisterSession::RenewBuiltInModule()
{
    // Unset when the built-in module was not enabled at construction.
    if (!m_embedded)
        return Status::Failure("This register runs without its built-in module, so there is none to renew.");
    const ReportDialogs& dialogs = m_reports.Dialogs();
    // Without a confirm dialog, or when the operator declines, this is a success with nothing
    // done, so success alone does not prove that there is a new module.
    if (!dialogs.confirm || !dialogs.confirm(m_lang.ScreenText(78), m_lang.ScreenText(83)))
        return {};
    m_loop.ProcessPending();
    // The pair written so far names the old module's certificate.
    if (const Status split = m_journal.StartNewPair(); !split)
        return Status::Failure("The journal could not be closed for the new module: " + split.error(),
                               split.local());
    // Comes after the journal split, so a journal that cannot be closed leaves the old module in
    // place. The state is set aside from inside the replacement, which decides the moment.
    const Status replaced = m_embedded->ReplaceCard([this] { return SetAsideModuleState(m_options.data); });
    if (!replaced)
        return Status::Failure("No new built-in module was made: " + replaced.error(), replaced.local());
    // The journal's callback loads a certificate only when the text is empty; without this the
    // next pair could carry the old module's certificate.
    m_connection.ForgetCertificate();
    m_check.Recheck();
    return {};
}

Result<ReportOutcome> RegisterSession::Deactivate()
{
    m_loop.ProcessPending();
    if (!m_refusal)
        return Result<ReportOutcome>::FailureOf(m_refusal);
    const AppClock::Stamp stamp = m_clock.AppStamp();
    return m_reports.DeactivateZem(stamp.date, stamp.time);
}

Status RegisterSession::ShowStatus()
{
    m_loop.ProcessPending();
    // A failed query is kept and returned at the end, so the receipt still shows the status lines
    // the connection can give.
    const Status read = m_connection.ReadZemStatus();
    m_register.ResetReceipt();
    for (auto& line : m_connection.ZemStatusLines(m_lang))
        m_register.GetReceipt().AppendLine(std::move(line));
    m_register.CloseSale();
    if (!read)
        return Status::Failure("The module did not answer the status query: " + read.error(), read.local());
    return {};
}

Status RegisterSession::BookProduct(std::optional<std::size_t> row, std::string quantityText)
{
    // Passed as a copy, unlike in the methods below, because a refused booking has to put the same
    // text back.
    m_register.SetQuantityText(quantityText);
    // At hands over an object of its own, which must live until the booking returns; the register
    // receives only the bare pointer.
    const std::unique_ptr<TProd> selected = row ? m_products.At(*row) : nullptr;
    const Status booked = m_register.BookSelected(selected.get());
    // A refused booking leaves the field as the operator typed it.
    if (!booked)
        m_register.SetQuantityText(std::move(quantityText));
    return booked;
}

Status RegisterSession::StornoLine(std::size_t caretLine, std::string quantityText)
{
    m_register.SetQuantityText(std::move(quantityText));
    return m_register.StornoLine(caretLine);
}

Status RegisterSession::StornoLastLine()
{
    // Takes the end of the receipt as the caret position. The quantity text is left alone, unlike
    // in StornoLine.
    return m_register.StornoLine(m_register.GetReceipt().LineCount());
}

Status RegisterSession::BookDiscount(int sign, std::string_view percentText, std::string quantityText)
{
    m_register.SetQuantityText(std::move(quantityText));
    return m_register.BookDiscount(sign, percentText);
}

Status RegisterSession::BookSpecialItem(SpecialItemInput& input, std::string quantityText)
{
    m_register.SetQuantityText(std::move(quantityText));
    return m_register.BookSpecialItem(input);
}

std::vector<Cp1252> SaleView::BookedNames() const
{
    std::vector<Cp1252> names;
    const Receipt& receipt = m_register.GetReceipt();
    // Starts at 1, so the first line is passed over. Lines that hold no product are skipped, and a
    // product on two lines is listed twice.
    for (std::size_t i = 1; i < receipt.LineCount(); ++i) {
        if (const auto* owned = std::get_if<std::unique_ptr<TProd>>(&receipt.ObjectAt(i)); owned && *owned)
            names.push_back((*owned)->name);
    }
    return names;
}

namespace {

Status NoChangeDuringSale()
{
    // The escapes are Windows-1252 bytes. The letter after each is no hex digit, so the escape
    // ends there; when changing the text, a following a to f would have to go into a separate
    // literal.
    return Status::Failure("Changes are not possible during a sale (\xC4nderung w\xE4hrend eines "
                           "Kassiervorgangs nicht m\xF6glich).",
                           {msg::kNoChangeDuringSale, {}});
}

} // namespace

Status RegisterSession::SetExclusive(bool exclusive)
{
    // Tested before the open receipt, so setting the mode it already has succeeds even during a
    // sale.
    if (exclusive == m_register.Exclusive())
        return {};
    if (!m_register.ReceiptClosed())
        return NoChangeDuringSale();
    m_register.SetExclusive(exclusive);
    // Changes the settings in memory only; SaveSettings writes them to the file.
    m_settings.exclusive = exclusive;
    return {};
}

Status RegisterSession::SetRates(const std::array<std::string, kVatContainers>& texts)
{
    // Works on a copy: if the third text is refused, the first two have not reached the register.
    VatRates rates = m_register.Rates();
    bool changed = false;
    for (int k = 1; k <= kVatContainers; ++k) {
        const std::string& text = texts[static_cast<std::size_t>(k - 1)];
        if (const Status set = rates.SetText(k, text); !set)
            return Status::Failure("VAT rate " + std::to_string(k) + ": " + set.error(),
                                   {msg::kRateNotSet, {std::to_string(k), text}});
        changed = changed || text != m_register.Rates().Text(k);
    }
    if (!changed)
        return {};
    if (!m_register.ReceiptClosed())
        return NoChangeDuringSale();
    m_register.Rates() = rates;
    // The settings keep the texts as they were given, in step with the rates just taken over by
    // the register.
    std::copy(texts.begin(), texts.end(), m_settings.rates.begin());
    return {};
}

Status RegisterSession::SetOperatorName(int number, std::string_view name)
{
    // Longer names are cut to the limit, not refused. The namespace prefix is needed, as the plain
    // name would find this method itself.
    return kasse::SetOperatorName(m_settings, number, name.substr(0, kOperatorNameLength));
}

void RegisterSession::SetSecurityText(bool on)
{
    // Text and QR code are never both off after a change here or in SetSecurityQrCode: switching
    // one off switches the other on.
    m_receiptOptions.secText = on;
    if (!on)
        m_receiptOptions.secQrCode = true;
}

void RegisterSession::SetSecurityQrCode(bool on)
{
    m_receiptOptions.secQrCode = on;
    if (!on)
        m_receiptOptions.secText = true;
}

Status RegisterSession::SaveSettings() const
{
    return kasse::SaveSettings(m_options.data.StartIni(), m_settings);
}

void RegisterSession::ClearReceipt()
{
    m_register.ResetReceipt();
    m_register.CloseSale();
}

std::optional<SpecialItemInput> RegisterSession::BookingLineFor(std::size_t row) const
{
    return m_register.ShowInItemBox(m_products.At(row).get());
}

Status RegisterSession::AddProduct(const SpecialItemInput& input)
{
    return m_products.AddEntry(input, m_register.DecimalSeparator());
}

void RegisterSession::LeaveRoomForCode(int codePixels, int linePixels)
{
    // At least 1, as the height is a divisor below.
    const int lineHeight = std::max(1, linePixels);
    // Rounds up to whole lines, with a minimum of five: 200 pixels at 16 per line give 215 / 16 =
    // 13 lines, while 40 pixels would need 3 and get 5.
    const int emptyLines = std::max(5, (codePixels + lineHeight - 1) / lineHeight);
    for (int i = 0; i < emptyLines; ++i)
        m_register.GetReceipt().AppendLine({});
}

RawPrintOutcome RegisterSession::PrintRaw(RawPrinter& printer)
{
    const std::string& queue = m_settings.receiptPrinter;
    // A copy, so trimming it leaves the receipt on the screen untouched until the printer is known
    // to be there.
    std::vector<Cp1252> lines = m_register.GetReceipt().Lines();
    const std::size_t before = lines.size();
    TrimTrailingEmptyLines(lines);
    RawPrintOutcome outcome;
    // A missing printer is recognised by comparing the error text, so PrinterOpenFailure and the
    // printer's own message must stay word for word the same.
    outcome.printed = printer.PrintRaw(queue, kReceiptDocumentName, EscPosReceipt(lines, LastVerifyUrl()));
    // Not installed under that name: nothing printed, the receipt as it was.
    if (!outcome.printed && outcome.printed.error() == PrinterOpenFailure(queue))
        return outcome;
    // The printer was there: the empty lines under the code go, on the screen too.
    m_register.GetReceipt().DropLastLines(before - lines.size());
    // Also set when printing failed for another reason. Of 20 lines with 6 empty ones at the end,
    // 14 go to the printer and 6 are dropped from the receipt.
    outcome.receiptChanged = true;
    return outcome;
}

Status RegisterSession::SaveReceipt(const std::filesystem::path& file) const
{
    return SaveReceiptText(file, m_register.GetReceipt().Lines());
}

HandInReport RegisterSession::HandInJournals(const std::string& token) const
{
    // The pair being written stays.
    const std::string open = m_journal.IsOpen() ? m_journal.SPath() : std::string();
    return HandInJournalFolder({m_settings.archiveUrl, m_settings.archiveCaFile}, token,
                               m_options.data.Journal(), open);
}

MassBooking RegisterSession::DrawMassBooking(int maxQuantity)
{
    MassBooking draw;
    // For an empty product list Random gives 0, which is no valid row; RunMass therefore refuses
    // an empty list beforehand.
    draw.row = static_cast<std::size_t>(Random(static_cast<int>(m_products.Size())));
    // A maximum of 5 draws 0 to 4 and so gives 1 to 5. A maximum below 2 is used as it stands,
    // zero and negative numbers included.
    draw.quantity = maxQuantity < 2 ? maxQuantity : Random(maxQuantity) + 1;
    return draw;
}

int RegisterSession::Random(int bound)
{
    if (bound <= 0)
        return 0;
    // The distribution includes both ends, hence the minus one; a bound of zero would turn the
    // range around, which the standard does not allow.
    return std::uniform_int_distribution<int>(0, bound - 1)(m_random);
}

namespace {

// kasse-cli's side of a mass run: the numbers of its command, the session's commands.
class SessionMassSteps final : public MassSteps
{
public:
    // Session and options are held by reference and must outlive the run; in RunMass both do.
    SessionMassSteps(RegisterSession& session, const MassOptions& options,
                     std::function<void()> processEvents)
        : m_session(session), m_options(options), m_processEvents(std::move(processEvents))
    {
    }
    // The run itself returns just a number of sales, so the reason for an early end is kept here.
    // It stays a success unless FinishSale fails.
    const Status& Failure() const { return m_failure; }

    std::optional<int> Transactions() override { return m_options.transactions; }
    std::optional<int> MaxLines() override { return m_options.maxLines; }
    std::optional<int> MaxQuantity() override { return m_options.maxQuantity; }
    std::optional<int> CancelRate() override { return m_options.cancelRate; }
    bool ChangeOperator() override { return m_options.changeOperator; }
    int Random(int bound) override { return m_session.Random(bound); }

    bool SelectOperator(int number) override
    {
        m_session.SelectOperator(number);
        return true;
    }
    bool BookRandomProduct(int maxQuantity) override
    {
        // The quantity is turned into text because BookProduct takes what an operator would have
        // typed.
        const MassBooking draw = m_session.DrawMassBooking(maxQuantity);
        // A booking the register refuses (a full receipt) is skipped, as the operator would.
        if (const Status booked = m_session.BookProduct(draw.row, std::to_string(draw.quantity)); !booked)
            Refused(m_options, booked);
        return true;
    }
    bool StornoLastLine() override
    {
        if (const Status cancelled = m_session.StornoLastLine(); !cancelled)
            Refused(m_options, cancelled);
        return true;
    }
    bool FinishSale() override
    {
        if (const auto sum = m_session.Summe(); !sum) {
            m_failure = Status::FromResult(sum);
            return false;
        }
        // After Summe the cash-out runs only if the register now offers it. A sale left unsigned
        // does not stop the run; CashOut adds it to the tally.
        if (m_session.Sale().Controls().cashEnabled) {
            const auto cashed = m_session.CashOut();
            if (!cashed) {
                m_failure = Status::FromResult(cashed);
                return false;
            }
            // Signed, but not in the journal: the run stops there, as a second Summe would.
            if (!cashed->journalError.empty()) {
                m_failure = JournalFailure(cashed->journalError);
                return false;
            }
        }
        return true;
    }
    bool Pause(bool) override
    {
        // There is no waiting between bookings, but pending events still run, so a removed card is
        // noticed during a long run.
        m_processEvents();
        return true;
    }
    bool StopRequested() override { return m_options.stopRequested && m_options.stopRequested(); }
    void SaleDone(int) override {}

private:
    RegisterSession& m_session;
    const MassOptions& m_options;
    std::function<void()> m_processEvents;
    Status m_failure;
};

} // namespace

Result<int> RegisterSession::RunMass(const MassOptions& options)
{
    if (m_products.Size() == 0)
        return Result<int>::Failure("The product list is empty; there is nothing to book.");
    SessionMassSteps steps(*this, options, [this] { m_loop.ProcessPending(); });
    const int done = RunMassSales(steps);
    // A failure replaces the count: the sales made before it remain booked, but their number is
    // not returned.
    if (!steps.Failure())
        return Result<int>::FailureOf(steps.Failure());
    return done;
}

Status RegisterSession::Close()
{
    // Calling this directly lets the caller handle a failure; the destructor calls it again and
    // can only log one.
    return m_journal.JournalClose();
}

} // namespace kasse
