#include "main_window.h"

#include "card_error_dialog.h"
#include "card_monitor_window.h"
#include "core/message_texts.h"
#include "core/receipt_format.h"
#include "core/text_codec.h"
#include "debug_window.h"
#include "fonts.h"
#include "function_monitor_window.h"
#include "init_window.h"
#include "mass_window.h"
#include "output/cups_printer.h"
#include "output/escpos.h"
#include "output/qr_symbol.h"
#include "output/receipt_file.h"
#include "pin_dialog.h"
#include "qr_image.h"
#include "qt_text.h"
#include "rate_editor.h"
#include "receipt_printing.h"
#include "scan_window.h"
#include "session/hand_in.h"
#include "session/register_session.h"
#include "tags.h"
#include "time_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>

#include <cmath>

namespace kasse {

namespace {

constexpr QColor kBelegBoxColour{0xE4, 0xD2, 0x5C};
constexpr QColor kPaleYellow{0xFE, 0xFE, 0xD3};
constexpr QColor kButtonPanelColour{0xF3, 0xE8, 0x6D};
constexpr QColor kTrainingColour{0xFF, 0x80, 0x00};
constexpr QColor kNoteColour{0xFF, 0xD8, 0xC8};
constexpr int kNoteMs = 8000;
// A mass run's view: receipt, list selection and the receipt's code, four times a second.
constexpr int kMassViewMs = 250;

// Design bounds of the four panels.
constexpr QRect kItemBoxBounds{4, 4, 180, 519};
constexpr QRect kProdBoxBounds{194, 4, 264, 519};
constexpr QRect kBelegBoxBounds{469, 4, 335, 519};
constexpr int kQrMaxPixels = 260;
// Room the product list keeps for a name, and where the quantity field stands at the
// highest, under the captions "Menge/Anzahl" and "Preis".
constexpr int kProductNameColumns = 40;
constexpr int kQuantityFieldTop = 54;
// The column right of the receipt: clock, logo, module, training, operators.
constexpr int kRightColumnWidth = 160;
constexpr int kRightColumnMargin = 4;
constexpr int kTrainingPixels = 32;

// The width a scrolling text box needs to show `columns` characters of its fixed-pitch
// font whole, beside its vertical scroll bar.
int WidthForColumns(const QAbstractScrollArea& box, const QFont& font, int columns, int documentMargin)
{
    const QFontMetrics metrics(font);
    const int text = metrics.horizontalAdvance(QString(columns, QLatin1Char('M')));
    const int scrollBar = box.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &box);
    // The caret after the last column needs a pixel of its own.
    return text + 2 * documentMargin + 2 * box.frameWidth() + scrollBar + 2;
}

void SetBackground(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Base, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& bounds)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(bounds);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, const QRect& bounds)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(bounds);
    return edit;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text, const QRect& bounds)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(bounds);
    return box;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QRect& bounds)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(bounds);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QAction* MakeAction(QMenu* menu, const char* name, const QString& text, int tag)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    if (tag != 0)
        SetTag(action, tag, TagKind::MenuItem);
    return action;
}

QMenu* MakeMenu(QWidget* parent, const char* name, const QString& text, int tag)
{
    auto* menu = new QMenu(text, parent);
    menu->setObjectName(QString::fromLatin1(name));
    menu->menuAction()->setObjectName(QString::fromLatin1(name));
    if (tag != 0)
        SetTag(menu->menuAction(), tag, TagKind::MenuItem);
    return menu;
}

// The logo of the right-hand column: a till drawn at start, so no picture file can go missing.
QPixmap DrawLogo(const QSize& size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    p.setPen(QPen(QColor(0x5A, 0x4A, 0x10), 2));
    p.setBrush(QColor(0xF3, 0xE8, 0x6D));
    p.drawRoundedRect(QRectF(w * 0.10, h * 0.45, w * 0.80, h * 0.35), 6, 6);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.drawRoundedRect(QRectF(w * 0.20, h * 0.18, w * 0.60, h * 0.24), 4, 4);
    p.setPen(QColor(0x7C, 0xFC, 0x7C));
    p.setFont(ArialFont(static_cast<int>(h * 0.10), true));
    p.drawText(QRectF(w * 0.20, h * 0.18, w * 0.60, h * 0.24), Qt::AlignCenter, QStringLiteral("12,50 €"));
    p.setPen(QPen(QColor(0x5A, 0x4A, 0x10), 1));
    p.setBrush(QColor(0xFE, 0xFE, 0xD3));
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
            p.drawRect(QRectF(w * (0.18 + col * 0.17), h * (0.50 + row * 0.13), w * 0.12, h * 0.09));
        }
    }
    p.setBrush(QColor(0xE4, 0xD2, 0x5C));
    p.drawRect(QRectF(w * 0.05, h * 0.80, w * 0.90, h * 0.08));
    return pixmap;
}

} // namespace

// The window's own surface: the gradient of the background and the hover reset.
class Surface final : public QWidget
{
public:
    explicit Surface(std::function<void()> painted, std::function<void()> mouseMoved, QWidget* parent)
        : QWidget(parent), m_painted(std::move(painted)), m_mouseMoved(std::move(mouseMoved))
    {
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        m_painted();
        if (m_background.size() != size())
            m_background = Gradient(size());
        QPainter(this).drawPixmap(0, 0, m_background);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        m_mouseMoved();
        QWidget::mouseMoveEvent(event);
    }

private:
    // Column by column from the receipt box's colour to the pale yellow; drawn once per
    // size, since the window repaints often during mass runs.
    static QPixmap Gradient(const QSize& size)
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        const int w = size.width();
        const int top = 0;
        const int bottom = size.height();
        for (int i = 0; i <= w; ++i) {
            const auto part = [i, w](int left, int right) {
                const double value = left + (right - left) * static_cast<double>(i) / std::max(w, 1);
                return static_cast<int>(std::nearbyint(value)); // halves to even
            };
            painter.setPen(QPen(QColor(part(kBelegBoxColour.red(), kPaleYellow.red()),
                                       part(kBelegBoxColour.green(), kPaleYellow.green()),
                                       part(kBelegBoxColour.blue(), kPaleYellow.blue())),
                                1));
            if (i <= 6)
                painter.drawLine(i, top + 5 - i, i, bottom - 5 + i);
            else
                painter.drawLine(i, top, i, bottom - 2);
        }
        return pixmap;
    }

    std::function<void()> m_painted;
    std::function<void()> m_mouseMoved;
    QPixmap m_background;
};

// The receipt memo: read-only, with a caret the operator moves for Storno.
class ReceiptMemo final : public QPlainTextEdit
{
public:
    explicit ReceiptMemo(QWidget* parent) : QPlainTextEdit(parent)
    {
        setObjectName(QStringLiteral("BelegMemo"));
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setUndoRedoEnabled(false);
    }
    int FirstVisibleLine() const { return firstVisibleBlock().blockNumber(); }
    int CaretLine() const { return textCursor().blockNumber(); }
};

