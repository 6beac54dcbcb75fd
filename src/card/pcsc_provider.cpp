/*
 * Lists the readers of the PC/SC service, exchanges commands with their cards and watches for
 * cards coming and going. A provider and the readers it listed share one service context, which
 * lives until the last of them is gone. A watch runs on a thread of its own with its own context,
 * and its results reach the handlers only as work posted to the dispatcher. Connecting must come
 * before transmitting or opening a transaction. After a reply of kind CardReset, the connection is
 * taken up again with Reconnect.
 */
#include "pcsc_provider.h"

#include "apdu_text.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace kasse {

namespace {

// The watcher looks at its stop flag this often; SCardCancel usually wakes it sooner.
constexpr DWORD kWatchTimeoutMs = 250;

// After one of these codes the context is of no more use, so both the listing and the watch
// release it and establish a new one instead of asking again with the old.
bool ServiceGone(LONG rc)
{
    return rc == SCARD_E_NO_SERVICE || rc == SCARD_E_SERVICE_STOPPED || rc == SCARD_E_INVALID_HANDLE ||
           rc == SCARD_F_COMM_ERROR;
}

// "SCardTransmit: Card was reset. (0x80100068)": the call, the service's text, the code.
std::string PcscText(const char* call, LONG rc)
{
    // Room for a 64-bit LONG as well: 4 characters before the number, 16 hex digits, the bracket
    // and the NUL make 22.
    char code[24];
    std::snprintf(code, sizeof code, " (0x%08lX)", static_cast<unsigned long>(rc));
    return std::string(call) + ": " + pcsc_stringify_error(rc) + code;
}

ReaderStatus PcscStatus(const char* call, LONG rc)
{
    if (rc == SCARD_S_SUCCESS)
        return {};
    // Reset by another program, or taken out and put back: the handle must be taken up again.
    const bool reset = rc == SCARD_W_RESET_CARD || rc == SCARD_W_REMOVED_CARD;
    // Only the two reset codes ask for a Reconnect; any other code is a plain failure.
    return ReaderStatus::Failure(PcscText(call, rc),
                                 reset ? ReaderStatus::Kind::CardReset : ReaderStatus::Kind::Failed);
}

// One PC/SC context, released with its owner.
class Context
{
public:
    Context() = default;
    ~Context() { Release(); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // SCARD_S_SUCCESS or why there is no context.
    LONG Establish()
    {
        // A context that is still good is kept, so calling this before each use costs little and
        // repairs a stale handle.
        if (m_valid && SCardIsValidContext(m_handle) == SCARD_S_SUCCESS)
            return SCARD_S_SUCCESS;
        // Frees the old handle before the next call overwrites it; does nothing if none is held.
        Release();
        const LONG rc = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_handle);
        m_valid = rc == SCARD_S_SUCCESS;
        return rc;
    }
    void Release()
    {
        // The flag makes a second Release harmless, as when the destructor follows an explicit
        // one.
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

// The card handle, protocol and ATR belong to the calling thread. The watch thread uses only the
// name, the stop flag, the mutex and m_watchContext, so commands need no lock.
class PcscReader final : public CardReader
{
public:
    PcscReader(std::shared_ptr<Context> context, std::string name)
        : m_context(std::move(context)), m_name(std::move(name))
    {
    }
    ~PcscReader() override
    {
        // The watch thread uses this object's members, so it must have ended before they go;
        // destroying a std::thread that is still joinable would also end the program.
        StopWatching();
        Disconnect();
    }
    PcscReader(const PcscReader&) = delete;
    PcscReader& operator=(const PcscReader&) = delete;

    const std::string& Name() const override { return m_name; }

    ReaderStatus Connect() override
    {
        // Lets go of an earlier card handle, which SCardConnect would otherwise overwrite.
        Disconnect();
        if (const LONG rc = m_context->Establish(); rc != SCARD_S_SUCCESS)
            return ReaderStatus::Failure(PcscText("SCardEstablishContext", rc));
        DWORD protocol = 0;
        // Offers both protocols; the service writes back the one agreed, and Transmit chooses its
        // header by it.
        if (const LONG rc = SCardConnect(m_context->Handle(), m_name.c_str(), SCARD_SHARE_SHARED,
                                         SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &m_card, &protocol);
            rc != SCARD_S_SUCCESS)
            return ReaderStatus::Failure(PcscText("SCardConnect", rc));
        m_connected = true;
        m_protocol = protocol;
        ReadAtr();
        return {};
    }

    void Disconnect() override
    {
        // The reset makes the card forget its selection, so the next connection starts from a
        // known state.
        if (m_connected)
            SCardDisconnect(m_card, SCARD_RESET_CARD);
        m_connected = false;
        m_atr.clear();
    }

    Bytes Atr() const override { return m_atr; }

    // The reply carries bytes only when its status is Done; each early return leaves them unset.
    CardReply Transmit(const Bytes& command) override
    {
        CardReply reply;
        if (!m_connected) {
            reply.status = ReaderStatus::Failure("no card connected in " + m_name);
            return reply;
        }
        const SCARD_IO_REQUEST* pci = m_protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        BYTE response[kMaxResponseLength];
        // Goes in as the room in the buffer and comes back as the length of the answer.
        DWORD length = sizeof response;
        reply.status = PcscStatus("SCardTransmit", SCardTransmit(m_card, pci, command.data(),
                                                                 static_cast<DWORD>(command.size()), nullptr,
                                                                 response, &length));
        if (!reply.status)
            return reply;
        // Keeps the copy below from reading past the end of the buffer.
        if (length > sizeof response) {
            reply.status = ReaderStatus::Failure("SCardTransmit: an answer of " + std::to_string(length) +
                                                 " bytes, more than " + std::to_string(sizeof response));
            return reply;
        }
        reply.bytes = Bytes(response, response + length);
        return reply;
    }

    // Keeps the same card handle and leaves the card unreset, but takes over the newly agreed
    // protocol and reads the ATR again. If it fails, m_connected stays true, so a later Disconnect
    // still gives the handle back.
    ReaderStatus Reconnect() override
    {
        if (!m_connected)
            return Connect();
        DWORD protocol = 0;
        if (const LONG rc = SCardReconnect(m_card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                           SCARD_LEAVE_CARD, &protocol);
            rc != SCARD_S_SUCCESS)
            return ReaderStatus::Failure(PcscText("SCardReconnect", rc));
        m_protocol = protocol;
        ReadAtr();
        return {};
    }

    ReaderStatus BeginTransaction() override
    {
        if (!m_connected)
            return ReaderStatus::Failure("no card connected in " + m_name);
        // Goes through PcscStatus, so a card found reset is reported as CardReset, where Connect
        // and Reconnect report every error as Failed.
        return PcscStatus("SCardBeginTransaction", SCardBeginTransaction(m_card));
    }

    void EndTransaction() override
    {
        // Fails only where the card went or was reset meanwhile, which its commands told.
        if (m_connected)
            SCardEndTransaction(m_card, SCARD_LEAVE_CARD);
    }

    // The thread keeps a reference to the dispatcher, which must therefore outlive the watch.
    // Calling this again replaces the running watch.
    Status StartWatching(Dispatcher& dispatcher, CardEventHandlers handlers) override
    {
        // Must come before m_stop is cleared: a thread still running would miss its stop, and
        // assigning over a joinable std::thread ends the program.
        StopWatching();
        m_stop = false;
        try {
            m_watcher = std::thread(
                [this, &dispatcher, handlers = std::move(handlers)] { Watch(dispatcher, handlers); });
        } catch (const std::system_error& e) {
            return Status::Failure("the reader's card watch cannot start: " + std::string(e.what()));
        }
        return {};
    }

    void StopWatching() override
    {
        // Not joinable means never started or already stopped, so repeated calls do nothing.
        if (!m_watcher.joinable())
            return;
        // Set before the cancel, so that the woken thread finds it at its loop condition.
        m_stop = true;
        {
            const std::lock_guard lock(m_watchMutex);
            if (m_watchContext)
                SCardCancel(m_watchContext);
        }
        // A cancel that arrives just before the wait begins is lost; the join then lasts until
        // that wait times out. Events already posted may still run afterwards.
        m_watcher.join();
    }

private:
    void ReadAtr()
    {
        BYTE atr[MAX_ATR_SIZE];
        DWORD atrLength = sizeof atr;
        DWORD state = 0;
        DWORD readerLength = 0;
        DWORD protocol = 0;
        // Cleared first, so that a failed query leaves an empty ATR and not the previous card's.
        m_atr.clear();
        if (SCardStatus(m_card, nullptr, &readerLength, &state, &protocol, atr, &atrLength) ==
                SCARD_S_SUCCESS &&
            atrLength <= sizeof atr)
            m_atr.assign(atr, atr + atrLength);
    }

    // Each turn makes sure of a context, waits for a state other than `known`, and compares the
    // answer with `present`. With a card in the reader at the start, the first answer sets
    // `present` and posts nothing; taking the card out then posts removed, and putting it back
    // posts inserted.
    void Watch(Dispatcher& dispatcher, const CardEventHandlers& handlers)
    {
        Context context;
        DWORD known = SCARD_STATE_UNAWARE;
        bool present = false;
        bool first = true;
        // Each failure is told once, not at every try.
        LONG told = SCARD_S_SUCCESS;
        // `told` holds the last code reported and is cleared by the next good answer, so the same
        // failure is told again after a recovery.
        const auto tell = [&](const char* call, LONG rc) {
            if (rc == told || !handlers.failure)
                return;
            told = rc;
            dispatcher.Post([failure = handlers.failure, text = PcscText(call, rc)] { failure(text); });
        };
        while (!m_stop) {
            if (const LONG rc = context.Establish(); rc != SCARD_S_SUCCESS) {
                tell("SCardEstablishContext", rc);
                // Without the pause the loop would spin for as long as the service is away.
                std::this_thread::sleep_for(std::chrono::milliseconds(kWatchTimeoutMs));
                continue;
            }
            {
                // Published at every turn, since the handle changes with a new context and
                // StopWatching needs the current one to cancel.
                const std::lock_guard lock(m_watchMutex);
                m_watchContext = context.Handle();
            }
            SCARD_READERSTATE state{};
            state.szReader = m_name.c_str();
            // SCARD_STATE_UNAWARE makes the service answer at once with the present state; any
            // other value makes it wait for a difference.
            state.dwCurrentState = known;
            const LONG rc = SCardGetStatusChange(context.Handle(), kWatchTimeoutMs, &state, 1);
            // Nothing changed or the wait was cancelled; the loop condition decides whether to go
            // on.
            if (rc == SCARD_E_TIMEOUT || rc == SCARD_E_CANCELLED)
                continue;
            if (rc != SCARD_S_SUCCESS) {
                tell("SCardGetStatusChange", rc);
                // Service restarted or the reader went away: start over with a fresh context.
                if (ServiceGone(rc)) {
                    // Cleared and released under one lock, so StopWatching cannot cancel with the
                    // handle released here.
                    const std::lock_guard lock(m_watchMutex);
                    m_watchContext = 0;
                    context.Release();
                }
                // A reader unplugged with a card in it counts as a removal. Other failures leave
                // `present` alone, so a card taken out meanwhile is reported at the next good
                // answer.
                if (present && rc == SCARD_E_UNKNOWN_READER && handlers.removed) {
                    present = false;
                    dispatcher.Post(handlers.removed);
                }
                known = SCARD_STATE_UNAWARE;
                std::this_thread::sleep_for(std::chrono::milliseconds(kWatchTimeoutMs));
                continue;
            }
            told = SCARD_S_SUCCESS;
            // The changed bit only marks the answer; the rest goes back as the state to compare
            // against.
            known = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            // A card that is present but mute or ignored is neither nowPresent nor nowAbsent: it
            // posts nothing and leaves `present` as it was. If it answers later, that counts as
            // inserted, provided none was present before.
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
        // Withdraws the handle before the local context is destroyed on return.
        const std::lock_guard lock(m_watchMutex);
        m_watchContext = 0;
    }

    std::shared_ptr<Context> m_context;
    std::string m_name;
    SCARDHANDLE m_card = 0;
    // The protocol agreed at the last Connect or Reconnect.
    DWORD m_protocol = 0;
    bool m_connected = false;
    Bytes m_atr;

    std::thread m_watcher;
    std::atomic<bool> m_stop{false};
    std::mutex m_watchMutex;
    // Guarded by m_watchMutex; 0 while there is nothing to cancel.
    SCARDCONTEXT m_watchContext = 0;
};

class PcscProvider final : public ReaderProvider
{
public:
    explicit PcscProvider(ReaderListingNote note) : m_note(std::move(note)) {}

    // Asks twice, first for the length of the list and then for the names. `call` follows the last
    // function tried, so that a failure is noted under the right name. On failure the list is
    // empty.
    std::vector<std::unique_ptr<CardReader>> ListReaders() override
    {
        std::vector<std::unique_ptr<CardReader>> readers;
        LONG rc = m_context->Establish();
        const char* call = "SCardEstablishContext";
        DWORD length = 0;
        if (rc == SCARD_S_SUCCESS) {
            call = "SCardListReaders";
            rc = SCardListReaders(m_context->Handle(), nullptr, nullptr, &length);
            if (ServiceGone(rc)) {
                // A context from before a service restart: try once with a new one.
                m_context->Release();
                call = "SCardEstablishContext";
                rc = m_context->Establish();
                if (rc == SCARD_S_SUCCESS) {
                    call = "SCardListReaders";
                    rc = SCardListReaders(m_context->Handle(), nullptr, nullptr, &length);
                }
            }
        }
        std::string names;
        if (rc == SCARD_S_SUCCESS && length > 0) {
            names.assign(length, '\0');
            rc = SCardListReaders(m_context->Handle(), nullptr, names.data(), &length);
        }
        if (rc != SCARD_S_SUCCESS) {
            Note(call, rc);
            return readers;
        }
        // The second call may report fewer characters than the first; the text is only ever
        // shortened.
        names.resize(length < names.size() ? length : names.size());
        // A multi-string: names ended by NUL, the list by an empty name.
        std::size_t start = 0;
        // For "A\0B\0\0", start goes from 0 to 2 to 4, giving "A" and "B"; at 4 the name is empty
        // and the loop ends.
        while (start < names.size()) {
            const std::size_t end = names.find('\0', start);
            // A last name without its NUL runs to the end of the text.
            const std::size_t stop = end == std::string::npos ? names.size() : end;
            if (stop == start)
                break;
            readers.push_back(std::make_unique<PcscReader>(m_context, names.substr(start, stop - start)));
            start = stop + 1;
        }
        return readers;
    }

private:
    void Note(const char* call, LONG rc) const
    {
        // No reader attached is no failure: the count says so.
        if (!m_note || rc == SCARD_E_NO_READERS_AVAILABLE)
            return;
        // A service that is not running is shown in maroon, any other failure in red.
        m_note(PcscText(call, rc), rc == SCARD_E_NO_SERVICE ? CardMonColour::Maroon : CardMonColour::Red);
    }

    ReaderListingNote m_note;
    std::shared_ptr<Context> m_context = std::make_shared<Context>();
};

} // namespace

// Calls no service yet; the context is established at the first listing.
std::unique_ptr<ReaderProvider> MakePcscProvider(ReaderListingNote note)
{
    return std::make_unique<PcscProvider>(std::move(note));
}

} // namespace kasse
