#pragma once

// The archive of handed-in journals: pairs, their records and findings, and the modules'
// certificates, in one schema that SQLite and PostgreSQL share. The schema is made and
// migrated here (table archive_version); every statement is the same text on both.

#include "core/result.h"
#include "sql_connection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

inline constexpr std::int64_t kArchiveSchemaVersion = 1;

struct ArchiveModule
{
    std::string tpId; // UTF-8
    std::int64_t tpIdNo = 0;

    auto operator<=>(const ArchiveModule&) const = default;
};

struct ArchivedPair
{
    std::int64_t id = 0;
    std::string digest; // SHA-256 of S and L as read: the same pair is stored once
    std::string sFile;  // file names as handed in
    std::string lFile;
    ArchiveModule module; // of zemParams; empty when the journal names none
    std::string importedAt;
    std::int64_t errors = 0;
    std::int64_t notices = 0;
};

struct ArchivedRecord
{
    std::int64_t pairId = 0;
    std::int64_t index = 0; // 1-based place in the pair
    bool transaction = true;
    std::optional<ArchiveModule> module; // the signing module; none when nothing names it
    std::optional<std::int64_t> seqNo;
    std::optional<std::int64_t> reportNo;
    std::optional<std::int64_t> firstSeq; // a report's range
    std::optional<std::int64_t> lastSeq;
    std::optional<std::int64_t> currentSeq;
    std::string months;     // span reports: "yyyymm-yyyymm"
    std::string date;       // yyyyMMdd
    std::string time;       // hhmm
    std::string operatorId; // UTF-8
    bool training = false;
    // "number:rate:turnover:vat" per VAT container, joined with ";"; rate as packed hex,
    // amounts in cents.
    std::string containers;
    std::string items;     // Base64 of itemListEncoded
    std::string signature; // hex
    std::string verdict;   // valid, invalid, unsigned
};

struct ArchivedFinding
{
    std::int64_t pairId = 0;
    std::int64_t number = 0; // order within the pair
    std::string severity;    // error, notice
    std::string code;
    std::string file;
    std::int64_t record = 0;
    std::string message;
};

struct SequenceNeighbours
{
    std::optional<std::int64_t> before; // highest stored number below
    std::optional<std::int64_t> after;  // lowest stored number above
};

class ArchiveStore
{
public:
    // "postgresql://..." or "postgres://..." reach PostgreSQL; anything else is an SQLite
    // file, made when missing. The schema is made or brought up to date.
    static Result<std::unique_ptr<ArchiveStore>> Open(const std::string& location);
    explicit ArchiveStore(std::unique_ptr<SqlConnection> connection);

    SqlDialect Dialect() const { return m_db->Dialect(); }

    [[nodiscard]] Status Begin();
    [[nodiscard]] Status Commit();
    // Undoes the open transaction after `cause` failed, and returns the cause. A ROLLBACK
    // that fails too is told with it: the connection may still hold the transaction.
    [[nodiscard]] Status Rollback(Status cause);
    // Fresh planner statistics, after a large import: without them a new table's lookups
    // may scan it whole.
    [[nodiscard]] Status Analyze();

    // The new pair's id; none when a pair with the same digest is stored already.
    [[nodiscard]] Result<std::optional<std::int64_t>> AddPair(const ArchivedPair& pair);
    [[nodiscard]] Status SetPairCounts(std::int64_t pairId, std::int64_t errors, std::int64_t notices);
    // Records are sent in batches; Commit and every query send what is pending first.
    [[nodiscard]] Status AddRecord(const ArchivedRecord& record);
    [[nodiscard]] Status AddFinding(const ArchivedFinding& finding);
    // Stored once per module and fingerprint.
    [[nodiscard]] Status AddCertificate(const ArchiveModule& module, const std::string& fingerprint,
                                        const std::string& derBase64);

    [[nodiscard]] Result<std::vector<ArchivedRecord>> Transactions(const ArchiveModule& module,
                                                                   std::int64_t seqNo);
    [[nodiscard]] Result<SequenceNeighbours> Neighbours(const ArchiveModule& module, std::int64_t seqNo);
    [[nodiscard]] Result<std::optional<ArchivedPair>> Pair(std::int64_t pairId);
    [[nodiscard]] Result<std::vector<ArchiveModule>> Modules();
    [[nodiscard]] Result<std::vector<std::string>> Certificates(const ArchiveModule& module); // DER Base64
    [[nodiscard]] Result<std::vector<ArchivedPair>> Pairs(const ArchiveModule& module);
    [[nodiscard]] Result<std::vector<ArchivedFinding>> Findings(std::int64_t pairId);
    // Records in the module's order (transactions by sequence number, then reports by
    // number); all modules when none is given.
    [[nodiscard]] Status ForEachRecord(const std::optional<ArchiveModule>& module, bool transactions,
                                       const std::function<void(const ArchivedRecord&)>& onRecord);

private:
    Status Migrate();
    Status Flush();

    std::unique_ptr<SqlConnection> m_db;
    std::vector<ArchivedRecord> m_pending;
    std::string m_batchText; // the batch insert, made once
};

bool IsPostgresLocation(const std::string& location);

} // namespace kasse
