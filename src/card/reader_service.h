#pragma once

// The reader component: one list of readers from all providers (PC/SC first, then the
// built-in module), one selected reader, watching, connecting and transmitting.

#include "reader.h"

#include <memory>
#include <string>
#include <vector>

namespace kasse {

class ReaderService
{
public:
    explicit ReaderService(Dispatcher& dispatcher);
    ~ReaderService();
    ReaderService(const ReaderService&) = delete;
    ReaderService& operator=(const ReaderService&) = delete;

    void AddProvider(std::unique_ptr<ReaderProvider> provider);

    // Lists the readers anew (closing and disconnecting the selected one).
    void Initialise();
    std::vector<std::string> ReaderList() const;
    int NumReaders() const { return static_cast<int>(m_readers.size()); }

    // A number outside the list selects none (-1).
    void UseReaderNum(int number);
    int SelectedReader() const { return m_selected; }

    // Starts watching the selected reader; fails when none is selected or its watch cannot
    // start.
    Status Open();
    // Stops watching and disconnects.
    void Close();
    ReaderStatus Connect();
    void Disconnect();
    Bytes AttrCardATR() const;
    CardReply Transmit(const Bytes& command);
    // After a card reset: the connection taken up again.
    ReaderStatus Reconnect();
    // Commands that belong together, kept from other programs' (PC/SC transactions).
    ReaderStatus BeginTransaction();
    void EndTransaction();

    // Card changes in the watched reader arrive here on the owner's thread; the handlers
    // can be set or changed at any time.
    void SetEventHandlers(CardEventHandlers handlers) { *m_handlers = std::move(handlers); }

private:
    CardReader* Selected() const;

    Dispatcher& m_dispatcher;
    std::vector<std::unique_ptr<ReaderProvider>> m_providers;
    std::vector<std::unique_ptr<CardReader>> m_readers;
    int m_selected = -1;
    bool m_watching = false;
    bool m_connected = false;
    // Shared with the watchers' callbacks, which find it gone once the service is.
    std::shared_ptr<CardEventHandlers> m_handlers = std::make_shared<CardEventHandlers>();
};

} // namespace kasse
