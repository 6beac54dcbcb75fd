/*
 * Shows a small live picture of the screen around the pointer and, on a hit, gets the receipt's
 * verification URL. ScannerArm starts both timers and admits one ScannerHit, which decodes the
 * image its source function returns, falls back to the remembered URL, writes the result to the
 * memo and, in web server mode, passes it to the opener. The live picture is only for aiming: its
 * pixels are not decoded. The sources, the opener, the message and the screen grab are held as
 * replaceable functions, and an empty member is skipped instead of called.
 */
#include "scan_window.h"

#include "browser_opener.h"
#include "core/message_texts.h"
#include "language_tags.h"
#include "qr_decode.h"
#include "qt_text.h"
#include "window_keys.h"
#include "window_place.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kasse {

namespace {

// The view and its frame stand where the window was drawn; the panel fills the right.
constexpr QRect kFrameRect{4, 36, 117, 93};
// Leaves 16 pixels of the frame free left and right, 3 above and 4 below; that strip is what is
// seen blinking.
constexpr QRect kViewRect{20, 39, 85, 86};
// Wide enough for the longest caption of the four languages ("Serwer WWW").
constexpr int kPanelWidth = 153;
constexpr int kMargin = 4;
constexpr int kLiveViewMs = 100;
constexpr int kBlinkMs = 300;
constexpr int kPromptText = 75;
constexpr int kOpenFailedText = 79;

// n / 2 brought to the nearest integer, halves to even: 85 gives 42, 86 gives 43.
int HalfToEven(int n)
{
    const int half = n / 2;
    return n % 2 != 0 && half % 2 != 0 ? half + 1 : half;
}

const QString kArmPrompt = QStringLiteral("Mauszeiger über den OR-Code des Belegs zentrieren");
const QString kOpenFailed = QStringLiteral("Internetseite konnte nicht geöffnet werden!");
const QString kFromImage = QStringLiteral("(aus dem Bild gelesen)");
const QString kFromLastUrl = QStringLiteral("(letzte Verifikations-URL)");
const QString kNoUrl = QStringLiteral("(keine Verifikations-URL)");
const QString kNoCapture = QStringLiteral("Bildschirmaufnahme hier nicht möglich");

} // namespace

QRect ScanSourceRect(QPoint pointer, QSize view, QSize screen)
{
    QRect source(pointer.x() - HalfToEven(view.width()), pointer.y() - HalfToEven(view.height()),
                 view.width(), view.height());
    // On a screen 1920 wide with a view of 85, a pointer at x 10 gives left 10 - 42 = -32, moved
    // to 0; at x 1900 it gives 1858, whose right edge 1943 is too far, so left becomes 1920 - 85 =
    // 1835.
    if (source.left() < 0)
        source.moveLeft(0);
    if (source.top() < 0)
        source.moveTop(0);
    if (source.left() + source.width() > screen.width())
        source.moveLeft(screen.width() - source.width());
    if (source.top() + source.height() > screen.height())
        source.moveTop(screen.height() - source.height());
    return source;
}

