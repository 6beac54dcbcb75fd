#include "browser_opener.h"

#include <QDesktopServices>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace kasse {

namespace {

constexpr int kPollMs = 100;

} // namespace

BrowserOpener::BrowserOpener(QString program, QObject* parent)
    : QObject(parent), m_program(std::move(program)), m_poll(new QTimer(this))
{
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, &BrowserOpener::Poll);
}

BrowserOpener::~BrowserOpener() = default;

void BrowserOpener::Open(const QUrl& url, std::function<void()> failed)
{
    std::string program = m_program.toStdString();
    std::string argument = url.toString(QUrl::FullyEncoded).toStdString();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
        m_running.push_back({pid, std::move(failed)});
        m_poll->start();
        return;
    }
    // Without xdg-open Qt may still know a way.
    if (!QDesktopServices::openUrl(url) && failed)
        QTimer::singleShot(0, this, std::move(failed));
}

void BrowserOpener::Poll()
{
    std::vector<std::function<void()>> failures;
    for (auto it = m_running.begin(); it != m_running.end();) {
        int status = 0;
        const pid_t ended = ::waitpid(it->pid, &status, WNOHANG);
        if (ended == 0) {
            ++it;
            continue;
        }
        // A child reaped elsewhere (-1) says nothing about the browser.
        const bool failed = ended == it->pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (failed && it->failed)
            failures.push_back(std::move(it->failed));
        it = m_running.erase(it);
    }
    if (m_running.empty())
        m_poll->stop();
    // Told after the list is settled: a message box runs the loop, which may open more.
    for (const auto& failed : failures)
        failed();
}

} // namespace kasse
