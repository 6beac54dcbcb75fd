#include "legacy_state.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kasse {

namespace {

namespace fs = std::filesystem;

constexpr int kApplicationId = 0x4B5A454D; // "KZEM"
constexpr int kFormatVersion = 1;
constexpr const char* kFormatName = "kasse-zem-state";
// The explicit length of 16 keeps the closing NUL, which belongs to the magic; built from the
// pointer alone, the view would stop at 15 characters.
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

// SQLite's lock bytes: a process that has the database open holds a lock among them.
constexpr off_t kSqliteLockBytes = 0x40000000;
// One pending byte, one reserved byte and 510 shared bytes, which together are all the bytes
// SQLite locks in the database file.
constexpr off_t kSqliteLockLength = 512;

struct StatementFinalize
{
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// The handle is null when SQLite could not even allocate the connection. Otherwise the text
// describes the latest call on it, so it has to be fetched before another call replaces it.
std::string DbError(sqlite3* db)
{
    return db ? sqlite3_errmsg(db) : "out of memory";
}

// On failure SQLite leaves the statement null, so there is nothing to finalize.
Result<Statement> Prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        return Result<Statement>::Failure(DbError(db));
    return Statement(raw);
}

// Reads the key-value rows of the module table, checking each type and range.
class ModuleRows
{
public:
    explicit ModuleRows(sqlite3* db) : m_db(db) {}

    Result<std::int64_t> Int(const char* key, std::int64_t min, std::int64_t max) const
    {
        Result<Statement> s = Query(key);
        if (!s)
            return Result<std::int64_t>::FailureOf(s);
        if (sqlite3_column_type(s->get(), 0) != SQLITE_INTEGER)
            return Result<std::int64_t>::Failure(std::string("entry ") + key + " is not a number");
        const std::int64_t value = sqlite3_column_int64(s->get(), 0);
        if (value < min || value > max)
            return Result<std::int64_t>::Failure(std::string("entry ") + key + " is out of range");
        return value;
    }

    Result<std::string> Text(const char* key) const
    {
        Result<Statement> s = Query(key);
        if (!s)
            return Result<std::string>::FailureOf(s);
        if (sqlite3_column_type(s->get(), 0) != SQLITE_TEXT)
            return Result<std::string>::Failure(std::string("entry ") + key + " is not a text");
        const auto* text = sqlite3_column_text(s->get(), 0);
        const int length = sqlite3_column_bytes(s->get(), 0);
        return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    }

    Result<Bytes> Blob(const char* key) const
    {
        Result<Statement> s = Query(key);
        if (!s)
            return Result<Bytes>::FailureOf(s);
        if (sqlite3_column_type(s->get(), 0) != SQLITE_BLOB)
            return Result<Bytes>::Failure(std::string("entry ") + key + " is not binary");
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(s->get(), 0));
        const int length = sqlite3_column_bytes(s->get(), 0);
        return length > 0 ? Bytes(data, data + length) : Bytes();
    }

private:
    // Hands back the statement standing on its row. Column pointers are valid only while that
    // statement lives, which is why the readers above copy the value out before returning.
    Result<Statement> Query(const char* key) const
    {
        Result<Statement> s = Prepare(m_db, "SELECT value FROM module WHERE key = ?");
        if (!s)
            return s;
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so the key must outlive the
        // statement; the callers pass string literals.
        sqlite3_bind_text(s->get(), 1, key, -1, SQLITE_STATIC);
        if (sqlite3_step(s->get()) != SQLITE_ROW)
            return Result<Statement>::Failure(std::string("entry ") + key + " is missing");
        return s;
    }

    sqlite3* m_db;
};

// Scope 0 is the period; anything else is year times 100 plus month. 202403 gives month 3 and
// passes, 202413 gives month 13 and fails, and 5 fails because it lies below 100.
bool IsValidScope(std::int64_t scope)
{
    const std::int64_t month = scope % 100;
    return scope == 0 || (scope >= 100 && scope <= 999912 && month >= 1 && month <= 12);
}

