#pragma once

// Card readers as the register sees them, whoever provides them: the PC/SC service
// or the module built into the program.

#include "core/bytes.h"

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
};

class CardReader
{
public:
    virtual ~CardReader() = default;

    virtual const std::string& Name() const = 0;
    // Shared mode, T=0 or T=1; reads the ATR.
    virtual bool Connect() = 0;
    // Resets the card.
    virtual void Disconnect() = 0;
    // Empty when no card answered.
    virtual Bytes Atr() const = 0;
    // None when the transmission failed.
    virtual std::optional<Bytes> Transmit(const Bytes& command) = 0;

    // Card insertion and removal in this reader; the handlers run through the dispatcher.
    virtual bool StartWatching(Dispatcher& dispatcher, CardEventHandlers handlers) = 0;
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