TScanForm::TScanForm(QWidget* parent)
    // A dialog, not a plain window: the window system keeps it above the main window it is
    // made transient for while it is open.
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName("ScanForm");
    KeepOnScreenWhenShown(this);
    setWindowTitle("Scanner");

    // Created before the view so that it lies beneath it and shows as a border.
    m_shape1 = new QFrame(this);
    m_shape1->setObjectName("Shape1");
    m_shape1->setGeometry(kFrameRect);
    m_shape1->setFrameShape(QFrame::NoFrame);
    m_shape1->setAutoFillBackground(true);
    QPalette red = m_shape1->palette();
    red.setColor(QPalette::Window, Qt::red);
    m_shape1->setPalette(red);

    m_image1 = new QLabel(this);
    m_image1->setObjectName("Image1");
    m_image1->setGeometry(kViewRect);
    // Without a background of its own the label would let the frame's colour through until the
    // first picture arrives.
    m_image1->setAutoFillBackground(true);
    m_image1->setAlignment(Qt::AlignCenter);
    m_image1->setWordWrap(true);

    m_panel1 = new QGroupBox(this);
    m_panel1->setObjectName("Panel1");

    m_radioGroup1 = new QGroupBox("Verifiziere mit", m_panel1);
    m_radioGroup1->setObjectName("RadioGroup1");
    SetTag(m_radioGroup1, 305, TagKind::RadioGroup);
    m_webRadioButton = MakeTaggedRadioButton(m_radioGroup1, "WebRadioButton", "Webserver", 301);
    m_webRadioButton->setChecked(true);
    m_radioButton3 = MakeTaggedRadioButton(m_radioGroup1, "RadioButton3", "nur Inhalt", 302);
    auto* modes = new QVBoxLayout(m_radioGroup1);
    modes->addWidget(m_webRadioButton);
    modes->addWidget(m_radioButton3);

    m_memo1 = new QPlainTextEdit(m_panel1);
    m_memo1->setObjectName("Memo1");
    m_memo1->setReadOnly(true);
    // As wide as drawn; high enough for the prompts of the four languages (five lines)
    // without a scroll bar.
    const int promptLines = 5;
    m_memo1->setFixedSize(
        127, promptLines * m_memo1->fontMetrics().lineSpacing() +
                 2 * (m_memo1->frameWidth() + static_cast<int>(m_memo1->document()->documentMargin())));

    m_resetButton = new QPushButton("Reset", m_panel1);
    m_resetButton->setObjectName("ResetButton");
    SetTag(m_resetButton, 300, TagKind::Button);
    m_resetButton->hide();
    QSizePolicy keepPlace = m_resetButton->sizePolicy();
    // A hidden button would otherwise drop out of the layout: the size hint below would come out
    // too small and the panel's contents would shift when Reset appears.
    keepPlace.setRetainSizeWhenHidden(true);
    m_resetButton->setSizePolicy(keepPlace);

    auto* panel = new QVBoxLayout(m_panel1);
    panel->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    panel->addWidget(m_radioGroup1);
    panel->addWidget(m_memo1, 0, Qt::AlignHCenter);
    panel->addWidget(m_resetButton);
    panel->addStretch();

    // right() and bottom() name the last pixel inside, hence the + 1: the frame's is (120, 128),
    // so the panel starts at x 125 and is at least 133 high.
    const int panelHeight = std::max(panel->sizeHint().height(), kFrameRect.bottom() + 1 + kMargin);
    const int panelLeft = kFrameRect.right() + 1 + kMargin;
    m_panel1->setGeometry(panelLeft, 0, kPanelWidth, panelHeight);
    setFixedSize(panelLeft + kPanelWidth, panelHeight);

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName("Timer1");
    m_timer1->setInterval(kLiveViewMs);
    connect(m_timer1, &QTimer::timeout, this, &TScanForm::LiveViewTick);

    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setObjectName("BlinkTimer");
    m_blinkTimer->setInterval(kBlinkMs);
    // isVisible() is also false while the window itself is hidden, so a tick then merely marks the
    // frame to be shown and does not toggle it.
    connect(m_blinkTimer, &QTimer::timeout, this, [this] { m_shape1->setVisible(!m_shape1->isVisible()); });
    m_blinkTimer->start();

    connect(m_resetButton, &QPushButton::clicked, this, &TScanForm::ScannerArm);
    InstallDialogKeys(this);

    auto* browser = new BrowserOpener(QStringLiteral("xdg-open"), this);
    m_openUrl = [browser](const QUrl& url, std::function<void()> failed) {
        browser->Open(url, std::move(failed));
    };
    m_message = [this](const QString& text) { QMessageBox::information(this, windowTitle(), text); };
    m_grab = [](QScreen* screen, const QRect& rect) {
        return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height());
    };
}

void TScanForm::SetSources(std::function<QImage()> codeImage, std::function<std::string()> lastVerifyUrl,
                           std::function<QString(int)> langText)
{
    m_codeImage = std::move(codeImage);
    m_lastVerifyUrl = std::move(lastVerifyUrl);
    m_langText = std::move(langText);
}

void TScanForm::SetUrlOpener(UrlOpener opener)
{
    m_openUrl = std::move(opener);
}

void TScanForm::SetUrlOpener(std::function<bool(const QUrl&)> opener)
{
    // Fits an immediate answer to the callback form; here `failed` runs before m_openUrl returns.
    m_openUrl = [opener = std::move(opener)](const QUrl& url, const std::function<void()>& failed) {
        if (!opener(url))
            failed();
    };
}

void TScanForm::SetMessage(std::function<void(const QString&)> message)
{
    m_message = std::move(message);
}

void TScanForm::SetScreenGrab(std::function<QPixmap(QScreen*, const QRect&)> grab)
{
    m_grab = std::move(grab);
}

// Undoes what a hit leaves behind: the green frame, the stopped blinking and the visible Reset
// button. The live view runs on through a hit and is stopped only by closing, so its start matters
// after a close or the first time.
void TScanForm::ScannerArm()
{
    m_memo1->setPlainText(kArmPrompt);
    SetFrameColor(Qt::red);
    m_timer1->start();
    m_blinkTimer->start();
    m_resetButton->hide();
    m_armed = true;
}

