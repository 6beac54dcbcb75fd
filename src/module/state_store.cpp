#include "state_store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kasse {

namespace {

constexpr int kApplicationId = 0x4B5A454D; // "KZEM"
constexpr int kFormatVersion = 1;
constexpr const char* kFormatName = "kasse-zem-state";

struct StatementFinalize
{
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

std::string DbError(sqlite3* db)
{
    return db ? sqlite3_errmsg(db) : "out of memory";
}

Status Exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : DbError(db);
        sqlite3_free(message);
        return Status::Failure(text);
    }
    return {};
}

Result<Statement> Prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        return Result<Statement>::Failure(DbError(db));
    return Statement(raw);
}

Status StepDone(sqlite3* db, sqlite3_stmt* s)
{
    if (sqlite3_step(s) != SQLITE_DONE)
        return Status::Failure(DbError(db));
    return {};
}

void BindBlob(sqlite3_stmt* s, int index, const Bytes& value)
{
    // A zero-length blob must stay a blob, not turn into NULL.
    static const std::uint8_t kEmpty = 0;
    sqlite3_bind_blob(s, index, value.empty() ? &kEmpty : value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
}

Status Configure(sqlite3* db)
{
    sqlite3_busy_timeout(db, 0);
    // Exclusive locking keeps a second process away for as long as the module is open.
    for (const char* pragma :
         {"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA synchronous=FULL", "PRAGMA journal_mode=WAL"}) {
        if (Status s = Exec(db, pragma); !s)
            return s;
    }
    return {};
}

void SyncFolder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

Status PutValue(sqlite3* db, const char* key, const std::function<void(sqlite3_stmt*, int)>& bind)
{
    Result<Statement> s = Prepare(db, "INSERT OR REPLACE INTO module(key, value) VALUES(?, ?)");
    if (!s)
        return Status::FromResult(s);
    sqlite3_bind_text(s->get(), 1, key, -1, SQLITE_STATIC);
    bind(s->get(), 2);
    return StepDone(db, s->get());
}

Status PutInt(sqlite3* db, const char* key, std::int64_t value)
{
    return PutValue(db, key, [value](sqlite3_stmt* s, int i) { sqlite3_bind_int64(s, i, value); });
}

Status PutText(sqlite3* db, const char* key, const std::string& value)
{
    return PutValue(db, key, [&value](sqlite3_stmt* s, int i) {
        sqlite3_bind_text(s, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    });
}

Status PutBlob(sqlite3* db, const char* key, const Bytes& value)
{
    return PutValue(db, key, [&value](sqlite3_stmt* s, int i) { BindBlob(s, i, value); });
}

Status WriteCounters(sqlite3* db, const ModuleState& state)
{
    for (Status s : {PutInt(db, "lifecycle", state.lifecycle), PutInt(db, "pin_tries", state.pinTriesLeft),
                     PutInt(db, "seq_no", state.seqNo), PutInt(db, "report_no", state.reportNo)}) {
        if (!s)
            return s;
    }
    return {};
}

Status WriteTotals(sqlite3* db, std::uint32_t scope, const Totals& totals)
{
    Result<Statement> row = Prepare(db, "INSERT OR REPLACE INTO totals(scope, first_seq, last_seq, agency, "
                                        "agency_count, delivery, delivery_count, training, training_count) "
                                        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!row)
        return Status::FromResult(row);
    sqlite3_stmt* s = row->get();
    sqlite3_bind_int64(s, 1, scope);
    sqlite3_bind_int64(s, 2, totals.firstSeqNo);
    sqlite3_bind_int64(s, 3, totals.lastSeqNo);
    sqlite3_bind_int64(s, 4, totals.agency.total);
    sqlite3_bind_int64(s, 5, totals.agency.count);
    sqlite3_bind_int64(s, 6, totals.deliveryNote.total);
    sqlite3_bind_int64(s, 7, totals.deliveryNote.count);
    sqlite3_bind_int64(s, 8, totals.training.total);
    sqlite3_bind_int64(s, 9, totals.training.count);
    if (Status st = StepDone(db, s); !st)
        return st;

    Result<Statement> clear = Prepare(db, "DELETE FROM container_totals WHERE scope = ?");
    if (!clear)
        return Status::FromResult(clear);
    sqlite3_bind_int64(clear->get(), 1, scope);
    if (Status st = StepDone(db, clear->get()); !st)
        return st;

    for (std::size_t k = 0; k < kVatContainers; ++k) {
        const ContainerTotals& c = totals.vat[k];
        if (c.count == 0)
            continue;
        Result<Statement> add = Prepare(db, "INSERT INTO container_totals(scope, k, turnover, turnover_neg, "
                                            "rate, vat_change, count) VALUES(?, ?, ?, ?, ?, ?, ?)");
        if (!add)
            return Status::FromResult(add);
        sqlite3_stmt* a = add->get();
        sqlite3_bind_int64(a, 1, scope);
        sqlite3_bind_int64(a, 2, static_cast<std::int64_t>(k + 1));
        sqlite3_bind_int64(a, 3, c.turnover);
        sqlite3_bind_int64(a, 4, c.turnoverNeg);
        BindBlob(a, 5, c.rate);
        sqlite3_bind_int(a, 6, c.vatChange ? 1 : 0);
        sqlite3_bind_int64(a, 7, c.count);
        if (Status st = StepDone(db, a); !st)
            return st;
    }
    return {};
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
            return Result<std::int64_t>::Failure(s.error());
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
            return Result<std::string>::Failure(s.error());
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
            return Result<Bytes>::Failure(s.error());
        if (sqlite3_column_type(s->get(), 0) != SQLITE_BLOB)
            return Result<Bytes>::Failure(std::string("entry ") + key + " is not binary");
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(s->get(), 0));
        const int length = sqlite3_column_bytes(s->get(), 0);
        return length > 0 ? Bytes(data, data + length) : Bytes();
    }

private:
    Result<Statement> Query(const char* key) const
    {
        Result<Statement> s = Prepare(m_db, "SELECT value FROM module WHERE key = ?");
        if (!s)
            return s;
        sqlite3_bind_text(s->get(), 1, key, -1, SQLITE_STATIC);
        if (sqlite3_step(s->get()) != SQLITE_ROW)
            return Result<Statement>::Failure(std::string("entry ") + key + " is missing");
        return s;
    }

    sqlite3* m_db;
};

