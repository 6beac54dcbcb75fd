// libmicrohttpd only here, and its GnuTLS for a first look at the key pair.

#include "http_server.h"

#include "core/decimal_digits.h"
#include "core/unique_fd.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <microhttpd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace kasse {

namespace {

using Clock = std::chrono::steady_clock;
using Phase = ConnectionBook::Phase;

// A longer request line is refused before anything of it is looked at.
constexpr std::size_t kMaxRequestLine = 8192;
// Room for a request head, the read buffer and the answer's head, per connection.
constexpr std::size_t kConnectionMemory = 32 * 1024;
// Beyond the limits kept here: connections told to close may not have gone yet.
constexpr unsigned kLibraryConnectionMargin = 64;
constexpr auto kReapEvery = std::chrono::milliseconds(100);
constexpr const char* kTlsPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// The library's pointer serves as the key of a connection in the book, m_sockets and m_targets. It
// is unique only while the connection lives, since a later connection may get the same address, so
// OnConnection has to clear all three entries when one closes.
std::uint64_t IdOf(const MHD_Connection* connection)
{
    return reinterpret_cast<std::uintptr_t>(connection);
}

// The peer's address without its port: connections from one machine count together.
std::string ClientOf(const sockaddr* address)
{
    // No address, like a family other than the two below, gives the empty key, so such connections
    // all share one.
    if (!address)
        return {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        return std::string(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof v6->sin6_addr);
    }
    return {};
}

// Tab passes, as header values may contain it. The cast matters where char is signed: the byte
// 0xC3 would be -61 there, below 0x20, and UTF-8 text would count as control characters.
bool HasControl(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

// How the request says its body is framed: none, a Content-Length, chunked, or framing
// that two readers could take two ways (smuggling), which is refused.
struct Framing
{
    bool unreadable = false;
    bool body = false;
    std::optional<std::uint64_t> length; // only when Content-Length alone frames it
};

// Goes through all headers instead of looking one up, because repeats are what make framing
// ambiguous. Content-Length 5 twice passes, 5 and then 6 does not; "gzip, chunked" is refused
// because only the single word "chunked" is accepted. Once set, unreadable stays set, so a later
// good header cannot undo it.
Framing FramingOf(const HttpRequest& request)
{
    Framing f;
    std::optional<std::string_view> length;
    int encodings = 0;
    for (const auto& [name, value] : request.headers) {
        if (HasControl(name) || HasControl(value) || name.empty())
            f.unreadable = true;
        if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
            ++encodings;
            f.unreadable |= !EqualsIgnoringCase(value, "chunked");
        } else if (EqualsIgnoringCase(name, "Content-Length")) {
            f.unreadable |= length && *length != value;
            length = value;
        }
    }
    // Chunked together with a Content-Length is the classic case where one reader stops at the
    // length and another at the last chunk. Two Transfer-Encoding lines are refused even if both
    // say chunked.
    if (encodings > 1 || (encodings == 1 && length))
        f.unreadable = true;
    if (length) {
        // A value that DecimalDigits does not accept leaves the length empty, and the next line
        // turns that into a refusal instead of treating the request as one without a body.
        f.length = DecimalDigits(*length, 15);
        f.unreadable |= !f.length;
    }
    // "Content-Length: 0" counts as no body. A chunked request counts as having one although its
    // length is unknown; Head answers that case by itself.
    f.body = encodings > 0 || (f.length && *f.length > 0);
    return f;
}

// Threads that answer requests one at a time each; what is still queued when they stop
// is cancelled.
class Lane
{
public:
    // A worker calls run on a job it takes off the queue, Stop calls cancel on a job it finds
    // there. Jobs leave the queue under the lock, so none gets both.
    struct Job
    {
        std::function<void()> run;
        std::function<void()> cancel;
    };

    explicit Lane(int threads)
    {
        // Zero or a negative number still gives one thread; with none, a submitted job would wait
        // until Stop and its connection would stay suspended.
        for (int i = 0; i < std::max(1, threads); ++i)
            m_threads.emplace_back([this] { Work(); });
    }
    ~Lane() { Stop(); }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    void Submit(Job job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
    }

