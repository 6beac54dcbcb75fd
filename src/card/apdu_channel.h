#pragma once

// Sends one command at a time to the selected reader and logs the exchange on the card
// monitor. Commands and answers cross as bytes; hex text is made here for the monitor,
// and taken as text only through SendApdu, which the tests use (the debug editor's
// edited text goes through Transmit as bytes, with the text kept for the monitor).

#include "card_monitor_log.h"
#include "core/result.h"
#include "protocol/apdu.h"
#include "reader_service.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kasse {

class ApduChannel
{
public:
    ApduChannel(ReaderService& readers, CardMonitorLog& log);
    ApduChannel(const ApduChannel&) = delete;
    ApduChannel& operator=(const ApduChannel&) = delete;

    // The answer, whatever its status word; none when no answer of at least the status
    // word came. The monitor shows the command as `shownAs` when given (the text the
    // operator typed, or a form the monitor has always shown), else as spaced hex; a
    // transport PIN is masked either way.
    std::optional<ResponseApdu> Transmit(const Bytes& command, std::string_view shownAs = {});

    // A typed command as hex text (the tests'): the answer's data bytes as spaced hex, the
    // status word removed. Only 90 00 counts as success; the failure names the status word
    // the card answered.
    Result<std::string> SendApdu(std::string_view commandText);

    ReaderService& Readers() { return m_readers; }
    CardMonitorLog& Log() { return m_log; }

    // The command as the monitor shows it: `shownAs` (spaced hex when empty), except
    // that the value bytes of a transport PIN element are masked.
    static std::string MonitorText(const Bytes& command, std::string_view shownAs);
    static std::string MonitorText(std::string_view commandText);

private:
    ReaderService& m_readers;
    CardMonitorLog& m_log;
};

} // namespace kasse
