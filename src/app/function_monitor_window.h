#pragma once

// The function monitor: shows the last lines of the log in which the encoders write what
// they put into each record, and saves all of it as a rich-text document.

#include "core/funk_monitor.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

class QAction;
class QLabel;
class QPlainTextEdit;

namespace kasse {

class TFunkMonForm : public QWidget
{
    Q_OBJECT

public:
    explicit TFunkMonForm(FunkMonLog& log, QWidget* parent = nullptr);
    ~TFunkMonForm() override;
    TFunkMonForm(const TFunkMonForm&) = delete;
    TFunkMonForm& operator=(const TFunkMonForm&) = delete;

    // Asks for the file "Speichern" writes to; an empty name means cancelled.
    // The default is the save dialog `LogSave`.
    void SetFileNameAsker(std::function<QString()> askFileName);
    // Writes the whole log as RTF, replacing the file whole; a failure says the file
    // system's message (UTF-8).
    Status WriteLogFile(const QString& fileName) const;
    // Shows Windows-1252 lines with the letters of the language file (LangTable::ScreenLine).
    // The language's numbered texts for the window's note.
    void SetLangText(std::function<QString(int)> langText) { m_langText = std::move(langText); }
    void SetScreenLine(std::function<std::string(std::string_view)> screenLine)
    {
        m_screenLine = std::move(screenLine);
    }
    // Puts what was logged since the last turn of the loop into the control (it happens
    // by itself while the window is shown).
    void Flush();
    // The note over the log follows the interface language.
    void LanguageChanged();
    // Paced, what is logged waits for Flush (a mass run's view timer calls it).
    void SetPaced(bool paced) { m_paced = paced; }

public slots:
    // "Speichern": ask for a file and write the log; failures are shown in a message box.
    void SaveLog();

signals:
    // The close box hid the window; the main menu removes its tick.
    void closedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OnAppended(std::string_view piece);
    void AddPending(std::string_view piece);
    QString AskWithDialog();
    // The control anew from the log's kept part (after the window was hidden).
    void Reload();
    // Says that the window shows only the log's last lines, while it does.
    void ShowNote();
    // The control keeps the last kMonitorLines lines.
    void TrimToTail();

    FunkMonLog& m_log;
    QPlainTextEdit* m_mon = nullptr;
    std::function<QString()> m_askFileName;
    std::function<std::string(std::string_view)> m_screenLine;
    std::function<QString(int)> m_langText;
    QLabel* m_note = nullptr;
    // Pieces came while hidden and were not kept: the next showing reloads.
    bool m_stale = false;
    // The last piece ended in CR: an LF opening the next piece belongs to that break.
    bool m_pendingCr = false;
    // Logged, line breaks already converted, not yet in the control.
    std::string m_pending;
    bool m_flushScheduled = false;
    bool m_paced = false;
    QElapsedTimer m_sinceFlush;
};

} // namespace kasse
