#pragma once

// What the card monitor does with card events: the 500 ms debounce of insertions and
// the two notifications to the main window (module present, card removed), delivered
// synchronously in the order the events came.

#include "card_monitor_log.h"
#include "timer.h"

#include <functional>
#include <memory>

namespace kasse {

class CardMonitor
{
public:
    static constexpr std::chrono::milliseconds kDebounce{500};

    CardMonitor(CardMonitorLog& log, std::unique_ptr<Timer> prellTimer);
    CardMonitor(const CardMonitor&) = delete;
    CardMonitor& operator=(const CardMonitor&) = delete;

    // The main window's two handlers; until set, nothing is delivered.
    void SetEventTarget(std::function<void()> modulePresent, std::function<void()> cardRemoved);
    // The reader scan a real insertion runs.
    void SetReaderScan(std::function<void()> startCard) { m_startCard = std::move(startCard); }

    // fromReader: a real event of the reader; false when the scan itself reports success.
    // The module-present notification follows after `settle` on the loop, never within
    // this call.
    void CardInserted(bool fromReader, std::chrono::milliseconds settle = kDebounce);
    void CardRemoved();

    CardMonitorLog& Log() { return m_log; }

private:
    void DebounceEnded();

    CardMonitorLog& m_log;
    std::unique_ptr<Timer> m_prellTimer;
    std::function<void()> m_modulePresent;
    std::function<void()> m_cardRemoved;
    std::function<void()> m_startCard;
};

} // namespace kasse
