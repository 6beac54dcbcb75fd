#pragma once

// Reads a QR code back from pixels, so the scanner can use what the receipt actually shows.

#include <QImage>

#include <optional>
#include <string>

namespace kasse {

// The code's text (UTF-8) when the image holds a readable QR code with a non-empty text.
std::optional<std::string> DecodeQrImage(const QImage& image);

} // namespace kasse