    // Cancels what is queued and waits for the jobs being run.
    void Stop()
    {
        std::deque<Job> left;
        {
            const std::lock_guard lock(m_mutex);
            // Set under the lock, so that a worker cannot test its wait condition, miss the change
            // and then sleep through the notification below.
            m_stop = true;
            left.swap(m_jobs);
        }
        m_ready.notify_all();
        // Called on the stopping thread and outside the lock, because cancel runs code of the
        // caller, which may take locks of its own or last a while.
        for (Job& job : left)
            job.cancel();
        for (std::thread& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    // Each thread sleeps until there is a job or a stop. A job is taken under the lock but run
    // without it, so the other threads can go on taking jobs meanwhile.
    void Work()
    {
        while (true) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                // The wait ends on a stop or on a job, so an empty queue here can only mean a
                // stop.
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job.run();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_jobs;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// One request from its head to its answer; the library holds it for us in between.
struct Exchange
{
    enum class Stage
    {
        Body,    // its body (if any) is coming in
        Working, // with a worker, the connection suspended
        Ready,   // the answer is there to be sent
    };
    // Working is the start value so that a request refused in Head before its stage is set has any
    // further bytes dropped, not stored.
    Stage stage = Stage::Working;
    HttpRequest request;
    std::uint64_t bodyLength = 0;
    HttpResponse response;
    bool close = false; // the last request on its connection
};

// The certificate and key as the library's TLS would take them: told here, with why not,
// since the library says nothing when they do not fit (and GnuTLS, reading a key that
// does not fit, leaks what it read).
Status CheckKeyPair(const std::string& certificate, const std::string& key)
{
    // The datum only points into the string and copies nothing, so the string must outlive the
    // import. GnuTLS declares the pointer non-const, hence the cast.
    const auto datum = [](const std::string& text) {
        return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                              static_cast<unsigned>(text.size())};
    };
    gnutls_x509_crt_t crt = nullptr;
    gnutls_x509_privkey_t secret = nullptr;
    if (gnutls_x509_crt_init(&crt) != GNUTLS_E_SUCCESS)
        return Status::Failure("the TLS certificate cannot be read (out of memory)");
    // Owned from here on, so each early return below frees what has been set up so far.
    const std::unique_ptr<gnutls_x509_crt_int, decltype(&gnutls_x509_crt_deinit)> ownedCrt(
        crt, &gnutls_x509_crt_deinit);
    if (gnutls_x509_privkey_init(&secret) != GNUTLS_E_SUCCESS)
        return Status::Failure("the TLS key cannot be read (out of memory)");
    const std::unique_ptr<gnutls_x509_privkey_int, decltype(&gnutls_x509_privkey_deinit)> ownedKey(
        secret, &gnutls_x509_privkey_deinit);
    const gnutls_datum_t certificateText = datum(certificate);
    const gnutls_datum_t keyText = datum(key);
    // If the text holds a chain, the first certificate is the one read, so the server's own has to
    // stand before its issuers.
    if (const int read = gnutls_x509_crt_import(crt, &certificateText, GNUTLS_X509_FMT_PEM); read < 0)
        return Status::Failure(std::string("the TLS certificate cannot be used: ") + gnutls_strerror(read));
    // No password is passed, so an encrypted key file fails here with GnuTLS's own reason.
    if (const int read = gnutls_x509_privkey_import2(secret, &keyText, GNUTLS_X509_FMT_PEM, nullptr, 0);
        read < 0)
        return Status::Failure(std::string("the TLS key cannot be used: ") + gnutls_strerror(read));
    unsigned char ofCertificate[64];
    unsigned char ofKey[64];
    // Both sizes go in as the room in the buffer and come back as the bytes written, so the
    // lengths are compared before the contents.
    std::size_t certificateId = sizeof ofCertificate;
    std::size_t keyId = sizeof ofKey;
    // A key id is a hash over the public key, which can be had from the certificate as well as
    // from the private key. Equal ids therefore mean that the two belong together.
    if (gnutls_x509_crt_get_key_id(crt, 0, ofCertificate, &certificateId) < 0 ||
        gnutls_x509_privkey_get_key_id(secret, 0, ofKey, &keyId) < 0 || certificateId != keyId ||
        std::memcmp(ofCertificate, ofKey, keyId) != 0)
        return Status::Failure("the TLS key cannot be used: it is not the key of the certificate");
    return {};
}

} // namespace

class HttpServer::Impl
{
public:
    // The book is built from m_options, not from the moved-from parameter. This relies on
    // m_options being declared before m_book, since members are initialised in the order of
    // declaration.
    Impl(HttpHandler& handler, ServerOptions options)
        : m_handler(handler), m_options(std::move(options)), m_book(m_options.limits, m_options.deadlines)
    {
    }
    ~Impl() { Stop(); }

    Status Listen(const std::string& host, int port);
    int Port() const { return m_port; }
    Status Start();
    void Stop();

private:
    // The library's callbacks.
    static void* OnUri(void* cls, const char* uri, MHD_Connection* connection);
    static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);
    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* uploadData, std::size_t* uploadSize,
                                void** requestContext);
    static void OnCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                            MHD_RequestTerminationCode code);

