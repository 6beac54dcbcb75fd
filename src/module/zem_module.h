#pragma once

// The register's own security module: one processor for the module's command set,
// with its keys, counters and month store in one state file. It runs in-process or,
// through zem-card, as a card behind the operating system's PC/SC stack. It knows
// nothing about readers, sockets or windows.

#include "core/bytes.h"
#include "core/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kasse {

inline constexpr const char* kDefaultTpId = "KASSESIM";
// A new module's number, when none is given, is drawn at random from the ten-digit
// numbers of four unsigned bytes, so that modules made on different machines practically
// never share an identity, and every display, receipt and journal shows it at one width.
inline constexpr std::uint32_t kFirstDrawnTpIdNo = 1000000000;
inline constexpr std::uint32_t kLastDrawnTpIdNo = 0xFFFFFFFFu;

struct ModuleCreateOptions
{
    int generation = 2; // 1 or 2: version text "T.1.1-SIM" or "T.2.0-SIM"
    std::string tpId = kDefaultTpId;
    std::optional<std::uint32_t> tpIdNo = std::nullopt; // none: drawn (DrawTpIdNo)
    std::string transportPin = "123456";
    bool activated = false; // true: created already activated (state 03)
    bool debugHash = false;
};

// What `zem-card info` shows; nothing secret.
struct ModuleInfo
{
    int generation = 0;
    std::string version;
    std::string tpId;
    std::uint32_t tpIdNo = 0;
    Bytes chipSerial;
    std::uint8_t lifecycle = 0;
    int pinTriesLeft = 0;
    std::uint32_t transactions = 0;
    std::uint32_t reports = 0;
    std::size_t monthsStored = 0;
    std::uint32_t firstMonth = 0; // yyyymm, 0 when none
    bool debugHash = false;
    Bytes certificate; // DER
};

struct ModuleSession;
class StateStore;
class ModuleKey;
struct ModuleState;

class ZemModule
{
public:
    ~ZemModule();
    ZemModule(const ZemModule&) = delete;
    ZemModule& operator=(const ZemModule&) = delete;

    // Creates a new module with a fresh key pair and certificate; refuses an existing file.
    static Result<std::unique_ptr<ZemModule>> Create(const std::string& stateFile,
                                                     const ModuleCreateOptions& options);
    // Opens an existing state file; refuses a corrupt or foreign one with a clear message.
    // The file stays locked while the module is open, so two processes never hand out
    // the same sequence number.
    static Result<std::unique_ptr<ZemModule>> Open(const std::string& stateFile);

    // One command APDU in; response data followed by SW1 SW2 out. Never fails otherwise.
    Bytes Process(const Bytes& command);
    // Power cycle / card reset: forgets the selected application and file.
    void Reset();
    // The fixed, documented ATR of this module.
    static const Bytes& Atr();

    ModuleInfo Info() const;

private:
    ZemModule(std::unique_ptr<StateStore> store, std::unique_ptr<ModuleState> state,
              std::unique_ptr<ModuleKey> key);

    Bytes Dispatch(const Bytes& command);

    std::unique_ptr<StateStore> m_store;
    std::unique_ptr<ModuleState> m_state;
    std::unique_ptr<ModuleKey> m_key;
    std::unique_ptr<ModuleSession> m_session;
};

// A number from kFirstDrawnTpIdNo to kLastDrawnTpIdNo, evenly, from OpenSSL's generator.
Result<std::uint32_t> DrawTpIdNo();

// Version text for a generation: "T.1.1-SIM" or "T.2.0-SIM".
std::string ModuleVersionText(int generation);

} // namespace kasse
