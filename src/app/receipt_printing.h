#pragma once

// Standard printing of the receipt: its text in the memo's font at 8 points with the QR
// code at its foot, one third into the page.

#include <QFont>
#include <QPixmap>
#include <QString>

class QPrinter;

namespace kasse {

struct ReceiptPrintLayout
{
    int width = 0;  // the memo's client width: the receipt's width in pixels
    int height = 0; // lines x 8 points x 1.79, or more where the code needs it
    QRect page;     // where the receipt goes on the page, in device pixels
};

// The receipt's box and its place on a page `pageWidth` wide; the box is at least
// `minHeight` high.
ReceiptPrintLayout LayoutReceiptPrint(int lineCount, int memoClientWidth, int pageWidth, int minHeight = 0);

// Where the code goes in a receipt box `box` high: at its foot, but never over the text,
// whose last line that is not blank ends at `textBottom`.
int CodeTop(int box, int codeHeight, int textBottom);

// Prints `text` (lines joined by line breaks) on `printer`. Without a code the text is
// printed as a document of its own; with one the text stays vector text on the page
// (so it can be searched and copied) and the code is drawn at its foot.
bool PrintReceipt(QPrinter& printer, const QString& text, const QFont& memoFont, const QPixmap& code,
                  int memoClientWidth);

} // namespace kasse
