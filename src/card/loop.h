#pragma once

// Where the card layer's work and timers run: the headless event loop of kasse-cli or
// the window's own event loop.

#include "reader.h"
#include "timer.h"

#include <memory>

namespace kasse {

class Loop : public Dispatcher
{
public:
    // A timer that fires on the loop's thread; valid while the loop lives.
    virtual std::unique_ptr<Timer> MakeTimer() = 0;
    // Runs card events that arrived meanwhile, before a command goes out.
    virtual void ProcessPending() = 0;
};

} // namespace kasse
