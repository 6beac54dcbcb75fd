/*
 * Keeps the log lines with a running character count and drops the oldest ones when the count
 * grows too large, telling the observer after each change.
 */
#include "card_monitor_log.h"

namespace kasse {

namespace {

constexpr std::size_t kLineBreak = 2; // CR LF

} // namespace

void CardMonitorLog::CardMonLine(std::string_view text, CardMonColour colour)
{
    if (!m_logging)
        return;
    std::size_t trimmed = 0;
    // Checked before adding: at 32001 characters the 11 oldest lines go first, at 32000 none.
    if (m_characters > kTrimAbove) {
        while (trimmed < kTrimLines && !m_entries.empty()) {
            m_characters -= m_entries.front().text.size() + kLineBreak;
            m_entries.pop_front();
            ++trimmed;
        }
    }
    m_entries.push_back({text.empty() ? std::string(" ") : std::string(text), colour});
    // Must mirror the subtraction made when trimming: "abc" counts 5 both times.
    m_characters += m_entries.back().text.size() + kLineBreak;
    if (m_observer)
        m_observer(&m_entries.back(), trimmed);
}

void CardMonitorLog::Clear()
{
    m_entries.clear();
    m_characters = 0;
    if (m_observer)
        m_observer(nullptr, 0);
}

std::string CardMonitorLog::Text() const
{
    std::string text;
    text.reserve(m_characters);
    for (const auto& entry : m_entries) {
        text += entry.text;
        text += "\r\n";
    }
    return text;
}

} // namespace kasse
