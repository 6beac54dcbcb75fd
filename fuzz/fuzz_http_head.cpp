// Bytes as a client of the verification server sends them: the head found and read,
// with the bytes arriving whole and one at a time.

#include "verify/http_request.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    kasse::RequestHeadScanner whole;
    const auto end = whole.Scan(received);
    // However the bytes arrive, the head ends at the same place.
    kasse::RequestHeadScanner piecewise;
    std::optional<std::size_t> found;
    for (std::size_t n = 1; n <= size && !found; ++n)
        found = piecewise.Scan(received.substr(0, n));
    if (found != end || (end && *end > size))
        std::abort();
    if (!end)
        return 0;
    const auto request = kasse::ParseRequestHead(received.substr(0, *end));
    if (request) {
        // What a route looks at stays within what was sent.
        if (request->target.empty() || request->target.size() > kasse::kMaxRequestLine ||
            request->path.size() > request->target.size())
            std::abort();
        (void)request->Header("Accept-Language");
        (void)request->HasBody();
        (void)request->WantsClose();
    }
    return 0;
}