void TScanForm::ScannerHit()
{
    if (!m_armed)
        return;
    activateWindow();
    // Cleared before anything below can open a modal message box: its nested event loop may bring
    // further hits, and those must be turned away.
    m_armed = false;
    m_blinkTimer->stop();
    SetFrameColor(Qt::green);
    // The blinking may have stopped while the frame was hidden, and the green would then not be
    // seen.
    m_shape1->show();
    QApplication::beep();

    // What the receipt shows wins; the remembered URL only stands in when the picture
    // cannot be read, and the memo says which one it is.
    QString url;
    QString source;
    const std::optional<std::string> decoded = m_codeImage ? DecodeQrImage(m_codeImage()) : std::nullopt;
    if (decoded) {
        url = QString::fromStdString(*decoded);
        source = Text(msg::kScanFromImage, kFromImage);
    } else {
        url = m_lastVerifyUrl ? FromCp1252(m_lastVerifyUrl()) : QString();
        source = url.isEmpty() ? Text(msg::kScanNoUrl, kNoUrl) : Text(msg::kScanFromLastUrl, kFromLastUrl);
    }
    m_memo1->setPlainText(url + QLatin1Char('\n') + source);

    if (!url.isEmpty() && m_webRadioButton->isChecked() && m_openUrl) {
        // StrictMode leaves a malformed address invalid instead of repairing it, so the opener
        // gets no guess. The callback may come after this method has returned and uses the window,
        // so an opener must not call it once the window is gone.
        m_openUrl(QUrl(url, QUrl::StrictMode), [this] {
            if (!m_message)
                return;
            m_message(Text(kOpenFailedText, kOpenFailed));
        });
    }
    m_resetButton->show();
}

void TScanForm::showEvent(QShowEvent* event)
{
    // Each time it appears, not only the first time.
    if (!event->spontaneous()) {
        // Showing puts the prompt in the memo but does not arm. Spontaneous events, such as
        // restoring a minimised window, are left out so that the result of a hit stays readable.
        if (m_langText)
            m_memo1->setPlainText(m_langText(kPromptText));
    }
    QWidget::showEvent(event);
}

void TScanForm::closeEvent(QCloseEvent* event)
{
    // Ends the screen copies and refuses hits until the next ScannerArm; the blink timer is left
    // running.
    m_timer1->stop();
    m_armed = false;
    QWidget::closeEvent(event);
}

QString TScanForm::Text(int number, const QString& builtIn) const
{
    const QString text = m_langText ? m_langText(number) : QString();
    return text.isEmpty() ? builtIn : text;
}

void TScanForm::SetFrameColor(const QColor& color)
{
    QPalette palette = m_shape1->palette();
    palette.setColor(QPalette::Window, color);
    m_shape1->setPalette(palette);
}

void TScanForm::LiveViewTick()
{
    const QPoint pointer = QCursor::pos();
    const QRect viewOnScreen(m_image1->mapToGlobal(QPoint(0, 0)), m_image1->size());
    // Over the view itself the picture would show its own copy, so the last one is left standing.
    if (viewOnScreen.contains(pointer) || !m_grab)
        return;
    QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = this->screen();
    if (!screen)
        return;

    const QSize view = m_image1->size();
    // The pointer is in desktop coordinates, the grab in those of one screen: with a screen
    // starting at x 1920, pointer x 2000 becomes 80.
    const QPoint onScreen = pointer - screen->geometry().topLeft();
    const QRect source = ScanSourceRect(onScreen, view, screen->geometry().size());
    const QPixmap grabbed = m_grab(screen, source);
    if (grabbed.isNull()) {
        if (!m_captureRefused) {
            m_captureRefused = true;
            m_image1->clear();
            m_image1->setText(Text(msg::kScanNoCapture, kNoCapture));
        }
        return;
    }
    // A grab that works resets the notice, so a later refusal again replaces the old picture with
    // the text.
    m_captureRefused = false;

    // One screen pixel to one view pixel; a grab in device pixels is brought back to that.
    QImage shown = grabbed.toImage().scaled(view, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    shown = shown.convertToFormat(QImage::Format_RGB32);
    // The cross marks the pointer, not the middle of the view. Near an edge the two differ: with
    // the pointer at x 10 the source starts at 0 and the cross sits at 10 instead of 42, its left
    // arm cut off by the image border.
    const QPoint centre = onScreen - source.topLeft();
    const int armX = view.width() / 4;
    const int armY = view.height() / 4;
    QPainter painter(&shown);
    painter.setPen(Qt::red);
    painter.drawLine(centre.x() - armX, centre.y(), centre.x() + armX, centre.y());
    painter.drawLine(centre.x(), centre.y() - armY, centre.x(), centre.y() + armY);
    painter.end();
    m_image1->setPixmap(QPixmap::fromImage(shown));
}

} // namespace kasse
