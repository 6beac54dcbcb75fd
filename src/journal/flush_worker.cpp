/*
 * Runs one task on a second thread while the caller runs another, and waits for both. The first
 * RunBoth starts the thread, which then sleeps in Run between tasks. The two sides meet in Shared:
 * the caller sets task under the mutex, and the worker stores result and clears task to say it is
 * done. The destructor sets quit and joins.
 */
#include "flush_worker.h"

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>

namespace kasse {

struct FlushWorker::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    const std::function<Status()>* task = nullptr; // set by the caller, cleared by the worker
    Status result;
    bool quit = false;
    std::thread thread;

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return quit || task != nullptr; });
            if (quit)
                return;
            const std::function<Status()>* current = task;
            // The task runs without the mutex, so the caller can lock it again and wait while the
            // work goes on.
            lock.unlock();
            Status done = (*current)();
            lock.lock();
            // The result is stored before task goes null under the same lock, because null tells
            // RunBoth it may take the result.
            result = std::move(done);
            task = nullptr;
            changed.notify_all();
        }
    }
};

FlushWorker::FlushWorker() = default;

FlushWorker::~FlushWorker()
{
    if (!m_shared)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->quit = true;
    }
    m_shared->changed.notify_all();
    m_shared->thread.join();
}

Status FlushWorker::Start()
{
    auto shared = std::make_unique<Shared>();
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // The thread inherits the mask in force when it is made.
    if (const int rc = pthread_sigmask(SIG_SETMASK, &all, &previous); rc != 0)
        return Status::Failure(std::string("the flush thread's signals cannot be blocked: ") +
                               std::strerror(rc));
    Status started;
    try {
        // The raw pointer stays good when shared moves into m_shared: only ownership moves, not
        // the object.
        shared->thread = std::thread([raw = shared.get()] { raw->Run(); });
    } catch (const std::system_error& e) {
        started = Status::Failure(std::string("the flush thread cannot start: ") + e.what());
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started)
        m_shared = std::move(shared);
    return started;
}

std::pair<Status, Status> FlushWorker::RunBoth(const std::function<Status()>& here,
                                               const std::function<Status()>& there)
{
    // Without a thread the two run one after the other: slower, but just as durable.
    if (!m_shared && !Start()) {
        Status first = here();
        return {std::move(first), there()};
    }
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        // A pointer to the caller's function is enough, since RunBoth waits below until the worker
        // has cleared it.
        m_shared->task = &there;
    }
    m_shared->changed.notify_all();
    Status first = here();
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->changed.wait(lock, [this] { return m_shared->task == nullptr; });
    return {std::move(first), std::move(m_shared->result)};
}

} // namespace kasse
