// Generated sales through the windowed register against the same sales without a window,
// in the same run.
//
//   kasse-bench-mass [SALES] [SEED] [MAXLINES] [TURN_MS]
//
// Window side: the whole program offscreen (built-in module, a data folder of its own,
// the transport PIN answered), the card monitor logging and shown, the function monitor
// shown; the mass transaction window's Start drives the main window's commands. Headless
// side: RegisterSession::RunMass, the generator of `kasse-cli mass`, on a second data
// folder. Both draw from their session's generator, seeded alike, in the same order, so they make
// the same sales. The sides alternate in blocks of 100 sales so both see the same load.
// Defaults: 500 sales, seed 1, 100 lines at most per sale (the window's own default),
// quantities up to 5, cancel rate 300, operator changed per sale, and the window's own
// spacing of message-loop turns between bookings (TURN_MS 0: a turn after every booking).

#include "app/card_monitor_window.h"
#include "app/function_monitor_window.h"
#include "app/mass_window.h"
#include "gui_driver.h"

#include <QApplication>
#include <QCheckBox>

#include <malloc.h>
#include <sys/resource.h>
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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 100;

[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "kasse-bench-mass: %s\n", text.c_str());
    std::exit(1);
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Resident memory in kB.
long RssKb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

class TempFolder
{
public:
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kasse-bench-mass-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            Fail("cannot make a temporary folder from " + pattern);
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// The main window's own mass-run commands (as the mass transaction window drives them),
// counting the sales cashed out.
class CountingTarget final : public kasse::MassTarget
{
public:
    CountingTarget(kasse::TVuziVuz& main, const kasse::RegisterSession& session)
        : m_main(main), m_session(session)
    {
    }

    void SelectOperator(int number) override { m_main.SelectOperator(number); }
    void BookRandomProduct(int maxQuantity) override { m_main.BookRandomProduct(maxQuantity); }
    void StornoLine() override { m_main.StornoLine(); }
    void Summe() override { m_main.Summe(); }
    void Kassieren() override
    {
        ++m_sales;
        if (m_session.Sale().Controls().cashEnabled)
            ++m_cashed;
        m_main.Kassieren();
    }
    bool MainWindowClosing() const override { return m_main.MainWindowClosing(); }
    void MassRunEnded() override { m_main.MassRunEnded(); }

