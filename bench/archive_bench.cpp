// The archive's import against the audit alone, and a receipt's lookup in a large archive.
//
//   kasse-bench-archive [TRANSACTIONS] [ROUNDS] [SEED] [LOOKUP_ARCHIVE_SIZE]
//
// The journal: the one kasse-bench-verify makes and keeps ($TMPDIR/kasse-bench-verify-v1-
// COUNT-seedSEED, default 100,000 sales, seed 1); it is made here when missing, the same
// way (RegisterSession::RunMass with the built-in module, at most 5 lines a sale).
//
// Import: per round, AuditJournals on the folder (what `kasse-verify journal` does), then
// ImportJournals of the same folder into a new SQLite file and, when KASSE_TEST_POSTGRES
// names a server (run under tests/support/with-postgres), into an emptied PostgreSQL
// database; the order of the sides turns from round to round. Rates are transactions a
// second; the figure is each import's rate over the audit's of the same round.
//
// Lookup: the archive of each store is filled up to LOOKUP_ARCHIVE_SIZE transactions
// (default 1,000,000) of the same module with copies of the journal's records under
// further sequence numbers, then CheckBooks (what the receipt page asks) runs for 2,000
// sequence numbers spread over the whole range, after 200 untimed; the median and the 90th
// percentile.

#include "archive/archive_import.h"
#include "archive/archive_store.h"
#include "archive/receipt_books.h"
#include "session/register_session.h"
#include "verify/journal_audit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kCacheVersion = "v1"; // as kasse-bench-verify
constexpr int kMaxLines = 5;
constexpr double kImportTarget = 0.8;
constexpr double kLookupTargetMs = 2.0;

[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "kasse-bench-archive: %s\n", text.c_str());
    std::exit(1);
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

fs::path JournalFolder(int transactions, unsigned seed)
{
    const char* base = std::getenv("TMPDIR");
    const fs::path root = (base && *base ? fs::path(base) : fs::path("/tmp")) /
                          ("kasse-bench-verify-" + std::string(kCacheVersion) + "-" +
                           std::to_string(transactions) + "-seed" + std::to_string(seed));
    const kasse::DataFolder data{root};
    if (fs::is_directory(data.Journal()))
        return data.Journal();
    std::printf("journal: making %d sales in %s ...\n", transactions, root.c_str());
    std::fflush(stdout);
    const fs::path building = root.string() + ".part";
    std::error_code ignored;
    fs::remove_all(building, ignored);
    kasse::SessionOptions options;
    options.data.root = building;
    options.usePcsc = false;
    options.transportPin = "123456";
    options.notice = [](const std::string&) {};
    auto opened = kasse::RegisterSession::Open(std::move(options));
    if (!opened)
        Fail("cannot open the register: " + opened.error());
    kasse::RegisterSession& session = **opened;
    if (const kasse::Status started = session.Start(); !started || !session.Journal().IsOpen())
        Fail("cannot start the register");
    session.Seed(seed);
    kasse::MassOptions mass;
    mass.transactions = transactions;
    mass.maxLines = kMaxLines;
    if (const auto ran = session.RunMass(mass); !ran)
        Fail("generation stopped: " + ran.error());
    if (const kasse::Status closed = session.Close(); !closed)
        Fail("cannot close the journal: " + closed.error());
    fs::rename(building, root);
    return data.Journal();
}

struct Store
{
    std::string name;
    std::string location;
};

std::unique_ptr<kasse::ArchiveStore> FreshStore(const Store& store)
{
    if (kasse::IsPostgresLocation(store.location)) {
        auto connection = kasse::OpenPostgres(store.location);
        if (!connection ||
            !(*connection)->Execute("DROP SCHEMA IF EXISTS public CASCADE; CREATE SCHEMA public"))
            Fail("cannot empty the PostgreSQL database");
    } else {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(store.location + suffix);
    }
    auto opened = kasse::ArchiveStore::Open(store.location);
    if (!opened)
        Fail(store.name + ": " + opened.error());
    return std::move(opened).value();
}

double TimeAudit(const fs::path& folder, int expected)
{
    const auto start = Clock::now();
    const kasse::JournalAudit audit = kasse::AuditJournals({folder});
    const double took = Seconds(Clock::now() - start);
    if (!audit.Passed() || audit.counts.transactions != expected)
        Fail("the audit did not pass");
    return took;
}

double TimeImport(const Store& store, const fs::path& folder, int expected)
{
    auto archive = FreshStore(store);
    const auto start = Clock::now();
    const kasse::ImportSummary imported = kasse::ImportJournals(*archive, {folder});
    const double took = Seconds(Clock::now() - start);
    if (!imported.audit.Passed() || imported.audit.counts.transactions != expected ||
        imported.Count(kasse::PairStored::New) != 1)
        Fail(store.name + ": the import failed" +
             (imported.pairs.empty() ? std::string() : ": " + imported.pairs.front().why));
    return took;
}

