#include "core/file_size_limit.h"
#include "legacy_state_writer.h"
#include "module/module_crypto.h"
#include "module/state_format.h"
#include "module/zem_module.h"
#include "module_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kasse {
namespace {

namespace fs = std::filesystem;
using test::Cat;
using test::Command;
using test::Container;
using test::Data;
using test::H;
using test::Sw;

// Selects the module's application by its eight-byte name. The tests send it right after opening,
// before any sale or report.
const Bytes kSelect = H("00 A4 04 00 08 D2 76 00 01 48 5A 45 4D");
const Bytes kRate19 = H("19 00");

Bytes ReadBytes(const std::string& file)
{
    // Binary mode and stream buffer iterators keep every byte, blanks and line ends included,
    // which the byte-for-byte comparisons depend on.
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& file, const Bytes& bytes)
{
    // Truncating matters when a shorter file replaces a longer one: old bytes left at the end
    // would change the length under test.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void Sql(const std::string& file, const std::string& statement)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    // If the database uses a write-ahead log, closing the last connection folds it into the file,
    // so the change is in the file itself when the module opens it.
    sqlite3_close(db);
}

void CreateModule(const std::string& file, bool activated = true)
{
    ModuleCreateOptions options;
    options.activated = activated;
    // The result goes out of scope at the end of this helper, which leaves the file free for the
    // caller to open.
    auto module = ZemModule::Create(file, options);
    ASSERT_TRUE(module.ok()) << module.error();
}

Bytes Sale(const char* date = "20261214")
{
    // One element for container 1 with turnover 119, nothing negative, at rate 19 00. Only the
    // date varies, which is how the tests reach different months.
    return Command(0x80, 0x40, 0, 0, test::SaleRequest({Container(1, 119, 0, kRate19)}, date));
}

std::uint32_t Transactions(const std::string& file)
{
    auto module = ZemModule::Open(file);
    EXPECT_TRUE(module.ok()) << module.error();
    // Info() needs no select first. A failed open also gives 0, but the expectation above has
    // already failed the test by then.
    return module ? (*module)->Info().transactions : 0;
}

// Opens, selects, sells once on `date`; the status word of the sale.
std::uint16_t SellOnce(const std::string& file, const char* date = "20261214")
{
    auto module = ZemModule::Open(file);
    EXPECT_TRUE(module.ok()) << module.error();
    // The failure is already recorded; leaving here keeps the calls below from using a module that
    // is not there.
    if (!module)
        return 0;
    (*module)->Process(kSelect);
    return Sw((*module)->Process(Sale(date)));
}

// The file size limit of this process for as long as it lives, with SIGXFSZ ignored as the
// programs do, so that a write beyond it fails instead of ending the test.
class FileSizeLimit
{
public:
    // The old signal action has to be read before TreatFileSizeLimitAsError() changes it, or the
    // destructor would restore the changed one.
    explicit FileSizeLimit(rlim_t bytes)
    {
        sigaction(SIGXFSZ, nullptr, &m_signal);
        TreatFileSizeLimitAsError();
        getrlimit(RLIMIT_FSIZE, &m_limit);
        rlimit lower = m_limit;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without privileges.
        lower.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
    }
    ~FileSizeLimit()
    {
        // The limit goes back first. With the signal restored before it, a write in between could
        // still exceed the low limit and end the process.
        setrlimit(RLIMIT_FSIZE, &m_limit);
        sigaction(SIGXFSZ, &m_signal, nullptr);
    }
    // A copy would restore the limit and the signal a second time, perhaps while another guard is
    // active.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_limit{};
    struct sigaction m_signal = {};
};

// A second process holding an SQLite state file open as the earlier module did.
class OtherProcessHolding
{
public:
    // The lock has to come from another process, because POSIX record locks, which SQLite uses
    // here, do not conflict within one process. A pipe tells the parent when the child has its
    // lock.
    explicit OtherProcessHolding(const std::string& file)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            // The child opens its own connection after the fork, since an SQLite connection must
            // not be carried across one. It then sleeps in pause() and never returns into the test
            // framework.
            sqlite3* db = nullptr;
            sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
            // Exclusive locking mode takes no lock by itself. The empty exclusive transaction
            // obtains it, and the mode keeps it after COMMIT.
            const int rc = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT", nullptr,
                                        nullptr, nullptr);
            const char answer = rc == SQLITE_OK ? 'y' : 'n';
            static_cast<void>(::write(ready[1], &answer, 1));
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 0;
        // Blocks until the child has tried for its lock, so a test starts only after that. The
        // parent closed its own write end above, so a child that dies early gives a read of 0
        // instead of a hang.
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        EXPECT_EQ(answer, 'y');
        ::close(ready[0]);
    }
    // The kill gives SQLite no chance to tidy up, and the kernel drops the locks with the process.
    // Waiting for it leaves no zombie and makes sure the file is released before the folder goes.
    ~OtherProcessHolding()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    OtherProcessHolding(const OtherProcessHolding&) = delete;
    OtherProcessHolding& operator=(const OtherProcessHolding&) = delete;

