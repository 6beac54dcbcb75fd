#include "report_commands.h"

#include "core/base_codec.h"
#include "core/journal_text.h"
#include "core/numbers.h"
#include "core/text_codec.h"
#include "journal/record_xml.h"
#include "protocol/big_endian.h"
#include "protocol/element_order.h"
#include "protocol/hex.h"
#include "protocol/identifier.h"
#include "protocol/packed_decimal.h"
#include "protocol/record_tlv.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"
#include "transaction/receipt_text.h"
#include "transaction/record_texts.h"
#include "transaction/transaction_record.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace kasse {

namespace {

// Reads a report answer element by element into the fields of the report record.
class ReportAnswerReader
{
public:
    // Padded mode is what allows the unchecked dereferences in this class: a tag, byte or element
    // past the end reads as 00 instead of being absent.
    ReportAnswerReader(const Bytes& bytes, const LangTable& lang)
        : m_elements(bytes, TlvMode::Padded), m_lang(lang)
    {
    }

    std::size_t Pos() const { return m_elements.Pos(); }
    void Skip(std::size_t n) { m_elements.Skip(n); }
    bool Remains() const { return m_elements.Remains(); }
    std::uint8_t At(std::size_t i) const { return *m_elements.At(i); }
    Bytes Range(std::size_t from, std::size_t count) const { return m_elements.PaddedRange(from, count); }

    // Tag (any), length, value.
    Bytes Next()
    {
        // Kept before the position moves on, because Field labels its record field with the tag of
        // the element read last. Callers pass Next() as an argument, so it has run by the time
        // Field uses m_tag.
        m_tag = Tag();
        return m_elements.Next()->value;
    }
    std::uint8_t Tag() const { return *m_elements.PeekTag(); }
    // The element at the position has this tag and is there at all.
    bool Holds(std::uint8_t tag) const { return Tag() == tag && Remains(); }

    // A field of the element read last.
    void Field(std::string_view label, std::string_view element, const std::string& value)
    {
        // Control characters make the answer malformed; they are shown, not written raw.
        if (FindControlChar(value))
            m_malformed = true;
        const std::string shown = ShowControlChars(value);
        RecordField& field = Target().emplace_back(ElementField(m_tag, {}, std::string(element), shown));
        // Keeps a field of the answer out of the bytes that AppendRecordBytes builds for
        // RecordPart::Command.
        field.sent = false;
        field.security = std::string(label) + shown;
    }
    void Text(int textNumber, std::string_view separator, std::string_view element, const std::string& value)
    {
        Field(m_lang.LangText(textNumber) + std::string(separator), element, value);
    }
    // Inner elements of a container stand indented by a tab.
    void Inner(int textNumber, std::string_view element, const std::string& value)
    {
        Field("\t" + m_lang.LangText(textNumber) + ": ", element, value);
    }
    void Turnover() { Inner(text::kTurnover, "turnover", DecodeSignedBcd(Next())); }
    void Count() { Inner(text::kCount, "cnt", BigEndianToDecimal(Next())); }
    bool OptionalFlag(std::uint8_t tag, int textNumber, std::string_view element)
    {
        if (!Holds(tag))
            return false;
        // The presence of the element is the whole message, so only its tag and length bytes are
        // stepped over.
        Skip(2);
        RecordField& field =
            Target().emplace_back(MarkerField(tag, std::string(element), XmlForm::EmptySpaced));
        field.sent = false;
        field.security = "\t" + m_lang.LangText(textNumber);
        return true;
    }
    // A container's fields go inside it until it is closed.
    void Open(std::string_view securityLine, std::string_view element)
    {
        // The tag must be read before Skip moves past the header. Only the header is skipped, so
        // the inner elements are then read like any others; the container's length byte is not
        // used, and the caller decides when to close.
        RecordField& container = m_fields.emplace_back(ConstructedField(Tag(), std::string(element)));
        container.sent = false;
        container.security = std::string(securityLine);
        Skip(2);
        m_open = true;
    }
    void Close() { m_open = false; }

    std::vector<RecordField>& Fields() { return m_fields; }
    bool Malformed() const { return m_malformed; }

private:
    // While a container is open it is the last entry of m_fields, since new fields go into its
    // inner list. Open itself adds to the outer list, so containers do not nest.
    std::vector<RecordField>& Target() { return m_open ? m_fields.back().inner : m_fields; }

