#pragma once

// Card readers as the register sees them, whoever provides them: the PC/SC service
// or the module built into the program.

#include "core/bytes.h"
#include "core/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

// Hands work to the thread that owns the card layer (the GUI thread). Readers watch on
// threads of their own and report card changes only through it.
class Dispatcher
{
public:
    virtual ~Dispatcher() = default;
    // Thread-safe.
    virtual void Post(std::function<void()> work) = 0;
};

struct CardEventHandlers
{
    std::function<void()> inserted;
    std::function<void()> removed;
    // The watch itself failed (the service's answer with its code); it goes on trying.
    std::function<void(const std::string&)> failure;
};

// How a reader operation ended. A card found reset since the last command (another program
// reset it, or it was taken out and put back) has lost its selection, and the connection
// must be taken up again before the next command; `why` is the service's answer with its
// code.
struct [[nodiscard]] ReaderStatus
{
    enum class Kind
    {
        Done,
        CardReset,
        Failed,
    };
    Kind kind = Kind::Done;
    std::string why;

    static ReaderStatus Failure(std::string why, Kind kind = Kind::Failed) { return {kind, std::move(why)}; }
    explicit operator bool() const { return kind == Kind::Done; }
};

// The answer to one command; none when the transmission failed, and then why.
struct CardReply
{
    std::optional<Bytes> bytes;
    ReaderStatus status;
};

class CardReader
{
public:
    virtual ~CardReader() = default;

    virtual const std::string& Name() const = 0;
    // Shared mode, T=0 or T=1; reads the ATR.
    virtual ReaderStatus Connect() = 0;
    // Resets the card.
    virtual void Disconnect() = 0;
    // Empty when no card answered.
    virtual Bytes Atr() const = 0;
    virtual CardReply Transmit(const Bytes& command) = 0;
    // Takes the connection up again after the card was reset, leaving the card as it is.
    virtual ReaderStatus Reconnect() { return Connect(); }
    // Commands sent between the two reach the card with no other program's command or
    // reset in between. A reader that serves one program only needs none.
    virtual ReaderStatus BeginTransaction() { return {}; }
    virtual void EndTransaction() {}

    // Card insertion and removal in this reader; the handlers run through the dispatcher.
    virtual Status StartWatching(Dispatcher& dispatcher, CardEventHandlers handlers) = 0;
    virtual void StopWatching() = 0;
};

class ReaderProvider
{
public:
    virtual ~ReaderProvider() = default;
    // The readers attached now, in the provider's order; none when its service is absent.
    virtual std::vector<std::unique_ptr<CardReader>> ListReaders() = 0;
};

} // namespace kasse
