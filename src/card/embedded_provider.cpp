#include "embedded_provider.h"

namespace kasse {

// Shared by the provider and the reader objects of every listing.
struct EmbeddedReaderProvider::Slot
{
    CardFactory factory;
    std::unique_ptr<CardProcessor> card;
    bool inserted = true;
    bool connected = false;
    Dispatcher* dispatcher = nullptr; // set while watched
    CardEventHandlers handlers;

    // The card, opened through the factory the first time; the factory's failure says why not.
    Result<CardProcessor*> Card()
    {
        if (!card) {
            auto opened = factory();
            if (!opened)
                return Result<CardProcessor*>::FailureOf(opened);
            card = std::move(opened).value();
        }
        return card.get();
    }
};

namespace {

class EmbeddedReader final : public CardReader
{
public:
    using Slot = EmbeddedReaderProvider::Slot;

    explicit EmbeddedReader(std::shared_ptr<Slot> slot) : m_slot(std::move(slot)) {}
    ~EmbeddedReader() override { StopWatching(); }
    EmbeddedReader(const EmbeddedReader&) = delete;
    EmbeddedReader& operator=(const EmbeddedReader&) = delete;

    const std::string& Name() const override { return m_name; }

    ReaderStatus Connect() override
    {
        if (!m_slot->inserted)
            return ReaderStatus::Failure("no module in the built-in slot");
        const auto card = m_slot->Card();
        if (!card)
            return ReaderStatus::Failure(card.error());
        (*card)->Reset();
        m_slot->connected = true;
        return {};
    }

    void Disconnect() override
    {
        if (m_slot->connected && m_slot->card)
            m_slot->card->Reset();
        m_slot->connected = false;
    }

    Bytes Atr() const override
    {
        return m_slot->connected && m_slot->inserted && m_slot->card ? m_slot->card->Atr() : Bytes{};
    }

    // A pulled module gives no answer and no reason: there is no service between.
    CardReply Transmit(const Bytes& command) override
    {
        CardReply reply;
        if (!m_slot->connected || !m_slot->inserted || !m_slot->card)
            reply.status = ReaderStatus::Failure({});
        else
            reply.bytes = m_slot->card->Process(command);
        return reply;
    }

    Status StartWatching(Dispatcher& dispatcher, CardEventHandlers handlers) override
    {
        m_slot->dispatcher = &dispatcher;
        m_slot->handlers = std::move(handlers);
        m_watching = true;
        return {};
    }

    void StopWatching() override
    {
        // A reader that never watched must leave the shared handlers alone; without this check,
        // destroying one from another listing would end the watch.
        if (!m_watching)
            return;
        m_slot->dispatcher = nullptr;
        m_slot->handlers = {};
        m_watching = false;
    }

private:
    std::shared_ptr<Slot> m_slot;
    std::string m_name = kEmbeddedReaderName;
    bool m_watching = false;
};

} // namespace

EmbeddedReaderProvider::EmbeddedReaderProvider(CardFactory factory) : m_slot(std::make_shared<Slot>())
{
    m_slot->factory = std::move(factory);
}

EmbeddedReaderProvider::~EmbeddedReaderProvider() = default;

std::vector<std::unique_ptr<CardReader>> EmbeddedReaderProvider::ListReaders()
{
    std::vector<std::unique_ptr<CardReader>> readers;
    readers.push_back(std::make_unique<EmbeddedReader>(m_slot));
    return readers;
}

void EmbeddedReaderProvider::Pull()
{
    if (!m_slot->inserted)
        return;
    m_slot->inserted = false;
    // Pulling also drops the connection, so after Insert a reader has to call Connect before
    // Transmit answers again; the card object itself stays open.
    m_slot->connected = false;
    if (m_slot->dispatcher && m_slot->handlers.removed)
        m_slot->dispatcher->Post(m_slot->handlers.removed);
}

void EmbeddedReaderProvider::Insert()
{
    if (m_slot->inserted)
        return;
    m_slot->inserted = true;
    if (m_slot->dispatcher && m_slot->handlers.inserted)
        m_slot->dispatcher->Post(m_slot->handlers.inserted);
}

Status EmbeddedReaderProvider::ReplaceCard(const std::function<Status()>& change)
{
    m_slot->card.reset();
    const Status changed = change ? change() : Status();
    const auto card = m_slot->Card();
    if (!card)
        return changed ? Status::FailureOf(card)
                       : Status::Failure(changed.error() + "; " + card.error(), changed.local());
    if (m_slot->connected)
        (*card)->Reset();
    return changed;
}

} // namespace kasse
