#pragma once

// The process's CPU time, user and system, as the benchmarks set it beside the wall time.

#include <sys/resource.h>

namespace kasse::bench {

inline double TimevalSeconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Of every thread of the process.
inline double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime);
}

} // namespace kasse::bench
