/*
 * Runs posted work and timers on Qt's event loop. Post queues a call to m_context, so the work
 * runs on the thread that object lives on, whichever thread posts it. Destroying the loop destroys
 * m_context, and calls still queued for it are dropped.
 */
#include "qt_loop.h"

#include <QMetaObject>
#include <QTimer>

namespace kasse {

namespace {

// Repeats until stopped, like a window timer.
class QtTimer final : public Timer
{
public:
    QtTimer() { m_timer.setTimerType(Qt::PreciseTimer); }

    void Start(std::chrono::milliseconds interval, std::function<void()> fired) override
    {
        m_timer.stop();
        // Each Start makes a new connection; if the old one stayed, a restarted timer would call
        // its handler twice per timeout.
        QObject::disconnect(m_connection);
        m_fired = std::move(fired);
        m_connection = QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto handler = m_fired; // the handler may restart the timer
            if (handler)
                handler();
        });
        m_timer.start(interval);
    }
    void Stop() override { m_timer.stop(); }
    bool Active() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    QMetaObject::Connection m_connection;
    std::function<void()> m_fired;
};

} // namespace

QtLoop::QtLoop() : m_context(std::make_unique<QObject>()) {}

QtLoop::~QtLoop() = default;

void QtLoop::Post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
}

std::unique_ptr<Timer> QtLoop::MakeTimer()
{
    return std::make_unique<QtTimer>();
}

} // namespace kasse