private:
    pid_t m_pid = -1;
};

// Each test gets a fixture of its own and with it an empty folder, so a test can compare the
// complete listing.
class StateFileTest : public ::testing::Test
{
protected:
    test::TempDir m_dir;
};

TEST_F(StateFileTest, NewFileIsPrivateAndAnExistingOneIsNeverOverwritten)
{
    const std::string file = m_dir.File("m.db");
    CreateModule(file);
    struct stat info = {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The identity block and two slots of one block each.
    EXPECT_EQ(info.st_size, static_cast<off_t>(3 * kStateBlock));

    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // Create() meets it.
    std::ofstream(m_dir.File("other.txt")) << "keep me";
    // Create() has to refuse whatever already has the name, a module's file or a foreign one, and
    // leave its content alone.
    for (const std::string& existing : {file, m_dir.File("other.txt")}) {
        auto again = ZemModule::Create(existing, ModuleCreateOptions{});
        ASSERT_FALSE(again.ok());
        EXPECT_NE(again.error().find("already exists"), std::string::npos) << again.error();
    }
    std::ifstream kept(m_dir.File("other.txt"));
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_EQ(Listing(m_dir.File("")), (std::vector<std::string>{"m.db", "other.txt"}));
}

TEST_F(StateFileTest, CreateRefusesOptionsItCannotHonour)
{
    const struct
    {
        const char* name;
        ModuleCreateOptions options;
    } cases[] = {
        {"generation 3", {3}},
        {"empty tpId", {2, ""}},
        {"tpId of 17 characters", {2, "ABCDEFGHIJKLMNOPQ"}},
        {"tpId with a blank", {2, "AB CD"}},
        {"PIN of five digits", {2, "X", 1, "12345"}},
        {"PIN with a letter", {2, "X", 1, "12345a"}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ZemModule::Create(m_dir.File("x.db"), c.options).ok()) << c.name;
        // Checked after each case because all of them use the same name: a file left by one would
        // make the next fail for existing, not for its option.
        EXPECT_TRUE(fs::is_empty(m_dir.File(""))) << c.name << ": nothing left behind";
    }
}

TEST_F(StateFileTest, EverythingCountedSurvivesReopening)
{
    const std::string file = m_dir.File("m.db");
    CreateModule(file);
    Bytes report;
    Bytes status;
    {
        // This module must be gone before the file is opened again below, hence the inner block.
        auto module = ZemModule::Open(file);
        ASSERT_TRUE(module.ok()) << module.error();
        (*module)->Process(kSelect);
        // The two dates lie in neighbouring months, so the report over a span of months has more
        // than one month to add up.
        for (const char* date : {"20261130", "20261201"})
            EXPECT_EQ(Sw((*module)->Process(Sale(date))), sw::kOk);
        (*module)->Process(Command(0x80, 0x42, 0x01, 0, test::ReportDateTime()));
        // Sold after the closing, so it counts in the new open period as well as in its month.
        EXPECT_EQ(Sw((*module)->Process(
                      Command(0x80, 0x40, 0, 0, test::SaleRequest({Container(2, 50, 10, H("07 00"))})))),
                  sw::kOk);
        report = Data((*module)->Process(
            Command(0x80, 0x42, 0x03, 0, Cat({test::ReportDateTime(), H("D0 03 20 26 01 D1 03 20 26 12")}))));
        status = (*module)->Process(H("00 CA 01 F1 00"));
    }
    auto module = ZemModule::Open(file);
    ASSERT_TRUE(module.ok()) << module.error();
    (*module)->Process(kSelect);
    const Bytes again = Data((*module)->Process(
        Command(0x80, 0x42, 0x03, 0, Cat({test::ReportDateTime(), H("D0 03 20 26 01 D1 03 20 26 12")}))));
    // Same report but for the report number (D5 at bytes 19-22) and the signature.
    ASSERT_EQ(again.size(), report.size());
    // 19 bytes of earlier elements, then the tag and length of D5: its four value bytes start at
    // 21.
    const std::size_t reportNo = 3 + 10 + 6 + 2;
    EXPECT_EQ(Bytes(again.begin(), again.begin() + reportNo),
              Bytes(report.begin(), report.begin() + reportNo));
    // The number is stored with its highest byte first, so its last byte, at 24, is one higher.
    // Comparing that byte alone is enough while the number is small.
    EXPECT_EQ(again[reportNo + 3], report[reportNo + 3] + 1);
    // Everything between the report number and the 48 signature bytes must be equal, and that is
    // where the totals are.
    EXPECT_EQ(Bytes(again.begin() + reportNo + 4, again.end() - 48),
              Bytes(report.begin() + reportNo + 4, report.end() - 48));
    const Bytes statusAgain = (*module)->Process(H("00 CA 01 F1 00"));
    EXPECT_EQ(Bytes(statusAgain.begin(), statusAgain.begin() + 40),
              Bytes(status.begin(), status.begin() + 40));

    // The open period holds only the sale after the signed closing.
    const std::vector<Tlv> period =
        test::Elements(Data((*module)->Process(Command(0x80, 0x42, 0x02, 0, test::ReportDateTime()))));
    // D2 carries the running transaction number, 3, although the period holds a single sale. E2
    // comes last and there is no E1, because both sales in container 1 were closed before.
    ASSERT_EQ(period.size(), 8u);
    EXPECT_EQ(period[4].tag, 0xD2);
    EXPECT_EQ(period[4].value, H("00 00 00 03"));
    EXPECT_EQ(period[7].tag, 0xE2);
}

// Every kind of file the module refuses: the reason is named with the file, and neither
// the file nor anything beside it changes, not even its size.
TEST_F(StateFileTest, RefusedFilesStayByteForByte)
{
    const std::string good = m_dir.File("good.db");
    CreateModule(good);
    ASSERT_EQ(SellOnce(good), sw::kOk);
    const Bytes goodBytes = ReadBytes(good);
    ModuleState goodState;
    // Decoding gives the slot offsets, the save number and the slot in use. The damaged files
    // below are built from these, not from fixed positions.
    const Result<DecodedState> decoded = DecodeStateFile(goodBytes, goodState);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const StateLayout& layout = decoded->layout;

    const std::string folder = m_dir.File("refused");
    fs::create_directory(folder);
    const auto file = [&folder](const std::string& name) { return folder + "/" + name; };
    const auto put = [&file](const std::string& name, const Bytes& bytes) {
        WriteBytes(file(name), bytes);
        return file(name);
    };
    const auto changed = [&goodBytes](std::size_t at, std::uint8_t value) {
        Bytes b = goodBytes;
        b[at] = value;
        return b;
    };
    // Encodes a complete slot with this file's own identity digest, so it passes as undamaged and
    // the refusal has to come from the later check the case is after.
    const auto slotWith = [&](const ModuleState& state, std::uint64_t saveNumber, int slot) {
        Bytes b = goodBytes;
        const Result<Bytes> bytes = EncodeStateSlot(state, saveNumber, layout.identityDigest);
        EXPECT_TRUE(bytes.ok());
        std::copy(bytes->begin(), bytes->end(),
                  b.begin() + static_cast<std::ptrdiff_t>(layout.SlotOffset(slot)));
        return b;
    };
    ModuleState outOfRange = goodState;
    outOfRange.lifecycle = 9;
    // Relies on each call of LegacyModuleState() making its own keys: the certificate comes from a
    // second call and does not match the private key of the first.
    ModuleState foreignCertificate = test::LegacyModuleState();
    foreignCertificate.certificate = test::LegacyModuleState().certificate;
    const Bytes foreignCertificateFile = [&] {
        const Result<Bytes> identity = EncodeIdentityBlock(foreignCertificate, kStateBlock);
        const Result<Bytes> whole = EncodeStateFile(identity.value(), kStateBlock, foreignCertificate);
        return whole.value();
    }();
    // The fixed seed gives the same noise in each run. It is as long as a real file, so the size
    // alone does not give it away.
    std::mt19937 random(7);
    Bytes noise(3 * kStateBlock);
    for (std::uint8_t& b : noise)
        b = static_cast<std::uint8_t>(random());

    // The earlier SQLite format, damaged in the ways its reader checks.
    const std::string legacy = m_dir.File("legacy.db");
    {
        // The block ends the writer before the file is copied, so the copies start from a closed
        // database.
        test::LegacyStateFile writer(legacy, test::LegacyModuleState());
    }
    const auto legacyCopy = [&](const std::string& name, const std::string& damage) {
        fs::copy_file(legacy, file(name));
        if (!damage.empty())
            Sql(file(name), damage);
        return file(name);
    };
    const Bytes legacyBytes = ReadBytes(legacy);

    std::string otherCertificate = test::Hex(test::LegacyModuleState().certificate);
    // An SQLite blob literal x'..' takes hex digits only, so the blanks have to go before the text
    // is put into the statement.
    otherCertificate.erase(std::remove(otherCertificate.begin(), otherCertificate.end(), ' '),
                           otherCertificate.end());
    const std::string busy = file("busy-new.db");
    fs::copy_file(good, busy);
    const std::string busyLegacy = legacyCopy("busy-legacy.db", "");

    // The expected reasons also fix the order of the checks. A changed version or slot size lies
    // in the identity block, yet is reported as such and not as damage to that block, so both are
    // looked at before its integrity. A slot size too large makes the file shorter than its
    // layout, hence "cut short". A slot with a bad lifecycle but the next save number is refused;
    // the older good slot does not stand in for it. A save number five ahead cannot come from
    // alternating saves, where the two slots are one apart.
    const struct
    {
        std::string file;
        const char* reason;
    } cases[] = {
        {put("empty.db", {}), "not a module state file"},
        {put("text.db", ToBytes("this is not a module")), "not a module state file"},
        {put("noise.db", noise), "not a module state file"},
        {put("magic-only.db", ToBytes("KZEMSTAT")), "cut short"},
        {put("cut-header.db", Bytes(goodBytes.begin(), goodBytes.begin() + 100)), "cut short"},
        {put("cut-identity.db", Bytes(goodBytes.begin(), goodBytes.begin() + kStateBlock)), "cut short"},
        {put("cut-slot-a.db", Bytes(goodBytes.begin(), goodBytes.begin() + kStateBlock + 40)), "cut short"},
        {put("cut-slot-b.db",
             Bytes(goodBytes.begin(), goodBytes.end() - static_cast<std::ptrdiff_t>(layout.slotSize))),
         "cut short"},
        {put("cut-last-byte.db", Bytes(goodBytes.begin(), goodBytes.end() - 1)), "cut short"},
        {put("longer.db", Cat({goodBytes, H("00")})), "longer than its layout"},
        {put("version.db", changed(9, 2)), "unsupported state format version 2"},
        {put("slot-size.db", changed(14, 0x20)), "cut short"},
        {put("identity.db", changed(40, static_cast<std::uint8_t>(goodBytes[40] ^ 1))), "identity block"},
        {put("both-slots.db",
             [&] {
                 // One bit is flipped in each slot. With only one of them damaged the file would
                 // still open from the other.
                 Bytes b = changed(layout.SlotOffset(0) + 20,
                                   static_cast<std::uint8_t>(goodBytes[layout.SlotOffset(0) + 20] ^ 1));
                 b[layout.SlotOffset(1) + 20] ^= 1;
                 return b;
             }()),
         "neither copy"},
        {put("out-of-range.db", slotWith(outOfRange, decoded->saveNumber + 1, 1 - decoded->slot)),
         "lifecycle"},
        {put("not-following.db", slotWith(goodState, decoded->saveNumber + 5, 1 - decoded->slot)),
         "do not follow"},
        {put("foreign-certificate.db", foreignCertificateFile), "does not belong"},
        {busy, "in use"},
        {put("legacy-cut.db", Bytes(legacyBytes.begin(), legacyBytes.begin() + 4096)), "corrupt"},
        {legacyCopy("foreign.db", "DROP TABLE module; DROP TABLE totals; PRAGMA application_id = 0"),
         "not a module state file"},
        {legacyCopy("app.db", "PRAGMA application_id = 1"), "not a module state file"},
        {legacyCopy("legacy-version.db", "PRAGMA user_version = 9"), "version 9"},
        {legacyCopy("seq.db", "UPDATE module SET value = 'x' WHERE key = 'seq_no'"), "seq_no"},
        {legacyCopy("life.db", "UPDATE module SET value = 9 WHERE key = 'lifecycle'"), "lifecycle"},
        {legacyCopy("nokey.db", "DELETE FROM module WHERE key = 'private_key'"), "private_key"},
        {legacyCopy("key.db", "UPDATE module SET value = x'3003020100' WHERE key = 'private_key'"),
         "private key"},
        {legacyCopy("cert.db",
                    "UPDATE module SET value = x'" + otherCertificate + "' WHERE key = 'certificate'"),
         "does not belong"},
        {legacyCopy("row.db", "INSERT INTO container_totals VALUES(202613, 1, 5, 0, x'1900', 0, 1)"),
         "container"},
        {legacyCopy("period.db", "DELETE FROM totals WHERE scope = 0"), "period"},
        {busyLegacy, "in use"},
    };

    // Stays open to the end of the test, so opening the same file again from this very process
    // must be refused too.
    auto holder = ZemModule::Open(busy);
    ASSERT_TRUE(holder.ok()) << holder.error();
    const OtherProcessHolding other(busyLegacy);
    std::map<std::string, Bytes> before;
    // Read only after the holders have opened their files, so nothing they do on opening counts as
    // a change. Reading also opens and closes the busy file in this process, which drops a POSIX
    // record lock; the refusal as in use has to hold even so.
    for (const auto& c : cases)
        before[c.file] = ReadBytes(c.file);
    const std::vector<std::string> listing = Listing(folder);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto module = ZemModule::Open(c.file);
        ASSERT_FALSE(module.ok());
        EXPECT_NE(module.error().find(c.reason), std::string::npos) << module.error();
        EXPECT_NE(module.error().find(c.file), std::string::npos) << module.error();
        EXPECT_EQ(ReadBytes(c.file), before[c.file]) << "the refused file was changed";
        // Catches logs, journals and temporary files that a refused open might leave behind.
        EXPECT_EQ(Listing(folder), listing) << "files appeared or went beside it";
    }

    // Kept apart from the cases above because there are no file bytes to compare: one name does
    // not exist and the other is the folder itself.
    const struct
    {
        std::string file;
        const char* reason;
    } absent[] = {{m_dir.File("missing.db"), "cannot be opened"}, {m_dir.File(""), "not a regular file"}};
    for (const auto& c : absent) {
        auto module = ZemModule::Open(c.file);
        ASSERT_FALSE(module.ok()) << c.file;
        EXPECT_NE(module.error().find(c.reason), std::string::npos) << module.error();
    }
    EXPECT_FALSE(fs::exists(m_dir.File("missing.db")));
}

