/*
 * Has ZXing look for QR codes alone in an 8-bit gray copy of the image; a null image, an invalid
 * result and an empty text all give nullopt.
 */
#include "app/qr_decode.h"

#include <ZXing/ReadBarcode.h>

namespace kasse {

std::optional<std::string> DecodeQrImage(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only borrows gray's pixels, so gray must outlive the read. Rows are bytesPerLine
    // apart, which padding can make more than the width.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(gray.bytesPerLine()));
    const ZXing::Result result =
        ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    if (!result.isValid() || result.text().empty())
        return std::nullopt;
    return result.text();
}

} // namespace kasse
