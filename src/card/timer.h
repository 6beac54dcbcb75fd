#pragma once

// A single-shot or repeating timer on the owner's thread. The window binds it to its
// event loop; tests fire it by hand.

#include <chrono>
#include <functional>

namespace kasse {

class Timer
{
public:
    virtual ~Timer() = default;
    virtual void Start(std::chrono::milliseconds interval, std::function<void()> fired) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
};

} // namespace kasse