    MHD_Result Head(MHD_Connection* connection, Exchange& x, const char* method);
    MHD_Result Dispatch(MHD_Connection* connection, Exchange& x);
    MHD_Result Send(MHD_Connection* connection, Exchange& x);
    MHD_Result SendNow(MHD_Connection* connection, Exchange& x, HttpResponse response);
    HttpResponse AnswerSafely(const HttpRequest& request);
    // With m_mutex held.
    void CloseLocked(const std::vector<std::uint64_t>& ids);
    void Reap();

    // Held by reference and called from the workers as well as the library's thread, so the
    // handler must outlive the server and cope with concurrent calls.
    HttpHandler& m_handler;
    const ServerOptions m_options;
    UniqueFd m_listen;
    int m_port = 0;
    MHD_Daemon* m_daemon = nullptr;

    // Guards the book, both maps and m_stopping, which the library's thread, the reaper and the
    // caller of Stop share. It is not held while a handler answers, so a slow answer does not
    // delay the deadlines of other connections.
    std::mutex m_mutex;
    ConnectionBook m_book;
    std::map<std::uint64_t, int> m_sockets;         // of the connections in the book
    std::map<std::uint64_t, std::string> m_targets; // of the request whose head is coming
    bool m_stopping = false;
    std::condition_variable m_reapWake;
    std::thread m_reaper;

    std::unique_ptr<Lane> m_checks;
    std::unique_ptr<Lane> m_uploads;
};

Status HttpServer::Impl::Listen(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    // The range is checked first, so a port such as 70000 never reaches the resolver.
    if (port < 0 || port > 65535 ||
        ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return Status::Failure("no such address");
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking, because a client may vanish between the readiness event and the accept,
        // which would otherwise hold up the one thread that serves all connections.
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd)
            continue;
        // SO_REUSEADDR only: with SO_REUSEPORT a second server would share the port
        // instead of failing.
        const int yes = 1;
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd.Get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.Get(), SOMAXCONN) != 0)
            continue;
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        // Asks the system for the port really bound: with port 0 it has just picked one, and
        // Port() must report that one.
        if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
            continue;
        // The port is stored in network byte order. On a little-endian machine 8080 (0x1F90) would
        // read as 36895 (0x901F) without ntohs.
        m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                                   : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
        m_listen = std::move(fd);
        return {};
    }
    return Status::Failure(std::strerror(errno));
}

