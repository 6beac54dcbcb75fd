// The verifier's journal reader on journals that are nearly all entities, at several
// sizes in one run, so that the time per MB can be compared across sizes.
//
//   kasse-bench-journal-entities [ROUNDS] [MB...]
//
// Each journal is a closed journal pair head (zemParams with a certificate) and one
// transaction record whose itemListEncoded element holds "&amp;" again and again up to
// the size (default 1, 4, 16 and 64 MB; a journal is read up to 256 MiB). Two sides:
// the reader alone (JournalReader over the text in memory, every record taken), and
// AuditJournals on the pair written to a scratch folder, as `kasse-verify journal` runs
// it. ROUNDS (default 3) of each size, smallest first; the medians of wall and CPU time
// (user and system, the process's one thread) and both per MB. On a machine shared with
// other work the CPU time is the steadier figure.

#include "cpu_time.h"
#include "verify/journal_audit.h"
#include "verify/journal_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kasse::bench::CpuSeconds;

constexpr const char* kHead =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><orkesa><document-information><version>1.0</version>"
    "</document-information><zemParams><zemVersion>T.2.0-SIM</zemVersion><tpId>KASSESIM</tpId><tpIdNo>1001"
    "</tpIdNo><itemProfile>1</itemProfile><certificate>MIIB</certificate></zemParams>";
constexpr const char* kRecordStart = "<transactionEncoded><itemListEncoded>";
constexpr const char* kRecordEnd = "</itemListEncoded><transactionRequest>zQQ=</transactionRequest>"
                                   "</transactionEncoded></orkesa>";
constexpr std::string_view kEntity = "&amp;";

[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "kasse-bench-journal-entities: %s\n", text.c_str());
    std::exit(1);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Journal(std::size_t megabytes, std::size_t& entities)
{
    const std::size_t size = megabytes << 20;
    std::string text = kHead;
    text += kRecordStart;
    const std::size_t frame = text.size() + std::string_view(kRecordEnd).size();
    entities = size > frame ? (size - frame) / kEntity.size() : 0;
    text.reserve(size);
    for (std::size_t i = 0; i < entities; ++i)
        text += kEntity;
    text += kRecordEnd;
    return text;
}

struct Times
{
    double wall = 0;
    double cpu = 0;
};

// Times `work` once.
template <typename Work>
Times Timed(Work work)
{
    const auto start = Clock::now();
    const double cpu = CpuSeconds();
    work();
    return {std::chrono::duration<double>(Clock::now() - start).count(), CpuSeconds() - cpu};
}

void Read(const std::string& text, std::size_t entities)
{
    kasse::JournalReader reader = kasse::JournalReader::FromText(text);
    std::size_t decoded = 0;
    while (const auto record = reader.Next()) {
        if (const kasse::XmlElement* items = record->Child("itemListEncoded"))
            decoded += items->text.size();
    }
    if (reader.End() != kasse::JournalEnd::Closed || decoded != entities)
        Fail("the journal did not read back: " + reader.Problem());
}

void Audit(const fs::path& folder)
{
    const kasse::JournalAudit audit = kasse::AuditJournals({folder}, kasse::AuditOptions{});
    if (audit.counts.pairs != 1)
        Fail("the audit found no journal pair");
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const long value = std::strtol(argv[i], nullptr, 10);
        if (value <= 0 || value > 256)
            Fail(std::string("not a count: ") + argv[i]);
        if (i == 1)
            rounds = static_cast<int>(value);
        else
            sizes.push_back(static_cast<std::size_t>(value));
    }
    if (sizes.empty())
        sizes = {1, 4, 16, 64};
    std::sort(sizes.begin(), sizes.end());

    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp && *tmp ? tmp : "/tmp") / "kasse-bench-journal-entities";
    fs::remove_all(folder);
    fs::create_directories(folder);

    std::printf("%6s %10s | %8s %10s %10s | %8s %10s %10s\n", "MB", "entities", "read s", "s/MB", "CPU s/MB",
                "audit s", "s/MB", "CPU s/MB");
    for (const std::size_t megabytes : sizes) {
        std::size_t entities = 0;
        const std::string text = Journal(megabytes, entities);
        for (const char* name : {"261215XMLExpBak01S.xml", "261215XMLExpBak01L.xml"})
            std::ofstream(folder / name, std::ios::binary) << text;
        std::vector<double> read[2];
        std::vector<double> audit[2];
        for (int round = 0; round < rounds; ++round) {
            const Times r = Timed([&] { Read(text, entities); });
            const Times a = Timed([&] { Audit(folder); });
            read[0].push_back(r.wall);
            read[1].push_back(r.cpu);
            audit[0].push_back(a.wall);
            audit[1].push_back(a.cpu);
        }
        const double mb = static_cast<double>(text.size()) / (1 << 20);
        std::printf("%6.1f %10zu | %8.3f %10.4f %10.4f | %8.3f %10.4f %10.4f\n", mb, entities,
                    Median(read[0]), Median(read[0]) / mb, Median(read[1]) / mb, Median(audit[0]),
                    Median(audit[0]) / mb, Median(audit[1]) / mb);
        std::fflush(stdout);
    }
    fs::remove_all(folder);
    return 0;
}
