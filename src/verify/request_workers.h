#pragma once

// The threads that answer complete requests for the HTTP front, so that a slow answer (a
// journal folder read again) never holds up reading and writing other connections. Jobs
// come in through Submit, answers go out through TakeDone; `wake` tells the front that
// one is ready.

#include "http_handler.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kasse {

class RequestWorkers
{
public:
    struct Job
    {
        std::uint64_t connection = 0;
        HttpRequest request;
        ConnectionPlan plan;
    };
    struct Done
    {
        std::uint64_t connection = 0;
        std::string bytes; // the whole answer as sent
        bool close = false;
    };

    RequestWorkers(HttpHandler& handler, int threads, std::function<void()> wake);
    // Lets the answers in progress finish; jobs not started are dropped.
    ~RequestWorkers();
    RequestWorkers(const RequestWorkers&) = delete;
    RequestWorkers& operator=(const RequestWorkers&) = delete;

    void Submit(Job job);
    std::vector<Done> TakeDone();

private:
    void Work();
    Done Answer(const Job& job);

    HttpHandler& m_handler;
    std::function<void()> m_wake;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_jobs;
    std::vector<Done> m_done;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace kasse