Status HttpServer::Impl::Start()
{
    if (m_daemon)
        return Status::Failure("the server runs already");
    if (!m_listen)
        return Status::Failure("the server does not listen");
    const bool tls = !m_options.tlsCertificate.empty() || !m_options.tlsKey.empty();
    if (tls && (m_options.tlsCertificate.empty() || m_options.tlsKey.empty()))
        return Status::Failure("HTTPS needs both a certificate and its key");
    if (tls) {
        if (const Status pair = CheckKeyPair(m_options.tlsCertificate, m_options.tlsKey); !pair)
            return pair;
    }
    // Both lanes must exist before the daemon starts, since its thread may accept a connection and
    // reach Dispatch before MHD_start_daemon has returned.
    m_checks = std::make_unique<Lane>(m_options.checkWorkers);
    m_uploads = std::make_unique<Lane>(m_options.uploadWorkers);

    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (tls)
        flags |= MHD_USE_TLS;
    // The options below are variadic, so nothing converts their values: each must already have the
    // type the library reads for it, here unsigned int. The idle timeout is a number of seconds.
    const auto idle = static_cast<unsigned>(m_options.idleTimeout.count());
    // With a total of 100 the library would take 164 connections, so the book's limit is reached
    // first and the book decides which connection has to go.
    const auto connections = static_cast<unsigned>(m_options.limits.total) + kLibraryConnectionMargin;
    const int listenFd = m_listen.Get();
    if (tls) {
        m_daemon = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &Impl::OnRequest, this, MHD_OPTION_LISTEN_SOCKET, listenFd,
            MHD_OPTION_CONNECTION_TIMEOUT, idle, MHD_OPTION_CONNECTION_LIMIT, connections,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_STRICT_FOR_CLIENT, 1,
            MHD_OPTION_URI_LOG_CALLBACK, &Impl::OnUri, this, MHD_OPTION_NOTIFY_CONNECTION,
            &Impl::OnConnection, this, MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, this,
            MHD_OPTION_HTTPS_MEM_CERT, m_options.tlsCertificate.c_str(), MHD_OPTION_HTTPS_MEM_KEY,
            m_options.tlsKey.c_str(), MHD_OPTION_HTTPS_PRIORITIES, kTlsPriorities, MHD_OPTION_END);
    } else {
        m_daemon = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &Impl::OnRequest, this, MHD_OPTION_LISTEN_SOCKET, listenFd,
            MHD_OPTION_CONNECTION_TIMEOUT, idle, MHD_OPTION_CONNECTION_LIMIT, connections,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_STRICT_FOR_CLIENT, 1,
            MHD_OPTION_URI_LOG_CALLBACK, &Impl::OnUri, this, MHD_OPTION_NOTIFY_CONNECTION,
            &Impl::OnConnection, this, MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, this, MHD_OPTION_END);
    }
    if (!m_daemon) {
        // Dropping the lanes joins their threads again, and m_daemon stays null, so Stop has
        // nothing to do after a failed start.
        m_checks.reset();
        m_uploads.reset();
        return Status::Failure(tls ? "the TLS certificate or key cannot be used (PEM files of one key pair)"
                                   : "the HTTP server cannot start");
    }
    m_reaper = std::thread([this] { Reap(); });
    return {};
}

void HttpServer::Impl::Stop()
{
    // Makes a second call, or one without a successful Start, do nothing.
    if (!m_daemon)
        return;
    // No newcomers; the listening socket is ours again.
    const MHD_socket listening = MHD_quiesce_daemon(m_daemon);
    if (listening == m_listen.Get())
        m_listen.Reset();
    {
        const std::lock_guard lock(m_mutex);
        // Set in the same locked step that closes the waiting connections. One reported later
        // finds the flag in OnConnection and is closed there, so none slips through between the
        // two.
        m_stopping = true;
        CloseLocked(m_book.CloseWaiting());
    }
    m_reapWake.notify_all();
    // Joined without m_mutex held, because the reaper needs that mutex to wake up and see the
    // flag.
    if (m_reaper.joinable())
        m_reaper.join();
    // Requests being answered finish, those still queued get a refusal.
    m_checks->Stop();
    m_uploads->Stop();
    // The workers have only handed their answers over; the library's thread still has to write
    // them. This looks every 10 ms whether the book still has busy connections and gives up after
    // stopGrace, so with 500 ms a client that does not read delays the stop for about 50 rounds at
    // most.
    for (const auto start = Clock::now(); Clock::now() - start < m_options.stopGrace;) {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_book.Busy())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends the remaining connections, which runs OnCompleted and OnConnection. Both take m_mutex,
    // so it must not be held here.
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    m_listen.Reset();
}

