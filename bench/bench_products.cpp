// Loads a product list (read and fill, as the register does) and, in the same run, has
// xmllint stream through the same file. Prints the times of both sides, their ratio and
// the peak memory of each.
//
//   kasse-bench-products FILE [ROUNDS]
//
// The first load of the process is reported on its own: it pays for every page of fresh
// memory. The later loads run with the allocator told to keep freed memory, so they show
// the work of the loader itself without the page faults. Wall and CPU time are both given,
// as the wall time of a busy machine says little.

#include "products/product_list.h"

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds(const rusage& usage)
{
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

rusage Usage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

// Current resident set in kB.
long ResidentKb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Run
{
    double wall = 0;
    double cpu = 0;
    long peakKb = 0;
    long faults = 0;
    bool ok = false;
};

// A spawned child's peak counts the parent's peak at the time of the spawn, so its
// memory figure is only meaningful from a spawn before the list is loaded here.
Run RunXmllint(const std::string& file)
{
    std::vector<std::string> args{"xmllint", "--stream", "--noout", file};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Run run;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv.data(), environ) != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wall = Seconds(Clock::now() - start);
    run.cpu = CpuSeconds(usage);
    run.peakKb = usage.ru_maxrss;
    run.faults = usage.ru_minflt;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

Run LoadHere(const std::string& file, std::size_t& products)
{
    Run run;
    kasse::ProductListModel model;
    const rusage before = Usage();
    const auto start = Clock::now();
    const kasse::Status loaded = model.Load(file);
    run.wall = Seconds(Clock::now() - start);
    const rusage after = Usage();
    run.cpu = CpuSeconds(after) - CpuSeconds(before);
    run.faults = after.ru_minflt - before.ru_minflt;
    run.peakKb = after.ru_maxrss;
    run.ok = loaded.ok();
    if (!loaded)
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
    products = model.Size();
    return run;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

    std::ifstream probe(file, std::ios::binary | std::ios::ate);
    const auto fileKb = static_cast<double>(probe.tellg()) / 1024.0;

    const Run firstXmllint = RunXmllint(file);
    if (!firstXmllint.ok) {
        std::fprintf(stderr, "xmllint --stream --noout %s failed\n", file.c_str());
        return 1;
    }
    const long baselineKb = ResidentKb();
    std::size_t products = 0;
    const Run cold = LoadHere(file, products);
    if (!cold.ok)
        return 1;

    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);

    // Alternating, so that both sides see the same load of the machine.
    std::vector<double> oursWall, oursCpu, oursFaults, theirsWall{firstXmllint.wall},
        theirsCpu{firstXmllint.cpu};
    for (int i = 0; i < rounds; ++i) {
        const Run theirs = RunXmllint(file);
        std::size_t count = 0;
        const Run ours = LoadHere(file, count);
        if (!theirs.ok || !ours.ok)
            return 1;
        theirsWall.push_back(theirs.wall);
        theirsCpu.push_back(theirs.cpu);
        oursWall.push_back(ours.wall);
        oursCpu.push_back(ours.cpu);
        oursFaults.push_back(static_cast<double>(ours.faults));
    }
    const double xWall = Median(theirsWall);
    const double xCpu = Median(theirsCpu);

    std::printf("file                        %.0f kB, %zu products listed\n", fileKb, products);
    std::printf("xmllint --stream --noout    %6.1f ms wall  %6.1f ms cpu   (median of %zu, process start "
                "included)\n",
                xWall * 1000, xCpu * 1000, theirsWall.size());
    std::printf(
        "load, first in the process  %6.1f ms wall  %6.1f ms cpu   ratio %.2f wall, %.2f cpu, %ld page "
        "faults\n",
        cold.wall * 1000, cold.cpu * 1000, cold.wall / xWall, cold.cpu / xCpu, cold.faults);
    std::printf(
        "load, memory kept mapped    %6.1f ms wall  %6.1f ms cpu   ratio %.2f wall, %.2f cpu, %.0f page "
        "faults (median of %zu)\n",
        Median(oursWall) * 1000, Median(oursCpu) * 1000, Median(oursWall) / xWall, Median(oursCpu) / xCpu,
        Median(oursFaults), oursWall.size());
    const double faultCost = (cold.cpu - Median(oursCpu)) / static_cast<double>(cold.faults);
    std::printf("cost of one page fault      %.1f us (difference of the two loads over the faults)\n",
                faultCost * 1e6);
    std::printf("peak RSS, this process      %ld kB = %.2f x file\n", cold.peakKb,
                static_cast<double>(cold.peakKb) / fileKb);
    std::printf("peak RSS, load only         %ld kB = %.2f x file (above the %ld kB before it)\n",
                cold.peakKb - baselineKb, static_cast<double>(cold.peakKb - baselineKb) / fileKb, baselineKb);
    std::printf("peak RSS, xmllint           %ld kB = %.2f x file, %ld page faults\n", firstXmllint.peakKb,
                static_cast<double>(firstXmllint.peakKb) / fileKb, firstXmllint.faults);
    return 0;
}
