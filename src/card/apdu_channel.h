#pragma once

// Sends one command at a time to the selected reader and logs the exchange. Only the
// status word 90 00 counts as success.

#include "card_monitor_log.h"
#include "reader_service.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kasse {

struct ApduResult
{
    bool ok = false;
    std::string response; // data bytes as text, status word removed; empty on failure
    // SW1 SW2 as the card answered them; 0 when no answer came.
    std::uint16_t statusWord = 0;
};

class ApduChannel
{
public:
    ApduChannel(ReaderService& readers, CardMonitorLog& log);
    ApduChannel(const ApduChannel&) = delete;
    ApduChannel& operator=(const ApduChannel&) = delete;

    ApduResult SendApdu(std::string_view commandText);
    // 0 success, -1 failure, with the same response text.
    int SendApdu(std::string_view commandText, std::string& response);

    ReaderService& Readers() { return m_readers; }
    CardMonitorLog& Log() { return m_log; }

    // The command as the monitor shows it: the caller's text, except that the value
    // bytes of a transport PIN element are masked.
    static std::string MonitorText(std::string_view commandText);

private:
    ReaderService& m_readers;
    CardMonitorLog& m_log;
};

} // namespace kasse
