#pragma once

// Beyond the file size limit (RLIMIT_FSIZE, `ulimit -f`, `prlimit --fsize`) a write ends
// the process with SIGXFSZ, killing it between two steps of a sale. Ignored, the signal
// turns into a write that fails with EFBIG ("File too large"), which every writer here
// reports as an error it can refuse a sale on. Every program calls this first in main.

#include <csignal>

namespace kasse {

inline void TreatFileSizeLimitAsError()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace kasse
