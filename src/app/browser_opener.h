#pragma once

// Opens a page in the web browser through xdg-open and says when that failed. Qt's own
// opener only reports whether xdg-open could be started, not that it found no browser.

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

#include <sys/types.h>

class QTimer;

namespace kasse {

class BrowserOpener : public QObject
{
    Q_OBJECT

public:
    // `program` is looked up in PATH.
    explicit BrowserOpener(QString program = QStringLiteral("xdg-open"), QObject* parent = nullptr);
    // An opener still running is left to run: it may be the browser itself by now.
    ~BrowserOpener() override;
    BrowserOpener(const BrowserOpener&) = delete;
    BrowserOpener& operator=(const BrowserOpener&) = delete;

    // Starts the opener for `url`. `failed` is called later, on this thread, when it
    // cannot be started (and Qt's opener fails too) or ends with an error.
    void Open(const QUrl& url, std::function<void()> failed);

private:
    struct Running
    {
        pid_t pid;
        std::function<void()> failed;
    };

    void Poll();

    QString m_program;
    std::vector<Running> m_running;
    QTimer* m_poll = nullptr;
};

} // namespace kasse
