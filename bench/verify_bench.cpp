// The journal audit against the least work it must do, measured in the same run; and the
// peak memory and time of the kasse-verify program over journals of several sizes.
//
//   kasse-bench-verify [TRANSACTIONS] [ROUNDS] [SEED]
//   kasse-bench-verify memory [ROUNDS] [TRANSACTIONS...]
//
// The journal: TRANSACTIONS generated sales (default 10,000) made by the register itself,
// RegisterSession::RunMass with the built-in module on a data folder of its own, at most
// 5 lines a sale. Making it takes a few milliseconds a sale, so the data folder is kept
// under $TMPDIR (else /tmp), named by kCacheVersion, the count and the seed; delete it to
// make it again.
//
// Audit side: AuditJournals on the journal folder, as `kasse-verify journal` runs it.
// Floor, on the journal's own bytes: per transaction one SHA-1 of its item list and one
// ECDSA-SHA256 verification on secp192r1 of its signed data (OpenSSL EVP, a public key
// of its own, the signatures made beforehand). One untimed run of each side first warms
// the page cache and the library; then ROUNDS (default 3) of each, alternating which
// side goes first, and the medians.
//
// memory: `kasse-verify journal FOLDER` run as its own process on the journals of each
// size (default 10,000 and 100,000 transactions, seed 1), ROUNDS times each (default 3),
// the sizes alternating; its peak resident memory (max RSS of the whole process) and its
// wall and CPU time, with min and median per size. The program is taken from $KASSE_VERIFY,
// else from the build folder this benchmark is in. Journals are made in a child process,
// so that this one stays small: a spawned program's max RSS counts the spawning
// process's peak.

#include "core/base_codec.h"
#include "floor_signing.h"
#include "session/register_session.h"
#include "verify/certificate_store.h"
#include "verify/journal_audit.h"
#include "verify/journal_reader.h"
#include "verify/sale_elements.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kasse::Bytes;
using kasse::MdCtxPtr;
using kasse::PkeyPtr;

// Raise when the register's journal or the generator changes, so that an old cache is
// not measured.
constexpr const char* kCacheVersion = "v1";
constexpr int kMaxLines = 5;
constexpr double kTarget = 1.25;
constexpr long kMemoryTargetKb = 32 * 1024;

[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "kasse-bench-verify: %s\n", text.c_str());
    std::exit(1);
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0)
        return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

fs::path CacheBase()
{
    const char* base = std::getenv("TMPDIR");
    return base && *base ? fs::path(base) : fs::path("/tmp");
}

// Runs the generator into a fresh data folder; the folder is renamed into place only when
// complete, so a stopped run leaves no half journal behind as the cache.
void Generate(const fs::path& root, int transactions, unsigned seed)
{
    const fs::path building = root.string() + ".part";
    std::error_code ignored;
    fs::remove_all(building, ignored);

    kasse::SessionOptions options;
    options.data.root = building;
    options.usePcsc = false;
    options.transportPin = "123456";
    std::vector<std::string> notices;
    options.notice = [&notices](const std::string& text) { notices.push_back(text); };
    auto opened = kasse::RegisterSession::Open(std::move(options));
    if (!opened)
        Fail("cannot open the register: " + opened.error());
    std::unique_ptr<kasse::RegisterSession> owned = std::move(opened).value();
    kasse::RegisterSession& session = *owned;
    if (const kasse::Status started = session.Start(); !started)
        Fail("cannot start the register: " + started.error());
    if (!session.Journal().IsOpen())
        Fail("the module was not activated: " +
             (notices.empty() ? std::string("no notice") : notices.back()));
    session.Seed(seed);
    kasse::MassOptions mass;
    mass.transactions = transactions;
    mass.maxLines = kMaxLines;
    if (const auto ran = session.RunMass(mass); !ran)
        Fail("generation stopped: " + ran.error());
    if (const kasse::Status closed = session.Close(); !closed)
        Fail("cannot close the journal: " + closed.error());
    owned.reset();
    fs::rename(building, root);
}

// What the floor needs of one transaction: its item list, its signed data, and a
// signature of the floor's own key over the signed data (DER, as EVP takes it).
struct Sale
{
    Bytes itemList;
    Bytes signedData;
    Bytes signature;
};

