#pragma once

// The receipt (Beleg): the memo with the sale's lines and the code under them, the note
// over its foot for refused commands, the discount row and the sale's buttons.

#include "sale/register.h"

#include <QImage>
#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QTimer;
class QWidget;

namespace kasse {

class BookingCommands;
class ReceiptMemo;
class TQRImage;

class ReceiptPanel final : public QObject
{
public:
    // `codeImage`: the hidden label the code is drawn on; `scannerShown` and
    // `scannerHit`: the scanner window, which reads the code off the receipt.
    ReceiptPanel(QWidget* surface, QLabel* codeImage, BookingCommands& commands,
                 std::function<bool()> scannerShown, std::function<void()> scannerHit, QObject* owner);

    QGroupBox* Box() const { return m_box; }
    void SetColours();

    // The receipt's lines, each as `screenLine` makes it; only lines added since the last
    // call are converted. A new `serial` is a new receipt, whose code goes with the old one.
    void ShowLines(const std::vector<Cp1252>& lines,
                   const std::function<QString(const std::string&)>& screenLine, unsigned serial,
                   MemoColour colour);
    void ShowControls(const ControlState& controls);
    // Discount row and Storno as far as a booked line allows them.
    void ShowCurrentLine(bool current, bool stornoVisible);
    std::size_t CaretLine() const;
    QString DiscountPercent() const;

    // The code of `url` drawn as wide as the receipt allows; none when it cannot be encoded.
    std::optional<QImage> DrawCode(const std::string& url);
    int LineSpacing() const;
    // The code over the empty lines under the receipt, at the caret behind the last one.
    void PlaceCode(const QImage& image);
    // The code stays with the scroll position the receipt has now.
    void PinCodeToScroll();
    QImage CodeImage() const;
    // The code shows only at the scroll position it was placed at (on every repaint).
    void UpdateCodeVisibility();

    // Over the foot of the receipt for a while.
    void ShowNote(const QString& text);
    void HideNote();

    bool HasSelection() const;
    // The text (or the selection, as the printer asks) and the code on the printer.
    bool Print(QPrinter& printer) const;

private:
    BookingCommands& m_commands;
    QLabel* m_qrImage;
    int m_qrLine = -1;
    unsigned m_shownSerial = ~0U;
    std::size_t m_shownLines = 0;

    QGroupBox* m_box = nullptr;
    ReceiptMemo* m_memo = nullptr;
    TQRImage* m_receiptQr = nullptr;
    QLabel* m_note = nullptr;
    QTimer* m_noteTimer = nullptr;
    QGroupBox* m_rabABox = nullptr;
    QLineEdit* m_rabA = nullptr;
    QPushButton* m_sumButton = nullptr;
    QPushButton* m_stornoButton = nullptr;
    QPushButton* m_abrButton = nullptr;
    QPushButton* m_kassButton = nullptr;
};

} // namespace kasse
