/*
 * Builds the receipt box and keeps its memo, QR code, note and buttons in step with the sale.
 * ShowLines compares the serial and line count with those shown last and either rebuilds the memo
 * or appends to it. The code takes three steps: DrawCode makes the picture, PlaceCode lays it over
 * the end of the memo, and PinCodeToScroll records the scroll position, without which
 * UpdateCodeVisibility hides it. The buttons hold no logic of their own and pass each click to
 * BookingCommands.
 */
#include "receipt_panel.h"

#include "booking_commands.h"
#include "fonts.h"
#include "language_tags.h"
#include "output/qr_symbol.h"
#include "panel_widgets.h"
#include "qr_image.h"
#include "receipt_printing.h"
#include "sale/receipt_format.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

namespace kasse {

namespace {

// The drawn size; the constructor widens the box when the memo needs more than its 319 pixels.
constexpr QRect kBelegBoxBounds{469, 4, 335, 519};
constexpr QColor kNoteColour{0xFF, 0xD8, 0xC8};
constexpr int kNoteMs = 8000;
constexpr int kQrMaxPixels = 260;

} // namespace

// The receipt memo: read-only, with a caret the operator moves for Storno.
class ReceiptMemo final : public QPlainTextEdit
{
public:
    explicit ReceiptMemo(QWidget* parent) : QPlainTextEdit(parent)
    {
        setObjectName(QStringLiteral("BelegMemo"));
        setReadOnly(true);
        // Has to come after setReadOnly, which sets the interaction flags itself. The keyboard
        // flag is what lets the arrow keys move the caret.
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Without wrapping, one text block is one line on screen, so the block numbers below serve
        // as line numbers.
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setUndoRedoEnabled(false);
    }
    int FirstVisibleLine() const { return firstVisibleBlock().blockNumber(); }
    int CaretLine() const { return textCursor().blockNumber(); }
};

ReceiptPanel::ReceiptPanel(QWidget* surface, QLabel* codeImage, BookingCommands& commands,
                           std::function<bool()> scannerShown, std::function<void()> scannerHit,
                           QObject* owner)
    : QObject(owner), m_commands(commands), m_qrImage(codeImage)
{
    m_box = new QGroupBox(QStringLiteral("Beleg"), surface);
    m_box->setObjectName(QStringLiteral("BelegBox"));
    SetTag(m_box, 110, TagKind::GroupBox);
    m_box->setGeometry(kBelegBoxBounds);
    QWidget* box = m_box;

    m_memo = new ReceiptMemo(box);
    m_memo->setFont(CourierNewFont(9));
    // Every receipt line shows whole at our fonts, without scrolling sideways; the box
    // grows by what the memo needs beyond its drawn width.
    const int memoWidth =
        std::max(319, WidthForColumns(*m_memo, m_memo->font(), static_cast<int>(kReceiptLineWidth),
                                      static_cast<int>(m_memo->document()->documentMargin())));
    // Growing box and memo by the same amount keeps the 8 pixels to the right of the memo: a memo
    // 350 wide makes the box 335 + 350 - 319 = 366 wide.
    m_box->resize(kBelegBoxBounds.width() + memoWidth - 319, kBelegBoxBounds.height());
    m_memo->setGeometry(8, 20, memoWidth, 398);
    // Scrolling the memo repaints the surface too, so that the check of the code's visibility made
    // on repaint follows the scroll position.
    connect(m_memo->verticalScrollBar(), &QScrollBar::valueChanged, surface, qOverload<>(&QWidget::update));
    m_note = new QLabel(box);
    m_note->setObjectName(QStringLiteral("BookingNote"));
    m_note->setWordWrap(true);
    m_note->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_note->setMargin(4);
    m_note->setAutoFillBackground(true);
    {
        QPalette palette = m_note->palette();
        palette.setColor(QPalette::Window, kNoteColour);
        palette.setColor(QPalette::WindowText, Qt::black);
        m_note->setPalette(palette);
    }
    m_note->hide();
    m_noteTimer = new QTimer(this);
    m_noteTimer->setSingleShot(true);
    m_noteTimer->setInterval(kNoteMs);
    connect(m_noteTimer, &QTimer::timeout, m_note, &QWidget::hide);
    // As a child of the viewport the picture uses the same coordinates as cursorRect, on which
    // PlaceCode relies, and is clipped to the text area.
    m_receiptQr = new TQRImage(m_memo->viewport());
    m_receiptQr->setObjectName(QStringLiteral("ReceiptQR"));
    m_receiptQr->SetScanner(std::move(scannerShown), std::move(scannerHit));

    m_rabABox = new QGroupBox(box);
    m_rabABox->setObjectName(QStringLiteral("RabABox"));
    SetTag(m_rabABox, 230, TagKind::GroupBox);
    m_rabABox->setGeometry(8, 422, 319, 44);
    m_rabA = MakeEdit(m_rabABox, "RabA", QStringLiteral("5"), {10, 13, 30, 22});
    // Digits are allowed but not required in both places, so "5" is a complete entry and the field
    // may also be empty.
    m_rabA->setInputMask(QStringLiteral("00;_"));
    m_rabA->setText(QStringLiteral("5"));
    m_rabA->setAlignment(Qt::AlignRight);
    MakeLabel(m_rabABox, "RabPercent", QStringLiteral("%"), {44, 16, 14, 16});
    auto* rab = MakeButton(m_rabABox, "RabButton", QStringLiteral("Rabatt"), {66, 10, 116, 28});
    SetTag(rab, 93, TagKind::Button);
    // The sign gives the direction, -1 for Rabatt and 1 for Aufschlag. The percentage is not
    // passed along; DiscountPercent gives it out.
    connect(rab, &QPushButton::clicked, this, [this] { m_commands.BookDiscount(-1); });
    auto* auf = MakeButton(m_rabABox, "AufButton", QStringLiteral("Aufschlag"), {190, 10, 118, 28});
    SetTag(auf, 94, TagKind::Button);
    connect(auf, &QPushButton::clicked, this, [this] { m_commands.BookDiscount(1); });

    m_sumButton = MakeButton(box, "SumButton", QStringLiteral("Summe"), {8, 474, 74, 36});
    SetTag(m_sumButton, 111, TagKind::Button);
    connect(m_sumButton, &QPushButton::clicked, this, [this] { m_commands.Summe(); });
    m_stornoButton = MakeButton(box, "StornoButton", QStringLiteral("Storno"), {87, 474, 74, 36});
    SetTag(m_stornoButton, 92, TagKind::Button);
    connect(m_stornoButton, &QPushButton::clicked, this, [this] { m_commands.StornoLine(); });
    m_abrButton = MakeButton(box, "AbrButton", QStringLiteral("Abbruch"), {166, 474, 74, 36});
    SetTag(m_abrButton, 112, TagKind::Button);
    connect(m_abrButton, &QPushButton::clicked, this, [this] { m_commands.Abbruch(); });
    m_kassButton = MakeButton(box, "KassButton", QStringLiteral("Kassieren"), {245, 474, 82, 36});
    SetTag(m_kassButton, 113, TagKind::Button);
    connect(m_kassButton, &QPushButton::clicked, this, [this] { m_commands.Kassieren(); });
}

void ReceiptPanel::SetColours()
{
    SetBackground(m_box, kBelegBoxColour);
    SetBackground(m_memo, kPaleYellow);
    SetBackground(m_rabABox, kButtonPanelColour);
}

void ReceiptPanel::ShowLines(const std::vector<Cp1252>& lines,
                             const std::function<QString(const std::string&)>& screenLine, unsigned serial,
                             MemoColour colour)
{
    // Lines already shown are taken as unchanged. With 5 shown and 7 given under the same serial,
    // only indexes 5 and 6 are converted and appended; with 3 given, lines have gone and the whole
    // text is built again. The initial serial of ~0U makes the first receipt take the rebuilding
    // path as well.
    if (serial != m_shownSerial || lines.size() < m_shownLines) {
        QString text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                text += QLatin1Char('\n');
            text += screenLine(lines[i]);
        }
        m_memo->setPlainText(text);
        if (serial != m_shownSerial) {
            // A new receipt: the old code goes with it.
            m_receiptQr->Clear();
            m_qrImage->clear();
            // With -1, UpdateCodeVisibility keeps the picture hidden until PinCodeToScroll is
            // called for the new receipt.
            m_qrLine = -1;
        }
        m_shownSerial = serial;
    } else {
        // A cursor on the document can write although the memo is read-only, which stops only
        // input by the operator.
        QTextCursor cursor(m_memo->document());
        cursor.movePosition(QTextCursor::End);
        for (std::size_t i = m_shownLines; i < lines.size(); ++i) {
            cursor.insertBlock();
            cursor.insertText(screenLine(lines[i]));
        }
    }
    // The caret goes to the end only when the number of lines changed. A call that just brings a
    // new colour must leave it on the line the operator picked for Storno.
    if (m_shownLines != lines.size()) {
        m_shownLines = lines.size();
        m_memo->moveCursor(QTextCursor::End);
        m_memo->ensureCursorVisible();
    }
    const Rgb rgb = ToRgb(colour);
    SetBackground(m_memo, QColor(rgb.red, rgb.green, rgb.blue));
}

