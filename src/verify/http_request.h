#pragma once

// The head of an HTTP/1.x request as the verification server reads it: request line and
// header fields, and the body where the handler asked for it (the hand-in of journals);
// other bodies are only noticed, never read. Every byte comes from the network and is
// checked here.

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kasse {

// A longer request line is refused before its header fields are read.
inline constexpr std::size_t kMaxRequestLine = 8192;
// The whole head: request line, header fields and the blank line.
inline constexpr std::size_t kMaxRequestHead = 16 * 1024;

struct HttpRequest
{
    std::string method;
    std::string target; // as sent
    std::string path;   // the target up to "?", %-escapes decoded
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers; // names as sent, values trimmed
    std::string body; // read only where HttpHandler::BodyLimit allows one

    // The value of the first field of that name (case-insensitive); empty when none.
    std::string_view Header(std::string_view name) const;
    // Content-Length above 0 or any Transfer-Encoding.
    bool HasBody() const;
    // Content-Length when it is the only framing and a plain decimal; none otherwise.
    std::optional<std::uint64_t> ContentLength() const;
    // The client asked to close after this answer (HTTP/1.0 always does here).
    bool WantsClose() const;
};

// Finds where a request head ends while its bytes arrive, looking at each byte once, so
// that a client sending one byte at a time costs no more than one sending all at once.
// Lines end with LF or CR LF; empty lines before the request line are passed over, as a
// client may send them.
class RequestHeadScanner
{
public:
    // `received` is everything read so far, grown since the last call. Gives the length of
    // the head, its empty line included, once that line is in.
    std::optional<std::size_t> Scan(std::string_view received);
    // For the next request on the connection, whose bytes now start the buffer.
    void Reset() { *this = RequestHeadScanner(); }

private:
    std::size_t m_pos = 0;
    std::size_t m_lineStart = 0;
    bool m_requestLineSeen = false;
};

// The head, empty line included, as the scanner found it. Fails on anything that is no
// HTTP/1.0 or 1.1 request head, on a method the server does not know and on a request line
// over kMaxRequestLine.
Result<HttpRequest> ParseRequestHead(std::string_view head);

// "/api%2Fverify" as "/api/verify"; a "%" without two hex digits stays as it is.
std::string PercentDecodedPath(std::string_view path);

} // namespace kasse
