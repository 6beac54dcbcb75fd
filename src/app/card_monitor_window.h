#pragma once

// The card monitor: shows the card monitor log, one coloured line per command, response
// and card event. The log keeps the lines; the window follows it line by line.

#include "card/card_monitor_log.h"

#include <QElapsedTimer>
#include <QWidget>

class QAction;
class QPlainTextEdit;

namespace kasse {

class TMonForm : public QWidget
{
    Q_OBJECT

public:
    // Puts the log's changes since the last showing into the control (it happens by
    // itself, at most four times a second, unless paced).
    void ShowPending();
    // Paced, the log's changes wait for ShowPending (a mass run's view timer calls it).
    void SetPaced(bool paced) { m_paced = paced; }
    explicit TMonForm(CardMonitorLog& log, QWidget* parent = nullptr);
    ~TMonForm() override;
    TMonForm(const TMonForm&) = delete;
    TMonForm& operator=(const TMonForm&) = delete;

    // The monitor control of the main menu: hiding the window this way keeps logging.
    void SetMonitor(bool logging, bool visible);

signals:
    // The close box ended logging; the main menu removes its tick.
    void closedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnLogChanged(const CardMonEntry* added, std::size_t trimmedLines);
    void AppendLine(const CardMonEntry& entry);
    void RemoveFirstLines(std::size_t count);
    void ScrollToEnd();

    CardMonitorLog& m_log;
    QPlainTextEdit* m_mess = nullptr;
    QAction* m_clearMess = nullptr;
    std::size_t m_lines = 0; // lines shown, so the first line gets no break before it
    std::size_t m_trimmedSinceShown = 0;
    bool m_showScheduled = false;
    bool m_paced = false;
    QElapsedTimer m_sinceShown;
    static constexpr qint64 kShowSpacingMs = 250;
};

} // namespace kasse