// Reads the totals rows first, since each container row needs the period or month it belongs to.
// Months gather in a local map and reach the state only when everything has been read, while the
// period is written directly.
Status ReadTotals(sqlite3* db, ModuleState& state)
{
    constexpr std::int64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
    // Yields nothing for NULL, another type or a value outside 32 bits, so the narrowing cast
    // cannot wrap.
    auto count = [](sqlite3_stmt* s, int column) -> std::optional<std::uint32_t> {
        if (sqlite3_column_type(s, column) != SQLITE_INTEGER)
            return std::nullopt;
        const std::int64_t v = sqlite3_column_int64(s, column);
        if (v < 0 || v > kMaxCount)
            return std::nullopt;
        return static_cast<std::uint32_t>(v);
    };
    // Takes the full signed 64-bit range, negative amounts included. It also fetches the scope,
    // container number and flag, which get their own checks where needed.
    auto amount = [](sqlite3_stmt* s, int column) -> std::optional<std::int64_t> {
        if (sqlite3_column_type(s, column) != SQLITE_INTEGER)
            return std::nullopt;
        return sqlite3_column_int64(s, column);
    };

    bool period = false;
    std::map<std::uint32_t, Totals> months;
    {
        Result<Statement> rows =
            Prepare(db, "SELECT scope, first_seq, last_seq, agency, agency_count, delivery, "
                        "delivery_count, training, training_count FROM totals");
        if (!rows)
            return Status::FromResult(rows);
        sqlite3_stmt* s = rows->get();
        // Kept after the loop to tell the regular end of the rows from an error halfway, which
        // would otherwise pass for a shorter table.
        int step = 0;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            const auto scope = amount(s, 0);
            Totals t;
            const auto first = count(s, 1), last = count(s, 2);
            const auto agency = amount(s, 3), delivery = amount(s, 5), training = amount(s, 7);
            const auto agencyCount = count(s, 4), deliveryCount = count(s, 6), trainingCount = count(s, 8);
            // One bad column rejects the whole load rather than skipping the row. First and last
            // number may be equal, but the last may not be lower.
            if (!scope || !IsValidScope(*scope) || !first || !last || !agency || !delivery || !training ||
                !agencyCount || !deliveryCount || !trainingCount || *last < *first)
                return Status::Failure("a totals row is damaged");
            t.firstSeqNo = *first;
            t.lastSeqNo = *last;
            t.agency = {*agency, *agencyCount};
            t.deliveryNote = {*delivery, *deliveryCount};
            t.training = {*training, *trainingCount};
            if (*scope == 0) {
                state.period = t;
                period = true;
            } else {
                // Should a month occur twice, the later row replaces the earlier one.
                months[static_cast<std::uint32_t>(*scope)] = t;
            }
        }
        if (step != SQLITE_DONE)
            return Status::Failure(DbError(db));
    }
    if (!period)
        return Status::Failure("the period totals are missing");
    // The map is sorted by scope, so its first and last keys are the oldest and newest month. Both
    // the number of months and the span between them are limited.
    if (months.size() > kMaxMonths ||
        (!months.empty() && MonthDistance(months.begin()->first, months.rbegin()->first) > 255))
        return Status::Failure("the month store holds more months than it can");

    Result<Statement> rows =
        Prepare(db, "SELECT scope, k, turnover, turnover_neg, rate, vat_change, count FROM container_totals");
    if (!rows)
        return Status::FromResult(rows);
    sqlite3_stmt* s = rows->get();
    int step = 0;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        const auto scope = amount(s, 0);
        const auto k = amount(s, 1);
        const auto turnover = amount(s, 2), neg = amount(s, 3);
        const auto flag = amount(s, 5);
        const auto n = count(s, 6);
        // The rate is a blob of at most two bytes; an empty one is allowed, but NULL is not.
        const bool rateOk = sqlite3_column_type(s, 4) == SQLITE_BLOB && sqlite3_column_bytes(s, 4) <= 2;
        if (!scope || !k || *k < 1 || *k > static_cast<std::int64_t>(kVatContainers) || !turnover || !neg ||
            !flag || !n || *n == 0 || !rateOk)
            return Status::Failure("a container row is damaged");
        // Points into the period or into a map node. The map gains no entries in this loop, so the
        // pointer stays valid while the row is stored.
        Totals* t = nullptr;
        if (*scope == 0) {
            t = &state.period;
        } else if (auto it = months.find(static_cast<std::uint32_t>(*scope)); it != months.end()) {
            t = &it->second;
        } else {
            return Status::Failure("a container row belongs to no month");
        }
        // Container numbers start at 1 and the array at 0, so k = 1 lands in vat[0]; the range
        // check above keeps the index inside the array.
        ContainerTotals& c = t->vat[static_cast<std::size_t>(*k - 1)];
        c.turnover = *turnover;
        c.turnoverNeg = *neg;
        const auto* rate = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 4));
        const int rateLength = sqlite3_column_bytes(s, 4);
        c.rate = rateLength > 0 ? Bytes(rate, rate + rateLength) : Bytes();
        c.vatChange = *flag != 0;
        c.count = *n;
    }
    if (step != SQLITE_DONE)
        return Status::Failure(DbError(db));
    state.months = std::move(months);
    return {};
}