    TlvReader m_elements;
    const LangTable& m_lang;
    std::vector<RecordField> m_fields;
    std::uint8_t m_tag = 0;
    bool m_open = false;
    bool m_malformed = false;
};

// The record's fields read from the answer; the signature, when there is one, last.
std::vector<RecordField> ReportAnswerFields(ReportAnswerReader& d, const LangTable& lang, Bytes& signature)
{
    d.Text(text::kLifeCycle, ": \t", "lifeCycle", HexDigits(d.At(2), 2));
    d.Skip(3);
    d.Text(text::kTpId, ": \t", "tpId", BytesToChars(d.Next()));
    // Unsigned, as the sale's answer and the status give the module's number.
    d.Text(text::kTpIdNo, ": ", "tpIdNo", BigEndianToUnsignedDecimal(d.Next()));
    d.Text(text::kReportNo, ": \t", "seqNoReport", BigEndianToDecimal(d.Next()));
    if (d.Holds(tag::kFirstSeqNo))
        d.Text(text::kFirstSeqNo, ": \t", "seqNoTransactionFirst", BigEndianToDecimal(d.Next()));
    if (d.Holds(tag::kLastSeqNo))
        d.Text(text::kLastSeqNo, ": \t", "seqNoTransactionLast", BigEndianToDecimal(d.Next()));
    if (d.Holds(tag::kSeqNo))
        d.Text(text::kSeqNo, ": \t\t", "seqNoTransaction", BigEndianToDecimal(d.Next()));

    while (d.Remains() && tag::IsVatContainer(d.Tag())) {
        const std::string k = std::to_string(d.Tag() - tag::kContainer1 + 1);
        d.Open("Container" + k + " :", "containerVat" + k);
        d.Turnover();
        if (d.Holds(tag::kTurnoverNeg))
            d.Inner(text::kTurnoverNeg, "turnoverNeg", DecodeSignedBcd(d.Next()));
        d.Inner(text::kVatRate, "vatRate", RateBcdToText(d.Next()));
        d.OptionalFlag(tag::kOverflow, text::kOverflow, "overflow");
        d.OptionalFlag(tag::kVatChange, text::kVatChange, "vatChange");
        d.Close();
    }
    const struct
    {
        std::uint8_t tag;
        int label;
        const char* element;
    } specials[] = {
        {tag::kAgency, text::kAgencyTotal, "containerThirdparty"},
        {tag::kDeliveryTotal, text::kDeliveryNoteTotal, "containerDeliverynote"},
        {tag::kTrainingTotal, text::kTrainingTotal, "containerTraining"},
    };
    for (const auto& s : specials) {
        if (!d.Holds(s.tag))
            continue;
        d.Open(lang.LangText(s.label) + " :", s.element);
        d.Turnover();
        d.Count();
        // The delivery-note total has no overflow flag.
        if (Allows(InnerLayout(layout::kReportResponse, s.tag), tag::kOverflow))
            d.OptionalFlag(tag::kOverflow, text::kOverflow, "overflow");
        d.Close();
    }

    std::vector<RecordField> fields = std::move(d.Fields());
    if (d.Remains()) {
        d.Skip(2);
        signature = d.Range(d.Pos(), kSignatureLength);
        RecordField& field =
            fields.emplace_back(ElementField(tag::kSignature, {}, "sig", BytesToHex(signature)));
        field.sent = false;
    }
    return fields;
}

// The answer's views: the S and L parts of the record, and on the receipt the security
// block, the request's lines before the answer's, and the signature. Not well formed when
// the answer is malformed; it is journalled all the same.
struct ReportAnswer
{
    std::string sPart;
    std::string lPart;
    Status wellFormed;
};

ReportAnswer ReadReportAnswer(const Bytes& bytes, std::string_view shown, std::string_view requestSecurity,
                              Receipt& receipt, FunkMonSink& monitor, const LangTable& lang)
{
    monitor.FunkMonLine("\t" + lang.LangText(text::kAnswer) + ": " + std::string(shown));
    ReportAnswerReader reader(bytes, lang);
    Bytes signature;
    const std::vector<RecordField> fields = ReportAnswerFields(reader, lang, signature);
    ReportAnswer answer;
    answer.sPart = "<reportResponse>" + Base64Encode(bytes) + "</reportResponse>";
    answer.lPart = RecordXml(fields);
    AppendReceiptText(receipt, std::string(requestSecurity) + SecurityLines(fields));
    SignatureReceiptText(receipt, lang, signature, false, true);
    if (reader.Malformed())
        answer.wellFormed = Status::Failure(
            "The module's answer to the report holds control characters; it is journalled as malformed.");
    return answer;
}

} // namespace

