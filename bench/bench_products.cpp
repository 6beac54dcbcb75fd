// Loads a product list in a fresh process (read, duplicate removal, fill, as the register
// does once at start) and, in the same run, has xmllint stream through the same file in a
// process of its own. Both are timed as whole processes, the two alternating, and the
// peak memory of each is taken.
//
//   kasse-bench-products FILE [ROUNDS]
//
// The loading process is this program again (--load-once FILE), which also reports the
// time of the load alone and its own peak memory. A third process (--start-only) loads
// nothing, to show what starting this program costs.

#include "products/product_list.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Plays one of three roles, chosen in main by the arguments: a child that loads the list once, a
// child that only starts, or the parent that measures them and xmllint. The parent sends each
// program through Spawn, which captures its standard output and takes its resource usage when it
// is reaped, and collects the results in one Series per program. The loading child passes its
// inner figures back as one line of text, so the format LoadOnce prints and the extraction in main
// must change together. Medians, minima and peaks are worked out only after the last round, and a
// failed run ends the program without a table.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// User plus system time. LoadOnce subtracts two snapshots to get an interval, while Spawn passes a
// finished child's usage and gets its whole life.
double CpuSeconds(const rusage& usage)
{
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The peak resident set of this process in kB (its own, whoever spawned it).
long PeakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // With position 0, rfind tests only the start of the line. From "VmHWM:   5120 kB", atol
        // skips the label's six characters and the blanks, then stops before the unit: 5120.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The child's side: one load, then its figures on one line.
int LoadOnce(const char* file)
{
    // The snapshots around the load keep process start-up out of its processor time and page
    // faults; PeakKb has no such baseline and covers the process since its start.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    kasse::ProductListModel model;
    const kasse::Status loaded = model.Load(file);
    const double wall = Seconds(Clock::now() - start);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
        return 1;
    }
    // main reads these five fields in this order: products, wall seconds, processor seconds, minor
    // faults, peak kB.
    std::printf("%zu %.9f %.9f %ld %ld\n", model.Size(), wall, CpuSeconds(after) - CpuSeconds(before),
                after.ru_minflt - before.ru_minflt, PeakKb());
    return 0;
}

// The figures count only when ok is true; a pipe, spawn or wait that fails leaves them at zero.
struct Run
{
    double wall = 0;
    double cpu = 0;
    long peakKb = 0; // from wait4: counts the spawning process's resident set at the spawn too
    long faults = 0;
    std::string output;
    bool ok = false;
};