// A save writes one slot; cut off after any of its bytes, or with its bytes written in any
// order, the file opens with the state before the save or, once whole, the one after it.
TEST_F(StateFileTest, ASaveCutOffAtAnyByteLeavesTheOldOrTheNewState)
{
    const std::string file = m_dir.File("m.db");
    CreateModule(file);
    ASSERT_EQ(SellOnce(file), sw::kOk);
    const Bytes old = ReadBytes(file);
    ASSERT_EQ(SellOnce(file), sw::kOk);
    const Bytes next = ReadBytes(file);
    ASSERT_EQ(old.size(), next.size());

    // Narrows the save to the range from first up to end where the two files differ. The byte at
    // each edge differs, so a copy that stops before end is never the complete new file.
    std::size_t first = 0;
    while (first < old.size() && old[first] == next[first])
        ++first;
    std::size_t end = old.size();
    while (end > first && old[end - 1] == next[end - 1])
        --end;
    ASSERT_LT(first, end);
    EXPECT_GE(first, kStateBlock) << "the identity block is never written again";
    EXPECT_LT(end - first, 512u) << "a save is one small write";

    // At cut == first nothing has been written and the old state is expected; at cut == end the
    // file equals next and two transactions are expected. Every cut in between must give one.
    for (std::size_t cut = first; cut <= end; ++cut) {
        Bytes torn = old;
        std::copy(next.begin() + static_cast<std::ptrdiff_t>(first),
                  next.begin() + static_cast<std::ptrdiff_t>(cut),
                  torn.begin() + static_cast<std::ptrdiff_t>(first));
        WriteBytes(file, torn);
        ASSERT_EQ(Transactions(file), cut == end ? 2u : 1u) << "cut after byte " << cut;
        ASSERT_EQ(ReadBytes(file), torn) << "opening wrote to the file";
    }

    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        Bytes torn = old;
        bool whole = true;
        for (std::size_t i = first; i < end; ++i) {
            if (random() % 2)
                torn[i] = next[i];
            // A byte left out but equal in both files does no harm, so whole compares content and
            // not which bytes were picked.
            whole = whole && torn[i] == next[i];
        }
        WriteBytes(file, torn);
        ASSERT_EQ(Transactions(file), whole ? 2u : 1u) << "round " << round;
    }

    // After a cut-off save the module goes on from the state before it.
    Bytes torn = old;
    // Half of the save is written, which leaves its slot damaged and the other slot with one
    // transaction.
    std::copy(next.begin() + static_cast<std::ptrdiff_t>(first),
              next.begin() + static_cast<std::ptrdiff_t>((first + end) / 2),
              torn.begin() + static_cast<std::ptrdiff_t>(first));
    WriteBytes(file, torn);
    // Two sales, because saves alternate: the first overwrites the damaged slot, the second goes
    // to the other one. Together with the sale that survived that makes 3.
    ASSERT_EQ(SellOnce(file), sw::kOk);
    ASSERT_EQ(SellOnce(file), sw::kOk);
    EXPECT_EQ(Transactions(file), 3u);
}

