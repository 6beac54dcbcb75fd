#pragma once

// The receipt's QR code as a picture, and the image that shows it inside the receipt memo
// and tells the scanner when the pointer rests on it.

#include "output/qr_symbol.h"

#include <QImage>
#include <QLabel>

#include <functional>

namespace kasse {

inline constexpr int kQrQuietModules = 4;
inline constexpr int kQrMinScale = 2;

// White square of (size + 2 * quiet) * scale pixels with the dark modules in black; a null
// image for an empty symbol.
QImage DrawQrSymbol(const QrSymbol& symbol, int scale, int quietModules = kQrQuietModules);

// The largest whole scale of at least two pixels per module at which the symbol with its
// quiet zone fits maxPixels; two when even that does not fit, so the code stays readable.
int QrScaleFor(int modules, int maxPixels, int quietModules = kQrQuietModules);

class TQRImage : public QLabel
{
    Q_OBJECT

public:
    explicit TQRImage(QWidget* parent = nullptr);

    // Whether the scanner window is visible, and what to call when the pointer is in the
    // middle third of the image while it is.
    void SetScanner(std::function<bool()> scannerVisible, std::function<void()> scannerHit);

    void SetSymbolImage(const QImage& image);
    // Removes the picture and hides the image.
    void Clear();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::function<bool()> m_scannerVisible;
    std::function<void()> m_scannerHit;
};

} // namespace kasse