// Holds the window's commands back while one runs (a command waiting in the debug
// window keeps the event loop turning).
class TVuziVuz::Busy
{
public:
    explicit Busy(TVuziVuz& window) : m_window(window) { ++m_window.m_busy; }
    ~Busy() { --m_window.m_busy; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    TVuziVuz& m_window;
};

TVuziVuz::TVuziVuz(RegisterSession& session, Shell& shell, const AppWindows& windows, QWidget* parent)
    : QMainWindow(parent), m_session(session), m_shell(shell), m_windows(windows)
{
    setObjectName(QStringLiteral("VuziVuz"));
    SetTag(this, 20, TagKind::Form);
    setWindowTitle(QStringLiteral("DAZo Zidazededazazid"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFont(ArialFont(12, false));
    m_dialogs.openProductList = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(this, QString(), folder);
    };
    m_dialogs.saveProductList = [this](const QString& folder) {
        QFileDialog dialog(this, QString(), folder, QStringLiteral("XML (*.xml)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("xml"));
        dialog.setOption(QFileDialog::ReadOnly, false);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().front()
                   : QString();
    };
    m_dialogs.print = [this](QPrinter& printer, bool hasSelection) {
        QPrintDialog dialog(&printer, this);
        dialog.setOption(QAbstractPrintDialog::PrintSelection, hasSelection);
        return dialog.exec() == QDialog::Accepted;
    };
    m_dialogs.saveReceipt = [this](const QString& folder) {
        QFileDialog dialog(this, QString(), folder);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        // Replaces an existing file without asking, as the register always did.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().front()
                   : QString();
    };
    m_rawPrinter = MakeCupsPrinter();
    m_dialogs.confirm = [this](const QString& text, const QString& caption) {
        return QMessageBox::question(this, caption, text, QMessageBox::Ok | QMessageBox::Cancel) ==
               QMessageBox::Ok;
    };
    m_dialogs.message = [this](const QString& text, const QString& caption) {
        QMessageBox::information(this, caption, text);
    };
    BuildControls();
    BuildMenus();
    ConnectWindows();
}

TVuziVuz::~TVuziVuz() = default;

void TVuziVuz::SetDialogs(MainWindowDialogs dialogs)
{
    m_dialogs = std::move(dialogs);
}

// ---------------------------------------------------------------------------------------
// Controls

void TVuziVuz::BuildControls()
{
    m_surface = new Surface(
        [this] {
            // The QR image stays with the scroll position at which it was placed.
            if (m_receiptQr && m_memo)
                m_receiptQr->setVisible(m_qrLine >= 0 && m_memo->FirstVisibleLine() == m_qrLine &&
                                        !m_receiptQr->pixmap().isNull());
        },
        [this] {
            m_hoverIndex = -1;
            m_hoverX = -1;
        },
        this);
    m_surface->setObjectName(QStringLiteral("Surface"));
    setCentralWidget(m_surface);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->setSizeGripEnabled(false);

    BuildItemBox();
    BuildProdBox();
    BuildBelegBox();
    BuildReportBox();
    BuildRightColumn();
}

void TVuziVuz::BuildItemBox()
{
    m_itemBox = new QGroupBox(QStringLiteral("Buchungsposition"), m_surface);
    m_itemBox->setObjectName(QStringLiteral("ItemBox"));
    SetTag(m_itemBox, 79, TagKind::GroupBox);
    m_itemBox->setGeometry(kItemBoxBounds);
    m_itemBox->hide();
    QWidget* box = m_itemBox;

    SetTag(MakeLabel(box, "SpezMengeLabel", QStringLiteral("Menge/Anzahl"), {8, 20, 77, 16}), 80,
           TagKind::Label);
    m_spezMenge = MakeEdit(box, "SpezMenge", QStringLiteral("1"), {8, 36, 70, 21});
    SetTag(MakeLabel(box, "SpezEinheitLabel", QStringLiteral("Mengeneinheit"), {86, 20, 90, 16}), 81,
           TagKind::Label);
    m_spezEinheit = MakeEdit(box, "SpezEinheit", QString(), {86, 36, 86, 21});
    SetTag(m_spezEinheit, 220, TagKind::Edit);
    SetTag(MakeLabel(box, "SpezBezLabel", QStringLiteral("Handelsübliche Bezeichnung"), {8, 62, 166, 16}), 82,
           TagKind::Label);
    m_spezBez = MakeEdit(box, "SpezBez", QString(), {8, 78, 164, 21});
    m_spezRabatt = MakeCheck(box, "SpezRabattBox", QStringLiteral("Rabatt /Aufschlag"), {8, 106, 164, 20});
    SetTag(m_spezRabatt, 83, TagKind::CheckBox);
    m_spezGut = MakeCheck(box, "SpezGutBox", QStringLiteral("Gutschein"), {8, 128, 164, 20});
    SetTag(m_spezGut, 84, TagKind::CheckBox);

    auto* containers = new QWidget(box);
    containers->setObjectName(QStringLiteral("ContainerPanel"));
    containers->setGeometry(6, 156, 168, 196);
    SetBackground(containers, kButtonPanelColour);
    SetTag(MakeLabel(containers, "PreiseLabel", QStringLiteral("Preise(Cent)"), {22, 4, 82, 16}), 85,
           TagKind::Label);
    SetTag(MakeLabel(containers, "UStSLabel", QStringLiteral("UStS"), {112, 4, 52, 16}), 86, TagKind::Label);
    for (int i = 0; i < 6; ++i) {
        const int top = 24 + i * 28;
        auto* number = MakeLabel(containers, "", QString::number(i + 1), {4, top + 3, 14, 16});
        number->setObjectName(QStringLiteral("RowLabel%1").arg(i + 1));
        auto* price = MakeEdit(containers, "", QString(), {22, top, 82, 22});
        price->setObjectName(QStringLiteral("Pr%1").arg(i + 1));
        price->setAlignment(Qt::AlignRight);
        SetTag(price, 221 + i, TagKind::Edit);
        price->installEventFilter(this);
        m_prices[static_cast<std::size_t>(i)] = price;
        auto* rate = MakeLabel(containers, "", QString(), {112, top, 52, 22});
        rate->setObjectName(QStringLiteral("USS%1").arg(i + 1));
        rate->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        rate->setAlignment(Qt::AlignCenter);
        SetTag(rate, 200, TagKind::Panel);
        m_rates[static_cast<std::size_t>(i)] = rate;
    }

    m_agBox = MakeCheck(box, "AgBox", QStringLiteral("Agentur"), {8, 360, 164, 20});
    SetTag(m_agBox, 87, TagKind::CheckBox);
    m_liefBox = MakeCheck(box, "LiefBox", QStringLiteral("Lieferschein"), {8, 382, 164, 20});
    SetTag(m_liefBox, 88, TagKind::CheckBox);
    auto* add = MakeButton(box, "SpezAddButton", QStringLiteral("Hinzufügen"), {8, 414, 164, 30});
    SetTag(add, 89, TagKind::Button);
    connect(add, &QPushButton::clicked, this, &TVuziVuz::BookSpecialItem);
    auto* toList =
        MakeButton(box, "sButton1", QStringLiteral("In Produktliste eintragen ->"), {8, 452, 164, 30});
    SetTag(toList, 133, TagKind::Button);
    connect(toList, &QPushButton::clicked, this, &TVuziVuz::AddProductFromItemBox);

    m_spezMenge->installEventFilter(this);
}

void TVuziVuz::BuildProdBox()
{
    m_prodBox = new QGroupBox(QStringLiteral("Produktliste"), m_surface);
    m_prodBox->setObjectName(QStringLiteral("ProdBox"));
    SetTag(m_prodBox, 91, TagKind::GroupBox);
    m_prodBox->setGeometry(kProdBoxBounds);
    QWidget* box = m_prodBox;

    m_prodList = new QListWidget(box);
    m_prodList->setObjectName(QStringLiteral("ProdListSel"));
    m_prodList->setFont(CourierNewFont(9));
    // The list is as wide as its longest names need at our fonts; what stands right of it
    // moves over by as much, and the box grows with it.
    const int listWidth =
        std::max(148, WidthForColumns(*m_prodList, m_prodList->font(), kProductNameColumns, 2));
    const int shift = listWidth - 148;
    m_prodBox->resize(kProdBoxBounds.width() + shift, kProdBoxBounds.height());
    m_prodList->setGeometry(6, 22, listWidth, 490);
    m_prodList->setMouseTracking(true);
    m_prodList->setUniformItemSizes(true);
    m_prodList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_prodList->installEventFilter(this);
    m_prodList->viewport()->installEventFilter(this);
    connect(m_prodList, &QListWidget::currentRowChanged, this, &TVuziVuz::ShowProductPrice);
    connect(m_prodList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_prodListMenu->popup(m_prodList->viewport()->mapToGlobal(pos)); });

    SetTag(MakeLabel(box, "MengeLabel", QStringLiteral("Menge/Anzahl"), {158 + shift, 18, 100, 16}), 80,
           TagKind::Label);
    SetTag(MakeLabel(box, "PreisHeading", QStringLiteral("Preis"), {158 + shift, 34, 100, 16}), 85,
           TagKind::Label);
    m_stkMemo = MakeEdit(box, "StkMemo", QStringLiteral("1"), {158 + shift, kQuantityFieldTop, 46, 21});
    m_stkMemo->setAlignment(Qt::AlignRight);
    m_stkMemo->installEventFilter(this);
    m_stkMemo->setMouseTracking(true);
    m_einhLabel = MakeLabel(box, "EinhLabel", QStringLiteral("Stk."), {206 + shift, 57, 50, 16});
    m_preisEdit = MakeLabel(box, "PreisEdit", QString(), {158 + shift, 78, 70, 21});
    m_preisEdit->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_preisEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_preisLabel = MakeLabel(box, "PreisLabel", QStringLiteral("Cent"), {230 + shift, 80, 30, 16});

    m_qrImage = MakeLabel(box, "QRImage", QString(), {158 + shift, 440, 60, 60});
    m_qrImage->hide();
}

void TVuziVuz::BuildBelegBox()
{
    m_belegBox = new QGroupBox(QStringLiteral("Beleg"), m_surface);
    m_belegBox->setObjectName(QStringLiteral("BelegBox"));
    SetTag(m_belegBox, 110, TagKind::GroupBox);
    m_belegBox->setGeometry(kBelegBoxBounds);
    QWidget* box = m_belegBox;

    m_memo = new ReceiptMemo(box);
    m_memo->setFont(CourierNewFont(9));
    // Every receipt line shows whole at our fonts, without scrolling sideways; the box
    // grows by what the memo needs beyond its drawn width.
    const int memoWidth =
        std::max(319, WidthForColumns(*m_memo, m_memo->font(), static_cast<int>(kReceiptLineWidth),
                                      static_cast<int>(m_memo->document()->documentMargin())));
    m_belegBox->resize(kBelegBoxBounds.width() + memoWidth - 319, kBelegBoxBounds.height());
    m_memo->setGeometry(8, 20, memoWidth, 398);
    connect(m_memo->verticalScrollBar(), &QScrollBar::valueChanged, m_surface, qOverload<>(&QWidget::update));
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
    m_massViewTimer = new QTimer(this);
    m_massViewTimer->setSingleShot(true);
    m_massViewTimer->setInterval(kMassViewMs);
    connect(m_massViewTimer, &QTimer::timeout, this, &TVuziVuz::ShowMassView);
    m_receiptQr = new TQRImage(m_memo->viewport());
    m_receiptQr->setObjectName(QStringLiteral("ReceiptQR"));
    m_receiptQr->SetScanner([this] { return m_windows.scanner->isVisible(); },
                            [this] { m_windows.scanner->ScannerHit(); });

    m_rabABox = new QGroupBox(box);
    m_rabABox->setObjectName(QStringLiteral("RabABox"));
    SetTag(m_rabABox, 230, TagKind::GroupBox);
    m_rabABox->setGeometry(8, 422, 319, 44);
    m_rabA = MakeEdit(m_rabABox, "RabA", QStringLiteral("5"), {10, 13, 30, 22});
    m_rabA->setInputMask(QStringLiteral("00;_"));
    m_rabA->setText(QStringLiteral("5"));
    m_rabA->setAlignment(Qt::AlignRight);
    MakeLabel(m_rabABox, "RabPercent", QStringLiteral("%"), {44, 16, 14, 16});
    auto* rab = MakeButton(m_rabABox, "RabButton", QStringLiteral("Rabatt"), {66, 10, 116, 28});
    SetTag(rab, 93, TagKind::Button);
    connect(rab, &QPushButton::clicked, this, [this] { BookDiscount(-1); });
    auto* auf = MakeButton(m_rabABox, "AufButton", QStringLiteral("Aufschlag"), {190, 10, 118, 28});
    SetTag(auf, 94, TagKind::Button);
    connect(auf, &QPushButton::clicked, this, [this] { BookDiscount(1); });

    m_sumButton = MakeButton(box, "SumButton", QStringLiteral("Summe"), {8, 474, 74, 36});
    SetTag(m_sumButton, 111, TagKind::Button);
    connect(m_sumButton, &QPushButton::clicked, this, &TVuziVuz::Summe);
    m_stornoButton = MakeButton(box, "StornoButton", QStringLiteral("Storno"), {87, 474, 74, 36});
    SetTag(m_stornoButton, 92, TagKind::Button);
    connect(m_stornoButton, &QPushButton::clicked, this, &TVuziVuz::StornoLine);
    m_abrButton = MakeButton(box, "AbrButton", QStringLiteral("Abbruch"), {166, 474, 74, 36});
    SetTag(m_abrButton, 112, TagKind::Button);
    connect(m_abrButton, &QPushButton::clicked, this, &TVuziVuz::Abbruch);
    m_kassButton = MakeButton(box, "KassButton", QStringLiteral("Kassieren"), {245, 474, 82, 36});
    SetTag(m_kassButton, 113, TagKind::Button);
    connect(m_kassButton, &QPushButton::clicked, this, &TVuziVuz::Kassieren);
}

void TVuziVuz::BuildReportBox()
{
    // The daily-closing panel takes the product list's place in report mode.
    m_reportBox = new QGroupBox(QStringLiteral("Tagesabschluss"), m_surface);
    m_reportBox->setObjectName(QStringLiteral("ReportBox"));
    SetTag(m_reportBox, 100, TagKind::GroupBox);
    m_reportBox->setGeometry(kProdBoxBounds);
    m_reportBox->hide();
    QWidget* box = m_reportBox;
    SetTag(MakeLabel(box, "Label16", QStringLiteral("Startmonat:"), {10, 24, 110, 18}), 102, TagKind::Label);
    m_cardStart = MakeLabel(box, "CardStart", QStringLiteral("Monat/Jahr"), {122, 24, 134, 18});
    SetTag(m_cardStart, 103, TagKind::Label);
    m_monthList = new QListWidget(box);
    m_monthList->setObjectName(QStringLiteral("MonthList"));
    m_monthList->setGeometry(8, 46, 248, 276);
    m_monthList->setFont(CourierNewFont(12));
    m_monthList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_monthList->setUniformItemSizes(true);

    auto* repSync = MakeButton(box, "RepSyncButton", QStringLiteral("Umsatzmonate"), {8, 330, 248, 30});
    SetTag(repSync, 104, TagKind::Button);
    connect(repSync, &QPushButton::clicked, this, &TVuziVuz::RepSyncButtonClick);
    auto* span = MakeButton(box, "BerRepButton", QStringLiteral("Von-Bis Summe"), {8, 366, 248, 30});
    SetTag(span, 105, TagKind::Button);
    connect(span, &QPushButton::clicked, this, &TVuziVuz::BerRepButtonClick);

    auto* panel = new QWidget(box);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setGeometry(8, 404, 248, 66);
    SetBackground(panel, kButtonPanelColour);
    auto* daily = MakeButton(panel, "TagButton", QStringLiteral("Tagesabschluss"), {6, 6, 236, 30});
    SetTag(daily, 100, TagKind::Button);
    connect(daily, &QPushButton::clicked, this, &TVuziVuz::TagButtonClick);
    m_tagRepCheckBox = MakeCheck(panel, "TagRepCheckBox", QStringLiteral("mit Signatur"), {10, 40, 228, 20});
    m_tagRepCheckBox->setChecked(true);
    SetTag(m_tagRepCheckBox, 101, TagKind::CheckBox);

    auto* leave =
        MakeButton(box, "ReportVerlButton", QStringLiteral("verlasse Tagesabschluss"), {8, 478, 248, 30});
    SetTag(leave, 106, TagKind::Button);
    connect(leave, &QPushButton::clicked, this, &TVuziVuz::ReportButtonClick);
}

void TVuziVuz::BuildRightColumn()
{
    m_timeLabel = MakeLabel(m_surface, "TimeLabel", QStringLiteral("00:00:00"), {0, 23, 150, 34});
    m_timeLabel->setFont(TimesFont(24));
    m_dateLabel = MakeLabel(m_surface, "DateLabel", QStringLiteral("00.00.0000"), {0, 69, 80, 22});
    m_dateLabel->setFont(TimesFont(16));
    m_dateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_image = MakeLabel(m_surface, "Image1", QString(), {0, 138, 151, 168});
    m_image->setPixmap(DrawLogo(QSize(151, 168)));
    m_image->setAlignment(Qt::AlignCenter);
    m_idLabel = MakeLabel(m_surface, "IDLabel", QString(), {0, 340, 200, 20});
    m_idLabel->setFont(ArialFont(12, true));
    m_trainingLabel = MakeLabel(m_surface, "TrainingLabel", QStringLiteral("Training "), {0, 368, 160, 40});
    SetTag(m_trainingLabel, 71, TagKind::Label);
    m_trainingLabel->setFont(ArialFont(kTrainingPixels, true));
    {
        QPalette palette = m_trainingLabel->palette();
        palette.setColor(QPalette::WindowText, kTrainingColour);
        m_trainingLabel->setPalette(palette);
    }
    m_trainingLabel->hide();
    m_bedLabel = MakeLabel(m_surface, "BedLabel", QStringLiteral("Bediener"), {0, 423, 100, 20});
    SetTag(m_bedLabel, 40, TagKind::Label);
    m_bedName1 = MakeEdit(m_surface, "BedName1", QString(), {0, 455, 100, 22});
    m_bedName2 = MakeEdit(m_surface, "BedName2", QString(), {0, 498, 100, 22});
    SetTag(m_bedName1, 201, TagKind::Edit);
    SetTag(m_bedName2, 202, TagKind::Edit);
    m_bedButton1 = new QRadioButton(m_surface);
    m_bedButton1->setObjectName(QStringLiteral("BedButton1"));
    m_bedButton1->setGeometry(0, 459, 20, 16);
    m_bedButton2 = new QRadioButton(m_surface);
    m_bedButton2->setObjectName(QStringLiteral("BedButton2"));
    m_bedButton2->setGeometry(0, 502, 20, 16);
    m_bedButton1->setChecked(true);
    // Control characters cannot go into the journal; the fields do not take them.
    auto* printable =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\x00-\\x1F\\x7F]*")), this);
    for (QLineEdit* name : {m_bedName1, m_bedName2}) {
        name->setMaxLength(static_cast<int>(kOperatorNameLength));
        name->setValidator(printable);
        name->installEventFilter(this);
    }
    connect(m_bedButton1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_session.SelectOperator(1);
    });
    connect(m_bedButton2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_session.SelectOperator(2);
    });
    connect(m_bedName1, &QLineEdit::textChanged, this, [this](const QString& text) {
        ReportFailure(SetOperatorName(m_session.GetSettings(), 1, ToCp1252(text)));
    });
    connect(m_bedName2, &QLineEdit::textChanged, this, [this](const QString& text) {
        ReportFailure(SetOperatorName(m_session.GetSettings(), 2, ToCp1252(text)));
    });
}

