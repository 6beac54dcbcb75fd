#pragma once

// SIGTERM, SIGHUP (the session ends, the terminal closes) and SIGINT end the window as
// the card error dialog does: the message loop ends, the windows go and the journal pair
// gets its closing tags. The handler only writes a byte into a pipe; the ending runs on
// the window's thread, after the command in hand.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace kasse {

class StopSignalWatch final : public QObject
{
public:
    // One at a time; `stop` runs on the window's thread once per signal.
    StopSignalWatch(std::function<void()> stop, QObject* parent = nullptr);
    ~StopSignalWatch() override;
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    bool Installed() const { return m_notifier != nullptr; }

private:
    std::function<void()> m_stop;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kasse
