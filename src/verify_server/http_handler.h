#pragma once

// The seam between the verification server's HTTP library (http_server.h) and what it
// serves: a request as the routes see it, the answer they give, and the handler the
// server calls from its worker threads.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kasse {

struct HttpRequest
{
    std::string method;
    std::string target;                                       // as sent
    std::string path;                                         // the target up to "?", %-escapes decoded
    std::vector<std::pair<std::string, std::string>> headers; // names as sent
    std::string body; // read only where HttpHandler::BodyLimit allows one

    // The value of the first field of that name (case-insensitive); empty when none.
    std::string_view Header(std::string_view name) const;
};

struct HttpResponse
{
    int status = 200;
    std::string contentType;
    std::string body;
    // Besides Content-Type, Content-Length and those of the connection.
    std::vector<std::pair<std::string, std::string>> headers;

    // Replaces a field of the same name (case-insensitive).
    void SetHeader(const std::string& name, const std::string& value);
};

class HttpHandler
{
public:
    virtual ~HttpHandler() = default;

    // Called from the server's worker threads, several at once.
    virtual HttpResponse Answer(const HttpRequest& request) = 0;
    // How many body bytes the request may bring, from its head; 0: its body is not read.
    virtual std::size_t BodyLimit(const HttpRequest& /*head*/) { return 0; }
    // The answer for a request whose body is not read, given at once from its head on the
    // server's own thread: it must not wait for anything.
    virtual HttpResponse AnswerUnread(const HttpRequest& head) = 0;
    // The answer for a request that could not be read or answered: 400 for a head that is
    // no acceptable request (then `request` may be empty), 411, 413, 500, 503.
    virtual HttpResponse Refuse(int status, const HttpRequest& request) = 0;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// "/api%2Fverify" as "/api/verify"; a "%" without two hex digits stays as it is.
std::string PercentDecodedPath(std::string_view path);

} // namespace kasse