void ReceiptPanel::ShowControls(const ControlState& controls)
{
    // The discount row and Storno are also set by ShowCurrentLine, so whichever of the two methods
    // ran last decides whether they show.
    m_sumButton->setEnabled(controls.sumEnabled);
    m_abrButton->setEnabled(controls.abortEnabled);
    m_kassButton->setEnabled(controls.cashEnabled);
    m_rabABox->setVisible(controls.discountBoxVisible);
    m_stornoButton->setVisible(controls.stornoVisible);
}

void ReceiptPanel::ShowCurrentLine(bool current, bool stornoVisible)
{
    m_rabABox->setVisible(current);
    m_stornoButton->setVisible(current && stornoVisible);
}

std::size_t ReceiptPanel::CaretLine() const
{
    // Counted from zero, so it matches the index in the lines given to ShowLines as long as
    // screenLine returns one line for each.
    return static_cast<std::size_t>(m_memo->CaretLine());
}

QString ReceiptPanel::DiscountPercent() const
{
    return m_rabA->text().trimmed();
}

std::optional<QImage> ReceiptPanel::DrawCode(const std::string& url)
{
    // Cleared before the checks, so an empty or unencodable text leaves no earlier code on the
    // label.
    m_qrImage->clear();
    if (url.empty())
        return std::nullopt;
    const auto symbol = EncodeQr(url);
    if (!symbol)
        return std::nullopt;
    // Whole symbol, at least two pixels a module with its quiet zone, as wide as the
    // receipt allows: a phone must read it off the screen.
    const int room = std::min(m_memo->viewport()->width() - 8, kQrMaxPixels);
    // The scale is a whole number, so the picture is usually narrower than the room: 25 modules
    // plus 8 quiet ones in 260 pixels give scale 7 and a width of 231.
    QImage image = DrawQrSymbol(*symbol, QrScaleFor(symbol->size, room));
    m_qrImage->setPixmap(QPixmap::fromImage(image));
    m_memo->setFocus();
    return image;
}

