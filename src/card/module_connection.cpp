#include "module_connection.h"

#include "core/amounts.h"
#include "core/base_codec.h"
#include "core/xml_text.h"
#include "embedded_provider.h"
#include "protocol/apdu.h"
#include "protocol/hex.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"

#include <cstdio>
#include <optional>

namespace kasse {

namespace {

constexpr const char* kNotConnected = "Verbindung zur Karte kann nicht hergestellt werden ";

// CardBusy for the length of one card operation, whichever way it ends.
class BusyScope
{
public:
    explicit BusyScope(bool& busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& m_busy;
};

// The value of the next element, read strictly.
std::optional<Bytes> NextValue(TlvReader& elements)
{
    auto e = elements.Next();
    if (!e)
        return std::nullopt;
    return std::move(e->value);
}

// SELECT by name (P1 04) or by file id (P1 00, no answer data: P2 0C), with Lc.
Bytes SelectCommand(std::uint8_t p1, std::uint8_t p2, const Bytes& name)
{
    Bytes command = {0x00, 0xA4, p1, p2, static_cast<std::uint8_t>(name.size())};
    command.insert(command.end(), name.begin(), name.end());
    return command;
}

// A command the module connection sends; the monitor shows it as spaced hex.
std::optional<ResponseApdu> OkAnswer(ApduChannel& channel, const Bytes& command,
                                     std::string_view shownAs = {})
{
    auto answer = channel.Transmit(command, shownAs);
    if (!answer || !answer->Ok())
        return std::nullopt;
    return answer;
}

std::string Chars(const Bytes& value)
{
    return std::string(value.begin(), value.end());
}

} // namespace

int ModuleGenerationFromVersion(std::string_view versionText)
{
    if (versionText.find("T.1.1") != std::string_view::npos)
        return 1;
    if (versionText.find("T.2") != std::string_view::npos)
        return 2;
    return 0;
}

std::string LifeCycleName(std::string_view stateCode, std::string_view languageCode)
{
    static constexpr const char* kNames[][3] = {
        // German, English, French (Windows-1252)
        {" - initialisiert", " - initialized", " - initialis\xE9"},
        {" - personalisiert", " - personalized", " - personnalis\xE9"},
        {" - aktiviert", " - activated", " - activ\xE9"},
        {" - deaktiviert", " - deactivated", " - deactiv\xE9"},
        {" - undefiniert", " - undefined",
         " - non d\xE9"
         "fini"},
    };
    const std::size_t language = languageCode == "uk" ? 1 : languageCode == "fr" ? 2 : 0;
    std::size_t state = 4;
    if (stateCode == "01")
        state = 0;
    else if (stateCode == "02")
        state = 1;
    else if (stateCode == "03")
        state = 2;
    else if (stateCode == "04")
        state = 3;
    return kNames[state][language];
}

ModuleConnection::ModuleConnection(ApduChannel& channel, CardMonitor& monitor)
    : m_channel(channel), m_monitor(monitor)
{
}

int ModuleConnection::ResetReaders()
{
    if (m_cardBusy)
        return 1;
    m_channel.Readers().Initialise();
    return 0;
}

int ModuleConnection::StartCard()
{
    if (m_cardBusy)
        return 1;
    ResetReaders();
    Line("Start-Card", CardMonColour::Blue);
    m_cardBusy = true;

    ReaderService& readers = m_channel.Readers();
    const std::vector<std::string> names = readers.ReaderList();
    Line("Anzahl der angeschlossenen Leser " + HexDigits(names.size(), 2), CardMonColour::Maroon);
    if (names.empty()) {
        m_cardBusy = false;
        return -2;
    }

    int result = -1;
    bool builtIn = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        readers.UseReaderNum(static_cast<int>(i));
        Line("Teste Leseger\xE4t ", CardMonColour::Maroon);
        Line(names[i], CardMonColour::Maroon);
        bool failed = false;
        if (!readers.Open() || !readers.Connect()) {
            Line("Leseger\xE4t kann nicht ge\xF6"
                 "ffnet werden ",
                 CardMonColour::Red);
            failed = true;
        }
        if (readers.AttrCardATR().empty()) {
            Line(kNotConnected, CardMonColour::Red);
            failed = true;
        }
        if (!failed) {
            if (SelectApplication()) {
                Line("ZEM gefunden in " + names[i], CardMonColour::Maroon);
                result = 0;
                builtIn = names[i] == kEmbeddedReaderName;
                break;
            }
            Line("keine ZEM in " + names[i], CardMonColour::Maroon);
            if (last) {
                Line(kNotConnected, CardMonColour::Red);
                break;
            }
        } else if (last) {
            break;
        }
        readers.Close();
    }

