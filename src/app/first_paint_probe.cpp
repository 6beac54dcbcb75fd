/*
 * Watches the application's events for the first paint in the main window, of the window itself or
 * a widget inside it, then quits the program.
 */
#include "first_paint_probe.h"

#include "main_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace kasse {

FirstPaintProbe* FirstPaintProbe::InstallIfAsked(QObject* parent)
{
    // Only the variable's presence counts, so a value of 0 turns the probe on too.
    if (!std::getenv("KASSE_QUIT_AFTER_FIRST_PAINT"))
        return nullptr;
    auto* probe = new FirstPaintProbe(parent);
    // The application object must exist by now.
    QCoreApplication::instance()->installEventFilter(probe);
    return probe;
}

bool FirstPaintProbe::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_seen && event->type() == QEvent::Paint) {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && qobject_cast<TVuziVuz*>(widget->window())) {
            m_seen = true;
            // Queued: the paint in hand finishes and reaches the screen first.
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kasse
