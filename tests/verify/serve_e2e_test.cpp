// kasse-verify serve as a program under hostile clients on loopback: slow and idle
// clients holding connections while a scanner asks for a receipt, SIGTERM while they hang
// on, and Range headers that must not multiply an answer. Every client here is bounded
// and talks to 127.0.0.1 only; every process started is killed at the end.

#include "module_test_support.h"
#include "register_runs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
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

class Socket
{
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int Fd() const { return m_fd; }
    bool Open() const { return m_fd >= 0; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

Socket Connect(int port)
{
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket.Open() ||
        ::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Socket();
    return socket;
}

bool SendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

struct Answer
{
    int status = 0;
    std::string head; // status line and headers, without the blank line
    std::string body;
    std::size_t bytes = 0; // everything the server sent
    Millis took{};

    bool HeadHas(const std::string& text) const { return head.find(text) != std::string::npos; }
};

// One request on a fresh connection, read until its Content-Length is complete (or the
// server hangs up), for at most `limit`.
Answer Ask(int port, const std::string& request, Clock::duration limit = 10s, bool headOnly = false)
{
    const auto start = Clock::now();
    Answer answer;
    Socket socket = Connect(port);
    if (!socket.Open() || !SendAll(socket.Fd(), request))
        return answer;
    std::string data;
    std::optional<std::size_t> total;
    while (!total || data.size() < *total) {
        const auto left = std::chrono::duration_cast<Millis>(limit - (Clock::now() - start));
        if (left <= 0ms)
            break;
        pollfd p{socket.Fd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[65536];
        const ssize_t got = ::recv(socket.Fd(), buffer, sizeof buffer, 0);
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
    explicit ServerProcess(const std::string& journalFolder)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipeFds[1], STDERR_FILENO);
            ::execl(KASSE_VERIFY_PATH, KASSE_VERIFY_PATH, "serve", "--host", "127.0.0.1", "--port", "0",
                    "--journal", journalFolder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        m_stderr = Socket(pipeFds[0]);
        if (m_pid < 0)
            return;
        // "listening on http://127.0.0.1:PORT/verify.php"
        std::string line;
        const auto start = Clock::now();
        while (line.find('\n') == std::string::npos && Since(start) < 20s) {
            pollfd p{m_stderr.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            char c = 0;
            if (::read(m_stderr.Fd(), &c, 1) != 1)
                break;
            line += c;
        }
        const std::string prefix = "listening on http://127.0.0.1:";
        if (line.rfind(prefix, 0) == 0)
            m_port = std::atoi(line.c_str() + prefix.size());
    }
    ~ServerProcess()
    {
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
    Socket m_stderr;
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
    SlowClients(int port, int count, SlowKind kind)
        : m_thread([this, port, count, kind] { Run(port, count, kind); })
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
        Socket socket;
        std::size_t sent = 0;
        Clock::time_point next;
    };

    void Run(int port, int count, SlowKind kind)
    {
        const std::string request = Get("/verify.php?t1=AAAA", "Accept-Language: de\r\n");
        const auto interval = kind == SlowKind::Bytes ? 200ms : 2000ms;
        std::vector<Client> clients(static_cast<std::size_t>(count));
        while (!m_stop) {
            const auto now = Clock::now();
            for (Client& c : clients) {
                if (!c.socket.Open()) {
                    c.socket = Connect(port);
                    c.sent = 0;
                    c.next = now;
                    ++m_connections;
                    if (kind == SlowKind::HeaderLines)
                        SendAll(c.socket.Fd(), "GET /verify.php?t1=AAAA HTTP/1.1\r\n");
                }
                if (kind == SlowKind::Idle || now < c.next)
                    continue;
                c.next = now + interval;
                std::string piece = kind == SlowKind::Bytes ? request.substr(c.sent % (request.size() - 2), 1)
                                                            : "X-Slow-" + std::to_string(c.sent) + ": 1\r\n";
                ++c.sent;
                if (!SendAll(c.socket.Fd(), piece))
                    c.socket.Close();
            }
            // Whatever the server says or closes: read it off so that a closed one is seen.
            for (Client& c : clients) {
                char buffer[4096];
                const ssize_t got = ::recv(c.socket.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                    c.socket.Close();
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    std::atomic<bool> m_stop = false;
    std::atomic<int> m_connections = 0;
    std::thread m_thread;
};

class ServeUnderAttack : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new test::TempDir;
        run = new test::RegisterRun(test::RunRegister(dir->File("data"), "activate 123456\n"
                                                                         "book-index 0\nsum\nsum\nurl\n"));
    }
    static void TearDownTestSuite()
    {
        delete run;
        delete dir;
    }
    void SetUp() override
    {
        ASSERT_EQ(run->urls.size(), 1u);
        t1 = run->urls[0].substr(run->urls[0].find("t1=") + 3);
        server = std::make_unique<ServerProcess>(run->journalFolder.string());
        ASSERT_GT(server->Port(), 0);
    }

    static test::TempDir* dir;
    static test::RegisterRun* run;
    std::string t1;
    std::unique_ptr<ServerProcess> server;
};

test::TempDir* ServeUnderAttack::dir = nullptr;
test::RegisterRun* ServeUnderAttack::run = nullptr;

TEST_F(ServeUnderAttack, AReceiptIsAnsweredWhileFiftySlowClientsHoldConnections)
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
        SlowClients slow(server->Port(), c.count, c.kind);
        // Long enough for every slow client to be in and for several header lines to pass.
        std::this_thread::sleep_for(3s);
        EXPECT_GE(slow.Connections(), c.count);
        Millis slowest{};
        for (int i = 0; i < 5; ++i) {
            const Answer answer =
                Ask(server->Port(), Get("/verify.php?t1=" + t1, "Accept-Language: de\r\n"), 10s);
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

TEST_F(ServeUnderAttack, SigtermEndsTheServerWhileSlowClientsHangOn)
{
    SlowClients lines(server->Port(), kSlowClients / 2, SlowKind::HeaderLines);
    SlowClients idle(server->Port(), kSlowClients / 2, SlowKind::Idle);
    std::this_thread::sleep_for(2500ms);
    int exitCode = -1;
    const std::optional<Millis> took = server->Terminate(kStopWithin, exitCode);
    ASSERT_TRUE(took) << "still running " << kStopWithin.count() << " s after SIGTERM";
    EXPECT_EQ(exitCode, 0);
    std::printf("[ figures  ] ended %lld ms after SIGTERM beside %d slow clients\n",
                static_cast<long long>(took->count()), kSlowClients);
}

// One range or thousands: the page and the API answer whole, as without the header.
TEST_F(ServeUnderAttack, RangeHeadersAreIgnored)
{
    std::string manyRanges = "bytes=";
    for (int i = 0; i < 2500; ++i)
        manyRanges += i == 0 ? "0-" : ",0-";
    const std::string targets[] = {"/verify.php?t1=" + t1, "/api/verify?t1=" + t1, "/api/verify?t1=AAAA",
                                   "/nothing"};
    const std::string ranges[] = {"bytes=0-9", "bytes=-5", "bytes=5-", "bytes=0-0,2-2", manyRanges};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target.substr(0, 20));
        const Answer plain = Ask(server->Port(), Get(target));
        ASSERT_NE(plain.status, 0);
        ASSERT_FALSE(plain.body.empty());
        for (const std::string& range : ranges) {
            SCOPED_TRACE(range.substr(0, 20));
            const Answer answer = Ask(server->Port(), Get(target, "Range: " + range + "\r\n"));
            EXPECT_EQ(answer.status, plain.status) << answer.head;
            EXPECT_EQ(answer.body, plain.body);
            EXPECT_FALSE(answer.HeadHas("Content-Range")) << answer.head;
            EXPECT_FALSE(answer.HeadHas("multipart")) << answer.head;
            EXPECT_LE(answer.bytes, plain.bytes + 64);
        }
    }
    // Nothing tells a client that ranges would be served.
    const Answer head =
        Ask(server->Port(), "HEAD /verify.php?t1=" + t1 + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 10s, true);
    EXPECT_EQ(head.status, 200);
    EXPECT_FALSE(head.HeadHas("Accept-Ranges")) << head.head;
}

} // namespace
} // namespace kasse
