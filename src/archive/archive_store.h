#pragma once

// The archive of handed-in journals: modules, pairs, their records with the amounts per
// VAT container, and findings, in one schema that SQLite and PostgreSQL share
// (archive_schema.h). The schema is made and migrated here (table archive_version);
// every statement is the same text on both stores, its values bound as parameters.

#include "archive_schema.h"
#include "core/result.h"
#include "sql_connection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

// A module's identity as receipts and journals name it.
struct ArchiveModule
{
    std::string tpId; // UTF-8
    std::int64_t tpIdNo = 0;

    auto operator<=>(const ArchiveModule&) const = default;
};

// A module as the archive keeps it: an identity with the certificate it signs with.
struct ArchivedModule
{
    std::int64_t id = 0;
    ArchiveModule identity;
    std::string certificateSha256; // hex; empty when no certificate is known
    std::string certificate;       // DER, Base64; empty alike
};

struct ArchivedPair
{
    std::int64_t id = 0;
    std::string digest; // SHA-256 of S and L as read: the same pair is stored once
    std::string name;   // yymmddXMLExpBakNN
    std::string sFile;  // as handed in
    std::string lFile;
    std::optional<std::int64_t> moduleId; // of zemParams
    bool closed = false;
    std::string handedInAt; // "YYYY-MM-DD HH:MM:SS" UTC
    std::int64_t errors = 0;
    std::int64_t notices = 0;
    std::optional<std::int64_t> supersededBy;
};

struct ArchivedAmount
{
    int container = 0;                 // 1..6
    std::optional<int> rateHundredths; // 700 for 7.00 %
    std::int64_t turnover = 0;         // cents
    std::optional<std::int64_t> turnoverNeg;
    std::optional<std::int64_t> vat; // sales only
};

struct ArchivedRecord
{
    std::int64_t pairId = 0;
    std::int64_t index = 0;   // 1-based place in the pair
    std::string files = "SL"; // SL, S or L
    bool transaction = true;
    std::optional<std::int64_t> moduleId; // the signing module; none when nothing names it
    std::optional<ArchiveModule> module;  // its identity, as read back
    std::optional<std::int64_t> seqNo;
    std::optional<std::int64_t> reportNo;
    std::optional<std::int64_t> firstSeq; // a report's range
    std::optional<std::int64_t> lastSeq;
    std::optional<std::int64_t> currentSeq;
    std::string firstMonth; // span reports: "YYYY-MM-01"; empty otherwise
    std::string lastMonth;
    std::string date;       // "YYYY-MM-DD"; empty when unreadable
    std::string time;       // "HH:MM:SS"; empty alike
    std::string operatorId; // UTF-8
    bool training = false;
    std::string items;     // Base64 of itemListEncoded
    std::string signature; // hex
    std::string verdict;   // valid, invalid, unsigned
    std::vector<ArchivedAmount> amounts;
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

    // A transaction that writes: on PostgreSQL it waits for every other archive process's
    // writing transaction (an advisory lock), on SQLite it takes the write lock at once,
    // so that what it reads before it writes stays true until it commits.
    [[nodiscard]] Status BeginWrite();
    [[nodiscard]] Status Commit();
    // Undoes the open transaction after `cause` failed, and returns the cause. A ROLLBACK
    // that fails too is told with it: the connection may still hold the transaction.
    [[nodiscard]] Status Rollback(Status cause);
    // Fresh planner statistics, after a large import: without them a new table's lookups
    // may scan it whole.
    [[nodiscard]] Status Analyze();

    // The module's id, stored when new.
    [[nodiscard]] Result<std::int64_t> ModuleId(const ArchiveModule& identity, const std::string& sha256,
                                                const std::string& certificateBase64);
    [[nodiscard]] Result<std::optional<std::int64_t>> PairWithDigest(const std::string& digest);
    [[nodiscard]] Result<std::int64_t> AddPair(const ArchivedPair& pair);
    // Records (with their amounts) are sent in batches; Commit and every query send what is
    // pending first.
    [[nodiscard]] Status AddRecord(const ArchivedRecord& record);
    [[nodiscard]] Status AddFinding(const ArchivedFinding& finding);
    // `replaced` is the same pair in an earlier state: its records go, `by` stands for it.
    [[nodiscard]] Status Supersede(std::int64_t replaced, std::int64_t by);
    // Pairs of the module with that name whose records count.
    [[nodiscard]] Result<std::vector<ArchivedPair>> CurrentPairs(std::int64_t moduleId,
                                                                 const std::string& name);

    [[nodiscard]] Result<std::vector<ArchivedRecord>> Transactions(const ArchiveModule& identity,
                                                                   std::int64_t seqNo);
    [[nodiscard]] Result<SequenceNeighbours> Neighbours(const std::vector<std::int64_t>& moduleIds,
                                                        std::int64_t seqNo);
    [[nodiscard]] Result<std::optional<ArchivedPair>> Pair(std::int64_t pairId);
    // Every module, by identity; or those of one identity.
    [[nodiscard]] Result<std::vector<ArchivedModule>> Modules();
    [[nodiscard]] Result<std::vector<ArchivedModule>> ModulesOf(const ArchiveModule& identity);
    [[nodiscard]] Result<std::vector<ArchivedPair>> Pairs(std::int64_t moduleId);
    [[nodiscard]] Result<std::vector<ArchivedFinding>> Findings(std::int64_t pairId);
    // Records with their amounts in the module's order (transactions by sequence number,
    // reports by number); of every module when none is given.
    [[nodiscard]] Status ForEachRecord(const std::optional<std::int64_t>& moduleId, bool transactions,
                                       const std::function<void(const ArchivedRecord&)>& onRecord);
    // The records of a pair, amounts left out, in their order.
    [[nodiscard]] Result<std::vector<ArchivedRecord>> RecordsOf(std::int64_t pairId);
    // The view `sales` (each sale once), with the amounts, in each module's order; of one
    // identity's modules when one is given.
    [[nodiscard]] Status ForEachSale(const std::optional<ArchiveModule>& identity,
                                     const std::function<void(const ArchivedRecord&)>& onSale);

    // For the migration: statements without parameters, and rows of any query.
    [[nodiscard]] Status Execute(const std::string& sql) { return m_db->Execute(sql); }
    [[nodiscard]] Status Query(const SqlStatement& statement, std::span<const SqlValue> values,
                               const std::function<void(const SqlRow&)>& onRow);

private:
    Status Migrate();
    Status Create();
    // Sends the records pending and full batches of their amounts; `whole`: every amount.
    Status Flush(bool whole);
    Status FlushRecords();

    std::unique_ptr<SqlConnection> m_db;
    std::vector<ArchivedRecord> m_pending;
    std::vector<SqlValue> m_amounts; // values of amounts whose records are sent
    std::string m_batchText;         // the batch inserts, made once
    std::string m_amountBatchText;
};

bool IsPostgresLocation(const std::string& location);

// "2026-12-31" of "20261231"; empty when it names no day.
std::string SqlDateOf(const std::string& yyyymmdd);
// "10:30:00" of "1030"; empty when it names no time.
std::string SqlTimeOf(const std::string& hhmm);
// The hundredths of a percent of a packed rate ("0700" is 700); none when not decimal.
std::optional<int> RateHundredths(const std::string& packedHex);

// Migrates an archive of version 1 (archive_migration.cpp); called inside the
// migration's transaction.
Status MigrateFromVersion1(ArchiveStore& store);

} // namespace kasse
