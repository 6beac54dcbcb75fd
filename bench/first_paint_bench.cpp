// The window's start to its first paint with a large product list, against the same with
// the shipped list and against xmllint streaming over the large file, all timed as whole
// processes in the same run.
//
//   kasse-bench-first-paint [ROUNDS] [COUNT]
//
// Once, not timed: a list of COUNT products (default 100,000) from
// kasse-bench-gen-products, and two data folders whose built-in module was made and
// activated by kasse-cli, one with the shipped Standard.xml, one with the large list in
// its place. Then ROUNDS times (default 15), each of the three first in every third round:
// - `kasse -platform offscreen --data-dir DIR --no-pcsc` with KASSE_QUIT_AFTER_FIRST_PAINT
//   set (the process ends once the main window has painted, the loaded list in it), on the
//   shipped list and on the large one;
// - `xmllint --stream --noout FILE` over the large list.
// Printed: medians and least wall and CPU times, the peak resident memory of each process
// (wait4's ru_maxrss), and the two targets: the large list's first paint at most the
// shipped list's plus half of xmllint's, and its peak memory over the shipped list's at
// most twice the file.

#include "run_process.h"

#include <unistd.h>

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

struct Sample
{
    double wallMs = 0;
    double cpuMs = 0;
    long peakKb = 0;
};

double Ms(const timeval& t)
{
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
}

// Runs to its end with stdout and stderr on /dev/null; false when it did not end with 0.
bool Run(const std::vector<std::string>& argv, Sample& sample)
{
    rusage usage{};
    const auto start = Clock::now();
    const int status = kasse::bench::RunProcess(argv, true, &usage);
    sample.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sample.cpuMs = Ms(usage.ru_utime) + Ms(usage.ru_stime);
    sample.peakKb = usage.ru_maxrss;
    return status == 0;
}

bool Run(const std::vector<std::string>& argv)
{
    Sample ignored;
    return Run(argv, ignored);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Series
{
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> peak;

    double Wall() const { return Median(wall); }
    double Cpu() const { return Median(cpu); }
    double Peak() const { return Median(peak); }
    void Print() const
    {
        std::printf("%-30s wall %8.1f ms (least %8.1f)  CPU %8.1f ms (least %8.1f)  peak %8.0f kB\n", name,
                    Wall(), *std::min_element(wall.begin(), wall.end()), Cpu(),
                    *std::min_element(cpu.begin(), cpu.end()), Peak());
    }
};

// A data folder filled from the shipped defaults, its module made and activated.
bool PrepareFolder(const fs::path& data, const fs::path& script)
{
    return Run({KASSE_CLI_PATH, "--data-dir", data.string(), "--no-pcsc", "--transport-pin", "123456",
                "--script", script.string()});
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string count = argc > 2 ? argv[2] : "100000";
    const char* tmp = std::getenv("TMPDIR");
    const fs::path work =
        fs::path(tmp ? tmp : "/tmp") / ("kasse-bench-first-paint-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path list = work / "list.xml";
    const fs::path script = work / "status.txt";
    std::ofstream(script) << "status\n";
    const fs::path shipped = work / "shipped";
    const fs::path large = work / "large";
    std::error_code error;
    const bool ready =
        Run({KASSE_GEN_PRODUCTS_PATH, list.string(), count}) && PrepareFolder(shipped, script) &&
        PrepareFolder(large, script) &&
        fs::copy_file(list, large / "Produkte" / "Standard.xml", fs::copy_options::overwrite_existing, error);
    if (!ready) {
        std::fprintf(stderr, "kasse-bench-first-paint: setting up failed\n");
        fs::remove_all(work, error);
        return 1;
    }
    const auto fileKb = static_cast<double>(fs::file_size(list)) / 1024.0;

    ::setenv("KASSE_QUIT_AFTER_FIRST_PAINT", "1", 1);
    // Qt asks for a private runtime folder; one of the benchmark's keeps its warning quiet.
    fs::create_directories(work / "runtime");
    fs::permissions(work / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
    const auto window = [](const fs::path& data) {
        return std::vector<std::string>{KASSE_WINDOW_PATH, "-platform",   "offscreen",
                                        "--data-dir",      data.string(), "--no-pcsc"};
    };
    std::vector<Series> series = {
        {"window, shipped list", window(shipped), {}, {}, {}},
        {"window, large list", window(large), {}, {}, {}},
        {"xmllint --stream, large list", {"xmllint", "--stream", "--noout", list.string()}, {}, {}, {}},
    };
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        for (std::size_t k = 0; k < series.size(); ++k) {
            Series& s = series[(k + static_cast<std::size_t>(round)) % series.size()];
            Sample sample;
            failed = !Run(s.argv, sample) || failed;
            s.wall.push_back(sample.wallMs);
            s.cpu.push_back(sample.cpuMs);
            s.peak.push_back(static_cast<double>(sample.peakKb));
        }
    }
    fs::remove_all(work, error);
    if (failed) {
        std::fprintf(stderr, "kasse-bench-first-paint: a run failed\n");
        return 1;
    }
    std::printf("rounds %d, %s products, file %.0f kB\n", rounds, count.c_str(), fileKb);
    for (const Series& s : series)
        s.Print();
    const Series& small = series[0];
    const Series& big = series[1];
    const Series& lint = series[2];
    const double wallAdded = big.Wall() - small.Wall();
    const double cpuAdded = big.Cpu() - small.Cpu();
    const double peakAdded = big.Peak() - small.Peak();
    std::printf("first paint added by the list, wall %.1f ms = %.2f x xmllint (at most 0.5)\n", wallAdded,
                wallAdded / lint.Wall());
    std::printf("first paint added by the list, CPU  %.1f ms = %.2f x xmllint (at most 0.5)\n", cpuAdded,
                cpuAdded / lint.Cpu());
    std::printf("peak memory added by the list  %.0f kB = %.2f x the file (at most 2)\n", peakAdded,
                peakAdded / fileKb);
    return 0;
}