void TVuziVuz::BuildMenus()
{
    QMenuBar* bar = menuBar();

    QMenu* file = MakeMenu(bar, "Datei1", QStringLiteral("Datei"), 1);
    bar->addMenu(file);
    QMenu* lists = MakeMenu(file, "Produktliste1", QStringLiteral("Produktliste öffnen"), 72);
    file->addMenu(lists);
    connect(MakeAction(lists, "ffnen1", QStringLiteral("Laden"), 61), &QAction::triggered, this,
            &TVuziVuz::LoadProductList);
    connect(MakeAction(lists, "Speichern1", QStringLiteral("Speichern"), 62), &QAction::triggered, this,
            &TVuziVuz::SaveProductList);
    connect(MakeAction(lists, "Speichern2", QStringLiteral("Speichern als"), 63), &QAction::triggered, this,
            &TVuziVuz::SaveProductListAs);
    QMenu* print = MakeMenu(file, "Belegdruck1", QStringLiteral("Belegdruck"), 75);
    file->addMenu(print);
    connect(MakeAction(print, "Standard1", QStringLiteral("Standard"), 76), &QAction::triggered, this,
            &TVuziVuz::PrintStandard);
    connect(MakeAction(print, "EPSON1", QStringLiteral("EPSON"), 77), &QAction::triggered, this,
            &TVuziVuz::PrintReceiptRaw);
    connect(MakeAction(file, "Belegspeichern1", QStringLiteral("Beleg speichern"), 78), &QAction::triggered,
            this, &TVuziVuz::SaveReceipt);
    connect(MakeAction(file, "Einreichen1", QStringLiteral("Journale einreichen"), 66), &QAction::triggered,
            this, &TVuziVuz::HandInJournals);
    file->addSeparator();
    connect(MakeAction(file, "Close1", QStringLiteral("Close"), 0), &QAction::triggered, this,
            &QWidget::close);

    QMenu* options = MakeMenu(bar, "Optionen1", QStringLiteral("Optionen"), 70);
    bar->addMenu(options);
    QMenu* register_ = MakeMenu(options, "Kasse1", QStringLiteral("Kasse"), 20);
    options->addMenu(register_);
    m_trainingAction = MakeAction(register_, "Training1", QStringLiteral("Training"), 71);
    m_trainingAction->setCheckable(true);
    connect(m_trainingAction, &QAction::triggered, this, [this](bool on) { SetTraining(on); });
    m_verifyAction =
        MakeAction(register_, "VerifikationaufZEM1", QStringLiteral("Verifikation auf ZEM"), 114);
    m_verifyAction->setCheckable(true);
    connect(m_verifyAction, &QAction::triggered, this,
            [this](bool on) { m_windows.debug->SetVerifyOnModule(on); });
    connect(MakeAction(register_, "EditiereUStS1", QStringLiteral("Editiere UStS"), 141), &QAction::triggered,
            this, [this] { m_windows.rates->ShowFor(RateTexts(), !m_session.Sale().ReceiptClosed()); });
    QMenu* receipt = MakeMenu(register_, "Beleg1", QStringLiteral("Beleg"), 170);
    register_->addMenu(receipt);
    m_secText = MakeAction(receipt, "SecText", QStringLiteral("Text"), 0);
    m_secQrCode = MakeAction(receipt, "SecQRCode", QStringLiteral("QRCode"), 0);
    for (QAction* option : {m_secText, m_secQrCode})
        option->setCheckable(true);
    m_secQrCode->setChecked(true);
    // At least one of the two stays ticked: unticking one ticks the other.
    const auto receiptOption = [this](QAction* clicked, QAction* other) {
        if (!clicked->isChecked())
            other->setChecked(true);
        m_session.ReceiptSettings().secText = m_secText->isChecked();
        m_session.ReceiptSettings().secQrCode = m_secQrCode->isChecked();
    };
    connect(m_secText, &QAction::triggered, this,
            [this, receiptOption] { receiptOption(m_secText, m_secQrCode); });
    connect(m_secQrCode, &QAction::triggered, this,
            [this, receiptOption] { receiptOption(m_secQrCode, m_secText); });
    QMenu* language = MakeMenu(options, "Sprache1", QStringLiteral("Sprache"), 2);
    options->addMenu(language);
    const std::array<std::tuple<const char*, const char*, int, const char*>, 4> languages{{
        {"Deutsch1", "Deutsch", 3, "Deutsch"},
        {"English1", "English", 4, "English"},
        {"Francais1", "Francais", 6, "Francais"},
        {"Polnisch1", "Polnisch", 7, "Polish"},
    }};
    for (const auto& [name, caption, tag, section] : languages) {
        const std::string sectionName = section;
        connect(MakeAction(language, name, QString::fromUtf8(caption), tag), &QAction::triggered, this,
                [this, sectionName] { m_shell.ApplyLanguage(sectionName); });
    }

    QMenu* view = MakeMenu(bar, "Ansicht1", QStringLiteral("Ansicht"), 134);
    bar->addMenu(view);
    m_reportAction = MakeAction(view, "Tagesabschluss1", QStringLiteral("Tagesabschluss"), 96);
    m_reportAction->setCheckable(true);
    connect(m_reportAction, &QAction::triggered, this, &TVuziVuz::ReportButtonClick);
    m_itemBoxAction = MakeAction(view, "Buchungsposition1", QStringLiteral("Buchungsposition"), 95);
    m_itemBoxAction->setCheckable(true);
    connect(m_itemBoxAction, &QAction::triggered, this, &TVuziVuz::ToggleBookingLinePanel);

    QAction* scanner = bar->addAction(QStringLiteral("Scanner"));
    scanner->setObjectName(QStringLiteral("Scanner1"));
    connect(scanner, &QAction::triggered, this, [this] {
        TScanForm* scan = m_windows.scanner;
        scan->move(frameGeometry().left() + frameGeometry().width() + 50,
                   frameGeometry().top() + height() / 2);
        scan->ScannerArm();
        scan->show();
        scan->raise();
    });

    QMenu* zem = MakeMenu(bar, "ZEM1", QStringLiteral("ZEM"), 0);
    bar->addMenu(zem);
    connect(MakeAction(zem, "Status1", QStringLiteral("Status"), 30), &QAction::triggered, this, [this] {
        if (Held())
            return;
        const Busy busy(*this);
        m_session.ShowStatus();
        RefreshReceipt();
    });
    connect(MakeAction(zem, "ZEMdeakt1", QStringLiteral("deaktivieren"), 121), &QAction::triggered, this,
            [this] {
                if (Held())
                    return;
                const Busy busy(*this);
                m_session.Deactivate();
                RefreshReceipt();
            });
    // The way back from a blocked transport PIN.
    connect(MakeAction(zem, "NeuesZEM1", QStringLiteral("neues eingebautes ZEM"), 122), &QAction::triggered,
            this, [this] {
                if (Held())
                    return;
                const Busy busy(*this);
                if (const Status renewed = m_session.RenewBuiltInModule(); !renewed)
                    m_dialogs.message(QString::fromStdString(MessageToUtf8(renewed.error())), windowTitle());
                RefreshReceipt();
            });

    QMenu* developer = MakeMenu(bar, "Entwickler1", QStringLiteral("Entwickler"), 135);
    bar->addMenu(developer);
    m_timeAction = MakeAction(developer, "Zeit1", QStringLiteral("Zeit"), 23);
    m_timeAction->setCheckable(true);
    connect(m_timeAction, &QAction::triggered, this, [this](bool on) { m_windows.time->setVisible(on); });
    QMenu* monitors = MakeMenu(developer, "Ansicht2", QStringLiteral("Ansicht"), 134);
    developer->addMenu(monitors);
    m_cardMonitorAction = MakeAction(monitors, "KartenMonitor1", QStringLiteral("Karten-Monitor"), 21);
    m_cardMonitorAction->setCheckable(true);
    connect(m_cardMonitorAction, &QAction::triggered, this,
            [this](bool on) { m_windows.cardMonitor->SetMonitor(true, on); });
    m_funcMonitorAction = MakeAction(monitors, "ORKESAMonitor1", QStringLiteral("ORKESA-Monitor"), 22);
    m_funcMonitorAction->setCheckable(true);
    connect(m_funcMonitorAction, &QAction::triggered, this,
            [this](bool on) { m_windows.funcMonitor->setVisible(on); });
    m_debugAction = MakeAction(developer, "Debug1", QStringLiteral("Debug"), 0);
    m_debugAction->setCheckable(true);
    connect(m_debugAction, &QAction::triggered, this, [this] {
        QWidget* debug = m_windows.debug;
        m_debugAction->setChecked(!debug->isVisible());
        if (m_debugAction->isChecked())
            debug->show();
        else
            debug->close();
    });
    connect(MakeAction(developer, "MassTransact1", QStringLiteral("Mass.Transact."), 0), &QAction::triggered,
            this, [this] {
                QWidget* mass = m_windows.mass;
                mass->show();
                mass->raise();
            });

    m_prodListMenu = new QMenu(this);
    m_prodListMenu->setObjectName(QStringLiteral("ProdListMenu"));
    connect(MakeAction(m_prodListMenu, "Lschen1", QStringLiteral("Löschen"), 64), &QAction::triggered, this,
            &TVuziVuz::DeleteProduct);
    connect(MakeAction(m_prodListMenu, "Speichern3", QStringLiteral("Speichern"), 62), &QAction::triggered,
            this, &TVuziVuz::SaveProductList);
    connect(MakeAction(m_prodListMenu, "Speichernunter1", QStringLiteral("Speichern unter"), 63),
            &QAction::triggered, this, &TVuziVuz::SaveProductListAs);
    connect(MakeAction(m_prodListMenu, "Laden1", QStringLiteral("Laden"), 61), &QAction::triggered, this,
            &TVuziVuz::LoadProductList);
    connect(MakeAction(m_prodListMenu, "EditiereBuchungsposition1",
                       QStringLiteral("Editiere Buchungsposition"), 65),
            &QAction::triggered, this, &TVuziVuz::EditBookingLine);
}

