#pragma once

// Small stand-ins for the card tests: a dispatcher and timers run by hand, and a
// module whose answers a test can change.

#include "card/embedded_provider.h"
#include "card/reader.h"
#include "card/timer.h"
#include "core/digest.h"

#include <deque>
#include <functional>
#include <map>

namespace kasse::test {

class ManualDispatcher final : public Dispatcher
{
public:
    void Post(std::function<void()> work) override { m_work.push_back(std::move(work)); }
    void RunPending()
    {
        while (!m_work.empty()) {
            auto work = std::move(m_work.front());
            m_work.pop_front();
            work();
        }
    }
    std::size_t Pending() const { return m_work.size(); }

private:
    std::deque<std::function<void()>> m_work;
};

class ManualTimer final : public Timer
{
public:
    void Start(std::chrono::milliseconds interval, std::function<void()> fired) override
    {
        m_interval = interval;
        m_fired = std::move(fired);
        m_active = true;
        ++starts;
    }
    void Stop() override { m_active = false; }
    bool Active() const override { return m_active; }
    void Fire()
    {
        if (m_active && m_fired)
            m_fired();
    }
    std::chrono::milliseconds Interval() const { return m_interval; }

    int starts = 0;

private:
    bool m_active = false;
    std::chrono::milliseconds m_interval{0};
    std::function<void()> m_fired;
};

// A module that answers the queries of the connection code; tests can replace any
// answer by keying the command bytes.
class FakeZem final : public CardProcessor
{
public:
    FakeZem();
    Bytes Process(const Bytes& command) override;
    // A reset forgets the selection and a HASH chain begun.
    void Reset() override
    {
        m_selected = false;
        m_hashData.clear();
    }
    Bytes Atr() const override { return {0x3B, 0x80, 0x80, 0x01, 0x01}; }

    Bytes statusResponse;   // GET DATA F1 without status word
    Bytes certificate;      // file 1110
    bool isModule = true;   // answers the SELECT of the application
    std::vector<Bytes> log; // every command received
    std::function<std::optional<Bytes>(const Bytes&)> override_;

private:
    bool m_selected = false;
    Bytes m_hashData;
};

// A certificate-shaped blob: 30 82 LL LL and filler, `total` bytes in all.
Bytes MakeCertificate(std::size_t total);

// A reader whose card state a test sets: absent, a card that is not the module, or a module.
class FakeReader final : public CardReader
{
public:
    FakeReader(std::string name, CardProcessor* card) : m_name(std::move(name)), m_card(card) {}
    const std::string& Name() const override { return m_name; }
    // Connecting resets the card, as a power-up does.
    ReaderStatus Connect() override
    {
        if (m_card)
            m_card->Reset();
        m_connected = m_card != nullptr;
        return m_connected ? ReaderStatus() : ReaderStatus::Failure({});
    }
    void Disconnect() override { m_connected = false; }
    Bytes Atr() const override { return m_connected ? m_card->Atr() : Bytes{}; }
    CardReply Transmit(const Bytes& command) override
    {
        CardReply reply;
        if (m_connected)
            reply.bytes = m_card->Process(command);
        else
            reply.status = ReaderStatus::Failure({});
        return reply;
    }
    Status StartWatching(Dispatcher&, CardEventHandlers) override { return {}; }
    void StopWatching() override {}

private:
    std::string m_name;
    CardProcessor* m_card;
    bool m_connected = false;
};

class FakeProvider final : public ReaderProvider
{
public:
    // A null card is an empty reader.
    void Add(std::string name, CardProcessor* card) { m_readers.emplace_back(std::move(name), card); }
    void Clear() { m_readers.clear(); }
    std::vector<std::unique_ptr<CardReader>> ListReaders() override
    {
        std::vector<std::unique_ptr<CardReader>> readers;
        for (const auto& [name, card] : m_readers)
            readers.push_back(std::make_unique<FakeReader>(name, card));
        return readers;
    }

private:
    std::vector<std::pair<std::string, CardProcessor*>> m_readers;
};

} // namespace kasse::test