void HttpServer::Impl::CloseLocked(const std::vector<std::uint64_t>& ids)
{
    // The library closes a socket only after telling us (OnConnection), which needs the
    // lock held here: each socket is still open.
    for (const std::uint64_t id : ids) {
        // Only shut down, not closed: the descriptor belongs to the library, which notices the end
        // of the stream and closes it itself. Closing it here could hit a number already reused
        // for another connection. An id without a socket is passed over.
        if (const auto it = m_sockets.find(id); it != m_sockets.end())
            ::shutdown(it->second, SHUT_RDWR);
    }
}

void HttpServer::Impl::Reap()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // The wait releases the mutex, so callbacks go on between rounds. A deadline that passes 1
        // ms after a round is acted on about 99 ms later. Waking early does no harm, as it only
        // brings the next round forward.
        m_reapWake.wait_for(lock, kReapEvery);
        CloseLocked(m_book.Expired(Clock::now()));
    }
}

void* HttpServer::Impl::OnUri(void* cls, const char* uri, MHD_Connection* connection)
{
    auto& self = *static_cast<Impl*>(cls);
    const std::lock_guard lock(self.m_mutex);
    // Keeps the target as the client sent it. The url handed to OnRequest is already unescaped and
    // has lost its query, so it cannot stand in for this.
    self.m_targets[IdOf(connection)] = uri ? uri : "";
    // The library uses this result as the first value of the request context. It has to be null,
    // since that is how OnRequest recognises a new request.
    return nullptr;
}

void HttpServer::Impl::OnConnection(void* cls, MHD_Connection* connection, void** /*socketContext*/,
                                    MHD_ConnectionNotificationCode code)
{
    auto& self = *static_cast<Impl*>(cls);
    const std::uint64_t id = IdOf(connection);
    const std::lock_guard lock(self.m_mutex);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        self.m_book.Remove(id);
        self.m_sockets.erase(id);
        self.m_targets.erase(id);
        return;
    }
    const MHD_ConnectionInfo* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!socket)
        return;
    // Entered before the book is asked, because Admit may name this very connection as one to
    // close, and CloseLocked finds sockets only through this map.
    self.m_sockets[id] = socket->connect_fd;
    if (self.m_stopping) {
        // Entered in the book even now, so that CloseWaiting can name it and its closing is
        // handled like any other.
        self.m_book.Admit(id, {}, Clock::now());
        self.CloseLocked(self.m_book.CloseWaiting());
        return;
    }
    self.CloseLocked(self.m_book.Admit(id, ClientOf(peer ? peer->client_addr : nullptr), Clock::now()));
}

void HttpServer::Impl::OnCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                                   MHD_RequestTerminationCode /*code*/)
{
    auto& self = *static_cast<Impl*>(cls);
    // Runs for broken-off requests too, so an Exchange is freed here however its request ended.
    // The context may still be null if the request never got as far as OnRequest, and deleting
    // null does nothing.
    delete static_cast<Exchange*>(*requestContext);
    *requestContext = nullptr;
    const std::lock_guard lock(self.m_mutex);
    self.m_book.Enter(IdOf(connection), Phase::Waiting, Clock::now());
}

