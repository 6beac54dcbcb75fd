#include "apdu_channel.h"

#include "protocol/hex.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"

#include <thread>

namespace kasse {

namespace {

constexpr std::size_t kHeaderLength = 5; // CLA INS P1 P2 Lc
constexpr std::string_view kNoAnswer = "the card gave no answer";

bool IsActivation(const Bytes& command)
{
    return command.size() > kHeaderLength && command[0] == 0x80 && command[1] == 0x42 && command[2] == 0x04;
}

// The first byte of the PIN and the end of what is masked; none when there is no PIN.
// Everything after the PIN element's length byte is the PIN, whatever that byte says
// (its four bits count only to 15), but for the closing Le: a PIN is text and never holds
// a zero byte.
std::optional<std::pair<std::size_t, std::size_t>> PinBytes(const Bytes& command)
{
    // Elements are stepped over by their length bytes only; a length past the end ends
    // the walk, as the padded reading does.
    TlvReader elements(command, TlvMode::Padded, kHeaderLength);
    while (elements.HeaderFits()) {
        const std::size_t at = elements.Pos();
        if (command[at] == tag::kPin) {
            std::size_t end = command.size();
            if (end > at + 2 && command[end - 1] == 0x00)
                --end;
            if (end <= at + 2)
                return std::nullopt;
            return std::make_pair(at + 2, end);
        }
        elements.Next();
    }
    return std::nullopt;
}

} // namespace

ApduChannel::ApduChannel(ReaderService& readers, CardMonitorLog& log) : m_readers(readers), m_log(log) {}

std::string ApduChannel::MonitorText(const Bytes& command, std::string_view shownAs)
{
    const auto pin = IsActivation(command) ? PinBytes(command) : std::nullopt;
    if (!pin)
        return shownAs.empty() ? SpacedHex(command) : std::string(shownAs);
    std::string text;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (i > 0)
            text.push_back(' ');
        text += i >= pin->first && i < pin->second ? std::string("**") : HexDigits(command[i], 2);
    }
    return text;
}

std::string ApduChannel::MonitorText(std::string_view commandText)
{
    return MonitorText(ParseHexText(commandText), commandText);
}

Result<ResponseApdu> ApduChannel::Transmit(const Bytes& command, std::string_view shownAs)
{
    std::this_thread::yield();
    if (m_selectionLost && m_reselect && !m_reselecting) {
        m_selectionLost = false;
        m_reselecting = true;
        m_reselect();
        m_reselecting = false;
    }
    m_log.CardMonPlainLine("Card,APDU;" + MonitorText(command, shownAs));

    const CardReply reply = m_readers.Transmit(command);
    if (!reply.bytes || reply.bytes->empty()) {
        const std::string& why = reply.status.why;
        if (!why.empty())
            m_log.CardMonLine(why, CardMonColour::Red);
        if (reply.status.kind == ReaderStatus::Kind::CardReset)
            Reconnect();
        return Result<ResponseApdu>::Failure(why.empty() ? std::string(kNoAnswer)
                                                         : std::string(kNoAnswer) + ": " + why);
    }
    m_log.CardMonLine("Result;   " + SpacedHex(*reply.bytes), CardMonColour::Black);
    auto answer = ResponseApdu::FromBytes(*reply.bytes);
    if (!answer)
        return Result<ResponseApdu>::Failure(std::string(kNoAnswer));
    return std::move(*answer);
}

void ApduChannel::Reconnect()
{
    const ReaderStatus again = m_readers.Reconnect();
    if (!again) {
        m_log.CardMonLine(again.why, CardMonColour::Red);
        return;
    }
    m_log.CardMonLine("Verbindung zur Karte neu aufgenommen", CardMonColour::Maroon);
    ++m_resets;
    m_selectionLost = true;
}

ApduChannel::Sequence::Sequence(ApduChannel& channel) : m_channel(channel)
{
    if (m_channel.m_sequenceDepth++ > 0) {
        m_resetsBefore = m_channel.m_resets;
        return;
    }
    ReaderStatus begun = m_channel.m_readers.BeginTransaction();
    if (begun.kind == ReaderStatus::Kind::CardReset) {
        m_channel.m_log.CardMonLine(begun.why, CardMonColour::Red);
        m_channel.Reconnect();
        begun = m_channel.m_readers.BeginTransaction();
    }
    // Without one the commands go out all the same; what fails then tells itself.
    if (!begun && !begun.why.empty())
        m_channel.m_log.CardMonLine(begun.why, CardMonColour::Red);
    m_begun = static_cast<bool>(begun);
    m_resetsBefore = m_channel.m_resets;
}

ApduChannel::Sequence::~Sequence()
{
    if (--m_channel.m_sequenceDepth == 0 && m_begun)
        m_channel.m_readers.EndTransaction();
}

Result<std::string> ApduChannel::SendApdu(std::string_view commandText)
{
    using R = Result<std::string>;
    const auto answer = Transmit(ParseHexText(commandText), commandText);
    if (!answer) {
        // A sentence of its own here.
        std::string why = answer.error();
        if (!why.empty() && why.front() >= 'a' && why.front() <= 'z')
            why.front() = static_cast<char>(why.front() - 'a' + 'A');
        return R::Failure(why);
    }
    if (!answer->Ok())
        return R::Failure("The card answered " + HexDigits(answer->StatusWord(), 4));
    return SpacedHex(answer->Data());
}

} // namespace kasse