// Takes the strings by value because argv needs writable pointers into them, which must stay valid
// until the spawn call returns.
Run Spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Run run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these actions out in the order added, so the pipe must be copied to
    // standard output before its original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const auto start = Clock::now();
    pid_t pid = 0;
    // A name without a slash, such as xmllint, is looked up in PATH; the resolved path of this
    // program is used as it is.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end, or the read loop below would never see the end of
    // the output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    std::array<char, 512> buffer{};
    // Reading to the end before waiting keeps a child from blocking on a full pipe while the
    // parent waits for its exit.
    for (ssize_t n; (n = read(out[0], buffer.data(), buffer.size())) > 0;)
        run.output.append(buffer.data(), static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    // Reaps exactly this child and returns its usage alone; RUSAGE_CHILDREN would mix in the
    // earlier runs.
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wall = Seconds(Clock::now() - start);
    run.cpu = CpuSeconds(usage);
    run.peakKb = usage.ru_maxrss;
    run.faults = usage.ru_minflt;
    // A child ended by a signal counts as failed, as does a non-zero exit status.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

struct Series
{
    std::vector<double> wall, cpu, faults, peakKb;

    void Add(const Run& run)
    {
        wall.push_back(run.wall);
        cpu.push_back(run.cpu);
        faults.push_back(static_cast<double>(run.faults));
        peakKb.push_back(static_cast<double>(run.peakKb));
    }
};

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value: of
// 4 values, the third smallest.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Min(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double Max(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char** argv)
{
    // The child modes must be tested before the usage check, which refuses a first argument
    // beginning with a dash.
    if (argc == 3 && std::strcmp(argv[1], "--load-once") == 0)
        return LoadOnce(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--start-only") == 0) {
        std::printf("%ld\n", PeakKb());
        return 0;
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string self = "/proc/self/exe";
    std::string program(4096, '\0');
    // readlink adds no terminator and returns the length, so the string is cut to that length
    // afterwards.
    const ssize_t length = readlink(self.c_str(), program.data(), program.size() - 1);
    if (length <= 0)
        return 1;
    program.resize(static_cast<std::size_t>(length));
    const std::string file = argv[1];
    // Text that is not a number becomes 0 in atoi and is raised to one round.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;

    // Opened at its end, so the position is the file's size.
    std::ifstream probe(file, std::ios::binary | std::ios::ate);
    const auto fileKb = static_cast<double>(probe.tellg()) / 1024.0;
    const std::string loadBefore = LoadAverage();

    // Alternating, and each side first in every other round, so that both see the same
    // load of the machine.
    Series xmllint, load, start;
    std::vector<double> loadWall, loadCpu, loadFaults, loadPeak;
    std::size_t products = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            // Round 0 runs cases 0, 1, 2; round 1 runs 1, 2, 0; round 2 runs 2, 0, 1. Each program
            // thus takes each place once in three rounds.
            switch ((turn + round) % 3) {
            case 0: {
                const Run run = Spawn({"xmllint", "--stream", "--noout", file});
                if (!run.ok) {
                    std::fprintf(stderr, "xmllint --stream --noout %s failed\n", file.c_str());
                    return 1;
                }
                xmllint.Add(run);
                break;
            }
            case 1: {
                const Run run = Spawn({program, "--load-once", file});
                std::istringstream figures(run.output);
                double wall = 0, cpu = 0;
                long faults = 0, peak = 0;
                if (!run.ok || !(figures >> products >> wall >> cpu >> faults >> peak)) {
                    std::fprintf(stderr, "loading %s failed\n", file.c_str());
                    return 1;
                }
                // The Series holds the whole process as the parent saw it; the four vectors hold
                // what the child measured itself.
                load.Add(run);
                loadWall.push_back(wall);
                loadCpu.push_back(cpu);
                loadFaults.push_back(static_cast<double>(faults));
                loadPeak.push_back(static_cast<double>(peak));
                break;
            }
            default: {
                Run run = Spawn({program, "--start-only"});
                if (!run.ok)
                    return 1;
                run.peakKb = std::atol(run.output.c_str()); // its own, not the spawner's
                start.Add(run);
                break;
            }
            }
        }
    }

    const double xWall = Median(xmllint.wall);
    const double xCpu = Median(xmllint.cpu);
    std::printf("file                      %.0f kB, %zu products listed; %d rounds; load average %s before, "
                "%s after\n",
                fileKb, products, rounds, loadBefore.c_str(), LoadAverage().c_str());
    std::printf("                          wall median (min)        cpu median (min)        page faults\n");
    const auto row = [&](const char* name, const Series& s) {
        std::printf("%-25s %6.1f ms (%6.1f ms)    %6.1f ms (%6.1f ms)    %.0f\n", name, Median(s.wall) * 1e3,
                    Min(s.wall) * 1e3, Median(s.cpu) * 1e3, Min(s.cpu) * 1e3, Median(s.faults));
    };
    row("xmllint --stream --noout", xmllint);
    row("load in a fresh process", load);
    row("start only", start);
    std::printf("%-25s %6.1f ms (%6.1f ms)    %6.1f ms (%6.1f ms)    %.0f\n", "  of it the load itself",
                Median(loadWall) * 1e3, Min(loadWall) * 1e3, Median(loadCpu) * 1e3, Min(loadCpu) * 1e3,
                Median(loadFaults));
    // Both sides are whole processes, so the load side includes its start-up. Medians of 30 ms and
    // 20 ms would print 1.50.
    std::printf("ratio load / xmllint      wall %.2f of medians (%.2f of minima), cpu %.2f (%.2f)\n",
                Median(load.wall) / xWall, Min(load.wall) / Min(xmllint.wall), Median(load.cpu) / xCpu,
                Min(load.cpu) / Min(xmllint.cpu));
    std::printf(
        "peak RSS, loading process %.0f kB = %.2f x file (highest of its own peaks; %.0f kB from wait4)\n",
        Max(loadPeak), Max(loadPeak) / fileKb, Max(load.peakKb));
    std::printf("peak RSS, start only      %.0f kB = %.2f x file\n", Max(start.peakKb),
                Max(start.peakKb) / fileKb);
    std::printf("peak RSS, xmllint         %.0f kB = %.2f x file\n", Max(xmllint.peakKb),
                Max(xmllint.peakKb) / fileKb);
    return 0;
}
