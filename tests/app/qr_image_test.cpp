// The receipt's QR code: drawn whole with a quiet zone, readable by a decoder, and the
// image's middle-third rule for the scanner.

#include "app/qr_image.h"
#include "output/qr_payload.h"

#include <QApplication>
#include <QMouseEvent>

#include <ZXing/ReadBarcode.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace kasse {
namespace {

// The URL a cash-out with a payload of that many bytes produces.
std::string VerifyUrl(std::size_t payloadBytes)
{
    Bytes payload(payloadBytes);
    // The step 151 is odd, so the first 256 bytes are all different (7, 158, 53, ...) and then the
    // pattern repeats. The payload is the same on each run, which keeps a failing size
    // reproducible.
    for (std::size_t i = 0; i < payloadBytes; ++i)
        payload[i] = static_cast<std::uint8_t>((i * 151 + 7) % 256);
    return std::string(kDefaultVerifyAddress) + "?t1=" + UrlSafeBase64(payload);
}

std::string Decode(const QImage& image)
{
    // The decoder is told to expect one brightness byte per pixel, so the image is converted
    // first. The view only points into these pixels, so gray has to live until the read is done.
    // QImage pads its rows to a multiple of four bytes: a row 87 pixels wide takes 88, and without
    // the explicit row length the picture would be read askew.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(gray.bytesPerLine()));
    const ZXing::Result result =
        ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    // A failed read gives a text that no URL equals, so the caller's comparison fails and prints
    // it.
    return result.isValid() ? result.text() : std::string("<unread>");
}

TEST(QrImage, DrawnCodeReadsBackAsTheUrl)
{
    // From a short payload to the full 1024-byte buffer; each at the scale the receipt uses
    // and at the smallest one.
    for (const std::size_t payloadBytes :
         {std::size_t{24}, std::size_t{225}, std::size_t{600}, std::size_t{1024}}) {
        const std::string url = VerifyUrl(payloadBytes);
        const auto symbol = EncodeQr(url);
        ASSERT_TRUE(symbol.has_value()) << payloadBytes;
        // At 200 pixels, scale 3 fits up to 58 modules, since (58 + 8) * 3 = 198. Larger symbols
        // fall back to the smallest scale, and for them both rounds draw the same image.
        for (const int scale : {QrScaleFor(symbol->size, 200), kQrMinScale}) {
            SCOPED_TRACE(testing::Message()
                         << payloadBytes << " bytes, " << symbol->size << " modules, scale " << scale);
            const QImage image = DrawQrSymbol(*symbol, scale);
            EXPECT_EQ(image.width(), (symbol->size + 2 * kQrQuietModules) * scale);
            EXPECT_EQ(image.height(), image.width());
            EXPECT_EQ(Decode(image), url);
        }
    }
}

TEST(QrImage, EveryModuleIsDrawnInsideTheQuietZone)
{
    const auto symbol = EncodeQr(VerifyUrl(1024)); // well over 60 modules
    ASSERT_TRUE(symbol.has_value());
    ASSERT_GT(symbol->size, 60);
    const int scale = 3;
    const int quiet = kQrQuietModules;
    const QImage image = DrawQrSymbol(*symbol, scale);
    // The loops also cover the margin, so Dark() is asked for rows and columns from -quiet up to
    // size + quiet - 1 and has to answer light outside the symbol.
    const int side = symbol->size + 2 * quiet;
    int wrong = 0;
    for (int row = 0; row < side; ++row) {
        for (int col = 0; col < side; ++col) {
            const bool dark = symbol->Dark(row - quiet, col - quiet); // light in the quiet zone
            const QRgb expected = dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            // Both corners of the module's square, so a shifted or shrunk module shows.
            for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{scale - 1, scale - 1}}) {
                // The pixel call takes x before y, so the column comes first. Each wrong corner is
                // counted, but only the first five are reported; a fully shifted drawing would
                // otherwise print thousands of lines.
                if (image.pixel(col * scale + dx, row * scale + dy) != expected && ++wrong <= 5)
                    ADD_FAILURE() << "module " << row - quiet << ", " << col - quiet;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(DrawQrSymbol(QrSymbol{}, 4).isNull());
}

// The expected scale is the largest whole number with (modules + 8) * scale <= maxPixels, but at
// least 2, even where the code then exceeds the space: 177 modules need 185 * 2 = 370 pixels and
// still get 2.
TEST(QrImage, ScaleTable)
{
    const struct
    {
        int modules;
        int maxPixels;
        int scale;
    } cases[] = {
        {25, 200, 6},  // 33 * 6 = 198
        {21, 87, 3},   // 29 * 3 = 87, an exact fit
        {21, 86, 2},   // one pixel short of scale 3
        {21, 58, 2},   // 29 * 2 = 58
        {25, 60, 2},   // does not fit at 2: never smaller
        {177, 200, 2}, // the largest symbol
        {21, 0, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QrScaleFor(c.modules, c.maxPixels), c.scale) << c.modules << " modules in " << c.maxPixels;
}

// The margin a is a third of the height, and a hit needs both a < x < height - a and a < y <
// height - a. The width plays no part: in the 90 pixel wide image, x = 45 is the centre but lies
// beyond 39.
TEST(QrImage, ScannerHitOnlyInTheMiddleThird)
{
    const struct
    {
        const char* what;
        bool scannerVisible;
        int width; // height 60, a = 20, middle third 21..39
        int x;
        int y;
        bool hit;
    } cases[] = {
        {"scanner hidden, centre", false, 60, 30, 30, false},
        {"scanner hidden, just inside", false, 60, 21, 21, false},
        {"centre", true, 60, 30, 30, true},
        {"x = a", true, 60, 20, 30, false},
        {"x = a + 1", true, 60, 21, 30, true},
        {"x = height - a", true, 60, 40, 30, false},
        {"x = height - a - 1", true, 60, 39, 30, true},
        {"y = a", true, 60, 30, 20, false},
        {"y = a + 1", true, 60, 30, 21, true},
        {"y = height - a", true, 60, 30, 40, false},
        {"y = height - a - 1", true, 60, 30, 39, true},
        {"corner of the middle third", true, 60, 39, 39, true},
        {"outside", true, 60, 5, 55, false},
        {"wide image: x bound from the height", true, 90, 45, 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TQRImage image;
        image.SetSymbolImage(DrawQrSymbol(*EncodeQr("x"), 2)); // (21 + 8) * 2 = 58
        EXPECT_EQ(image.size(), QSize(58, 58));
        // Setting the picture sized the widget to 58, so it is resized afterwards; a height of 60
        // makes a exactly 20.
        image.resize(c.width, 60);
        int hits = 0;
        image.SetScanner([&] { return c.scannerVisible; }, [&] { ++hits; });
        const QPointF at(c.x, c.y);
        // The event is sent straight to the widget and handled before sendEvent returns, so the
        // count can be checked at once and the real pointer is not needed.
        QMouseEvent move(QEvent::MouseMove, at, image.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&image, &move);
        EXPECT_EQ(hits, c.hit ? 1 : 0);
    }
}

TEST(QrImage, ClearHidesAndRemovesThePicture)
{
    TQRImage image;
    // Without tracking, Qt reports moves only while a button is held. The events sent by hand in
    // the test above would not notice that.
    EXPECT_TRUE(image.hasMouseTracking());
    image.SetSymbolImage(DrawQrSymbol(*EncodeQr("x"), 2));
    // A new widget starts out hidden, so it is shown first; otherwise the last check would pass
    // without Clear doing anything.
    image.show();
    EXPECT_FALSE(image.pixmap().isNull());
    image.Clear();
    EXPECT_TRUE(image.pixmap().isNull());
    EXPECT_TRUE(image.isHidden());
}

} // namespace
} // namespace kasse