// Copies of the journal's transactions under the numbers after them, up to `total`.
void FillUp(kasse::ArchiveStore& archive, std::int64_t total)
{
    std::vector<kasse::ArchivedRecord> originals;
    if (!archive.ForEachRecord(std::nullopt, true,
                               [&](const kasse::ArchivedRecord& r) { originals.push_back(r); }))
        Fail("cannot read the records");
    if (originals.empty())
        Fail("no records to copy");
    const std::int64_t have = static_cast<std::int64_t>(originals.size());
    if (!archive.BeginWrite())
        Fail("cannot begin");
    for (std::int64_t seq = have + 1; seq <= total; ++seq) {
        kasse::ArchivedRecord r = originals[static_cast<std::size_t>(seq % have)];
        r.seqNo = seq;
        r.index = seq + 1000000; // a place of its own in the pair
        if (!archive.AddRecord(r))
            Fail("cannot add a record");
    }
    if (!archive.Commit() || !archive.Analyze())
        Fail("cannot commit");
}

void Lookups(const Store& store, const fs::path& folder, std::int64_t total)
{
    auto archive = FreshStore(store);
    if (kasse::ImportJournals(*archive, {folder}).Count(kasse::PairStored::New) != 1)
        Fail(store.name + ": the import failed");
    const auto modules = archive->Modules();
    if (!modules || modules->empty())
        Fail(store.name + ": no module stored");
    const auto fillStart = Clock::now();
    FillUp(*archive, total);
    const double filled = Seconds(Clock::now() - fillStart);
    // A receipt of the module, its number set before each lookup; the signature of one
    // record in the journal, so most lookups find another signature under the number.
    kasse::ReceiptCheck receipt;
    receipt.module.tpId = modules->front().identity.tpId;
    receipt.module.tpIdNo = static_cast<std::uint32_t>(modules->front().identity.tpIdNo);
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> number(1, total + total / 100); // some beyond the end
    std::vector<double> ms;
    int found = 0;
    for (int i = 0; i < 2200; ++i) {
        receipt.module.seqNo = static_cast<std::uint32_t>(number(random));
        const auto start = Clock::now();
        const auto books = kasse::CheckBooks(*archive, receipt);
        const double took = Seconds(Clock::now() - start) * 1e3;
        if (!books)
            Fail(store.name + ": " + books.error());
        found += books->verdict != kasse::BooksVerdict::Missing ? 1 : 0;
        if (i >= 200)
            ms.push_back(took);
    }
    const double median = Median(ms);
    std::printf("lookup %-10s %lld transactions (filled in %.1f s): median %.3f ms, p90 %.3f ms, %d of 2200 "
                "numbers held -> %s (target < %.1f ms)\n",
                store.name.c_str(), static_cast<long long>(total), filled, median, Percentile(ms, 0.9), found,
                median < kLookupTargetMs ? "met" : "NOT met", kLookupTargetMs);
}

} // namespace

int main(int argc, char** argv)
{
    const int transactions = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1u;
    const std::int64_t lookupSize = argc > 4 ? std::atoll(argv[4]) : 1000000;
    if (transactions <= 0 || rounds <= 0 || lookupSize < transactions)
        Fail("usage: kasse-bench-archive [TRANSACTIONS] [ROUNDS] [SEED] [LOOKUP_ARCHIVE_SIZE]");
    const fs::path folder = JournalFolder(transactions, seed);
    std::printf("journal: %s\n", folder.c_str());

    const char* tmp = std::getenv("TMPDIR");
    std::vector<Store> stores{{"sqlite", ((tmp && *tmp ? fs::path(tmp) : fs::path("/tmp")) /
                                          ("kasse-bench-archive-" + std::to_string(getpid()) + ".db"))
                                             .string()}};
    if (const char* pg = std::getenv("KASSE_TEST_POSTGRES"); pg && *pg)
        stores.push_back({"postgresql", pg});
    else
        std::printf("postgresql: not measured (run under tests/support/with-postgres)\n");

    // Untimed: page cache and libraries.
    TimeAudit(folder, transactions);
    std::vector<double> audits;
    std::vector<std::vector<double>> imports(stores.size());
    std::vector<std::vector<double>> ratios(stores.size());
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> took(stores.size());
        double audit = 0;
        const auto importAll = [&] {
            for (std::size_t s = 0; s < stores.size(); ++s)
                took[s] = TimeImport(stores[s], folder, transactions);
        };
        if (round % 2 == 0) {
            audit = TimeAudit(folder, transactions);
            importAll();
        } else {
            importAll();
            audit = TimeAudit(folder, transactions);
        }
        audits.push_back(audit);
        std::printf("round %d: audit %.2f s (%.0f/s)", round + 1, audit, transactions / audit);
        for (std::size_t s = 0; s < stores.size(); ++s) {
            imports[s].push_back(took[s]);
            ratios[s].push_back(audit / took[s]);
            std::printf(", import %s %.2f s (%.0f/s, %.3f of the audit's rate)", stores[s].name.c_str(),
                        took[s], transactions / took[s], audit / took[s]);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    for (std::size_t s = 0; s < stores.size(); ++s) {
        const double ratio = Median(audits) / Median(imports[s]);
        std::printf(
            "import %-10s median %.2f s against the audit's %.2f s: rate ratio %.3f (median of rounds "
            "%.3f) -> %s (target >= %.2f)\n",
            stores[s].name.c_str(), Median(imports[s]), Median(audits), ratio, Median(ratios[s]),
            ratio >= kImportTarget ? "met" : "NOT met", kImportTarget);
    }
    std::fflush(stdout);
    for (const Store& store : stores)
        Lookups(store, folder, lookupSize);
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(stores[0].location + suffix);
    return 0;
}