bool IsValidScope(std::int64_t scope)
{
    const std::int64_t month = scope % 100;
    return scope == 0 || (scope >= 100 && scope <= 999912 && month >= 1 && month <= 12);
}

Status ReadTotals(sqlite3* db, ModuleState& state)
{
    constexpr std::int64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
    auto count = [](sqlite3_stmt* s, int column) -> std::optional<std::uint32_t> {
        if (sqlite3_column_type(s, column) != SQLITE_INTEGER)
            return std::nullopt;
        const std::int64_t v = sqlite3_column_int64(s, column);
        if (v < 0 || v > kMaxCount)
            return std::nullopt;
        return static_cast<std::uint32_t>(v);
    };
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
        int step = 0;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            const auto scope = amount(s, 0);
            Totals t;
            const auto first = count(s, 1), last = count(s, 2);
            const auto agency = amount(s, 3), delivery = amount(s, 5), training = amount(s, 7);
            const auto agencyCount = count(s, 4), deliveryCount = count(s, 6), trainingCount = count(s, 8);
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
                months[static_cast<std::uint32_t>(*scope)] = t;
            }
        }
        if (step != SQLITE_DONE)
            return Status::Failure(DbError(db));
    }
    if (!period)
        return Status::Failure("the period totals are missing");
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
        const bool rateOk = sqlite3_column_type(s, 4) == SQLITE_BLOB && sqlite3_column_bytes(s, 4) <= 2;
        if (!scope || !k || *k < 1 || *k > static_cast<std::int64_t>(kVatContainers) || !turnover || !neg ||
            !flag || !n || *n == 0 || !rateOk)
            return Status::Failure("a container row is damaged");
        Totals* t = nullptr;
        if (*scope == 0) {
            t = &state.period;
        } else if (auto it = months.find(static_cast<std::uint32_t>(*scope)); it != months.end()) {
            t = &it->second;
        } else {
            return Status::Failure("a container row belongs to no month");
        }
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
    for (const Status& s :
         {Status::FromResult(generation), Status::FromResult(tpId), Status::FromResult(tpIdNo),
          Status::FromResult(serial), Status::FromResult(key), Status::FromResult(certificate),
          Status::FromResult(salt), Status::FromResult(pin), Status::FromResult(debugHash),
          Status::FromResult(life), Status::FromResult(tries), Status::FromResult(seqNo),
          Status::FromResult(reportNo)}) {
        if (!s)
            return s;
    }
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

Status WriteNewState(sqlite3* db, const ModuleState& state)
{
    const std::string pragmas = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                "; PRAGMA user_version=" + std::to_string(kFormatVersion) + ";";
    for (Status s :
         {Exec(db, pragmas.c_str()),
          Exec(db, "CREATE TABLE module(key TEXT PRIMARY KEY, value NOT NULL);"
                   "CREATE TABLE totals(scope INTEGER PRIMARY KEY, first_seq INTEGER NOT NULL, "
                   "last_seq INTEGER NOT NULL, agency INTEGER NOT NULL, agency_count INTEGER NOT NULL, "
                   "delivery INTEGER NOT NULL, delivery_count INTEGER NOT NULL, "
                   "training INTEGER NOT NULL, training_count INTEGER NOT NULL);"
                   "CREATE TABLE container_totals(scope INTEGER NOT NULL, k INTEGER NOT NULL, "
                   "turnover INTEGER NOT NULL, turnover_neg INTEGER NOT NULL, rate BLOB NOT NULL, "
                   "vat_change INTEGER NOT NULL, count INTEGER NOT NULL, PRIMARY KEY(scope, k));"),
          PutText(db, "format", kFormatName), PutInt(db, "generation", state.generation),
          PutText(db, "tp_id", state.tpId), PutInt(db, "tp_id_no", state.tpIdNo),
          PutBlob(db, "chip_serial", state.chipSerial), PutBlob(db, "private_key", state.privateKey),
          PutBlob(db, "certificate", state.certificate), PutBlob(db, "pin_salt", state.pinSalt),
          PutBlob(db, "pin_digest", state.pinDigest), PutInt(db, "debug_hash", state.debugHash ? 1 : 0),
          WriteCounters(db, state), WriteTotals(db, 0, state.period)}) {
        if (!s)
            return s;
    }
    for (const auto& [month, totals] : state.months) {
        if (Status s = WriteTotals(db, month, totals); !s)
            return s;
    }
    return {};
}

} // namespace