// Called several times for a request. The first call, with a null context, goes to Head; later
// ones bring pieces of the body, and one with no bytes marks its end and goes to Dispatch. After a
// worker resumes the connection, one more call finds Ready and sends the answer.
MHD_Result HttpServer::Impl::OnRequest(void* cls, MHD_Connection* connection, const char* /*url*/,
                                       const char* method, const char* /*version*/, const char* uploadData,
                                       std::size_t* uploadSize, void** requestContext)
{
    auto& self = *static_cast<Impl*>(cls);
    auto* x = static_cast<Exchange*>(*requestContext);
    if (!x) {
        x = new Exchange;
        *requestContext = x;
        return self.Head(connection, *x, method);
    }
    switch (x->stage) {
    case Exchange::Stage::Body:
        if (*uploadSize > 0) {
            // The library keeps to the Content-Length; this only guards the buffer.
            const std::size_t room = static_cast<std::size_t>(x->bodyLength) - x->request.body.size();
            // With a Content-Length of 10 and pieces of 6 and 4 bytes, the room is 10 and then 4.
            // Setting the size to 0 afterwards tells the library that the whole piece was taken;
            // otherwise it would offer the rest again.
            x->request.body.append(uploadData, std::min(*uploadSize, room));
            *uploadSize = 0;
            return MHD_YES;
        }
        return self.Dispatch(connection, *x);
    case Exchange::Stage::Working:
        // Answered from its head already: what the library still hands over is not kept.
        *uploadSize = 0;
        return MHD_YES;
    case Exchange::Stage::Ready:
        break;
    }
    return self.Send(connection, *x);
}

MHD_Result HttpServer::Impl::Head(MHD_Connection* connection, Exchange& x, const char* method)
{
    const std::uint64_t id = IdOf(connection);
    HttpRequest& request = x.request;
    request.method = method ? method : "";
    {
        const std::lock_guard lock(m_mutex);
        // Taken out of the map, so that a later request on the same connection cannot find an old
        // target.
        if (const auto it = m_targets.find(id); it != m_targets.end()) {
            request.target = std::move(it->second);
            m_targets.erase(it);
        }
        // With a maximum of 5, a result of 5 from BeginRequest makes this answer the last one.
        // During a stop each answer is the last.
        x.close = m_book.BeginRequest(id, Clock::now()) >= m_options.maxRequestsPerConnection || m_stopping;
    }
    if (request.target.size() > kMaxRequestLine)
        return SendNow(connection, x, m_handler.Refuse(400, HttpRequest{}));
    // Cut at the question mark before decoding, so an encoded %3F stays part of the path. "/a?b=1"
    // gives "/a"; without a question mark find returns npos and the whole target is used.
    request.path = PercentDecodedPath(std::string_view(request.target).substr(0, request.target.find('?')));
    // The iterator reports each header line, repeats included, which FramingOf depends on.
    // Returning MHD_YES keeps it going.
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* headers, MHD_ValueKind, const char* name, const char* value) {
            static_cast<HttpRequest*>(headers)->headers.emplace_back(name ? name : "", value ? value : "");
            return MHD_YES;
        },
        &request);
    const Framing framing = FramingOf(request);
    // The handler gets an empty request, so it cannot act on a head that was found unreadable.
    if (framing.unreadable || request.target.empty() || HasControl(request.target))
        return SendNow(connection, x, m_handler.Refuse(400, HttpRequest{}));
    // Answered from the next call on: an answer queued in this first one ends the
    // connection, as the library cannot know what else the client sends.
    x.stage = Exchange::Stage::Body;
    if (!framing.body)
        return MHD_YES;
    const std::size_t limit = m_handler.BodyLimit(request);
    if (limit == 0)
        return SendNow(connection, x, m_handler.AnswerUnread(request));
    // A body without a length can only be chunked here. It is refused because the limit check and
    // the buffer size below both need the length in advance.
    if (!framing.length)
        return SendNow(connection, x, m_handler.Refuse(411, request));
    // Checked before anything is reserved: with a limit of 1000, a claimed length of 1001 costs no
    // memory.
    if (*framing.length > limit)
        return SendNow(connection, x, m_handler.Refuse(413, request));
    x.bodyLength = *framing.length;
    x.request.body.reserve(static_cast<std::size_t>(x.bodyLength));
    // One upload a connection: what follows it is not read.
    x.close = true;
    const std::lock_guard lock(m_mutex);
    m_book.Enter(id, Phase::Body, Clock::now());
    return MHD_YES;
}

