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
#include <functional>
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

    // The answer, whatever its status word; a failure when no answer of at least the
    // status word came, with the reader's reason (a PC/SC failure with its code, also on
    // the monitor in red). The monitor shows the command as `shownAs` when given (the text
    // the operator typed, or a form the monitor has always shown), else as spaced hex; a
    // transport PIN is masked either way. A card found reset is connected again at once;
    // its application is selected anew (SetReselect) before the next command.
    Result<ResponseApdu> Transmit(const Bytes& command, std::string_view shownAs = {});

    // Commands that belong together (a TRANSACTION and its VERIFY SIGNATURE, the chained
    // HASH blocks, a SELECT and its READ BINARY) for the scope's life: one transaction of
    // the reader, so that no other program's command or reset comes between them.
    // Sequences inside one another are one.
    class Sequence
    {
    public:
        explicit Sequence(ApduChannel& channel);
        ~Sequence();
        Sequence(const Sequence&) = delete;
        Sequence& operator=(const Sequence&) = delete;
        // The card was reset (and connected again) since the sequence began.
        bool CardWasReset() const { return m_channel.m_resets != m_resetsBefore; }

    private:
        ApduChannel& m_channel;
        int m_resetsBefore = 0;
        bool m_begun = false;
    };

    // Run after a reset, before the next command: the module's application selected again.
    void SetReselect(std::function<void()> reselect) { m_reselect = std::move(reselect); }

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
    // The reader told the card was reset: the connection taken up again.
    void Reconnect();

    ReaderService& m_readers;
    CardMonitorLog& m_log;
    std::function<void()> m_reselect;
    int m_resets = 0;
    bool m_selectionLost = false;
    bool m_reselecting = false;
    int m_sequenceDepth = 0;
};

// Whether a sequence may be sent again after the card was reset in its middle: only
// where the module counts and signs nothing (never a TRANSACTION or a REPORT).
enum class Repeat
{
    AfterReset,
    Never,
};

// `steps` (giving a Result or a Status) as one sequence; when the card was reset in
// between, once more from the start if `repeat` allows (also where the steps made do
// without an answer the reset cost).
template <typename Steps>
auto RunSequence(ApduChannel& channel, Repeat repeat, Steps&& steps) -> decltype(steps())
{
    for (int attempt = 1;; ++attempt) {
        const ApduChannel::Sequence sequence(channel);
        auto result = steps();
        if (repeat == Repeat::Never || attempt == 2 || !sequence.CardWasReset())
            return result;
    }
}

} // namespace kasse
