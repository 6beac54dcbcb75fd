#pragma once

// The card layer on the window's event loop: reader threads post their card events as
// queued calls to the GUI thread, and the card layer's timers are Qt timers.

#include "card/loop.h"

#include <QObject>

#include <memory>

namespace kasse {

class QtLoop final : public Loop
{
public:
    QtLoop();
    ~QtLoop() override;
    QtLoop(const QtLoop&) = delete;
    QtLoop& operator=(const QtLoop&) = delete;

    // Thread-safe: runs `work` on the GUI thread after the events already queued.
    void Post(std::function<void()> work) override;
    std::unique_ptr<Timer> MakeTimer() override;
    // Qt's own loop has already delivered everything that came before the command.
    void ProcessPending() override {}

private:
    std::unique_ptr<QObject> m_context; // lives on the GUI thread
};

} // namespace kasse
