/*
 * Helpers for requests and responses: header fields are found and replaced without regard to ASCII
 * case, and paths are percent-decoded.
 */
#include "http_handler.h"

#include "core/numbers.h"

#include <algorithm>

namespace kasse {

namespace {

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// The sizes are compared first, since std::equal would otherwise read past a shorter `b`.
bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// The view points into this request's headers and must not outlive them.
std::string_view HttpRequest::Header(std::string_view name) const
{
    for (const auto& [fieldName, value] : headers) {
        if (EqualsIgnoringCase(fieldName, name))
            return value;
    }
    return {};
}

void HttpResponse::SetHeader(const std::string& name, const std::string& value)
{
    for (auto& field : headers) {
        if (EqualsIgnoringCase(field.first, name)) {
            field.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

std::string PercentDecodedPath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // "%2F" becomes 2 * 16 + 15 = 47, a "/". Decoding happens once, so "%252F" gives "%2F".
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
