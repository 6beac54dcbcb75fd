/*
 * Paints a QR symbol module by module and shows the picture in a label that also watches the
 * pointer. QrScaleFor picks the pixels per module for a given room, and DrawQrSymbol uses such a
 * scale for the image that SetSymbolImage takes. SetSymbolImage only sets picture and size;
 * showing the label is left to the caller.
 */
#include "app/qr_image.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <utility>

namespace kasse {

QImage DrawQrSymbol(const QrSymbol& symbol, int scale, int quietModules)
{
    if (symbol.size <= 0)
        return {};
    scale = std::max(scale, 1);
    quietModules = std::max(quietModules, 0);
    // The quiet zone counts on both sides: 41 modules with 4 quiet ones at scale 5 give (41 + 8) *
    // 5 = 245 pixels.
    const int side = (symbol.size + 2 * quietModules) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int row = 0; row < symbol.size; ++row) {
        for (int col = 0; col < symbol.size; ++col) {
            if (symbol.Dark(row, col))
                painter.fillRect((quietModules + col) * scale, (quietModules + row) * scale, scale, scale,
                                 Qt::black);
        }
    }
    return image;
}

int QrScaleFor(int modules, int maxPixels, int quietModules)
{
    const int side = modules + 2 * std::max(quietModules, 0);
    if (side <= 0)
        return kQrMinScale;
    // Whole division rounds down: 41 modules in 260 pixels give 260 / 49 = 5. 177 modules would
    // give 260 / 185 = 1, which is raised to 2, so the image may be larger than maxPixels.
    return std::max(kQrMinScale, maxPixels / side);
}

TQRImage::TQRImage(QWidget* parent) : QLabel(parent)
{
    // Without tracking, move events come only while a mouse button is held, and resting the
    // pointer on the code would go unnoticed.
    setMouseTracking(true);
    hide();
}

void TQRImage::SetScanner(std::function<bool()> scannerVisible, std::function<void()> scannerHit)
{
    m_scannerVisible = std::move(scannerVisible);
    m_scannerHit = std::move(scannerHit);
}

void TQRImage::SetSymbolImage(const QImage& image)
{
    setPixmap(QPixmap::fromImage(image));
    resize(image.size());
}

void TQRImage::Clear()
{
    clear();
    hide();
}

void TQRImage::mouseMoveEvent(QMouseEvent* event)
{
    if (m_scannerVisible && m_scannerHit && m_scannerVisible()) {
        // The middle third, bounds taken from the height for both axes: the image is square.
        const QPoint at = event->position().toPoint();
        const int h = height();
        // At a height of 245 a is 81, so 82 to 163 counts as inside on both axes. Each move in
        // there calls the scanner again.
        const int a = h / 3;
        if (a < at.x() && at.x() < h - a && a < at.y() && at.y() < h - a)
            m_scannerHit();
    }
    QLabel::mouseMoveEvent(event);
}

} // namespace kasse
