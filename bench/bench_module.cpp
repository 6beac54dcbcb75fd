// The module's signing of a sale against the least any module must do for it, measured
// in the same run.
//
//   kasse-bench-module [TRANSACTIONS] [ROUNDS]
//
// Each round makes a new activated module (generation 2) in a state file of its own (not
// timed) and one sale's TRANSACTION command (date, time, operator, digest, currency and
// three VAT containers, as kasse-bench-sales sells). Then, TRANSACTIONS times (default
// 500), alternating:
//
// - the module: ZemModule::Process of the command, in the process as the built-in module
//   runs: the request checked and counted into the month store, the state made durable
//   (its slot written in place, one fdatasync) before it answers, the signed data signed;
// - the floor: ECDSA with SHA-256 on prime192v1 (OpenSSL EVP, a key of its own) over that
//   sale's signed data, and the new state made durable: 256 bytes written in place into a
//   file of its own and one fdatasync.
//
// Medians of the rounds are reported, per transaction, wall and processor time with both
// ratios. Temporary folders are made under $TMPDIR (else /tmp) and removed at the end.

#include "bench_support.h"
#include "cpu_time.h"
#include "floor_signing.h"
#include "module/zem_module.h"
#include "output/qr_payload.h"
#include "protocol/apdu.h"
#include "transaction/transaction_request.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kasse::Bytes;
using kasse::bench::CpuSeconds;
using kasse::bench::Median;

constexpr std::size_t kStateRecordBytes = 256;
constexpr off_t kStateRecordOffset = 4096;
constexpr std::size_t kSignatureTail = 50; // 9E 30 and r || s

[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "kasse-bench-module: %s\n", text.c_str());
    std::exit(1);
}

struct Round
{
    double moduleWall = 0, moduleCpu = 0, floorWall = 0, floorCpu = 0;
    std::size_t signedBytes = 0;
};

Round RunRound(int transactions)
{
    kasse::bench::TempFolder folder("kasse-bench-module");
    kasse::ModuleCreateOptions create;
    create.activated = true;
    auto module = kasse::ZemModule::Create((folder.Path() / "zem.state").string(), create);
    if (!module)
        Fail("cannot make the module: " + module.error());
    // Sized first: GCC 12 warns of a bounds fault that is not there when a list grows by a range.
    Bytes select(5 + kasse::kZemApplicationId.size());
    select[1] = 0xA4;
    select[2] = 0x04;
    select[4] = static_cast<std::uint8_t>(kasse::kZemApplicationId.size());
    std::copy(kasse::kZemApplicationId.begin(), kasse::kZemApplicationId.end(), select.begin() + 5);
    if (const Bytes answer = (*module)->Process(select);
        answer.size() < 2 || answer[answer.size() - 2] != 0x90)
        Fail("the module does not select its application");

    const Bytes command = kasse::bench::SaleTransaction();
    const Bytes data(command.begin() + kasse::TransactionRequest::kDataStart, command.end() - 1);
    const kasse::PkeyPtr key = kasse::bench::FloorKey();
    if (!key)
        Fail("cannot make a prime192v1 key");
    const int state = ::open((folder.Path() / "floor-state").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (state < 0 || ::ftruncate(state, kStateRecordOffset * 2) != 0 || ::fdatasync(state) != 0)
        Fail("cannot make the floor's state file");
    Bytes record(kStateRecordBytes);

    Round round;
    std::size_t check = 0;
    for (int i = 0; i < transactions; ++i) {
        double cpu = CpuSeconds();
        auto start = Clock::now();
        const Bytes answer = (*module)->Process(command);
        round.moduleWall += std::chrono::duration<double>(Clock::now() - start).count();
        round.moduleCpu += CpuSeconds() - cpu;
        if (answer.size() < 2 + kSignatureTail || answer[answer.size() - 2] != 0x90)
            Fail("transaction " + std::to_string(i + 1) + " was not signed");

        // The signed data: the request compacted as the receipt's code carries it, and the
        // answer's identity and sequence number; taken outside both clocks.
        Bytes exchanged = data;
        exchanged.insert(exchanged.end(), answer.begin(), answer.end() - 2 - kSignatureTail);
        const Bytes signedData = kasse::QrPayload::Compact(exchanged);
        round.signedBytes = signedData.size();

        cpu = CpuSeconds();
        start = Clock::now();
        const Bytes signature = kasse::bench::FloorSign(key.get(), signedData);
        if (signature.empty())
            Fail("cannot sign");
        record[static_cast<std::size_t>(i) % kStateRecordBytes] ^= 1;
        if (::pwrite(state, record.data(), record.size(), kStateRecordOffset) !=
                static_cast<ssize_t>(record.size()) ||
            ::fdatasync(state) != 0)
            Fail("cannot write the floor's state");
        round.floorWall += std::chrono::duration<double>(Clock::now() - start).count();
        round.floorCpu += CpuSeconds() - cpu;
        check += signature.size();
    }
    ::close(state);
    if (check == 0)
        Fail("no signatures");
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    const int transactions = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (transactions < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: kasse-bench-module [TRANSACTIONS] [ROUNDS]\n");
        return 2;
    }
    std::printf("%d transactions, %d rounds; per transaction in ms\n\n", transactions, rounds);
    std::printf("round | module wall    cpu | floor wall    cpu | ratio wall   cpu\n");
    std::vector<double> mw, mc, fw, fc;
    const double n = transactions / 1e3;
    for (int r = 1; r <= rounds; ++r) {
        const Round round = RunRound(transactions);
        mw.push_back(round.moduleWall / n);
        mc.push_back(round.moduleCpu / n);
        fw.push_back(round.floorWall / n);
        fc.push_back(round.floorCpu / n);
        std::printf("%5d |     %6.3f %6.3f |    %6.3f %6.3f |     %5.3f %5.3f\n", r, mw.back(), mc.back(),
                    fw.back(), fc.back(), mw.back() / fw.back(), mc.back() / fc.back());
        if (r == 1)
            std::printf("      signed data %zu bytes\n", round.signedBytes);
        std::fflush(stdout);
    }
    std::printf("\nmedians: module %.3f ms (CPU %.3f), floor %.3f ms (CPU %.3f)\n", Median(mw), Median(mc),
                Median(fw), Median(fc));
    std::printf("ratios of the medians: wall %.3f, CPU %.3f\n", Median(mw) / Median(fw),
                Median(mc) / Median(fc));
    return 0;
}
