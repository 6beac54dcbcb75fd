// The register's reading of the module's status, digest length, algorithms and
// certificate file, answered from the input by a stand-in module. The input holds four
// answers, each a two-byte length and its bytes: GET DATA F1, F3, F4, then the
// certificate file that READ BINARY serves.

#include "card/card_monitor.h"
#include "card/embedded_provider.h"
#include "card/module_connection.h"
#include "card/timer.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using kasse::Bytes;

// Takes its argument by value, so the status word 90 00 lands on a copy and a stored answer can be
// served again unchanged.
Bytes Ok(Bytes data)
{
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

class InputModule final : public kasse::CardProcessor
{
public:
    Bytes Process(const Bytes& command) override
    {
        // The four header bytes must be there before command[1] to command[3] are read below.
        if (command.size() < 4)
            return {0x67, 0x00};
        const std::uint8_t ins = command[1];
        if (ins == 0xA4)
            return Ok({});
        if (ins == 0xCA && command[3] == 0xF1)
            return Ok(answers[0]);
        if (ins == 0xCA && command[3] == 0xF3)
            return Ok(answers[1]);
        if (ins == 0xCA && command[3] == 0xF4)
            return Ok(answers[2]);
        if (ins == 0xB0) {
            // P1 is the high byte of the offset and P2 the low one: 01 and 20 (hex) give 0x0120,
            // byte 288 of the file.
            const std::size_t offset = std::size_t{command[2]} << 8 | command[3];
            const Bytes& file = answers[3];
            // An offset equal to the file size passes and yields an empty answer with 90 00; only
            // one beyond it is refused. An empty file can therefore still be read at offset 0.
            if (offset > file.size())
                return {0x6B, 0x00};
            // A missing or zero length byte asks for 256 bytes, as in short APDUs.
            std::size_t wanted = command.size() > 4 ? command[4] : 0;
            if (wanted == 0)
                wanted = 256;
            // The end is cut to the file: with 300 bytes, offset 256 and 256 wanted, end is 300
            // and 44 bytes go out.
            const std::size_t end = offset + wanted < file.size() ? offset + wanted : file.size();
            return Ok(Bytes(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(end)));
        }
        return {0x6D, 0x00};
    }
    void Reset() override {}
    Bytes Atr() const override { return {0x3B, 0x80, 0x80, 0x01, 0x01}; }

    Bytes answers[4]; // GET DATA F1, F3, F4, the certificate file
};

class OneReader final : public kasse::CardReader
{
public:
    explicit OneReader(kasse::CardProcessor& card) : m_card(card) {}
    const std::string& Name() const override { return m_name; }
    kasse::ReaderStatus Connect() override { return {}; }
    void Disconnect() override {}
    Bytes Atr() const override { return m_card.Atr(); }
    kasse::CardReply Transmit(const Bytes& command) override { return {m_card.Process(command), {}}; }
    kasse::Status StartWatching(kasse::Dispatcher&, kasse::CardEventHandlers) override { return {}; }
    void StopWatching() override {}

private:
    std::string m_name = "Fuzz 0";
    kasse::CardProcessor& m_card;
};

class OneProvider final : public kasse::ReaderProvider
{
public:
    explicit OneProvider(kasse::CardProcessor& card) : m_card(card) {}
    std::vector<std::unique_ptr<kasse::CardReader>> ListReaders() override
    {
        std::vector<std::unique_ptr<kasse::CardReader>> readers;
        // Each listing builds a new reader, but all of them refer to the one module, which has to
        // outlive them.
        readers.push_back(std::make_unique<OneReader>(m_card));
        return readers;
    }

private:
    kasse::CardProcessor& m_card;
};

// Posted work is dropped, so nothing handed to this dispatcher runs later, between or after
// inputs.
class NoDispatcher final : public kasse::Dispatcher
{
public:
    void Post(std::function<void()>) override {}
};

// Never calls back, so no timed action can disturb a run.
class NoTimer final : public kasse::Timer
{
public:
    void Start(std::chrono::milliseconds, std::function<void()>) override {}
    void Stop() override {}
    bool Active() const override { return false; }
};

// Splits the input into the answers; a short input leaves the rest empty.
void Split(const std::uint8_t* data, std::size_t size, Bytes (&answers)[4])
{
    std::size_t pos = 0;
    for (Bytes& answer : answers) {
        if (pos + 2 > size)
            return;
        std::size_t length = std::size_t{data[pos]} << 8 | data[pos + 1];
        pos += 2;
        // A length beyond the input is cut to what is left: 00 05 followed by three bytes gives a
        // three-byte answer.
        if (length > size - pos)
            length = size - pos;
        answer.assign(data + pos, data + pos + length);
        pos += length;
    }
}

// Members are built in this order and destroyed in reverse. Each is declared after those it refers
// to, so the order must stay.
struct Harness
{
    InputModule module;
    NoDispatcher dispatcher;
    kasse::ReaderService readers{dispatcher};
    kasse::CardMonitorLog log;
    kasse::CardMonitor monitor{log, std::make_unique<NoTimer>()};
    kasse::ApduChannel channel{readers, log};
    kasse::ModuleConnection connection{channel, monitor};

    Harness()
    {
        readers.AddProvider(std::make_unique<OneProvider>(module));
        // Runs while all four answers are still empty, so connecting must succeed without any data
        // from the input.
        if (connection.StartCard() != kasse::CardStart::Connected)
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Connected once and kept for all inputs; only the answers and the log are reset for each run.
    static Harness harness;
    // Split returns early on a short input and leaves the remaining answers untouched, so those of
    // the previous input must go first.
    for (Bytes& answer : harness.module.answers)
        answer.clear();
    Split(data, size, harness.module.answers);
    harness.log.Clear();

    kasse::ModuleConnection& connection = harness.connection;
    for (const char* language : {"", "fr", "uk"}) {
        connection.SetZemLanguageCode(language);
        // A refused status says why.
        if (const kasse::Status read = connection.ReadZemStatus(); !read && read.error().empty())
            std::abort();
    }
    (void)connection.ZemStatusLines(kasse::LangTable());
    const auto certificate = connection.ReadCertificate();
    if (certificate && certificate->size() > kasse::kCertificateBuffer)
        std::abort();
    // A certificate that was read is kept as text.
    if (const kasse::Status loaded = connection.LoadCertificateText();
        loaded && connection.CertificateText().empty())
        std::abort();
    return 0;
}
