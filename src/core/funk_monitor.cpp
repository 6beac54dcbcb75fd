/*
 * Collects the monitor text in one string; both writing methods go through Add, which trims the
 * string and passes the piece to the observer.
 */
#include "funk_monitor.h"

namespace kasse {

void FunkMonLog::FunkMonLine(std::string_view text)
{
    if (!m_text.empty())
        Add("\r\n");
    Add(text);
}

void FunkMonLog::FunkMonAppend(std::string_view text)
{
    Add(text);
}

void FunkMonLog::Clear()
{
    m_text.clear();
    m_dropped = 0;
    if (m_observer)
        m_observer({});
}

void FunkMonLog::Add(std::string_view piece)
{
    m_text.append(piece);
    // Trimming starts only at twice kKeepBytes and cuts back to about one, so the costly erase
    // runs once per megabyte or so, not on each line.
    if (m_text.size() > 2 * kKeepBytes) {
        // The oldest lines go whole: the kept text starts after a line break.
        const std::size_t lineEnd = m_text.find("\r\n", m_text.size() - kKeepBytes);
        const std::size_t cut = lineEnd == std::string::npos ? m_text.size() - kKeepBytes : lineEnd + 2;
        m_text.erase(0, cut);
        m_dropped += cut;
    }
    if (m_observer)
        m_observer(piece);
}

} // namespace kasse