Status ParseReportResponse(std::string_view digits, std::string_view requestSecurity, Receipt& receipt,
                           JournalSink& journal, FunkMonSink& monitor, const LangTable& lang)
{
    // Pairs only: an odd last digit is ignored.
    const Bytes bytes = ParseHexText(RemoveBlanks(digits.substr(0, digits.size() & ~std::size_t{1})));
    const ReportAnswer answer = ReadReportAnswer(bytes, digits, requestSecurity, receipt, monitor, lang);
    RecordText text(journal);
    text.Write(kJournalS, answer.sPart);
    text.Write(kJournalL, answer.lPart);
    if (Status written = text.Written(); !written)
        return written;
    return answer.wellFormed;
}

namespace {

// "%1" stands for the number; a text without it gets the number at its end.
std::string TriesLeftText(std::string text, int tries)
{
    // With 2 tries, "%1 left" becomes "2 left" and "Tries left:" becomes "Tries left: 2". Only the
    // first "%1" is replaced.
    const std::string number = std::to_string(tries);
    if (const std::size_t at = text.find("%1"); at != std::string::npos)
        return text.replace(at, 2, number);
    return text + " " + number;
}

} // namespace

ReportRunner::ReportRunner(Register& reg, ApduChannel& channel, RecordJournal& journal, FunkMonSink& monitor,
                           const LangTable& lang)
    : m_register(reg), m_channel(channel), m_journal(journal), m_monitor(monitor), m_lang(lang)
{
}

Result<ReportOutcome> ReportRunner::Outcome(const Result<Reply>& reply)
{
    using R = Result<ReportOutcome>;
    if (!reply)
        return R::FailureOf(reply);
    // A record lost after the module answered weighs more than a malformed answer.
    if (!reply->journalled)
        return R::FailureOf(reply->journalled);
    if (!reply->wellFormed)
        return R::FailureOf(reply->wellFormed);
    return reply->statusWord == sw::kOk ? ReportOutcome::Done : ReportOutcome::Refused;
}

Result<ReportOutcome> ReportRunner::ReportDaily(bool withSignature, std::string_view date,
                                                std::string_view time)
{
    return Outcome(Run(withSignature ? ReportVariant::DailySigned : ReportVariant::DailyUnsigned, {}, {}, {},
                       date, time));
}

Result<ReportOutcome> ReportRunner::ReportSpan(const Bytes& firstMonth, const Bytes& lastMonth,
                                               std::string_view date, std::string_view time)
{
    if (firstMonth.size() != 3 || lastMonth.size() != 3)
        return Result<ReportOutcome>::Failure(
            "A month of a span report is three packed bytes (year and month).");
    // Sent, the module would refuse it and the journal keep a request no audit can read.
    if (!ParsePackedMonth(firstMonth) || !ParsePackedMonth(lastMonth))
        return Result<ReportOutcome>::Failure(
            "A month of a span report is a month of a year: YYYYMM with a month from 01 to 12.");
    return Outcome(Run(ReportVariant::Span, firstMonth, lastMonth, {}, date, time));
}

PinAnswer ReportRunner::ActivateZem(std::string_view pinElementText, std::string_view date,
                                    std::string_view time)
{
    const Result<Reply> reply = Run(ReportVariant::Activate, {}, {}, pinElementText, date, time);
    if (reply && reply->statusWord == sw::kOk && reply->wellFormed) {
        PinAnswer answer;
        answer.activated = true;
        // The module is active whatever the disk says; the operator must still learn that
        // the journal lacks the activation.
        if (!reply->journalled) {
            answer.message = "The module is activated. " + reply->journalled.error();
            answer.screenMessage = MessageToUtf8(answer.message);
        }
        return answer;
    }
    if (!reply || reply->statusWord == sw::kOk) {
        // Not sent (no journal), or taken but answered in a way the journal marks malformed.
        const std::string& why = !reply               ? reply.error()
                                 : !reply->journalled ? reply->journalled.error()
                                                      : reply->wellFormed.error();
        PinAnswer answer;
        answer.message = why;
        answer.screenMessage = MessageToUtf8(why);
        return answer;
    }
    PinAnswer answer = ReadPinRefusal(reply->statusWord);
    // Both forms of the same texts: Windows-1252 and the screen's UTF-8.
    const auto compose = [&answer](auto text) {
        if (answer.blocked)
            return text(77);
        if (answer.triesLeft)
            return text(70) + "\n" + TriesLeftText(text(76), *answer.triesLeft);
        return text(70);
    };
    answer.message = compose([this](int n) { return m_lang.LangText(n); });
    answer.screenMessage = compose([this](int n) { return m_lang.ScreenText(n); });
    if (m_dialogs.message)
        m_dialogs.message(answer.screenMessage, m_lang.ScreenText(71));
    return answer;
}

