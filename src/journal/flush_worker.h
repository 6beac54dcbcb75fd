#pragma once

// A thread of its own that runs one task while the caller runs another, so that the two
// files of a journal record are flushed at the same time: the record waits for one round
// of flushes instead of two. Signals are blocked on it, so they keep reaching the
// program's own thread.

#include "core/result.h"

#include <functional>
#include <memory>
#include <utility>

namespace kasse {

class FlushWorker
{
public:
    FlushWorker();
    ~FlushWorker();
    FlushWorker(const FlushWorker&) = delete;
    FlushWorker& operator=(const FlushWorker&) = delete;

    // Runs `here` on the calling thread and `there` on the worker, and returns both results
    // once both are done. Where no thread can be started, runs them one after the other.
    [[nodiscard]] std::pair<Status, Status> RunBoth(const std::function<Status()>& here,
                                                    const std::function<Status()>& there);

private:
    struct Shared;
    Status Start();

    std::unique_ptr<Shared> m_shared;
};

} // namespace kasse
