/*
 * Keeps the archive in SQLite or PostgreSQL through one connection and the same SQL statements.
 * Open picks the database from the location and brings the schema up to date before it hands out
 * the store. Records are not written at once: AddRecord queues them in m_pending, and Flush sends
 * them when the queue is full, before a commit and before the reads that must see them. An import
 * is framed by Begin and either Commit or Rollback. The store takes no lock of its own, so threads
 * that share it must take turns.
 */
#include "archive_store.h"

#include <array>

namespace kasse {

namespace {

// The schema, the same on both stores but for the key column that numbers itself.
constexpr const char* kSchemaV1 = R"(
CREATE TABLE IF NOT EXISTS pairs (
  id {ID},
  digest TEXT NOT NULL UNIQUE,
  s_file TEXT NOT NULL,
  l_file TEXT NOT NULL,
  tp_id TEXT NOT NULL,
  tp_id_no BIGINT NOT NULL,
  imported_at TEXT NOT NULL,
  errors BIGINT NOT NULL DEFAULT 0,
  notices BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS records (
  pair_id BIGINT NOT NULL REFERENCES pairs (id),
  idx BIGINT NOT NULL,
  kind TEXT NOT NULL,
  tp_id TEXT NOT NULL,
  tp_id_no BIGINT NOT NULL,
  seq_no BIGINT,
  report_no BIGINT,
  first_seq BIGINT,
  last_seq BIGINT,
  current_seq BIGINT,
  months TEXT NOT NULL,
  date TEXT NOT NULL,
  time TEXT NOT NULL,
  operator TEXT NOT NULL,
  training BIGINT NOT NULL,
  containers TEXT NOT NULL,
  items TEXT NOT NULL,
  signature TEXT NOT NULL,
  verdict TEXT NOT NULL,
  PRIMARY KEY (pair_id, idx)
);
CREATE INDEX IF NOT EXISTS records_by_sequence ON records (tp_id, tp_id_no, kind, seq_no);
CREATE TABLE IF NOT EXISTS findings (
  pair_id BIGINT NOT NULL REFERENCES pairs (id),
  n BIGINT NOT NULL,
  severity TEXT NOT NULL,
  code TEXT NOT NULL,
  file TEXT NOT NULL,
  record BIGINT NOT NULL,
  message TEXT NOT NULL,
  PRIMARY KEY (pair_id, n)
);
CREATE TABLE IF NOT EXISTS certificates (
  tp_id TEXT NOT NULL,
  tp_id_no BIGINT NOT NULL,
  fingerprint TEXT NOT NULL,
  der TEXT NOT NULL,
  PRIMARY KEY (tp_id, tp_id_no, fingerprint)
);
)";

// This order is a contract: AppendValues supplies the values in it, and RecordOf reads them back
// by position. A new column must be added in all three places, in kRecordColumns and in the
// placeholders of kAddRecord.
#define KASSE_RECORD_COLUMNS                                                                                 \
    "pair_id, idx, kind, tp_id, tp_id_no, seq_no, report_no, first_seq, last_seq, current_seq, months, "     \
    "date, time, operator, training, containers, items, signature, verdict"

// MAX over an empty table still gives one row, holding NULL, which Migrate reads as version 0.
constexpr SqlStatement kVersion{"version", "SELECT MAX(version) FROM archive_version"};
// Adds a row instead of changing one, which is why kVersion asks for the highest.
constexpr SqlStatement kSetVersion{"set_version", "INSERT INTO archive_version (version) VALUES ($1)"};
// A digest that is stored already makes this insert do nothing and return no row. AddPair
// recognises a known pair by that, without a query beforehand.
constexpr SqlStatement kAddPair{
    "add_pair", "INSERT INTO pairs (digest, s_file, l_file, tp_id, tp_id_no, imported_at) "
                "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (digest) DO NOTHING RETURNING id"};
constexpr SqlStatement kPairCounts{"pair_counts", "UPDATE pairs SET errors = $2, notices = $3 WHERE id = $1"};
constexpr SqlStatement kAddRecord{"add_record", "INSERT INTO records (" KASSE_RECORD_COLUMNS
                                                ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
                                                "$12, $13, $14, $15, $16, $17, $18, $19)"};
constexpr SqlStatement kAddFinding{"add_finding",
                                   "INSERT INTO findings (pair_id, n, severity, code, file, record, message) "
                                   "VALUES ($1, $2, $3, $4, $5, $6, $7)"};
// The same certificate can come with many pairs of a module; the primary key lets only the first
// one in, and the rest are passed over without an error.
constexpr SqlStatement kAddCertificate{
    "add_certificate", "INSERT INTO certificates (tp_id, tp_id_no, fingerprint, der) VALUES ($1, $2, $3, $4) "
                       "ON CONFLICT DO NOTHING"};
// The index on the sequence number is not unique, so one number may give several rows. They come
// in the order in which their pairs were added.
constexpr SqlStatement kTransactions{"transactions", "SELECT " KASSE_RECORD_COLUMNS " FROM records "
                                                     "WHERE tp_id = $1 AND tp_id_no = $2 AND kind = 'T' "
                                                     "AND seq_no = $3 ORDER BY pair_id, idx"};
// Finds the nearest stored number below the given one. If there is none, the single result row
// holds NULL.
constexpr SqlStatement kBefore{"before", "SELECT MAX(seq_no) FROM records WHERE tp_id = $1 AND tp_id_no = $2 "
                                         "AND kind = 'T' AND seq_no < $3"};
constexpr SqlStatement kAfter{"after", "SELECT MIN(seq_no) FROM records WHERE tp_id = $1 AND tp_id_no = $2 "
                                       "AND kind = 'T' AND seq_no > $3"};
constexpr SqlStatement kPair{"pair",
                             "SELECT id, digest, s_file, l_file, tp_id, tp_id_no, imported_at, errors, "
                             "notices FROM pairs WHERE id = $1"};
// Both tables are asked because a record can name another module than its pair does. UNION drops
// the duplicates, and an empty tp_id stands for an unknown module.
constexpr SqlStatement kModules{"modules", "SELECT tp_id, tp_id_no FROM records WHERE tp_id <> '' "
                                           "UNION SELECT tp_id, tp_id_no FROM pairs WHERE tp_id <> '' "
                                           "ORDER BY 1, 2"};
constexpr SqlStatement kCertificates{"certificates", "SELECT der FROM certificates WHERE tp_id = $1 AND "
                                                     "tp_id_no = $2 ORDER BY fingerprint"};
// Also finds pairs filed under another module that hold at least one record of this one. Since
// both conditions test the same row of pairs, a pair that meets both is still listed once.
constexpr SqlStatement kPairsOfModule{
    "pairs_of_module", "SELECT id, digest, s_file, l_file, tp_id, tp_id_no, imported_at, errors, notices "
                       "FROM pairs WHERE (tp_id = $1 AND tp_id_no = $2) OR id IN (SELECT pair_id FROM "
                       "records WHERE tp_id = $1 AND tp_id_no = $2) ORDER BY id"};
constexpr SqlStatement kFindings{"findings", "SELECT pair_id, n, severity, code, file, record, message FROM "
                                             "findings WHERE pair_id = $1 ORDER BY n"};
// The two databases differ in where they sort NULL by default, so it is spelled out. Imported
// reports have no seq_no and thus fall into the order of their report_no.
constexpr SqlStatement kRecordsOfModule{
    "records_of_module", "SELECT " KASSE_RECORD_COLUMNS " FROM records WHERE tp_id = $1 AND tp_id_no = $2 "
                         "AND kind = $3 ORDER BY seq_no NULLS FIRST, report_no NULLS FIRST, pair_id, idx"};
constexpr SqlStatement kAllRecords{"all_records", "SELECT " KASSE_RECORD_COLUMNS
                                                  " FROM records WHERE kind = $1 ORDER BY tp_id, tp_id_no, "
                                                  "seq_no NULLS FIRST, report_no NULLS FIRST, pair_id, idx"};

// Records per batch insert: one round trip to the server for this many.
constexpr std::size_t kBatch = 200;
// Must equal the number of columns in KASSE_RECORD_COLUMNS. A full batch uses 200 times 19, so
// 3800 parameters in one statement; databases limit that number, PostgreSQL to 65535, which
// matters when either constant is raised.
constexpr std::size_t kRecordColumns = 19;

// A missing number is passed on as an empty value and not as 0, so that it reads back as missing.
SqlValue Optional(const std::optional<std::int64_t>& value)
{
    return value ? SqlValue(*value) : SqlValue();
}

// The reverse of AppendValues, with the positions given by KASSE_RECORD_COLUMNS.
ArchivedRecord RecordOf(const SqlRow& row)
{
    ArchivedRecord r;
    r.pairId = SqlInt(row, 0).value_or(0);
    r.index = SqlInt(row, 1).value_or(0);
    r.transaction = SqlText(row, 2) == "T";
    // The tp_id column does not allow NULL, so a record without a module is stored with an empty
    // text and turned back into "no module" here.
    if (!SqlText(row, 3).empty())
        r.module = ArchiveModule{SqlText(row, 3), SqlInt(row, 4).value_or(0)};
    r.seqNo = SqlInt(row, 5);
    r.reportNo = SqlInt(row, 6);
    r.firstSeq = SqlInt(row, 7);
    r.lastSeq = SqlInt(row, 8);
    r.currentSeq = SqlInt(row, 9);
    r.months = SqlText(row, 10);
    r.date = SqlText(row, 11);
    r.time = SqlText(row, 12);
    r.operatorId = SqlText(row, 13);
    r.training = SqlInt(row, 14).value_or(0) != 0;
    r.containers = SqlText(row, 15);
    r.items = SqlText(row, 16);
    r.signature = SqlText(row, 17);
    r.verdict = SqlText(row, 18);
    return r;
}

// Serves kPair and kPairsOfModule, which must therefore select the same columns in the same order.
ArchivedPair PairOf(const SqlRow& row)
{
    ArchivedPair p;
    p.id = SqlInt(row, 0).value_or(0);
    p.digest = SqlText(row, 1);
    p.sFile = SqlText(row, 2);
    p.lFile = SqlText(row, 3);
    p.module = {SqlText(row, 4), SqlInt(row, 5).value_or(0)};
    p.importedAt = SqlText(row, 6);
    p.errors = SqlInt(row, 7).value_or(0);
    p.notices = SqlInt(row, 8).value_or(0);
    return p;
}

} // namespace

bool IsPostgresLocation(const std::string& location)
{
    // With a start position of 0, rfind can match only at the beginning of the text, so this is a
    // prefix test. Any other location, such as "archive.db", is opened with SQLite.
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

Result<std::unique_ptr<ArchiveStore>> ArchiveStore::Open(const std::string& location)
{
    using R = Result<std::unique_ptr<ArchiveStore>>;
    auto connection = IsPostgresLocation(location) ? OpenPostgres(location) : OpenSqlite(location);
    if (!connection)
        return R::Failure(connection.error());
    auto store = std::make_unique<ArchiveStore>(std::move(connection).value());
    // Runs at every opening; for an archive that is up to date it costs only the table check and
    // the version query.
    if (Status migrated = store->Migrate(); !migrated)
        return R::Failure("the archive's schema: " + migrated.error());
    return store;
}

ArchiveStore::ArchiveStore(std::unique_ptr<SqlConnection> connection) : m_db(std::move(connection)) {}

Status ArchiveStore::Migrate()
{
    // The version table has to exist before it can be asked, so it is created ahead of the
    // transaction below and harmlessly skipped when present.
    if (Status s = m_db->Execute("CREATE TABLE IF NOT EXISTS archive_version (version BIGINT NOT NULL)"); !s)
        return s;
    std::int64_t version = 0;
    if (Status s = m_db->Run(kVersion, {}, [&](const SqlRow& row) { version = SqlInt(row, 0).value_or(0); });
        !s)
        return s;
    // A newer program may have given tables or columns another meaning, so the archive is left as
    // it is.
    if (version > kArchiveSchemaVersion)
        return Status::Failure("the archive is of version " + std::to_string(version) +
                               ", newer than this program knows (" + std::to_string(kArchiveSchemaVersion) +
                               ")");
    if (version == kArchiveSchemaVersion)
        return {};
    // Version 0 to 1: everything. Later versions add their steps here, in order.
    std::string schema = kSchemaV1;
    // In SQLite an INTEGER PRIMARY KEY is the row id and is numbered without further words;
    // PostgreSQL needs an identity column for the same effect.
    const std::string id = m_db->Dialect() == SqlDialect::Sqlite
                               ? "INTEGER PRIMARY KEY"
                               : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
    // The 4 is the length of "{ID}", which stands in the schema once. Only this first one would be
    // replaced.
    schema.replace(schema.find("{ID}"), 4, id);
    // Tables and version number go in together. Both databases can undo CREATE TABLE, so a step
    // that fails and is rolled back leaves version 0, and the next opening starts over.
    if (Status s = Begin(); !s)
        return s;
    if (Status s = m_db->Execute(schema); !s)
        return Rollback(std::move(s));
    const std::array<SqlValue, 1> values{kArchiveSchemaVersion};
    if (Status s = m_db->Run(kSetVersion, values, nullptr); !s)
        return Rollback(std::move(s));
    return Commit();
}

// Must be followed by Commit or Rollback before the next Begin, as neither database nests
// transactions this way.
Status ArchiveStore::Begin()
{
    return m_db->Execute("BEGIN");
}

Status ArchiveStore::Commit()
{
    // Without this the records still queued, up to 199 of them, would miss the transaction. If it
    // fails, no COMMIT is sent and the transaction stays open, so the caller has to call Rollback.
    if (Status s = Flush(); !s)
        return s;
    return m_db->Execute("COMMIT");
}

Status ArchiveStore::Analyze()
{
    // Renews the figures by which the query planner chooses its indexes. ImportJournals calls it
    // after the commit, so a failure here leaves the stored data alone.
    return m_db->Execute("ANALYZE records");
}

// Takes the error that made the rollback necessary and gives it back, so that a caller can undo
// and report in one expression. Should the rollback fail as well, both messages are joined and the
// cause's local() value is kept.
Status ArchiveStore::Rollback(Status cause)
{
    // The queued records belong to pairs that are about to be undone, so sending them later would
    // refer to ids that no longer exist.
    m_pending.clear();
    if (const Status undone = m_db->Execute("ROLLBACK"); !undone)
        return Status::Failure(cause.error() + " (and the rollback failed: " + undone.error() + ")",
                               cause.local());
    return cause;
}

// Gives the new pair's id, or an empty value when a pair with this digest is stored already. The
// error and notice counts in the argument are not written; they stay at 0 until SetPairCounts.
Result<std::optional<std::int64_t>> ArchiveStore::AddPair(const ArchivedPair& pair)
{
    using R = Result<std::optional<std::int64_t>>;
    const std::array<SqlValue, 6> values{pair.digest,      pair.sFile,         pair.lFile,
                                         pair.module.tpId, pair.module.tpIdNo, pair.importedAt};
    std::optional<std::int64_t> id;
    // The callback runs only if a row comes back, so id stays empty for a known digest.
    if (Status s = m_db->Run(kAddPair, values, [&](const SqlRow& row) { id = SqlInt(row, 0); }); !s)
        return R::Failure(s.error());
    return id;
}

Status ArchiveStore::SetPairCounts(std::int64_t pairId, std::int64_t errors, std::int64_t notices)
{
    const std::array<SqlValue, 3> values{pairId, errors, notices};
    return m_db->Run(kPairCounts, values, nullptr);
}

namespace {

// Appends one record in the order of KASSE_RECORD_COLUMNS without clearing the vector, so Flush
// can line up a whole batch with it. A missing module becomes an empty text and 0.
void AppendValues(const ArchivedRecord& r, std::vector<SqlValue>& values)
{
    values.insert(values.end(),
                  {r.pairId, r.index, std::string(r.transaction ? "T" : "R"),
                   r.module ? r.module->tpId : std::string(), r.module ? r.module->tpIdNo : 0,
                   Optional(r.seqNo), Optional(r.reportNo), Optional(r.firstSeq), Optional(r.lastSeq),
                   Optional(r.currentSeq), r.months, r.date, r.time, r.operatorId,
                   std::int64_t{r.training ? 1 : 0}, r.containers, r.items, r.signature, r.verdict});
}

} // namespace

// A success may only mean that the record was queued. An insert error can surface in a later call,
// for instance in Commit or in a read that flushes first.
Status ArchiveStore::AddRecord(const ArchivedRecord& r)
{
    m_pending.push_back(r);
    return m_pending.size() >= kBatch ? Flush() : Status();
}

// Sends the queue either as one statement for a full batch or row by row for a smaller rest. An
// import of 450 records makes two batches while AddRecord runs and 50 single inserts at the
// commit.
Status ArchiveStore::Flush()
{
    if (m_pending.empty())
        return {};
    std::vector<SqlValue> values;
    values.reserve(kBatch * kRecordColumns);
    std::size_t sent = 0;
    if (m_pending.size() == kBatch) {
        // The text is built once and kept, since a batch has the same number of rows each time.
        if (m_batchText.empty()) {
            m_batchText = "INSERT INTO records (" KASSE_RECORD_COLUMNS ") VALUES ";
            for (std::size_t row = 0; row < kBatch; ++row) {
                m_batchText += row == 0 ? "(" : ", (";
                // Placeholders are numbered through all rows, starting at 1: the second row begins
                // with 1 * 19 + 0 + 1, so $20, and the last row ends with 199 * 19 + 18 + 1, so
                // $3800.
                for (std::size_t c = 0; c < kRecordColumns; ++c)
                    m_batchText += (c == 0 ? "$" : ", $") + std::to_string(row * kRecordColumns + c + 1);
                m_batchText += ")";
            }
        }
        for (const ArchivedRecord& r : m_pending)
            AppendValues(r, values);
        // Lets the loop below end at once, as the whole queue is in the batch.
        sent = kBatch;
        if (Status s = m_db->Run({"add_records", m_batchText.c_str()}, values, nullptr); !s) {
            // The records are dropped and not tried again. In PostgreSQL a failed statement blocks
            // its transaction until the rollback, so a second attempt could not succeed.
            m_pending.clear();
            return s;
        }
    }
    for (; sent < m_pending.size(); ++sent) {
        values.clear();
        AppendValues(m_pending[sent], values);
        if (Status s = m_db->Run(kAddRecord, values, nullptr); !s) {
            // Drops the rows not yet sent too; the caller is expected to roll back those already
            // inserted.
            m_pending.clear();
            return s;
        }
    }
    m_pending.clear();
    return {};
}

Status ArchiveStore::AddFinding(const ArchivedFinding& f)
{
    const std::array<SqlValue, 7> values{f.pairId, f.number, f.severity, f.code, f.file, f.record, f.message};
    return m_db->Run(kAddFinding, values, nullptr);
}

Status ArchiveStore::AddCertificate(const ArchiveModule& module, const std::string& fingerprint,
                                    const std::string& derBase64)
{
    const std::array<SqlValue, 4> values{module.tpId, module.tpIdNo, fingerprint, derBase64};
    return m_db->Run(kAddCertificate, values, nullptr);
}

Result<std::vector<ArchivedRecord>> ArchiveStore::Transactions(const ArchiveModule& module,
                                                               std::int64_t seqNo)
{
    // Records still queued are not in the table yet, so they are sent before it is searched.
    if (Status flushed = Flush(); !flushed)
        return Result<std::vector<ArchivedRecord>>::Failure(flushed.error());
    using R = Result<std::vector<ArchivedRecord>>;
    const std::array<SqlValue, 3> values{module.tpId, module.tpIdNo, seqNo};
    std::vector<ArchivedRecord> found;
    if (Status s =
            m_db->Run(kTransactions, values, [&](const SqlRow& row) { found.push_back(RecordOf(row)); });
        !s)
        return R::Failure(s.error());
    return found;
}

// The number itself need not be stored. With 1, 2 and 5 in the archive, asking for 3 gives 2 and
// 5, and asking for 5 gives 2 and nothing after it.
Result<SequenceNeighbours> ArchiveStore::Neighbours(const ArchiveModule& module, std::int64_t seqNo)
{
    if (Status flushed = Flush(); !flushed)
        return Result<SequenceNeighbours>::Failure(flushed.error());
    using R = Result<SequenceNeighbours>;
    const std::array<SqlValue, 3> values{module.tpId, module.tpIdNo, seqNo};
    SequenceNeighbours n;
    if (Status s = m_db->Run(kBefore, values, [&](const SqlRow& row) { n.before = SqlInt(row, 0); }); !s)
        return R::Failure(s.error());
    if (Status s = m_db->Run(kAfter, values, [&](const SqlRow& row) { n.after = SqlInt(row, 0); }); !s)
        return R::Failure(s.error());
    return n;
}

// Needs no flush, since pairs are written directly and not queued. An unknown id is not an error
// but gives an empty value.
Result<std::optional<ArchivedPair>> ArchiveStore::Pair(std::int64_t pairId)
{
    using R = Result<std::optional<ArchivedPair>>;
    const std::array<SqlValue, 1> values{pairId};
    std::optional<ArchivedPair> pair;
    if (Status s = m_db->Run(kPair, values, [&](const SqlRow& row) { pair = PairOf(row); }); !s)
        return R::Failure(s.error());
    return pair;
}

Result<std::vector<ArchiveModule>> ArchiveStore::Modules()
{
    using R = Result<std::vector<ArchiveModule>>;
    std::vector<ArchiveModule> modules;
    if (Status s = m_db->Run(kModules, {},
                             [&](const SqlRow& row) {
                                 modules.push_back({SqlText(row, 0), SqlInt(row, 1).value_or(0)});
                             });
        !s)
        return R::Failure(s.error());
    return modules;
}

// Gives the certificates as AddCertificate received them, in Base64. Sorting by fingerprint keeps
// their order the same from call to call.
Result<std::vector<std::string>> ArchiveStore::Certificates(const ArchiveModule& module)
{
    using R = Result<std::vector<std::string>>;
    const std::array<SqlValue, 2> values{module.tpId, module.tpIdNo};
    std::vector<std::string> der;
    if (Status s =
            m_db->Run(kCertificates, values, [&](const SqlRow& row) { der.push_back(SqlText(row, 0)); });
        !s)
        return R::Failure(s.error());
    return der;
}

Result<std::vector<ArchivedPair>> ArchiveStore::Pairs(const ArchiveModule& module)
{
    // The query also looks for pairs by their records, so queued ones must be in the table first.
    if (Status flushed = Flush(); !flushed)
        return Result<std::vector<ArchivedPair>>::Failure(flushed.error());
    using R = Result<std::vector<ArchivedPair>>;
    const std::array<SqlValue, 2> values{module.tpId, module.tpIdNo};
    std::vector<ArchivedPair> pairs;
    if (Status s =
            m_db->Run(kPairsOfModule, values, [&](const SqlRow& row) { pairs.push_back(PairOf(row)); });
        !s)
        return R::Failure(s.error());
    return pairs;
}

Result<std::vector<ArchivedFinding>> ArchiveStore::Findings(std::int64_t pairId)
{
    using R = Result<std::vector<ArchivedFinding>>;
    const std::array<SqlValue, 1> values{pairId};
    std::vector<ArchivedFinding> findings;
    if (Status s = m_db->Run(kFindings, values,
                             [&](const SqlRow& row) {
                                 // The values follow the column order of kFindings and fill the
                                 // fields of ArchivedFinding by position.
                                 findings.push_back({SqlInt(row, 0).value_or(0), SqlInt(row, 1).value_or(0),
                                                     SqlText(row, 2), SqlText(row, 3), SqlText(row, 4),
                                                     SqlInt(row, 5).value_or(0), SqlText(row, 6)});
                             });
        !s)
        return R::Failure(s.error());
    return findings;
}

// Hands over records one at a time instead of collecting them, for one module or, without one, for
// the whole archive sorted by module. The callback runs while the statement is still in progress,
// so it should not query the store itself, and the record it gets lives only for that call.
Status ArchiveStore::ForEachRecord(const std::optional<ArchiveModule>& module, bool transactions,
                                   const std::function<void(const ArchivedRecord&)>& onRecord)
{
    if (Status flushed = Flush(); !flushed)
        return flushed;
    const std::string kind = transactions ? "T" : "R";
    const auto each = [&](const SqlRow& row) { onRecord(RecordOf(row)); };
    if (module) {
        const std::array<SqlValue, 3> values{module->tpId, module->tpIdNo, kind};
        return m_db->Run(kRecordsOfModule, values, each);
    }
    const std::array<SqlValue, 1> values{kind};
    return m_db->Run(kAllRecords, values, each);
}

} // namespace kasse