TEST_F(StateFileTest, AFailedSaveChangesNothingAndTheNextOneGoesOn)
{
    const std::string file = m_dir.File("m.db");
    CreateModule(file);
    auto module = ZemModule::Open(file);
    ASSERT_TRUE(module.ok()) << module.error();
    (*module)->Process(kSelect);
    ASSERT_EQ(Sw((*module)->Process(Sale())), sw::kOk);
    {
        // The next save goes to the second slot, which lies beyond this limit.
        const FileSizeLimit limit(2 * kStateBlock);
        // Repeated on purpose. If a failed save moved on to the other slot, the second try would
        // land below the limit, succeed, and overwrite the only good copy.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Sw((*module)->Process(Sale())), sw::kMemoryFailure);
        EXPECT_EQ((*module)->Info().transactions, 1u);
    }
    const std::vector<Tlv> answer = test::Elements(Data((*module)->Process(Sale())));
    ASSERT_GE(answer.size(), 3u);
    // The refused sales used up no number: the next good one is 2.
    EXPECT_EQ(answer[2].value, H("00 00 00 02"));
    // Lets go of the file, which could not be opened again otherwise.
    module.value().reset();
    EXPECT_EQ(Transactions(file), 2u);
    EXPECT_EQ(Listing(m_dir.File("")), std::vector<std::string>{"m.db"});
}

