#include "card_monitor_window.h"

#include "fonts.h"
#include "qt_text.h"
#include "window_keys.h"
#include "window_place.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kasse {

namespace {

constexpr int kClientWidth = 632;
constexpr int kClientHeight = 541;

QTextCharFormat FormatFor(CardMonColour colour)
{
    QTextCharFormat format;
    switch (colour) {
    case CardMonColour::Default:
        // No colour of its own: the line follows the control's text colour.
        break;
    case CardMonColour::Blue:
        format.setForeground(QColor(0, 0, 255));
        break;
    case CardMonColour::Maroon:
        format.setForeground(QColor(128, 0, 0));
        break;
    case CardMonColour::Red:
        format.setForeground(QColor(255, 0, 0));
        break;
    case CardMonColour::Black:
        format.setForeground(QColor(0, 0, 0));
        break;
    }
    return format;
}

} // namespace

TMonForm::TMonForm(CardMonitorLog& log, QWidget* parent) : QWidget(parent, Qt::Window), m_log(log)
{
    setObjectName(QStringLiteral("MonForm"));
    KeepOnScreenWhenShown(this);
    setWindowTitle(QStringLiteral("Cardmonitor"));
    // A monitor left open must not keep the program running once the main window closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* menuBar = new QMenuBar(this);
    m_clearMess = menuBar->addAction(QStringLiteral("Löschen"));
    m_clearMess->setObjectName(QStringLiteral("ClearMess"));
    connect(m_clearMess, &QAction::triggered, this, [this] { m_log.Clear(); });

    m_mess = new QPlainTextEdit(this);
    m_mess->setObjectName(QStringLiteral("Mess"));
    m_mess->setReadOnly(true);
    m_mess->setFont(FixedsysFont(9));
    m_mess->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_mess->setUndoRedoEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menuBar);
    layout->addWidget(m_mess);
    resize(kClientWidth, kClientHeight + menuBar->sizeHint().height());
    // Escape closes it as its close box does.
    InstallDialogKeys(this);

    for (const CardMonEntry& entry : m_log.Entries())
        AppendLine(entry);
    ScrollToEnd();
    m_log.SetObserver(
        [this](const CardMonEntry* added, std::size_t trimmedLines) { OnLogChanged(added, trimmedLines); });
}

TMonForm::~TMonForm()
{
    m_log.SetObserver(nullptr);
    m_log.SetLogging(false);
}

// Hiding with setVisible(false) sends no close event, so logging stays as the caller set it,
// whereas closeEvent switches it off.
void TMonForm::SetMonitor(bool logging, bool visible)
{
    m_log.SetLogging(logging);
    setVisible(visible);
}

void TMonForm::closeEvent(QCloseEvent* event)
{
    m_log.SetLogging(false);
    event->accept();
    emit closedByUser();
}

void TMonForm::OnLogChanged(const CardMonEntry* added, std::size_t trimmedLines)
{
    if (added == nullptr) {
        m_mess->clear();
        m_lines = 0;
        m_trimmedSinceShown = 0;
        return;
    }
    // Lines come several to a command: they reach the control together once the loop
    // turns, and at most four times a second while a mass run writes faster than anyone
    // reads.
    m_trimmedSinceShown += trimmedLines;
    if (m_showScheduled || m_paced)
        return;
    m_showScheduled = true;
    const qint64 since = m_sinceShown.isValid() ? m_sinceShown.elapsed() : kShowSpacingMs;
    QTimer::singleShot(static_cast<int>(std::max<qint64>(0, kShowSpacingMs - since)), this, [this] {
        m_showScheduled = false;
        ShowPending();
    });
}

void TMonForm::ShowPending()
{
    m_sinceShown.start();
    // The control shows the oldest lines of the log as it was; the log lost its first
    // lines since, and gained new ones at the end.
    const std::size_t gone = std::min(m_trimmedSinceShown, m_lines);
    const auto& entries = m_log.Entries();
    if (gone == 0 && m_lines == entries.size())
        return;
    // One edit: the document lays itself out once for all the lines.
    QTextCursor edit(m_mess->document());
    edit.beginEditBlock();
    RemoveFirstLines(gone);
    m_trimmedSinceShown = 0;
    for (std::size_t i = std::min(m_lines, entries.size()); i < entries.size(); ++i)
        AppendLine(entries[i]);
    edit.endEditBlock();
    ScrollToEnd();
}

void TMonForm::AppendLine(const CardMonEntry& entry)
{
    QTextCursor cursor(m_mess->document());
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat format = FormatFor(entry.colour);
    // An empty document already has one block, so the first line formats that block instead of
    // opening a second.
    if (m_lines > 0)
        cursor.insertBlock(QTextBlockFormat(), format);
    else
        cursor.setBlockCharFormat(format);
    cursor.insertText(FromCp1252(entry.text), format);
    ++m_lines;
}

void TMonForm::RemoveFirstLines(std::size_t count)
{
    if (count == 0)
        return;
    QTextCursor cursor(m_mess->document());
    cursor.movePosition(QTextCursor::Start);
    if (count >= m_lines) {
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_lines = 0;
        return;
    }
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(count));
    cursor.removeSelectedText();
    m_lines -= count;
}

void TMonForm::ScrollToEnd()
{
    m_mess->moveCursor(QTextCursor::End);
    m_mess->ensureCursorVisible();
}

} // namespace kasse
