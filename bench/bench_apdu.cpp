// GET DATA status through the card layer (SendApdu with the card monitor logging) against
// a bare SCardTransmit loop of the same command on a connection of its own, in the same
// run. Needs the module as a card: run it through tests/support/with-pcsc-card.
//
//   kasse-bench-apdu [EXCHANGES [BLOCK [status|transaction]]]      (defaults 2000, 50, status)
//
// With `transaction` both sides send a sale's TRANSACTION instead (97 bytes, answered with
// 72 bytes of data and signed by the module, which makes its state durable first; the card
// must be activated: with-pcsc-card --activated), the layer as the cash-out sends it:
// ApduChannel::Transmit of the command with its hex text for the monitors.
//
// Both sides run in alternating blocks (the side that starts swaps every block), and both
// get fresh contexts and connections every two blocks, so the machine's load and the luck
// of pcscd's per-context threads fall on both. Besides the wall times it gives the median
// ratio of neighbouring blocks, and this thread's CPU time per exchange: the wall time of
// one exchange is mostly waiting for pcscd and the card, the CPU time is what the layer adds.

#include "bench_support.h"
#include "card/apdu_channel.h"
#include "card/apdu_text.h"
#include "card/event_loop.h"
#include "card/module_connection.h"
#include "card/pcsc_provider.h"
#include "core/amounts.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kGetData = "00 CA 01 F1 00";
constexpr int kSkip = 77;
constexpr int kWarmUp = 10;
constexpr int kRoundsPerSession = 2;

double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Side
{
    double wall = 0;
    double cpu = 0;
    double lastBlock = 0;
};

// The bare PC/SC calls: one context, one shared connection, the application selected.
class RawCard
{
public:
    RawCard() = default;
    RawCard(const RawCard&) = delete;
    RawCard& operator=(const RawCard&) = delete;
    ~RawCard()
    {
        if (m_connected)
            SCardDisconnect(m_card, SCARD_LEAVE_CARD);
        if (m_hasContext)
            SCardReleaseContext(m_context);
    }

    bool Open(const std::string& reader)
    {
        m_rc = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_context);
        m_hasContext = m_rc == SCARD_S_SUCCESS;
        if (!m_hasContext)
            return false;
        DWORD protocol = 0;
        m_rc = SCardConnect(m_context, reader.c_str(), SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &m_card, &protocol);
        m_connected = m_rc == SCARD_S_SUCCESS;
        m_pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        return m_connected && Transmit(kasse::ApduTextToBytes("00 A4 04 00 08 D2 76 00 01 48 5A 45 4D"));
    }

    // True when the card answered 90 00.
    bool Transmit(const kasse::Bytes& command)
    {
        m_length = sizeof m_response;
        m_rc = SCardTransmit(m_card, m_pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                             m_response, &m_length);
        return m_rc == SCARD_S_SUCCESS && m_length >= 2 && m_response[m_length - 2] == 0x90 &&
               m_response[m_length - 1] == 0x00;
    }

    kasse::Bytes Data() const { return kasse::Bytes(m_response, m_response + m_length - 2); }

    std::string LastError() const
    {
        if (m_rc != SCARD_S_SUCCESS)
            return pcsc_stringify_error(m_rc);
        return "answer " + kasse::ApduBytesToText(kasse::Bytes(m_response, m_response + m_length));
    }

private:
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
    bool m_hasContext = false;
    bool m_connected = false;
    LONG m_rc = SCARD_S_SUCCESS;
    const SCARD_IO_REQUEST* m_pci = SCARD_PCI_T1;
    BYTE m_response[kasse::kMaxResponseLength];
    DWORD m_length = 0;
};

// The card layer as the register sets it up, the monitor logging every line.
struct Layer
{
    kasse::EventLoop loop;
    kasse::ReaderService readers{loop};
    kasse::CardMonitorLog log;
    kasse::CardMonitor monitor{log, loop.MakeTimer()};
    kasse::ApduChannel channel{readers, log};
    kasse::ModuleConnection connection{channel, monitor};

    Layer()
    {
        readers.AddProvider(kasse::MakePcscProvider());
        log.SetLogging(true);
    }

    std::string LastLines() const
    {
        std::string text;
        const auto& entries = log.Entries();
        for (std::size_t i = entries.size() > 3 ? entries.size() - 3 : 0; i < entries.size(); ++i)
            text += "  " + entries[i].text + "\n";
        return text;
    }
};