Result<ReportOutcome> ReportRunner::DeactivateZem(std::string_view date, std::string_view time)
{
    const std::string caption = m_lang.ScreenText(73);
    if (!m_dialogs.confirm || !m_dialogs.confirm(m_lang.ScreenText(72), caption) ||
        !m_dialogs.confirm(m_lang.ScreenText(74), caption))
        return ReportOutcome::Cancelled;
    return Outcome(Run(ReportVariant::Deactivate, {}, {}, {}, date, time));
}

Result<ReportRunner::Reply> ReportRunner::Run(ReportVariant variant, const Bytes& firstMonth,
                                              const Bytes& lastMonth, std::string_view pinElement,
                                              std::string_view date, std::string_view time)
{
    const auto notSent = [](const Status& why) {
        return Result<Reply>::Failure(
            "The report cannot be journalled, so it is not requested: " + why.error(), why.local());
    };
    // A report the module signs must reach the journal; without one it is not asked for.
    if (const Status opened = m_journal.Open(); !opened)
        return notSent(opened);
    CardMonitorLog& cardLog = m_channel.Log();
    if (variant == ReportVariant::Activate)
        cardLog.CardMonLine("REPORT ZEM Activate", CardMonColour::Blue);
    if (variant == ReportVariant::Deactivate)
        cardLog.CardMonLine("REPORT ZEM Deactivate", CardMonColour::Blue);

    m_register.ResetReceipt();
    // The receipt's security block: the report's heading, then its fields.
    Cp1252 security;
    switch (variant) {
    case ReportVariant::Span: {
        const std::string heading = "\n" + m_lang.LangText(text::kSpanFrom) + " " + BcdToDigits(firstMonth) +
                                    " " + m_lang.LangText(text::kSpanTo) + " " + BcdToDigits(lastMonth);
        security = heading;
        m_monitor.FunkMonLine("\r\n" + heading.substr(1));
        break;
    }
    case ReportVariant::Deactivate:
        security = "\nTagesabschluss ";
        m_monitor.FunkMonLine("\r\n" + m_lang.LangText(text::kDailyReport));
        break;
    default:
        security = "\n" + m_lang.LangText(text::kDailyReport) + " ";
        m_monitor.FunkMonLine("\r\n" + m_lang.LangText(text::kDailyReport));
        break;
    }
    std::vector<RecordField> fields = {DateField(m_lang, date), TimeField(m_lang, time)};
    if (variant == ReportVariant::Span) {
        // Sent only: the heading shows the months.
        fields.push_back(ElementField(tag::kFirstMonth, firstMonth, {}, {}));
        fields.push_back(ElementField(tag::kLastMonth, lastMonth, {}, {}));
    }
    TraceFields(fields, TraceLayout::LinePerField, m_monitor);
    security += SecurityLines(fields);

    const Bytes data = RecordBytes(fields, RecordPart::Command);
    // The PIN comes as the PIN dialog's element text; the monitor masks it and the
    // journal never sees it.
    const Bytes pin = variant == ReportVariant::Activate ? ParseHexText(pinElement) : Bytes{};
    // Sized first: GCC 12 sees a bounds fault that is not there when a vector made from a
    // list grows by a range insert.
    Bytes command(5 + data.size());
    const std::uint8_t header[] = {0x80, 0x42, static_cast<std::uint8_t>(variant), 0x00,
                                   static_cast<std::uint8_t>(data.size() + pin.size())};
    std::copy(std::begin(header), std::end(header), command.begin());
    std::copy(data.begin(), data.end(), command.begin() + 5);
    std::string shown;
    if (variant == ReportVariant::Activate)
        shown = BytesToHexText(command) + std::string(pinElement) + " 00";
    command.insert(command.end(), pin.begin(), pin.end());
    command.push_back(0x00);

    // The record is written by the same writer as a sale's: the request part with room for the answer.
    JournalRecordWriter record(m_journal);
    if (const Status begun =
            record.Begin("<reportEncoded><reportRequest>" + Base64Encode(data) + "</reportRequest>",
                         "<report>" + RecordXml(fields));
        !begun)
        return notSent(begun);
    if (variant == ReportVariant::DailySigned)
        cardLog.CardMonLine("REPORT signed", CardMonColour::Blue);
    else if (variant == ReportVariant::DailyUnsigned)
        cardLog.CardMonLine("REPORT unsigned", CardMonColour::Blue);
    else if (variant == ReportVariant::Span)
        cardLog.CardMonLine("REPORT Span", CardMonColour::Blue);

    // A report counts on the module: it is never sent twice, also not after a reset.
    const auto answer =
        RunSequence(m_channel, Repeat::Never, [&] { return m_channel.Transmit(command, shown); });
    Reply reply;
    reply.statusWord = answer ? answer->StatusWord() : 0;
    ReportAnswer read;
    if (answer && answer->Ok() && !answer->Data().empty()) {
        read = ReadReportAnswer(answer->Data(), BytesToHex(answer->Data()), security, m_register.GetReceipt(),
                                m_monitor, m_lang);
        reply.wellFormed = read.wellFormed;
    }
    if (const Status committed = record.Commit(read.sPart + "</reportEncoded>", read.lPart + "</report>");
        !committed)
        reply.journalled = Status::Failure(
            "The report record could not be written to the journal: " + committed.error(), committed.local());
    // The receipt now shows the report; the next booking starts a new sale.
    m_register.CloseSale();
    return reply;
}

