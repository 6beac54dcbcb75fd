/*
 * Serves HTTP connections from one thread that polls them all, while workers prepare the handler's
 * answers. A connection goes from reading a head, and perhaps a body, to being answered and
 * written, then back to waiting or on to lingering and closing. The connection map belongs to the
 * loop thread alone; finished answers are collected from the workers after a byte in a pipe has
 * woken the loop. Listen must succeed before Start, and Stop ends the loop and joins its thread.
 */
#include "http_front.h"
#include "core/unique_fd.h"

#include "request_workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kasse {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Accepted in one turn of the loop, so that a flood of connections does not starve the
// ones already open.
constexpr int kAcceptsPerTurn = 64;
// After the process ran out of file descriptors: no accepting for this long.
constexpr milliseconds kAcceptPause{100};
constexpr std::size_t kReadChunk = 16 * 1024;

// The peer's address without its port: connections from one machine count together.
std::string ClientOf(const sockaddr_storage& address)
{
    // The raw address bytes are the key, 4 for IPv4 and 16 for IPv6, not printable text. Peers of
    // any other family share the empty key and so count as one client.
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return std::string(reinterpret_cast<const char*>(&v4.sin_addr), sizeof v4.sin_addr);
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        return std::string(reinterpret_cast<const char*>(&v6.sin6_addr), sizeof v6.sin6_addr);
    }
    return {};
}

// The state decides what the loop polls for: output in Writing, nothing in Answering, input in the
// others. It also decides which deadline applies and whether the connection may make way for a
// newcomer.
enum class State
{
    Waiting,   // for a request head
    Body,      // for the body of the request in `pending`
    Answering, // a worker has the request
    Writing,
    Lingering, // answered and half-closed: reading off what the client still sends
};

// One client's connection, owned by the loop's map; erasing its entry is how the loop closes it.
struct Connection
{
    UniqueFd fd;
    std::string client;
    State state = State::Waiting;
    // Received but not yet parsed; requests sent ahead wait here until the current one is
    // answered.
    std::string in;
    RequestHeadScanner scanner;
    HttpRequest pending;
    // The announced length of the body, already checked against the handler's limit.
    std::size_t bodyWanted = 0;
    std::string out;
    // How much of `out` has gone; a partial send resumes from here.
    std::size_t sent = 0;
    bool closeAfter = false;
    int requests = 0;
    // Set again when lingering starts, so that MakeRoom can order the lingering ones too.
    Clock::time_point waitingSince; // for the current request head
    Clock::time_point deadline;     // of writing or lingering
};

} // namespace

// Once Run has its thread, other threads act on the loop only through Wake and RequestStop, which
// touch just the atomic flag and the write end of the pipe.
class HttpFront::Loop
{
public:
    Loop(HttpHandler& handler, FrontOptions options) : m_handler(handler), m_options(options) {}

    Status Listen(const std::string& host, int port);
    int Port() const { return m_port; }
    bool Listening() const { return static_cast<bool>(m_listen); }
    Status OpenWake();
    void Run();
    void RequestStop();

private:
    void Wake();
    void BeginStop(Clock::time_point now);
    void CloseExpired(Clock::time_point now);
    Clock::time_point Deadline(const Connection& c) const;
    milliseconds PollTimeout(Clock::time_point now) const;
    void AcceptNew(Clock::time_point now);
    void OnReadable(std::uint64_t id, Connection& c, Clock::time_point now);
    void OnWritable(std::uint64_t id, Connection& c, Clock::time_point now);
    void TakeAnswers(Clock::time_point now);
    void Dispatch(std::uint64_t id, Connection& c, Clock::time_point now);
    void TakeBody(std::uint64_t id, Connection& c, Clock::time_point now);
    void Submit(std::uint64_t id, Connection& c, HttpRequest request, bool keepAlive);
    void StartWriting(std::uint64_t id, Connection& c, std::string bytes, bool close, Clock::time_point now);
    void Close(std::uint64_t id) { m_connections.erase(id); }

