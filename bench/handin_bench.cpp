// Receipt checks while journals are handed in, through the verification server's HTTP
// front, in one run:
//
//   kasse-bench-handin [MIB] [SMALL_PAIRS]
//
// The server: VerifyServer on a free loopback port with an archive (a new SQLite file,
// and when KASSE_TEST_POSTGRES names a server, run under tests/support/with-postgres, an
// emptied PostgreSQL database after it) and a hand-in token. The journals, made once and
// kept in $TMPDIR/kasse-bench-handin-v1-MIB: two registers with modules of their own, each
// one pair of MIB MiB (S and L together, default 63, just under the upload limit of 64),
// and a third with SMALL_PAIRS (default 40) pairs of one sale each.
//
// Per store: receipt checks (GET /api/verify of a receipt in the books) alone, 500 of
// them; the small pairs handed in one after the other (hand-ins a second) while checks
// run; the two large pairs handed in at once, each by a thread of its own, while checks
// run back to back. Each check's time is from its connection to the end of its answer;
// the figures are the median, the 99th percentile and the longest, against the target of
// every check within 100 ms while the large pairs go in.

#include "archive/sql_connection.h"
#include "cli/command_interpreter.h"
#include "session/hand_in.h"
#include "session/register_session.h"
#include "verify_server/serve.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kCacheVersion = "v1";
constexpr const char* kToken = "a-hand-in-token-of-the-benchmark";
constexpr double kTargetMs = 100.0;

[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "kasse-bench-handin: %s\n", text.c_str());
    std::exit(1);
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

fs::path TempRoot()
{
    const char* base = std::getenv("TMPDIR");
    return base && *base ? fs::path(base) : fs::path("/tmp");
}

// A register session on a data folder, driven by kasse-cli's commands.
class Register
{
public:
    explicit Register(const fs::path& data)
    {
        kasse::SessionOptions options;
        options.data.root = data;
        options.usePcsc = false;
        options.notice = [](const std::string&) {};
        auto opened = kasse::RegisterSession::Open(std::move(options));
        if (!opened)
            Fail("cannot open the register: " + opened.error());
        m_session = std::move(opened).value();
        if (!m_session->Start())
            Fail("cannot start the register");
        m_commands = std::make_unique<kasse::CommandInterpreter>(*m_session, m_out, m_notices);
    }
    ~Register()
    {
        if (!m_session->Close())
            Fail("cannot close the journal");
    }
    // What the command printed.
    std::string Run(const std::string& line)
    {
        const std::size_t before = m_out.str().size();
        if (const kasse::Status ran = m_commands->Run(line); !ran)
            Fail(line + ": " + ran.error());
        return m_out.str().substr(before);
    }
    std::uintmax_t JournalBytes() const
    {
        std::error_code ec;
        return fs::file_size(m_session->Journal().SPath(), ec) +
               fs::file_size(m_session->Journal().LPath(), ec);
    }
    kasse::JournalPairFiles Pair() const
    {
        const fs::path s = m_session->Journal().SPath();
        return {s.filename().string().substr(0, 17), s, m_session->Journal().LPath()};
    }

private:
    std::unique_ptr<kasse::RegisterSession> m_session;
    std::ostringstream m_out;
    std::ostringstream m_notices;
    std::unique_ptr<kasse::CommandInterpreter> m_commands;
};

std::string LastUrl(const std::string& printed)
{
    std::string url = printed.substr(printed.rfind("http://"));
    return url.substr(0, url.find('\n'));
}

struct Journals
{
    kasse::JournalPairFiles large[2];
    std::vector<kasse::JournalPairFiles> small;
    std::string receipt; // the URL of a small pair's sale
};

// Made once, then read back from the folder's list.
Journals MakeJournals(int mib, int smallPairs)
{
    const fs::path root = TempRoot() / ("kasse-bench-handin-" + std::string(kCacheVersion) + "-" +
                                        std::to_string(mib) + "-" + std::to_string(smallPairs));
    const fs::path list = root / "pairs.txt";
    Journals j;
    if (!fs::exists(list)) {
        std::printf("journals: making two pairs of %d MiB and %d small ones in %s ...\n", mib, smallPairs,
                    root.c_str());
        std::fflush(stdout);
        std::error_code ignored;
        fs::remove_all(root, ignored);
        std::ofstream out(root.string() + ".part-list");
        for (int i = 0; i < 2; ++i) {
            Register r(root / ("large" + std::to_string(i)));
            r.Run("activate 123456");
            while (r.JournalBytes() < static_cast<std::uintmax_t>(mib) << 20)
                r.Run("mass 200 20");
            const kasse::JournalPairFiles pair = r.Pair();
            out << pair.name << ' ' << pair.s.string() << ' ' << pair.l.string() << '\n';
        }
        for (int i = 0; i < smallPairs; ++i) {
            Register r(root / "small");
            if (i == 0)
                r.Run("activate 123456");
            r.Run("book-index " + std::to_string(i % 5));
            r.Run("sum");
            r.Run("sum");
            const std::string url = LastUrl(r.Run("url"));
            const kasse::JournalPairFiles pair = r.Pair();
            out << pair.name << ' ' << pair.s.string() << ' ' << pair.l.string() << ' ' << url << '\n';
        }
        out.close();
        fs::rename(root.string() + ".part-list", list);
    }
    std::ifstream in(list);
    std::string name, s, l, url;
    for (int i = 0; i < 2 && in >> name >> s >> l; ++i)
        j.large[i] = {name, s, l};
    while (in >> name >> s >> l >> url) {
        j.small.push_back({name, s, l});
        j.receipt = url;
    }
    if (j.small.empty())
        Fail(list.string() + ": unreadable; remove " + root.string());
    return j;
}

