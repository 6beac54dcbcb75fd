/*
 * Writes a ModuleState into an SQLite database through plain SQL text. LegacyModuleState supplies
 * a sample state, and the LegacyStateFile constructor stores schema and rows in one transaction
 * and then keeps the connection open. Changes made through Run therefore gather in the write-ahead
 * log until Close. To get the files of a crash, call CopyAsCrashed while the object is still open,
 * since closing folds the log into the main file. SQL errors are recorded as test failures and do
 * not stop the caller.
 */
#include "legacy_state_writer.h"

#include "module/module_crypto.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace kasse::test {

namespace {

// Takes several statements in one string; sqlite3_exec stops at the first that fails. The message
// stays null on success, which both the output and sqlite3_free allow for.
void Exec(sqlite3* db, const std::string& sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in: " << sql;
    sqlite3_free(message);
}

// Gives an SQL blob literal: the bytes 0A FF become x'0AFF'. Empty input becomes x'', a blob of
// length zero and not NULL, so it fits the NOT NULL columns.
std::string HexBlob(const Bytes& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "x'";
    for (const std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text + "'";
}

// Adds the quotes only, so the text itself must not contain a single quote.
std::string Quote(const std::string& text)
{
    return "'" + text + "'";
}

// Scope 0 is the running period; other scopes are months written as 202612. Values go in by
// position, so their order must match the CREATE TABLE statements. The container rows use a plain
// INSERT, so a scope can be written with containers only once.
void WriteTotals(sqlite3* db, std::uint32_t scope, const Totals& t)
{
    const std::string s = std::to_string(scope);
    Exec(db, "INSERT OR REPLACE INTO totals VALUES(" + s + ", " + std::to_string(t.firstSeqNo) + ", " +
                 std::to_string(t.lastSeqNo) + ", " + std::to_string(t.agency.total) + ", " +
                 std::to_string(t.agency.count) + ", " + std::to_string(t.deliveryNote.total) + ", " +
                 std::to_string(t.deliveryNote.count) + ", " + std::to_string(t.training.total) + ", " +
                 std::to_string(t.training.count) + ")");
    for (std::size_t k = 0; k < kVatContainers; ++k) {
        const ContainerTotals& c = t.vat[k];
        // Unused containers get no row. Stored numbers start at 1, so vat[0] becomes k = 1.
        if (c.count == 0)
            continue;
        Exec(db, "INSERT INTO container_totals VALUES(" + s + ", " + std::to_string(k + 1) + ", " +
                     std::to_string(c.turnover) + ", " + std::to_string(c.turnoverNeg) + ", " +
                     HexBlob(c.rate) + ", " + std::to_string(c.vatChange ? 1 : 0) + ", " +
                     std::to_string(c.count) + ")");
    }
}

// Needs last >= first: 5 to 7 gives a count of 3. The second container takes a third of the
// turnover, 1190 for 3570, and sets the negative turnover and the VAT change flag, so those
// columns hold something other than zero and false.
Totals SomeTotals(std::uint32_t first, std::uint32_t last, std::int64_t turnover)
{
    Totals t;
    t.firstSeqNo = first;
    t.lastSeqNo = last;
    t.vat[0] = {turnover, 0, {0x19, 0x00}, false, last - first + 1};
    t.vat[1] = {turnover / 3, 120, {0x07, 0x00}, true, 2};
    t.training = {990, 1};
    return t;
}

} // namespace

ModuleState LegacyModuleState()
{
    ModuleState state;
    auto key = ModuleKey::Generate();
    EXPECT_TRUE(key.ok()) << key.error();
    if (!key)
        return state;
    state.generation = 2;
    state.tpId = "KASSESIM";
    state.tpIdNo = 1001;
    state.chipSerial = {1, 2, 3, 4, 5, 6, 7, 8};
    state.privateKey = (*key)->PrivateKeyDer().value();
    // The certificate is made from the three identity fields, so they must be set before this
    // line; likewise the salt before the digest below.
    state.certificate = (*key)->MakeCertificate(state.tpId, state.tpIdNo, state.chipSerial).value();
    state.pinSalt = Bytes(16, 0x5A);
    state.pinDigest = PinDigest(state.pinSalt, "123456");
    state.lifecycle = lifecycle::kActivated;
    state.pinTriesLeft = 2;
    state.seqNo = 7;
    state.reportNo = 1;
    // The figures agree with each other: sales 1 to 4 fall in November and 5 to 7 in December, the
    // period holds the same as December, and seqNo is the last of them.
    state.period = SomeTotals(5, 7, 3570);
    state.months[202611] = SomeTotals(1, 4, 11900);
    state.months[202612] = SomeTotals(5, 7, 3570);
    return state;
}

LegacyStateFile::LegacyStateFile(const std::string& path, const ModuleState& state, int pageSize)
{
    // O_EXCL makes an existing file a failure, and mode 0600 gives access to the owner alone.
    // SQLite then opens the empty file without needing its own create flag.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path;
    ::close(fd);
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Has to come before the switch to WAL, after which SQLite no longer changes the page size.
    if (pageSize > 0)
        Exec(m_db, "PRAGMA page_size=" + std::to_string(pageSize));
    // Set before WAL is first used, so SQLite keeps the log's index in memory and makes no -shm
    // file. That is why CopyAsCrashed handles only two files.
    Exec(m_db, "PRAGMA locking_mode=EXCLUSIVE");
    Exec(m_db, "PRAGMA synchronous=FULL");
    Exec(m_db, "PRAGMA journal_mode=WAL");
    Exec(m_db, "BEGIN EXCLUSIVE");
    Exec(m_db, "PRAGMA application_id=" + std::to_string(0x4B5A454D) + "; PRAGMA user_version=1;");
    // The value column has no declared type, so text, numbers and blobs are stored as they were
    // given.
    Exec(m_db, "CREATE TABLE module(key TEXT PRIMARY KEY, value NOT NULL);"
               "CREATE TABLE totals(scope INTEGER PRIMARY KEY, first_seq INTEGER NOT NULL, "
               "last_seq INTEGER NOT NULL, agency INTEGER NOT NULL, agency_count INTEGER NOT NULL, "
               "delivery INTEGER NOT NULL, delivery_count INTEGER NOT NULL, "
               "training INTEGER NOT NULL, training_count INTEGER NOT NULL);"
               "CREATE TABLE container_totals(scope INTEGER NOT NULL, k INTEGER NOT NULL, "
               "turnover INTEGER NOT NULL, turnover_neg INTEGER NOT NULL, rate BLOB NOT NULL, "
               "vat_change INTEGER NOT NULL, count INTEGER NOT NULL, PRIMARY KEY(scope, k));");
    // Each value is already an SQL literal, quoted or in hex where needed, because the loop below
    // inserts it unchanged.
    const std::pair<const char*, std::string> rows[] = {
        {"format", Quote("kasse-zem-state")},
        {"generation", std::to_string(state.generation)},
        {"tp_id", Quote(state.tpId)},
        {"tp_id_no", std::to_string(state.tpIdNo)},
        {"chip_serial", HexBlob(state.chipSerial)},
        {"private_key", HexBlob(state.privateKey)},
        {"certificate", HexBlob(state.certificate)},
        {"pin_salt", HexBlob(state.pinSalt)},
        {"pin_digest", HexBlob(state.pinDigest)},
        {"debug_hash", state.debugHash ? "1" : "0"},
        {"lifecycle", std::to_string(state.lifecycle)},
        {"pin_tries", std::to_string(state.pinTriesLeft)},
        {"seq_no", std::to_string(state.seqNo)},
        {"report_no", std::to_string(state.reportNo)},
    };
    for (const auto& [key, value] : rows)
        Exec(m_db, "INSERT INTO module VALUES('" + std::string(key) + "', " + value + ")");
    WriteTotals(m_db, 0, state.period);
    for (const auto& [month, totals] : state.months)
        WriteTotals(m_db, month, totals);
    Exec(m_db, "COMMIT");
}

LegacyStateFile::~LegacyStateFile()
{
    Close();
}

// Needs the connection still open. If the given SQL fails, COMMIT is not reached and the
// transaction stays open.
void LegacyStateFile::Run(const std::string& sql)
{
    Exec(m_db, "BEGIN IMMEDIATE; " + sql + "; COMMIT");
}

void LegacyStateFile::Close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    // Makes a second call do nothing, so the destructor may follow an explicit Close.
    m_db = nullptr;
}

// Nothing may be written between the two copies, or file and log would not belong together. A
// missing log is skipped, while a target that already exists is reported as a failure.
void CopyAsCrashed(const std::string& from, const std::string& to)
{
    namespace fs = std::filesystem;
    for (const char* suffix : {"", "-wal"}) {
        std::error_code ec;
        if (fs::exists(from + suffix))
            fs::copy_file(from + suffix, to + suffix, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
}

} // namespace kasse::test