void TVuziVuz::ConnectWindows()
{
    connect(m_windows.cardMonitor, &TMonForm::closedByUser, this,
            [this] { m_cardMonitorAction->setChecked(false); });
    connect(m_windows.funcMonitor, &TFunkMonForm::closedByUser, this,
            [this] { m_funcMonitorAction->setChecked(false); });
    connect(m_windows.debug, &TDebugForm::closedByUser, this, [this] { m_debugAction->setChecked(false); });
    connect(m_windows.debug, &TDebugForm::optionsChanged, this, [this] {
        DebugEditing& debug = m_session.Debug();
        debug.editTransaction = m_windows.debug->EditTransaction();
        debug.verifyOnModule = m_windows.debug->VerifyOnModule();
        debug.editVerify = m_windows.debug->EditVerify();
        m_session.HashOnModule() = m_windows.debug->HashOnModule();
    });
    m_session.Debug().offerForEdit = [this](const std::string& command) {
        return m_windows.debug->WaitForEdit(command);
    };
    m_session.Debug().hide = [this] { m_windows.debug->HideAfterVerify(); };
    connect(m_windows.rates, &TFormUStS::ratesAccepted, this,
            [this](const std::array<QString, 6>& rates) { ApplyRates(rates); });
    connect(m_windows.rates, &TFormUStS::exclusiveChanged, this,
            [this](bool exclusive) { m_session.SetExclusive(exclusive); });
    m_windows.pin->SetActivate([this](const std::string& pin) { return m_session.Activate(pin); });
    m_windows.mass->SetTarget(*this, [this](int bound) { return m_session.Random(bound); });
    // The scanner reads the code as the receipt shows it.
    m_windows.scanner->SetSources(
        [this] { return m_receiptQr->pixmap().isNull() ? QImage() : m_receiptQr->pixmap().toImage(); },
        [this] { return m_session.LastVerifyUrl(); },
        [this](int n) { return QString::fromStdString(m_session.Lang().ScreenText(n)); });
    m_session.SetReportDialogs({[this](const std::string& text, const std::string& caption) {
                                    return m_dialogs.confirm(ScreenLine(text), ScreenLine(caption));
                                },
                                [this](const std::string& text, const std::string& caption) {
                                    m_dialogs.message(ScreenLine(text), ScreenLine(caption));
                                }});
}

