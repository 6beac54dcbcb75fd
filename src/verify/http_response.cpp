/*
 * Builds the bytes of an answer and replaces header fields by name. SerializeResponse adds the
 * content and connection fields to a copy of the headers, sorts them by name and writes status
 * line, fields and body in that order. Both the sort and the lookup in SetHeader rest on
 * LessIgnoringCase, so names that count as one field also sort as one.
 */
#include "http_response.h"

#include <algorithm>

namespace kasse {

namespace {

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool LessIgnoringCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return !LessIgnoringCase(a, b) && !LessIgnoringCase(b, a);
}

} // namespace

void HttpResponse::SetHeader(const std::string& name, const std::string& value)
{
    for (auto& field : headers) {
        // The first match keeps its place and its spelling; only the value changes.
        if (EqualsIgnoringCase(field.first, name)) {
            field.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

const char* ReasonPhrase(int status)
{
    // A status newly used by the server needs its case here, or its answer goes out as "Unknown".
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

std::string SerializeResponse(const HttpResponse& response, bool headOnly, const ConnectionPlan& connection)
{
    // Works on a copy: the caller's headers keep their order and gain no connection fields.
    auto fields = response.headers;
    if (!response.contentType.empty())
        fields.emplace_back("Content-Type", response.contentType);
    fields.emplace_back("Content-Length", std::to_string(response.body.size()));
    // Either Keep-Alive or "Connection: close" is added here, never both.
    if (connection.keepAlive)
        fields.emplace_back("Keep-Alive", "timeout=" + std::to_string(connection.idleSeconds) +
                                              ", max=" + std::to_string(connection.maxRequests));
    else
        fields.emplace_back("Connection", "close");
    // Sorted as the server always sent them, so that answers stay the same byte for byte.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto& a, const auto& b) { return LessIgnoringCase(a.first, b.first); });

    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : fields)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (!headOnly)
        out += response.body;
    return out;
}

} // namespace kasse