// Reads and checks every entry of the module table before assigning the first field, so a missing
// or damaged entry leaves the state as it was. Only the totals, read last, can fail after fields
// have been set.
Status ReadState(sqlite3* db, ModuleState& state)
{
    const ModuleRows rows(db);
    Result<std::string> format = rows.Text("format");
    if (!format || *format != kFormatName)
        return Status::Failure("not a module state file");

    Result<std::int64_t> generation = rows.Int("generation", 1, 2);
    Result<std::string> tpId = rows.Text("tp_id");
    Result<std::int64_t> tpIdNo = rows.Int("tp_id_no", 0, std::numeric_limits<std::uint32_t>::max());
    Result<Bytes> serial = rows.Blob("chip_serial");
    Result<Bytes> key = rows.Blob("private_key");
    Result<Bytes> certificate = rows.Blob("certificate");
    Result<Bytes> salt = rows.Blob("pin_salt");
    Result<Bytes> pin = rows.Blob("pin_digest");
    Result<std::int64_t> debugHash = rows.Int("debug_hash", 0, 1);
    Result<std::int64_t> life = rows.Int("lifecycle", lifecycle::kInitialised, lifecycle::kDeactivated);
    Result<std::int64_t> tries = rows.Int("pin_tries", 0, kPinTries);
    Result<std::int64_t> seqNo = rows.Int("seq_no", 0, std::numeric_limits<std::uint32_t>::max());
    Result<std::int64_t> reportNo = rows.Int("report_no", 0, std::numeric_limits<std::uint32_t>::max());
    // All entries have been queried by now; the first failure in this order is the one reported.
    // Only after this loop may the results be dereferenced.
    for (const Status& s :
         {Status::FromResult(generation), Status::FromResult(tpId), Status::FromResult(tpIdNo),
          Status::FromResult(serial), Status::FromResult(key), Status::FromResult(certificate),
          Status::FromResult(salt), Status::FromResult(pin), Status::FromResult(debugHash),
          Status::FromResult(life), Status::FromResult(tries), Status::FromResult(seqNo),
          Status::FromResult(reportNo)}) {
        if (!s)
            return s;
    }
    // The readers check type and numeric range only, so lengths are checked here. Salt, PIN digest
    // and private key merely have to be non-empty.
    if (tpId->empty() || tpId->size() > kMaxTpIdLength || serial->size() != kChipSerialLength ||
        certificate->size() < 4 || certificate->size() > kMaxCertificateLength || salt->empty() ||
        pin->empty() || key->empty())
        return Status::Failure("the module identity is damaged");

    state.generation = static_cast<int>(*generation);
    state.tpId = *tpId;
    state.tpIdNo = static_cast<std::uint32_t>(*tpIdNo);
    state.chipSerial = *serial;
    state.privateKey = *key;
    state.certificate = *certificate;
    state.pinSalt = *salt;
    state.pinDigest = *pin;
    state.debugHash = *debugHash != 0;
    state.lifecycle = static_cast<std::uint8_t>(*life);
    state.pinTriesLeft = static_cast<int>(*tries);
    state.seqNo = static_cast<std::uint32_t>(*seqNo);
    state.reportNo = static_cast<std::uint32_t>(*reportNo);
    return ReadTotals(db, state);
}

