// kasse-cli from its start to its first signed sale, against the least a program must
// do for the same sale, both timed as whole processes in the same run.
//
//   kasse-bench-startup [ROUNDS] [PAIRS]
//
// Once, not timed: a data folder with the built-in module made and activated, and an
// EC key (secp192r1) in a file for the floor.
// Then ROUNDS times (default 20), alternating:
// - the register: `kasse-cli --data-dir DIR --no-pcsc --script S` with the script
//   "book-index 0" and "cashout": it opens the data folder, reads the settings, the
//   language file and the product list, finds the module, books, signs and journals;
// - the floor: this program started again with --floor: it reads the key, takes SHA-1
//   of an item list, signs with ECDSA, writes and flushes a small state record, then
//   writes both journal records and flushes them.
// - the window, when it is built: `kasse -platform offscreen --data-dir DIR --no-pcsc`
//   with KASSE_QUIT_AFTER_FIRST_PAINT set, so the process ends once the main window has
//   painted: start to first paint, with the same module and data folder.
// - with PAIRS: the register again on a copy of the data folder whose journal folder
//   holds PAIRS more pairs of the module (five sales each, under older dates), which its
//   check of the module's counters reads at every start.
// Medians and their ratio are printed. Temporary folders go under $TMPDIR (else /tmp).

#include "run_process.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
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

int Run(const std::vector<std::string>& argv)
{
    return kasse::bench::RunProcess(argv);
}

bool WriteAndFlush(const fs::path& file, const std::string& data)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok =
        ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

// The floor's process: the same sale's crypto and flushes, nothing else.
int Floor(const fs::path& dir)
{
    FILE* keyFile = std::fopen((dir / "key.pem").c_str(), "r");
    if (!keyFile)
        return 1;
    EVP_PKEY* key = PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr);
    std::fclose(keyFile);
    if (!key)
        return 1;
    const std::string itemList(120, 'x');
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    EVP_Digest(itemList.data(), itemList.size(), digest, &digestLength, EVP_sha1(), nullptr);
    std::string data(reinterpret_cast<char*>(digest), digestLength);
    data += std::string(60, 'r');
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[128];
    std::size_t signatureLength = sizeof signature;
    const bool signedOk =
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, signature, &signatureLength, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!signedOk)
        return 1;
    const std::string record(2500, 'j');
    return WriteAndFlush(dir / "state", std::string(256, 's')) && WriteAndFlush(dir / "S.xml", record) &&
                   WriteAndFlush(dir / "L.xml", record)
               ? 0
               : 1;
}

// `pairs` copies of the data folder's largest pair under the names of older days.
bool FillJournal(const fs::path& data, int pairs)
{
    fs::path s;
    for (const auto& entry : fs::directory_iterator(data / "Journal")) {
        if (entry.path().filename().string().find("S.xml") != std::string::npos &&
            (s.empty() || fs::file_size(entry.path()) > fs::file_size(s)))
            s = entry.path();
    }
    if (s.empty())
        return false;
    fs::path l = s;
    l.replace_filename(s.filename().string().replace(s.filename().string().size() - 5, 1, "L"));
    for (int i = 0; i < pairs; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%02d%02d%02dXMLExpBak01", 10 + i / 336 % 90, i / 28 % 12 + 1,
                      i % 28 + 1);
        std::error_code error;
        fs::copy_file(s, data / "Journal" / (std::string(name) + "S.xml"), error);
        if (!error)
            fs::copy_file(l, data / "Journal" / (std::string(name) + "L.xml"), error);
        if (error)
            return false;
    }
    return true;
}

