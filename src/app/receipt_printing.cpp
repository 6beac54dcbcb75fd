/*
 * Prints the receipt in one of two ways. Without a code the document prints itself at 8 points and
 * does its own paging. With one, text and code are drawn in a box measured in memo pixels, and a
 * painter transform stretches that box onto the page rectangle from LayoutReceiptPrint.
 */
#include "receipt_printing.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>

#include <cmath>

namespace kasse {

namespace {

constexpr int kPrintPointSize = 8;
constexpr double kLineHeightFactor = 1.79; // per line and point
constexpr double kWidthScale = 1.1;
constexpr double kHeightScale = 1.2;

int RoundHalfEven(double value)
{
    // nearbyint follows the current rounding mode, by default half to even: 2.5 becomes 2 and 3.5
    // becomes 4.
    return static_cast<int>(std::nearbyint(value));
}

} // namespace

ReceiptPrintLayout LayoutReceiptPrint(int lineCount, int memoClientWidth, int pageWidth)
{
    ReceiptPrintLayout layout;
    layout.width = std::max(1, memoClientWidth);
    layout.height = std::max(1, RoundHalfEven(lineCount * kPrintPointSize * kLineHeightFactor));
    // One memo width is scaled to a third of the page. For 40 lines, a memo 300 wide and a page
    // 4800 wide, the height is 572.8, rounded to 573, and s is 1600 / 300 = 5.33. The page
    // rectangle then starts at x 1600 and measures 1760 by 3667.
    const double s = (pageWidth / 3.0) / layout.width;
    layout.page = QRect(pageWidth / 3, 0, RoundHalfEven(layout.width * kWidthScale * s),
                        RoundHalfEven(layout.height * kHeightScale * s));
    return layout;
}

bool PrintReceipt(QPrinter& printer, const QString& text, const QFont& memoFont, const QPixmap& code,
                  int memoClientWidth)
{
    QFont font = memoFont;
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setPlainText(text);
    if (code.isNull()) {
        font.setPointSize(kPrintPointSize);
        document.setDefaultFont(font);
        document.print(&printer);
        return true;
    }
    // 8 points at the screen's 96 dots per inch, in the receipt box's pixels, so the
    // page transform below scales text and code alike.
    font.setPixelSize(RoundHalfEven(kPrintPointSize * 96.0 / 72.0));
    document.setDefaultFont(font);

    const int lines = document.blockCount();
    const int pageWidth = printer.pageLayout().paintRectPixels(printer.resolution()).width();
    const ReceiptPrintLayout layout = LayoutReceiptPrint(lines, memoClientWidth, pageWidth);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // The receipt's own box (memo pixels at screen resolution) mapped onto the page.
    painter.translate(layout.page.topLeft());
    // The two axes scale separately, in the example 1760 / 300 = 5.87 across and 3667 / 573 = 6.4
    // down. Translating first keeps the box's corner at the page rectangle's corner.
    painter.scale(static_cast<double>(layout.page.width()) / layout.width,
                  static_cast<double>(layout.page.height()) / layout.height);
    // The width is the box's own; the huge height keeps the layout from breaking the text into
    // pages.
    document.setPageSize(QSizeF(layout.width, 1e6));
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Qt::black);
    document.documentLayout()->draw(&painter, context);
    // Still in memo pixels: centred, with its lower edge on the bottom of the box. The text must
    // end in enough empty lines to leave this space free.
    const QRect codeBox(layout.width / 2 - code.width() / 2, layout.height - code.height(), code.width(),
                        code.height());
    painter.drawPixmap(codeBox, code);
    return painter.end();
}

} // namespace kasse
