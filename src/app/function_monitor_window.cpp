/*
 * Shows a text log in a read-only control and saves it as RTF. While the window is visible,
 * OnAppended passes each piece to AddPending, which converts line breaks into m_pending, and a
 * timer lets Flush write that buffer to the control. While it is hidden, pieces only set m_stale,
 * and the next showing rebuilds the control from the log through Reload. Saving reads the log and
 * not the control, so it does not depend on what is on screen. The log must outlive the window.
 */
#include "function_monitor_window.h"

#include "core/message_texts.h"
#include "fonts.h"
#include "qt_text.h"
#include "rtf_text.h"
#include "tags.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kasse {

namespace {

constexpr int kMonitorLines = 20000;
constexpr qint64 kFlushSpacingMs = 250;

} // namespace

TFunkMonForm::TFunkMonForm(FunkMonLog& log, QWidget* parent)
    : QWidget(parent, Qt::Window), m_log(log), m_askFileName([this] { return AskWithDialog(); })
{
    setObjectName(QStringLiteral("FunkMonForm"));
    setWindowTitle(QStringLiteral("Kasse-Monitor"));
    SetTag(this, 22, TagKind::Form);
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* menuBar = new QMenuBar(this);
    QAction* save = menuBar->addAction(QStringLiteral("Speichern"));
    save->setObjectName(QStringLiteral("Speichern"));
    SetTag(save, 51, TagKind::MenuItem);
    connect(save, &QAction::triggered, this, &TFunkMonForm::SaveLog);
    QAction* clear = menuBar->addAction(QStringLiteral("Löschen"));
    clear->setObjectName(QStringLiteral("Loeschen"));
    SetTag(clear, 52, TagKind::MenuItem);
    connect(clear, &QAction::triggered, this, [this] { m_log.Clear(); });

    m_mon = new QPlainTextEdit(this);
    m_mon->setObjectName(QStringLiteral("Mon"));
    m_mon->setReadOnly(true);
    m_mon->setFont(CourierNewFont());
    m_mon->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_mon->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_mon->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_mon->setUndoRedoEnabled(false);
    // The recent part only, as the log keeps it; the note says so once lines went.
    m_mon->setMaximumBlockCount(kMonitorLines);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("MonNote"));
    m_note->setWordWrap(true);
    m_note->setMargin(3);
    m_note->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menuBar);
    layout->addWidget(m_note);
    layout->addWidget(m_mon);
    resize(600, 400);

    // The log's text goes in before the observer is set, so it is taken once and later pieces
    // follow it.
    AddPending(m_log.Text());
    Flush();
    m_log.SetObserver([this](std::string_view piece) { OnAppended(piece); });
}

TFunkMonForm::~TFunkMonForm()
{
    m_log.SetObserver(nullptr);
}

void TFunkMonForm::SetFileNameAsker(std::function<QString()> askFileName)
{
    m_askFileName = std::move(askFileName);
}

bool TFunkMonForm::WriteLogFile(const QString& fileName, QString& error) const
{
    const std::string rtf = RtfDocument(m_log.Text());
    // Written beside the target and renamed over it, so a failed save leaves the old file.
    QSaveFile file(fileName);
    // A short write counts as a failure. Leaving without a successful commit() discards the
    // temporary file.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(rtf.data(), static_cast<qint64>(rtf.size())) != static_cast<qint64>(rtf.size()) ||
        !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

void TFunkMonForm::SaveLog()
{
    const QString fileName = m_askFileName ? m_askFileName() : QString();
    if (fileName.isEmpty())
        return;
    QString error;
    if (!WriteLogFile(fileName, error))
        QMessageBox::critical(this, windowTitle(), fileName + QStringLiteral(":\n") + error);
}

// Closing leaves the observer in place; what arrives afterwards marks the control as stale.
void TFunkMonForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit closedByUser();
}

