/*
 * Finds card readers through PC/SC, talks to the card in one and reports cards going in and out.
 * The provider lists the reader names and gives each reader a share of its own context, so a
 * context renewed in one place serves them all. Watching runs on a thread with a private context,
 * so cancelling its wait leaves the shared one alone, and its events reach the owner only as work
 * posted to the dispatcher. The dispatcher must outlive the watch, which ends with StopWatching or
 * the reader's destructor.
 */
#include "pcsc_provider.h"

#include "apdu_text.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace kasse {

namespace {

// The watcher looks at its stop flag this often; SCardCancel usually wakes it sooner.
constexpr DWORD kWatchTimeoutMs = 250;

// Errors after which the context has to be established again. A missing reader is not among them,
// as the context still works then.
bool ServiceGone(LONG rc)
{
    return rc == SCARD_E_NO_SERVICE || rc == SCARD_E_SERVICE_STOPPED || rc == SCARD_E_INVALID_HANDLE ||
           rc == SCARD_F_COMM_ERROR;
}

// One PC/SC context, released with its owner.
class Context
{
public:
    Context() = default;
    ~Context() { Release(); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Can be called before each use: a context that still answers is kept, a stale one is released
    // and replaced.
    bool Establish()
    {
        if (m_valid && SCardIsValidContext(m_handle) == SCARD_S_SUCCESS)
            return true;
        Release();
        m_valid = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_handle) == SCARD_S_SUCCESS;
        return m_valid;
    }
    void Release()
    {
        if (m_valid)
            SCardReleaseContext(m_handle);
        m_valid = false;
    }
    bool Valid() const { return m_valid; }
    SCARDCONTEXT Handle() const { return m_handle; }

private:
    SCARDCONTEXT m_handle = 0;
    bool m_valid = false;
};

class PcscReader final : public CardReader
{
public:
    PcscReader(std::shared_ptr<Context> context, std::string name)
        : m_context(std::move(context)), m_name(std::move(name))
    {
    }
    ~PcscReader() override
    {
        // The watch thread uses this object's members, so it must end before they go; destroying a
        // joinable std::thread would also terminate the program.
        StopWatching();
        Disconnect();
    }
    PcscReader(const PcscReader&) = delete;
    PcscReader& operator=(const PcscReader&) = delete;

    const std::string& Name() const override { return m_name; }

    bool Connect() override
    {
        // SCardConnect overwrites m_card, so an earlier handle has to be given back first.
        Disconnect();
        if (!m_context->Establish())
            return false;
        DWORD protocol = 0;
        if (SCardConnect(m_context->Handle(), m_name.c_str(), SCARD_SHARE_SHARED,
                         SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &m_card, &protocol) != SCARD_S_SUCCESS)
            return false;
        m_connected = true;
        m_protocol = protocol;
        BYTE atr[MAX_ATR_SIZE];
        DWORD atrLength = sizeof atr;
        DWORD state = 0;
        DWORD readerLength = 0;
        // A failure here does not fail the connection: m_atr just stays empty, as Disconnect left
        // it.
        if (SCardStatus(m_card, nullptr, &readerLength, &state, &protocol, atr, &atrLength) ==
                SCARD_S_SUCCESS &&
            atrLength <= sizeof atr)
            m_atr.assign(atr, atr + atrLength);
        return true;
    }

    void Disconnect() override
    {
        if (m_connected)
            SCardDisconnect(m_card, SCARD_RESET_CARD);
        m_connected = false;
        m_atr.clear();
    }

    Bytes Atr() const override { return m_atr; }

    std::optional<Bytes> Transmit(const Bytes& command) override
    {
        if (!m_connected)
            return std::nullopt;
        const SCARD_IO_REQUEST* pci = m_protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        BYTE response[kMaxResponseLength];
        DWORD length = sizeof response;
        if (SCardTransmit(m_card, pci, command.data(), static_cast<DWORD>(command.size()), nullptr, response,
                          &length) != SCARD_S_SUCCESS ||
            length > sizeof response)
            return std::nullopt;
        return Bytes(response, response + length);
    }

    bool StartWatching(Dispatcher& dispatcher, CardEventHandlers handlers) override
    {
        // Assigning to a thread that is still joinable would terminate the program, so an earlier
        // watch is joined first; only then may m_stop be reset.
        StopWatching();
        m_stop = false;
        m_watcher =
            std::thread([this, &dispatcher, handlers = std::move(handlers)] { Watch(dispatcher, handlers); });
        return true;
    }