template <typename Exchange>
bool RunBlock(Side& side, int count, Exchange exchange)
{
    const double cpu = ThreadCpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!exchange())
            return false;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    side.wall += wall;
    side.cpu += ThreadCpuSeconds() - cpu;
    side.lastBlock = wall;
    return true;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const char* readerEnv = std::getenv("KASSE_PCSC_READER");
    if (!readerEnv || !*readerEnv) {
        std::fprintf(stderr, "KASSE_PCSC_READER is not set: run this through tests/support/with-pcsc-card\n");
        return kSkip;
    }
    const std::string reader = readerEnv;
    const int exchanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int block = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, exchanges) : 50;
    const bool transaction = argc > 3 && std::string(argv[3]) == "transaction";
    if (argc > 3 && !transaction && std::string(argv[3]) != "status") {
        std::fprintf(stderr, "usage: kasse-bench-apdu [EXCHANGES [BLOCK [status|transaction]]]\n");
        return 2;
    }

    const kasse::Bytes command =
        transaction ? kasse::bench::SaleTransaction() : kasse::ApduTextToBytes(kGetData);
    std::unique_ptr<Layer> layer;
    std::unique_ptr<RawCard> raw;
    const auto ours = [&layer, &command, transaction] {
        if (!transaction)
            return layer->channel.SendApdu(kGetData).ok();
        const std::string text = kasse::BytesToHexText(command);
        const auto answer = layer->channel.Transmit(command, text);
        return answer && answer->Ok();
    };
    const auto theirs = [&raw, &command] { return raw->Transmit(command); };
    const auto report = [&](const char* what) {
        std::fprintf(stderr, "%s\nSendApdu, last monitor lines:\n%sSCardTransmit: %s\n", what,
                     layer->LastLines().c_str(), raw->LastError().c_str());
        return 1;
    };

    Side layerSide;
    Side rawSide;
    // Blocks next to each other in time see the same load: their ratio is the robust figure.
    std::vector<double> pairRatios;
    int sessions = 0;
    for (int done = 0, round = 0; done < exchanges; done += block, ++round) {
        // Fresh contexts and connections now and then: pcscd serves each context on a
        // thread of its own, and one that lands badly on a busy machine would otherwise
        // slow one side for the whole run.
        if (round % kRoundsPerSession == 0) {
            layer.reset();
            raw.reset();
            layer = std::make_unique<Layer>();
            raw = std::make_unique<RawCard>();
            // Which side connects first swaps too.
            const bool rawFirst = sessions++ % 2 == 1;
            if (rawFirst && !raw->Open(reader))
                return report("SCardConnect or SELECT failed");
            if (layer->connection.StartCard() != kasse::CardStart::Connected) {
                std::fprintf(stderr, "no module found:\n%s", layer->log.Text().c_str());
                return 1;
            }
            if (!rawFirst && !raw->Open(reader))
                return report("SCardConnect or SELECT failed");
            // Both sides must get the same answer, or they do not measure the same thing; a
            // signed sale's answer differs in its number and signature, not in its length.
            if (transaction) {
                const auto first = layer->channel.Transmit(command, kasse::BytesToHexText(command));
                if (!first || !first->Ok() || !raw->Transmit(command) ||
                    first->Data().size() != raw->Data().size())
                    return report(
                        "the two sides disagree on the TRANSACTION answer (is the card activated?)");
            } else {
                const auto first = layer->channel.SendApdu(kGetData);
                if (!first || !raw->Transmit(command) || *first != kasse::ApduBytesToText(raw->Data()))
                    return report("the two sides disagree on the GET DATA answer");
            }
            for (int i = 0; i < kWarmUp; ++i) {
                if (!ours() || !theirs())
                    return report("warm-up exchange failed");
            }
        }
        const int count = std::min(block, exchanges - done);
        const bool ok = round % 2 == 0 ? RunBlock(layerSide, count, ours) && RunBlock(rawSide, count, theirs)
                                       : RunBlock(rawSide, count, theirs) && RunBlock(layerSide, count, ours);
        if (!ok)
            return report(("exchange failed in round " + std::to_string(round)).c_str());
        pairRatios.push_back(layerSide.lastBlock / rawSide.lastBlock);
    }

    const double n = exchanges;
    std::printf("exchanges             %d per side of %s (%zu bytes), blocks of %d, alternating; %d pairs of "
                "connections\n",
                exchanges, transaction ? "TRANSACTION" : "GET DATA status", command.size(), block, sessions);
    std::printf("SCardTransmit         %8.3f s wall  %7.1f us/exchange wall  %6.1f us/exchange cpu\n",
                rawSide.wall, rawSide.wall / n * 1e6, rawSide.cpu / n * 1e6);
    std::printf("%s  %8.3f s wall  %7.1f us/exchange wall  %6.1f us/exchange cpu\n",
                transaction ? "Transmit, monitor on" : "SendApdu, monitor on", layerSide.wall,
                layerSide.wall / n * 1e6, layerSide.cpu / n * 1e6);
    std::printf("ratio                 %.3f wall (target <= 1.10); %.3f median of %zu paired blocks; "
                "%+.1f us cpu/exchange\n",
                layerSide.wall / rawSide.wall, Median(pairRatios), pairRatios.size(),
                (layerSide.cpu - rawSide.cpu) / n * 1e6);
    std::printf("monitor               %zu lines, %zu characters kept\n", layer->log.Entries().size(),
                layer->log.CharacterCount());
    return 0;
}
