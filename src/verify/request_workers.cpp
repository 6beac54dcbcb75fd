/*
 * A fixed set of threads takes jobs from one queue, has the handler answer them and leaves the
 * serialized bytes in a second list for the front to collect. One mutex guards both lists and the
 * stop flag. It is released while a request is answered, so with several threads the handler is
 * called concurrently.
 */
#include "request_workers.h"

namespace kasse {

RequestWorkers::RequestWorkers(HttpHandler& handler, int threads, std::function<void()> wake)
    : m_handler(handler), m_wake(std::move(wake))
{
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { Work(); });
}

RequestWorkers::~RequestWorkers()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_ready.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void RequestWorkers::Submit(Job job)
{
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
}

std::vector<RequestWorkers::Done> RequestWorkers::TakeDone()
{
    const std::lock_guard lock(m_mutex);
    // The exchange empties m_done under the lock, so an answer is handed out once; one call may
    // return several or none.
    return std::exchange(m_done, {});
}

void RequestWorkers::Work()
{
    while (true) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        Done done = Answer(job);
        {
            const std::lock_guard lock(m_mutex);
            m_done.push_back(std::move(done));
        }
        // Called without the lock, so wake may itself call TakeDone without deadlock.
        m_wake();
    }
}

RequestWorkers::Done RequestWorkers::Answer(const Job& job)
{
    const bool headOnly = job.request.method == "HEAD";
    Done done{job.connection, {}, !job.plan.keepAlive};
    // An exception must not end the thread, and with it the server.
    try {
        done.bytes = SerializeResponse(m_handler.Answer(job.request), headOnly, job.plan);
        return done;
    } catch (...) {
    }
    done.close = true;
    try {
        done.bytes = SerializeResponse(m_handler.Refuse(500, job.request), headOnly, ConnectionPlan{});
    } catch (...) {
        // This literal needs neither handler nor serializer, both of which may just have thrown.
        done.bytes = "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    }
    return done;
}

} // namespace kasse
