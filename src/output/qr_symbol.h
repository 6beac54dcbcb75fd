#pragma once

// The QR symbol of a text: its modules as the encoder gives them, ready to be drawn.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kasse {

struct QrSymbol
{
    int size = 0;                      // modules per side
    std::vector<std::uint8_t> modules; // row by row from the top, left to right; dark when bit 0 is set

    // False outside the symbol, so a short module vector never reads out of bounds.
    bool Dark(int row, int col) const;
};

// The symbol for the text's bytes, version and mask chosen by the encoder. None for empty
// text or when the text does not fit any symbol.
std::optional<QrSymbol> EncodeQr(std::string_view text);

} // namespace kasse