StateStore::StateStore(sqlite3* db, std::string path) : m_db(db), m_path(std::move(path)) {}

StateStore::~StateStore()
{
    sqlite3_close_v2(m_db);
}

Result<std::unique_ptr<StateStore>> StateStore::Create(const std::string& path, const ModuleState& state)
{
    using R = Result<std::unique_ptr<StateStore>>;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return R::Failure("state file " + path + " already exists; refusing to overwrite it");
        return R::Failure("state file " + path + " cannot be created: " + std::strerror(errno));
    }
    ::close(fd);

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::string error;
    if (rc != SQLITE_OK) {
        error = DbError(db);
    } else if (Status s = Configure(db); !s) {
        error = s.error();
    } else if (Status begin = Exec(db, "BEGIN EXCLUSIVE"); !begin) {
        error = begin.error();
    } else if (Status write = WriteNewState(db, state); !write) {
        Exec(db, "ROLLBACK");
        error = write.error();
    } else if (Status commit = Exec(db, "COMMIT"); !commit) {
        error = commit.error();
    }
    if (!error.empty()) {
        sqlite3_close_v2(db);
        ::unlink(path.c_str());
        return R::Failure("state file " + path + " cannot be written: " + error);
    }
    SyncFolder(path);
    return std::unique_ptr<StateStore>(new StateStore(db, path));
}

Result<std::unique_ptr<StateStore>> StateStore::Open(const std::string& path, ModuleState& state)
{
    using R = Result<std::unique_ptr<StateStore>>;
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        return R::Failure("state file " + path + " cannot be opened: " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return R::Failure("state file " + path + " is not a regular file");

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const std::string error = DbError(db);
        sqlite3_close_v2(db);
        return R::Failure("state file " + path + " cannot be opened: " + error);
    }
    std::unique_ptr<StateStore> store(new StateStore(db, path));
    auto fail = [&path](const std::string& why) { return R::Failure("state file " + path + ": " + why); };

    Status ready = Configure(db);
    if (ready)
        ready = Exec(db, "BEGIN EXCLUSIVE");
    if (!ready) {
        const int code = sqlite3_errcode(db);
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            return fail("in use by another process (is zem-card serve running on it?)");
        if (code == SQLITE_NOTADB)
            return fail("not a module state file (not an SQLite database)");
        return fail(ready.error());
    }

    auto pragmaInt = [db](const char* sql) -> std::optional<std::int64_t> {
        Result<Statement> s = Prepare(db, sql);
        if (!s || sqlite3_step(s->get()) != SQLITE_ROW)
            return std::nullopt;
        return sqlite3_column_int64(s->get(), 0);
    };
    const std::optional<std::int64_t> appId = pragmaInt("PRAGMA application_id");
    if (!appId || *appId != kApplicationId)
        return fail("not a module state file");
    const std::optional<std::int64_t> version = pragmaInt("PRAGMA user_version");
    if (!version || *version != kFormatVersion)
        return fail("unsupported state format version " + std::to_string(version.value_or(-1)));
    {
        Result<Statement> check = Prepare(db, "PRAGMA quick_check");
        if (!check || sqlite3_step(check->get()) != SQLITE_ROW ||
            std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check->get(), 0)), "ok") != 0)
            return fail("the file is corrupt");
    }
    if (Status s = ReadState(db, state); !s)
        return fail(s.error());
    if (Status s = Exec(db, "COMMIT"); !s)
        return fail(s.error());
    return store;
}

Status StateStore::Save(const ModuleState& state, const std::vector<std::uint32_t>& months)
{
    if (Status s = Exec(m_db, "BEGIN IMMEDIATE"); !s)
        return Status::Failure("state file " + m_path + ": " + s.error());
    Status written = WriteCounters(m_db, state);
    if (written)
        written = WriteTotals(m_db, 0, state.period);
    for (const std::uint32_t month : months) {
        if (!written)
            break;
        const auto it = state.months.find(month);
        if (it != state.months.end())
            written = WriteTotals(m_db, month, it->second);
    }
    if (written)
        written = Exec(m_db, "COMMIT");
    if (!written) {
        Exec(m_db, "ROLLBACK");
        return Status::Failure("state file " + m_path + ": " + written.error());
    }
    return {};
}

} // namespace kasse
