#include "text_codec.h"

#include <iconv.h>

#include <optional>

namespace kasse {

namespace {

class Iconv
{
public:
    Iconv(const char* to, const char* from) : m_handle(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (m_handle != kInvalid)
            iconv_close(m_handle);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // The whole input converted, or none if any part of it cannot be.
    std::optional<std::string> Convert(std::string_view in)
    {
        if (m_handle == kInvalid)
            return std::nullopt;
        iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        char buffer[512];
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t rc = iconv(m_handle, &inPtr, &inLeft, &outPtr, &outLeft);
            out.append(buffer, sizeof buffer - outLeft);
            if (rc == static_cast<std::size_t>(-1) && outLeft == sizeof buffer)
                return std::nullopt; // no progress: an unmappable or broken sequence
        }
        return out;
    }

private:
    static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);
    iconv_t m_handle;
};

// Length of the UTF-8 sequence that starts at `pos` (1 for a stray byte).
std::size_t Utf8Length(std::string_view text, std::size_t pos)
{
    std::size_t end = pos + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return end - pos;
}

// Fast path for the whole text; where that fails, character by character with "?"
// for whatever the other side cannot hold.
template <typename UnitLength>
std::string ConvertLenient(const char* to, const char* from, std::string_view text, UnitLength unitLength)
{
    Iconv cd(to, from);
    if (auto whole = cd.Convert(text))
        return *whole;
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = unitLength(text, pos);
        out += cd.Convert(text.substr(pos, length)).value_or("?");
        pos += length;
    }
    return out;
}

} // namespace

std::string Cp1252ToUtf8(std::string_view text)
{
    return ConvertLenient("UTF-8", "WINDOWS-1252", text,
                          [](std::string_view, std::size_t) { return std::size_t{1}; });
}

Cp1252 Utf8ToCp1252(std::string_view text)
{
    return ConvertLenient("WINDOWS-1252", "UTF-8", text, Utf8Length);
}

} // namespace kasse
