#pragma once

// A small event loop for programs without a window (kasse-cli, tests through real
// readers): it runs posted work and timers on the thread that calls Run.

#include "loop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kasse {

class EventLoop final : public Loop
{
public:
    EventLoop() = default;
    ~EventLoop() override;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void Post(std::function<void()> work) override;

    // A timer that fires inside Run; valid while the loop lives.
    std::unique_ptr<Timer> MakeTimer() override;

    // Runs work and timers until `done` holds or the time is up; true when `done` held.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Runs what is due now and returns.
    void ProcessPending() override;

private:
    class LoopTimer;
    friend class LoopTimer;
    using Clock = std::chrono::steady_clock;

    void Register(LoopTimer* timer);
    void Unregister(LoopTimer* timer);
    void FireDueTimers();
    // Time until the next active timer is due, at most 50 ms.
    Clock::duration NextTimerDue() const;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    std::vector<LoopTimer*> m_timers; // owner's thread only
};

} // namespace kasse