    int m_sales = 0;
    int m_cashed = 0;

private:
    kasse::TVuziVuz& m_main;
    const kasse::RegisterSession& m_session;
};

std::uintmax_t FileSize(const std::string& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// User and system time of the whole process (Qt paints partly on pool threads).
double CpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sales = argc > 1 ? std::atoi(argv[1]) : 500;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1U;
    kasse::MassOptions options;
    options.transactions = kBlock;
    options.maxLines = argc > 3 ? std::atoi(argv[3]) : 100;
    if (sales < kBlock || sales % kBlock != 0)
        Fail("SALES must be a multiple of 100");

    TempFolder folder;

    // Headless: the session kasse-cli opens, its card monitor log on as there.
    kasse::SessionOptions sessionOptions;
    sessionOptions.data.root = folder.Path() / "headless";
    sessionOptions.usePcsc = false;
    sessionOptions.transportPin = "123456";
    sessionOptions.notice = [](const std::string&) {};
    auto opened = kasse::RegisterSession::Open(std::move(sessionOptions));
    if (!opened)
        Fail(opened.error());
    kasse::RegisterSession& headless = **opened;
    if (const kasse::Status started = headless.Start(); !started)
        Fail(started.error());
    headless.Seed(seed);

    // Window: the whole program, monitors on.
    kasse::gui::RunningProgram program(folder.Path() / "window");
    if (!program.Created())
        Fail(program.CreateStatus().error());
    if (!program.WaitReady())
        Fail("the windowed register did not become ready");
    const kasse::AppWindows& windows = program.Get().Windows();
    windows.cardMonitor->SetMonitor(true, true);
    windows.funcMonitor->show();
    kasse::RegisterSession& session = program.Session();
    session.Seed(seed);
    CountingTarget target(program.Main(), session);
    kasse::TMassTransForm& mass = *windows.mass;
    mass.SetTarget(target, [&session](int bound) { return session.Random(bound); });
    const auto turn = argc > 4 ? std::chrono::milliseconds(std::atoi(argv[4]))
                               : kasse::TMassTransForm::kDefaultYieldInterval;
    mass.SetYieldInterval(turn);
    mass.show();
    QApplication::processEvents();
    mass.findChild<QLineEdit*>(QStringLiteral("kTrEdit"))->setText(QString::number(kBlock));
    mass.findChild<QLineEdit*>(QStringLiteral("kTrBuchEdit"))->setText(QString::number(options.maxLines));
    mass.findChild<QLineEdit*>(QStringLiteral("kStornoEdit"))->setText(QString::number(options.cancelRate));
    mass.findChild<QLineEdit*>(QStringLiteral("sStk"))->setText(QString::number(options.maxQuantity));
    mass.findChild<QCheckBox*>(QStringLiteral("sCheckBed"))->setChecked(options.changeOperator);
    auto* start = mass.findChild<QPushButton*>(QStringLiteral("maStart"));

    // Per block and side: wall time, CPU time of the process, resident memory added.
    struct Side
    {
        double wallMs = 0;
        double cpuMs = 0;
        long rssKb = 0;
    };
    const auto measure = [](const auto& run) {
        const long rss = RssKb();
        const double cpu = CpuMs();
        const auto t0 = Clock::now();
        run();
        return Side{Ms(Clock::now() - t0), CpuMs() - cpu, RssKb() - rss};
    };
    std::vector<Side> windowBlocks;
    std::vector<Side> headlessBlocks;
    std::vector<long> rssAfter;  // the whole process after each pair of blocks
    std::vector<long> heapAfter; // bytes the allocator has handed out and not got back, kB
    for (int block = 0; block < sales / kBlock; ++block) {
        headlessBlocks.push_back(measure([&] {
            if (const auto ran = headless.RunMass(options); !ran)
                Fail(ran.error());
        }));
        const int salesBefore = target.m_sales;
        windowBlocks.push_back(measure([&] { start->click(); }));
        if (target.m_sales - salesBefore != kBlock)
            Fail("the window made " + std::to_string(target.m_sales - salesBefore) + " sales in a block");
        rssAfter.push_back(RssKb());
        heapAfter.push_back(static_cast<long>(mallinfo2().uordblks / 1024));
        if ((block + 1) % 10 == 0)
            std::fprintf(stderr, "after %6d sales each: RSS %ld kB, heap in use %ld kB\n",
                         (block + 1) * kBlock, rssAfter.back(), heapAfter.back());
    }

    const auto total = [](const std::vector<Side>& blocks, std::size_t from) {
        Side sum;
        for (std::size_t i = from; i < blocks.size(); ++i) {
            sum.wallMs += blocks[i].wallMs;
            sum.cpuMs += blocks[i].cpuMs;
            sum.rssKb += blocks[i].rssKb;
        }
        return sum;
    };
    const double n = static_cast<double>(sales);
    const double block = kBlock;
    std::printf("sales %d, seed %u, max lines %d, turns %lld ms apart, blocks of %d alternating\n", sales,
                seed, options.maxLines, static_cast<long long>(turn.count()), kBlock);
    std::printf("%-6s %14s %14s %14s %14s %8s\n", "block", "window wall", "window CPU", "headless wall",
                "headless CPU", "ratio");
    for (std::size_t i = 0; i < windowBlocks.size(); ++i) {
        const Side& w = windowBlocks[i];
        const Side& h = headlessBlocks[i];
        std::printf("%-6zu %11.2f ms %11.2f ms %11.2f ms %11.2f ms %8.2f\n", i + 1, w.wallMs / block,
                    w.cpuMs / block, h.wallMs / block, h.cpuMs / block, w.wallMs / h.wallMs);
    }
    const Side w = total(windowBlocks, 0);
    const Side h = total(headlessBlocks, 0);
    const Side wLater = total(windowBlocks, 1);
    const Side hLater = total(headlessBlocks, 1);
    const Side& wFirst = windowBlocks.front();
    const Side& wLast = windowBlocks.back();
    const double later = n - block;
    std::printf("%-34s %12s %12s\n", "per sale", "window", "headless");
    std::printf("%-34s %9.2f ms %9.2f ms\n", "wall", w.wallMs / n, h.wallMs / n);
    std::printf("%-34s %9.2f ms %9.2f ms\n", "CPU", w.cpuMs / n, h.cpuMs / n);
    std::printf("%-34s %12.2f\n", "ratio of wall times", w.wallMs / h.wallMs);
    std::printf("%-34s %12.2f\n", "ratio of CPU times", w.cpuMs / h.cpuMs);
    std::printf("%-34s %12.2f\n", "window last / first 100, wall", wLast.wallMs / wFirst.wallMs);
    std::printf("%-34s %12.2f\n", "window last / first 100, CPU", wLast.cpuMs / wFirst.cpuMs);
    std::printf("%-34s %9.0f kB %9.0f kB\n", "RSS growth per 1000 sales",
                static_cast<double>(w.rssKb) * 1000 / n, static_cast<double>(h.rssKb) * 1000 / n);
    std::printf("%-34s %9.0f kB %9.0f kB\n", "  without the first 100",
                static_cast<double>(wLater.rssKb) * 1000 / later,
                static_cast<double>(hLater.rssKb) * 1000 / later);
    std::printf("%-30s %12d\n", "window sales cashed out", target.m_cashed);
    std::printf("%-30s %12ju %12ju\n", "S journal bytes", FileSize(program.Session().Journal().SPath()),
                FileSize(headless.Journal().SPath()));
    // The whole log: the window keeps its older lines on the disk, the headless side drops them.
    const kasse::FunkMonLog& windowLog = program.Session().FunctionMonitor();
    const kasse::FunkMonLog& headlessLog = headless.FunctionMonitor();
    std::printf("%-30s %12zu %12zu\n", "function monitor bytes, whole log",
                windowLog.SpilledBytes() + windowLog.DroppedBytes() + windowLog.Text().size(),
                headlessLog.SpilledBytes() + headlessLog.DroppedBytes() + headlessLog.Text().size());
    std::printf("%-30s %12ld\n", "RSS at the end, kB", RssKb());
    // Memory must stay flat once the monitors hold their most: after 1,000 sales of each
    // side against the end.
    constexpr std::size_t kSettled = 1000 / kBlock;
    if (rssAfter.size() > kSettled) {
        const long settled = rssAfter[kSettled - 1];
        std::printf("%-30s %12ld\n", "RSS after 1,000 sales each, kB", settled);
        std::printf("%-30s %12.3f\n", "RSS at the end / after 1,000",
                    static_cast<double>(rssAfter.back()) / static_cast<double>(settled));
        // In use against resident: growth of the first is held data, of the second alone
        // the allocator's free pieces.
        std::printf("%-30s %12ld %12ld\n", "heap in use after 1,000 / end", heapAfter[kSettled - 1],
                    heapAfter.back());
    }
    mass.hide();
    (void)headless.Close();
    return 0;
}
