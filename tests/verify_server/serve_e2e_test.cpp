// kasse-verify serve as a program under hostile clients on loopback: slow and idle
// clients holding connections while a scanner asks for a receipt, SIGTERM while they hang
// on, and Range headers that must not multiply an answer. Every client here is bounded
// and talks to 127.0.0.1 only; every process started is killed at the end.

#include "module_test_support.h"
#include "register_runs.h"
#include "test_certificate.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kasse {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using namespace std::chrono_literals;

// The goals are 1 s for an answer and 2 s for the end; a server shut out by slow
// clients takes far longer, so the margins only absorb a busy machine.
constexpr auto kAnswerWithin = 2s;
constexpr auto kStopWithin = 3s;
constexpr int kSlowClients = 50;

Millis Since(Clock::time_point start)
{
    return std::chrono::duration_cast<Millis>(Clock::now() - start);
}

// The OpenSSL of the tests only: a client that checks nothing, as an attacker's.
SSL_CTX* ClientContext()
{
    static SSL_CTX* const context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
        return made;
    }();
    return context;
}

// A connection to the server, plain or through TLS.
class Stream
{
public:
    Stream() = default;
    ~Stream() { Close(); }
    Stream(Stream&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_ssl(std::exchange(other.m_ssl, nullptr))
    {
    }
    Stream& operator=(Stream&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
            m_ssl = std::exchange(other.m_ssl, nullptr);
        }
        return *this;
    }