// Months fill the slots; the file is then written anew with larger ones, which needs room:
// without it the sale is refused and nothing changes.
TEST_F(StateFileTest, MoreMonthsThanTheSlotsHoldEnlargeTheFile)
{
    const std::string file = m_dir.File("m.db");
    CreateModule(file);
    auto module = ZemModule::Open(file);
    ASSERT_TRUE(module.ok()) << module.error();
    (*module)->Process(kSelect);
    int month = 0;
    const auto date = [](int i) {
        return std::to_string(2001 + i / 12) + std::to_string(101 + i % 12).substr(1) + "15";
    };
    while (fs::file_size(file) == 3 * kStateBlock) {
        ASSERT_LT(month, 255);
        const Bytes before = ReadBytes(file);
        {
            const FileSizeLimit limit(3 * kStateBlock);
            const std::uint16_t status = Sw((*module)->Process(Sale(date(month).c_str())));
            if (status == sw::kMemoryFailure) {
                EXPECT_EQ((*module)->Info().transactions, static_cast<std::uint32_t>(month));
                EXPECT_EQ((*module)->Info().monthsStored, static_cast<std::size_t>(month))
                    << "the refused sale's month stays out";
                EXPECT_EQ(ReadBytes(file), before);
                EXPECT_EQ(Listing(m_dir.File("")), std::vector<std::string>{"m.db"});
                break;
            }
            ASSERT_EQ(status, sw::kOk) << date(month);
        }
        ++month;
    }
    EXPECT_GT(month, 20) << "a slot of one block holds many months";
    ASSERT_EQ(Sw((*module)->Process(Sale(date(month).c_str()))), sw::kOk);
    EXPECT_GT(fs::file_size(file), 3 * kStateBlock);
    for (++month; month < 120; ++month)
        ASSERT_EQ(Sw((*module)->Process(Sale(date(month).c_str()))), sw::kOk) << date(month);
    module.value().reset();

    auto again = ZemModule::Open(file);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ((*again)->Info().transactions, 120u);
    EXPECT_EQ((*again)->Info().monthsStored, 120u);
    EXPECT_EQ((*again)->Info().firstMonth, 200101u);
    EXPECT_EQ(Listing(m_dir.File("")), std::vector<std::string>{"m.db"});
    auto second = ZemModule::Open(file);
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
}

