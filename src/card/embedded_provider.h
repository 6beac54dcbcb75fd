#pragma once

// The security module built into the program, offered as one more reader after the
// PC/SC ones, so a real module in a real reader is found first.

#include "core/result.h"
#include "reader.h"

#include <functional>
#include <memory>
#include <string>

namespace kasse {

inline constexpr const char* kEmbeddedReaderName = "Eingebautes ZEM (Simulation)";

// A card that answers command APDUs in process.
class CardProcessor
{
public:
    virtual ~CardProcessor() = default;
    virtual Bytes Process(const Bytes& command) = 0;
    // Power cycle.
    virtual void Reset() = 0;
    virtual Bytes Atr() const = 0;
};

class EmbeddedReaderProvider final : public ReaderProvider
{
public:
    // Opens (or first creates) the card when a reader first connects to it; a reader that
    // cannot connect says what the factory said.
    using CardFactory = std::function<Result<std::unique_ptr<CardProcessor>>()>;

    explicit EmbeddedReaderProvider(CardFactory factory);
    ~EmbeddedReaderProvider() override;
    EmbeddedReaderProvider(const EmbeddedReaderProvider&) = delete;
    EmbeddedReaderProvider& operator=(const EmbeddedReaderProvider&) = delete;

    std::vector<std::unique_ptr<CardReader>> ListReaders() override;

    // Test hooks: take the card out of the reader and put it back, with the events a
    // real reader would report.
    void Pull();
    void Insert();

    // Closes the card, runs `change` on what it is made of (its files) and opens it again
    // through the factory; a connected reader stays connected to the card as reopened, which
    // starts as after a reset. The card is reopened also when `change` fails.
    Status ReplaceCard(const std::function<Status()>& change);

    struct Slot; // shared with the reader objects; defined in the .cpp

private:
    std::shared_ptr<Slot> m_slot;
};

} // namespace kasse