// ---------------------------------------------------------------------------------------
// Creation and close

void TVuziVuz::FormCreate()
{
    const Settings& settings = m_session.GetSettings();
    m_bedName1->setText(FromCp1252(settings.operator1));
    m_bedName2->setText(FromCp1252(settings.operator2));
    for (std::size_t i = 0; i < m_rates.size(); ++i)
        m_rates[i]->setText(FromCp1252(settings.rates[i]));
    m_windows.rates->SetExclusive(settings.exclusive);
    m_session.SetExclusive(settings.exclusive);
    ApplyRates(RateTexts());
    m_session.ResetAccumulators();
    m_cardMonitorAction->setChecked(settings.cardMonitor);
    m_funcMonitorAction->setChecked(settings.funcMonitor);

    m_windows.cardMonitor->SetMonitor(true, settings.cardMonitor);

    m_reportMode = false;
    m_itemBoxShown = false;
    UpdateLayout();
    FillProductList();
    m_hoverIndex = -1;
    m_hoverX = -1;
    m_quantityFresh = true;
    SetTraining(false);
    m_session.ResetAccumulators();
    m_stkMemo->setText(QStringLiteral("1"));
    RefreshReceipt();

    // After a failed scan the check runs at once and may end the program here.
    m_session.StartModuleCheck();
    if (m_shell.Terminating())
        return;

    if (m_prodList->count() > 0)
        m_prodList->setCurrentRow(0);
    SetPanelColours();
}

void TVuziVuz::StoreSettings()
{
    Settings& settings = m_session.GetSettings();
    settings.operator1 = ToCp1252(m_bedName1->text());
    settings.operator2 = ToCp1252(m_bedName2->text());
    for (std::size_t i = 0; i < m_rates.size(); ++i)
        settings.rates[i] = ToCp1252(m_rates[i]->text());
    settings.exclusive = m_windows.rates->Exclusive();
    settings.cardMonitor = m_cardMonitorAction->isChecked();
    settings.funcMonitor = m_funcMonitorAction->isChecked();
}

void TVuziVuz::closeEvent(QCloseEvent* event)
{
    // A command waiting in the debug window goes out unedited; the program still ends.
    m_windows.debug->AbortWait();
    if (m_shell.Terminating() || m_closing) {
        event->accept();
        return;
    }
    m_closing = true;
    m_windows.init->hide();
    StoreSettings();
    if (const Status saved = SaveSettings(m_session.Data().StartIni(), m_session.GetSettings()); !saved) {
        QMessageBox::warning(
            this, windowTitle(),
            tr("The settings could not be saved: %1").arg(QString::fromStdString(saved.error())));
    }
    event->accept();
    m_shell.Quit();
}

void TVuziVuz::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    ApplyRoundedRegions();
}

void TVuziVuz::ApplyRoundedRegions()
{
    for (QGroupBox* box : findChildren<QGroupBox*>()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, box->width(), box->height()), 5, 10);
        box->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
}

void TVuziVuz::SetPanelColours()
{
    SetBackground(m_belegBox, kBelegBoxColour);
    SetBackground(m_memo, kPaleYellow);
    SetBackground(m_itemBox, kPaleYellow);
    SetBackground(m_reportBox, kPaleYellow);
    SetBackground(m_rabABox, kButtonPanelColour);
    SetBackground(m_prodBox, Qt::white);
    RefreshReceipt();
}

// ---------------------------------------------------------------------------------------
// Module check

void TVuziVuz::ShowCardError()
{
    m_windows.cardError->exec();
    m_shell.Terminate();
}

void TVuziVuz::AskTransportPin()
{
    m_windows.pin->Reset();
    m_windows.pin->exec();
    // The activation's report stands on the receipt.
    RefreshReceipt();
}

void TVuziVuz::ModuleReady(const ZemStatus& status)
{
    m_windows.init->ModuleReady();
    m_windows.funcMonitor->setVisible(m_funcMonitorAction->isChecked());
    m_idLabel->setText(FromCp1252(status.tpId + " - " + status.tpIdNo));
    UpdateLayout();
}

// ---------------------------------------------------------------------------------------
// Layout and shell commands

void TVuziVuz::UpdateLayout()
{
    const int prodLeft = (!m_itemBoxShown || m_reportMode) ? 3 : m_itemBox->x() + m_itemBox->width() + 3;
    m_prodBox->move(prodLeft, m_prodBox->y());
    m_belegBox->move(m_prodBox->x() + m_prodBox->width() + 3, m_belegBox->y());
    setFixedSize(m_belegBox->x() + m_belegBox->width() + kRightColumnWidth,
                 m_belegBox->y() + m_belegBox->height() + 52);
    m_reportBox->setGeometry(m_prodBox->geometry());

    const int x = m_belegBox->x() + m_belegBox->width();
    m_image->move(x, m_image->y());
    m_dateLabel->move(x + 36, m_dateLabel->y());
    // Within the column: the label is no wider than the room right of its place.
    m_timeLabel->setGeometry(x + 32, m_timeLabel->y(), kRightColumnWidth - 32 - kRightColumnMargin,
                             m_timeLabel->height());
    m_idLabel->adjustSize();
    m_idLabel->move(x + 66 - 3 * static_cast<int>(m_idLabel->text().size()), m_idLabel->y());
    FitTrainingLabel();
    m_bedLabel->move(x + 42, m_bedLabel->y());
    m_bedName1->move(x + 10, m_bedName1->y());
    m_bedName2->move(x + 10, m_bedName2->y());
    m_bedButton1->move(m_bedName1->x() + m_bedName1->width() + 2, m_bedButton1->y());
    m_bedButton2->move(m_bedName2->x() + m_bedName2->width() + 2, m_bedButton2->y());

    const SaleView sale = m_session.Sale();
    const bool current = sale.HasCurrentLine();
    m_rabABox->setVisible(current);
    m_stornoButton->setVisible(current && sale.Controls().stornoVisible);
    m_prodBox->setVisible(!m_reportMode);
    m_reportBox->setVisible(!m_prodBox->isVisibleTo(m_surface));
    m_itemBox->setVisible(m_itemBoxShown && !m_reportMode);
    m_verifyAction->setVisible(!m_reportBox->isVisibleTo(m_surface));
    SetTraining(sale.Training());
}

void TVuziVuz::ToggleBookingLinePanel()
{
    m_itemBoxShown = !m_itemBoxShown;
    m_itemBoxAction->setChecked(m_itemBoxShown);
    UpdateLayout();
    update();
}