    HttpHandler& m_handler;
    const FrontOptions m_options;
    UniqueFd m_listen;
    UniqueFd m_wakeRead;
    UniqueFd m_wakeWrite;
    int m_port = 0;
    // Set from outside the loop thread, hence atomic; the loop turns it into m_stopping, which it
    // alone uses.
    std::atomic<bool> m_stopRequested = false;
    bool m_stopping = false;
    Clock::time_point m_stopDeadline;
    Clock::time_point m_acceptPausedUntil;
    // Ids are not reused, so one held by a worker or in the list of polled ids cannot come to mean
    // another connection.
    std::uint64_t m_nextId = 1;
    std::map<std::uint64_t, Connection> m_connections;
    std::unique_ptr<RequestWorkers> m_workers;
};

Status HttpFront::Loop::Listen(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (port < 0 || port > 65535 ||
        ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return Status::Failure("no such address");
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    // The first address that can be bound and listened on is taken; the rest are not tried.
    for (const addrinfo* a = found; a; a = a->ai_next) {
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
        if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
            continue;
        // Asked back from the socket because port 0 lets the system choose one. The family decides
        // which structure the port is read from.
        m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                                   : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
        m_listen = std::move(fd);
        return {};
    }
    return Status::Failure(std::strerror(errno));
}

Status HttpFront::Loop::OpenWake()
{
    // Both ends are non-blocking: the loop reads until the pipe is empty, and a full pipe does not
    // hold up the writer. The workers are made last because their callback writes to this pipe.
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return Status::Failure(std::string("cannot make the wake-up pipe: ") + std::strerror(errno));
    m_wakeRead = UniqueFd(fds[0]);
    m_wakeWrite = UniqueFd(fds[1]);
    m_workers = std::make_unique<RequestWorkers>(m_handler, m_options.workers, [this] { Wake(); });
    return {};
}

void HttpFront::Loop::Wake()
{
    const char byte = 1;
    // A full pipe wakes the loop as well, so a failed write needs nothing more.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeWrite.Get(), &byte, 1);
}

void HttpFront::Loop::RequestStop()
{
    // The flag comes before the byte, so that the loop, once woken, finds it set at the top of its
    // next turn.
    m_stopRequested = true;
    Wake();
}

// Each turn closes what has expired, polls, takes finished answers, serves the ready sockets and
// accepts newcomers. Accepting comes last, so a connection whose request arrived in the same turn
// is read before it could be picked to make way.
void HttpFront::Loop::Run()
{
    std::vector<pollfd> polled;
    std::vector<std::uint64_t> polledIds;
    while (true) {
        Clock::time_point now = Clock::now();
        if (m_stopRequested && !m_stopping)
            BeginStop(now);
        CloseExpired(now);
        if (m_stopping && (m_connections.empty() || now >= m_stopDeadline))
            break;

        polled.clear();
        polledIds.clear();
        polled.push_back({m_wakeRead.Get(), POLLIN, 0});
        const bool accepting = m_listen && now >= m_acceptPausedUntil;
        // poll ignores a negative descriptor and reports nothing for it. The listener thus keeps
        // index 1 even while accepting is paused, and connections start at index 2.
        polled.push_back({accepting ? m_listen.Get() : -1, POLLIN, 0});
        for (const auto& [id, c] : m_connections) {
            const short events = c.state == State::Writing     ? POLLOUT
                                 : c.state == State::Answering ? 0
                                                               : POLLIN;
            // Left out rather than polled for nothing: poll reports a hang-up even then, and the
            // code below would read from a connection that is still being answered.
            if (events == 0)
                continue;
            polled.push_back({c.fd.Get(), events, 0});
            polledIds.push_back(id);
        }
        const int timeout = static_cast<int>(PollTimeout(now).count());
        if (::poll(polled.data(), polled.size(), timeout) < 0) {
            // Short of memory for a moment: the next turn tries again.
            if (errno == ENOMEM)
                std::this_thread::sleep_for(kAcceptPause);
            else if (errno != EINTR)
                break;
            continue;
        }

        now = Clock::now();
        if (polled[0].revents != 0) {
            char drain[256];
            // Drained before the answers are taken: one finished in between leaves a new byte for
            // the next turn. In the other order its byte could be swallowed and the answer would
            // lie until something else woke the loop.
            while (::read(m_wakeRead.Get(), drain, sizeof drain) > 0) {
            }
            TakeAnswers(now);
        }
        for (std::size_t i = 0; i < polledIds.size(); ++i) {
            const pollfd& p = polled[i + 2];
            const auto it = m_connections.find(polledIds[i]);
            if (p.revents == 0 || it == m_connections.end())
                continue;
            // Errors and hang-ups go the same way; the send or recv meets them and closes the
            // connection.
            if (it->second.state == State::Writing)
                OnWritable(it->first, it->second, now);
            else
                OnReadable(it->first, it->second, now);
        }
        if (polled[1].revents != 0)
            AcceptNew(now);
    }
    m_listen.Reset();
    // Answers in progress finish before the connections they belong to go.
    m_workers.reset();
    m_connections.clear();
}

// Only connections whose request is with a worker or whose answer is being written stay, and they
// get stopGrace to finish. With the listener gone, no newcomer is taken.
void HttpFront::Loop::BeginStop(Clock::time_point now)
{
    m_stopping = true;
    m_stopDeadline = now + m_options.stopGrace;
    m_listen.Reset();
    std::erase_if(m_connections, [](const auto& entry) {
        return entry.second.state == State::Waiting || entry.second.state == State::Body ||
               entry.second.state == State::Lingering;
    });
}

Clock::time_point HttpFront::Loop::Deadline(const Connection& c) const
{
    switch (c.state) {
    case State::Waiting:
        // Both times count from waitingSince, which arriving bytes do not move, so a head sent in
        // drips cannot stretch its time.
        return c.waitingSince + (c.in.empty() ? m_options.idleTimeout : m_options.headDeadline);
    case State::Answering:
        // The handler's time is not limited here; during a stop, m_stopDeadline ends the loop's
        // wait instead.
        return Clock::time_point::max();
    case State::Body:
    case State::Writing:
    case State::Lingering:
        break;
    }
    return c.deadline;
}

void HttpFront::Loop::CloseExpired(Clock::time_point now)
{
    // A client too slow for its deadline is owed no answer.
    std::erase_if(m_connections, [&](const auto& entry) { return Deadline(entry.second) <= now; });
}

// At most a second, or less when a deadline, the end of the accept pause or the end of the stop
// grace comes first: with 0.3 ms left the result is 1 ms. The lower bound of 0 matters because
// poll takes a negative timeout as no limit.
milliseconds HttpFront::Loop::PollTimeout(Clock::time_point now) const
{
    Clock::time_point next = now + std::chrono::seconds(1);
    if (m_stopping)
        next = std::min(next, m_stopDeadline);
    if (m_listen && m_acceptPausedUntil > now)
        next = std::min(next, m_acceptPausedUntil);
    for (const auto& [id, c] : m_connections)
        next = std::min(next, Deadline(c));
    // Rounded up, so that the loop does not wake just before a deadline and spin.
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(next - now));
}

