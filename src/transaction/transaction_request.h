#pragma once

// The transaction request of a finished sale: the TRANSACTION command with date, time,
// operator, item-list digest, currency, markers and one element per VAT container, and
// beside it the verification buffer from which VERIFY SIGNATURE is built. Every field is
// also written to the L journal, traced on the function monitor and, where the receipt
// shows it, added to the security block.

#include "core/bytes.h"
#include "core/digest.h"
#include "core/funk_monitor.h"
#include "core/journal_sink.h"
#include "core/lang_table.h"
#include "core/result.h"
#include "item_list.h"
#include "output/qr_payload.h"
#include "sale/containers.h"

#include <array>
#include <functional>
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

class TransactionRequest
{
public:
    static constexpr std::size_t kBufferSize = 256;
    static constexpr std::size_t kDataStart = 5;

    TransactionRequest(const LangTable& lang, FunkMonSink& monitor, JournalSink& journal, QrPayload& payload);
    TransactionRequest(const TransactionRequest&) = delete;
    TransactionRequest& operator=(const TransactionRequest&) = delete;

    // Both buffers empty with their headers, the security block empty, the QR payload reset.
    void ResetRequest();

    // Builds the whole request. Refused before anything is written when it would not fit
    // its buffer; a failing digest or journal stops it as well. onDigest receives the
    // item-list digest when it goes into the request (the receipt shows it there).
    Status Build(ItemList& items, ItemListDigester& digester, const ContainerAccumulators& containers,
                 const SaleSettings& settings, const std::function<void(const Bytes&)>& onDigest);

    // The date and time elements, as a transaction and every report begin.
    void AppendDate(std::string_view yyyymmdd);
    void AppendTime(std::string_view hhmm);

    // The command: header, Lc, data and Le.
    Bytes Command() const;
    // The data field alone (Lc bytes from byte 5).
    Bytes Data() const;
    std::size_t Position() const { return m_requestPos; }
    // Raw access for the report and verification commands that reuse the buffer.
    std::array<std::uint8_t, kBufferSize>& RequestBuffer() { return m_request; }
    void SetPosition(std::size_t position) { m_requestPos = position; }
    void FinishRequest();

    const std::array<std::uint8_t, kBufferSize>& VerificationBuffer() const { return m_verify; }
    std::size_t VerificationLength() const { return m_verifyPos; }
    std::size_t ContainerStart() const { return m_containerStart; }

    // Lines for the receipt, separated by "\n"; each begins with its line break.
    const Cp1252& SecurityBlock() const { return m_security; }
    void AppendSecurity(std::string_view text) { m_security += text; }

    // The command length the sale would need (header, Lc, data and Le).
    std::size_t PlannedLength(const ContainerAccumulators& containers, const SaleSettings& settings);
    // Refuses, with a message for the operator, a sale whose request would not fit.
    Status CheckLength(const ContainerAccumulators& containers, const SaleSettings& settings);

private:
    void Run(ItemList* items, ItemListDigester* digester, const ContainerAccumulators& containers,
             const SaleSettings& settings, const std::function<void(const Bytes&)>* onDigest, Status& status);
    void Put(std::uint8_t tag, const Bytes& value, bool inVerification);
    void PutRaw(std::uint8_t byte, bool inVerification);
    void Journal(std::string_view text);
    void Trace(std::string_view text);
    void Security(std::string_view text);
    void WriteContainer(int k, const Container& c, int moduleGeneration);
    // A rate's packed digits, kept: the plan runs at every booking and formatting a rate is slow.
    const Bytes& RateBcd(double rate);

    const LangTable& m_lang;
    FunkMonSink& m_monitor;
    JournalSink& m_journal;
    QrPayload& m_payload;

    std::array<std::uint8_t, kBufferSize> m_request{};
    std::array<std::uint8_t, kBufferSize> m_verify{};
    std::size_t m_requestPos = kDataStart;
    std::size_t m_verifyPos = kDataStart;
    std::size_t m_containerStart = 0;
    Cp1252 m_security;
    Status m_journalStatus;
    bool m_dryRun = false;
    std::size_t m_plannedLength = 0; // counted in a dry run, may exceed the buffer
    std::vector<std::pair<double, Bytes>> m_rateBcd;
};

} // namespace kasse
