#include "module_connection.h"

#include "core/base_codec.h"
#include "core/journal_text.h"
#include "core/numbers.h"
#include "embedded_provider.h"
#include "protocol/apdu.h"
#include "protocol/big_endian.h"
#include "protocol/hex.h"
#include "protocol/packed_decimal.h"
#include "protocol/tags.h"
#include "protocol/tlv.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

namespace kasse {

namespace {

constexpr const char* kNotConnected = "Verbindung zur Karte kann nicht hergestellt werden ";

// CardBusy for the length of one card operation, whichever way it ends.
class BusyScope
{
public:
    // Scopes must not nest: the end of an inner one would clear the flag while the outer operation
    // still runs. Callers therefore test the flag before they make one.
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
    // Sized first: GCC 12 sees a bounds fault that is not there when a vector made from a
    // list grows by a range insert.
    Bytes command(5 + name.size());
    const std::uint8_t header[] = {0x00, 0xA4, p1, p2, static_cast<std::uint8_t>(name.size())};
    std::copy(std::begin(header), std::end(header), command.begin());
    std::copy(name.begin(), name.end(), command.begin() + 5);
    return command;
}

// Every failure here reads "what: why".
std::string Why(std::string_view what, std::string_view why)
{
    return std::string(what) + ": " + std::string(why);
}

constexpr std::string_view kBusy = "the card is busy with another command";

// The answer to a command the module connection sends (`what` names it in the failure),
// when the module accepted it; the monitor shows the command as spaced hex.
Result<ResponseApdu> OkAnswer(ApduChannel& channel, const Bytes& command, std::string_view what,
                              std::string_view shownAs = {})
{
    auto answer = channel.Transmit(command, shownAs);
    if (!answer)
        return Result<ResponseApdu>::Failure(Why(what, answer.error()), answer.local());
    if (!answer->Ok())
        return Result<ResponseApdu>::Failure(
            Why(what, "the module answered " + HexDigits(answer->StatusWord(), 4)));
    return std::move(answer).value();
}

std::string Chars(const Bytes& value)
{
    return std::string(value.begin(), value.end());
}

} // namespace

int ModuleGenerationFromVersion(std::string_view versionText)
{
    // A plain substring search, so the mark may stand anywhere in the text. A text with neither
    // mark, such as one with T.1.0, gives 0.
    if (versionText.find("T.1.1") != std::string_view::npos)
        return 1;
    if (versionText.find("T.2") != std::string_view::npos)
        return 2;
    return 0;
}

std::string LifeCycleName(std::string_view stateCode, std::string_view languageCode)
{
    // Each name begins with its separator because the caller appends it to the state code. The
    // last French literal is split because the f of "fini" is a hex digit and would be read as
    // part of the \xE9 escape.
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
    // Row 4 is the "undefined" name, kept for every code other than 01 to 04. Code "03" with "fr"
    // picks row 2, column 2; "07" with an empty language picks row 4, column 0.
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
    // A reset card has forgotten its selection; the next command finds it made again.
    // When the selection fails, the command that follows fails and tells it.
    m_channel.SetReselect([this] { [[maybe_unused]] const kasse::Status selected = SelectApplication(); });
}

kasse::Status ModuleConnection::ResetReaders()
{
    if (m_cardBusy)
        return kasse::Status::Failure("Listing the readers: " + std::string(kBusy));
    m_channel.Readers().Initialise();
    return {};
}

CardStart ModuleConnection::StartCard()
{
    if (!ResetReaders())
        return CardStart::Busy;
    Line("Start-Card", CardMonColour::Blue);
    m_cardBusy = true;

    ReaderService& readers = m_channel.Readers();
    const std::vector<std::string> names = readers.ReaderList();
    Line("Anzahl der angeschlossenen Leser " + HexDigits(names.size(), 2), CardMonColour::Maroon);
    if (names.empty()) {
        m_cardBusy = false;
        return CardStart::NoReader;
    }

    CardStart result = CardStart::NoModuleReader;
    bool builtIn = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        readers.UseReaderNum(static_cast<int>(i));
        Line("Teste Leseger\xE4t ", CardMonColour::Maroon);
        Line(names[i], CardMonColour::Maroon);
        bool failed = false;
        const kasse::Status opened = readers.Open();
        const ReaderStatus connected = opened ? readers.Connect() : ReaderStatus::Failure(opened.error());
        if (!connected) {
            Line("Leseger\xE4t kann nicht ge\xF6"
                 "ffnet werden ",
                 CardMonColour::Red);
            if (!connected.why.empty())
                Line(connected.why, CardMonColour::Red);
            failed = true;
        }
        if (readers.AttrCardATR().empty()) {
            Line(kNotConnected, CardMonColour::Red);
            failed = true;
        }
        if (!failed) {
            if (SelectApplication()) {
                Line("ZEM gefunden in " + names[i], CardMonColour::Maroon);
                result = CardStart::Connected;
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
    handlers.failure = [this](const std::string& why) { Line(why, CardMonColour::Red); };
    readers.SetEventHandlers(std::move(handlers));
    // The built-in slot has no contacts to settle: its module is there at once.
    if (result == CardStart::Connected)
        m_monitor.CardInserted(false, builtIn ? std::chrono::milliseconds(0) : CardMonitor::kDebounce);
    return result;
}

// Does not test m_cardBusy, because StartCard calls it with the flag already up.
kasse::Status ModuleConnection::SelectApplication()
{
    Line("ZEM-Anwendung ausw\xE4hlen", CardMonColour::Blue);
    return kasse::Status::FromResult(OkAnswer(m_channel, SelectCommand(0x04, 0x00, kZemApplicationId),
                                              "Selecting the module application"));
}

kasse::Status ModuleConnection::ReadZemStatus()
{
    // Three GET DATA that change nothing: sent again whole after a reset.
    return RunSequence(m_channel, Repeat::AfterReset, [this] { return ReadZemStatusOnce(); });
}

kasse::Status ModuleConnection::ReadZemStatusOnce()
{
    static constexpr std::string_view kWhat = "Reading the module status";
    Line("ZEM-Status", CardMonColour::Blue);
    const auto answer = OkAnswer(m_channel, {0x00, 0xCA, 0x01, getdata::kStatus, 0x00}, kWhat);
    if (!answer)
        return kasse::Status::FromResult(answer);
    const Bytes& response = answer->Data();
    if (response.size() < 3)
        return kasse::Status::Failure(Why(kWhat, "the answer is too short"));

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
                return kasse::Status::Failure(Why(kWhat, "an element runs past the end of the answer"));
            status.elementD5 = BigEndianToDecimal(*d5);
        }
        values[i] = NextValue(elements);
        if (!values[i])
            return kasse::Status::Failure(Why(kWhat, "an element runs past the end of the answer"));
    }
    const std::string month = BcdToDigits(*values[5]);
    if (month.size() < 6)
        return kasse::Status::Failure(Why(kWhat, "the month is too short"));
    status.zemVersion = Chars(*values[0]);
    status.tpId = Chars(*values[1]);
    // Both go into every journal's parameters block, which cannot hold control characters.
    if (FindControlChar(status.zemVersion) || FindControlChar(status.tpId))
        return kasse::Status::Failure(Why(kWhat, "the version or the identifier holds a control character"));
    // Up to four unsigned bytes, as the sale's answer gives it: the number is one everywhere.
    status.tpIdNo = BigEndianToUnsignedDecimal(*values[2]);
    status.element4 = BytesToHex(*values[3]);
    status.element5 = BigEndianToDecimal(*values[4]);
    status.element6 = month.substr(4, 2) + "/" + month.substr(0, 4);
    status.element7 = BigEndianToDecimal(*values[6]);
    status.element8 = BigEndianToDecimal(*values[7]);
    m_status = std::move(status);

    m_moduleGeneration = ModuleGenerationFromVersion(m_status.zemVersion);
    // The status stands without these two; a value they could not read stays as it was.
    if (m_moduleGeneration > 1) {
        if (auto length = ReadHashLength())
            m_status.hashLength = std::move(length).value();
        if (auto algorithms = ReadAlgorithms())
            m_status.algorithms = std::move(algorithms).value();
    }
    return {};
}

Result<std::string> ModuleConnection::ReadHashLength()
{
    using R = Result<std::string>;
    static constexpr std::string_view kWhat = "Reading the digest length";
    Line("GET DATA Hash Length", CardMonColour::Blue);
    const auto answer = OkAnswer(m_channel, {0x00, 0xCA, 0x01, getdata::kHashLength, 0x00}, kWhat);
    if (!answer)
        return R::FailureOf(answer);
    if (answer->Data().size() < 3)
        return R::Failure(Why(kWhat, "the answer is too short"));
    return std::to_string(answer->Data()[2]);
}

Result<std::string> ModuleConnection::ReadAlgorithms()
{
    using R = Result<std::string>;
    static constexpr std::string_view kWhat = "Reading the algorithms";
    Line("GET DATA Cryptographic Algorithms", CardMonColour::Blue);
    const auto answer = OkAnswer(m_channel, {0x00, 0xCA, 0x01, getdata::kAlgorithms, 0x00}, kWhat);
    if (!answer)
        return R::FailureOf(answer);
    TlvReader elements(answer->Data(), TlvMode::Strict);
    std::string text;
    for (int i = 0; i < 3; ++i) {
        const auto value = NextValue(elements);
        if (!value)
            return R::Failure(Why(kWhat, "an element runs past the end of the answer"));
        text += (i > 0 ? " " : "") + BytesToHex(*value);
    }
    return text;
}

std::vector<Cp1252> ModuleConnection::ZemStatusLines(const LangTable& lang) const
{
    // Works from the stored values and sends nothing to the card. Before the first successful
    // reading they are empty and the generation is 0, which gives the short form.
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
    // Only these generations are asked for the two values, so for others the lines would be empty
    // or left from an earlier module.
    if (m_moduleGeneration > 1) {
        lines.push_back("");
        lines.push_back(lang.LangText(80) + "\t\t" + s.hashLength);
        lines.push_back(lang.LangText(81) + "\t" + s.algorithms);
    }
    return lines;
}

// Shared by ReadCertificate and HashOnModule, which already hold the busy flag when they call it.
kasse::Status ModuleConnection::SelectCertificateFile()
{
    return kasse::Status::FromResult(
        OkAnswer(m_channel, SelectCommand(0x00, 0x0C, kCertificateFileId), "Selecting the certificate file"));
}

Result<Bytes> ModuleConnection::ReadCertificate()
{
    using R = Result<Bytes>;
    static constexpr std::string_view kWhat = "Reading the certificate";
    if (m_cardBusy)
        return R::Failure(Why(kWhat, kBusy));
    const BusyScope busy(m_cardBusy);
    return RunSequence(m_channel, Repeat::AfterReset, [this] { return ReadCertificateOnce(); });
}

Result<Bytes> ModuleConnection::ReadCertificateOnce()
{
    using R = Result<Bytes>;
    static constexpr std::string_view kWhat = "Reading the certificate";
    static const std::string kTooLong = "it is longer than " + std::to_string(kCertificateBuffer) + " bytes";
    if (const kasse::Status selected = SelectCertificateFile(); !selected)
        return R::FailureOf(selected);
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
        const auto block = OkAnswer(m_channel, command, kWhat, shown);
        if (!block)
            return R::FailureOf(block);
        const Bytes& bytes = block->Data();
        // An empty block would never finish; more than the buffer holds is refused.
        if (bytes.empty())
            return R::Failure(Why(kWhat, "the module sent an empty block"));
        if (collected.size() + bytes.size() > kCertificateBuffer)
            return R::Failure(Why(kWhat, kTooLong));
        collected.insert(collected.end(), bytes.begin(), bytes.end());
        if (offset == 0) {
            if (bytes.size() < 4)
                return R::Failure(Why(kWhat, "the first block is too short"));
            total = ((std::size_t{bytes[2]} << 8) | bytes[3]) + 4;
            if (total > kCertificateBuffer)
                return R::Failure(Why(kWhat, kTooLong));
        }
        offset += bytes.size();
        if (bytes.size() - 1 + offset >= total && offset < total)
            le = static_cast<std::uint8_t>(total - offset);
    } while (offset < total);

