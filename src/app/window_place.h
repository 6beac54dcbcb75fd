#pragma once

// Where windows go on the screen: wholly on it, and the scanner beside the main window.
// All rectangles are frames (title bar included) in screen coordinates.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace kasse {

// The top left corner that puts `wanted` wholly inside `area`, moved as little as that
// allows; a frame larger than the area keeps its top left corner in it.
QPoint Inside(const QRect& wanted, const QRect& area);

// The scanner beside the main window: to its right, `gap` away or nearer, else to its
// left; where neither side has room, the main window moves over so that both fit, and
// where they cannot both fit, the main window goes to the area's left edge and the
// scanner to its right edge, over the main window's right-hand side. The scanner's top
// is `top`, kept in the area.
struct BesidePlacement
{
    QPoint main;    // the main window's new top left corner
    QPoint scanner; // the scanner's
};
BesidePlacement PlaceBeside(const QRect& mainFrame, const QSize& scannerFrame, int top, int gap,
                            const QRect& area);

// The available area of the screen the window's frame is on.
QRect AvailableArea(const QWidget* window);
// The size of the window's frame once its size is `size` (the frame's margins kept).
QSize FrameSize(const QWidget* window, const QSize& size);
// Moves the window's frame wholly inside the available area of its screen, when it is not.
void KeepOnScreen(QWidget* window);
// Keeps the window on the screen each time it is shown or changes its size.
void KeepOnScreenWhenShown(QWidget* window);

} // namespace kasse
