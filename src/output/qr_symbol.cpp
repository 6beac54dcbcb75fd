#include "output/qr_symbol.h"

#include <qrencode.h>

#include <cstddef>
#include <limits>
#include <memory>

namespace kasse {
namespace {

struct QrCodeFree
{
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// Medium error correction: a printed receipt survives some smudging, and a 1 KB payload
// still fits a symbol.
constexpr QRecLevel kLevel = QR_ECLEVEL_M;

} // namespace

bool QrSymbol::Dark(int row, int col) const
{
    if (row < 0 || col < 0 || row >= size || col >= size)
        return false;
    const auto index =
        static_cast<std::size_t>(row) * static_cast<std::size_t>(size) + static_cast<std::size_t>(col);
    return index < modules.size() && (modules[index] & 1U) != 0;
}

std::optional<QrSymbol> EncodeQr(std::string_view text)
{
    if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    // Byte mode with an explicit length, so every byte is encoded as it stands.
    const std::unique_ptr<QRcode, QrCodeFree> code(QRcode_encodeData(
        static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, kLevel));
    if (!code || code->width <= 0 || code->data == nullptr)
        return std::nullopt;
    QrSymbol symbol;
    symbol.size = code->width;
    const std::size_t count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    symbol.modules.assign(code->data, code->data + count);
    return symbol;
}

} // namespace kasse
