// Secured sales through the register's libraries against the least work they must do,
// measured in the same run.
//
//   kasse-bench-sales [SALES] [ROUNDS]
//
// Each round opens a register session on a fresh data folder with the built-in module,
// activated with the transport PIN (not timed). Then, SALES times (default 200):
//
// - the sale: 20 lines booked from the shipped product list, the sum, and the cash-out
//   (item list, request, signing by the module, the journal pair on disk with its flush
//   per record, receipt and verification URL);
// - the floor on that sale's bytes: the SHA-1 of its item list (from the S journal), an
//   ECDSA signature with SHA-256 on secp192r1 over its signed data (the URL's t1 without
//   9E 30 and the signature), the module's new state made durable (one small write into a
//   file of its own and one fdatasync), and its two journal records written to a second
//   pair of files, both written and then both flushed at once (fdatasync of one on a
//   thread of its own while the other runs).
//
// Alternating sale by sale lets both sides see the same load of the machine and the same
// latency of the disk. Taking the sale's bytes lies outside both clocks. Rounds default to
// 3; medians are reported. Temporary folders are made under $TMPDIR (else /tmp) and
// removed at the end.

#include "bench_support.h"
#include "core/digest.h"
#include "floor_signing.h"
#include "session/register_session.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kasse::Bytes;
using kasse::bench::Median;

constexpr int kLinesPerSale = 20;
constexpr std::size_t kSignatureTail = 50; // 9E 30 and r || s
// The floor's module state: counters, the period and one month, as a small record
// overwritten in place.
constexpr std::size_t kStateRecordBytes = 256;
constexpr off_t kStateRecordOffset = 4096;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct Cpu
{
    double user = 0;
    double system = 0;
};

Cpu CpuNow()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

Cpu CpuSince(const Cpu& start)
{
    const Cpu now = CpuNow();
    return {now.user - start.user, now.system - start.system};
}

[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "kasse-bench-sales: %s\n", text.c_str());
    std::exit(1);
}