void TVuziVuz::ReportButtonClick()
{
    if (Held())
        return;
    m_reportMode = !m_reportMode;
    UpdateLayout();
    update();
    if (m_monthList->count() == 0)
        RepSyncButtonClick();
    // Report mode drops a sale in progress: the reports write onto the receipt.
    m_session.ClearReceipt();
    m_reportAction->setChecked(m_reportMode);
    m_itemBoxAction->setEnabled(!m_reportMode);
    RefreshReceipt();
}

void TVuziVuz::RepSyncButtonClick()
{
    if (Held())
        return;
    const Busy busy(*this);
    const auto months = m_session.BookedMonths();
    if (!months)
        return;
    m_monthList->clear();
    m_cardStart->setText(QString::fromStdString(months->startMonth));
    for (const auto& entry : months->entries)
        m_monthList->addItem(QString::fromStdString(entry));
}

void TVuziVuz::BerRepButtonClick()
{
    if (Held())
        return;
    const Busy busy(*this);
    const int current = m_monthList->currentRow();
    const int selected = static_cast<int>(m_monthList->selectedItems().size());
    const bool previousSelected = current > 0 && m_monthList->item(current - 1)->isSelected();
    const auto range = SpanRange(current, selected, previousSelected);
    if (!range || range->second >= m_monthList->count())
        return;
    m_session.ReportSpanEntries(m_monthList->item(range->first)->text().toStdString(),
                                m_monthList->item(range->second)->text().toStdString());
    RefreshReceipt();
}

void TVuziVuz::TagButtonClick()
{
    if (Held())
        return;
    const Busy busy(*this);
    m_session.ReportDaily(m_tagRepCheckBox->isChecked());
    RefreshReceipt();
}

void TVuziVuz::SelectOperator(int number)
{
    if (number == 1)
        m_bedButton1->setChecked(true);
    else if (number == 2)
        m_bedButton2->setChecked(true);
}

void TVuziVuz::LanguageApplied()
{
    UpdateLayout();
}

void TVuziVuz::FitTrainingLabel()
{
    // The caption stands in the column right of the receipt; a longer word ("Formation",
    // "Szkolenie") takes a smaller size instead of running past the window's edge.
    const int room = kRightColumnWidth - 2 * kRightColumnMargin;
    QFont font = ArialFont(kTrainingPixels, true);
    const QString text = m_trainingLabel->text();
    while (font.pixelSize() > 12 && QFontMetrics(font).horizontalAdvance(text) > room)
        font.setPixelSize(font.pixelSize() - 1);
    m_trainingLabel->setFont(font);
    m_trainingLabel->setAlignment(Qt::AlignCenter);
    m_trainingLabel->setGeometry(m_belegBox->x() + m_belegBox->width() + kRightColumnMargin,
                                 m_trainingLabel->y(), room, m_trainingLabel->height());
}

void TVuziVuz::SetTraining(bool on)
{
    m_session.SetTraining(on);
    m_trainingAction->setChecked(on);
    m_trainingLabel->setVisible(on);
}

void TVuziVuz::ShowClock(const QString& date, const QString& time)
{
    m_dateLabel->setText(date);
    m_timeLabel->setText(time);
}

std::array<QString, 6> TVuziVuz::RateTexts() const
{
    std::array<QString, 6> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = m_rates[i]->text();
    return texts;
}

void TVuziVuz::ApplyRates(const std::array<QString, 6>& rates)
{
    for (std::size_t i = 0; i < rates.size(); ++i) {
        const int container = static_cast<int>(i) + 1;
        if (const Status set = m_session.SetRate(container, ToCp1252(rates[i])); !set) {
            Notify(tr("VAT rate %1: %2").arg(container).arg(QString::fromStdString(set.error())));
            continue;
        }
        m_rates[i]->setText(rates[i]);
    }
}

// ---------------------------------------------------------------------------------------
// Booking

bool TVuziVuz::Held() const
{
    return m_busy > 0 || m_shell.Terminating();
}

void TVuziVuz::Notify(const QString& text)
{
    statusBar()->showMessage(text, 8000);
}

void TVuziVuz::ReportFailure(const Status& status)
{
    if (status) {
        m_note->hide();
        return;
    }
    ShowNote(MessageText(status.error(), status.local()));
}

void TVuziVuz::ShowNote(const QString& text)
{
    const QRect memo = m_memo->geometry();
    const int width = m_memo->viewport()->width() - 8;
    m_note->setText(text);
    const int height = m_note->heightForWidth(width);
    m_note->setGeometry(memo.x() + 4, memo.bottom() - m_memo->horizontalScrollBar()->height() - height - 4,
                        width, height);
    m_note->show();
    m_note->raise();
    m_noteTimer->start();
}