// The session sets a module's file aside under another name and makes a new module under
// the old one; the module still open must never replace that new file when it grows.
TEST_F(StateFileTest, AFileMovedAsideIsNeverReplacedByTheModuleStillOpen)
{
    const std::string file = m_dir.File("zem-state.db");
    CreateModule(file);
    auto module = ZemModule::Open(file);
    ASSERT_TRUE(module.ok()) << module.error();
    (*module)->Process(kSelect);
    // An open file follows the rename, so the module keeps saving into the file now called
    // zem-state-old1.db, while the path it was opened with soon names another module's file.
    fs::rename(file, m_dir.File("zem-state-old1.db"));
    CreateModule(file);
    const Bytes fresh = ReadBytes(file);

    std::uint16_t status = sw::kOk;
    int month = 0;
    // Sells one new month after another until the slots are full. Growing would mean putting a new
    // file under the old path, so that sale must be refused. The bound of 200 only stops a loop
    // that never gets there.
    for (; month < 200 && status == sw::kOk; ++month) {
        const std::string date =
            std::to_string(2001 + month / 12) + std::to_string(101 + month % 12).substr(1) + "15";
        status = Sw((*module)->Process(Sale(date.c_str())));
    }
    EXPECT_EQ(status, sw::kMemoryFailure) << "the state never outgrew its slots";
    EXPECT_EQ(ReadBytes(file), fresh);
    // Taken from the running module before it closes; the moved file must then show the same
    // count, so no accepted sale is lost.
    const std::uint32_t counted = (*module)->Info().transactions;
    module.value().reset();
    EXPECT_EQ(Transactions(m_dir.File("zem-state-old1.db")), counted);
    EXPECT_EQ(Transactions(file), 0u);
}

} // namespace
} // namespace kasse
