#include "escpos.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kasse {

namespace {

// Byte by byte: GCC 12 sees bounds faults that are not there in a vector's range insert
// under the hardening flags.
void Append(Bytes& out, std::initializer_list<std::uint8_t> bytes)
{
    for (const std::uint8_t b : bytes)
        out.push_back(b);
}

void Append(Bytes& out, std::string_view text)
{
    out.reserve(out.size() + text.size());
    for (const char c : text)
        out.push_back(static_cast<std::uint8_t>(c));
}

// GS ( k with cn = 49 (QR code), function fn and the data after m.
void AppendQrFunction(Bytes& out, std::uint8_t fn, std::string_view data)
{
    // The length counts cn, fn and m. It is two bytes; a longer URL wraps, but no
    // verification URL comes near 64 KiB.
    const std::size_t length = data.size() + 3;
    Append(out, {0x1D, 0x28, 0x6B, static_cast<std::uint8_t>(length & 0xFF),
                 static_cast<std::uint8_t>((length >> 8) & 0xFF), 0x31, fn, 0x30});
    Append(out, data);
}

} // namespace

Bytes EscPosQrBlock(std::string_view url)
{
    Bytes out;
    out.reserve(url.size() + 24);
    AppendQrFunction(out, 0x45, {});  // error correction: n = 48, level L
    AppendQrFunction(out, 0x50, url); // store the symbol data
    AppendQrFunction(out, 0x51, {});  // print the stored symbol
    return out;
}

Bytes EscPosReceipt(const std::vector<Cp1252>& lines, std::string_view url)
{
    Bytes out;
    Append(out, {0x1B, 0x74, 0x10}); // ESC t 16: character code table
    Append(out, {0x1B, 0x43, 0x18}); // ESC C 24
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            Append(out, {0x0D, 0x0A});
        Append(out, lines[i]);
    }
    Append(out, {0x0D, 0x0A});
    Append(out, {0x1B, 0x61, 0x31}); // ESC a 1: centred
    const Bytes qr = EscPosQrBlock(url);
    out.insert(out.end(), qr.begin(), qr.end());
    Append(out, {0x1B, 0x61, 0x30}); // ESC a 0: left again
    Append(out, {0x1B, 0x00});
    Append(out, {0x1D, 0x56, 0x41, 0x00}); // GS V 65 0: feed to the cutter and cut
    return out;
}

void TrimTrailingEmptyLines(std::vector<Cp1252>& lines)
{
    while (lines.size() > 2 && lines.back().empty())
        lines.pop_back();
}

} // namespace kasse
