/*
 * Puts the readers of all providers into one numbered list and passes card operations on to the
 * selected one. Initialise fills the list, UseReaderNum selects, Open starts the watch and Connect
 * takes up the card. Watch and connection are independent of each other; Close ends both, and it
 * runs before the selection or the list changes.
 */
#include "reader_service.h"

#include "apdu_text.h"

namespace kasse {

ReaderService::ReaderService(Dispatcher& dispatcher) : m_dispatcher(dispatcher) {}

ReaderService::~ReaderService()
{
    Close();
}

// The provider's readers appear only after the next Initialise, numbered in the order the
// providers were added.
void ReaderService::AddProvider(std::unique_ptr<ReaderProvider> provider)
{
    m_providers.push_back(std::move(provider));
}

void ReaderService::Initialise()
{
    // Needs the old list and selection to find the reader it closes, so it comes before both are
    // reset. With two readers from the first provider and one from the second, the new numbers are
    // 0, 1 and 2.
    Close();
    m_readers.clear();
    m_selected = -1;
    for (const auto& provider : m_providers) {
        for (auto& reader : provider->ListReaders())
            m_readers.push_back(std::move(reader));
    }
}

std::vector<std::string> ReaderService::ReaderList() const
{
    std::vector<std::string> names;
    names.reserve(m_readers.size());
    for (const auto& reader : m_readers)
        names.push_back(reader->Name());
    return names;
}

void ReaderService::UseReaderNum(int number)
{
    // Choosing the same reader again leaves its watch and connection running.
    if (number == m_selected)
        return;
    Close();
    // A number out of range selects none, and later operations then fail or do nothing.
    m_selected = number >= 0 && number < NumReaders() ? number : -1;
}

CardReader* ReaderService::Selected() const
{
    return m_selected >= 0 ? m_readers[static_cast<std::size_t>(m_selected)].get() : nullptr;
}

Status ReaderService::Open()
{
    CardReader* reader = Selected();
    if (!reader)
        return Status::Failure("no reader is selected");
    if (!m_watching) {
        // An event may still be queued in the dispatcher when the handlers are gone. The weak
        // pointer turns it into nothing, and handlers are looked up only when the event runs.
        const std::weak_ptr<CardEventHandlers> handlers = m_handlers;
        CardEventHandlers forward;
        forward.inserted = [handlers] {
            if (const auto h = handlers.lock(); h && h->inserted)
                h->inserted();
        };
        forward.removed = [handlers] {
            if (const auto h = handlers.lock(); h && h->removed)
                h->removed();
        };
        forward.failure = [handlers](const std::string& why) {
            if (const auto h = handlers.lock(); h && h->failure)
                h->failure(why);
        };
        if (Status started = reader->StartWatching(m_dispatcher, std::move(forward)); !started)
            return started;
        // Set only after a successful start, so a failed Open can be tried again.
        m_watching = true;
    }
    return {};
}

void ReaderService::Close()
{
    CardReader* reader = Selected();
    if (!reader)
        return;
    if (m_watching)
        reader->StopWatching();
    m_watching = false;
    Disconnect();
}

namespace {

const ReaderStatus kNoReader = ReaderStatus::Failure("no reader selected");

} // namespace

ReaderStatus ReaderService::Connect()
{
    CardReader* reader = Selected();
    if (!reader)
        return kNoReader;
    // Ends an open connection first; the flag then follows the outcome of the new attempt.
    if (m_connected)
        reader->Disconnect();
    ReaderStatus connected = reader->Connect();
    m_connected = static_cast<bool>(connected);
    return connected;
}

void ReaderService::Disconnect()
{
    CardReader* reader = Selected();
    if (reader && m_connected)
        reader->Disconnect();
    m_connected = false;
}

Bytes ReaderService::AttrCardATR() const
{
    CardReader* reader = Selected();
    return reader && m_connected ? reader->Atr() : Bytes{};
}

CardReply ReaderService::Transmit(const Bytes& command)
{
    CardReader* reader = Selected();
    CardReply reply;
    // Neither reaches a card; the monitor shows the command alone.
    if (!reader || !m_connected || command.size() > kMaxApduLength) {
        // Fails with an empty reason, as no service was asked.
        reply.status = ReaderStatus::Failure({});
        return reply;
    }
    reply = reader->Transmit(command);
    // Holds for readers of any provider; the bytes are dropped so that a failed status never comes
    // with an answer.
    if (reply.bytes && reply.bytes->size() > kMaxResponseLength) {
        reply.bytes.reset();
        reply.status =
            ReaderStatus::Failure("an answer longer than " + std::to_string(kMaxResponseLength) + " bytes");
    }
    return reply;
}

ReaderStatus ReaderService::Reconnect()
{
    CardReader* reader = Selected();
    if (!reader || !m_connected)
        return kNoReader;
    // The outcome does not touch m_connected, so Disconnect still reaches the reader after a
    // failure.
    return reader->Reconnect();
}

ReaderStatus ReaderService::BeginTransaction()
{
    CardReader* reader = Selected();
    if (!reader || !m_connected)
        return kNoReader;
    return reader->BeginTransaction();
}

void ReaderService::EndTransaction()
{
    if (CardReader* reader = Selected(); reader && m_connected)
        reader->EndTransaction();
}

} // namespace kasse
