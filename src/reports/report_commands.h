#pragma once

// The module's reports: signed and unsigned daily closings, reports over a span of
// months, activation and deactivation. Each is journalled as a record of both files,
// decoded onto the receipt and traced on the function monitor.

#include "card/apdu_channel.h"
#include "card/pin_answer.h"
#include "core/funk_monitor.h"
#include "core/lang_table.h"
#include "core/result.h"
#include "journal/record_journal.h"
#include "sale/register.h"
#include "transaction/transaction_request.h"

#include <functional>
#include <optional>
#include <string>

namespace kasse {

enum class ReportVariant : std::uint8_t
{
    DailySigned = 0x01,
    DailyUnsigned = 0x02,
    Span = 0x03,
    Activate = 0x04,
    Deactivate = 0x05,
};

// Message boxes of the reports; the window binds them, tests answer them.
// Their texts are for the screen: UTF-8 with every letter of the language file.
struct ReportDialogs
{
    // OK and Cancel; true for OK.
    std::function<bool(const std::string& text, const std::string& caption)> confirm;
    std::function<void(const std::string& text, const std::string& caption)> message;
};

// How a report ended when nothing failed on this side: the module signed it, the module
// refused it (its status word is on the card monitor), or the operator cancelled it before
// anything was sent.
enum class ReportOutcome : std::uint8_t
{
    Done,
    Refused,
    Cancelled,
};

// Decodes a report response, typed as hex digits without blanks (an odd last digit is
// ignored), into the journals, the trace (which shows the digits as given) and the
// receipt, whose security block shows `requestSecurity` (the lines of the report's
// request) before the answer's. Positions past the end read as 00. A failure when the
// journal refused a write, or when the answer is malformed: a text holds control
// characters (written as \xNN, so the journal stays well formed).
Status ParseReportResponse(std::string_view digits, std::string_view requestSecurity, Receipt& receipt,
                           JournalSink& journal, FunkMonSink& monitor, const LangTable& lang);

class ReportRunner
{
public:
    ReportRunner(Register& reg, ApduChannel& channel, RecordJournal& journal, FunkMonSink& monitor,
                 const LangTable& lang);
    ReportRunner(const ReportRunner&) = delete;
    ReportRunner& operator=(const ReportRunner&) = delete;

    void SetDialogs(ReportDialogs dialogs) { m_dialogs = std::move(dialogs); }

    // Done when the module answered 90 00, Refused when it answered otherwise. A failure
    // when the journal cannot take the record (the report is not sent), when the answer is
    // malformed, or when the record could not be written after the module answered.
    Result<ReportOutcome> ReportDaily(bool withSignature, std::string_view date, std::string_view time);
    // Months as three packed bytes each (20 13 05 for May 2013).
    Result<ReportOutcome> ReportSpan(const Bytes& firstMonth, const Bytes& lastMonth, std::string_view date,
                                     std::string_view time);
    // A refused PIN is told through the message dialog with the tries left, or that the
    // module is blocked.
    PinAnswer ActivateZem(std::string_view pinElementText, std::string_view date, std::string_view time);
    // Asks twice; Cancelled without anything sent when the operator cancels.
    Result<ReportOutcome> DeactivateZem(std::string_view date, std::string_view time);

    const ReportDialogs& Dialogs() const { return m_dialogs; }

private:
    // What came of a report that was sent. The activation needs the parts apart: a
    // module that took the PIN is activated even when its record could not be written.
    struct Reply
    {
        // 0 when no answer came.
        std::uint16_t statusWord = 0;
        // The answer holds no control characters.
        Status wellFormed;
        // The record reached both files.
        Status journalled;
    };

    // A failure when the report was not sent.
    Result<Reply> Run(ReportVariant variant, const Bytes& firstMonth, const Bytes& lastMonth,
                      std::string_view pinElement, std::string_view date, std::string_view time);
    static Result<ReportOutcome> Outcome(const Result<Reply>& reply);

    Register& m_register;
    ApduChannel& m_channel;
    RecordJournal& m_journal;
    FunkMonSink& m_monitor;
    const LangTable& m_lang;
    ReportDialogs m_dialogs;
};

// The booked months of the module: the start month ("yyyymm") and the month offsets.
struct BookedMonths
{
    std::string startMonth;
    std::vector<int> offsets;
};

std::optional<BookedMonths> ReadBookedMonths(ApduChannel& channel);

// "+  8 | 01/2014" for offset 8 from 05/2013.
std::string FormatBookedMonth(int offset, int startMonth, int startYear);

// The span that the selection gives: the current entry, how many are selected and
// whether the entry before the current one is selected. None when nothing fits.
std::optional<std::pair<int, int>> SpanRange(int current, int selectedCount, bool previousSelected);

// "01/2014" of a list entry as three packed bytes 20 14 01.
Bytes EntryMonthBcd(std::string_view entry);

} // namespace kasse
