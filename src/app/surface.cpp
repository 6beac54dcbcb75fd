/*
 * Paints the cached gradient and reports repaints and pointer moves through two callbacks. Both
 * are called without a check, so neither may be empty.
 */
#include "surface.h"

#include "panel_widgets.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kasse {

namespace {

// Column by column from the receipt box's colour to the pale yellow; drawn once per
// size, since the window repaints often during mass runs.
QPixmap Gradient(const QSize& size)
{
    QPixmap pixmap(size);
    // Pixels that no column covers, such as the left corners, stay transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const int w = size.width();
    const int top = 0;
    const int bottom = size.height();
    for (int i = 0; i <= w; ++i) {
        const auto part = [i, w](int left, int right) {
            // Linear blend: from 100 to 200 at column 50 of 200 gives 125. The max avoids dividing
            // by zero at width 0.
            const double value = left + (right - left) * static_cast<double>(i) / std::max(w, 1);
            return static_cast<int>(std::nearbyint(value)); // halves to even
        };
        painter.setPen(QPen(QColor(part(kBelegBoxColour.red(), kPaleYellow.red()),
                                   part(kBelegBoxColour.green(), kPaleYellow.green()),
                                   part(kBelegBoxColour.blue(), kPaleYellow.blue())),
                            1));
        // Shorter columns round the left corners: column 0 starts at row 5, column 3 at row 2.
        if (i <= 6)
            painter.drawLine(i, top + 5 - i, i, bottom - 5 + i);
        else
            painter.drawLine(i, top, i, bottom - 2);
    }
    return pixmap;
}

} // namespace

Surface::Surface(std::function<void()> painted, std::function<void()> mouseMoved, QWidget* parent)
    : QWidget(parent), m_painted(std::move(painted)), m_mouseMoved(std::move(mouseMoved))
{
    // Without tracking, moves would arrive only while a button is held.
    setMouseTracking(true);
}

void Surface::paintEvent(QPaintEvent*)
{
    m_painted();
    // Redrawn only after a resize; the first paint finds a null pixmap.
    if (m_background.size() != size())
        m_background = Gradient(size());
    QPainter(this).drawPixmap(0, 0, m_background);
}

void Surface::mouseMoveEvent(QMouseEvent* event)
{
    m_mouseMoved();
    QWidget::mouseMoveEvent(event);
}

} // namespace kasse
