/*
 * Shows a heading, a progress bar and a warning during start-up, and sizes the window around its
 * texts. A timer started in the constructor drives Advance, which moves the bar by time alone and
 * brings the window to the front until the bar is full; ModuleReady stops the timer and hides the
 * window. Showing and hiding both run the caller's language pass, and showing then calls
 * FitToTexts to measure, lay out and centre everything again.
 */
#include "init_window.h"

#include "language_tags.h"
#include "window_place.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTextDocument>
#include <QTimer>
#include <QtMath>

#include <algorithm>

namespace kasse {

namespace {

constexpr int kTick = 100; // ms
// The bar starts at one step, so it goes 20, 40, 60, 80, 100 and is full on the fourth tick, after
// about 400 ms.
constexpr int kStep = 20;
constexpr int kMargin = 6; // either side of the heading
constexpr int kHeadingTop = 3;
constexpr int kHeadingHeight = 30;
constexpr QRect kBarRect(8, 35, 133, 18);
// Where the warning starts and the least room it takes; it grows to show its text whole.
constexpr QRect kWarningRect(3, 65, 202, 98);

const char* const kWarningLines[] = {
    "Diese Kassensimulation dient nur zu ",
    "Veranschaulichung der Funktionen des ",
    "ORKESA-Verfahrens. ",
    "Sie gewährleistet NICHT die Sicherheit, ",
    "welche beim Einsatz eines ZEM erreicht ",
    "wird!",
};

} // namespace

// CustomizeWindowHint drops the default title bar controls; only the title, the system menu and
// the close box are asked for again.
TInitForm::TInitForm(std::function<void()> applyLanguage, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_applyLanguage(std::move(applyLanguage))
{
    setObjectName(QStringLiteral("InitForm"));
    KeepOnScreenWhenShown(this);
    SetTag(this, 60, TagKind::Form);
    // Closing it only hides it; the main window decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(0xE4, 0xD2, 0x5C));
    setPalette(background);
    setAutoFillBackground(true);

    m_label = new QLabel(QStringLiteral("Initialisierung"), this);
    m_label->setObjectName(QStringLiteral("Label1"));
    SetTag(m_label, 60, TagKind::Label);
    QFont headingFont = m_label->font();
    headingFont.setPixelSize(25);
    m_label->setFont(headingFont);
    m_label->setAlignment(Qt::AlignCenter);
    // The background is a fixed colour, so the text colour is fixed too; a system theme with light
    // text would otherwise make the heading hard to read.
    QPalette black = m_label->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    m_label->setPalette(black);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("InitBar"));
    m_bar->setGeometry(kBarRect);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: rgb(0, 0, 255); }"));
    m_bar->setValue(kStep);

    QStringList lines;
    for (const char* line : kWarningLines)
        lines << QString::fromUtf8(line);
    m_warning = new QPlainTextEdit(lines.join(QLatin1Char('\n')), this);
    m_warning->setObjectName(QStringLiteral("Warnung"));
    m_warning->setReadOnly(true);
    // The lines break where the text says; nothing is hidden behind a scroll bar.
    m_warning->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_warning->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_warning->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("closeB"));
    m_close->hide();
    connect(m_close, &QPushButton::clicked, this, &QWidget::hide);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("ProgBarTimer"));
    m_timer->setInterval(kTick);
    connect(m_timer, &QTimer::timeout, this, &TInitForm::Advance);
    m_timer->start();

    FitToTexts();
}

void TInitForm::ModuleReady()
{
    // Stopped first, so that no later tick tries to activate and raise the hidden window.
    m_timer->stop();
    hide();
}

void TInitForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as restoring a minimised window; the
    // texts and the position are then left alone.
    if (event->spontaneous())
        return;
    if (m_applyLanguage)
        m_applyLanguage();
    // The language may have brought a longer heading.
    FitToTexts();
}

void TInitForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous() && m_applyLanguage)
        m_applyLanguage();
}

void TInitForm::Advance()
{
    activateWindow();
    raise();
    // QProgressBar ignores a value beyond its range, so without the clamp a step that misses 100
    // exactly would leave the bar short and the timer running.
    m_bar->setValue(std::min(m_bar->value() + kStep, m_bar->maximum()));
    if (m_bar->value() >= m_bar->maximum())
        m_timer->stop();
}

QSize TInitForm::WarningSize() const
{
    const QFontMetrics metrics(m_warning->font());
    const QStringList lines = m_warning->toPlainText().split(QLatin1Char('\n'));
    int textWidth = 0;
    for (const QString& line : lines)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    // Frame and document margin on either side; a pixel for the cursor at a line's end.
    const int margins = 2 * (m_warning->frameWidth() + qCeil(m_warning->document()->documentMargin()));
    const QSize text(textWidth + 1 + margins,
                     static_cast<int>(lines.size()) * metrics.lineSpacing() + margins);
    // Width and height grow independently: a text needing 180 x 120 gives 202 x 120.
    return text.expandedTo(kWarningRect.size());
}

void TInitForm::FitToTexts()
{
    // Measured from the current text and font, so it must run after the language pass.
    const int headingWidth = m_label->fontMetrics().horizontalAdvance(m_label->text()) + 2;
    const QRect warning(kWarningRect.topLeft(), WarningSize());
    m_warning->setGeometry(warning);
    m_close->setGeometry(warning.left(), warning.bottom() + 6, 75, 25);
    // The bar and the warning must stay whole under a short heading.
    const int width = std::max({headingWidth + 2 * kMargin, kBarRect.right() + 1 + kBarRect.left(),
                                warning.right() + 1 + warning.left()});
    // With the least warning size the width is 204 + 1 + 3 = 208, and a heading 102 wide starts at
    // 53. A heading of 252 widens the window to 264 and starts at 6, which is kMargin.
    m_label->setGeometry((width - headingWidth) / 2, kHeadingTop, headingWidth, kHeadingHeight);
    // The inside of the window, below its title bar, holds the whole warning.
    setFixedSize(width, warning.bottom() + 1 + warning.left());
    // Centring uses rect(), so it has to follow setFixedSize. In an available area of 1920 x 1040
    // at the origin, a 208 x 166 window moves to 856, 437.
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

} // namespace kasse