// Standard and URL-safe alphabets; stops at the first other character.
Bytes Base64Decode(std::string_view text)
{
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        std::uint32_t v = 0;
        if (c >= 'A' && c <= 'Z')
            v = static_cast<std::uint32_t>(c - 'A');
        else if (c >= 'a' && c <= 'z')
            v = static_cast<std::uint32_t>(c - 'a' + 26);
        else if (c >= '0' && c <= '9')
            v = static_cast<std::uint32_t>(c - '0' + 52);
        else if (c == '+' || c == '-')
            v = 62;
        else if (c == '/' || c == '_')
            v = 63;
        else
            break;
        buffer = (buffer << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// The text between the first `open` and the following `close`.
std::string_view Between(std::string_view text, std::string_view open, std::string_view close)
{
    const std::size_t at = text.find(open);
    if (at == std::string_view::npos)
        return {};
    const std::size_t start = at + open.size();
    const std::size_t end = text.find(close, start);
    return end == std::string_view::npos ? std::string_view() : text.substr(start, end - start);
}

class RawFile
{
public:
    explicit RawFile(const fs::path& path)
        : m_path(path.string()), m_fd(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    {
        if (m_fd < 0)
            Fail("cannot create " + m_path);
    }
    ~RawFile() { ::close(m_fd); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    void Write(std::string_view text)
    {
        while (!text.empty()) {
            const ssize_t n = ::write(m_fd, text.data(), text.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail("cannot write " + m_path);
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void WriteAt(const Bytes& data, off_t offset)
    {
        if (::pwrite(m_fd, data.data(), data.size(), offset) != static_cast<ssize_t>(data.size()))
            Fail("cannot write " + m_path);
    }
    void DataSync()
    {
        if (::fdatasync(m_fd) != 0)
            Fail("cannot flush " + m_path);
    }
    int Fd() const { return m_fd; }

private:
    std::string m_path;
    int m_fd;
};

// Flushes one file on a thread of its own while the caller flushes another, so that the
// two flushes of a record run at once.
class SecondFlush
{
public:
    SecondFlush() : m_thread([this] { Run(); }) {}
    ~SecondFlush()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    SecondFlush(const SecondFlush&) = delete;
    SecondFlush& operator=(const SecondFlush&) = delete;

    void Start(int fd)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_fd = fd;
        }
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_fd < 0; });
        if (m_result != 0)
            Fail("cannot flush a journal file of the floor");
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || m_fd >= 0; });
            if (m_quit)
                return;
            const int fd = m_fd;
            lock.unlock();
            const int result = ::fdatasync(fd);
            lock.lock();
            m_result = result;
            m_fd = -1;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_fd = -1;
    int m_result = 0;
    bool m_quit = false;
    std::thread m_thread;
};

void SyncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// Reads what a growing file gained since the last call.
class Tail
{
public:
    explicit Tail(const std::string& path) : m_path(path), m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (m_fd < 0)
            Fail("cannot read " + path);
    }
    ~Tail() { ::close(m_fd); }
    Tail(const Tail&) = delete;
    Tail& operator=(const Tail&) = delete;

    std::string Next()
    {
        std::string text;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, static_cast<off_t>(m_offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                Fail("cannot read " + m_path);
            if (n == 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(n));
            m_offset += static_cast<std::size_t>(n);
        }
    }

private:
    std::string m_path;
    int m_fd;
    std::size_t m_offset = 0;
};

// The times of one side, summed over the sales of a round.
struct Side
{
    double wall = 0;
    Cpu cpu;
    double parts[4] = {0, 0, 0, 0};
    double bookingCpu = 0; // sales side: processor time of booking and the sum
};

struct Round
{
    Side sales; // parts: booking with the sum, cash-out
    Side floor; // parts: SHA-1, signing, the module state, journal writes with their flushes
    std::size_t itemListBytes = 0;
    std::size_t signedBytes = 0;
    std::size_t journalBytes = 0;
};

// A stopwatch for one step of one side: wall and processor time.
class Step
{
public:
    explicit Step(Side& side) : m_side(side), m_cpu(CpuNow()), m_start(Clock::now()) {}
    ~Step()
    {
        m_side.wall += Seconds(Clock::now() - m_start);
        const Cpu used = CpuSince(m_cpu);
        m_side.cpu.user += used.user;
        m_side.cpu.system += used.system;
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    Side& m_side;
    Cpu m_cpu;
    Clock::time_point m_start;
};

// The signed data: the URL's t1 without its last 50 bytes (9E 30 and the signature).
Bytes SignedData(const std::string& url)
{
    const std::size_t t1 = url.find("t1=");
    if (t1 == std::string::npos)
        Fail("a verification URL without t1: " + url);
    std::string_view value = std::string_view(url).substr(t1 + 3);
    value = value.substr(0, value.find('&'));
    Bytes payload = Base64Decode(value);
    if (payload.size() <= kSignatureTail || payload[payload.size() - kSignatureTail] != 0x9E ||
        payload[payload.size() - kSignatureTail + 1] != 0x30)
        Fail("t1 does not end with 9E 30 and the signature: " + url);
    payload.resize(payload.size() - kSignatureTail);
    return payload;
}

// One round: a fresh register (data folder, module, activation; not timed), then each
// sale followed by the floor's work on that sale's bytes.
Round RunRound(int sales)
{
    kasse::bench::TempFolder folder("kasse-bench-sales");
    kasse::SessionOptions options;
    options.data.root = folder.Path() / "data";
    options.usePcsc = false;
    options.transportPin = "123456";
    std::vector<std::string> notices;
    options.notice = [&notices](const std::string& text) { notices.push_back(text); };
    auto opened = kasse::RegisterSession::Open(std::move(options));
    if (!opened)
        Fail("cannot open the register: " + opened.error());
    kasse::RegisterSession& session = **opened;
    if (const kasse::Status started = session.Start(); !started)
        Fail("cannot start the register: " + started.error());
    if (!session.Journal().IsOpen())
        Fail("the module was not activated: " +
             (notices.empty() ? std::string("no notice") : notices.back()));
    kasse::Register& reg = session.GetRegister();
    const std::size_t products = session.Products().Size();
    if (products == 0)
        Fail("the shipped product list is empty");

    // The floor's pair starts as the register's: header, parameters and the activation
    // record, flushed.
    const kasse::PkeyPtr key = kasse::bench::FloorKey();
    if (!key)
        Fail("cannot make a prime192v1 key");
    Tail sJournal(session.Journal().SPath());
    Tail lJournal(session.Journal().LPath());
    RawFile sFloor(folder.Path() / "floor-S.xml");
    RawFile lFloor(folder.Path() / "floor-L.xml");
    RawFile stateFloor(folder.Path() / "floor-state");
    sFloor.Write(sJournal.Next());
    lFloor.Write(lJournal.Next());
    stateFloor.Write(std::string(static_cast<std::size_t>(kStateRecordOffset) * 2, '\0'));
    sFloor.DataSync();
    lFloor.DataSync();
    stateFloor.DataSync();
    SyncFolder(folder.Path());
    SecondFlush lFlush;
    Bytes stateRecord(kStateRecordBytes);

    Round round;
    std::size_t check = 0; // keeps the floor's results alive
    std::size_t next = 0;
    for (int sale = 0; sale < sales; ++sale) {
        std::string url;
        {
            const Step step(round.sales);
            const Cpu startCpu = CpuNow();
            const auto start = Clock::now();
            for (int line = 0; line < kLinesPerSale; ++line) {
                reg.SetQuantityText(std::to_string(1 + (next % 3)));
                const auto product = session.Products().At(next % products); // a pointer or an owned copy
                if (const kasse::Status booked = reg.BookSelected(&*product); !booked)
                    Fail("booking refused: " + booked.error());
                ++next;
            }
            if (!reg.Controls().cashEnabled)
                (void)reg.Summe();
            const auto booked = Clock::now();
            const Cpu bookingCpu = CpuSince(startCpu);
            round.sales.bookingCpu += bookingCpu.user + bookingCpu.system;
            auto cashed = session.CashOut();
            round.sales.parts[0] += Seconds(booked - start);
            round.sales.parts[1] += Seconds(Clock::now() - booked);
            if (!cashed)
                Fail("cash-out refused: " + cashed.error());
            if (!cashed->journalError.empty())
                Fail("journal record lost: " + cashed->journalError);
            if (cashed->outcome != kasse::SigningOutcome::Signed || cashed->verifyUrl.empty())
                Fail("sale " + std::to_string(sale + 1) + " was not signed");
            url = std::move(cashed->verifyUrl);
        }

        // The sale's bytes, taken outside both clocks.
        const std::string sRecord = sJournal.Next();
        const std::string lRecord = lJournal.Next();
        if (!sRecord.starts_with("<transactionEncoded>") || !lRecord.starts_with("<transaction>"))
            Fail("sale " + std::to_string(sale + 1) + " did not append one record to each journal file");
        const Bytes itemList = Base64Decode(Between(sRecord, "<itemListEncoded>", "</itemListEncoded>"));
        const Bytes signedData = SignedData(url);
        if (itemList.empty())
            Fail("sale " + std::to_string(sale + 1) + " has no item list in the S journal");
        round.itemListBytes += itemList.size();
        round.signedBytes += signedData.size();
        round.journalBytes += sRecord.size() + lRecord.size();

        {
            const Step step(round.floor);
            const auto t0 = Clock::now();
            const Bytes digest = kasse::Sha1(itemList);
            const auto t1 = Clock::now();
            const Bytes signature = kasse::bench::FloorSign(key.get(), signedData);
            if (signature.empty())
                Fail("cannot sign");
            const auto t2 = Clock::now();
            stateRecord[static_cast<std::size_t>(sale) % kStateRecordBytes] ^= 1;
            stateFloor.WriteAt(stateRecord, kStateRecordOffset);
            stateFloor.DataSync();
            const auto t3 = Clock::now();
            sFloor.Write(sRecord);
            lFloor.Write(lRecord);
            lFlush.Start(lFloor.Fd());
            sFloor.DataSync();
            lFlush.Wait();
            round.floor.parts[0] += Seconds(t1 - t0);
            round.floor.parts[1] += Seconds(t2 - t1);
            round.floor.parts[2] += Seconds(t3 - t2);
            round.floor.parts[3] += Seconds(Clock::now() - t3);
            check += digest[0] + signature.size();
        }
    }
    if (check == 0)
        Fail("no signatures");
    if (const kasse::Status closed = session.Close(); !closed)
        Fail("cannot close the journal: " + closed.error());
    if (sJournal.Next() != kasse::kJournalClosingTag || lJournal.Next() != kasse::kJournalClosingTag)
        Fail("the journal holds more than the sales' records");
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    const int sales = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (sales < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: kasse-bench-sales [SALES] [ROUNDS]\n");
        return 2;
    }

    std::vector<double> salesWall, salesCpu, bookingCpu, floorWall, floorCpu, ratios, cpuRatios;
    std::printf("%d sales of %d lines, %d rounds; times in ms\n\n", sales, kLinesPerSale, rounds);
    std::printf(
        "      |                 sales side                 |                       floor                   "
        "     |\n");
    std::printf(
        "round |   wall  booking cash-out    user  system |   wall  sha-1    sign   state journal  user "
        "system | ratio   cpu\n");
    for (int r = 1; r <= rounds; ++r) {
        const Round round = RunRound(sales);
        const Side& s = round.sales;
        const Side& f = round.floor;
        const double sCpu = s.cpu.user + s.cpu.system;
        const double fCpu = f.cpu.user + f.cpu.system;
        salesWall.push_back(s.wall);
        salesCpu.push_back(sCpu);
        bookingCpu.push_back(s.bookingCpu);
        floorWall.push_back(f.wall);
        floorCpu.push_back(fCpu);
        ratios.push_back(s.wall / f.wall);
        cpuRatios.push_back(sCpu / fCpu);
        std::printf(
            "%5d | %6.0f %8.1f %8.0f %7.1f %7.1f | %6.0f %6.1f %7.1f %7.0f %7.0f %5.1f %6.1f | %5.2f %5.2f\n",
            r, s.wall * 1e3, s.parts[0] * 1e3, s.parts[1] * 1e3, s.cpu.user * 1e3, s.cpu.system * 1e3,
            f.wall * 1e3, f.parts[0] * 1e3, f.parts[1] * 1e3, f.parts[2] * 1e3, f.parts[3] * 1e3,
            f.cpu.user * 1e3, f.cpu.system * 1e3, s.wall / f.wall, sCpu / fCpu);
        if (r == 1) {
            const auto count = static_cast<std::size_t>(sales);
            std::printf(
                "      per sale: item list %zu bytes, signed data %zu bytes, journal records %zu bytes\n",
                round.itemListBytes / count, round.signedBytes / count, round.journalBytes / count);
        }
        std::fflush(stdout);
    }
    const double n = static_cast<double>(sales) / 1e3; // per sale, in ms
    const double sw = Median(salesWall);
    const double fw = Median(floorWall);
    const double sc = Median(salesCpu);
    const double fc = Median(floorCpu);
    std::printf("\nmedians, per sale: sales %.3f ms (CPU %.3f); floor %.3f ms (CPU %.3f)\n", sw / n, sc / n,
                fw / n, fc / n);
    std::printf("sales side CPU per sale: booking and sum %.3f ms, cash-out %.3f ms\n",
                Median(bookingCpu) / n, (sc - Median(bookingCpu)) / n);
    std::printf("wall: ratio of the medians %.3f (median of the round ratios %.3f); target at most 1.2\n",
                sw / fw, Median(ratios));
    std::printf("CPU:  ratio of the medians %.3f (median of the round ratios %.3f); target at most 1.3\n",
                sc / fc, Median(cpuRatios));
    return 0;
}
