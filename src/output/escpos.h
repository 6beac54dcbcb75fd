#pragma once

// The byte stream the receipt printer gets for a raw print: its own commands around the
// receipt text, and the QR code drawn by the printer from the verification URL.

#include "core/bytes.h"

#include <string_view>
#include <vector>

namespace kasse {

// GS ( k for a QR code: error-correction level L, store the URL, print it. The model and
// module size stay at the printer's defaults. An empty URL stores nothing (k = 0).
Bytes EscPosQrBlock(std::string_view url);

// Code table and ESC C first, then the lines joined with CR LF and one more CR LF, the QR
// block centred, and the cut.
Bytes EscPosReceipt(const std::vector<Cp1252>& lines, std::string_view url);

// Drops the empty lines at the end that were added to make room for the QR image on
// screen, but never shortens the receipt below two lines.
void TrimTrailingEmptyLines(std::vector<Cp1252>& lines);

} // namespace kasse