void TFunkMonForm::OnAppended(std::string_view piece)
{
    // Clear tells with an empty piece once the log is empty.
    if (piece.empty()) {
        // An empty piece while the log still has text changes nothing. On a real clear m_pendingCr
        // goes too, or an LF opening the new text would be swallowed.
        if (m_log.Text().empty()) {
            m_pending.clear();
            m_mon->clear();
            m_pendingCr = false;
            m_stale = false;
            m_note->hide();
        }
        return;
    }
    // Hidden, the window keeps nothing: showing it takes the log's recent part anew.
    if (!isVisible()) {
        // Text still pending can go as well, since Reload starts again from the log's text.
        m_stale = true;
        m_pending.clear();
        return;
    }
    AddPending(piece);
    // Pieces come many to a sale: they reach the control together once the loop turns,
    // and at most four times a second while a mass run writes faster than anyone reads.
    if (!m_flushScheduled) {
        m_flushScheduled = true;
        // A flush 90 ms ago gives a delay of 160 ms; with none yet the delay is 0.
        const qint64 since = m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : kFlushSpacingMs;
        QTimer::singleShot(static_cast<int>(std::max<qint64>(0, kFlushSpacingMs - since)), this, [this] {
            m_flushScheduled = false;
            // The window may have been hidden since the timer was set; showEvent then does the
            // flush.
            if (isVisible())
                Flush();
        });
    }
}

void TFunkMonForm::Reload()
{
    // Cleared before Flush is called below, which would otherwise call Reload again without end.
    m_stale = false;
    m_pending.clear();
    m_pendingCr = false;
    m_mon->clear();
    AddPending(m_log.Text());
    Flush();
}

void TFunkMonForm::AddPending(std::string_view piece)
{
    // CR LF, a lone CR and a lone LF are each one line break, also when a CR LF is
    // split between two pieces.
    m_pending.reserve(m_pending.size() + piece.size());
    for (const char c : piece) {
        // A piece "a" CR followed by a piece LF "b" ends up as a, one break, b: the CR already
        // added the break and the LF is skipped. CR CR LF gives two breaks.
        if (c == '\n' && m_pendingCr) {
            m_pendingCr = false;
            continue;
        }
        m_pendingCr = c == '\r';
        m_pending += (c == '\r') ? '\n' : c;
    }
}

void TFunkMonForm::Flush()
{
    if (m_stale) {
        Reload();
        return;
    }
    if (m_pending.empty())
        return;
    m_sinceFlush.start();
    QScrollBar* bar = m_mon->verticalScrollBar();
    // Read before the insert, which raises the maximum and would make a reader at the end look
    // scrolled up.
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor cursor(m_mon->document());
    cursor.movePosition(QTextCursor::End);
    if (m_screenLine) {
        QString text;
        std::size_t start = 0;
        // The <= lets a closing line break through: for "ab" plus a break the size is 3, the first
        // round takes ab, and the second, at start 3, adds the break and an empty line. Without it
        // the next piece would run on in the same line.
        while (start <= m_pending.size()) {
            const std::size_t end = std::min(m_pending.find('\n', start), m_pending.size());
            if (start > 0)
                text += QLatin1Char('\n');
            text +=
                QString::fromStdString(m_screenLine(std::string_view(m_pending).substr(start, end - start)));
            start = end + 1;
        }
        cursor.insertText(text);
    } else {
        cursor.insertText(FromCp1252(m_pending));
    }
    m_pending.clear();
    // The control holds at most kMonitorLines blocks, so reaching that count means it is full.
    // Once shown, the note stays until the log is cleared.
    if (!m_note->isVisible() &&
        (m_mon->document()->blockCount() >= kMonitorLines || m_log.DroppedBytes() > 0)) {
        const QString text = m_langText ? m_langText(msg::kMonitorLinesKept) : QString();
        m_note->setText(text.isEmpty()
                            ? QStringLiteral("The monitor shows the last %1 lines; older ones were dropped.")
                                  .arg(kMonitorLines)
                            : QString(text).replace(QStringLiteral("%1"), QString::number(kMonitorLines)));
        m_note->show();
    }
    // Follow the end only when the reader is there; otherwise leave the view alone.
    if (atEnd)
        bar->setValue(bar->maximum());
}

// Brings in what was held back while hidden: the rest of m_pending, or a full reload if m_stale is
// set.
void TFunkMonForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Flush();
}

QString TFunkMonForm::AskWithDialog()
{
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("LogSave"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setNameFilters({QStringLiteral("*.txt"), QStringLiteral("*")});
    // Cancelling gives an empty name, on which SaveLog returns without writing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace kasse
