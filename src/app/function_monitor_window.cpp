#include "function_monitor_window.h"

#include "core/message_texts.h"
#include "core/text_codec.h"
#include "fonts.h"
#include "language_tags.h"
#include "qt_text.h"
#include "rtf_text.h"
#include "window_keys.h"
#include "window_place.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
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
    KeepOnScreenWhenShown(this);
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
    // The last kMonitorLines lines only (Flush trims them; the control's own limit lays
    // out every line it drops); the note says so.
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
    // Escape closes it as its close box does.
    InstallDialogKeys(this);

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

Status TFunkMonForm::WriteLogFile(const QString& fileName) const
{
    // Written beside the target and renamed over it, so a failed save leaves the old file.
    QSaveFile file(fileName);
    const auto write = [&file](const std::string& text) {
        return file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
    };
    const auto failed = [&file] { return Status::Failure(file.errorString().toStdString()); };
    if (!file.open(QIODevice::WriteOnly) || !write(RtfWriter::Head()))
        return failed();
    // The whole log, also the lines the window no longer holds, piece by piece.
    RtfWriter writer;
    bool written = true;
    const Status read =
        m_log.ReadAll([&](std::string_view piece) { return written = write(writer.Body(piece)); });
    if (!read)
        return read;
    if (!written || !write(RtfWriter::Tail()) || !file.commit())
        return failed();
    return {};
}

void TFunkMonForm::SaveLog()
{
    const QString fileName = m_askFileName ? m_askFileName() : QString();
    if (fileName.isEmpty())
        return;
    if (const Status written = WriteLogFile(fileName); !written)
        QMessageBox::critical(this, windowTitle(),
                              fileName + QStringLiteral(":\n") +
                                  QString::fromStdString(MessageToUtf8(written.error())));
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
        m_stale = true;
        m_pending.clear();
        return;
    }
    AddPending(piece);
    // Pieces come many to a sale: they reach the control together once the loop turns,
    // and at most four times a second while a mass run writes faster than anyone reads.
    if (!m_flushScheduled && !m_paced) {
        m_flushScheduled = true;
        const qint64 since = m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : kFlushSpacingMs;
        QTimer::singleShot(static_cast<int>(std::max<qint64>(0, kFlushSpacingMs - since)), this, [this] {
            m_flushScheduled = false;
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
    const bool atEnd = bar->value() == bar->maximum();
    std::string_view pending(m_pending);
    // More lines than the control holds: the older ones would go again at once, so only
    // the tail goes in, in place of what the control showed.
    std::size_t breaks = 0;
    for (std::size_t at = pending.size(); at > 0;) {
        at = pending.rfind('\n', at - 1);
        if (at == std::string_view::npos)
            break;
        if (++breaks == static_cast<std::size_t>(kMonitorLines)) {
            pending.remove_prefix(at + 1);
            m_mon->clear();
            break;
        }
    }
    QTextCursor cursor(m_mon->document());
    cursor.movePosition(QTextCursor::End);
    if (m_screenLine) {
        QString text;
        std::size_t start = 0;
        while (start <= pending.size()) {
            const std::size_t end = std::min(pending.find('\n', start), pending.size());
            if (start > 0)
                text += QLatin1Char('\n');
            text += QString::fromStdString(m_screenLine(pending.substr(start, end - start)));
            start = end + 1;
        }
        cursor.insertText(text);
    } else {
        cursor.insertText(FromCp1252(pending));
    }
    m_pending.clear();
    TrimToTail();
    ShowNote();
    // Follow the end only when the reader is there; otherwise leave the view alone.
    if (atEnd)
        bar->setValue(bar->maximum());
}

void TFunkMonForm::TrimToTail()
{
    QTextDocument* document = m_mon->document();
    const int surplus = document->blockCount() - kMonitorLines;
    if (surplus <= 0)
        return;
    // Inside an edit block the cursor lays out no line on its way.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(document->findBlockByNumber(surplus).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

void TFunkMonForm::ShowNote()
{
    const bool tailOnly = m_mon->document()->blockCount() >= kMonitorLines || m_log.SpilledBytes() > 0 ||
                          m_log.DroppedBytes() > 0;
    if (!tailOnly) {
        m_note->hide();
        return;
    }
    // Lines the disk could not take are gone; otherwise Speichern still has them all.
    const bool dropped = m_log.DroppedBytes() > 0;
    QString text =
        m_langText ? m_langText(dropped ? msg::kMonitorLinesKept : msg::kMonitorTailShown) : QString();
    if (text.isEmpty())
        text = dropped ? QStringLiteral("The monitor shows the last %1 lines; older ones were dropped.")
                       : QStringLiteral("The monitor shows the last %1 lines; Save writes the whole log.");
    m_note->setText(text.replace(QStringLiteral("%1"), QString::number(kMonitorLines)));
    m_note->show();
}

void TFunkMonForm::LanguageChanged()
{
    if (m_note->isVisible())
        ShowNote();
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
