#include "receipt_printing.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPrinter>
#include <QTextBlock>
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

ReceiptPrintLayout LayoutReceiptPrint(int lineCount, int memoClientWidth, int pageWidth, int minHeight)
{
    ReceiptPrintLayout layout;
    layout.width = std::max(1, memoClientWidth);
    layout.height = std::max({1, minHeight, RoundHalfEven(lineCount * kPrintPointSize * kLineHeightFactor)});
    const double s = (pageWidth / 3.0) / layout.width;
    layout.page = QRect(pageWidth / 3, 0, RoundHalfEven(layout.width * kWidthScale * s),
                        RoundHalfEven(layout.height * kHeightScale * s));
    return layout;
}

int CodeTop(int box, int codeHeight, int textBottom)
{
    return std::max(box - codeHeight, textBottom);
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
    document.setPageSize(QSizeF(std::max(1, memoClientWidth), 1e6));
    // The code goes at the foot, where the empty lines left room for it; a receipt that
    // lost them (printed on the receipt printer first) gets the room below its text.
    int textBottom = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!block.text().trimmed().isEmpty())
            textBottom =
                static_cast<int>(std::ceil(document.documentLayout()->blockBoundingRect(block).bottom()));
    }
    const int fromLines = RoundHalfEven(lines * kPrintPointSize * kLineHeightFactor);
    const int codeTop = CodeTop(fromLines, code.height(), textBottom);
    const ReceiptPrintLayout layout =
        LayoutReceiptPrint(lines, memoClientWidth, pageWidth, codeTop + code.height());
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // The receipt's own box (memo pixels at screen resolution) mapped onto the page.
    painter.translate(layout.page.topLeft());
    painter.scale(static_cast<double>(layout.page.width()) / layout.width,
                  static_cast<double>(layout.page.height()) / layout.height);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Qt::black);
    document.documentLayout()->draw(&painter, context);
    const QRect codeBox(layout.width / 2 - code.width() / 2,
                        CodeTop(layout.height, code.height(), textBottom), code.width(), code.height());
    painter.drawPixmap(codeBox, code);
    return painter.end();
}

} // namespace kasse
