// The hand-in client against servers that are no archive: a server on loopback of the
// test's own answers each request as scripted, and the client must take only the
// archive's answer, within its bounds, and show none of the server's control characters.

#include "session/hand_in.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kasse {
namespace {

using namespace std::chrono_literals;

enum class Script
{
    Once,          // the answer, then the end of the connection
    EndlessBody,   // the answer's head, then body bytes until the client goes
    EndlessHeader, // header lines until the client goes
    Silent,        // reads the request, answers nothing
};

// One scripted answer per connection, on 127.0.0.1; everything it sends is bounded (at
// most 64 MiB or 20 s per connection) and it stops with the test.
class ScriptedServer
{
public:
    ScriptedServer(std::string answer, Script script) : m_answer(std::move(answer)), m_script(script)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            Answer(client);
            ::close(client);
        }
    }

    // Up to the end of the request's head and Content-Length, or a pause.
    void ReadRequest(int client)
    {
        std::string request;
        char buffer[65536];
        while (!m_stop) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 500) <= 0)
                return;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(got));
            const std::size_t end = request.find("\r\n\r\n");
            const std::size_t length = request.find("Content-Length: ");
            if (end != std::string::npos && length != std::string::npos &&
                request.size() >= end + 4 + std::stoul(request.substr(length + 16)))
                return;
        }
    }

    bool Send(int client, const std::string& bytes)
    {
        return ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    void Answer(int client)
    {
        ReadRequest(client);
        const auto start = std::chrono::steady_clock::now();
        const auto bounded = [&](std::size_t sent) {
            return !m_stop && sent < (64u << 20) && std::chrono::steady_clock::now() - start < 20s;
        };
        switch (m_script) {
        case Script::Once:
            Send(client, m_answer);
            break;
        case Script::EndlessBody: {
            std::size_t sent = m_answer.size();
            Send(client, m_answer);
            const std::string piece(16384, 'x');
            while (bounded(sent) && Send(client, piece))
                sent += piece.size();
            break;
        }
        case Script::EndlessHeader: {
            std::size_t sent = 0;
            Send(client, "HTTP/1.1 200 OK\r\n");
            const std::string line = "X-More: " + std::string(1000, 'y') + "\r\n";
            while (bounded(sent) && Send(client, line))
                sent += line.size();
            break;
        }
        case Script::Silent:
            while (bounded(0))
                std::this_thread::sleep_for(20ms);
            break;
        }
    }

    std::string m_answer;
    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

std::string HttpAnswer(const std::string& status, const std::string& type, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(HandInClient, TakesOnlyTheArchivesAnswerWithinItsBounds)
{
    test::TempDir dir;
    const JournalPairFiles pair{"261215XMLExpBak01", dir.Write("261215XMLExpBak01S.xml", "<s/>"),
                                dir.Write("261215XMLExpBak01L.xml", "<l/>")};
    const std::string json = "application/json; charset=utf-8";
    const struct
    {
        const char* name;
        std::string answer;
        Script script;
        std::string said; // the summary, or the failure
        bool ok;
    } cases[] = {
        {"the archive stores it",
         HttpAnswer("200 OK", json,
                    R"j({"verdict":"stored","message":"stored 1 journal pair (2 records)","passed":true,)j"
                    R"j("records":2,"errors":0,"findings":[]})j"),
         Script::Once, "200: stored 1 journal pair (2 records)", true},
        {"the archive found errors",
         HttpAnswer(
             "200 OK", json,
             R"j({"verdict":"stored","message":"stored 1","passed":false,"findings":[{"code":"seq-gap",)j"
             R"j("record":2,"message":"x"}]})j"),
         Script::Once, "200: stored 1; the archive's checks found errors", true},
        {"the archive refuses",
         HttpAnswer("401 Unauthorized", json, R"j({"verdict":"refused","message":"no"})j"), Script::Once,
         "401: no", true},
        {"control characters of the archive's message are shown, not sent",
         HttpAnswer("400 Bad Request", json,
                    "{\"verdict\":\"refused\",\"message\":\"a\\u001b[2Jb\\u0007c\xc2\x85"
                    "d \xc3\xa4\xff\"}"),
         Script::Once, "400: a\\u001b[2Jb\\u0007c\\u0085d \xc3\xa4\\xFF", true},
        {"a web server's page", HttpAnswer("200 OK", "text/html", "<h1>It works!</h1>"), Script::Once,
         "no archive's answer (200, text/html)", false},
        {"JSON of another kind", HttpAnswer("200 OK", json, R"j({"status":"ok"})j"), Script::Once,
         "no archive's answer", false},
        {"a 200 that stores nothing", HttpAnswer("200 OK", json, R"j({"verdict":"refused","message":"x"})j"),
         Script::Once, "no archive's answer", false},
        {"broken JSON", HttpAnswer("200 OK", json, R"j({"verdict":"stored","message":"x")j"), Script::Once,
         "no archive's answer", false},
        {"JSON with bytes behind it",
         HttpAnswer("200 OK", json, R"j({"verdict":"stored","message":"x"} tail)j"), Script::Once,
         "no archive's answer", false},
        {"control characters in the content type", HttpAnswer("200 OK", "text/\x1b[31mred", "It works!"),
         Script::Once, "text/\\u001b[31mred", false},
        {"no HTTP at all", "It works!\r\n", Script::Once, "no archive's answer", false},
        {"an endless body",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 99999999999\r\n\r\n",
         Script::EndlessBody, "longer than 1024 KiB", false},
        {"an endless head", "", Script::EndlessHeader, "head is longer than 64 KiB", false},
        {"no answer", "", Script::Silent, "the archive took too long", false},
    };
    HandInLimits limits;
    limits.exchange = 3s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.answer, c.script);
        const auto start = std::chrono::steady_clock::now();
        const auto answer = HandInPair({server.Url(), ""}, "token", pair, limits);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        ASSERT_EQ(answer.ok(), c.ok) << answer.error();
        const std::string said = answer ? HandInSummary(*answer) : answer.error();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        for (const char control : {'\x1b', '\x07'})
            EXPECT_EQ(said.find(control), std::string::npos) << said;
        EXPECT_EQ(said.find("\xc2\x85"), std::string::npos) << said;
    }
}

TEST(HandInClient, RefusesAddressesItCannotUse)
{
    test::TempDir dir;
    const JournalPairFiles pair{"261215XMLExpBak01", dir.Write("261215XMLExpBak01S.xml", "<s/>"), {}};
    const struct
    {
        std::string url;
        std::string said;
    } cases[] = {
        {"ftp://127.0.0.1:1", "the archive's address must start with http:// or https://"},
        {"https://", "the archive's address names no host"},
        {"http://user:secret@127.0.0.1:1", "the archive's address names no host"},
        {"http://127.0.0.1:1/a b", "the archive's address is unreadable"},
        {"http://127.0.0.1:1/a?b", "the archive's address is unreadable"},
        {"http://127.0.0.1:1", "the archive cannot be reached"},
        {"http://no-such-host.invalid", "the archive's host is unknown"},
    };
    for (const auto& c : cases) {
        const auto answer = HandInPair({c.url, ""}, "token", pair);
        ASSERT_FALSE(answer.ok()) << c.url;
        EXPECT_NE(answer.error().find(c.said), std::string::npos) << c.url << ": " << answer.error();
    }
}

} // namespace
} // namespace kasse