void HttpFront::Loop::AcceptNew(Clock::time_point now)
{
    for (int i = 0; i < kAcceptsPerTurn && m_listen; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        UniqueFd fd(::accept4(m_listen.Get(), reinterpret_cast<sockaddr*>(&address), &length,
                              SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            // The connection not taken keeps the listener readable, so without a pause poll would
            // return at once, turn after turn.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                m_acceptPausedUntil = now + kAcceptPause;
            // EAGAIN: none left; others (a connection reset before it was taken): next turn.
            return;
        }
        std::string client = ClientOf(address);
        std::vector<HeldConnection> held;
        held.reserve(m_connections.size());
        // One accepted in this same turn has not been read yet: it is not passed over
        // before it had its chance.
        for (const auto& [id, c] : m_connections) {
            // Connections in Body, Answering or Writing do not make way. Lingering ones are passed
            // on as finished, which puts them first in line.
            const bool waiting = c.state == State::Waiting || c.state == State::Lingering;
            held.push_back(
                {id, c.client, waiting && c.waitingSince < now, c.waitingSince, c.state == State::Lingering});
        }
        const auto victims = MakeRoom(held, client, m_options.limits);
        if (!victims)
            continue; // none may make way: this one is closed unanswered
        // Closed before the new entry is made, so the map stays within the limits.
        for (const std::uint64_t victim : *victims)
            Close(victim);
        Connection& c = m_connections[m_nextId++];
        c.fd = std::move(fd);
        c.client = std::move(client);
        c.waitingSince = now;
    }
}

// Reads once per turn, so that one busy sender does not hold up the others; poll reports again
// whatever is left.
void HttpFront::Loop::OnReadable(std::uint64_t id, Connection& c, Clock::time_point now)
{
    // The room must not be 0, since recv would then return 0 and pass for a closed connection. It
    // is not: TakeBody has already submitted a complete body, and Dispatch has refused a buffer
    // beyond kMaxRequestHead. The one byte above that limit tells a head that is too long from one
    // still growing.
    char buffer[kReadChunk];
    // Never more than a whole head can hold: the buffer stays bounded.
    const std::size_t room = c.state == State::Lingering ? sizeof buffer
                             : c.state == State::Body
                                 ? std::min(sizeof buffer, c.bodyWanted - c.pending.body.size())
                                 : std::min(sizeof buffer, kMaxRequestHead + 1 - c.in.size());
    const ssize_t got = ::recv(c.fd.Get(), buffer, room, 0);
    // A result of 0 means the client has closed its side. EAGAIN and EINTR are no failure: the
    // connection stays for the next turn.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Close(id);
        return;
    }
    // What arrives while lingering is read only to be dropped.
    if (got < 0 || c.state == State::Lingering)
        return;
    if (c.state == State::Body) {
        c.pending.body.append(buffer, static_cast<std::size_t>(got));
        TakeBody(id, c, now);
        return;
    }
    c.in.append(buffer, static_cast<std::size_t>(got));
    Dispatch(id, c, now);
}

