/*
 * Keeps one reader out of all providers' lists selected and passes watching, connecting and
 * transmitting on to it. Initialise fills the list and UseReaderNum picks from it; only then can
 * Open or Connect succeed. The two flags say what has to be undone on the selected reader, so
 * Close must run before the selection or the list changes.
 */
#include "reader_service.h"

#include "apdu_text.h"

namespace kasse {

ReaderService::ReaderService(Dispatcher& dispatcher) : m_dispatcher(dispatcher) {}

ReaderService::~ReaderService()
{
    Close();
}

void ReaderService::AddProvider(std::unique_ptr<ReaderProvider> provider)
{
    m_providers.push_back(std::move(provider));
}

void ReaderService::Initialise()
{
    // Comes first, while m_selected still points into the old list.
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
    // Choosing the same reader again leaves its watch and connection as they are.
    if (number == m_selected)
        return;
    Close();
    m_selected = number >= 0 && number < NumReaders() ? number : -1;
}

CardReader* ReaderService::Selected() const
{
    return m_selected >= 0 ? m_readers[static_cast<std::size_t>(m_selected)].get() : nullptr;
}

bool ReaderService::Open()
{
    CardReader* reader = Selected();
    if (!reader)
        return false;
    if (!m_watching) {
        // Posted work may run after the service is gone, and the weak pointer then finds nothing.
        // Until then it finds the handlers as last set, not those of this moment.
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
        m_watching = reader->StartWatching(m_dispatcher, std::move(forward));
    }
    return m_watching;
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

bool ReaderService::Connect()
{
    CardReader* reader = Selected();
    if (!reader)
        return false;
    if (m_connected)
        reader->Disconnect();
    m_connected = reader->Connect();
    return m_connected;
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

std::optional<Bytes> ReaderService::Transmit(const Bytes& command)
{
    CardReader* reader = Selected();
    // Without a connection, or with a command longer than kMaxApduLength, nothing reaches the
    // reader.
    if (!reader || !m_connected || command.size() > kMaxApduLength)
        return std::nullopt;
    auto response = reader->Transmit(command);
    if (response && response->size() > kMaxResponseLength)
        return std::nullopt;
    return response;
}

} // namespace kasse