// True when another process holds one of SQLite's locks on the file.
bool HeldByAnotherProcess(const std::string& path)
{
    // Read access is enough, as the lock is only asked about, not taken. A file that cannot be
    // opened counts as not held, and the copy that follows is left to report the trouble.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock probe = {};
    // A write lock conflicts with shared and exclusive locks alike, so asking for one also finds a
    // process that is merely reading.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kSqliteLockBytes;
    probe.l_len = kSqliteLockLength;
    // The call overwrites the probe with a conflicting lock, or sets its type to F_UNLCK when
    // there is none. Locks of the calling process itself are not reported.
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// A folder of our own beside the state file, removed with everything in it.
class CopyFolder
{
public:
    static Result<std::unique_ptr<CopyFolder>> Make(const std::string& path)
    {
        // mkdtemp replaces the six X in place, so it needs a writable string, which then holds the
        // real name. The folder is accessible to its owner only, which matters because the copy
        // contains the private key.
        std::string pattern = path + ".read-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return Result<std::unique_ptr<CopyFolder>>::Failure(
                std::string("cannot make a folder to read it in: ") + std::strerror(errno));
        // The object is made only once the folder exists, so the destructor never removes a folder
        // that was not created here. The private constructor rules out make_unique.
        return std::unique_ptr<CopyFolder>(new CopyFolder(pattern));
    }
    ~CopyFolder()
    {
        // A destructor has no way to return a failure, so one during removal is dropped.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    CopyFolder(const CopyFolder&) = delete;
    CopyFolder& operator=(const CopyFolder&) = delete;
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    explicit CopyFolder(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};

struct DbClose
{
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

} // namespace

// A head shorter than 16 bytes is no match, which also keeps the comparison from reading past its
// end.
bool HasLegacyStateMagic(const Bytes& head)
{
    return head.size() >= kSqliteMagic.size() &&
           std::equal(kSqliteMagic.begin(), kSqliteMagic.end(), head.begin());
}

Status ReadLegacyState(const std::string& path, ModuleState& state)
{
    // Asked before copying, because a database being written to could be copied half changed.
    if (HeldByAnotherProcess(path))
        return Status::Failure("in use by another process (is zem-card serve running on it?)");
    // Declared before the connection and so destroyed after it: SQLite closes its files first,
    // then the folder goes.
    Result<std::unique_ptr<CopyFolder>> folder = CopyFolder::Make(path);
    if (!folder)
        return Status::FromResult(folder);

    // The database with the log or journal a crash may have left: SQLite takes them in on
    // the copy, not on the file.
    const std::string copy = (*folder)->File("state.db");
    // SQLite finds the log and journal by the database name plus suffix, so state.db needs
    // state.db-wal and state.db-journal beside it. The two side files may be absent; the database
    // itself may not.
    for (const char* suffix : {"", "-wal", "-journal"}) {
        std::error_code ec;
        const fs::path from = path + suffix;
        if (*suffix != '\0' && !fs::exists(from, ec))
            continue;
        fs::copy_file(from, copy + suffix, ec);
        if (ec)
            return Status::Failure("cannot copy it to read it: " + ec.message());
    }

    sqlite3* raw = nullptr;
    // Write access lets SQLite replay the log or roll back the journal. Without the create flag, a
    // missing file is an error instead of a new empty database.
    const int opened = sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // Takes ownership before the result is checked, since SQLite usually returns a handle even
    // when opening fails, and that handle must be closed too.
    const std::unique_ptr<sqlite3, DbClose> db(raw);
    if (opened != SQLITE_OK)
        return Status::Failure("cannot be read: " + DbError(raw));
    // A lock conflict fails at once instead of waiting.
    sqlite3_busy_timeout(raw, 0);
    // The log's index in memory rather than in a shared-memory file beside the copy.
    if (sqlite3_exec(raw, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Status::Failure("cannot be read: " + DbError(raw));

    // Empty when the statement cannot be prepared or gives no row; the reason is then still
    // available from the connection.
    auto pragmaInt = [raw](const char* sql) -> std::optional<std::int64_t> {
        Result<Statement> s = Prepare(raw, sql);
        if (!s || sqlite3_step(s->get()) != SQLITE_ROW)
            return std::nullopt;
        return sqlite3_column_int64(s->get(), 0);
    };
    // Opening does not yet read the file, so content that is no database only shows up when a
    // query first needs the header.
    const std::optional<std::int64_t> appId = pragmaInt("PRAGMA application_id");
    if (!appId) {
        if (sqlite3_errcode(raw) == SQLITE_NOTADB)
            return Status::Failure("not a module state file (not an SQLite database)");
        return Status::Failure("the file is corrupt: " + DbError(raw));
    }
    if (*appId != kApplicationId)
        return Status::Failure("not a module state file");
    const std::optional<std::int64_t> version = pragmaInt("PRAGMA user_version");
    // An unreadable version is reported as -1.
    if (!version || *version != kFormatVersion)
        return Status::Failure("unsupported state format version " + std::to_string(version.value_or(-1)));
    {
        Result<Statement> check = Prepare(raw, "PRAGMA quick_check");
        // quick_check returns the single row "ok" or rows describing damage, so the first row
        // decides. The text belongs to the statement and is compared before the block ends.
        const unsigned char* verdict = check && sqlite3_step(check->get()) == SQLITE_ROW
                                           ? sqlite3_column_text(check->get(), 0)
                                           : nullptr;
        if (verdict == nullptr || std::strcmp(reinterpret_cast<const char*>(verdict), "ok") != 0)
            return Status::Failure("the file is corrupt");
    }
    // Reached only with identifier, version and structure confirmed, so what remains to be checked
    // is the content of the rows.
    return ReadState(raw, state);
}

} // namespace kasse