    m_cardBusy = false;
    CardEventHandlers handlers;
    handlers.inserted = [this] { m_monitor.CardInserted(true); };
    handlers.removed = [this] { m_monitor.CardRemoved(); };
    readers.SetEventHandlers(std::move(handlers));
    // The built-in slot has no contacts to settle: its module is there at once.
    if (result == 0)
        m_monitor.CardInserted(false, builtIn ? std::chrono::milliseconds(0) : CardMonitor::kDebounce);
    return result;
}

bool ModuleConnection::SelectApplication()
{
    Line("ZEM-Anwendung ausw\xE4hlen", CardMonColour::Blue);
    return OkAnswer(m_channel, SelectCommand(0x04, 0x00, kZemApplicationId)).has_value();
}

bool ModuleConnection::ReadZemStatus()
{
    Line("ZEM-Status", CardMonColour::Blue);
    const auto answer = OkAnswer(m_channel, {0x00, 0xCA, 0x01, getdata::kStatus, 0x00});
    if (!answer)
        return false;
    const Bytes& response = answer->Data();
    if (response.size() < 3)
        return false;

    // Fill a copy; the stored values change only when the whole response was sound.
    ZemStatus status = m_status;
    status.stateCode = HexDigits(response[2], 2);
    status.lifeCycle = status.stateCode + LifeCycleName(status.stateCode, m_languageCode);

    TlvReader elements(response, TlvMode::Strict, 3);
    std::optional<Bytes> values[8];
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == 5 && elements.PeekTag() == tag::kReportNo) {
            const auto d5 = NextValue(elements);
            if (!d5)
                return false;
            status.elementD5 = BigEndianToDecimal(*d5);
        }
        values[i] = NextValue(elements);
        if (!values[i])
            return false;
    }
    const std::string month = BcdToDigits(*values[5]);
    if (month.size() < 6)
        return false;
    status.zemVersion = Chars(*values[0]);
    status.tpId = Chars(*values[1]);
    // Both go into every journal's parameters block, which cannot hold control characters.
    if (FindControlChar(status.zemVersion) || FindControlChar(status.tpId))
        return false;
    status.tpIdNo = BigEndianToDecimal(*values[2]);
    status.element4 = BytesToHex(*values[3]);
    status.element5 = BigEndianToDecimal(*values[4]);
    status.element6 = month.substr(4, 2) + "/" + month.substr(0, 4);
    status.element7 = BigEndianToDecimal(*values[6]);
    status.element8 = BigEndianToDecimal(*values[7]);
    m_status = std::move(status);

    m_moduleGeneration = ModuleGenerationFromVersion(m_status.zemVersion);
    if (m_moduleGeneration > 1) {
        ReadHashLength();
        ReadAlgorithms();
    }
    return true;
}

bool ModuleConnection::ReadHashLength()
{
    Line("GET DATA Hash Length", CardMonColour::Blue);
    const auto answer = OkAnswer(m_channel, {0x00, 0xCA, 0x01, getdata::kHashLength, 0x00});
    if (!answer || answer->Data().size() < 3)
        return false;
    m_status.hashLength = std::to_string(answer->Data()[2]);
    return true;
}

bool ModuleConnection::ReadAlgorithms()
{
    Line("GET DATA Cryptographic Algorithms", CardMonColour::Blue);
    const auto answer = OkAnswer(m_channel, {0x00, 0xCA, 0x01, getdata::kAlgorithms, 0x00});
    if (!answer)
        return false;
    TlvReader elements(answer->Data(), TlvMode::Strict);
    std::string text;
    for (int i = 0; i < 3; ++i) {
        const auto value = NextValue(elements);
        if (!value)
            return false;
        text += (i > 0 ? " " : "") + BytesToHex(*value);
    }
    m_status.algorithms = text;
    return true;
}