QString TVuziVuz::MessageText(const std::string& error, const LocalText& local) const
{
    const QString text =
        local.number != 0 ? QString::fromStdString(m_session.Lang().ScreenText(local.number)) : QString();
    if (text.isEmpty())
        return QString::fromStdString(MessageToUtf8(error));
    // %1, %2, ... filled in one pass, so a value that holds "%2" stays as it is.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int n = text[i] == QLatin1Char('%') && i + 1 < text.size() ? text[i + 1].digitValue() : -1;
        if (n >= 1 && static_cast<std::size_t>(n) <= local.args.size()) {
            out += QString::fromStdString(MessageToUtf8(local.args[static_cast<std::size_t>(n - 1)]));
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

void TVuziVuz::RefreshReceipt()
{
    // A mass run books faster than anyone reads: the view follows a few times a second.
    if (m_windows.mass->Running()) {
        MarkViewStale();
        return;
    }
    ShowReceiptNow();
}

void TVuziVuz::MarkViewStale()
{
    m_refreshScheduled = true;
    if (!m_massViewTimer->isActive())
        m_massViewTimer->start();
}

void TVuziVuz::ShowMassView()
{
    if (!m_refreshScheduled)
        return;
    m_refreshScheduled = false;
    if (m_massRow >= 0 && m_massRow < m_prodList->count())
        m_prodList->setCurrentRow(m_massRow);
    if (m_qrPending && m_session.Sale().ReceiptClosed()) {
        m_qrPending = false;
        AfterCashOut();
        return;
    }
    ShowReceiptNow();
}

void TVuziVuz::MassRunEnded()
{
    m_massViewTimer->stop();
    ShowMassView();
}

QString TVuziVuz::ScreenLine(const std::string& line) const
{
    return QString::fromStdString(m_session.Lang().ScreenLine(line));
}

void TVuziVuz::ShowReceiptNow()
{
    const SaleView sale = m_session.Sale();
    const auto& lines = sale.ReceiptLines();
    if (sale.ReceiptSerial() != m_shownSerial || lines.size() < m_shownLines) {
        QString text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                text += QLatin1Char('\n');
            text += ScreenLine(lines[i]);
        }
        m_memo->setPlainText(text);
        if (sale.ReceiptSerial() != m_shownSerial) {
            // A new receipt: the old code goes with it.
            m_receiptQr->Clear();
            m_qrImage->clear();
            m_qrLine = -1;
        }
        m_shownSerial = sale.ReceiptSerial();
    } else {
        QTextCursor cursor(m_memo->document());
        cursor.movePosition(QTextCursor::End);
        for (std::size_t i = m_shownLines; i < lines.size(); ++i) {
            cursor.insertBlock();
            cursor.insertText(ScreenLine(lines[i]));
        }
    }
    if (m_shownLines != lines.size()) {
        m_shownLines = lines.size();
        m_memo->moveCursor(QTextCursor::End);
        m_memo->ensureCursorVisible();
    }
    const Rgb rgb = ToRgb(sale.ReceiptColour());
    SetBackground(m_memo, QColor(rgb.red, rgb.green, rgb.blue));

    const ControlState& controls = sale.Controls();
    m_sumButton->setEnabled(controls.sumEnabled);
    m_abrButton->setEnabled(controls.abortEnabled);
    m_kassButton->setEnabled(controls.cashEnabled);
    m_rabABox->setVisible(controls.discountBoxVisible);
    m_stornoButton->setVisible(controls.stornoVisible);
    m_stkMemo->setText(QString::fromStdString(sale.QuantityText()));
}

void TVuziVuz::BookLine()
{
    if (Held())
        return;
    const Busy busy(*this);
    const int row = m_prodList->currentRow();
    ReportFailure(m_session.BookProduct(
        row >= 0 ? std::optional(static_cast<std::size_t>(row)) : std::nullopt, ToCp1252(m_stkMemo->text())));
    RefreshReceipt();
}

void TVuziVuz::StornoLine()
{
    if (Held())
        return;
    const Busy busy(*this);
    // In a mass run the shown receipt lags behind; its caret would stand behind the last
    // line once shown.
    if (m_windows.mass->Running()) {
        ReportFailure(m_session.StornoLastLine());
        MarkViewStale();
        return;
    }
    ReportFailure(
        m_session.StornoLine(static_cast<std::size_t>(m_memo->CaretLine()), ToCp1252(m_stkMemo->text())));
    RefreshReceipt();
}

void TVuziVuz::BookDiscount(int sign)
{
    if (Held())
        return;
    const Busy busy(*this);
    ReportFailure(
        m_session.BookDiscount(sign, m_rabA->text().trimmed().toStdString(), ToCp1252(m_stkMemo->text())));
    RefreshReceipt();
}

SpecialItemInput TVuziVuz::ItemBoxInput() const
{
    SpecialItemInput input;
    input.quantity = ToCp1252(m_spezMenge->text());
    input.unit = ToCp1252(m_spezEinheit->text());
    input.name = ToCp1252(m_spezBez->text());
    for (std::size_t i = 0; i < m_prices.size(); ++i)
        input.prices[i] = ToCp1252(m_prices[i]->text());
    input.discountSurcharge = m_spezRabatt->isChecked();
    input.voucher = m_spezGut->isChecked();
    input.thirdParty = m_agBox->isChecked();
    input.deliverynote = m_liefBox->isChecked();
    return input;
}

void TVuziVuz::BookSpecialItem()
{
    if (Held())
        return;
    const Busy busy(*this);
    SpecialItemInput input = ItemBoxInput();
    const Status booked = m_session.BookSpecialItem(input, ToCp1252(m_stkMemo->text()));
    // The first "." of the quantity became the decimal separator in the field itself.
    m_spezMenge->setText(FromCp1252(input.quantity));
    ReportFailure(booked);
    RefreshReceipt();
}

void TVuziVuz::ShowInItemBox(std::size_t row)
{
    const auto input = m_session.BookingLineFor(row);
    if (!input)
        return;
    m_spezBez->setText(FromCp1252(input->name));
    m_spezEinheit->setText(FromCp1252(input->unit));
    for (std::size_t i = 0; i < m_prices.size(); ++i)
        m_prices[i]->setText(FromCp1252(input->prices[i]));
    m_spezRabatt->setChecked(input->discountSurcharge);
    m_spezGut->setChecked(input->voucher);
    m_spezMenge->setText(FromCp1252(input->quantity));
    m_agBox->setChecked(input->thirdParty);
    m_liefBox->setChecked(input->deliverynote);
}

void TVuziVuz::Summe()
{
    if (Held())
        return;
    const Busy busy(*this);
    const bool saleOpen = !m_session.Sale().ReceiptClosed();
    const auto outcome = m_session.Summe();
    if (!outcome)
        QMessageBox::critical(this, windowTitle(), MessageText(outcome.error(), outcome.local()));
    // The second Summe cashed out (a signed sale whose record failed is closed too).
    if (saleOpen && m_session.Sale().ReceiptClosed())
        AfterCashOut();
    else
        RefreshReceipt();
}

void TVuziVuz::BookRandomProduct(int maxQuantity)
{
    const MassBooking draw = m_session.DrawMassBooking(maxQuantity);
    const int row = static_cast<int>(draw.row);
    if (!m_windows.mass->Running()) {
        m_prodList->setCurrentRow(row);
        m_stkMemo->setText(QString::number(draw.quantity));
        BookLine();
        return;
    }
    // The list's selection, the price panel and the quantity field follow with the view.
    if (Held())
        return;
    const Busy busy(*this);
    ReportFailure(m_session.BookProduct(draw.row, std::to_string(draw.quantity)));
    m_massRow = row;
    MarkViewStale();
}

bool TVuziVuz::MainWindowClosing() const
{
    return m_closing || m_shell.Terminating();
}

void TVuziVuz::Abbruch()
{
    if (Held())
        return;
    const Busy busy(*this);
    m_session.Abort();
    RefreshReceipt();
}

void TVuziVuz::Kassieren()
{
    // As the button: only after the sum was shown.
    if (Held() || !m_session.Sale().Controls().cashEnabled)
        return;
    const Busy busy(*this);
    const auto cashed = m_session.CashOut();
    if (!cashed) {
        QMessageBox::critical(this, windowTitle(), MessageText(cashed.error(), cashed.local()));
    } else {
        if (!cashed->journalError.empty())
            QMessageBox::critical(this, windowTitle(),
                                  QString::fromStdString(JournalErrorMessage(cashed->journalError)));
        AfterCashOut();
        return;
    }
    RefreshReceipt();
}

void TVuziVuz::AfterCashOut()
{
    // In a mass run the receipt and its code are drawn with the next view, not per sale.
    if (m_windows.mass->Running()) {
        m_qrPending = true;
        MarkViewStale();
        return;
    }
    ShowReceiptNow();
    if (m_session.ReceiptSettings().secQrCode)
        ShowReceiptQR();
    m_qrLine = m_memo->FirstVisibleLine();
    m_surface->update();
}

void TVuziVuz::ShowReceiptQR()
{
    m_qrImage->clear();
    const std::string& url = m_session.LastVerifyUrl();
    if (url.empty())
        return;
    const auto symbol = EncodeQr(url);
    if (!symbol)
        return;
    // Whole symbol, at least two pixels a module with its quiet zone, as wide as the
    // receipt allows: a phone must read it off the screen.
    const int room = std::min(m_memo->viewport()->width() - 8, kQrMaxPixels);
    const QImage image = DrawQrSymbol(*symbol, QrScaleFor(symbol->size, room));
    m_qrImage->setPixmap(QPixmap::fromImage(image));

    // Empty lines under the receipt make room for the code: five, or as many as it needs.
    m_memo->setFocus();
    m_session.LeaveRoomForCode(image.height(), m_memo->fontMetrics().lineSpacing());
    ShowReceiptNow();
    const QRect caret = m_memo->cursorRect();
    if (!caret.isValid())
        return;
    m_receiptQr->SetSymbolImage(image);
    m_receiptQr->move(m_memo->viewport()->width() / 2 - image.width() / 2, caret.bottom() - image.height());
    m_receiptQr->show();
}

void TVuziVuz::SetRawPrinter(std::unique_ptr<RawPrinter> printer)
{
    m_rawPrinter = std::move(printer);
}

void TVuziVuz::PrintStandard()
{
    if (Held())
        return;
    QPrinter printer(QPrinter::HighResolution);
    const bool hasSelection = m_memo->textCursor().hasSelection();
    if (!m_dialogs.print(printer, hasSelection))
        return;
    const QString text =
        printer.printRange() == QPrinter::Selection
            ? m_memo->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'))
            : m_memo->toPlainText();
    const QPixmap code = m_receiptQr->pixmap();
    if (!PrintReceipt(printer, text, m_memo->font(), code, m_memo->viewport()->width()))
        m_dialogs.message(tr("The print job could not be started."), windowTitle());
}

void TVuziVuz::PrintReceiptRaw()
{
    if (Held())
        return;
    const Busy busy(*this);
    const RawPrintOutcome outcome = m_session.PrintRaw(*m_rawPrinter);
    if (outcome.receiptChanged)
        RefreshReceipt();
    if (!outcome.printed)
        m_dialogs.message(QString::fromStdString(outcome.printed.error()), windowTitle());
}

void TVuziVuz::SaveReceipt()
{
    if (Held())
        return;
    const QString file = m_dialogs.saveReceipt(QString::fromStdString(m_session.Data().root.string()));
    if (file.isEmpty())
        return;
    if (const Status saved = m_session.SaveReceipt(file.toStdString()); !saved)
        m_dialogs.message(QString::fromStdString(saved.error()), windowTitle());
}

// The closed journal pairs to the archive of [Archive] Url; the pair being written stays.
void TVuziVuz::HandInJournals()
{
    if (Held())
        return;
    const Settings& settings = m_session.GetSettings();
    if (settings.archiveUrl.empty()) {
        m_dialogs.message(QString::fromStdString(m_session.Lang().ScreenText(msg::kNoArchiveSet)),
                          windowTitle());
        return;
    }
    const auto token = HandInToken(settings);
    if (!token) {
        m_dialogs.message(QString::fromStdString(token.error()), windowTitle());
        return;
    }
    bool ok = true;
    QString text;
    for (const std::string& line : m_session.HandInJournals(*token, ok))
        text += QString::fromStdString(line) + QLatin1Char('\n');
    m_dialogs.message(text.trimmed(), windowTitle());
}

void TVuziVuz::ShowProductPrice(int index)
{
    if (index != -1 && index != m_shownProduct) {
        if (const auto prod = m_session.Products().At(static_cast<std::size_t>(index))) {
            m_preisEdit->setText(QString::number(prod->UnitPrice()));
            m_einhLabel->setText(FromCp1252(prod->unit));
            m_stkMemo->setText(QStringLiteral("1"));
            m_shownProduct = index;
        }
    }
    PlaceBesideSelection();
}

void TVuziVuz::PlaceBesideSelection()
{
    QListWidgetItem* item = m_prodList->currentItem();
    if (!item)
        return;
    const QRect line = m_prodList->visualItemRect(item);
    int top = m_prodList->y() + m_prodList->frameWidth() + line.top();
    // Never above the captions "Menge/Anzahl" and "Preis", which it would cover.
    top = std::clamp(top, kQuantityFieldTop, m_prodList->y() + m_prodList->height() - 44);
    m_stkMemo->move(m_stkMemo->x(), top);
    m_einhLabel->move(m_einhLabel->x(), top + 3);
    m_preisEdit->move(m_preisEdit->x(), top + m_stkMemo->height() + 2);
    m_preisLabel->move(m_preisLabel->x(), m_preisEdit->y() + 2);
}

// ---------------------------------------------------------------------------------------
// Product list

void TVuziVuz::FillProductList()
{
    m_shownProduct = -1;
    const QSignalBlocker blocker(m_prodList);
    m_prodList->clear();
    // Names longer than the list is wide show whole when the pointer rests on them.
    for (const auto& entry : m_session.Products().Entries()) {
        auto* item = new QListWidgetItem(FromCp1252(entry->name), m_prodList);
        item->setToolTip(item->text());
    }
}

void TVuziVuz::LoadProductList()
{
    if (Held())
        return;
    const QString file =
        m_dialogs.openProductList(QString::fromStdString(m_session.Data().Products().string()));
    if (file.isEmpty())
        return;
    const Status loaded = m_session.Products().Load(file.toStdString());
    if (!loaded) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(MessageToUtf8(loaded.error())));
        return;
    }
    FillProductList();
    if (m_prodList->count() > 0)
        m_prodList->setCurrentRow(0);
}

