#include "stop_signals.h"

#include <csignal>
#include <initializer_list>

namespace kasse {

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int)
{
    g_stop = 1;
}

} // namespace

void InstallStopSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // A write to a closed pipe then fails with EPIPE instead of killing the program.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaction(signal, &action, nullptr);
}

bool StopRequested()
{
    return g_stop != 0;
}

} // namespace kasse
