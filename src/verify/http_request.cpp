/*
 * Turns the raw bytes of a request head into an HttpRequest and answers questions about its
 * framing. RequestHeadScanner tells where the head ends while bytes still arrive, and
 * ParseRequestHead then takes just that stretch, so the two must agree on what ends a line and
 * which empty lines are passed over. The first non-empty line goes to ParseRequestLine, the later
 * ones to ParseField, and the first failure ends the parse. The query methods keep no state of
 * their own: they search the stored fields anew on each call.
 */
#include "http_request.h"
#include "core/numbers.h"

#include "decimal_digits.h"

#include <algorithm>
#include <array>

namespace kasse {

namespace {

// Compared byte for byte, as method names are case-sensitive: "get" is refused.
constexpr std::array<std::string_view, 7> kMethods = {"GET",   "HEAD",   "POST",   "PUT",
                                                      "PATCH", "DELETE", "OPTIONS"};

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Control characters other than tab have no place in a request head.
bool HasControl(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast a byte from 0x80 up could be negative as a plain char and count as
        // below 0x20, so UTF-8 text would be refused.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

std::string_view WithoutCr(std::string_view line)
{
    // Takes off one CR at most. A second one stays at the end of a header value, where ParseField
    // refuses it as a control character.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

Result<HttpRequest> Refused(const std::string& why)
{
    return Result<HttpRequest>::Failure(why);
}

Status ParseRequestLine(std::string_view line, HttpRequest& request)
{
    const std::size_t first = line.find(' ');
    // With no first space this stays npos, so the test below covers both missing spaces. A third
    // space is refused too: "GET  / HTTP/1.1" has its second at 4 and another at 6.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
        return Status::Failure("the request line is not METHOD TARGET VERSION");
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end())
        return Status::Failure("an unknown method");
    // HasControl lets tabs through for the sake of header values, so the target needs its own test
    // for them.
    if (target.empty() || HasControl(target) || target.find('\t') != std::string_view::npos)
        return Status::Failure("an unreadable request target");
    if (version == "HTTP/1.1")
        request.minorVersion = 1;
    else if (version == "HTTP/1.0")
        request.minorVersion = 0;
    else
        return Status::Failure("not HTTP/1.0 or HTTP/1.1");
    request.method = method;
    request.target = target;
    // Cut at "?" before decoding, so an escaped question mark stays part of the path: "/a%3Fb?c"
    // gives "/a?b".
    request.path = PercentDecodedPath(target.substr(0, target.find('?')));
    return {};
}

// One "Name: value" line; lines without a colon are passed over, as before.
Status ParseField(std::string_view line, HttpRequest& request)
{
    // front() needs a non-empty line; ParseRequestHead takes empty lines itself and never passes
    // one here.
    if (line.front() == ' ' || line.front() == '\t')
        return Status::Failure("a folded header line");
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return {};
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos || HasControl(name))
        return Status::Failure("an unreadable header name");
    if (HasControl(value))
        return Status::Failure("a control character in a header value");
    if (EqualsIgnoringCase(name, "Content-Length")) {
        // Eighteen digits fit 64 bits. Repeated values are compared as text, so "5" and "05" count
        // as different; the same value twice passes here, is stored twice, and then makes
        // ContentLength() give none.
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return Status::Failure("an unreadable Content-Length");
        const std::string_view earlier = request.Header("Content-Length");
        if (!earlier.empty() && earlier != value)
            return Status::Failure("two different Content-Length values");
    }
    request.headers.emplace_back(name, value);
    return {};
}

} // namespace

std::string_view HttpRequest::Header(std::string_view name) const
{
    for (const auto& [fieldName, value] : headers) {
        if (EqualsIgnoringCase(fieldName, name))
            return value;
    }
    return {};
}

bool HttpRequest::HasBody() const
{
    // Looks for a non-zero digit instead of converting the number: "000" brings no body, "010"
    // does.
    const std::string_view length = Header("Content-Length");
    const bool lengthAboveZero =
        std::any_of(length.begin(), length.end(), [](char c) { return c >= '1' && c <= '9'; });
    return lengthAboveZero || std::any_of(headers.begin(), headers.end(), [](const auto& field) {
               return EqualsIgnoringCase(field.first, "Transfer-Encoding");
           });
}

std::optional<std::uint64_t> HttpRequest::ContentLength() const
{
    int lengths = 0;
    std::string_view length;
    // Transfer-Encoding wins wherever it stands, before or after a length, so the loop runs
    // through the fields before a length is used.
    for (const auto& [name, value] : headers) {
        if (EqualsIgnoringCase(name, "Transfer-Encoding"))
            return std::nullopt;
        if (EqualsIgnoringCase(name, "Content-Length")) {
            ++lengths;
            length = value;
        }
    }
    if (lengths != 1)
        return std::nullopt;
    return DecimalDigits(length, 15);
}

bool HttpRequest::WantsClose() const
{
    if (minorVersion == 0)
        return true;
    for (const auto& [name, value] : headers) {
        if (!EqualsIgnoringCase(name, "Connection"))
            continue;
        std::string_view options = value;
        // The value is a comma-separated list: "keep-alive, Close" is tested as "keep-alive" and
        // then, trimmed, as "Close", which matches.
        while (!options.empty()) {
            const std::size_t comma = options.find(',');
            if (EqualsIgnoringCase(Trimmed(options.substr(0, comma)), "close"))
                return true;
            options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
        }
    }
    return false;
}

std::optional<std::size_t> RequestHeadScanner::Scan(std::string_view received)
{
    // m_pos and m_lineStart outlive the call, so bytes already received must keep their places.
    // Once the front of the buffer is cut off, Reset has to come before the next Scan.
    for (; m_pos < received.size(); ++m_pos) {
        if (received[m_pos] != '\n')
            continue;
        const std::string_view line = WithoutCr(received.substr(m_lineStart, m_pos - m_lineStart));
        m_lineStart = m_pos + 1;
        // The step past the LF turns the position into a length: in "GET / HTTP/1.1" with CR LF
        // twice, the last LF is at 17 and 18 is returned.
        if (!line.empty())
            m_requestLineSeen = true;
        else if (m_requestLineSeen)
            return ++m_pos;
    }
    return std::nullopt;
}

Result<HttpRequest> ParseRequestHead(std::string_view head)
{
    HttpRequest request;
    bool requestLine = true;
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        if (end == std::string_view::npos)
            return Refused("the head does not end with an empty line");
        const std::string_view line = WithoutCr(head.substr(0, end));
        head.remove_prefix(end + 1);
        if (requestLine) {
            if (line.empty())
                continue;
            if (line.size() > kMaxRequestLine)
                return Refused("the request line is longer than " + std::to_string(kMaxRequestLine) +
                               " bytes");
            if (const Status parsed = ParseRequestLine(line, request); !parsed)
                return Refused(parsed.error());
            requestLine = false;
        } else if (line.empty()) {
            if (!head.empty())
                return Refused("bytes after the head");
            return request;
        } else if (const Status field = ParseField(line, request); !field) {
            return Refused(field.error());
        }
    }
    return Refused("the head does not end with an empty line");
}

std::string PercentDecodedPath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Decodes once: "%2F" is 2 * 16 + 15 = 47, a slash, while "%252F" becomes "%2F" and stays
        // so, as i moves past the escape just read.
        if (path[i] == '%' && i + 2 < path.size() && HexDigitValue(path[i + 1]) >= 0 &&
            HexDigitValue(path[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(path[i + 1]) * 16 + HexDigitValue(path[i + 2]));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

} // namespace kasse
