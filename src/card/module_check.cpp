#include "module_check.h"

#include <cstdio>

namespace kasse {

std::string BuildPinElement(std::string_view pinText)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string element = "C3 0  ";
    std::size_t position = 0;
    for (const char c : pinText) {
        ++position;
        element[4] = kHex[position & 0x0F];
        const auto code = static_cast<unsigned char>(c);
        element.push_back(kHex[code >> 4]);
        element.push_back(kHex[code & 0x0F]);
        element.push_back(' ');
    }
    return element;
}

ModuleCheck::ModuleCheck(ModuleConnection& connection, ModuleCheckUi& ui, std::unique_ptr<Timer> cardErrTimer)
    : m_connection(connection), m_ui(ui), m_cardErrTimer(std::move(cardErrTimer))
{
}

void ModuleCheck::Start()
{
    if (m_connection.StartCard() == CardStart::Connected)
        m_cardErrTimer->Start(kCardErrorTimeout, [this] { TimerCardErrTimer(true); });
    else
        TimerCardErrTimer(false);
}

void ModuleCheck::CardError()
{
    // A second removal while the dialog is open does not open another.
    if (m_cardErrorShown)
        return;
    m_cardErrorShown = true;
    m_ui.ShowCardError();
}

void ModuleCheck::TimerCardErrTimer(bool fromTimer)
{
    m_cardErrTimer->Stop();
    if (fromTimer) {
        if (m_connection.StartCard() != CardStart::Connected) {
            m_cardReady = false;
            CardError();
        } else if (m_connection.SelectApplication()) {
            m_cardReady = true;
        } else {
            CardError();
        }
    } else {
        m_cardReady = true;
    }

    if (m_cardReady && !m_connection.ReadZemStatus()) {
        CardError();
        m_cardReady = false;
    }
    // Every module version is accepted.
    if (!m_cardReady)
        return;
    if (m_connection.Status().stateCode == "02")
        m_ui.AskTransportPin();
    if (const Status loaded = m_connection.LoadCertificateText(); !loaded) {
        // The module still signs without it; a text read before stays, and the journal
        // reads it when it opens a pair and finds none.
    }
    m_ui.ModuleReady(m_connection.Status());
}

void ModuleCheck::ModulePresent()
{
    if (m_cardReady)
        return;
    m_cardReady = true;
    TimerCardErrTimer(false);
}

void ModuleCheck::CardRemoved()
{
    CardError();
}

} // namespace kasse
