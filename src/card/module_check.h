#pragma once

// Making the register ready: after the reader scan, the module check reads the status,
// lets the operator activate a personalised module with the transport PIN, reads the
// certificate and shows the module. A module that cannot be reached or is pulled out
// ends in the card error dialog.

#include "module_connection.h"
#include "timer.h"

#include <memory>
#include <string>
#include <string_view>

namespace kasse {

// The dialogs and window steps of the check; the window implements them, tests answer them.
class ModuleCheckUi
{
public:
    virtual ~ModuleCheckUi() = default;
    // Modal; closing it ends the program.
    virtual void ShowCardError() = 0;
    // Modal transport PIN dialog of a personalised module (it runs the activation itself).
    virtual void AskTransportPin() = 0;
    // Hide the start-up window, show or hide the function monitor, show the identity,
    // lay the main window out anew.
    virtual void ModuleReady(const ZemStatus& status) = 0;
};

// The PIN element's length is four bits of its text: a longer PIN cannot be sent.
inline constexpr std::size_t kMaxPinLength = 15;

// The PIN element of the activation command: "C3 06 31 32 33 34 35 36 " for 123456.
// The PIN must be at most kMaxPinLength characters.
std::string BuildPinElement(std::string_view pinText);

class ModuleCheck
{
public:
    static constexpr std::chrono::milliseconds kCardErrorTimeout{10000};

    ModuleCheck(ModuleConnection& connection, ModuleCheckUi& ui, std::unique_ptr<Timer> cardErrTimer);
    ModuleCheck(const ModuleCheck&) = delete;
    ModuleCheck& operator=(const ModuleCheck&) = delete;

    // At main window creation: the reader scan; on success the check waits for the
    // debounced insertion (or the 10 s timer), otherwise it runs at once and fails.
    void Start();
    // fromTimer: the card error timer fired, so the readers are scanned again.
    void TimerCardErrTimer(bool fromTimer);
    // The debounced "module present" notification.
    void ModulePresent();
    // The "card removed" notification.
    void CardRemoved();
    // Another module may stand in the reader now: the readers are scanned and the module
    // made ready again, with the PIN question of a personalised one.
    void Recheck() { TimerCardErrTimer(true); }

    bool CardReady() const { return m_cardReady; }
    bool CardErrorShown() const { return m_cardErrorShown; }

private:
    void CardError();

    ModuleConnection& m_connection;
    ModuleCheckUi& m_ui;
    std::unique_ptr<Timer> m_cardErrTimer;
    bool m_cardReady = false;
    bool m_cardErrorShown = false;
};

} // namespace kasse
