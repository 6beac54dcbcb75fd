#pragma once

// The transaction request of a finished sale as a value: its fields (date, time, operator,
// item-list digest, currency, markers and one element per VAT container) and, rendered
// from them, the TRANSACTION command and beside it the verification buffer from which
// VERIFY SIGNATURE is built. The journal, the trace and the security block are rendered
// from the same fields by the record's writer (transaction_record.h).

#include "core/bytes.h"
#include "core/lang_table.h"
#include "core/record.h"
#include "core/result.h"
#include "sale/containers.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

// A container's sum as the request carries it: rounded half away from zero to whole cents.
std::int64_t RequestCents(double value);

class TransactionRequest
{
public:
    // The most a command carries: header, Lc, data and Le.
    static constexpr std::size_t kBufferSize = 256;
    static constexpr std::size_t kDataStart = 5;

    TransactionRequest() = default;
    // The sale's fields, the digest still 20 zero bytes.
    TransactionRequest(const ContainerAccumulators& containers, const SaleSettings& settings,
                       const LangTable& lang);

    // Puts the item-list digest into its field and the command.
    void SetDigest(const Bytes& digest);

    const std::vector<RecordField>& Fields() const { return m_fields; }
    // The fields before the digest, and the digest with the rest: the journal puts the
    // item list between the two.
    std::span<const RecordField> Head() const;
    std::span<const RecordField> Tail() const;

    // The command: header, Lc, data and Le.
    Bytes Command() const;
    std::size_t CommandLength() const { return kDataStart + m_data.size() + 1; }
    // The data field alone (Lc bytes from byte 5).
    const Bytes& Data() const { return m_data; }

    // VERIFY SIGNATURE's header (its Lc left 00) and the fields the signature covers.
    Bytes Verification() const;
    // Where the containers begin in Verification(); 0 when there are none.
    std::size_t ContainerStart() const { return m_containerStart; }

    // Refuses, with a message for the operator, a request longer than its command.
    Status CheckLength() const;
    static Status TooLong(std::size_t length);

private:
    // Renders the fields into the command's data and the signed fields.
    void Place();

    std::vector<RecordField> m_fields;
    std::size_t m_digestAt = 0;
    Bytes m_data;         // the command's data field
    Bytes m_verification; // the signed fields
    std::size_t m_digestInData = 0;
    std::size_t m_digestInVerification = 0;
    std::size_t m_containerStart = 0;
};

} // namespace kasse
