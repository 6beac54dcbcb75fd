/*
 * Runs posted work and timers on the thread that drives the loop. The mutex guards the work queue,
 * so Post may come from other threads; the timer list has no lock and belongs to the loop's
 * thread. RunUntil repeats ProcessPending, which empties the queue and then fires due timers, and
 * sleeps in between.
 */
#include "event_loop.h"

#include <algorithm>

namespace kasse {

class EventLoop::LoopTimer final : public Timer
{
public:
    explicit LoopTimer(EventLoop& loop) : m_loop(loop) { m_loop.Register(this); }
    // The loop holds a bare pointer, so the timer must leave the list before it is gone and must
    // not outlive the loop.
    ~LoopTimer() override { m_loop.Unregister(this); }
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    void Start(std::chrono::milliseconds interval, std::function<void()> fired) override
    {
        m_interval = interval;
        m_fired = std::move(fired);
        m_due = Clock::now() + interval;
        m_active = true;
    }
    void Stop() override { m_active = false; }
    bool Active() const override { return m_active; }

    // Repeats like a window timer until stopped.
    bool FireIfDue(Clock::time_point now)
    {
        if (!m_active || now < m_due)
            return false;
        // Set before the handler runs, so a Start inside it wins. Counting from now drops missed
        // rounds: a 100 ms timer seen 350 ms late fires once, then again 100 ms later.
        m_due = now + m_interval;
        auto fired = m_fired; // the handler may restart or delete the timer
        if (fired)
            fired();
        return true;
    }
    Clock::time_point Due() const { return m_due; }

private:
    EventLoop& m_loop;
    std::chrono::milliseconds m_interval{0};
    std::function<void()> m_fired;
    Clock::time_point m_due;
    bool m_active = false;
};

EventLoop::~EventLoop() = default;

void EventLoop::Post(std::function<void()> work)
{
    {
        const std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

std::unique_ptr<Timer> EventLoop::MakeTimer()
{
    return std::make_unique<LoopTimer>(*this);
}

void EventLoop::Register(LoopTimer* timer)
{
    m_timers.push_back(timer);
}

void EventLoop::Unregister(LoopTimer* timer)
{
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), timer), m_timers.end());
}

EventLoop::Clock::duration EventLoop::NextTimerDue() const
{
    // The cap lets RunUntil test its condition about every 50 ms even when nothing wakes it; an
    // overdue timer gives zero.
    Clock::duration next = std::chrono::milliseconds(50);
    for (const LoopTimer* timer : m_timers) {
        if (timer->Active())
            next = std::min(next, std::max(Clock::duration::zero(), timer->Due() - Clock::now()));
    }
    return next;
}

void EventLoop::FireDueTimers()
{
    const auto now = Clock::now();
    // A handler may create or destroy timers: fire from a copy and check membership.
    const std::vector<LoopTimer*> timers = m_timers;
    for (LoopTimer* timer : timers) {
        if (std::find(m_timers.begin(), m_timers.end(), timer) != m_timers.end())
            timer->FireIfDue(now);
    }
}

void EventLoop::ProcessPending()
{
    std::deque<std::function<void()>> work;
    {
        const std::lock_guard lock(m_mutex);
        // Taken out under the lock but run without it, so an item may call Post; what it posts
        // waits for the next pass.
        work.swap(m_work);
    }
    for (auto& item : work)
        item();
    FireDueTimers();
}

bool EventLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (!done()) {
        const auto now = Clock::now();
        if (now >= end)
            return false;
        ProcessPending(); // fires the due timers too
        if (done())
            return true;
        const auto wait = std::min(NextTimerDue(), end - Clock::now());
        std::unique_lock lock(m_mutex);
        // The predicate catches work posted after ProcessPending, whose notification came before
        // this wait began.
        m_wake.wait_for(lock, wait, [this] { return !m_work.empty(); });
    }
    return true;
}

} // namespace kasse
