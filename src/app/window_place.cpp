/*
 * Works out and applies positions that keep a window's frame on its screen. Into solves one axis;
 * Inside and PlaceBeside build on it with plain rectangles and touch no window, while
 * AvailableArea, FrameSize and KeepOnScreen ask or move a real one. KeepOnScreenWhenShown installs
 * the filter that calls KeepOnScreen after a show or a resize.
 */
#include "window_place.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace kasse {

namespace {

// On an axis from 0 to 1920, a length of 400 starting at 1800 goes back to 1520. The max is
// applied last, so a length of 2000 starts at 0 and not at -80.
int Into(int start, int length, int areaStart, int areaLength)
{
    return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}

// The frame is known once the window manager decorated the window; until then its
// margins are unknown and the check is repeated after the event in hand.
class OnScreenKeeper final : public QObject
{
public:
    explicit OnScreenKeeper(QWidget* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Resize)) {
            QPointer<QWidget> window = m_window;
            // KeepOnScreen moves the window but does not resize it, so it does not set off this
            // filter again.
            QTimer::singleShot(0, this, [window] {
                if (window && window->isVisible())
                    KeepOnScreen(window);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
};

} // namespace

QPoint Inside(const QRect& wanted, const QRect& area)
{
    return {Into(wanted.x(), wanted.width(), area.x(), area.width()),
            Into(wanted.y(), wanted.height(), area.y(), area.height())};
}

BesidePlacement PlaceBeside(const QRect& mainFrame, const QSize& scannerFrame, int top, int gap,
                            const QRect& area)
{
    const int y = Into(top, scannerFrame.height(), area.y(), area.height());
    const int w = scannerFrame.width();
    const int roomRight = area.x() + area.width() - (mainFrame.x() + mainFrame.width());
    const int roomLeft = mainFrame.x() - area.x();
    // In an area from 0 to 1920, a main window at 100, 1200 wide, leaves 620 to its right: a
    // scanner 600 wide with a gap of 40 gets a gap of 20 and x = 1320.
    if (roomRight >= w)
        return {mainFrame.topLeft(), {mainFrame.x() + mainFrame.width() + std::min(gap, roomRight - w), y}};
    if (roomLeft >= w)
        return {mainFrame.topLeft(), {mainFrame.x() - std::min(gap, roomLeft - w) - w, y}};
    // With the same widths and the main window at 300, neither side has 600. The spare 120 becomes
    // the gap of 40 and 40 at each end: main window at 40, scanner at 1280.
    const int spare = area.width() - mainFrame.width() - w;
    if (spare >= 0) {
        const int between = std::min(gap, spare);
        const int left = area.x() + (spare - between) / 2;
        return {{left, mainFrame.y()}, {left + mainFrame.width() + between, y}};
    }
    return {{area.x(), mainFrame.y()}, {area.x() + area.width() - w, y}};
}

QRect AvailableArea(const QWidget* window)
{
    const QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center());
    if (!screen)
        screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize FrameSize(const QWidget* window, const QSize& size)
{
    return size + window->frameGeometry().size() - window->geometry().size();
}

void KeepOnScreen(QWidget* window)
{
    const QRect area = AvailableArea(window);
    if (area.isEmpty())
        return;
    // move() places a top-level window by its frame, so the corner found for the frame is passed
    // on as it is.
    const QRect frame = window->frameGeometry();
    if (const QPoint inside = Inside(frame, area); inside != frame.topLeft())
        window->move(inside);
}

void KeepOnScreenWhenShown(QWidget* window)
{
    window->installEventFilter(new OnScreenKeeper(window));
}

} // namespace kasse
