/*
 * Checks that RunBoth runs its two tasks at the same time, hands back both results in order and
 * runs the second task on a thread other than the caller's. A Meeting proves the overlap, because
 * its two sides block until both have arrived. The signal test reads the mask inside the second
 * task and again in the caller.
 */
#include "journal/flush_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace kasse {
namespace {

// Each side waits for the other to have started: run one after the other, the first would
// wait in vain.
class Meeting
{
public:
    Status Arrive(int side)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived[side] = true;
        m_changed.notify_all();
        // The wait releases the mutex, which lets the other side enter. The predicate also covers
        // a partner that arrived first, whose notification has already passed.
        if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this, side] { return m_arrived[1 - side]; }))
            return Status::Failure("side " + std::to_string(side) + " ran alone");
        return Status();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived[2] = {false, false};
};

TEST(FlushWorker, RunsBothTasksAtOnceAndGivesEachItsResult)
{
    FlushWorker worker;
    for (int round = 0; round < 3; ++round) {
        // The arrival flags are not reset, so a reused Meeting would let later rounds pass without
        // overlap.
        Meeting meeting;
        std::thread::id there;
        const auto [first, second] =
            worker.RunBoth([&meeting] { return meeting.Arrive(0); },
                           [&meeting, &there] {
                               there = std::this_thread::get_id();
                               const Status met = meeting.Arrive(1);
                               // A successful meeting is turned into a chosen failure; a timeout
                               // keeps its own message and so fails the comparison below.
                               return met ? Status::Failure("the second file's failure") : met;
                           });
        EXPECT_TRUE(first) << first.error();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "the second file's failure");
        EXPECT_NE(there, std::this_thread::get_id());
    }
}

TEST(FlushWorker, SignalsStayWithTheProgramsThread)
{
    FlushWorker worker;
    bool blocked = false;
    const auto results =
        worker.RunBoth([] { return Status(); },
                       [&blocked] {
                           sigset_t mask;
                           // With a null set this call changes nothing and just reads the current
                           // mask.
                           pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                           blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
                           return Status();
                       });
    EXPECT_TRUE(results.first && results.second);
    EXPECT_TRUE(blocked);
    // Blocking signals for the worker must not leave SIGINT blocked in the calling thread.
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGINT), 0);
}

} // namespace
} // namespace kasse
