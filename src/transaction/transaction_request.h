#pragma once

// The transaction request of a finished sale: the TRANSACTION command with date, time,
// operator, item-list digest, currency, markers and one element per VAT container, and
// beside it the verification buffer from which VERIFY SIGNATURE is built. The fields are
// built once as a value; its renderers give the elements, the L journal's record, the
// trace on the function monitor and the security block.

#include "core/bytes.h"
#include "core/digest.h"
#include "core/funk_monitor.h"
#include "core/journal_sink.h"
#include "core/lang_table.h"
#include "core/record.h"
#include "core/result.h"
#include "item_list.h"
#include "output/qr_payload.h"
#include "sale/containers.h"

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kasse {

// What the cash-out reads at the moment it runs.
struct SaleSettings
{
    std::string dateText; // "yyyyMMdd" of the application clock
    std::string timeText; // "hhmm"
    Cp1252 operatorName;  // as typed
    bool exclusive = false;
    bool training = false;
    int moduleGeneration = 0;
};

// The date and time elements, as a transaction and every report begin.
RecordField DateField(const LangTable& lang, std::string_view yyyymmdd);
RecordField TimeField(const LangTable& lang, std::string_view hhmm);

class TransactionRequest
{
public:
    // The most a command carries: header, Lc, data and Le.
    static constexpr std::size_t kBufferSize = 256;
    static constexpr std::size_t kDataStart = 5;

    TransactionRequest(const LangTable& lang, FunkMonSink& monitor, JournalSink& journal, QrPayload& payload);
    TransactionRequest(const TransactionRequest&) = delete;
    TransactionRequest& operator=(const TransactionRequest&) = delete;

    // No fields placed, the security block empty, the QR payload reset.
    void ResetRequest();

    // Builds the whole request and writes its fields into the transaction record the
    // caller opened. Refused before anything is written when it would not fit its
    // command; a failing digest or journal stops it as well. onDigest receives the
    // item-list digest when it goes into the request (the receipt shows it there).
    Status Build(ItemList& items, ItemListDigester& digester, const ContainerAccumulators& containers,
                 const SaleSettings& settings, const std::function<void(const Bytes&)>& onDigest);

    // The transaction's fields up to the answer, with the given item-list digest.
    std::vector<RecordField> RequestFields(const ContainerAccumulators& containers,
                                           const SaleSettings& settings, const Bytes& digest);

    // The command: header, Lc, data and Le.
    Bytes Command() const;
    // The data field alone (Lc bytes from byte 5).
    const Bytes& Data() const { return m_data; }

    // VERIFY SIGNATURE's header (its Lc left 00) and the fields the signature covers.
    Bytes Verification() const;
    // Where the containers begin in Verification(); 0 when there are none.
    std::size_t ContainerStart() const { return m_containerStart; }

    // Lines for the receipt, separated by "\n"; each begins with its line break.
    const Cp1252& SecurityBlock() const { return m_security; }
    void AppendSecurity(std::string_view text) { m_security += text; }

    // The command length the sale would need (header, Lc, data and Le): the size of its
    // fields, the digest still unknown.
    std::size_t PlannedLength(const ContainerAccumulators& containers, const SaleSettings& settings);
    // Refuses, with a message for the operator, a sale whose request would not fit.
    Status CheckLength(const ContainerAccumulators& containers, const SaleSettings& settings);

private:
    static Status TooLong(std::size_t length);
    // Renders the built fields into the command's data and the signed fields.
    void Place(std::span<const RecordField> fields);
    RecordField ContainerField(int k, const Container& c, int moduleGeneration);
    // A rate's element, kept: the plan runs at every booking and formatting a rate is slow.
    const RecordField& RateField(double rate);

    const LangTable& m_lang;
    FunkMonSink& m_monitor;
    JournalSink& m_journal;
    QrPayload& m_payload;

    Bytes m_data;         // the command's data field
    Bytes m_verification; // the signed fields
    std::size_t m_containerStart = 0;
    Cp1252 m_security;
    std::vector<std::pair<double, RecordField>> m_rateFields;
};

} // namespace kasse