int ReceiptPanel::LineSpacing() const
{
    return m_memo->fontMetrics().lineSpacing();
}

void ReceiptPanel::PlaceCode(const QImage& image)
{
    // The caret behind the last of the empty lines left for the code.
    m_memo->moveCursor(QTextCursor::End);
    // The caret must be scrolled into view first, because its rectangle is measured in the
    // viewport and fixes where the picture goes.
    m_memo->ensureCursorVisible();
    const QRect caret = m_memo->cursorRect();
    if (!caret.isValid())
        return;
    m_receiptQr->SetSymbolImage(image);
    // Centred, with its foot at the caret's: in a viewport 300 wide with the caret's bottom at
    // 380, a picture of 231 pixels goes to x = 150 - 115 = 35 and y = 380 - 231 = 149.
    m_receiptQr->move(m_memo->viewport()->width() / 2 - image.width() / 2, caret.bottom() - image.height());
    m_receiptQr->show();
}

void ReceiptPanel::PinCodeToScroll()
{
    // Call it after PlaceCode, which scrolls to the end; an earlier call could record a line that
    // is no longer the top one.
    m_qrLine = m_memo->FirstVisibleLine();
    m_box->parentWidget()->update();
}

QImage ReceiptPanel::CodeImage() const
{
    return m_receiptQr->pixmap().isNull() ? QImage() : m_receiptQr->pixmap().toImage();
}

void ReceiptPanel::UpdateCodeVisibility()
{
    m_receiptQr->setVisible(m_qrLine >= 0 && m_memo->FirstVisibleLine() == m_qrLine &&
                            !m_receiptQr->pixmap().isNull());
}

void ReceiptPanel::ShowNote(const QString& text)
{
    const QRect memo = m_memo->geometry();
    const int width = m_memo->viewport()->width() - 8;
    m_note->setText(text);
    // The height depends on the wrapped text, so the note grows upwards from 4 pixels above the
    // scroll bar. The memo's bottom is 417, so a 16-pixel bar and a 40-pixel note give y = 417 -
    // 16 - 40 - 4 = 357.
    const int height = m_note->heightForWidth(width);
    m_note->setGeometry(memo.x() + 4, memo.bottom() - m_memo->horizontalScrollBar()->height() - height - 4,
                        width, height);
    m_note->show();
    m_note->raise();
    // Starting a running timer restarts it, so a second note gets its full time.
    m_noteTimer->start();
}

void ReceiptPanel::HideNote()
{
    m_note->hide();
}

bool ReceiptPanel::HasSelection() const
{
    return m_memo->textCursor().hasSelection();
}

bool ReceiptPanel::Print(QPrinter& printer) const
{
    // selectedText separates lines with the Unicode paragraph separator, whereas toPlainText
    // already uses line breaks; the replacement gives PrintReceipt the same form either way.
    const QString text =
        printer.printRange() == QPrinter::Selection
            ? m_memo->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'))
            : m_memo->toPlainText();
    // The picture is passed even while scrolling has hidden it, and also with a selection; a null
    // one makes PrintReceipt print the text alone.
    return PrintReceipt(printer, text, m_memo->font(), m_receiptQr->pixmap(), m_memo->viewport()->width());
}

} // namespace kasse