std::vector<Sale> ReadSales(const fs::path& journalFolder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(journalFolder)) {
        const std::string name = entry.path().filename().string();
        if (kasse::IsJournalFileName(name) && name[17] == 'S')
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Sale> sales;
    for (const fs::path& file : files) {
        auto opened = kasse::JournalReader::Open(file);
        if (!opened)
            Fail("cannot read " + file.string() + ": " + opened.error());
        kasse::JournalReader reader = std::move(opened).value();
        while (const auto record = reader.Next()) {
            if (record->name != "transactionEncoded")
                continue;
            const auto items = kasse::Base64DecodeStrict(record->ChildText("itemListEncoded").value_or(""));
            const auto request =
                kasse::Base64DecodeStrict(record->ChildText("transactionRequest").value_or(""));
            const auto response =
                kasse::Base64DecodeStrict(record->ChildText("transactionResponse").value_or(""));
            if (!items || !request || !response)
                Fail("an unreadable transaction in " + file.string());
            const auto answer = kasse::DecodeTransactionResponse(*response);
            if (!answer)
                Fail("an unreadable response in " + file.string() + ": " + answer.error());
            sales.push_back({*items, kasse::TransactionSignedData(*request, *response, *answer), {}});
        }
    }
    return sales;
}

// The public half alone, as a certificate would carry it.
PkeyPtr PublicOnly(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        Fail("cannot export the public key");
    const unsigned char* p = der;
    PkeyPtr result(d2i_PUBKEY(nullptr, &p, length));
    OPENSSL_free(der);
    if (!result)
        Fail("cannot read the public key back");
    return result;
}

struct Timing
{
    double wall = 0;
    double cpu = 0;
};

Timing TimeAudit(const fs::path& journalFolder, std::size_t expected)
{
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    const kasse::JournalAudit audit = kasse::AuditJournals({journalFolder});
    const Timing timing{Seconds(Clock::now() - start), CpuSeconds() - cpu};
    if (!audit.Passed() || static_cast<std::size_t>(audit.counts.transactions) != expected ||
        audit.counts.valid != audit.counts.transactions + audit.counts.reports)
        Fail("the audit did not pass: " + std::to_string(audit.Errors()) + " errors, " +
             std::to_string(audit.counts.valid) + " valid of " + std::to_string(audit.counts.transactions) +
             " transactions and " + std::to_string(audit.counts.reports) + " reports");
    return timing;
}

Timing TimeFloor(const std::vector<Sale>& sales, EVP_PKEY* key)
{
    int verified = 0;
    unsigned check = 0;
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    for (const Sale& sale : sales) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_Digest(sale.itemList.data(), sale.itemList.size(), digest, &length, EVP_sha1(), nullptr) == 1)
            check += digest[0];
        MdCtxPtr ctx(EVP_MD_CTX_new());
        if (ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx.get(), sale.signature.data(), sale.signature.size(), sale.signedData.data(),
                             sale.signedData.size()) == 1)
            ++verified;
    }
    const Timing timing{Seconds(Clock::now() - start), CpuSeconds() - cpu};
    if (static_cast<std::size_t>(verified) != sales.size())
        Fail("the floor verified " + std::to_string(verified) + " of " + std::to_string(sales.size()) +
             " signatures (check " + std::to_string(check) + ")");
    return timing;
}

fs::path CacheRoot(int transactions, unsigned seed)
{
    return CacheBase() / ("kasse-bench-verify-" + std::string(kCacheVersion) + "-" +
                          std::to_string(transactions) + "-seed" + std::to_string(seed));
}

