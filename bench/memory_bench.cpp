// The memory of a long run of kasse-cli: random sales as `mass` makes them, on the
// built-in module in a data folder of its own, the process's resident memory after every
// block of 1,000 sales.
//
//   kasse-bench-memory [SALES] [SEED]
//
// SALES (default 50,000) is rounded to whole blocks. Printed: the memory after the first
// block and at the end, their ratio (the goal: within 10 %), and the growth per 1,000
// sales after the first block. The data folder goes under $TMPDIR (else /tmp) and is
// removed at the end.

#include "session/register_session.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 1000;

long RssKb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    const int sales = argc > 1 ? std::max(kBlock, std::atoi(argv[1]) / kBlock * kBlock) : 50000;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path data =
        std::filesystem::path(tmp ? tmp : "/tmp") / ("kasse-bench-memory-" + std::to_string(::getpid()));

    kasse::SessionOptions options;
    options.data.root = data;
    options.usePcsc = false;
    options.transportPin = "123456";
    options.notice = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    auto session = kasse::RegisterSession::Open(options);
    if (!session) {
        std::fprintf(stderr, "kasse-bench-memory: %s\n", session.error().c_str());
        return 1;
    }
    if (const kasse::Status started = (*session)->Start(); !started) {
        std::fprintf(stderr, "kasse-bench-memory: %s\n", started.error().c_str());
        return 1;
    }
    (*session)->Seed(seed);
    kasse::MassOptions mass;
    mass.transactions = kBlock;
    std::vector<long> rss;
    for (int done = 0; done < sales; done += kBlock) {
        if (const auto made = (*session)->RunMass(mass); !made) {
            std::fprintf(stderr, "kasse-bench-memory: %s\n", made.error().c_str());
            return 1;
        }
        rss.push_back(RssKb());
    }
    (void)(*session)->Close();
    session.value().reset();
    std::filesystem::remove_all(data);

    std::printf("sales %d in blocks of %d, seed %u\n", sales, kBlock, seed);
    for (std::size_t i = 0; i < rss.size(); i += std::max<std::size_t>(1, rss.size() / 10))
        std::printf("after %6zu sales %8ld kB\n", (i + 1) * kBlock, rss[i]);
    std::printf("after %6zu sales %8ld kB (the end)\n", rss.size() * kBlock, rss.back());
    const double ratio = static_cast<double>(rss.back()) / static_cast<double>(rss.front());
    std::printf("end / after the first %d: %.3f (goal: at most 1.10)\n", kBlock, ratio);
    if (rss.size() > 1)
        std::printf("growth per 1,000 sales after the first block: %.1f kB\n",
                    static_cast<double>(rss.back() - rss.front()) / static_cast<double>(rss.size() - 1));
    return 0;
}