// Takes at most one request out of `in` and leaves the rest until its answer is written, when
// OnWritable calls again. A connection thus has one request in work at a time, and answers keep
// the order of the requests. `c` may be gone on return, since a refusal is written at once and a
// failed send closes it.
void HttpFront::Loop::Dispatch(std::uint64_t id, Connection& c, Clock::time_point now)
{
    const auto headLength = c.scanner.Scan(c.in);
    if (!headLength) {
        if (c.in.size() > kMaxRequestHead)
            StartWriting(id, c,
                         SerializeResponse(m_handler.Refuse(400, HttpRequest{}), false, ConnectionPlan{}),
                         true, now);
        return;
    }
    auto request = ParseRequestHead(std::string_view(c.in).substr(0, *headLength));
    // Erased only after parsing, because the parser is given a view into `in`. The scanner starts
    // afresh for the next head, which is now at the front.
    c.in.erase(0, *headLength);
    c.scanner.Reset();
    if (!request) {
        StartWriting(id, c, SerializeResponse(m_handler.Refuse(400, HttpRequest{}), false, ConnectionPlan{}),
                     true, now);
        return;
    }
    // Counted before the comparison below: with a maximum of 100, the 100th request is the one
    // whose answer closes the connection.
    ++c.requests;
    if (request->HasBody()) {
        // A limit of 0 means the handler wants no body here, and the request is answered from its
        // head alone.
        if (const std::size_t limit = m_handler.BodyLimit(*request); limit > 0) {
            const auto length = request->ContentLength();
            // With a limit of 1000, a length of 1001 gives 413 and 1000 is still read; a body
            // without a usable length gives 411.
            const int refusal = !length ? 411 : *length > limit ? 413 : 0;
            if (refusal != 0) {
                StartWriting(id, c,
                             SerializeResponse(m_handler.Refuse(refusal, *request), false, ConnectionPlan{}),
                             true, now);
                return;
            }
            c.pending = std::move(request).value();
            c.bodyWanted = static_cast<std::size_t>(*length);
            // Part of the body may have come with the head: with 100 bytes wanted and 30 here, 70
            // are left to OnReadable. TakeBody runs at once because the body may be complete
            // already, with nothing more to arrive.
            c.pending.body = c.in.substr(0, c.bodyWanted);
            c.in.erase(0, c.bodyWanted);
            c.state = State::Body;
            c.deadline = now + m_options.bodyDeadline;
            TakeBody(id, c, now);
            return;
        }
    }
    // After a body (never read) the connection is out of step: it ends with this answer.
    const bool keepAlive = !request->WantsClose() && !request->HasBody() &&
                           c.requests < m_options.maxRequestsPerConnection && !m_stopping;
    if (request->HasBody())
        c.in.clear();
    Submit(id, c, std::move(request).value(), keepAlive);
}