std::vector<Cp1252> ModuleConnection::ZemStatusLines(const LangTable& lang) const
{
    const auto& s = m_status;
    std::vector<Cp1252> lines = {
        "",
        "\t  " + lang.LangText(60),
        "",
        lang.LangText(63) + "\t\t" + s.lifeCycle,
        lang.LangText(61) + "\t\t\t" + s.zemVersion,
        lang.LangText(42) + "\t\t" + s.tpId,
        lang.LangText(43) + "\t\t" + s.tpIdNo,
        lang.LangText(64) + "\t\t" + s.element4,
        lang.LangText(65) + "\t\t" + s.element5,
        lang.LangText(66) + "\t\t" + s.element6,
        lang.LangText(67) + "\t\t" + s.element7,
        lang.LangText(68) + "\t" + s.element8,
    };
    if (m_moduleGeneration > 1) {
        lines.push_back("");
        lines.push_back(lang.LangText(80) + "\t\t" + s.hashLength);
        lines.push_back(lang.LangText(81) + "\t" + s.algorithms);
    }
    return lines;
}

bool ModuleConnection::SelectCertificateFile()
{
    return OkAnswer(m_channel, SelectCommand(0x00, 0x0C, kCertificateFileId)).has_value();
}

int ModuleConnection::ReadCertificate(Bytes& certificate)
{
    if (m_cardBusy)
        return 1;
    const BusyScope busy(m_cardBusy);
    if (!SelectCertificateFile())
        return -1;
    Line("Lese Zertifikat", CardMonColour::Blue);

    Bytes collected;
    std::size_t offset = 0;
    std::size_t total = 0;
    std::uint8_t le = 0x00;
    do {
        const Bytes command = {0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8),
                               static_cast<std::uint8_t>(offset & 0xFF), le};
        // The monitor has always shown READ BINARY with its offset as one group.
        const std::string shown = "00 b0 " + HexDigits(offset, 4) + " " + HexDigits(le, 2);
        const auto block = OkAnswer(m_channel, command, shown);
        if (!block)
            return -1;
        const Bytes& bytes = block->Data();
        // An empty block would never finish; more than the buffer holds is refused.
        if (bytes.empty() || collected.size() + bytes.size() > kCertificateBuffer)
            return -1;
        collected.insert(collected.end(), bytes.begin(), bytes.end());
        if (offset == 0) {
            if (bytes.size() < 4)
                return -1;
            total = ((std::size_t{bytes[2]} << 8) | bytes[3]) + 4;
            if (total > kCertificateBuffer)
                return -1;
        }
        offset += bytes.size();
        if (bytes.size() - 1 + offset >= total && offset < total)
            le = static_cast<std::uint8_t>(total - offset);
    } while (offset < total);

    collected.resize(total);
    certificate = std::move(collected);
    return 0;
}

bool ModuleConnection::LoadCertificateText()
{
    Bytes certificate;
    if (ReadCertificate(certificate) != 0)
        return false;
    m_certificateText = Base64Encode(certificate);
    return true;
}

int ModuleConnection::HashOnModule(const Bytes& data, Bytes& digest)
{
    if (m_cardBusy)
        return 1;
    const BusyScope busy(m_cardBusy);
    if (!SelectCertificateFile())
        return -1;
    Line("Berechne Hash", CardMonColour::Blue);

    const auto block = [&data](std::uint8_t cla, std::size_t start, std::size_t count) {
        Bytes command = {cla, 0x2A, 0x90, 0x80, static_cast<std::uint8_t>(count)};
        command.insert(command.end(), data.begin() + static_cast<std::ptrdiff_t>(start),
                       data.begin() + static_cast<std::ptrdiff_t>(start + count));
        command.push_back(0x00);
        return command;
    };
    std::size_t pos = 0;
    while (data.size() - pos > kHashBlock) {
        if (!OkAnswer(m_channel, block(0x10, pos, kHashBlock)))
            return -1;
        pos += kHashBlock;
        if (m_processEvents)
            m_processEvents();
    }
    const std::size_t rest = data.size() - pos;
    const auto last = OkAnswer(m_channel, block(0x00, pos, rest));
    if (!last)
        return -1;
    digest = last->Data();
    return 0;
}

} // namespace kasse
