#include "apdu_channel.h"

#include "apdu_text.h"

#include <thread>

namespace kasse {

namespace {

constexpr std::uint8_t kPinTag = 0xC3;
constexpr std::size_t kHeaderLength = 5; // CLA INS P1 P2 Lc

bool IsActivation(const Bytes& command)
{
    return command.size() > kHeaderLength && command[0] == 0x80 && command[1] == 0x42 && command[2] == 0x04;
}

} // namespace

ApduChannel::ApduChannel(ReaderService& readers, CardMonitorLog& log) : m_readers(readers), m_log(log) {}

std::string ApduChannel::MonitorText(std::string_view commandText)
{
    const Bytes command = ApduTextToBytes(commandText);
    if (!IsActivation(command))
        return std::string(commandText);

    // Walk the data elements up to the PIN element. Everything after its length byte is
    // the PIN, whatever that byte says (its four bits count only to 15), but for the
    // closing Le: a PIN is text and never holds a zero byte.
    std::vector<bool> masked(command.size(), false);
    bool anyMasked = false;
    std::size_t pos = kHeaderLength;
    while (pos + 1 < command.size()) {
        if (command[pos] == kPinTag) {
            std::size_t end = command.size();
            if (end > pos + 2 && command[end - 1] == 0x00)
                --end;
            for (std::size_t i = pos + 2; i < end; ++i)
                masked[i] = true;
            anyMasked = end > pos + 2;
            break;
        }
        pos += 2 + std::size_t{command[pos + 1]};
    }
    if (!anyMasked)
        return std::string(commandText);

    std::string text;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (i > 0)
            text.push_back(' ');
        text += masked[i] ? std::string("**") : ApduBytesToText({command[i]});
    }
    return text;
}

ApduResult ApduChannel::SendApdu(std::string_view commandText)
{
    std::this_thread::yield();
    m_log.CardMonPlainLine("Card,APDU;" + MonitorText(commandText));

    const auto response = m_readers.Transmit(ApduTextToBytes(commandText));
    if (!response || response->empty())
        return {};
    const std::string text = ApduBytesToText(*response);
    m_log.CardMonLine("Result;   " + text, CardMonColour::Black);
    if (response->size() < 2)
        return {};
    const auto statusWord =
        static_cast<std::uint16_t>((*response)[response->size() - 2] << 8 | response->back());
    if (statusWord != 0x9000)
        return {false, {}, statusWord};
    return {true, text.size() >= 6 ? text.substr(0, text.size() - 6) : std::string(), statusWord};
}

int ApduChannel::SendApdu(std::string_view commandText, std::string& response)
{
    ApduResult result = SendApdu(commandText);
    response = std::move(result.response);
    return result.ok ? 0 : -1;
}

} // namespace kasse
