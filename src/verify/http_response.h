#pragma once

// An answer of the verification server and its bytes on the wire: status line, header
// fields sorted by name, the body. The server answers whole bodies only: no ranges.

#include <string>
#include <utility>
#include <vector>

namespace kasse {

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

// What the answer says about its connection: kept open for more requests (with the idle
// time and the most requests it is kept for), or closed after it.
struct ConnectionPlan
{
    bool keepAlive = false;
    int idleSeconds = 2;
    int maxRequests = 5;
};

// "OK", "Not Found", …; "Unknown" for codes the server never sends.
const char* ReasonPhrase(int status);

// The answer's bytes; without the body for HEAD, whose Content-Length still counts it.
std::string SerializeResponse(const HttpResponse& response, bool headOnly, const ConnectionPlan& connection);

} // namespace kasse