bool MakeKey(const fs::path& dir)
{
    EVP_PKEY* key = EVP_EC_gen("prime192v1");
    if (!key)
        return false;
    FILE* out = std::fopen((dir / "key.pem").c_str(), "w");
    const bool ok = out && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (out)
        std::fclose(out);
    EVP_PKEY_free(key);
    return ok;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double TimeRun(const std::vector<std::string>& argv, bool& failed)
{
    const auto start = Clock::now();
    failed = failed || Run(argv) != 0;
    return std::chrono::duration<double>(Clock::now() - start).count() * 1000.0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--floor")
        return Floor(argv[2]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int pairs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path work =
        fs::path(tmp ? tmp : "/tmp") / ("kasse-bench-startup-" + std::to_string(::getpid()));
    fs::create_directories(work / "floor");
    const fs::path data = work / "data";
    const fs::path script = work / "sale.txt";
    std::ofstream(script) << "book-index 0\ncashout\n";
    std::ofstream(work / "status.txt") << "status\n";
    // The module made and activated once, as on every start after the first.
    if (Run({KASSE_CLI_PATH, "--data-dir", data.string(), "--no-pcsc", "--transport-pin", "123456",
             "--script", (work / "status.txt").string()}) != 0 ||
        !MakeKey(work / "floor")) {
        std::fprintf(stderr, "kasse-bench-startup: setting up failed\n");
        return 1;
    }
    const fs::path full = work / "full";
    if (pairs > 0) {
        std::ofstream(work / "five.txt")
            << "book-index 0\ncashout\nbook-index 1\ncashout\nbook-index 2\ncashout\n"
               "book-index 3\ncashout\nbook-index 4\ncashout\n";
        fs::copy(data, full, fs::copy_options::recursive);
        if (Run({KASSE_CLI_PATH, "--data-dir", full.string(), "--no-pcsc", "--script",
                 (work / "five.txt").string()}) != 0 ||
            !FillJournal(full, pairs)) {
            std::fprintf(stderr, "kasse-bench-startup: filling the journal folder failed\n");
            return 1;
        }
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<double> registerMs;
    std::vector<double> floorMs;
    std::vector<double> windowMs;
    std::vector<double> fullMs;
    bool failed = false;
#ifdef KASSE_WINDOW_PATH
    ::setenv("KASSE_QUIT_AFTER_FIRST_PAINT", "1", 1);
    // Qt asks for a private runtime folder; one of the benchmark's keeps its warning quiet.
    fs::create_directories(work / "runtime");
    fs::permissions(work / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
#endif
    for (int round = 0; round < rounds; ++round) {
        registerMs.push_back(TimeRun(
            {KASSE_CLI_PATH, "--data-dir", data.string(), "--no-pcsc", "--script", script.string()}, failed));
        floorMs.push_back(TimeRun({self, "--floor", (work / "floor").string()}, failed));
        if (pairs > 0)
            fullMs.push_back(TimeRun(
                {KASSE_CLI_PATH, "--data-dir", full.string(), "--no-pcsc", "--script", script.string()},
                failed));
#ifdef KASSE_WINDOW_PATH
        windowMs.push_back(TimeRun(
            {KASSE_WINDOW_PATH, "-platform", "offscreen", "--data-dir", data.string(), "--no-pcsc"}, failed));
#endif
    }
    fs::remove_all(work);
    if (failed) {
        std::fprintf(stderr, "kasse-bench-startup: a run failed\n");
        return 1;
    }
    const double reg = Median(registerMs);
    const double floor = Median(floorMs);
    std::printf("rounds %d\nkasse-cli to its first signed sale, median %.1f ms (min %.1f)\n"
                "floor process, median %.1f ms (min %.1f)\nratio %.2f\n",
                rounds, reg, *std::min_element(registerMs.begin(), registerMs.end()), floor,
                *std::min_element(floorMs.begin(), floorMs.end()), reg / floor);
    if (!fullMs.empty())
        std::printf(
            "kasse-cli to its first signed sale with %d more journal pairs, median %.1f ms (min %.1f), "
            "ratio to the folder without them %.2f\n",
            pairs, Median(fullMs), *std::min_element(fullMs.begin(), fullMs.end()), Median(fullMs) / reg);
    if (!windowMs.empty())
        std::printf("window to its first paint, median %.1f ms (min %.1f)\n", Median(windowMs),
                    *std::min_element(windowMs.begin(), windowMs.end()));
    return 0;
}
