// The verification server's own HTTP layer: request heads as clients (and attackers) send
// them, the bytes of an answer, and who gets a connection when the limits are reached.

#include "verify/connection_limits.h"
#include "verify/http_request.h"
#include "verify/http_response.h"

#include <gtest/gtest.h>

namespace kasse {
namespace {

// Each row is a complete head with the expected verdict. The two long rows probe the limit from
// both sides: the text around the run of A takes 14 bytes, so 8192 - 14 letters give a request
// line of exactly 8192 without its line end, and one letter more is refused.
TEST(ParseRequestHead, ReadsWhatClientsSendAndRefusesTheRest)
{
    const struct
    {
        const char* name;
        // A std::string rather than a char pointer, so that a head can hold a NUL. That row passes
        // its length, 21, because construction from the bare literal would stop at the NUL.
        std::string head;
        bool ok;
        // The target without its query and with escapes decoded; an escape that is not two hex
        // digits is kept as it stands. Refused rows leave this and the two flags at their
        // defaults, and nothing compares them.
        std::string path = "";
        // HTTP/1.0 sets this without any header, and for HTTP/1.1 the word close counts in any
        // case and anywhere in the Connection list.
        bool wantsClose = false;
        // True for a Content-Length above 0 or for a chunked transfer; an explicit length of 0
        // counts as no body.
        bool hasBody = false;
    } cases[] = {
        {"GET", "GET /verify.php?t1=AB+C HTTP/1.1\r\nHost: x\r\n\r\n", true, "/verify.php"},
        {"HTTP/1.0 closes", "HEAD /api/verify HTTP/1.0\r\n\r\n", true, "/api/verify", true},
        {"Connection: close among others", "GET / HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", true, "/",
         true},
        {"Connection: keep-alive", "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", true, "/"},
        {"LF only", "GET /x HTTP/1.1\nHost: x\n\n", true, "/x"},
        {"empty lines first", "\r\n\r\nGET /x HTTP/1.1\r\n\r\n", true, "/x"},
        {"escaped path", "GET /api%2Fverify%2ephp?a=%41 HTTP/1.1\r\n\r\n", true, "/api/verify.php"},
        {"broken escape stays", "GET /%4/%zz% HTTP/1.1\r\n\r\n", true, "/%4/%zz%"},
        {"line without colon passed over", "GET / HTTP/1.1\r\nnonsense\r\n\r\n", true, "/"},
        {"Content-Length 0", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true, "/"},
        {"Content-Length 5", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", true, "/", false, true},
        {"same Content-Length twice", "PUT / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n",
         true, "/", false, true},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, "/", false, true},
        {"request line of 8192", "GET /" + std::string(8192 - 14, 'A') + " HTTP/1.1\r\n\r\n", true,
         "/" + std::string(8192 - 14, 'A')},

        {"request line of 8193", "GET /" + std::string(8192 - 13, 'A') + " HTTP/1.1\r\n\r\n", false},
        {"unknown method", "TRACE / HTTP/1.1\r\n\r\n", false},
        {"lower-case method", "get / HTTP/1.1\r\n\r\n", false},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", false},
        {"no version", "GET /\r\n\r\n", false},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", false},
        {"tab in the target", "GET /a\tb HTTP/1.1\r\n\r\n", false},
        {"NUL in the target", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), false},
        {"ESC in a value", "GET / HTTP/1.1\r\nAccept-Language: de\x1b[2J\r\n\r\n", false},
        {"CR inside a value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", false},
        {"folded header", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", false},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", false},
        {"empty header name", "GET / HTTP/1.1\r\n: x\r\n\r\n", false},
        {"two Content-Lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", false},
        {"negative Content-Length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false},
        {"huge Content-Length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", false},
        {"no empty line", "GET / HTTP/1.1\r\nHost: x\r\n", false},
        {"bytes after the head", "GET / HTTP/1.1\r\n\r\nGET", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = ParseRequestHead(c.head);
        // Fatal, because the checks below read the parsed request, which exists only on success.
        ASSERT_EQ(request.ok(), c.ok) << request.error();
        // A refused head has no request to look into.
        if (!c.ok)
            continue;
        EXPECT_EQ(request->path, c.path);
        EXPECT_EQ(request->WantsClose(), c.wantsClose);
        EXPECT_EQ(request->HasBody(), c.hasBody);
    }
}

// Header names match in any case and the blanks around a value are dropped. A header that is
// absent and one that is empty both give an empty string, so the caller can't tell them apart. A
// repeated Accept-Language is accepted, unlike two different Content-Lengths.
TEST(ParseRequestHead, FindsHeadersByNameTheFirstOneWins)
{
    const auto request = ParseRequestHead(
        "GET /a?b HTTP/1.1\r\naccept-language:  de \r\nACCEPT-LANGUAGE: en\r\nX-Empty:\r\n\r\n");
    ASSERT_TRUE(request.ok()) << request.error();
    EXPECT_EQ(request->method, "GET");
    // The target keeps its query, which path leaves out.
    EXPECT_EQ(request->target, "/a?b");
    EXPECT_EQ(request->Header("Accept-Language"), "de");
    EXPECT_EQ(request->Header("x-empty"), "");
    EXPECT_EQ(request->Header("Range"), "");
}

// Scan is given the whole buffer from its start on every call and returns the length of the head,
// empty line included, or nothing while the head is incomplete. Empty lines before the request
// line count towards that length, as the third head shows.
TEST(RequestHeadScanner, FindsTheEndWhateverTheBytesArriveIn)
{
    const std::string heads[] = {
        "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\nHost: x\n\n",
        "\r\n\nGET / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nX: \r\n\r\n",
    };
    for (const std::string& head : heads) {
        SCOPED_TRACE(head);
        // The start of a second request follows, so a result equal to the head's size proves that
        // the scan stops at the first empty line and doesn't take in what comes after.
        const std::string sent = head + "GET /next HTTP/1.1\r\n";
        RequestHeadScanner whole;
        EXPECT_EQ(whole.Scan(sent), head.size());
        // One byte at a time: nothing until the empty line is in.
        RequestHeadScanner bytewise;
        std::optional<std::size_t> found;
        for (std::size_t n = 1; n <= sent.size() && !found; ++n) {
            // The buffer grows by one byte per call, so a line end is split between two calls at
            // some point. The first head has 27 bytes: the calls with 1 to 26 bytes must find
            // nothing, the one with 27 must return 27.
            found = bytewise.Scan(std::string_view(sent).substr(0, n));
            if (!found) {
                // An incomplete answer is right only while part of the head is still to come.
                EXPECT_LT(n, head.size());
            }
        }
        EXPECT_EQ(found, head.size());
        // The next request starts the buffer once the first is taken off.
        bytewise.Reset();
        // Twenty bytes of the second request and no empty line yet. The scanner carries its
        // progress from call to call, which is why it was reset before the buffer began anew.
        EXPECT_EQ(bytewise.Scan(sent.substr(head.size())), std::nullopt);
        // The added line end completes the head: 20 + 2 = 22 bytes, counted from the new start of
        // the buffer.
        EXPECT_EQ(bytewise.Scan(sent.substr(head.size()) + "\r\n"), sent.size() - head.size() + 2);
    }
}

// Fields come out in alphabetical order without regard to case, which puts cache-control between
// Allow and Content-Length. Content-Length is worked out from the body, 9 bytes here.
TEST(SerializeResponse, SortsTheFieldsAndSaysWhatBecomesOfTheConnection)
{
    HttpResponse response;
    response.status = 405;
    response.contentType = "text/html; charset=utf-8";
    response.body = "<p>no</p>";
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.SetHeader("Allow", "GET");
    response.SetHeader("allow", "GET, HEAD"); // replaces, keeps the first spelling
    response.SetHeader("cache-control", "no-store");

    // A plan that keeps the connection yields a Keep-Alive field with its two numbers; the default
    // plan in the second half yields Connection: close instead.
    EXPECT_EQ(SerializeResponse(response, false, ConnectionPlan{true, 2, 5}),
              "HTTP/1.1 405 Method Not Allowed\r\n"
              "Allow: GET, HEAD\r\n"
              "cache-control: no-store\r\n"
              "Content-Length: 9\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Keep-Alive: timeout=2, max=5\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "\r\n"
              "<p>no</p>");
    // HEAD: the length of the body it would get, no body.
    EXPECT_EQ(SerializeResponse(response, true, ConnectionPlan{}),
              "HTTP/1.1 405 Method Not Allowed\r\n"
              "Allow: GET, HEAD\r\n"
              "cache-control: no-store\r\n"
              "Connection: close\r\n"
              "Content-Length: 9\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "\r\n");
}

// Decides which held connections to close so that a newcomer fits. A client at its own limit gives
// up one of its own, even if another client has waited longer; only when the total is reached may
// the connection of another client go. Connections still being answered are never chosen in these
// cases.
TEST(MakeRoom, TheLongestWaitingConnectionMakesWayForANewcomer)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0{};
    // A smaller number means waiting for longer, so at(0) is the oldest.
    const auto at = [&](int seconds) { return t0 + std::chrono::seconds(seconds); };
    const std::string a = "A";
    const std::string b = "B";
    const ConnectionLimits limits{4, 2}; // 4 in all, 2 per client
    using Ids = std::vector<std::uint64_t>;
    const struct
    {
        const char* name;
        std::vector<HeldConnection> held;
        std::string newcomer;
        // Three outcomes: an empty list admits the newcomer without closing anything, ids name the
        // connections to close first, and no value means that it has to be turned away.
        std::optional<Ids> room;
    } cases[] = {
        {"room for all", {{1, a, true, at(1)}}, a, Ids{}},
        {"the client's own longest waiting goes", {{1, a, true, at(2)}, {2, a, true, at(1)}}, a, Ids{2}},
        {"another client's connection stays",
         {{1, a, true, at(2)}, {2, a, true, at(3)}, {3, b, true, at(0)}},
         a,
         Ids{1}},
        {"a connection being answered stays", {{1, a, false, at(0)}, {2, a, true, at(5)}}, a, Ids{2}},
        {"one answered for the last time goes first",
         {{1, a, true, at(0)}, {2, a, true, at(5), true}},
         a,
         Ids{2}},
        {"the client has nothing waiting", {{1, a, false, at(0)}, {2, a, false, at(1)}}, a, std::nullopt},
        {"full: anyone's longest waiting goes",
         {{1, a, true, at(3)}, {2, b, true, at(2)}, {3, b, false, at(0)}, {4, "C", true, at(4)}},
         "D",
         Ids{2}},
        {"full and over the client's limit: one of its own is enough",
         {{1, a, true, at(3)}, {2, a, true, at(2)}, {3, b, true, at(0)}, {4, b, true, at(1)}},
         a,
         Ids{2}},
        {"full and nothing waiting",
         {{1, a, false, at(0)}, {2, b, false, at(0)}, {3, "C", false, at(0)}, {4, "D", false, at(0)}},
         "E",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the row that is full and over the client's limit, A holds 1 since second 3 and 2
        // since second 2. Closing 2 brings the total to 3 and A to 1, so both limits have room and
        // B keeps its older connections.
        EXPECT_EQ(MakeRoom(c.held, c.newcomer, limits), c.room);
    }
}

} // namespace
} // namespace kasse
