/*
 * Carries stop signals from the handler to the Qt event loop through a pipe, because a handler may
 * call only async-signal-safe functions such as write. The pipe is global, as a handler gets no
 * context pointer, so a second watch stays uninstalled while one holds it.
 */
#include "stop_signal_watch.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace kasse {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

int g_pipe[2] = {-1, -1};

void OnStopSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    // A full pipe already holds a stop that has not been read.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

void Handle(void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace

StopSignalWatch::StopSignalWatch(std::function<void()> stop, QObject* parent)
    : QObject(parent), m_stop(std::move(stop))
{
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Reads until the pipe is empty, so signals that wait there together give one stop.
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        if (m_stop)
            m_stop();
    });
    Handle(OnStopSignal);
}

StopSignalWatch::~StopSignalWatch()
{
    if (!m_notifier)
        return;
    // Handlers go first: a signal arriving later must not write to a closed descriptor.
    Handle(SIG_DFL);
    delete m_notifier;
    for (int& fd : g_pipe) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace kasse