// The journal folder of that many sales, made first when there is none.
fs::path JournalFolder(int transactions, unsigned seed, bool inChild)
{
    const fs::path root = CacheRoot(transactions, seed);
    const kasse::DataFolder data{root};
    if (fs::is_directory(data.Journal())) {
        std::printf("journal: %s (kept from an earlier run)\n", data.Journal().c_str());
        return data.Journal();
    }
    std::printf("journal: making %d sales in %s ...\n", transactions, root.c_str());
    std::fflush(stdout);
    const auto start = Clock::now();
    if (!inChild) {
        Generate(root, transactions, seed);
    } else {
        const pid_t child = fork();
        if (child < 0)
            Fail("cannot fork");
        if (child == 0) {
            Generate(root, transactions, seed);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            Fail("making the journal failed");
    }
    const double took = Seconds(Clock::now() - start);
    std::printf("journal: made in %.1f s (%.2f ms a sale)\n", took, took * 1e3 / transactions);
    return data.Journal();
}

std::uintmax_t FolderBytes(const fs::path& folder)
{
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        bytes += entry.file_size();
    return bytes;
}

int RunFloor(int argc, char** argv)
{
    const int transactions = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const long seedArgument = argc > 3 ? std::atol(argv[3]) : 1;
    if (transactions < 1 || rounds < 1 || seedArgument < 0) {
        std::fprintf(stderr, "usage: kasse-bench-verify [TRANSACTIONS] [ROUNDS] [SEED]\n"
                             "       kasse-bench-verify memory [ROUNDS] [TRANSACTIONS...]\n");
        return 2;
    }
    const auto seed = static_cast<unsigned>(seedArgument);
    const fs::path journal = JournalFolder(transactions, seed, false);

    std::vector<Sale> sales = ReadSales(journal);
    if (sales.size() != static_cast<std::size_t>(transactions))
        Fail("the journal holds " + std::to_string(sales.size()) + " transactions, not " +
             std::to_string(transactions));
    const std::uintmax_t journalBytes = FolderBytes(journal);
    std::size_t itemBytes = 0;
    std::size_t signedBytes = 0;
    for (const Sale& sale : sales) {
        itemBytes += sale.itemList.size();
        signedBytes += sale.signedData.size();
    }

    const PkeyPtr key = kasse::bench::FloorKey();
    if (!key)
        Fail("cannot make a prime192v1 key");
    for (Sale& sale : sales) {
        sale.signature = kasse::bench::FloorSign(key.get(), sale.signedData);
        if (sale.signature.empty())
            Fail("cannot sign");
    }
    const PkeyPtr publicKey = PublicOnly(key.get());

    const auto count = sales.size();
    std::printf("%zu transactions; journal files %.1f MB; per transaction: item list %zu bytes, signed data "
                "%zu bytes\n\n",
                count, static_cast<double>(journalBytes) / 1e6, itemBytes / count, signedBytes / count);

    (void)TimeAudit(journal, count);
    (void)TimeFloor(sales, publicKey.get());

    std::vector<double> auditWall, auditCpu, floorWall, floorCpu, ratios;
    std::printf("round |  audit wall    cpu |  floor wall    cpu | ratio wall   cpu\n");
    for (int r = 1; r <= rounds; ++r) {
        Timing audit;
        Timing floor;
        if (r % 2) {
            audit = TimeAudit(journal, count);
            floor = TimeFloor(sales, publicKey.get());
        } else {
            floor = TimeFloor(sales, publicKey.get());
            audit = TimeAudit(journal, count);
        }
        auditWall.push_back(audit.wall);
        auditCpu.push_back(audit.cpu);
        floorWall.push_back(floor.wall);
        floorCpu.push_back(floor.cpu);
        ratios.push_back(audit.wall / floor.wall);
        std::printf("%5d | %9.0f ms %6.0f | %9.0f ms %6.0f | %10.3f %5.3f\n", r, audit.wall * 1e3,
                    audit.cpu * 1e3, floor.wall * 1e3, floor.cpu * 1e3, audit.wall / floor.wall,
                    audit.cpu / floor.cpu);
        std::fflush(stdout);
    }
    const double aw = Median(auditWall);
    const double fw = Median(floorWall);
    const double perSale = 1e6 / static_cast<double>(count); // µs per transaction
    std::printf("\nmedians: audit %.0f ms (%.1f us a transaction, cpu %.0f ms); floor %.0f ms (%.1f us, cpu "
                "%.0f ms)\n",
                aw * 1e3, aw * perSale, Median(auditCpu) * 1e3, fw * 1e3, fw * perSale,
                Median(floorCpu) * 1e3);
    const double ratio = aw / fw;
    std::printf("ratio of the medians %.3f (cpu %.3f), median of the round ratios %.3f; target at most %.2f: "
                "%s\n",
                ratio, Median(auditCpu) / Median(floorCpu), Median(ratios), kTarget,
                ratio <= kTarget ? "met" : "missed");
    return 0;
}

// kasse-verify from $KASSE_VERIFY, else beside this program in the same build folder.
fs::path VerifyProgram()
{
    if (const char* given = std::getenv("KASSE_VERIFY"); given && *given)
        return given;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path program = self.parent_path().parent_path() / "src" / "verify" / "kasse-verify";
    if (ec || !fs::exists(program))
        Fail("no kasse-verify beside this program (build it, or set KASSE_VERIFY)");
    return program;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

long OwnPeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct ProgramRun
{
    double wall = 0;
    double cpu = 0;
    long peakKb = 0;
};

// `kasse-verify journal FOLDER`, its answer thrown away; it must pass.
ProgramRun RunVerify(const fs::path& program, const fs::path& folder)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string programText = program.string();
    const std::string folderText = folder.string();
    std::string command = "journal";
    char* args[] = {const_cast<char*>(programText.c_str()), command.data(),
                    const_cast<char*>(folderText.c_str()), nullptr};
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, programText.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        Fail("cannot start " + programText);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        Fail("lost " + programText);
    ProgramRun run;
    run.wall = Seconds(Clock::now() - start);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.peakKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(programText + " journal " + folderText + " did not pass (status " + std::to_string(status) +
             ")");
    return run;
}

int RunMemory(int argc, char** argv)
{
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<int> counts;
    for (int i = 3; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {10000, 100000};
    if (rounds < 1 || std::any_of(counts.begin(), counts.end(), [](int n) { return n < 1; })) {
        std::fprintf(stderr, "usage: kasse-bench-verify memory [ROUNDS] [TRANSACTIONS...]\n");
        return 2;
    }
    const fs::path program = VerifyProgram();
    std::vector<fs::path> folders;
    for (const int count : counts)
        folders.push_back(JournalFolder(count, 1, true));
    std::printf("program: %s\nload average at the start: %s\n", program.c_str(), LoadAverage().c_str());
    std::printf("this process's own peak: %ld kB (a spawned program's figure includes it)\n\n", OwnPeakKb());

    for (const fs::path& folder : folders)
        (void)RunVerify(program, folder); // page cache
    std::vector<std::vector<ProgramRun>> runs(counts.size());
    std::printf("round | transactions | journal MB |    wall     cpu | max RSS kB\n");
    for (int r = 1; r <= rounds; ++r) {
        for (std::size_t k = 0; k < counts.size(); ++k) {
            const std::size_t i = r % 2 ? k : counts.size() - 1 - k;
            const ProgramRun run = RunVerify(program, folders[i]);
            runs[i].push_back(run);
            std::printf("%5d | %12d | %10.1f | %6.2f s %6.2f | %10ld\n", r, counts[i],
                        static_cast<double>(FolderBytes(folders[i])) / 1e6, run.wall, run.cpu, run.peakKb);
            std::fflush(stdout);
        }
    }
    std::printf("load average at the end: %s\n\n", LoadAverage().c_str());

    std::printf(
        "transactions | wall min / median | cpu min / median | max RSS min / median | per MB of journal\n");
    bool met = true;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        std::vector<double> wall, cpu, peak;
        for (const ProgramRun& run : runs[i]) {
            wall.push_back(run.wall);
            cpu.push_back(run.cpu);
            peak.push_back(static_cast<double>(run.peakKb));
        }
        const double megabytes = static_cast<double>(FolderBytes(folders[i])) / 1e6;
        const double peakMax = *std::max_element(peak.begin(), peak.end());
        met = met && peakMax < kMemoryTargetKb;
        std::printf("%12d | %6.2f / %6.2f s | %6.2f / %6.2f s | %8.0f / %8.0f kB | %.0f kB\n", counts[i],
                    *std::min_element(wall.begin(), wall.end()), Median(wall),
                    *std::min_element(cpu.begin(), cpu.end()), Median(cpu),
                    *std::min_element(peak.begin(), peak.end()), Median(peak), Median(peak) / megabytes);
    }
    std::printf("target: max RSS under %ld kB in every run: %s\n", kMemoryTargetKb, met ? "met" : "missed");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "memory")
        return RunMemory(argc, argv);
    return RunFloor(argc, argv);
}