void HttpFront::Loop::TakeBody(std::uint64_t id, Connection& c, Clock::time_point /*now*/)
{
    if (c.pending.body.size() < c.bodyWanted)
        return;
    // One upload a connection: what follows it is not read.
    c.in.clear();
    Submit(id, c, std::move(c.pending), false);
    // The move leaves no defined content behind, so a fresh request takes its place.
    c.pending = HttpRequest{};
}

void HttpFront::Loop::Submit(std::uint64_t id, Connection& c, HttpRequest request, bool keepAlive)
{
    ConnectionPlan plan;
    // Rounded up to whole seconds: 1500 ms are passed on as 2.
    plan.idleSeconds =
        static_cast<int>(std::chrono::ceil<std::chrono::seconds>(m_options.idleTimeout).count());
    plan.maxRequests = m_options.maxRequestsPerConnection;
    plan.keepAlive = keepAlive;
    // From here until TakeAnswers the connection is not polled and has no deadline.
    c.state = State::Answering;
    m_workers->Submit({id, std::move(request), plan});
}

void HttpFront::Loop::TakeAnswers(Clock::time_point now)
{
    for (RequestWorkers::Done& done : m_workers->TakeDone()) {
        const auto it = m_connections.find(done.connection);
        // An answer goes only to a connection that still waits for one; any other is dropped.
        if (it != m_connections.end() && it->second.state == State::Answering)
            StartWriting(it->first, it->second, std::move(done.bytes), done.close, now);
    }
}

// Tries to send at once, so an answer that fits the socket's buffer needs no further turn of the
// loop. A failed send erases the connection, so callers must not use `c` afterwards.
void HttpFront::Loop::StartWriting(std::uint64_t id, Connection& c, std::string bytes, bool close,
                                   Clock::time_point now)
{
    c.state = State::Writing;
    c.out = std::move(bytes);
    c.sent = 0;
    c.closeAfter = close;
    c.deadline = now + m_options.writeDeadline;
    OnWritable(id, c, now);
}

void HttpFront::Loop::OnWritable(std::uint64_t id, Connection& c, Clock::time_point now)
{
    while (c.sent < c.out.size()) {
        // MSG_NOSIGNAL makes a vanished peer an error here; without it SIGPIPE would by default
        // end the process.
        const ssize_t sent = ::send(c.fd.Get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (sent <= 0) {
            Close(id);
            return;
        }
        c.sent += static_cast<std::size_t>(sent);
    }
    c.out.clear();
    if (m_stopping) {
        Close(id);
        return;
    }
    // Closing while input is still unread can make TCP reset the connection and cost the client
    // the end of its answer. So only the sending side is shut, and the input is read off until the
    // client closes or lingerTime is over.
    if (c.closeAfter) {
        ::shutdown(c.fd.Get(), SHUT_WR);
        c.state = State::Lingering;
        c.in.clear();
        c.deadline = now + m_options.lingerTime;
        c.waitingSince = now;
        return;
    }
    // Dispatch below can return here only with a refusal, which closes the connection, so the
    // calls do not nest any deeper.
    c.state = State::Waiting;
    c.waitingSince = now;
    // A request sent right behind the last one is in the buffer already.
    if (!c.in.empty())
        Dispatch(id, c, now);
}

HttpFront::HttpFront(HttpHandler& handler, FrontOptions options)
    : m_loop(std::make_unique<Loop>(handler, options))
{
}

HttpFront::~HttpFront()
{
    // The thread works on m_loop and must be joined before that goes; destroying a joinable
    // std::thread would end the program.
    Stop();
}

Status HttpFront::Listen(const std::string& host, int port)
{
    return m_loop->Listen(host, port);
}

int HttpFront::Port() const
{
    return m_loop->Port();
}

Status HttpFront::Start()
{
    if (m_thread.joinable())
        return Status::Failure("the server runs already");
    if (!m_loop->Listening())
        return Status::Failure("the server does not listen");
    // The pipe and the workers must exist before the thread does, since Run uses both from its
    // first turn.
    if (const Status wake = m_loop->OpenWake(); !wake)
        return wake;
    m_thread = std::thread([this] { m_loop->Run(); });
    return {};
}

void HttpFront::Stop()
{
    // Makes a second call harmless, as well as a stop without a start: after the join the thread
    // is no longer joinable.
    if (!m_thread.joinable())
        return;
    m_loop->RequestStop();
    m_thread.join();
}

} // namespace kasse