    // TCP to 127.0.0.1:port, then (with `tls` and `handshake`) the TLS handshake within 5 s.
    static Stream Connect(int port, bool tls, bool handshake = true)
    {
        Stream stream;
        stream.m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (stream.m_fd < 0 ||
            ::connect(stream.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return Stream();
        if (tls && handshake) {
            timeval limit{5, 0};
            ::setsockopt(stream.m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(stream.m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            stream.m_ssl = SSL_new(ClientContext());
            SSL_set_fd(stream.m_ssl, stream.m_fd);
            if (SSL_connect(stream.m_ssl) != 1)
                return Stream();
        }
        ::fcntl(stream.m_fd, F_SETFL, ::fcntl(stream.m_fd, F_GETFL) | O_NONBLOCK);
        return stream;
    }

    bool Open() const { return m_fd >= 0; }
    void Close()
    {
        if (m_ssl)
            SSL_free(m_ssl);
        m_ssl = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool Send(std::string_view data)
    {
        while (!data.empty()) {
            const long sent = m_ssl ? SSL_write(m_ssl, data.data(), static_cast<int>(data.size()))
                                    : ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                data.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            const bool again = m_ssl ? SSL_get_error(m_ssl, static_cast<int>(sent)) == SSL_ERROR_WANT_WRITE
                                     : errno == EAGAIN || errno == EWOULDBLOCK;
            pollfd p{m_fd, POLLOUT, 0};
            if (!again || ::poll(&p, 1, 5000) <= 0)
                return false;
        }
        return true;
    }

    // Bytes read within `waitMs`: above 0 bytes, 0 the server closed, -1 nothing yet, -2 an
    // error.
    long Read(char* into, std::size_t size, int waitMs)
    {
        if (!m_ssl || SSL_pending(m_ssl) == 0) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0)
                return -1;
        }
        if (!m_ssl) {
            const ssize_t got = ::recv(m_fd, into, size, 0);
            return got >= 0 ? got : (errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2);
        }
        const int got = SSL_read(m_ssl, into, static_cast<int>(size));
        if (got > 0)
            return got;
        const int error = SSL_get_error(m_ssl, got);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            return -1;
        return error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL ? 0 : -2;
    }

private:
    int m_fd = -1;
    SSL* m_ssl = nullptr;
};

struct Answer
{
    int status = 0;
    std::string head; // status line and headers, without the blank line
    std::string body;
    std::size_t bytes = 0; // everything the server sent
    Millis took{};
    bool closed = false; // the server ended the connection after it (asked for only)

    bool HeadHas(const std::string& text) const { return head.find(text) != std::string::npos; }
};

// One request on a fresh connection, read until its Content-Length is complete (or the
// server hangs up), for at most `limit`; with `seeClosed`, then up to 3 s for the server
// to end the connection.
Answer Ask(int port, bool tls, const std::string& request, Clock::duration limit = 10s, bool headOnly = false,
           bool seeClosed = false)
{
    const auto start = Clock::now();
    Answer answer;
    Stream stream = Stream::Connect(port, tls);
    if (!stream.Open() || !stream.Send(request))
        return answer;
    std::string data;
    std::optional<std::size_t> total;
    while (!total || data.size() < *total) {
        const auto left = std::chrono::duration_cast<Millis>(limit - (Clock::now() - start));
        if (left <= 0ms)
            break;
        char buffer[65536];
        const long got = stream.Read(buffer, sizeof buffer, static_cast<int>(left.count()));
        if (got == -1)
            continue;
        if (got <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = data.find("\r\n\r\n");
        if (!total && end != std::string::npos) {
            std::size_t length = 0;
            if (const std::size_t at = data.find("\r\nContent-Length: "); at != std::string::npos && at < end)
                length = std::stoul(data.substr(at + 18));
            total = end + 4 + (headOnly ? 0 : length);
        }
    }
    answer.took = Since(start);
    // What else comes before the end counts as sent too.
    for (const auto drainStart = Clock::now(); seeClosed && Clock::now() - drainStart < 3s;) {
        char rest[4096];
        const long got = stream.Read(rest, sizeof rest, 100);
        if (got == 0)
            answer.closed = true;
        if (got == 0 || got == -2)
            break;
        if (got > 0)
            data.append(rest, static_cast<std::size_t>(got));
    }
    answer.bytes = data.size();
    const std::size_t end = data.find("\r\n\r\n");
    answer.head = data.substr(0, end);
    answer.body = end == std::string::npos ? "" : data.substr(end + 4);
    if (data.rfind("HTTP/1.1 ", 0) == 0)
        answer.status = std::atoi(data.c_str() + 9);
    return answer;
}

std::string Get(const std::string& target, const std::string& headers = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// kasse-verify serve on a free loopback port, killed when the test ends.
class ServerProcess
{
public:
    ServerProcess(const std::string& journalFolder, const test::TestCertificate* tls)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipeFds[1], STDERR_FILENO);
            if (tls)
                ::execl(KASSE_VERIFY_PATH, KASSE_VERIFY_PATH, "serve", "--host", "127.0.0.1", "--port", "0",
                        "--journal", journalFolder.c_str(), "--tls-cert", tls->certificate.c_str(),
                        "--tls-key", tls->key.c_str(), static_cast<char*>(nullptr));
            else
                ::execl(KASSE_VERIFY_PATH, KASSE_VERIFY_PATH, "serve", "--host", "127.0.0.1", "--port", "0",
                        "--journal", journalFolder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        m_stderr = pipeFds[0];
        if (m_pid < 0)
            return;
        // "listening on http://127.0.0.1:PORT/verify.php"
        std::string line;
        const auto start = Clock::now();
        while (line.find('\n') == std::string::npos && Since(start) < 20s) {
            pollfd p{m_stderr, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            char c = 0;
            if (::read(m_stderr, &c, 1) != 1)
                break;
            line += c;
        }
        const std::string prefix = tls ? "listening on https://127.0.0.1:" : "listening on http://127.0.0.1:";
        if (line.rfind(prefix, 0) == 0)
            m_port = std::atoi(line.c_str() + prefix.size());
    }
    ~ServerProcess()
    {
        if (m_stderr >= 0)
            ::close(m_stderr);
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int Port() const { return m_port; }

    // SIGTERM, then the time until the process ended; none when it was still running after
    // `limit` (it is killed then). `exitCode` is the program's exit code.
    std::optional<Millis> Terminate(Clock::duration limit, int& exitCode)
    {
        const auto start = Clock::now();
        ::kill(m_pid, SIGTERM);
        while (Clock::now() - start < limit) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return Since(start);
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_port = 0;
    int m_stderr = -1;
};

enum class SlowKind
{
    Idle,        // connects and sends nothing
    HeaderLines, // a request line, then one header line every 2 s, never the blank line
    Bytes,       // the request one byte every 200 ms
};

// `count` connections of one kind, kept up from a thread of their own: a connection the
// server closes is opened again, as an attacker would.
class SlowClients
{
public:
    SlowClients(int port, bool tls, int count, SlowKind kind)
        : m_thread([this, port, tls, count, kind] { Run(port, tls, count, kind); })
    {
    }
    ~SlowClients()
    {
        m_stop = true;
        m_thread.join();
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    int Connections() const { return m_connections; }

private:
    struct Client
    {
        Stream socket;
        std::size_t sent = 0;
        Clock::time_point next;
    };

    void Run(int port, bool tls, int count, SlowKind kind)
    {
        const std::string request = Get("/verify.php?t1=AAAA", "Accept-Language: de\r\n");
        const auto interval = kind == SlowKind::Bytes ? 200ms : 2000ms;
        std::vector<Client> clients(static_cast<std::size_t>(count));
        while (!m_stop) {
            const auto now = Clock::now();
            for (Client& c : clients) {
                if (!c.socket.Open()) {
                    // Idle ones do not even begin the handshake.
                    c.socket = Stream::Connect(port, tls, kind != SlowKind::Idle);
                    c.sent = 0;
                    c.next = now;
                    ++m_connections;
                    if (kind == SlowKind::HeaderLines)
                        c.socket.Send("GET /verify.php?t1=AAAA HTTP/1.1\r\n");
                }
                if (kind == SlowKind::Idle || now < c.next)
                    continue;
                c.next = now + interval;
                std::string piece = kind == SlowKind::Bytes ? request.substr(c.sent % (request.size() - 2), 1)
                                                            : "X-Slow-" + std::to_string(c.sent) + ": 1\r\n";
                ++c.sent;
                if (!c.socket.Send(piece))
                    c.socket.Close();
            }
            // Whatever the server says or closes: read it off so that a closed one is seen.
            for (Client& c : clients) {
                char buffer[4096];
                if (!c.socket.Open())
                    continue;
                const long got = c.socket.Read(buffer, sizeof buffer, 0);
                if (got == 0 || got == -2)
                    c.socket.Close();
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    std::atomic<bool> m_stop = false;
    std::atomic<int> m_connections = 0;
    std::thread m_thread;
};

// Each test through plain HTTP and through HTTPS.
class ServeUnderAttack : public ::testing::TestWithParam<bool>
{
protected:
    static void SetUpTestSuite()
    {
        // A server that hangs up mid-write must not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        dir = new test::TempDir;
        certificate = new std::optional<test::TestCertificate>(test::MakeTestCertificate(dir->Path()));
        run = new test::RegisterRun(test::RunRegister(dir->File("data"), "activate 123456\n"
                                                                         "book-index 0\nsum\nsum\nurl\n"));
    }
    static void TearDownTestSuite()
    {
        delete run;
        delete certificate;
        delete dir;
    }
    void SetUp() override
    {
        ASSERT_EQ(run->urls.size(), 1u);
        ASSERT_TRUE(certificate->has_value()) << "openssl made no certificate";
        t1 = run->urls[0].substr(run->urls[0].find("t1=") + 3);
        server =
            std::make_unique<ServerProcess>(run->journalFolder.string(), Tls() ? &**certificate : nullptr);
        ASSERT_GT(server->Port(), 0);
    }

    static bool Tls() { return GetParam(); }
    Answer AskServer(const std::string& request, Clock::duration limit = 10s, bool headOnly = false,
                     bool seeClosed = false)
    {
        return Ask(server->Port(), Tls(), request, limit, headOnly, seeClosed);
    }

    static test::TempDir* dir;
    static std::optional<test::TestCertificate>* certificate;
    static test::RegisterRun* run;
    std::string t1;
    std::unique_ptr<ServerProcess> server;
};

test::TempDir* ServeUnderAttack::dir = nullptr;
std::optional<test::TestCertificate>* ServeUnderAttack::certificate = nullptr;
test::RegisterRun* ServeUnderAttack::run = nullptr;

TEST_P(ServeUnderAttack, AReceiptIsAnsweredWhileFiftySlowClientsHoldConnections)
{
    const struct
    {
        const char* name;
        SlowKind kind;
        int count;
    } cases[] = {
        {"idle connections", SlowKind::Idle, kSlowClients},
        {"a header line every 2 s", SlowKind::HeaderLines, kSlowClients},
        {"one byte every 200 ms", SlowKind::Bytes, kSlowClients},
        // More than one address may hold: they take each other's places, not the scanner's.
        {"a header line every 2 s, over the limit of an address", SlowKind::HeaderLines, 3 * kSlowClients},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlowClients slow(server->Port(), Tls(), c.count, c.kind);
        // Long enough for every slow client to be in and for several header lines to pass.
        std::this_thread::sleep_for(3s);
        EXPECT_GE(slow.Connections(), c.count);
        Millis slowest{};
        for (int i = 0; i < 5; ++i) {
            const Answer answer = AskServer(Get("/verify.php?t1=" + t1, "Accept-Language: de\r\n"), 10s);
            EXPECT_EQ(answer.status, 200) << answer.head;
            EXPECT_NE(answer.body.find("Beleg g\u00fcltig"), std::string::npos) << answer.body;
            slowest = std::max(slowest, answer.took);
            std::this_thread::sleep_for(300ms);
        }
        EXPECT_LE(slowest, kAnswerWithin);
        std::printf(
            "[ figures  ] %s: slowest of 5 answers %lld ms beside %d slow clients (%d connections made)\n",
            c.name, static_cast<long long>(slowest.count()), c.count, slow.Connections());
    }
}

TEST_P(ServeUnderAttack, SigtermEndsTheServerWhileSlowClientsHangOn)
{
    SlowClients lines(server->Port(), Tls(), kSlowClients / 2, SlowKind::HeaderLines);
    SlowClients idle(server->Port(), Tls(), kSlowClients / 2, SlowKind::Idle);
    std::this_thread::sleep_for(2500ms);
    int exitCode = -1;
    const std::optional<Millis> took = server->Terminate(kStopWithin, exitCode);
    ASSERT_TRUE(took) << "still running " << kStopWithin.count() << " s after SIGTERM";
    EXPECT_EQ(exitCode, 0);
    std::printf("[ figures  ] ended %lld ms after SIGTERM beside %d slow clients\n",
                static_cast<long long>(took->count()), kSlowClients);
}

// One range or thousands: the page and the API answer whole, as without the header.
TEST_P(ServeUnderAttack, RangeHeadersAreIgnored)
{
    std::string manyRanges = "bytes=";
    for (int i = 0; i < 2500; ++i)
        manyRanges += i == 0 ? "0-" : ",0-";
    const std::string targets[] = {"/verify.php?t1=" + t1, "/api/verify?t1=" + t1, "/api/verify?t1=AAAA",
                                   "/nothing"};
    const std::string ranges[] = {"bytes=0-9", "bytes=-5", "bytes=5-", "bytes=0-0,2-2", manyRanges};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target.substr(0, 20));
        const Answer plain = AskServer(Get(target));
        ASSERT_NE(plain.status, 0);
        ASSERT_FALSE(plain.body.empty());
        for (const std::string& range : ranges) {
            SCOPED_TRACE(range.substr(0, 20));
            const Answer answer = AskServer(Get(target, "Range: " + range + "\r\n"));
            EXPECT_EQ(answer.status, plain.status) << answer.head;
            EXPECT_EQ(answer.body, plain.body);
            EXPECT_FALSE(answer.HeadHas("Content-Range")) << answer.head;
            EXPECT_FALSE(answer.HeadHas("multipart")) << answer.head;
            EXPECT_LE(answer.bytes, plain.bytes + 64);
        }
    }
    // Nothing tells a client that ranges would be served.
    const Answer head =
        AskServer("HEAD /verify.php?t1=" + t1 + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 10s, true);
    EXPECT_EQ(head.status, 200);
    EXPECT_FALSE(head.HeadHas("Accept-Ranges")) << head.head;
}

// Heads no client of ours sends, and bodies meant to carry a second request past the
// server: each gets one refusal and the end of its connection, nothing behind it is read.
TEST_P(ServeUnderAttack, MalformedHeadsAndSmuggledRequestsAreRefusedAndTheConnectionEnds)
{
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string smuggled = Get("/verify.php?t1=" + t1);
    std::string manyFields;
    for (int i = 0; i < 2000; ++i)
        manyFields += "X-Field-" + std::to_string(i) + ": 0123456789\r\n";
    const struct
    {
        const char* name;
        std::string request;
        std::vector<int> statuses;
    } cases[] = {
        {"request line of 10,000 bytes", Get("/verify.php?t1=" + std::string(10000, 'A')), {400}},
        {"head of 60 KiB", Get("/verify.php?t1=" + t1, manyFields), {400, 413, 414, 431}},
        {"HTTP/2.0", "GET /verify.php HTTP/2.0\r\n" + host + "\r\n", {400, 505}},
        {"no Host", "GET /verify.php?t1=" + t1 + " HTTP/1.1\r\n\r\n", {400}},
        {"ESC in a value", Get("/verify.php?t1=" + t1, "Accept-Language: de\x1b[2J\r\n"), {400}},
        {"space before the colon", "GET /verify.php HTTP/1.1\r\nHost : x\r\n\r\n", {400}},
        {"negative Content-Length", Get("/verify.php", "Content-Length: -1\r\n"), {400}},
        {"two Content-Lengths",
         Get("/verify.php", "Content-Length: 5\r\nContent-Length: 6\r\n") + "12345",
         {400}},
        {"Content-Length beside chunked",
         "POST /verify.php HTTP/1.1\r\n" + host +
             "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
         {400}},
        {"an encoding besides chunked",
         "POST /verify.php HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" +
             smuggled,
         {400}},
        {"a request in a GET's body",
         Get("/nothing", "Content-Length: " + std::to_string(smuggled.size()) + "\r\n") + smuggled,
         {400}},
        {"a request in a POST's body",
         "POST /verify.php HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(smuggled.size()) +
             "\r\n\r\n" + smuggled,
         {405}},
        {"a chunked body after all",
         "POST /api/verify HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" + "20\r\n" +
             smuggled.substr(0, 32) + "\r\n0\r\n\r\n",
         {405}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = AskServer(c.request, 10s, false, true);
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), answer.status), c.statuses.end())
            << answer.status << "\n"
            << answer.head;
        EXPECT_TRUE(answer.closed) << answer.head;
        // No answer for what was hidden behind the head.
        EXPECT_EQ(answer.body.find(" 200 OK"), std::string::npos) << answer.body.substr(0, 200);
        EXPECT_EQ(answer.body.find("Beleg g\u00fcltig"), std::string::npos);
        EXPECT_EQ(answer.body.find("Valid receipt"), std::string::npos);
    }
    // The server still answers.
    EXPECT_EQ(AskServer(Get("/verify.php?t1=" + t1)).status, 200);
}

std::string FrontName(const ::testing::TestParamInfo<bool>& param)
{
    return param.param ? "https" : "http";
}

INSTANTIATE_TEST_SUITE_P(Front, ServeUnderAttack, ::testing::Values(false, true), FrontName);

} // namespace
} // namespace kasse