    collected.resize(total);
    return collected;
}

kasse::Status ModuleConnection::LoadCertificateText()
{
    const auto certificate = ReadCertificate();
    if (!certificate)
        return kasse::Status::FromResult(certificate);
    // Reached only after a complete read; a failure above leaves the earlier text in place.
    m_certificateText = Base64Encode(*certificate);
    return {};
}

Result<Bytes> ModuleConnection::HashOnModule(const Bytes& data)
{
    using R = Result<Bytes>;
    static constexpr std::string_view kWhat = "The digest on the module";
    if (m_cardBusy)
        return R::Failure(Why(kWhat, kBusy));
    const BusyScope busy(m_cardBusy);
    // A reset ends the chain on the module; it is sent again from its start.
    return RunSequence(m_channel, Repeat::AfterReset, [this, &data] { return HashOnModuleOnce(data); });
}

Result<Bytes> ModuleConnection::HashOnModuleOnce(const Bytes& data)
{
    using R = Result<Bytes>;
    static constexpr std::string_view kWhat = "The digest on the module";
    if (const kasse::Status selected = SelectCertificateFile(); !selected)
        return R::FailureOf(selected);
    Line("Berechne Hash", CardMonColour::Blue);

    const auto block = [&data](std::uint8_t cla, std::size_t start, std::size_t count) {
        Bytes command(5 + count + 1); // header, the block, Le
        const std::uint8_t header[] = {cla, 0x2A, 0x90, 0x80, static_cast<std::uint8_t>(count)};
        std::copy(std::begin(header), std::end(header), command.begin());
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(start),
                  data.begin() + static_cast<std::ptrdiff_t>(start + count), command.begin() + 5);
        return command;
    };
    std::size_t pos = 0;
    while (data.size() - pos > kHashBlock) {
        if (const auto chained = OkAnswer(m_channel, block(0x10, pos, kHashBlock), kWhat); !chained)
            return R::FailureOf(chained);
        pos += kHashBlock;
        if (m_processEvents)
            m_processEvents();
    }
    const std::size_t rest = data.size() - pos;
    const auto last = OkAnswer(m_channel, block(0x00, pos, rest), kWhat);
    if (!last)
        return R::FailureOf(last);
    return last->Data();
}

} // namespace kasse