void TVuziVuz::SaveProductList()
{
    if (Held())
        return;
    if (!m_session.Products().HasCurrentFile()) {
        SaveProductListAs();
        return;
    }
    if (const Status saved = m_session.Products().Save(); !saved)
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(saved.error()));
}

void TVuziVuz::SaveProductListAs()
{
    if (Held())
        return;
    const QString file =
        m_dialogs.saveProductList(QString::fromStdString(m_session.Data().Products().string()));
    if (file.isEmpty())
        return;
    if (const Status saved = m_session.Products().SaveAs(file.toStdString()); !saved)
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(saved.error()));
}

void TVuziVuz::DeleteProduct()
{
    if (Held())
        return;
    const int row = m_prodList->currentRow();
    if (row < 0 || !m_session.Products().Delete(static_cast<std::size_t>(row)))
        return;
    m_shownProduct = -1;
    delete m_prodList->takeItem(row);
}

void TVuziVuz::AddProductFromItemBox()
{
    if (Held())
        return;
    const std::size_t before = m_session.Products().Size();
    const Status added = m_session.AddProduct(ItemBoxInput());
    ReportFailure(added);
    if (m_session.Products().Size() > before)
        m_prodList->addItem(FromCp1252(m_session.Products().Entries().back()->name));
}

void TVuziVuz::EditBookingLine()
{
    // The product whose price is shown, as long as the pointer is over the list.
    if (m_hoverIndex < 0 || m_shownProduct < 0)
        return;
    ShowInItemBox(static_cast<std::size_t>(m_shownProduct));
    if (!m_itemBoxShown)
        ToggleBookingLinePanel();
}

// ---------------------------------------------------------------------------------------
// Keys and mouse

bool TVuziVuz::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == m_prodList)
            return ProductListKey(key);
        if (watched == m_stkMemo)
            return QuantityKey(key);
        if (watched == m_spezMenge)
            return SpezMengeKey(key);
        if (std::find(m_prices.begin(), m_prices.end(), watched) != m_prices.end())
            return PriceKey(key);
    }
    if (watched == m_prodList->viewport())
        return ProductListMouse(event);
    if (watched == m_stkMemo && type == QEvent::Enter) {
        m_stkMemo->setFocus();
        m_stkMemo->selectAll();
    }
    if ((watched == m_prodList || watched == m_stkMemo) &&
        (type == QEvent::FocusIn || type == QEvent::FocusOut)) {
        const bool inside = m_prodList->hasFocus() || m_stkMemo->hasFocus();
        SetBackground(m_prodBox, inside ? kPaleYellow : QColor(Qt::white));
    }
    if ((watched == m_bedName1 || watched == m_bedName2) && type == QEvent::MouseButtonPress)
        SelectOperator(watched == m_bedName1 ? 1 : 2);
    return QMainWindow::eventFilter(watched, event);
}

namespace {

bool IsEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

QChar TypedChar(const QKeyEvent* event)
{
    const QString text = event->text();
    return text.size() == 1 ? text.front() : QChar();
}

} // namespace

// The booking keys of the product list and its quantity field.
enum class BookingKey
{
    Book,
    Storno,
    Sum,
    Abort,
    Surcharge,
    Discount,
};

namespace {

struct BookingKeyBinding
{
    int key;       // Qt::Key_..., or 0
    char16_t text; // the typed character, or 0
    BookingKey command;
};

constexpr std::array<BookingKeyBinding, 8> kBookingKeys{{
    {Qt::Key_Insert, 0, BookingKey::Book},
    {Qt::Key_Delete, 0, BookingKey::Storno},
    {Qt::Key_Return, 0, BookingKey::Sum},
    {Qt::Key_Enter, 0, BookingKey::Sum},
    {Qt::Key_Escape, 0, BookingKey::Abort},
    {0, u' ', BookingKey::Book},
    {0, u'+', BookingKey::Surcharge},
    {0, u'-', BookingKey::Discount},
}};

std::optional<BookingKey> BookingKeyOf(const QKeyEvent* event)
{
    const QChar c = TypedChar(event);
    for (const BookingKeyBinding& binding : kBookingKeys) {
        if ((binding.key != 0 && binding.key == event->key()) ||
            (binding.text != 0 && c == QChar(binding.text)))
            return binding.command;
    }
    return std::nullopt;
}

} // namespace

void TVuziVuz::RunBookingKey(BookingKey command)
{
    switch (command) {
    case BookingKey::Book:
        BookLine();
        return;
    case BookingKey::Storno:
        StornoLine();
        return;
    case BookingKey::Sum:
        Summe();
        return;
    case BookingKey::Abort:
        Abbruch();
        return;
    case BookingKey::Surcharge:
        BookDiscount(1);
        return;
    case BookingKey::Discount:
        BookDiscount(-1);
        return;
    }
}

bool TVuziVuz::ProductListKey(QKeyEvent* event)
{
    const QChar c = TypedChar(event);
    if (c.isDigit() && c.unicode() < 128) {
        if (m_quantityFresh && m_stkMemo->text() == QLatin1String("1"))
            m_stkMemo->clear();
        m_stkMemo->setText(m_stkMemo->text() + c);
        m_quantityFresh = false;
        return true;
    }
    const auto command = BookingKeyOf(event);
    if (!command)
        return false;
    RunBookingKey(*command);
    return true;
}

bool TVuziVuz::QuantityKey(QKeyEvent* event)
{
    const int key = event->key();
    const QChar c = TypedChar(event);
    if (const auto command = BookingKeyOf(event)) {
        RunBookingKey(*command);
        // Negative quantities are typed this way: the discount, then a fresh "-".
        if (*command == BookingKey::Discount)
            m_stkMemo->setText(QStringLiteral("-"));
        return true;
    }
    if (c == QLatin1Char(',') && m_stkMemo->text().contains(QLatin1Char(',')))
        return true;
    if (key == Qt::Key_Backspace || (!c.isNull() && c.isPrint()))
        return false;
    // Other keys have no effect on the field (moving the caret stays possible).
    return !(key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home || key == Qt::Key_End);
}

bool TVuziVuz::SpezMengeKey(QKeyEvent* event)
{
    const int key = event->key();
    const QChar c = TypedChar(event);
    if (c == QLatin1Char('+')) {
        BookLine();
        return true;
    }
    if (IsEnter(key)) {
        Summe();
        return true;
    }
    if (key == Qt::Key_Escape) {
        Abbruch();
        return true;
    }
    if (c == QLatin1Char(',')) {
        return m_spezMenge->text().contains(QLatin1Char(','));
    }
    if (c == QLatin1Char('-')) {
        m_spezMenge->setText(QStringLiteral("-"));
        return true;
    }
    if ((c.isDigit() && c.unicode() < 128) || key == Qt::Key_Backspace)
        return false;
    return !c.isNull();
}

bool TVuziVuz::PriceKey(QKeyEvent* event)
{
    const int key = event->key();
    const QChar c = TypedChar(event);
    if (c == QLatin1Char('+')) {
        BookSpecialItem();
        return true;
    }
    if ((c.isDigit() && c.unicode() < 128) || c == QLatin1Char('-') || key == Qt::Key_Backspace)
        return false;
    return !c.isNull();
}

bool TVuziVuz::ProductListMouse(QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const QModelIndex index = m_prodList->indexAt(mouse->position().toPoint());
        if (index.isValid())
            m_prodList->setCurrentRow(index.row());
        m_prodList->setFocus();
        BookLine();
        return true;
    }
    if (event->type() == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        const int index = m_prodList->indexAt(pos).row();
        if (index != m_hoverIndex && isActiveWindow() && index >= 0 &&
            (m_hoverX < 0 || std::abs(pos.x() - m_hoverX) < 20)) {
            m_prodList->setCurrentRow(index);
            m_quantityFresh = true;
        }
        m_hoverIndex = index;
        m_hoverX = pos.x();
        if (!m_windows.rates->isVisible())
            m_prodList->setFocus();
        return false;
    }
    return false;
}

} // namespace kasse
