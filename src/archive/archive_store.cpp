/*
 * Reads and writes the archive's database: modules, journal pairs, their records with amounts, and
 * findings. Open connects and brings the schema up to date; BeginWrite, Commit and Rollback
 * bracket a writing transaction. Records are not sent at once: AddRecord queues them in m_pending,
 * FlushRecords inserts them and passes their amounts on to m_amounts, and Flush sends those in
 * batches. Reads of records go through Query, which empties both queues first, so that a read sees
 * what was added before it. Rows become structs by column position, so a SELECT list and the
 * function that reads its rows have to change together.
 */
#include "archive_store.h"

#include <array>

namespace kasse {

namespace {

// AppendValues gives its values in this order and RecordOf reads them in it. A new column needs a
// change in both, in KASSE_RECORD_SELECT, in kRecordColumns and kRecordSelected, and in the
// placeholders of kAddRecord.
#define KASSE_RECORD_COLUMNS                                                                                 \
    "pair_id, idx, files, kind, module_id, seq_no, report_no, first_seq, last_seq, current_seq, "            \
    "first_month, "                                                                                          \
    "last_month, record_date, record_time, operator_id, training, items, signature, verdict"
// The same read back, with the module's identity.
#define KASSE_RECORD_SELECT                                                                                  \
    "r.pair_id, r.idx, r.files, r.kind, r.module_id, r.seq_no, r.report_no, r.first_seq, r.last_seq, "       \
    "r.current_seq, r.first_month, r.last_month, r.record_date, r.record_time, r.operator_id, r.training, "  \
    "r.items, r.signature, r.verdict, m.tp_id, m.tp_id_no"
#define KASSE_AMOUNT_COLUMNS                                                                                 \
    "pair_id, idx, files, container, rate_hundredths, turnover_cents, turnover_neg_cents, vat_cents"
// container comes first because the table has it NOT NULL: a NULL there tells AmountOf that the
// join found no amount.
#define KASSE_AMOUNT_SELECT                                                                                  \
    "v.container, v.rate_hundredths, v.turnover_cents, v.turnover_neg_cents, v.vat_cents"
// PairOf reads these eleven by position, 0 to 10.
#define KASSE_PAIR_COLUMNS                                                                                   \
    "id, digest, name, s_file, l_file, module_id, closed, handed_in_at, errors, notices, superseded_by"

// These counts have to agree with the lists above: 19 columns written, the same 19 plus tp_id and
// tp_id_no read back (21), and 8 per amount. BatchText numbers placeholders by them, Flush cuts
// m_amounts by them, and ForEachRecord looks for the first amount column at kRecordSelected.
constexpr std::size_t kRecordColumns = 19;
constexpr std::size_t kRecordSelected = 21;
constexpr std::size_t kAmountColumns = 8;

constexpr SqlStatement kVersion{"version", "SELECT MAX(version) FROM archive_version"};
constexpr SqlStatement kSetVersion{"set_version", "INSERT INTO archive_version (version) VALUES ($1)"};
// A module already stored stays as it is, with the certificate text it was first stored with. The
// conflict gives no row back, so the id is read with kModuleId afterwards.
constexpr SqlStatement kAddModule{
    "add_module",
    "INSERT INTO modules (tp_id, tp_id_no, certificate_sha256, certificate) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT (tp_id, tp_id_no, certificate_sha256) DO NOTHING"};
constexpr SqlStatement kModuleId{"module_id", "SELECT id FROM modules WHERE tp_id = $1 AND tp_id_no = $2 AND "
                                              "certificate_sha256 = $3"};
constexpr SqlStatement kPairWithDigest{"pair_with_digest", "SELECT id FROM pairs WHERE digest = $1"};
// digest is UNIQUE, so handing in the same bytes again fails here; PairWithDigest tells
// beforehand.
constexpr SqlStatement kAddPair{
    "add_pair", "INSERT INTO pairs (digest, name, s_file, l_file, module_id, closed, handed_in_at, "
                "errors, notices, superseded_by) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) "
                "RETURNING id"};
constexpr SqlStatement kAddRecord{"add_record", "INSERT INTO records (" KASSE_RECORD_COLUMNS
                                                ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
                                                "$12, $13, $14, $15, $16, $17, $18, $19)"};
constexpr SqlStatement kAddAmount{"add_amount", "INSERT INTO vat_amounts (" KASSE_AMOUNT_COLUMNS
                                                ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8)"};
constexpr SqlStatement kAddFinding{"add_finding",
                                   "INSERT INTO findings (pair_id, n, severity, code, file, record, message) "
                                   "VALUES ($1, $2, $3, $4, $5, $6, $7)"};
constexpr SqlStatement kDropRecords{"drop_records", "DELETE FROM records WHERE pair_id = $1"};
// Also moves the pairs that the replaced one had itself replaced. If 3 points to 5 and 5 is now
// replaced by 9, both 3 and 5 point to 9, so superseded_by leads to the standing pair in one step.
constexpr SqlStatement kSupersede{"supersede",
                                  "UPDATE pairs SET superseded_by = $2 WHERE id = $1 OR superseded_by = $1"};
constexpr SqlStatement kCurrentPairs{"current_pairs",
                                     "SELECT " KASSE_PAIR_COLUMNS " FROM pairs WHERE "
                                     "module_id = $1 AND name = $2 AND superseded_by IS NULL "
                                     "ORDER BY id"};
// Looks by identity, not by module id, so it finds the sales of all certificates that claim the
// identity, and the same sale again from another pair.
constexpr SqlStatement kTransactions{
    "transactions", "SELECT " KASSE_RECORD_SELECT " FROM records r JOIN modules m ON m.id = r.module_id "
                    "WHERE m.tp_id = $1 AND m.tp_id_no = $2 AND r.kind = 'transaction' AND r.seq_no = $3 "
                    "ORDER BY r.pair_id, r.idx"};
// MAX gives one row even when nothing matches, with NULL in it; Neighbours passes over that.
constexpr SqlStatement kBefore{"before", "SELECT MAX(seq_no) FROM records WHERE module_id = $1 AND "
                                         "kind = 'transaction' AND seq_no < $2"};
constexpr SqlStatement kAfter{"after", "SELECT MIN(seq_no) FROM records WHERE module_id = $1 AND "
                                       "kind = 'transaction' AND seq_no > $2"};
constexpr SqlStatement kPair{"pair", "SELECT " KASSE_PAIR_COLUMNS " FROM pairs WHERE id = $1"};
constexpr SqlStatement kModules{"modules", "SELECT id, tp_id, tp_id_no, certificate_sha256, certificate FROM "
                                           "modules ORDER BY tp_id, tp_id_no, id"};
constexpr SqlStatement kModulesOf{"modules_of",
                                  "SELECT id, tp_id, tp_id_no, certificate_sha256, certificate "
                                  "FROM modules WHERE tp_id = $1 AND tp_id_no = $2 ORDER BY id"};
// A pair belongs to a module if its zemParams block names it or if the module signed a record in
// it. The two can differ.
constexpr SqlStatement kPairsOfModule{"pairs_of_module",
                                      "SELECT " KASSE_PAIR_COLUMNS
                                      " FROM pairs WHERE module_id = $1 OR id IN (SELECT pair_id "
                                      "FROM records WHERE module_id = $1) ORDER BY id"};
constexpr SqlStatement kFindings{"findings", "SELECT pair_id, n, severity, code, file, record, message FROM "
                                             "findings WHERE pair_id = $1 ORDER BY n"};
constexpr SqlStatement kRecordsOfPair{
    "records_of_pair", "SELECT " KASSE_RECORD_SELECT " FROM records r LEFT JOIN modules m ON m.id = "
                       "r.module_id WHERE r.pair_id = $1 ORDER BY r.idx, r.files"};
// The left joins keep a record that has no module or no amounts; such a record comes as one row
// with NULL for what is absent. The text ends within the WHERE clause so that a statement can go
// on with AND.
#define KASSE_WITH_AMOUNTS                                                                                   \
    " FROM records r LEFT JOIN modules m ON m.id = r.module_id LEFT JOIN vat_amounts v ON v.pair_id = "      \
    "r.pair_id AND v.idx = r.idx AND v.files = r.files WHERE r.kind = $1"
// A record with three amounts comes as three rows, and RecordGrouper needs them next to each
// other. That is why pair_id, idx and files stand before container in the order. NULLS FIRST is
// written out because PostgreSQL would otherwise put NULLs last and SQLite first.
constexpr SqlStatement kRecordsOfModule{
    "records_of_module", "SELECT " KASSE_RECORD_SELECT ", " KASSE_AMOUNT_SELECT KASSE_WITH_AMOUNTS
                         " AND r.module_id = $2 ORDER BY r.seq_no NULLS FIRST, "
                         "r.report_no NULLS FIRST, r.pair_id, r.idx, r.files, v.container"};
constexpr SqlStatement kAllRecords{"all_records",
                                   "SELECT " KASSE_RECORD_SELECT ", " KASSE_AMOUNT_SELECT KASSE_WITH_AMOUNTS
                                   " ORDER BY m.tp_id, m.tp_id_no, r.module_id, "
                                   "r.seq_no NULLS FIRST, r.report_no NULLS FIRST, r.pair_id, "
                                   "r.idx, r.files, v.container"};
// Fourteen columns of the sale, 0 to 13, then the amount from 14 on: SaleOf and ForEachSale count
// on that. There is no WHERE here, so that kSalesOf can add its own before the order.
#define KASSE_SALES                                                                                          \
    "SELECT s.pair_id, s.record, s.files, s.module_id, s.seq_no, s.sale_date, s.sale_time, s.operator_id, "  \
    "s.training, s.items, s.signature, s.verdict, s.tp_id, s.tp_id_no, " KASSE_AMOUNT_SELECT                 \
    " FROM sales s LEFT JOIN vat_amounts v ON v.pair_id = s.pair_id AND v.idx = s.record AND v.files = "     \
    "s.files"
#define KASSE_SALES_ORDER                                                                                    \
    " ORDER BY s.tp_id, s.tp_id_no, s.module_id, s.seq_no NULLS FIRST, s.pair_id, s.record, v.container"
constexpr SqlStatement kAllSales{"all_sales", KASSE_SALES KASSE_SALES_ORDER};
constexpr SqlStatement kSalesOf{"sales_of",
                                KASSE_SALES " WHERE s.tp_id = $1 AND s.tp_id_no = $2" KASSE_SALES_ORDER};

// Rows per batch insert: one round trip to the server for this many.
constexpr std::size_t kBatch = 200;

// An unset value goes into the database as NULL, so that an absent number stays different from 0.
SqlValue Optional(const std::optional<std::int64_t>& value)
{
    return value ? SqlValue(*value) : SqlValue();
}

// For the date and time columns: PostgreSQL refuses an empty text as a date, so absence has to be
// NULL.
SqlValue OptionalText(const std::string& text)
{
    return text.empty() ? SqlValue() : SqlValue(text);
}

// Numbers instead of a bool, since SQLite has no boolean type and its CHECK asks for 0 or 1.
SqlValue Flag(bool value)
{
    return std::int64_t{value ? 1 : 0};
}

// SQLite gives 0 and 1, PostgreSQL f and t.
bool SqlBool(const SqlRow& row, std::size_t column)
{
    const std::string text = SqlText(row, column);
    return text == "1" || text == "t" || text == "true";
}

// "YYYY-MM-DD HH:MM:SS" of either store's timestamp text.
std::string TimestampText(const std::string& text)
{
    // Nineteen characters are the date (10), a separator and the time (8). What follows, fractions
    // or a zone, is cut off: 2024-05-01T10:20:30+00 becomes 2024-05-01 10:20:30. An empty text
    // stays empty.
    std::string out = text.substr(0, 19);
    if (out.size() > 10 && out[10] == 'T')
        out[10] = ' ';
    return out;
}

// Columns 0 to 20 of KASSE_RECORD_SELECT.
ArchivedRecord RecordOf(const SqlRow& row)
{
    ArchivedRecord r;
    r.pairId = SqlInt(row, 0).value_or(0);
    r.index = SqlInt(row, 1).value_or(0);
    r.files = SqlText(row, 2);
    r.transaction = SqlText(row, 3) == "transaction";
    r.moduleId = SqlInt(row, 4);
    r.seqNo = SqlInt(row, 5);
    r.reportNo = SqlInt(row, 6);
    r.firstSeq = SqlInt(row, 7);
    r.lastSeq = SqlInt(row, 8);
    r.currentSeq = SqlInt(row, 9);
    r.firstMonth = SqlText(row, 10);
    r.lastMonth = SqlText(row, 11);
    r.date = SqlText(row, 12);
    r.time = SqlText(row, 13);
    r.operatorId = SqlText(row, 14);
    r.training = SqlBool(row, 15);
    r.items = SqlText(row, 16);
    r.signature = SqlText(row, 17);
    r.verdict = SqlText(row, 18);
    // Without a module the left join gives NULL for tp_id and r.module stays unset. The amounts
    // are not filled here; that is RecordGrouper's part.
    if (row.size() > 19 && row[19])
        r.module = ArchiveModule{SqlText(row, 19), SqlInt(row, 20).value_or(0)};
    return r;
}

// The amount of KASSE_AMOUNT_SELECT from `first` on; none when the join found none.
std::optional<ArchivedAmount> AmountOf(const SqlRow& row, std::size_t first)
{
    // The container decides, since turnover_neg_cents and vat_cents may be NULL in an amount that
    // does exist.
    const auto container = SqlInt(row, first);
    if (!container)
        return std::nullopt;
    ArchivedAmount a;
    a.container = static_cast<int>(*container);
    if (const auto rate = SqlInt(row, first + 1))
        a.rateHundredths = static_cast<int>(*rate);
    a.turnover = SqlInt(row, first + 2).value_or(0);
    a.turnoverNeg = SqlInt(row, first + 3);
    a.vat = SqlInt(row, first + 4);
    return a;
}

ArchivedPair PairOf(const SqlRow& row)
{
    ArchivedPair p;
    p.id = SqlInt(row, 0).value_or(0);
    p.digest = SqlText(row, 1);
    p.name = SqlText(row, 2);
    p.sFile = SqlText(row, 3);
    p.lFile = SqlText(row, 4);
    p.moduleId = SqlInt(row, 5);
    p.closed = SqlBool(row, 6);
    // The zone is cut off here. PostgreSQL writes such a time in the zone of the session, so the
    // text is UTC as long as the session is.
    p.handedInAt = TimestampText(SqlText(row, 7));
    p.errors = SqlInt(row, 8).value_or(0);
    p.notices = SqlInt(row, 9).value_or(0);
    p.supersededBy = SqlInt(row, 10);
    return p;
}

ArchivedModule ModuleOf(const SqlRow& row)
{
    return {SqlInt(row, 0).value_or(0),
            {SqlText(row, 1), SqlInt(row, 2).value_or(0)},
            SqlText(row, 3),
            SqlText(row, 4)};
}

// Appends one row's 19 values to what is there already, so the same function serves a single
// insert and a batch. The order is that of KASSE_RECORD_COLUMNS.
void AppendValues(const ArchivedRecord& r, std::vector<SqlValue>& values)
{
    values.insert(values.end(),
                  {r.pairId, r.index, r.files, std::string(r.transaction ? "transaction" : "report"),
                   Optional(r.moduleId), Optional(r.seqNo), Optional(r.reportNo), Optional(r.firstSeq),
                   Optional(r.lastSeq), Optional(r.currentSeq), OptionalText(r.firstMonth),
                   OptionalText(r.lastMonth), OptionalText(r.date), OptionalText(r.time), r.operatorId,
                   Flag(r.training), r.items, r.signature, r.verdict});
}

void AppendValues(const ArchivedRecord& r, const ArchivedAmount& a, std::vector<SqlValue>& values)
{
    values.insert(values.end(), {r.pairId, r.index, r.files, std::int64_t{a.container},
                                 a.rateHundredths ? SqlValue(std::int64_t{*a.rateHundredths}) : SqlValue(),
                                 a.turnover, Optional(a.turnoverNeg), Optional(a.vat)});
}

// Writes one INSERT with kBatch rows of placeholders, numbered straight through. With 19 columns
// the first row has $1 to $19, the second starts at 1 * 19 + 0 + 1 = $20, and the last ends at
// $3800, well below the 65535 that PostgreSQL allows. The statement fits exactly kBatch rows;
// fewer need the single inserts.
std::string BatchText(const char* table, const char* columns, std::size_t columnCount)
{
    std::string text = "INSERT INTO " + std::string(table) + " (" + columns + ") VALUES ";
    for (std::size_t row = 0; row < kBatch; ++row) {
        text += row == 0 ? "(" : ", (";
        for (std::size_t c = 0; c < columnCount; ++c)
            text += (c == 0 ? "$" : ", $") + std::to_string(row * columnCount + c + 1);
        text += ")";
    }
    return text;
}

bool IsDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

// Tests for the prefix: rfind with position 0 looks only at the start. Any other text is opened as
// an SQLite location, a scheme in capitals included.
bool IsPostgresLocation(const std::string& location)
{
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

// Turns 20240229 into 2024-02-29 and gives an empty text for a day that does not exist, such as
// 20230229. OptionalText turns the empty text into NULL on the way into the database.
std::string SqlDateOf(const std::string& yyyymmdd)
{
    if (yyyymmdd.size() != 8 || !IsDigits(yyyymmdd))
        return {};
    const int month = std::stoi(yyyymmdd.substr(4, 2));
    const int day = std::stoi(yyyymmdd.substr(6, 2));
    const int year = std::stoi(yyyymmdd.substr(0, 4));
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Years divisible by 100 are leap years only when 400 divides them: 2000 is one, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is tested before kDays is read with it; the order of these conditions keeps the
    // index within 0 to 11. PostgreSQL knows no year 0.
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return {};
    return yyyymmdd.substr(0, 4) + "-" + yyyymmdd.substr(4, 2) + "-" + yyyymmdd.substr(6, 2);
}

// Takes 0000 to 2359. The length and the digits are tested first, so stoi gets two digits and
// cannot throw.
std::string SqlTimeOf(const std::string& hhmm)
{
    if (hhmm.size() != 4 || !IsDigits(hhmm) || std::stoi(hhmm.substr(0, 2)) > 23 ||
        std::stoi(hhmm.substr(2, 2)) > 59)
        return {};
    // The seconds are added as 00 because SQLite's check compares the text with time(), which
    // writes them: 2359 is stored as 23:59:00.
    return hhmm.substr(0, 2) + ":" + hhmm.substr(2, 2) + ":00";
}

// The hex digits are read as decimal ones, two digits to a byte: 0700 gives 700, which is 7.00 %.
// A digit from a to f makes the rate unreadable. At most four digits keep the result within 0 to
// 9999, as the column's CHECK wants.
std::optional<int> RateHundredths(const std::string& packedHex)
{
    if (packedHex.empty() || packedHex.size() > 4 || !IsDigits(packedHex))
        return std::nullopt;
    return std::stoi(packedHex);
}

// Gives out a store only when its schema is current. If the migration fails, the store and its
// connection are destroyed on return and the error says which step it was.
Result<std::unique_ptr<ArchiveStore>> ArchiveStore::Open(const std::string& location)
{
    using R = Result<std::unique_ptr<ArchiveStore>>;
    auto connection = IsPostgresLocation(location) ? OpenPostgres(location) : OpenSqlite(location);
    if (!connection)
        return R::FailureOf(connection);
    auto store = std::make_unique<ArchiveStore>(std::move(connection).value());
    if (Status migrated = store->Migrate(); !migrated)
        return R::Failure("the archive's schema: " + migrated.error(), migrated.local());
    return store;
}

ArchiveStore::ArchiveStore(std::unique_ptr<SqlConnection> connection) : m_db(std::move(connection)) {}

// Brings the schema to kArchiveSchemaVersion in one transaction, so that other connections see
// either the old state or the finished new one. A store that is newer than this program is refused
// and left unchanged.
Status ArchiveStore::Migrate()
{
    // Sets the version to 0 before it asks, so a failed read leaves 0 too. MAX over an empty table
    // is NULL and also counts as 0.
    const auto readVersion = [this](std::int64_t& version) {
        version = 0;
        return m_db->Run(kVersion, {}, [&](const SqlRow& row) { version = SqlInt(row, 0).value_or(0); });
    };
    const auto tooNew = [](std::int64_t version) {
        return Status::Failure("the archive is of version " + std::to_string(version) +
                               ", newer than this program knows (" + std::to_string(kArchiveSchemaVersion) +
                               ")");
    };
    // Up to date: nothing is locked. A store without the table reads as version 0.
    std::int64_t version = 0;
    // A failed read is no error here, as a new database has no archive_version yet. It has to
    // happen before BeginWrite: in PostgreSQL a failed statement makes the rest of its transaction
    // unusable.
    if (readVersion(version) && version >= kArchiveSchemaVersion)
        return version > kArchiveSchemaVersion ? tooNew(version) : Status();
    // Read again under the write lock: another process may be migrating at this moment.
    if (Status s = BeginWrite(); !s)
        return s;
    // Must come before the second read, which would otherwise fail on a new database and spoil the
    // transaction.
    if (Status s = m_db->Execute("CREATE TABLE IF NOT EXISTS archive_version (version BIGINT NOT NULL)"); !s)
        return Rollback(std::move(s));
    if (Status s = readVersion(version); !s)
        return Rollback(std::move(s));
    // Another process finished the migration while this one waited for the lock. There is nothing
    // to keep, so the transaction is rolled back, and with an empty Status as its cause that
    // counts as success.
    if (version >= kArchiveSchemaVersion)
        return Rollback(version > kArchiveSchemaVersion ? tooNew(version) : Status());
    // Each version's step, in order; an archive of version 0 is made whole.
    Status migrated = version == 0 ? Create() : MigrateFromVersion1(*this);
    if (!migrated)
        return Rollback(std::move(migrated));
    // Written in the same transaction as the schema, so the two cannot disagree. It adds a row and
    // changes none; kVersion takes the highest.
    const std::array<SqlValue, 1> values{kArchiveSchemaVersion};
    if (Status s = m_db->Run(kSetVersion, values, nullptr); !s)
        return Rollback(std::move(s));
    return Commit();
}

Status ArchiveStore::Create()
{
    for (const std::string& statement : ArchiveSchemaStatements(Dialect())) {
        if (Status s = m_db->Execute(statement); !s)
            return s;
    }
    return {};
}

// Lets one writer in at a time. SQLite's IMMEDIATE takes the write lock at the start; a plain
// BEGIN would take it at the first write and could fail there after reading. PostgreSQL's advisory
// lock is held until the transaction ends and goes with it, so nothing has to release it.
Status ArchiveStore::BeginWrite()
{
    if (Dialect() == SqlDialect::Sqlite)
        return m_db->Execute("BEGIN IMMEDIATE");
    if (Status s = m_db->Execute("BEGIN"); !s)
        return s;
    // One key for every archive process: writing transactions are short and few.
    if (Status s = m_db->Execute("SELECT pg_advisory_xact_lock(1801546611)"); !s)
        return Rollback(std::move(s));
    return {};
}

// Sends what is still queued before the COMMIT, or those rows would fall outside the transaction.
// When that fails, COMMIT is not sent and the transaction is still open.
Status ArchiveStore::Commit()
{
    if (Status s = Flush(true); !s)
        return s;
    return m_db->Execute("COMMIT");
}

// Refreshes the statistics by which the database chooses its indexes, for the two tables that grow
// with the records. It does not flush, so queued rows are not counted.
Status ArchiveStore::Analyze()
{
    return m_db->Execute("ANALYZE records; ANALYZE vat_amounts");
}

// Takes the error that led here and gives it back, so callers can write return Rollback(...). If
// the rollback fails too, both messages are joined.
Status ArchiveStore::Rollback(Status cause)
{
    // The queues are emptied first; what was queued for this transaction would otherwise be
    // written by the next one.
    m_pending.clear();
    m_amounts.clear();
    if (const Status undone = m_db->Execute("ROLLBACK"); !undone)
        return Status::Failure(cause.error() + " (and the rollback failed: " + undone.error() + ")",
                               cause.local());
    return cause;
}

// The way for reads that may touch records or vat_amounts: without the flush they would miss up to
// a batch of rows. ModuleId and PairWithDigest go to m_db directly, because modules and pairs are
// not queued. A flush between batches sends its rows one by one, so frequent reads during an
// import cost speed.
Status ArchiveStore::Query(const SqlStatement& statement, std::span<const SqlValue> values,
                           const std::function<void(const SqlRow&)>& onRow)
{
    if (Status flushed = Flush(true); !flushed)
        return flushed;
    return m_db->Run(statement, values, onRow);
}

// Finds or creates: the insert does nothing when the module is there, and the id is read in either
// case. Calling it again with the same identity and hash gives the same id.
Result<std::int64_t> ArchiveStore::ModuleId(const ArchiveModule& identity, const std::string& sha256,
                                            const std::string& certificateBase64)
{
    using R = Result<std::int64_t>;
    const std::array<SqlValue, 4> values{identity.tpId, identity.tpIdNo, sha256, certificateBase64};
    if (Status s = m_db->Run(kAddModule, values, nullptr); !s)
        return R::FailureOf(s);
    std::optional<std::int64_t> id;
    // The first three values are the key in the order kModuleId wants; the certificate is left
    // out.
    if (Status s =
            m_db->Run(kModuleId, std::span(values).first(3), [&](const SqlRow& row) { id = SqlInt(row, 0); });
        !s)
        return R::FailureOf(s);
    if (!id)
        return R::Failure("the module was not stored");
    return *id;
}

Result<std::optional<std::int64_t>> ArchiveStore::PairWithDigest(const std::string& digest)
{
    using R = Result<std::optional<std::int64_t>>;
    const std::array<SqlValue, 1> values{digest};
    std::optional<std::int64_t> id;
    if (Status s = m_db->Run(kPairWithDigest, values, [&](const SqlRow& row) { id = SqlInt(row, 0); }); !s)
        return R::FailureOf(s);
    return id;
}

// Inserted at once, not queued, because its records need the id as their pair_id. handedInAt comes
// without a zone; the Z added here marks it as UTC.
Result<std::int64_t> ArchiveStore::AddPair(const ArchivedPair& pair)
{
    using R = Result<std::int64_t>;
    const std::array<SqlValue, 10> values{pair.digest,
                                          pair.name,
                                          pair.sFile,
                                          pair.lFile,
                                          Optional(pair.moduleId),
                                          Flag(pair.closed),
                                          pair.handedInAt + "Z",
                                          pair.errors,
                                          pair.notices,
                                          Optional(pair.supersededBy)};
    std::optional<std::int64_t> id;
    if (Status s = m_db->Run(kAddPair, values, [&](const SqlRow& row) { id = SqlInt(row, 0); }); !s)
        return R::FailureOf(s);
    if (!id)
        return R::Failure("the pair was not stored");
    return *id;
}

// Queues a copy and sends the queue when it reaches kBatch. An error returned here may therefore
// come from a record added earlier, and one in this record may show only at a later call, a read
// or the Commit.
Status ArchiveStore::AddRecord(const ArchivedRecord& r)
{
    m_pending.push_back(r);
    return m_pending.size() >= kBatch ? Flush(false) : Status();
}

// With whole false, only full batches of amounts are sent; with whole true, both queues are empty
// after success. The records go first because the foreign key of vat_amounts needs them in place.
Status ArchiveStore::Flush(bool whole)
{
    if (Status s = FlushRecords(); !s)
        return s;
    // The amounts after their records, in batches of their own; what is left of a batch
    // waits for the next records, unless everything is asked for.
    if (m_amountBatchText.empty())
        m_amountBatchText = BatchText("vat_amounts", KASSE_AMOUNT_COLUMNS, kAmountColumns);
    // m_amounts is one flat row of values, 8 per amount, so a batch is 200 * 8 = 1600 of them.
    // With 450 amounts (3600 values) two batches go out, sent is 3200, and 50 amounts remain.
    const std::size_t batchValues = kBatch * kAmountColumns;
    std::size_t sent = 0;
    for (; m_amounts.size() - sent >= batchValues; sent += batchValues) {
        if (Status s = m_db->Run({"add_amounts", m_amountBatchText.c_str()},
                                 std::span(m_amounts).subspan(sent, batchValues), nullptr);
            !s) {
            m_amounts.clear();
            return s;
        }
    }
    // The rest is too short for the batch text, so it goes amount by amount.
    for (; whole && sent < m_amounts.size(); sent += kAmountColumns) {
        if (Status s = m_db->Run(kAddAmount, std::span(m_amounts).subspan(sent, kAmountColumns), nullptr);
            !s) {
            m_amounts.clear();
            return s;
        }
    }
    // Drops what was sent and keeps the rest in order for the next call. After a whole flush this
    // empties the vector.
    m_amounts.erase(m_amounts.begin(), m_amounts.begin() + static_cast<long>(sent));
    return {};
}

// Inserts the queued records and then queues their amounts. The queue is at most kBatch long, as
// AddRecord flushes at that size: a full one goes in one statement, a shorter one row by row.
Status ArchiveStore::FlushRecords()
{
    if (m_pending.empty())
        return {};
    // Taken out before anything is sent, so a failure does not leave records behind to be sent
    // twice. The clear is needed because a moved-from vector has no guaranteed content.
    const std::vector<ArchivedRecord> pending = std::move(m_pending);
    m_pending.clear();
    std::vector<SqlValue> values;
    std::size_t sent = 0;
    if (pending.size() == kBatch) {
        if (m_batchText.empty())
            m_batchText = BatchText("records", KASSE_RECORD_COLUMNS, kRecordColumns);
        values.reserve(kBatch * kRecordColumns);
        for (const ArchivedRecord& r : pending)
            AppendValues(r, values);
        // Set to the full count, so the loop for single records below has nothing left to do after
        // a batch.
        sent = kBatch;
        if (Status s = m_db->Run({"add_records", m_batchText.c_str()}, values, nullptr); !s)
            return s;
    }
    for (; sent < pending.size(); ++sent) {
        values.clear();
        AppendValues(pending[sent], values);
        if (Status s = m_db->Run(kAddRecord, values, nullptr); !s)
            return s;
    }
    // Only after all records are in: amounts of a record that failed must not reach m_amounts.
    for (const ArchivedRecord& r : pending) {
        for (const ArchivedAmount& a : r.amounts)
            AppendValues(r, a, m_amounts);
    }
    return {};
}

// Goes out at once. A finding refers to its pair but not to a record row, so it need not wait for
// the queue.
Status ArchiveStore::AddFinding(const ArchivedFinding& f)
{
    const std::array<SqlValue, 7> values{f.pairId, f.number, f.severity, f.code, f.file, f.record, f.message};
    return m_db->Run(kAddFinding, values, nullptr);
}

// Removes the replaced pair's records, with their amounts by the cascade, and points the pair to
// its successor. The pair's own row and its findings stay. by must already be stored, since
// superseded_by refers to pairs. The two statements belong in one transaction, which the caller
// opens.
Status ArchiveStore::Supersede(std::int64_t replaced, std::int64_t by)
{
    // Queued records of the replaced pair have to be in the table before the delete; otherwise
    // they would be inserted after it and remain.
    if (Status flushed = Flush(true); !flushed)
        return flushed;
    const std::array<SqlValue, 1> pair{replaced};
    if (Status s = m_db->Run(kDropRecords, pair, nullptr); !s)
        return s;
    const std::array<SqlValue, 2> values{replaced, by};
    return m_db->Run(kSupersede, values, nullptr);
}

// The stored states of one journal that still count, oldest first. An empty list is a normal
// answer.
Result<std::vector<ArchivedPair>> ArchiveStore::CurrentPairs(std::int64_t moduleId, const std::string& name)
{
    using R = Result<std::vector<ArchivedPair>>;
    const std::array<SqlValue, 2> values{moduleId, name};
    std::vector<ArchivedPair> pairs;
    if (Status s = Query(kCurrentPairs, values, [&](const SqlRow& row) { pairs.push_back(PairOf(row)); }); !s)
        return R::FailureOf(s);
    return pairs;
}

Result<std::vector<ArchivedRecord>> ArchiveStore::Transactions(const ArchiveModule& identity,
                                                               std::int64_t seqNo)
{
    using R = Result<std::vector<ArchivedRecord>>;
    const std::array<SqlValue, 3> values{identity.tpId, identity.tpIdNo, seqNo};
    std::vector<ArchivedRecord> found;
    if (Status s = Query(kTransactions, values, [&](const SqlRow& row) { found.push_back(RecordOf(row)); });
        !s)
        return R::FailureOf(s);
    return found;
}

// Finds the nearest stored numbers on either side over several modules, as one identity may have
// more than one. For 100, with 97 and 104 in one module and 99 in another, before is 99 and after
// 104. A side where nothing is found stays unset, and so do both for an empty list.
Result<SequenceNeighbours> ArchiveStore::Neighbours(const std::vector<std::int64_t>& moduleIds,
                                                    std::int64_t seqNo)
{
    using R = Result<SequenceNeighbours>;
    SequenceNeighbours n;
    for (const std::int64_t id : moduleIds) {
        const std::array<SqlValue, 2> values{id, seqNo};
        const auto keep = [](std::optional<std::int64_t>& into, std::optional<std::int64_t> found,
                             bool higher) {
            // A NULL from MAX or MIN arrives as an unset found and changes nothing; the first real
            // number is taken, later ones only if they are nearer.
            if (found && (!into || (higher ? *found > *into : *found < *into)))
                into = found;
        };
        if (Status s =
                Query(kBefore, values, [&](const SqlRow& row) { keep(n.before, SqlInt(row, 0), true); });
            !s)
            return R::FailureOf(s);
        if (Status s =
                Query(kAfter, values, [&](const SqlRow& row) { keep(n.after, SqlInt(row, 0), false); });
            !s)
            return R::FailureOf(s);
    }
    return n;
}

// An unknown id gives an unset pair, not a failure; a failure means that the query did not run.
Result<std::optional<ArchivedPair>> ArchiveStore::Pair(std::int64_t pairId)
{
    using R = Result<std::optional<ArchivedPair>>;
    const std::array<SqlValue, 1> values{pairId};
    std::optional<ArchivedPair> pair;
    if (Status s = Query(kPair, values, [&](const SqlRow& row) { pair = PairOf(row); }); !s)
        return R::FailureOf(s);
    return pair;
}

Result<std::vector<ArchivedModule>> ArchiveStore::Modules()
{
    using R = Result<std::vector<ArchivedModule>>;
    std::vector<ArchivedModule> modules;
    if (Status s = Query(kModules, {}, [&](const SqlRow& row) { modules.push_back(ModuleOf(row)); }); !s)
        return R::FailureOf(s);
    return modules;
}

Result<std::vector<ArchivedModule>> ArchiveStore::ModulesOf(const ArchiveModule& identity)
{
    using R = Result<std::vector<ArchivedModule>>;
    const std::array<SqlValue, 2> values{identity.tpId, identity.tpIdNo};
    std::vector<ArchivedModule> modules;
    if (Status s = Query(kModulesOf, values, [&](const SqlRow& row) { modules.push_back(ModuleOf(row)); });
        !s)
        return R::FailureOf(s);
    return modules;
}

Result<std::vector<ArchivedPair>> ArchiveStore::Pairs(std::int64_t moduleId)
{
    using R = Result<std::vector<ArchivedPair>>;
    const std::array<SqlValue, 1> values{moduleId};
    std::vector<ArchivedPair> pairs;
    if (Status s = Query(kPairsOfModule, values, [&](const SqlRow& row) { pairs.push_back(PairOf(row)); });
        !s)
        return R::FailureOf(s);
    return pairs;
}

Result<std::vector<ArchivedFinding>> ArchiveStore::Findings(std::int64_t pairId)
{
    using R = Result<std::vector<ArchivedFinding>>;
    const std::array<SqlValue, 1> values{pairId};
    std::vector<ArchivedFinding> findings;
    if (Status s = Query(kFindings, values,
                         [&](const SqlRow& row) {
                             findings.push_back({SqlInt(row, 0).value_or(0), SqlInt(row, 1).value_or(0),
                                                 SqlText(row, 2), SqlText(row, 3), SqlText(row, 4),
                                                 SqlInt(row, 5).value_or(0), SqlText(row, 6)});
                         });
        !s)
        return R::FailureOf(s);
    return findings;
}

// Records as they stand in the pair, by idx and then files. Their amounts are left empty, as this
// query does not join vat_amounts.
Result<std::vector<ArchivedRecord>> ArchiveStore::RecordsOf(std::int64_t pairId)
{
    using R = Result<std::vector<ArchivedRecord>>;
    const std::array<SqlValue, 1> values{pairId};
    std::vector<ArchivedRecord> records;
    if (Status s =
            Query(kRecordsOfPair, values, [&](const SqlRow& row) { records.push_back(RecordOf(row)); });
        !s)
        return R::FailureOf(s);
    return records;
}

namespace {

// Rows of a record joined with its amounts, one record at a time.
class RecordGrouper
{
public:
    // Keeps a reference to the callback, so the function must outlive the grouper. amountColumn is
    // where the amount starts in the joined row.
    RecordGrouper(const std::function<void(const ArchivedRecord&)>& onRecord, std::size_t amountColumn)
        : m_onRecord(onRecord), m_amountColumn(amountColumn)
    {
    }

    // The first row of a record makes it current; further rows add only their amount, and the
    // record parsed from them is dropped. A record with containers 1 and 2 is handed out when the
    // next record's first row arrives, or by Done. This works only if the rows of one record
    // follow each other.
    void Row(ArchivedRecord record, const SqlRow& row)
    {
        if (!m_current || m_current->pairId != record.pairId || m_current->index != record.index ||
            m_current->files != record.files) {
            Done();
            m_current = std::move(record);
        }
        if (auto amount = AmountOf(row, m_amountColumn))
            m_current->amounts.push_back(*amount);
    }
    // Hands out the record being gathered, if there is one. It has to be called once more after
    // the last row, as no further row will push that record out.
    void Done()
    {
        if (m_current)
            m_onRecord(*m_current);
        m_current.reset();
    }

private:
    const std::function<void(const ArchivedRecord&)>& m_onRecord;
    std::size_t m_amountColumn;
    std::optional<ArchivedRecord> m_current;
};

// Reads columns 0 to 13 of KASSE_SALES. They are ordered differently from KASSE_RECORD_SELECT, so
// RecordOf cannot be used for them.
ArchivedRecord SaleOf(const SqlRow& row)
{
    ArchivedRecord r;
    r.pairId = SqlInt(row, 0).value_or(0);
    r.index = SqlInt(row, 1).value_or(0);
    r.files = SqlText(row, 2);
    r.moduleId = SqlInt(row, 3);
    r.seqNo = SqlInt(row, 4);
    r.date = SqlText(row, 5);
    r.time = SqlText(row, 6);
    r.operatorId = SqlText(row, 7);
    r.training = SqlBool(row, 8);
    r.items = SqlText(row, 9);
    r.signature = SqlText(row, 10);
    r.verdict = SqlText(row, 11);
    if (row.size() > 12 && row[12])
        r.module = ArchiveModule{SqlText(row, 12), SqlInt(row, 13).value_or(0)};
    return r;
}

} // namespace

// Gives records with their amounts, one at a time, without holding them all in memory. onRecord
// runs while the query is still being read. If the read fails, records already handed out stay
// handed out, but the last one, perhaps incomplete, is withheld.
Status ArchiveStore::ForEachRecord(const std::optional<std::int64_t>& moduleId, bool transactions,
                                   const std::function<void(const ArchivedRecord&)>& onRecord)
{
    const std::string kind = transactions ? "transaction" : "report";
    RecordGrouper records(onRecord, kRecordSelected);
    const auto each = [&](const SqlRow& row) { records.Row(RecordOf(row), row); };
    Status read;
    if (moduleId) {
        const std::array<SqlValue, 2> values{kind, *moduleId};
        read = Query(kRecordsOfModule, values, each);
    } else {
        const std::array<SqlValue, 1> values{kind};
        read = Query(kAllRecords, values, each);
    }
    if (read)
        records.Done();
    return read;
}

// Reads the view sales, so superseded pairs and later copies of a signed sale are left out, unlike
// in ForEachRecord, which reads the table itself. With an identity it covers all modules that
// claim it.
Status ArchiveStore::ForEachSale(const std::optional<ArchiveModule>& identity,
                                 const std::function<void(const ArchivedRecord&)>& onSale)
{
    // The 14 is the number of sale columns in KASSE_SALES; the amount's container follows at that
    // position.
    RecordGrouper sales(onSale, 14);
    const auto each = [&](const SqlRow& row) { sales.Row(SaleOf(row), row); };
    Status read;
    if (identity) {
        const std::array<SqlValue, 2> values{identity->tpId, identity->tpIdNo};
        read = Query(kSalesOf, values, each);
    } else {
        read = Query(kAllSales, {}, each);
    }
    if (read)
        sales.Done();
    return read;
}

} // namespace kasse
