#pragma once

// A reader between the register and another one that resets the card just before a
// command the test chooses, as another program on the machine (or a card taken out and put
// back) does between the parts of a sequence; it also notes which commands were sent
// inside a transaction of the reader.

#include "card/reader.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kasse::test {

struct ResetPlan
{
    // Whether the card is reset before this command (counted from 1 over all commands).
    std::function<bool(const Bytes& command, int number)> resetBefore;
    // Resets the card behind the reader; unset: the reader behind is connected again,
    // which resets its card.
    std::function<void()> reset;
    // The command is answered as PC/SC answers a handle whose card was reset, until the
    // connection is taken up again; off: the reader behind answers (a real one tells).
    bool answerAsReset = true;

    int commands = 0;
    int resets = 0;
    int reconnects = 0;
    int transactions = 0;
    int openTransactions = 0;
    std::vector<Bytes> sent;             // what reached the reader behind
    std::vector<bool> sentInTransaction; // for each of them
};

inline constexpr const char* kResetText = "SCardTransmit: Card was reset. (0x80100068)";

class ResettingReader final : public CardReader
{
public:
    ResettingReader(std::unique_ptr<CardReader> inner, ResetPlan& plan)
        : m_inner(std::move(inner)), m_plan(plan)
    {
    }

    const std::string& Name() const override { return m_inner->Name(); }
    ReaderStatus Connect() override
    {
        m_resetPending = false;
        return m_inner->Connect();
    }
    void Disconnect() override { m_inner->Disconnect(); }
    Bytes Atr() const override { return m_inner->Atr(); }
    CardReply Transmit(const Bytes& command) override
    {
        ++m_plan.commands;
        if (m_plan.resetBefore && m_plan.resetBefore(command, m_plan.commands)) {
            ++m_plan.resets;
            if (m_plan.reset)
                m_plan.reset();
            else
                static_cast<void>(m_inner->Connect());
            m_resetPending = m_plan.answerAsReset;
        }
        if (m_resetPending)
            return {std::nullopt, ReaderStatus::Failure(kResetText, ReaderStatus::Kind::CardReset)};
        m_plan.sent.push_back(command);
        m_plan.sentInTransaction.push_back(m_plan.openTransactions > 0);
        return m_inner->Transmit(command);
    }
    ReaderStatus Reconnect() override
    {
        ++m_plan.reconnects;
        if (m_resetPending) {
            m_resetPending = false;
            return {};
        }
        return m_inner->Reconnect();
    }
    ReaderStatus BeginTransaction() override
    {
        if (m_resetPending)
            return ReaderStatus::Failure("SCardBeginTransaction: Card was reset. (0x80100068)",
                                         ReaderStatus::Kind::CardReset);
        ReaderStatus begun = m_inner->BeginTransaction();
        if (begun) {
            ++m_plan.transactions;
            ++m_plan.openTransactions;
        }
        return begun;
    }
    void EndTransaction() override
    {
        if (m_plan.openTransactions > 0)
            --m_plan.openTransactions;
        m_inner->EndTransaction();
    }
    Status StartWatching(Dispatcher& dispatcher, CardEventHandlers handlers) override
    {
        return m_inner->StartWatching(dispatcher, std::move(handlers));
    }
    void StopWatching() override { m_inner->StopWatching(); }

private:
    std::unique_ptr<CardReader> m_inner;
    ResetPlan& m_plan;
    bool m_resetPending = false;
};

// Every reader of `inner` behind a ResettingReader of the one plan.
class ResettingProvider final : public ReaderProvider
{
public:
    ResettingProvider(std::unique_ptr<ReaderProvider> inner, ResetPlan& plan)
        : m_inner(std::move(inner)), m_plan(plan)
    {
    }
    std::vector<std::unique_ptr<CardReader>> ListReaders() override
    {
        std::vector<std::unique_ptr<CardReader>> readers;
        for (auto& reader : m_inner->ListReaders())
            readers.push_back(std::make_unique<ResettingReader>(std::move(reader), m_plan));
        return readers;
    }

private:
    std::unique_ptr<ReaderProvider> m_inner;
    ResetPlan& m_plan;
};

} // namespace kasse::test