HttpResponse HttpServer::Impl::AnswerSafely(const HttpRequest& request)
{
    // An exception must not end a worker, and with it the server.
    try {
        return m_handler.Answer(request);
    } catch (...) {
    }
    try {
        return m_handler.Refuse(500, request);
    } catch (...) {
    }
    // Reached only if the refusal threw as well, so it makes no further call to the handler and
    // carries just a status.
    HttpResponse bare;
    bare.status = 500;
    return bare;
}

MHD_Result HttpServer::Impl::Dispatch(MHD_Connection* connection, Exchange& x)
{
    {
        const std::lock_guard lock(m_mutex);
        m_book.Enter(IdOf(connection), Phase::Answering, Clock::now());
    }
    x.stage = Exchange::Stage::Working;
    // A request with an empty body, whatever its method, counts as a check.
    Lane& lane = x.bodyLength > 0 ? *m_uploads : *m_checks;
    // Must come before Submit: a quick worker could otherwise resume a connection that is not
    // suspended yet, and the suspension would then come last and hold it for good.
    MHD_suspend_connection(connection);
    Exchange* exchange = &x;
    // Resuming has to be the last step. From then on the library's thread may read the answer,
    // send it and delete the Exchange, so the job must not touch it afterwards.
    lane.Submit({[this, connection, exchange] {
                     exchange->response = AnswerSafely(exchange->request);
                     exchange->stage = Exchange::Stage::Ready;
                     MHD_resume_connection(connection);
                 },
                 [this, connection, exchange] {
                     // Runs inside Lane::Stop for a request that no worker has taken. It resumes
                     // the connection just as run does, as the client would otherwise get no
                     // answer at all.
                     exchange->response = m_handler.Refuse(503, exchange->request);
                     exchange->close = true;
                     exchange->stage = Exchange::Stage::Ready;
                     MHD_resume_connection(connection);
                 }});
    return MHD_YES;
}

MHD_Result HttpServer::Impl::SendNow(MHD_Connection* connection, Exchange& x, HttpResponse response)
{
    // The rest of the request is never read: the connection ends with this answer.
    x.response = std::move(response);
    x.close = true;
    return Send(connection, x);
}

MHD_Result HttpServer::Impl::Send(MHD_Connection* connection, Exchange& x)
{
    HttpResponse& r = x.response;
    // The library copies the body, so the answer being sent does not depend on how long the
    // Exchange lives.
    MHD_Response* response =
        MHD_create_response_from_buffer(r.body.size(), r.body.data(), MHD_RESPMEM_MUST_COPY);
    // MHD_NO makes the library drop the connection, the only way left to end a request that cannot
    // be answered.
    if (!response)
        return MHD_NO;
    for (const auto& [name, value] : r.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    if (!r.contentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
    // This header tells the client not to send more and also makes the library close the
    // connection once the answer is out.
    if (x.close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
    // Gives up only our reference; a queued response keeps the library's own until it has been
    // sent.
    MHD_destroy_response(response);
    const std::lock_guard lock(m_mutex);
    m_book.Enter(IdOf(connection), Phase::Writing, Clock::now());
    return queued;
}

HttpServer::HttpServer(HttpHandler& handler, ServerOptions options)
    : m_impl(std::make_unique<Impl>(handler, std::move(options)))
{
}

// Defined here because unique_ptr can delete an Impl only where its class is complete.
HttpServer::~HttpServer() = default;

Status HttpServer::Listen(const std::string& host, int port)
{
    return m_impl->Listen(host, port);
}

int HttpServer::Port() const
{
    return m_impl->Port();
}

Status HttpServer::Start()
{
    return m_impl->Start();
}

void HttpServer::Stop()
{
    m_impl->Stop();
}

// One address outside loopback is enough for false, because Listen may bind any of those the name
// resolves to. A name that cannot be resolved gives false too, so a caller treats it as reachable
// from outside.
bool IsLoopbackHost(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), "0", &hints, &found) != 0)
        return false;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127)
                return false;
        } else if (a->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            const bool mapped = IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
            if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) && !mapped)
                return false;
        } else {
            return false;
        }
    }
    return found != nullptr;
}

} // namespace kasse