std::optional<BookedMonths> ReadBookedMonths(ApduChannel& channel)
{
    channel.Log().CardMonLine("GET DATA Booked Months", CardMonColour::Blue);
    const auto answer = RunSequence(channel, Repeat::AfterReset, [&channel] {
        return channel.Transmit({0x00, 0xCA, 0x01, getdata::kBookedMonths, 0x00});
    });
    if (!answer || !answer->Ok())
        return std::nullopt;
    // CC first month, CF the offsets of the months after it that hold sales.
    TlvReader elements(answer->Data(), TlvMode::Strict);
    const auto first = elements.Next();
    const auto offsets = elements.Next();
    if (!first || !offsets)
        return std::nullopt;
    BookedMonths months;
    months.startMonth = BcdToDigits(first->value);
    if (months.startMonth.size() < 6)
        return std::nullopt;
    for (const std::uint8_t offset : offsets->value)
        months.offsets.push_back(offset);
    return months;
}

// Offset 8 from May 2013: n is 13, carry 1, month 1, year 2014, so the text is "+  8 | 01/2014".
// Subtracting 1 before the division keeps December in its own year, as n = 12 gives carry 0.
// EntryMonthBcd reads this text by fixed columns, so the two must change together.
std::string FormatBookedMonth(int offset, int startMonth, int startYear)
{
    const int n = offset + startMonth;
    const int carry = (n - 1) / 12;
    const int month = n - 12 * carry;
    const int year = startYear + carry;
    char text[32];
    std::snprintf(text, sizeof text, "+%3d | %02d/%04d", offset, month, year);
    return text;
}

// Works out the first and last index of a contiguous selection from the current entry and the
// number selected. With current 5 and 3 selected, a selected predecessor means the block ends
// here, 3 to 5; otherwise it starts here, 5 to 7. At index 0 the block can only run onward, 0 to
// 2. A negative bound gives nullopt, as with nothing selected at index 0, but the upper bound is
// not compared with the list's length.
std::optional<std::pair<int, int>> SpanRange(int current, int selectedCount, bool previousSelected)
{
    int begin = 0;
    int end = 0;
    if (current > 0 && previousSelected) {
        end = current;
        begin = current + 1 - selectedCount;
    } else if (current > 0) {
        begin = current;
        end = current + selectedCount - 1;
    } else {
        begin = current;
        end = selectedCount - 1;
    }
    if (begin < 0 || end < 0)
        return std::nullopt;
    return std::make_pair(begin, end);
}

Bytes EntryMonthBcd(std::string_view entry)
{
    // "+  8 | 01/2014": month and year after the first seven characters.
    if (entry.size() < 14)
        return {};
    // Columns 7-8 hold the month and 10-13 the year. The year goes first in the result, so "+  8 |
    // 01/2014" yields the digits 201401, the three packed bytes that ReportSpan expects; the empty
    // result for a short entry is refused there by its size check.
    const std::string_view month = entry.substr(7, 2);
    const std::string_view year = entry.substr(10, 4);
    return DigitsToBcd(std::string(year) + std::string(month));
}

} // namespace kasse
