#pragma once

// Finding the security module among the readers and the queries other parts use:
// status, digest length, algorithms, certificate and the digest computed on the module.

#include "apdu_channel.h"
#include "card_monitor.h"
#include "core/bytes.h"
#include "core/lang_table.h"
#include "core/result.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

inline constexpr std::size_t kCertificateBuffer = 2051;

// 0 unknown, 1 or 2, read from the module's version text; decides how agency and
// delivery-note sales are recorded.
int ModuleGenerationFromVersion(std::string_view versionText);
inline constexpr std::size_t kHashBlock = 128;

// Values of the last successful status query, as text.
struct ZemStatus
{
    std::string stateCode; // "03"
    std::string lifeCycle; // "03 - aktiviert"
    std::string zemVersion;
    std::string tpId;
    std::string tpIdNo;
    std::string element4; // hex digits
    std::string element5;
    std::string elementD5; // stored, never shown
    std::string element6;  // "MM/YYYY"
    std::string element7;
    std::string element8;
    std::string hashLength;
    std::string algorithms;
};

// "fr" French, "uk" English, anything else German.
std::string LifeCycleName(std::string_view stateCode, std::string_view languageCode);

// What the reader scan found. Only Connected leaves a module selected; Busy means another
// card operation was running and nothing was scanned.
enum class [[nodiscard]] CardStart{Connected, NoModuleReader, NoReader, Busy};

class ModuleConnection
{
public:
    ModuleConnection(ApduChannel& channel, CardMonitor& monitor);
    ModuleConnection(const ModuleConnection&) = delete;
    ModuleConnection& operator=(const ModuleConnection&) = delete;

    // Lists the readers anew; refused (and nothing done) while a card operation runs.
    kasse::Status ResetReaders();
    CardStart StartCard();
    // kasse::Status: in here Status() is the module's status.
    kasse::Status SelectApplication();
    // The stored status changes only when the whole answer was sound.
    kasse::Status ReadZemStatus();
    // The digest length and the algorithms as the status shows them (generation 2 on).
    Result<std::string> ReadHashLength();
    Result<std::string> ReadAlgorithms();
    // The status as receipt lines (the caller resets the receipt and shows them).
    std::vector<Cp1252> ZemStatusLines(const LangTable& lang) const;

    // Both refuse while another card operation runs (CardBusy()), sending nothing: a
    // caller that must tell busy from failed asks CardBusy() first.
    // A malformed or oversized certificate is refused too.
    Result<Bytes> ReadCertificate();
    // The digest is the module's answer.
    Result<Bytes> HashOnModule(const Bytes& data);
    // Reads the certificate into CertificateText().
    kasse::Status LoadCertificateText();

    bool CardBusy() const { return m_cardBusy; }
    const ZemStatus& Status() const { return m_status; }
    int ModuleGeneration() const { return m_moduleGeneration; }
    const std::string& ZemLanguageCode() const { return m_languageCode; }
    void SetZemLanguageCode(std::string code) { m_languageCode = std::move(code); }
    const std::string& CertificateText() const { return m_certificateText; }
    // Another module took the place of the one read: its certificate is read anew.
    void ForgetCertificate() { m_certificateText.clear(); }

    // Lets the window handle its events between chained HASH blocks.
    void SetProcessEvents(std::function<void()> processEvents) { m_processEvents = std::move(processEvents); }

    ApduChannel& Channel() { return m_channel; }

private:
    // One try of each, inside the sequence that sends it again after a reset.
    kasse::Status ReadZemStatusOnce();
    Result<Bytes> ReadCertificateOnce();
    Result<Bytes> HashOnModuleOnce(const Bytes& data);
    kasse::Status SelectCertificateFile();
    void Line(std::string_view text, CardMonColour colour) { m_channel.Log().CardMonLine(text, colour); }

    ApduChannel& m_channel;
    CardMonitor& m_monitor;
    bool m_cardBusy = false;
    ZemStatus m_status;
    int m_moduleGeneration = 0;
    std::string m_languageCode;
    std::string m_certificateText;
    std::function<void()> m_processEvents;
};

} // namespace kasse