    void StopWatching() override
    {
        if (!m_watcher.joinable())
            return;
        m_stop = true;
        {
            // The watcher clears the handle under the same lock before its context is released on
            // leaving. A cancel that comes just before the wait begins has no effect, but the
            // timeout then ends that wait.
            const std::lock_guard lock(m_watchMutex);
            if (m_watchContext)
                SCardCancel(m_watchContext);
        }
        m_watcher.join();
    }

private:
    void Watch(Dispatcher& dispatcher, const CardEventHandlers& handlers)
    {
        Context context;
        // UNAWARE makes the first SCardGetStatusChange return at once with the reader's present
        // state instead of waiting for a change.
        DWORD known = SCARD_STATE_UNAWARE;
        bool present = false;
        bool first = true;
        while (!m_stop) {
            if (!context.Establish()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kWatchTimeoutMs));
                continue;
            }
            {
                const std::lock_guard lock(m_watchMutex);
                m_watchContext = context.Handle();
            }
            SCARD_READERSTATE state{};
            state.szReader = m_name.c_str();
            state.dwCurrentState = known;
            const LONG rc = SCardGetStatusChange(context.Handle(), kWatchTimeoutMs, &state, 1);
            if (rc == SCARD_E_TIMEOUT || rc == SCARD_E_CANCELLED)
                continue;
            if (rc != SCARD_S_SUCCESS) {
                // Service restarted or the reader went away: start over with a fresh context.
                if (ServiceGone(rc)) {
                    const std::lock_guard lock(m_watchMutex);
                    m_watchContext = 0;
                    context.Release();
                }
                // A reader pulled out takes its card with it, so the removal is reported here;
                // clearing present keeps it from being reported twice.
                if (present && rc == SCARD_E_UNKNOWN_READER && handlers.removed) {
                    present = false;
                    dispatcher.Post(handlers.removed);
                }
                // The state is read anew, but first is left alone: a card taken out while the
                // service restarts shows up as present going to absent and still gives a removal
                // event.
                known = SCARD_STATE_UNAWARE;
                std::this_thread::sleep_for(std::chrono::milliseconds(kWatchTimeoutMs));
                continue;
            }
            // What was just seen is what the next wait compares with: PRESENT|CHANGED is kept as
            // PRESENT, and the call waits until that differs.
            known = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            // A mute or ignored card counts as neither present nor absent: PRESENT|MUTE makes both
            // flags false, so no event is posted and present keeps its value.
            const bool nowPresent = (state.dwEventState & SCARD_STATE_PRESENT) != 0 &&
                                    (state.dwEventState & (SCARD_STATE_MUTE | SCARD_STATE_IGNORE)) == 0;
            const bool nowAbsent = (state.dwEventState & SCARD_STATE_PRESENT) == 0;
            // The first reading only tells what is there; events are changes after it.
            if (!first) {
                if (!present && nowPresent && handlers.inserted)
                    dispatcher.Post(handlers.inserted);
                if (present && nowAbsent && handlers.removed)
                    dispatcher.Post(handlers.removed);
            }
            first = false;
            if (nowPresent)
                present = true;
            else if (nowAbsent)
                present = false;
        }
        const std::lock_guard lock(m_watchMutex);
        m_watchContext = 0;
    }

    std::shared_ptr<Context> m_context;
    std::string m_name;
    SCARDHANDLE m_card = 0;
    DWORD m_protocol = 0;
    bool m_connected = false;
    Bytes m_atr;

    std::thread m_watcher;
    std::atomic<bool> m_stop{false};
    std::mutex m_watchMutex;
    SCARDCONTEXT m_watchContext = 0;
};

class PcscProvider final : public ReaderProvider
{
public:
    std::vector<std::unique_ptr<CardReader>> ListReaders() override
    {
        std::vector<std::unique_ptr<CardReader>> readers;
        if (!m_context->Establish())
            return readers;
        DWORD length = 0;
        LONG rc = SCardListReaders(m_context->Handle(), nullptr, nullptr, &length);
        if (ServiceGone(rc)) {
            // A context from before a service restart: try once with a new one.
            m_context->Release();
            if (!m_context->Establish())
                return readers;
            rc = SCardListReaders(m_context->Handle(), nullptr, nullptr, &length);
        }
        // Having no reader attached is an error code too and gives an empty list here.
        if (rc != SCARD_S_SUCCESS || length == 0)
            return readers;
        std::string names(length, '\0');
        if (SCardListReaders(m_context->Handle(), nullptr, names.data(), &length) != SCARD_S_SUCCESS)
            return readers;
        // The list may have shrunk between the two calls; the unused tail is cut off.
        names.resize(length < names.size() ? length : names.size());
        // A multi-string: names ended by NUL, the list by an empty name.
        std::size_t start = 0;
        // With A NUL B NUL NUL the names start at 0 and 2; at 4 the end equals the start, which is
        // the empty name, and the loop stops.
        while (start < names.size()) {
            const std::size_t end = names.find('\0', start);
            const std::size_t stop = end == std::string::npos ? names.size() : end;
            if (stop == start)
                break;
            readers.push_back(std::make_unique<PcscReader>(m_context, names.substr(start, stop - start)));
            start = stop + 1;
        }
        return readers;
    }

private:
    std::shared_ptr<Context> m_context = std::make_shared<Context>();
};

} // namespace

std::unique_ptr<ReaderProvider> MakePcscProvider()
{
    return std::make_unique<PcscProvider>();
}

} // namespace kasse
