/*
 * Turns an insertion into one delayed notification through a timer and reports a removal at once,
 * logging removals and the insertions that come from the reader.
 */
#include "card_monitor.h"

namespace kasse {

CardMonitor::CardMonitor(CardMonitorLog& log, std::unique_ptr<Timer> prellTimer)
    : m_log(log), m_prellTimer(std::move(prellTimer))
{
}

void CardMonitor::SetEventTarget(std::function<void()> modulePresent, std::function<void()> cardRemoved)
{
    m_modulePresent = std::move(modulePresent);
    m_cardRemoved = std::move(cardRemoved);
}

void CardMonitor::CardInserted(bool fromReader, std::chrono::milliseconds settle)
{
    if (m_prellTimer->Active())
        return;
    // Started before the scan runs, so a success the scan reports meanwhile meets the active timer
    // and is dropped instead of notifying twice.
    m_prellTimer->Start(settle, [this] { DebounceEnded(); });
    if (fromReader) {
        m_log.CardMonLine("Karte gesteckt", CardMonColour::Maroon);
        if (m_startCard)
            m_startCard();
    }
}

void CardMonitor::DebounceEnded()
{
    m_prellTimer->Stop();
    if (m_modulePresent)
        m_modulePresent();
}

void CardMonitor::CardRemoved()
{
    m_log.CardMonLine("Karte gezogen", CardMonColour::Maroon);
    if (m_cardRemoved)
        m_cardRemoved();
}

} // namespace kasse