// GET on loopback, the answer read to its end; the status, or 0.
int Get(int port, const std::string& target)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return 0;
    }
    std::string answer;
    char buffer[16384];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// Checks back to back until `stop`; their times in ms.
std::vector<double> CheckUntil(int port, const std::string& target, const std::atomic<bool>& stop,
                               std::size_t atMost = 0)
{
    std::vector<double> ms;
    while (!stop && (atMost == 0 || ms.size() < atMost)) {
        const auto start = Clock::now();
        if (Get(port, target) != 200)
            Fail("a receipt check was not answered 200");
        ms.push_back(Ms(Clock::now() - start));
    }
    return ms;
}

void Report(const char* what, const std::vector<double>& ms)
{
    std::printf("  %-38s %5zu checks: median %7.2f ms, p99 %7.2f ms, longest %7.2f ms\n", what, ms.size(),
                Percentile(ms, 0.5), Percentile(ms, 0.99),
                ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()));
}

void HandIn(const std::string& base, const kasse::JournalPairFiles& pair)
{
    kasse::HandInLimits limits;
    limits.exchange = std::chrono::minutes(10);
    const auto answer = kasse::HandInPair(kasse::ArchiveTarget{base, {}}, kToken, pair, limits);
    if (!answer || answer->status != 200)
        Fail("hand-in of " + pair.name + ": " +
             (answer ? std::to_string(answer->status) + " " + answer->message : answer.error()));
}

void Measure(const std::string& store, const std::string& location, const Journals& j)
{
    kasse::ServeOptions options;
    options.port = 0;
    options.journalFolders = {TempRoot() / "kasse-bench-handin-no-journals"};
    options.archive = location;
    options.handInToken = kToken;
    kasse::VerifyServer server(options);
    if (const kasse::Status started = server.Start(); !started)
        Fail(store + ": " + started.error());
    const int port = server.Port();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string target = "/api/verify?" + j.receipt.substr(j.receipt.find('?') + 1);
    std::printf("%s:\n", store.c_str());

    // The receipt's own pair first, so that every check finds its sale in the books.
    HandIn(base, j.small.back());
    std::atomic<bool> stop{false};
    Report("alone", CheckUntil(port, target, stop, 500));

    std::vector<double> during;
    std::thread checker([&] { during = CheckUntil(port, target, stop); });
    const auto smallStart = Clock::now();
    for (std::size_t i = 0; i + 1 < j.small.size(); ++i)
        HandIn(base, j.small[i]);
    const double smallSeconds = Ms(Clock::now() - smallStart) / 1000;
    stop = true;
    checker.join();
    std::printf("  %zu small pairs handed in one after the other: %.1f hand-ins a second\n",
                j.small.size() - 1, static_cast<double>(j.small.size() - 1) / smallSeconds);
    Report("during the small hand-ins", during);

    stop = false;
    std::uintmax_t bytes = 0;
    for (const auto& pair : j.large)
        bytes += fs::file_size(pair.s) + fs::file_size(pair.l);
    std::thread checks([&] { during = CheckUntil(port, target, stop); });
    const auto largeStart = Clock::now();
    double took[2] = {0, 0};
    std::vector<std::thread> handIns;
    for (int i = 0; i < 2; ++i)
        handIns.emplace_back([&, i] {
            const auto start = Clock::now();
            HandIn(base, j.large[i]);
            took[i] = Ms(Clock::now() - start) / 1000;
        });
    for (std::thread& t : handIns)
        t.join();
    const double largeSeconds = Ms(Clock::now() - largeStart) / 1000;
    stop = true;
    checks.join();
    std::printf(
        "  two pairs of %.1f MiB together handed in at once: %.1f s and %.1f s, %.2f hand-ins a second, "
        "%.1f MiB/s\n",
        static_cast<double>(bytes) / 2 / (1 << 20), took[0], took[1], 2 / largeSeconds,
        static_cast<double>(bytes) / (1 << 20) / largeSeconds);
    Report("during the two large hand-ins", during);
    const double longest = during.empty() ? 0 : *std::max_element(during.begin(), during.end());
    std::printf(
        "  every check within %.0f ms while the large pairs went in: %s (longest %.2f ms, p99 %.2f ms)\n",
        kTargetMs, longest < kTargetMs ? "met" : "NOT met", longest, Percentile(during, 0.99));
    std::fflush(stdout);
    server.Stop();
}

} // namespace

int main(int argc, char** argv)
{
    const int mib = argc > 1 ? std::atoi(argv[1]) : 63;
    const int smallPairs = argc > 2 ? std::atoi(argv[2]) : 40;
    if (mib <= 0 || mib > 63 || smallPairs < 2)
        Fail("usage: kasse-bench-handin [MIB (1 to 63)] [SMALL_PAIRS (2 or more)]");
    const Journals journals = MakeJournals(mib, smallPairs);
    const fs::path sqlite = TempRoot() / ("kasse-bench-handin-" + std::to_string(getpid()) + ".db");
    Measure("sqlite", sqlite.string(), journals);
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(sqlite.string() + suffix);
    if (const char* pg = std::getenv("KASSE_TEST_POSTGRES"); pg && *pg) {
        auto connection = kasse::OpenPostgres(pg);
        if (!connection ||
            !(*connection)->Execute("DROP SCHEMA IF EXISTS public CASCADE; CREATE SCHEMA public"))
            Fail("cannot empty the PostgreSQL database");
        Measure("postgresql", pg, journals);
    } else {
        std::printf("postgresql: not measured (run under tests/support/with-postgres)\n");
    }
    return 0;
}
